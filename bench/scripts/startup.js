'use strict';
// Start-up of the real program against the smallest WebKitGTK program
// (bench/startup/minimal_webview.c), started in turns under the same X
// server, each straight from the process start (no WebDriver session in
// between). Both print their moments as "bench:<name> <epoch ms>" lines on
// standard output (the page through its console); the time of each is taken
// from the moment the process was spawned.
//   APP_BINARY, MINIMAL_BINARY: the two programs (startup.sh gives them)
//   OVD_BENCH_ALSO="label=binary ...": further programs measured in the
//     same turns, e.g. an earlier build with the same probe, for before/after
//   OVD_BENCH_RUNS: turns (default 7), after one warm-up turn not counted
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { makeHome } = require('../../tests/e2e/lib/harness');
const { verdict } = require('../../bench/lib/verdict');
const { homeEnv } = require('../lib/home_env');

const RUNS = Number(process.env.OVD_BENCH_RUNS || 7);
const TIMEOUT_MS = 30000;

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

// One start: resolves with the moments seen, in ms from the spawn.
function once(program) {
  return new Promise((resolve, reject) => {
    const home = program.home;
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
    // A window load that never comes (a request left hanging) costs that
    // turn only its window-load figure.
    const timer = setTimeout(() => {
      if (['first-invoke', 'dom-ready'].every((k) => k in seen) && !('page-load' in seen)) {
        console.log(`${program.label}: no window load in ${TIMEOUT_MS} ms in one turn`);
        return end();
      }
      end(new Error(`${program.label}: no start-up figures in ${TIMEOUT_MS} ms; seen ${JSON.stringify(seen)}`));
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
      if (program.needs.every((k) => k in seen)) setTimeout(end, 300);
    };
    child.stdout.on('data', reader('out'));
    child.stderr.on('data', reader('err'));
    child.on('error', end);
  });
}

const median = (a) => {
  const s = a.filter((x) => x !== undefined).sort((x, y) => x - y);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const range = (a) => `${Math.min(...a).toFixed(0)}–${Math.max(...a).toFixed(0)}`;

(async () => {
  const app = ['main', 'first-invoke', 'map-load', 'dom-ready', 'page-load'];
  const programs = [
    { label: 'minimal', binary: process.env.MINIMAL_BINARY, needs: ['first-invoke', 'dom-ready', 'page-load'] },
    { label: 'app', binary: process.env.APP_BINARY, needs: app },
  ];
  for (const spec of (process.env.OVD_BENCH_ALSO || '').split(/\s+/).filter(Boolean)) {
    const eq = spec.indexOf('=');
    programs.push({ label: spec.slice(0, eq), binary: spec.slice(eq + 1), needs: app });
  }
  for (const p of programs) {
    if (!p.binary || !fs.existsSync(p.binary)) throw new Error(`program missing: ${p.label} ${p.binary}`);
    p.home = makeHome();
    p.runs = [];
    await once(p); // warm-up: the home's folders and the engine's caches exist from now on
  }
  for (let i = 0; i < RUNS; i++) for (const p of programs) p.runs.push(await once(p));
  for (const p of programs) fs.rmSync(p.home, { recursive: true, force: true });

  const min = programs[0];
  const fig = (p, key) => median(p.runs.map((r) => r[key]));
  const phases = [
    ['main', 'process start → main()'],
    ['context', '→ application context built'],
    ['gtk-init', '→ GTK initialised'],
    ['window', '→ window and web view made'],
    ['setup', '→ setup hook done'],
    ['page-request', '→ page requested of the scheme'],
    ['nav-start', '→ navigation start in the page'],
    ['html', '→ page HTML received'],
    ['dom-interactive', '→ HTML parsed (head scripts run)'],
    ['modules', '→ last file served before DOMContentLoaded'],
    ['dom-ready', '→ DOMContentLoaded (modules run)'],
    ['first-invoke', '→ first ovdHost.invoke answered'],
    ['map-load', "→ map's first load"],
    ['page-load', '→ window load'],
  ];
  console.log(`medians of ${RUNS} turns, ms from the process start (minimal program | ${programs.slice(1).map((p) => p.label).join(' | ')})`);
  for (const [key, label] of phases) {
    const row = programs.map((p) => fig(p, key));
    if (row.every((v) => Number.isNaN(v))) continue;
    console.log(`  ${label.padEnd(40)} ${row.map((v) => (Number.isNaN(v) ? '—' : v.toFixed(1)).padStart(8)).join(' |')}`);
  }
  for (const p of programs.slice(1)) {
    console.log(`  ${p.label}: requests to the page scheme up to window load: ${median(p.runs.map((r) => r.requests))}`);
  }
  for (const p of programs.slice(1)) {
    const inv = fig(p, 'first-invoke');
    const base = fig(min, 'first-invoke');
    const load = fig(p, 'map-load');
    const ready = fig(min, 'page-load');
    console.log(
      `${p.label}: first answered ovdHost.invoke ${inv.toFixed(0)} ms (${range(p.runs.map((r) => r['first-invoke']))}), ` +
        `minimal ${base.toFixed(0)} ms (${range(min.runs.map((r) => r['first-invoke']))}): ratio ${(inv / base).toFixed(2)} (goal ≤ 1.15)`
    );
    verdict(`${p.label}: first answered invoke against the minimal program`, inv / base, '<=', 1.15);
    console.log(
      `${p.label}: map's first load ${load.toFixed(0)} ms, minimal page's load ${ready.toFixed(0)} ms: ratio ${(load / ready).toFixed(2)}`
    );
    verdict(`${p.label}: map's first load against the minimal page's load`, load / ready, null);
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
