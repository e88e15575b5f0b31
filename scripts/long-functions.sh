#!/usr/bin/env bash
# Lists the functions longer than N lines (default 40) in the project's C++ sources (not tests or
# benchmarks), longest first, as "LINES FILE:LINE NAME", counted with Universal Ctags.
# Exits with 1 when any of them is not on the allow-list below, 0 otherwise.
set -euo pipefail
limit=${1:-40}
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

# Data tables: functions that only map values, one short line per value, where splitting would
# hide the table rather than make it easier to read. Listed as FILE:NAME.
allowed=()

found=$(git ls-files '*.cpp' '*.h' | grep -v '^tests/\|^bench/' |
  xargs ctags --c++-kinds=f --fields=+ne -f - 2>/dev/null |
  awk -F'\t' -v lim="$limit" '{
    line = ""; end = ""
    for (i = 4; i <= NF; i++) {
      if ($i ~ /^line:/) line = substr($i, 6)
      if ($i ~ /^end:/) end = substr($i, 5)
    }
    if (end != "" && end - line + 1 > lim) printf "%4d %s:%s %s\n", end - line + 1, $2, line, $1
  }' | sort -rn)

status=0
while read -r length place name; do
  [ -n "${length:-}" ] || continue
  note=""
  for entry in "${allowed[@]}"; do
    if [ "${place%%:*}:$name" = "$entry" ]; then note="  (data table, allowed)"; fi
  done
  printf '%4d %s %s%s\n' "$length" "$place" "$name" "$note"
  [ -n "$note" ] || status=1
done <<<"$found"

if [ "$status" -ne 0 ]; then
  echo "long-functions: functions above run past $limit lines; split them into named steps" >&2
fi
exit "$status"
