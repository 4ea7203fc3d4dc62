"""The exceptions of the kirv package.

Every failure of the library raises a KirvError carrying the library's error
number (``errno``, a :class:`kirv.Error` where known) and its message; the common
cases have subclasses of their own.
"""

from __future__ import annotations

from typing import NoReturn, Optional

from ._constants import ERROR_MESSAGES, Error

__all__ = [
    "KirvError",
    "PeerEndedError",
    "DaemonGoneError",
    "InvokeError",
    "CommandError",
    "KirvTimeoutError",
    "BusyError",
]


class KirvError(Exception):
    """A failure of the library: ``errno`` is its error number, ``message`` its text."""

    def __init__(self, errno: int, message: Optional[str] = None, detail: str = "") -> None:
        try:
            number: int = Error(errno)
        except ValueError:
            number = errno
        if message is None:
            message = ERROR_MESSAGES.get(number, f"error {errno}")  # type: ignore[call-overload]
        self.errno = number
        self.message = message
        self.detail = detail
        text = f"[{errno}] {message}" + (f": {detail}" if detail else "")
        super().__init__(text)


class PeerEndedError(KirvError):
    """The peer ended (its SRVR_ERR came, or it is no longer there)."""


class DaemonGoneError(KirvError):
    """The daemon has gone; the session cannot go on."""


class InvokeError(KirvError):
    """The daemon did not start the program; ``reason`` is the daemon's reason."""

    def __init__(self, errno: int, message: Optional[str] = None, detail: str = "") -> None:
        super().__init__(errno, message, detail)
        self.reason = detail


class CommandError(KirvError):
    """The peer answered a command with ERROR; ``text`` is the ERROR's text."""

    def __init__(self, text: str) -> None:
        super().__init__(0, "the command failed", text)
        self.text = text


class KirvTimeoutError(KirvError, TimeoutError):
    """A wait ended at its time-out."""

    def __init__(self, what: str) -> None:
        KirvError.__init__(self, 0, "timed out", what)


class BusyError(KirvError):
    """The peer is busy and refused the message (NAK)."""


_CLASSES = {
    Error.CLOSED: PeerEndedError,
    Error.KILLED: PeerEndedError,
    Error.DAEMON_GONE: DaemonGoneError,
    Error.INVOKE: InvokeError,
    Error.SERVER_NOT_FOUND: InvokeError,
    Error.BUSY: BusyError,
}


def raise_error(errno: int, detail: str = "") -> NoReturn:
    """Raise the KirvError subclass that fits error number ``errno``."""
    raise _CLASSES.get(errno, KirvError)(errno, None, detail)  # type: ignore[call-overload]
