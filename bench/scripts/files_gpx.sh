#!/usr/bin/env bash
# A 10^5-point GPX read in the real program's page and the session save of
# the same track, against the web view's own parser and a plain write.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/scripts/files_gpx.js
