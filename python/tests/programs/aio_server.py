"""An asyncio server: "meet NAME" is answered only once two peers have both
asked to meet, so it is answered only when both are served at once."""

import asyncio

import kirv


class MeetingServer(kirv.Server):
    def __init__(self):
        super().__init__()
        self.waiting = []
        self.everyone = asyncio.Event()

    async def on_command(self, peer, text):
        word, _, name = text.partition(" ")
        if word != "meet":
            peer.error(f"unknown command: {text}")
            return
        self.waiting.append(name)
        if len(self.waiting) == 2:
            self.everyone.set()
        await self.everyone.wait()
        peer.done(" and ".join(sorted(self.waiting)))


async def main():
    await MeetingServer().serve_async()


with kirv.session():
    asyncio.run(main())
