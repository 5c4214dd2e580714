'use strict';
// Map order within sections and the order of the sections.
const test = require('node:test');
const assert = require('node:assert');
const { modulePage } = require('./lib/page-modules');

// A head script on a page whose storage-key catalogue is running, as the
// page's modules are by the time the orders are read.
const orderPage = async (file, opts) => (await modulePage(['ui/shell/storage-keys.js', file], opts)).window;

const plain = (v) => JSON.parse(JSON.stringify(v));

test('row order model: stored orders, ranks with aliases, subheadings fixed', async () => {
  const p = await orderPage('ui/ov-layer-order.js');
  const O = p.OvLayerOrder;
  assert.deepStrictEqual(plain(O.normalizeOrders('{"osm":["a","a","",3],"free":["x"],"custom":[]}')), {
    osm: ['a', '3'],
  });
  assert.deepStrictEqual(plain(O.normalizeOrders('nonsense')), {});
  const rows = [
    { title: 'ГГЦ' },
    { id: 'ggc_250' },
    { id: 'ggc_500' },
    { id: 'ggc_1000' },
    { title: 'Прочие' },
    { id: 'new_map' },
    { id: 'osm_standard' },
  ];
  const aliases = (id) => (id === 'osm_standard' ? ['OpenStreetMap'] : []);
  const out = plain(O.applyOrder(rows, ['ggc_1000', 'ggc_250', 'OpenStreetMap'], aliases));
  assert.deepStrictEqual(
    out.map((r) => r.id || r.title),
    ['ГГЦ', 'ggc_1000', 'ggc_250', 'ggc_500', 'Прочие', 'osm_standard', 'new_map']
  );
  assert.deepStrictEqual(
    plain(O.applyOrder(rows, [], aliases)).map((r) => r.id || r.title),
    rows.map((r) => r.id || r.title)
  );
  assert.deepStrictEqual(plain(O.moveKey(['a', 'b', 'c'], 'c', 'a', false)), ['c', 'a', 'b']);
  assert.deepStrictEqual(plain(O.moveKey(['a', 'b', 'c'], 'a', 'c', true)), ['b', 'c', 'a']);
  assert.deepStrictEqual(plain(O.moveKey(['a', 'b'], 'a', 'zz', true)), ['a', 'b']);
  O.setOrder('osm', ['x', 'y']);
  assert.strictEqual(O.hasOrder('osm'), true);
  O.setOrder('osm', []);
  assert.strictEqual(p.localStorage.getItem('ovd-layer-order'), null);
});

test('section order model: known keys once, missing ones appended, default never stored', async () => {
  const p = await orderPage('ui/ov-section-order.js');
  const S = p.OvSectionOrder;
  assert.deepStrictEqual(plain(S.normalize(['custom', 'osm'])), [
    'custom',
    'osm',
    'ovmaps',
    'services',
    'overlay',
    'offline',
  ]);
  assert.deepStrictEqual(plain(S.normalize(['bad', 'osm', 'osm'])), [
    'osm',
    'ovmaps',
    'services',
    'overlay',
    'offline',
    'custom',
  ]);
  assert.deepStrictEqual(plain(S.normalize('x')), plain(S.DEFAULT));
  assert.deepStrictEqual(plain(S.move(['a', 'b', 'c'], 'c', 'a', false)), ['c', 'a', 'b']);
  S.save(['custom', 'osm']);
  assert.deepStrictEqual(JSON.parse(p.localStorage.getItem('ovd-section-order')), [
    'custom',
    'osm',
    'ovmaps',
    'services',
    'overlay',
    'offline',
  ]);
  S.save(S.DEFAULT);
  assert.strictEqual(p.localStorage.getItem('ovd-section-order'), null);
});

function rowsHtml() {
  return (
    '<div id="box">' +
    '<div class="layer-section-title">ГГЦ</div>' +
    ['ggc_250', 'ggc_500', 'ggc_1000']
      .map((k) => `<div class="base-layer" data-order-key="${k}"><span>${k}</span></div>`)
      .join('') +
    '<div class="layer-section-title">Прочие</div>' +
    '<div class="base-layer" data-order-key="other"><span>other</span></div></div>'
  );
}

function pointer(win, target, type, x, y) {
  const ev = new win.PointerEvent(type, {
    bubbles: true,
    cancelable: true,
    button: 0,
    clientX: x,
    clientY: y,
    pointerId: 1,
  });
  target.dispatchEvent(ev);
}

test('a row drag stays inside its group; a short press changes nothing', async () => {
  const win = await orderPage('ui/ov-layer-order.js', { html: rowsHtml() });
  const O = win.OvLayerOrder;
  const box = win.document.getElementById('box');
  const rows = () => Array.from(box.querySelectorAll('.base-layer'));
  // place rows 30 px apart for the hit test
  rows().forEach((r, i) => {
    r.getBoundingClientRect = () => ({ top: i * 30, height: 30, bottom: i * 30 + 30, left: 0, right: 100, width: 100 });
  });
  O.apply('services', [
    { title: 'ГГЦ' },
    { id: 'ggc_250' },
    { id: 'ggc_500' },
    { id: 'ggc_1000' },
    { title: 'Прочие' },
    { id: 'other' },
  ]);
  let rebuilt = 0;
  O.bind(box, 'services', () => {
    rebuilt++;
  });
  // short press and release: no order
  pointer(win, rows()[2].firstChild, 'pointerdown', 5, 65);
  assert.strictEqual(O.busy(), true);
  let deferred = 0;
  assert.strictEqual(
    O.whenIdle(() => {
      deferred++;
    }),
    true
  );
  pointer(win, win.document, 'pointerup', 5, 65);
  assert.strictEqual(O.hasOrder('services'), false);
  await new Promise((r) => setTimeout(r, 5));
  assert.strictEqual(deferred, 1);
  // drag "ggc_1000" far above the first row: it lands first in its group only
  pointer(win, rows()[2].firstChild, 'pointerdown', 5, 65);
  pointer(win, win.document, 'pointermove', 5, -200);
  assert.ok(rows()[0].classList.contains('lo-drop-before'));
  pointer(win, win.document, 'pointerup', 5, -200);
  assert.deepStrictEqual(plain(O.getOrder('services')), ['ggc_1000', 'ggc_250', 'ggc_500', 'other']);
  await new Promise((r) => setTimeout(r, 5));
  assert.strictEqual(rebuilt, 1);
});

test('sections are wrapped, arranged in the stored order and reset', async () => {
  const html =
    '<div id="layers-modal-body"><div id="ov-stack-section">stack</div>' +
    ['ovmaps', 'osm', 'services', 'overlay', 'custom']
      .map((k) => `<div class="layer-group-title" data-sec="${k}">${k}</div><div class="body-${k}">rows</div>`)
      .join('') +
    '<div id="offline-layers-section" data-sec="offline"><div class="layer-group-title">offline</div></div></div>';
  const win = await orderPage('ui/ov-section-order.js', {
    html,
    storageData: { 'ovd-section-order': '["custom","osm"]' },
  });
  const body = win.document.getElementById('layers-modal-body');
  const order = () =>
    Array.from(body.children)
      .filter((c) => c.classList.contains('ovd-sec'))
      .map((c) => c.dataset.sec);
  assert.strictEqual(body.firstElementChild.id, 'ov-stack-section');
  assert.deepStrictEqual(order(), ['custom', 'osm', 'ovmaps', 'services', 'overlay', 'offline']);
  assert.ok(body.querySelector('.ovd-sec[data-sec="osm"] .body-osm'));
  assert.strictEqual(
    body.querySelector('[data-sec="osm"].layer-group-title').title,
    'Перетащите заголовок, чтобы переставить раздел'
  );
  const reset = body.querySelector('.ovd-sec-reset');
  assert.strictEqual(reset.textContent, 'Вернуть порядок разделов');
  reset.click();
  assert.deepStrictEqual(order(), plain(win.OvSectionOrder.DEFAULT));
  assert.ok(!body.querySelector('.ovd-sec-reset'));
  assert.strictEqual(win.localStorage.getItem('ovd-section-order'), null);
  assert.strictEqual(win.OvSectionOrder.init(body), false);
});
