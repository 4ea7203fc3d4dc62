"""A Python server that records its kill: argv[1] names the file where
on_kill writes which thread it ran on and who killed it, and where the
program notes that serve() returned."""

import os
import sys
import threading

import kirv


class KilledServer(kirv.Server):
    def on_command(self, peer, text):
        if text == "pid":
            peer.done(str(os.getpid()))
        else:
            peer.error(f"unknown command: {text}")

    def on_kill(self, peer):
        self.thread = threading.current_thread()
        with open(sys.argv[1], "a") as out:
            print(f"on_kill from the parent: {peer.handle == parent.handle}", file=out)


with kirv.session() as parent:
    server = KilledServer()
    serve_thread = threading.current_thread()
    server.serve()
with open(sys.argv[1], "a") as out:
    print(f"on_kill on the serve() thread: {server.thread is serve_thread}", file=out)
    print("serve returned", file=out)
