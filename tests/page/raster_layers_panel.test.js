'use strict';
// The layers-on-top panel in the whole page (happy-dom): the fourth item is
// refused, a repeated source is highlighted, items hidden as the base or by
// the projection, sets and the way back, the overlay check boxes.
const test = require('node:test');
const assert = require('node:assert');
const { wholePage } = require('./lib/page-modules');

const quiet = { log() {}, warn() {}, error() {}, info() {}, debug() {} };
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

async function start(storage) {
  const win = await wholePage({
    console: quiet,
    storageData: storage,
    before(w) {
      w.fetch = async () => {
        throw new Error('offline');
      };
    },
  });
  await tick(20);
  win.OvLayers.init();
  win.__toasts = [];
  win.setToastSink((m) => win.__toasts.push(m));
  return win;
}

const note = (win, i) => win.document.querySelectorAll('#ov-stack-section .ovst-note')[i].textContent;
const labels = (win) =>
  Array.from(win.document.querySelectorAll('#ov-stack-section .ovst-label')).map((e) => e.textContent);

test('three items at most; a repeated source is highlighted, not added', async () => {
  const win = await start();
  const L = win.OvLayers;
  L.addSource('map:OpenTopoMap', 'OpenTopoMap');
  L.addSource('map:Спутник Google', 'Спутник Google');
  const first = L.addSource('map:ГГЦ 500м', 'ГГЦ 500м');
  assert.deepStrictEqual(labels(win), ['ГГЦ 500м', 'Спутник Google', 'OpenTopoMap'], 'top item first');
  assert.strictEqual(L.addSource('map:CyclOSM', 'CyclOSM'), null);
  assert.strictEqual(win.__toasts.pop(), '⚠ Не больше 3 слоёв поверх — уберите один');
  assert.strictEqual(L.addSource('map:ГГЦ 500м', 'ГГЦ 500м').iid, first.iid);
  assert.ok(win.document.querySelector('#ov-stack-section .ovst-row.ovst-hl'));
  assert.strictEqual(win.document.querySelector('#ov-stack-section .ovst-add').textContent, 'Не больше трёх слоёв');
  const stored = JSON.parse(win.localStorage.getItem('ovd-map-stack'));
  assert.strictEqual(stored.items.length, 3);
  // each item has its own pane above the base and below the overlays
  const panes = stored.items.map((it) => win.map.getPane('ovst-' + it.iid).style.zIndex);
  assert.deepStrictEqual(panes, ['300', '310', '320']);
});

test('an item that is the base is not doubled; a Yandex base hides EPSG:3857 items', async () => {
  const win = await start();
  const L = win.OvLayers;
  L.addSource('map:OpenTopoMap', 'OpenTopoMap');
  L.addSource('map:Яндекс Спутник', 'Яндекс Спутник');
  assert.strictEqual(note(win, 0), 'Временно скрыт: карта Яндекса в своей проекции, с этой основой не совпадёт.');
  win.setLayer('OpenTopoMap', null, { quiet: true });
  assert.strictEqual(note(win, 1), 'Эта карта сейчас основная — слой не дублируется.');
  win.setLayer('Яндекс Схема', null, { quiet: true });
  assert.strictEqual(note(win, 1), 'Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.');
  assert.strictEqual(note(win, 0), '');
  await tick(5);
  const st = win.OvLayers._render;
  const ids = L.getStack().items.map((i) => i.iid);
  assert.ok(!st[ids[0]].layer, 'hidden item has no layer');
  assert.ok(st[ids[1]].layer, 'the Yandex item is shown over the Yandex base');
  win.setLayer('OpenStreetMap', null, { quiet: true });
  await tick(5);
  assert.ok(st[ids[0]].layer, 'shown again with another base');
  assert.strictEqual(L.getStack().items[0].label, 'OpenTopoMap', 'settings kept');
});

test('sets: save, apply with its base, and go back to the previous set', async () => {
  const win = await start();
  const L = win.OvLayers;
  L.addSource('map:OpenTopoMap', 'OpenTopoMap');
  const askInDialog = win.setDialogAnswerer((q) => (q.kind === 'prompt' ? '  Топо  ' : askInDialog(q)));
  win.document.querySelector('#ov-stack-section [data-act="preset-save"]').click();
  await tick(5);
  assert.strictEqual(win.__toasts.pop(), '✓ Набор «Топо» сохранён');
  const sets = L.getPresets();
  assert.strictEqual(sets.length, 1);
  assert.strictEqual(sets[0].baseLayer, 'OpenStreetMap');
  L.setStack({ items: [] });
  win.setLayer('Спутник ESRI', null, { quiet: true });
  assert.strictEqual(L.applyPreset(sets[0].id), true);
  assert.strictEqual(win.__toasts.pop(), 'Набор «Топо» применён');
  assert.strictEqual(win.currentBaseLayerName, 'OpenStreetMap');
  assert.strictEqual(L.getStack().items.length, 1);
  const back = win.document.querySelector('#ov-stack-section [data-act="preset-back"]');
  assert.ok(back);
  back.click();
  assert.strictEqual(win.currentBaseLayerName, 'Спутник ESRI');
  assert.strictEqual(L.getStack().items.length, 0);
  assert.strictEqual(win.document.querySelector('#ov-stack-section [data-act="preset-back"]'), null);
});

test('adjustment ranges set the pane filter and the stored stack while dragged', async () => {
  const win = await start();
  const it = win.OvLayers.addSource('map:OpenTopoMap', 'OpenTopoMap');
  win.document.querySelector(`#ov-stack-section [data-act="settings"][data-iid="${it.iid}"]`).click();
  const r = win.document.querySelector('#ov-stack-section input[data-range="contrast"]');
  r.value = '50';
  r.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.strictEqual(win.map.getPane('ovst-' + it.iid).style.filter, 'contrast(2)');
  assert.strictEqual(JSON.parse(win.localStorage.getItem('ovd-map-stack')).items[0].raster.contrast, 0.5);
  assert.strictEqual(win.document.querySelector(`[data-val="contrast-${it.iid}"]`).textContent, '+50%');
  win.document.querySelector('#ov-stack-section [data-act="base-settings"]').click();
  const b = win.document.querySelector('#ov-stack-section input[data-range="brightness"][data-target="base"]');
  b.value = '-20';
  b.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.strictEqual(win.map.getPane('tilePane').style.filter, 'brightness(0.8)');
});

test('a stored stack of five items with a repeated source loads as three, one per source', async () => {
  const items = ['map:A', 'map:A', 'map:B', 'custom:gone', 'overlay:GPS'].map((source) => ({ source }));
  const win = await start({ 'ovd-map-stack': JSON.stringify({ version: 1, items }) });
  const s = win.OvLayers.getStack();
  assert.deepStrictEqual(JSON.parse(JSON.stringify(s.items.map((i) => i.source))), ['map:A', 'map:B', 'custom:gone']);
  assert.strictEqual(note(win, 0), 'Недоступен: карта удалена. Настройки сохранены.');
  assert.strictEqual(note(win, 2), 'Ждёт загрузки каталога карт…');
});
