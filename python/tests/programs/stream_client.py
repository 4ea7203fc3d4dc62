"""Reads a stream of 100 000 items of 64 bytes from the C test server and
checks every item; writes its findings to the file named by argv[1]."""

import sys

import kirv

kirv.init()
with open(sys.argv[1], "w") as out, kirv.invoke("api_server") as server:
    stream = server.stream("stream 100000 64")
    count = 0
    for item in stream:
        prefix = f"{count + 1}:".encode()
        if len(item) != 64 or not item.startswith(prefix):
            print(f"bad item {count}: {item!r}", file=out)
            sys.exit(1)
        count += 1
    print(f"items {count}", file=out)
    print(f"begin {stream.begin_text}", file=out)
    print(f"end {stream.end_text}", file=out)
    print(f"done {stream.done_text}", file=out)
kirv.close()
