#!/usr/bin/env bash
# IPC round trips in the real program under Xvfb (bench/scripts/ipc.js).
set -euo pipefail
cd "$(dirname "$0")/../.."
B=$(realpath "$1")
ORVANTA_BINARY="${ORVANTA_BINARY:-$B/orvanta-desktop}" OVD_BENCH_BUILD="$B" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/ipc.js
