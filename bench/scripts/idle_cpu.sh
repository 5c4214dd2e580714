#!/usr/bin/env bash
# Processor time of the real program left idle, offline, with nothing
# loaded, against the smallest WebKitGTK program in the same run. A second
# build folder runs that build's program first (before and after in one run).
#   bench/scripts/idle_cpu.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
B=$(realpath "$1")
BEFORE=""
if [ $# -ge 2 ]; then BEFORE="$(realpath "$2/orvanta-desktop")"; fi
cmake --build "$B" --target startup_minimal_webview >/dev/null
BEFORE_BINARY="$BEFORE" APP_BINARY="$B/orvanta-desktop" MINIMAL_BINARY="$B/bench/startup_minimal_webview" \
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/idle_cpu.js
