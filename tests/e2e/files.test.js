'use strict';
// The session and the file windows in the real program: objects survive a
// restart through session.json, and a GPX file goes in through the open
// dialog of the files window and out again through the save dialog. The
// dialogs are the host's GTK file choosers, answered with xdotool.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, until, storedSession } = require('./lib/harness');
const { answerDialog } = require('./lib/file-chooser');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function restored(app) {
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished'),
    20000,
    'the start-up restore'
  );
}

// The welcome card of a first start would cover the windows in the screenshots.
async function noWelcome(app) {
  await sleep(700);
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);
}

const SUMMARY = `return {
  sets: waypointSets.map((s) => [s.name, s.waypoints.length, s.visible]),
  waypoints: waypoints.map((m) => [m.wpData.id, m.wpData.name, m.wpData.lat, m.wpData.lng, m.wpData.desc, m.wpData.radius, m.wpData.icon]),
  tracks: tracks.map((t) => [t.id, t.name, t.color, t.width, t.points.length, t.pointsData.map((d) => d.seg || 0), t.visible]),
  routes: routes.map((r) => [r.id, r.name, r.labels, r.pointRadii, r.pointWaypointIds, r.dashArray]),
  gpx: importedGpxFiles.map((g) => [g.id, g.name, g.content.length]),
  registry: loadedSourceFiles.map((e) => [e.key, e.entityCounts]),
  counters: [wpCounter, trackIdCounter, routeIdCounter],
  settings: ['setting-track-width', 'setting-default-radius'].map((id) => document.getElementById(id) && document.getElementById(id).value),
}`;

test('objects survive closing and starting the program again', async (t) => {
  let app = await startApp();
  const home = app.home;
  t.after(() => app.stop());
  await restored(app);
  await app.script(`
    createWaypointSet('Поход');
    addWaypoint({ lat: 55.751, lng: 37.618 }, 'Старт', { desc: 'у входа', radius: 45, icon: '🚩' });
    addWaypoint({ lat: 55.761, lng: 37.628 }, 'Финиш', { radius: 0 });
    const t = createTrackFromPoints([{ lat: 55.1, lng: 37.1 }, { lat: 55.2, lng: 37.2 }, { lat: 55.3, lng: 37.3 }, { lat: 55.4, lng: 37.4 }], 'Трек с разрывом', { width: 5 });
    t.pointsData = [{ ele: 100, time: '2024-05-01T10:00:00Z' }, {}, { seg: 1 }, {}];
    redrawTrackLine(t);
    createRouteFromPoints([{ lat: 55.751, lng: 37.618 }, { lat: 55.761, lng: 37.628 }], 'Маршрут по КП', ['Старт', 'Финиш'],
      { pointRadii: [45, 0], pointWaypointIds: [waypoints[0].wpData.id, null], dashArray: '' });
    loadGPXFile('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="56" lon="38"><name>Из файла</name></wpt></gpx>', 'import.gpx', { path: '/somewhere/import.gpx', format: 'gpx' });
    document.getElementById('setting-track-width').value = '6';
    updateTrackList(); updateRouteList();
  `);
  const before = await app.script(SUMMARY);
  assert.strictEqual(before.waypoints.length, 3);
  // A save already running (the edits' own, on a busy machine) makes this
  // one answer nothing and come again later: asked until a save of its own
  // has written the file.
  await until(
    () => app.script('saveState({ file: false }); return saveStateToFile()').then((r) => r === true),
    60000,
    'the session written'
  );
  const work = path.join(app.documents, 'Orvanta');
  for (const sub of ['waypoints', 'tracks', 'routes', 'maps', 'gpx', 'backup'])
    assert.ok(fs.statSync(path.join(work, sub)).isDirectory(), sub);
  assert.strictEqual(JSON.parse(fs.readFileSync(path.join(work, 'session.json'), 'utf8')).version, 3);
  const file = await storedSession(work);
  assert.strictEqual(file.gpxFiles[0].content.includes('Из файла'), true);
  assert.ok(!fs.existsSync(path.join(work, 'session.json.tmp')));
  await app.screenshot('files-before-restart');
  await app.stop();

  app = await startApp({ home });
  await restored(app);
  assert.deepStrictEqual(await app.script(SUMMARY), before);
  assert.strictEqual(await app.script('return document.getElementById("toast").textContent'), '✓ Сессия восстановлена');
  await noWelcome(app);
  await app.script("openModal('modal-tracks')");
  await sleep(400);
  await app.screenshot('files-after-restart');
});

test('a GPX file opened through the files window and saved again', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await restored(app);
  await noWelcome(app);
  const inDir = path.join(app.documents, 'in');
  const outDir = path.join(app.documents, 'out');
  fs.mkdirSync(inDir, { recursive: true });
  fs.mkdirSync(outDir, { recursive: true });
  const src = path.join(inDir, 'Поездка.gpx');
  fs.writeFileSync(
    src,
    `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="other" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.500000" lon="37.500000"><name>Родник</name><sym>Water</sym></wpt>
  <trk><name>Тропа</name>
    <trkseg><trkpt lat="55.5" lon="37.5"><ele>150</ele><time>2024-05-01T10:00:00Z</time></trkpt><trkpt lat="55.51" lon="37.51"><time>2024-05-01T10:05:00Z</time></trkpt></trkseg>
    <trkseg><trkpt lat="55.52" lon="37.52"/><trkpt lat="55.53" lon="37.53"/></trkseg>
  </trk>
  <rte><name>Кольцо</name><rtept lat="55.5" lon="37.5"><name>Родник</name></rtept><rtept lat="55.6" lon="37.6"/></rte>
</gpx>`
  );
  await app.script("openModal('modal-files')");
  await app.screenshot('files-window-empty');
  await app.script(
    "Array.from(document.querySelectorAll('#modal-files button')).find((b) => b.textContent === 'GPX файл').click()"
  );
  await answerDialog('Открыть', src, false, () => app.script('return loadedSourceFiles.length === 1'));
  const got = await app.script(`return {
    w: waypoints.map((m) => [m.wpData.name, m.wpData.icon]),
    t: tracks.map((t) => [t.name, t.points.length, t.pointsData.map((d) => d.seg || 0)]),
    r: routes.map((r) => [r.name, r.labels, r.pointWaypointIds.map((x) => !!x)]),
    list: document.getElementById('loaded-files-list').textContent,
  }`);
  assert.deepStrictEqual(got.w, [['Родник', '💧']]);
  assert.deepStrictEqual(got.t, [['Тропа', 4, [0, 0, 1, 0]]]);
  assert.deepStrictEqual(got.r, [['Кольцо', ['Родник', 'КП2'], [true, false]]]);
  assert.match(got.list, /Поездка\.gpx/);
  assert.strictEqual(await app.script("return localStorage.getItem('ovd-last-open-dir')"), inDir);
  await app.script("closeAllModals(); openModal('modal-files')");
  await sleep(400);
  await app.screenshot('files-window-loaded');

  await app.script('closeAllModals(); showSaveGPXDialog()');
  const summary = "return document.getElementById('save-gpx-summary').textContent";
  await until(
    () => app.script(summary).then((s) => s.startsWith('Будет записано')),
    60000,
    "the save window's summary"
  );
  await app.screenshot('files-save-gpx-window');
  assert.strictEqual(await app.script(summary), 'Будет записано: 1 точка, 1 трек, 1 маршрут');
  await app.script("document.querySelector('#modal-save-gpx .btn-primary').click()");
  const out = path.join(outDir, 'снова.gpx');
  await answerDialog('Сохранить', out, true, () => fs.existsSync(out));
  const text = await until(() => fs.existsSync(out) && fs.readFileSync(out, 'utf8'), 10000, 'the saved file');
  assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<gpx version="1.1" creator="OVD"/);
  assert.match(text, /<name>Родник<\/name>/);
  assert.strictEqual((text.match(/<trkseg>/g) || []).length, 2);
  assert.match(text, /<rte><name>Кольцо<\/name>/);
  // gpsbabel reads it back with the names, positions, times and elevations.
  const babel = (kind) =>
    execFileSync('gpsbabel', [kind, '-i', 'gpx', '-f', out, '-o', 'unicsv,utc=0', '-F', '-'], { encoding: 'utf8' });
  assert.match(babel('-w'), /55\.500000,37\.500000,"Родник"/);
  assert.match(babel('-t'), /55\.500000,37\.500000,150\.0,2024\/05\/01,10:00:00/);
  assert.match(babel('-r'), /"Кольцо"|55\.600000,37\.600000/);
  // The log's last line of this export, or the program's word that the log
  // went off: each write to it has 1.5 s, and on a busy machine one made
  // while the dialog opens can take longer (the host answers both). The
  // lines written until then are the first of the export's phases.
  const log = path.join(app.documents, 'Orvanta', 'export.log');
  const logOff = () => /export\.log disabled:.*Таймаут записи export\.log/.test(app.stderr());
  await until(
    () => (fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('"phase":"success"')) || logOff(),
    120000,
    'the export log'
  );
  const phases = fs.existsSync(log)
    ? fs
        .readFileSync(log, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l).phase)
    : [];
  const all = ['validate', 'dialog_pending', 'write', 'success'];
  if (logOff()) assert.deepStrictEqual(phases, all.slice(0, phases.length), 'the lines before the log went off');
  else assert.deepStrictEqual(phases, all);
  assert.strictEqual(await app.script("return localStorage.getItem('ovd-last-save-dir:gpx')"), outDir);
});

// A device's waypoint: a 51-letter name and a position finer than the window
// shows. «Сохранить» in its properties, untouched, changes nothing at all; a
// name typed there is cut to the field's 16 characters, the position kept.
test('a waypoint from a file keeps its long name and exact position through its properties window', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await restored(app);
  await noWelcome(app);
  const text = fs.readFileSync(path.join(__dirname, '../support/gpx/device.gpx'), 'utf8');
  await app.script('loadGPXFile(arguments[0], "device.gpx", {}); closeAllModals();', text);
  const DATA =
    'const d = waypoints[0].wpData; const ll = waypoints[0].getLatLng(); return [d.name, d.lat, d.lng, ll.lat, ll.lng, d.desc, d.icon, d.sym, d.ele, d.time, d.color, d.radius, d.updatedAt];';
  const before = await app.script(DATA);
  assert.deepStrictEqual(before.slice(0, 3), [
    'Стоянка у старого моста через реку Большая Кокшага',
    55.7512441,
    37.6184239,
  ]);
  const save = async () => {
    await app.driver.findElement({ css: '#modal-wpt-props .btn-primary' }).click();
    await until(
      () => app.script('return !document.getElementById("modal-wpt-props").classList.contains("open")'),
      5000,
      'the window closing'
    );
    assert.strictEqual(await app.script('return document.getElementById("toast").textContent'), 'Точка сохранена');
  };
  await app.script('showWptPopup(waypoints[0])');
  await until(
    () => app.script('return document.getElementById("modal-wpt-props").classList.contains("open")'),
    5000,
    'the properties window'
  );
  await save();
  assert.deepStrictEqual(await app.script(DATA), before);

  await app.script('showWptPopup(waypoints[0])');
  await until(
    () => app.script('return document.getElementById("modal-wpt-props").classList.contains("open")'),
    5000,
    'the properties window'
  );
  const name = await app.driver.findElement({ id: 'wpt-prop-name' });
  await app.script('document.getElementById("wpt-prop-name").value = ""');
  await name.sendKeys('Новое название для стоянки');
  await save();
  const after = await app.script(DATA);
  assert.strictEqual(after[0], 'Новое название д');
  assert.deepStrictEqual(after.slice(1, 12), before.slice(1, 12));
  assert.notStrictEqual(after[12], before[12], 'a change is a change');
});

// Files opened together are read by the page's worker in the real engine
// (its script as the build emits it, from the page's scheme): each file's
// objects as the page's own reading makes them.
test('files opened together are read by the reader worker, to the objects the page reads of them itself', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await restored(app);
  await noWelcome(app);
  const { bigGpx } = require('../support/big-gpx');
  const dir = path.join(app.documents, 'season');
  fs.mkdirSync(dir, { recursive: true });
  const paths = [2500, 3000, 40].map((n, i) => {
    const p = path.join(dir, `day-${i + 1}.gpx`);
    fs.writeFileSync(p, bigGpx(i + 1, n).replace('Большой', 'День ' + (i + 1)));
    return p;
  });
  const OBJECTS = `return {
    tracks: tracks.map((t) => [t.name, !!t.store, t.points.length, t.points[1].lat, t.points.at(-1).lng]),
    sets: waypointSets.map((s) => [s.name, s.waypoints.length]),
    gpx: importedGpxFiles.map((g) => g.content.length),
    message: document.getElementById('toast').textContent,
  }`;
  // Each worker's replies counted beside the page's own handler.
  await app.script(`window.__readerReplies = 0;
    const Made = window.Worker;
    window.Worker = function (...a) { const w = new Made(...a); w.addEventListener('message', () => window.__readerReplies++); return w; };`);
  await app.script('ovdLoadPath(arguments[0], (t, n, m) => loadGPXFile(t, n, m));', paths);
  await until(
    () => app.script('return tracks.length === 3 && /^✓ Загружено/.test(document.getElementById("toast").textContent)'),
    60000,
    'the files'
  );
  const read = await app.script(OBJECTS);
  assert.strictEqual(await app.script('return window.__readerReplies'), 3, 'the worker read every file');
  // The same texts read on the page, one by one.
  await app.script(
    'for (const t of tracks.slice()) removeTrackObject(t); for (const m of waypoints.slice()) detachWaypoint(m); importedGpxFiles.length = 0;'
  );
  for (const p of paths) {
    await app.script(
      'return loadGPXFile(arguments[0], arguments[1], { path: arguments[2], format: "gpx" })',
      fs.readFileSync(p, 'utf8'),
      path.basename(p),
      p
    );
  }
  const own = await app.script(OBJECTS);
  assert.deepStrictEqual(read.tracks, own.tracks);
  assert.deepStrictEqual(read.sets.slice(-3), own.sets.slice(-3));
  assert.deepStrictEqual(read.gpx, own.gpx);
  assert.deepStrictEqual(
    read.tracks.map((x) => x.slice(0, 3)),
    [
      ['День 1', true, 2500],
      ['День 2', true, 3000],
      ['День 3', false, 40],
    ]
  );
  assert.match(read.message, /^✓ Загружено 3 файла: 6 точек, 3 трека/);
});
