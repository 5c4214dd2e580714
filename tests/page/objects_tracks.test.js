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

// n points eastwards along the equator-ish line at lat 55, 0.001° apart.
const line = (n, lat0) =>
  Array.from({ length: n }, (_, i) => ({ lat: lat0 === undefined ? 55 : lat0, lng: 37 + i * 0.001 }));
const plain = (v) => JSON.parse(JSON.stringify(v));
const breaksOf = (t) => t.points.map((_, i) => i).filter((i) => f.isTrackSegStart(t, i));

test('pieces: breaks split the line, and lengths never cross a break', () => {
  const t = { points: line(6), pointsData: [{}, {}, {}, { seg: 1 }, {}, {}] };
  const pieces = f.trackLatLngs(t);
  assert.equal(pieces.length, 2);
  deq(
    pieces.map((p) => p.length),
    [3, 3]
  );
  const whole = { points: line(6), pointsData: [] };
  deq(f.trackLatLngs(whole), whole.points, 'a track without breaks is one list');
  const step = f.haversineMeters(t.points[0], t.points[1]) / 1000;
  assert.ok(Math.abs(f.trackLen(t) - 4 * step) < 1e-9);
  assert.ok(Math.abs(f.trackLen(whole) - 5 * step) < 1e-9);
  assert.ok(Math.abs(f.trackDistanceToPoint(t, 5) - 5 * step) < 1e-9, 'distance from start counts the break');
  const first = { points: line(3), pointsData: [{ seg: 1 }, {}, {}] };
  assert.equal(f.isTrackSegStart(first, 0), false, 'the first point never starts a piece');
});

test('reversing moves a break before point i to before point n − i', () => {
  const cases = [
    [10, [3], [7]],
    [10, [1, 5], [5, 9]],
    [4, [], []],
    [6, [2, 4], [2, 4]],
  ];
  for (const [n, breaks, want] of cases) {
    const data = Array.from({ length: n }, (_, i) => (breaks.includes(i) ? { seg: 1, ele: i } : { ele: i }));
    const r = f.reverseTrackPart(line(n), data);
    const t = { points: r.points, pointsData: r.data };
    deq(breaksOf(t), want, `n=${n} breaks ${breaks}`);
    deq(
      r.data.map((d) => d.ele),
      Array.from({ length: n }, (_, i) => n - 1 - i)
    );
    const twice = f.reverseTrackPart(r.points, r.data);
    deq(breaksOf({ points: twice.points, pointsData: twice.data }), breaks, 'reversing twice gives the breaks back');
  }
  deq([...f.reverseTrackPart(line(3), []).data], []);
});

test('geometry snapshots copy points and data and restore metadata exactly', () => {
  const t = {
    points: line(3),
    pointsData: [{ ele: 1 }, null, { seg: 1 }],
    updatedAt: 'u1',
    source: 'android',
    syncedAt: 's1',
    color: '#111111',
    width: 4,
    pointSize: 2,
  };
  const snap = f.snapshotTrackFullState(t);
  deq(plain(snap.pointsData), [{ ele: 1 }, {}, { seg: 1 }]);
  t.points[0].lat = 1;
  t.pointsData[0].ele = 99;
  Object.assign(t, { updatedAt: 'u2', source: 'desktop', syncedAt: null, color: '#222222', width: 8, pointSize: 0 });
  f.restoreTrackGeometryData(t, snap);
  assert.equal(t.points[0].lat, 55);
  assert.equal(t.pointsData[0].ele, 1);
  deq([t.updatedAt, t.source, t.syncedAt, t.color, t.width, t.pointSize], ['u1', 'android', 's1', '#111111', 4, 2]);
  const geo = f.snapshotTrackGeometry({ points: line(2), pointsData: [], syncedAt: undefined });
  deq(plain(geo.pointsData), []);
  assert.equal(geo.source, 'desktop');
  assert.equal(geo.syncedAt, null);
});

test('marker decision: drawn and reshaped tracks show everything, large ones only close up', () => {
  const t = (n, extra) => ({ points: line(n), pointSize: 3, visible: true, ...extra });
  const cases = [
    [t(10, { visible: false }), { special: true, globalLoad: 0, zoom: 20 }, 'none'],
    [t(5000), { special: true, globalLoad: 0, zoom: 3 }, 'all'],
    [t(10, { pointSize: 0 }), { special: false, globalLoad: 0, zoom: 18 }, 'none'],
    [t(600), { special: false, globalLoad: 600, zoom: 5 }, 'all'],
    [t(601), { special: false, globalLoad: 601, zoom: 16.9 }, 'none'],
    [t(601), { special: false, globalLoad: 601, zoom: 17 }, 'view'],
    [t(100), { special: false, globalLoad: 1201, zoom: 10 }, 'none'],
    [t(100), { special: false, globalLoad: 1200, zoom: 10 }, 'all'],
  ];
  for (const [track, ctx, want] of cases) assert.equal(f.trackMarkerMode(track, ctx), want, JSON.stringify(ctx));
  const tracks = [t(700), t(400), t(900, { visible: false }), t(300, { pointSize: 0 }), t(200)];
  assert.equal(
    f.trackMarkerGlobalLoad(tracks, (x) => x === tracks[0]),
    600
  );
  assert.equal(f.trackMarkerRadius({ pointSize: 3 }, true, 6), 6);
  assert.equal(f.trackMarkerRadius({ pointSize: 9 }, true, 6), 9);
  assert.equal(f.trackMarkerRadius({ pointSize: 3 }, false, 6), 3);
  assert.equal(f.trackPointHitRadius('x'), 12);
  assert.equal(f.trackPointHitRadius(14), 20);
  assert.equal(f.clampEditPointSize(40), 14);
});

test('pixel hit tests: segments outside the box are skipped, long and flat segments are hit', () => {
  // Pixel space equals lat/lng scaled: x = lng * 1000, y = -lat * 1000.
  const project = (p) => ({ x: p.lng * 1000, y: -p.lat * 1000 });
  const box = (c, r) => ({
    south: c.lat - r / 1000,
    north: c.lat + r / 1000,
    west: c.lng - r / 1000,
    east: c.lng + r / 1000,
  });
  const longFlat = {
    points: [
      { lat: 1, lng: -50 },
      { lat: 1, lng: 50 },
    ],
  };
  const cursor = { lat: 1.004, lng: 0 };
  const hit = f.nearestTrackSegment(longFlat, project(cursor), box(cursor, 9), project, 8);
  assert.ok(hit && Math.abs(hit.dist - 4) < 1e-6, 'a flat segment whose ends lie far outside is hit');
  assert.equal(f.nearestTrackSegment(longFlat, project(cursor), box(cursor, 9), project, 3), null);
  const broken = {
    points: [
      { lat: 0, lng: 0 },
      { lat: 0, lng: 0.01 },
      { lat: 0, lng: 0.02 },
    ],
    pointsData: [{}, {}, { seg: 1 }],
  };
  const c2 = { lat: 0.001, lng: 0.019 };
  assert.equal(f.nearestTrackSegment(broken, project(c2), box(c2, 9), project, 8), null, 'no hit across a break');
  const proj = f.projectOntoTrackPixels(
    {
      points: [
        { lat: 0, lng: 0 },
        { lat: 0, lng: 0.01 },
        { lat: 0, lng: 0.02 },
      ],
    },
    project({ lat: 0.002, lng: 0.013 }),
    project
  );
  assert.equal(proj.index, 1);
  assert.ok(Math.abs(proj.t - 0.3) < 1e-9);
  assert.equal(proj.nearestIdx, 1);
  assert.ok(Math.abs(proj.dist - 2) < 1e-9);
  const zero = f.projectPointOnSegment({ x: 3, y: 4 }, { x: 0, y: 0 }, { x: 0, y: 0 });
  deq([zero.t, zero.dist], [0, 5]);
  const pt = f.nearestTrackPoint(
    {
      points: [
        { lat: 0, lng: 0 },
        { lat: 0, lng: 0.005 },
        { lat: 0, lng: 0.006 },
      ],
    },
    project({ lat: 0, lng: 0.0055 }),
    null,
    project,
    12
  );
  assert.equal(pt.idx, 1, 'first of two equally near points');
});

test('an inserted point takes interpolated time and elevation; a track without data stays without', () => {
  const d = f.interpolateTrackPointData(
    { ele: 100, time: '2024-01-01T10:00:00Z', hr: 100 },
    { ele: 200, time: '2024-01-01T11:00:00Z' },
    0.25
  );
  deq(plain(d), { ele: 125, time: '2024-01-01T10:15:00.000Z' });
  deq(plain(f.interpolateTrackPointData({ ele: 1, time: 'x' }, { time: '2024-01-01T11:00:00Z' }, 0.5)), {});
  const t = { points: line(3), pointsData: [{ ele: 0 }, { ele: 10 }, { ele: 20 }] };
  assert.equal(f.insertTrackPointData(t, 1, { lat: 55, lng: 37.0015 }, 0.5), 2);
  deq(
    t.pointsData.map((x) => x.ele),
    [0, 10, 15, 20]
  );
  const bare = { points: line(3), pointsData: [] };
  f.insertTrackPointData(bare, 0, { lat: 55, lng: 37.0005 }, 0.5);
  assert.equal(bare.points.length, 4);
  assert.equal(bare.pointsData.length, 0);
});

test('deleting the first point of a piece moves the break to the next point', () => {
  const t = { points: line(6), pointsData: [{}, {}, {}, { seg: 1 }, {}, {}] };
  f.deleteTrackPointData(t, 3);
  deq(breaksOf(t), [3]);
  assert.equal(t.points.length, 5);
  const t2 = { points: line(4), pointsData: [{}, { seg: 1 }, {}, {}] };
  f.deleteTrackPointData(t2, 0);
  deq(breaksOf(t2), [], 'the new first point carries no break');
});

test('split then join gives the original back; the joint is one shared point', () => {
  const pts = line(10);
  const data = pts.map((_, i) => (i === 7 ? { seg: 1, ele: i } : { ele: i }));
  const orig = { points: pts, pointsData: data };
  assert.equal(f.splitTrackData(orig, 0), null);
  assert.equal(f.splitTrackData(orig, 9), null);
  const s = f.splitTrackData(orig, 4);
  assert.equal(s.first.points.length, 5);
  assert.equal(s.second.points.length, 6);
  assert.equal(s.second.pointsData[0].seg, 0, 'the second part starts without a break');
  deq(breaksOf({ points: s.second.points, pointsData: s.second.pointsData }), [3], 'later breaks stay');
  const a = { points: s.first.points, pointsData: s.first.pointsData };
  const b = { points: s.second.points, pointsData: s.second.pointsData };
  const j = f.joinTracksData(a, b);
  assert.equal(j.shared, true);
  deq(plain(j.points), plain(pts));
  deq(
    j.pointsData.map((d) => d.ele),
    data.map((d) => d.ele)
  );
  deq(breaksOf({ points: j.points, pointsData: j.pointsData }), [7]);
  const bare = f.splitTrackData({ points: line(5), pointsData: [] }, 2);
  deq([bare.first.pointsData.length, bare.second.pointsData.length], [0, 0]);
});

test('join pairings: the nearest ends decide, b reversed or first as needed', () => {
  const A = [
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0.01 },
  ];
  const cases = [
    [
      'end a → start b',
      [
        { lat: 0, lng: 0.02 },
        { lat: 0, lng: 0.03 },
      ],
      0,
      [0, 0.01, 0.02, 0.03],
    ],
    [
      'end a → end b',
      [
        { lat: 0, lng: 0.03 },
        { lat: 0, lng: 0.02 },
      ],
      1,
      [0, 0.01, 0.02, 0.03],
    ],
    [
      'start a → end b',
      [
        { lat: 0, lng: -0.02 },
        { lat: 0, lng: -0.01 },
      ],
      2,
      [-0.02, -0.01, 0, 0.01],
    ],
    [
      'start a → start b',
      [
        { lat: 0, lng: -0.01 },
        { lat: 0, lng: -0.02 },
      ],
      3,
      [-0.02, -0.01, 0, 0.01],
    ],
  ];
  for (const [name, B, mode, lngs] of cases) {
    const j = f.joinTracksData({ points: A, pointsData: [] }, { points: B, pointsData: [] });
    assert.equal(j.mode, mode, name);
    deq(
      j.points.map((p) => p.lng),
      lngs,
      name
    );
    assert.equal(j.pointsData.length, 0);
    assert.equal(j.shared, false);
    assert.ok(j.gap > 1100 && j.gap < 1120, String(j.gap));
  }
  // Start to start with breaks in b: b is reversed with its breaks.
  const b = {
    points: [
      { lat: 0, lng: -0.001 },
      { lat: 0, lng: -0.002 },
      { lat: 0, lng: -0.003 },
      { lat: 0, lng: -0.004 },
    ],
    pointsData: [{}, {}, { seg: 1 }, {}],
  };
  const j = f.joinTracksData({ points: A, pointsData: [{ ele: 5 }, { ele: 6 }] }, b);
  assert.equal(j.mode, 3);
  deq(
    j.points.map((p) => p.lng),
    [-0.004, -0.003, -0.002, -0.001, 0, 0.01]
  );
  deq(breaksOf({ points: j.points, pointsData: j.pointsData }), [2], 'b’s break, reversed');
  assert.equal(j.pointsData[4].ele, 5, 'data of a follows, missing data of the other side became empty entries');
  assert.equal(f.formatJoinGap(640.4), '640 м');
  assert.equal(f.formatJoinGap(1234), '1.23 км');
});

test('colour for new objects, widths, durations and the point window text', () => {
  const pal = [...f.TRACK_PALETTE];
  assert.equal(f.pickNewObjectColor(1, pal, 'palette', '#000000'), '#df4a4a');
  assert.equal(f.pickNewObjectColor(9, pal, 'palette', ''), '#df4a4a');
  assert.equal(f.pickNewObjectColor(0, pal, 'palette', ''), '#df4a4a');
  assert.equal(f.pickNewObjectColor(3, pal, 'fixed', '#abcdef'), '#abcdef');
  assert.equal(f.pickNewObjectColor(3, pal, 'fixed', ''), '#4a8adf');
  assert.equal(f.clampTrackWidth(20), 8);
  assert.equal(f.clampTrackWidth('x'), 3);
  assert.equal(f.clampTrackPointSize(-2), 0);
  assert.equal(f.formatTrackDuration(65 * 60000), '1ч 5мин');
  assert.equal(f.formatTrackDuration(59.4 * 60000), '59 мин');
  const t = {
    id: 4,
    name: '<b>x</b>',
    points: [
      { lat: 55, lng: 37 },
      { lat: 55, lng: 37.01 },
    ],
    pointsData: [
      { time: '2024-01-01T10:00:00Z' },
      { time: '2024-01-01T10:30:00Z', ele: 12.34, speed: 2, name: '"q"', hr: 120 },
    ],
  };
  assert.match(f.trackDurationLine(t), /^⏱ 30 мин {2}· {2}⚡ \d+\.\d км\/ч$/);
  assert.equal(f.trackDurationLine({ points: t.points, pointsData: [{}, {}] }), '');
  const html = f.formatTrackPointTooltip(t, 1);
  assert.ok(html.includes('&lt;b&gt;x&lt;/b&gt;'), 'the name is escaped');
  assert.ok(html.includes('Имя: &quot;q&quot;'));
  for (const part of [
    '<b>Точка:</b> 2 из 2',
    'Lat: 55.000000',
    'Высота: 12.3 м',
    'Скорость: 7.2 км/ч',
    'Пульс: 120 уд/мин',
    'От старта: 0.64 км',
  ]) {
    assert.ok(html.includes(part), part);
  }
  const first = f.formatTrackPointTooltip({ id: 7, name: ' ', points: t.points, pointsData: [] }, 0);
  assert.ok(first.includes('<b>Трек #7</b>'));
  assert.ok(first.includes('Время: нет данных в треке'));
  assert.ok(!first.includes('От старта'));
});

// Point data as files and edits leave it: breaks (also `seg: 0` and a
// truthy mark other than 1), lists shorter or longer than the points, empty
// entries, none at all, a mark on the first entry.
const UNDO_DATA = {
  'parallel, with odd marks': (n) =>
    Array.from({ length: n }, (_, i) => ({
      ele: i,
      ...(i === 2 ? { seg: 1 } : i === 3 ? { seg: 0 } : i === 5 ? { seg: true } : {}),
    })),
  'shorter than the points': (n) =>
    Array.from({ length: n - 3 }, (_, i) => ({ ele: i, ...(i === 4 ? { seg: 1 } : {}) })),
  'longer than the points': (n) =>
    Array.from({ length: n + 2 }, (_, i) => ({ ele: i, ...(i === 6 ? { seg: 1 } : {}) })),
  'with empty entries': (n) =>
    Array.from({ length: n }, (_, i) => (i === 1 || i === 6 ? null : { ele: i, ...(i === 7 ? { seg: 1 } : {}) })),
  'a mark on the first entry': (n) =>
    Array.from({ length: n }, (_, i) => ({ ele: i, ...(i === 0 || i === 4 ? { seg: 1 } : {}) })),
  none: () => [],
};

// Each edit with its undo, the record made by the edit.
const UNDO_EDITS = (n) => [
  ['reverse', (t) => f.reverseTrackLists(t), (t, r) => f.unreverseTrackLists(t, r)],
  ['trim', (t) => f.trimTrackLists(t, 2, n - 3), (t, r) => f.untrimTrackLists(t, r)],
  ...Array.from({ length: n }, (_, i) => [
    `delete ${i}`,
    (t) => f.deleteTrackPointData(t, i),
    (t, r) => f.restoreDeletedTrackPoint(t, r),
  ]),
  ...Array.from({ length: n - 1 }, (_, i) => [
    `insert after ${i}`,
    (t) => {
      const dataAt = f.insertedDataIndex(t, i + 1);
      return { at: f.insertTrackPointData(t, i, { lat: 56, lng: 38 }, 0.5), dataAt };
    },
    (t, r) => f.removeInsertedTrackPoint(t, r.at, r.dataAt),
  ]),
  ...Array.from({ length: n - 2 }, (_, i) => [
    `split at ${i + 1}`,
    (t) => {
      const m = t.pointsData.length;
      const extra = m > t.points.length ? t.pointsData.slice(t.points.length) : null;
      const parts = f.splitTrackData(t, i + 1);
      t.points = parts.first.points;
      if (m) t.pointsData = parts.first.pointsData;
      return { second: parts.second, m, extra };
    },
    (t, r) => f.unsplitTrackData(t, r.second, r.m, r.extra),
  ]),
];

test('undo records give back the very objects and lists each edit changed, whatever the point data', () => {
  const n = 10;
  for (const [kind, makeData] of Object.entries(UNDO_DATA)) {
    for (const [edit, apply, undo] of UNDO_EDITS(n)) {
      const t = { points: line(n), pointsData: makeData(n) };
      const before = { points: t.points.slice(), data: t.pointsData.slice(), text: JSON.stringify(t) };
      const rec = apply(t);
      assert.notEqual(JSON.stringify(t), before.text, `${kind}, ${edit}: the edit changes the track`);
      undo(t, rec);
      assert.equal(JSON.stringify(t), before.text, `${kind}, ${edit}: the lists as they were`);
      assert.ok(
        t.points.length === before.points.length && t.points.every((p, i) => p === before.points[i]),
        `${kind}, ${edit}: the same point objects`
      );
      assert.ok(
        t.pointsData.length === before.data.length && t.pointsData.every((d, i) => d === before.data[i]),
        `${kind}, ${edit}: the same data entries`
      );
    }
  }
});

test('reversing into lists of the same objects gives what a reversed copy gives, copying only entries whose mark moves', () => {
  for (const [kind, makeData] of Object.entries(UNDO_DATA)) {
    const t = { points: line(10), pointsData: makeData(10) };
    const data = t.pointsData.slice();
    const want = f.reverseTrackPart(t.points, t.pointsData);
    const rec = f.reverseTrackLists(t);
    deq(t.points, want.points, kind);
    deq(t.pointsData.length ? t.pointsData : [], want.data, kind);
    const shared = t.pointsData.filter((d) => data.includes(d)).length;
    assert.equal(
      shared + rec.replaced.length,
      Math.min(data.length, 10),
      `${kind}: every entry is either the same object or recorded`
    );
  }
});
