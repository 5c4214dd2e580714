'use strict';
// The whole page in happy-dom with a stub host: outside text enters markup
// escaped, the base layer and the projection switch, user maps and their
// import, hiding maps, and the offline library's cards.
const test = require('node:test');
const assert = require('node:assert');
const { wholePage } = require('./lib/page-modules');

const EVIL = '<img src=x onerror="window.__pwned=1">';
const quiet = { log() {}, warn() {}, error() {}, info() {}, debug() {} };
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

function catalogResponse(cat) {
  return async (url) => {
    if (String(url).endsWith('/api/tiles-catalog.json') && cat) return { ok: true, status: 200, json: async () => cat };
    throw new Error('offline');
  };
}

function start(opts = {}) {
  return wholePage({
    console: quiet,
    storageData: opts.storage,
    before(win) {
      win.fetch = catalogResponse(opts.catalog);
      if (opts.host) win.ovdHost = opts.host;
    },
  });
}

test('catalogue labels and keys enter the window escaped', async () => {
  const win = await start({
    catalog: {
      base: [{ key: 'k"><b>x</b>', label: EVIL, url: 'https://t/{z}/{x}/{y}.png' }],
      overlays: [{ key: 'o1', label: 'Оверлей ' + EVIL, url: 'https://o/{z}/{x}/{y}.png', opacity: 0.4 }],
    },
  });
  await tick(30);
  const doc = win.document;
  assert.strictEqual(doc.querySelector('#layers-modal-body img'), null);
  const row = doc.querySelector('#base-layers-services .base-layer');
  assert.strictEqual(row.dataset.layer, EVIL);
  assert.strictEqual(row.dataset.orderKey, 'k"><b>x</b>');
  assert.strictEqual(row.querySelector('.base-layer-name').textContent, EVIL);
  const ov = doc.querySelector('#overlay-layer-list input[type=checkbox]');
  assert.strictEqual(ov.dataset.overlay, 'Оверлей ' + EVIL);
  assert.strictEqual(doc.querySelector('#overlay-layer-list input[type=range]').value, '40');
  assert.strictEqual(win.__pwned, undefined);
});

test('with the catalogue the built-in OpenStreetMap becomes its catalogue twin, quietly', async () => {
  const win = await start({
    catalog: {
      base: [{ key: 'osm_standard', label: 'OSM (каталог)', url: 'https://c/{z}/{x}/{y}.png' }],
      overlays: [],
    },
  });
  await tick(30);
  assert.strictEqual(win.currentBaseLayerName, 'OSM (каталог)');
  const toasts = [];
  win.setToastSink((m) => toasts.push(m));
  win.setLayer('OpenStreetMap', null, { quiet: true });
  assert.strictEqual(win.currentBaseLayerName, 'OSM (каталог)');
  const active = win.document.querySelector('#base-layers-osm .base-layer.active');
  assert.strictEqual(active.dataset.orderKey, 'osm_standard');
});

test('Yandex maps switch the projection and keep centre and zoom', async () => {
  const win = await start();
  await tick(10);
  const map = win.map;
  map.setView([55.75, 37.62], 11);
  win.setLayer('Яндекс Схема', null, { quiet: true });
  assert.strictEqual(win.currentCRS, 'EPSG3395');
  assert.strictEqual(map.options.crs, win.L.CRS.EPSG3395);
  const c = map.getCenter();
  assert.ok(Math.abs(c.lat - 55.75) < 1e-6 && Math.abs(c.lng - 37.62) < 1e-6);
  assert.strictEqual(map.getZoom(), 11);
  win.setLayer('Яндекс Спутник', null, { quiet: true });
  assert.strictEqual(win.currentCRS, 'EPSG3395');
  win.setLayer('OpenStreetMap', null, { quiet: true });
  assert.strictEqual(win.currentCRS, 'EPSG3857');
  assert.strictEqual(map.getZoom(), 11);
  assert.ok(Math.abs(map.getCenter().lat - 55.75) < 1e-6);
  assert.strictEqual(win.document.getElementById('sb-layer').textContent, 'OpenStreetMap');
});

test('user maps: refusals, escaping, a stored "custom:" name restores the map, Locus import', async () => {
  const win = await start({
    storage: {
      'ovd-custom-layers': JSON.stringify([{ name: EVIL, url: 'https://u/{z}/{x}/{y}.png', maxZoom: 15, id: 7 }]),
    },
  });
  await tick(10);
  const doc = win.document;
  const toasts = [];
  win.setToastSink((m) => toasts.push(m));
  assert.strictEqual(doc.querySelector('#custom-layers-list img'), null);
  assert.strictEqual(doc.querySelector('#custom-layers-list .base-layer-name').textContent, EVIL);
  doc.getElementById('custom-layer-name').value = 'Карта';
  doc.getElementById('custom-layer-url').value = 'https://x/{z}/{x}.png';
  win.addCustomLayer();
  assert.strictEqual(toasts.pop(), '⚠ URL должен содержать {x}, {y}, {z}');
  doc.getElementById('custom-layer-url').value = '';
  win.addCustomLayer();
  assert.strictEqual(toasts.pop(), '⚠ Укажите название и URL');
  win.setLayer('custom:' + EVIL, null, { quiet: true });
  assert.strictEqual(win.currentBaseLayerName, 'custom:' + EVIL);
  assert.strictEqual(doc.getElementById('sb-layer').textContent, EVIL);
  win.importLocusXml(
    '<map><name>Локус</name><url>https://l/{$zoom}/{$x}/{$y}.png</url><max_zoom>16</max_zoom><tms>TRUE</tms></map>',
    'a.xml'
  );
  assert.strictEqual(toasts.pop(), '✓ Импортирована карта: Локус');
  const stored = JSON.parse(win.localStorage.getItem('ovd-custom-layers'));
  assert.deepStrictEqual(
    [stored[1].url, stored[1].maxZoom, stored[1].tms, stored[1].subdomains],
    ['https://l/{z}/{x}/{y}.png', 16, true, 'abc']
  );
  win.importLocusXml('<map><url>https://l/{z}/{x}.png</url></map>', 'b.xml');
  assert.strictEqual(toasts.pop(), '⚠ URL в XML не содержит {x}, {y}, {z}');
});

test('hiding a built-in map holds for its catalogue twin; showing the last one ends the mode', async () => {
  const win = await start();
  await tick(10);
  const toasts = [];
  win.setToastSink((m) => toasts.push(m));
  win.toggleLayerHidden('OpenTopoMap');
  assert.strictEqual(toasts.pop(), 'Карта скрыта');
  const keys = () =>
    Array.from(win.document.querySelectorAll('#base-layers-osm .base-layer')).map((r) => r.dataset.orderKey);
  assert.ok(!keys().includes('OpenTopoMap'));
  win.showHiddenLayersManager();
  assert.ok(keys().includes('OpenTopoMap'));
  assert.ok(win.document.querySelector('#base-layers-osm .layer-hidden'));
  win.setTileCatalog(
    win.normalizeCatalog({
      base: [{ key: 'opentopomap', label: 'OTM', url: 'https://o/{z}/{x}/{y}.png' }],
      overlays: [],
    })
  );
  assert.strictEqual(win.isLayerHidden('opentopomap', JSON.parse(win.localStorage.getItem('ovd-hidden-layers'))), true);
  win.toggleLayerHidden('opentopomap');
  assert.strictEqual(toasts.pop(), 'Карта показана');
  assert.strictEqual(win.localStorage.getItem('ovd-hidden-layers'), '[]');
  assert.strictEqual(win.document.getElementById('btn-show-hidden-layers').getAttribute('aria-pressed'), 'false');
  win.showHiddenLayersManager();
  assert.strictEqual(toasts.pop(), 'Нет скрытых карт');
});

function fakeHost(files) {
  return {
    invoke: async (cmd) => {
      if (cmd === 'get_app_version') return '0.9.44';
      throw new Error('нет команды ' + cmd);
    },
    event: { listen: async () => () => {} },
    fs: {
      exists: async (p) => p in files || p === '/w/maps',
      readDir: async () =>
        Object.keys(files)
          .filter((p) => p.startsWith('/w/maps/'))
          .map((p) => ({ name: p.slice(8), isFile: true })),
      stat: async (p) => ({ size: files[p] }),
      mkdir: async () => {},
    },
    dialog: {},
  };
}

test('offline cards and layer rows show file names escaped', async () => {
  const evilName = 'a<b>"x"' + EVIL + '.sqlitedb';
  const files = { ['/w/maps/' + evilName]: 3 * 1024 * 1024, '/w/maps/notes.txt': 1 };
  const win = await start({
    host: fakeHost(files),
    storage: { 'ovd-offline-map-sources': JSON.stringify([{ path: '/elsewhere/gone.mbtiles', name: 'gone.mbtiles' }]) },
  });
  await tick(10);
  win.setAppDataPath('/w');
  await win.scanOfflineMaps();
  const doc = win.document;
  const cards = doc.querySelectorAll('#offline-map-list .offline-card');
  assert.strictEqual(cards.length, 2);
  assert.strictEqual(doc.querySelector('#offline-map-list img'), null);
  assert.strictEqual(cards[0].querySelector('.offline-card-name').textContent, evilName);
  assert.strictEqual(cards[0].querySelector('.offline-card-meta').textContent, '3.0 МБ · папка приложения');
  assert.strictEqual(cards[1].querySelector('.offline-card-meta').textContent, 'файл не найден');
  assert.strictEqual(cards[1].querySelector('[data-offline-toggle]').disabled, true);
  const rows = doc.querySelectorAll('#offline-layers-list .offline-layer-row');
  assert.strictEqual(rows.length, 2);
  assert.strictEqual(doc.querySelector('#offline-layers-list img'), null);
  assert.strictEqual(rows[1].querySelector('span').textContent, 'gone (нет файла)');
  assert.strictEqual(doc.getElementById('offline-layers-section').style.display, '');
  assert.strictEqual(win.__pwned, undefined);
});

test('map keys: a map without its key says so; a key typed in the settings is stored and reaches the tile address', async () => {
  const storage = { 'ovd-tile-sources': JSON.stringify({ hosts: { thunderforest: 'http://127.0.0.1:9/tf' } }) };
  const win = await start({ storage });
  await tick(30);
  const toasts = [];
  win.setToastSink((m) => toasts.push(m));
  const doc = win.document;
  const rows = ['TF Outdoors', 'LoMaps', 'TF Transport', 'TF Велосипед'];
  for (const name of rows) {
    win.setLayer(name, null, {});
    assert.strictEqual(win.currentBaseLayerName, 'OpenStreetMap', name);
  }
  assert.deepStrictEqual(toasts, [
    'Для карты «TF Outdoors» нужен ключ Thunderforest: укажите его в настройках, раздел «Кэш карт»',
    'Для карты «LoMaps» нужен ключ LoMaps: укажите его в настройках, раздел «Кэш карт»',
    'Для карты «TF Transport» нужен ключ Thunderforest: укажите его в настройках, раздел «Кэш карт»',
    'Для карты «TF Велосипед» нужен ключ Thunderforest: укажите его в настройках, раздел «Кэш карт»',
  ]);
  const a = doc.getElementById('setting-tile-key-a');
  const b = doc.getElementById('setting-tile-key-b');
  assert.deepStrictEqual([a.type, b.type, a.value, b.value], ['password', 'password', '', '']);
  a.value = ' 0123456789abcdef0123456789abcdef ';
  a.dispatchEvent(new win.Event('change'));
  const stored = JSON.parse(win.localStorage.getItem('ovd-tile-sources'));
  assert.deepStrictEqual(stored.keys, { thunderforestA: '0123456789abcdef0123456789abcdef', thunderforestB: '' });
  assert.strictEqual(stored.hosts.thunderforest, 'http://127.0.0.1:9/tf');
  assert.strictEqual(a.value, '0123456789abcdef0123456789abcdef');
  win.setLayer('TF Outdoors', null, { quiet: true });
  assert.strictEqual(win.currentBaseLayerName, 'TF Outdoors');
  assert.strictEqual(
    win.getTileUrl('TF Outdoors', 1, 2, 3),
    'http://127.0.0.1:9/tf/outdoors/3/1/2.png?apikey=0123456789abcdef0123456789abcdef'
  );
  assert.strictEqual(win.getTileUrl('LoMaps', 1, 2, 3), null);
  // A new key rebuilds the shown map with it.
  a.value = 'fedcba9876543210fedcba9876543210';
  a.dispatchEvent(new win.Event('change'));
  assert.match(win.currentBaseLayer()._url, /apikey=fedcba9876543210fedcba9876543210$/);
});

test("an unreachable catalogue ends the overlay list's loading state and the refresh names the cause", async () => {
  const cases = [
    [
      async () => {
        throw new TypeError('Load failed');
      },
      'сервер каталога карт недоступен',
    ],
    [async () => ({ ok: false, status: 503, json: async () => ({}) }), 'сервер ответил HTTP 503'],
  ];
  for (const [fetch, cause] of cases) {
    const win = await wholePage({
      console: quiet,
      before(w) {
        w.fetch = fetch;
      },
    });
    await tick(30);
    assert.strictEqual(
      win.document.querySelector('#overlay-layer-list .layer-placeholder').textContent,
      'Каталог не загружен: ' + cause
    );
    const toasts = [];
    win.setToastSink((m) => toasts.push(m));
    await win.refreshTileCatalog();
    assert.deepStrictEqual(toasts, ['Обновление каталога...', 'Ошибка обновления каталога: ' + cause]);
  }
});

test('a refresh whose answer is no catalogue, has no map or does not parse keeps the catalogue the page has', async () => {
  const good = {
    base: [{ key: 'osm_standard', label: 'OSM (каталог)', url: 'https://c/{z}/{x}/{y}.png' }],
    overlays: [],
  };
  let answer = null;
  const win = await wholePage({
    console: quiet,
    before(w) {
      w.fetch = async () => (answer ? answer() : { ok: true, status: 200, text: async () => JSON.stringify(good) });
    },
  });
  await tick(30);
  assert.strictEqual(win.tileCatalog.base.length, 1);
  const cases = [
    [{ pad: 'x'.repeat(1000) }, 'ответ сервера — не каталог карт'],
    [{ base: [], overlays: [{ nolabel: 1 }] }, 'в ответе сервера нет ни одной карты'],
    ['{"base":[{"key":"osm_standard","label":"OSM', 'сервер каталога карт прислал ответ, который не читается'],
  ];
  for (const [body, cause] of cases) {
    answer = () => ({
      ok: true,
      status: 200,
      text: async () => (typeof body === 'string' ? body : JSON.stringify(body)),
    });
    const toasts = [];
    win.setToastSink((m) => toasts.push(m));
    await win.refreshTileCatalog();
    assert.deepStrictEqual(toasts, ['Обновление каталога...', 'Ошибка обновления каталога: ' + cause]);
    assert.strictEqual(win.tileCatalog.base.map((e) => e.label).join(' | '), 'OSM (каталог)', cause);
  }
});
