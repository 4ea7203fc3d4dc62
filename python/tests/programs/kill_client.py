"""Kills a Python server that handles its KILL: the kill returns once the
server has said goodbye, and its process then ends; writes what it saw to
the file named by argv[1] (the server's own notes go to argv[1] + ".server")."""

import os
import sys
import time

import kirv



def ended(pid):
    """True once the process is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


kirv.init()
notes = sys.argv[1] + ".server"
with open(sys.argv[1], "w") as out:
    server = kirv.invoke("kill_server", [notes])
    pid = int(server.command("pid", timeout=60))
    server.kill()
    print("kill returned", file=out)
    # The process ends right after its goodbye; wait for it with a deadline.
    deadline = time.monotonic() + 60
    while not ended(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    print(f"process ended: {ended(pid)}", file=out)
    with open(notes) as told:
        out.write(told.read())
kirv.close()
