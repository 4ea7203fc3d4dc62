"""A Python server for the tests, driven by its commands.

    echo TEXT    DONE TEXT
    spin         a compute loop that never yields, until an INTR:
                 DONE "interrupted after N turns"
    forever      a data stream that never ends (until the server is killed)
    pid          DONE this process's pid
"""

import os

import kirv


class TestServer(kirv.Server):
    def on_command(self, peer, text):
        word, _, rest = text.partition(" ")
        if word == "echo":
            peer.done(rest)
        elif word == "spin":
            turns = 0
            while not kirv.interrupt_pending():
                turns += 1
            peer.done(f"interrupted after {turns} turns")
        elif word == "forever":
            with peer.stream("forever") as stream:
                i = 0
                while True:
                    i += 1
                    stream.send(f"{i:063d}")
        elif word == "pid":
            peer.done(str(os.getpid()))
        else:
            peer.error(f"unknown command: {text}")


with kirv.session():
    TestServer().serve()
