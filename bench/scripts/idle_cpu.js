'use strict';
// CPU of the real program left alone: started offline with a fresh home
// (nothing loaded, nothing moving), given time to finish its start-up work,
// then the processor time of its web process (and of all its processes
// together) over IDLE_SECONDS of wall time, as a share of one core. The
// smallest WebKitGTK program (bench/startup/minimal_webview.c) is measured
// the same way in the same run as the floor an idle web view costs.
//   APP_BINARY, MINIMAL_BINARY: the two programs (idle_cpu.sh gives them)
//   BEFORE_BINARY: another build's program, measured first (before/after)
//   IDLE_SECONDS (default 60), SETTLE_SECONDS (default 20)
const { spawn, execSync } = require('node:child_process');
const fs = require('node:fs');
const { makeHome } = require('../../tests/e2e/lib/harness');
const { verdict } = require('../lib/verdict');
const { homeEnv } = require('../lib/home_env');

const IDLE_S = Number(process.env.IDLE_SECONDS || 60);
const SETTLE_S = Number(process.env.SETTLE_SECONDS || 20);
const GOAL_PERCENT = 1;
const TICK = Number(execSync('getconf CLK_TCK').toString().trim()) || 100;

// The processes of one home with their names and processor time (s).
function processesOfHome(home) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      // The name may hold spaces: the fields after it start past the last ')'.
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.push({ pid: Number(pid), name, cpu: (Number(f[11]) + Number(f[12])) / TICK });
    } catch (_) {
      /* gone, or not ours */
    }
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(label, binary) {
  const home = makeHome();
  const env = homeEnv(home, {
    // No network: every service of the test build points at a closed port.
    OVD_STAND_IN: '127.0.0.1:9',
    OVD_STAND_IN_TLS: '127.0.0.1:9',
  });
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  try {
    const web = () => processesOfHome(home).find((p) => p.name.startsWith('WebKitWebProces'));
    for (let i = 0; i < 600 && !web(); i++) await sleep(100);
    if (!web()) throw new Error(`${label}: no web process`);
    await sleep(SETTLE_S * 1000);
    const before = processesOfHome(home);
    const t0 = performance.now();
    await sleep(IDLE_S * 1000);
    const after = processesOfHome(home);
    const wall = (performance.now() - t0) / 1000;
    const used = {};
    for (const p of after) {
      const b = before.find((q) => q.pid === p.pid);
      const key = p.name.replace(/^WebKitWebProces.*/, 'web').replace(/^WebKitNetworkP.*/, 'network');
      used[key] = (used[key] || 0) + (p.cpu - (b ? b.cpu : 0));
    }
    const pct = (s) => (100 * s) / wall;
    const total = Object.values(used).reduce((a, b) => a + b, 0);
    const parts = Object.entries(used)
      .map(([k, v]) => `${k} ${pct(v).toFixed(2)} %`)
      .join(', ');
    console.log(`${label}: ${wall.toFixed(0)} s idle: ${parts}; all ${pct(total).toFixed(2)} % of a core`);
    return { web: pct(used.web || 0), total: pct(total) };
  } finally {
    child.kill('SIGTERM');
    await sleep(500);
    for (const p of processesOfHome(home)) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch (_) {
        /* gone */
      }
    }
    fs.rmSync(home, { recursive: true, force: true });
  }
}

(async () => {
  const programs = [['minimal', process.env.MINIMAL_BINARY]];
  if (process.env.BEFORE_BINARY) programs.push(['before', process.env.BEFORE_BINARY]);
  programs.push(['app', process.env.APP_BINARY]);
  const res = {};
  for (const [label, bin] of programs) {
    if (!bin || !fs.existsSync(bin)) throw new Error(`program missing: ${label} ${bin}`);
    res[label] = await measure(label, bin);
  }
  let ok = true;
  for (const label of programs.map((p) => p[0]).filter((l) => l !== 'minimal')) {
    // The figure is a share of one core in per cent; the goal is absolute.
    ok =
      verdict(
        `${label}: idle web process, % of a core over ${IDLE_S} s`,
        res[label].web,
        label === 'app' ? '<=' : null,
        GOAL_PERCENT
      ) && ok;
    verdict(
      `${label}: idle program, all processes, % of a core (minimal ${res.minimal.total.toFixed(2)})`,
      res[label].total,
      null
    );
  }
  process.exitCode = 0;
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
