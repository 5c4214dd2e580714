// The window closed with a big session not yet on the disk: a hundred
// thousand waypoints and a track of a million points opened from one GPX
// file, no save begun until the close (the work folder is taken away
// meanwhile) and the page left to settle, so that the close writes the
// whole session. Its cost in memory is the web process's peak resident set
// from the moment of the close to the end (the peak counter set back at the
// close), above its resident set at that moment, against the size of the
// session files written (goal: about twice that). The close's time is shown
// beside it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startWindowManager, until, programProcess, processStatus } = require('../../tests/e2e/lib/harness');
const { verdict, startBenchApp } = require('../lib/verdict');
const { bigGpx } = require('../../tests/support/big-gpx');

const WAYPOINTS = 100000;
const TRACK_POINTS = 1000000;
// OVD_BENCH_CLOSE_AFTER_MS: the close that many milliseconds after the file
// was opened, saves running meanwhile as they do (the end-to-end test's 20 s),
// instead of settled.
const CLOSE_AFTER_MS = Number(process.env.OVD_BENCH_CLOSE_AFTER_MS || 0);
const SETTLE = !CLOSE_AFTER_MS;
const MB = 1e6;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const web = (home) => processStatus(home, 'WebKitWebProces');

function folderBytes(dir) {
  let n = 0;
  for (const name of fs.readdirSync(dir)) {
    const st = fs.statSync(path.join(dir, name));
    n += st.isDirectory() ? folderBytes(path.join(dir, name)) : st.size;
  }
  return n;
}

async function main() {
  // The program's own folder: a save that would go to a relative path
  // lands here, not in the tree.
  process.chdir(fs.mkdtempSync('/tmp/ovd-bench-close-'));
  const wm = await startWindowManager();
  const app = await startBenchApp();
  const home = app.home;
  try {
    await until(
      () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished').catch(() => false),
      600000,
      'the start-up restore'
    );
    await app.script(
      "localStorage.setItem('ovd-onboarding-done', '1'); const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();"
    );
    // Settled: no save may begin until the close, so the close writes the
    // whole session, from a resident set without the load's leftovers. The
    // work folder is taken away before the file is opened (a save begun
    // before stays in the folder it began in).
    let workDir = null;
    if (SETTLE) {
      await sleep(10000);
      workDir = await app.script('const w = appDataPath; appDataPath = null; return w');
      await sleep(5000);
    }
    const file = path.join(app.documents, 'big.gpx');
    fs.writeFileSync(file, bigGpx(WAYPOINTS, TRACK_POINTS, 'bench'));
    await app.script(
      `const text = new TextDecoder().decode(new Uint8Array(await ovdHost.fs.readFile(arguments[0])));
      loadGPXFile(text, 'big.gpx', { path: arguments[0], format: 'gpx' });`,
      file
    );
    const opened = Date.now();
    if (SETTLE) {
      let last = web(home).rss;
      let quiet = 0;
      for (let waited = 0; waited < 180 && quiet < 10; waited++) {
        await sleep(1000);
        const now = web(home).rss;
        quiet = Math.abs(now - last) < 4 * MB ? quiet + 1 : 0;
        last = now;
      }
      await app.script('appDataPath = arguments[0]', workDir);
    } else {
      while (Date.now() - opened < CLOSE_AFTER_MS) await sleep(250);
    }
    const work = path.join(app.documents, 'Orvanta');
    const partsDir = path.join(work, 'session-data');
    const onDisk = fs.existsSync(partsDir) ? fs.readdirSync(partsDir) : [];
    const before = web(home);
    // The peak counter from now on.
    fs.writeFileSync(`/proc/${before.pid}/clear_refs`, '5');
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Orvanta'], { encoding: 'utf8' })
      .trim()
      .split('\n')[0];
    execFileSync('xdotool', ['windowactivate', '--sync', win]);
    const closed = Date.now();
    execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    let peak = before.rss;
    let maps = before.maps;
    while (programProcess(home)) {
      const now = web(home);
      if (now) {
        peak = Math.max(peak, now.peak);
        maps = Math.max(maps, now.maps);
      }
      await sleep(100);
    }
    const took = (Date.now() - closed) / 1000;
    const stored = folderBytes(path.join(work, 'session-data')) + fs.statSync(path.join(work, 'session.json')).size;
    const grown = peak - before.rss;
    console.log(
      `session files ${(stored / MB).toFixed(1)} MB; web process at the close: resident ${(before.rss / MB).toFixed(0)} MB, ` +
        `peak until it ended ${(peak / MB).toFixed(0)} MB (+${(grown / MB).toFixed(0)} MB), mappings at most ${maps}; the close took ${took.toFixed(1)} s; ` +
        `before the close the parts folder held ${onDisk.length} files (${onDisk.filter((n) => /^trk-/.test(n)).length} of tracks, ${onDisk.filter((n) => /^gpx-/.test(n)).length} of GPX texts); load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`
    );
    verdict('close save, peak growth of the web process / session files', grown / stored, '<=', 2.2);
  } finally {
    await app.stop().catch(() => {});
    wm.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
