#!/usr/bin/env bash
# Page tile cache benchmark (Node, in-memory IndexedDB).
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/scripts/tile_cache.js
