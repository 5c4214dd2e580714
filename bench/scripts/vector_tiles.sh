#!/usr/bin/env bash
# Vector tiles through ovmap:// from the page, against static files of the same bytes through the same scheme.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/vector_tiles.js
