'use strict';
// Track analysis, the race report and the widget bar in the real program,
// driven with real pointer and key input; the exported report opened on its
// own in a plain browser of the same engine.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Builder, Key, Origin } = require('selenium-webdriver');
const { startApp, makeHome, freePort, waitForPort, ROOT, until } = require('./lib/harness');
const { answerDialog } = require('./lib/file-chooser');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const SHOTS = path.join(ROOT, 'tests/e2e/screenshots');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the page expression is true; answers its value.
function waitFor(app, expr, ms) {
  return until(() => app.script('return (' + expr + ')'), ms, expr);
}

// A ride east along 55.75° N: 600 points 12.5 m and 3 s apart, a hill, and a
// two-minute halt in the middle.
function rideGpx() {
  const t0 = Date.UTC(2024, 5, 1, 7, 0, 0);
  const pts = [];
  let t = t0;
  let lng = 37.6;
  for (let i = 0; i < 600; i++) {
    const halted = i > 300 && i <= 340;
    if (i > 0) {
      t += 3000;
      if (!halted) lng += 0.0002;
    }
    const ele = (150 + 20 * Math.sin(i / 60)).toFixed(1);
    pts.push(
      `<trkpt lat="55.75" lon="${lng.toFixed(6)}"><ele>${ele}</ele><time>${new Date(t).toISOString()}</time></trkpt>`
    );
  }
  return `<?xml version="1.0"?><gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<trk><name>Заезд &lt;i&gt;</name><trkseg>${pts.join('')}</trkseg></trk></gpx>`;
}

async function mouseTo(app, x, y) {
  await app.driver
    .actions({ async: true })
    .move({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y) })
    .perform();
}

async function clickText(app, selector, text) {
  const el = await app.script(
    `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) || null`,
    selector,
    text
  );
  assert.ok(el, `${selector} "${text}"`);
  await el.click();
}

test('track analysis, race report and widgets in the real program', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await waitFor(app, 'typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished', 20000);
  await pause(700);
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();`);
  await app.script(`loadGPXFile(arguments[0], 'ride.gpx', { format: 'gpx' });`, rideGpx());
  await waitFor(app, 'tracks.length === 1 && tracks[0].points.length === 600');
  const trackId = await app.script('return tracks[0].id');

  await t.test('the "Анализ" button opens the panel for the selected track', async () => {
    await app.script(
      `openModal('modal-tracks'); selectTrackById(arguments[0]); focusTrackOnMap(tracks[0]);
      document.getElementById('track-props-block').open = true;`,
      trackId
    );
    await pause(300);
    await clickText(app, '#track-props-block button', 'Анализ');
    await waitFor(app, 'OvTrackAnalysis.isOpen()');
    assert.equal(await app.script("return document.getElementById('modal-tracks').classList.contains('open')"), false);
    const head = await app.script(`const p = document.getElementById('ov-track-analysis');
      return { title: p.querySelector('.tna-title').textContent, stats: p.querySelector('.tna-stats').textContent,
        body: document.body.classList.contains('tna-open'), h: p.getBoundingClientRect().height }`);
    assert.equal(head.title, 'Анализ: Заезд <i>');
    assert.ok(head.body && Math.abs(head.h - 260) < 1);
    assert.match(head.stats, /Остановки: 1/);
    assert.match(head.stats, /По километрам: 7км.*7\*/);
    assert.doesNotMatch(head.stats, /NaN|Infinity|undefined/);
    await app.screenshot('analysis-panel');
  });

  await t.test('a stretch dragged on the chart, trimmed and undone', async () => {
    const r = await app.script(`const c = document.querySelector('#ov-track-analysis canvas').getBoundingClientRect();
      return { left: c.left, top: c.top, width: c.width, height: c.height }`);
    const pw = r.width - 52 - 12;
    const y = r.top + r.height / 2;
    await app.driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: Math.round(r.left + 52 + pw * 0.3), y: Math.round(y) })
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(r.left + 52 + pw * 0.45), y: Math.round(y), duration: 150 })
      .move({ origin: Origin.VIEWPORT, x: Math.round(r.left + 52 + pw * 0.6), y: Math.round(y), duration: 150 })
      .release()
      .perform();
    const sel = await waitFor(app, 'OvTrackAnalysis.state().selection');
    assert.ok(sel[0] > 150 && sel[0] < 210 && sel[1] > 330 && sel[1] < 390, String(sel));
    const bar = await app.script("return document.querySelector('#ov-track-analysis .tna-seltext').textContent");
    assert.match(bar, /^Участок: \d+\.\d\d км · \d+ мин · ср\. \d+\.\d км\/ч · \+\d+ \/ −\d+ м · уклон [+-]?\d+\.\d%$/);
    await mouseTo(app, r.left + 52 + pw * 0.5, y);
    await waitFor(app, 'OvTrackAnalysis.state().hover > 0');
    await app.screenshot('analysis-selection');
    await clickText(app, '#ov-track-analysis button', 'Обрезать по участку');
    await waitFor(app, `tracks[0].points.length === ${sel[1] - sel[0] + 1}`);
    assert.match(await app.script("return document.getElementById('toast').textContent"), /^✓ Трек обрезан по участку/);
    assert.equal(await app.script('return OvTrackAnalysis.state().selection'), null);
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor(app, 'tracks[0].points.length === 600');
    // The panel follows the change of its track.
    await waitFor(
      app,
      "/По километрам: 7/.test(document.querySelector('#ov-track-analysis .tna-stats').textContent)",
      4000
    );
    assert.equal(await app.script('return OvTrackAnalysis.isOpen()'), true);
  });

  await t.test('colouring by elevation and the speed chart over time', async () => {
    await app.script(`const s = document.querySelector('#ov-track-analysis [data-role="color"]');
      s.value = 'ele'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor(app, 'OvTrackAnalysis.state().coloredLines > 3');
    await clickText(app, '#ov-track-analysis button', 'Скорость');
    await clickText(app, '#ov-track-analysis button', 'Время');
    const st = await app.script('return OvTrackAnalysis.state()');
    assert.deepEqual([st.metric, st.axis, st.colouring], ['speed', 'time', 'ele']);
    assert.equal(await app.script("return !document.querySelector('#ov-track-analysis .tna-legend').hidden"), true);
    await app.screenshot('analysis-colouring');
    await clickText(app, '#ov-track-analysis button', '✕');
    assert.equal(
      await app.script("return OvTrackAnalysis.isOpen() || document.body.classList.contains('tna-open')"),
      false
    );
  });

  const out = path.join(app.home, 'report.html');
  await t.test('a race report generated from the dialog, with charts, exported', async () => {
    await app.script(`createRouteFromPoints([{ lat: 55.7502, lng: 37.6 }, { lat: 55.7502, lng: 37.63 }, { lat: 55.9, lng: 37.7 },
      { lat: 55.7502, lng: 37.7118 }], 'Маршрут <b>', ['Старт', 'КП <x>', 'Далеко', 'Финиш']); updateRouteList && updateRouteList();`);
    await app.script(
      `openModal('modal-tracks'); selectTrackById(arguments[0]); document.getElementById('track-props-block').open = false;`,
      trackId
    );
    await waitFor(app, "!document.getElementById('btn-race-report').hidden");
    await app.driver.findElement({ id: 'btn-race-report' }).click();
    await waitFor(app, "document.getElementById('modal-race-report')?.classList.contains('open')");
    const choices = await app.script(
      `return [...document.querySelectorAll('#rr-track option, #rr-route option')].map((o) => o.textContent)`
    );
    assert.deepEqual(choices, ['Заезд <i> (7.0 км)', 'Маршрут <b> (4 КП)']);
    await app.screenshot('race-report-dialog');
    await clickText(app, '#modal-race-report button', 'Сформировать');
    await waitFor(app, "!document.getElementById('race-report-panel').hidden");
    const rep = await app.script(`const p = document.getElementById('race-report-panel');
      return { info: p.querySelector('.rr-info').textContent, rows: p.querySelectorAll('.rr-table tbody tr').length,
        cards: p.querySelector('.rr-cards').textContent, injected: document.querySelectorAll('#race-report-panel x, .leaflet-marker-pane x, #race-report-panel i').length,
        labels: [...document.querySelectorAll('.rr-cp-label span, .rr-cp-missed span')].map((s) => s.textContent.split(' ')[0] === '✕' ? s.textContent : s.textContent.replace(/ \\d.*$/, '')) }`);
    assert.equal(rep.info, 'Заезд <i> × Маршрут <b> · 3/4 КП');
    assert.equal(rep.rows, 2);
    assert.equal(rep.injected, 0, 'names are text, not markup');
    assert.match(rep.cards, /Пропущено КПДалеко/);
    assert.deepEqual(
      rep.labels.sort(),
      ['КП', 'Старт', 'Финиш', '✕ Далеко']
        .sort()
        .map((l) => (l === 'КП' ? 'КП <x>' : l))
        .sort()
    );
    await clickText(app, '#race-report-panel [data-tab]', 'Графики');
    await waitFor(app, "document.getElementById('race-report-panel').dataset.charts === '2'", 15000);
    await pause(300);
    await app.screenshot('race-report-charts');
    await clickText(app, '#race-report-panel [data-tab]', 'Timeline');
    assert.ok((await app.script("return document.querySelectorAll('#race-report-panel .rr-tl-stop').length")) >= 1);
    await clickText(app, '#race-report-panel button', 'Экспорт');
    await answerDialog('Сохранить', out, true, () => fs.existsSync(out));
    await waitFor(app, "/Сохранено|сохран/i.test(document.getElementById('toast').textContent)", 10000).catch(() => {});
    const html = fs.readFileSync(out, 'utf8');
    assert.match(html, /^<!DOCTYPE html>/);
    assert.ok(html.length > 150000, 'the chart library is inside');
    assert.ok(!/<script[^>]*\ssrc=|<link|<img|<iframe/i.test(html), 'nothing to load from outside');
    assert.ok(html.includes('<h2>Заезд &lt;i&gt; × Маршрут &lt;b&gt;</h2>'));
  });

  await t.test('widgets placed from the settings tab and the bar menu', async () => {
    await app.script("closeAllModals(); rrClose(); openModal('modal-settings')");
    await clickText(app, '#modal-settings .tab-btn', 'Виджеты');
    assert.equal(await app.script("return document.querySelectorAll('#ov-widgets-settings .ovw-set-row').length"), 8);
    await app.script(`const s = document.querySelector('[data-slot-select="5"]'); s.value = 'coords'; s.dispatchEvent(new Event('change', { bubbles: true }));
      const e = document.querySelector('[data-slot-select="6"]'); e.value = 'elev'; e.dispatchEvent(new Event('change', { bubbles: true }));`);
    await app.screenshot('widgets-settings');
    await app.script('closeAllModals(); map.setView([55.75, 37.62], 13, { animate: false });');
    const m = await app.script(
      'const r = map.getContainer().getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 3 }'
    );
    await mouseTo(app, m.x, m.y);
    await mouseTo(app, m.x + 20, m.y + 10);
    const list = await waitFor(
      app,
      `(() => { const c = [...document.querySelectorAll('#ov-widgets [data-widget]')].map((e) =>
      [e.dataset.widget, e.querySelector('.ovw-value').textContent, e.querySelector('.ovw-caption').textContent]);
      return c.some((x) => x[0] === 'coords' && /N .*E$/.test(x[1])) ? c : null; })()`
    );
    assert.deepEqual(
      list.map((x) => x[0]),
      ['elevAuto', 'scale', 'trackLen', 'routeLen', 'time', 'coords', 'elev']
    );
    const cards = Object.fromEntries(list.map((x) => [x[0], x.slice(1)]));
    assert.deepEqual(cards.elev, ['—', 'высота: нет рельефа'], 'no vector map with relief yet');
    assert.deepEqual(cards.trackLen, ['7.0', 'км · Заезд <i>']);
    assert.match(cards.scale[0], /^1:\d/);
    const bar = await app.script(
      "const r = document.getElementById('ov-widgets').getBoundingClientRect(); return { x: r.right - 2, y: r.top + r.height / 2 }"
    );
    await app.driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: Math.round(bar.x), y: Math.round(bar.y) })
      .contextClick()
      .perform();
    await waitFor(app, "document.getElementById('ov-widgets-menu')");
    assert.equal(
      await app.script("return document.querySelector('#ov-widgets-menu .ovw-menu-title').textContent"),
      'Добавить виджет'
    );
    await app.screenshot('widgets-menu');
    await clickText(app, '#ov-widgets-menu button', 'До заката (центр карты)');
    assert.equal(await app.script("return JSON.parse(localStorage.getItem('ovd-widgets-config')).slots[7]"), 'sunset');
    assert.equal(
      await app.script("return !!document.querySelector('.leaflet-marker-icon')"),
      false,
      'the right click placed nothing on the map'
    );
    await app.screenshot('widgets-bar');
  });

  await t.test(
    'the exported report opens on its own in a plain browser and draws its charts',
    { skip: !fs.existsSync(MINIBROWSER) && 'MiniBrowser not installed' },
    async (tt) => {
      const home = makeHome();
      const port = await freePort();
      const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
        env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), NO_AT_BRIDGE: '1' },
        stdio: 'ignore',
      });
      tt.after(() => driverProc.kill('SIGTERM'));
      await waitForPort(port, 10000);
      const driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: 'MiniBrowser',
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        })
        .build();
      tt.after(() => driver.quit().catch(() => {}));
      const file = path.join(home, 'report_copy.html');
      fs.copyFileSync(out, file);
      await driver.get('file://' + file);
      let drawn = null;
      for (const end = Date.now() + 60000; Date.now() < end && drawn !== 'drawn';) {
        drawn = await driver.executeScript("return document.body && document.body.getAttribute('data-charts')");
        if (drawn !== 'drawn') await pause(100);
      }
      assert.equal(drawn, 'drawn');
      const inked = await driver.executeScript(`return [...document.querySelectorAll('canvas')].map((c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n; })`);
      assert.equal(inked.length, 2);
      for (const n of inked) assert.ok(n > 500, `a drawn chart (${n} pixels)`);
      assert.equal(await driver.executeScript('return document.title'), 'Race Report: Заезд <i>');
      await driver.executeScript("document.querySelector('h3').scrollIntoView()");
      fs.mkdirSync(SHOTS, { recursive: true });
      fs.writeFileSync(
        path.join(SHOTS, 'race-report-export.png'),
        Buffer.from(await driver.takeScreenshot(), 'base64')
      );
    }
  );
});
