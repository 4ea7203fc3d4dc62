#!/usr/bin/env python3
"""kirv_example_client.py -- the example client, in Python.

It has the daemon start the example server, runs commands (answered DONE or
ERROR), reads a data stream item by item, asks for the server's status while
it computes, interrupts the computation, kills the server and writes the
same transcript as the C example client.

    kirv_example_client.py [-o FILE] [-server PROGRAM]

    -o FILE          write the transcript to FILE (default: standard error,
                     which the daemon keeps in its log)
    -server PROGRAM  the server to start (default kirv_example_server; the
                     Python one, kirv_example_server.py, speaks the same commands)

It exits 0 when every step went as expected, 1 at the first surprise.
Run it under the daemon:
    yav --path build/examples -- python3 examples/python/kirv_example_client.py
"""

import sys

import kirv
from kirv import Category


def main() -> int:
    kirv.init()  # reads and removes the -yav_ options from sys.argv
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    out = open(args["-o"], "w") if "-o" in args else sys.stderr
    program = args.get("-server", "kirv_example_server")

    def say(line: str) -> None:
        print(line, file=out, flush=True)

    def expect(message: kirv.Message, category: Category) -> str:
        if message.category != category:
            say(f'FAILED: expected {category.name}, got {message.category.name} "{message.text}"')
            sys.exit(1)
        return message.text

    try:
        server = kirv.invoke(program)
    except kirv.InvokeError as failure:
        say(f"FAILED: the daemon did not start {program}: {failure.reason}")
        return 1
    say(f"started {program} at {server.address}")

    # A command returns once the server has acknowledged it; the answer
    # comes later.  Peer.command() does both; here each step is shown.
    for text, answer in (("hello world", Category.DONE), ("frobnicate", Category.ERROR)):
        server.send(Category.CMD, text)
        say(f"> CMD {text} (acknowledged)")
        say(f"< {answer.name} {expect(server.wait((Category.DONE, Category.ERROR)), answer)}")

    stream = server.stream("squares 2000")
    points = []
    for item in stream:
        x, y = (int(v) for v in item.split())
        if y != x * x or x != len(points) + 1:
            say(f'FAILED: unexpected stream item "{item.decode()}"')
            return 1
        points.append((x, y))
    say("> CMD squares 2000 (acknowledged)")
    say(f"< BEGIN {stream.begin_text}")
    say(f'< {len(points)} DATA items, read one by one: first "{points[0][0]} {points[0][1]}", '
        f'last "{points[-1][0]} {points[-1][1]}"')
    say(f"< END {stream.end_text}")
    say(f"< DONE {stream.done_text}")

    # A long computation: the server reports its progress as its status
    # text while it runs, and an INTR reaches it at once.
    server.send(Category.CMD, "compute 1000000")
    say("> CMD compute 1000000 (acknowledged)")
    say(f"? status while it computes: {status_line(server)}")
    server.interrupt()
    say("> INTR")
    say(f"< DONE {expect(server.wait((Category.DONE, Category.ERROR)), Category.DONE)}")
    say(f"? status afterwards: {status_line(server)}")

    server.kill()
    if server.address:
        say("FAILED: the server's entry is still in use")
        return 1
    say("> KILL: the server has ended and its entry is free")
    say("all done")
    kirv.close()
    return 0


def status_line(server: kirv.Peer) -> str:
    word, text = server.status()
    return f'{word} "{text}"' if text else word


if __name__ == "__main__":
    sys.exit(main())
