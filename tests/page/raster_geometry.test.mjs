// Area download geometry: hull, tile-against-polygon (the native case table),
// the estimate with its world clamp, the tile batch and the progress texts.
import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import modules from './lib/modules.js';

const { importModules, memoryStorage, ROOT } = modules;
const page = await importModules(['ui/raster/tiles-sources.js', 'ui/raster/offline-geometry.js'], {
  window: globalThis,
  localStorage: memoryStorage(),
});
// The built-in sources and the stored host settings, as the page's start-up reads them.
page.initTilesSources();
const plain = (v) => JSON.parse(JSON.stringify(v));
const pts = (list) => list.map(([lat, lng]) => ({ lat, lng }));

const POLYGON_CASES = path.join(ROOT, 'tests/fixtures/tile_polygon_cases.json');

test(
  'tileTouchesPolygon follows the native case table',
  { skip: !fs.existsSync(POLYGON_CASES) && 'native case table not present' },
  () => {
    const { cases } = JSON.parse(fs.readFileSync(POLYGON_CASES, 'utf8'));
    assert.ok(cases.length > 0);
    for (const c of cases) {
      assert.strictEqual(page.tileTouchesPolygon(c.x, c.y, c.z, pts(c.polygon)), c.touches, c.name);
    }
  }
);

test('tileTouchesPolygon: no polygon counts every tile; a clipped corner counts', () => {
  assert.strictEqual(page.tileTouchesPolygon(5, 5, 4, null), true);
  assert.strictEqual(
    page.tileTouchesPolygon(
      5,
      5,
      4,
      pts([
        [1, 1],
        [2, 2],
      ])
    ),
    true
  );
  // tile z=1 x=1 y=0 spans lng 0..180, lat 0..85: a triangle just over its south-west corner
  assert.strictEqual(
    page.tileTouchesPolygon(
      1,
      0,
      1,
      pts([
        [-1, -1],
        [1, -1],
        [-1, 1],
      ])
    ),
    true
  );
  assert.strictEqual(
    page.tileTouchesPolygon(
      1,
      0,
      1,
      pts([
        [-3, -3],
        [-1, -3],
        [-3, -1],
      ])
    ),
    false
  );
});

test('convex hull drops inner and collinear points, runs counter-clockwise', () => {
  const hull = plain(
    page.grahamScan(
      pts([
        [0, 0],
        [0, 10],
        [10, 10],
        [3, 4],
      ])
    )
  );
  assert.deepStrictEqual(
    hull,
    plain(
      pts([
        [0, 0],
        [0, 10],
        [10, 10],
      ])
    )
  );
  assert.strictEqual(
    page.grahamScan(
      pts([
        [0, 0],
        [1, 1],
        [2, 2],
      ])
    ).length,
    2
  );
  const sq = plain(
    page.grahamScan(
      pts([
        [0, 0],
        [0, 2],
        [2, 2],
        [2, 0],
        [1, 0],
      ])
    )
  );
  assert.strictEqual(sq.length, 4);
  assert.ok(page.pointInPolygon(1, 1, sq));
  assert.ok(!page.pointInPolygon(3, 1, sq));
});

test('estimate: ranges per zoom, polygon counts, clamped to the world', () => {
  const box = { north: 55.8, south: 55.7, west: 37.5, east: 37.7 };
  const est = plain(page.estimateTiles(box, 9, 10, null));
  assert.deepStrictEqual(
    est.ranges.map((r) => r.z),
    [9, 10]
  );
  const r9 = est.ranges[0];
  assert.strictEqual(r9.count, (r9.xMax - r9.xMin + 1) * (r9.yMax - r9.yMin + 1));
  assert.strictEqual(
    est.total,
    est.ranges.reduce((s, r) => s + r.count, 0)
  );
  // a triangle covers fewer tiles than its box at a fine zoom
  const tri = pts([
    [55.7, 37.5],
    [55.7, 37.7],
    [55.8, 37.5],
  ]);
  const et = page.estimateTiles(box, 14, 14, tri);
  const rect = page.estimateTiles(box, 14, 14, null);
  assert.ok(et.total < rect.total && et.total > 0);
  // a box reaching beyond the date line and the poles stays inside 0 … 2^z − 1
  const world = plain(page.estimateTiles({ north: 89, south: -89, west: -200, east: 250 }, 0, 3, null));
  for (const r of world.ranges) {
    assert.deepStrictEqual([r.xMin, r.yMin, r.xMax, r.yMax], [0, 0, 2 ** r.z - 1, 2 ** r.z - 1]);
  }
  assert.strictEqual(world.total, 1 + 4 + 16 + 64);
});

test('size warning, file name and stored zoom', () => {
  const big = page.downloadSizeBytes(60000, false, 0);
  assert.strictEqual(page.downloadWarning(60000, big).text, '⚠️ Размер превышает 500 МБ! Уменьшите зум или область.');
  assert.strictEqual(
    page.downloadWarning(60000, 10).text,
    '⚠️ Много тайлов! Скачивание может занять значительное время.'
  );
  assert.strictEqual(page.downloadWarning(100, 10), null);
  assert.strictEqual(page.downloadSizeBytes(10, true, 2), 10 * 2 * 25 * 1024 + 10 * 2 * 8 * 1024);
  assert.strictEqual(page.downloadFileName('Спутник  Google', 2, 9, 13), 'Спутник_Google+2ов_z9-13.sqlitedb');
  assert.strictEqual(page.downloadFileName('OpenStreetMap', 0, 9, 13), 'OpenStreetMap_z9-13.sqlitedb');
  assert.deepStrictEqual(
    [9, 13].map((z) => page.storedZoom(z, 'locus')),
    [8, 4]
  );
  assert.strictEqual(page.storedZoom(9, 'osmand'), 9);
});

test('native subdomains and the native layer source', () => {
  const cases = [
    [
      ['a', '', 'b'],
      ['a', 'b'],
    ],
    ['', []],
    ['a, b|c d', ['a', 'b', 'c', 'd']],
    ['abc', ['a', 'b', 'c']],
    ['1234', ['1', '2', '3', '4']],
    [null, []],
  ];
  for (const [input, want] of cases)
    assert.deepStrictEqual(plain(page.normalizeNativeSubdomains(input)), want, String(input));
  assert.strictEqual(page.nativeLayerSource('https://x/{z}/{x}.png', false, ''), null);
  assert.deepStrictEqual(plain(page.nativeLayerSource('https://x/{q}', false, '')), {
    urlTemplate: 'https://x/{q}',
    tms: false,
    subdomains: [],
  });
  const topo = plain(page.getNativeDownloadLayerSource('ГГЦ 250м'));
  assert.strictEqual(topo.tms, true);
  assert.strictEqual(plain(page.getNativeDownloadLayerSource('OpenStreetMap')).subdomains.join(''), 'abc');
  assert.strictEqual(page.getNativeDownloadLayerSource('нет такой'), null);
});

// The batch the writer session sends; the native batch parser reads the
// same bytes from tests/fixtures/tile_batch_page.bin.
const BATCH_TILES = [
  { x: 1234, y: 567, z: 8, bytes: [0x89, 0x50, 0x4e, 0x47] },
  { x: 65535, y: 2147483647, z: -4, bytes: [1] },
  { x: 0, y: 0, z: 0, bytes: Array.from({ length: 300 }, (_, i) => i & 0xff) },
];

test('packTileBatch writes little-endian headers and the bytes back to back', () => {
  const tiles = BATCH_TILES.map((t) => ({ x: t.x, y: t.y, z: t.z, bytes: Uint8Array.from(t.bytes) }));
  const out = Buffer.from(page.packTileBatch(tiles));
  assert.strictEqual(
    out.length,
    tiles.reduce((s, t) => s + 16 + t.bytes.length, 0)
  );
  assert.strictEqual(out.readInt32LE(0), 1234);
  assert.strictEqual(out.readInt32LE(4), 567);
  assert.strictEqual(out.readInt32LE(8), 8);
  assert.strictEqual(out.readUInt32LE(12), 4);
  assert.strictEqual(out.readInt32LE(20), 65535);
  assert.strictEqual(out.readInt32LE(24), 2147483647);
  assert.strictEqual(out.readInt32LE(28), -4);
  const fixture = path.join(ROOT, 'tests/fixtures/tile_batch_page.bin');
  assert.deepStrictEqual(out, fs.readFileSync(fixture), 'page batch differs from the fixture the native parser reads');
  assert.strictEqual(page.packTileBatch([]).length, 0);
});

test('native progress texts', () => {
  const nb = (s) => s.replace(/\u00a0/g, ' ');
  const a = page.nativeProgressTexts({ done: 1500, total: 100000, saved: 1400, errors: 3, bytes: 5 * 1024 * 1024 }, 10);
  assert.strictEqual(a.percent, 2);
  assert.strictEqual(nb(a.status), '1 500 / 100 000 тайлов (2%) · сохранено 1 400');
  assert.strictEqual(nb(a.speed), '150 т/с · 5.0 МБ · ошибок 3 · ~10м 57с');
  const b = page.nativeProgressTexts({ done: 50, total: 100, saved: 50, errors: 0, bytes: 0 }, 1);
  assert.strictEqual(b.speed, '50 т/с · 0.0 МБ · ~1 сек');
  const c = page.nativeProgressTexts({ done: 5, total: 100 }, 0);
  assert.strictEqual(c.speed, '0 т/с · 0.0 МБ · расчет ETA...');
  const d = page.nativeProgressTexts({ done: 200, total: 0 }, 1);
  assert.strictEqual(d.percent, 100);
});

test('page download task list leaves out tiles outside the polygon', () => {
  const ranges = [{ z: 1, xMin: 0, xMax: 1, yMin: 0, yMax: 1 }];
  assert.strictEqual(page.downloadTaskList(ranges, null).length, 4);
  const nw = pts([
    [10, -100],
    [10, -90],
    [20, -95],
  ]);
  assert.deepStrictEqual(plain(page.downloadTaskList(ranges, nw)), [{ x: 0, y: 0, z: 1 }]);
});
