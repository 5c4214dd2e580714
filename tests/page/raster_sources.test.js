'use strict';
// Tile sources: catalogue normalisation, lookups, hiding aliases, the rows of
// the base-map sections and tile addresses.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { ROOT, memoryStorage } = require('./lib/modules');

// The module itself (its live bindings), as the page imports it.
let S;
test.before(async () => {
  Object.assign(globalThis, { window: globalThis, localStorage: memoryStorage() });
  S = await import(pathToFileURL(path.join(ROOT, 'ui/raster/tiles-sources.js')).href);
});

// The sources as the start-up leaves them with this stored state and
// catalogue (the settings are read at start-up).
function page(opts = {}) {
  globalThis.localStorage = memoryStorage(opts.storage);
  S.initTilesSources();
  S.setTileCatalog(opts.catalog ? S.normalizeCatalog(JSON.parse(JSON.stringify(opts.catalog))) : null);
  return S;
}

const CATALOG = {
  base: [
    { key: 'new_topo', label: 'Новый топо', url: 'https://t.test/{z}/{x}/{y}.png' },
    { key: 'osm_standard', label: 'OSM Стандарт', url: 'https://{s}.osm.test/{z}/{x}/{y}.png', subdomains: ['a', 'b'] },
    { key: 'yandex_map', label: 'Яндекс Схема', url: 'https://y.test/?x={x}&y={y}&z={z}' },
    { key: 'ggc_500', label: 'ГГЦ 500м', url: 'https://g.test/{z}/{x}/{y}', url_type: 'tms', maxzoom: 14 },
    { id: 'cyclosm', name: 'CyclOSM (кэш)', proxy: '/tiles/cyclosm/{z}/{x}/{y}.png', maxZoom: 0 },
  ],
  overlays: [{ key: 'gps', label: 'GPS треки', url: 'https://o.test/{z}/{x}/{y}.png', opacity: 0.6 }],
};

test('catalogue entries are normalised field by field', () => {
  const p = page();
  const cat = p.normalizeCatalog(
    {
      base: [
        { id: 'a', name: 'A', proxy: '/p/{z}/{x}/{y}', subdomains: 'abc', tms: true, minzoom: 3, maxzoom: 15 },
        { key: 'b', label: 'B', url: 'https://b/{z}/{x}/{y}', minZoom: 'x', maxZoom: 0, url_type: 'tms' },
        { key: 'nolabel', url: 'https://c' },
        'junk',
      ],
      overlays: [{ key: 'o', label: 'O', url: 'u', opacity: 3 }],
    },
    'https://srv'
  );
  assert.deepStrictEqual(JSON.parse(JSON.stringify(cat)), {
    base: [
      {
        key: 'a',
        label: 'A',
        url: 'https://srv/p/{z}/{x}/{y}',
        proxy: 'https://srv/p/{z}/{x}/{y}',
        subdomains: 'abc',
        tms: true,
        minZoom: 3,
        maxZoom: 15,
      },
      {
        key: 'b',
        label: 'B',
        url: 'https://b/{z}/{x}/{y}',
        proxy: null,
        subdomains: '',
        tms: true,
        minZoom: 0,
        maxZoom: 18,
      },
    ],
    overlays: [
      { key: 'o', label: 'O', url: 'u', proxy: null, subdomains: '', tms: false, minZoom: 0, maxZoom: 18, opacity: 1 },
    ],
  });
  assert.deepStrictEqual(JSON.parse(JSON.stringify(p.normalizeCatalog(null, ''))), { base: [], overlays: [] });
});

test('lookup text matches file names back to their labels', () => {
  const p = page();
  const cases = [
    ['Спутник_Google_z9-13.sqlitedb', 'спутник google'],
    ['Спутник_Google_z9-13_2.sqlitedb', 'спутник google'],
    ['OpenStreetMap+2ов_z9-13.sqlitedb', 'openstreetmap'],
    ['ГГЦ 500м', 'ггц 500м'],
    ['osm_standard', 'osm standard'],
    ['Map (copy) 3.mbtiles', 'map copy'],
  ];
  for (const [input, want] of cases) assert.strictEqual(p.normalizeLayerLookupText(input), want, input);
});

test('catalogue look-up by label, key or lookup text; zoom limits', () => {
  const p = page({ catalog: CATALOG });
  assert.strictEqual(p.getCatalogEntryByLabel('osm_standard').label, 'OSM Стандарт');
  assert.strictEqual(p.getCatalogEntryByLabel('Новый_топо_z5-9.sqlitedb').key, 'new_topo');
  assert.strictEqual(p.getCatalogEntryByLabel('GPS треки').key, 'gps');
  assert.strictEqual(p.getCatalogEntryByLabel('GPS треки', false), null);
  assert.strictEqual(p.getCatalogEntryByLabel('нет такой'), null);
  assert.strictEqual(p.getLayerAvailableMaxZoom('ГГЦ 500м'), 14);
  assert.strictEqual(p.getLayerAvailableMaxZoom('Спутник Google'), 22);
  assert.strictEqual(p.getLayerAvailableMaxZoom('что-то'), 18);
  assert.strictEqual(p.catalogMaxZoom({ maxZoom: 25.7 }), 22);
  assert.strictEqual(p.catalogMaxZoom({ maxzoom: 'x' }, 7), 7);
});

test('hidden aliases join a built-in name, its catalogue key and label', () => {
  const p = page({ catalog: CATALOG });
  assert.deepStrictEqual(
    Array.from(p.hiddenAliases('OpenStreetMap')).sort(),
    ['OSM Стандарт', 'OpenStreetMap', 'osm_standard'].sort()
  );
  assert.deepStrictEqual(
    Array.from(p.hiddenAliases('osm_standard')).sort(),
    ['OSM Стандарт', 'OpenStreetMap', 'osm_standard'].sort()
  );
  // hidden without a catalogue under the built-in name, shown with one under the key
  assert.strictEqual(p.isLayerHidden('osm_standard', ['OpenStreetMap']), true);
  assert.strictEqual(p.isLayerHidden('new_topo', ['OpenStreetMap']), false);
  const bare = page();
  assert.deepStrictEqual(Array.from(bare.hiddenAliases('ГГЦ 1км')).sort(), ['ggc_1000', 'ГГЦ 1км'].sort());
});

test('section rows: built-ins without a catalogue, catalogue maps with one', () => {
  const bare = page();
  const rows = bare.layerSectionRows(bare.BUILTIN_LAYER_ROWS.services, []);
  assert.strictEqual(rows[0].title, 'Яндекс');
  assert.strictEqual(rows.filter((r) => r.id !== undefined).length, 24);
  const p = page({ catalog: CATALOG });
  const osm = p.layerSectionRows(p.BUILTIN_LAYER_ROWS.osm, p.catalogEntriesOfSection('osm'));
  assert.deepStrictEqual(JSON.parse(JSON.stringify(osm)), [
    { id: 'osm_standard', label: 'OSM Стандарт', text: 'OSM Стандарт' },
    { id: 'cyclosm', label: 'CyclOSM (кэш)', text: 'CyclOSM (кэш)' },
  ]);
  const services = p.layerSectionRows(p.BUILTIN_LAYER_ROWS.services, p.catalogEntriesOfSection('services'));
  assert.deepStrictEqual(JSON.parse(JSON.stringify(services)), [
    { id: 'new_topo', label: 'Новый топо', text: 'Новый топо' },
    { title: 'Яндекс' },
    { id: 'yandex_map', label: 'Яндекс Схема', text: 'Яндекс Схема' },
    { title: p.TOPO_SERVICE_TITLE },
    { id: 'ggc_500', label: 'ГГЦ 500м', text: 'ГГЦ 500м' },
  ]);
});

test('tile addresses: TMS flip, quadkey, subdomains, catalogue first', () => {
  const p = page({ catalog: CATALOG });
  assert.strictEqual(p.getTileUrl('ГГЦ 500м', 1, 1, 3), 'https://g.test/3/1/6');
  assert.match(p.getTileUrl('OSM Стандарт', 4, 5, 6), /^https:\/\/[ab]\.osm\.test\/6\/4\/5\.png$/);
  assert.strictEqual(p.getTileUrl('Спутник Bing', 3, 5, 3), 'https://ecn.t0.tiles.virtualearth.net/tiles/a213?g=14000');
  assert.strictEqual(
    p.getTileUrl('Спутник ESRI', 1, 2, 3),
    'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/1'
  );
  assert.strictEqual(p.getTileUrl('Яндекс Гибрид', 1, 2, 3).includes('l=sat'), true);
  assert.strictEqual(p.getTileUrl('нет такой', 1, 2, 3), null);
  assert.strictEqual(p.bingQuadKey(0, 0, 0), '');
  assert.strictEqual(p.bingQuadKey(1, 1, 1), '3');
});

test('hosts and Thunderforest keys are settings; keys never reach the console', () => {
  const p = page({
    storage: {
      'ovd-tile-sources': JSON.stringify({
        hosts: { osm: 'http://127.0.0.1:9/osm', google: 'javascript:alert(1)' },
        keys: { thunderforestA: 'abc123' },
      }),
    },
  });
  assert.strictEqual(p.getTileUrl('OpenStreetMap', 1, 2, 3), 'http://127.0.0.1:9/osm/3/1/2.png');
  assert.match(p.getTileUrl('Карты Google', 1, 2, 3), /^https:\/\/mt[0-3]\.google\.com\//);
  assert.match(p.getTileUrl('TF Outdoors', 1, 2, 3), /apikey=abc123$/);
  // No keyless address: a map whose key is empty has no tiles to ask for.
  assert.strictEqual(p.getTileUrl('LoMaps', 1, 2, 3), null);
  const missing = [
    ['TF Outdoors', null],
    ['TF Transport', null],
    ['LoMaps', 'thunderforestB'],
    ['OpenStreetMap', null],
  ];
  for (const [name, key] of missing) assert.strictEqual(p.tileSourceMissingKey(name), key, name);
  assert.strictEqual(
    p.tileKeyMissingText('LoMaps'),
    'Для карты «LoMaps» нужен ключ LoMaps: укажите его в настройках, раздел «Кэш карт»'
  );
  // A catalogue map of the same label needs no key of ours.
  const withCat = page({
    catalog: { base: [{ key: 'lomaps', label: 'LoMaps', url: 'https://p.test/{z}/{x}/{y}.png' }], overlays: [] },
  });
  assert.strictEqual(withCat.tileSourceMissingKey('LoMaps'), null);
  assert.strictEqual(withCat.tileSourceMissingKey('TF Велосипед'), 'thunderforestA');
  assert.strictEqual(p.redactTileUrl('https://x/1.png?apikey=abc123&b=1'), 'https://x/1.png?apikey=***&b=1');
});

test('layer icons by label', () => {
  const p = page();
  const cases = [
    ['Спутник Google', 'satellite'],
    ['Гибрид Bing', 'satellite'],
    ['Рельеф Google', 'terrain'],
    ['OpenTopoMap', 'terrain'],
    ['Генштаб 250м', 'terrain'],
    ['TF Велосипед', 'bike'],
    ['MTB Map', 'bike'],
    ['OpenStreetMap', 'map'],
  ];
  for (const [label, icon] of cases) assert.strictEqual(p.getLayerIcon(label), icon, label);
});
