"""The package through the real yav: streams, interrupts, a server killed
and started again, asyncio serving two clients at once, Ctrl-C in a wait."""

import os
import signal

from conftest import PROGRAMS


def run_program(yav, name, *args, timeout=120):
    out = yav.tmp / "out.txt"
    code = yav.run(yav.python(name) + [out, *args], timeout)
    text = out.read_text() if out.exists() else ""
    assert code == 0, f"exit {code}\n{text}\n{yav.log_text()}"
    return text


def test_stream_of_100000_items(yav):
    assert run_program(yav, "stream_client") == (
        "items 100000\nbegin stream 100000\nend 100000 items\ndone streamed\n")


def test_intr_reaches_a_python_compute_loop(yav):
    assert run_program(yav, "intr_client") == "interrupted\ninterrupted\nstill answering\n"


def test_server_killed_mid_stream_is_started_again(yav):
    assert run_program(yav, "restart_client") == (
        "ended after at least 10 items: errno 13\nstarted again\nback\n")


def test_asyncio_server_serves_two_clients_at_once(yav):
    assert run_program(yav, "aio_client") == (
        "first: first and second\nsecond: first and second\n"
        "streamed 1000 items, all as sent\nrefused: unknown command: no such command\n")


def test_ctrl_c_in_a_blocking_wait(yav):
    fifo = yav.tmp / "pid"
    os.mkfifo(fifo)
    out = yav.tmp / "out.txt"
    process = yav.start(yav.python("sigint_client") + [fifo, out])
    try:
        with open(fifo) as told:
            pid = int(told.readline())
        os.kill(pid, signal.SIGINT)
        code = process.wait(120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    text = out.read_text() if out.exists() else ""
    assert code == 0, f"exit {code}\n{text}\n{yav.log_text()}"
    assert text == "KeyboardInterrupt\nusable\n"


def test_a_late_answer_is_not_the_next_commands(yav):
    assert run_program(yav, "timeout_client") == "timed out: True\nnext\nnothing left\n"


def test_on_kill_runs_on_the_serve_thread_and_the_server_ends(yav):
    assert run_program(yav, "kill_client") == (
        "kill returned\nprocess ended: True\non_kill from the parent: True\n"
        "on_kill on the serve() thread: True\nserve returned\n")
