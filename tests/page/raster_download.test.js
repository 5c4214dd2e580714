'use strict';
// The page's own download roads: the writer session's bounded batches and
// its failure, and the in-page sql.js file with the RMaps layout.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { modulePage, ROOT } = require('./lib/page-modules');

const FILES = [
  'ui/raster/tiles-sources.js',
  'ui/raster/offline-geometry.js',
  'ui/raster/offline-download-run.js',
  'ui/raster/offline-download.js',
];
const quiet = { log() {}, warn() {}, error() {} };

// A new page with the download modules; its toasts go to `toasts` (or nowhere).
async function page(globals, toasts) {
  const p = await modulePage(FILES, { dom: true, start: true, globals: Object.assign({ console: quiet }, globals) });
  p.module('ui/shell/services.js').setToastSink((m) => {
    if (toasts) toasts.push(m);
  });
  return p;
}

function writerHost(opts = {}) {
  const calls = [];
  let stored = 0;
  const raw = {
    invoke: async (cmd, body, o) => {
      calls.push({ cmd, bytes: body.byteLength, header: o && o.headers && o.headers['x-ov-writer'] });
      if (opts.failAt && calls.length === opts.failAt) throw new Error('Некорректная длина тайла');
      const n = new DataView(body.buffer, body.byteOffset, body.byteLength);
      let off = 0;
      let count = 0;
      while (off < body.byteLength) {
        off += 16 + n.getUint32(off + 12, true);
        count++;
      }
      stored += count;
      return count;
    },
  };
  const json = async (cmd, args) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    if (cmd === 'offline_writer_open') return 42;
    if (cmd === 'offline_writer_close') return args.keep ? stored : 0;
    throw new Error('unexpected ' + cmd);
  };
  // One host for both roads: tile batches travel as bytes, the rest as JSON.
  const host = {
    calls,
    invoke: (cmd, body, o) =>
      ArrayBuffer.isView(body) || body instanceof ArrayBuffer ? raw.invoke(cmd, body, o) : json(cmd, body),
  };
  return { host, calls };
}

test('writer session: 64 tiles per batch, one send at a time, close reports the count', async () => {
  const w = writerHost();
  const p = await page({ ovdHost: w.host });
  const writer = await p.openTileFileWriter('/m/a.sqlitedb', 'locus', 9, 13);
  for (let i = 0; i < 130; i++) await writer.put(i, 7, 8, new Uint8Array([1, 2, 3]));
  const puts = w.calls.filter((c) => c.cmd === 'offline_writer_put');
  assert.strictEqual(puts.length, 2);
  assert.ok(puts.every((c) => c.header === '42' && c.bytes === 64 * 19));
  assert.strictEqual(await writer.close(), 130);
  assert.strictEqual(await writer.close(), 0, 'closing twice does nothing');
  const names = w.calls.map((c) => c.cmd);
  assert.deepStrictEqual(names, [
    'offline_writer_open',
    'offline_writer_put',
    'offline_writer_put',
    'offline_writer_put',
    'offline_writer_close',
  ]);
  assert.deepStrictEqual(w.calls[0].args, { path: '/m/a.sqlitedb', format: 'locus', zMin: 9, zMax: 13 });
  assert.deepStrictEqual(w.calls[4].args, { handle: 42, keep: true });
});

test('writer session: 4 MiB pending flushes early; a failed send stops puts and drops the file', async () => {
  const w = writerHost({ failAt: 2 });
  const p = await page({ ovdHost: w.host });
  const writer = await p.openTileFileWriter('/m/b.sqlitedb', 'osmand', 1, 2);
  const big = new Uint8Array(2 * 1024 * 1024);
  await writer.put(0, 0, 1, big);
  await writer.put(1, 0, 1, big);
  assert.strictEqual(w.calls.filter((c) => c.cmd === 'offline_writer_put').length, 1, 'flushed at 4 MiB');
  await assert.rejects(writer.put(2, 0, 1, new Uint8Array([1])), { message: 'Запись карты: Некорректная длина тайла' });
  await assert.rejects(writer.close(true), { message: 'Запись карты: Некорректная длина тайла' });
  assert.deepStrictEqual(w.calls.at(-1).args, { handle: 42, keep: false });
});

test('in-page file: RMaps layout, zoom 9 stored as 8, info row (4, 8) marked BigPlanet', async () => {
  const { plural } = await import(path.join(ROOT, 'ui/shell/ru-format.js'));
  const initSqlJs = require(path.join(ROOT, 'node_modules/sql.js'));
  let exported = null;
  const toasts = [];
  const p = await page(
    {
      // sql.js as the page has it once loaded; it finds its own wasm here.
      initSqlJs: () => initSqlJs(),
      fetch: async (url) => ({
        ok: true,
        status: 200,
        arrayBuffer: async () => new TextEncoder().encode('png:' + url).buffer,
      }),
    },
    toasts
  );
  p.URL.createObjectURL = (blob) => {
    exported = blob;
    return 'blob:test';
  };
  p.URL.revokeObjectURL = () => {};
  p.document.body.insertAdjacentHTML(
    'beforeend',
    '<div id="dl-progress"></div><div id="dl-buttons"></div><div id="dl-status"></div><div id="dl-speed"></div><div id="dl-progress-bar"></div>'
  );
  const box = { north: 55.8, south: 55.7, west: 37.5, east: 37.7 };
  const est = p.estimateTiles(box, 9, 13, null);
  await p.downloadTilesPage({
    road: 'page',
    savePath: null,
    fileName: 'x.sqlitedb',
    layerName: 'OpenStreetMap',
    zMin: 9,
    zMax: 13,
    est,
    polygon: null,
    dlFormat: 'locus',
    overlays: [],
    opacities: {},
    layer2: '',
    layer2Opacity: 0.5,
  });
  assert.ok(exported, 'no file offered');
  assert.strictEqual(
    toasts.at(-1),
    `✅ Скачано: x.sqlitedb (${est.total} ${plural(est.total, 'тайл', 'тайла', 'тайлов')})`
  );
  const SQL = await initSqlJs();
  const db = new SQL.Database(new Uint8Array(await exported.arrayBuffer()));
  assert.deepStrictEqual(db.exec('SELECT minzoom, maxzoom, tilenumbering FROM info')[0].values, [[4, 8, 'BigPlanet']]);
  assert.deepStrictEqual(
    db.exec('SELECT DISTINCT z FROM tiles ORDER BY z')[0].values.map((r) => r[0]),
    [4, 5, 6, 7, 8]
  );
  assert.strictEqual(db.exec('SELECT count(*) FROM tiles')[0].values[0][0], est.total);
  const r9 = est.ranges[0];
  const one = db.exec(`SELECT image FROM tiles WHERE z = 8 AND x = ${r9.xMin} AND y = ${r9.yMin} AND s = 0`)[0]
    .values[0][0];
  assert.match(new TextDecoder().decode(one), new RegExp(`/9/${r9.xMin}/${r9.yMin}\\.png$`));
});

test('a target named *.mbtiles is saved as .sqlitedb, the only layout written', async () => {
  const p = await page({});
  const rows = [
    ['x.mbtiles', 'x.sqlitedb'],
    ['/home/u/Карты/x.MBTiles', '/home/u/Карты/x.sqlitedb'],
    ['x.sqlitedb', 'x.sqlitedb'],
    ['x.mbtiles.bak', 'x.mbtiles.bak'],
    ['mbtiles', 'mbtiles'],
  ];
  for (const [given, want] of rows)
    assert.strictEqual(p.module('ui/raster/offline-download-run.js').sqlitedbTargetName(given), want, given);
});

// Lets the page's promises and timers run until `ready()` (a hundred turns at most).
async function until(ready) {
  for (let i = 0; i < 100 && !ready(); i++) await new Promise((r) => setTimeout(r, 0));
  assert.ok(ready(), String(ready));
}

// A native download whose host dropped some of its progress events: the
// page asks the download's counters again instead of showing the last
// event's until the next tenth tile comes.
test('native download: after lost progress events the counters are asked again and shown', async () => {
  const listeners = {};
  const calls = [];
  let finish;
  let status = [];
  const host = {
    invoke: async (cmd, args) => {
      calls.push(cmd);
      if (cmd === 'download_offline_map')
        return new Promise((resolve) => {
          finish = resolve;
        });
      if (cmd === 'offline_map_download_status') return JSON.parse(JSON.stringify(status));
      if (cmd === 'plugin:event|listen') return null;
      throw new Error('unexpected ' + cmd + ' ' + JSON.stringify(args));
    },
    event: {
      listen: async (name, fn) => {
        listeners[name] = fn;
        return () => {
          delete listeners[name];
        };
      },
    },
  };
  const toasts = [];
  const p = await page({ ovdHost: host }, toasts);
  p.document.body.insertAdjacentHTML(
    'beforeend',
    '<div id="dl-progress"></div><div id="dl-buttons"></div><div id="dl-status"></div><div id="dl-speed"></div><div id="dl-progress-bar"></div>'
  );
  const text = (id) => p.document.getElementById(id).textContent;
  const box = { north: 55.8, south: 55.7, west: 37.5, east: 37.7 };
  const est = p.estimateTiles(box, 10, 12, null);
  const savePath = '/home/u/Карты/a.sqlitedb';
  const run = p.downloadTilesNative({
    savePath,
    layerName: 'OpenStreetMap',
    source: { urlTemplate: 'http://127.0.0.1:1/{z}/{x}/{y}.png', subdomains: [] },
    zMin: 10,
    zMax: 12,
    est,
    polygon: null,
    dlFormat: 'locus',
  });
  await until(() => typeof listeners['offline-download-progress'] === 'function' && typeof finish === 'function');
  const total = est.total;
  listeners['offline-download-progress']({
    payload: { done: 10, total, saved: 10, errors: 0, bytes: 1000, finished: false, aborted: false },
  });
  assert.match(text('dl-status'), /^10 \/ /);
  // Events after the tenth were dropped; the download has gone on meanwhile.
  status = [
    { path: '/home/u/other.sqlitedb', done: 3, total: 9, saved: 3, errors: 0, bytes: 30, state: 'running' },
    { path: savePath, done: 57, total, saved: 50, errors: 7, bytes: 3 * 1048576, state: 'running' },
  ];
  assert.strictEqual(typeof listeners['ovd-events-lost'], 'function', 'the page listens for lost events');
  listeners['ovd-events-lost']({ payload: { lost: 4, events: { 'offline-download-progress': 4 } } });
  await until(() => /^57 \//.test(text('dl-status')));
  assert.match(text('dl-status'), /сохранено 50$/);
  assert.match(text('dl-speed'), /3\.0 МБ · ошибок 7/);
  assert.strictEqual(calls.filter((c) => c === 'offline_map_download_status').length, 1);
  // An event the status overtook does not take the count back.
  listeners['offline-download-progress']({
    payload: { done: 50, total, saved: 45, errors: 5, bytes: 900, finished: false, aborted: false },
  });
  assert.match(text('dl-status'), /^57 \//);
  listeners['offline-download-progress']({
    payload: { done: 60, total, saved: 53, errors: 7, bytes: 4000, finished: false, aborted: false },
  });
  assert.match(text('dl-status'), /^60 \//);
  // Lost events of other names ask nothing.
  listeners['ovd-events-lost']({ payload: { lost: 1, events: { 'files-offered': 1 } } });
  finish({ done: total, total, saved: total, errors: 0, bytes: 5000, aborted: false });
  await run;
  // Once the download has ended, a loss asks nothing more.
  listeners['ovd-events-lost']({ payload: { lost: 1, events: { 'offline-download-progress': 1 } } });
  await new Promise((r) => setTimeout(r, 0));
  assert.strictEqual(calls.filter((c) => c === 'offline_map_download_status').length, 1);
});
