"""Interrupts a Python server's compute loop twice, then checks that the
server still answers; writes the answers to the file named by argv[1]."""

import sys

import kirv
from kirv import Category

kirv.init()
with open(sys.argv[1], "w") as out, kirv.invoke("py_test_server") as server:
    for _ in range(2):
        server.send(Category.CMD, "spin")
        server.interrupt()
        print(server.wait(Category.DONE, timeout=60).text.split(" after ")[0], file=out)
    print(server.command("echo still answering", timeout=60), file=out)
kirv.close()
