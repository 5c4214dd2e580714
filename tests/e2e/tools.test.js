'use strict';
// Context menus, the map viewer, the track player, the ruler, hiding and
// clearing in the real program, driven with real pointer and key input. The
// map host is the stand-in's own address (127.0.0.2), the system browser
// the test build's recording opener.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Origin } = require('selenium-webdriver');
const { startApp, until, STAND_IN, storedSession, windowsFound } = require('./lib/harness');
const { mapPoint, clickAt } = require('./lib/map-clicks');

const PORT = STAND_IN.split(':').pop();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function getJson(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => {
          try {
            resolve(JSON.parse(body));
          } catch (e) {
            reject(e);
          }
        });
      })
      .on('error', reject);
  });
}

const mapHostHits = () => getJson(`${STAND_IN}/__map-host-hits`);

// Top-level windows of the X server whose title matches.
function windowsNamed(pattern) {
  return windowsFound(['--name', pattern]);
}

function geometry(id) {
  const out = execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' });
  const pos = /Position: (-?\d+),(-?\d+)/.exec(out);
  const size = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(pos[1]), y: Number(pos[2]), w: Number(size[1]), h: Number(size[2]) };
}

async function waitFor(app, expr, ms = 8000) {
  await until(() => app.script('return !!(' + expr + ')'), ms, expr);
}

async function clickEl(app, css) {
  await app.driver.findElement({ css }).click();
}

test('menus, map viewer, player, ruler, hiding and clearing in the real program', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished'),
    20000,
    'the restore'
  );
  await pause(700);
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();
    closeAllModals(); map.setView([55.75, 37.62], 15, { animate: false });
    addWaypoint(L.latLng(55.752, 37.61), 'e2evw');
    createTrackFromPoints([[55.746, 37.60], [55.746, 37.64]], 'Линия', {}); updateTrackList();`);
  await pause(300);

  await t.test('a right click on a waypoint, a track and the map opens the right menu', async () => {
    await clickAt(app, await mapPoint(app, 55.752, 37.61), { context: true });
    await waitFor(app, "document.getElementById('ctx-menu').style.display === 'block'");
    assert.strictEqual(await app.script('return ctxTarget && ctxTarget.wpData.name'), 'e2evw');
    assert.strictEqual(await app.script("return document.getElementById('ctx-menu-map').style.display"), 'none');
    await pause(400);
    await app.screenshot('tools-waypoint-menu');
    await clickAt(app, await mapPoint(app, 55.746, 37.62), { context: true });
    await waitFor(app, "document.getElementById('ctx-menu-track').style.display === 'block'");
    assert.strictEqual(await app.script("return document.getElementById('ctx-menu').style.display"), 'none');
    await clickAt(app, await mapPoint(app, 55.755, 37.63), { context: true });
    await waitFor(app, "document.getElementById('ctx-menu-map').style.display === 'block'");
    assert.strictEqual(await app.script("return document.getElementById('ctx-menu-track').style.display"), 'none');
    await pause(400);
    await app.screenshot('tools-map-menu');
    await clickAt(app, await mapPoint(app, 55.757, 37.64));
    await waitFor(app, "document.getElementById('ctx-menu-map').style.display === 'none'");
  });

  await t.test(
    'a link opens the viewer on the map host, a second reuses it, a foreign link goes to the browser',
    async () => {
      await clickAt(app, await mapPoint(app, 55.752, 37.61), { context: true });
      await waitFor(app, "document.getElementById('ctx-menu').style.display === 'block'");
      await clickEl(app, '#ctx-menu [data-ctx-action="yandex-map"]');
      await waitFor(app, 'mapViewerOpen === true');
      await until(
        async () => (await mapHostHits()).some((h) => h.kind === 'probe' && h.path === '/yandex/maps/'),
        15000,
        'the viewer page'
      );
      const hits = await mapHostHits();
      const load = hits.find((h) => h.kind === 'load');
      assert.strictEqual(load.host, `127.0.0.2:${PORT}`);
      assert.strictEqual(load.query, '?ll=37.6100000%2C55.7520000&z=17&pt=37.6100000%2C55.7520000%2Cpm2rdm');
      const probe = hits.find((h) => h.kind === 'probe');
      assert.strictEqual(probe.hasHost, 'undefined', 'no page API in the viewer');
      assert.strictEqual(probe.ipc, 'refused', 'no IPC from the viewer');
      assert.strictEqual(probe.fullscreenEnabled, false);
      assert.strictEqual(probe.webkitFullscreenEnabled, false);
      assert.notStrictEqual(probe.fullscreen, 'entered', 'full screen is off natively, the request is no function');
      assert.strictEqual(probe.popup, 'refused');
      assert.notStrictEqual(probe.geolocation, 'granted');
      const wins = await until(() => windowsNamed('e2evw'), 10000, 'the viewer window');
      assert.strictEqual(wins.length, 1);
      const g = geometry(wins[0]);
      // Xvfb's screen of 1920 × 1080 without panels: 24 px from the left and bottom.
      assert.deepStrictEqual([g.x, g.y, g.w, g.h], [24, 1080 - 430 - 24, 560, 430]);
      assert.ok(windowsNamed('Яндекс Карты · e2evw · 55.7520000, 37.6100000').length === 1);
      // The second link from the map menu: the same window, a new title and page.
      await clickAt(app, await mapPoint(app, 55.755, 37.63), { context: true });
      await waitFor(app, "document.getElementById('ctx-menu-map').style.display === 'block'");
      await clickEl(app, '#ctx-menu-map [data-ctx-action="google-map"]');
      await until(
        async () => (await mapHostHits()).some((h) => h.kind === 'load' && h.path === '/google/maps/search/'),
        15000,
        'the second page'
      );
      await until(() => windowsNamed('Google Maps · точка на карте').length === 1, 10000, 'the new title');
      assert.strictEqual(windowsNamed('e2evw').length, 0);
      assert.strictEqual(windowsNamed('Google Maps · точка на карте')[0], wins[0], 'the window is reused');
      // A link to another host, followed inside the viewer, leaves for the browser.
      const foreign = `http://127.0.0.1:${PORT}/viewer-foreign.html`;
      const r = await app.script(
        `return openMapViewerUrl('http://127.0.0.2:${PORT}/yandex/maps/?follow=' + encodeURIComponent(arguments[0]), 'e2e follow')`,
        foreign
      );
      assert.strictEqual(r, 'viewer');
      await until(() => app.stderr().includes('[ovd opener] ' + foreign), 15000, 'the browser stand-in');
      assert.ok(
        !(await mapHostHits()).some((h) => h.kind === 'foreign'),
        'the foreign page never loaded in the viewer'
      );
      assert.strictEqual(windowsNamed('e2e follow').length, 1);
      // Escape in the main window closes the viewer.
      await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: 600, y: 400 }).perform();
      await app.script('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
      await app.driver.findElement({ css: 'body' }).sendKeys('\uE00C');
      await until(() => windowsNamed('e2e follow').length === 0, 10000, 'the viewer to close');
      assert.strictEqual(await app.script('return mapViewerOpen'), false);
    }
  );

  await t.test('two tracks played at 50× reach their ends in the expected time', async () => {
    await app.script(`
      const a = [], b = [];
      for (let i = 0; i < 1000; i++) a.push([55.70 + i * 0.00005, 37.55]);
      for (let i = 0; i < 500; i++) b.push([55.70, 37.56 + i * 0.00005]);
      createTrackFromPoints(a, 'Плеер 1', {}); createTrackFromPoints(b, 'Плеер 2', {}); updateTrackList(); openModal('modal-tracks');
      document.querySelector('#track-player-block').open = true;`);
    await pause(300);
    for (const name of ['Плеер 1', 'Плеер 2']) {
      const id = await app.script('return tracks.find((t) => t.name === arguments[0]).id', name);
      await clickEl(app, `.trk-player-pick[data-id="${id}"]`);
    }
    await app.script(
      `const s = document.getElementById('track-speed'); s.value = '50'; s.dispatchEvent(new Event('input', { bubbles: true }));`
    );
    // Measured in the page from the press of "Старт" (just before its
    // handler runs) to both cursors at their last points.
    // The longest gap between two turns of the poll while playing is how
    // long the page was held (a busy machine): the last step can come that
    // much late even with steps counted from the time.
    await app.script(`window.__played = null; window.__held = 0; let t0 = null, last = null;
      document.getElementById('btn-player-start').addEventListener('click', () => { t0 = performance.now(); }, { capture: true, once: true });
      const done = () => trackPlayers.length === 2 && trackPlayers.every((p) => p.intervalId === null);
      (function poll() {
        const now = performance.now();
        if (t0 !== null && last !== null) window.__held = Math.max(window.__held, now - last);
        last = now;
        if (t0 !== null && done()) window.__played = now - t0; else setTimeout(poll, 5);
      })();`);
    await clickEl(app, '#btn-player-start');
    await waitFor(app, 'window.__played !== null', 20000);
    const r =
      await app.script(`return { ms: window.__played, held: window.__held, idx: trackPlayers.map((p) => p.pointIdx),
      ends: trackPlayers.map((p) => { const t = tracks.find((x) => x.id === p.trackId); const ll = p.marker.getLatLng(); const q = t.points[t.points.length - 1]; return ll.lat === q.lat && ll.lng === q.lng; }) }`);
    assert.deepStrictEqual(r.idx, [999, 499]);
    assert.deepStrictEqual(r.ends, [true, true]);
    // 1,000 points at 2 ms each; clamped 4 ms ticks stepping once would take
    // twice as long on a page never held.
    assert.ok(
      r.ms >= 1900 && r.ms < Math.max(3400, 2000 + 2 * r.held + 400),
      `played in ${Math.round(r.ms)} ms, the page held up to ${Math.round(r.held)} ms`
    );
    await app.script('closeAllModals(); trackPlayers[1].marker.openPopup()');
    await waitFor(app, "document.querySelector('.ovd-player-popup')");
    assert.match(
      await app.script("return document.querySelector('.ovd-player-popup').textContent"),
      /Плеер 2.*точка 500 из 500 · 100%/
    );
    await app.screenshot('tools-player');
    await app.script("openModal('modal-tracks')");
    await pause(300);
    await clickEl(app, '#btn-player-stop');
    assert.strictEqual(await app.script('return trackPlayers.length'), 0);
    await app.script('closeAllModals()');
  });

  await t.test('a ruler measured with clicks and turned into a track', async () => {
    await app.script('stopTrackPlayer(); closeAllModals(); map.setView([55.75, 37.62], 15, { animate: false })');
    await pause(200);
    await app.driver.findElement({ css: 'body' }).sendKeys('m');
    await waitFor(app, "currentMode === 'ruler'");
    let n = 0;
    for (const [lat, lng] of [
      [55.7515, 37.628],
      [55.7495, 37.636],
      [55.7485, 37.626],
    ]) {
      await clickAt(app, await mapPoint(app, lat, lng));
      await waitFor(app, 'rulerPoints.length === ' + ++n);
      await pause(350);
    }
    assert.strictEqual(await app.script('return document.querySelectorAll(".ruler-label").length'), 2);
    assert.strictEqual(
      await app.script("return document.querySelector('#ruler-panel .ruler-panel-count').textContent"),
      '3 точки'
    );
    await pause(400);
    await app.screenshot('tools-ruler');
    const next = await app.script('return trackIdCounter');
    await clickEl(app, '#ruler-panel [data-ruler="track"]');
    await waitFor(app, "tracks.some((t) => t.source === 'ruler')");
    const tr = await app.script(
      "const t = tracks.find((x) => x.source === 'ruler'); return { name: t.name, n: t.points.length, mode: currentMode }"
    );
    assert.deepStrictEqual(tr, { name: 'Линейка ' + next, n: 3, mode: 'hand' });
    await app.script('closeAllModals()');
  });

  await t.test('hide all, an edit shows them again', async () => {
    await clickEl(app, '#btn-toggle-work-objects');
    await waitFor(app, 'workObjectsHidden()');
    assert.strictEqual(await app.script('return document.querySelectorAll(".ovd-wp-marker").length'), 0);
    assert.strictEqual(await app.script('return tracks.some((t) => map.hasLayer(t.line))'), false);
    await pause(400);
    await app.screenshot('tools-hidden');
    await app.driver.findElement({ css: 'body' }).sendKeys('w');
    await waitFor(app, "currentMode === 'waypoint'");
    await clickAt(app, await mapPoint(app, 55.758, 37.6));
    await waitFor(app, 'waypoints.length === 2');
    assert.strictEqual(await app.script('return workObjectsHidden()'), false);
    assert.strictEqual(await app.script('return document.querySelectorAll(".ovd-wp-marker").length'), 2);
    assert.strictEqual(await app.script('return tracks.every((t) => map.hasLayer(t.line))'), true);
    await app.driver.findElement({ css: 'body' }).sendKeys('w');
  });

  await t.test('clear a category after the question: the session is saved without it', async () => {
    await clickEl(app, 'button[title="Очистить рабочие данные с карты"]');
    await waitFor(app, "document.getElementById('modal-clear-confirm').classList.contains('open')");
    await pause(400);
    await app.screenshot('tools-clear-window');
    await clickEl(app, '#btn-clear-cat-tracks');
    await waitFor(app, "document.getElementById('modal-dialog').classList.contains('open')");
    assert.match(
      await app.script("return document.getElementById('modal-dialog-message').textContent"),
      /^Удалить все треки \(4\)\?/
    );
    assert.strictEqual(
      await app.script("return document.getElementById('modal-dialog-ok').textContent"),
      'Удалить треки'
    );
    await clickEl(app, '#modal-dialog-ok');
    await waitFor(app, 'tracks.length === 0');
    assert.strictEqual(await app.script('return waypoints.length'), 2);
    // A save asked for while the one the deletion started is still writing
    // comes after it: the file is read once the program has written the
    // state without the tracks (a session file between two saves can name a
    // part the next save has already replaced, so a failed read is read
    // again).
    await app.script('return saveStateToFile()');
    const work = path.join(app.documents, 'Orvanta');
    const file = await until(
      () =>
        storedSession(work).then(
          (f) => (f.tracks.length === 0 ? f : null),
          () => null
        ),
      60000,
      'the session saved without the tracks'
    );
    assert.strictEqual(file.waypoints.length, 2);
  });
});
