#!/usr/bin/env bash
# Runs `make test` as CI does, on a small busy machine: a fresh clone of the
# current commit in a temporary folder, held to a few processors (taskset),
# with a CPU hog on the same processors beside it. Prints the whole time, the
# build's, and each test tier's.
#   tests/ci-small-machine.sh [--cpus LIST] [--no-hog] [--runs N] [--keep]
#     --cpus LIST  processors to use, as taskset -c takes them (default 0,1)
#     --no-hog     no CPU hog beside the run
#     --runs N     run N times one after another, stopping at the first red run
#     --keep       keep the clone (and its build) afterwards
#     --reuse-build  runs after the first keep the first one's build (a flake
#                  hunt: the tests again, without building from nothing)
# The clone is a new folder in $OVD_CI_TMP (else $TMPDIR, else /tmp); its
# logs are kept beside it until the end. Compiler cache variables in the
# environment are passed on, as on any developer machine.
set -euo pipefail
cpus=0,1
hog=1
runs=1
keep=0
reuse=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --no-hog) hog=0; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --reuse-build) reuse=1; shift ;;
    *) echo "usage: $0 [--cpus LIST] [--no-hog] [--runs N] [--keep] [--reuse-build]" >&2; exit 2 ;;
  esac
done
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
ncpus=$(taskset -c "$cpus" nproc)

work=$(mktemp -d "${OVD_CI_TMP:-${TMPDIR:-/tmp}}/ovd-ci.XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/ovd-ci-logs.XXXXXX")
hog_pid=""
cleanup() {
  if [ -n "$hog_pid" ]; then kill "$hog_pid" 2>/dev/null || true; wait "$hog_pid" 2>/dev/null || true; fi
  if [ "$keep" = 0 ]; then rm -rf "$work" "$logs"; else echo "kept: $work (logs in $logs)"; fi
}
trap cleanup EXIT

git clone --quiet --no-checkout "$repo" "$work"
git -C "$work" checkout --quiet --detach "$commit"

if [ "$hog" = 1 ]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/install-deps installs it)" >&2; exit 1; }
  # One busy worker per processor; it ends by itself at the latest after 3 h.
  taskset -c "$cpus" stress-ng --cpu "$ncpus" --cpu-load 100 --timeout 3h --quiet &
  hog_pid=$!
fi

# Seconds since the run's start before each line of output (no process
# started per line: the machine is busy enough).
stamp() {
  local start=$1 line
  while IFS= read -r line; do
    printf '%s %s\n' "$(( EPOCHSECONDS - start ))" "$line"
  done
}

# Tier of a ctest entry: native (native_*), page (page, page_lint),
# e2e (e2e_*), package (package_deb), format (native_format).
report() {
  local log=$1
  awk '
    function tier(n) {
      if (n == "native_format") return "format"
      if (n ~ /^native_/) return "native"
      if (n ~ /^e2e_/) return "e2e"
      if (n ~ /^page/) return "page"
      if (n ~ /^package/) return "package"
      return "other"
    }
    $2 == "Test" && $3 == "project" && !ct { ct = $1 }
    / Test +#[0-9]+: / {
      for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) { name = $(i + 1); break }
      secs = ""; for (i = NF; i > 0; i--) if ($i == "sec") { secs = $(i - 1); break }
      if (secs == "") next
      t = tier(name); n[t]++; sum[t] += secs; if (secs > max[t]) { max[t] = secs; slow[t] = name }
      done_at[t] = $1 - ct
      ok = ($0 ~ / Passed /) ? "" : "  <- " ($0 ~ /Timeout/ ? "TIMEOUT" : "FAILED")
      lines = lines sprintf("  %-28s %8.1f s%s\n", name, secs, ok)
      if (ok != "") bad[t]++
    }
    /Total Test time \(real\)/ { total = $(NF - 1) }
    END {
      printf "build and installs (until ctest starts): %d s\n", ct
      printf "ctest: %s s\n", total
      printf "%-8s %5s %5s %10s %12s   %s\n", "tier", "tests", "red", "sum (s)", "done at (s)", "slowest"
      split("native page e2e package format other", order, " ")
      for (k = 1; k <= 6; k++) { t = order[k]; if (!n[t]) continue
        printf "%-8s %5d %5d %10.1f %12d   %s %.1f s\n", t, n[t], bad[t], sum[t], done_at[t], slow[t], max[t] }
      printf "each test:\n%s", lines
    }' "$log"
}

status=0
for run in $(seq "$runs"); do
  log="$logs/make-test-$run.log"
  echo "run $run of $runs: commit $commit, processors $cpus ($ncpus), hog $([ "$hog" = 1 ] && echo on || echo off), load $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$run" -gt 1 ] && [ "$reuse" = 0 ]; then rm -rf "$work/build-test"; fi
  start=$(date +%s)
  set +e
  (cd "$work" && taskset -c "$cpus" make test) 2>&1 | stamp "$start" > "$log"
  rc=${PIPESTATUS[0]}
  set -e
  end=$(date +%s)
  echo "run $run: exit $rc, whole time $(( end - start )) s ($(( (end - start) / 60 )) min $(( (end - start) % 60 )) s), load after $(cut -d' ' -f1-3 /proc/loadavg)"
  report "$log"
  if [ "$rc" -ne 0 ]; then
    echo "run $run is red; the last lines of its output:"
    tail -n 60 "$log" | cut -d' ' -f2-
    status=$rc
    keep=1
    break
  fi
done
exit "$status"
