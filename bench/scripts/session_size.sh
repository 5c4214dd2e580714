#!/usr/bin/env bash
# What the session's files weigh for a real trip opened as GPX and saved,
# with where their bytes go. A second build folder runs that build's program
# first (before and after in one run).
#   bench/scripts/session_size.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BEFORE=""
if [ $# -ge 2 ]; then BEFORE="$(realpath "$2/orvanta-desktop")"; fi
BEFORE_BINARY="$BEFORE" ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" \
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/session_size.js
