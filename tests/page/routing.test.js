'use strict';
// Road routing: names, durations and the router's answer as data, and the
// window in a DOM against a stub map and a stub router.
const test = require('node:test');
const assert = require('node:assert/strict');

const { featurePage } = require('./lib/page-modules');

// The page's values are of its own realm: compared as plain data.
const plain = (v) => structuredClone(v);
const deq = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);

const html = `<div id="route-pick-hint"><span id="route-pick-hint-text"></span></div>
<input id="setting-color-osrm" value="#123456"><div id="search-results" class="has-results"></div>
<div class="modal-overlay" id="modal-routing"><div class="modal" id="modal-routing-win"><div class="modal-header"></div>
<input id="route-from-input"><button id="route-pick-a"></button><button id="route-swap"></button>
<input id="route-to-input"><button id="route-pick-b"></button><button id="route-build"></button><button id="route-clear"></button>
<div id="route-draft-status" hidden></div><div id="routing-info" hidden><span id="routing-distance"></span><span id="routing-duration"></span><span id="routing-speed"></span></div>
<div id="routing-list"></div></div></div><div id="map"></div>`;

// A map and layers that remember what is on the map.
const onMap = new Set();
const calls = { toasts: [], fits: [], tracks: [], opened: [] };
const layer = (extra) => ({
  addTo(m) {
    m.addLayer(this);
    return this;
  },
  setStyle(s) {
    this.style = { ...this.style, ...s };
    return this;
  },
  bringToFront() {
    return this;
  },
  ...extra,
});
// Leaflet's factories the routing draws with, recording styles and padding.
const leafletStandIns = {
  divIcon: (o) => o,
  polyline: (coords, style) => layer({ coords, style }),
  marker: (ll, o) =>
    layer({
      ll,
      o,
      bindTooltip(t) {
        this.tip = t;
        return this;
      },
      setTooltipContent(t) {
        this.tip = t;
      },
    }),
  layerGroup: (items = []) =>
    layer({
      items,
      clearLayers() {
        this.items = [];
      },
      getLayers() {
        return this.items;
      },
      addLayer(l) {
        this.items.push(l);
      },
    }),
  latLngBounds: (c) => ({
    coords: c,
    pad(p) {
      this.p = p;
      return this;
    },
  }),
};
const handlers = {};
let win;
const map = {
  getCenter: () => ({ lat: 55.75, lng: 37.6 }),
  addLayer(l) {
    onMap.add(l);
    if (l.items === undefined) return;
  },
  removeLayer(l) {
    onMap.delete(l);
  },
  hasLayer: (l) => onMap.has(l),
  fitBounds: (b, o) => calls.fits.push([b, o]),
  getContainer: () => win.document.getElementById('map'),
  on: (n, f) => (handlers[n] = f),
};
// layerGroup's addTo puts the group on the map; its children go with it.

let router = () => ({ code: 'NoRoute' });
const routed = [];
const fetch = (url, opts) => {
  routed.push({ url, signal: opts.signal });
  const aborted = new Promise((resolve, reject) =>
    opts.signal.addEventListener('abort', () => reject(new Error('aborted')))
  );
  return Promise.race([Promise.resolve(router(url, opts)), aborted]).then((body) => ({
    ok: true,
    status: 200,
    json: async () => body,
  }));
};
const line = (...pts) => ({ coordinates: pts.map(([lat, lon]) => [lon, lat]) });
const answer = (n) => ({
  code: 'Ok',
  routes: Array.from({ length: n }, (_, i) => ({
    distance: 125300 + i * 1000,
    duration: 3599 + i * 60,
    geometry: line([55.7, 37.6], [56, 36 - i], [56.26, 34.33]),
  })),
});

let R;
let W;
const ready = (async () => {
  // The page's timers are this process's: a test's mocked clock reaches the router's deadline.
  const page = await featurePage(html, { ovdHost: { config: { osrmBase: 'http://127.0.0.1:9/osrm' } }, fetch });
  win = page.window;
  R = await page.import('ui/routing/routing-model.js');
  W = await page.import('ui/routing/road-routing.js');
  Object.assign(win.L, leafletStandIns);
  (await page.import('ui/shell/services.js')).setToastSink((m) => calls.toasts.push(m));
  (await page.import('ui/search/page.js')).setSearchPageParts({
    map: () => map,
    openModal: (id) => {
      calls.opened.push(id);
      win.document.getElementById(id).classList.add('open');
    },
    createTrackFromPoints: (pts, name, o) => {
      const t = { id: 7, points: pts, name, ...o };
      calls.tracks.push(t);
      return t;
    },
  });
  // The search's geocoder, a feature of its own, as it registers.
  (await page.import('ui/shell/features.js')).registerFeature('search', {
    geocode: async (q, limit) =>
      q === 'Ржев' && limit === 1 ? [{ lat: '56.26', lon: '34.33', display_name: 'Ржев, Тверская область' }] : [],
  });
  W.mountRouting();
})();
const $ = (s) => win.document.querySelector(s);
const names = () => [...win.document.querySelectorAll('.routing-route-name')].map((e) => e.textContent);

test('durations, speeds, labels and names', async () => {
  await ready;
  const durations = [
    [3599, '1 ч 0 мин'],
    [59, '1 мин'],
    [29, '0 мин'],
    [7260, '2 ч 1 мин'],
    [5400, '1 ч 30 мин'],
  ];
  for (const [s, text] of durations) assert.equal(R.formatOsrmDuration(s), text, String(s));
  assert.equal(R.speedText(100000, 0), '—');
  assert.equal(R.speedText(100000, 3600), '100');
  assert.equal(R.routeSummary({ distance: 125300, duration: 3599 }), '125.3 км · 1 ч 0 мин · 125 км/ч');
  const labels = [
    ['Ржев, Тверская область', 'Ржев'],
    ['Ржев (56.2600, 34.3300)', 'Ржев'],
    ['  ', 'A'],
    ['(1, 2)', 'A'],
    ['Дом 5 (у реки) ', 'Дом 5'],
  ];
  for (const [text, short] of labels) assert.equal(R.shortRouteLabel(text, 'A'), short, text);
  assert.equal(R.buildOsrmRouteName('Ржев (56.2, 34.3)', '', 2, 3), 'Ржев → B · вариант 2');
  assert.equal(R.buildOsrmRouteName('', 'Тверь', 1, 1), 'A → Тверь');
  const fields = [
    ['55.7, 37.6', { lat: 55.7, lng: 37.6 }],
    ['-33.9,151.2', { lat: -33.9, lng: 151.2 }],
    ['95, 37', null],
    ['55.7, 181', null],
    ['Ржев', null],
    ['55.7 37.6', null],
  ];
  for (const [text, want] of fields) deq(R.parseLatLngField(text), want, text);
  assert.equal(
    R.osrmUrl('http://h/osrm/', { lat: 1.5, lng: 2 }, { lat: 3, lng: 4.25 }),
    'http://h/osrm/route/v1/driving/2,1.5;4.25,3?overview=full&geometries=geojson&alternatives=true'
  );
});

test('an answer becomes records: colours, variants, short lines dropped', async () => {
  await ready;
  const ctx = {
    nextId: 4,
    fromLabel: 'А',
    toLabel: 'Б',
    from: { lat: 1, lng: 2 },
    to: { lat: 3, lng: 4 },
    color: '#123456',
  };
  const a = answer(7);
  a.routes[3].geometry = line([1, 2]);
  const got = R.routesFromAnswer(a, ctx);
  deq(
    got.routes.map((r) => [r.id, r.color, r.name]),
    [
      [4, '#123456', 'А → Б · вариант 1'],
      [5, '#4adf7a', 'А → Б · вариант 2'],
      [6, '#df7a4a', 'А → Б · вариант 3'],
      [7, '#df4a4a', 'А → Б · вариант 5'],
      [8, '#4adfe0', 'А → Б · вариант 6'],
      [9, '#4adf7a', 'А → Б · вариант 7'],
    ]
  );
  assert.equal(got.nextId, 10);
  deq(got.routes[0].coords[0], [55.7, 37.6]);
  for (const bad of [
    { code: 'NoRoute', routes: [] },
    { code: 'Ok', routes: [] },
    { code: 'Ok', routes: [{ geometry: line([1, 2]) }] },
    null,
    'Ok',
  ]) {
    assert.equal(R.routesFromAnswer(bad, ctx), null, JSON.stringify(bad));
  }
});

test('a typed pair and a geocoded name give three routes, the first active and fitted', async () => {
  await ready;
  router = () => answer(3);
  $('#route-from-input').value = '55.7, 37.6';
  $('#route-from-input').dispatchEvent(new win.Event('input'));
  $('#route-to-input').value = 'Ржев';
  $('#route-to-input').dispatchEvent(new win.Event('input'));
  await W.calculateOsrmRoute();
  assert.equal(
    routed.at(-1).url,
    'http://127.0.0.1:9/osrm/route/v1/driving/37.6,55.7;34.33,56.26?overview=full&geometries=geojson&alternatives=true'
  );
  assert.equal($('#route-to-input').value, 'Ржев (56.2600, 34.3300)');
  deq(names(), ['55.7 → Ржев · вариант 1', '55.7 → Ржев · вариант 2', '55.7 → Ржев · вариант 3']);
  const st = W.osrmState;
  assert.equal(st.activeId, st.items[0].id);
  deq(
    st.items.map((r) => r.color),
    ['#123456', '#4adf7a', '#df7a4a']
  );
  assert.equal(calls.toasts.at(-1), '✓ Построено 3 варианта маршрута');
  assert.equal(calls.fits.at(-1)[0].p, 0.05);
  assert.equal($('#routing-distance').textContent, '125.3 км');
  assert.equal($('#routing-duration').textContent, '1 ч 0 мин');
  assert.equal($('#routing-info').hidden, false);
  assert.equal(st.items[0].lineLayer.style.opacity, 0.95);
  assert.equal(st.items[1].lineLayer.style.dashArray, '12 8');
  assert.ok(onMap.has(st.items[0].markersLayer), 'flags of the active route');
  assert.ok(!onMap.has(st.items[1].markersLayer));
  assert.equal($('#route-draft-status').hidden, true);
  assert.equal(win.osrmState, st, 'published for the widgets');
});

test('a newer request drops the older answer; a stalled router times out', async (t) => {
  await ready;
  let release;
  router = (url) => (url.includes('37.6,55.7;') ? new Promise((r) => (release = r)) : answer(1));
  W.clearOsrmRoute();
  const before = W.osrmState.items.length;
  W.setRoutePoint('A', 55.7, 37.6, 'Старт');
  W.setRoutePoint('B', 57, 35, 'Торжок');
  await new Promise((r) => setTimeout(r, 5));
  const slowSignal = routed.at(-1).signal;
  const slow = Promise.resolve();
  W.setRoutePoint('A', 55.8, 37.5, 'Другой старт');
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(slowSignal.aborted, true);
  release(answer(2));
  await slow;
  assert.equal(W.osrmState.items.length, before + 1, 'the late answer added nothing');
  assert.equal(names()[0], 'Другой старт → Торжок');

  t.mock.timers.enable({ apis: ['setTimeout'] });
  router = () => new Promise(() => {});
  const stalled = W.calculateOsrmRoute();
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  assert.equal(calls.toasts.at(-1), 'Строим маршрут...');
  t.mock.timers.tick(R.OSRM_TIMEOUT_MS);
  await stalled;
  assert.equal(calls.toasts.at(-1), 'Ошибка запроса маршрута');
  router = () => ({ code: 'NoRoute', routes: [] });
  t.mock.timers.reset();
  await W.calculateOsrmRoute();
  assert.equal(calls.toasts.at(-1), 'Маршрут не найден');
});

test('hiding, deleting, clearing; the draft returns over an old route', async () => {
  await ready;
  W.clearOsrmRoute();
  router = () => answer(1);
  W.setRoutePoint('A', 55.7, 37.6, 'А');
  W.setRoutePoint('B', 56, 36, 'Б');
  await new Promise((r) => setTimeout(r, 5));
  const [only] = W.osrmState.items;
  assert.equal(W.osrmState.items.length, 1);
  assert.equal(calls.toasts.at(-1), '✓ Маршрут построен');
  W.toggleOsrmRouteVisible(only.id);
  assert.equal(W.osrmState.activeId, null);
  deq(
    [$('#routing-distance').textContent, $('#routing-duration').textContent, $('#routing-speed').textContent],
    ['—', '—', '—']
  );
  assert.equal($('#routing-info').hidden, true);
  assert.match($('#routing-list').textContent, /скрыт/);
  assert.ok(!onMap.has(only.routeLayer));
  W.toggleOsrmRouteVisible(only.id);
  assert.equal(W.osrmState.activeId, only.id);
  W.setRoutePoint('A', 55.9, 37.9, 'Новый старт');
  await new Promise((r) => setTimeout(r, 5));
  W.deleteOsrmRoute(W.osrmState.items[0].id);
  W.routePickAt({ lat: 1, lng: 1 });
  $('#route-to-input').value = 'x';
  $('#route-to-input').dispatchEvent(new win.Event('input'));
  assert.equal($('#route-draft-status').hidden, false, 'an edited draft over the remaining route');
  W.clearOsrmRoute();
  assert.equal(W.osrmState.items.length, 0);
  assert.equal($('#route-from-input').value, '');
  assert.match($('#routing-list').textContent, /Маршрутов пока нет/);
  assert.equal(W.getOsrmDraftTemporaryLayer(), null);
});

test('search results and picks set the ends', async () => {
  await ready;
  W.clearOsrmRoute();
  win.document.getElementById('modal-routing').classList.remove('open');
  W.setRoutePoint('B', 56.86, 35.9, 'Тверь');
  assert.equal(calls.opened.at(-1), 'modal-routing');
  assert.equal(calls.toasts.at(-1), 'Финиш задан: Тверь');
  assert.equal($('#search-results').classList.contains('has-results'), false);
  assert.equal(win.routePickMode, null);
  W.clearOsrmRoute();
  W.setRoutePoint('A', 56.26, 34.33, 'Ржев');
  assert.equal(calls.toasts.at(-1), 'Старт задан. Укажите финиш на карте');
  assert.equal(win.routePickMode, 'B');
  assert.ok($('#route-pick-hint').classList.contains('open'));
  assert.equal($('#route-pick-hint-text').textContent, 'Выберите ФИНИШ на карте');
  assert.equal(W.cancelRoutePick(true), true);
  assert.equal(calls.toasts.at(-1), 'Выбор точки маршрута отменён');
  assert.equal(W.routePickAt({ lat: 1, lng: 2 }), false, 'no pick running');
  W.clearOsrmRoute();
  assert.equal(W.startRoutePick('A'), true);
  handlers.click({ latlng: { lat: 55.123456, lng: 37.654321 } });
  assert.equal($('#route-from-input').value, '55.12346, 37.65432');
  assert.equal(calls.toasts.at(-1), 'Старт выбран. Теперь укажите финиш');
  assert.equal(W.routePickAt({ lat: 55.2, lng: 37.7 }, 'wp1'), true);
  handlers.click({ latlng: { lat: 0, lng: 0 } });
  assert.equal($('#route-to-input').value, 'wp1', 'the click that a waypoint took is not taken twice');
  assert.equal(calls.toasts.at(-1), 'Старт и финиш выбраны');
  assert.equal(win.routePickMode, null);
  W.swapRouteEndpoints();
  assert.equal($('#route-from-input').value, 'wp1');
  assert.equal(calls.toasts.at(-1), 'Старт и финиш обменены');
});

test('a route saved as a track, and ends that follow a renamed waypoint', async () => {
  await ready;
  W.clearOsrmRoute();
  router = () => answer(1);
  W.setRoutePoint('A', 55.7, 37.6, 'wp1');
  W.setRoutePoint('B', 56, 36, 'Дача');
  await new Promise((r) => setTimeout(r, 5));
  const r = W.osrmState.items[0];
  const t = W.saveOsrmRouteAsTrack(r.id);
  assert.equal(t.name, 'wp1 → Дача');
  deq([t.color, t.width, t.pointSize], ['#123456', 4, 0]);
  deq(t.points[0], { lat: 55.7, lng: 37.6 });
  assert.equal(calls.toasts.at(-1), 'Маршрут сохранён как трек');
  assert.equal(W.osrmState.items.length, 1, 'the road route stays');
  const marker = { wpData: { name: 'Старт у дома' }, getLatLng: () => ({ lat: 55.700001, lng: 37.6 }) };
  W.syncOsrmWaypointReferences(marker, 'wp1');
  assert.equal(r.fromLabel, 'Старт у дома');
  assert.equal(r.name, 'Старт у дома → Дача');
  assert.equal($('#route-from-input').value, 'Старт у дома');
  r.name = 'Поездка';
  W.syncOsrmWaypointReferences(
    { wpData: { name: 'Дом' }, getLatLng: () => ({ lat: 55.7, lng: 37.6 }) },
    'Старт у дома'
  );
  assert.equal(r.name, 'Дом → Дача', 'a name without the old one is built afresh');
  W.syncOsrmWaypointReferences({ wpData: { name: 'Далеко' }, getLatLng: () => ({ lat: 55.8, lng: 37.6 }) }, 'Дом');
  assert.equal(r.fromLabel, 'Дом', 'a waypoint elsewhere changes nothing');
});
