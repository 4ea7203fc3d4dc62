"""The demo's exchanges with Python on either side: the Python example
client against the C example server, and the C example client against the
Python example server, each transcript checked step by step."""

import sys

import pytest

from conftest import BUILD, EXAMPLES

STEPS = [
    "started {server} at ",
    "> CMD hello world (acknowledged)\n< DONE hello, world\n",
    "> CMD frobnicate (acknowledged)\n< ERROR unknown command: frobnicate\n",
    "> CMD squares 2000 (acknowledged)\n< BEGIN squares\n"
    '< 2000 DATA items, read one by one: first "1 1", last "2000 4000000"\n'
    "< END 2000 squares\n< DONE squares sent\n",
    '? status while it computes: BUSY "step ',
    "> INTR\n< DONE interrupted after ",
    "? status afterwards: IDLE\n",
    "> KILL: the server has ended and its entry is free\nall done\n",
]


def check_transcript(text: str, server: str, log: str) -> None:
    at = 0
    for step in STEPS:
        step = step.format(server=server)
        found = text.find(step, at)
        assert found >= 0, f"missing after offset {at}: {step!r}\n{text}\n{log}"
        at = found + len(step)


CASES = {
    "python_client_c_server": ([sys.executable, EXAMPLES / "kirv_example_client.py"], "kirv_example_server"),
    "c_client_python_server": ([BUILD / "examples" / "kirv_example_client"], "kirv_example_server_py"),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_demo_exchanges(yav, case):
    client, server = CASES[case]
    transcript = yav.tmp / "transcript.txt"
    code = yav.run(client + ["-o", transcript, "-server", server])
    text = transcript.read_text() if transcript.exists() else ""
    assert code == 0, text + yav.log_text()
    check_transcript(text, server, yav.log_text())
