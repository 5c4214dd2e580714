'use strict';
// A new user's first minutes on a minimal desktop, in the real program under
// a window manager: the window is dark from its first frame (before the page
// has painted, on the first start and the next), and a home without
// user-dirs.dirs still gets a work folder, a linked offline map and a saved
// session; a big GPX opened through the dialog says at once that it is being
// read, and its track is fitted where no window or bar covers the map.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { startApp, makeHome, until, ROOT, startWindowManager, TOAST_LOG_SCRIPT } = require('./lib/harness');
const { answerDialog } = require('./lib/file-chooser');

const PROBE = process.env.OVD_FRAME_PROBE || path.join(ROOT, 'build-test/tests/ovd_frame_probe');

function windowManager(t) {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => {
    wm.kill('SIGTERM');
    wm.unref();
  });
}

// Starts the probe, then the program: the probe's frames from spawn until the
// page has loaded, [{ ms, light, dark }].
async function framesOfStart(home) {
  const probe = spawn(PROBE, ['120'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  probe.stdout.on('data', (d) => (out += d));
  await until(() => out.includes('\n'), 20000, 'the first probe frame');
  const origin = Date.now();
  const app = await startApp({ home, readyTimeout: 120000 });
  const loaded = Date.now() - origin;
  probe.kill('SIGTERM');
  await app.stop();
  return out
    .trim()
    .split('\n')
    .map((l) => {
      const [ms, light, dark] = l.split(' ').map(Number);
      return { ms, light, dark };
    })
    .filter((f) => f.ms < loaded);
}

test('the window is not light before its dark page, on the first start and the next', async (t) => {
  windowManager(t);
  const home = makeHome();
  for (const start of ['first', 'second']) {
    const frames = await framesOfStart(home);
    assert.ok(frames.length >= 5, `${start} start: frames seen before the page loaded`);
    // GTK's own window background is near white; the dark theme's page and
    // the remembered background are near black, and X's root is black.
    const light = frames.filter((f) => f.light >= 0.3);
    assert.deepStrictEqual(light, [], `${start} start: light frames before the page loaded`);
  }
});

test('a home without user-dirs.dirs: the work folder in the home folder, a map linked, the session saved', async (t) => {
  windowManager(t);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-e2e-bare-'));
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const map = path.join(home, 'karelia.mbtiles');
  execFileSync('sqlite3', [
    map,
    "CREATE TABLE metadata (name TEXT, value TEXT); CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB); INSERT INTO metadata VALUES ('name', 'Карелия'), ('format', 'png'), ('minzoom', '1'), ('maxzoom', '2');",
  ]);
  const app = await startApp({ home, readyTimeout: 120000 });
  t.after(() => app.stop());
  const work = path.join(home, 'Orvanta');
  assert.strictEqual(await app.script('return ovdHost.path.documentDir()'), home);
  await app.script(`
    ${TOAST_LOG_SCRIPT}
    document.querySelector('[data-action="importOfflineMapFile"]').click();`);
  await answerDialog('Открыть', map, false, async () =>
    (await app.script('return window.__toasts')).some((m) => m.startsWith('✓ Карта подключена'))
  );
  const toasts = await app.script('return window.__toasts');
  assert.ok(!toasts.some((m) => /Рабочая папка недоступна/.test(m)), toasts.join(' | '));
  assert.ok(fs.statSync(path.join(work, 'maps')).isDirectory(), 'the maps folder is made in the home folder');
  // The session file is written into the same folder.
  await app.script('saveState({ fileDelay: 0 })');
  await until(() => fs.existsSync(path.join(work, 'session.json')), 30000, 'session.json in the work folder');
  assert.ok(JSON.parse(fs.readFileSync(path.join(work, 'session.json'), 'utf8')));
});

// Files given to the wrong button: a vector MBTiles to the raster library is
// refused at once, saying how to show it; an OziExplorer waypoint file
// (windows-1251) chosen through «GPX файл» is read as what it is.
test('a vector MBTiles linked as a raster map is refused at once; a .wpt through the GPX button is read by its format', async (t) => {
  windowManager(t);
  const app = await startApp();
  t.after(() => app.stop());
  await until(() => app.script('return !!window.ovdRestoreFinished'), 60000, 'the start-up restore');
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();
    ${TOAST_LOG_SCRIPT}`);
  const toasts = () => app.script('return window.__toasts');
  const vector = path.join(app.documents, 'region.mbtiles');
  execFileSync('sqlite3', [
    vector,
    `CREATE TABLE metadata (name TEXT, value TEXT);
    CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
    INSERT INTO metadata VALUES ('name', 'Регион'), ('format', 'pbf'), ('minzoom', '0'), ('maxzoom', '14');
    INSERT INTO tiles VALUES (0, 0, 0, x'1f8b08000000000000ff030000000000000000');`,
  ]);
  await app.script('document.querySelector(\'[data-action="importOfflineMapFile"]\').click()');
  await answerDialog('Открыть', vector, false, async () => (await toasts()).some((m) => /векторная карта/.test(m)));
  const said = await toasts();
  assert.ok(!said.some((m) => m.startsWith('✓ Карта подключена')), said.join(' | '));
  assert.match(
    said.find((m) => /векторная карта/.test(m)),
    /maps\/vector/
  );
  assert.deepStrictEqual(
    JSON.parse(await app.script("return localStorage.getItem('ovd-offline-map-sources') || '[]'")),
    [],
    'nothing linked'
  );

  const wpt = path.join(app.documents, 'точки.wpt');
  const text =
    'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n' +
    '1,Родник,61.800000,34.300000,,0,1,3,0,65535,,0,0,0,-777,6,0,17\r\n' +
    '2,Изба,61.810000,34.310000,,0,1,3,0,65535,,0,0,0,-777,6,0,17\r\n';
  fs.writeFileSync(wpt, execFileSync('iconv', ['-f', 'UTF-8', '-t', 'WINDOWS-1251'], { input: text }));
  await app.script(
    "openModal('modal-files'); Array.from(document.querySelectorAll('#modal-files button')).find((b) => b.textContent === 'GPX файл').click()"
  );
  await answerDialog('Открыть', wpt, false, async () =>
    (await toasts()).some((m) => /^✓ Загружено/.test(m) || /повреж|не GPX|Ошибка/i.test(m))
  );
  const got = await toasts();
  assert.ok(
    got.some((m) => m.startsWith('✓ Загружено 2 точки')),
    got.join(' | ')
  );
  assert.deepStrictEqual(await app.script('return waypoints.slice(-2).map((w) => w.wpData.name)'), ['Родник', 'Изба']);
});

// A GPX of `n` points: a loop with small wiggles around a lake, 5 s apart,
// with heights, as a device writes it.
function loopGpx(n) {
  const t0 = Date.UTC(2024, 6, 1, 6, 0, 0);
  const pts = [];
  for (let i = 0; i < n; i++) {
    const a = (2 * Math.PI * i) / n;
    const lat = 61.8 + 0.05 * Math.sin(a) + 0.002 * Math.sin(37 * a);
    const lng = 34.3 + 0.12 * Math.cos(a) + 0.003 * Math.cos(29 * a);
    pts.push(
      `<trkpt lat="${lat.toFixed(6)}" lon="${lng.toFixed(6)}"><ele>${(120 + 30 * Math.sin(3 * a)).toFixed(1)}</ele>` +
        `<time>${new Date(t0 + i * 5000).toISOString().replace('.000', '')}</time></trkpt>`
    );
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="other" xmlns="http://www.topografix.com/GPX/1/1">
<trk><name>Вокруг озера</name><trkseg>
${pts.join('\n')}
</trkseg></trk></gpx>`;
}

// The program's longest wait for the reading notice's frame before it reads
// the file anyway (ui/files/files.js), and the time the page's observer may
// take after the program set the notice and started that wait.
const READING_PAINT_WAIT_MS = 3000;
const OBSERVER_LAG_MS = 100;

// Runs in the page before the open: the moments (Date.now(), the clock the
// test shares) of the dialog's answer reaching the page, the reading notice
// set, its first frame and the task after that frame, the host's answer to
// the read's first question (the file's size: the read has begun) with the
// track count then, and the end of the load; the frames drawn meanwhile.
const OPEN_MARKS = `
  const name = arguments[0];
  const sizeReply = new RegExp('"size":' + arguments[1] + '[,}]');
  const m = window.__open = { answer: 0, notice: 0, frame: 0, painted: 0, read: 0, tracksAtRead: -1, loaded: 0, frames: [] };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text === 'string') {
      if (!m.answer && text.includes(name)) m.answer = Date.now();
      else if (m.answer && sizeReply.test(text) && text.includes('"isFile":true')) {
        m.read = Date.now(); m.tracksAtRead = tracks.length; JSON.parse = parse;
      }
    }
    return parse.call(this, text, reviver);
  };
  const tick = () => { m.frames.push(Date.now()); if (!m.loaded) requestAnimationFrame(tick); };
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType !== 3) continue;
      if (!m.notice && n.data === 'Чтение файла ' + name + '…') {
        m.notice = Date.now();
        requestAnimationFrame(() => {
          m.frame = Date.now();
          setTimeout(() => { m.painted = Date.now(); }, 0);
        });
        requestAnimationFrame(tick);
      }
      if (m.notice && !m.loaded && n.data.startsWith('✓ GPX: ') && n.data.endsWith(name)) m.loaded = Date.now();
    }
  }).observe(document.getElementById('toast'), { childList: true });`;

// Runs in the page: the track's points the map does not show in its
// uncovered part, that is where the topmost element is not the map's own
// drawing (a window, a panel, the widget bar lies over it), or off the view.
const TRACK_HIDDEN = `
  const t = tracks[tracks.length - 1];
  const box = map.getContainer().getBoundingClientRect();
  let hidden = 0, first = null;
  for (const p of t.points) {
    const q = map.latLngToContainerPoint(p);
    const x = box.left + q.x, y = box.top + q.y;
    const hit = document.elementFromPoint(x, y);
    // Long tracks are drawn on map tiles that take no pointer events: at
    // such a point the map itself is what is found, and no window over it.
    if (hit && (hit === map.getContainer() || hit.closest('.leaflet-pane')) && !hit.closest('#ov-widgets')) continue;
    hidden++;
    if (!first) first = Math.round(x) + ',' + Math.round(y) + ' under ' + (hit ? hit.tagName + '#' + hit.id + '.' + hit.className : 'nothing');
  }
  return { hidden, of: t.points.length, first };`;

test('a big GPX opened through the dialog: its reading notice first, then the track fitted where no window covers it', async (t) => {
  const wm = await startWindowManager();
  t.after(() => wm.stop());
  const app = await startApp();
  t.after(() => app.stop());
  await until(() => app.script('return !!window.ovdRestoreFinished'), 60000, 'the start-up restore');
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);
  const name = 'ozero.gpx';
  const file = path.join(app.documents, name);
  const POINTS = 10000;
  fs.writeFileSync(file, loopGpx(POINTS));
  // A user opens a file once the page is on screen: its first frames can come
  // late after the start on a busy machine.
  await app.script('return new Promise((r) => requestAnimationFrame(() => r(1)))');
  await app.script(OPEN_MARKS, name, fs.statSync(file).size);
  await app.script(
    "openModal('modal-files'); Array.from(document.querySelectorAll('#modal-files button')).find((b) => b.textContent === 'GPX файл').click()"
  );
  await answerDialog('Открыть', file, false, () => app.script('return window.__open.loaded > 0'), 180000);
  const m = await app.script('return window.__open');
  const marks = JSON.stringify({ ...m, frames: m.frames.length });
  assert.ok(m.answer && m.notice && m.read && m.loaded, marks);
  // The notice is set before the file is read, and no track is made before
  // the read. The read waits for the notice's frame, but a busy machine's
  // frame can come seconds late, after the whole load: the program then
  // reads once its wait is over, never sooner.
  assert.ok(m.answer <= m.notice && m.notice <= m.read && m.read <= m.loaded, marks);
  assert.strictEqual(m.tracksAtRead, 0, 'no track yet when the read began');
  assert.ok(
    (m.frame && m.frame <= m.read) || m.read - m.notice >= READING_PAINT_WAIT_MS - OBSERVER_LAG_MS,
    `the read began neither after the notice's frame nor after the wait for it: ${marks}`
  );
  const gaps = m.frames.slice(1).map((f, i) => f - m.frames[i]);
  // The host answers the page as the dialog closes.
  const after = (t) => (t ? `${t - m.notice} ms` : 'not yet');
  console.log(
    `${POINTS} points: the dialog's answer → the notice set ${m.notice - m.answer} ms; after the notice: its frame ` +
      `${after(m.frame)}, painted ${after(m.painted)}, the read ${m.read - m.notice} ms, loaded ${m.loaded - m.notice} ms; ` +
      `longest frame gap ${Math.max(0, ...gaps)} ms; load ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')}`
  );
  assert.strictEqual(await app.script('return tracks[tracks.length - 1].points.length'), POINTS);

  // The whole track is in the part of the map no window covers, as the open
  // fitted it; and again after F fits every object with the windows closed
  // and the widget bar at the map's foot.
  await until(
    () => app.script("return document.getElementById('toast').style.display === 'none'"),
    30000,
    'the notices to go'
  );
  const open = await app.script(
    "return [...document.querySelectorAll('.modal-overlay.open > .modal')].map((w) => w.id)"
  );
  assert.ok(open.includes('modal-tracks-win'), `the tracks window is open after the open: ${open}`);
  let covered = await app.script(TRACK_HIDDEN);
  await app.screenshot('new-user-big-gpx-fitted');
  assert.strictEqual(covered.hidden, 0, `after the open: ${JSON.stringify(covered)}; windows ${open}`);
  await app.script(`closeAllModals(); map.setView([55.75, 37.62], 5, { animate: false });
    window.__moved = false; map.once('moveend', () => { window.__moved = true; }); return 1`);
  assert.strictEqual(
    await app.script("return !document.getElementById('ov-widgets').hidden"),
    true,
    'the widget bar is shown'
  );
  await app.driver.actions({ async: true }).sendKeys('f').perform();
  await until(() => app.script('return window.__moved'), 30000, 'the fit after F');
  covered = await app.script(TRACK_HIDDEN);
  await app.screenshot('new-user-big-gpx-fitted-f');
  assert.strictEqual(covered.hidden, 0, `after F: ${JSON.stringify(covered)}`);
});
