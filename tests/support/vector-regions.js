'use strict';
// A small country for the region catalogue: two neighbouring region maps
// (Тверская and Ярославская области, meeting at 35.5° E) built by tilemaker,
// each with a relief companion, and the country overview whose `regions`
// layer carries both regions' outlines with their ISO codes.
//
//   const { buildRegions } = require('../support/vector-regions');
//   const r = buildRegions(dir)
//   -> { vectorMaps: [...] for the stand-in's state, seam: 35.5, centre: {tver: [lon, lat], ...} }
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { writeDemMbtiles } = require('./vector-fixture');

const SOUTH = 57.0;
const NORTH = 57.3;
const SEAM = 35.5;
const REGIONS = [
  {
    id: 'tver',
    iso: 'RU-TVE',
    name: 'Тверская область',
    west: 35.0,
    east: SEAM,
    town: 'Лесногорск',
    village: 'Ольховка',
  },
  {
    id: 'yaroslavl',
    iso: 'RU-YAR',
    name: 'Ярославская область',
    west: SEAM,
    east: 36.0,
    town: 'Заволжск',
    village: 'Рябиновка',
  },
];

function osmDoc(bounds, nodes, ways) {
  const [w, s, e, n] = bounds;
  return `<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="ovd-tests">
<bounds minlat="${s}" minlon="${w}" maxlat="${n}" maxlon="${e}"/>
${nodes.join('\n')}
${ways.join('\n')}
</osm>
`;
}

function builder() {
  let nid = 1,
    wid = 1;
  const nodes = [],
    ways = [];
  const tags = (t) =>
    Object.entries(t)
      .map(([k, v]) => `<tag k="${k}" v="${String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"/>`)
      .join('');
  const node = (lon, lat, t = {}) => {
    const id = nid++;
    nodes.push(`<node id="${id}" version="1" lat="${lat.toFixed(6)}" lon="${lon.toFixed(6)}">${tags(t)}</node>`);
    return id;
  };
  const way = (pts, t, closed = false) => {
    const refs = pts.map(([lon, lat]) => node(lon, lat));
    if (closed) refs.push(refs[0]);
    ways.push(`<way id="${wid++}" version="1">${refs.map((r) => `<nd ref="${r}"/>`).join('')}${tags(t)}</way>`);
  };
  return { node, way, nodes, ways };
}

function regionOsm(r) {
  const b = builder();
  const cx = (r.west + r.east) / 2;
  const cy = (SOUTH + NORTH) / 2;
  b.node(cx, cy, { place: 'town', name: r.town });
  b.node(cx + 0.1, cy + 0.08, { place: 'village', name: r.village });
  b.way(
    [
      [r.west + 0.01, cy - 0.01],
      [cx, cy],
      [r.east - 0.01, cy + 0.01],
    ],
    { highway: 'primary', name: 'Северное шоссе' }
  );
  b.way(
    [
      [cx, SOUTH + 0.02],
      [cx, cy],
      [cx + 0.1, cy + 0.08],
    ],
    { highway: 'secondary', name: 'улица Мира' }
  );
  b.way(
    [
      [cx - 0.05, cy + 0.05],
      [cx - 0.02, cy + 0.05],
      [cx - 0.02, cy + 0.07],
      [cx - 0.05, cy + 0.07],
    ],
    { natural: 'water', name: 'озеро Круглое' },
    true
  );
  b.way(
    [
      [cx + 0.05, cy - 0.1],
      [cx + 0.2, cy - 0.1],
      [cx + 0.2, cy - 0.02],
      [cx + 0.05, cy - 0.02],
    ],
    { landuse: 'forest' },
    true
  );
  for (let i = 0; i < 6; i++) {
    const x = cx - 0.004 + i * 0.0012;
    b.way(
      [
        [x, cy + 0.001],
        [x + 0.0006, cy + 0.001],
        [x + 0.0006, cy + 0.0015],
        [x, cy + 0.0015],
      ],
      { building: 'house', height: String(6 + 3 * i) },
      true
    );
  }
  return osmDoc([r.west, SOUTH, r.east, NORTH], b.nodes, b.ways);
}

function overviewOsm() {
  const b = builder();
  for (const r of REGIONS) {
    b.way(
      [
        [r.west, SOUTH],
        [r.east, SOUTH],
        [r.east, NORTH],
        [r.west, NORTH],
      ],
      { ov_region: r.iso },
      true
    );
    b.node((r.west + r.east) / 2, (SOUTH + NORTH) / 2, { place: 'city', name: r.town });
  }
  return osmDoc([REGIONS[0].west, SOUTH, REGIONS[1].east, NORTH], b.nodes, b.ways);
}

function mbtiles(osmText, file) {
  const osm = file + '.osm';
  fs.writeFileSync(osm, osmText);
  execFileSync('bash', [path.join(__dirname, 'vector-mbtiles.sh'), osm, file]);
  fs.rmSync(osm);
  return file;
}

// Builds into dir: <id>.mbtiles and <id>.dem.mbtiles for both regions and
// russia-overview.mbtiles; answers the stand-in's vectorMaps entries.
function buildRegions(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const vectorMaps = [];
  const centre = {};
  for (const r of REGIONS) {
    const main = mbtiles(regionOsm(r), path.join(dir, `${r.id}.mbtiles`));
    const dem = path.join(dir, `${r.id}.dem.mbtiles`);
    writeDemMbtiles(dem, 10, 11, [r.west, SOUTH, r.east, NORTH]);
    // The catalogue's bounds overlap a little at the seam, as real ones do.
    vectorMaps.push({
      id: r.id,
      name: r.name,
      path: main,
      terrain: [{ kind: 'dem', path: dem }],
      bounds: [r.west - (r.id === 'yaroslavl' ? 0.02 : 0), SOUTH, r.east + (r.id === 'tver' ? 0.02 : 0), NORTH],
    });
    centre[r.id] = [(r.west + r.east) / 2, (SOUTH + NORTH) / 2];
  }
  const overview = mbtiles(overviewOsm(), path.join(dir, 'russia-overview.mbtiles'));
  vectorMaps.push({
    id: 'russia-overview',
    name: 'Обзорная карта России',
    kind: 'overview',
    path: overview,
    terrain: [],
    bounds: [REGIONS[0].west, SOUTH, REGIONS[1].east, NORTH],
  });
  return { vectorMaps, seam: SEAM, centre, regions: REGIONS };
}

module.exports = { buildRegions, REGIONS, SEAM };
