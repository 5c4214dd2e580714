#!/usr/bin/env bash
# Writer-session throughput through the real IPC path, in the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/raster_writer.js
