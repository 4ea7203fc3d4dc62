"""asyncio: the library's descriptors watched by the running loop.

The loop watches the window descriptor (readable while messages wait) and the
wake-up descriptor (readable after an interrupt) with ``add_reader``; each time
one is readable the waiting messages are dispatched, without blocking, and
every waiter whose message has come is woken.  No thread, no polling.
"""

from __future__ import annotations

import asyncio
from typing import TYPE_CHECKING, Callable, List, Optional, Tuple, TypeVar

from . import _kirv
from ._errors import DaemonGoneError, KirvTimeoutError, PeerEndedError

if TYPE_CHECKING:
    from ._peer import Message, Peer

__all__ = ["Dispatcher", "dispatcher"]

T = TypeVar("T")
_SRVR_ERR_BIT = 1 << 13


class Dispatcher:
    """Waiters of one event loop and the readers that wake them."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self.loop = loop
        self._waiters: List[Tuple[Callable[[], object], "asyncio.Future[object]"]] = []
        self._watching = False

    def _watch(self) -> None:
        if not self._watching:
            self.loop.add_reader(_kirv.fileno(), self._readable)
            self.loop.add_reader(_kirv.wake_fileno(), self._readable)
            self._watching = True

    def _unwatch(self) -> None:
        if self._watching:
            self.loop.remove_reader(_kirv.fileno())
            self.loop.remove_reader(_kirv.wake_fileno())
            self._watching = False

    def _readable(self) -> None:
        _kirv.pump(0)
        self._settle()

    def _settle(self) -> None:
        still = []
        for attempt, future in self._waiters:
            if future.done():
                continue
            try:
                got = attempt()
            except BaseException as failure:  # handed to the waiter
                future.set_exception(failure)
                continue
            if got is None:
                still.append((attempt, future))
            else:
                future.set_result(got)
        self._waiters = still
        if not still:
            self._unwatch()

    async def _until(self, attempt: Callable[[], Optional[T]], timeout: Optional[float], what: str) -> T:
        got = attempt()
        if got is not None:
            return got
        future: "asyncio.Future[object]" = self.loop.create_future()
        self._waiters.append((attempt, future))
        self._watch()
        try:
            return await asyncio.wait_for(future, timeout)  # type: ignore[return-value]
        except asyncio.TimeoutError:
            raise KirvTimeoutError(what) from None
        finally:
            self._waiters = [(a, f) for a, f in self._waiters if f is not future]
            if not self._waiters:
                self._unwatch()

    async def wait(self, peer: "Peer", mask: int, timeout: Optional[float]) -> "Message":
        """The next message of peer in mask."""
        from ._peer import _message

        def attempt() -> Optional["Message"]:
            raw = _kirv.take(peer.handle, mask)
            if raw is not None:
                return _message(raw)
            if mask and not mask & _SRVR_ERR_BIT:
                ended = _kirv.take(peer.handle, _SRVR_ERR_BIT)
                if ended is not None:
                    raise PeerEndedError(13, None, ended[2].decode(errors="replace"))
            if _kirv.daemon_gone():
                raise DaemonGoneError(43)
            return None

        return await self._until(attempt, timeout, f"waiting for {peer!r}")

    async def next_event(self, timeout: Optional[float] = None) -> "Message":
        """The next interrupt or message from any peer."""
        from ._peer import _message

        def attempt() -> Optional["Message"]:
            raw = _kirv.take_interrupt() or _kirv.take(-1, 0)
            if raw is not None:
                return _message(raw)
            if _kirv.daemon_gone():
                raise DaemonGoneError(43)
            return None

        return await self._until(attempt, timeout, "waiting for a message")

    async def stream_items(self, peer: "Peer", timeout: Optional[float]) -> Tuple[List[bytes], Optional[bytes]]:
        """What has come of peer's incoming stream: (items, None), or (items, END text) at its end."""
        return await self._until(lambda: _kirv.stream_items(peer.handle, 0), timeout,
                                 f"reading the stream of {peer!r}")


_dispatchers: "dict[asyncio.AbstractEventLoop, Dispatcher]" = {}


def dispatcher() -> Dispatcher:
    """The dispatcher of the running loop."""
    loop = asyncio.get_running_loop()
    found = _dispatchers.get(loop)
    if found is None or found.loop.is_closed():
        found = _dispatchers[loop] = Dispatcher(loop)
    return found
