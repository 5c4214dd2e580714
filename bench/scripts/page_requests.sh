#!/usr/bin/env bash
# The page's road to servers outside, in the real program under Xvfb, against
# a server that stalls, trickles, never answers or sends 200 MiB.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORVANTA_BINARY="$(realpath "$1/orvanta-desktop")" xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/page_requests.js
