'use strict';
// A start without a network: the notice that the base map does not load and
// the toasts stand one under another, never one over another; F fits the
// track clear of the notice; the notice can be dismissed, goes once a linked
// offline map serves the view, and after a restart with that map it does not
// blame the online map under the offline one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, makeHome, until } = require('./lib/harness');

// Every service of the test build at a closed port: no network.
const OFFLINE = { OVD_STAND_IN: '127.0.0.1:9', OVD_STAND_IN_TLS: '127.0.0.1:9' };

const NOTICE =
  "const n = document.getElementById('base-tiles-notice'); return n && !n.hidden && n.getClientRects().length ? n.textContent : ''";

// Runs in the page: the toast and the notice, when both show, overlap?
const OVERLAP = `
  const t = document.getElementById('toast'), n = document.getElementById('base-tiles-notice');
  if (!t || t.style.display === 'none' || !n || n.hidden) return null;
  const a = t.getBoundingClientRect(), b = n.getBoundingClientRect();
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;`;

// Runs in the page: the last track's points inside the notice's box.
const UNDER_NOTICE = `
  const n = document.getElementById('base-tiles-notice').getBoundingClientRect();
  const box = map.getContainer().getBoundingClientRect();
  const t = tracks[tracks.length - 1];
  return t.points.filter((p) => {
    const q = map.latLngToContainerPoint(p);
    const x = box.left + q.x, y = box.top + q.y;
    return x >= n.left && x <= n.right && y >= n.top && y <= n.bottom;
  }).length;`;

// A track from south to north: fitted, its north end lies at the top of the map.
function northGpx() {
  const pts = [];
  for (let i = 0; i <= 100; i++) pts.push(`<trkpt lat="${(61 + i * 0.01).toFixed(4)}" lon="34.3000"></trkpt>`);
  return `<?xml version="1.0"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>На север</name><trkseg>${pts.join('')}</trkseg></trk></gpx>`;
}

test('offline: one readable notice at a time, the track clear of it, dismissed, gone under an offline map, not back after a restart', async (t) => {
  const home = makeHome();
  const mapFile = path.join(home, 'Documents', 'весь-мир.mbtiles');
  execFileSync('sqlite3', [
    mapFile,
    `CREATE TABLE metadata (name TEXT, value TEXT);
    CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
    INSERT INTO metadata VALUES ('name', 'Весь мир'), ('format', 'png'), ('minzoom', '1'), ('maxzoom', '18'), ('bounds', '-180,-85,180,85');
    INSERT INTO tiles VALUES (3, 4, 5, x'89504E470D0A1A0A07');`,
  ]);
  let app = await startApp({ home, env: OFFLINE });
  t.after(() => app.stop());
  await until(() => app.script('return !!window.ovdRestoreFinished'), 60000, 'the start-up restore');
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();`);
  const first = await until(() => app.script(NOTICE), 60000, 'the tiles notice');
  assert.match(first, /^Карта «OpenStreetMap» не загружается/);

  // A toast comes while the notice shows: both readable, one under the other.
  await app.script("loadGPXFile(arguments[0], 'north.gpx', { format: 'gpx' }); closeAllModals()", northGpx());
  await app.script("showToast('✓ Сохранено')");
  assert.strictEqual(
    await until(() => app.script(OVERLAP).then((v) => (v === null ? null : { v })), 30000, 'toast and notice').then(
      (r) => r.v
    ),
    false,
    'the toast is drawn over the notice'
  );
  await app.screenshot('notices-offline-stacked');

  // F fits the track where the notice does not lie over it.
  await app.script(
    "map.setView([55.75, 37.62], 5, { animate: false }); window.__moved = false; map.once('moveend', () => { window.__moved = true; })"
  );
  await app.driver.actions({ async: true }).sendKeys('f').perform();
  await until(() => app.script('return window.__moved'), 30000, 'the fit after F');
  assert.strictEqual(await app.script(UNDER_NOTICE), 0, 'track points under the notice after F');

  // Dismissed by its button.
  await app.script("document.querySelector('#base-tiles-notice .ovd-notice-close').click()");
  assert.strictEqual(await app.script(NOTICE), '', 'the notice is dismissed');

  // A linked offline map that covers the view: the notice has nothing to say.
  await app.script(
    `localStorage.setItem('ovd-offline-map-sources', JSON.stringify([{ path: arguments[0], name: 'весь-мир.mbtiles' }]));
    return scanOfflineMaps()`,
    mapFile
  );
  await app.script("openModal('modal-layers')");
  await until(
    () => app.script("const b = document.querySelector('[data-offline-toggle]'); if (b) b.click(); return !!b"),
    30000,
    'the offline map card'
  );
  await until(() => app.script('return getActiveOfflineMapEntries().length'), 30000, 'the offline map shown');
  await app.script('closeAllModals(); saveState({ fileDelay: 0 })');
  // The save that names the shown offline map, not an earlier one without it.
  const sessionFile = path.join(home, 'Documents', 'Orvanta', 'session.json');
  const named = JSON.stringify(mapFile).slice(1, -1);
  await until(
    () => fs.existsSync(sessionFile) && fs.readFileSync(sessionFile, 'utf8').includes(named),
    60000,
    'the session file naming the offline map'
  );
  await app.stop();

  // After a restart the offline map fills the view again: no notice blames
  // the online map under it, once every layer has settled.
  app = await startApp({ home, env: OFFLINE });
  await until(() => app.script('return !!window.ovdRestoreFinished'), 60000, 'the restore after the restart');
  await until(() => app.script('return getActiveOfflineMapEntries().length'), 60000, 'the offline map restored');
  await until(
    () =>
      app.script(`let busy = false, base = 0;
    map.eachLayer((l) => { if (l instanceof L.GridLayer) { base++; if (l.isLoading()) busy = true; } });
    return !busy && base >= 1`),
    60000,
    'the layers settled'
  );
  // The offline map may come back after the online map has failed: the
  // notice then no longer speaks of the online map under it (at most of
  // the place the file lacks).
  let said = '';
  await until(
    async () => !/OpenStreetMap/.test((said = await app.script(NOTICE))),
    30000,
    'no notice blaming the online map after the restart'
  ).catch(async (e) => {
    const state =
      await app.script(`const b = map.getBounds(); return { active: getActiveOfflineMapEntries().map((x) => [x.name, x.info && x.info.bounds]),
        view: [b.getSouth(), b.getNorth(), b.getWest(), b.getEast()] }`);
    throw new Error(e.message + ': «' + said + '» ' + JSON.stringify(state));
  });
  await app.screenshot('notices-offline-restart');
});
