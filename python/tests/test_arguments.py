"""Bad arguments raise TypeError or ValueError with a message that names
the fault, and leave the session working; outside a session the calls
say that kirv.init() comes first."""

import pytest

import kirv


def test_bad_arguments_in_a_session(yav):
    out = yav.tmp / "out.txt"
    code = yav.run(yav.python("bad_arguments") + [out])
    text = out.read_text() if out.exists() else ""
    assert code == 0, f"exit {code}\n{text}\n{yav.log_text()}"
    lines = text.splitlines()
    assert lines[-1] == "then: fine"
    for line in lines[:-1]:
        name, _, verdict = line.partition(": ")
        kind, _, message = verdict.partition(": ")
        assert kind in ("TypeError", "ValueError") and message, line


@pytest.mark.parametrize("call, kind, words", [
    (lambda: kirv.invoke("api_server"), kirv.KirvError, "kirv.init() first"),
    (lambda: kirv.set_status(1, "x"), kirv.KirvError, "kirv.init() first"),
    (lambda: kirv.invoke(None), TypeError, "program must be str"),
    (lambda: kirv.Peer(3).send(kirv.Category.CMD, 1.5), TypeError, "data must be bytes or str"),
])
def test_calls_before_init(call, kind, words):
    with pytest.raises(kind, match=words.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")):
        call()


def test_enums_come_from_the_header():
    assert kirv.Category.STATUS_Q == 1 and kirv.Category.FTELL == 57
    assert kirv.CATEGORY_WIRE_NAMES[kirv.Category.STATUS_Q] == "STATUS?"
    assert kirv.Error.DAEMON_GONE == 43
    assert kirv.ERROR_MESSAGES[kirv.Error.NEGATIVE_SIZE] == "Buffer size may not be negative "
    assert [int(e) for e in kirv.Error] == list(range(len(kirv.Error)))
    assert [int(c) for c in kirv.Category] == list(range(len(kirv.Category))) and len(kirv.Category) == 58
    error = kirv.KirvError(43)
    assert isinstance(error, Exception) and error.errno is kirv.Error.DAEMON_GONE
    assert str(error) == "[43] Daemon is either dead or has closed all it's sockets."
    assert issubclass(kirv.KirvTimeoutError, TimeoutError)
