#!/usr/bin/env python3
"""compare.py BUILD_DIR -- the Python package against the C library, side by
side, through the same yav and the same server (tests/programs/api_server):
a command's round trip (CMD to DONE, median) and a stream of 64-byte items
read item by item (items per second).  Prints both and the ratios with the
targets: round trip <= 1.5 x the C client's, stream >= 50 % of the C reader's.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROUND_TRIPS, ITEMS = 3000, 200000


class Driver:
    def __init__(self, build: Path, program: list, work: Path) -> None:
        self.in_path, self.out_path = work / "in", work / "out"
        os.mkfifo(self.in_path)
        os.mkfifo(self.out_path)
        env = dict(os.environ, PYTHONPATH=str(build / "python"))
        self.yav = subprocess.Popen(
            [str(build / "daemon" / "yav"), "--no-tcp", "--path", str(build / "tests" / "programs"),
             "--log", str(work / "yav.log"), "--"] + program + ["-control", str(self.in_path), str(self.out_path)],
            env=env, cwd=work)
        self.answers = open(self.out_path)
        if self.answers.readline().strip() != "ready":
            raise SystemExit(f"driver did not start; see {work / 'yav.log'}")
        self.requests = open(self.in_path, "w")

    def ask(self, request: str) -> list:
        self.requests.write(request + "\n")
        self.requests.flush()
        words = self.answers.readline().split()
        if words[:1] != ["ok"]:
            raise SystemExit(f"{request}: {' '.join(words)}")
        return [int(w) for w in words[1:]]

    def close(self) -> None:
        self.requests.write("quit\n")
        self.requests.close()
        self.yav.wait(60)


def measure(build: Path, program: list) -> tuple:
    with tempfile.TemporaryDirectory() as work:
        driver = Driver(build, program, Path(work))
        driver.ask("rt 200")  # warm-up
        _, done_p50, _ = driver.ask(f"rt {ROUND_TRIPS}")
        total_ns, _ = driver.ask(f"stream {ITEMS} 64")
        driver.close()
    return done_p50 / 1000.0, ITEMS / (total_ns / 1e9)


def main() -> int:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    c_rt, c_rate = measure(build, [str(build / "tests" / "programs" / "api_bench_driver")])
    py_rt, py_rate = measure(build, ["/usr/bin/python3", str(HERE / "bench_driver.py")])
    print(f"command round trip (median): C {c_rt:.1f} us, Python {py_rt:.1f} us, "
          f"ratio {py_rt / c_rt:.2f} (target <= 1.5)")
    print(f"stream of 64-byte items: C {c_rate:,.0f} items/s, Python {py_rate:,.0f} items/s, "
          f"{100 * py_rate / c_rate:.0f} % (target >= 50 %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
