'use strict';
// The layers-on-top model: normalising stored stacks, add/move/update, the
// CSS filter of the adjustments, named sets, why an item is hidden and its note.
const test = require('node:test');
const assert = require('node:assert');
const { headPage } = require('./lib/page-modules');

let M;
test.before(async () => {
  // The head script with no page module around: its model needs none.
  M = (await headPage(['ui/ov-layers.js'])).OvLayers.Model;
});
const plain = (v) => JSON.parse(JSON.stringify(v));

test('stored stacks are normalised: at most three items, one per source', () => {
  const raw = {
    version: 7,
    base: { raster: { brightness: 3, contrast: 'x', saturation: -0.333 } },
    items: [
      { source: 'map:ГГЦ 500м', opacity: 0.52, iid: 'st_abc' },
      { source: 'map:ГГЦ 500м', opacity: 0.1 },
      { source: 'bogus' },
      { source: 'overlay:GPS', enabled: false, iid: 'st_abc', label: '' },
      { source: 'ovmap:msk', ov: { mode: 'full', poi: 'yes' } },
      { source: 'custom:Моя', opacity: 'x' },
    ],
  };
  const s = plain(M.normalizeStack(raw));
  assert.strictEqual(s.version, 1);
  assert.deepStrictEqual(s.base.raster, { brightness: 1, contrast: 0, saturation: -0.33 });
  assert.deepStrictEqual(
    s.items.map((i) => i.source),
    ['map:ГГЦ 500м', 'overlay:GPS', 'ovmap:msk']
  );
  assert.strictEqual(s.items[0].iid, 'st_abc');
  assert.notStrictEqual(s.items[1].iid, 'st_abc');
  assert.match(s.items[1].iid, /^st_[a-z0-9]+$/);
  assert.strictEqual(s.items[0].opacity, 0.5);
  assert.strictEqual(s.items[1].enabled, false);
  assert.strictEqual(s.items[1].label, 'GPS');
  assert.deepStrictEqual(s.items[2].ov, { mode: 'full', poi: false });
  for (const bad of [null, 'x', [], 5]) assert.deepStrictEqual(plain(M.normalizeStack(bad)).items, []);
});

test('add: existing source answers the item, a full stack refuses, defaults per kind', () => {
  let r = M.add(M.emptyStack(), { source: 'map:OpenTopoMap', label: 'OpenTopoMap' });
  assert.strictEqual(r.status, 'added');
  assert.strictEqual(r.item.opacity, 0.5);
  const again = M.add(r.stack, { source: 'map:OpenTopoMap' });
  assert.strictEqual(again.status, 'existed');
  assert.strictEqual(again.item.iid, r.item.iid);
  r = M.add(r.stack, { source: 'ovmap:spb' });
  assert.strictEqual(r.item.opacity, 1);
  assert.deepStrictEqual(plain(r.item.ov), { mode: 'roads-labels', poi: false });
  r = M.add(r.stack, { source: 'overlay:GPS', defaultOpacity: 0.6 });
  assert.strictEqual(r.item.opacity, 0.6);
  const full = M.add(r.stack, { source: 'custom:X' });
  assert.strictEqual(full.status, 'full');
  assert.strictEqual(M.add(r.stack, { source: 'nope:x' }).status, 'invalid');
});

test('move, update and adjustments never change the input stack', () => {
  let s = M.emptyStack();
  for (const src of ['map:A', 'map:B', 'map:C']) s = M.add(s, { source: src }).stack;
  const ids = s.items.map((i) => i.iid);
  const before = JSON.stringify(s);
  const up = M.moveBy(s, ids[0], 1);
  assert.deepStrictEqual(plain(up.items.map((i) => i.source)), ['map:B', 'map:A', 'map:C']);
  assert.deepStrictEqual(plain(M.moveBy(s, ids[2], 1).items.map((i) => i.source)), ['map:A', 'map:B', 'map:C']);
  assert.deepStrictEqual(plain(M.moveTo(s, ids[2], -5).items.map((i) => i.source)), ['map:C', 'map:A', 'map:B']);
  const u = M.update(s, ids[1], { enabled: false, opacity: 0.33, label: 'ignored' });
  assert.strictEqual(u.items[1].enabled, false);
  assert.strictEqual(u.items[1].opacity, 0.35);
  assert.strictEqual(u.items[1].label, 'B');
  const adj = M.setAdjust(M.setAdjust(s, 'base', { brightness: 0.2 }), 'base', { contrast: -0.5 });
  assert.deepStrictEqual(plain(adj.base.raster), { brightness: 0.2, contrast: -0.5, saturation: 0 });
  assert.deepStrictEqual(plain(M.resetAdjust(adj, 'base').base.raster), { brightness: 0, contrast: 0, saturation: 0 });
  assert.strictEqual(JSON.stringify(s), before);
});

test('CSS filter of adjustments', () => {
  const cases = [
    [{}, ''],
    [{ brightness: 0.3 }, 'brightness(1.3)'],
    [{ contrast: 0.5 }, 'contrast(2)'],
    [{ saturation: -1 }, 'saturate(0)'],
    [{ contrast: 1 }, 'contrast(20)'],
    [{ brightness: -0.25, contrast: 0.5, saturation: 0.1 }, 'brightness(0.75) contrast(2) saturate(1.11)'],
  ];
  for (const [adj, want] of cases) assert.strictEqual(M.cssFilter(adj), want, JSON.stringify(adj));
});

test('sets: same name in other case replaces and keeps its id; empty name does nothing', () => {
  const s = M.add(M.emptyStack(), { source: 'map:A' }).stack;
  let list = M.savePreset([], 'Лес', 'OpenStreetMap', s);
  const id = list[0].id;
  list = M.savePreset(list, '  лЕС ', 'Спутник Google', M.emptyStack());
  assert.strictEqual(list.length, 1);
  assert.strictEqual(list[0].id, id);
  assert.strictEqual(list[0].baseLayer, 'Спутник Google');
  assert.strictEqual(M.savePreset(list, '   ', 'x', s).length, 1);
  list = M.savePreset(list, 'x'.repeat(100), '', s);
  assert.strictEqual(list[1].name.length, 80);
  assert.strictEqual(M.deletePreset(list, id).length, 1);
  assert.deepStrictEqual(
    plain(M.normalizePresets([{ id: 'a', name: 'A' }, { id: 'a', name: 'B' }, { name: '' }, 3])).map((p) => p.name),
    ['A']
  );
});

test('why an item is hidden, in order: status, base, projection, off', () => {
  const item = { source: 'map:Яндекс Спутник', enabled: false };
  const ok = { status: 'ok', projection: 'EPSG3395' };
  assert.strictEqual(M.hiddenReason({ status: 'pending' }, item, {}), 'pending');
  assert.strictEqual(M.hiddenReason(ok, item, { baseSources: ['map:Яндекс Спутник'], crs: 'EPSG3857' }), 'base');
  assert.strictEqual(M.hiddenReason(ok, item, { baseSources: ['map:OSM'], crs: 'EPSG3857' }), 'crs');
  assert.strictEqual(M.hiddenReason(ok, item, { baseSources: [], crs: 'EPSG3395' }), 'off');
  assert.strictEqual(
    M.hiddenReason(ok, { source: 'map:x', enabled: true }, { baseSources: [], crs: 'EPSG3395' }),
    null
  );
  assert.strictEqual(M.baseSourceOf('custom:Моя'), 'custom:Моя');
  assert.strictEqual(M.baseSourceOf('OpenStreetMap'), 'map:OpenStreetMap');
  assert.strictEqual(M.sourceProjection('map:Яндекс Гибрид'), 'EPSG3395');
  assert.strictEqual(M.sourceProjection('overlay:Яндекс Гибрид'), 'EPSG3857');
});

test('row notes', () => {
  const it = { label: 'ГГЦ 500м' };
  const note = (view, extra) => plain(M.rowNote(view, it, extra));
  assert.deepStrictEqual(note({ reason: 'missing', detail: 'нет файла' }), {
    text: 'Недоступен: нет файла. Настройки сохранены.',
    warn: true,
  });
  assert.deepStrictEqual(note({ reason: 'missing' }), { text: 'Недоступен. Настройки сохранены.', warn: true });
  assert.strictEqual(note({ reason: 'pending' }).text, 'Ждёт загрузки каталога карт…');
  assert.strictEqual(note({ reason: 'base' }).text, 'Эта карта сейчас основная — слой не дублируется.');
  assert.strictEqual(
    note({ reason: 'crs', projection: 'EPSG3395' }).text,
    'Временно скрыт: карта Яндекса в своей проекции, с этой основой не совпадёт.'
  );
  assert.strictEqual(
    note({ reason: 'crs', projection: 'EPSG3857' }).text,
    'Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.'
  );
  assert.strictEqual(M.rowNote({ reason: 'off' }, it, {}), null);
  assert.strictEqual(
    note({}, { health: 'nocover', coverage: ['ГГЦ 250м', 'ГГЦ 1км', 'Генштаб 250м'] }).text,
    'У «ГГЦ 500м» нет карты на это место — попробуйте ГГЦ 250м, ГГЦ 1км или Генштаб 250м.'
  );
  assert.strictEqual(note({}, { health: 'nocover', coverage: [] }).text, 'У «ГГЦ 500м» нет карты на это место.');
  assert.strictEqual(
    note({}, { health: 'nocover', coverage: null }).text,
    'У «ГГЦ 500м» нет карты на это место — попробуйте ГГЦ 250м или ГГЦ 1км.'
  );
  assert.strictEqual(
    plain(M.rowNote({}, { label: 'ГГЦ 1км' }, { health: 'nocover', coverage: null })).text,
    'У «ГГЦ 1км» нет карты на это место — попробуйте ГГЦ 250м.'
  );
  assert.strictEqual(
    plain(M.rowNote({}, { label: 'OSM' }, { health: 'nocover' })).text,
    'У «OSM» нет карты на это место.'
  );
  assert.strictEqual(note({}, { health: 'error', error: 'сбой' }).text, 'Ошибка: сбой');
  assert.strictEqual(note({}, { health: 'error' }).text, 'Нет тайлов (сеть или источник) — нижние карты видны.');
  assert.deepStrictEqual(['+30%', '-5%', '0%'], [0.3, -0.05, 0].map(M.adjustLabel));
});
