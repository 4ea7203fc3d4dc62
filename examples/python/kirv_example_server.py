#!/usr/bin/env python3
"""kirv_example_server.py -- the example server, in Python.

    hello NAME     DONE "hello, NAME"
    squares N      a data stream of N items "i i*i", closed by END "N squares", then DONE
    compute STEPS  a long computation in STEPS slices; its progress is the status
                   text, an INTR stops it early; DONE tells how far it got
    anything else  ERROR

A long command is a generator: the server runs it one slice at a time
between messages, so status questions are answered while it computes.
"""

import sys

import kirv


class ExampleServer(kirv.Server):
    def __init__(self) -> None:
        super().__init__()
        self.busy = False

    def on_command(self, peer: kirv.Peer, text: str):
        word, _, rest = text.partition(" ")
        count = int(rest) if rest.isdigit() else 0
        if self.busy:
            peer.error("busy with a computation")
        elif word == "hello":
            peer.done(f"hello, {rest}")
        elif word == "squares" and count > 0:
            with peer.stream("squares") as stream:
                for i in range(1, count + 1):
                    stream.send(f"{i} {i * i}")
                stream.end_text = f"{count} squares"
            peer.done("squares sent")
        elif word == "compute" and count > 0:
            return self.compute(peer, count)
        else:
            peer.error(f"unknown command: {text}")
        return None

    def compute(self, peer: kirv.Peer, steps: int):
        """One slice per step: test a few hundred candidates for primality."""
        self.busy = True
        kirv.set_status(kirv.Status.BUSY, f"step 0 of {steps}")
        primes, candidate = 0, 2
        for done in range(1, steps + 1):
            for n in range(candidate, candidate + 500):
                primes += n >= 2 and all(n % d for d in range(2, int(n ** 0.5) + 1))
            candidate += 500
            if kirv.interrupt_pending():
                self.busy = False
                peer.done(f"interrupted after {done} of {steps} steps")
                return
            kirv.set_status(kirv.Status.BUSY, f"step {done} of {steps}")
            yield
        self.busy = False
        peer.done(f"computed {steps} steps, {primes} primes")


def main() -> int:
    with kirv.session():
        ExampleServer().serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
