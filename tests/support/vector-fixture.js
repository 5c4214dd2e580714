'use strict';
// A small drawn map for the vector style: a town with streets, numbered
// houses, a lake and a river, forest and a reed bog, a peak with contour
// lines, a camp site, a spring and other outdoor points, tracks of every
// quality and a power line; built into MBTiles by tilemaker, with a relief
// companion (terrarium PNG tiles) computed from a synthetic hill.
//
//   const fx = require('../support/vector-fixture');
//   fx.buildVectorMap(dir)  -> { mbtiles, dem, centre: [lon, lat], peak: [lon, lat] }
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');

const CENTRE = [38.1, 56.3];
const PEAK_AT = [1800, 900]; // metres east and north of the centre
const M_LAT = 1 / 111320;
const M_LON = 1 / (111320 * Math.cos((CENTRE[1] * Math.PI) / 180));
const at = (e, n) => [CENTRE[0] + e * M_LON, CENTRE[1] + n * M_LAT];

function townOsm() {
  let nid = 1,
    wid = 1;
  const nodes = [],
    ways = [];
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const tagXml = (tags) =>
    Object.entries(tags)
      .map(([k, v]) => `<tag k="${esc(k)}" v="${esc(v)}"/>`)
      .join('');
  const node = (e, n, tags = {}) => {
    const [lon, lat] = at(e, n);
    const id = nid++;
    nodes.push(`<node id="${id}" version="1" lat="${lat.toFixed(7)}" lon="${lon.toFixed(7)}">${tagXml(tags)}</node>`);
    return id;
  };
  const way = (pts, tags, closed = false) => {
    const refs = pts.map(([e, n]) => node(e, n));
    if (closed) refs.push(refs[0]);
    ways.push(`<way id="${wid++}" version="1">${refs.map((r) => `<nd ref="${r}"/>`).join('')}${tagXml(tags)}</way>`);
  };
  const ring = (ce, cn, r, k = 24, squash = 1) =>
    Array.from({ length: k }, (_, i) => [
      ce + r * Math.cos((2 * Math.PI * i) / k),
      cn + r * squash * Math.sin((2 * Math.PI * i) / k),
    ]);
  const rect = (e0, n0, e1, n1) => [
    [e0, n0],
    [e1, n0],
    [e1, n1],
    [e0, n1],
  ];

  node(0, 0, { place: 'town', name: 'Берёзовка', 'name:en': 'Beryozovka' });
  node(3200, 2600, { place: 'village', name: 'Сосновка' });
  node(-2600, 1900, { place: 'hamlet', name: 'Заречье' });
  way(rect(-700, -500, 700, 500), { landuse: 'residential' }, true);
  way(
    [
      [-4500, -150],
      [-1500, -100],
      [0, -50],
      [1500, 0],
      [4500, 200],
    ],
    { highway: 'primary', name: 'Московское шоссе', ref: 'Р-132' }
  );
  way(
    [
      [-60, -3000],
      [-40, -500],
      [0, 0],
      [40, 500],
      [200, 3000],
    ],
    { highway: 'secondary', name: 'улица Ленина' }
  );
  way(
    [
      [-650, 250],
      [650, 260],
    ],
    { highway: 'residential', name: 'Садовая улица' }
  );
  way(
    [
      [-650, -300],
      [650, -290],
    ],
    { highway: 'residential', name: 'Лесная улица' }
  );
  way(
    [
      [400, -480],
      [400, 480],
    ],
    { highway: 'residential', name: 'Школьная улица' }
  );
  way(
    [
      [-400, -480],
      [-400, 480],
    ],
    { highway: 'residential', name: 'Полевая улица', oneway: 'yes' }
  );
  way(
    [
      [200, 260],
      [200, 400],
      [330, 400],
    ],
    { highway: 'service' }
  );
  for (let i = 0; i < 8; i++) {
    const e = -560 + i * 75;
    way(rect(e, 280, e + 24, 304), { building: 'house', 'addr:housenumber': String(2 * i + 2) }, true);
    way(rect(e, 206, e + 24, 230), { building: 'house', 'addr:housenumber': String(2 * i + 1) }, true);
  }
  way(rect(430, -200, 520, -100), { building: 'school', height: '12' }, true);
  // Water: a lake fed by a river from the north-west, a bog with reeds by its shore.
  way(ring(-1500, -1400, 520, 28, 0.6), { natural: 'water', name: 'озеро Светлое' }, true);
  way(
    [
      [-4200, 2400],
      [-3400, 1500],
      [-2600, 600],
      [-2100, -300],
      [-1800, -1100],
    ],
    { waterway: 'river', name: 'река Быстрая' }
  );
  way(
    [
      [-900, 1600],
      [-1200, 900],
      [-1400, 300],
      [-1700, -300],
      [-1700, -1000],
    ],
    { waterway: 'stream', name: 'ручей Песчаный' }
  );
  way(ring(-2300, -1900, 450, 20, 0.5), { natural: 'wetland', wetland: 'reedbed' }, true);
  way(ring(-300, -2100, 380, 16, 0.6), { natural: 'wetland', wetland: 'bog' }, true);
  // Forest around the hill; scrub at its edge.
  way(
    [
      [900, -1400],
      [3600, -1500],
      [3900, 2200],
      [1200, 2600],
      [800, 600],
    ],
    { landuse: 'forest' },
    true
  );
  way(ring(-1200, 2000, 380, 14), { natural: 'scrub' }, true);
  way(rect(-3800, -3000, -2800, -2200), { landuse: 'farmland' }, true);
  // The hill: a peak with contour lines every 25 m and a gully down its side.
  const [pe, pn] = PEAK_AT;
  node(pe, pn, { natural: 'peak', name: 'гора Лысая', ele: '312' });
  for (const [ele, r] of [
    [175, 1650],
    [200, 1250],
    [225, 980],
    [250, 760],
    [275, 540],
    [300, 260],
  ]) {
    way(ring(pe, pn, r, 36), { contour: 'elevation', ele: String(ele) }, true);
  }
  way(
    [
      [pe + 100, pn - 200],
      [pe + 300, pn - 700],
      [pe + 500, pn - 1300],
    ],
    { natural: 'gully', name: 'овраг Глубокий' }
  );
  way(
    [
      [pe - 250, pn + 300],
      [pe - 50, pn + 420],
      [pe + 200, pn + 380],
    ],
    { natural: 'cliff' }
  );
  // Outdoor points.
  node(-1100, -1050, { tourism: 'camp_site', name: 'Кемпинг «Сосны»' });
  node(-900, -1700, { natural: 'spring', name: 'Родник Святой' });
  node(pe + 40, pn + 30, { tourism: 'viewpoint', name: 'Смотровая' });
  node(1300, 300, { amenity: 'shelter', name: 'Приют лесника' });
  node(2600, -600, { amenity: 'hunting_stand' });
  node(-2900, 980, { highway: 'ford', name: 'Брод' });
  node(900, -900, { barrier: 'lift_gate' });
  // Tracks of every quality into the forest and over the ford, and a path up the hill.
  way(
    [
      [650, 100],
      [1100, 200],
      [1500, 420],
    ],
    { highway: 'track', tracktype: 'grade1', name: 'Лесная дорога' }
  );
  way(
    [
      [1500, 420],
      [2100, 700],
      [2600, 1300],
    ],
    { highway: 'track', tracktype: 'grade2' }
  );
  way(
    [
      [2600, 1300],
      [3200, 1900],
      [3300, 2500],
    ],
    { highway: 'track', tracktype: 'grade3' }
  );
  way(
    [
      [650, -250],
      [1200, -600],
      [2000, -900],
      [2800, -700],
    ],
    { highway: 'track', tracktype: 'grade4' }
  );
  way(
    [
      [2800, -700],
      [3400, -100],
      [3700, 800],
    ],
    { highway: 'track', tracktype: 'grade5' }
  );
  way(
    [
      [-700, 600],
      [-1800, 900],
      [-2900, 980],
      [-3600, 1200],
    ],
    { highway: 'track' }
  );
  way(
    [
      [1500, 420],
      [pe - 200, pn - 100],
      [pe, pn],
    ],
    { highway: 'path', name: 'тропа к вершине' }
  );
  // A power line with its towers across the map.
  const towers = [
    [-3800, 2800],
    [-2000, 1900],
    [-200, 1100],
    [1600, 300],
    [3400, -500],
    [4600, -1100],
  ];
  way(towers, { power: 'line' });
  for (const [e, n] of towers) node(e, n, { power: 'tower' });
  // Points of interest in the town.
  node(300, -20, { amenity: 'fuel', name: 'АЗС' });
  node(-200, 120, { amenity: 'cafe', name: 'Кафе «Уют»' });
  node(475, -150, { amenity: 'school', name: 'Школа № 1' });
  node(100, 180, { shop: 'supermarket', name: 'Продукты' });
  node(20, -80, { highway: 'bus_stop', name: 'Центр' });
  node(-120, -200, { amenity: 'pharmacy', name: 'Аптека' });
  const [lon0, lat0] = at(-5000, -3500),
    [lon1, lat1] = at(5000, 3500);
  return `<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="ovd-tests">
<bounds minlat="${lat0}" minlon="${lon0}" maxlat="${lat1}" maxlon="${lon1}"/>
${nodes.join('\n')}
${ways.join('\n')}
</osm>
`;
}

// ---- PNG and the relief tiles

const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
// RGB image (width × height × 3 bytes) → PNG bytes.
function encodePng(width, height, rgb) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Height of the synthetic hill in metres: a plain at 150 m rising to 312 m.
function hillHeight(lon, lat) {
  const e = (lon - CENTRE[0]) / M_LON - PEAK_AT[0];
  const n = (lat - CENTRE[1]) / M_LAT - PEAK_AT[1];
  return 150 + 162 * Math.exp(-(e * e + n * n) / (1100 * 1100));
}

const tileX = (lon, z) => Math.floor(((lon + 180) / 360) * 2 ** z);
const tileY = (lat, z) => {
  const r = (lat * Math.PI) / 180;
  return Math.floor(((1 - Math.asinh(Math.tan(r)) / Math.PI) / 2) * 2 ** z);
};

function demTile(z, x, y) {
  const rgb = Buffer.alloc(256 * 256 * 3);
  const n = 2 ** z;
  for (let py = 0; py < 256; py++) {
    const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * (y + (py + 0.5) / 256)) / n))) * 180) / Math.PI;
    for (let px = 0; px < 256; px++) {
      const lon = ((x + (px + 0.5) / 256) / n) * 360 - 180;
      const v = hillHeight(lon, lat) + 32768;
      const i = (py * 256 + px) * 3;
      rgb[i] = Math.floor(v / 256);
      rgb[i + 1] = Math.floor(v) % 256;
      rgb[i + 2] = Math.floor((v - Math.floor(v)) * 256);
    }
  }
  return encodePng(256, 256, rgb);
}

// bounds [west, south, east, north]: the area covered, the town's by default.
function writeDemMbtiles(file, minzoom = 10, maxzoom = 12, bounds = null) {
  const [lon0, lat0, lon1, lat1] = bounds || [...at(-5000, -3500), ...at(5000, 3500)];
  const sql = [
    'CREATE TABLE metadata (name TEXT, value TEXT);',
    `INSERT INTO metadata VALUES ('format','png'),('minzoom','${minzoom}'),('maxzoom','${maxzoom}'),('encoding','terrarium');`,
    'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);',
  ];
  for (let z = minzoom; z <= maxzoom; z++) {
    for (let x = tileX(lon0, z); x <= tileX(lon1, z); x++) {
      for (let y = tileY(lat1, z); y <= tileY(lat0, z); y++) {
        sql.push(`INSERT INTO tiles VALUES (${z}, ${x}, ${2 ** z - 1 - y}, X'${demTile(z, x, y).toString('hex')}');`);
      }
    }
  }
  fs.rmSync(file, { force: true });
  execFileSync('sqlite3', [file], { input: sql.join('\n') });
}

function buildVectorMap(dir, id = 'town') {
  fs.mkdirSync(dir, { recursive: true });
  const osm = path.join(dir, `${id}.osm`);
  fs.writeFileSync(osm, townOsm());
  const mbtiles = path.join(dir, `${id}.mbtiles`);
  execFileSync('bash', [path.join(__dirname, 'vector-mbtiles.sh'), osm, mbtiles]);
  const dem = path.join(dir, `${id}.dem.mbtiles`);
  writeDemMbtiles(dem);
  fs.rmSync(osm);
  return { mbtiles, dem, centre: CENTRE, peak: at(...PEAK_AT) };
}

module.exports = { townOsm, buildVectorMap, writeDemMbtiles, hillHeight, encodePng, CENTRE };
