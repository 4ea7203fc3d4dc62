"""Calls the package with bad arguments, inside a session, and writes one
line per call: the exception's class and message; a call that raises
nothing, or anything but TypeError or ValueError, is a failure."""

import sys

import kirv
from kirv import Category

kirv.init()
server = kirv.invoke("api_server")
CALLS = [
    ("invoke(123)", lambda: kirv.invoke(123)),
    ("invoke('')", lambda: kirv.invoke("")),
    ("invoke('a b')", lambda: kirv.invoke("a b")),
    ("invoke(args=5)", lambda: kirv.invoke("api_server", args=5)),
    ("invoke(args=['a b'])", lambda: kirv.invoke("api_server", args=["a b"])),
    ("invoke(host=1)", lambda: kirv.invoke("api_server", host=1)),
    ("invoke('nul\\0')", lambda: kirv.invoke("nul\0")),
    ("invoke_foreign(io_mode=2)", lambda: kirv.invoke_foreign("cat", io_mode=2)),
    ("connect('x')", lambda: kirv.connect("x")),
    ("connect('x', 5)", lambda: kirv.connect("x", 5)),
    ("command(5)", lambda: server.command(5)),
    ("command(timeout=-1)", lambda: server.command("echo x", timeout=-1)),
    ("command(timeout='1')", lambda: server.command("echo x", timeout="1")),
    ("command('a\\0b')", lambda: server.command("a\0b")),
    ("send(0)", lambda: server.send(0, b"x")),
    ("send(99)", lambda: server.send(99, b"x")),
    ("send('CMD')", lambda: server.send("CMD", b"x")),
    ("send(data=5)", lambda: server.send(Category.DATA, 5)),
    ("wait(categories=[100])", lambda: server.wait([100])),
    ("wait(categories=['DONE'])", lambda: server.wait(["DONE"])),
    ("set_status(7)", lambda: kirv.set_status(7)),
    ("set_status('BUSY')", lambda: kirv.set_status("BUSY")),
    ("set_status(text=3)", lambda: kirv.set_status(1, 3)),
    ("Peer(-5).status()", lambda: kirv.Peer(-5).status()),
    ("Peer(9999).command()", lambda: kirv.Peer(9999).command("x")),
    ("init(argv='x')", lambda: kirv.init("x")),
]
failed = False
with open(sys.argv[1], "w") as out:
    for name, call in CALLS:
        try:
            call()
            print(f"{name}: no exception", file=out)
            failed = True
        except (TypeError, ValueError) as refused:
            print(f"{name}: {type(refused).__name__}: {refused}", file=out)
        except Exception as other:  # a failure of this test
            print(f"{name}: unexpected {type(other).__name__}: {other}", file=out)
            failed = True
    # Still a working session after all of them.
    print(f"then: {server.command('echo fine', timeout=60)}", file=out)
server.kill()
kirv.close()
sys.exit(1 if failed else 0)
