#!/usr/bin/env bash
# consumer_check.sh ROOT PREFIX SOURCE_DIR: an installed tree (ROOT is where
# it was unpacked, PREFIX its prefix, e.g. /usr) used as an outside project
# would: the README's snippet built with pkg-config and with find_package,
# the Qt component both ways, a missing component refused with a reason, and
# the snippet run under the installed yav, which must find the installed
# example server and the server its library without LD_LIBRARY_PATH.
set -euo pipefail
root=$1 prefix=$2 source=$3
top="$root$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer_check: $*" >&2; exit 1; }

pc=$(find "$top" -name kirv.pc -path '*/pkgconfig/*' | head -1)
[ -n "$pc" ] || fail "no kirv.pc under $top"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
# The README's snippet, as the README shows it.
sed -n '/^## Using the library/,/^```$/p' "$source/README.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/snippet.c"
grep -q kirv_init "$work/snippet.c" || fail "no snippet found in README.md"

# pkg-config: the prefix comes from where kirv.pc is, whatever the libdir.
export PKG_CONFIG_PATH="$pcdir"
[ "$(pkg-config --variable=libdir kirv | xargs realpath)" = "$(realpath "$libdir")" ] || fail "kirv.pc names another libdir"
cc -std=c11 -Wall -Wextra -Werror "$work/snippet.c" -o "$work/snippet" $(pkg-config --cflags --libs kirv) \
  -Wl,-rpath,"$libdir"
if [ -f "$pcdir/kirv_qt.pc" ]; then
  printf '#include <kirv/kirv_qt.h>\nint main() { return KirvQtC::staticMetaObject.className() ? 0 : 1; }\n' >"$work/qt.cpp"
  c++ -std=c++17 -fPIC "$work/qt.cpp" -o "$work/qt_by_pkg_config" $(pkg-config --cflags --libs kirv_qt)
fi

# CMake: find_package(kirv), and the qt component.
mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(consumer C CXX)
find_package(kirv REQUIRED)
add_executable(snippet "$work/snippet.c")
target_link_libraries(snippet PRIVATE kirv::kirv)
if(EXISTS "$pcdir/kirv_qt.pc")
  find_package(kirv REQUIRED COMPONENTS qt)
  add_executable(qt_by_find_package "$work/qt.cpp")
  target_link_libraries(qt_by_find_package PRIVATE kirv::kirv_qt)
endif()
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$top" >/dev/null
cmake --build "$work/consumer/build" >/dev/null

# A component that is not there is refused with its reason.
mkdir "$work/wrong"
cat >"$work/wrong/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(wrong C)
find_package(kirv REQUIRED COMPONENTS nosuch)
CMAKE
if cmake -S "$work/wrong" -B "$work/wrong/build" -DCMAKE_PREFIX_PATH="$top" >"$work/wrong.log" 2>&1; then
  fail "find_package(kirv COMPONENTS nosuch) succeeded"
fi
grep -q 'kirv has no component "nosuch"' "$work/wrong.log" || fail "no reason for the missing component: $(cat "$work/wrong.log")"

# The layout: only yav and yavctl in bin/, the servers and examples out of it.
bins=$(cd "$top/bin" && ls | sort | tr '\n' ' ')
[ "$bins" = "yav yavctl " ] || fail "bin/ holds: $bins"
[ -x "$top/libexec/kirv/kirv_example_server" ] || fail "no libexec/kirv/kirv_example_server"
[ -f "$top/share/kirv/examples/kirv_example_server.cpp" ] || fail "no example sources in share/kirv/examples"

# The snippet under the installed yav: its default search path has the
# installed servers, and the server loads the library by its own run path
# (or, in a distribution's tree, by the library path given here).
env -u YAV_PATH ${KIRV_CONSUMER_LIBRARY_PATH:+LD_LIBRARY_PATH=$libdir} PATH=/usr/bin:/bin \
  "$top/bin/yav" --no-tcp --log "$work/yav.log" "$work/consumer/build/snippet" \
  || fail "the snippet failed: $(cat "$work/yav.log")"
grep -q 'hello, world' "$work/yav.log" || fail "no answer in the log: $(cat "$work/yav.log")"
echo "installed tree used by pkg-config, find_package and the installed yav"
