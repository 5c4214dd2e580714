#!/usr/bin/env bash
# Page tile cache benchmark (Node, in-memory IndexedDB).
set -euo pipefail
cd "$(dirname "$0")/../.."
# The page's modules are linked in a page of their own (node's vm modules).
node --experimental-vm-modules --no-warnings bench/scripts/tile_cache.js
