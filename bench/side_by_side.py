#!/usr/bin/env python3
"""side_by_side.py BUILD_DIR [OUT_DIR] -- one run of the side-by-side benchmark.

Runs the floor and KIRV (api_bench), D-Bus (dbus_bench), ZeroMQ (zmq_bench),
the remote files against local ones (files_bench) and the lag of a paced
stream (stream_lag_bench) one after the other, prints a table of the figures
and their ratios, and draws them with gnuplot into OUT_DIR/side_by_side.png
(OUT_DIR defaults to BUILD_DIR/bench-results).
"""
import json
import os
import platform
import shutil
import subprocess
import sys

# Benchmark binary -> the system its figures belong to, by benchmark name prefix.
SYSTEMS = ["floor", "KIRV", "D-Bus", "ZeroMQ"]
ROUND_TRIPS = {"BM_CmdRoundTripFloor": "floor", "BM_CmdRoundTripThroughYav": "KIRV",
               "BM_DbusMethodCall": "D-Bus", "BM_ZmqReqRep": "ZeroMQ"}
STREAMS = {"BM_StreamFloor": "floor", "BM_StreamThroughYav": "KIRV",
           "BM_DbusStream": "D-Bus", "BM_ZmqPushPull": "ZeroMQ"}
# Remote file figures: (row, KIRV benchmark, local benchmark, share benchmark
# (the two in turns), target share).
FILES = [("write 100 MB", "BM_RemoteWrite", "BM_CatWrite", "BM_WriteShare", 0.6),
         ("read 100 MB", "BM_RemoteRead", "BM_CatRead", "BM_ReadShare", 0.8),
         ("readline 1 M lines", "BM_RemoteLines", "BM_LocalFgets", "BM_LinesShare", 0.5)]
# The lag of a paced stream by the flush bound it ran with (stream_lag_bench's
# benchmark names); only the default bound has a target, p99 <= 10 ms.
LAGS = [("default", "default bound (2 ms)", 10.0), ("flush_ms:0", "KIRV_STREAM_FLUSH_MS=0", None),
        ("flush_ms:5", "KIRV_STREAM_FLUSH_MS=5", None)]
BINARIES = [("api_bench", ["--benchmark_min_time=0.3"]), ("dbus_bench", ["--benchmark_min_time=0.3"]),
            ("zmq_bench", ["--benchmark_min_time=0.3"]), ("files_bench", []), ("stream_lag_bench", [])]


def run(build, out):
    results = []
    for name, arguments in BINARIES:
        binary = os.path.join(build, "bench", name)
        if not os.access(binary, os.X_OK):
            print(f"side_by_side: {name} is not built (its development package is missing); left out")
            continue
        path = os.path.join(out, name + ".json")
        print(f"== {name}", flush=True)
        subprocess.run([binary, f"--benchmark_out={path}", "--benchmark_out_format=json"] + arguments,
                       check=False)
        try:
            with open(path) as f:
                results += json.load(f)["benchmarks"]
        except (OSError, ValueError):
            print(f"side_by_side: {name} wrote no results")
    return results


def figures(results):
    """(measure, system) -> value; measures are ("rt", size, "p50"|"p99"), ("stream", size), ("file", name),
    ("lag", setting) (a triple p50, p99, max in ms)."""
    found = {}
    for b in results:
        if b.get("error_occurred"):
            continue
        base, _, rest = b["name"].partition("/")
        size = int(rest.split("/")[0]) if rest[:1].isdigit() else 0
        if base in ROUND_TRIPS:
            found[("rt", size, "p50"), ROUND_TRIPS[base]] = b["p50_us"]
            found[("rt", size, "p99"), ROUND_TRIPS[base]] = b["p99_us"]
        elif base in STREAMS:
            found[("stream", size), STREAMS[base]] = b["MB_per_s"]
        elif base == "BM_PacedStreamLag":
            found[("lag", rest.split("/")[0]), None] = (b["p50_ms"], b["p99_ms"], b["max_ms"])
        elif "share" in b:
            found[("share", base), None] = b["share"]
        elif "bytes_per_second" in b:
            found[("file", base), None] = b["bytes_per_second"] / 1e6
    return found


def size_text(size):
    return f"{size // 1024} KiB" if size >= 1024 else f"{size} B"


def table(found):
    def cell(value, floor, unit):
        if value is None:
            return "-"
        text = f"{value:.1f} {unit}"
        return text + (f" ({value / floor:.2f}x)" if floor else "")

    lines = ["| | floor | KIRV | D-Bus | ZeroMQ | KIRV / D-Bus | KIRV / ZeroMQ |",
             "|---|---|---|---|---|---|---|"]
    for size in (64, 4096):
        for which in ("p50", "p99"):
            key = ("rt", size, which)
            v = {s: found.get((key, s)) for s in SYSTEMS}
            row = [f"round trip {size_text(size)} {which}", cell(v["floor"], None, "us")]
            row += [cell(v[s], v["floor"], "us") for s in SYSTEMS[1:]]
            row += [f"{v['KIRV'] / v[s]:.2f}x" if v["KIRV"] and v[s] else "-" for s in ("D-Bus", "ZeroMQ")]
            lines.append("| " + " | ".join(row) + " |")
    for size in (64, 4096, 32768):
        key = ("stream", size)
        v = {s: found.get((key, s)) for s in SYSTEMS}
        row = [f"stream of {size_text(size)} items", cell(v["floor"], None, "MB/s")]
        row += [cell(v[s], v["floor"], "MB/s") for s in SYSTEMS[1:]]
        row += [f"{v['KIRV'] / v[s]:.2f}x" if v["KIRV"] and v[s] else "-" for s in ("D-Bus", "ZeroMQ")]
        lines.append("| " + " | ".join(row) + " |")
    lines += ["", "| remote file through yav | KIRV | local | share | share, in turns | target |",
              "|---|---|---|---|---|---|"]
    for row, ours, local, paired, target in FILES:
        a, b = found.get((("file", ours), None)), found.get((("file", local), None))
        share = f"{100 * a / b:.0f} %" if a and b else "-"
        turns = found.get((("share", paired), None))
        turns = f"{100 * turns:.0f} %" if turns else "-"
        lines.append(f"| {row} | {a or 0:.0f} MB/s | {b or 0:.0f} MB/s | {share} | {turns} | >= {100 * target:.0f} % |")
    lines += ["", "| stream lag, one 64 B item every 2 ms | p50 | p99 | max | target |", "|---|---|---|---|---|"]
    for setting, row, target in LAGS:
        lag = found.get((("lag", setting), None))
        if lag is None:
            lines.append(f"| {row} | - | - | - | - |")
            continue
        verdict = (f"p99 <= {target:.0f} ms: " + ("met" if lag[1] <= target else "missed")) if target else "-"
        lines.append(f"| {row} | {lag[0]:.2f} ms | {lag[1]:.2f} ms | {lag[2]:.2f} ms | {verdict} |")
    return "\n".join(lines)


def draw(found, out):
    if shutil.which("gnuplot") is None:
        print("side_by_side: gnuplot is missing; no picture")
        return None
    data = os.path.join(out, "side_by_side.dat")
    with open(data, "w") as f:
        # Each block starts with its column titles (gnuplot's columnheader).
        header = '"measure" ' + " ".join(f'"{s}"' for s in SYSTEMS) + "\n"
        f.write(header)
        for size in (64, 4096):
            for which in ("p50", "p99"):
                values = [found.get((("rt", size, which), s), 0) for s in SYSTEMS]
                f.write(f'"{size_text(size)} {which}" ' + " ".join(f"{v:.2f}" for v in values) + "\n")
        f.write("\n\n" + header)
        for size in (64, 4096, 32768):
            values = [found.get((("stream", size), s), 0) for s in SYSTEMS]
            f.write(f'"{size_text(size)} items" ' + " ".join(f"{v:.2f}" for v in values) + "\n")
        f.write('\n\n"measure" "KIRV through yav" "local (cat, fgets)"\n')
        for row, ours, local, _, _ in FILES:
            a, b = found.get((("file", ours), None)), found.get((("file", local), None))
            f.write(f'"{row.split()[0]}" {a or 0:.2f} {b or 0:.2f}\n')
    picture = os.path.join(out, "side_by_side.png")
    script = f"""
set terminal pngcairo size 1500,500 font "sans,10"
set output "{picture}"
set multiplot layout 1,3
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
set grid ytics
set logscale y
set yrange [1:*]
set title "Round trip (lower is better)"
set ylabel "microseconds"
plot for [i=2:5] "{data}" index 0 using i:xtic(1) title columnheader(i)
set title "Streams (higher is better)"
set ylabel "MB/s"
plot for [i=2:5] "{data}" index 1 using i:xtic(1) title columnheader(i)
unset logscale y
set yrange [0:*]
set title "Remote files through yav against local"
set ylabel "MB/s"
plot for [i=2:3] "{data}" index 2 using i:xtic(1) title columnheader(i)
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=False)
    return picture


def machine():
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{cpu}, {os.cpu_count()} cores, {memory:.0f} GiB, Linux {platform.release()}, load {os.getloadavg()[0]:.1f}"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bench-results")
    os.makedirs(out, exist_ok=True)
    before = machine()
    found = figures(run(build, out))
    text = f"Machine: {before}\n\n" + table(found) + "\n"
    with open(os.path.join(out, "side_by_side.md"), "w") as f:
        f.write(text)
    print("\n== side by side (one run)\n" + text)
    picture = draw(found, out)
    if picture:
        print(f"picture: {picture}")


if __name__ == "__main__":
    main()
