#!/usr/bin/env bash
# IPC round-trip benchmark in the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/ipc.js
