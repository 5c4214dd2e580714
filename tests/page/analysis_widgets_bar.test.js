'use strict';
// The widget bar, its right-click menu and the settings tab in a DOM.
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');

const tick = () => new Promise((r) => setTimeout(r, 5));

// One page for the file, with Leaflet and the icons of the head, as the bar
// is met in the program.
let win;
let W;
let modules;
let started = null;
function ready() {
  if (!started) {
    started = modulePage(['node_modules/leaflet/dist/leaflet.js', 'ui/ov-icons.js', 'ui/analysis/widgets.js'], {
      html: '<div id="ov-widgets-settings"></div>',
      storageData: {
        'ovd-widgets-config': JSON.stringify({ v: 1, slots: ['time', 'zoom', 'nope', 'coords', 'date'], opacity: 0 }),
      },
    }).then((page) => {
      win = page.window;
      modules = page;
      W = page.OvWidgets;
      W.init();
    });
  }
  return started;
}

const $ = (s) => win.document.querySelector(s);
const $$ = (s) => [...win.document.querySelectorAll(s)];
const stored = () => JSON.parse(win.localStorage.getItem('ovd-widgets-config'));

test('a stored layout of five places shows four cards and eight settings rows', async () => {
  await ready();
  assert.deepEqual(
    $$('#ov-widgets [data-slot]').map((c) => c.dataset.widget),
    ['time', 'zoom', 'coords', 'date']
  );
  assert.equal($('#ov-widgets [data-widget="time"] .ovw-value').textContent.length, 5, 'HH:MM');
  assert.equal($('#ov-widgets [data-widget="time"]').title, 'Правый клик — заменить или убрать');
  assert.deepEqual(
    $$('.ovw-set-label').map((l) => l.textContent),
    [1, 2, 3, 4, 5, 6, 7, 8].map((i) => 'Место ' + i)
  );
  assert.equal($('[data-move="0:-1"]').disabled, true);
  assert.equal($('[data-move="7:1"]').disabled, true);
  assert.equal($('[data-slot-select="2"]').value, '', 'the unknown widget is an empty place');
  assert.equal($('#ov-widgets-toggle').title, 'Скрыть виджеты');
  assert.ok(win.document.body.classList.contains('ov-widgets-on'));
});

test('settings: arrows move a place, selects fill it, the slider previews and saves', async () => {
  await ready();
  $('[data-move="0:1"]').click();
  assert.deepEqual(stored().slots.slice(0, 3), ['zoom', 'time', '']);
  assert.ok(win.document.activeElement === $('[data-move="1:1"]'), 'the focus follows the moved widget');
  const sel = $('[data-slot-select="2"]');
  sel.value = 'sunset';
  sel.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.equal(stored().slots[2], 'sunset');
  assert.ok($('#ov-widgets [data-widget="sunset"]'));
  const range = $('[data-set="opacity"]');
  range.value = '35';
  range.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal($('[data-set="opacity-val"]').textContent, '35%');
  assert.ok(range === $('[data-set="opacity"]'), 'the tab is not rebuilt while sliding');
  assert.equal(stored().opacity, 35);
  assert.ok($('#ov-widgets').classList.contains('ov-widgets-clear'));
  assert.equal($('#ov-widgets').style.getPropertyValue('--ovw-alpha'), '0.65');
  const show = $('[data-set="show"]');
  show.checked = false;
  show.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.equal(win.localStorage.getItem('ovd-widgets-hidden'), '1');
  assert.equal($('#ov-widgets').hidden, true);
  $('#ov-widgets-toggle').click();
  assert.equal($('#ov-widgets').hidden, false);
  assert.equal(win.localStorage.getItem('ovd-widgets-hidden'), '0');
  $('[data-set="reset"]').click();
  assert.deepEqual(stored().slots, [...W.DEFAULT_SLOTS]);
});

test('the bar hides itself when every place is empty', async () => {
  await ready();
  W.setConfig({ slots: [], hidden: false });
  assert.equal($('#ov-widgets').hidden, true);
  assert.ok(!win.document.body.classList.contains('ov-widgets-on'));
  assert.equal($('[data-set="show"]').checked, true);
  W.setConfig({ slots: ['time'] });
  assert.equal($('#ov-widgets').hidden, false);
});

test('right-click menu: replace or remove a card, add to the first empty place, none when all are taken', async () => {
  await ready();
  W.setConfig({ slots: ['time', '', 'zoom'] });
  const card = $('#ov-widgets [data-widget="zoom"]');
  card.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true, clientX: 300, clientY: 700 }));
  let menu = $('#ov-widgets-menu');
  assert.equal(menu.querySelector('.ovw-menu-title').textContent, 'Масштаб (зум)');
  assert.equal(menu.querySelector('.ovw-menu-item.current').dataset.pick, 'zoom');
  menu.querySelector('[data-pick="scale"]').click();
  assert.deepEqual(stored().slots.slice(0, 3), ['time', '', 'scale']);
  assert.ok($('#ov-widgets-menu') === null, 'choosing closes the menu');
  W.openMenu(10, 10, -1);
  menu = $('#ov-widgets-menu');
  assert.equal(menu.querySelector('.ovw-menu-title').textContent, 'Добавить виджет');
  assert.deepEqual($$('#ov-widgets-menu .ovw-menu-group').map((g) => g.textContent).length, 6);
  menu.querySelector('[data-pick="dayLen"]').click();
  assert.equal(stored().slots[1], 'dayLen');
  W.openMenu(10, 10, 0);
  $('#ov-widgets-menu [data-pick=""]').click();
  assert.equal(stored().slots[0], '', '"Убрать" empties the place');
  W.setConfig({ slots: W.CATALOG.slice(0, 8).map((w) => w.id) });
  $('#ov-widgets').dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 700 }));
  menu = $('#ov-widgets-menu');
  assert.equal(menu.textContent, 'Все 8 мест заняты — правый клик по виджету, чтобы заменить');
  assert.equal(menu.querySelectorAll('[data-pick]').length, 0);
  await tick();
  win.document.body.dispatchEvent(new win.Event('pointerdown', { bubbles: true }));
  assert.ok($('#ov-widgets-menu') === null, 'a press outside closes it');
});

test('a waypoint chosen for the distance widget is forgotten once it is gone', async () => {
  await ready();
  W.setConfig({ slots: ['wpDist'] });
  const marker = { getLatLng: () => ({ lat: 1, lng: 2 }), wpData: { name: 'Родник' } };
  W.selectWp(marker);
  // No waypoint list in this page: the marker does not exist.
  assert.equal(W.gather().wp, null);
  assert.equal(W.compute('wpDist', W.gather()).caption, 'до WP: выберите точку');
});

test('a selected long track is measured once, not at every refresh; a hidden bar is not refreshed', async () => {
  await ready();
  const O = modules.module('ui/objects/object-store.js');
  const pts = Array.from({ length: 2000 }, (_, i) => ({ lat: 55 + i * 1e-4, lng: 37 }));
  let reads = 0;
  const points = new Proxy(pts, {
    get(t, k, r) {
      if (typeof k === 'string' && /^\d+$/.test(k)) reads++;
      return Reflect.get(t, k, r);
    },
  });
  const track = { id: 987654, name: 'Длинный', points, pointsData: pts.map(() => ({})) };
  O.addObject('tracks', track);
  try {
    O.setObjectValue('selectedTrackId', track.id);
    W.setConfig({ slots: ['trackLen'], hidden: false });
    const value = () => $('#ov-widgets [data-widget="trackLen"] .ovw-value').textContent;
    assert.equal(value(), '22.2');
    const measured = reads;
    assert.ok(measured >= 1999, `${measured} points read`);
    for (let i = 0; i < 5; i++) W.refresh();
    assert.equal(reads, measured, 'the points are not walked again at each refresh');
    W.setConfig({ slots: ['trackLen'], hidden: true });
    O.setObjectValue('selectedTrackId', null);
    W.refresh();
    assert.equal(value(), '22.2', 'a hidden bar keeps its values');
    O.setObjectValue('selectedTrackId', track.id);
    W.setConfig({ slots: ['trackLen'], hidden: false });
    assert.equal(value(), '22.2', 'shown again, it shows the values of now');
  } finally {
    O.setObjectValue('selectedTrackId', null);
    O.removeObject('tracks', track);
  }
});

test('closing the page', async () => {
  await win.happyDOM.abort();
  win.close();
});
