#!/usr/bin/env bash
# man_pages_check.sh BUILD_DIR: the built manual pages render with man -l,
# and yav(1) and yavctl(1) name every option and command the programs' own
# --help names.
set -euo pipefail
build=$1
fail() { echo "man_pages_check: $*" >&2; exit 1; }
render() { MANWIDTH=100 MANPAGER=cat PAGER=cat man -l "$1" 2>&1; }
for page in yav.1 yavctl.1 kirv.3; do
  text=$(render "$build/docs/man/$page")
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$page renders without $section"
  done
done
yav_page=$(render "$build/docs/man/yav.1")
for option in $("$build/daemon/yav" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$yav_page" || fail "yav(1) does not name $option"
done
yavctl_page=$(render "$build/docs/man/yavctl.1")
for word in $("$build/tools/yavctl/yavctl" --help | sed -n '/^commands:/,/^$/p' | awk 'NR > 1 && /^  [a-z]/ { print $1 }') \
            $("$build/tools/yavctl/yavctl" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$word" <<<"$yavctl_page" || fail "yavctl(1) does not name $word"
done
grep -q 'kirv_init' <<<"$(render "$build/docs/man/kirv.3")" || fail "kirv(3) names no call"
echo "manual pages render and name every option"
