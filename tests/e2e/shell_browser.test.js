'use strict';
// The page, as the program packs it, served by a plain web server and opened
// in a plain browser of the same engine (WebKitGTK's MiniBrowser): no native
// side, every step that needs it skipped, the rest of the page up.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { Builder } = require('selenium-webdriver');
const { makeHome, ROOT, PAGE_STARTED } = require('./lib/harness');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The page as the program packs it: the build's asset list (the bundled
// page, the head scripts emitted from their modules, the npm libraries under
// the names the page uses), path by path.
const BUILD = path.dirname(process.env.ORVANTA_BINARY || path.join(ROOT, 'build-test/orvanta-desktop'));
function assetTable() {
  const rows = fs
    .readFileSync(path.join(BUILD, 'generated/assets/page/manifest.tsv'), 'utf8')
    .split('\n')
    .filter(Boolean);
  return new Map(rows.map((r) => r.split('\t')));
}
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
};

function staticServer() {
  const misses = [];
  const assets = assetTable();
  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rel = p === '/' ? '/index.html' : p;
    const file = assets.get(rel);
    if (!file || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      misses.push(rel);
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, misses, port: server.address().port }))
  );
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, '127.0.0.1', () => {
        c.end();
        r(true);
      });
      c.on('error', () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

test('plain-browser start', { skip: !fs.existsSync(MINIBROWSER) && 'MiniBrowser not installed' }, async (t) => {
  const site = await staticServer();
  t.after(() => site.server.close());
  const home = makeHome();
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), NO_AT_BRIDGE: '1' },
    stdio: 'ignore',
  });
  t.after(() => driverProc.kill('SIGTERM'));
  await waitForPort(port);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    })
    .build();
  t.after(() => driver.quit().catch(() => {}));
  await driver.get(`http://127.0.0.1:${site.port}/index.html`);
  const script = (s) => driver.executeScript(s);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // The driver can answer while the page is still between its modules and
  // DOMContentLoaded (the icon sprite goes in at that event), and the
  // packed page loads its code after its first frame: wait for the
  // document to be complete and the code to have run.
  const loadedBy = Date.now() + 60000;
  while ((await script(`return document.readyState === 'complete' && ${PAGE_STARTED}`)) !== true) {
    if (Date.now() > loadedBy) throw new Error('the page did not finish loading');
    await sleep(50);
  }

  const early = await script(`return {
    runtime: isAppRuntime(),
    throws: (() => { try { appInvoke('get_app_version'); return false; } catch (e) { return e instanceof Error; } })(),
    theme: document.documentElement.getAttribute('data-theme'),
    title: document.title,
    label: document.getElementById('app-version-label').textContent,
    about: document.getElementById('about-version').textContent,
    sprite: !!document.querySelector('#ov-icon-sprite symbol#ov-i-folder'),
    map: !!document.querySelector('#map.leaflet-container'),
  }`);
  assert.deepEqual(early, {
    runtime: false,
    throws: true,
    theme: 'dark',
    title: '🧭 Orvanta Desktop v0.9.44',
    label: 'Orvanta · v0.9.44',
    about: '0.9.44',
    sprite: true,
    map: true,
  });
  assert.equal(await script("return localStorage.getItem('ovd-theme')"), 'dark');
  // The offline-map scan 1,500 ms after the restore says there is no work folder.
  if (await script("return typeof scanOfflineMaps === 'function'")) {
    let toast = '';
    for (const end = Date.now() + 60000; Date.now() < end && toast !== 'Рабочая папка недоступна';) {
      await sleep(100);
      toast = await script("return document.getElementById('toast').textContent");
    }
    assert.equal(toast, 'Рабочая папка недоступна');
  }
  await sleep(4500);
  assert.equal(
    await script("return document.getElementById('modal-dialog').classList.contains('open')"),
    false,
    'no update offer'
  );
  assert.equal(await script('return ovdRestoreFinished'), true);
  // The welcome card of a first start, and the theme switch, work the same here.
  assert.equal(await script("return !!document.getElementById('onboarding-overlay')"), true);
  await script("dismissOnboarding(); setTheme('light')");
  assert.equal(
    await script("return getComputedStyle(document.documentElement).getPropertyValue('--primary').trim()"),
    '#C2541E'
  );
  assert.deepEqual(
    site.misses.filter((m) => m !== '/favicon.ico'),
    [],
    'every page asset is there'
  );
});
