"""kirv -- Python programs in a KIRV session, as clients and as servers.

A program started by the daemon ``yav`` (or attached to one) calls
:func:`init` once, then starts peers with :func:`invoke`, sends them commands
(:meth:`Peer.command`), reads their data streams (:meth:`Peer.stream`), asks
their status, interrupts and kills them; a server subclasses :class:`Server`
and answers in its handlers.  Every call that waits releases the
interpreter's lock and can be interrupted with Ctrl-C (KeyboardInterrupt);
asyncio programs use :meth:`Peer.command_async`, :meth:`Peer.stream_async`
and :meth:`Server.serve_async`.

Client::

    import kirv
    with kirv.session():
        with kirv.invoke("kirv_example_server") as server:
            print(server.command("hello world"))          # "hello, world"
            for item in server.stream("squares 10"):
                print(item)

Server::

    class Echo(kirv.Server):
        def on_command(self, peer, text):
            peer.done(text)

    with kirv.session():
        Echo().serve()

Failures raise :class:`KirvError` (``errno`` is a :class:`Error`) or one of
its subclasses; categories are :class:`Category` members.
"""

from __future__ import annotations

import sys
from contextlib import contextmanager
from typing import Iterator, List, Optional, Sequence, Union

from . import _kirv
from ._constants import CATEGORY_WIRE_NAMES, ERROR_MESSAGES, Category, Error, Status
from ._errors import (
    BusyError,
    CommandError,
    DaemonGoneError,
    InvokeError,
    KirvError,
    KirvTimeoutError,
    PeerEndedError,
)
from ._peer import Message, Peer, Stream
from ._server import Server

__all__ = [
    "init", "close", "session", "invoke", "invoke_foreign", "connect", "interrupt_pending",
    "set_status", "own_address", "Peer", "Message", "Stream", "Server", "Category", "Error",
    "Status", "CATEGORY_WIRE_NAMES", "ERROR_MESSAGES", "KirvError", "PeerEndedError",
    "DaemonGoneError", "InvokeError", "CommandError", "KirvTimeoutError", "BusyError",
]

Args = Union[None, str, Sequence[str]]


def init(argv: Optional[List[str]] = None) -> Optional[Peer]:
    """Start the library; returns the parent (the peer that started this program) or None.

    The ``-yav_`` options are read and removed from ``argv`` (``sys.argv`` by
    default), in place.  Raises :class:`KirvError` (Error.ALREADY_INIT on a
    second call).
    """
    if argv is None:
        argv = sys.argv
    if not isinstance(argv, list) or not all(isinstance(a, str) for a in argv):
        raise TypeError("argv must be a list of str")
    parent, rest = _kirv.init(argv if argv else ["python3"])
    if argv:
        argv[:] = rest
    return Peer._for(parent) if parent >= 0 else None


def close() -> None:
    """Say goodbye to the daemon (peers see this program end); the program goes on."""
    _kirv.close()


@contextmanager
def session(argv: Optional[List[str]] = None) -> Iterator[Optional[Peer]]:
    """``with kirv.session() as parent:`` -- :func:`init` on entry, :func:`close` on exit."""
    parent = init(argv)
    try:
        yield parent
    finally:
        close()


def _args(args: Args) -> Optional[str]:
    if args is None:
        return None
    if isinstance(args, str):
        return args
    if not isinstance(args, (list, tuple)) or not all(isinstance(a, str) for a in args):
        raise TypeError("args must be a str or a sequence of str")
    for a in args:
        if not a or any(c.isspace() for c in a):
            raise ValueError(f"an argument given as a list must be a non-empty word without blanks: {a!r}")
    return " ".join(args)


def _optional_text(value: Optional[str], what: str) -> Optional[str]:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{what} must be str or None, not {type(value).__name__}")
    return value


def _program(program: str) -> str:
    if not isinstance(program, str):
        raise TypeError(f"program must be str, not {type(program).__name__}")
    if not program or any(c.isspace() for c in program):
        raise ValueError(f"program must be a non-empty name without blanks: {program!r}")
    return program


def invoke(program: str, args: Args = None, host: Optional[str] = None, workdir: Optional[str] = None,
           restart: bool = False) -> Peer:
    """Have the daemon start ``program`` and return it as a peer.

    ``args`` is the program's command line (a str, or a list of words);
    ``restart`` starts it again on the next message after it died.  A refusal
    raises :class:`InvokeError` with the daemon's reason.
    """
    handle = _kirv.invoke(_program(program), _args(args), _optional_text(host, "host"),
                          _optional_text(workdir, "workdir"), bool(restart))
    return Peer(handle, started=True)


def invoke_foreign(program: str, args: Args = None, host: Optional[str] = None, workdir: Optional[str] = None,
                   restart: bool = False, io_mode: int = 1) -> Peer:
    """Start a program that does not use the library (``io_mode`` 0, 1 or 3 as the daemon knows them).

    Such a peer takes only DATA, INTR and KILL (:meth:`Peer.send`).
    """
    if io_mode not in (0, 1, 3):
        raise ValueError("io_mode must be 0, 1 or 3")
    handle = _kirv.invoke(_program(program), _args(args), _optional_text(host, "host"),
                          _optional_text(workdir, "workdir"), bool(restart), io_mode)
    return Peer(handle, started=True)


def connect(program: str, address: Optional[str] = None, *, via: Optional[Peer] = None) -> Peer:
    """A peer for a program already running.

    With ``address`` (pid@host) the process at that address; with ``via`` the
    server ``program`` that the peer ``via`` started (asked of the daemon).
    """
    _program(program)
    if (address is None) == (via is None):
        raise ValueError("give either address or via")
    if via is not None:
        if not isinstance(via, Peer):
            raise TypeError("via must be a kirv.Peer")
        return Peer._for(_kirv.connect_server(via.handle, program))
    if not isinstance(address, str):
        raise TypeError("address must be str")
    return Peer._for(_kirv.connect_process(program, address))


def interrupt_pending() -> bool:
    """True when an INTR has come and the current command has not been answered yet.

    Cheap enough to ask in every turn of a compute loop.
    """
    return _kirv.interrupt_pending()


def set_status(code: int, text: str = "") -> None:
    """Set this program's status (:class:`Status`, or 3 to keep the code) and its text.

    Peers asking :meth:`Peer.status` get it.
    """
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError(f"code must be a kirv.Status, not {type(code).__name__}")
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    _kirv.set_status(int(code), text)


def own_address() -> str:
    """This program's address pid@host."""
    return _kirv.own_address()
