'use strict';
// The object editors on a Leaflet map in happy-dom: the flows of waypoints,
// the lock and the modes, tracks, routes and the shape edits with undo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { objectsPage, plain } = require('./objects_page');
const { pixelCanvases } = require('./lib/pixel-canvas');

const click = (w, lat, lng) => w.$eval(`map.fire('click', { latlng: L.latLng(${lat}, ${lng}) })`);
const dblclick = (w, lat, lng) =>
  w.$eval(`map.fire('dblclick', { latlng: L.latLng(${lat}, ${lng}), originalEvent: new MouseEvent('dblclick') })`);

function drawTrack(w, pts) {
  w.$eval('startNewTrack()');
  for (const [a, b] of pts) click(w, a, b);
  const [la, lo] = pts[pts.length - 1];
  click(w, la, lo);
  dblclick(w, la, lo);
  return w.$eval('tracks[tracks.length - 1]');
}

test('waypoints: clicks in waypoint mode, generated names, sets and the table', async () => {
  const w = await objectsPage();
  w.$eval(
    `addWaypoint(L.latLng(55.7, 37.6), 'Точка 3'); addWaypoint(L.latLng(55.71, 37.6), 'Точка 4'); wpCounter = 3;`
  );
  w.$eval(`toggleMode('waypoint')`);
  click(w, 55.72, 37.61);
  assert.equal(w.$eval('waypoints[2].wpData.name'), 'Точка 5');
  assert.equal(w.$eval('waypoints[2].wpData.num'), 5);
  assert.equal(w.lastToast(), 'Добавлена точка Точка 5');
  assert.deepEqual(plain(w.$eval('waypointSets.map((s) => [s.name, s.waypoints.length])')), [['Набор 1', 3]]);
  assert.match(w.$eval('waypoints[2].wpData.id'), /^wp-[0-9a-z]+-[0-9a-z]{8}$/);
  assert.equal(w.document.querySelectorAll('#wpt-table-body .wpt-row').length, 3);
  assert.match(w.document.getElementById('wpt-set-select').textContent, /Набор 1 \(3\)/);
  w.$eval(`toggleMode('waypoint')`);
  assert.equal(w.$eval('currentMode'), 'hand');
  assert.equal(w.lastToast(), 'Обзор');
});

test('text and colours from files reach the markup escaped and checked', async () => {
  const w = await objectsPage();
  w.$eval(`createWaypointSet('<b>набор</b>')`);
  const evil = '<img src=x onerror=alert(1)>';
  w.$eval(
    `addWaypoint(L.latLng(55.7, 37.6), ${JSON.stringify(evil)}, { icon: '<svg onload=x>', color: 'red;background:url(x)', desc: '<i>d</i>', silent: true })`
  );
  const icon = w.document.querySelector('.ovd-wp-marker');
  assert.ok(icon, 'the marker is on the map');
  assert.equal(icon.querySelector('img'), null);
  assert.equal(icon.querySelector('.ovd-wp-label').textContent, evil);
  assert.match(icon.querySelector('.ovd-wp-dot').getAttribute('style'), /background:#df7a4a/);
  const row = w.document.querySelector('#wpt-table-body .wpt-row');
  assert.equal(row.querySelector('img'), null);
  assert.equal(row.querySelector('.wpt-name').textContent, evil);
  assert.equal(w.document.querySelector('#wpt-set-select option').textContent, '<b>набор</b> (1)');
  w.$eval(`addWaypoint(L.latLng(55.71, 37.6), 'ok', { color: '#12ab34', radius: -5 })`);
  assert.equal(w.$eval('waypoints[1].wpData.color'), '#12ab34');
  assert.equal(w.$eval('waypoints[1].wpData.radius'), 0, 'a negative radius is clamped');
});

test('deleting a waypoint that is already gone records nothing; undo brings it back once', async () => {
  const w = await objectsPage();
  w.$eval(
    `var mk = addWaypoint(L.latLng(55.7, 37.6), 'A'); addWaypoint(L.latLng(55.71, 37.61), 'B'); clearUndoStack();`
  );
  assert.equal(w.$eval('deleteWaypoint(mk)'), true);
  assert.equal(w.$eval('deleteWaypoint(mk)'), false);
  assert.equal(w.$eval('undoStack.length'), 1);
  assert.equal(w.$eval('undoLastAction()'), true);
  assert.equal(w.lastToast(), '↩ Восстановлена точка: A');
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['A', 'B'], 'back at its place in the list');
  assert.equal(w.$eval('map.hasLayer(mk) && !!mk.wpCircle && map.hasLayer(mk.wpCircle)'), true);
  assert.equal(w.$eval('undoLastAction()'), false);
  assert.equal(w.lastToast(), 'Нечего отменять');
});

test('a deletion whose set was deleted since is not undone, nor anything older in its place; the user is told', async () => {
  const w = await objectsPage();
  w.$eval(
    `var a = addWaypoint(L.latLng(55.7, 37.6), 'A'); var second = createWaypointSet('Второй'); var b = addWaypoint(L.latLng(55.71, 37.6), 'B'); clearUndoStack();`
  );
  w.$eval(`setActiveWaypointSet(waypointSets[0].id); addWaypoint(L.latLng(55.72, 37.6), 'C'); deleteWaypoint(b);`);
  await w.$eval(`deleteWaypointSet(second.id)`);
  assert.equal(w.lastToast(), 'Набор "Второй" удалён');
  assert.equal(w.$eval('waypoints.length'), 2);
  assert.equal(w.$eval('activeSetId === waypointSets[0].id'), true, 'the first remaining set becomes active');
  const cannot = 'Нельзя отменить: удаление точки «B» — объект с тех пор изменён или удалён';
  assert.equal(w.document.getElementById('btn-undo').title, cannot, 'the button says so before the key is pressed');
  assert.equal(w.$eval('undoLastAction()'), false);
  assert.equal(w.lastToast(), cannot);
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['A', 'C'], 'C, added earlier, stays');
  assert.match(w.document.getElementById('btn-undo').title, /^Отменить: .* \(Ctrl\+Z\)$/);
  assert.equal(w.$eval('undoLastAction()'), true, 'the next key press takes back the entry now newest');
  assert.equal(w.lastToast(), '↩ Отменено: добавление точки');
  assert.equal(w.$eval('undoStack.length'), 0);
});

test('hidden sets keep restored waypoints off the map; bulk delete asks once and undoes at once', async () => {
  const w = await objectsPage();
  w.$eval(
    `var a = addWaypoint(L.latLng(55.7, 37.6), 'A'); var b = addWaypoint(L.latLng(55.71, 37.6), 'B'); var c = addWaypoint(L.latLng(55.72, 37.6), 'C');`
  );
  w.$eval('__asked = null');
  w.$eval(`wptTicked.add(a); wptTicked.add(b); wptTicked.add(c);`);
  assert.equal(await w.$eval('deleteTickedWaypoints()'), 3);
  assert.equal(w.$eval('__asked'), 'Удалить 3 точки?');
  assert.equal(w.lastToast(), 'Удалено: 3 точки (Ctrl+Z — вернуть)');
  assert.equal(w.$eval('wpCounter'), 1, 'the counter starts again when no waypoint is left');
  assert.match(w.document.getElementById('btn-undo').title, /удаление точек \(3\)/);
  w.$eval(`toggleSetVisibility(activeSetId)`);
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Восстановлено точек: 3');
  assert.equal(w.$eval('waypoints.length'), 3);
  assert.equal(w.$eval('[a, b, c].some((m) => map.hasLayer(m) || (m.wpCircle && map.hasLayer(m.wpCircle)))'), false);
  w.$eval(`var d = addWaypoint(L.latLng(55.73, 37.6), 'D'); wptTicked.clear(); wptTicked.add(d);`);
  w.$eval('__asked = null');
  assert.equal(await w.$eval('deleteTickedWaypoints()'), 1);
  assert.equal(w.$eval('__asked'), null, 'one waypoint is deleted without a question');
});

test('a file of many waypoints: its own set, free names, one undo entry, a table of the rows in sight', async () => {
  const w = await objectsPage();
  w.$eval(`addWaypoint(L.latLng(55.7, 37.6), 'Точка 5'); clearUndoStack();`);
  const n = 1500;
  const wpts = [];
  for (let i = 0; i < n; i++)
    wpts.push(`<wpt lat="${(55.6 + i * 1e-4).toFixed(6)}" lon="37.5">${i % 3 ? `<name>КП ${i}</name>` : ''}</wpt>`);
  const gpx = `<?xml version="1.0"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">${wpts.join('')}</gpx>`;
  assert.equal(w.$eval(`loadGPXFile(${JSON.stringify(gpx)}, 'many.gpx', {}).waypoints`), n);
  assert.deepEqual(plain(w.$eval('waypointSets.map((s) => [s.name, s.waypoints.length])')), [
    ['Набор 1', 1],
    ['many', n],
  ]);
  const names = w.$eval('waypoints.map((m) => m.wpData.name)');
  assert.equal(new Set(names).size, n + 1, 'unnamed waypoints get free names');
  assert.equal(names[1], 'Точка 2');
  assert.equal(names[4], 'Точка 6', 'the taken name is skipped');
  assert.deepEqual(plain(w.$eval('undoStack.map((e) => e.type)')), ['addWaypoints']);
  assert.match(w.document.getElementById('btn-undo').title, /добавление точек \(1500\)/);
  // The table holds the first rows and empty rows of the height of the rest.
  const body = w.document.getElementById('wpt-table-body');
  const rows = body.querySelectorAll('.wpt-row');
  assert.ok(rows.length > 10 && rows.length < 200, `${rows.length} rows of markup`);
  assert.equal(rows[0].querySelector('.wpt-name').textContent, 'Точка 2');
  assert.equal(rows[0].dataset.idx, '1', 'rows carry the list index');
  assert.equal(body.querySelectorAll('.wpt-gap').length, 1);
  // Scrolled to the middle, the rows there are drawn.
  const box = body.closest('.modal-body');
  const rowH = 41;
  box.getBoundingClientRect = () => ({ top: 0, bottom: 500, left: 0, right: 500, height: 500, width: 500 });
  Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 500 });
  body.getBoundingClientRect = () => ({
    top: -700 * rowH,
    bottom: 0,
    left: 0,
    right: 500,
    height: n * rowH,
    width: 500,
  });
  box.dispatchEvent(new w.Event('scroll'));
  w.timers.flushFrames();
  const names2 = [...body.querySelectorAll('.wpt-row .wpt-name')].map((el) => el.textContent);
  assert.ok(names2.includes('КП 700') && names2.length < 200, 'the rows in sight');
  assert.equal(body.querySelectorAll('.wpt-gap').length, 2);
  // One undo takes the whole file's waypoints back.
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Отменено: добавление точек (1500)');
  assert.deepEqual(plain(w.$eval('waypointSets.map((s) => [s.name, s.waypoints.length])')), [
    ['Набор 1', 1],
    ['many', 0],
  ]);
  assert.equal(w.$eval('waypoints.length'), 1);
  assert.equal(w.$eval('undoLastAction()'), false);
});

// The readers of waypoint files, on a file of three waypoints.
const THREE_GPX =
  '<?xml version="1.0"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">' +
  '<wpt lat="55.6" lon="37.5"><name>Альфа</name></wpt><wpt lat="55.61" lon="37.5"><name>Бета</name></wpt>' +
  '<wpt lat="55.62" lon="37.5"><name>Гамма</name></wpt></gpx>';
const THREE_WPT =
  'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n' +
  '1,Альфа,55.600000,37.500000,,0,1,3,0,65535,,0,0,0,-777,6,0,17\r\n' +
  '2,Бета,55.610000,37.500000,,0,1,3,0,65535,,0,0,0,-777,6,0,17\r\n' +
  '3,Гамма,55.620000,37.500000,,0,1,3,0,65535,,0,0,0,-777,6,0,17\r\n';
const WAYPOINT_READERS = [
  ['the whole GPX file', `loadGPXFile(${JSON.stringify(THREE_GPX)}, 'три.gpx', {})`],
  ['the waypoints of a GPX file', `loadGPXObjects('waypoints', ${JSON.stringify(THREE_GPX)}, 'три.gpx', {})`],
  ['an OziExplorer waypoint file', `loadWPT(${JSON.stringify(THREE_WPT)}, 'три.wpt', {})`],
];

test('a waypoint file fills the table once, with its window open or closed before, and one undo takes it back', async () => {
  for (const [label, load] of WAYPOINT_READERS) {
    for (const openBefore of [false, true]) {
      const what = `${label}, window ${openBefore ? 'open' : 'closed'} before`;
      const w = await objectsPage();
      w.$eval(`addWaypoint(L.latLng(55.7, 37.6), 'Старая'); clearUndoStack();`);
      if (openBefore) w.$eval(`openModal('modal-wpts')`);
      const before = plain(
        w.$eval(
          '({ names: waypoints.map((m) => m.wpData.name), sets: waypointSets.map((s) => [s.name, s.waypoints.length]) })'
        )
      );
      // Every refresh writes the table's rows anew.
      const body = w.document.getElementById('wpt-table-body');
      let proto = Object.getPrototypeOf(body);
      while (!Object.getOwnPropertyDescriptor(proto, 'innerHTML')) proto = Object.getPrototypeOf(proto);
      const inner = Object.getOwnPropertyDescriptor(proto, 'innerHTML');
      let writes = 0;
      Object.defineProperty(body, 'innerHTML', {
        configurable: true,
        get() {
          return inner.get.call(this);
        },
        set(v) {
          writes++;
          inner.set.call(this, v);
        },
      });
      w.$eval(load);
      assert.equal(writes, 1, what);
      assert.equal(w.document.getElementById('modal-wpts').classList.contains('open'), true, what);
      assert.deepEqual(
        [...body.querySelectorAll('.wpt-row .wpt-name')].map((el) => el.textContent),
        ['Альфа', 'Бета', 'Гамма'],
        what
      );
      assert.match(w.document.getElementById('wpt-set-select').textContent, /три \(3\)/, what);
      assert.equal(w.$eval('waypoints.filter((m) => map.hasLayer(m)).length'), 4, what);
      assert.deepEqual(plain(w.$eval('undoStack.map((e) => e.type)')), ['addWaypoints'], what);
      w.$eval('undoLastAction()');
      assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), before.names, what);
      assert.deepEqual(
        plain(w.$eval('waypointSets.map((s) => [s.name, s.waypoints.length])')),
        before.sets.concat([['три', 0]]),
        what
      );
      assert.equal(w.$eval('waypoints.filter((m) => map.hasLayer(m)).length'), 1, what);
      delete body.innerHTML;
    }
  }
});

test('undoing a deletion of several waypoints puts each back at its place in the list and its set', async () => {
  const w = await objectsPage();
  w.$eval(
    `var mk = ['A', 'B', 'C', 'D', 'E'].map((n, i) => addWaypoint(L.latLng(55.7 + i / 100, 37.6), n)); wptTicked.add(mk[1]); wptTicked.add(mk[3]); wptTicked.add(mk[4]);`
  );
  assert.equal(w.$eval('deleteWaypointMarkers([mk[3], mk[1], mk[4]])'), 3);
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['A', 'C']);
  assert.equal(w.$eval('wptTicked.size'), 0);
  w.$eval('undoLastAction()');
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['A', 'B', 'C', 'D', 'E']);
  assert.deepEqual(plain(w.$eval('getActiveSet().waypoints.map((m) => m.wpData.name).sort()')), [
    'A',
    'B',
    'C',
    'D',
    'E',
  ]);
  assert.equal(w.$eval('mk.every((m) => map.hasLayer(m) && map.hasLayer(m.wpCircle))'), true);
});

test('the lock: dragging only while open, and the mode marks leave the lock tile alone', async () => {
  const w = await objectsPage();
  w.$eval(`var a = addWaypoint(L.latLng(55.7, 37.6), 'A')`);
  assert.equal(w.$eval('a.dragging.enabled()'), false);
  const lock = w.document.getElementById('btn-lock');
  assert.ok(lock.classList.contains('active') && lock.classList.contains('status-bad'));
  w.$eval('toggleLock()');
  assert.equal(w.lastToast(), '🔓 Объекты разблокированы');
  assert.equal(w.$eval('a.dragging.enabled()'), true);
  assert.ok(!lock.classList.contains('active'));
  w.$eval(`var b = addWaypoint(L.latLng(55.71, 37.6), 'B')`);
  assert.equal(w.$eval('b.dragging.enabled()'), true, 'a waypoint made while the lock is open is draggable');
  w.$eval('toggleLock()');
  assert.equal(w.$eval('a.dragging.enabled() || b.dragging.enabled()'), false);
  w.$eval(`setMode('waypoint')`);
  assert.ok(lock.classList.contains('active'), 'a mode change does not clear the lock tile');
  assert.ok(w.document.getElementById('btn-wpt').classList.contains('active'));
  assert.ok(
    w.document
      .querySelector('#btn-wpt')
      .closest('.tb-group')
      .querySelector('.tb-group-label')
      .classList.contains('mode-active')
  );
  assert.ok(!w.document.getElementById('btn-hand').classList.contains('active'));
  w.$eval(`setMode('hand')`);
  assert.ok(w.document.getElementById('btn-hand').classList.contains('active'), 'the hand mode marks its control');
  assert.ok(!w.document.getElementById('btn-wpt').classList.contains('active'));
  assert.equal(w.document.querySelectorAll('.mode-active').length, 0);
  assert.equal(w.document.getElementById('sb-mode').textContent, 'Обзор');
});

test('undoing a move restores the old metadata right after the drag, keeps it changed otherwise', async () => {
  const w = await objectsPage();
  w.$eval(
    `var a = addWaypoint(L.latLng(55.7, 37.6), 'A', { updatedAt: '2020-01-01T00:00:00Z', source: 'android', syncedAt: '2020-01-02T00:00:00Z' }); toggleLock();`
  );
  const drag = () => w.$eval(`a.fire('dragstart'); a.setLatLng([55.705, 37.605]); a.fire('drag'); a.fire('dragend');`);
  drag();
  assert.equal(w.$eval('a.wpData.source'), 'desktop');
  w.$eval('undoLastAction()');
  assert.deepEqual(plain(w.$eval('[a.wpData.lat, a.wpData.updatedAt, a.wpData.source, a.wpData.syncedAt]')), [
    55.7,
    '2020-01-01T00:00:00.000Z',
    'android',
    '2020-01-02T00:00:00Z',
  ]);
  assert.equal(w.lastToast(), '↩ Точка возвращена: A');
  drag();
  w.timers.advance(5);
  w.$eval(
    `document.body.insertAdjacentHTML('beforeend', '<input id="wp-rename-' + a.wpData.num + '" value="Новое">'); applyQuickRename(a.wpData.num)`
  );
  w.$eval('undoLastAction()');
  assert.deepEqual(plain(w.$eval('[a.wpData.lat, a.wpData.name, a.wpData.source, a.wpData.syncedAt]')), [
    55.7,
    'Новое',
    'desktop',
    null,
  ]);
});

test('modes: a drawing session refuses other modes and Esc-style cancel ends it', async () => {
  const w = await objectsPage();
  w.$eval('startNewTrack()');
  w.$eval(`toggleMode('ruler')`);
  assert.equal(w.$eval('currentMode'), 'track');
  assert.equal(w.lastToast(), 'Сначала завершите или отмените рисование трека');
  assert.ok(w.document.getElementById('modal-tracks').classList.contains('open'));
  w.$eval('requestHandMode()');
  assert.equal(w.$eval('currentMode'), 'track');
  w.$eval('startNewRoute()');
  assert.equal(w.$eval('currentRouteDraw()'), null);
  click(w, 55.75, 37.6);
  w.$eval('cancelTrackDraw()');
  assert.equal(w.lastToast(), 'Рисование трека отменено');
  assert.equal(w.$eval('tracks.length + undoStack.length'), 0, 'a cancelled new track leaves nothing');
  assert.equal(w.$eval('currentMode'), 'hand');
});

test('drawing a track: the double click leaves no duplicate point and no undo entry for it', async () => {
  const w = await objectsPage();
  const t = drawTrack(w, [
    [55.75, 37.6],
    [55.751, 37.61],
    [55.752, 37.62],
  ]);
  assert.equal(t.points.length, 3);
  assert.equal(w.$eval('undoStack.filter((e) => e.type === "addTrackPoint").length'), 3);
  assert.equal(w.$eval('currentMode'), 'hand');
  assert.equal(w.$eval('tracks[0].isNew'), false);
  assert.match(w.lastToast(), /^✓ Трек сохранён: Трек 1 · \d+\.\d км$/);
  assert.ok(w.document.getElementById('modal-tracks').classList.contains('open'));
  assert.equal(w.document.querySelector('#track-list .trk-name').value, 'Трек 1');
  assert.match(w.document.querySelector('#track-list .trk-info').textContent, /^3 точки · \d+\.\d км$/);
  w.$eval('startNewTrack()');
  click(w, 55.76, 37.6);
  w.$eval('finishTrackDraw()');
  assert.equal(w.lastToast(), '⚠ Нужно минимум 2 точки');
  assert.equal(w.$eval('currentMode'), 'track');
  w.$eval('deleteTrackObject(currentTrackDraw().track)');
  assert.equal(w.lastToast(), 'Трек удалён');
  assert.equal(
    w.$eval('undoStack.some((e) => e.type === "deleteTrack")'),
    false,
    'nothing to undo for an unfinished track'
  );
});

test('cancelling a continuation restores style and shape and drops only the session’s entries', async () => {
  const w = await objectsPage();
  drawTrack(w, [
    [55.75, 37.6],
    [55.751, 37.61],
  ]);
  const before = w.$eval('undoStack.length');
  w.$eval(`var t = tracks[0]; t.pointSize = 4; selectTrackById(t.id); continueSelectedTrack();`);
  click(w, 55.753, 37.63);
  w.$eval(
    `document.getElementById('track-build-color').value = '#112233'; document.getElementById('track-build-width').value = '7'; onTrackBuildStyleInput(); t.pointSize = 9;`
  );
  assert.equal(w.$eval('t.width'), 7);
  w.$eval('cancelTrackDraw()');
  assert.deepEqual(plain(w.$eval('[t.points.length, t.width, t.pointSize, t.color === "#112233"]')), [2, 3, 4, false]);
  assert.equal(w.$eval('undoStack.length'), before, 'entries from before the session stay');
  assert.equal(w.$eval('tracks.length'), 1);
});

test('reversing keeps piece breaks and undoes; restored ids push the counter', async () => {
  const w = await objectsPage();
  w.$eval(`var t = createTrackFromPoints(Array.from({ length: 10 }, (_, i) => [55.7 + i * 0.001, 37.6]), 'R', { id: 7 });
    t.pointsData = t.points.map((_, i) => (i === 3 ? { seg: 1 } : {})); redrawTrackLine(t); selectTrackById(7);`);
  assert.equal(w.$eval('t.line.getLatLngs().length'), 2, 'the line is drawn in pieces');
  w.$eval('reverseSelectedTrack()');
  assert.deepEqual(plain(w.$eval('t.points.map((_, i) => i).filter((i) => isTrackSegStart(t, i))')), [7]);
  assert.equal(w.lastToast(), 'Трек развёрнут');
  w.$eval('undoLastAction()');
  assert.deepEqual(plain(w.$eval('t.points.map((_, i) => i).filter((i) => isTrackSegStart(t, i))')), [3]);
  assert.equal(w.lastToast(), '↩ Отменено: геометрия трека');
  w.$eval('startNewTrack()');
  assert.equal(w.$eval('currentTrackDraw().track.id'), 8);
  w.$eval('cancelTrackDraw()');
  w.$eval('deleteTrackById(7)');
  assert.equal(w.lastToast(), 'Трек удалён (Ctrl+Z — вернуть)');
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Трек восстановлен: R');
  assert.equal(w.$eval('tracks.length === 1 && map.hasLayer(tracks[0].line)'), true);
});

test('routes: built from waypoint clicks, renaming and radii follow the waypoint', async () => {
  const w = await objectsPage();
  w.$eval(
    `var a = addWaypoint(L.latLng(55.7, 37.6), 'Старт', { radius: 0 }); var b = addWaypoint(L.latLng(55.71, 37.62), 'КП-1', { radius: 45 }); clearUndoStack();`
  );
  w.$eval('startNewRoute()');
  assert.equal(w.$eval('currentMode'), 'route');
  click(w, 55.705, 37.61);
  assert.equal(w.lastToast(), '⚠ Кликайте по существующим точкам (КП)');
  w.$eval(`a.fire('click'); b.fire('click');`);
  assert.deepEqual(plain(w.$eval('currentRouteDraw().labels')), ['Старт', 'КП-1']);
  assert.deepEqual(plain(w.$eval('currentRouteDraw().pointRadii')), [0, 45]);
  assert.equal(w.$eval('currentRouteDraw().pointWaypointIds[1] === b.wpData.id'), true);
  w.$eval(`document.getElementById('route-build-name').value = 'Гонка'; finishRouteDraw();`);
  assert.match(w.lastToast(), /^✓ Маршрут: Гонка · \d+\.\d км · 2 КП$/);
  assert.equal(w.$eval('routes[0].isNew'), false);
  assert.match(w.document.getElementById('route-list').textContent, /2 КП/);
  w.$eval(
    `document.body.insertAdjacentHTML('beforeend', '<input id="wp-rename-' + b.wpData.num + '" value="Мост">'); applyQuickRename(b.wpData.num)`
  );
  assert.equal(w.$eval('routes[0].labels[1]'), 'Мост');
  assert.equal(w.$eval('routes[0].pointRadii[1]'), 45);
  w.$eval(`showWptPopup(b); document.getElementById('wpt-prop-radius').value = '70'; applyWaypointProps();`);
  assert.equal(w.lastToast(), 'Точка сохранена');
  assert.equal(w.$eval('routes[0].pointRadii[1]'), 70, 'the properties window carries the radius');
  assert.equal(w.$eval('getRoutePointRadius(routes[0], 0)'), 30);
  w.$eval(`deleteRoute(routes[0].id)`);
  assert.equal(w.lastToast(), 'Маршрут удалён (Ctrl+Z — вернуть)');
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Маршрут восстановлен: Гонка');
  assert.equal(w.$eval('routes.length === 1 && map.hasLayer(routes[0].line)'), true);
});

test('undo takes back the route just created, and never a point from a track that changed since', async () => {
  const w = await objectsPage();
  const t = drawTrack(w, [
    [55.75, 37.6],
    [55.751, 37.61],
    [55.752, 37.62],
  ]);
  w.$eval(`var a = addWaypoint(L.latLng(55.7, 37.6), 'A'); var b = addWaypoint(L.latLng(55.71, 37.62), 'B');`);
  w.$eval(`startNewRoute(); a.fire('click'); b.fire('click'); finishRouteDraw();`);
  assert.equal(w.$eval('routes.length'), 1);
  assert.match(w.document.getElementById('btn-undo').title, /^Отменить: создание маршрута «Маршрут 1» \(Ctrl\+Z\)$/);
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Отменено: создание маршрута «Маршрут 1»');
  assert.equal(w.$eval('routes.length'), 0, 'the route is gone');
  assert.equal(w.$eval('tracks[0].points.length'), t.points.length, 'the finished track keeps its points');
  assert.equal(w.$eval('undoLastAction(); undoLastAction(); tracks[0].points.length'), 3, 'the waypoints went first');
  // The track is reversed: its last point is another one, so the point
  // entries no longer match it and are dropped instead of taking that point.
  w.$eval(
    'selectTrackById(tracks[0].id); reverseSelectedTrack(); while (removeNewestUndoEntry((e) => e.type === "trackGeometry")); updateUndoButton();'
  );
  const before = plain(w.$eval('tracks[0].points'));
  assert.equal(w.$eval('undoLastAction()'), false);
  assert.equal(w.lastToast(), 'Нельзя отменить: точка трека — объект с тех пор изменён или удалён');
  assert.deepEqual(plain(w.$eval('tracks[0].points')), before);
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), 'Нечего отменять', 'the stale point entries went together');
});

test('routes: continuing a hidden route shows it while building; list edits keep the lists parallel', async () => {
  const w = await objectsPage();
  w.$eval(
    `var r = createRouteFromPoints([[55.7, 37.6], [55.71, 37.6], [55.72, 37.6]], 'M', ['A', 'B', 'C'], { pointRadii: [1, 2, 3], visible: false });`
  );
  assert.equal(w.$eval('!!r.line && map.hasLayer(r.line)'), false);
  w.$eval('startRouteEdit(r.id)');
  assert.equal(w.$eval('map.hasLayer(r.line)'), true);
  assert.equal(w.$eval('currentMode'), 'routeedit');
  click(w, 55.73, 37.6);
  assert.deepEqual(plain(w.$eval('r.labels')), ['A', 'B', 'C', 'КП4']);
  w.$eval('finishRouteDraw()');
  assert.match(w.lastToast(), /^✓ Маршрут обновлён: M/);
  assert.equal(w.$eval('map.hasLayer(r.line)'), false, 'hidden again when finished');
  w.$eval('reorderRoutePoint(r.id, 0, 3)');
  assert.deepEqual(plain(w.$eval('[r.labels, r.pointRadii]')), [
    ['B', 'C', 'КП4', 'A'],
    [2, 3, 0, 1],
  ]);
  w.$eval('removeRoutePoint(r.id, 0); removeRoutePoint(r.id, 0)');
  w.$eval('removeRoutePoint(r.id, 0)');
  assert.equal(w.lastToast(), 'Минимум 2 точки в маршруте');
  assert.deepEqual(
    plain(w.$eval('[r.points.length, r.labels.length, r.pointRadii.length, r.pointWaypointIds.length]')),
    [2, 2, 2, 2]
  );
});

function ctxAt(w, expr) {
  // Right click on the line at a map position: the menu's target is set.
  w.$eval(
    `showTrackCtxMenuAt(new MouseEvent('contextmenu', { clientX: 100, clientY: 100 }), ${expr.track}, L.latLng(${expr.lat}, ${expr.lng}))`
  );
}

test('split and join from the track menu, with undo, and the lock guarding both', async () => {
  const w = await objectsPage();
  w.$eval(`var t = createTrackFromPoints([[55.75, 37.60], [55.75, 37.61], [55.75, 37.62], [55.75, 37.63]], 'Т');
    t.pointsData = [{ ele: 1, time: '2024-01-01T10:00:00Z' }, { ele: 2, time: '2024-01-01T10:10:00Z' }, { ele: 3 }, { ele: 4 }];`);
  ctxAt(w, { track: 't', lat: 55.75, lng: 37.605 });
  assert.equal(w.$eval('trackCtxTarget().onVertex'), false);
  w.$eval(`ctxTrackAction('split')`);
  assert.equal(w.lastToast(), '🔒 Объекты заблокированы — откройте замок (K)');
  assert.equal(w.$eval('tracks.length'), 1);
  w.$eval('toggleLock()');
  ctxAt(w, { track: 't', lat: 55.75, lng: 37.605 });
  w.$eval(`ctxTrackAction('split')`);
  assert.equal(w.lastToast(), 'Трек разбит: "Т" и "Т (2)"');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.points.length)')), [2, 4]);
  assert.equal(w.$eval('tracks[0].pointsData[1].time'), '2024-01-01T10:05:00.000Z', 'the cut point is interpolated');
  assert.equal(
    w.$eval('tracks[1].points[0].lng === tracks[0].points[1].lng'),
    true,
    'the cut point belongs to both parts'
  );
  assert.equal(w.$eval('tracks[1].pointsData[0].seg'), 0);
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Отменено: разбиение трека');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.points.length)')), [4]);
  // Split at a point, then join the halves back through the join pick.
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 2); ctxTrackAction('split')`);
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.points.length)')), [3, 2]);
  const original = plain(w.$eval('t.points'));
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 0); ctxTrackAction('join')`);
  assert.equal(w.$eval('!!trackJoinPick()'), true);
  assert.ok(w.document.getElementById('map').classList.contains('track-join-pick'));
  const at = plain(w.$eval('map.latLngToContainerPoint(L.latLng(55.75, 37.625))'));
  w.$eval(`(function () {
    const c = map.getContainer();
    c.dispatchEvent(new MouseEvent('mousedown', { clientX: ${at.x}, clientY: ${at.y}, button: 0, bubbles: true }));
    c.dispatchEvent(new MouseEvent('click', { clientX: ${at.x}, clientY: ${at.y}, button: 0, bubbles: true }));
  })()`);
  assert.equal(w.lastToast(), 'Треки соединены: «Т» + «Т (2)»');
  assert.equal(w.$eval('tracks.length'), 1);
  assert.deepEqual(
    plain(w.$eval('t.points.map((p) => p.lng)')),
    [37.6, 37.61, 37.62, 37.63],
    'one shared point at the joint'
  );
  assert.ok(!w.document.getElementById('map').classList.contains('track-join-pick'));
  w.$eval('undoLastAction()');
  assert.equal(w.lastToast(), '↩ Отменено: соединение треков');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.points.length)')), [3, 2]);
  assert.deepEqual(plain(w.$eval('t.points')), original);
  // Join the halves, then the earlier split, now the newest entry, can no
  // longer be undone: the user is told, the joined track stays.
  w.$eval(`joinTracks(tracks[0], tracks[1])`);
  w.$eval('while (removeNewestUndoEntry((e) => e.type === "joinTracks"));');
  const joined = plain(w.$eval('tracks.map((x) => x.points.length)'));
  assert.equal(w.$eval('undoLastAction()'), false);
  assert.equal(w.lastToast(), 'Нельзя отменить: разбиение трека — объект с тех пор изменён или удалён');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.points.length)')), joined);
});

// Moves a track point with the mouse (the lock open, the track selected).
function dragTrackPoint(w, track, idx, dy) {
  const at = plain(w.$eval(`map.latLngToContainerPoint(${track}.points[${idx}])`));
  w.$eval(`(function () {
    map.getContainer().dispatchEvent(new MouseEvent('mousedown', { clientX: ${at.x}, clientY: ${at.y}, button: 0, bubbles: true, cancelable: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: ${at.x}, clientY: ${at.y + dy}, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mouseup', { clientX: ${at.x}, clientY: ${at.y + dy}, bubbles: true }));
  })()`);
  w.timers.flushFrames();
}

test("the tracks window shows each track's length as it is after every edit and every undo", async () => {
  const { plural } = await import(require('node:path').join(__dirname, '..', '..', 'ui/shell/ru-format.js'));
  const w = await objectsPage();
  w.$eval('toggleLock(); map.setView([55.755, 37.62], 13, { animate: false })');
  const zigzag = '[[55.75, 37.60], [55.76, 37.61], [55.75, 37.62], [55.76, 37.63], [55.75, 37.64]]';
  const menu = (idx, action) =>
    `showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, ${idx}); ctxTrackAction('${action}');`;
  // Each edit changes the length; `undo` cases measure after the edit and
  // then undo it.
  const cases = [
    { what: 'a point moved', edit: () => dragTrackPoint(w, 't', 1, 80) },
    {
      what: 'a point added at the end',
      edit: () => {
        w.$eval('continueSelectedTrack()');
        click(w, 55.77, 37.66);
        w.$eval('finishTrackDraw()');
      },
    },
    { what: 'a point deleted', edit: () => w.$eval(menu(1, 'delete-point')) },
    { what: 'split in two', edit: () => w.$eval(menu(2, 'split')) },
    {
      what: 'joined with another track',
      edit: () => w.$eval(`joinTracks(t, createTrackFromPoints([[55.70, 37.70], [55.72, 37.72]], 'Б'))`),
    },
    {
      what: 'a piece break made by the point data',
      edit: () => w.$eval('t.pointsData = t.points.map((_, i) => (i === 2 ? { seg: 1 } : {})); redrawTrackLine(t)'),
    },
    { what: 'a point moved', undo: true, edit: () => dragTrackPoint(w, 't', 3, -80) },
    {
      what: 'a point added while drawing',
      undo: true,
      edit: () => {
        w.$eval('continueSelectedTrack()');
        click(w, 55.77, 37.66);
      },
    },
    { what: 'a point deleted', undo: true, edit: () => w.$eval(menu(3, 'delete-point')) },
    { what: 'split in two', undo: true, edit: () => w.$eval(menu(2, 'split')) },
    {
      what: 'joined with another track',
      undo: true,
      edit: () => w.$eval(`joinTracks(t, createTrackFromPoints([[55.70, 37.70], [55.72, 37.72]], 'Б'))`),
    },
    {
      what: 'reversed, then a point deleted',
      undo: true,
      edit: () => w.$eval('reverseSelectedTrack();' + menu(0, 'delete-point')),
    },
  ];
  // The window's figure and the length of a fresh record of the same points.
  const shown = () => {
    w.$eval('updateTrackList()');
    const text = w.document.querySelector(`.trk-row[data-id="${w.$eval('t.id')}"] .trk-info`).textContent;
    return {
      text,
      km: w.$eval('trackLen(t)'),
      fresh: w.$eval('trackLen({ points: t.points.slice(), pointsData: (t.pointsData || []).slice() })'),
      n: w.$eval('t.points.length'),
    };
  };
  for (const c of cases) {
    const what = (c.undo ? 'undo of ' : '') + c.what;
    w.$eval(`while (tracks.length) deleteTrackObject(tracks[0], true);
      var t = createTrackFromPoints(${zigzag}, 'А'); selectTrackById(t.id);`);
    w.timers.flushFrames();
    const before = shown();
    c.edit();
    if (c.undo) {
      const edited = shown();
      assert.ok(Math.abs(edited.fresh - before.fresh) > 0.05, what + ': the edit changes the length');
      if (w.$eval('!!currentTrackDraw()')) w.$eval('undoLastAction(); finishTrackDraw()');
      else w.$eval('undoLastAction()');
    } else {
      assert.ok(Math.abs(shown().fresh - before.fresh) > 0.05, what + ': the edit changes the length');
    }
    const after = shown();
    assert.ok(Math.abs(after.km - after.fresh) < 1e-9, `${what}: ${after.km} km kept, ${after.fresh} km measured`);
    assert.equal(
      after.text,
      `${after.n} ${plural(after.n, 'точка', 'точки', 'точек')} · ${after.fresh.toFixed(1)} км`,
      what
    );
  }
});

test('a deleted track keeps its own point lists for undo, which puts it back exactly; an empty track canvas shrinks to nothing', async () => {
  const w = await objectsPage();
  w.$eval(`var t = createTrackFromPoints([[55.75, 37.60], [55.76, 37.61], [55.75, 37.62], [55.76, 37.63]], 'А', {
      color: '#123456', width: 5, pointSize: 0, source: 'gpx', syncedAt: '2024-02-01T00:00:00Z', updatedAt: '2024-01-01T00:00:00Z',
      pointsData: [{ ele: 1, time: '2024-01-01T10:00:00Z' }, { ele: 2 }, { seg: 1, hr: 120 }, {}] });
    var u = createTrackFromPoints([[55.74, 37.60], [55.74, 37.62]], 'Б');`);
  w.timers.flushFrames();
  const record =
    'JSON.stringify({ t, at: tracks.indexOf(t), pieces: t.line.getLatLngs().map((p) => p.length), shown: map.hasLayer(t.line) })';
  const before = w.$eval(record);
  const canvas = 'trackCanvasRenderer._container';
  assert.ok(w.$eval(`${canvas}.width > 0`));
  w.$eval('var lists = [t.points, t.pointsData]; deleteTrackById(t.id)');
  assert.equal(w.$eval('t.line'), null, 'no line is kept for a deleted track');
  assert.ok(w.$eval(`${canvas}.width > 0`), 'the other track is still drawn');
  w.$eval('deleteTrackById(u.id)');
  w.timers.flushFrames();
  assert.deepEqual(
    plain(w.$eval(`[${canvas}.width, ${canvas}.height, map.hasLayer(trackCanvasRenderer), !!${canvas}.parentNode]`)),
    [0, 0, true, true],
    'an empty track canvas keeps its place at no size'
  );
  w.$eval('map.setView([55.70, 37.50], 12, { animate: false })');
  assert.equal(w.$eval(`${canvas}.width`), 0, 'a move leaves it empty');
  w.$eval('undoLastAction(); undoLastAction(); map.setView([55.755, 37.615], 13, { animate: false })');
  w.timers.flushFrames();
  assert.equal(w.lastToast(), '↩ Трек восстановлен: А');
  assert.equal(w.$eval(record), before);
  assert.equal(w.$eval('t.points === lists[0] && t.pointsData === lists[1]'), true, 'the kept lists, not copies');
  assert.deepEqual(
    plain(w.$eval(`[${canvas}.width > 0, trackCanvasRenderer._drawnBounds.contains(t.line._pxBounds)]`)),
    [true, true],
    'the canvas covers the line again'
  );
});

// The position of a point of the map's container, [lat, lng].
const latLngAt = (w, x, y) =>
  plain(w.$eval(`(() => { const ll = map.containerPointToLatLng([${x}, ${y}]); return [ll.lat, ll.lng]; })()`));

// The opacity of the track canvas's pixel under a point of the map (`point`:
// a script giving its layer point), on the canvas as it is placed; -1 off it.
const trackAlphaAt = (w, point) =>
  w.$eval(`(() => {
  const c = trackCanvasRenderer._container, d = trackCanvasRenderer._drawnBounds;
  const p = ${point};
  const k = c.width / (d.max.x - d.min.x);
  const X = Math.round((p.x - d.min.x) * k), Y = Math.round((p.y - d.min.y) * k);
  if (X < 0 || Y < 0 || X >= c.width || Y >= c.height) return -1;
  return c.__pixels()[(Y * c.width + X) * 4 + 3];
})()`);

// The track canvas covers only the part of its padded view that its lines
// are drawn on: what it shows, where it stands while a zoom is in flight,
// and its growth for a line drawn outside it.
test('the track canvas covers the part of the view its lines are drawn on, grows at once for a line outside it, and follows a zoom', async () => {
  const w = await objectsPage();
  pixelCanvases(w);
  w.$eval('map.setView([55.75, 37.62], 13, { animate: false })');
  const at = (x, y) => latLngAt(w, x, y);
  w.$eval(
    `var a = createTrackFromPoints(${JSON.stringify([at(40, 40), at(140, 90)])}, 'А', { pointSize: 0, color: '#ff0000', width: 4 })`
  );
  w.timers.flushFrames();
  const r = 'trackCanvasRenderer';
  const state = () =>
    plain(
      w.$eval(`(() => {
    const c = ${r}._container, d = ${r}._drawnBounds, b = ${r}._bounds;
    const pos = L.DomUtil.getPosition(c);
    return { part: d ? [d.min.x, d.min.y, d.max.x, d.max.y] : null, view: [b.min.x, b.min.y, b.max.x, b.max.y],
      canvas: [c.width, c.height], pos: [pos.x, pos.y] };
  })()`)
    );
  const alphaAt = (x, y) => trackAlphaAt(w, `map.containerPointToLayerPoint([${x}, ${y}])`);
  let s = state();
  const viewArea = (s.view[2] - s.view[0]) * (s.view[3] - s.view[1]);
  const partArea = (x) => (x.part[2] - x.part[0]) * (x.part[3] - x.part[1]);
  assert.ok(
    partArea(s) < viewArea / 10,
    `a short line in a corner: a small part (${partArea(s)} of ${viewArea} pixels)`
  );
  assert.deepEqual(s.pos, s.part.slice(0, 2), "the canvas at its part's corner");
  assert.ok(w.$eval(`${r}._drawnBounds.contains(a.line._pxBounds)`), 'the line within its part');
  assert.ok(alphaAt(90, 65) > 0, 'the line drawn where the map shows it');

  // A second line across the other corner: the canvas takes in both before
  // the next frame; the frame draws both.
  w.$eval(
    `var b = createTrackFromPoints(${JSON.stringify([at(900, 500), at(1000, 560)])}, 'Б', { pointSize: 0, color: '#0000ff', width: 4 })`
  );
  s = state();
  assert.ok(
    w.$eval(`${r}._drawnBounds.contains(a.line._pxBounds) && ${r}._drawnBounds.contains(b.line._pxBounds)`),
    'grown at once for the new line'
  );
  w.timers.flushFrames();
  assert.ok(alphaAt(90, 65) > 0 && alphaAt(950, 530) > 0, 'both lines drawn after the growth');

  // A move cuts the part anew: the first line alone once the second is deleted.
  w.$eval('deleteTrackById(b.id); map.panBy([5, 5], { animate: false })');
  w.timers.flushFrames();
  s = state();
  assert.ok(partArea(s) < viewArea / 10, 'the part shrinks at the next move');
  assert.ok(alphaAt(85, 60) > 0, 'the remaining line drawn (the map moved by 5 pixels)');

  // A zoom in flight: the line's first point stays where the map puts it.
  const off = plain(
    w.$eval(`(() => {
    const center = map.getCenter(), zoom = map.getZoom() + 1;
    ${r}._updateTransform(center, zoom);
    // (Without 3-D transforms, as here, the canvas is only moved; its scale is the zoom's.)
    const c = ${r}._container, d = ${r}._drawnBounds;
    const pos = L.DomUtil.getPosition(c);
    const [x, y, k] = [pos.x, pos.y, map.getZoomScale(zoom, ${r}._zoom)];
    const ll = a.line.getLatLngs()[0];
    const was = map.latLngToLayerPoint(ll);
    const drawnAt = [x + (was.x - d.min.x) * k, y + (was.y - d.min.y) * k];
    const should = map.project(ll, zoom).subtract(map._getNewPixelOrigin(center, zoom));
    return [drawnAt[0] - should.x, drawnAt[1] - should.y];
  })()`)
  );
  assert.ok(
    Math.abs(off[0]) < 1.5 && Math.abs(off[1]) < 1.5,
    `the line's point on the scaled canvas ${off} pixels off its place`
  );
});

// A new picture buffer is fresh memory, some tens of ms to touch at the end
// of a move: moves whose part the canvas holds keep its buffer, and the
// line is still drawn where the map shows it.
test('the track canvas keeps its picture buffer through moves whose part it holds', async () => {
  const w = await objectsPage();
  pixelCanvases(w);
  w.$eval('map.setView([55.75, 37.62], 13, { animate: false })');
  const at = (x, y) => latLngAt(w, x, y);
  const pts = [at(200, 150), at(500, 420), at(900, 500)];
  w.$eval(`var a = createTrackFromPoints(${JSON.stringify(pts)}, 'А', { pointSize: 0, color: '#ff0000', width: 4 })`);
  w.timers.flushFrames();
  const r = 'trackCanvasRenderer';
  // Each setting of the canvas's size throws its buffer away.
  w.$eval(`(() => {
    const c = ${r}._container;
    window.__sized = 0;
    for (const k of ['width', 'height']) {
      const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(c), k) || Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, k);
      Object.defineProperty(c, k, { configurable: true, get() { return d.get.call(this); }, set(v) { window.__sized++; d.set.call(this, v); } });
    }
  })()`);
  const alphaAt = (ll) => trackAlphaAt(w, `map.latLngToLayerPoint(${JSON.stringify(ll)})`);
  const views = [
    [[55.75, 37.62], 13.2],
    [[55.75, 37.62], 12.85],
    [[55.752, 37.625], 13],
    [[55.748, 37.615], 13.1],
  ];
  for (const [center, zoom] of views) {
    w.$eval(`map.setView(${JSON.stringify(center)}, ${zoom}, { animate: false })`);
    w.timers.flushFrames();
    const where = `at zoom ${zoom}`;
    assert.equal(w.$eval('window.__sized'), 0, `the buffer kept ${where}`);
    assert.ok(w.$eval(`${r}._drawnBounds.contains(a.line._pxBounds)`), `the line within its part ${where}`);
    for (const ll of pts) assert.ok(alphaAt(ll) > 0, `the line drawn at ${ll} ${where}`);
  }
  // A part far smaller than the canvas: a smaller buffer.
  w.$eval(`a.line.setLatLngs(${JSON.stringify([pts[0], at(230, 170)])})`);
  w.$eval('map.panBy([5, 5], { animate: false })');
  w.timers.flushFrames();
  assert.ok(w.$eval('window.__sized') > 0, 'a small part, a small buffer');
  assert.ok(alphaAt(pts[0]) > 0);
});

test('inserting and deleting points from the menu; a first-point split is refused', async () => {
  const w = await objectsPage();
  w.$eval(`var t = createTrackFromPoints([[55.75, 37.60], [55.75, 37.61], [55.75, 37.62]], 'Т'); toggleLock();`);
  ctxAt(w, { track: 't', lat: 55.75, lng: 37.615 });
  const menu = w.document.getElementById('ctx-menu-track');
  assert.equal(menu.style.display, 'block');
  assert.equal(menu.querySelector('[data-only="line"]').style.display, '');
  assert.equal(menu.querySelector('[data-only="vertex"]').style.display, 'none');
  w.$eval(`ctxTrackAction('insert')`);
  assert.equal(w.lastToast(), 'Точка вставлена — её можно тянуть мышью');
  assert.equal(w.$eval('t.points.length'), 4);
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 0); ctxTrackAction('split')`);
  assert.equal(w.lastToast(), 'Выберите место внутри трека — не первую и не последнюю точку');
  assert.equal(w.$eval('t.points.length + tracks.length'), 5);
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 1); ctxTrackAction('delete-point')`);
  assert.equal(w.lastToast(), 'Точка трека удалена');
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 1); ctxTrackAction('delete-point')`);
  w.$eval(`showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 1); ctxTrackAction('delete-point')`);
  assert.equal(w.lastToast(), 'В треке должно быть минимум 2 точки');
  w.$eval(
    `showTrackPointCtxMenu(new MouseEvent('contextmenu'), t, 1); t.points.length = 1; ctxTrackAction('delete-point')`
  );
  assert.equal(w.lastToast(), 'Точка трека уже недоступна');
});

test('point markers: the selected track with the lock open shows every point at the edit size', async () => {
  const w = await objectsPage();
  w.$eval(`var big = createTrackFromPoints(Array.from({ length: 700 }, (_, i) => [55.75, 37.6 + i * 0.0001]), 'big');
    var small = createTrackFromPoints([[55.74, 37.6], [55.74, 37.61]], 'small');`);
  w.timers.flushFrames();
  assert.equal(w.$eval('big.markers ? big.markers.size : 0'), 0, 'a large track shows no markers below z17');
  assert.equal(w.$eval('small.markers.size'), 2);
  assert.equal(w.$eval('small.markers.get(0).options.radius'), 3);
  w.$eval('toggleLock(); selectTrackById(big.id)');
  w.timers.flushFrames();
  assert.equal(w.$eval('big.markers.size'), 700);
  assert.equal(w.$eval('big.markers.get(0).options.radius'), 6);
  assert.equal(w.$eval('small.markers.get(0).options.radius'), 6, 'visible tracks can be reshaped: edit size');
  w.$eval('toggleLock()');
  w.timers.flushFrames();
  assert.equal(w.$eval('big.markers.size'), 0);
  assert.equal(w.$eval('small.markers.get(0).options.radius'), 3);
});

test('resetting the editing state empties every list and the undo stack', async () => {
  const w = await objectsPage();
  w.$eval(`addWaypoint(L.latLng(55.7, 37.6), 'A'); createTrackFromPoints([[55.7, 37.6], [55.71, 37.6]], 'T');
    createRouteFromPoints([[55.7, 37.6], [55.71, 37.6]], 'R'); startNewTrack();`);
  w.$eval('resetObjectEditingState()');
  assert.deepEqual(
    plain(
      w.$eval(
        '[waypoints.length, waypointSets.length, tracks.length, routes.length, undoStack.length, wpCounter, trackIdCounter, routeIdCounter, currentMode]'
      )
    ),
    [0, 0, 0, 0, 0, 1, 1, 1, 'hand']
  );
  assert.equal(w.$eval('currentTrackDraw()'), null);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 0);
});

test('grabbing a track point: the press is taken from the map only with the lock open', async () => {
  const w = await objectsPage();
  w.$eval(
    `var t = createTrackFromPoints([[55.75, 37.60], [55.75, 37.61], [55.75, 37.62]], 'Т'); selectTrackById(t.id);`
  );
  const at = plain(w.$eval('map.latLngToContainerPoint(L.latLng(55.75, 37.61))'));
  const press = (dx, dy) =>
    w.$eval(`(function () {
    const c = map.getContainer();
    const down = new MouseEvent('mousedown', { clientX: ${at.x}, clientY: ${at.y}, button: 0, bubbles: true, cancelable: true });
    c.dispatchEvent(down);
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: ${at.x + dx}, clientY: ${at.y + dy}, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mouseup', { clientX: ${at.x + dx}, clientY: ${at.y + dy}, bubbles: true }));
    return down.defaultPrevented;
  })()`);
  assert.equal(press(0, 40), false, 'with the lock closed the press is left to the map');
  assert.equal(w.$eval('t.points[1].lat'), 55.75);
  w.$eval('toggleLock()');
  w.timers.flushFrames();
  assert.equal(press(0, 40), true);
  w.timers.flushFrames();
  assert.ok(w.$eval('t.points[1].lat') < 55.75, 'the point followed the pointer');
  assert.equal(w.$eval('t.line.getLatLngs()[1].lat === t.points[1].lat'), true, 'the line follows');
  assert.equal(w.$eval('map.dragging.enabled()'), true, 'panning is back after the release');
  assert.match(w.document.getElementById('btn-undo').title, /правка трека/);
  w.$eval('undoLastAction()');
  assert.equal(w.$eval('t.points[1].lat'), 55.75);
  assert.equal(w.$eval('t.markers.get(1).getLatLng().lat'), 55.75, 'the marker is back too');
});

test('new tracks and routes take ids above every id in the list, even with a lagging counter', async () => {
  const w = await objectsPage();
  w.$eval(`createTrackFromPoints([[55.7, 37.6], [55.71, 37.6]], 'a', { id: 5 }); createTrackFromPoints([[55.7, 37.6], [55.71, 37.6]], 'b', { id: 9 });
    createRouteFromPoints([[55.7, 37.6], [55.71, 37.6]], 'r', null, { id: 4 }); trackIdCounter = 6; routeIdCounter = 2;`);
  assert.equal(w.$eval(`createTrackFromPoints([[55.7, 37.6], [55.71, 37.6]], 'c').id`), 10);
  assert.equal(
    w.$eval(`createTrackFromPoints([[55.7, 37.6], [55.71, 37.6]], 'd', { id: 9 }).id`),
    11,
    'a taken id is not reused'
  );
  assert.equal(w.$eval(`createRouteFromPoints([[55.7, 37.6], [55.71, 37.6]], 's').id`), 5);
});

test('control point positions in the routes window name the hemisphere', async () => {
  const w = await objectsPage();
  const cases = [
    [{ lat: 55.75123, lng: 37.61844 }, '55.7512°N 37.6184°E'],
    [{ lat: -33.45, lng: -70.66667 }, '33.4500°S 70.6667°W'],
    [{ lat: 0, lng: -0.00001 }, '0.0000°N 0.0000°W'],
  ];
  for (const [p, want] of cases) assert.equal(w.$eval(`routePointPosText(${JSON.stringify(p)})`), want);
});

test('a cut in the track analysis is undone by Ctrl+Z: the track back whole, the parts gone, the waypoint before it kept', async () => {
  const w = await objectsPage();
  w.$eval(`addWaypoint(L.latLng(55.7, 37.6), 'Старт');
    var t = createTrackFromPoints([[55.75, 37.60], [55.75, 37.61], [55.75, 37.62], [55.75, 37.63], [55.75, 37.64]], 'Т');
    t.pointsData = [{ ele: 1 }, { ele: 2 }, { ele: 3 }, { ele: 4 }, { ele: 5 }];
    redrawTrackLine(t);`);
  const before = plain(w.$eval('({ points: t.points, data: t.pointsData, color: t.color, at: tracks.indexOf(t) })'));
  // The analysis panel is a feature above the objects, imported into this
  // page: what it imports from the core is this page's own core.
  await w.import('ui/analysis/track-analysis.js');
  assert.equal(w.$eval('OvTrackAnalysis.open(t)'), true);
  w.$eval('OvTrackAnalysis.select(1, 3)');
  w.document.querySelector('[data-action="cut"]').click();
  assert.equal(w.lastToast(), '✓ Трек разрезан на 3 части (Ctrl+Z — вернуть)');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.name + ":" + x.points.length)')), [
    'Т (1):2',
    'Т (2):3',
    'Т (3):2',
  ]);
  assert.match(w.document.getElementById('btn-undo').title, /^Отменить: разбиение трека \(Ctrl\+Z\)$/);
  const parts = w.$eval('tracks.slice()');
  w.document.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'z', code: 'KeyZ', ctrlKey: true, bubbles: true }));
  assert.equal(w.lastToast(), '↩ Отменено: разбиение трека');
  assert.deepEqual(plain(w.$eval('tracks.map((x) => x.name)')), ['Т']);
  assert.equal(w.$eval('tracks[0] === t'), true, 'the original record, with its id');
  assert.deepEqual(
    plain(w.$eval('({ points: t.points, data: t.pointsData, color: t.color, at: tracks.indexOf(t) })')),
    before
  );
  assert.equal(w.$eval('map.hasLayer(t.line)'), true, 'its line is on the map again');
  w.parts = parts;
  assert.equal(w.$eval('parts.some((p) => map.hasLayer(p.line))'), false, 'no part is left on the map');
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['Старт'], 'the older entry was not touched');
});

// A file of more waypoints than the canvas draws as elements: n waypoints on
// a grid, every third one unnamed.
function canvasFile(n) {
  const wpts = [];
  for (let i = 0; i < n; i++) {
    const lat = (55.7 + Math.floor(i / 40) * 0.002).toFixed(6);
    const lon = (37.55 + (i % 40) * 0.002).toFixed(6);
    wpts.push(`<wpt lat="${lat}" lon="${lon}">${i % 3 ? `<name>Т ${i}</name>` : ''}</wpt>`);
  }
  return `<?xml version="1.0"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">${wpts.join('')}</gpx>`;
}

test('a file drawn on the canvas: every waypoint and circle on the map at its place, its set hidden and shown, the table rows, one undo', async () => {
  const w = await objectsPage();
  w.$eval(`addWaypoint(L.latLng(55.69, 37.5), 'Старая'); clearUndoStack();`);
  const n = 700;
  assert.equal(w.$eval(`loadGPXFile(${JSON.stringify(canvasFile(n))}, 'сетка.gpx', {}).waypoints`), n);
  await new Promise((r) => setImmediate(r));
  const drawing = () =>
    plain(
      w.$eval(
        '(() => { const d = OvWaypointCanvas.waypointDrawing(); return [d.mass, d.markers, d.circles, d.indexed]; })()'
      )
    );
  const onMap = () =>
    w.$eval('waypoints.filter((m) => map.hasLayer(m) && m.wpCircle && map.hasLayer(m.wpCircle)).length');
  // The waypoint drawn at each of a few file waypoints' places is that one.
  const foundAtPlaces = () =>
    plain(
      w.$eval(`[1, 350, 700].map((i) => {
    const m = waypoints[i];
    const hit = OvWaypointCanvas.waypointAt(m.getLatLng());
    return hit === m;
  })`)
    );
  assert.deepEqual(drawing(), [true, n + 1, n + 1, n + 1]);
  assert.equal(onMap(), n + 1);
  assert.deepEqual(foundAtPlaces(), [true, true, true]);
  const ids = w.$eval('waypoints.map((m) => m.wpData.id)');
  assert.equal(new Set(ids).size, n + 1, 'every waypoint has an id of its own');
  assert.equal(new Set(w.$eval('waypoints.map((m) => m.wpData.name)')).size, n + 1, 'and a name of its own');
  // Rows carry the list index of their waypoint, in the list's order and sorted.
  const rowsRight = () =>
    w.$eval(`[...document.querySelectorAll('#wpt-table-body .wpt-row')].every((row) =>
    waypoints[Number(row.dataset.idx)].wpData.name === row.querySelector('.wpt-name').textContent)`);
  const firstRow = () => w.document.querySelector('#wpt-table-body .wpt-row .wpt-name').textContent;
  assert.equal(rowsRight(), true);
  assert.equal(firstRow(), 'Точка 2');
  const byName = w.document.querySelector('#modal-wpts [data-sort="name"]');
  byName.click();
  byName.click();
  const top = firstRow();
  assert.notEqual(top, 'Точка 2', 'sorted by name, last first');
  assert.equal(rowsRight(), true, 'sorted rows');
  // Ticking a sorted row ticks its own waypoint.
  w.document.querySelector('#wpt-table-body .wpt-tick').click();
  assert.deepEqual(plain(w.$eval('[...wptTicked].map((m) => m.wpData.name)')), [top]);
  // Sorted by the distance from the map's centre: each row shows its own, nearest first.
  w.document.querySelector('#modal-wpts [data-sort="dist"]').click();
  assert.equal(rowsRight(), true, 'rows sorted by distance');
  const shownDist = plain(
    w.$eval(`[...document.querySelectorAll('#wpt-table-body .wpt-row')].slice(0, 30).map((row) => {
    const d = haversineMeters(map.getCenter(), waypoints[Number(row.dataset.idx)].wpData);
    return [d, row.querySelector('.wpt-dist').textContent === formatWptDistance(d)];
  })`)
  );
  assert.ok(
    shownDist.every(([, same]) => same),
    'each row its own distance'
  );
  assert.ok(
    shownDist.every(([d], i) => i === 0 || d >= shownDist[i - 1][0]),
    'nearest first'
  );
  // The box over the ticks: ticked when every row is, not with one row left.
  const tickAll = w.document.getElementById('wpt-tick-all');
  tickAll.checked = true;
  tickAll.dispatchEvent(new w.window.Event('change'));
  assert.equal(w.$eval('wptTicked.size'), n, "the rows of the file's set");
  assert.equal(tickAll.checked, true);
  w.$eval('wptTicked.delete(waypoints[5]); updateWptTable()');
  assert.equal(tickAll.checked, false, 'one row left');
  tickAll.checked = false;
  tickAll.dispatchEvent(new w.window.Event('change'));
  assert.equal(w.$eval('wptTicked.size'), 0);
  const setId = w.$eval('activeSetId');
  w.$eval(`toggleSetVisibility(${setId})`);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(drawing(), [false, 1, 1, 1], 'the hidden set leaves the map');
  assert.equal(onMap(), 1);
  w.$eval(`toggleSetVisibility(${setId})`);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(drawing(), [true, n + 1, n + 1, n + 1], 'and comes back whole');
  assert.equal(onMap(), n + 1);
  assert.deepEqual(foundAtPlaces(), [true, true, true]);
  assert.deepEqual(plain(w.$eval('undoStack.map((e) => e.type)')), ['addWaypoints']);
  w.$eval('undoLastAction()');
  await new Promise((r) => setImmediate(r));
  assert.equal(w.lastToast(), `↩ Отменено: добавление точек (${n})`);
  assert.deepEqual(drawing(), [false, 1, 1, 1], 'one undo takes the file off the map and the canvas');
  assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['Старая']);
  assert.equal(w.document.querySelector('#wpt-table-body').textContent, 'Точек нет', "the file's set is empty");
});

test("a file's circles are drawn before any circle layer is made, as the layers made from them draw; hidden, deleted down to elements, brought back", async () => {
  const w = await objectsPage();
  pixelCanvases(w);
  const n = 700;
  w.$eval(`loadGPXFile(${JSON.stringify(canvasFile(n))}, 'кольца.gpx', {})`);
  const settle = async () => {
    for (let i = 0; i < 100 && w.timers.pendingFrames(); i++) {
      w.timers.advance(5);
      w.timers.flushFrames();
      await new Promise((r) => setImmediate(r));
    }
  };
  const layers = () => w.$eval('Object.values(map._layers).filter((l) => l instanceof L.Circle).length');
  const circles = () => w.$eval('OvWaypointCanvas.waypointDrawing().circles');
  // 30 m circles are some 20 pixels across at zoom 16.
  w.$eval('map.setView([55.73, 37.57], 16, { animate: false }); OvWaypointCanvas.redrawWaypoints()');
  await settle();
  assert.equal(layers(), 0, 'no circle layer made by the load');
  assert.equal(circles(), n);
  const picture = () => {
    w.$eval('OvWaypointCanvas.redrawWaypoints()');
    // The canvases shown (one, when the circles are drawn on the markers' canvas).
    return [...w.document.querySelectorAll('canvas.ovd-wp-canvas')]
      .filter((c) => c.style.display !== 'none')
      .map((c) => Buffer.from(c.__pixels()));
  };
  const before = picture();
  const painted = (pic) => pic.reduce((k, p) => k + p.filter((v, i) => i % 4 === 3 && v > 0).length, 0);
  assert.ok(painted(before) > 20000, `circles in view (${painted(before)} pixels)`);

  const setId = w.$eval('activeSetId');
  w.$eval(`toggleSetVisibility(${setId})`);
  await settle();
  assert.equal(circles(), 0, 'a hidden set takes its circles along');
  w.$eval(`toggleSetVisibility(${setId})`);
  await settle();
  assert.equal(circles(), n);
  assert.equal(layers(), 0, 'still none made');

  // Down to a few: the markers are elements and their circles Leaflet's own paths.
  const few = 300;
  w.$eval(`deleteWaypointMarkers(waypoints.slice(${few}))`);
  await settle();
  assert.equal(w.$eval('OvWaypointCanvas.waypointDrawing().mass'), false);
  assert.equal(layers(), few);
  assert.equal(
    w.$eval(
      'waypoints.every((m) => m.wpCircle._renderer && map.hasLayer(m.wpCircle) && m.wpCircle.getLatLng() === m.getLatLng())'
    ),
    true
  );
  w.$eval('undoLastAction()');
  await settle();
  assert.equal(w.$eval('waypoints.length'), n);
  assert.equal(circles(), n, 'the undone deletion brings every circle back');
  assert.equal(layers(), few, 'the deleted ones come back as rings');

  // Each asked for: a layer on the map at its marker's place, drawn as its ring was.
  assert.equal(
    w.$eval(
      'waypoints.every((m) => map.hasLayer(m.wpCircle) && m.wpCircle.getLatLng().equals(m.getLatLng()) && m.wpCircle.getRadius() === 30)'
    ),
    true
  );
  assert.equal(layers(), n);
  assert.equal(circles(), n);
  await settle();
  const after = picture();
  assert.equal(after.length, before.length);
  after.forEach((p, i) => assert.ok(p.equals(before[i]), `canvas ${i} shown: the same pixels`));
});

test('the waypoints of one file share their options only until one of them is given its own', async () => {
  const w = await objectsPage();
  // As elements (a few) and on the canvas (many), Leaflet's own roads and the canvas's.
  for (const n of [6, 700]) {
    w.$eval(`loadGPXFile(${JSON.stringify(canvasFile(n))}, 'f${n}.gpx', {})`);
    await new Promise((r) => setImmediate(r));
    const got = plain(
      w.$eval(`(() => {
      const file = waypoints.slice(-${n});
      const [a, b] = file;
      const before = [b.wpCircle.options.color, b.wpCircle.options.radius, b.wpCircle.options.pane, b.options.pane, b.options.draggable];
      a.wpCircle.setStyle({ color: '#00ff00', fillOpacity: 0.5 });
      a.options.draggable = false;
      const icon = L.divIcon({ html: 'x' });
      a.setIcon(icon);
      return {
        before,
        after: [b.wpCircle.options.color, b.wpCircle.options.radius, b.wpCircle.options.pane, b.options.pane, b.options.draggable],
        own: [a.wpCircle.options.color, a.wpCircle.options.fillOpacity, a.options.draggable, a.options.icon === icon, b.options.icon === icon],
        radius: [a.wpCircle.getRadius(), a.wpCircle.options.interactive, L.Circle.prototype.options.color],
      };
    })()`)
    );
    assert.deepEqual(got.after, got.before, n + ': another waypoint keeps its options');
    assert.equal(got.before[1], 30, n + ': the default radius');
    assert.deepEqual(got.own, ['#00ff00', 0.5, false, true, false], n + ': the one given its own has them');
    assert.deepEqual(got.radius, [30, false, '#3388ff'], n + ": the class's options stay as they were");
  }
});

test("a file's markers and circles are made as Leaflet makes its layers: each init hook of their classes runs once", async () => {
  const w = await objectsPage();
  // Hooks on a class low in the chain and on the classes themselves, put
  // there before and after the first waypoints are made.
  w.$eval(`(() => {
    const count = (name) => function () { this.__hooks = (this.__hooks || '') + name; };
    L.Layer.addInitHook(count('L'));
    L.Circle.addInitHook(count('C'));
  })()`);
  for (const [n, marker] of [
    [6, ''],
    [700, 'M'],
  ]) {
    if (marker) w.$eval(`L.Marker.addInitHook(function () { this.__hooks = (this.__hooks || '') + 'M'; })`);
    w.$eval(`loadGPXFile(${JSON.stringify(canvasFile(n))}, 'f${n}.gpx', {})`);
    await new Promise((r) => setImmediate(r));
    const got = plain(
      w.$eval(`(() => {
      const file = waypoints.slice(-${n});
      const kinds = new Set(file.map((m) => [m instanceof L.Marker, m.wpCircle instanceof L.Circle, m.__hooks, m.wpCircle.__hooks].join(' ')));
      const C = OvWaypointCanvas;
      const sub = C.WaypointMarker.extend({ makeIcon() { return 'own'; } });
      const s = new sub(L.latLng(55.7, 37.6), { pane: 'markerPane', title: 'x' });
      return {
        kinds: [...kinds],
        icons: file.filter((m) => m._icon).length,
        sub: [s instanceof C.WaypointMarker, s instanceof L.Marker, s.makeIcon(), s.options.title, s.options.keyboard, s.__hooks, s.getLatLng().lat],
      };
    })()`)
    );
    assert.deepEqual(got.kinds, ['true true L' + marker + ' LC'], n + ' waypoints');
    assert.equal(got.icons, n < 500 ? n : 0, n + ': elements only for a few');
    assert.deepEqual(
      got.sub,
      [true, true, 'own', 'x', true, 'L' + marker, 55.7],
      n + ": a class made from the marker's"
    );
  }
});

test("a file's undo entry stands while any of its waypoints is listed, wherever in the file", async () => {
  // [waypoints in the file, indexes of those taken out of the list without an entry, gone]
  const cases = [
    [10, [6, 7, 8, 9], false],
    [10, [0, 1, 2, 3, 4, 5], false],
    [10, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], true],
    [3, [1, 2], false],
    [3, [0, 1, 2], true],
  ];
  for (const [n, out, gone] of cases) {
    const what = `${n} waypoints, ${out.join(',')} out`;
    const w = await objectsPage();
    w.$eval(`addWaypoint(L.latLng(55.69, 37.5), 'Старая'); clearUndoStack();`);
    w.$eval(`loadGPXFile(${JSON.stringify(canvasFile(n))}, 'f.gpx', {})`);
    w.$eval(
      `(() => { const file = waypoints.slice(1); detachWaypoints(${JSON.stringify(out)}.map((i) => file[i])); updateUndoButton(); })()`
    );
    const title = w.document.getElementById('btn-undo').title;
    if (gone)
      assert.equal(title, `Нельзя отменить: добавление точек (${n}) — объект с тех пор изменён или удалён`, what);
    else assert.equal(title, `Отменить: добавление точек (${n}) (Ctrl+Z)`, what);
    assert.equal(w.$eval('undoLastAction()'), !gone, what);
    assert.deepEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['Старая'], what);
  }
});

// The pointer over the map looks for a track point to grab; a long track
// from a file keeps its points in its store all the while, and while the map
// moves nothing is looked for.
test('the grab cursor over a long track: found from its store, not looked for while the map moves', async () => {
  const w = await objectsPage();
  const n = 2500;
  w.$eval(`var __pts = Array.from({ length: ${n} }, (_, i) => L.latLng(55.75, 37.6 + i * 0.00002));
    var __t = createTrackFromPoints(__pts, 'Длинный', { pointsData: __pts.map(() => ({ ele: 1 })) });
    toggleLock(); selectedTrackId = __t.id; syncTrackMarkers(__t);`);
  assert.equal(w.$eval('objectsLocked'), false);
  assert.ok(w.$eval('__t.store'), 'the track keeps a store');
  const el = w.$eval('map.getContainer()');
  const at = w.$eval('map.latLngToContainerPoint(__pts[1200])');
  const hover = (dy) => {
    w.timers.advance(100);
    el.dispatchEvent(new w.MouseEvent('mousemove', { clientX: at.x, clientY: at.y + dy, bubbles: true }));
    return el.classList.contains('track-grabbable');
  };
  assert.equal(hover(0), true, 'over a point: grabbable');
  assert.equal(hover(200), false, 'away from the line');
  w.$eval('map.fire("movestart")');
  assert.equal(hover(0), false, 'while the map moves nothing is looked for');
  w.$eval('map.fire("moveend")');
  assert.equal(hover(0), true, 'once it rests, again');
  assert.ok(w.$eval('__t.store'), 'the hit tests read the store: no point objects were made');
  // Another track's hit test (findTrackNearPoint walks every track) reads it too.
  assert.ok(w.$eval('findTrackNearPoint(__pts[600], 8)').track === w.$eval('__t'));
  assert.ok(w.$eval('__t.store'));
});
