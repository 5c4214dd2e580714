'use strict';
// Waypoints, the lock, tracks, routes and the track menu in the real
// program, driven with real pointer and key input.
const test = require('node:test');
const assert = require('node:assert');
const { Key, Origin } = require('selenium-webdriver');
const { startApp, until } = require('./lib/harness');
const { mapPoint, doubleClickAt } = require('./lib/map-clicks');

async function clickAt(app, p, opts = {}) {
  if (opts.double) return doubleClickAt(app, p);
  const a = app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: p.x, y: p.y });
  if (opts.context) await a.contextClick().perform();
  else await a.click().perform();
}

async function dragFromTo(app, from, to) {
  await app.driver
    .actions({ async: true })
    .move({ origin: Origin.VIEWPORT, x: from.x, y: from.y })
    .press()
    .move({
      origin: Origin.VIEWPORT,
      x: Math.round((from.x + to.x) / 2),
      y: Math.round((from.y + to.y) / 2),
      duration: 100,
    })
    .move({ origin: Origin.VIEWPORT, x: to.x, y: to.y, duration: 100 })
    .release()
    .perform();
}

async function key(app, k) {
  await app.driver.actions({ async: true }).sendKeys(k).perform();
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the page expression is true (a loaded machine may take a while
// to run the handlers of real input).
function waitFor(app, expr, ms) {
  return until(() => app.script('return !!(' + expr + ')'), ms, expr);
}

// Each part starts in the hand mode with nothing drawn and no window open,
// whatever the part before it left behind.
async function handMode(app) {
  await app.script(`cancelTrackDraw(); cancelRouteDraw(); setMode('hand', { quiet: true }); closeAllModals();
    map.setView([55.75, 37.62], 15, { animate: false });`);
}

test('user objects in the real program', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  // The welcome card of a first start would come over the map while the
  // clicks run, whenever its timer fires.
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();
    map.setView([55.75, 37.62], 15, { animate: false }); closeAllModals();`);
  await pause(300);

  await t.test('waypoints by clicks in the waypoint mode, shown in the list', async () => {
    await app.driver.findElement({ id: 'btn-wpt' }).click();
    assert.strictEqual(await app.script('return currentMode'), 'waypoint');
    let n = 0;
    for (const [lat, lng] of [
      [55.752, 37.61],
      [55.748, 37.625],
      [55.751, 37.635],
    ]) {
      await clickAt(app, await mapPoint(app, lat, lng));
      await waitFor(app, 'waypoints.length === ' + ++n);
      await pause(400);
    }
    assert.deepStrictEqual(await app.script('return waypoints.map((m) => m.wpData.name)'), [
      'Точка 1',
      'Точка 2',
      'Точка 3',
    ]);
    assert.strictEqual(await app.script('return document.querySelectorAll(".ovd-wp-marker").length'), 3);
    await key(app, 'w');
    await waitFor(app, 'currentMode === "hand"');
    await app.script(`openModal('modal-wpts')`);
    await waitFor(app, 'document.querySelectorAll("#wpt-table-body .wpt-row").length === 3');
    await app.screenshot('objects-waypoints');
    await app.script(`closeAllModals()`);
  });

  await t.test('dragging a waypoint: refused with the lock closed, done with it open', async () => {
    const before = await app.script('return waypoints[1].getLatLng()');
    const from = await mapPoint(app, before.lat, before.lng);
    await dragFromTo(app, from, { x: from.x + 60, y: from.y + 40 });
    await pause(200);
    const lockedAfter = await app.script('return waypoints[1].getLatLng()');
    assert.deepStrictEqual(lockedAfter, before, 'the closed lock keeps the waypoint in place');
    await app.script('map.setView([55.75, 37.62], 15, { animate: false })');
    await pause(200);
    await key(app, 'k');
    await waitFor(app, 'objectsLocked === false');
    const from2 = await mapPoint(app, before.lat, before.lng);
    await dragFromTo(app, from2, { x: from2.x + 60, y: from2.y + 40 });
    // The move is done once the drag's end has made its undo step.
    await waitFor(app, 'document.getElementById("btn-undo").title.startsWith("Отменить: перемещение точки")');
    const moved = await app.script('return waypoints[1].getLatLng()');
    assert.ok(moved.lat < before.lat && moved.lng > before.lng, JSON.stringify(moved));
    assert.match(
      await app.script('return document.getElementById("btn-undo").title'),
      /^Отменить: перемещение точки «Точка 2»/
    );
  });

  await t.test('drawing a track finished by a double click', async () => {
    await handMode(app);
    await app.driver.findElement({ id: 'btn-trk' }).click();
    assert.strictEqual(await app.script('return currentMode'), 'track');
    const pts = [
      [55.7455, 37.605],
      [55.7455, 37.615],
      [55.7455, 37.625],
    ];
    let n = 0;
    for (const [lat, lng] of pts.slice(0, 2)) {
      await clickAt(app, await mapPoint(app, lat, lng));
      await waitFor(app, 'tracks[0].points.length === ' + ++n);
      await pause(400);
    }
    await clickAt(app, await mapPoint(app, pts[2][0], pts[2][1]), { double: true });
    await waitFor(app, 'currentMode === "hand"');
    assert.strictEqual(await app.script('return currentMode'), 'hand');
    assert.strictEqual(await app.script('return tracks.length'), 1);
    assert.strictEqual(await app.script('return tracks[0].points.length'), 3, 'the double click left no duplicate');
    assert.strictEqual(
      await app.script('return document.getElementById("modal-tracks").classList.contains("open")'),
      true
    );
    assert.match(await app.script('return document.querySelector("#track-list .trk-info").textContent'), /^3 точки/);
    await app.screenshot('objects-track');
    await app.script(`closeAllModals()`);
  });

  await t.test('building a route from waypoints', async () => {
    await handMode(app);
    await app.driver.findElement({ id: 'btn-rte' }).click();
    assert.strictEqual(await app.script('return currentMode'), 'route');
    let n = 0;
    for (const i of [0, 2]) {
      const ll = await app.script(`return waypoints[${i}].getLatLng()`);
      await clickAt(app, await mapPoint(app, ll.lat, ll.lng));
      await waitFor(app, 'currentRouteDraw.points.length === ' + ++n);
      await pause(400);
    }
    assert.deepStrictEqual(await app.script('return currentRouteDraw.labels'), ['Точка 1', 'Точка 3']);
    await clickAt(app, await mapPoint(app, 55.7535, 37.64), { double: true });
    await waitFor(app, 'currentMode === "hand"');
    assert.strictEqual(await app.script('return currentMode'), 'hand');
    assert.strictEqual(await app.script('return routes.length + ":" + routes[0].points.length'), '1:2');
    assert.strictEqual(
      await app.script('return document.getElementById("modal-routes").classList.contains("open")'),
      true
    );
    assert.match(await app.script('return document.querySelector("#route-list .rte-info").textContent'), /^2 КП/);
    await app.screenshot('objects-route');
    await app.script(`closeAllModals()`);
  });

  await t.test('splitting a track from its menu and undoing it', async () => {
    // The drawn track of the part before, made again when that part failed.
    await handMode(app);
    await app.script(`if (tracks.length === 1 && tracks[0].points.length === 3) return;
      for (const t of tracks.slice()) deleteTrackObject(t, true);
      createTrackFromPoints([[55.7455, 37.605], [55.7455, 37.615], [55.7455, 37.625]], 'Трек 1', {});
      updateTrackList(); closeAllModals();`);
    const p = await mapPoint(app, 55.7455, 37.61);
    await clickAt(app, p, { context: true });
    await waitFor(app, 'document.getElementById("ctx-menu-track").style.display === "block"', 30000);
    assert.strictEqual(await app.script('return document.getElementById("ctx-menu-track").style.display'), 'block');
    await app.screenshot('objects-track-menu');
    const items = await app.driver.findElements({ css: '#ctx-menu-track .ctx-item' });
    let split = null;
    for (const it of items) if ((await it.getText()) === 'Разбить трек здесь') split = it;
    await split.click();
    await waitFor(app, 'tracks.length === 2');
    assert.deepStrictEqual(await app.script('return tracks.map((x) => x.name + ":" + x.points.length)'), [
      'Трек 1:2',
      'Трек 1 (2):3',
    ]);
    await app.script(`openModal('modal-tracks')`);
    await waitFor(app, 'document.querySelectorAll("#track-list .trk-row").length === 2');
    await app.screenshot('objects-split');
    await app.script(`document.activeElement && document.activeElement.blur && document.activeElement.blur()`);
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor(app, 'tracks.length === 1');
    assert.deepStrictEqual(await app.script('return tracks.map((x) => x.points.length)'), [3]);
    assert.strictEqual(await app.script('return document.querySelectorAll("#track-list .trk-row").length'), 1);
  });

  await t.test('the properties window, the route panel and the drawing panel in both themes', async () => {
    // The route of the part before, made again when that part failed.
    await handMode(app);
    await app.script(`if (routes.length) return;
      const a = waypoints[0].getLatLng(), b = waypoints[2].getLatLng();
      createRouteFromPoints([a, b], 'Маршрут 1', ['Точка 1', 'Точка 3'], { pointWaypointIds: [waypoints[0].wpData.id, waypoints[2].wpData.id] });
      updateRouteList();`);
    for (const theme of ['dark', 'light']) {
      await app.script(`setTheme(arguments[0]); closeAllModals(); showWptPopup(waypoints[0]);`, theme);
      await waitFor(app, 'document.getElementById("modal-wpt-props").classList.contains("open")');
      assert.strictEqual(
        await app.script('return document.getElementById("wpt-prop-lat").value'),
        await app.script('return formatDm(waypoints[0].wpData.lat, "N", "S")')
      );
      assert.strictEqual(
        await app.script('return document.querySelectorAll("#wpt-prop-icons .wpt-icon-cell").length'),
        40
      );
      await pause(500);
      await app.screenshot('objects-wpt-props-' + theme);
      await app.script(`closeAllModals(); startRouteEdit(routes[0].id);`);
      await waitFor(app, '!document.getElementById("route-build-panel").hidden');
      await pause(500);
      await app.screenshot('objects-route-panel-' + theme);
      await app.script(
        `cancelRouteDraw(); closeAllModals(); startNewTrack(); addTrackPoint(L.latLng(55.747, 37.60)); addTrackPoint(L.latLng(55.748, 37.61));`
      );
      await waitFor(app, '!document.getElementById("track-build-panel").hidden');
      await pause(500);
      await app.screenshot('objects-track-panel-' + theme);
      await app.script('cancelTrackDraw(); closeAllModals();');
    }
    await app.script(`setTheme('dark')`);
  });
});

test('a track line under many waypoints: one canvas shows both, the line and the waypoints still answer the pointer', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();
    map.setView([55.75, 37.62], 15, { animate: false }); closeAllModals();
    // Waypoints north of the line (none near it), a line without point markers.
    const wpts = [];
    for (let i = 0; i < 700; i++) wpts.push('<wpt lat="' + (55.7515 + Math.floor(i / 35) * 0.0002).toFixed(6) + '" lon="' + (37.605 + (i % 35) * 0.0009).toFixed(6) + '"><name>КП ' + i + '</name></wpt>');
    loadGPXFile('<?xml version="1.0"?><gpx version="1.1" creator="e2e" xmlns="http://www.topografix.com/GPX/1/1">' + wpts.join('') + '</gpx>', 'many.gpx', {});
    closeAllModals();
    map.setView([55.75, 37.62], 15, { animate: false });
    window.__line = createTrackFromPoints([[55.7465, 37.600], [55.7465, 37.640]], 'Под точками', { pointSize: 0 });`);
  // The file's load fits the map to it; a fit still under way on a busy
  // machine ends at the fitted view after a view set here (the zoom
  // animation starts at a later frame). The view is set again until it has
  // stayed for a few looks.
  const settleView = async () => {
    await app.script('window.__still = 0');
    await waitFor(
      app,
      `(() => {
      const c = map.getCenter();
      const at = !map._animatingZoom && map.getZoom() === 15 && Math.abs(c.lat - 55.75) < 1e-7 && Math.abs(c.lng - 37.62) < 1e-7;
      if (!at) { closeAllModals(); map.setView([55.75, 37.62], 15, { animate: false }); }
      window.__still = at ? window.__still + 1 : 0;
      return window.__still >= 5;
    })()`,
      30000
    );
  };
  await settleView();
  await waitFor(app, 'OvWaypointCanvas.waypointDrawing().tracksUnder', 30000);
  const shown = () =>
    app.script(`const under = document.querySelector('canvas.ovd-tracks-under');
    const [, markers] = document.querySelectorAll('canvas.ovd-wp-canvas');
    return { merged: OvWaypointCanvas.waypointDrawing().tracksUnder, track: trackCanvasRenderer._container.style.opacity, under: under.style.display, markers: markers.style.display };`);
  assert.deepStrictEqual(await shown(), { merged: true, track: '0', under: '', markers: 'none' });

  await t.test('hovering and clicking the line reach the track', async () => {
    await settleView();
    await waitFor(app, 'OvWaypointCanvas.waypointDrawing().tracksUnder', 30000);
    const p = await mapPoint(app, 55.7465, 37.62);
    await app.driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: p.x - 30, y: p.y })
      .move({ origin: Origin.VIEWPORT, x: p.x, y: p.y, duration: 100 })
      .perform();
    await waitFor(app, 'trackCanvasRenderer._container.classList.contains("leaflet-interactive")', 30000);
    await clickAt(app, p);
    await waitFor(app, 'document.getElementById("modal-tracks").classList.contains("open")', 30000);
    assert.strictEqual(await app.script('return selectedTrackId === __line.id'), true);
    await app.script('closeAllModals()');
    await clickAt(app, p, { context: true });
    await waitFor(app, 'document.getElementById("ctx-menu-track").style.display === "block"', 30000);
    await app.script('document.getElementById("ctx-menu-track").style.display = "none"');
  });

  await t.test('a waypoint on the canvas still gets its element and its menu', async () => {
    await app.script('closeAllModals(); map.setView([55.75, 37.62], 15, { animate: false })');
    await pause(300);
    const w = await app.script('return waypoints[40].getLatLng()');
    const p = await mapPoint(app, w.lat, w.lng);
    await app.driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: p.x + 3, y: p.y + 3 })
      .move({ origin: Origin.VIEWPORT, x: p.x, y: p.y, duration: 100 })
      .perform();
    // The one under the pointer (the rows are 8 pixels apart) gets its element.
    await waitFor(app, 'OvWaypointCanvas.waypointDrawing().promoted', 30000);
    await clickAt(app, p, { context: true });
    await waitFor(app, 'document.getElementById("ctx-menu").style.display === "block"', 30000);
    await app.script('document.getElementById("ctx-menu").style.display = "none"');
  });

  await t.test(
    'a marker between parts the canvases before the page is painted, and they merge again once it is gone',
    async () => {
      const parted = await app.script(`window.__between = L.marker([55.7465, 37.61]).addTo(map);
      return new Promise((r) => queueMicrotask(() => queueMicrotask(() => {
        const under = document.querySelector('canvas.ovd-tracks-under');
        r({ merged: OvWaypointCanvas.waypointDrawing().tracksUnder, track: trackCanvasRenderer._container.style.opacity, under: under.style.display });
      })));`);
      assert.deepStrictEqual(parted, { merged: false, track: '', under: 'none' });
      await app.script('__between.remove(); map.panBy([10, 5], { animate: false })');
      await waitFor(app, 'OvWaypointCanvas.waypointDrawing().tracksUnder', 30000);
      assert.deepStrictEqual(await shown(), { merged: true, track: '0', under: '', markers: 'none' });
    }
  );
});
