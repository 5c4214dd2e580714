'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { Window } = require('happy-dom');
const { ROOT, freshModule } = require('./lib/modules');

const themeCss = fs.readFileSync(path.join(ROOT, 'ui/theme.css'), 'utf8');
const readIndexHtml = () => fs.readFileSync(path.join(ROOT, 'ui/index.html'), 'utf8');

// Each page below is a new page: its own bridge or theme module, and a
// window of its own (a happy-dom one where the test needs markup).
const windows = [];
test.after(() => {
  for (const w of windows) w.close();
});

function domWindow(html, storage) {
  const win = new Window({ url: 'ovd://localhost/index.html' });
  windows.push(win);
  if (/<html[\s>]/i.test(html)) win.document.write(html);
  else win.document.body.innerHTML = html;
  for (const [k, v] of Object.entries(storage || {})) win.localStorage.setItem(k, v);
  return win;
}

function bridgePage(host, win) {
  const window = win || {};
  if (host) window.ovdHost = host;
  return freshModule('ui/shell/bridge.js', { window, document: window.document });
}

test('normalizeVersion', async () => {
  const p = await bridgePage(null);
  const cases = [
    ['0.9.44', '0.9.44'],
    [' v0.9.45 beta', '0.9.45'],
    ['V1.0', '1.0'],
    ['vv1.2', 'v1.2'],
    ['', ''],
    ['   ', ''],
    [null, ''],
    [undefined, ''],
    [0, ''],
    [false, ''],
    ['1.2\t(build 7)', '1.2'],
  ];
  for (const [v, want] of cases) assert.equal(p.normalizeVersion(v), want, String(v));
});

test('appInvoke throws at once without the host and passes calls through unchanged', async () => {
  const browser = await bridgePage(null);
  assert.equal(browser.isAppRuntime(), false);
  assert.throws(() => browser.appInvoke('get_app_version'), /недоступна/);

  const calls = [];
  const reply = Promise.reject('Некорректный URL тайла');
  reply.catch(() => {});
  const app = await bridgePage({
    invoke: (...a) => {
      calls.push(a);
      return a[0] === 'bad' ? reply : Promise.resolve(42);
    },
  });
  assert.equal(app.isAppRuntime(), true);
  assert.equal(await app.appInvoke('get_app_version'), 42);
  await assert.rejects(app.appInvoke('bad', { url: 'x' }), (e) => e === 'Некорректный URL тайла');
  assert.equal(calls[0][0], 'get_app_version');
  assert.deepEqual(JSON.parse(JSON.stringify(calls[0][1])), {});
  assert.equal(calls[0].length, 2);
  assert.deepEqual(calls[1], ['bad', { url: 'x' }]);
});

const versionMarkup = '<span id="app-version-label">Orvanta · v0.9.44</span><span id="about-version">0.9.44</span>';

test('the version shown follows the native reply; blanks and failures keep it', async () => {
  const cases = [
    { reply: ' v1.2.3 nightly', shown: '1.2.3' },
    { reply: '   ', shown: 'unchanged' },
    { reply: '', shown: 'unchanged' },
    { fail: 'boom', shown: '0.9.44' },
    { host: false, shown: '0.9.44' },
  ];
  for (const c of cases) {
    const host =
      c.host === false ? null : { invoke: () => (c.fail ? Promise.reject(c.fail) : Promise.resolve(c.reply)) };
    const win = domWindow(versionMarkup);
    const bridge = await bridgePage(host, win);
    win.document.title = 'unchanged';
    await bridge.refreshDisplayedAppVersion();
    if (c.shown === 'unchanged') {
      assert.equal(win.document.title, 'unchanged');
      assert.equal(win.document.getElementById('app-version-label').textContent, 'Orvanta · v0.9.44');
      assert.equal(bridge.getCurrentAppVersion(), '0.9.44');
      continue;
    }
    assert.equal(win.document.title, '🧭 Orvanta Desktop v' + c.shown, JSON.stringify(c));
    assert.equal(win.document.getElementById('app-version-label').textContent, 'Orvanta · v' + c.shown);
    assert.equal(win.document.getElementById('about-version').textContent, c.shown);
    assert.equal(bridge.getCurrentAppVersion(), c.shown);
  }
});

test('theme.css: 125 tokens in the light block, 53 redefined for dark', () => {
  const [light, dark] = themeCss.split('[data-theme="dark"]');
  const names = (b) => (b.match(/^\s*--[a-z0-9-]+(?=:)/gm) || []).map((s) => s.trim());
  assert.equal(names(light).length, 125);
  assert.equal(new Set(names(light)).size, 125);
  assert.equal(names(dark).length, 53);
  for (const n of names(dark)) assert.ok(names(light).includes(n), n);
  assert.match(light, /color-scheme:\s*light/);
  assert.match(dark, /color-scheme:\s*dark/);
});

// The theme module on a window; the test reads the window through `win` and
// calls the module's functions on it.
async function themeOn(win) {
  const theme = await freshModule('ui/shell/theme.js', {
    window: win,
    document: win.document,
    CustomEvent: win.CustomEvent,
    getComputedStyle: win.getComputedStyle.bind(win),
  });
  return Object.assign(Object.create(theme), { win, document: win.document, localStorage: win.localStorage });
}

function themePage(theme, storage) {
  const html =
    '<html data-theme="' +
    theme +
    '"><head><style>' +
    themeCss +
    '</style></head><body>' +
    '<select id="setting-theme"><option value="dark">d</option><option value="light">l</option></select></body></html>';
  return themeOn(domWindow(html, storage));
}

test('setTheme applies, stores, syncs the select and announces; cssVar reads the active theme', async () => {
  const win = await themePage('dark');
  const events = [];
  win.document.addEventListener('ov-theme-change', (e) => events.push(e.detail.theme));
  const root = win.document.documentElement;
  for (const [given, want] of [
    ['light', 'light'],
    ['Light', 'dark'],
    ['', 'dark'],
    [null, 'dark'],
    ['light', 'light'],
    ['light', 'light'],
  ]) {
    win.setTheme(given);
    assert.equal(root.getAttribute('data-theme'), want);
    assert.equal(win.localStorage.getItem('ovd-theme'), want);
    assert.equal(win.document.getElementById('setting-theme').value, want);
  }
  assert.deepEqual(events, ['light', 'dark', 'dark', 'dark', 'light', 'light']);
  win.setTheme('light');
  assert.equal(win.cssVar('--primary'), '#C2541E');
  assert.equal(win.cssVar('--tile-stroke'), win.cssVar('--text-primary'));
  assert.equal(win.cssVar('--focus-ring'), win.cssVar('--primary-variant'));
  win.setTheme('dark');
  assert.equal(win.cssVar('--primary'), '#D9743F');
  assert.equal(win.cssVar('--tile-stroke'), '#FFFFFF');
  assert.equal(win.cssVar('--focus-ring'), win.cssVar('--primary-text'));
  assert.equal(win.cssVar('--map-ink'), '#FFFFFF');
  assert.equal(win.cssVar('--no-such-token'), '');
});

test('getTheme: stored text unchanged, dark when missing; setTheme survives a refusing store', async () => {
  for (const [stored, want] of [
    [undefined, 'dark'],
    ['', 'dark'],
    ['light', 'light'],
    ['sepia', 'sepia'],
  ]) {
    const win = await themePage('dark', stored === undefined ? {} : { 'ovd-theme': stored });
    assert.equal(win.getTheme(), want);
  }
  const win = await themePage('dark');
  win.localStorage.setItem = () => {
    throw new Error('QuotaExceededError');
  };
  const events = [];
  win.document.addEventListener('ov-theme-change', (e) => events.push(e.detail.theme));
  win.setTheme('light');
  assert.equal(win.document.documentElement.getAttribute('data-theme'), 'light');
  assert.equal(win.document.getElementById('setting-theme').value, 'light');
  assert.deepEqual(events, ['light']);
  const bare = await themeOn(domWindow('<p></p>'));
  let heard = 0;
  bare.document.addEventListener('ov-theme-change', () => heard++);
  bare.setTheme('light');
  assert.equal(heard, 1);
});

test('the pre-paint script picks light only for exactly "light"', () => {
  const html = readIndexHtml();
  const m = /<html lang="ru">\s*<script>([^<]*)<\/script>\s*<head>/.exec(html);
  assert.ok(m, 'inline script between the root element and the head');
  const code = m[1];
  assert.ok(code.length < 200);
  const cases = [
    ['light', 'light'],
    ['dark', 'dark'],
    ['', 'dark'],
    [null, 'dark'],
    ['Light', 'dark'],
    ['LIGHT', 'dark'],
    ['x', 'dark'],
  ];
  for (const [stored, want] of cases) {
    const attrs = {};
    vm.runInNewContext(code, {
      localStorage: { getItem: () => stored },
      document: {
        documentElement: {
          setAttribute: (k, v) => {
            attrs[k] = v;
          },
        },
      },
    });
    assert.equal(attrs['data-theme'], want, String(stored));
  }
  const attrs = {};
  vm.runInNewContext(code, {
    localStorage: {
      getItem: () => {
        throw new Error('SecurityError');
      },
    },
    document: {
      documentElement: {
        setAttribute: (k, v) => {
          attrs[k] = v;
        },
      },
    },
  });
  assert.equal(attrs['data-theme'], 'dark');
});
