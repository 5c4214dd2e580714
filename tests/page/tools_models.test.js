'use strict';
// The context menus' rows, the external-map links, the player's bearings,
// speeds and window texts, the ruler's lengths and words, and the clear
// window's items, as plain data.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { modulePage } = require('./lib/page-modules');

const ROOT = path.join(__dirname, '..', '..');

// The models are plain data; the menus and the external maps are linked
// with the page below them, in a page of their own.
const load = (f) => import(path.join(ROOT, 'ui/tools', f));
const page = modulePage(['node_modules/leaflet/dist/leaflet.js'], { dom: true });
const loadLinked = async (f) => (await page).import('ui/tools/' + f);

// Reference great-circle distance on the sphere of 6,371 km.
function refHaversine(a, b) {
  const r = Math.PI / 180;
  const h =
    Math.sin(((b.lat - a.lat) * r) / 2) ** 2 +
    Math.cos(a.lat * r) * Math.cos(b.lat * r) * Math.sin(((b.lng - a.lng) * r) / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.sqrt(h));
}

test('external-map links for each kind, with 7 decimals, encoded values and the zoom of the kind', async () => {
  const M = await loadLinked('external-maps.js');
  const hosts = M.mapHosts({});
  const p = { lat: 55.7558, lng: 37.6173 };
  const rows = [
    ['yandex-map', p, 'https://yandex.ru/maps/?ll=37.6173000%2C55.7558000&z=17&pt=37.6173000%2C55.7558000%2Cpm2rdm'],
    [
      'yandex-panorama',
      p,
      'https://yandex.ru/maps/?ll=37.6173000%2C55.7558000&z=18&l=stv%2Csta&panorama%5Bpoint%5D=37.6173000%2C55.7558000&pt=37.6173000%2C55.7558000%2Cpm2rdm',
    ],
    ['google-map', p, 'https://www.google.com/maps/search/?api=1&query=55.7558000%2C37.6173000'],
    ['google-streetview', p, 'https://www.google.com/maps/@?api=1&map_action=pano&viewpoint=55.7558000%2C37.6173000'],
    [
      'google-map',
      { lat: -33.8688197, lon: 151.2092955 },
      'https://www.google.com/maps/search/?api=1&query=-33.8688197%2C151.2092955',
    ],
    [
      'yandex-map',
      { lat: 0, lng: -180 },
      'https://yandex.ru/maps/?ll=-180.0000000%2C0.0000000&z=17&pt=-180.0000000%2C0.0000000%2Cpm2rdm',
    ],
    ['osm', p, null],
    ['yandex-map', { lat: 90.0001, lng: 0 }, null],
    ['google-map', { lat: 10, lng: 180.5 }, null],
    ['google-map', { lat: NaN, lng: 1 }, null],
    ['google-map', null, null],
  ];
  for (const [kind, pos, want] of rows)
    assert.equal(M.buildWaypointExternalMapUrl(kind, pos, hosts), want, kind + ' ' + JSON.stringify(pos));
  // The build's hosts (the stand-in of a test build), a trailing slash dropped.
  const test = M.mapHosts({
    yandexMapsBase: 'http://127.0.0.2:24000/yandex/',
    googleMapsBase: 'http://127.0.0.2:24000/google',
  });
  assert.equal(
    M.buildWaypointExternalMapUrl('yandex-map', p, test).split('?')[0],
    'http://127.0.0.2:24000/yandex/maps/'
  );
  assert.equal(
    M.buildWaypointExternalMapUrl('google-streetview', p, test).split('?')[0],
    'http://127.0.0.2:24000/google/maps/@'
  );
  assert.deepEqual(M.mapHosts({ yandexMapsBase: 'javascript:alert(1)' }), M.DEFAULT_MAP_HOSTS);
  assert.equal(M.externalMapTitle('google-streetview'), 'Google Street View');
  assert.equal(M.externalMapTitle('nope'), 'Карта точки');
  assert.equal(M.placeTitle('yandex-map', 'wp 1', 55.7558, 37.6173), 'Яндекс Карты · wp 1 · 55.7558000, 37.6173000');
  assert.equal(M.placeTitle('google-map', '', 1, 2), 'Google Maps · 1.0000000, 2.0000000');
});

test('menu rows by target and state', async () => {
  const C = await loadLinked('context-menus.js');
  // The page's arrays and objects, compared as plain data.
  const labels = (rows) => Array.from(rows, (r) => (r.sep ? '—' : r.label));
  assert.deepEqual(labels(C.menuRows('waypoint', {})), [
    'Свойства',
    'Двигать',
    'Центрировать',
    'Копировать координаты',
    '—',
    'Яндекс Карты',
    'Яндекс Панорама',
    'Google Maps',
    'Street View',
    '—',
    'Удалить',
  ]);
  assert.deepEqual(
    Array.from(
      C.menuRows('waypoint', {}).filter((r) => r.danger),
      (r) => r.action
    ),
    ['delete']
  );
  const base = [
    'Добавить точку здесь',
    'Центрировать карту',
    'Копировать координаты',
    'Измерить расстояние отсюда',
    '—',
    'Яндекс Карты здесь',
    'Яндекс Панорама здесь',
    'Google Maps здесь',
    'Street View здесь',
  ];
  const rows = [
    [{}, base],
    [{ routeUndo: true }, [...base, 'Убрать последнюю точку маршрута']],
    [{ roadRouting: true }, [...base, '—', '🟢 Маршрут отсюда', '🔴 Маршрут сюда']],
    [
      { routeUndo: true, roadRouting: true },
      [...base, 'Убрать последнюю точку маршрута', '—', '🟢 Маршрут отсюда', '🔴 Маршрут сюда'],
    ],
  ];
  for (const [state, want] of rows) assert.deepEqual(labels(C.menuRows('map', state)), want, JSON.stringify(state));
  assert.equal(C.menuRows('map', { routeUndo: true }).find((r) => r.action === 'undo-route').id, 'ctx-undo-route');
  assert.deepEqual(Array.from(C.menuRows('elsewhere', {})), []);
  const places = [
    [[100, 100, 1280, 800], { x: 100, y: 100 }],
    [[1200, 700, 1280, 800], { x: 1060, y: 460 }],
    [[5, 790, 1280, 800], { x: 5, y: 460 }],
    [[100, 100, 200, 300], { x: 0, y: 0 }],
  ];
  for (const [args, want] of places) assert.deepEqual({ ...C.menuPosition(...args) }, want, args.join(','));
  assert.equal(C.coordsText(55.755812, -37.6), '55.75581, -37.60000');
});

test('player: bearing, turning the short way, speeds and steps due, cursor preferences', async () => {
  const P = await load('player-model.js');
  const pts = [
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0.00000005 },
    { lat: 0, lng: 1 },
    { lat: 1, lng: 1 },
  ];
  const bearings = [
    [0, 90], // the standing points and one under 1e-7° are skipped
    [3, 0],
    [4, 42], // the last point: no point ahead, the fallback
  ];
  for (const [i, want] of bearings) assert.ok(Math.abs(P.playerBearingAt(pts, i, 42) - want) < 1e-9, 'point ' + i);
  const still = Array.from({ length: 60 }, () => ({ lat: 10, lng: 10 }));
  still.push({ lat: 11, lng: 10 });
  assert.equal(P.playerBearingAt(still, 0, 17), 17, 'the next moving point is beyond 49 points');
  assert.equal(P.playerBearingAt(still, 11, 17), 0, 'exactly 49 points ahead is looked at');
  assert.equal(P.playerBearingAt(still, 0), 0);
  const turns = [
    [350, 10, 370],
    [359, 1, 361],
    [10, 350, -10],
    [720, 90, 810],
    [-90, 180, -180],
    [0, 180, 180],
  ];
  for (const [from, to, want] of turns) assert.equal(P.turnTo(from, to), want, from + '→' + to);
  for (const [v, want] of [
    ['50', 2],
    ['1', 100],
    ['x', 100],
    ['99', 2],
    ['0', 100],
    ['25', 4],
  ])
    assert.equal(P.playerPeriod(v), want, v);
  // At 50× a 4 ms tick takes two points; a late tick takes every point due.
  for (const [elapsed, period, want] of [
    [4, 2, 2],
    [3.9, 2, 1],
    [1.9, 2, 0],
    [100, 2, 50],
    [0, 2, 0],
    [-5, 2, 0],
    [10, 0, 0],
  ]) {
    assert.equal(P.stepsDue(elapsed, period), want, elapsed + '/' + period);
  }
  const prefs = [
    [null, { trackColor: true, color: '#ff6a00', size: 32 }],
    ['{"size":100}', { trackColor: true, color: '#ff6a00', size: 64 }],
    ['{"size":4,"color":"red","trackColor":false}', { trackColor: false, color: '#ff6a00', size: 16 }],
    ['{"size":"40","color":"#12AB34"}', { trackColor: true, color: '#12AB34', size: 40 }],
    ['{"size":"big","trackColor":0}', { trackColor: true, color: '#ff6a00', size: 32 }],
    ['not json', { trackColor: true, color: '#ff6a00', size: 32 }],
  ];
  for (const [raw, want] of prefs) assert.deepEqual(P.readCursorPrefs(raw), want, String(raw));
  assert.equal(P.cursorColor({ trackColor: true, color: '#000000' }, { color: '#123456' }), '#123456');
  assert.equal(P.cursorColor({ trackColor: true, color: '#000000' }, {}), '#ff6a00');
  assert.equal(P.cursorColor({ trackColor: false, color: '#000000' }, { color: '#123456' }), '#000000');
  const svg = P.playerArrowSvg('#abcdef', 40);
  assert.match(svg, /M50 6 L81\.7 94 L57\.9 80\.8 L50 86\.1 L42\.1 80\.8 L18\.3 94 Z/);
  assert.match(svg, /stroke-width="7\.9"/);
  assert.match(svg, /width="40"/);
});

test('player window texts: speed from the point or from times, altitude, distance, progress', async () => {
  const P = await load('player-model.js');
  const track = {
    name: '  ',
    points: [
      { lat: 55, lng: 37 },
      { lat: 55.001, lng: 37 },
      { lat: 55.002, lng: 37 },
      { lat: 55.003, lng: 37 },
    ],
    pointsData: [
      { time: '2024-05-01T10:00:00Z', ele: 151.6 },
      { time: '2024-05-01T10:00:10Z' },
      { speed: 5, time: '2024-05-01T10:00:10Z', ele: '' },
      {},
    ],
  };
  const d01 = refHaversine(track.points[0], track.points[1]);
  const rows = [
    [0, { name: 'Трек', point: 'точка 1 из 4 · 0%', speed: '—', ele: '152 м' }],
    [1, { point: 'точка 2 из 4 · 33%', speed: Math.round((d01 / 10) * 3.6) + ' км/ч', ele: '—' }],
    [2, { point: 'точка 3 из 4 · 67%', speed: '18 км/ч' }],
    [3, { point: 'точка 4 из 4 · 100%', speed: '—', time: '—' }],
    [9, { point: 'точка 4 из 4 · 100%' }],
  ];
  for (const [i, want] of rows) {
    const f = P.playerPopupFields(track, i, 1234.5);
    for (const [k, v] of Object.entries(want)) assert.equal(f[k], v, i + ' ' + k);
    assert.equal(f.passed, 'Пройдено: 1.23 км');
  }
  assert.equal(P.playerPopupFields(track, 0, 0).pos, '55.00000, 37.00000');
  assert.match(P.playerPopupFields(track, 0, 0).time, /^01\.05, \d\d:00:00$/);
  // A hostile name enters the window escaped.
  const esc = (v) =>
    String(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  const html = P.playerPopupHtml({ ...track, name: '<img src=x onerror=alert(1)>' }, 0, 0, esc, '#ff6a00');
  assert.ok(!html.includes('<img'), html);
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  const states = [
    [[], 'Старт'],
    [[{ intervalId: 5 }], 'Идёт…'],
    [[{ intervalId: null, paused: true }], 'Продолжить'],
    [[{ intervalId: null, paused: false }], 'Старт'],
    [[{ intervalId: 1 }, { intervalId: null, paused: true }], 'Идёт…'],
  ];
  for (const [players, label] of states)
    assert.equal(P.playerButtonState(players).label, label, JSON.stringify(players));
});

test('ruler: distance text, word forms, legs against the reference haversine, snapping radius', async () => {
  const R = await load('ruler-model.js');
  const texts = [
    [999.94, '999.9 м'],
    [999.96, '1.00 км'],
    [30.5, '30.5 м'],
    [1250, '1.25 км'],
    [0, '0.0 м'],
    [123456.7, '123.46 км'],
    [NaN, ''],
    [Infinity, ''],
  ];
  for (const [m, want] of texts) assert.equal(R.formatRulerDistance(m), want, String(m));
  const counts = [
    [1, 'точка'],
    [2, 'точки'],
    [5, 'точек'],
    [11, 'точек'],
    [12, 'точек'],
    [21, 'точка'],
    [22, 'точки'],
    [111, 'точек'],
    [0, 'точек'],
    [14, 'точек'],
    [104, 'точки'],
  ];
  for (const [n, word] of counts) assert.equal(R.formatPointCount(n), n + ' ' + word);
  const legs = [
    [{ lat: 0, lng: 0 }, { lat: 1, lng: 0 }, 0],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 90],
    [{ lat: 55.7558, lng: 37.6173 }, { lat: 59.9343, lng: 30.3351 }, 320],
    [{ lat: 10, lng: 10 }, { lat: 9, lng: 10 }, 180],
    [{ lat: 0, lng: 10 }, { lat: 0, lng: 9 }, 270],
  ];
  for (const [a, b, deg] of legs) {
    const leg = R.legOf(a, b);
    assert.ok(Math.abs(leg.dist - refHaversine(a, b)) < 1e-6, 'length ' + JSON.stringify([a, b]));
    assert.equal(Math.round(leg.bearing), deg, 'bearing ' + JSON.stringify([a, b]));
    assert.deepEqual(leg.mid, { lat: (a.lat + b.lat) / 2, lng: (a.lng + b.lng) / 2 });
  }
  assert.equal(R.legLabel(R.legOf({ lat: 0, lng: 0 }, { lat: 1, lng: 0 })), '111.19 км · 0°');
  const pts = [
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0.01 },
    { lat: 0.01, lng: 0.01 },
  ];
  assert.ok(Math.abs(R.totalOf(pts) - refHaversine(pts[0], pts[1]) - refHaversine(pts[1], pts[2])) < 1e-6);
  assert.equal(R.addToast(1250, 3, 'point'), '📐 Линейка: 1.25 км · 3 точки · в центр точки');
  assert.equal(R.addToast(0, 1, 'track'), '📐 Линейка: 0.0 м · 1 точка · на линию трека');
  assert.equal(R.addToast(0, 1, null), '📐 Линейка: 0.0 м · 1 точка');
  assert.match(R.previewText(pts.slice(0, 1), pts[1], 'track'), /^1\.11 км · линия трека$/);
  assert.match(R.previewText(pts.slice(0, 2), pts[2], 'point'), /^1\.11 км · всего 2\.22 км · центр точки$/);
  assert.equal(R.RULER_SNAP_PX, 12);
  const cands = [
    { pos: 'a', x: 12, y: 0 },
    { pos: 'b', x: 0, y: 12.01 },
    { pos: 'c', x: 8, y: 8 },
  ];
  assert.equal(R.nearestWithin({ x: 0, y: 0 }, cands, 12).pos, 'c');
  assert.equal(R.nearestWithin({ x: 0, y: 0 }, cands.slice(0, 2), 12).pos, 'a', 'exactly 12 px snaps');
  assert.equal(R.nearestWithin({ x: 0, y: 0 }, cands.slice(1, 2), 12), null);
  const rows = [
    [
      { x: 5, y: 5 },
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: 5, y: 0, t: 0.5 },
    ],
    [
      { x: -5, y: 5 },
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: 0, y: 0, t: 0 },
    ],
    [
      { x: 15, y: -5 },
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: 10, y: 0, t: 1 },
    ],
    [
      { x: 3, y: 3 },
      { x: 1, y: 1 },
      { x: 1, y: 1 },
      { x: 1, y: 1, t: 0 },
    ],
  ];
  for (const [p, a, b, want] of rows) assert.deepEqual(R.projectOnSegment(p, a, b), want);
  assert.equal(R.rulerTrackToast('Линейка 4', 1234), '✓ Трек создан из линейки: Линейка 4 · 1.23 км');
});

test('clear window items and the temporary constructions', async () => {
  const W = await load('work-objects-model.js');
  const items = W.clearItems({
    sets: [
      { id: 2, name: 'Набор 2', count: 3 },
      { id: 3, name: '', count: 1, visible: false },
      { id: 4, name: 'пустой', count: 0 },
    ],
    orphans: 2,
    tracks: [
      { id: 7, name: '', points: 12, meters: 4567, visible: false },
      { id: 8, name: 'Утро', points: 2, meters: 40 },
    ],
    routes: [{ id: 1, name: 'По КП', points: 5, meters: 12049 }],
    osrm: [{ id: 3, name: '', meters: 9949, visible: false }],
    temporary: W.temporaryLabels({ rulerPoints: 4, search: true, draft: false, area: true }),
    gpx: [
      { id: 'gpx-1', name: 'day.gpx', importedAt: '2024-05-01T10:00:00Z' },
      { id: 'gpx-2', name: '' },
    ],
    registry: 3,
  });
  const rows = items.map((i) => [i.key, i.title, i.details]);
  assert.deepEqual(rows.slice(0, 2), [
    ['wptset:2', 'Точки: Набор 2', '3 точки'],
    ['wptset:3', 'Точки: Набор', '1 точка · скрыт'],
  ]);
  assert.deepEqual(rows[2], ['wpt-orphan', 'Точки без набора', '2 точки']);
  assert.deepEqual(rows[3], ['track:7', 'Трек: #7', '12 точек · 4.6 км · скрыт']);
  assert.deepEqual(rows[4], ['track:8', 'Трек: Утро', '2 точки · 0.0 км']);
  assert.deepEqual(rows[5], ['route:1', 'Маршрут по КП: По КП', '5 КП · 12.0 км']);
  assert.deepEqual(rows[6], ['osrm:3', 'По дорогам: #3', '9.9 км · скрыт']);
  assert.deepEqual(rows[7], [
    'temporary',
    'Временные построения',
    'линейка: 4 точки · результат поиска · область загрузки',
  ]);
  assert.equal(rows[8][0], 'gpx:gpx-1');
  assert.match(rows[8][2], /^импортирован 01\.05\.2024, \d\d:00:00$/);
  assert.deepEqual(rows[9], ['gpx:gpx-2', 'GPX пакет: gpx-2', 'синхронизация/обмен']);
  assert.deepEqual(rows[10], ['source-registry', 'Список загруженных файлов', '3 записи в меню «Файлы»']);
  assert.equal(items.length, 11);
  assert.deepEqual(W.clearItems({}), []);
  assert.deepEqual(W.temporaryLabels({}), []);
  assert.equal(
    W.categoryQuestion('Маршруты по дорогам', 4),
    'Удалить все маршруты по дорогам (4)?\n\nЭто действие нельзя отменить.'
  );
  assert.equal(
    W.summaryHtml({ waypoints: 1, tracks: 2, routes: 3, osrm: 4, gpx: 5 }, String),
    'Точек: <b>1</b> · Треков: <b>2</b> · По КП: <b>3</b> · По дорогам: <b>4</b> · GPX: <b>5</b>'
  );
  assert.deepEqual(
    Object.values(W.CATEGORIES).map((c) => c.button),
    ['Точки', 'Треки', 'Маршруты по КП', 'По дорогам']
  );
});
