'use strict';
// A new user's first minutes on a minimal desktop, in the real program under
// a window manager: the window is dark from its first frame (before the page
// has painted, on the first start and the next), and a home without
// user-dirs.dirs still gets a work folder, a linked offline map and a saved
// session.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { startApp, makeHome, until, ROOT } = require('./lib/harness');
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
  return out.trim().split('\n').map((l) => {
    const [ms, light, dark] = l.split(' ').map(Number);
    return { ms, light, dark };
  }).filter((f) => f.ms < loaded);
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
  execFileSync('sqlite3', [map, "CREATE TABLE metadata (name TEXT, value TEXT); CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB); INSERT INTO metadata VALUES ('name', 'Карелия'), ('format', 'png'), ('minzoom', '1'), ('maxzoom', '2');"]);
  const app = await startApp({ home, readyTimeout: 120000 });
  t.after(() => app.stop());
  const work = path.join(home, 'Orvanta');
  assert.strictEqual(await app.script('return ovdHost.path.documentDir()'), home);
  await app.script(`
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 3) window.__toasts.push(n.data);
    }).observe(document.getElementById('toast'), { childList: true });
    document.querySelector('[data-action="importOfflineMapFile"]').click();`);
  await answerDialog('Открыть', map, false, async () =>
    (await app.script('return window.__toasts')).some((m) => m.startsWith('✓ Карта подключена')));
  const toasts = await app.script('return window.__toasts');
  assert.ok(!toasts.some((m) => /Рабочая папка недоступна/.test(m)), toasts.join(' | '));
  assert.ok(fs.statSync(path.join(work, 'maps')).isDirectory(), 'the maps folder is made in the home folder');
  // The session file is written into the same folder.
  await app.script('saveState({ fileDelay: 0 })');
  await until(() => fs.existsSync(path.join(work, 'session.json')), 30000, 'session.json in the work folder');
  assert.ok(JSON.parse(fs.readFileSync(path.join(work, 'session.json'), 'utf8')));
});
