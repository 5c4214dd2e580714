'use strict';
// A big session in the real program: a hundred thousand waypoints and a
// track of a million points. The window closed soon after the track was
// opened keeps the track; edits of every kind reach the session files while
// the program runs, so that a kill -9 at any moment loses only the last few
// seconds; and files opened while a session is being restored are kept
// beside the restored objects.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  startApp,
  until,
  startWindowManager,
  storedSession,
  programProcess,
  processStatus,
  windowsFound,
} = require('./lib/harness');
const { answerDialog } = require('./lib/file-chooser');
const { bigGpx } = require('../support/big-gpx');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WAYPOINTS = 100000;
const TRACK_POINTS = 1000000;
// The saves of the session as the disk shows them: each new session.json
// (the program writes a temporary file and renames it over the old one),
// with the time it was written, no later than the save's end. A save takes
// the state when it begins, and it begins only after the save before it
// ended; so an edit made before one save's file was written is in every
// later save.
function watchSaves(file) {
  const saves = [];
  let last = null;
  const look = () => {
    try {
      const st = fs.statSync(file);
      const key = `${st.ino}:${st.mtimeMs}`;
      if (key !== last) {
        last = key;
        saves.push(st.mtimeMs);
      }
    } catch (_) {
      /* between the removal and the rename */
    }
  };
  look();
  const timer = setInterval(look, 100);
  return { saves, stop: () => clearInterval(timer) };
}

const webProcess = (home) => processStatus(home, 'WebKitWebProces');

// Every process of this home ended at once, as a crash or kill -9 would.
function killAll(home) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`))
        process.kill(Number(pid), 'SIGKILL');
    } catch (_) {
      /* gone */
    }
  }
}

async function restored(app, ms = 600000) {
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished').catch(() => false),
    ms,
    'the start-up restore'
  );
}

async function watchToasts(app) {
  await app.script(`window.__toasts = window.__toasts || [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 3) window.__toasts.push(n.data);
    }).observe(document.getElementById('toast'), { childList: true });`);
}

// A window manager for the test (the close button and the dialogs are its
// business) and the program's first start in a new home, restored.
async function firstStart(t) {
  const wm = await startWindowManager();
  t.after(() => wm.stop());
  const app = await startApp();
  await restored(app);
  return app;
}

// Runs one of the page's actions as its control would.
const ACT = `window.act = (...step) => { const b = document.createElement('button'); b.setAttribute('data-action', JSON.stringify([step]));
  document.body.appendChild(b); b.click(); b.remove(); }`;

const COUNTS =
  'return [waypoints.length, tracks.length, tracks.map((t) => t.points.length), importedGpxFiles.length, loadedSourceFiles.length]';

// Edits of every kind, each with the check that finds it after a restart
// (`r`: the round, so each round's edits are its own).
const EDITS = [
  [
    'a waypoint dragged',
    (r) =>
      `const m = waypoints[1000 + ${r}]; m.setLatLng([50.5 + ${r}, 30.5]); m.wpData.lat = 50.5 + ${r}; m.wpData.lng = 30.5; m.fire('dragend');`,
    (r) => `return waypoints.some((m) => m.wpData.name === 'Т${1000 + r}' && m.wpData.lat === 50.5 + ${r})`,
  ],
  [
    'a waypoint deleted',
    (r) => `deleteWaypoint(waypoints.find((m) => m.wpData.name === 'Т${2000 + r}'))`,
    (r) => `return !waypoints.some((m) => m.wpData.name === 'Т${2000 + r}')`,
  ],
  [
    'waypoints deleted one after another and the last deletion undone',
    (r) =>
      `for (const n of [3100, 3200, 3300]) deleteWaypoint(waypoints.find((m) => m.wpData.name === 'Т' + (n + ${r}))); document.getElementById('btn-undo').click();`,
    (r) =>
      `const has = (n) => waypoints.some((m) => m.wpData.name === 'Т' + (n + ${r})); return !has(3100) && !has(3200) && has(3300)`,
  ],
  [
    'a waypoint renamed and recoloured',
    (r) =>
      `const m = waypoints.find((m) => m.wpData.name === 'Т${4000 + r}'); m.wpData.name = 'Новое ${r}'; m.wpData.color = '#12345${r}';`,
    (r) => `return waypoints.some((m) => m.wpData.name === 'Новое ${r}' && m.wpData.color === '#12345${r}')`,
  ],
  [
    'a set hidden or shown',
    (r) => `const s = waypointSets[0]; if (s.visible === ${r % 2 === 0}) act('toggleSetVisibility', s.id);`,
    (r) => `return waypointSets[0].visible === ${r % 2 !== 0}`,
  ],
  [
    'a waypoint added',
    (r) => `addWaypoint({ lat: 56.5, lng: 38.5 + ${r} }, 'Добавленная ${r}')`,
    (r) => `return waypoints.some((m) => m.wpData.name === 'Добавленная ${r}')`,
  ],
  [
    'the track recoloured',
    (r) => `tracks[0].color = '#ab00c${r}'; updateTrackList();`,
    (r) => `return tracks[0].color === '#ab00c${r}'`,
  ],
  [
    'the track renamed',
    (r) => `tracks[0].name = 'Трек ${r}'; updateTrackList();`,
    (r) => `return tracks[0].name === 'Трек ${r}'`,
  ],
];

test('a big session: closed 20 s after its track was opened, then edited and killed at random moments', async (t) => {
  let app = await firstStart(t);
  const home = app.home;
  t.after(() => app && app.stop());
  await app.script(
    "localStorage.setItem('ovd-onboarding-done', '1'); const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();"
  );
  const work = path.join(app.documents, 'Orvanta');
  const file = path.join(app.documents, 'big.gpx');
  fs.writeFileSync(file, bigGpx(WAYPOINTS, TRACK_POINTS, 'test'));

  // Opened as the files window opens it; the window closed 20 s later.
  await app.script(
    `const text = new TextDecoder().decode(new Uint8Array(await ovdHost.fs.readFile(arguments[0])));
    loadGPXFile(text, 'big.gpx', { path: arguments[0], format: 'gpx' });`,
    file
  );
  const opened = Date.now();
  assert.deepStrictEqual(await app.script(COUNTS), [WAYPOINTS, 1, [TRACK_POINTS], 1, 1]);
  const before = webProcess(home);
  let most = before;
  while (Date.now() - opened < 20000) {
    const now = webProcess(home);
    if (now && now.maps > most.maps) most = Object.assign({}, most, { maps: now.maps });
    await sleep(250);
  }
  const win = await until(() => windowsFound(['--name', 'Orvanta'])[0], 30000, 'the program window');
  execFileSync('xdotool', ['windowactivate', '--sync', win]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
  while (programProcess(home)) {
    const now = webProcess(home);
    if (now && now.maps > most.maps) most = Object.assign({}, most, { maps: now.maps });
    if (now) most.peak = Math.max(most.peak, now.peak);
    await sleep(250);
  }
  const files = fs
    .readdirSync(path.join(work, 'session-data'))
    .map((n) => fs.statSync(path.join(work, 'session-data', n)).size);
  const stored = files.reduce((a, b) => a + b, 0) + fs.statSync(path.join(work, 'session.json')).size;
  const limit = Number(fs.readFileSync('/proc/sys/vm/max_map_count', 'utf8'));
  t.diagnostic(
    `session files ${(stored / 1e6).toFixed(1)} MB; web process: mappings ${before.maps} before the save, at most ${most.maps} (limit ${limit}); ` +
      `resident ${(before.rss / 1e6).toFixed(0)} MB before the save, peak ${(before.peak / 1e6).toFixed(0)} MB before, ${(most.peak / 1e6).toFixed(0)} MB by the close`
  );
  assert.ok(most.maps < limit / 2, `mappings: ${most.maps} of ${limit}`);
  let s = await storedSession(work);
  assert.deepStrictEqual(
    [s.waypoints.length, s.tracks.map((x) => x.points.length), s.gpxFiles.length],
    [WAYPOINTS, [TRACK_POINTS], 1]
  );
  await app.stop();

  for (let round = 0; round < 3; round++) {
    app = await startApp({ home });
    await watchToasts(app);
    await restored(app);
    assert.deepStrictEqual((await app.script(COUNTS)).slice(1, 3), [1, [TRACK_POINTS]], `round ${round}: the track`);
    if (round === 0) assert.ok((await app.script('return window.__toasts')).includes('✓ Сессия восстановлена'));
    const edits = [];
    await app.script(ACT);
    const watch = watchSaves(path.join(work, 'session.json'));
    for (const [what, edit, check] of EDITS) {
      await app.script(edit(round));
      edits.push({ what, at: Date.now(), check: check(round) });
      await sleep(2500);
    }
    await sleep(Math.floor(Math.random() * 15000));
    // The kill comes at that random moment, or once a save has ended after
    // the first edit and another after it (however long saves take on a busy
    // machine), so that some edits are sure to be on the disk.
    await until(
      () => watch.saves.filter((at) => at > edits[0].at).length >= 2,
      600000,
      'two saves after the first edit'
    );
    watch.stop();
    const saved = watch.saves.slice();
    const killedAt = Date.now();
    killAll(home);
    await app.stop();
    app = await startApp({ home });
    await restored(app);
    // Edits made before the last but one save was written are in the last one.
    const kept = saved[saved.length - 2];
    const old = edits.filter((e) => e.at < kept);
    t.diagnostic(
      `round ${round}: killed ${((killedAt - edits[edits.length - 1].at) / 1000).toFixed(1)} s after the last edit; ` +
        `${saved.length} saves ended before the kill; ${old.length} of ${edits.length} edits before the last but one`
    );
    assert.ok(old.length > 0, 'some edits are before the last but one save');
    for (const e of old) {
      assert.ok(
        await app.script(e.check),
        `round ${round}: ${e.what}, ${((killedAt - e.at) / 1000).toFixed(1)} s before the kill, ` +
          `${((kept - e.at) / 1000).toFixed(1)} s before a save was written that another followed`
      );
    }
    s = await app.script(COUNTS);
    assert.deepStrictEqual(s.slice(1, 3), [1, [TRACK_POINTS]], `round ${round}`);
    await app.stop();
  }
  app = null;
});

test('files opened through the files window and dropped while a session is being restored are kept beside it', async (t) => {
  let app = await firstStart(t);
  const home = app.home;
  t.after(() => app && app.stop());
  const work = path.join(app.documents, 'Orvanta');
  await app.stop();
  app = null;
  // A session of an older version (read as it is): a hundred thousand waypoints.
  const waypoints = Array.from({ length: WAYPOINTS }, (_, i) => ({
    id: 'wp-s' + i,
    lat: 55 + (i % 1000) * 1e-3,
    lng: 37 + Math.floor(i / 1000) * 1e-3,
    name: 'С' + i,
    num: i + 1,
    setId: 1,
  }));
  fs.writeFileSync(
    path.join(work, 'session.json'),
    JSON.stringify({
      version: 1,
      savedAt: '2030-01-01T00:00:00.000Z',
      localStorageCompact: false,
      map: null,
      counters: { wpCounter: WAYPOINTS + 1, trackIdCounter: 1, routeIdCounter: 1, waypointSetIdCounter: 2 },
      waypointSets: [{ id: 1, name: 'Сессия', visible: true }],
      activeSetId: 1,
      waypoints,
      tracks: [],
      routes: [],
      settings: null,
      gpxFiles: [],
      loadedSourceFiles: [],
    })
  );
  const one = (name, lat) =>
    `<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="${lat}" lon="38"><name>${name}</name></wpt></gpx>`;
  const opened = path.join(home, 'Documents', 'открытый.gpx');
  fs.writeFileSync(opened, one('Открытая', 56));

  app = await startApp({ home, early: true });
  await watchToasts(app);
  assert.strictEqual(await app.script('return ovdRestoreFinished'), false, 'the restore is still running');
  // A drop of a page file, then the files window's open dialog.
  await app.script(
    `const dt = new DataTransfer();
    dt.items.add(new File([arguments[0]], 'брошенный.gpx', { type: 'application/gpx+xml' }));
    document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`,
    one('Брошенная', 57)
  );
  await app.script(
    "openModal('modal-files'); Array.from(document.querySelectorAll('#modal-files button')).find((b) => b.textContent === 'GPX файл').click()"
  );
  await answerDialog('Открыть', opened, false, () =>
    app.script(
      'return window.__toasts.some((m) => /открытый\\.gpx откроется, когда восстановится сессия/.test(m)) || loadedSourceFiles.length === 2'
    )
  );
  await restored(app);
  const got = await until(
    async () => {
      const r = await app.script(
        "return [waypoints.length, waypoints.filter((m) => m.wpData.name === 'Открытая' || m.wpData.name === 'Брошенная').map((m) => m.wpData.name).sort(), loadedSourceFiles.map((e) => e.name).sort()]"
      );
      return r[1].length === 2 ? r : null;
    },
    120000,
    'the files opened during the restore'
  );
  assert.deepStrictEqual(got, [WAYPOINTS + 2, ['Брошенная', 'Открытая'], ['брошенный.gpx', 'открытый.gpx']]);
  const toasts = await app.script('return window.__toasts');
  assert.ok(
    toasts.some((m) => /брошенный\.gpx откроется, когда восстановится сессия/.test(m)),
    toasts.join(' | ')
  );
  assert.ok(toasts.includes('✓ Сессия восстановлена'), toasts.join(' | '));
});
