#!/usr/bin/env bash
# Builds a real vector MBTiles (OpenMapTiles schema, gzip-compressed tiles)
# from an OSM XML file with osmium-tool and tilemaker, offline: the example
# OpenMapTiles config without the layers that read shapefiles.
#   tests/support/vector-mbtiles.sh <in.osm> <out.mbtiles>
set -euo pipefail
in=$1
out=$2
examples=/usr/share/doc/tilemaker/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
osmium cat "$in" -o "$work/in.osm.pbf" --overwrite
node -e '
const c = require(process.argv[1]);
for (const [k, v] of Object.entries(c.layers)) if (v.source) delete c.layers[k];
require("fs").writeFileSync(process.argv[2], JSON.stringify(c));
' "$examples/config-openmaptiles.json" "$work/config.json"
rm -f "$out"
tilemaker --input "$work/in.osm.pbf" --output "$out" --config "$work/config.json" \
  --process "$examples/process-openmaptiles.lua" --threads 2 >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
