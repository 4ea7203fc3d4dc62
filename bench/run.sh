#!/usr/bin/env bash
# bench/run.sh BUILD_DIR -- run every benchmark binary once and print its figures.
set -euo pipefail
dir="${1:-build}"
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "${@:2}"
done
