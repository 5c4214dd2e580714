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
#   tests/ci-small-machine.sh --e2e N [--files REGEX] [--cpus LIST] [--no-hog] [--keep]
#     --e2e N      a flake hunt of the end-to-end tier: the test build made
#                  once, then the tier run N times in a row with the hog
#                  beside it, every run to its end; each run's time, each red
#                  file's failing tests with their errors, and in the end how
#                  often each file was red
#     --files REGEX  only the end-to-end files whose ctest names match
# The clone is a new folder in $OVD_CI_TMP (else $TMPDIR, else /tmp); its
# logs are kept beside it until the end. Compiler cache variables in the
# environment are passed on, as on any developer machine.
set -euo pipefail
cpus=0,1
hog=1
runs=1
keep=0
reuse=0
e2e_runs=0
files=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --no-hog) hog=0; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --reuse-build) reuse=1; shift ;;
    --e2e) e2e_runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    *) echo "usage: $0 [--cpus LIST] [--no-hog] [--runs N] [--keep] [--reuse-build] | --e2e N [--files REGEX] [--cpus LIST] [--no-hog] [--keep]" >&2; exit 2 ;;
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

# The failures of one end-to-end run from ctest's JUnit file: per file that
# was not green, its failing tests (the leaves of node's TAP report) with
# their errors, or how ctest ended it; then one line per file, "red" or "ok".
e2e_failures() {
  node -e '
    const text = require("fs").readFileSync(process.argv[1], "utf8");
    const unescape = (s) => s.replace(/&(lt|gt|amp|quot|apos|#(\d+));/g, (_, n, d) => d ? String.fromCharCode(Number(d)) :
      ({ lt: "<", gt: ">", amp: "&", quot: "\"", apos: "\x27" })[n]);
    const attr = (tag, name) => { const m = new RegExp(" " + name + "=\"([^\"]*)\"").exec(tag); return m ? unescape(m[1]) : ""; };
    for (const m of text.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
      const [tag, body] = [m[1], m[3] || ""];
      const name = attr(tag, "name"), secs = Number(attr(tag, "time")).toFixed(1);
      const failure = /<failure\b([^>]*)/.exec(body);
      if (!failure && attr(tag, "status") !== "fail") { console.log("ok  " + name + " " + secs + " s"); continue; }
      console.log("red " + name + " " + secs + " s" + (failure ? " (" + attr(failure[1], "message") + ")" : ""));
      const out = unescape((/<system-out>([\s\S]*?)<\/system-out>/.exec(body) || ["", ""])[1]).split("\n");
      let told = 0;
      out.forEach((line, i) => {
        const t = /^(\s*)not ok \d+ - (.*)$/.exec(line);
        if (!t) return;
        const yaml = [];
        for (let j = i + 1; j < out.length && !/^\s*\.\.\.\s*$/.test(out[j]); j++) yaml.push(out[j]);
        if (yaml.some((l) => /failureType: .subtestsFailed./.test(l))) return;
        const at = yaml.findIndex((l) => /^\s*error: /.test(l));
        let err = at < 0 ? "" : yaml[at].trim().replace(/^error: /, "");
        if (/^[|>]-?$/.test(err)) err = (yaml[at + 1] || "").trim(); // a text of several lines: its first
        console.log("      " + t[2] + (err ? ": " + err.slice(0, 400) : ""));
        told++;
      });
      if (!told) console.log("      (no failing test named; its output ends: " + out.slice(-3).join(" | ").slice(0, 400) + ")");
    }' "$1"
}

if [ "$e2e_runs" -gt 0 ]; then
  # As `make test` runs ctest: at least 4 jobs, each end-to-end file 2 processors.
  jobs=$(( ncpus < 4 ? 4 : ncpus ))
  start=$(date +%s)
  echo "build: commit $commit, processors $cpus ($ncpus), hog $([ "$hog" = 1 ] && echo on || echo off), load $(cut -d' ' -f1-3 /proc/loadavg)"
  if ! (cd "$work" && taskset -c "$cpus" make build-test) > "$logs/build.log" 2>&1; then
    echo "the build failed; the last lines of its output:"; tail -n 40 "$logs/build.log"; keep=1; exit 1
  fi
  echo "build: $(( $(date +%s) - start )) s"
  declare -A red=()
  for run in $(seq "$e2e_runs"); do
    xml="$logs/e2e-$run.xml"
    start=$(date +%s)
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    (cd "$work/build-test" && taskset -c "$cpus" ctest -L e2e ${files:+-R "$files"} -j"$jobs" --timeout 1500 \
      --output-junit "$xml") > "$logs/e2e-$run.log" 2>&1 || true
    echo "e2e run $run of $e2e_runs: $(( $(date +%s) - start )) s, load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
    if [ ! -s "$xml" ]; then echo "  ctest wrote no report:"; tail -n 20 "$logs/e2e-$run.log"; status=1; continue; fi
    while IFS= read -r line; do
      echo "  $line"
      if [[ "$line" =~ ^(ok|red)\ +([^ ]+) ]]; then
        file=${BASH_REMATCH[2]}
        : "${red[$file]:=0}"
        if [ "${BASH_REMATCH[1]}" = red ]; then red[$file]=$(( red[$file] + 1 )); status=1; keep=1; fi
      fi
    done < <(e2e_failures "$xml")
  done
  echo "red runs of $e2e_runs, per file:"
  for file in $(printf '%s\n' "${!red[@]}" | sort); do printf '  %-28s %d\n' "$file" "${red[$file]}"; done
  exit "${status:-0}"
fi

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
