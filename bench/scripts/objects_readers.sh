#!/usr/bin/env bash
# What the readers of every track cost a season of long tracks, in the real
# program under Xvfb. A second build folder runs that build's program first
# (before and after in one run).
#   bench/scripts/objects_readers.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BEFORE=""
if [ $# -ge 2 ]; then BEFORE="$(realpath "$2/orvanta-desktop")"; fi
BEFORE_BINARY="${BEFORE_BINARY:-$BEFORE}" ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" \
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/objects_readers.js
