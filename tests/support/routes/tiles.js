'use strict';
// Raster tile sources on loopback: every built-in service host of the page
// can point at /t/<service>. Tiles are small PNGs coloured by address, so a
// screenshot shows the tile grid. Switches in state (POST /__state):
//   tileDelayMs  — answer every tile this much later (to stop a download midway)
//   tileMissing  — list of services answering 404 for every tile
const zlib = require('node:zlib');

const CRC_TABLE = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();

function crc32(buf) {
  let c = -1;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A 256 × 256 RGB tile: a fill chosen by the address and a dark frame.
function tilePng(service, z, x, y) {
  let h = 2166136261;
  for (const ch of `${service}/${z}/${x}/${y}`) h = Math.imul(h ^ ch.charCodeAt(0), 16777619);
  const base = service.startsWith('yandex') ? [250, 210, 120] : [120, 190, 140];
  const fill = base.map((v, i) => (v + ((h >>> (i * 8)) & 63)) & 255);
  const size = 256;
  const raw = Buffer.alloc((size * 3 + 1) * size);
  for (let row = 0; row < size; row++) {
    const off = row * (size * 3 + 1);
    raw[off] = 0;
    for (let col = 0; col < size; col++) {
      const edge = row < 2 || col < 2;
      const p = off + 1 + col * 3;
      raw[p] = edge ? 40 : fill[0];
      raw[p + 1] = edge ? 40 : fill[1];
      raw[p + 2] = edge ? 40 : fill[2];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

module.exports = function register(router, state) {
  const cache = new Map();
  state.tileHits = state.tileHits || {};

  function serve(req, res, service, z, x, y, url) {
    const key = `${service}/${z}/${x}/${y}`;
    state.tileHits[key] = (state.tileHits[key] || 0) + 1;
    // API keys the tile addresses carried, per service (GET /__tiles/keys).
    const apikey = url && url.searchParams.get('apikey');
    if (apikey !== null && apikey !== undefined) {
      state.tileKeys = state.tileKeys || {};
      const seen = (state.tileKeys[service] = state.tileKeys[service] || []);
      if (!seen.includes(apikey)) seen.push(apikey);
    }
    const answer = () => {
      if (Array.isArray(state.tileMissing) && state.tileMissing.includes(service)) {
        res.statusCode = 404;
        res.end('no tile');
        return;
      }
      let png = cache.get(key);
      if (!png) {
        png = tilePng(service, z, x, y);
        if (cache.size > 4000) cache.clear();
        cache.set(key, png);
      }
      res.setHeader('Content-Type', 'image/png');
      res.setHeader('Cache-Control', 'no-store');
      res.end(png);
    };
    const delay = Number(state.tileDelayMs) || 0;
    if (delay > 0) setTimeout(answer, delay);
    else answer();
  }

  // Path style: /t/osm/12/2476/1280.png, also TMS and row-before-column
  // services, whose numbers the tests read back from the hit keys.
  router.get(/^\/t\/([A-Za-z0-9_-]+)\/(?:[A-Za-z0-9_-]+\/)*(\d+)\/(\d+)\/(\d+)(?:\.png)?$/, (req, res, m, url) => {
    serve(req, res, m[1], Number(m[2]), Number(m[3]), Number(m[4]), url);
  });
  // Query style: /t/yandex/tiles?l=map&x=..&y=..&z=..
  router.get(/^\/t\/([A-Za-z0-9_-]+)\/tiles$/, (req, res, m, url) => {
    const q = url.searchParams;
    serve(
      req,
      res,
      m[1] + (q.get('l') ? '-' + q.get('l') : ''),
      Number(q.get('z')),
      Number(q.get('x')),
      Number(q.get('y'))
    );
  });
  router.get('/__tiles/hits', (req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(state.tileHits));
  });
  router.get('/__tiles/keys', (req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(state.tileKeys || {}));
  });
  router.post('/__tiles/reset', (req, res) => {
    state.tileHits = {};
    state.tileKeys = {};
    state.tileDelayMs = 0;
    state.tileMissing = [];
    res.end('{}');
  });
};
