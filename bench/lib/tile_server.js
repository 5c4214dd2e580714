'use strict';
// A loopback raster tile server for the benchmarks: 256x256 PNG tiles for any
// z/x/y, drawn once at start (blocks, streets, water, a few plain areas in
// other colours) in a handful of looks, so neighbouring tiles differ the way
// a real map's do. Answers with the cache headers of a tile server, and 304
// to a revalidation.
const http = require('node:http');
const { encodePng } = require('../../tests/support/vector-fixture');

const SIZE = 256;
const LOOKS = 12;

function drawLook(seed) {
  let s = seed * 2654435761 + 12345;
  const rnd = () => {
    s = (s * 1103515245 + 12345) >>> 0;
    return s / 4294967296;
  };
  const rgb = Buffer.alloc(SIZE * SIZE * 3);
  const fill = (x0, y0, x1, y1, [r, g, b]) => {
    for (let y = Math.max(0, y0 | 0); y < Math.min(SIZE, y1 | 0); y++) {
      for (let x = Math.max(0, x0 | 0); x < Math.min(SIZE, x1 | 0); x++) {
        const i = (y * SIZE + x) * 3;
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
      }
    }
  };
  fill(0, 0, SIZE, SIZE, [242, 239, 233]);
  // City blocks between streets, some of them parks or yards.
  const step = 40 + Math.floor(rnd() * 30);
  for (let by = 0; by < SIZE; by += step) {
    for (let bx = 0; bx < SIZE; bx += step) {
      const k = rnd();
      const colour = k < 0.15 ? [200, 226, 184] : k < 0.25 ? [224, 223, 223] : [217, 208, 201];
      fill(bx + 5, by + 5, bx + step - 5, by + step - 5, colour);
      if (k >= 0.25) fill(bx + 12, by + 12, bx + step - 12, by + step - 12, [242, 239, 233]);
    }
  }
  // A river or lake across part of the tile.
  const cx = rnd() * SIZE,
    cy = rnd() * SIZE,
    rad = 30 + rnd() * 60;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      if ((x - cx) ** 2 + (y - cy) ** 2 < rad * rad) fill(x, y, x + 1, y + 1, [170, 211, 223]);
    }
  }
  // Streets, and one main road in yellow.
  for (let p = 0; p < SIZE; p += step) {
    fill(p, 0, p + 4, SIZE, [255, 255, 255]);
    fill(0, p, SIZE, p + 4, [255, 255, 255]);
  }
  const road = Math.floor(rnd() * SIZE);
  fill(0, road, SIZE, road + 7, [247, 250, 191]);
  const slope = rnd() - 0.5;
  for (let x = 0; x < SIZE; x++) {
    const y = Math.floor(x * slope + road / 2);
    fill(x, y, x + 1, y + 3, [232, 146, 162]);
  }
  return encodePng(SIZE, SIZE, rgb);
}

// Starts the server; resolves to { url, close }, url the tile template.
function startTileServer() {
  const looks = Array.from({ length: LOOKS }, (_, i) => drawLook(i + 1));
  const lastModified = new Date().toUTCString();
  const server = http.createServer((req, res) => {
    const m = /^\/(\d+)\/(\d+)\/(\d+)\.png$/.exec(req.url);
    if (!m) {
      res.writeHead(404).end();
      return;
    }
    const [z, x, y] = m.slice(1).map(Number);
    const n = (x * 31 + y * 17 + z * 7) % LOOKS;
    const etag = `"look-${n}"`;
    const headers = {
      'Cache-Control': 'public, max-age=604800',
      ETag: etag,
      'Last-Modified': lastModified,
      'Access-Control-Allow-Origin': '*',
    };
    if (req.headers['if-none-match'] === etag) {
      res.writeHead(304, headers).end();
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Type': 'image/png', 'Content-Length': looks[n].length }).end(looks[n]);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/{z}/{x}/{y}.png`,
        bytes: looks.map((b) => b.length),
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

module.exports = { startTileServer };
