"""Fixtures of the Python package's tests: the real yav, the real example
programs, and small Python programs started through the daemon.

The package under test is the one in the build tree (PYTHONPATH, set by the
ctest entry); KIRV_BUILD_DIR names the build tree.
"""

import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("KIRV_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("KIRV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PROGRAMS = Path(__file__).resolve().parent / "programs"
EXAMPLES = SOURCE / "examples" / "python"
YAV = BUILD / "daemon" / "yav"


class Session:
    """One yav with a first program; ``run`` waits for the daemon to end."""

    def __init__(self, tmp: Path) -> None:
        self.tmp = tmp
        self.bin = tmp / "bin"
        self.bin.mkdir()
        self.log = tmp / "yav.log"
        self.env = dict(os.environ)
        self.env["PYTHONPATH"] = os.pathsep.join(p for p in (str(BUILD / "python"), self.env.get("PYTHONPATH")) if p)
        self.env["PYTHONUNBUFFERED"] = "1"
        # Python servers are started by name through the daemon's path: a
        # small script runs this interpreter on each.
        # The examples' names carry "_py", apart from the C examples'.
        for script in PROGRAMS.glob("*.py"):
            self.wrap(script, script.stem)
        for script in EXAMPLES.glob("*.py"):
            self.wrap(script, script.stem + "_py")

    def wrap(self, script: Path, name: str) -> None:
        wrapper = self.bin / name
        wrapper.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{script}" "$@"\n')
        wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)

    def path(self) -> str:
        return ":".join(str(p) for p in (self.bin, BUILD / "examples", BUILD / "tests" / "programs"))

    def start(self, program: list) -> subprocess.Popen:
        command = [str(YAV), "--no-tcp", "--path", self.path(), "--log", str(self.log), "--"] + [str(p) for p in program]
        return subprocess.Popen(command, env=self.env, cwd=self.tmp)

    def run(self, program: list, timeout: float = 120) -> int:
        process = self.start(program)
        try:
            return process.wait(timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def python(self, name: str) -> list:
        """The command line of a test program run as the daemon's first program."""
        return [sys.executable, PROGRAMS / f"{name}.py"]

    def log_text(self) -> str:
        return self.log.read_text(errors="replace") if self.log.exists() else ""


@pytest.fixture
def yav(tmp_path: Path) -> Session:
    if not YAV.exists():
        pytest.skip(f"no yav at {YAV}")
    return Session(tmp_path)
