'use strict';
// Starts the real program under the X server the tier runs in (xvfb-run),
// through WebKitWebDriver, with its own HOME and XDG folders.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');

const ROOT = path.resolve(__dirname, '../../..');
const SHOTS = path.join(ROOT, 'tests/e2e/screenshots');
// The build's stand-in port (tests/e2e/run exports the one CMake was given).
const STAND_IN = `http://127.0.0.1:${process.env.OVD_TEST_PORT || 18765}`;

// The least time a wait gives its event. A limit only ends a wait for an
// event that never comes; a small machine busy with other work can take many
// times the usual time for any step, so no wait gives up sooner than this.
const LEAST_WAIT_MS = 60000;

// The output of every program started by this file: when the file ends red,
// the end of each is printed, so a failure on a CI machine carries the
// program's own account of it.
const started = [];
process.on('exit', (code) => {
  if (!code && !process.exitCode) return;
  for (const { home, output } of started) {
    const text = output();
    process.stderr.write(`\n--- the program's output (home ${home}), last ${Math.min(text.length, 6000)} of ${text.length} characters:\n${text.slice(-6000)}\n`);
  }
});

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + Math.max(ms, LEAST_WAIT_MS);
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => {
        c.end();
        resolve(true);
      });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`port ${port} did not open`);
}

// A fresh home with a documents folder named in user-dirs.dirs.
function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-e2e-'));
  fs.mkdirSync(path.join(home, 'Documents'), { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  // A desktop with animations off: windows open in place, so a click right
  // after opening one lands where the element stands.
  fs.mkdirSync(path.join(home, '.config/gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  return home;
}

// Processes started for this home (the program and its web processes),
// ended by their ids.
function killProcessesOfHome(home) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) process.kill(Number(pid), 'SIGKILL');
    } catch (_) {
      /* gone, or not ours to read */
    }
  }
}

function binary() {
  const b = process.env.ORVANTA_BINARY || path.join(ROOT, 'build-test/orvanta-desktop');
  if (!fs.existsSync(b)) throw new Error(`program not built: ${b}`);
  return b;
}

async function startApp(opts = {}) {
  const home = opts.home || makeHome();
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    NO_AT_BRIDGE: '1',
    ...(opts.env || {}),
  };
  let output = '';
  // opts.cpus ("0", "0-1"): the processors the driver, and so the program, may use.
  const command = opts.cpus ? ['taskset', '-c', opts.cpus, 'WebKitWebDriver'] : ['WebKitWebDriver'];
  const driverProc = spawn(command[0], [...command.slice(1), `--port=${port}`], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProc.stdout.on('data', (d) => (output += d));
  driverProc.stderr.on('data', (d) => (output += d));
  await waitForPort(port, 10000);
  const caps = {
    browserName: 'orvanta-desktop',
    'webkitgtk:browserOptions': { binary: opts.binary || binary(), args: ['--automation', ...(opts.args || [])] },
  };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  // A script that awaits the program (a call that ends on the program's own
  // time limit) may take far longer than the driver's 30 s on a busy
  // machine; the test's own waits bound it.
  await driver.manage().setTimeouts({ script: 300000 });
  started.push({ home, output: () => output });
  const app = {
    driver,
    home,
    stderr: () => output,
    documents: path.join(home, 'Documents'),
    async script(fn, ...args) {
      return driver.executeScript(fn, ...args);
    },
    invoke(cmd, args, options) {
      return driver.executeScript(
        'return ovdHost.invoke(arguments[0], arguments[1], arguments[2]).then(v => ({ok: true, v}), e => ({ok: false, e: String(e)}))',
        cmd,
        args === undefined ? {} : args,
        options || {}
      );
    },
    async screenshot(name) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const file = path.join(SHOTS, `${name}.png`);
      // The engine can refuse a snapshot while a frame is still being
      // painted on a loaded machine: asked again after a short wait.
      let shot;
      for (let attempt = 0; ; attempt++) {
        try {
          shot = await driver.takeScreenshot();
          break;
        } catch (e) {
          if (attempt >= 3) throw e;
          await new Promise((r) => setTimeout(r, 500));
        }
      }
      fs.writeFileSync(file, Buffer.from(shot, 'base64'));
      return file;
    },
    async stop() {
      // A session that no longer answers must not hold the test file until
      // its time limit: the processes are ended below either way.
      await Promise.race([driver.quit().catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
      driverProc.kill('SIGTERM');
      await new Promise((r) => {
        if (driverProc.exitCode !== null) return r();
        driverProc.once('exit', r);
        setTimeout(r, 3000);
      });
      // A program that outlived its driver still holds the driver's output
      // pipes, which would keep this test process running: end the
      // processes of this start (found by its own HOME) and let go of the
      // pipes.
      killProcessesOfHome(home);
      driverProc.stdout.destroy();
      driverProc.stderr.destroy();
    },
  };
  await waitForPage(driver, opts.readyTimeout || 20000);
  return app;
}

async function waitForPage(driver, ms) {
  const end = Date.now() + Math.max(ms, LEAST_WAIT_MS);
  while (Date.now() < end) {
    try {
      const ready = await driver.executeScript(
        "return document.readyState === 'complete' && location.href.startsWith('ovd://localhost/') && !!window.ovdHost"
      );
      if (ready) return;
    } catch (_) {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the page did not load');
}


// Polls `fn` until it gives a truthy value (returned), at most `ms` (and at
// least LEAST_WAIT_MS).
async function until(fn, ms = 10000, what = 'condition') {
  const end = Date.now() + Math.max(ms, LEAST_WAIT_MS);
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Runs `script` (with `args`) in the page, reloads it and resolves once the
// new page has loaded: the old page carries a mark the new one lacks, so a
// slow reload is never taken for its end.
async function reloadPage(app, script = '', ...args) {
  await app.script(`window.__ovdBeforeReload = true; ${script}; setTimeout(() => location.reload(), 50); return 1`, ...args);
  await until(() => app.script("return !window.__ovdBeforeReload && document.readyState === 'complete' && " +
    "location.href.startsWith('ovd://localhost/') && !!window.ovdHost").catch(() => false), 60000, 'the reloaded page');
}

// Polls `fn` for at most `ms` and answers its last value: for a step that is
// tried again when it did not take (a click that missed), where the retry,
// not this wait, decides.
async function poll(fn, ms) {
  const end = Date.now() + ms;
  let last;
  do {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  } while (Date.now() < end);
  return last;
}

// One processor this process may run on (the first of its affinity), for a
// program whose work must not spread over threads that wait for each other
// on a busy machine: the speech recogniser runs as many threads as its
// processors.
function oneProcessor() {
  const m = /^Cpus_allowed_list:\s*(\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return m ? m[1] : '0';
}

// A window manager for the display (openbox), resolved once it manages the
// screen: its start-up command reports that on its output.
async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable', '--startup', 'echo ovd-wm-ready'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let said = '';
  wm.stdout.on('data', (d) => (said += d));
  await until(() => said.includes('ovd-wm-ready') || wm.exitCode !== null, 60000, 'the window manager');
  if (!said.includes('ovd-wm-ready')) throw new Error('the window manager did not start');
  return {
    stop() {
      wm.kill('SIGTERM');
      wm.stdout.destroy();
      wm.unref();
    },
  };
}

// Resident set of the web process of the program started for `home` (with
// `field` "VmHWM": its peak so far).
function webProcessRss(home, field = 'VmRSS') {
  return processMemory(home, 'WebKitWebProces', field);
}

// Peak resident set of the program itself (where native commands run).
function programPeakRss(home) {
  return processMemory(home, 'orvanta-desktop', 'VmHWM');
}

// A memory figure of /proc/<pid>/status (in bytes) of the processes named
// `comm` started for `home`: the largest of them.
function processMemory(home, comm, field) {
  let best = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const m = new RegExp(field + ':\\s+(\\d+) kB').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) best = Math.max(best, Number(m[1]) * 1024);
    } catch (_) {
      /* gone or not ours */
    }
  }
  return best;
}

// The process named `comm` started for `home`: its id, in bytes its
// resident set now and at its peak, and its count of memory mappings; null
// when gone.
function processStatus(home, comm) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const kib = (name) => Number((new RegExp(`${name}:\\s+(\\d+) kB`).exec(status) || [0, 0])[1]) * 1024;
      const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').length - 1;
      return { pid: Number(pid), rss: kib('VmRSS'), peak: kib('VmHWM'), maps };
    } catch (_) {
      /* gone or not ours */
    }
  }
  return null;
}

// The UI process started for `home` (the program, not its web processes).
function programProcess(home) {
  return processStatus(home, 'orvanta-desktop');
}

// A script that answers the reply's wire text of one ovdHost.invoke (member
// order is part of some replies): the JSON text the page API parsed into the
// value the call settled with. Other work of the page parses JSON meanwhile
// (a busy machine makes the call long), so the text is the one that gives
// that value back.
const WIRE_SCRIPT = `const parse = JSON.parse; const texts = [];
  JSON.parse = function (text, reviver) { texts.push(text); return parse.call(this, text, reviver); };
  const same = (v) => texts.filter((t) => { try { return JSON.stringify(parse(t)) === JSON.stringify(v); } catch (_) { return false; } }).pop();
  return ovdHost.invoke(arguments[0], arguments[1]).then(same, same)
    .finally(() => { JSON.parse = parse; })`;

// Polls a page script until its answer equals `want` (compared as JSON),
// at most `ms`; then fails with the last answer against the wanted one.
async function untilScript(app, script, want, ms = 60000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await app.script(script);
    if (JSON.stringify(last) === JSON.stringify(want)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  require('node:assert/strict').deepEqual(last, want, script);
  return last;
}

// The session stored in the work folder `work`, read back whole as the
// program reads it: session.json with the parts it names.
async function storedSession(work) {
  const { OvSessionStore } = await import(path.join(ROOT, 'ui/session/session-store.js'));
  const record = JSON.parse(fs.readFileSync(path.join(work, 'session.json'), 'utf8'));
  const r = await OvSessionStore.readStoredSession(record, async (name) =>
    fs.readFileSync(path.join(work, OvSessionStore.PARTS_DIR, name), 'utf8'));
  require('node:assert/strict').deepEqual(r.problems, [], 'the session\'s parts');
  return r.state;
}

// Page script: every text the toast shows goes into window.__toasts, in
// order (each message replaces the toast's text node).
const TOAST_LOG_SCRIPT = `window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 3) window.__toasts.push(n.data);
    }).observe(document.getElementById('toast'), { childList: true });`;

module.exports = {
  storedSession, TOAST_LOG_SCRIPT,
  startApp, makeHome, freePort, waitForPort, STAND_IN, ROOT, until, poll, reloadPage, oneProcessor, startWindowManager,
  webProcessRss, programPeakRss, programProcess, processStatus, untilScript, WIRE_SCRIPT,
};
