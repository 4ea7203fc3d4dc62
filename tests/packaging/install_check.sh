#!/usr/bin/env bash
# install_check.sh SOURCE_DIR: configure and build the project with a
# multiarch libdir and the prefix /usr, install it with DESTDIR into a
# scratch root, and use the installed tree as an outside project would.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIRV_BUILD_TESTS=OFF \
  -DKIRV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" >/dev/null
cmake --build "$work/build" -j "${KIRV_PACKAGING_JOBS:-4}" >/dev/null
DESTDIR="$work/root" cmake --install "$work/build" >/dev/null
[ -f "$work/root/usr/lib/$multiarch/pkgconfig/kirv.pc" ] || { echo "no kirv.pc in lib/$multiarch" >&2; exit 1; }
"$source/tests/packaging/consumer_check.sh" "$work/root" /usr "$source"
