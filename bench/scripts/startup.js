'use strict';
// Start-up of the real program against the smallest WebKitGTK program
// (bench/startup/minimal_webview.c), started in turns under the same X
// server, each straight from the process start (no WebDriver session in
// between). Both print their moments as "bench:<name> <epoch ms>" lines on
// standard output (the page through its console); the time of each is taken
// from the moment the process was spawned.
//
// What a user waits for is the window that shows something to work with:
// on a fresh home the welcome card, on a home with a session the restored
// map: its view (the base map at the restored place, the objects in sight
// drawn); the objects windows' lists and the opened files' texts come
// after it. Each is measured to the first frame that shows it, against the
// first frame of the minimal program (goal: within 1.2 times), quiet and
// with every processor kept busy by a hog. The frame after every object of
// the session is in place and the end of the restore (the texts read) are
// shown beside it.
//   APP_BINARY, MINIMAL_BINARY: the two programs (startup.sh gives them)
//   OVD_BENCH_ALSO="label=binary ...": further programs measured in the
//     same turns, e.g. an earlier build with the same probe, for before/after
//   OVD_BENCH_RUNS: turns of each kind (default 7), OVD_BENCH_HOG_RUNS
//     (default 5) beside the hog, after one warm-up turn not counted;
//     OVD_BENCH_HOG_THREADS: the hog's busy threads (default: one a processor)
//   OVD_BENCH_SCENARIOS: "fresh", "restored" or both (the default)
//   OVD_BENCH_RAW: every turn's moments printed as it ends, in their order
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { makeHome } = require('../../tests/e2e/lib/harness');
const { verdict, startBenchApp } = require('../../bench/lib/verdict');
const { homeEnv } = require('../lib/home_env');

const RUNS = Number(process.env.OVD_BENCH_RUNS || 7);
const HOG_RUNS = Number(process.env.OVD_BENCH_HOG_RUNS || 5);
const RAW = !!process.env.OVD_BENCH_RAW;
const GOAL = 1.2;
const TIMEOUT_MS = 60000;
// The session of the restart: a three-day hike of one-second points with
// 200 named waypoints, opened from its GPX file and saved by the program.
const TRACK_POINTS = 250000;
const WAYPOINTS = 200;

// Processes of one home (the program and its web processes), by their ids.
function pidsOfHome(home) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) out.push(Number(pid));
    } catch (_) {
      /* gone, or not ours */
    }
  }
  return out;
}

async function endProcessesOfHome(home) {
  for (let i = 0; i < 50; i++) {
    const pids = pidsOfHome(home);
    if (!pids.length) return;
    for (const pid of pids) {
      try {
        process.kill(pid, i < 10 ? 'SIGTERM' : 'SIGKILL');
      } catch (_) {
        /* already gone */
      }
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One start on `home`: resolves with the moments seen, in ms from the spawn.
function once(program, home, needs) {
  return new Promise((resolve, reject) => {
    const env = homeEnv(home, { OVD_BENCH_STARTUP_MARKS: '1' });
    const t0 = performance.timeOrigin + performance.now();
    const child = spawn(program.binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const seen = {};
    const assets = [];
    const text = { out: '', err: '' };
    let done = false;
    const end = async (err) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      await endProcessesOfHome(home);
      child.stdout.destroy();
      child.stderr.destroy();
      // Files the page asked for up to its load, and when the last one
      // before the modules ran was served.
      if ('page-load' in seen) seen.requests = assets.filter((t) => t <= seen['page-load']).length;
      const before = assets.filter((t) => t <= seen['dom-ready']);
      if (before.length) seen.modules = before[before.length - 1];
      if (err) reject(err);
      else resolve(seen);
    };
    const timer = setTimeout(() => {
      end(
        new Error(
          `${program.label}: not every start-up figure in ${TIMEOUT_MS} ms; seen ${JSON.stringify(seen)}, wanted ${needs}`
        )
      );
    }, TIMEOUT_MS);
    // The program's own marks come on standard output, the page's console
    // on standard error.
    const reader = (which) => (d) => {
      text[which] += d;
      let nl;
      while ((nl = text[which].indexOf('\n')) >= 0) {
        const line = text[which].slice(0, nl);
        text[which] = text[which].slice(nl + 1);
        const a = /bench:asset (\d+(?:\.\d+)?) (.*)/.exec(line);
        const m = /bench:([\w-]+) (\d+(?:\.\d+)?)/.exec(line);
        if (a) assets.push(Number(a[1]) - t0);
        else if (m && !(m[1] in seen)) seen[m[1]] = Number(m[2]) - t0;
      }
      // The other stream may still hold lines of moments before these.
      if (needs.every((k) => k in seen)) setTimeout(end, 300);
    };
    child.stdout.on('data', reader('out'));
    child.stderr.on('data', reader('err'));
    child.on('error', end);
  });
}

function tripGpx() {
  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n',
  ];
  const t0 = Date.UTC(2026, 6, 1, 6, 0, 0);
  for (let i = 0; i < WAYPOINTS; i++) {
    out.push(
      `<wpt lat="${(54.05 + (i % 20) * 0.01).toFixed(6)}" lon="${(36.5 + Math.floor(i / 20) * 0.01).toFixed(6)}">` +
        `<ele>${180 + i}</ele><time>${new Date(t0 + i * 600000).toISOString()}</time><name>Стоянка ${i + 1}</name></wpt>\n`
    );
  }
  out.push('<trk><name>Поход</name><trkseg>\n');
  for (let i = 0; i < TRACK_POINTS; i++) {
    out.push(
      `<trkpt lat="${(54 + i * 1e-6).toFixed(6)}" lon="${(36 + (i % 5000) * 1e-5).toFixed(6)}"><ele>${(150 + (i % 400) / 4).toFixed(1)}</ele>` +
        `<time>${new Date(t0 + i * 1000).toISOString()}</time></trkpt>\n`
    );
  }
  out.push('</trkseg></trk>\n</gpx>\n');
  return out.join('');
}

// A home on which `binary` (a test build) opened the trip and saved its
// session, then was closed: each restart turn starts on a copy of it.
async function sessionHome(binary) {
  const app = await startBenchApp({ binary });
  try {
    await app.script(
      "localStorage.setItem('ovd-onboarding-done', '1'); const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();"
    );
    const file = path.join(app.documents, 'trip.gpx');
    fs.writeFileSync(file, tripGpx());
    await app.script(
      `const text = new TextDecoder().decode(new Uint8Array(await ovdHost.fs.readFile(arguments[0])));
      loadGPXFile(text, 'trip.gpx', { path: arguments[0], format: 'gpx' });`,
      file
    );
    if (
      (await app.script('saveState({ atOnce: true, file: false }); return saveStateToFile({ atOnce: true })')) !== true
    ) {
      throw new Error(`${binary}: the session was not saved`);
    }
  } finally {
    await app.stop();
  }
  return app.home;
}

function copyHome(template) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-'));
  // Without the sockets a desktop service left there.
  fs.cpSync(template, home, { recursive: true, filter: (src) => !fs.lstatSync(src).isSocket() });
  return home;
}

// Every processor kept busy while it lives.
function startHog() {
  const n =
    Number(process.env.OVD_BENCH_HOG_THREADS) ||
    (os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  const workers = Array.from({ length: n }, () => new Worker('let x = 0; for (;;) x++;', { eval: true }));
  return { n, stop: () => Promise.all(workers.map((w) => w.terminate())) };
}

const median = (a) => {
  const s = a.filter((x) => x !== undefined).sort((x, y) => x - y);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const range = (a) => {
  const s = a.filter((x) => x !== undefined);
  return s.length ? `${Math.min(...s).toFixed(0)}–${Math.max(...s).toFixed(0)}` : '—';
};
const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

const PHASES = [
  ['main', 'process start → main()'],
  ['context', '→ application context built'],
  ['gtk-init', '→ GTK initialised'],
  ['window', '→ window and web view made'],
  ['setup', '→ setup hook done'],
  ['page-request', '→ page requested of the scheme'],
  ['nav-start', '→ navigation start in the page'],
  ['html', '→ page HTML received'],
  ['first-frame', '→ first frame'],
  ['dom-interactive', '→ HTML parsed (head scripts run)'],
  ['modules', '→ last file served before DOMContentLoaded'],
  ['dom-ready', '→ DOMContentLoaded'],
  ['welcome-frame', '→ first frame with the welcome card'],
  ['first-invoke', '→ first ovdHost.invoke answered'],
  ['map-load', "→ map's first load"],
  ['restored-frame', '→ first frame of the restored view'],
  ['restored-all-frame', '→ first frame with every object restored'],
  ['page-load', '→ window load'],
];

(async () => {
  const programs = [{ label: 'minimal', binary: process.env.MINIMAL_BINARY, minimal: true }];
  programs.push({ label: 'app', binary: process.env.APP_BINARY });
  for (const spec of (process.env.OVD_BENCH_ALSO || '').split(/\s+/).filter(Boolean)) {
    const eq = spec.indexOf('=');
    programs.push({ label: spec.slice(0, eq), binary: spec.slice(eq + 1) });
  }
  for (const p of programs)
    if (!p.binary || !fs.existsSync(p.binary)) throw new Error(`program missing: ${p.label} ${p.binary}`);
  const apps = programs.filter((p) => !p.minimal);
  const wanted = (process.env.OVD_BENCH_SCENARIOS || 'fresh,restored').split(',');
  // Each program restores a session its own version wrote.
  if (wanted.includes('restored'))
    console.log(`making the session homes (${TRACK_POINTS} track points, ${WAYPOINTS} waypoints)…`);
  if (wanted.includes('restored')) for (const p of apps) p.sessionHome = await sessionHome(p.binary);

  const scenarios = [
    {
      key: 'fresh',
      what: 'a fresh home',
      target: 'welcome-frame',
      targetText: "the welcome card's first frame",
      home: () => makeHome(),
    },
    {
      key: 'restored',
      what: `a restart with the session`,
      target: 'restored-frame',
      targetText: "the restored view's first frame",
      home: (p) => copyHome(p.sessionHome),
    },
  ].filter((s) => wanted.includes(s.key));
  // A restart is waited for to its end (the texts read), which every
  // version marks; a version without the mark of its restored view (an
  // earlier build) is taken at its frame with every object restored.
  const needsOf = (p, s) => {
    if (p.minimal) return ['first-frame', 'first-invoke', 'page-load'];
    if (s.key === 'restored')
      return ['first-frame', 'restored-all-frame', 'page-texts-read', 'first-invoke', 'page-load'];
    return ['first-frame', s.target, 'first-invoke', 'page-load'];
  };
  const turn = async (p, s) => {
    const home = p.minimal ? makeHome() : s.home(p);
    try {
      const x = await once(p, home, needsOf(p, s));
      if (s.key === 'restored' && !p.minimal && !('restored-frame' in x)) {
        x['restored-frame'] = x['restored-all-frame'];
        p.noViewMark = true;
      }
      return x;
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  };
  // Warm-up: the engine's caches and the page cache of the files.
  for (const s of scenarios) for (const p of programs) await turn(p, s);

  const results = [];
  for (const [condition, runs] of [
    ['quiet', RUNS],
    ['beside a hog', HOG_RUNS],
  ].filter(([, n]) => n > 0)) {
    const hog = condition === 'quiet' ? null : startHog();
    try {
      for (const s of scenarios) {
        const startLoad = load();
        const runsOf = new Map(programs.map((p) => [p, []]));
        // In turns: each program once, then again.
        for (let i = 0; i < runs; i++) {
          for (const p of programs) {
            const x = await turn(p, s);
            runsOf.get(p).push(x);
            if (RAW)
              console.log(
                p.label,
                JSON.stringify(
                  Object.fromEntries(
                    Object.entries(x)
                      .sort((a, b) => a[1] - b[1])
                      .map(([k, v]) => [k, Math.round(v)])
                  )
                )
              );
          }
        }
        results.push({ condition, s, runsOf, load: `${startLoad} → ${load()}`, hog: hog ? hog.n : 0 });
      }
    } finally {
      if (hog) await hog.stop();
    }
  }
  for (const p of apps) if (p.sessionHome) fs.rmSync(p.sessionHome, { recursive: true, force: true });

  for (const r of results) {
    const { s, runsOf } = r;
    const fig = (p, key) => median(runsOf.get(p).map((x) => x[key]));
    console.log();
    console.log(`${s.what}, ${r.condition}${r.hog ? ` (${r.hog} busy threads)` : ''}; load average ${r.load}`);
    console.log(
      `  medians of ${runsOf.get(programs[0]).length} turns, ms from the process start (${programs.map((p) => p.label).join(' | ')})`
    );
    for (const [key, label] of PHASES) {
      const row = programs.map((p) => fig(p, key));
      if (row.every((v) => Number.isNaN(v))) continue;
      console.log(
        `  ${label.padEnd(44)} ${row.map((v) => (Number.isNaN(v) ? '—' : v.toFixed(0)).padStart(7)).join(' |')}`
      );
    }
    // The page's own start-up marks, in the order of the first program's medians.
    const known = new Set(PHASES.map(([key]) => key).concat(['requests', 'modules']));
    const marks = new Set();
    for (const p of apps)
      for (const x of runsOf.get(p)) for (const key of Object.keys(x)) if (!known.has(key)) marks.add(key);
    const byTime = [...marks].sort((a, b) => (fig(apps[0], a) || Infinity) - (fig(apps[0], b) || Infinity));
    if (byTime.length) console.log("  the page's start-up marks:");
    for (const key of byTime) {
      const row = programs.map((p) => fig(p, key));
      console.log(
        `    ${key.padEnd(42)} ${row.map((v) => (Number.isNaN(v) ? '—' : v.toFixed(0)).padStart(7)).join(' |')}`
      );
    }
    const min = programs[0];
    const base = fig(min, 'first-frame');
    for (const p of apps) {
      console.log(
        `  ${p.label}: requests to the page scheme up to window load: ${median(runsOf.get(p).map((x) => x.requests))}`
      );
      const t = fig(p, s.target);
      if (s.key === 'restored' && p.noViewMark)
        console.log(`  ${p.label}: no mark of its restored view: taken at its frame with every object restored`);
      console.log(
        `  ${p.label}: ${s.targetText} ${t.toFixed(0)} ms (${range(runsOf.get(p).map((x) => x[s.target]))}), ` +
          `minimal first frame ${base.toFixed(0)} ms (${range(runsOf.get(min).map((x) => x['first-frame']))}): ratio ${(t / base).toFixed(2)} (goal ≤ ${GOAL})`
      );
      verdict(
        `${p.label}, ${s.what}, ${r.condition}: ${s.targetText} against the minimal program's first frame`,
        t / base,
        p.label === 'app' ? '<=' : null,
        GOAL
      );
      verdict(
        `${p.label}, ${s.what}, ${r.condition}: first frame against the minimal program's`,
        fig(p, 'first-frame') / base,
        null
      );
      verdict(
        `${p.label}, ${s.what}, ${r.condition}: first answered invoke against the minimal program's`,
        fig(p, 'first-invoke') / fig(min, 'first-invoke'),
        null
      );
    }
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
