'use strict';
// The page's web process ending under the window: the program loads the
// page again, which restores the session from its saved files; a page that
// ends again right after that reload is not loaded over and over: the window
// says so in its own text, and its close button still closes it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, until, startWindowManager, storedSession, programProcess, windowsFound } = require('./lib/harness');

const GPX = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="other" xmlns="http://www.topografix.com/GPX/1/1">
  <trk><name>Вдоль реки</name><trkseg><trkpt lat="55.70" lon="37.50"/><trkpt lat="55.71" lon="37.52"/><trkpt lat="55.72" lon="37.53"/></trkseg></trk>
</gpx>`;

// A web process of this start other than the one with id `old`, or null.
const webProcess = (home, old) => {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d) && Number(d) !== old)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`))
        return { pid: Number(pid) };
    } catch (_) {
      /* gone, or not ours to read */
    }
  }
  return null;
};

// Lines of the program's output (its error output and the page's console)
// after the first `from` characters that match `re`.
const linesAfter = (app, from, re) =>
  app
    .stderr()
    .slice(from)
    .split('\n')
    .filter((l) => re.test(l));

test('a page whose web process ends comes back with its session, once', async (t) => {
  // The close button is the window manager's: one runs for the test.
  const wm = await startWindowManager();
  t.after(() => wm.stop());
  const app = await startApp();
  t.after(() => app.stop());
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished').catch(() => false),
    60000,
    'the start-up restore'
  );
  const work = await app.script(
    `return (async () => {
    addWaypoint(L.latLng(55.75, 37.61), 'Родник');
    loadGPXFile(arguments[0], 'река.gpx', { format: 'gpx' });
    return appDataPath; })()`,
    GPX
  );
  await until(
    async () => {
      if (!fs.existsSync(path.join(work, 'session.json'))) return false;
      const s = await storedSession(work).catch(() => null);
      return s && s.waypoints.some((w) => w.name === 'Родник') && s.tracks.some((x) => x.name === 'Вдоль реки');
    },
    60000,
    'the session saved with the waypoint and the track'
  );

  await t.test('the page is loaded again and restores the session from its files', async () => {
    const first = webProcess(app.home);
    const from = app.stderr().length;
    process.kill(first.pid, 'SIGKILL');
    await until(
      () => linesAfter(app, from, /Orvanta Maps: страница загружается заново/).length,
      60000,
      'the program to load the page again'
    );
    // The page's own account of what it restored, from the new web process.
    const restored = await until(
      () => linesAfter(app, from, /CONSOLE LOG State restored from /)[0],
      120000,
      "the reloaded page's restore"
    );
    assert.match(restored, /State restored from (file|localStorage) \(1 waypoints, 1 tracks, 0 routes\)/);
    assert.ok(webProcess(app.home, first.pid), 'a new web process draws the page');
    assert.ok(programProcess(app.home), 'the program still runs');
  });

  await t.test(
    'a page that ends again right after its reload is not loaded again: the window says so and closes',
    async () => {
      // The reloaded page ends as soon as it runs (its restore said), until the
      // program gives up: it does when a page ends during its reload or soon
      // after the reload finished, which a page ended at once is.
      const from = app.stderr().length;
      const gaveUp = () =>
        linesAfter(app, from, /Orvanta Maps: страница снова завершилась вскоре после перезапуска/).length > 0;
      for (let round = 0; round < 5 && !gaveUp(); round++) {
        const at = app.stderr().length;
        process.kill(webProcess(app.home).pid, 'SIGKILL');
        await until(
          () => gaveUp() || linesAfter(app, at, /CONSOLE LOG State restored from /).length,
          120000,
          'the program to give up or the page to come back'
        );
      }
      assert.ok(gaveUp(), 'the program stops loading a page that keeps ending');
      assert.strictEqual(
        linesAfter(app, from, /процесс страницы завершился: сбой или остановка сигналом/).length,
        linesAfter(app, from, /страница загружается заново/).length + 1,
        'every end but the last is followed by one reload'
      );
      // No page holds the close any longer: the window's close button ends the program.
      const win = await until(() => windowsFound(['--name', '^Orvanta Desktop$'])[0], 30000, 'the program window');
      execFileSync('xdotool', ['windowactivate', '--sync', win]);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
      await until(() => !programProcess(app.home), 60000, 'the program to end on its close button');
    }
  );
});
