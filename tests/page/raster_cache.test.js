'use strict';
// The page tile cache over an in-memory IndexedDB: records, totals known
// from the opening on, eviction to 85 % of the limit, the save queue, the
// probe of a tile's existence and the coverage family.
const test = require('node:test');
const assert = require('node:assert');
const { modulePage } = require('./lib/page-modules');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');

const GIB = 1024 ** 3;
const stubL = { TileLayer: { extend: () => function CachedTileLayer() {} } };

// A new page with its own cache module, network and stored settings,
// started as the entry starts it.
async function page(opts = {}) {
  const p = await modulePage(['ui/raster/tiles-sources.js', 'ui/raster/tile-fetch.js', 'ui/raster/tiles-cache.js'], {
    storageData: opts.storage,
    console: { log() {}, warn() {}, error() {} },
    globals: Object.assign(
      {
        L: stubL,
        indexedDB: new IDBFactory(),
        IDBKeyRange,
        Blob,
        fetch:
          opts.fetch ||
          (async () => {
            throw new Error('offline');
          }),
      },
      opts.globals || {}
    ),
  });
  p.initTilesSources();
  p.initTilesCache();
  return p;
}

// A blob-like record value: the cache reads only its size.
const blob = (size) => new Blob([new Uint8Array(size)]);

test('records: put then get counts a hit; settings are read at open', async () => {
  const p = await page({ storage: { 'ovd-cache-settings': '{"enabled":true,"maxSizeGB":0,"prefetch":true}' } });
  const C = p.TileCache;
  await C.open();
  assert.strictEqual(C._maxBytes, 3 * GIB);
  assert.strictEqual(C._prefetch, true);
  assert.strictEqual(await C.get('u1'), null);
  await C.put('u1', blob(10), 'OSM');
  await C.put('u1', blob(30), 'OSM');
  await C.put('u2', blob(5), undefined);
  const got = await C.get('u1');
  assert.strictEqual(got.size, 30);
  assert.deepStrictEqual([C.hits, C.misses], [1, 1]);
  assert.strictEqual(await C.has('u2'), true);
  assert.strictEqual(C._totalsKnown, true);
  assert.deepStrictEqual([C._totalBytes, C._totalCount], [35, 2]);
  const stats = JSON.parse(JSON.stringify(await C.getLayerStats()));
  assert.deepStrictEqual(stats, [
    { name: 'OSM', count: 1, size: 30 },
    { name: 'unknown', count: 1, size: 5 },
  ]);
  C.saveSettings();
  assert.deepStrictEqual(JSON.parse(p.localStorage.getItem('ovd-cache-settings')), {
    enabled: true,
    maxSizeGB: 3,
    prefetch: true,
  });
  await C.clearAll();
  assert.deepStrictEqual([C._totalBytes, C._totalCount, await C.has('u1')], [0, 0, false]);
});

test('a cache switched off stores and answers nothing', async () => {
  const p = await page({ storage: { 'ovd-cache-settings': '{"enabled":false}' } });
  await p.TileCache.open();
  await p.TileCache.put('u', blob(3), 'x');
  assert.strictEqual(await p.TileCache.has('u'), false);
  assert.strictEqual(await p.TileCache.get('u'), null);
});

test('the limit holds without the settings tab: least recently used go first, down to 85 %', async () => {
  const p = await page();
  const C = p.TileCache;
  await C.open();
  C._maxBytes = 1000;
  const D = p.Date;
  const realNow = D.now;
  let t = 1000;
  D.now = () => t;
  for (let i = 0; i < 9; i++) {
    t += 10;
    await C.put('tile' + i, blob(100), 'L');
  }
  assert.strictEqual(C._totalBytes, 900);
  t += 10;
  await C.put('tile9', blob(250), 'L');
  // 1150 > 1000: drop the oldest until at most 850
  await new Promise((r) => setTimeout(r, 20));
  while (C._evicting) await new Promise((r) => setTimeout(r, 5));
  D.now = realNow;
  assert.ok(C._totalBytes <= 850, String(C._totalBytes));
  assert.strictEqual(C._totalBytes, 850);
  assert.strictEqual(await C.has('tile0'), false);
  assert.strictEqual(await C.has('tile2'), false);
  assert.strictEqual(await C.has('tile3'), true);
  assert.strictEqual(await C.has('tile9'), true);
});

test('totals found at open include records of an earlier run', async () => {
  const idb = new IDBFactory();
  const first = await page({ globals: { indexedDB: idb } });
  await first.TileCache.open();
  await first.TileCache.put('a', blob(40), 'x');
  await first.TileCache.put('b', blob(60), 'x');
  first.TileCache._db.close();
  const second = await page({ globals: { indexedDB: idb } });
  await second.TileCache.open();
  await second.TileCache.computeTotals();
  assert.deepStrictEqual(
    [second.TileCache._totalsKnown, second.TileCache._totalBytes, second.TileCache._totalCount],
    [true, 100, 2]
  );
});

test('the save queue fetches a URL once while it is queued or in flight', async () => {
  const fetched = [];
  let release;
  const gate = new Promise((r) => {
    release = r;
  });
  const p = await page({
    fetch: async (url) => {
      fetched.push(url);
      await gate;
      return { ok: true, status: 200, blob: async () => blob(7) };
    },
  });
  const C = p.TileCache;
  await C.open();
  C.queueSave('https://t/1.png', 'L');
  C.queueSave('https://t/1.png', 'L');
  C.queueSave('https://t/2.png', 'L');
  C.queueSave('https://t/3.png', 'L');
  C.queueSave('https://t/1.png', 'L');
  await new Promise((r) => setTimeout(r, 5));
  assert.deepStrictEqual(fetched, ['https://t/1.png', 'https://t/2.png'], 'two at a time');
  release();
  await new Promise((r) => setTimeout(r, 200));
  assert.deepStrictEqual(fetched, ['https://t/1.png', 'https://t/2.png', 'https://t/3.png']);
  assert.strictEqual(await C.has('https://t/3.png'), true);
});

test('probeTileStatus tells missing coverage from faults', async () => {
  const replies = {
    'https://t/404': { status: 404 },
    'https://t/410': { status: 410 },
    'https://t/204': { status: 204 },
    'https://t/empty': { status: 200, body: 0 },
    'https://t/ok': { status: 200, body: 5 },
    'https://t/500': { status: 500 },
  };
  const fetch = async (url) => {
    const r = replies[url];
    if (!r) throw new Error('network');
    return {
      ok: r.status >= 200 && r.status < 300,
      status: r.status,
      arrayBuffer: async () => new ArrayBuffer(r.body || 0),
    };
  };
  const p = await page({ fetch });
  const want = {
    'https://t/404': 'missing',
    'https://t/410': 'missing',
    'https://t/204': 'missing',
    'https://t/empty': 'missing',
    'https://t/ok': 'ok',
    'https://t/500': 'error',
    'https://t/down': 'error',
    'ftp://t/x': 'error',
  };
  for (const [url, st] of Object.entries(want)) assert.strictEqual(await p.probeTileStatus(url, 1000), st, url);
  // a time-out outside the application is an error
  const slow = await page({
    fetch: (url, o) => new Promise((_, rej) => o.signal.addEventListener('abort', () => rej(new Error('aborted')))),
  });
  assert.strictEqual(await slow.probeTileStatus('https://t/slow', 20), 'error');
  // inside the application the native fetch decides after a refused page fetch
  const native = { 'https://t/n-ok': [1, 2], 'https://t/n-empty': [] };
  const app = await page({
    globals: {
      ovdHost: {
        invoke: async (cmd, args) => {
          if (args.url in native) return native[args.url];
          throw new Error(args.url + ': status code ' + (args.url.endsWith('410') ? '410' : '500'));
        },
      },
    },
  });
  // A 404 in the URL with a 500 in the tail is a fault, not a missing tile.
  for (const [url, st] of [
    ['https://t/n-ok', 'ok'],
    ['https://t/n-empty', 'missing'],
    ['https://t/n410', 'missing'],
    ['https://t/404/n', 'error'],
  ]) {
    assert.strictEqual(await app.probeTileStatus(url, 1000), st, url);
  }
});

test('coverage family: probes the other sheets under the point; null when nothing answered', async () => {
  const asked = [];
  const p = await page({
    fetch: async (url) => {
      asked.push(url);
      if (url.includes('/ggc1000/')) return { ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(3) };
      if (url.includes('/ggc250/')) return { ok: false, status: 404 };
      throw new Error('down');
    },
  });
  const alts = JSON.parse(JSON.stringify(await p.coverageAlternatives('ГГЦ 500м', 55.75, 37.62, 12.4)));
  assert.deepStrictEqual(alts, ['ГГЦ 1км']);
  assert.strictEqual(asked.length, 4);
  assert.ok(asked.every((u) => !u.includes('/ggc500/')));
  assert.ok(
    asked.some((u) => /\/ggc2000\/12\//.test(u)),
    'zoom clamped to the sheet limit'
  );
  const down = await page();
  assert.strictEqual(await down.coverageAlternatives('ГГЦ 500м', 55.75, 37.62, 10), null);
  assert.strictEqual(await down.coverageAlternatives('OpenStreetMap', 55.75, 37.62, 10), null);
  assert.strictEqual(await down.coverageAlternatives('ГГЦ 500м', NaN, 37.62, 10), null);
});

test('sizes and native reply bytes', async () => {
  const p = await page();
  assert.deepStrictEqual(
    [GIB * 1.25, 5 * 1024 * 1024, 2048, 0].map((b) => p.TileCache.formatSize(b)),
    ['1.3 ГБ', '5 МБ', '2 КБ', '0 КБ']
  );
  assert.strictEqual(p.tileReplyBytes([1, 2, 3]).length, 3);
  assert.strictEqual(p.tileReplyBytes({ data: [1] }).length, 1);
  assert.strictEqual(p.tileReplyBytes(new ArrayBuffer(4)).length, 4);
  assert.strictEqual(p.tileReplyBytes('nope').length, 0);
  assert.deepStrictEqual(['a/b.JPG?x=1', 'a.webp', 'a.gif', 'a/tile'].map(p.guessTileMime), [
    'image/jpeg',
    'image/webp',
    'image/gif',
    'image/png',
  ]);
});
