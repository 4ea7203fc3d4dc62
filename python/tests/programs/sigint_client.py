"""Tells the test its pid through the FIFO argv[1], waits for a message that
never comes until Ctrl-C (SIGINT), then shows the library still works;
writes what happened to the file named by argv[2]."""

import os
import sys

import kirv
from kirv import Category

kirv.init()
with open(sys.argv[2], "w") as out, kirv.invoke("api_server") as server:
    try:
        with open(sys.argv[1], "w") as fifo:
            fifo.write(f"{os.getpid()}\n")
        server.wait(Category.DONE)
        print("the wait ended without an interrupt", file=out)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", file=out)
    print(server.command("echo usable", timeout=60), file=out)
kirv.close()
