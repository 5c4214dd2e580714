'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage, wholePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

// The page as it starts; `steps` stand in for what the start-up asks of the
// session, the map and the later features (its own table of steps).
const shellPage = (opts = {}) =>
  wholePage(
    Object.assign({}, opts, {
      beforeEntry: async (page) => {
        if (opts.steps) (await page.import('ui/app/startup.js')).setStartupSteps(opts.steps);
      },
    })
  );

const quiet = { warn() {}, log() {}, error() {}, info() {} };
const flush = async (n = 10) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

test('the welcome card is due only on a first start without any data', async () => {
  // Leaflet, a head script of the page: the objects the card counts draw with it.
  const p = await modulePage(['node_modules/leaflet/dist/leaflet.js', 'ui/app/onboarding.js'], { dom: true });
  const due = (store, had = false, count = 0) => p.ovdOnboardingDue((k) => (k in store ? store[k] : null), had, count);
  assert.equal(due({}), true);
  assert.equal(due({ 'ovd-onboarding-done': '0' }), false, 'any non-empty value counts');
  assert.equal(due({ 'ovd-session-present': '2024-01-01T00:00:00.000Z' }), false);
  assert.equal(due({}, true), false);
  assert.equal(due({}, false, 1), false);
  assert.equal(due({ 'ovd-map-view': '{"lat":1,"lng":2,"zoom":3}' }), false);
  assert.equal(due({ 'ovd-custom-layers': '[]', 'ovd-state': '{}', 'ovd-sync-email': '' }), true);
  for (const k of [
    'ovd-state',
    'ovd-session-present',
    'ovd-map-view',
    'ovd-sync-email',
    'ovd-last-open-dir',
    'ovd-last-save-dir',
    'ovd-custom-layers',
  ]) {
    assert.equal(due({ [k]: 'x' }), false, k);
  }
  assert.equal(due({ 'ovd-theme': 'light', 'ovd-fullscreen': '1' }), true, 'preferences are no data');
});

test('full-screen hint decision', async () => {
  const p = await modulePage(['ui/app/fullscreen.js']);
  const maxed = { outerWidth: 1920, outerHeight: 1050, availWidth: 1920, availHeight: 1056 };
  const cases = [
    [{}, false, maxed, 'show'],
    [{ shown: 2, lastW: 1280 }, false, maxed, 'show'],
    [{ shown: 3 }, false, maxed, 'none'],
    [{ never: true }, false, maxed, 'none'],
    [{ used: true }, false, maxed, 'none'],
    [{}, true, maxed, 'used'],
    [{ lastW: 1920 }, false, maxed, 'none'],
    [{}, false, { ...maxed, outerWidth: 1200 }, 'none'],
    [{}, false, { ...maxed, outerHeight: 1000 }, 'none'],
    [{}, false, { ...maxed, outerWidth: 1904, outerHeight: 1040 }, 'show'],
  ];
  for (const [state, fs, win, want] of cases)
    assert.equal(p.ovdFsHintDecision(state, fs, win), want, JSON.stringify([state, fs, win]));
});

function hostWindow(opts = {}) {
  const log = [];
  let fs = false;
  return {
    log,
    api: {
      invoke: (cmd) => {
        log.push(['invoke', cmd]);
        if (cmd === 'get_app_version') return Promise.resolve('0.9.44');
        if (opts.invoke) return opts.invoke(cmd);
        return Promise.reject('Команда ' + cmd + ' пока не реализована в этой сборке');
      },
      window: {
        getCurrentWindow: () => ({
          isFullscreen: async () => fs,
          setFullscreen: async (on) => {
            log.push(['setFullscreen', on]);
            if (opts.fsFails) throw new Error('no');
            fs = on;
          },
          minimize: async () => log.push(['minimize']),
          close: async () => log.push(['close']),
        }),
      },
    },
  };
}

test('full screen through the host window: stored choice, labels, bar; a failure changes nothing', async () => {
  const timers = fakeTimers();
  const host = hostWindow();
  const w = await shellPage({ timers, globals: { console: quiet, ovdHost: host.api } });
  await w.toggleFullscreen();
  assert.deepEqual(
    host.log.filter((l) => l[0] === 'setFullscreen'),
    [['setFullscreen', true]]
  );
  assert.equal(w.localStorage.getItem('ovd-fullscreen'), '1');
  assert.equal(JSON.parse(w.localStorage.getItem('ovd-fullscreen-hint')).used, true);
  assert.ok(w.document.body.classList.contains('ovd-fs'));
  const btn = w.document.getElementById('btn-fullscreen');
  assert.equal(btn.title, 'Выйти из полного экрана (F11)');
  assert.equal(btn.getAttribute('aria-label'), 'Выйти из полного экрана (F11)');
  assert.ok(btn.classList.contains('active'));
  assert.equal(w.document.querySelector('#menu-fullscreen [data-fs-label]').textContent, 'Выйти из полного экрана');
  const bar = w.document.getElementById('fs-bar');
  assert.ok(bar.classList.contains('show'));
  timers.advance(1000);
  assert.ok(!bar.classList.contains('show'), 'the bar shows for one second');
  bar.querySelector('[data-fs-exit]').click();
  await flush();
  assert.equal(w.localStorage.getItem('ovd-fullscreen'), '0');
  assert.ok(!w.document.body.classList.contains('ovd-fs'));
  assert.equal(btn.title, 'Во весь экран (F11)');

  const failing = hostWindow({ fsFails: true });
  const w2 = await shellPage({ timers: fakeTimers(), globals: { console: quiet, ovdHost: failing.api } });
  await w2.toggleFullscreen();
  assert.equal(w2.document.getElementById('toast').textContent, 'Полноэкранный режим недоступен');
  assert.equal(w2.localStorage.getItem('ovd-fullscreen'), null);
  assert.ok(!w2.document.body.classList.contains('ovd-fs'));
});

test('F11 toggles full screen from text fields too, Shift+F11 as well, Ctrl+F11 not', async () => {
  const host = hostWindow();
  const w = await shellPage({ timers: fakeTimers(), globals: { console: quiet, ovdHost: host.api } });
  const send = (init) => {
    const e = new w.KeyboardEvent('keydown', Object.assign({ key: 'F11', bubbles: true, cancelable: true }, init));
    w.document.getElementById('search-input').dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(send({}), true);
  await flush();
  assert.equal(send({ shiftKey: true }), true);
  await flush();
  assert.equal(send({ ctrlKey: true }), false);
  await flush();
  assert.deepEqual(
    host.log.filter((l) => l[0] === 'setFullscreen'),
    [
      ['setFullscreen', true],
      ['setFullscreen', false],
    ]
  );
});

test('a start with full screen remembered enters it 300 ms after the second script, not storing again', async () => {
  const timers = fakeTimers();
  const host = hostWindow();
  const w = await shellPage({
    timers,
    storageData: { 'ovd-fullscreen': '1' },
    globals: { console: quiet, ovdHost: host.api },
  });
  w.localStorage.setItem('ovd-fullscreen', 'sentinel');
  timers.advance(299);
  await flush();
  assert.equal(host.log.filter((l) => l[0] === 'setFullscreen').length, 0);
  timers.advance(1);
  await flush();
  assert.deepEqual(
    host.log.filter((l) => l[0] === 'setFullscreen'),
    [['setFullscreen', true]]
  );
  assert.equal(w.localStorage.getItem('ovd-fullscreen'), 'sentinel');
  assert.ok(w.document.body.classList.contains('ovd-fs'));
});

// Stand-ins for the session code of the user-objects subsystem, recording
// the order in which the start-up reaches them.
function sessionStubs(order, opts = {}) {
  const state = { ready: false };
  return {
    state,
    steps: {
      initWorkingDirectory: async () => {
        order.push('initWorkingDirectory');
        return '/docs/Orvanta';
      },
      loadStateFromFile: async () => {
        order.push('loadStateFromFile');
        return !!opts.restored;
      },
      restoreState: () => order.push('restoreState'),
      scheduleStateFileSave: (ms) => order.push('scheduleStateFileSave:' + ms),
      recoverPersistedGpxIfNeeded: async () => {
        order.push('recover');
        return 0;
      },
      loadSyncConfig: () => order.push('loadSyncConfig'),
      scanOfflineMaps: () => order.push('scanOfflineMaps'),
      holdSavesUntilRestored: () => order.push('holdSaves'),
      setStatePersistenceReady: (v) => {
        state.ready = v;
      },
      workDirInitError: () => opts.workDirError || '',
      loadLaterFeatures: async () => {
        order.push('loadLaterFeatures');
      },
    },
  };
}

test('initApp: restore steps in order; no session save before the restore decision', async () => {
  const timers = fakeTimers();
  const order = [];
  const session = sessionStubs(order, { restored: true });
  const w = await shellPage({ timers, globals: { console: quiet }, steps: session.steps });
  // Before the first paint the session is told to drop saves (the periodic
  // save, beforeunload) until the restore has run; the work folder's calls
  // go out, nothing is read or drawn.
  await flush();
  assert.deepEqual(order, ['holdSaves', 'initWorkingDirectory']);
  timers.flushFrames();
  timers.advance(0);
  await flush();
  // The later features' code is in before the restore is told done.
  assert.deepEqual(order, [
    'holdSaves',
    'initWorkingDirectory',
    'loadStateFromFile',
    'loadLaterFeatures',
    'scheduleStateFileSave:500',
    'loadLaterFeatures',
    'recover',
    'loadSyncConfig',
  ]);
  assert.equal(w.document.getElementById('toast').textContent, '✓ Сессия восстановлена');
  assert.equal(session.state.ready, true);
  timers.advance(1500);
  assert.ok(order.includes('scanOfflineMaps'));
  assert.ok(w.document.getElementById('onboarding-overlay'), 'no data: the welcome card');
  w.document.querySelector('#onboarding-overlay [data-dismiss]').click();
  assert.equal(w.document.getElementById('onboarding-overlay'), null);
  assert.equal(w.localStorage.getItem('ovd-onboarding-done'), '1');
});

test('initApp without a restorable session applies the local copy quietly; work-folder error toasted later', async () => {
  const timers = fakeTimers();
  const order = [];
  const session = sessionStubs(order, { workDirError: 'не созданы папки: maps' });
  const w = await shellPage({
    timers,
    globals: { console: quiet },
    steps: session.steps,
    storageData: { 'ovd-onboarding-done': '1' },
  });
  timers.flushFrames();
  timers.advance(0);
  await flush();
  assert.deepEqual(order.slice(0, 5), [
    'holdSaves',
    'initWorkingDirectory',
    'loadStateFromFile',
    'restoreState',
    'loadLaterFeatures',
  ]);
  assert.notEqual(w.document.getElementById('toast').textContent, '✓ Сессия восстановлена');
  timers.advance(2800);
  const toast = w.document.getElementById('toast');
  assert.equal(toast.textContent, 'Рабочая папка: не созданы папки: maps');
  assert.equal(toast.className, 'toast-error');
  timers.advance(1000);
  assert.equal(w.document.getElementById('onboarding-overlay'), null);
});

test('the stored map view wins and is kept at every move end', async () => {
  const timers = fakeTimers();
  const calls = [];
  const handlers = {};
  const mapStub = {
    setView: (c, z) => calls.push(['setView', c, z]),
    on: (ev, fn) => {
      handlers[ev] = fn;
    },
    getCenter: () => ({ lat: 1.5, lng: 2.5 }),
    getZoom: () => 7.5,
  };
  const cleared = [];
  const w = await shellPage({
    timers,
    storageData: { 'ovd-map-view': '{"lat":55.1,"lng":37.2,"zoom":12.5}' },
    globals: { console: quiet },
    steps: { map: () => mapStub, tileCache: () => ({ clearPrefetchQueue: () => cleared.push(1) }) },
  });
  timers.flushFrames();
  timers.advance(0);
  await flush();
  assert.deepEqual(JSON.parse(JSON.stringify(calls)), [['setView', [55.1, 37.2], 12.5]]);
  handlers.moveend();
  assert.deepEqual(JSON.parse(w.localStorage.getItem('ovd-map-view')), { lat: 1.5, lng: 2.5, zoom: 7.5 });
  assert.equal(cleared.length, 1);
  for (const raw of ['not json', '{"lat":"x","lng":1,"zoom":2}', '[]', '', null, '{"lat":1,"lng":2}']) {
    assert.equal(w.ovdParseMapView(raw), null, String(raw));
  }
});

async function offerPage(reply, storageData = {}) {
  const timers = fakeTimers(new Date(2025, 5, 15, 12, 0, 0).getTime());
  const opened = [];
  const installs = [];
  const host = hostWindow({
    invoke: (cmd) =>
      cmd === 'check_app_update'
        ? reply instanceof Error
          ? Promise.reject(reply.message)
          : Promise.resolve(reply)
        : Promise.reject('x'),
  });
  host.api.opener = { openUrl: async (u) => opened.push(u) };
  const w = await shellPage({
    timers,
    storageData: Object.assign({ 'ovd-onboarding-done': '1' }, storageData),
    globals: { console: quiet, ovdHost: host.api },
    // The session stood in for: its work folder needs a host that answers more than the update check.
    steps: Object.assign(sessionStubs([]).steps, { installPendingUpdate: (offer) => installs.push(offer) }),
  });
  return { w, timers, host, opened, installs };
}

async function reachOffer({ w, timers }) {
  timers.flushFrames();
  timers.advance(0);
  await flush();
  timers.advance(4000);
  await flush();
  return w.document.getElementById('modal-dialog');
}

test('the start-up update offer', async (t) => {
  await t.test('an update that installs itself, accepted', async () => {
    const o = await offerPage({ version: 'v1.0.0 beta', body: '', rid: 7, canAutoInstall: true, installKind: 'deb' });
    const dlg = await reachOffer(o);
    assert.ok(dlg.classList.contains('open'));
    assert.equal(o.w.document.getElementById('modal-dialog-title').textContent, 'Обновление');
    assert.equal(o.w.document.getElementById('modal-dialog-ok').textContent, 'Обновить');
    assert.equal(
      o.w.document.getElementById('modal-dialog-message').textContent,
      'Доступна новая версия 1.0.0.\n\nУлучшения и исправления'
    );
    o.w.dialogOk();
    await flush();
    assert.deepEqual(
      o.installs.map((offer) => ({ ...offer })),
      [{ rid: 7, version: '1.0.0', kind: 'deb' }]
    );
  });
  await t.test('a manual update, accepted: the page opens, nothing stored', async () => {
    const o = await offerPage({ version: '1.1', body: 'Новое', rid: null, canAutoInstall: false });
    await reachOffer(o);
    assert.equal(o.w.document.getElementById('modal-dialog-ok').textContent, 'Открыть страницу');
    assert.match(
      o.w.document.getElementById('modal-dialog-message').textContent,
      /^Доступна новая версия 1\.1\.\n\nНовое\n\nДля этой Linux-установки обновление ставится вручную/
    );
    o.w.dialogOk();
    await flush();
    assert.deepEqual(o.opened, ['https://maps.orvanta.app/download.html#download']);
    assert.equal(o.w.localStorage.getItem('ovd-update-dismissed'), null);
  });
  await t.test('a manual address from the server is taken only as https', async () => {
    for (const [url, want] of [
      ['https://get.orvanta.app/x', 'https://get.orvanta.app/x'],
      ['http://get.orvanta.app/x', 'https://maps.orvanta.app/download.html#download'],
      ['javascript:alert(1)', 'https://maps.orvanta.app/download.html#download'],
    ]) {
      const o = await offerPage({ version: '1.1', rid: null, canAutoInstall: false, manualDownloadUrl: url });
      await reachOffer(o);
      o.w.dialogOk();
      await flush();
      assert.deepEqual(o.opened, [want], url);
    }
  });
  await t.test('declined at 23:59: offered again after midnight', async () => {
    const late = new Date(2025, 5, 14, 23, 59).toISOString();
    assert.equal((await offerPage(null)).w.ovdSameLocalDay(late, new Date(2025, 5, 14, 23, 59, 59)), true);
    assert.equal((await offerPage(null)).w.ovdSameLocalDay(late, new Date(2025, 5, 15, 0, 0, 1)), false);
  });
  await t.test('declined: not again the same day', async () => {
    const o = await offerPage({ version: '1.1', rid: 3, canAutoInstall: true });
    await reachOffer(o);
    o.w.dialogCancel();
    await flush();
    const stamp = o.w.localStorage.getItem('ovd-update-dismissed');
    assert.ok(stamp);
    const again = await offerPage({ version: '1.1', rid: 3, canAutoInstall: true }, { 'ovd-update-dismissed': stamp });
    assert.ok(!(await reachOffer(again)).classList.contains('open'));
    const yesterday = new Date(2025, 5, 14, 12).toISOString();
    const next = await offerPage(
      { version: '1.1', rid: 3, canAutoInstall: true },
      { 'ovd-update-dismissed': yesterday }
    );
    assert.ok((await reachOffer(next)).classList.contains('open'));
  });
  await t.test('no update or a failing check: no dialog, no toast', async () => {
    for (const reply of [null, { body: 'x' }, new Error('нет сети')]) {
      const o = await offerPage(reply);
      assert.ok(!(await reachOffer(o)).classList.contains('open'));
      assert.equal(o.w.document.getElementById('toast').style.display, 'none');
    }
  });
});

test('plain browser: built-in version, no IPC calls, dark theme, no update offer', async () => {
  const timers = fakeTimers();
  const w = await shellPage({ timers, globals: { console: quiet } });
  assert.equal(w.isAppRuntime(), false);
  assert.throws(() => w.appInvoke('get_app_version'));
  assert.equal(w.document.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(w.localStorage.getItem('ovd-theme'), 'dark');
  timers.flushFrames();
  timers.advance(0);
  await flush();
  assert.equal(w.document.title, '🧭 Orvanta Desktop v0.9.44');
  assert.equal(w.document.getElementById('app-version-label').textContent, 'Orvanta · v0.9.44');
  timers.advance(5000);
  await flush();
  assert.ok(!w.document.getElementById('modal-dialog').classList.contains('open'));
  assert.ok(w.document.getElementById('onboarding-overlay'));
});

test('the welcome card: drawn from the markup on a storage that holds nothing, taken back when the restore finds data, else shown once the restore has decided', async () => {
  const cases = [
    // [what, stored before the start, the restore finds data, card before the code, card after the restore]
    ['a first start', {}, false, true, true],
    ['an empty storage beside a session file', {}, true, true, false],
    ['a theme chosen, nothing else', { 'ovd-theme': 'light' }, false, false, true],
    ['the card dismissed before', { 'ovd-onboarding-done': '1' }, false, false, false],
  ];
  for (const [what, storageData, found, early, after] of cases) {
    const timers = fakeTimers();
    const session = sessionStubs([], { restored: found });
    let before;
    const w = await wholePage({
      timers,
      globals: { console: quiet },
      storageData,
      beforeEntry: async (page) => {
        before = !!page.window.document.getElementById('onboarding-overlay');
        const steps = Object.assign({}, session.steps, {
          loadStateFromFile: async () => {
            if (found) page.window.localStorage.setItem('ovd-session-present', '2026-07-01T06:00:00.000Z');
            return found;
          },
        });
        (await page.import('ui/app/startup.js')).setStartupSteps(steps);
      },
    });
    assert.equal(before, early, what + ": before the page's code");
    timers.flushFrames();
    timers.advance(0);
    await flush();
    assert.equal(!!w.document.getElementById('onboarding-overlay'), after, what + ': once the restore has decided');
    if (after) {
      w.document.querySelector('#onboarding-overlay .ovd-welcome-start').click();
      assert.equal(w.document.getElementById('onboarding-overlay'), null, what);
      assert.equal(w.localStorage.getItem('ovd-onboarding-done'), '1', what);
    }
  }
});
