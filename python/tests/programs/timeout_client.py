"""A command that is not answered in time raises KirvTimeoutError; its late
answer is dropped, not taken for the next command's; writes what it saw to
the file named by argv[1]."""

import sys

import kirv

kirv.init()
with open(sys.argv[1], "w") as out, kirv.invoke("py_test_server") as server:
    try:
        server.command("spin", timeout=0.2)  # spins until an INTR
        print("answered", file=out)
    except kirv.KirvTimeoutError as late:
        print(f"timed out: {isinstance(late, TimeoutError)}", file=out)
    server.interrupt()  # the spin ends: its DONE comes late
    print(server.command("echo next", timeout=60), file=out)
    try:
        server.wait(kirv.Category.DONE, timeout=0)
        print("a stray answer", file=out)
    except kirv.KirvTimeoutError:
        print("nothing left", file=out)
kirv.close()
