'use strict';
// A small town drawn as an OSM file and built into vector MBTiles by osmium
// and tilemaker: a town, a peak, a street with two houses.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const OSM = `<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="ovd-e2e">
  <bounds minlat="55.74" minlon="37.58" maxlat="55.78" maxlon="37.64"/>
  <node id="1" version="1" lat="55.7500" lon="37.6000"><tag k="place" v="town"/><tag k="name" v="Сосновск"/></node>
  <node id="2" version="1" lat="55.7720" lon="37.5850"><tag k="natural" v="peak"/><tag k="name" v="гора Лысая"/></node>
  <node id="10" version="1" lat="55.7480" lon="37.5950"/>
  <node id="11" version="1" lat="55.7490" lon="37.6000"/>
  <node id="12" version="1" lat="55.7500" lon="37.6050"/>
  <node id="100" version="1" lat="55.7491" lon="37.5990"><tag k="addr:housenumber" v="12к3"/><tag k="addr:street" v="улица Ленина"/><tag k="addr:city" v="Сосновск"/></node>
  <node id="101" version="1" lat="55.7492" lon="37.6010"><tag k="addr:housenumber" v="5/1"/><tag k="addr:street" v="улица Ленина"/><tag k="addr:city" v="Сосновск"/></node>
  <way id="200" version="1"><nd ref="10"/><nd ref="11"/><nd ref="12"/><tag k="highway" v="residential"/><tag k="name" v="улица Ленина"/></way>
</osm>
`;

const EXAMPLES = '/usr/share/doc/tilemaker/examples';

// tilemaker's OpenMapTiles example config without the layers that read
// shapefiles, so that it runs offline.
function offlineConfig() {
  const config = JSON.parse(fs.readFileSync(path.join(EXAMPLES, 'config-openmaptiles.json'), 'utf8'));
  for (const [k, v] of Object.entries(config.layers)) if (v.source) delete config.layers[k];
  return config;
}

function runTilemaker(work, osm, lua, out) {
  fs.writeFileSync(path.join(work, 'config.json'), JSON.stringify(offlineConfig()));
  fs.writeFileSync(path.join(work, 'process.lua'), lua);
  fs.writeFileSync(path.join(work, 'town.osm'), osm);
  execFileSync('osmium', ['cat', path.join(work, 'town.osm'), '-o', path.join(work, 'town.osm.pbf'), '--overwrite']);
  execFileSync(
    'tilemaker',
    [
      '--input',
      path.join(work, 'town.osm.pbf'),
      '--output',
      out,
      '--config',
      path.join(work, 'config.json'),
      '--process',
      path.join(work, 'process.lua'),
      '--threads',
      '2',
    ],
    { stdio: 'pipe' }
  );
}

// The example profile with names in `name` and house numbers that carry
// their street and city.
function buildTownMap(work, out) {
  let lua = fs.readFileSync(path.join(EXAMPLES, 'process-openmaptiles.lua'), 'utf8');
  lua = lua.replace('preferred_language_attribute = "name:latin"', 'preferred_language_attribute = "name"');
  for (const obj of ['node', 'way']) {
    lua = lua
      .split(`${obj}:Attribute("housenumber", housenumber)`)
      .join(`${obj}:Attribute("housenumber", housenumber); SetAddressAttributes(${obj})`);
  }
  lua += `
function SetAddressAttributes(obj)
  for _, k in ipairs({"street", "city"}) do
    local v = obj:Find("addr:" .. k)
    if v ~= "" then obj:Attribute(k, v) end
  end
end
`;
  runTilemaker(work, OSM, lua, out);
}

// The example profile as it ships, on the town without its <bounds>: the
// names land in `name:latin`, and the metadata says "bounds 0,0,0,0".
function buildStockTownMap(work, out) {
  const lua = fs.readFileSync(path.join(EXAMPLES, 'process-openmaptiles.lua'), 'utf8');
  runTilemaker(work, OSM.replace(/ *<bounds [^\n]*\n/, ''), lua, out);
}

module.exports = { OSM, buildTownMap, buildStockTownMap };
