'use strict';
// The page shell in the real program: toolbar width levels, the overflow menu
// by keyboard, a floating window dragged, resized and remembered across a
// restart, dialogs settled by keyboard, the theme kept across a restart,
// full screen with F11, the About window, screenshots of both themes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Key, Origin } = require('selenium-webdriver');
const { startApp, startWindowManager, untilScript } = require('./lib/harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const until = untilScript;

async function setSize(app, width, height = 800) {
  await app.driver.manage().window().setRect({ x: 0, y: 0, width, height });
  await until(app, 'return innerWidth', width);
  await sleep(120);
}

const LEVELS = [
  // width, toolbar height, tile height, captioned width, more shown, settings caption, full-screen caption
  [1901, 58, 46, 82, false, true, true],
  [1900, 54, 42, 76, false, true, true],
  [1676, 54, 42, 76, false, true, true],
  [1675, 50, 40, 70, false, false, true],
  [1416, 50, 40, 70, false, false, true],
  [1415, 50, 40, 70, true, false, true],
  [1211, 50, 40, 70, true, false, true],
  [1210, 46, 38, 66, true, false, true],
  [1011, 46, 38, 66, true, false, true],
  [1010, 46, 36, 62, true, false, false],
];

const MEASURE = `
  const $ = (s) => document.querySelector(s);
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none';
  return {
    toolbar: $('#toolbar').offsetHeight,
    tile: $('#btn-lock').offsetHeight,
    captioned: $('.tb-group-label').offsetWidth,
    more: shown($('#btn-more-tools')),
    tools: ['#btn-ruler', '#btn-routing', '.offline-btn', '.sync-btn', '#btn-live', '.server-btn', '.tools-sep']
      .map((s) => shown($(s))),
    settingsCaption: shown($('.settings-main-btn .tb-caption')),
    fsCaption: shown($('#btn-fullscreen .tb-caption')),
    groupCaptions: [...document.querySelectorAll('.tb-group-label .tb-caption')].map(shown),
    scrolls: $('#toolbar').scrollWidth > $('#toolbar').clientWidth,
  };`;

test('page shell in the program', async (t) => {
  let app = await startApp();
  t.after(() => app && app.stop());
  const script = (s, ...a) => app.script(s, ...a);
  const press = (...keys) =>
    app.driver
      .actions()
      .sendKeys(...keys)
      .perform();

  await t.test('a first start shows the welcome card; "Начать работу" dismisses it for good', async () => {
    await until(app, "return !!document.getElementById('onboarding-overlay')", true);
    await app.driver.findElement({ css: '.ovd-welcome-start' }).click();
    await until(
      app,
      "return [!!document.getElementById('onboarding-overlay'), localStorage.getItem('ovd-onboarding-done')]",
      [false, '1']
    );
  });

  await t.test('the page runs one bundle; a module imported by its path is the instance the page runs', async () => {
    const r = await script(`return Promise.all([import('/raster/map-view.js'), import('/shell/features.js')])
      .then(([view, features]) => ({ scripts: document.querySelectorAll('script[type=module]').length,
        sameMap: !!view.map && view.map === window.map, feature: features.hasFeature('trackAnalysis') }))`);
    assert.deepEqual(r, { scripts: 1, sameMap: true, feature: true });
  });

  await t.test('toolbar at the width levels, each bound included', async () => {
    for (const [w, bar, tile, cap, more, settingsCap, fsCap] of LEVELS) {
      await setSize(app, w);
      const m = await script(MEASURE);
      const where = 'at ' + w + ' px: ' + JSON.stringify(m);
      assert.equal(m.toolbar, bar, where);
      assert.equal(m.tile, tile, where);
      assert.equal(m.captioned, cap, where);
      assert.equal(m.more, more, where);
      assert.deepEqual(
        m.tools,
        m.tools.map(() => !more),
        where
      );
      assert.equal(m.settingsCaption, settingsCap, where);
      assert.equal(m.fsCaption, fsCap, where);
      assert.deepEqual(m.groupCaptions, [true, true, true], where);
      if (w >= 1900 || w === 1415 || w === 1010) await app.screenshot('shell-toolbar-' + w);
    }
    await setSize(app, 1901);
    assert.equal((await script(MEASURE)).scrolls, false, 'no sideways scroll at full size');
    // At a narrow width the focused search box widens over its neighbours; nothing moves.
    await setSize(app, 1010);
    const layout =
      "return [document.querySelector('.toolbar-search-box').getBoundingClientRect().width, " +
      "[...document.querySelectorAll('#toolbar > :not(#toolbar-search)')].map((e) => Math.round(e.getBoundingClientRect().left)).join(',')]";
    const [narrow, before] = await script(layout);
    await script("document.getElementById('search-input').focus()");
    await untilScript(
      app,
      "return document.querySelector('.toolbar-search-box').getBoundingClientRect().width >= 380",
      true
    );
    const [wide, after] = await script(layout);
    assert.ok(narrow < 380 && wide >= 380, JSON.stringify([narrow, wide]));
    assert.equal(after, before);
    await script("document.getElementById('search-input').blur()");
  });

  await t.test('overflow menu by keyboard', async () => {
    await setSize(app, 1280);
    await script("document.getElementById('btn-more-tools').focus()");
    await press(Key.ENTER);
    await until(app, "return document.getElementById('toolbar-more-menu').hidden", false);
    const focused = 'return document.activeElement.textContent.trim()';
    await until(app, focused, 'ЛинейкаM');
    assert.equal(
      await script("return document.getElementById('btn-more-tools').getAttribute('aria-expanded')"),
      'true'
    );
    const place = await script(`const m = document.getElementById('toolbar-more-menu').getBoundingClientRect();
      const b = document.getElementById('btn-more-tools').getBoundingClientRect();
      return { gap: Math.round(m.top - b.bottom), rightInside: innerWidth - m.right >= 6 }`);
    assert.ok(place.gap === 6 || place.gap === 7, JSON.stringify(place)); // 6 px below, rounded
    assert.equal(place.rightInside, true);
    await press(Key.ARROW_UP);
    assert.equal(await script(focused), 'О программе');
    await press(Key.ARROW_DOWN);
    assert.equal(await script(focused), 'ЛинейкаM');
    await press(Key.END);
    assert.equal(await script(focused), 'О программе');
    await press(Key.HOME, Key.ARROW_DOWN);
    assert.equal(await script(focused), 'Маршрут по дорогам');
    await press(Key.ESCAPE);
    await until(app, "return document.getElementById('toolbar-more-menu').hidden", true);
    assert.equal(await script('return document.activeElement.id'), 'btn-more-tools');
    // Resizing closes an open menu.
    await press(Key.ENTER);
    await until(app, "return document.getElementById('toolbar-more-menu').hidden", false);
    await setSize(app, 1300);
    await until(app, "return document.getElementById('toolbar-more-menu').hidden", true);
  });

  await t.test('About window from the overflow menu: version and platform', async () => {
    await setSize(app, 1280);
    await app.driver.findElement({ id: 'btn-more-tools' }).click();
    await until(app, "return document.getElementById('toolbar-more-menu').hidden", false);
    const rows = await app.driver.findElements({ css: '#toolbar-more-menu .toolbar-more-item' });
    await rows[rows.length - 1].click();
    await until(app, "return document.getElementById('modal-about').classList.contains('open')", true);
    assert.equal(await script("return document.getElementById('about-version').textContent"), '0.9.44');
    assert.equal(await script("return document.getElementById('about-platform').textContent"), 'Linux x64');
    assert.equal(await script("return document.getElementById('app-version-label').textContent"), 'Orvanta · v0.9.44');
    assert.equal(await script('return document.title'), '🧭 Orvanta Desktop v0.9.44');
    await app.screenshot('shell-about');
    await press(Key.ESCAPE);
    await until(app, "return document.querySelectorAll('.modal-overlay.open').length", 0);
  });

  await t.test('a confirmation and a prompt settled by keyboard', async () => {
    // The answer lands in a global when the dialog settles; the test polls it.
    const ask = (call) =>
      script('window.__answer = undefined; ' + call + '.then((v) => { window.__answer = v; }); return 1');
    const answer = (want) => until(app, 'return window.__answer === undefined ? "pending" : window.__answer', want);
    const focusedInDialog =
      "const a = document.activeElement; return !!(a && a.closest('#modal-dialog')) && (a.id || a.className)";

    await ask("ovdConfirm('Удалить всё?', 'Проверка', 'Удалить')");
    await until(app, focusedInDialog, 'modal-close');
    await press(Key.ENTER);
    await answer(false); // Enter right away presses the focused close button

    await ask("ovdPrompt('Название трека', '', 'Новый трек', 'Создать')");
    await until(app, focusedInDialog, 'modal-dialog-input');
    assert.equal(await script("return document.getElementById('modal-dialog-ok').textContent"), 'Создать');
    await press('Трек 7', Key.ENTER);
    await answer('Трек 7');
    assert.equal(await script("return document.getElementById('modal-dialog').classList.contains('open')"), false);

    await script("openModal('modal-settings')");
    await ask("ovdPrompt('Имя')");
    await until(app, focusedInDialog, 'modal-dialog-input');
    await press('x', Key.ESCAPE);
    await answer(null);
    assert.equal(
      await script("return document.querySelectorAll('.modal-overlay.open').length"),
      0,
      'Esc in the prompt closes every window'
    );
  });

  await t.test('a window dragged and resized keeps its size across a restart; the theme too', async () => {
    await setSize(app, 1280, 800);
    await script("openModal('modal-settings')");
    await until(app, "return document.getElementById('modal-settings').classList.contains('open')", true);
    await sleep(400);
    // Layout box (offsets), which the appear animation's scaling does not touch.
    const rect =
      "const r = document.getElementById('modal-settings-win'); " +
      'return [r.offsetLeft, r.offsetTop, r.offsetWidth, r.offsetHeight]';
    const [left0, top0] = await script(rect);
    const header = await app.driver.findElement({ css: '#modal-settings-win .modal-title' });
    await app.driver
      .actions()
      .move({ origin: header })
      .press()
      .move({ origin: Origin.POINTER, x: 60, y: 40, duration: 300 })
      .pause(150)
      .release()
      .perform();
    const [left1, top1, w1, h1] = await script(rect);
    assert.deepEqual([left1 - left0, top1 - top0], [60, 40], JSON.stringify([left0, top0, left1, top1]));
    const grip = await app.driver.findElement({ css: '#modal-settings-win > .ovd-grip' });
    await app.driver
      .actions()
      .move({ origin: grip })
      .press()
      .move({ origin: Origin.POINTER, x: -120, y: -80, duration: 300 })
      .pause(150)
      .release()
      .perform();
    const [, , w2, h2] = await script(rect);
    assert.deepEqual([w1 - w2, h1 - h2], [120, 80]);
    const stored = await until(
      app,
      "const v = JSON.parse(localStorage.getItem('ovd-modal-sizes') || '{}')['modal-settings-win']; return v ? [v.w, v.h] : null",
      [w2, h2]
    );

    // The session is saved as the periodic save does, then the theme is
    // switched: the session copies still hold the dark theme at the restart.
    const restored = "return typeof ovdRestoreFinished !== 'undefined' && ovdRestoreFinished";
    await until(app, restored, true);
    await script('saveState(); return 1');
    await script(
      "const s = document.getElementById('setting-theme'); s.value = 'light'; s.dispatchEvent(new Event('change')); return 1"
    );
    assert.equal(await script("return document.documentElement.getAttribute('data-theme')"), 'light');
    await script("closeModal('modal-settings')");
    await script('document.activeElement && document.activeElement.blur()');
    await sleep(400);
    await app.screenshot('shell-light-1280x800');

    const home = app.home;
    await app.stop();
    app = await startApp({ home });
    // The settings window opened while the start-up may still restore the
    // session: once it has, the page, the stored choice and the field show
    // the theme switched to last.
    await script("openModal('modal-settings')");
    await until(app, restored, true);
    const theme =
      "return [document.documentElement.getAttribute('data-theme'), localStorage.getItem('ovd-theme'), " +
      "document.getElementById('setting-theme').value]";
    assert.deepEqual(await script(theme), ['light', 'light', 'light']);
    await script("closeModal('modal-settings')");
    await setSize(app, 1280, 800);
    await script("openModal('modal-settings')");
    await until(app, "return document.getElementById('modal-settings').classList.contains('open')", true);
    const [, , w3, h3] = await script(rect);
    assert.deepEqual([w3, h3], stored);
    assert.deepEqual(await script(theme), ['light', 'light', 'light']);
    await script(
      "const s = document.getElementById('setting-theme'); s.value = 'dark'; s.dispatchEvent(new Event('change')); closeModal('modal-settings'); return 1"
    );
    assert.equal(await script("return document.documentElement.getAttribute('data-theme')"), 'dark');
    await script('document.activeElement && document.activeElement.blur()');
    await sleep(400);
    await app.screenshot('shell-dark-1280x800');
  });

  await t.test('F11 enters and leaves full screen', async () => {
    // Full screen is the window manager's business: one runs for this step.
    const wm = await startWindowManager();
    t.after(() => wm.stop());
    // Taking the window over may resize it; let the page's 250 ms re-check settle first.
    await until(app, "return [document.body.classList.contains('ovd-fs'), localStorage.getItem('ovd-fullscreen')]", [
      false,
      null,
    ]);
    await sleep(400);
    const fs = "return [document.body.classList.contains('ovd-fs'), localStorage.getItem('ovd-fullscreen')]";
    await press(Key.F11);
    await until(app, fs, [true, '1']);
    assert.equal(
      await script("return document.getElementById('btn-fullscreen').title"),
      'Выйти из полного экрана (F11)'
    );
    await until(app, 'return ovdHost.window.getCurrentWindow().isFullscreen()', true);
    await app.screenshot('shell-fullscreen');
    await press(Key.F11);
    await until(app, fs, [false, '0']);
    await until(app, 'return ovdHost.window.getCurrentWindow().isFullscreen()', false);
    assert.equal(await script("return document.getElementById('btn-fullscreen').title"), 'Во весь экран (F11)');
  });
});
