#!/usr/bin/env bash
# Every C++ file of the project is formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' \
  'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp')
[ "${#files[@]}" -gt 0 ] || { echo "no C++ files found" >&2; exit 1; }
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
# One clang-format for many files (a process per file costs minutes on a
# small busy machine); it names each file it would change in a
# -Wclang-format-violations line.
out=$(printf '%s\0' "${present[@]}" | xargs -0 -n 64 clang-format --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
# Anything else clang-format said is a failure of its own.
# (The lines after each violation quote the source and are not read.)
other=$(printf '%s\n' "$out" | grep -v 'code should be clang-formatted' |
  grep -E '^([^ ]+:[0-9]+:[0-9]+: (fatal )?error: |(error|Error)[ :]|(clang-format|xargs): )' || true)
if [ -n "$other" ]; then
  echo "clang-format failed:" >&2
  echo "$other" >&2
  exit 1
fi
if [ "${#bad[@]}" -gt 0 ]; then
  echo "not formatted (clang-format -i):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "${#present[@]} files formatted"
