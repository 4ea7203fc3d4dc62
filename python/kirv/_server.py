"""Servers: a program that answers the commands its peers send it."""

from __future__ import annotations

import asyncio
import inspect
from collections import deque
from typing import Any, Deque, Generator, Optional, Set

from . import _kirv
from ._constants import Category
from ._errors import DaemonGoneError
from ._peer import Message, Peer, _message

__all__ = ["Server"]


class Server:
    """Subclass it and override the handlers, then call :meth:`serve`.

    Every handler runs on the thread that runs :meth:`serve` (or in the loop
    of :meth:`serve_async`), never on a thread of the library.

    A long command does not hold the server up when its ``on_command`` is a
    generator: the server runs it up to its first ``yield`` at once, then one
    step (up to the next ``yield``) at a time between messages, so status questions are answered and INTR is
    seen (:func:`kirv.interrupt_pending`) while it computes.  Under
    :meth:`serve_async` ``on_command`` may also be a coroutine, run as a
    task of its own, so several peers are served at once.
    """

    def on_command(self, peer: Peer, text: str) -> Any:
        """A CMD came; answer it with ``peer.done(...)`` or ``peer.error(...)``."""
        peer.error(f"unknown command: {text}")

    def on_interrupt(self, peer: Peer) -> Any:
        """An INTR came from peer (:func:`kirv.interrupt_pending` is true until the next answer)."""

    def on_kill(self, peer: Peer) -> Any:
        """A KILL came from peer; the session is closed afterwards and serving ends."""

    def on_data(self, peer: Peer, data: bytes) -> Any:
        """A DATA message outside a stream came from peer."""

    def on_message(self, message: Message) -> Any:
        """Any other message (a peer's end, BEGIN, BROADCAST, ...)."""

    def __init__(self) -> None:
        self._running = False
        self._stopped: Optional["asyncio.Future[None]"] = None

    def stop(self) -> None:
        """Make :meth:`serve` or :meth:`serve_async` return after the current handler."""
        self._running = False
        if self._stopped is not None and not self._stopped.done():
            self._stopped.set_result(None)

    def _handle(self, message: Message) -> Any:
        peer, category = message.peer, message.category
        if category == Category.CMD:
            return self.on_command(peer, message.text)
        if category == Category.INTR:
            return self.on_interrupt(peer)
        if category == Category.KILL:
            try:
                return self.on_kill(peer)
            finally:
                self.stop()
                _kirv.close()
        if category == Category.DATA:
            return self.on_data(peer, message.data)
        return self.on_message(message)

    @staticmethod
    def _next_event(timeout: Optional[float]) -> Optional[Message]:
        raw = _kirv.take_interrupt() or _kirv.take(-1, 0)
        if raw is None and not _kirv.daemon_gone() and _kirv.pump(timeout):
            raw = _kirv.take_interrupt() or _kirv.take(-1, 0)
        return _message(raw) if raw is not None else None

    def serve(self) -> None:
        """Answer messages until :meth:`stop` or until the daemon goes."""
        jobs: Deque[Generator[Any, Any, Any]] = deque()
        self._running = True
        while self._running and not _kirv.daemon_gone():
            message = self._next_event(0 if jobs else None)
            if message is not None:
                result = self._handle(message)
                if inspect.isgenerator(result):
                    if _first_step(result):
                        jobs.append(result)
                elif inspect.iscoroutine(result):
                    result.close()
                    raise TypeError("a coroutine handler needs serve_async(), not serve()")
            elif jobs:
                job = jobs.popleft()
                try:
                    next(job)
                    jobs.append(job)
                except StopIteration:
                    pass

    async def serve_async(self) -> None:
        """:meth:`serve` in the running asyncio loop; coroutine handlers run as tasks."""
        from ._aio import dispatcher

        events = dispatcher()
        self._running = True
        self._stopped = asyncio.get_running_loop().create_future()
        tasks: Set["asyncio.Task[Any]"] = set()
        failures: list = []

        def finished(task: "asyncio.Task[Any]") -> None:
            tasks.discard(task)
            if not task.cancelled() and task.exception() is not None:
                failures.append(task.exception())
                self.stop()

        try:
            while self._running:
                waiting = asyncio.ensure_future(events.next_event())
                await asyncio.wait({waiting, self._stopped}, return_when=asyncio.FIRST_COMPLETED)
                if not waiting.done():
                    waiting.cancel()
                    break
                try:
                    message = waiting.result()
                except DaemonGoneError:
                    break
                result = self._handle(message)
                if inspect.isgenerator(result):
                    result = _stepped(result) if _first_step(result) else None
                if inspect.isawaitable(result):
                    task = asyncio.ensure_future(result)
                    tasks.add(task)
                    task.add_done_callback(finished)
            if failures:
                raise failures[0]
        finally:
            for task in list(tasks):
                task.cancel()
            self._stopped = None


def _first_step(job: Generator[Any, Any, Any]) -> bool:
    """Run a job up to its first yield; False when it is over already."""
    try:
        next(job)
        return True
    except StopIteration:
        return False


async def _stepped(job: Generator[Any, Any, Any]) -> None:
    for _ in job:
        await asyncio.sleep(0)
