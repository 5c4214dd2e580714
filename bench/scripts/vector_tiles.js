'use strict';
// Vector tiles through ovmap:// from the page, the way the renderer gets
// them: the page's own ovmap loader (MapLibre's protocol handler) at 16 in
// flight over the real-world vector tiles of mvt-fixtures, stored
// gzip-compressed as tilemaker writes them. In the same run, through the
// same scheme (the style-pack route, files on disk), fetched the same way:
// static files of the bytes the page receives (the engine's own limit for
// them, the goal's baseline), static files of the stored compressed bytes,
// and those compressed files inflated on the page by the engine's own
// DecompressionStream (the road of sending tiles as stored).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { makeHome, ROOT } = require('../../tests/e2e/lib/harness');
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');

const ROUNDS = 5;
const IN_FLIGHT = 16;
const PACK_VERSION = 999999;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function realWorldTiles() {
  const dir = path.join(ROOT, 'node_modules/@mapbox/mvt-fixtures/real-world');
  const out = [];
  for (const area of fs.readdirSync(dir).sort()) {
    for (const f of fs.readdirSync(path.join(dir, area)).sort()) {
      if (f.endsWith('.mvt')) out.push(fs.readFileSync(path.join(dir, area, f)));
    }
  }
  return out;
}

// An MBTiles map (XYZ rows at zoom 14) of the gzip-compressed tiles.
function buildMap(file, stored, work) {
  let sql =
    'PRAGMA journal_mode=OFF; BEGIN; CREATE TABLE metadata (name TEXT, value TEXT);' +
    "INSERT INTO metadata VALUES ('format','pbf'),('scheme','xyz'),('name','bench'),('minzoom','14'),('maxzoom','14');" +
    'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);' +
    'CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);';
  stored.forEach((b, i) => {
    const f = path.join(work, `t${i}.bin`);
    fs.writeFileSync(f, b);
    sql += `INSERT INTO tiles VALUES (14, ${i}, 0, readfile('${f}'));`;
  });
  execFileSync('sqlite3', [file, sql + 'COMMIT;']);
}

// An installed style pack whose folder holds static files of given sizes.
function installPack(home, files) {
  const sp = path.join(home, '.local/share/app.orvanta.desktop/stylepack');
  const v = path.join(sp, `v${PACK_VERSION}`);
  fs.mkdirSync(path.join(v, 'bench'), { recursive: true });
  fs.writeFileSync(path.join(v, 'manifest.json'), JSON.stringify({ version: PACK_VERSION, files: {} }));
  fs.writeFileSync(path.join(sp, 'current'), String(PACK_VERSION));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(v, 'bench', name), bytes);
}

// In the page: the loader the renderer's protocol handler uses (where the
// page has it), else the handler's body as the page had it before.
const RUN = `
  const [jobs, rounds, inFlight] = arguments;
  const load = (window.OrvantaMaps && OrvantaMaps.loadResource) ||
    (async (params, abort) => {
      const r = await fetch(params.url, { signal: abort && abort.signal });
      if (!r.ok) throw new Error('ovmap ' + r.status + ': ' + params.url);
      return { data: await r.arrayBuffer() };
    });
  const asset = async (url) => { const r = await fetch(url); if (!r.ok) throw new Error(url + ' ' + r.status); return { data: await r.arrayBuffer() }; };
  const inflated = async (url) => {
    const { data } = await asset(url);
    const bytes = new Uint8Array(data);
    const input = new ReadableStream({ start(c) { c.enqueue(bytes); c.close(); } });
    return { data: await new Response(input.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer() };
  };
  const pass = async (urls, sizes, one) => {
    const lat = [];
    let next = 0, bytes = 0, wrong = 0;
    const t0 = performance.now();
    const worker = async () => {
      while (next < urls.length) {
        const i = next++;
        const s = performance.now();
        const r = await one(urls[i]);
        lat.push(performance.now() - s);
        const n = r.data.byteLength;
        bytes += n;
        if (n !== sizes[i]) wrong++;
      }
    };
    await Promise.all(Array.from({ length: inFlight }, worker));
    const secs = (performance.now() - t0) / 1000;
    lat.sort((a, b) => a - b);
    return { perS: urls.length / secs, mibS: bytes / 1048576 / secs, p99: lat[Math.floor(lat.length * 0.99)], wrong };
  };
  const out = {};
  for (const job of jobs) out[job.name] = [];
  for (let k = 0; k < rounds; k++) {
    for (const job of jobs) {
      const one = job.kind === 'page' ? (u) => load({ url: u, type: 'arrayBuffer' }, new AbortController()) : job.kind === 'inflate' ? inflated : asset;
      out[job.name].push(await pass(job.urls, job.sizes, one));
    }
  }
  return out;`;

(async () => {
  const plain = realWorldTiles();
  const stored = plain.map((b) => zlib.gzipSync(b, { level: 6 }));
  const home = makeHome();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-tiles-'));
  const dir = path.join(home, 'Documents/Orvanta/maps/vector');
  fs.mkdirSync(dir, { recursive: true });
  buildMap(path.join(dir, 'bench.mbtiles'), stored, work);
  const files = {};
  stored.forEach((b, i) => (files[`s${i}.pbf`] = b));
  plain.forEach((b, i) => (files[`p${i}.pbf`] = b));
  installPack(home, files);

  const small = plain.map((b, i) => i).filter((i) => plain[i].length <= 64 * 1024);
  const all = plain.map((b, i) => i);
  const repeat = (idx, times) => Array.from({ length: times }, () => idx).flat();
  const sets = [
    {
      label: `all ${all.length} tiles (mean ${(plain.reduce((s, b) => s + b.length, 0) / plain.length / 1024).toFixed(0)} KiB, stored ${(stored.reduce((s, b) => s + b.length, 0) / stored.length / 1024).toFixed(0)} KiB)`,
      idx: repeat(all, 2),
    },
    { label: `${small.length} tiles ≤ 64 KiB`, idx: repeat(small, 6) },
  ];
  const jobs = [];
  sets.forEach((s, k) => {
    const sizes = s.idx.map((i) => plain[i].length);
    const storedUrls = s.idx.map((i) => `ovmap://localhost/assets/bench/s${i}.pbf`);
    jobs.push({
      name: `${k}:page`,
      kind: 'page',
      urls: s.idx.map((i) => `ovmap://localhost/vector/bench/14/${i}/0.pbf`),
      sizes,
    });
    jobs.push({
      name: `${k}:plain`,
      kind: 'asset',
      urls: s.idx.map((i) => `ovmap://localhost/assets/bench/p${i}.pbf`),
      sizes,
    });
    jobs.push({ name: `${k}:stored`, kind: 'asset', urls: storedUrls, sizes: s.idx.map((i) => stored[i].length) });
    jobs.push({ name: `${k}:inflate`, kind: 'inflate', urls: storedUrls, sizes });
  });

  const app = await startApp({ home });
  let r;
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    r = await app.script(RUN, jobs, ROUNDS, IN_FLIGHT);
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
  }
  const pick = (runs) => {
    const m = median(runs.map((x) => x.perS));
    return { ...runs.find((x) => x.perS === m), wrong: runs.reduce((s, x) => s + x.wrong, 0) };
  };
  const line = (what, x) =>
    `  ${what.padEnd(44)} ${x.perS.toFixed(0).padStart(6)} tiles/s ${x.mibS.toFixed(1).padStart(6)} MiB/s  p99 ${x.p99.toFixed(1).padStart(6)} ms`;
  let failed = false;
  sets.forEach((s, k) => {
    const page = pick(r[`${k}:page`]);
    const limit = pick(r[`${k}:plain`]);
    const stored = pick(r[`${k}:stored`]);
    const inflate = pick(r[`${k}:inflate`]);
    console.log(`${s.label}, ${IN_FLIGHT} in flight, median of ${ROUNDS}:`);
    console.log(line("page's ovmap loader (what the renderer gets)", page));
    console.log(line('static files of the same bytes (the limit)', limit));
    console.log(line('static files of the stored gzip bytes', stored));
    console.log(line('the same, inflated on the page', inflate));
    console.log(
      `  limit / page: ${(limit.perS / page.perS).toFixed(2)}× (goal ≤ 1.2×); page / stored-bytes files inflated on the page: ${(page.perS / inflate.perS).toFixed(2)}`
    );
    verdict(`${s.label}: static files (the limit) against the page's ovmap loader`, limit.perS / page.perS, '<=', 1.2);
    for (const [what, x] of [
      ['page loader', page],
      ['page inflate', inflate],
    ]) {
      if (x.wrong) {
        console.log(`  ${what}: ${x.wrong} tiles with the wrong size`);
        failed = true;
      }
    }
  });
  if (failed) process.exit(1);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
