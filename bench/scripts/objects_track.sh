#!/usr/bin/env bash
# A 10^5-point track loaded, drawn and reversed in the real program under
# Xvfb, against a plain Leaflet polyline.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/objects_track.js
