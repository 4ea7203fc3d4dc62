#!/usr/bin/env bash
# bench/run.sh BUILD_DIR [all] -- one run of the side-by-side benchmark
# (floor, KIRV, D-Bus, ZeroMQ, remote files, stream lag; see side_by_side.py); with
# "all" the other benchmark binaries run after it and print their figures.
set -euo pipefail
dir="${1:-build}"
python3 "$(dirname "$0")/side_by_side.py" "$dir"
[ "${2:-}" = all ] || exit 0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in api_bench|dbus_bench|zmq_bench|files_bench|stream_lag_bench) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
