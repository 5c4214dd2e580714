'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');

// Leaflet, a head script of the page: the objects below the keys draw with it.
const LEAFLET = 'node_modules/leaflet/dist/leaflet.js';
const { fakeTimers } = require('./lib/timers');

const quiet = process.env.LOUD ? console : { warn() {}, log() {}, error() {} };
// The shell's windows and dialogs with the toolbar and the keys, started in
// the entry's order; the keys' bindings that stand after the subsystems' last.
const FILES = [
  'ui/shell/services.js',
  'ui/shell/features.js',
  'ui/shell/helpers.js',
  'ui/shell/platform.js',
  'ui/shell/bridge.js',
  'ui/shell/theme.js',
  'ui/shell/windows.js',
  'ui/shell/dialogs.js',
  'ui/app/toolbar.js',
  'ui/app/keys.js',
];

const MARKUP =
  '<button id="launcher">launch</button><input id="field">' +
  '<div class="modal-overlay" id="modal-a"><div class="modal" id="modal-a-win"><button class="modal-close">x</button></div></div>' +
  '<div class="modal-overlay" id="modal-dialog"><div class="modal"><div class="modal-header" id="modal-dialog-header">' +
  '<span id="modal-dialog-title">Подтверждение</span><button class="modal-close" id="dlg-close">x</button></div>' +
  '<div class="modal-body"><div id="modal-dialog-message"></div><div id="modal-dialog-input-wrap" hidden style="display:none">' +
  '<input type="text" id="modal-dialog-input"></div><button id="dlg-cancel">Отмена</button><button id="modal-dialog-ok">Да</button></div></div></div>' +
  '<div id="toast" style="display:none"></div>' +
  '<button id="btn-more-tools" aria-expanded="false">more</button>' +
  '<div id="toolbar-more-menu" hidden><button class="toolbar-more-item" id="r1">1</button>' +
  '<button class="toolbar-more-item" id="r2">2</button><button class="toolbar-more-item" id="r3">3</button></div>';

// `actions` stand in for the modes and objects the keys act on (the keys'
// own table of actions).
async function page(actions = {}) {
  const timers = fakeTimers();
  const w = await modulePage([LEAFLET].concat(FILES), {
    html: MARKUP,
    timers,
    globals: { console: quiet },
    start: true,
    names: ['objects'],
  });
  w.bindWindowManager();
  w.bindDialogKeysAndHelp();
  w.setKeyActions(actions);
  return { w, timers, $: (id) => w.document.getElementById(id) };
}

function key(w, target, k, extra = {}) {
  const e = new w.KeyboardEvent('keydown', Object.assign({ key: k, bubbles: true, cancelable: true }, extra));
  target.dispatchEvent(e);
  return e;
}

test('toast kind comes from the first character of the text', async () => {
  const p = await modulePage(['ui/shell/services.js']);
  const cases = [
    ['✓ Сессия восстановлена', 'success'],
    ['✅ ok', 'success'],
    ['⚠ Сохранение уже выполняется', 'warning'],
    ['❌ нет', 'error'],
    ['✗ нет', 'error'],
    ['Ошибка обновления каталога', 'error'],
    ['ОШИБКА', 'error'],
    ['Готово ✓', ''],
    ['Обзор', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [msg, want] of cases) assert.equal(p.toastKindOf(msg), want, String(msg));
});

test('a toast shows for 2.5 s, slides out in 180 ms; a new one replaces it with its own time', async () => {
  const { w, timers, $ } = await page();
  const toast = $('toast');
  w.showToast('✓ <b>сохранено</b>');
  assert.equal(toast.textContent, '✓ <b>сохранено</b>');
  assert.equal(toast.className, 'toast-success');
  assert.equal(toast.style.display, 'block');
  timers.advance(2499);
  assert.ok(!toast.classList.contains('toast-hiding'));
  timers.advance(1);
  assert.ok(toast.classList.contains('toast-hiding'));
  timers.advance(100);
  w.showToast('второй', 'warning');
  assert.equal(toast.className, 'toast-warning');
  timers.advance(200);
  assert.equal(toast.style.display, 'block', 'the old slide-out no longer hides the new message');
  timers.advance(2299);
  assert.equal(toast.style.display, 'block');
  timers.advance(1 + 180);
  assert.equal(toast.style.display, 'none');
  assert.ok(!toast.classList.contains('toast-hiding'));
});

test('dialogs settle exactly once, whatever closes them', async () => {
  const { w, timers, $ } = await page();
  const yes = w.ovdConfirm('Удалить?\n\nНавсегда.', '', '');
  assert.equal($('modal-dialog-title').textContent, 'Подтверждение');
  assert.equal($('modal-dialog-ok').textContent, 'Да');
  assert.equal($('modal-dialog-message').textContent, 'Удалить?\n\nНавсегда.');
  assert.ok($('modal-dialog').classList.contains('open'));
  w.dialogOk();
  assert.equal(await yes, true);
  assert.ok(!$('modal-dialog').classList.contains('open'));

  const prompt = w.ovdPrompt('Имя', 'старое');
  assert.equal($('modal-dialog-title').textContent, 'Ввод');
  assert.equal($('modal-dialog-ok').textContent, 'Сохранить');
  assert.equal($('modal-dialog-input').value, 'старое');
  timers.advance(100);
  assert.equal(w.document.activeElement, $('modal-dialog-input'));
  $('modal-dialog-input').value = '';
  key(w, $('modal-dialog-input'), 'Enter');
  assert.equal(await prompt, '', 'OK on an empty prompt gives an empty text');

  const first = w.ovdConfirmDanger('Стереть?');
  assert.equal($('modal-dialog-ok').textContent, 'Удалить');
  assert.equal($('modal-dialog-title').textContent, 'Удаление');
  assert.ok($('modal-dialog-header').classList.contains('danger'));
  const second = w.ovdPrompt('Новое имя', '', 'Создать', 'Создать');
  assert.equal(await first, false, 'a new request settles the pending one as cancelled');
  assert.ok(!$('modal-dialog-header').classList.contains('danger'));
  assert.ok(!$('modal-dialog-ok').classList.contains('danger'));
  $('modal-dialog-input').value = '  x  ';
  key(w, $('modal-dialog-input'), 'Escape');
  assert.equal(await second, null);

  const third = w.ovdConfirm('ещё');
  w.ovdPrompt('и ещё').then(() => {});
  assert.equal(await third, false);
  w.dialogCancel();
  w.dialogCancel(); // nothing pending: only closes
  w.dialogOk();
});

test('Esc in a text field blurs it, cancels the dialog and closes every window', async () => {
  const { w, $ } = await page();
  w.openModal('modal-a');
  const asked = w.ovdPrompt('Имя');
  $('modal-dialog-input').focus();
  const e = key(w, $('modal-dialog-input'), 'Escape');
  assert.equal(await asked, null);
  assert.equal(w.document.querySelectorAll('.modal-overlay.open').length, 0);
  assert.notEqual(w.document.activeElement, $('modal-dialog-input'));
  assert.equal(e.defaultPrevented, false);
  // Other keys stay with the field.
  let toggled = 0;
  w.setKeyActions({ toggleMode: () => toggled++ });
  key(w, $('field'), 'w');
  assert.equal(toggled, 0);
  key(w, w.document.body, 'w');
  assert.equal(toggled, 1, 'outside the field the key acts');
});

test('a key whose action fails says so in a toast and the log, and the next key still acts', async () => {
  const errors = [];
  const { w, $ } = await page({
    startNewTrack() {
      throw new Error('трек не начат');
    },
  });
  w.$eval('console').error = (...a) => errors.push(a.map(String).join(' '));
  key(w, w.document.body, 't');
  assert.equal($('toast').textContent, 'Действие не выполнено: трек не начат');
  assert.ok(
    errors.some((l) => l.includes('трек не начат')),
    errors.join('\n')
  );
  let toggled = 0;
  w.setKeyActions({ toggleMode: () => toggled++ });
  key(w, w.document.body, 'w');
  assert.equal(toggled, 1);
});

test('the shortcut table matches Latin characters, and the physical key under a Cyrillic layout', async () => {
  const p = await modulePage([LEAFLET, 'ui/app/keys.js'], { dom: true });
  const cases = [
    [{ key: 'w' }, 'waypoint'],
    [{ key: 'W', shiftKey: true }, 'waypoint'],
    [{ key: 'ц' }, null],
    [{ key: 'w', ctrlKey: true }, null],
    [{ key: 'w', altKey: true }, 'waypoint'],
    [{ key: 'w', metaKey: true }, 'waypoint'],
    [{ key: 'h' }, 'hand'],
    [{ key: 'h', ctrlKey: true }, 'hand'],
    [{ key: ' ' }, 'hand'],
    [{ key: ' ', ctrlKey: true }, 'hand'],
    [{ key: 't' }, 'track'],
    [{ key: 'r' }, 'route'],
    [{ key: 'm' }, 'ruler'],
    [{ key: 'd' }, 'area'],
    [{ key: 'l' }, 'layers'],
    [{ key: 'k' }, 'lock'],
    [{ key: 'f' }, 'fit'],
    [{ key: 'F' }, 'fit'],
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'undo'],
    [{ key: 'z', metaKey: true }, null],
    [{ key: 'z' }, null],
    [{ key: 's', ctrlKey: true }, 'save'],
    [{ key: 'я', ctrlKey: true }, null],
    [{ key: 'a', ctrlKey: true }, null],
    [{ key: 'Delete' }, 'delete'],
    [{ key: 'Delete', ctrlKey: true }, 'delete'],
    [{ key: 'Escape' }, 'escape'],
    [{ key: 'Escape', shiftKey: true }, 'escape'],
    [{ key: '?' }, null],
    [{ key: 'F11' }, null],
    [{ key: 'x' }, null],
    [{ key: 'Enter' }, null],
    // Russian layout: the character is Cyrillic, the physical key decides.
    [{ key: 'ц', code: 'KeyW' }, 'waypoint'],
    [{ key: 'Ц', code: 'KeyW', shiftKey: true }, 'waypoint'],
    [{ key: 'в', code: 'KeyD' }, 'area'],
    [{ key: 'ь', code: 'KeyM' }, 'ruler'],
    [{ key: 'р', code: 'KeyH' }, 'hand'],
    [{ key: 'я', code: 'KeyZ', ctrlKey: true }, 'undo'],
    [{ key: 'ы', code: 'KeyS', ctrlKey: true }, 'save'],
    [{ key: 'ф', code: 'KeyA', ctrlKey: true }, null],
    [{ key: 'ч', code: 'KeyX' }, null],
    // A Latin layout keeps its own letters; punctuation on a letter key is no letter.
    [{ key: 'z', code: 'KeyY', ctrlKey: true }, 'undo'],
    [{ key: 'w', code: 'KeyZ' }, 'waypoint'],
    [{ key: ',', code: 'KeyW' }, null],
    [{ key: '1', code: 'KeyQ' }, null],
  ];
  for (const [e, want] of cases) assert.equal(p.ovdShortcutAction(e), want, JSON.stringify(e));
});

test('the Esc cascade ends the first of picks and sessions, else resets the page', async () => {
  const p = await modulePage([LEAFLET, 'ui/app/keys.js'], { dom: true });
  const base = { trackJoinPick: null, routePickMode: null, currentTrackDraw: null, currentRouteDraw: null };
  const cases = [
    [{}, 'reset'],
    [{ currentRouteDraw: {} }, 'routeDraw'],
    [{ currentTrackDraw: {}, currentRouteDraw: {} }, 'trackDraw'],
    [{ routePickMode: 'A', currentTrackDraw: {} }, 'routePick'],
    [{ trackJoinPick: { track: 1 }, routePickMode: 'B' }, 'trackJoin'],
  ];
  for (const [state, want] of cases) assert.equal(p.ovdEscStep({ ...base, ...state }), want, JSON.stringify(state));
});

test('Esc with a track being drawn cancels only the drawing; a second Esc resets', async () => {
  const calls = [];
  let drawing = { id: 1 };
  const { w, $ } = await page({
    cancelTrackDraw: () => {
      calls.push('cancelTrackDraw');
      drawing = null;
    },
    setMode: (m) => calls.push('setMode:' + m),
    currentTrackDraw: () => drawing,
  });
  w.openModal('modal-a');
  key(w, w.document.body, 'Escape');
  assert.deepEqual(calls, ['cancelTrackDraw']);
  assert.ok($('modal-a').classList.contains('open'));
  key(w, w.document.body, 'Escape');
  assert.deepEqual(calls, ['cancelTrackDraw', 'setMode:hand']);
  assert.ok(!$('modal-a').classList.contains('open'));
});

test('Delete acts only on a context target still in the waypoint list', async () => {
  const deleted = [];
  let target = null;
  const { w } = await page();
  // The context menu, a later feature, as it registers itself.
  w.registerFeature('contextMenu', { target: () => target, action: (a) => deleted.push(a) });
  key(w, w.document.body, 'Delete');
  assert.deepEqual(deleted, [], 'no context target');
  const wpA = { name: 'A' };
  w.waypoints.push(wpA);
  target = wpA;
  key(w, w.document.body, 'Delete');
  assert.deepEqual(deleted, ['delete']);
  w.waypoints.length = 0;
  key(w, w.document.body, 'Delete');
  assert.deepEqual(deleted, ['delete'], 'a target deleted before is not deleted again');
});

test('F fits every waypoint, visible track and shown route, or says there is nothing', async () => {
  const p = await modulePage([LEAFLET, 'ui/app/keys.js'], { dom: true });
  const m = (lat, lng) => ({ getLatLng: () => ({ lat, lng }) });
  const pts = p.ovdFitPoints(
    [m(1, 1)],
    [
      {
        visible: true,
        points: [
          [2, 2],
          [3, 3],
        ],
      },
      { visible: false, points: [[9, 9]] },
    ],
    [
      { visible: undefined, points: [[4, 4]] },
      { visible: false, points: [[8, 8]] },
    ]
  );
  assert.deepEqual(JSON.parse(JSON.stringify(pts)), [{ lat: 1, lng: 1 }, [2, 2], [3, 3], [4, 4]]);
  assert.equal(p.ovdFitPoints(null, undefined, []).length, 0);

  const { w, $ } = await page();
  key(w, w.document.body, 'f');
  assert.equal($('toast').textContent, 'Нет объектов на карте');
});

test('Space on a control reached by keyboard presses it; otherwise Space is hand mode', async () => {
  let hand = 0;
  const { w, $ } = await page({ requestHandMode: () => hand++ });
  const e1 = key(w, w.document.body, ' ');
  assert.equal(hand, 1);
  assert.equal(e1.defaultPrevented, true);
  $('launcher').focus();
  const e2 = key(w, $('launcher'), ' ');
  assert.equal(hand, 1, 'focused control keeps its Space');
  assert.equal(e2.defaultPrevented, false);
});

test('the help card opens once on "?", never from a text field, and closes by its button', async () => {
  const { w, $ } = await page();
  key(w, $('field'), '?');
  assert.equal(w.document.getElementById('shortcuts-overlay'), null);
  const e = key(w, w.document.body, '?');
  assert.equal(e.defaultPrevented, true);
  key(w, w.document.body, '?');
  assert.equal(w.document.querySelectorAll('#shortcuts-overlay').length, 1);
  const rows = Array.from(w.document.querySelectorAll('.shortcut-row')).map((r) => r.querySelector('kbd').textContent);
  assert.deepEqual(rows, [
    'H / Пробел',
    'W',
    'T',
    'R',
    'M',
    'D',
    'L',
    'K',
    'F',
    'Delete',
    'Ctrl+Z',
    'Ctrl+S',
    'ESC',
    '?',
  ]);
  w.document.querySelector('.shortcuts-card').dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.ok(w.document.getElementById('shortcuts-overlay'), 'a click on the card keeps it');
  w.document.querySelector('#shortcuts-overlay [data-close]').click();
  assert.equal(w.document.getElementById('shortcuts-overlay'), null);
});

test('Esc closes the help card and only the card; the shortcuts keep acting while it is shown', async () => {
  let toggled = 0;
  const { w, $ } = await page({ toggleMode: () => toggled++ });
  w.openModal('modal-a');
  key(w, w.document.body, '?');
  key(w, w.document.body, 'w');
  assert.equal(toggled, 1);
  assert.ok(w.document.getElementById('shortcuts-overlay'));
  key(w, w.document.body, 'Escape');
  assert.equal(w.document.getElementById('shortcuts-overlay'), null);
  assert.ok($('modal-a').classList.contains('open'), 'the windows stay until the next Esc');
  key(w, w.document.body, 'Escape');
  assert.ok(!$('modal-a').classList.contains('open'));
});

test('overflow menu: wrap-around keys, Esc back to its button, outside click and resize close it', async () => {
  const p = await modulePage([LEAFLET, 'ui/app/toolbar.js'], { dom: true });
  const cases = [
    ['ArrowDown', 2, 3, 0],
    ['ArrowDown', 0, 3, 1],
    ['ArrowUp', 0, 3, 2],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['Tab', 0, 3, -1],
    ['Enter', 1, 3, -1],
  ];
  for (const [k, i, n, want] of cases) assert.equal(p.ovdMenuKeyTarget(k, i, n), want, k + i);
  assert.deepEqual({ ...p.ovdMoreMenuPlace({ bottom: 50.4, right: 1276 }, 1280) }, { top: 56, right: 6 });
  assert.deepEqual({ ...p.ovdMoreMenuPlace({ bottom: 50, right: 1000 }, 1280) }, { top: 56, right: 280 });

  const { w, $ } = await page();
  const menu = $('toolbar-more-menu');
  const btn = $('btn-more-tools');
  w.toggleToolbarMore({ stopPropagation() {} });
  assert.equal(menu.hidden, false);
  assert.equal(btn.getAttribute('aria-expanded'), 'true');
  assert.equal(w.document.activeElement, $('r1'));
  let later = 0;
  w.document.addEventListener('keydown', () => later++);
  key(w, $('r1'), 'ArrowUp');
  assert.equal(w.document.activeElement, $('r3'));
  key(w, $('r3'), 'ArrowDown');
  assert.equal(w.document.activeElement, $('r1'));
  assert.equal(later, 0, 'menu keys reach no later handler');
  w.openModal('modal-a');
  key(w, $('r1'), 'Escape');
  assert.equal(menu.hidden, true);
  assert.equal(w.document.activeElement, btn);
  assert.ok($('modal-a').classList.contains('open'), 'Esc in a row closes no window');

  w.toggleToolbarMore({ stopPropagation() {} });
  w.toggleToolbarMore({ stopPropagation() {} });
  assert.equal(menu.hidden, true, 'a click while open closes it');
  w.toggleToolbarMore({ stopPropagation() {} });
  $('r2').dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.equal(menu.hidden, false, 'a click inside the menu keeps it');
  $('launcher').dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.equal(menu.hidden, true);
  // A press outside closes it too: on Linux the click on a control is swallowed.
  w.toggleToolbarMore({ stopPropagation() {} });
  $('r1').dispatchEvent(new w.PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(menu.hidden, false);
  $('launcher').dispatchEvent(new w.PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(menu.hidden, true);
  w.toggleToolbarMore({ stopPropagation() {} });
  w.dispatchEvent(new w.Event('resize'));
  assert.equal(menu.hidden, true);
  assert.equal(btn.getAttribute('aria-expanded'), 'false');
});
