'use strict';
// What the readers of every track cost a season of long tracks: 100 timed
// GPX files of 10^4 points opened in the real program, then one reader run
// once (the push's body, the GPX export of all tracks with its check of the
// coordinates, the race report's list of tracks), each in a program of its
// own. Measured: the web process's peak above what it held with the tracks
// loaded, and how many tracks still keep their points in a store afterwards
// (a reader that turns a track's points into objects takes the store away
// for good, some 400 bytes a point instead of 40).
//   ORVANTA_BINARY: the program; BEFORE_BINARY: another build's program,
//   measured first (before/after in one run); READERS_FILES, READERS_POINTS;
//   READERS_ONLY: the names of the readers to run, comma-separated
const fs = require('node:fs');
const path = require('node:path');
const { verdict } = require('../lib/verdict');
const { benchPrograms, withBenchApp } = require('../lib/programs');
const { webProcessRss } = require('../../tests/e2e/lib/harness');

const FILES = Number(process.env.READERS_FILES) || 100;
const POINTS = Number(process.env.READERS_POINTS) || 10000;

function dayGpx(f) {
  const lat0 = 55.2 + (0.8 * ((f * 37) % 100)) / 100;
  const lon0 = 36.8 + (1.6 * ((f * 61) % 100)) / 100;
  const t0 = Date.UTC(2024, 4, 1, 6, 0, 0) + f * 86400000;
  const parts = [
    '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n',
  ];
  parts.push(`<trk><name>День ${f + 1}</name><trkseg>\n`);
  for (let i = 0; i < POINTS; i++) {
    const a = i / 900;
    const lat = lat0 + 0.05 * Math.sin(a) + (0.1 * i) / POINTS;
    const lon = lon0 + 0.08 * Math.cos(a * 0.7) + (0.1 * i) / POINTS;
    parts.push(
      `<trkpt lat="${lat.toFixed(6)}" lon="${lon.toFixed(6)}"><ele>${(150 + (i % 300) / 3).toFixed(1)}</ele><time>${new Date(t0 + i * 1000).toISOString().replace('.000', '')}</time></trkpt>\n`
    );
  }
  parts.push('</trkseg></trk>\n</gpx>\n');
  return parts.join('');
}

// The pid of the program's web process.
function webPid(home) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return pid;
    } catch (_) {
      /* gone or not ours */
    }
  }
  return null;
}

const LOAD = `
  const paths = arguments[0];
  return (async () => {
    for (const p of paths) {
      const text = new TextDecoder().decode(new Uint8Array(await ovdHost.fs.readFile(p)));
      await loadGPXFile(text, p.split('/').pop(), { path: p, format: 'gpx' });
    }
    const T = await import('ovd://localhost/objects/tracks.js');
    for (let i = 0; i < 600 && T.tracks.length < paths.length; i++) await new Promise((r) => setTimeout(r, 100));
    return T.tracks.length;
  })();`;

const STORES = `return import('ovd://localhost/objects/tracks.js').then((T) => T.tracks.filter((t) => t.store).length);`;

// Each reader as the program runs it; the answer is the length of what it made.
const READERS = {
  'sync push body': `
    const P = await import('ovd://localhost/online/page.js');
    const M = await import('ovd://localhost/online/sync-model.js');
    const now = new Date().toISOString();
    if (P.pagePushState) {
      const pushed = P.pagePushState();
      const pieces = M.pushRequestPieces(M.buildSyncPayload(pushed.state, {}, now), 'bench', now, pushed.trackPieces);
      return new Blob(pieces, { type: 'application/json' }).size;
    }
    return JSON.stringify(M.buildPushRequest(M.buildSyncPayload(P.pageState(), {}, now), 'bench', now)).length;`,
  'GPX export of all tracks': `
    const T = await import('ovd://localhost/objects/tracks.js');
    const F = await import('ovd://localhost/files/files-model.js');
    const G = await import('ovd://localhost/files/gpx.js');
    F.OvFilesModel.validateExportCoordinates({ tracks: T.tracks.slice() });
    return G.buildGPXWithData([], T.tracks.slice(), []).length;`,
  'race report track list': `
    const R = await import('ovd://localhost/analysis/race-report.js');
    R.rrOpenDialog();
    return document.querySelectorAll('#rr-track option').length;`,
};

function measure(label, binary, reader, paths) {
  return withBenchApp(binary, async (app) => {
    const loaded = await app.script(LOAD, paths);
    if (loaded !== paths.length) throw new Error(`${label}: ${loaded} tracks of ${paths.length} loaded`);
    const storesBefore = await app.script(STORES);
    await app.script('return new Promise((r) => setTimeout(r, 2000))');
    const pid = webPid(app.home);
    const base = webProcessRss(app.home);
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const t0 = Date.now();
    const made = await app.script(`return (async () => {${READERS[reader]}})();`);
    const ms = Date.now() - t0;
    const peak = webProcessRss(app.home, 'VmHWM') - base;
    await app.script('return new Promise((r) => setTimeout(r, 2000))');
    const after = webProcessRss(app.home) - base;
    const stores = await app.script(STORES);
    const mib = (b) => (b / 1048576).toFixed(0);
    console.log(
      `${label}, ${reader}: ${made} made in ${ms} ms; web process ${mib(base)} MiB with the tracks, peak +${mib(peak)} MiB, +${mib(after)} MiB after; ${stores} of ${storesBefore} tracks keep their stores`
    );
    return { peak, stores, storesBefore };
  });
}

(async () => {
  const programs = benchPrograms();
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'ovd-bench-readers-'));
  const paths = [];
  for (let f = 0; f < FILES; f++) {
    const p = path.join(dir, `day-${String(f + 1).padStart(3, '0')}.gpx`);
    fs.writeFileSync(p, dayGpx(f));
    paths.push(p);
  }
  console.log(
    `${FILES} files of ${POINTS} timed points; load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`
  );
  try {
    const only = process.env.READERS_ONLY ? process.env.READERS_ONLY.split(',') : null;
    for (const reader of Object.keys(READERS).filter((r) => !only || only.includes(r))) {
      for (const [label, binary] of programs) {
        const r = await measure(label, binary, reader, paths);
        verdict(
          `${label}: ${reader}, share of the tracks that keep their stores`,
          r.storesBefore ? r.stores / r.storesBefore : NaN,
          label === 'app' ? '>=' : null,
          1
        );
        verdict(`${label}: ${reader}, web process peak MiB above the loaded page`, r.peak / 1048576, null);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
