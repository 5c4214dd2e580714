'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const quiet = { warn() {}, log() {}, error() {} };
const SHELL = [
  'ui/shell/helpers.js',
  'ui/shell/platform.js',
  'ui/shell/theme.js',
  'ui/shell/windows.js',
  'ui/shell/dialogs.js',
];

function win(id, extra = '') {
  return (
    '<div class="modal-overlay" id="' +
    id +
    '"><div class="modal" id="' +
    id +
    '-win">' +
    '<div class="modal-header"><span class="modal-title">' +
    id +
    '</span>' +
    extra +
    '<button class="modal-close" onclick="closeModal(\'' +
    id +
    '\')">x</button></div>' +
    '<div class="modal-body"><input id="' +
    id +
    '-field"></div></div></div>'
  );
}

const DIALOG =
  '<div class="modal-overlay" id="modal-dialog"><div class="modal"><div class="modal-header" id="modal-dialog-header">' +
  '<span id="modal-dialog-title">Подтверждение</span><button class="modal-close" onclick="dialogCancel()">x</button></div>' +
  '<div class="modal-body"><div id="modal-dialog-message"></div><div id="modal-dialog-input-wrap" hidden style="display:none">' +
  '<input id="modal-dialog-input"></div><button id="modal-dialog-ok">Да</button></div></div></div>';

// A new page with the shell's windows, started as the entry starts them
// (`windowManager`: with the entry's window bindings too).
async function page(extraHtml = '', opts = {}) {
  const timers = fakeTimers();
  const html =
    '<button id="launcher">open</button>' +
    win('modal-a') +
    win('modal-b') +
    win('modal-c') +
    win('modal-settings') +
    DIALOG +
    '<div id="toast" style="display:none"></div>' +
    extraHtml;
  const w = await modulePage(SHELL.concat(opts.files || []), {
    html,
    timers,
    start: true,
    globals: Object.assign({ console: quiet }, opts.globals || {}),
    storageData: opts.storageData,
  });
  if (opts.windowManager) w.bindWindowManager();
  return { w, timers, $: (id) => w.document.getElementById(id) };
}

test('raise: the counter climbs, the dialog stays at 6500, one overlay is active', async () => {
  const { w, $ } = await page();
  w.openModal('modal-a');
  w.openModal('modal-b');
  assert.equal($('modal-a').style.zIndex, '4101');
  assert.equal($('modal-b').style.zIndex, '4102');
  assert.deepEqual(
    Array.from(w.document.querySelectorAll('.modal-overlay.active')).map((o) => o.id),
    ['modal-b']
  );
  w.openModal('modal-dialog');
  assert.equal($('modal-dialog').style.zIndex, '6500');
  assert.equal(w.modalZCounter(), 4103);
  w.bringModalToFront($('modal-a-field'));
  assert.equal($('modal-a').style.zIndex, '4104');
  assert.ok($('modal-a').classList.contains('active'));
  assert.ok(!$('modal-dialog').classList.contains('active'));
  w.bringModalToFront($('launcher'));
  assert.ok($('modal-a').classList.contains('active'), 'an element outside every window raises nothing');
  w.bringModalToFront('no-such-id');
  assert.equal(w.modalZCounter(), 4104);
});

test('however often windows are raised, they stay under the toast, menus and dialog, in order', async () => {
  const { w, $ } = await page();
  w.openModal('modal-a');
  w.openModal('modal-b');
  w.openModal('modal-c');
  w.openModal('modal-dialog');
  const order = ['modal-a', 'modal-b', 'modal-c'];
  for (let i = 0; i < 5000; i++) {
    const id = order[i % 3];
    w.bringModalToFront(id);
    for (const o of order) assert.ok(Number($(o).style.zIndex) < 5000, 'raise ' + i + ' ' + o);
  }
  // The last three raises were c, a, b (4997..4999 mod 3), b on top.
  const z = ['modal-c', 'modal-a', 'modal-b'].map((id) => Number($(id).style.zIndex));
  assert.ok(z[0] < z[1] && z[1] < z[2], JSON.stringify(z));
  assert.equal($('modal-dialog').style.zIndex, '6500');
  assert.ok($('modal-b').classList.contains('active'));
});

test('close passes active to the highest remaining window and returns the focus', async () => {
  const { w, timers, $ } = await page();
  $('launcher').focus();
  w.openModal('modal-a');
  timers.flushFrames();
  assert.equal(w.document.activeElement, $('modal-a').querySelector('.modal-close'));
  $('modal-a-field').focus();
  w.openModal('modal-b');
  w.openModal('modal-c');
  w.openModal('modal-a'); // already open: raised, its remembered element kept
  timers.flushFrames();
  w.closeModal('modal-a');
  timers.flushFrames();
  assert.ok($('modal-c').classList.contains('active'));
  assert.equal(w.document.activeElement, $('launcher'));
  // Equal values: the later overlay in document order wins.
  $('modal-b').style.zIndex = '4200';
  $('modal-c').style.zIndex = '4200';
  w.closeModal('modal-a');
  assert.ok($('modal-c').classList.contains('active'));
  assert.ok(!$('modal-b').classList.contains('active'));
  w.closeAllModals();
  assert.equal(w.document.querySelectorAll('.modal-overlay.open, .modal-overlay.active').length, 0);
});

test('open and close hooks run on every call, guarded when their subsystem is missing', async () => {
  const calls = [];
  const spy =
    (name) =>
    (...a) =>
      calls.push([name, ...a]);
  const { w, $ } = await page(
    '<select id="setting-theme"><option value="dark">d</option><option value="light">l</option></select>' +
      '<div id="setting-workdir-path"></div>' +
      win('modal-tracks') +
      win('modal-routing') +
      win('modal-layers') +
      '<div class="modal-overlay" id="modal-about"><div class="modal"><span id="about-platform">—</span></div></div>',
    {
      storageData: { 'ovd-theme': 'light' },
    }
  );
  (await w.import('ui/shell/features.js')).registerFeature('update', {
    check: (s) => {
      calls.push(['check', s]);
      return Promise.resolve();
    },
  });
  w.onModalOpen('modal-tracks', spy('sync'));
  w.onModalClose('modal-tracks', spy('revertTrack'));
  w.onModalOpen('modal-settings', () => {
    spy('colorMode')('track');
    spy('colorMode')('route');
  });
  // A failing hook is logged; the others of the window still run.
  w.onModalOpen('modal-tracks', () => {
    throw new Error('broken owner');
  });
  w.openModal('modal-tracks');
  w.openModal('modal-tracks');
  w.closeModal('modal-tracks');
  w.closeModal('modal-tracks');
  w.openModal('modal-routing'); // cancelRoutePick absent: nothing fails
  w.closeModal('modal-routing');
  w.openModal('modal-layers'); // no offline list code: nothing fails
  w.openModal('modal-settings');
  assert.equal($('setting-theme').value, 'light');
  assert.equal($('setting-workdir-path').textContent, 'Не создана');
  w.openModal('modal-about');
  assert.equal($('about-platform').textContent, 'Linux x64');
  assert.deepEqual(calls, [
    ['sync'],
    ['sync'],
    ['revertTrack'],
    ['revertTrack'],
    ['colorMode', 'track'],
    ['colorMode', 'route'],
    ['check', true],
  ]);
  calls.length = 0;
  w.closeAllModals();
  assert.deepEqual(calls, [['revertTrack']], 'closing every window drops the previews of closed ones too');
});

test("the settings window shows the session's work folder through the registry", async () => {
  const { w, $ } = await page('<div id="setting-workdir-path"></div>', { files: ['ui/shell/features.js'] });
  w.registerFeature('session', {
    appDataPath: () => '/home/u/Orvanta',
    workDirInitError: () => 'не созданы папки: maps',
  });
  w.openModal('modal-settings');
  assert.equal($('setting-workdir-path').textContent, '/home/u/Orvanta — не созданы папки: maps');
});

test('work-folder text of the settings window', async () => {
  const p = await modulePage(['ui/shell/helpers.js', 'ui/shell/windows.js'], { start: true });
  const cases = [
    ['/home/u/Documents/Orvanta', '', '/home/u/Documents/Orvanta'],
    ['/home/u/Documents/Orvanta', 'не созданы папки: maps', '/home/u/Documents/Orvanta — не созданы папки: maps'],
    [null, '', 'Не создана'],
    [null, 'нет доступа к файловой системе', 'Не создана: нет доступа к файловой системе'],
  ];
  for (const [path, err, want] of cases) assert.equal(p.ovdWorkDirText(path, err), want);
});

test('drag and grip limits', async () => {
  const p = await modulePage(['ui/shell/helpers.js', 'ui/shell/windows.js'], { start: true });
  const drags = [
    // pointer x, y, grab x, y, window width, viewport w, h -> left, top
    [[500, 300, 50, 10, 400, 1280, 800], { left: 450, top: 290 }],
    [[5, 5, 50, 10, 400, 1280, 800], { left: 8, top: 8 }],
    [[2000, 2000, 50, 10, 400, 1280, 800], { left: 872, top: 758 }],
    [[300, 300, 10, 10, 1400, 1280, 800], { left: 8, top: 290 }],
    [[300, 20, 10, 10, 300, 1280, 30], { left: 290, top: 8 }],
  ];
  for (const [args, want] of drags) assert.deepEqual({ ...p.ovdDragPosition(...args) }, want, JSON.stringify(args));
  const start = { left: 100, top: 50, width: 400, height: 300, minW: 320, minH: 120 };
  const view = { w: 1280, h: 800 };
  const grips = [
    [[0, 0], { width: 400, height: 300 }],
    [[-500, -500], { width: 320, height: 120 }],
    [[5000, 5000], { width: 1172, height: 742 }],
    [[50, -100], { width: 450, height: 200 }],
  ];
  for (const [[dx, dy], want] of grips) assert.deepEqual({ ...p.ovdGripSize(start, dx, dy, view) }, want);
  // Where the room left is below the minimum, the minimum wins.
  assert.deepEqual({ ...p.ovdGripSize({ ...start, left: 1100 }, 500, 0, view) }, { width: 320, height: 300 });
});

test('startDrag ignores presses on header controls and pins a centred window', async () => {
  const { w, $ } = await page();
  w.openModal('modal-a');
  const el = $('modal-a-win');
  el.style.left = '50%';
  el.style.translate = '-50% 0';
  el.getBoundingClientRect = () => ({ left: 440, top: 60, width: 400, height: 300, right: 840, bottom: 360 });
  w.startDrag({ target: el.querySelector('.modal-close'), clientX: 800, clientY: 70 }, 'modal-a-win');
  assert.equal(el.style.left, '50%');
  w.startDrag(
    { target: el.querySelector('.modal-title'), clientX: 460, clientY: 70, preventDefault() {} },
    'modal-a-win'
  );
  assert.equal(el.style.left, '440px');
  assert.equal(el.style.translate, 'none');
  const move = new w.MouseEvent('mousemove', { clientX: 560, clientY: 170 });
  w.document.dispatchEvent(move);
  assert.equal(el.style.left, '540px');
  assert.equal(el.style.top, '160px');
  w.document.dispatchEvent(new w.MouseEvent('mouseup'));
  w.document.dispatchEvent(new w.MouseEvent('mousemove', { clientX: 0, clientY: 0 }));
  assert.equal(el.style.left, '540px');
});

test('remembered sizes and spoilers apply at start; broken storage gives none', async () => {
  const spoilers =
    '<details class="ovd-spoiler" data-spoiler-key="about-features"></details>' +
    '<details class="ovd-spoiler" data-spoiler-key="about-keys"></details>' +
    '<details class="ovd-spoiler" data-spoiler-key="track-props"></details>';
  const { w, $ } = await page(spoilers + '<div id="route-build-kp-list" style="height:150px"></div>', {
    storageData: {
      'ovd-modal-sizes': JSON.stringify({
        'modal-a-win': { w: 500, h: 400 },
        'route-build-kp-list': { h: 90 },
        gone: { w: 1, h: 1 },
      }),
      'ovd-spoilers': JSON.stringify({ 'about-features': 1, 'about-keys': 0 }),
    },
  });
  w.ovdModalSizes();
  w.ovdSpoilers();
  assert.equal($('modal-a-win').style.width, '500px');
  assert.equal($('modal-a-win').style.height, '400px');
  assert.ok($('modal-a-win').classList.contains('ovd-resized'));
  assert.ok(!$('modal-b-win').classList.contains('ovd-resized'));
  assert.equal($('route-build-kp-list').style.height, '90px');
  for (const id of ['modal-a-win', 'modal-b-win']) {
    const grips = Array.from($(id).children).filter((c) => c.classList.contains('ovd-grip'));
    assert.equal(grips.length, 1);
    assert.ok($(id).classList.contains('ovd-has-grip'));
  }
  w.ovdAddResizeGrip($('modal-a-win'));
  assert.equal(Array.from($('modal-a-win').children).filter((c) => c.classList.contains('ovd-grip')).length, 1);
  assert.equal($('route-build-kp-list').querySelectorAll('.ovd-grip').length, 0);
  const [feat, keys, props] = w.document.querySelectorAll('details');
  assert.equal(feat.open, true);
  assert.equal(keys.open, false);
  assert.equal(props.open, false);
  props.open = true;
  props.dispatchEvent(new w.Event('toggle'));
  assert.deepEqual(JSON.parse(w.localStorage.getItem('ovd-spoilers')), {
    'about-features': 1,
    'about-keys': 0,
    'track-props': 1,
  });
  // First placements from the table, unless the markup placed the window.
  assert.equal($('modal-settings-win').style.left, '200px');
  assert.equal($('modal-settings-win').style.width, '760px');

  const broken = await page(spoilers, { storageData: { 'ovd-modal-sizes': '{not json', 'ovd-spoilers': '[1,2' } });
  broken.w.ovdModalSizes();
  broken.w.ovdSpoilers();
  assert.equal(broken.$('modal-a-win').style.height, '');
  assert.equal(broken.w.document.querySelector('details').open, false);
});

test('a window a feature builds after the start takes its first place when it opens', async () => {
  const { w, $ } = await page();
  w.ovdModalSizes();
  const holder = w.document.createElement('div');
  holder.innerHTML = win('modal-race-report');
  w.document.body.appendChild(holder.firstChild);
  w.openModal('modal-race-report');
  const s = $('modal-race-report-win').style;
  assert.deepEqual([s.top, s.left, s.translate, s.width], ['120px', '50%', '-50% 0', '380px']);
  // A place it has since been given (a drag) is kept on the next open.
  w.closeModal('modal-race-report');
  s.translate = 'none';
  s.left = '30px';
  w.openModal('modal-race-report');
  assert.deepEqual([s.top, s.left], ['120px', '30px']);
});

test('tabs: switchTab and the arrow, Home and End keys', async () => {
  const p = await modulePage(['ui/shell/helpers.js', 'ui/shell/windows.js'], { start: true });
  const cases = [
    ['ArrowRight', 3, 4, 0],
    ['ArrowLeft', 0, 4, 3],
    ['ArrowRight', 1, 4, 2],
    ['Home', 2, 4, 0],
    ['End', 0, 4, 3],
    ['Enter', 1, 4, -1],
    ['ArrowDown', 1, 4, -1],
  ];
  for (const [key, i, n, want] of cases) assert.equal(p.ovdTabKeyTarget(key, i, n), want, key + i);

  const tabs =
    '<div class="modal-overlay" id="modal-t"><div class="modal"><div class="modal-body"><div class="settings-tabs" role="tablist">' +
    ['one', 'two', 'three']
      .map(
        (t, i) =>
          '<button class="tab-btn' +
          (i ? '' : ' active') +
          '" id="b-' +
          t +
          '" data-pane="p-' +
          t +
          '">' +
          t +
          '</button>'
      )
      .join('') +
    '</div>' +
    ['one', 'two', 'three']
      .map((t, i) => '<div class="tab-content' + (i ? '' : ' active') + '" id="p-' + t + '"></div>')
      .join('') +
    '</div></div></div>';
  const { w, $ } = await page(tabs, { windowManager: true });
  // (happy-dom gives inline handlers no `this`, so the tabs bind by listener here)
  for (const b of w.document.querySelectorAll('.tab-btn'))
    b.addEventListener('click', () => w.switchTab(b, b.dataset.pane));
  $('b-one').focus();
  $('b-one').dispatchEvent(new w.KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  assert.equal(w.document.activeElement, $('b-three'));
  assert.ok($('p-three').classList.contains('active'));
  assert.equal($('b-three').getAttribute('aria-selected'), 'true');
  assert.equal($('b-one').getAttribute('aria-selected'), 'false');
  assert.equal(w.document.querySelectorAll('.tab-content.active').length, 1);
});

test('a press inside an open window raises it before the press reaches it', async () => {
  const { w, $ } = await page('', { windowManager: true });
  w.openModal('modal-a');
  w.openModal('modal-b');
  $('modal-a-field').dispatchEvent(new w.PointerEvent('pointerdown', { bubbles: true }));
  assert.ok($('modal-a').classList.contains('active'));
  assert.ok(Number($('modal-a').style.zIndex) > Number($('modal-b').style.zIndex));
});
