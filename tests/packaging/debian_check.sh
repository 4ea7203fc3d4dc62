#!/usr/bin/env bash
# debian_check.sh PACKAGE_DIR SOURCE_DIR: the Debian packages built by
# ./kirv.sh package are the six named ones, each holds its part, and
# unpacked with dpkg -x into a scratch root they serve an outside project.
set -euo pipefail
packages=$1 source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "debian_check: $*" >&2; exit 1; }
declare -A holds=(
  [libkirv1]='/libkirv\.so\.1 -> '
  [libkirv-dev]='/include/kirv/kirv\.h$'
  [libkirv-qt1]='/libkirv_qt\.so\.1 -> '
  [libkirv-qt-dev]='/pkgconfig/kirv_qt\.pc$'
  [yav]='/usr/bin/yavctl$'
  [kirv-servers]='/usr/libexec/kirv/kirv_example_server$'
)
for name in "${!holds[@]}"; do
  deb=$(ls "$packages/${name}_"*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "no package $name in $packages"
  dpkg-deb -c "$deb" >"$root/$name.list"
  grep -qE "${holds[$name]}" "$root/$name.list" || fail "$name does not hold ${holds[$name]}"
  dpkg -x "$deb" "$root"
done
grep -q 'usr/lib/systemd/user/yav.service' "$root/yav.list" || fail "yav has no user unit"
grep -q 'usr/share/man/man1/yavctl.1' "$root/yav.list" || fail "yav has no yavctl(1)"
grep -q 'usr/share/bash-completion/completions/yavctl' "$root/yav.list" || fail "yav has no completion"
# A distribution's programs have no run path; the scratch root's libraries are given by path.
KIRV_CONSUMER_LIBRARY_PATH=1 "$source/tests/packaging/consumer_check.sh" "$root" /usr "$source"
echo "the packages unpack into a tree that builds and runs the README's snippet"
