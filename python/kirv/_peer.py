"""Peers: the programs this process talks to, and the messages they send."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, AsyncIterator, Iterable, Iterator, NamedTuple, Optional, Tuple, Union

from . import _kirv
from ._constants import Category, Status
from ._errors import CommandError, KirvError, KirvTimeoutError, PeerEndedError

if TYPE_CHECKING:
    from ._aio import Dispatcher

__all__ = ["Peer", "Message", "Stream"]

Data = Union[bytes, bytearray, memoryview, str]

# The answers a command can have, and the message that says the peer ended.
_ANSWER = (1 << Category.DONE) | (1 << Category.ERROR) | (1 << Category.SRVR_ERR)
_STREAM_START = _ANSWER | (1 << Category.BEGIN)


def _as_bytes(data: Data, what: str = "data") -> bytes:
    if isinstance(data, str):
        return data.encode()
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError(f"{what} must be bytes or str, not {type(data).__name__}")


def _as_text(text: Any, what: str = "text") -> str:
    """A text that travels NUL-terminated: a NUL inside it would cut it short."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode()
    if not isinstance(text, str):
        raise TypeError(f"{what} must be str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{what} must not contain NUL")
    return text


def _mask(categories: Union[None, int, Iterable[int]]) -> int:
    """A bit mask of categories (0: any)."""
    if categories is None:
        return 0
    if isinstance(categories, int):
        categories = (categories,)
    mask = 0
    for c in categories:
        if not isinstance(c, int):
            raise TypeError(f"a category is a kirv.Category or int, not {type(c).__name__}")
        if not 1 <= c < len(Category):
            raise ValueError(f"no such category: {c}")
        mask |= 1 << int(c)
    return mask


def _timeout(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not timeout >= 0:
        raise ValueError("timeout must be >= 0 seconds")
    return float(timeout)


class Message(NamedTuple):
    """One message received from a peer."""

    peer: "Peer"
    category: Category
    data: bytes

    @property
    def text(self) -> str:
        """The data as text (UTF-8, undecodable bytes replaced)."""
        return self.data.decode(errors="replace")


def _message(raw: Tuple[int, int, bytes]) -> Message:
    handle, category, data = raw
    return Message(Peer._for(handle), Category(category), data)


class Peer:
    """A program this process talks to, known by its handle in the library.

    Peers come from :func:`kirv.invoke`, :func:`kirv.connect`, :func:`kirv.init`
    (the parent) and a :class:`kirv.Server`'s handlers.  A peer that this
    process started is killed when its ``with`` block ends.
    """

    _known: "dict[int, Peer]" = {}

    def __init__(self, handle: int, started: bool = False) -> None:
        self.handle = handle
        self._started = started
        self._program = ""
        self._address = ""
        # Answers of commands whose wait was given up (time-out, Ctrl-C):
        # they are dropped when they come, not taken for a later command's.
        self._owed = 0
        self._remember()
        Peer._known[handle] = self

    @classmethod
    def _for(cls, handle: int) -> "Peer":
        peer = cls._known.get(handle)
        return peer if peer is not None else cls(handle)

    def _remember(self) -> None:
        names = _kirv.handle_address(self.handle)
        if names is not None:
            self._program, self._address = names

    @property
    def address(self) -> str:
        """The peer's address pid@host ("" once its handle is free)."""
        names = _kirv.handle_address(self.handle)
        return names[1] if names is not None else ""

    @property
    def program(self) -> str:
        """The peer's program name ("" once its handle is free)."""
        names = _kirv.handle_address(self.handle)
        return names[0] if names is not None else ""

    def __repr__(self) -> str:
        return f"<kirv.Peer {self.handle} {self._program or '?'} at {self._address or '?'}>"

    def __enter__(self) -> "Peer":
        return self

    def __exit__(self, *exc: object) -> None:
        if self._started and _kirv.handle_address(self.handle) is not None and not _kirv.daemon_gone():
            try:
                self.kill()
            except KirvError:
                pass

    # ---- sending ----------------------------------------------------------

    def send(self, category: int, data: Data = b"") -> None:
        """Send one message; CMD, BEGIN and END return once the peer acknowledged them."""
        if not isinstance(category, int) or isinstance(category, bool):
            raise TypeError(f"category must be a kirv.Category, not {type(category).__name__}")
        _kirv.send(self.handle, int(category), _as_bytes(data))

    def interrupt(self) -> None:
        """Send INTR: the peer's running command should stop early."""
        _kirv.send(self.handle, Category.INTR, b"")

    def kill(self) -> None:
        """Send KILL and wait until the peer has ended; its handle is free after."""
        _kirv.kill(self.handle)
        Peer._known.pop(self.handle, None)

    def status(self) -> Tuple[str, str]:
        """The peer's status: ("IDLE", ""), ("BUSY", "what it does"), or ("DEAD", text)."""
        code, text = _kirv.query_status(self.handle)
        return Status(code).name, text

    # ---- answering (server side) ----------------------------------------

    def done(self, text: str = "") -> None:
        """Answer the peer's command with DONE and the text."""
        _kirv.send(self.handle, Category.DONE, _as_text(text).encode())

    def error(self, text: str = "") -> None:
        """Answer the peer's command with ERROR and the text."""
        _kirv.send(self.handle, Category.ERROR, _as_text(text).encode())

    # ---- waiting ----------------------------------------------------------

    def wait(self, categories: Union[None, int, Iterable[int]] = None, timeout: Optional[float] = None) -> Message:
        """The next message of this peer in ``categories`` (None: any).

        Raises :class:`kirv.PeerEndedError` when the peer ends first (unless
        SRVR_ERR is asked for) and :class:`kirv.KirvTimeoutError` at the time-out.
        """
        return self._wait_mask(_mask(categories), _timeout(timeout))

    def _wait_mask(self, mask: int, timeout: Optional[float]) -> Message:
        raw = _kirv.wait(self.handle, mask, timeout)
        if raw is None:
            raise KirvTimeoutError(f"waiting for {self!r}")
        return _message(raw)

    def _owed_answer(self, message: Message) -> bool:
        """True for the late answer of a command whose wait was given up: it is dropped."""
        if self._owed and message.category != Category.SRVR_ERR:
            self._owed -= 1
            return True
        return False

    def _next_answer(self, timeout: Optional[float]) -> Message:
        while True:
            try:
                message = self._wait_mask(_ANSWER, timeout)
            except BaseException:
                self._owed += 1
                raise
            if not self._owed_answer(message):
                return message

    async def _next_answer_async(self, timeout: Optional[float]) -> Message:
        while True:
            try:
                message = await self._dispatcher().wait(self, _ANSWER, timeout)
            except BaseException:
                self._owed += 1
                raise
            if not self._owed_answer(message):
                return message

    def _answer(self, message: Message) -> str:
        if message.category == Category.DONE:
            return message.text
        if message.category == Category.ERROR:
            raise CommandError(message.text)
        raise PeerEndedError(13, None, message.text)

    def command(self, text: str, timeout: Optional[float] = None) -> str:
        """Send the command and return the text of its DONE.

        ERROR raises :class:`kirv.CommandError` with its text; the time-out
        (seconds, None: none) counts from the acknowledgement.
        """
        timeout = _timeout(timeout)
        _kirv.send(self.handle, Category.CMD, _as_text(text).encode())
        return self._answer(self._next_answer(timeout))

    def stream(self, text: str, timeout: Optional[float] = None) -> "Stream":
        """A data stream, either way round.

        Client: ``for item in peer.stream("command")`` sends the command and
        yields the bytes of each DATA item of the stream it is answered with;
        afterwards ``end_text`` and ``done_text`` hold the END's and the DONE's texts.

        Server: ``with peer.stream("title") as s: s.send(item)`` sends BEGIN
        with the title, the items, and END with ``s.end_text`` at the end.
        """
        return Stream(self, _as_text(text), _timeout(timeout))

    async def wait_async(self, categories: Union[None, int, Iterable[int]] = None,
                         timeout: Optional[float] = None) -> Message:
        """:meth:`wait` for asyncio: awaits the message without blocking the loop."""
        return await self._dispatcher().wait(self, _mask(categories), _timeout(timeout))

    async def command_async(self, text: str, timeout: Optional[float] = None) -> str:
        """:meth:`command` for asyncio: awaits the answer without blocking the loop."""
        timeout = _timeout(timeout)
        _kirv.send(self.handle, Category.CMD, _as_text(text).encode())
        return self._answer(await self._next_answer_async(timeout))

    def stream_async(self, text: str, timeout: Optional[float] = None) -> "AsyncIterator[bytes]":
        """:meth:`stream` for asyncio: ``async for item in peer.stream_async("command")``."""
        return Stream(self, _as_text(text), _timeout(timeout)).__aiter__()

    def _dispatcher(self) -> "Dispatcher":
        from ._aio import dispatcher

        return dispatcher()


class Stream:
    """A data stream from or to a peer (see :meth:`Peer.stream`)."""

    def __init__(self, peer: Peer, text: str, timeout: Optional[float]) -> None:
        self.peer = peer
        self.text = text
        self.timeout = timeout
        #: The END's text: read after a received stream, set before a sent one ends.
        self.end_text = ""
        #: The BEGIN's text of a received stream.
        self.begin_text = ""
        #: The DONE's text that followed a received stream.
        self.done_text = ""
        self.count = 0
        self._sending = False

    # ---- receiving (client) ----------------------------------------------

    def _start(self, message: Message) -> None:
        self.begin_text = message.text
        if message.category != Category.BEGIN:
            if message.category == Category.DONE:
                raise KirvError(37, None, f"the command was answered DONE {message.text!r}, not with a stream")
            self.peer._answer(message)

    def _end(self, text: bytes) -> None:
        self.end_text = text.decode(errors="replace")

    def __iter__(self) -> Iterator[bytes]:
        handle = self.peer.handle
        _kirv.send(handle, Category.CMD, self.text.encode())
        self._start(self.peer._wait_mask(_STREAM_START, self.timeout))
        next_items = _kirv.stream_items
        timeout = self.timeout
        while True:
            got = next_items(handle, timeout)
            if got is None:
                raise KirvTimeoutError(f"reading the stream of {self.peer!r}")
            items, end = got
            self.count += len(items)
            yield from items
            if end is not None:
                self._end(end)
                break
        self.done_text = self.peer._answer(self.peer._next_answer(self.timeout))

    async def _aiter(self) -> AsyncIterator[bytes]:
        dispatcher = self.peer._dispatcher()
        _kirv.send(self.peer.handle, Category.CMD, self.text.encode())
        self._start(await dispatcher.wait(self.peer, _STREAM_START, self.timeout))
        while True:
            items, end = await dispatcher.stream_items(self.peer, self.timeout)
            self.count += len(items)
            for item in items:
                yield item
            if end is not None:
                self._end(end)
                break
        self.done_text = self.peer._answer(await self.peer._next_answer_async(self.timeout))

    def __aiter__(self) -> AsyncIterator[bytes]:
        return self._aiter()

    # ---- sending (server) --------------------------------------------------

    def __enter__(self) -> "Stream":
        _kirv.send(self.peer.handle, Category.BEGIN, self.text.encode())
        self._sending = True
        return self

    def send(self, item: Data) -> None:
        """Send one DATA item of the stream."""
        if not self._sending:
            raise KirvError(20, None, "send items inside 'with peer.stream(...)'")
        _kirv.send(self.peer.handle, Category.DATA, _as_bytes(item, "item"))
        self.count += 1

    def flush(self) -> None:
        """Write the items gathered so far at once (they go out within milliseconds anyway)."""
        _kirv.flush(self.peer.handle)

    def __exit__(self, *exc: object) -> None:
        self._sending = False
        _kirv.send(self.peer.handle, Category.END, _as_text(self.end_text, "end_text").encode())
