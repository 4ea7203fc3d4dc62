#!/usr/bin/env bash
# completion_check.sh SOURCE_DIR BUILD_DIR: the bash completions of yav and
# yavctl offer what each position takes.  Each case is a command line and the
# words the completion must offer for its last word.
set -uo pipefail
source_dir=$1 build=$2
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "completion_check: bash-completion is not installed" >&2; exit 1; }
status=0
check() {
  local line=$1 expected=$2 got
  got=$(PATH="$build/tools/yavctl:$build/daemon:$PATH" bash -c '
    source "$1" 2>/dev/null; source "$2/tools/completion/yav"; source "$2/tools/completion/yavctl"
    read -ra COMP_WORDS <<<"$3"; [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$3; COMP_POINT=${#3}
    "_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$bash_completion" "$source_dir" "$line")
  for word in $expected; do
    if [[ " $got " != *" $word "* ]]; then
      echo "completion_check: \"$line\" offers [$got], not $word" >&2
      status=1
    fi
  done
}
check "yavctl " "list status send kill broadcast start monitor --daemon --port"
check "yavctl st" "status start"
check "yavctl list --" "--json"
check "yavctl monitor --" "--from --to --category --json"
check "yavctl send --c" "--category"
check "yav --log-level " "error warning info debug"
check "yav --program-output o" "on off"
check "yav --fo" "--foreign"
[ $status = 0 ] && echo "completions offer what each position takes"
exit $status
