"""Kills its server with SIGKILL in the middle of a stream, sees the end,
and has the daemon start it again on the next command; writes what it saw
to the file named by argv[1]."""

import os
import signal
import sys

import kirv

kirv.init()
with open(sys.argv[1], "w") as out:
    server = kirv.invoke("py_test_server", restart=True)
    first_pid = int(server.command("pid", timeout=60))
    items = 0
    try:
        for item in server.stream("forever", timeout=60):
            items += 1
            if items == 10:
                os.kill(first_pid, signal.SIGKILL)
    except kirv.PeerEndedError as ended:
        print(f"ended after at least {min(items, 10)} items: errno {int(ended.errno)}", file=out)
    second_pid = int(server.command("pid", timeout=60))
    print("started again" if second_pid != first_pid else "same process", file=out)
    print(server.command("echo back", timeout=60), file=out)
    server.kill()
kirv.close()
