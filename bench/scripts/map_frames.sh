#!/usr/bin/env bash
# Zoom steps, drags, animated pans and wheel zoom of the real program's map
# with many waypoints, timed tracks and a million-point track, against the
# empty map of the same start. A second build folder runs the same cases in
# that build's program first (before and after in one run).
set -euo pipefail
cd "$(dirname "$0")/../.."
BEFORE=""
if [ $# -ge 2 ]; then BEFORE="$(realpath "$2/orvanta-desktop")"; fi
BENCH_BEFORE="$BEFORE" ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/map_frames.js
