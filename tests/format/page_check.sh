#!/usr/bin/env bash
# Every JavaScript file of the project (the page, the tests, the benchmarks,
# the build tools) is formatted as .prettierrc says; .prettierignore keeps
# out the vendored libraries and the data.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.js' '*.mjs' '*.cjs')
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
[ "${#present[@]}" -gt 0 ] || { echo "no JavaScript files found" >&2; exit 1; }
# One Prettier for all the files; it names each file it would change.
if ! out=$(node node_modules/prettier/bin/prettier.cjs --check --log-level warn -- "${present[@]}" 2>&1); then
  echo "not formatted (node node_modules/prettier/bin/prettier.cjs --write FILE):" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "${#present[@]} files formatted"
