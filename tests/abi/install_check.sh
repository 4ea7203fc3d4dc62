#!/usr/bin/env bash
# install_check.sh BUILD_DIR SOURCE_DIR [SANITIZERS]: install into a private
# prefix, then build the C client as an outside project would, once with
# pkg-config and once with find_package(kirv), and run both.  A sanitizer
# build's library needs its runtime in the program too: SANITIZERS adds it.
set -euo pipefail
build=$1 source=$2
flags=${3:+-fsanitize=$3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libkirv.so' | head -1)")

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror $flags "$source/tests/abi/c_client.c" -o "$work/by_pkg_config" \
   $(pkg-config --cflags --libs kirv)
LD_LIBRARY_PATH="$libdir" "$work/by_pkg_config" >/dev/null

mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(consumer C)
find_package(kirv REQUIRED)
add_executable(by_find_package "$source/tests/abi/c_client.c")
target_link_libraries(by_find_package PRIVATE kirv::kirv)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/build/by_find_package" >/dev/null
echo "installed, found by pkg-config and find_package, and run"
