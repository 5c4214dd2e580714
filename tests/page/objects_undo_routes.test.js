'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modelPage } = require('./objects_page');

let f;
test.before(async () => {
  f = await modelPage();
});
// Values from the page context are of another realm: compare them as JSON.
const deq = (a, b, m) => assert.deepEqual(JSON.parse(JSON.stringify(a)), JSON.parse(JSON.stringify(b)), m);

// A point `m` metres north of `p` (good enough for the binding distances).
const north = (p, m) => ({ lat: p.lat + m / 111194.93, lng: p.lng });

test('undo stack keeps 50 entries and drops the oldest', () => {
  const stack = [];
  for (let i = 1; i <= 51; i++) f.undoStackPush(stack, { type: 'x', n: i });
  assert.equal(stack.length, 50);
  assert.equal(stack[0].n, 2);
  assert.equal(stack[49].n, 51);
});

test('undo takes the newest entry only: a gone one goes with the gone ones under it, nothing older is returned', () => {
  const kinds = {
    live: { label: 'живое', isGone: () => false },
    gone: { label: 'удалённое', isGone: () => true },
    broken: {
      label: 'сломанное',
      isGone: () => {
        throw new Error('x');
      },
    },
  };
  const n = (top) => top && [top.entry.n, top.gone];
  const cases = [
    // stack (oldest first), what one pop answers, the stack after it
    [
      [
        { type: 'live', n: 1 },
        { type: 'live', n: 2 },
      ],
      [2, false],
      [1],
    ],
    [
      [
        { type: 'live', n: 1 },
        { type: 'unknown', n: 2 },
        { type: 'gone', n: 3 },
        { type: 'broken', n: 4 },
        { type: 'gone', n: 5 },
      ],
      [5, true],
      [1],
    ],
    [
      [
        { type: 'gone', n: 1 },
        { type: 'live', n: 2 },
        { type: 'gone', n: 3 },
      ],
      [3, true],
      [1, 2],
    ],
    [[{ type: 'gone', n: 1 }], [1, true], []],
    [[], null, []],
  ];
  for (const [stack, popped, after] of cases) {
    const label = JSON.stringify(stack.map((e) => e.type));
    deq(n(f.undoStackPeekNewest(stack, kinds)), popped, label + ' peek');
    deq(n(f.undoStackPopNewest(stack, kinds)), popped, label);
    deq(
      stack.map((e) => e.n),
      after,
      label + ' after'
    );
  }
});

test('the undo button names the entry that would be reverted', () => {
  const kinds = { deleteTrack: { label: 'удаление трека', isGone: () => false, detail: (e) => ' «' + e.name + '»' } };
  assert.equal(f.undoEntryTitle({ type: 'deleteTrack', name: 'Трек 1' }, kinds), 'удаление трека «Трек 1»');
});

test('undo through the page stack: tags, token drop, newest-entry removal and the empty toast', async () => {
  const p = await modelPage({ console: { log() {}, warn() {}, error() {} } });
  const reverted = [];
  p.registerUndoKind('t', {
    label: 't',
    isGone: (e) => !!e.gone,
    revert: (e) => reverted.push(e.n),
    tag: (e) => {
      if (e.session) e.sessionToken = e.session;
    },
  });
  for (const e of [
    { type: 't', n: 1 },
    { type: 't', n: 2, session: 'S' },
    { type: 't', n: 3, session: 'S' },
    { type: 't', n: 4, gone: true },
  ])
    p.pushUndo(e);
  assert.equal(p.undoStack.length, 4);
  p.dropUndoEntriesByToken('S');
  deq(
    p.undoStack.map((e) => e.n),
    [1, 4]
  );
  assert.equal(
    p.removeNewestUndoEntry((e) => e.n === 1),
    true
  );
  assert.equal(
    p.removeNewestUndoEntry((e) => e.n === 1),
    false
  );
  p.pushUndo({ type: 't', n: 5 });
  let saves = 0;
  p.registerFeature('session', { saveState: () => saves++ });
  assert.equal(p.undoLastAction(), true);
  deq(reverted, [5]);
  assert.equal(saves, 1);
  const toasts = [];
  p.setToastSink((m) => toasts.push(m));
  assert.equal(p.undoLastAction(), false, 'the gone entry is not applied');
  deq(toasts, ['Нельзя отменить: t — объект с тех пор изменён или удалён']);
  deq(reverted, [5], 'and nothing older in its place');
  assert.equal(p.undoLastAction(), false);
  deq(toasts, ['Нельзя отменить: t — объект с тех пор изменён или удалён', 'Нечего отменять']);
  assert.equal(saves, 1, 'nothing reverted, nothing saved');
});

test('route lists are normalised to the point count', () => {
  const r = {
    points: [
      { lat: 1, lng: 1 },
      { lat: 2, lng: 2 },
      { lat: 3, lng: 3 },
    ],
    labels: ['A', null],
    pointRadii: [5, -1, 'x', 7],
    pointWaypointIds: ['  wp-1 ', '', 12, {}],
  };
  f.normalizeRouteLists(r);
  deq([...r.labels], ['A', 'КП2', 'КП3']);
  deq([...r.pointRadii], [5, 0, 0]);
  deq([...r.pointWaypointIds], ['wp-1', null, '12']);
});

test('control points move and go with their label, radius and waypoint id', () => {
  const mk = () => ({
    points: [
      { lat: 0, lng: 0 },
      { lat: 1, lng: 1 },
      { lat: 2, lng: 2 },
      { lat: 3, lng: 3 },
    ],
    labels: ['A', 'B', 'C', 'D'],
    pointRadii: [1, 2, 3, 4],
    pointWaypointIds: ['a', null, 'c', null],
  });
  const cases = [
    [0, 2, 'BCAD'],
    [3, 0, 'DABC'],
    [1, 99, 'ACDB'],
    [2, -5, 'CABD'],
    [1, 1, 'ABCD'],
  ];
  for (const [from, to, want] of cases) {
    const r = mk();
    const moved = f.moveRoutePointInLists(r, from, to);
    assert.equal(r.labels.join(''), want, `${from}→${to}`);
    assert.equal(moved, want !== 'ABCD');
    for (let i = 0; i < 4; i++) {
      const orig = 'ABCD'.indexOf(r.labels[i]);
      assert.equal(r.pointRadii[i], orig + 1);
      assert.equal(r.points[i].lat, orig);
      assert.equal(r.pointWaypointIds[i], ['a', null, 'c', null][orig]);
    }
  }
  const r = mk();
  assert.equal(f.removeRoutePointInLists(r, 1), true);
  assert.equal(r.labels.join(''), 'ACD');
  assert.equal(r.pointRadii.length, 3);
  assert.equal(
    f
      .routeLen({
        points: [
          { lat: 0, lng: 0 },
          { lat: 0, lng: 1 },
        ],
      })
      .toFixed(2),
    '111.19'
  );
});

test('import binding: label match within 25 m wins at once, else the nearest within 60 m', () => {
  const base = { lat: 55.75, lng: 37.62 };
  const wps = [
    { id: 'near', name: 'другая', ...north(base, 5) },
    { id: 'kp', name: ' КП1 ', ...north(base, 20) },
    { id: 'far', name: 'КП1', ...north(base, 70) },
  ];
  assert.equal(f.findWaypointMatchIndex(wps, base, 'кп1'), 1, 'named within 25 m beats a nearer one');
  const wps30 = [
    { id: 'near', name: 'другая', ...north(base, 10) },
    { id: 'kp', name: 'КП1', ...north(base, 30) },
  ];
  assert.equal(f.findWaypointMatchIndex(wps30, base, 'КП1'), 0, 'at 30 m the nearest wins');
  assert.equal(f.findWaypointMatchIndex([{ id: 'x', name: 'КП1', ...north(base, 61) }], base, 'КП1'), -1);
  const tie = [
    { id: 'a', name: 'a', ...north(base, 10) },
    { id: 'b', name: 'b', ...north(base, 10) },
  ];
  assert.equal(f.findWaypointMatchIndex(tie, base, 'zzz'), 0, 'first on a tie');
});

test('the waypoint of a control point and its radius', () => {
  const base = { lat: 55.75, lng: 37.62 };
  const wps = [
    { id: 'w1', name: 'Родник', radius: 0, ...north(base, 1.5) },
    { id: 'w2', name: 'Мост', radius: 45, ...north(base, 1) },
    { id: 'w3', name: 'Лес', radius: 15, ...north(base, 500) },
  ];
  const route = {
    points: [base, base, north(base, 800), north(base, 3)],
    labels: ['родник', 'x', 'y', 'z'],
    pointRadii: [0, 0, 12, 0],
    pointWaypointIds: [null, null, 'gone', 'w3'],
  };
  assert.equal(f.findWaypointForRoutePointIndex(wps, route, 0), 0, 'label within 2 m');
  assert.equal(f.findWaypointForRoutePointIndex(wps, route, 1), 1, 'nearest within 2 m');
  assert.equal(f.findWaypointForRoutePointIndex(wps, route, 2), -1, 'a bound id that is gone falls back to distance');
  assert.equal(f.findWaypointForRoutePointIndex(wps, route, 3), 2, 'bound id wins over distance');
  const cases = [
    [0, undefined, 30],
    [0, 50, 50],
    [1, undefined, 45],
    [2, undefined, 12],
    [3, 99, 15],
    [0, -3, 30],
    [0, 'x', 30],
  ];
  for (const [i, fb, want] of cases)
    assert.equal(f.routePointRadiusFrom(wps, route, i, fb), want, `point ${i} fallback ${fb}`);
});

test('renaming a waypoint carries over to the control points that refer to it', () => {
  const base = { lat: 55.75, lng: 37.62 };
  const wp = { id: 'w1', name: 'Новое', radius: 40, ...base };
  const other = north(base, 1000);
  const route = {
    points: [north(base, 1.5), north(base, 2.5), other, north(base, 1), north(base, 1.9)],
    labels: ['КП1', 'КП2', 'bound', 'старое', 'чужая'],
    pointRadii: [0, 0, 5, 0, 0],
    pointWaypointIds: [null, null, 'w1', 'w9', 'w9'],
  };
  const untouched = { points: [other, other], labels: ['a', 'b'], pointRadii: [0, 0], pointWaypointIds: [null, null] };
  const changed = f.applyWaypointToRoutes([route, untouched], wp, 'Старое', false);
  assert.equal(changed.length, 1);
  deq([...route.labels], ['Новое', 'КП2', 'Новое', 'Новое', 'чужая']);
  deq([...route.pointWaypointIds], ['w1', null, 'w1', 'w1', 'w9']);
  deq([...route.pointRadii], [0, 0, 5, 0, 0], 'the quick rename leaves radii');
  f.applyWaypointToRoutes([route], wp, 'Новое', true);
  deq([...route.pointRadii], [40, 0, 40, 40, 0], 'the properties window carries the radius');
  assert.equal(f.applyWaypointToRoutes([route], wp, 'Новое', true).length, 0, 'nothing changes twice');
});

test('route snapshots restore every list and the dash rule', () => {
  const r = {
    name: 'М',
    color: '#123456',
    width: 4,
    dashArray: '',
    visible: false,
    points: [{ lat: 1, lng: 2 }],
    labels: ['a'],
    pointRadii: [3],
    pointWaypointIds: ['w'],
    createdAt: 'c',
    updatedAt: 'u',
    source: 's',
    syncedAt: null,
  };
  const snap = f.cloneRouteData(r);
  r.points.push({ lat: 5, lng: 5 });
  r.labels[0] = 'zz';
  r.dashArray = '2 8';
  f.restoreRouteData(r, snap);
  assert.equal(r.points.length, 1);
  assert.equal(r.labels[0], 'a');
  assert.equal(f.routeDashOf(r), '', 'an empty pattern stays solid');
  assert.equal(f.routeDashOf({}), '8 4', 'a record without the member is dashed');
  assert.equal(f.routeWidthOf({ width: 99 }), 8);
  assert.equal(f.routeWidthOf({ width: 'x' }), 3);
});
