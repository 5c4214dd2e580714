// A GPX file of 10^5 and of 10^6 track points read in the real program's
// page, and the session save of the 10^5-point track, each against a
// baseline from the same run:
//   read: the GPX reader against a plain string scanner of the same text
//         (indexOf over the points, the same point records; goal: within 2x
//         at both sizes, so the reader is linear), and beside it the web
//         view's own DOMParser with a bare walk over the trkpt elements;
//         the whole loader (reader + track creation) against the scanner;
//   save: the session files' save with the track new since the last save
//         (its parts written, then session.json) against save_state_atomic
//         of a ready text as long as the files written, the same save with
//         nothing changed (the periodic check's cost), and the local copy
//         (compact record into local storage) beside it.
// Time from the page's clock (median of the rounds after a warm-up, the
// reader's and its baseline's rounds alternating); memory as the growth of
// the web process's resident set in a fresh start per side.
const fs = require('node:fs');
const { startBenchApp, verdict, median } = require('../../bench/lib/verdict');

const N = 100000;
const BIG = 1000000;
const ROUNDS = 5;
const BIG_ROUNDS = 3;
function webProcessRss(home) {
  let best = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (!comm.startsWith('WebKitWebProces')) continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) best = Math.max(best, Number(m[1]) * 1024);
    } catch (_) {
      /* gone or not ours */
    }
  }
  return best;
}

const PAGE_SETUP = `
  closeAllModals();
  window.__gpxOf = (n) => {
    const s = '<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>bench</name><trkseg>';
    const parts = [];
    for (let i = 0; i < n; i++) {
      const lat = (55.6 + 0.3 * i / n).toFixed(6), lon = (37.4 + 0.4 * Math.sin(i / 500) * i / n).toFixed(6);
      parts.push('<trkpt lat="' + lat + '" lon="' + lon + '"><ele>' + (150 + i % 200) + '.0</ele><time>' +
        new Date(1700000000000 + i * 1000).toISOString() + '</time></trkpt>');
    }
    return s + parts.join('') + '</trkseg></trk></gpx>';
  };
  window.__gpx = __gpxOf(arguments[0]);
  // The plain scanner: every trkpt's attributes and its ele and time, as
  // the records the reader makes, found with indexOf.
  window.__scan = (text) => {
    const points = [], data = [];
    let i = 0;
    for (;;) {
      const a = text.indexOf('<trkpt', i);
      if (a < 0) break;
      const e = text.indexOf('</trkpt>', a);
      const la = text.indexOf('lat="', a) + 5, lo = text.indexOf('lon="', a) + 5;
      points.push({ lat: Number(text.slice(la, text.indexOf('"', la))), lng: Number(text.slice(lo, text.indexOf('"', lo))) });
      const d = {};
      const el = text.indexOf('<ele>', a);
      if (el >= 0 && el < e) d.ele = Number(text.slice(el + 5, text.indexOf('<', el + 5)));
      const tm = text.indexOf('<time>', a);
      if (tm >= 0 && tm < e) d.time = text.slice(tm + 6, text.indexOf('<', tm + 6));
      data.push(d);
      i = e + 8;
    }
    return { points, data };
  };
  window.__baselineRead = () => {
    const doc = new DOMParser().parseFromString(__gpx, 'application/xml');
    const pts = doc.getElementsByTagName('trkpt');
    const out = new Array(pts.length);
    for (let i = 0; i < pts.length; i++) out[i] = [Number(pts[i].getAttribute('lat')), Number(pts[i].getAttribute('lon'))];
    return { doc, out };
  };
  window.__clear = () => { for (const t of tracks.slice()) removeTrackObject(t); tracks.length = 0; clearUndoStack(); loadedSourceFiles = []; };
  // The page's own session saves are put off while the benchmark runs.
  window.__holdSaves = () => saveState({ fileDelay: 3600000 });
  return import(new URL('files/gpx.js', location.href).href).then((m) => { window.__loadGpx = m.loadGPXObjects; return __gpx.length; });
`;

// Rounds of several bodies, alternating, each round a script of its own.
async function timed(app, bodies, rounds) {
  const out = Object.fromEntries(Object.keys(bodies).map((k) => [k, []]));
  for (let k = 0; k <= rounds; k++) {
    for (const [name, body] of Object.entries(bodies)) {
      const dt = await app.script(`
        __holdSaves();
        const t0 = performance.now();
        await (async () => { ${body} })();
        return performance.now() - t0;`);
      if (k > 0) out[name].push(dt);
    }
  }
  return out;
}

async function withApp(n, fn) {
  const app = await startBenchApp();
  try {
    await app.script(
      'return new Promise((r) => { const w = () => (ovdRestoreFinished ? r() : setTimeout(w, 50)); w(); })'
    );
    const chars = await app.script(PAGE_SETUP, n);
    return await fn(app, chars);
  } finally {
    await app.stop();
  }
}

// Resident-set growth of one read kept alive in a fresh page.
async function memoryOf(body) {
  return withApp(N, async (app) => {
    await new Promise((r) => setTimeout(r, 500));
    const before = webProcessRss(app.home);
    await app.script(`window.__keep = (() => { ${body} })();`);
    await new Promise((r) => setTimeout(r, 500));
    return Math.max(0, webProcessRss(app.home) - before);
  });
}

const READ = {
  scan: '__scan(__gpx);',
  parse: 'OvGpxFormat.parseGpx(__gpx, { tracks: true });',
};

(async () => {
  console.log(`load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  const read = await withApp(N, async (app, chars) => {
    const t = await timed(
      app,
      {
        ...READ,
        dom: '__baselineRead();',
        load: "__clear(); __loadGpx('tracks', __gpx, 'bench.gpx', { silent: true });",
      },
      ROUNDS
    );
    const points = await app.script('return tracks[0].points.length');
    if (points !== N) throw new Error(`the loader kept ${points} points`);
    // The session save with the track loaded anew before each round (so its
    // parts are written), against the plain write through the same command of
    // a text as long as the files the save left; a save round counts only
    // when session.json was written in it. Then the save with nothing changed.
    const file = await app.script("return appDataPath + '/session.json'");
    const partsDir = await app.script("return appDataPath + '/session-data'");
    const reload = "__clear(); __loadGpx('tracks', __gpx, 'bench.gpx', { silent: true });";
    // A round counts when its own call wrote the files: the call answers
    // nothing while another save runs, and false when the page's autosave
    // wrote the track first.
    const save = [];
    let roundStart = 0;
    for (let k = 0, tries = 0; k <= ROUNDS && tries < 4 * ROUNDS; tries++) {
      await app.script(`__holdSaves(); ${reload}`);
      roundStart = Date.now();
      const [wrote, dt] = await app.script(`
        for (;;) {
          const t0 = performance.now();
          const r = await saveStateToFile();
          if (r !== undefined) return [r, performance.now() - t0];
          await new Promise((w) => setTimeout(w, 20));
        }`);
      if (wrote !== true) continue;
      if (k++ > 0) save.push(dt);
    }
    if (save.length < ROUNDS) throw new Error(`only ${save.length} session saves wrote the new track`);
    // The bytes the last round wrote: session.json and the parts it made.
    const fresh = fs
      .readdirSync(partsDir)
      .map((f) => fs.statSync(`${partsDir}/${f}`))
      .filter((st) => st.mtimeMs >= roundStart - 5);
    const size = fs.statSync(file).size + fresh.reduce((n, st) => n + st.size, 0);
    const same = await timed(app, { same: 'await saveStateToFile();' }, ROUNDS);
    const raw = await timed(
      app,
      {
        raw: `await appInvoke('save_state_atomic', { path: appDataPath + '/bench-raw.json', data: 'x'.repeat(${size}) });`,
      },
      ROUNDS
    );
    const local = await timed(app, { local: 'saveState({ file: false });' }, ROUNDS);
    const stored = await app.script(
      "const s = JSON.parse(localStorage.getItem('ovd-state') || 'null'); return s ? (s.localStorageMinimal ? 'minimal copy' : 'compact copy') : 'nothing'"
    );
    return { chars, ...t, save, same: same.same, parts: fresh.length, raw: raw.raw, local: local.local, size, stored };
  });
  const big = await withApp(BIG, async (app, chars) => ({ chars, ...(await timed(app, READ, BIG_ROUNDS)) }));
  const memBase = await memoryOf('return __baselineRead();');
  const memLoad = await memoryOf("__loadGpx('tracks', __gpx, 'bench.gpx', { silent: true }); return tracks[0];");

  const ms = (a) => (median(a).toFixed(1) + ' ms').padStart(10);
  const r = (a, b) => median(a) / Math.max(median(b), 0.01);
  const mb = (x) => ((x / (1 << 20)).toFixed(1) + ' MiB').padStart(10);
  for (const [n, x, rounds] of [
    [N, read, ROUNDS],
    [BIG, big, BIG_ROUNDS],
  ]) {
    console.log(`GPX of ${n} track points (${(x.chars / (1 << 20)).toFixed(1)} MiB of text), median of ${rounds}:`);
    console.log(
      `  read (GPX reader)        ${ms(x.parse)}  baseline ${ms(x.scan)}  ratio ${r(x.parse, x.scan).toFixed(2)}  (plain string scanner)`
    );
  }
  console.log(
    `  DOMParser + bare walk    ${ms(read.dom)}  (10^5 points; the reader at ${r(read.parse, read.dom).toFixed(2)} of it)`
  );
  console.log(
    `  read and make the track  ${ms(read.load)}  baseline ${ms(read.scan)}  ratio ${r(read.load, read.scan).toFixed(2)}`
  );
  console.log(
    `  session files save       ${ms(read.save)}  baseline ${ms(read.raw)}  ratio ${r(read.save, read.raw).toFixed(2)}  (the track new: ${read.parts} parts and session.json; save_state_atomic of ${(read.size / (1 << 20)).toFixed(1)} MiB ready text)`
  );
  console.log(`  same, nothing changed    ${ms(read.same)}`);
  console.log(`  local copy save          ${ms(read.local)}  (local storage kept the ${read.stored})`);
  console.log(
    `  memory of the read track ${mb(memLoad)}  baseline ${mb(memBase)}  ratio ${(memLoad / Math.max(memBase, 1)).toFixed(2)}  (web process resident set)`
  );
  verdict(`GPX reader, ${N} points, against the plain scanner`, r(read.parse, read.scan), '<=', 2);
  verdict(`GPX reader, ${BIG} points, against the plain scanner`, r(big.parse, big.scan), '<=', 2);
  verdict(
    `GPX reader's ratio at ${BIG} points against its ratio at ${N} (linear)`,
    r(big.parse, big.scan) / r(read.parse, read.scan),
    null
  );
  verdict(`GPX read and track made, ${N} points, against the plain scanner`, r(read.load, read.scan), null);
  verdict(
    'session files save (the track new) against save_state_atomic of the same length',
    r(read.save, read.raw),
    null
  );
  verdict('memory of the read track against DOMParser', memLoad / Math.max(memBase, 1), null);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
