'use strict';
// The context menus, map links, player, ruler and work-object tools in the
// whole page (happy-dom), with a stub host where the desktop answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { toolsPage, mouse } = require('./lib/tools_page');
const { plain } = require('./objects_page');

let win;
const $ = (id) => win.document.getElementById(id);
const ev = (x, y) => ({ clientX: x, clientY: y, preventDefault() {}, stopPropagation() {} });

test.before(async () => {
  win = await toolsPage();
  win.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
});

// Road routing as it registered, with some of its functions stood in for
// while `fn` runs.
async function withRouting(replacements, fn) {
  await win.withSearchAndRouting();
  const real = win.feature('roadRouting');
  win.registerFeature('roadRouting', Object.assign({}, real, replacements));
  try {
    return await fn();
  } finally {
    win.registerFeature('roadRouting', real);
  }
}

// The user's answers to the page's questions while `fn` runs.
async function withAnswers(answerer, fn) {
  const previous = win.setDialogAnswerer(answerer);
  try {
    return await fn();
  } finally {
    win.setDialogAnswerer(previous);
  }
}

// The search result marker, as a found place leaves it on the map.
async function setSearchMarker(marker) {
  await win.withSearchAndRouting();
  win.searchState.searchMarker = marker;
}

// A download area being picked, with one point set on the map.
function pickAreaPoint(latlng) {
  win.startAreaSelect();
  win.$eval('map').fire('click', { latlng: win.L.latLng(latlng[0], latlng[1]) });
  return win.areaSelection().layers[0];
}

function reset() {
  win.$eval('clearCurrentData()');
  win.$eval('__toasts.length = 0');
  win.closeCtxMenu();
  win.$eval("if (currentMode !== 'hand') setMode('hand', { quiet: true })");
  if (win.objectsLocked === false || win.$eval('objectsLocked') === false) win.$eval('toggleLock()');
}

function addTrack(points, name) {
  win.__pts = points;
  return win.$eval(`createTrackFromPoints(__pts, ${JSON.stringify(name || '')}, {})`);
}

// A layer of a map is on it (a deleted track keeps no line).
const onMap = (layer) => !!layer && win.$eval('map').hasLayer(layer);

test('right clicks: a waypoint, a table row, a track line and the empty map open their menus', () => {
  reset();
  const m = win.$eval('addWaypoint(L.latLng(55.75, 37.62))');
  const t = addTrack(
    [
      [55.752, 37.6],
      [55.752, 37.64],
    ],
    'линия'
  );
  const map = win.$eval('map');
  // The marker's own handler takes the click first; the map's handler then stops.
  win.document.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true }));
  m.fire('contextmenu', { originalEvent: ev(1250, 790), latlng: m.getLatLng() });
  map.fire('contextmenu', { originalEvent: ev(1250, 790), latlng: m.getLatLng() });
  assert.equal($('ctx-menu').style.display, 'block');
  assert.equal($('ctx-menu-map').style.display, 'none');
  assert.deepEqual([$('ctx-menu').style.left, $('ctx-menu').style.top], ['1060px', '460px']);
  assert.ok(win.$eval('ctxTarget === waypoints[0]'));
  assert.equal($('ctx-menu').querySelectorAll('.ctx-item').length, 9);
  // A row of the waypoint table.
  win.closeCtxMenu();
  win.$eval("openModal('modal-wpts')");
  const row = win.document.querySelector('#wpt-table-body .wpt-row');
  row.dispatchEvent(mouse(win, 'contextmenu', 40, 50));
  assert.equal($('ctx-menu').style.display, 'block');
  // On the track line: the track menu.
  win.closeCtxMenu();
  win.document.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true }));
  map.fire('contextmenu', { originalEvent: ev(300, 300), latlng: win.L.latLng(55.752, 37.62) });
  assert.equal($('ctx-menu-track').style.display, 'block');
  assert.equal($('ctx-menu-map').style.display, 'none');
  assert.equal(win.$eval('selectedTrackId'), t.id);
  // Anywhere else: the map menu, and the waypoint target is forgotten.
  win.document.dispatchEvent(mouse(win, 'mousedown', 5, 5));
  assert.equal($('ctx-menu-track').style.display, 'none');
  map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.745, 37.61) });
  assert.equal($('ctx-menu-map').style.display, 'block');
  assert.equal(win.$eval('ctxTarget'), null);
  assert.deepEqual(win.$eval('JSON.stringify(ctxLatLng)'), JSON.stringify({ lat: 55.745, lng: 37.61 }));
  assert.equal($('ctx-undo-route'), null, 'no route is being built');
  assert.equal($('ctx-menu-map').querySelector('[data-ctx-action="route-from"]'), null, 'no road routing yet');
  // A click outside the menus closes them.
  win.document.body.dispatchEvent(mouse(win, 'mousedown', 5, 5));
  assert.equal($('ctx-menu-map').style.display, 'none');
});

test('waypoint menu actions: locked move, copy, centre, delete with undo and the Delete key', async () => {
  reset();
  const m = win.$eval('addWaypoint(L.latLng(55.76, 37.63), "дом")');
  win.showCtxMenu(ev(10, 10), m);
  $('ctx-menu').querySelector('[data-ctx-action="move"]').click();
  assert.equal(win.lastToast(), '🔒 Объекты заблокированы');
  assert.equal($('ctx-menu').style.display, 'none', 'the menu closes first');
  // "Скопировано" once the clipboard took the text; a refusal says so instead.
  const copied = [];
  let refuse = null;
  Object.defineProperty(win.navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (t) => {
        if (refuse) throw refuse;
        copied.push(t);
      },
    },
  });
  win.showCtxMenu(ev(10, 10), m);
  win.ctxAction('copy');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(copied, ['55.76000, 37.63000']);
  assert.equal(win.lastToast(), 'Скопировано: 55.76000, 37.63000');
  refuse = new Error('отказано');
  win.showCtxMenu(ev(10, 10), m);
  win.ctxAction('copy');
  await new Promise((r) => setImmediate(r));
  assert.equal(win.lastToast(), 'Координаты не скопированы: отказано');
  assert.equal(copied.length, 1);
  const panned = [];
  const map = win.$eval('map');
  const panTo = map.panTo;
  map.panTo = (ll) => {
    panned.push(win.L.latLng(ll));
    return map;
  };
  win.ctxAction('center');
  map.panTo = panTo;
  assert.deepEqual(
    panned.map((p) => [p.lat, p.lng]),
    [[55.76, 37.63]]
  );
  win.$eval('toggleLock()');
  win.ctxAction('move');
  assert.equal(win.lastToast(), 'Перетащите точку в нужное место');
  assert.ok(m.dragging.enabled());
  win.ctxAction('delete');
  assert.equal(win.$eval('waypoints.length'), 0);
  win.$eval('undoLastAction()');
  assert.equal(win.$eval('waypoints.length'), 1, 'undo brings it back');
  // Delete acts on the menu's waypoint once; a second press finds it gone.
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
  assert.equal(win.$eval('waypoints.length'), 0);
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
  win.$eval('undoLastAction()');
  assert.equal(win.$eval('waypoints.length'), 1);
  // The same marker is back in the list: the menu's target works again.
  win.ctxAction('props');
  assert.ok($('modal-wpt-props').classList.contains('open'));
  assert.equal($('wpt-prop-name').value, 'дом');
  win.$eval('deleteWaypoint(waypoints[0])');
  win.ctxAction('props');
  assert.equal(win.lastToast(), 'Точка уже недоступна');
});

test('map menu: add, measure, the last route point, and road-route ends once routing exists', async () => {
  reset();
  const map = win.$eval('map');
  map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.745, 37.61) });
  win.ctxMapAction('add');
  assert.equal(win.$eval('waypoints.length'), 1);
  map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.746, 37.612) });
  win.ctxMapAction('measure');
  assert.equal(win.$eval('currentMode'), 'ruler');
  assert.equal(win.$eval('rulerPoints.length'), 1);
  win.$eval("setMode('hand', { quiet: true })");
  assert.equal(win.$eval('rulerPoints.length'), 0, 'leaving the ruler clears it');
  const w2 = win.$eval('addWaypoint(L.latLng(55.747, 37.613), "КП-б")');
  win.$eval('startNewRoute()');
  win.$eval('addRoutePoint(L.latLng(55.745, 37.61), "A")');
  win.$eval('addRoutePoint(waypoints[1].getLatLng(), "B")');
  assert.ok(w2);
  map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.745, 37.61) });
  assert.ok($('ctx-undo-route'), 'shown while a route has points');
  $('ctx-undo-route').click();
  assert.equal(win.$eval('currentRouteDraw().points.length'), 1);
  win.$eval('cancelRouteDraw()');
  // Road routing's items act through the feature; its route is not computed here.
  let routed = 0;
  win.routeFromLatLng = null;
  win.routeToLatLng = null;
  await withRouting(
    {
      calculateOsrmRoute: () => {
        routed++;
      },
    },
    () => {
      map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.7, 37.5) });
      assert.ok($('ctx-menu-map').querySelector('[data-ctx-action="route-to"]'));
      win.ctxMapAction('route-to');
      assert.equal(win.lastToast(), 'Точка B выбрана. Укажите точку A');
      assert.equal(win.routeToLatLng.lat, 55.7);
      map.fire('contextmenu', { originalEvent: ev(200, 200), latlng: win.L.latLng(55.71, 37.51) });
      win.ctxMapAction('route-from');
      assert.equal(win.lastToast(), 'Точка A выбрана');
      assert.equal(win.routeFromLatLng.lat, 55.71);
      win.ctxMapAction('route-to');
      assert.equal(routed, 1, 'B with A set computes the route at once');
    }
  );
  win.routeFromLatLng = null;
  win.routeToLatLng = null;
});

test('map links: the viewer inside the host, the browser when it fails, toasts, titles, Escape', async () => {
  reset();
  const calls = [];
  let viewerFails = false;
  let openerFails = false;
  Object.defineProperty(win.window, 'ovdHost', {
    configurable: true,
    value: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'open_map_viewer' && viewerFails) throw new Error('Можно открыть только Google/Yandex карты');
        return cmd === 'close_map_viewer' ? true : null;
      },
      opener: {
        openUrl: async (u) => {
          calls.push(['openUrl', u]);
          if (openerFails) throw new Error('no');
        },
      },
      config: { yandexMapsBase: 'http://127.0.0.2:24000/yandex', googleMapsBase: 'http://127.0.0.2:24000/google' },
    },
  });
  const m = win.$eval('addWaypoint(L.latLng(55.7558, 37.6173), "<b>дом</b>")');
  assert.equal(await win.openWaypointMapByIndex(0, 'yandex-map'), 'viewer');
  assert.equal(win.lastToast(), 'Открываю окно карты');
  assert.deepEqual(plain(calls[0]), [
    'open_map_viewer',
    {
      url: 'http://127.0.0.2:24000/yandex/maps/?ll=37.6173000%2C55.7558000&z=17&pt=37.6173000%2C55.7558000%2Cpm2rdm',
      title: 'Яндекс Карты · <b>дом</b> · 55.7558000, 37.6173000',
    },
  ]);
  assert.equal(win.mapViewerOpen, true);
  viewerFails = true;
  assert.equal(await win.openMapAtLatLng({ lat: 1, lng: 2 }, 'google-map', 'трек Утро'), 'browser');
  assert.equal(win.lastToast(), 'Открываю карту во внешнем браузере');
  assert.equal(calls[1][1].title, 'Google Maps · трек Утро · 1.0000000, 2.0000000');
  assert.deepEqual(calls[2], [
    'openUrl',
    'http://127.0.0.2:24000/google/maps/search/?api=1&query=1.0000000%2C2.0000000',
  ]);
  openerFails = true;
  assert.equal(await win.openWaypointMarkerMap(m, 'google-streetview'), 'failed');
  assert.equal(win.lastToast(), 'Не удалось открыть карту');
  assert.equal(await win.openMapAtLatLng({ lat: 91, lng: 2 }, 'google-map', 'x'), 'failed');
  assert.equal(win.lastToast(), 'Некорректные координаты');
  assert.equal(await win.openWaypointMapByIndex(5, 'google-map'), 'failed');
  assert.equal(win.lastToast(), 'Точка уже недоступна');
  m.wpData.lat = NaN;
  m.setLatLng([95, 0]);
  assert.equal(await win.openWaypointMarkerMap(m, 'google-map'), 'failed');
  assert.equal(win.lastToast(), 'Некорректные координаты точки');
  // The properties window's buttons read the typed coordinates.
  viewerFails = false;
  openerFails = false;
  calls.length = 0;
  win.$eval('showWptPopup(waypoints[0])');
  $('wpt-prop-lat').value = '59.9343';
  $('wpt-prop-lng').value = '30.3351';
  win.document.querySelector('#modal-wpt-props .wpt-ext-row button:nth-child(2)').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(calls[0][1].title, 'Яндекс Панорама · 59.9343000, 30.3351000');
  $('wpt-prop-lat').value = 'север';
  win.openWaypointExternalMap('google-map');
  assert.equal(win.lastToast(), 'Некорректные координаты точки');
  // Escape closes the viewer once; the next Escape finds the flag cleared.
  calls.length = 0;
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.deepEqual(
    calls.map((c) => c[0]),
    ['close_map_viewer']
  );
  assert.equal(win.mapViewerOpen, false);
  delete win.ovdHost;
});

function playerSetup(names, speed) {
  const list = [];
  for (const n of names) {
    const pts = [];
    for (let i = 0; i < n.points; i++) pts.push([55.7 + i * 0.0001, 37.6]);
    const t = addTrack(pts, n.name);
    list.push(t);
  }
  win.$eval("updateTrackList(); openModal('modal-tracks')");
  win.document.querySelectorAll('.trk-player-pick').forEach((b) => {
    b.checked = true;
    b.dispatchEvent(new win.Event('change', { bubbles: true }));
  });
  const s = $('track-speed');
  s.value = String(speed);
  s.dispatchEvent(new win.Event('input', { bubbles: true }));
  return list;
}

test('player: two tracks at 50× take one point each 2 ms, the cursors stop at the last point', () => {
  reset();
  const [a, b] = playerSetup(
    [
      { name: 'один', points: 501 },
      { name: '<i>два</i>', points: 101 },
    ],
    50
  );
  assert.equal($('track-speed-val').textContent, '50x');
  $('btn-player-start').click();
  assert.equal(win.lastToast(), '▶ Воспроизведение 2 треков');
  assert.equal($('btn-player-start').textContent, 'Идёт…');
  const players = () => win.trackPlayers;
  // 100 ms at 2 ms a point: 50 points, however the ticks were clamped.
  win.timers.advance(100);
  assert.deepEqual(plain(players().map((p) => p.pointIdx)), [50, 50]);
  win.timers.advance(101);
  assert.equal(players()[1].pointIdx, 100, 'the short track is at its last point');
  win.timers.advance(2);
  assert.equal(players()[1].intervalId, null, 'one step past the last point ends it');
  assert.ok(win.toasts().includes('✓ Трек "<i>два</i>" завершён'));
  win.timers.advance(800);
  assert.deepEqual(plain(players().map((p) => p.pointIdx)), [500, 100]);
  assert.ok(players().every((p) => p.intervalId === null && !p.paused));
  const last = a.points[500];
  const ll = players()[0].marker.getLatLng();
  assert.deepEqual([ll.lat, ll.lng], [last.lat, last.lng]);
  assert.ok(Math.abs(players()[0].dist - win.$eval('trackLen(tracks[0])') * 1000) < 1e-6);
  assert.equal($('btn-player-start').textContent, 'Старт');
  // The window of a player escapes the track's name.
  const html = win.ovdPlayer3d.popupHtml(b.id);
  assert.ok(html.includes('&lt;i&gt;два&lt;/i&gt;') && !html.includes('<i>'));
  assert.match(html, /точка 101 из 101 · 100%/);
  const f = win.ovdPlayer3d.features();
  assert.deepEqual(plain(f.map((x) => x.properties.id)), [a.id, b.id]);
  assert.deepEqual(plain(f[1].geometry.coordinates), [b.points[100].lng, b.points[100].lat]);
  assert.equal(f[0].properties.bearing, 0, 'north');
  assert.equal(win.ovdPlayer3d.popupHtml('nope'), '');
  // "Старт" after the end restarts from the beginning.
  $('btn-player-start').click();
  assert.deepEqual(plain(players().map((p) => p.pointIdx)), [0, 0]);
  $('btn-player-stop').click();
  assert.equal(players().length, 0);
});

test('player: pause, speed while paused, start resumes, a track deleted while playing', () => {
  reset();
  const [a, b] = playerSetup(
    [
      { name: 'a', points: 200 },
      { name: 'b', points: 200 },
    ],
    10
  );
  $('btn-player-start').click();
  win.timers.advance(100);
  assert.deepEqual(plain(win.trackPlayers.map((p) => p.pointIdx)), [10, 10]);
  $('btn-player-pause').click();
  assert.equal(win.lastToast(), '⏸ Пауза');
  assert.equal($('btn-player-start').textContent, 'Продолжить');
  const s = $('track-speed');
  s.value = '50';
  s.dispatchEvent(new win.Event('input', { bubbles: true }));
  win.timers.advance(100);
  assert.deepEqual(plain(win.trackPlayers.map((p) => p.pointIdx)), [10, 10], 'paused players stay');
  $('btn-player-start').click();
  assert.equal(win.lastToast(), '▶ Продолжение');
  win.timers.advance(20);
  assert.deepEqual(plain(win.trackPlayers.map((p) => p.pointIdx)), [20, 20], 'the new speed applies on resume');
  win.$eval(`deleteTrackObject(trackById(${a.id}), false)`);
  assert.deepEqual(plain(win.trackPlayers.map((p) => p.trackId)), [b.id]);
  assert.equal(win.$eval('map').hasLayer(win.trackPlayers[0].marker), true);
  // A track that goes away without the track module telling the player.
  win.$eval(`tracks.splice(tracks.indexOf(trackById(${b.id})), 1)`);
  win.timers.advance(10);
  assert.equal(win.trackPlayers.length, 0);
  // None ticked.
  win.$eval('updateTrackList()');
  $('btn-player-start').click();
  assert.equal(win.lastToast(), 'Отметьте треки для воспроизведения');
});

test('player cursor controls store their choice and rebuild the cursors', () => {
  reset();
  playerSetup([{ name: 'c', points: 20 }], 1);
  $('btn-player-start').click();
  const tc = $('player-cursor-track-color');
  tc.checked = false;
  tc.dispatchEvent(new win.Event('change', { bubbles: true }));
  const size = $('player-cursor-size');
  size.value = '48';
  size.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.deepEqual(JSON.parse(win.localStorage.getItem('ovd-player-cursor')), {
    trackColor: false,
    color: '#ff6a00',
    size: 48,
  });
  assert.equal($('player-cursor-size-val').textContent, '48 px');
  assert.equal($('player-cursor-color').disabled, false);
  const icon = win.trackPlayers[0].marker.options.icon.options;
  assert.deepEqual(plain(icon.iconSize), [48, 48]);
  assert.match(icon.html, /fill="#ff6a00"/);
  $('btn-player-stop').click();
});

function clickMap(x, y, opts) {
  const c = win.$eval('map.getContainer()');
  const o = opts || {};
  c.dispatchEvent(mouse(win, 'mousedown', o.fromX === undefined ? x : o.fromX, y));
  c.dispatchEvent(mouse(win, 'click', x, y, { altKey: !!o.alt }));
}

test('ruler: points, snapping to a waypoint first, Alt, a drag, legs and "to track"', () => {
  reset();
  const map = win.$eval('map');
  const wpt = win.$eval('addWaypoint(L.latLng(55.75, 37.62), "цель")');
  const wp = map.latLngToContainerPoint(wpt.getLatLng());
  // A track 5 px from the click point, the waypoint 10 px from it.
  const trackAt = map.containerPointToLatLng([wp.x + 15, wp.y - 100]);
  const trackTo = map.containerPointToLatLng([wp.x + 15, wp.y + 100]);
  addTrack(
    [
      [trackAt.lat, trackAt.lng],
      [trackTo.lat, trackTo.lng],
    ],
    'рядом'
  );
  win.$eval("toggleMode('ruler')");
  assert.equal($('ruler-panel').hidden, false);
  clickMap(wp.x + 10, wp.y);
  assert.deepEqual(plain(win.rulerPoints[0]), { lat: 55.75, lng: 37.62 });
  assert.match(win.lastToast(), /^📐 Линейка: 0.0 м · 1 точка · в центр точки$/);
  // Alt: exactly where clicked.
  clickMap(wp.x + 200, wp.y + 50, { alt: true });
  const want = map.containerPointToLatLng([wp.x + 200, wp.y + 50]);
  assert.ok(Math.abs(win.rulerPoints[1].lat - want.lat) < 1e-9 && Math.abs(win.rulerPoints[1].lng - want.lng) < 1e-9);
  // Near the track only: onto its line.
  clickMap(wp.x + 20, wp.y + 60);
  const on = map.latLngToContainerPoint(win.rulerPoints[2]);
  assert.ok(Math.abs(on.x - (wp.x + 15)) < 0.01, 'on the line');
  assert.match(win.lastToast(), / · 3 точки · на линию трека$/);
  // A drag pans the map and adds nothing.
  clickMap(wp.x + 300, wp.y, { fromX: wp.x + 280 });
  assert.equal(win.rulerPoints.length, 3);
  const legs = win.rulerPoints.slice(1).map((p, i) => win.$eval('haversineMeters')(win.rulerPoints[i], p));
  assert.ok(Math.abs(win.rulerTotalDist - legs[0] - legs[1]) < 1e-6);
  const labels = [...win.document.querySelectorAll('.ruler-label')].map((l) => l.textContent);
  assert.equal(labels.length, 2);
  assert.match(labels[0], /^\d+\.\d м · \d+°$/);
  assert.equal($('ruler-panel').querySelector('.ruler-panel-count').textContent, '3 точки');
  // Undo the last point, then into a track.
  $('ruler-panel').querySelector('[data-ruler="undo"]').click();
  assert.equal(win.lastToast(), 'Убрана последняя точка линейки');
  const next = win.$eval('trackIdCounter');
  $('ruler-panel').querySelector('[data-ruler="track"]').click();
  const t = win.$eval('tracks[tracks.length - 1]');
  assert.equal(t.name, 'Линейка ' + next);
  assert.equal(t.id, next);
  assert.deepEqual(
    [t.source, t.color, t.width, t.pointSize, t.points.length, t.pointsData.length],
    ['ruler', '#ff6a00', 3, 3, 2, 2]
  );
  assert.equal(win.$eval('currentMode'), 'hand');
  assert.equal(win.rulerPoints.length, 0);
  assert.equal($('ruler-panel').hidden, true);
  assert.ok(win.$eval("document.getElementById('modal-tracks').classList.contains('open')"));
  assert.match(win.lastToast(), new RegExp('^✓ Трек создан из линейки: Линейка ' + next + ' · \\d+\\.\\d\\d км$'));
  assert.match(win.document.querySelector(`.trk-row[data-id="${t.id}"] .trk-info`).textContent, /ruler/);
  // One point only, and the ruler of one point undone.
  win.$eval("toggleMode('ruler')");
  clickMap(100, 100);
  win.saveRulerAsTrack();
  assert.equal(win.lastToast(), 'Нужно минимум 2 точки линейки');
  $('ruler-panel').querySelector('[data-ruler="undo"]').click();
  assert.equal(win.lastToast(), 'Линейка очищена');
  $('ruler-panel').querySelector('[data-ruler="close"]').click();
  assert.equal(win.$eval('currentMode'), 'hand');
});

test('ruler: snapping onto a long track reads it from its store and leaves the store to it', () => {
  reset();
  const map = win.$eval('map');
  const from = map.containerPointToLatLng([300, 100]);
  const to = map.containerPointToLatLng([300, 400]);
  // Long enough to be kept in a store (track-store.js), one point a tenth of a pixel.
  const n = 3000;
  win.__pts = Array.from({ length: n }, (_, i) => ({
    lat: from.lat + ((to.lat - from.lat) * i) / (n - 1),
    lng: from.lng,
  }));
  const t = win.$eval("createTrackFromPoints(__pts, 'длинный', {})");
  assert.ok(t.store, 'the track keeps a store');
  win.$eval("toggleMode('ruler')");
  clickMap(305, 250);
  const on = map.latLngToContainerPoint(win.rulerPoints[0]);
  assert.ok(Math.abs(on.x - 300) < 0.01 && Math.abs(on.y - 250) < 0.5, 'on the line');
  assert.match(win.lastToast(), / · 1 точка · на линию трека$/);
  assert.ok(t.store, "the store is still the track's");
  $('ruler-panel').querySelector('[data-ruler="close"]').click();
});

async function everyKind() {
  const map = win.$eval('map');
  const L = win.L;
  const wp = win.$eval('addWaypoint(L.latLng(55.75, 37.62))');
  wp.wpData.radius = 50;
  win.$eval('updateWaypointCircle(waypoints[0])');
  const t = addTrack(
    [
      [55.74, 37.6],
      [55.741, 37.601],
      [55.742, 37.602],
    ],
    'трек'
  );
  win.$eval(
    'startNewRoute(); addRoutePoint(L.latLng(55.7, 37.5), "a"); addRoutePoint(L.latLng(55.71, 37.51), "b"); finishRouteDraw()'
  );
  const r = win.$eval('routes[0]');
  const osrm = {
    id: 1,
    name: 'дорога',
    distance: 1000,
    visible: true,
    routeLayer: L.layerGroup().addTo(map),
    markersLayer: L.layerGroup().addTo(map),
  };
  await win.withSearchAndRouting();
  Object.assign(win.osrmState, { items: [osrm], activeId: 1, nextId: 2 });
  await setSearchMarker(L.marker([55.72, 37.55]).addTo(map));
  win.$eval("toggleMode('ruler')");
  win.startRulerFrom({ lat: 55.73, lng: 37.56 });
  win.$eval("setMode('hand', { quiet: true })");
  return { wp, t, r, osrm };
}

test('hide all: every kind off the map, nothing deleted; show puts back only what still exists', async () => {
  reset();
  const k = await everyKind();
  const area = pickAreaPoint([55.6, 37.4]);
  const search = win.searchMarker;
  assert.ok(
    [k.wp, k.wp.wpCircle, k.t.line, k.r.line, k.osrm.routeLayer, k.osrm.markersLayer, search, area].every(onMap)
  );
  $('btn-toggle-work-objects').click();
  assert.equal(win.lastToast(), '👁 Рабочие объекты скрыты. Данные не удалены');
  assert.ok(
    ![k.wp, k.wp.wpCircle, k.t.line, k.r.line, k.osrm.routeLayer, k.osrm.markersLayer, search, area].some(onMap)
  );
  assert.equal(k.t.markers ? k.t.markers.size : 0, 0, 'the track points go too');
  assert.ok($('btn-toggle-work-objects').classList.contains('status-warn'));
  assert.equal($('btn-toggle-work-objects').title, 'Показать рабочие объекты на карте');
  assert.equal(win.$eval('waypoints.length + tracks.length + routes.length'), 3);
  // Zooming while hidden brings no track point back.
  win.$eval('map.setZoom(17, { animate: false })');
  win.timers.flushFrames();
  assert.equal(k.t.markers ? k.t.markers.size : 0, 0);
  // Deleted while hidden: it does not come back; a new search marker neither.
  win.$eval(`deleteTrackObject(trackById(${k.t.id}), false)`);
  await setSearchMarker(win.L.marker([55.73, 37.55]));
  $('btn-toggle-work-objects').click();
  assert.equal(win.lastToast(), 'Рабочие объекты снова показаны');
  assert.ok([k.wp, k.wp.wpCircle, k.r.line, k.osrm.routeLayer, k.osrm.markersLayer, area].every(onMap));
  assert.ok(!onMap(k.t.line) && !onMap(search) && !onMap(win.searchMarker));
  assert.equal($('btn-toggle-work-objects').title, 'Скрыть все рабочие объекты с карты');
  // Editing shows everything first.
  $('btn-toggle-work-objects').click();
  win.$eval('addWaypoint(L.latLng(55.77, 37.7))');
  assert.ok(onMap(k.wp));
  assert.equal(win.workObjectsHidden(), false);
  // Nothing visible: nothing to hide.
  win.cancelAreaSelect();
  reset();
  await win.withSearchAndRouting();
  Object.assign(win.osrmState, { items: [], activeId: null, nextId: 1 });
  await setSearchMarker(null);
  win.hideAllWorkObjects();
  assert.equal(win.lastToast(), 'На карте нет видимых рабочих объектов');
  assert.equal(win.workObjectsHidden(), false);
});

test('clear window: categories ask first and stay open; ticked items leave a set "Основной"', async () => {
  reset();
  await win.withSearchAndRouting();
  Object.assign(win.osrmState, { items: [], activeId: null, nextId: 1 });
  await setSearchMarker(null);
  win.showClearConfirm();
  assert.equal(win.lastToast(), 'Карта уже пуста');
  const asked = [];
  let answer = false;
  await withAnswers(
    (q) => {
      asked.push({ kind: q.kind, message: q.message, title: q.title, button: q.okText, danger: q.danger });
      return answer;
    },
    async () => {
      win.$eval('createWaypointSet("Набор 2")');
      for (let i = 0; i < 3; i++) win.$eval(`addWaypoint(L.latLng(55.7${i}, 37.6))`);
      // Two waypoints outside any set.
      for (let i = 0; i < 2; i++)
        win.$eval(
          `(function () { const m = addWaypoint(L.latLng(55.8${i}, 37.6)); const s = getActiveSet(); s.waypoints.splice(s.waypoints.indexOf(m), 1); m._setId = null; })()`
        );
      addTrack(
        [
          [55.7, 37.6],
          [55.71, 37.61],
        ],
        'т1'
      );
      addTrack(
        [
          [55.7, 37.6],
          [55.72, 37.61],
        ],
        'т2'
      );
      win.showClearConfirm();
      assert.ok($('modal-clear-confirm').classList.contains('open'));
      const items = [...win.document.querySelectorAll('#clear-data-list .clear-data-item')].map((l) => l.textContent);
      assert.ok(items.includes('Точки: Набор 23 точки'), items.join('|'));
      assert.ok(items.includes('Точки без набора2 точки'));
      assert.equal($('btn-clear-cat-tracks').textContent, 'Треки (2)');
      assert.equal($('btn-clear-cat-osrm').disabled, true);
      assert.equal($('btn-clear-selected').textContent, 'Удалить (' + items.length + ')');
      assert.match($('clear-data-summary').innerHTML, /Точек: <b>5<\/b> · Треков: <b>2<\/b>/);
      // Declined: nothing goes.
      $('btn-clear-cat-tracks').click();
      await new Promise((r) => setTimeout(r, 0));
      assert.deepEqual(asked[0], {
        kind: 'confirm',
        message: 'Удалить все треки (2)?\n\nЭто действие нельзя отменить.',
        title: 'Удаление',
        button: 'Удалить треки',
        danger: true,
      });
      assert.equal(win.$eval('tracks.length'), 2);
      answer = true;
      const saves = win.$eval('__saves');
      await win.clearDataCategoryConfirmed('waypoints');
      assert.equal(win.$eval('waypoints.length'), 0);
      assert.equal(
        win.$eval('waypointSets.map((s) => s.name + ":" + s.waypoints.length).join()'),
        'Набор 2:0',
        'the empty set stays'
      );
      assert.equal(win.lastToast(), '🗑 Точки удалены: 5');
      assert.equal(win.$eval('__saves'), saves + 1);
      assert.ok($('modal-clear-confirm').classList.contains('open'), 'the window stays open');
      assert.equal($('btn-clear-cat-waypoints').textContent, 'Точки (0)');
      await win.clearDataCategoryConfirmed('routes');
      assert.equal(win.lastToast(), 'Маршруты по КП: нечего удалять');
      // "Снять", one ticked item, "Удалить".
      win.$eval('addWaypoint(L.latLng(55.7, 37.6))');
      win.refreshClearDataModal();
      win.document.querySelector('[data-clear="none"]').click();
      assert.equal($('btn-clear-selected').disabled, true);
      await win.clearSelectedDataConfirmed();
      assert.equal(win.lastToast(), 'Ничего не выбрано');
      const first = win.document.querySelector('#clear-data-list .clear-data-tick[data-key^="track:"]');
      first.checked = true;
      first.dispatchEvent(new win.Event('change', { bubbles: true }));
      assert.equal($('btn-clear-selected').textContent, 'Удалить (1)');
      win.document.querySelector('[data-clear="all"]').click();
      await win.clearSelectedDataConfirmed();
      assert.equal(asked[asked.length - 1].message, 'Удалить выбранное (3)?\n\nЭто действие нельзя отменить.');
      assert.equal(win.lastToast(), '🗑 Удалено: 3');
      assert.equal(win.$eval('tracks.length + waypoints.length'), 0);
      assert.equal(win.$eval('waypointSets.map((s) => s.name).join()'), 'Основной');
      assert.equal(win.$eval('activeSetId'), win.$eval('waypointSets[0].id'));
      assert.ok(!$('modal-clear-confirm').classList.contains('open'));
      assert.equal(win.$eval('undoStack.length'), 0, 'no undo after the clear window');
    }
  );
});

test('deleting chosen items while hidden: show all brings back what remains, never what was deleted', async () => {
  reset();
  const keep = addTrack(
    [
      [55.7, 37.6],
      [55.71, 37.61],
    ],
    'остаётся'
  );
  const gone = addTrack(
    [
      [55.7, 37.6],
      [55.72, 37.61],
    ],
    'уходит'
  );
  win.hideAllWorkObjects();
  win.showClearConfirm();
  win.setClearDataSelection(false);
  const box = win.document.querySelector(`#clear-data-list .clear-data-tick[data-key="track:${gone.id}"]`);
  box.checked = true;
  await win.clearSelectedDataConfirmed();
  assert.equal(win.$eval('tracks.length'), 1);
  assert.ok(!onMap(keep.line));
  win.showAllWorkObjects();
  assert.ok(onMap(keep.line), 'the remaining track comes back');
  assert.ok(!onMap(gone.line));
});

test('temporary constructions: summary labels, clearing each kind, the draft through road routing', async () => {
  reset();
  const map = win.$eval('map');
  assert.deepEqual(JSON.parse(JSON.stringify(win.getTemporaryMapObjectSummary())), { count: 0, labels: [] });
  const area = pickAreaPoint([55.6, 37.4]);
  win.$eval("toggleMode('ruler')");
  win.startRulerFrom({ lat: 55.73, lng: 37.56 });
  win.tools.ruler.addRulerPoint({ lat: 55.74, lng: 37.57 }, { silent: true });
  await setSearchMarker(win.L.marker([55.72, 37.55]).addTo(map));
  const draft = win.L.layerGroup().addTo(map);
  let resets = 0;
  await withRouting(
    {
      getOsrmDraftTemporaryLayer: () => (resets ? null : draft),
      resetOsrmEndpointDraft: () => {
        resets++;
        map.removeLayer(draft);
      },
    },
    () => {
      const s = win.getTemporaryMapObjectSummary();
      assert.equal(s.count, 4);
      assert.deepEqual(
        [...s.labels],
        ['линейка: 2 точки', 'результат поиска', 'черновик маршрута по дорогам', 'область загрузки']
      );
      const marker = win.searchMarker;
      assert.equal(win.clearTemporaryMapObjects(), 4);
      assert.equal(win.rulerPoints.length, 0);
      assert.equal(win.searchMarker, null);
      assert.ok(!onMap(marker) && !onMap(draft));
      assert.equal(resets, 1);
      assert.ok(!onMap(area));
      assert.equal(win.areaSelection().layers.length, 0);
      assert.equal(win.areaSelection().picking, false);
      assert.equal(win.getTemporaryMapObjectSummary().count, 0);
    }
  );
  win.$eval("setMode('hand', { quiet: true })");
});
