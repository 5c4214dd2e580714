'use strict';
// Windows, tabs and the toolbar at 1280×800 and 900×600 in both themes, the
// status bar and every open window with its action buttons in reach (the
// settings' «Сохранить» stays in sight while the tab scrolls); on a screen
// of 900×600 under a window manager's title bar the maximised window with
// its status bar fits the screen: the
// controls of the settings' widgets tab are inside the window and take the
// click, its note is whole, no settings tab reaches out past the window, the
// toolbar fits the view with its captions and the layer tile whole, the race
// report's dialog keeps its start time on one line and no window covers the
// report's cards and buttons, and every text of the open windows and bars
// reads at 4.5:1 against the colour under it, as the real program lays them
// out. Screenshots of each.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { startApp, untilScript, until: untilTrue, windowsFound } = require('./lib/harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const until = untilScript;

// Runs in the page: what does not fit in the widgets tab.
const WIDGETS_TAB = `
  const win = document.getElementById('modal-settings-win').getBoundingClientRect();
  const out = [];
  for (const b of document.querySelectorAll('#ov-widgets-settings button[data-move]')) {
    b.scrollIntoView({ block: 'nearest' });
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (r.left < win.left || r.right > win.right) out.push('outside ' + b.dataset.move);
    else if (!b.contains(hit)) out.push('covered ' + b.dataset.move + ' by ' + (hit ? hit.tagName + '.' + hit.className + '#' + hit.id : 'nothing') + ' at ' + Math.round(r.left) + ',' + Math.round(r.top) + ' win ' + Math.round(win.left) + '-' + Math.round(win.right) + ' vh ' + innerHeight);
  }
  const note = document.querySelector('#ov-widgets-settings .ovw-set-note');
  if (note && note.scrollWidth > note.clientWidth + 1) out.push('note cut');
  if (note && note.getBoundingClientRect().right > win.right) out.push('note past the window');
  return out;`;

// Runs in the page: the bar wider than the view, toolbar captions cut, the
// layer tile's chevron cut.
const TOOLBAR = `
  const out = [];
  const bar = document.getElementById('toolbar');
  if (bar.scrollWidth > bar.clientWidth + 1) out.push('bar overflows by ' + (bar.scrollWidth - bar.clientWidth));
  for (const el of bar.children) {
    const r = el.getBoundingClientRect();
    if (r.width && r.right > innerWidth + 0.5) out.push('past the view: ' + (el.id || el.className));
  }
  for (const c of document.querySelectorAll('#toolbar .tb-caption')) {
    if (c.offsetParent && c.scrollWidth > c.clientWidth + 1) out.push('caption ' + c.textContent);
  }
  const btn = document.getElementById('btn-map-layer').getBoundingClientRect();
  const chev = document.querySelector('#btn-map-layer .ov-ico-xs').getBoundingClientRect();
  if (chev.right > btn.right + 0.5 || chev.right > innerWidth) out.push('chevron cut');
  return out;`;

// Runs in the page: what stands out sideways past the settings window in its
// open tab, or scrolls sideways inside it.
const SETTINGS_TAB = `
  const win = document.getElementById('modal-settings-win');
  const box = win.getBoundingClientRect();
  const out = [];
  for (const el of win.querySelectorAll('.tab-content.active, .tab-content.active *')) {
    if (!el.offsetParent) continue;
    const r = el.getBoundingClientRect();
    const name = el.id || el.className || el.tagName;
    if (r.width && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) out.push('past the window: ' + name);
    const ox = getComputedStyle(el).overflowX;
    if (ox !== 'visible' && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) out.push('scrolls sideways: ' + name);
  }
  return out;`;

// Runs in the page: the race report's cards, tabs and buttons another
// window covers, and labels of its timeline past the panel.
const RACE_REPORT = `
  const p = document.getElementById('race-report-panel');
  const box = p.getBoundingClientRect();
  const out = [];
  for (const el of p.querySelectorAll('.rr-cards > *, .rr-head button')) {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !p.contains(hit)) out.push('covered: ' + el.textContent.trim().slice(0, 20) + ' by ' + (hit ? hit.closest('.modal, [id]').id : 'nothing'));
  }
  for (const el of p.querySelectorAll('.rr-tl-labels span')) {
    const r = el.getBoundingClientRect();
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push('label past the panel: ' + el.textContent);
  }
  return out;`;

// Runs in the page: the status bar past the view, the window (by its id)
// reaching past the view, and its action buttons that do not take a click
// where they stand (below the fold of a body that scrolls).
const IN_VIEW = `
  const out = [];
  const sb = document.getElementById('statusbar').getBoundingClientRect();
  if (sb.top < 0 || sb.bottom > innerHeight + 0.5) out.push('status bar at ' + Math.round(sb.top) + '..' + Math.round(sb.bottom) + ' of ' + innerHeight);
  const win = arguments[0] && document.getElementById(arguments[0]);
  if (!win) return out;
  const box = win.getBoundingClientRect();
  if (box.top < -0.5 || box.bottom > innerHeight + 0.5) out.push(win.id + ' at ' + Math.round(box.top) + '..' + Math.round(box.bottom) + ' of ' + innerHeight);
  for (const b of win.querySelectorAll('.modal-footer button, .settings-buttons button, .dialog-actions button, .modal-body > .btn-row:last-child button')) {
    if (!b.offsetParent) continue;
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!b.contains(hit)) out.push(win.id + ': «' + b.textContent.trim() + '» out of reach at ' + Math.round(r.top) + ' of ' + innerHeight);
  }
  return out;`;

// Runs in the page: the race report dialog's start time, hours, minutes and
// seconds, on one line.
const RACE_CLOCK = `
  const tops = ['rr-h', 'rr-m', 'rr-s'].map((id) => Math.round(document.getElementById(id).getBoundingClientRect().top));
  return tops.every((t) => t === tops[0]);`;

// A ride of 60 points 10 s apart past three checkpoints.
function rideGpx() {
  const pts = [];
  for (let i = 0; i < 60; i++) {
    pts.push(
      `<trkpt lat="55.75" lon="${(37.6 + i * 0.0005).toFixed(6)}"><time>${new Date(Date.UTC(2024, 5, 1, 7, 0, i * 10)).toISOString()}</time></trkpt>`
    );
  }
  return `<?xml version="1.0"?><gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Заезд</name><trkseg>${pts.join('')}</trkseg></trk></gpx>`;
}

// Runs in the page: texts of the open windows and the bars below 4.5:1.
const CONTRAST = `
  const rgba = (s) => { const m = /rgba?\\(([^)]+)\\)/.exec(s); if (!m) return null; const p = m[1].split(',').map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
  const over = (a, b, al) => [0, 1, 2].map((i) => a[i] * al + b[i] * (1 - al));
  const lum = (c) => { const f = (x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const under = (el) => {
    const stack = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) { stack.push(c); if (c[3] >= 1) break; }
      if (getComputedStyle(e).backgroundImage !== 'none') return null;
    }
    let bg = [255, 255, 255];
    for (const c of stack.reverse()) bg = over(c, bg, c[3]);
    return bg;
  };
  const bad = [];
  for (const root of document.querySelectorAll('.modal-overlay.open > .modal, #toolbar, #statusbar, #race-report-panel:not([hidden])')) {
    for (const el of root.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!own || !el.offsetParent || el.closest('[disabled], .disabled, [hidden]')) continue;
      const st = getComputedStyle(el);
      const ink = rgba(st.color);
      const bg = under(el);
      if (!ink || !bg) continue;
      let op = 1;
      for (let e = el; e; e = e.parentElement) op *= Number(getComputedStyle(e).opacity);
      const k = ratio(over(ink, bg, ink[3] * op), bg);
      if (k < 4.5) bad.push((el.id || el.className || el.tagName) + ' ' + k.toFixed(2) + ' «' + el.textContent.trim().slice(0, 20) + '»');
    }
  }
  return bad;`;

test('windows, tabs and the toolbar fit and read at 1280×800 and 900×600 in both themes', async () => {
  const app = await startApp();
  try {
    await until(app, 'return !!window.ovdRestoreFinished', true, 60000);
    await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
      const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);
    await app.script(
      `loadGPXFile(arguments[0], 'ride.gpx', { format: 'gpx' });
      createRouteFromPoints([{ lat: 55.75, lng: 37.6 }, { lat: 55.75, lng: 37.615 }, { lat: 55.75, lng: 37.6295 }], 'Кольцо', ['Старт', 'КП', 'Финиш']);
      closeAllModals();`,
      rideGpx()
    );
    for (const theme of ['light', 'dark']) {
      for (const [w, h] of [
        [1280, 800],
        [900, 600],
      ]) {
        await app.driver.manage().window().setRect({ x: 0, y: 0, width: w, height: h });
        await until(app, 'return innerWidth', w);
        await app.script(
          `const s = document.getElementById('setting-theme'); s.value = '${theme}'; s.dispatchEvent(new Event('change')); return 1`
        );
        await until(app, "return document.documentElement.getAttribute('data-theme')", theme);
        // Under the tiles the base map's land colour, not an empty grey.
        assert.equal(
          await app.script('return getComputedStyle(map.getContainer()).backgroundColor'),
          'rgb(244, 241, 234)',
          `map background ${theme}`
        );
        await app.script("openModal('modal-settings')");
        await until(app, "return document.getElementById('modal-settings').classList.contains('open')", true);
        await until(
          app,
          "return document.getElementById('modal-settings-win').getBoundingClientRect().right <= innerWidth",
          true
        );
        for (const tab of ['tab-display', 'tab-colors', 'tab-cache']) {
          await app.script(`document.querySelector('[aria-controls="${tab}"]').click()`);
          await until(app, `return document.getElementById('${tab}').classList.contains('active')`, true);
          assert.deepEqual(await app.script(SETTINGS_TAB), [], `${tab} ${theme} ${w}×${h}`);
          assert.deepEqual(await app.script(IN_VIEW, 'modal-settings-win'), [], `${tab} ${theme} ${w}×${h}`);
          await until(app, CONTRAST, []);
          await app.screenshot(`layout-settings-${tab.slice(4)}-${theme}-${w}x${h}`);
        }
        await app.script('document.querySelector(\'[aria-controls="tab-widgets"]\').click()');
        await until(app, "return !!document.querySelector('#ov-widgets-settings button[data-move]')", true);
        // The window is moved into a smaller view once it has laid out.
        await until(
          app,
          "return document.getElementById('modal-settings-win').getBoundingClientRect().right <= innerWidth",
          true
        );
        assert.deepEqual(await app.script(WIDGETS_TAB), [], `widgets tab ${theme} ${w}×${h}`);
        assert.deepEqual(await app.script(SETTINGS_TAB), [], `tab-widgets ${theme} ${w}×${h}`);
        // Colours ease into a new theme: the texts are read once they have settled.
        await until(app, CONTRAST, []);
        await app.screenshot(`layout-settings-widgets-${theme}-${w}x${h}`);
        await app.script("closeModal('modal-settings')");
        assert.deepEqual(await app.script(TOOLBAR), [], `toolbar ${theme} ${w}×${h}`);
        for (const id of ['modal-tracks', 'modal-layers']) {
          await app.script(`openModal('${id}')`);
          await sleep(200);
          assert.deepEqual(await app.script(IN_VIEW, `${id}-win`), [], `${id} ${theme} ${w}×${h}`);
          await until(app, CONTRAST, []);
          await app.screenshot(`layout-${id}-${theme}-${w}x${h}`);
          await app.script(`closeModal('${id}')`);
        }
        // The race report from the tracks window: its dialog, then the report
        // under the window it was asked for from.
        await app.script("openModal('modal-tracks'); selectTrackById(tracks[0].id); rrOpenDialog()");
        await until(app, "return document.getElementById('modal-race-report').classList.contains('open')", true);
        assert.equal(
          await app.script(RACE_CLOCK),
          true,
          `race report dialog ${theme} ${w}×${h}: the start time on one line`
        );
        assert.deepEqual(
          await app.script(IN_VIEW, 'modal-race-report-win'),
          [],
          `race report dialog ${theme} ${w}×${h}`
        );
        await until(app, CONTRAST, []);
        await app.screenshot(`layout-race-report-dialog-${theme}-${w}x${h}`);
        await app.script('document.querySelector(\'#modal-race-report [data-rr="generate"]\').click()');
        await until(app, "return !document.getElementById('race-report-panel').hidden", true);
        for (const tab of ['segments', 'timeline']) {
          await app.script(`document.querySelector('#race-report-panel [data-tab="${tab}"]').click()`);
          assert.deepEqual(await app.script(RACE_REPORT), [], `race report ${tab} ${theme} ${w}×${h}`);
          await until(app, CONTRAST, []);
          await app.screenshot(`layout-race-report-${tab}-${theme}-${w}x${h}`);
        }
        await app.script('rrClose(); closeAllModals()');
      }
    }
  } finally {
    await app.stop();
  }
});

// A screen of its own, 900×600, with a window manager that puts a title bar
// over the window: the program's window, maximised, stands inside it whole,
// so its status bar is on the screen.
test('on a 900×600 screen with a title bar the window and its status bar fit the screen', async (t) => {
  const log = [];
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '900x600x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  t.after(() => xvfb.kill('SIGTERM'));
  xvfb.stdout.on('data', (d) => log.push(String(d)));
  const display = ':' + (await untilTrue(() => (log.join('').match(/^(\d+)\n/) || [])[1], 30000, 'the small X server'));
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  t.after(() => wm.kill('SIGTERM'));
  const app = await startApp({ env: { DISPLAY: display } });
  t.after(() => app.stop());
  await until(app, 'return !!window.ovdRestoreFinished', true, 60000);
  const x = (...args) =>
    execFileSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  // The client window on the screen, and the frame the window manager drew around it.
  const place = () => {
    const id = windowsFound(['--name', '^Orvanta Desktop$'], { ...process.env, DISPLAY: display })[0];
    const info = x('xwininfo', '-id', id);
    const num = (k) => Number(new RegExp(k + ':\\s+(-?\\d+)').exec(info)[1]);
    return {
      top: num('Absolute upper-left Y'),
      height: num('Height'),
      frame: /Relative upper-left Y:\s+(\d+)/.exec(info) ? num('Relative upper-left Y') : 0,
    };
  };
  // Framed and maximised once the window manager has had its say.
  const p = await untilTrue(
    () => {
      try {
        const q = place();
        return q.top > 0 ? q : null;
      } catch (_) {
        return null;
      }
    },
    60000,
    'the framed window'
  );
  await untilTrue(
    () => {
      const q = place();
      return q.top + q.height <= 600 ? q : null;
    },
    60000,
    `the window inside the screen (${JSON.stringify(p)})`
  );
  assert.deepEqual(await app.script(IN_VIEW), [], 'the status bar in the view');
  const q = place();
  assert.ok(q.top + q.height <= 600, JSON.stringify(q));
});
