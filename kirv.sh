#!/usr/bin/env bash
# kirv.sh -- the one entry point: install what is missing, configure, build, test, run.
#
#   ./kirv.sh deps                 install the Debian packages the build needs (apt-get)
#   ./kirv.sh build [SANITIZERS]   configure and build (SANITIZERS: address,undefined or thread)
#   ./kirv.sh test  [SANITIZERS]   deps + build + run every test suite
#   ./kirv.sh demo [python]        deps + build + run the example client through yav
#                                  (python: the Python example client against the C server)
#   ./kirv.sh bench [all]          deps + build + the side-by-side benchmark (all: every benchmark)
#   ./kirv.sh fuzz [SECONDS]       build the libFuzzer targets with clang and run each SECONDS (30)
#   ./kirv.sh package              build the Debian packages into build/packages and check them
#   ./kirv.sh soak [MINUTES]       deps + build + drive one yav through rounds of programs (2)
#   ./kirv.sh docs                 draw the guide's message-sequence pictures (docs/sequences/*.msc)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
          libuv1-dev libinih-dev qt6-base-dev pybind11-dev python3-dev python3-pytest nlohmann-json3-dev
          libsystemd-dev scdoc man-db bash-completion xvfb
          openssh-client openssh-server nftables slurmctld slurmd slurm-client munge)
# Only the side-by-side benchmark needs the peers it is measured against
# and gnuplot for its picture; the normal build leaves their benchmarks out
# when the packages are missing.
BENCH_PACKAGES=(libdbus-1-dev dbus-daemon libzmq3-dev gnuplot-nox)
# Only the libFuzzer build needs clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Only the Debian packages need the packaging tools.
PACKAGE_PACKAGES=(debhelper dpkg-dev)
# Only the pictures of the user's guide need mscgen.
DOCS_PACKAGES=(mscgen)

# deps installs whatever of PACKAGES (and of the arrays named as arguments) is missing.
deps() {
  local missing=() wanted=("${PACKAGES[@]}") list
  for list in "$@"; do local -n more=$list; wanted+=("${more[@]}"); done
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "kirv.sh: installing ${missing[*]}"
    local sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

build_dir() { if [ -n "${1:-}" ]; then echo "build-${1//,/-}"; else echo build; fi; }

build() {
  local san="${1:-}" dir; dir=$(build_dir "$san")
  local extra=()
  # Benchmarks measure the plain build; a sanitizer build has no use for them.
  [ -n "$san" ] && extra+=(-DKIRV_BUILD_BENCH=OFF)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIRV_SANITIZE="$san" "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

run_tests() {
  local san="${1:-}" dir; dir=$(build_dir "$san")
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # tests/tsan.supp names the races inside uninstrumented Qt (see there).
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp"
  export QT_QPA_PLATFORM=offscreen
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
}

# demo runs the example client under a private yav (no TCP listener, so it
# never meets a daemon already running here); the client starts the example
# server, and the graphics server when it is built, through that yav.
demo() {
  export QT_QPA_PLATFORM=offscreen
  local out=build/demo here; here=$(pwd)
  mkdir -p "$out"
  if [ "${1:-}" = python ]; then
    # The Python example client, with the build tree's package and Debian's
    # interpreter, against the C example server.
    PYTHONPATH="$here/build/python" run_demo "$out" "$here/build/examples" \
      /usr/bin/python3 "$here/examples/python/kirv_example_client.py" -o "$here/$out/transcript.txt"
    return
  fi
  local plot=()
  # The graphics server also writes a picture whenever its data set changes:
  # into build/demo rather than the working directory.
  [ -x build/servers/zuvovaz ] && plot=(-plot "$here/$out/squares.png") && export KIRV_ZUVOVAZ_PNG_DIR="$here/$out"
  run_demo "$out" "$here/build/examples:$here/build/servers" \
    "$here/build/examples/kirv_example_client" -o "$here/$out/transcript.txt" "${plot[@]}"
}

# run_demo OUT PATH PROGRAM... runs PROGRAM as the first program of a private
# yav with search path PATH, then shows its transcript (and on failure the
# end of the daemon's log).
run_demo() {
  local out=$1 path=$2 status=0
  shift 2
  ./build/daemon/yav --no-tcp --path "$path" --log "$out/yav.log" -- "$@" || status=$?
  cat "$out/transcript.txt" 2>/dev/null || true
  if [ "$status" != 0 ]; then
    echo "kirv.sh: the demo failed ($status); the end of the daemon's log ($out/yav.log):"
    tail -n 40 "$out/yav.log" 2>/dev/null || true
    exit "$status"
  fi
  echo "(the daemon's log is in $out/yav.log)"
}

# package builds the Debian packages from a copy of the tree (the files git
# knows, or everything but the build folders), so the tree stays clean, and
# checks them unpacked into a scratch root.
package() {
  local here work version out=build/packages
  here=$(pwd)
  version=$(dpkg-parsechangelog -S Version)
  work=$(mktemp -d)
  mkdir "$work/kirv-$version"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$work/kirv-$version"
  else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$work/kirv-$version"
  fi
  (cd "$work/kirv-$version" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log"; rm -rf "$work"; exit 1; }
  mkdir -p "$out"
  rm -f "$out"/*.deb
  cp "$work"/*.deb "$out/"
  rm -rf "$work"
  ls "$out"
  "$here/tests/packaging/debian_check.sh" "$out" "$here"
}

# The fuzz targets of tests/fuzz, each with its corpus in tests/fuzz/corpus/NAME.
FUZZ_TARGETS=(packet process_list zuvovaz_stream yav_requests suite_ini remote_files)

# fuzz builds every target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS beyond its corpus.
# Inputs that crash are written to build-fuzz/crashes/NAME/; keep each one,
# once fixed, in tests/fuzz/corpus/NAME as a regression input.
fuzz() {
  local seconds="$1" f failed=() log
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKIRV_BUILD_QT=OFF -DKIRV_BUILD_BENCH=OFF \
    -DKIRV_BUILD_TESTS=ON -DKIRV_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target "${FUZZ_TARGETS[@]/%/_fuzz}"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  for f in "${FUZZ_TARGETS[@]}"; do
    mkdir -p "build-fuzz/corpus/$f" "build-fuzz/crashes/$f"
    log="build-fuzz/$f.log"
    if "build-fuzz/tests/fuzz/${f}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
         -artifact_prefix="build-fuzz/crashes/$f/" "build-fuzz/corpus/$f" "tests/fuzz/corpus/$f" >"$log" 2>&1; then
      echo "kirv.sh: fuzz $f: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second' "$log"), no crash"
    else
      echo "kirv.sh: fuzz $f FAILED (log $log, inputs in build-fuzz/crashes/$f):"
      grep -m3 -E 'ERROR|SUMMARY|runtime error' "$log" || tail -n 5 "$log"
      failed+=("$f")
    fi
  done
  ((${#failed[@]} == 0)) || { echo "kirv.sh: fuzz targets that failed: ${failed[*]}"; return 1; }
}

case "${1:-}" in
  deps)  deps ;;
  build) deps; build "${2:-}" ;;
  test)  deps; build "${2:-}"; run_tests "${2:-}" ;;
  demo)  deps; build; demo "${2:-}" ;;
  bench) deps BENCH_PACKAGES; build; ./bench/run.sh build "${2:-}" ;;
  fuzz)  deps FUZZ_PACKAGES; fuzz "${2:-30}" ;;
  package) deps PACKAGE_PACKAGES; package ;;
  soak)  deps; build; ./build/tests/soak/kirv_soak "${2:-2}" ;;
  docs)  deps DOCS_PACKAGES
         for f in docs/sequences/*.msc; do mscgen -T png -o "${f%.msc}.png" "$f"; done ;;
  *) sed -n '2,13p' "$0"; exit 2 ;;
esac
