"""Starts the asyncio server and a second client, and asks the server to
meet with asyncio while the second client does too; writes both answers to
the file named by argv[1].  With argument "second ADDRESS" it is the second
client: it meets at the server at ADDRESS and tells its parent the answer."""

import asyncio
import sys

import kirv
from kirv import Category


async def first(out):
    server = kirv.invoke("aio_server")
    with server:
        mine = asyncio.ensure_future(server.command_async("meet first", timeout=60))
        second = kirv.invoke("aio_client", ["second", server.address])
        told = await second.wait_async(Category.DATA, timeout=60)
        print(f"first: {await mine}", file=out)
        print(f"second: {told.text}", file=out)
    with kirv.invoke("api_server") as streamer:
        items = [item async for item in streamer.stream_async("stream 1000 64", timeout=60)]
        good = all(len(item) == 64 and item.startswith(f"{i}:".encode()) for i, item in enumerate(items, 1))
        print(f"streamed {len(items)} items, {'all' if good else 'not all'} as sent", file=out)
        async for item in server_refusing(streamer):
            print(f"unexpected item {item!r}", file=out)


def server_refusing(peer):
    return peer.stream_async("no such command")


async def second(parent, address):
    server = kirv.connect("aio_server", address)
    answer = await server.command_async("meet second", timeout=60)
    parent.send(Category.DATA, answer)


parent = kirv.init()
if sys.argv[1] == "second":
    asyncio.run(second(parent, sys.argv[2]))
else:
    with open(sys.argv[1], "w") as out:
        try:
            asyncio.run(first(out))
        except kirv.CommandError as refused:
            print(f"refused: {refused.text}", file=out)
kirv.close()
