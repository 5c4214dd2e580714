'use strict';
// IPC in the real program, each figure against the limit of its road measured
// in the same run:
// - small JSON calls per second, 16 in flight;
// - 1 MiB raw replies in MiB/s: invoke on the message road, and fs.readFile,
//   which reads files as a POST;
// - read_offline_tile calls per second, 16 in flight, 4 KiB tiles, against
//   the raw native read of the same kind of tiles (bench_raster_tile_read);
// - 1 MiB uploads in MiB/s (these stay on the scheme POST).
// The limit of the message road is a test-build handler that answers a text
// of the asked length and nothing else; that of the scheme road, a static
// page asset of a similar size.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startBenchApp, verdict } = require('../../bench/lib/verdict');

const TILE = 4096;

function rawTileReadsPerSecond() {
  const b = path.join(process.env.OVD_BENCH_BUILD || 'build-test', 'bench/bench_raster_tile_read');
  if (!fs.existsSync(b)) return null;
  const out = execFileSync(b, { encoding: 'utf8' });
  const m = /read_offline_tile: ([\d.]+) us\/tile; raw SQLite read ([\d.]+) us\/tile/.exec(out);
  return m ? { command: 1e6 / Number(m[1]), sqlite: 1e6 / Number(m[2]) } : null;
}

function tileMap(dir) {
  const file = path.join(dir, 'bench-tiles.mbtiles');
  fs.rmSync(file, { force: true });
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE metadata (name TEXT, value); INSERT INTO metadata VALUES ('scheme', 'xyz');
    CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
    CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
    INSERT INTO tiles SELECT 14, 8000 + i / 100, 5000 + i % 100, CAST(x'89504E470D0A1A0A' || randomblob(${TILE - 8}) AS BLOB) FROM n;`,
  ]);
  return file;
}

(async () => {
  const raw = rawTileReadsPerSecond();
  const app = await startBenchApp();
  try {
    const mapFile = tileMap(app.documents);
    const r = await app.script(
      `
      try {
      const [documents, tiles, TILE] = arguments;
      // Each figure is the best of three rounds, the rounds of a figure and
      // of its limit interleaved, so a busy machine skews both alike.
      const ROUNDS = 3;
      const best = async (fns) => {
        const out = Object.fromEntries(Object.keys(fns).map((k) => [k, Infinity]));
        for (let i = 0; i < ROUNDS; i++)
          for (const [k, fn] of Object.entries(fns)) {
            const t0 = performance.now();
            await fn();
            out[k] = Math.min(out[k], (performance.now() - t0) / 1000);
          }
        return out;
      };
      const inFlight = async (n, one) => { let next = 0; const worker = async () => { while (next < n) await one(next++); };
        await Promise.all(Array.from({length: 16}, worker)); };
      const road = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovdbench;
      // The message road's own limit: a reply of n base64 characters, decoded as the page API decodes bytes.
      const echo = (n) => road.postMessage(n).then(() => { throw new Error('the bench road answered a value'); },
        (e) => { const s = e.message.slice(4); return n ? Uint8Array.fromBase64(s).buffer : s; });
      // Any header sends a call as a POST: the scheme road in the same run.
      const POST = {headers: {'x-bench': '1'}};
      const N = 4000, MiB = 1 << 20, K = 30, T = 6000;
      const out = { N, K, T };
      await inFlight(500, () => ovdHost.invoke('get_app_version'));  // warm-up
      Object.assign(out, await best({
        small: () => inFlight(N, () => ovdHost.invoke('get_app_version')),
        smallPost: () => inFlight(N, () => ovdHost.invoke('get_app_version', {}, POST)),
        ...(road ? { smallRoad: () => inFlight(N, () => echo(0)) } : {}),
      }));

      const bytes = new Uint8Array(MiB); for (let i = 0; i < MiB; i++) bytes[i] = (i * 7 + 3) & 255;
      const file = documents + '/bench.bin';
      const asset = 'ovd://localhost/lib/maplibre/maplibre-gl.js';
      out.assetMiB = (await fetch(asset).then(r => r.arrayBuffer())).byteLength / MiB;
      const b64 = 4 * Math.ceil(MiB / 3);
      const seq = (fn) => async () => { for (let i = 0; i < K; i++) await fn(); };
      Object.assign(out, await best({
        up: seq(() => ovdHost.fs.writeFile(file, bytes)),
        down: seq(() => ovdHost.invoke('plugin:fs|read_file', {path: file})),
        downPost: seq(() => ovdHost.fs.readFile(file)),
        downStatic: seq(() => fetch(asset).then(r => r.arrayBuffer())),
        ...(road ? { downRoad: seq(() => echo(b64)) } : {}),
      }));
      const back = new Uint8Array(await ovdHost.fs.readFile(file));
      if (back.length !== MiB || back.some((b, i) => b !== bytes[i])) throw new Error('1 MiB came back changed');

      const tile = (i) => ovdHost.invoke('read_offline_tile', {path: tiles, z: 14, x: 8000 + (i * 37) % 100, y: 5000 + (i * 53) % 100});
      const first = await tile(0);
      if (first.byteLength !== TILE) throw new Error('tile of ' + first.byteLength + ' bytes');
      Object.assign(out, await best({
        tiles: () => inFlight(T, tile),
        tilesPost: () => inFlight(T, (i) => ovdHost.invoke('read_offline_tile', {path: tiles, z: 14, x: 8000 + (i * 37) % 100, y: 5000 + (i * 53) % 100}, POST)),
        ...(road ? { tilesRoad: () => inFlight(T, () => echo(4 * Math.ceil(TILE / 3))) } : {}),
      }));
      return out;
      } catch (e) { return { error: String(e && e.stack || e) }; }`,
      app.documents,
      mapFile,
      TILE
    );
    if (r.error) throw new Error(r.error);

    const ratio = (a, b) => (b ? (a / b).toFixed(2) : 'n/a');
    const fmt = (v, d = 0) => (v ? v.toFixed(d) : 'n/a');
    const small = r.N / r.small;
    const smallRoad = r.smallRoad ? r.N / r.smallRoad : null;
    const smallPost = r.N / r.smallPost;
    console.log(
      `small JSON call (get_app_version), 16 in flight: ${fmt(small)} calls/s; message road limit ${fmt(smallRoad)}/s, ratio ${ratio(small, smallRoad)}; as a POST ${fmt(smallPost)}/s, ratio ${ratio(small, smallPost)} (goal >= 15000 calls/s)`
    );
    const down = r.K / r.down;
    const downRoad = r.downRoad ? r.K / r.downRoad : null;
    const downPost = r.K / r.downPost;
    const downStatic = (r.K * r.assetMiB) / r.downStatic;
    console.log(
      `1 MiB raw reply (invoke plugin:fs|read_file): ${fmt(down, 1)} MiB/s; message road limit ${fmt(downRoad, 1)} MiB/s, ratio ${ratio(down, downRoad)}; as a POST (fs.readFile) ${fmt(downPost, 1)} MiB/s, ratio ${ratio(down, downPost)}; static asset ${fmt(downStatic, 1)} MiB/s`
    );
    const tiles = r.T / r.tiles;
    const tilesRoad = r.tilesRoad ? r.T / r.tilesRoad : null;
    const tilesPost = r.T / r.tilesPost;
    console.log(
      `read_offline_tile (4 KiB), 16 in flight: ${fmt(tiles)} calls/s; message road limit for the same bytes ${fmt(tilesRoad)}/s, ratio ${ratio(tiles, tilesRoad)} (goal >= 0.5); as a POST ${fmt(tilesPost)}/s, ratio ${ratio(tiles, tilesPost)}; raw native read ${raw ? fmt(raw.command) : 'n/a'}/s (SQLite alone ${raw ? fmt(raw.sqlite) : 'n/a'}/s), ratio ${raw ? ratio(tiles, raw.command) : 'n/a'}`
    );
    const up = r.K / r.up;
    console.log(
      `1 MiB upload (fs.writeFile, a POST): ${fmt(up, 1)} MiB/s; static asset ${fmt(downStatic, 1)} MiB/s, ratio ${ratio(up, downStatic)}`
    );
    verdict('small JSON calls against 15000 calls/s', small / 15000, '>=', 1);
    if (smallRoad) verdict('small JSON calls against the message road limit', small / smallRoad, null);
    if (downRoad) verdict('1 MiB raw replies against the message road limit', down / downRoad, null);
    if (tilesRoad)
      verdict('read_offline_tile against the message road limit for the same bytes', tiles / tilesRoad, '>=', 0.5);
    verdict('1 MiB uploads against a static asset', up / downStatic, null);
  } finally {
    await app.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
