'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modelPage } = require('./objects_page');

let f;
test.before(async () => {
  f = await modelPage();
});

test('parseCoordinateInput reads degrees, minutes and hemisphere letters', () => {
  const cases = [
    ["55°45.132'N", 'N', 'S', 55.7522],
    ["55°45.132'", 'N', 'S', 55.7522],
    ["55 ° 45.132 ' S", 'N', 'S', -55.7522],
    ['55º45,5', 'N', 'S', 55 + 45.5 / 60],
    ['55,75', 'N', 'S', 55.75],
    ['  55.75  ', 'N', 'S', 55.75],
    ['37.6W', 'E', 'W', -37.6],
    ['37.6 w', 'E', 'W', -37.6],
    ['37.6E', 'E', 'W', 37.6],
    ['-37.6', 'E', 'W', -37.6],
    ['N', 'N', 'S', null],
    ['', 'N', 'S', null],
    [null, 'N', 'S', null],
    ['север', 'N', 'S', null],
    ['55°', 'N', 'S', null],
    ['12abc', 'N', 'S', null],
    ['1,2,3', 'N', 'S', null],
  ];
  for (const [text, pos, neg, want] of cases) {
    const got = f.parseCoordinateInput(text, pos, neg);
    if (want === null) assert.equal(got, null, `${text} is not a coordinate`);
    else assert.ok(Math.abs(got - want) < 1e-4, `${text} → ${got}, want ${want}`);
  }
});

test('formatDm writes degrees and decimal minutes and round-trips through the parser', () => {
  const cases = [
    [55.7522, 'N', 'S', "55°45.132'N"],
    [-37.6, 'E', 'W', "37°36.000'W"],
    [0, 'N', 'S', "0°0.000'N"],
    [59.99999999, 'N', 'S', "60°0.000'N"],
    [NaN, 'N', 'S', ''],
  ];
  for (const [v, pos, neg, want] of cases) assert.equal(f.formatDm(v, pos, neg), want);
  for (const v of [55.123456, -12.987654, 0.0001, 179.99]) {
    const back = f.parseCoordinateInput(f.formatDm(v, 'E', 'W'), 'E', 'W');
    assert.ok(Math.abs(back - v) < 1e-5, `${v} → ${back}`);
  }
});

test('the track coordinate rule refuses unreadable, out-of-range and 0,0 points', () => {
  const ok = [
    ['55.5', '37,25', 55.5, 37.25],
    [' -89.9 ', '179.9', -89.9, 179.9],
    [55, 0, 55, 0],
    ['1e-3', '2', 0.001, 2],
  ];
  for (const [a, b, la, lo] of ok) assert.deepEqual({ ...f.parseTrackLatLng(a, b) }, { lat: la, lng: lo });
  const bad = [
    ['', '37'],
    ['91', '0'],
    ['0', '-181'],
    ['0', '0'],
    ['1e-13', '0'],
    ['abc', '3'],
    [null, 3],
    ['NaN', '1'],
    [Infinity, 1],
    ['0x10', '1'],
  ];
  for (const [a, b] of bad) assert.equal(f.parseTrackLatLng(a, b), null, `${a}, ${b}`);
});

test('OziExplorer colour numbers convert both ways', () => {
  assert.equal(f.hexToOziColor('#4a8adf'), 14649930);
  assert.equal(f.oziColorToHex(14649930), '#4a8adf');
  assert.equal(f.oziColorToHex('14649930'), '#4a8adf');
  assert.equal(f.hexToOziColor('#FF0000'), 255);
  assert.equal(f.hexToOziColor('red'), 255);
  assert.equal(f.hexToOziColor('#abc'), 255);
  assert.equal(f.oziColorToHex('0'), '#000000');
  for (const bad of ['', '-1', '1.5', 'abc', null, -3, 2.5]) assert.equal(f.oziColorToHex(bad), null, String(bad));
  for (const c of ['#000000', '#ffffff', '#123456', '#df7a4a']) assert.equal(f.oziColorToHex(f.hexToOziColor(c)), c);
});

test('metadata rules: creation, change, source and sync times', () => {
  const now = '2024-05-01T10:00:00.000Z';
  let n = 0;
  const newId = () => 'wp-new' + ++n;
  const cases = [
    // [stored, touch, expected]
    [{}, false, { id: 'wp-new1', createdAt: now, updatedAt: now, source: 'desktop', syncedAt: null }],
    [
      { id: 'wp-a', updatedAt: '2024-01-02T00:00:00Z' },
      false,
      {
        id: 'wp-a',
        createdAt: '2024-01-02T00:00:00.000Z',
        updatedAt: '2024-01-02T00:00:00.000Z',
        source: 'desktop',
        syncedAt: null,
      },
    ],
    [
      {
        id: 'wp-b',
        createdAt: '2024-01-01',
        updatedAt: 'junk',
        source: 'android',
        syncedAt: '2024-02-01T00:00:00.000Z',
      },
      false,
      {
        id: 'wp-b',
        createdAt: '2024-01-01T00:00:00.000Z',
        updatedAt: '2024-01-01T00:00:00.000Z',
        source: 'android',
        syncedAt: '2024-02-01T00:00:00.000Z',
      },
    ],
    [
      { id: 'wp-c', createdAt: 'x', updatedAt: '', source: 'android', syncedAt: '2024-02-01T00:00:00.000Z' },
      true,
      { id: 'wp-c', createdAt: now, updatedAt: now, source: 'desktop', syncedAt: null },
    ],
  ];
  for (const [stored, touch, want] of cases) {
    const got = f.applyObjectMeta({ ...stored }, { touch, now, newId });
    assert.deepEqual({ ...got }, want);
  }
  const gpx = f.applyObjectMeta({ id: 'gpx-1', importedAt: '2023-03-03T03:03:03Z' }, { now, importedAt: true });
  assert.equal(gpx.createdAt, '2023-03-03T03:03:03.000Z');
  const track = f.applyObjectMeta({ id: 'seven' }, { now, newId: () => 7, idValid: Number.isInteger });
  assert.equal(track.id, 7);
});

test('entity ids end in eight base-36 characters and generated names skip names in use', () => {
  const id = f.objEntityId('wp');
  assert.match(id, /^wp-[0-9a-z]+-[0-9a-z]{8}$/);
  assert.equal(f.nextFreeWaypointNumber(3, ['Точка 3', 'Точка 4']), 5);
  assert.equal(f.nextFreeWaypointNumber(3, ['Точка 4']), 3);
  assert.equal(f.nextFreeWaypointNumber(1, []), 1);
  assert.equal(f.cutWaypointName('  Очень длинное название точки  '), 'Очень длинное на');
  assert.equal(
    f.cutWaypointName('🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁🏁').length,
    32,
    'cut by characters, not UTF-16 units'
  );
  // A name field: the limit holds for what is typed, never for a name that came longer.
  const long = 'Стоянка у старого моста через реку';
  for (const [text, shown, name, want] of [
    [long, long, long, long],
    [' ' + long, ' ' + long, ' ' + long, ' ' + long],
    ['Новое название для стоянки', 'wp1', 'wp1', 'Новое название д'],
    ['Стоянка у моста через реку и дальше', long, long, 'Стоянка у моста через реку и дальш'],
    ['', long, long, long],
    ['Новое', null, long, 'Новое'],
  ])
    assert.equal(f.editedWaypointName(text, shown, name), want, text);
  assert.equal(f.parseRadiusInput('', 30), 30);
  assert.equal(f.parseRadiusInput('-5', 30), 0);
  assert.equal(f.parseRadiusInput('12.7', 30), 12);
  assert.equal(f.parseRadiusInput('abc', 0), 0);
});

test('waypoint table: sorting keys, search and distance texts', () => {
  const row = (num, name, lat, lng, dist, desc) => ({ data: { num, name, lat, lng, desc: desc || '' }, dist });
  const rows = [row(10, 'КП 10', 55, 37, 500), row(2, 'кп 2', 56, 36, 20), row(3, 'Ёлка', 56, 35, 9000)];
  const names = (list) => list.map((r) => r.data.name);
  assert.deepEqual(names(f.sortWptRows(rows, 'num')), ['кп 2', 'Ёлка', 'КП 10']);
  assert.deepEqual(names(f.sortWptRows(rows, 'num', true)), ['КП 10', 'Ёлка', 'кп 2']);
  assert.deepEqual(names(f.sortWptRows(rows, 'name')), ['Ёлка', 'кп 2', 'КП 10']);
  assert.deepEqual(names(f.sortWptRows(rows, 'coords')), ['Ёлка', 'кп 2', 'КП 10']);
  assert.deepEqual(names(f.sortWptRows(rows, 'dist')), ['кп 2', 'КП 10', 'Ёлка']);
  assert.ok(f.wptMatchesSearch({ name: 'Родник', desc: '' }, '  РОД '));
  assert.ok(f.wptMatchesSearch({ name: 'x', desc: 'чистая вода' }, 'вода'));
  assert.ok(!f.wptMatchesSearch({ name: 'x', desc: '' }, 'вода'));
  const dist = [
    [0, '0 м'],
    [999.4, '999 м'],
    [1000, '1.0 км'],
    [9949, '9.9 км'],
    [10000, '10 км'],
    [123456, '123 км'],
  ];
  for (const [m, want] of dist) assert.equal(f.formatWptDistance(m), want);
});

test('distances and bearings on the sphere', () => {
  const d = f.haversineMeters({ lat: 55, lng: 37 }, { lat: 55.001, lng: 37 });
  assert.ok(Math.abs(d - 111.19) < 0.05, String(d));
  const cases = [
    [{ lat: 0, lng: 0 }, { lat: 1, lng: 0 }, 0],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 90],
    [{ lat: 0, lng: 0 }, { lat: -1, lng: 0 }, 180],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: -1 }, 270],
  ];
  for (const [a, b, want] of cases) assert.ok(Math.abs(f.calcBearing(a, b) - want) < 1e-9);
});

test('element-drawn waypoint labels: each keeps its place unless it meets one kept before it or an obstacle', async () => {
  const { labelsToHide } = await import(
    require('node:path').join(__dirname, '..', '..', 'ui/objects/label-clearance.js')
  );
  const b = (left, top, w = 40, h = 14) => ({ left, top, right: left + w, bottom: top + h });
  const rows = [
    ['apart', [b(0, 0), b(50, 0), b(0, 20)], [], []],
    ['a heap: only the first keeps its label', [b(0, 0), b(5, 3), b(10, 6)], [], [1, 2]],
    ['the second of a pair is left out, the third clear of the first stays', [b(0, 0), b(30, 0), b(45, 0)], [], [1]],
    ['edges that touch do not meet', [b(0, 0), b(40, 0)], [], []],
    ['under a checkpoint label or the player cursor', [b(0, 0), b(100, 0)], [b(90, 5, 20, 20)], [1]],
  ];
  for (const [name, labels, obstacles, want] of rows) assert.deepEqual(labelsToHide(labels, obstacles), want, name);
});
