#!/usr/bin/env bash
# The window closed with a GPX of 10^5 waypoints and a 10^6-point track open
# and nothing of it saved yet: the web process's peak during the close's
# save against the size of the session files it wrote.
#   OVD_BENCH_CLOSE_AFTER_MS=20000 bash bench/scripts/session_close.sh BUILD_DIR
# closes 20 s after the file was opened instead, saves running as they do.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/session_close.js
