"""cmake --install puts the package where the interpreter finds it under the
prefix, and the installed package imports and documents itself."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD


def test_installed_package_imports_and_reads_well(tmp_path):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("no cmake")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    found = sorted(prefix.glob("lib/python3*/*-packages/kirv/__init__.py"))
    assert found, list(prefix.rglob("kirv"))
    packages = found[0].parents[1]
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(packages)
    shown = subprocess.run([sys.executable, "-c", "import kirv, pydoc; print(kirv.__file__); "
                            "print(pydoc.render_doc(kirv, renderer=pydoc.plaintext))"],
                           env=env, cwd=tmp_path, capture_output=True, text=True, check=True).stdout
    assert shown.startswith(str(packages))
    for words in ("kirv -- Python programs in a KIRV session", "class Peer", "class Server",
                  "invoke(program", "command_async", "class Category", "DAEMON_GONE = <Error.DAEMON_GONE: 43>"):
        assert words in shown, words
