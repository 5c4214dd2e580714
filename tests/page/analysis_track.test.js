'use strict';
// Figures of the track analysis on hand-made tracks along the equator, where
// one metre east is a fixed step of longitude.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
// The figures, the charts' axes and the colour ramp, as one namespace.
const load = () =>
  Promise.all(['calc', 'chart', 'ramp'].map((m) => import(path.join(ROOT, `ui/analysis/track-analysis-${m}.js`)))).then(
    (ms) => Object.assign({}, ...ms)
  );
const { speedByDefinition, slopeByDefinition } = require('./lib/analysis-definitions');

const M_PER_DEG = (6371000 * Math.PI) / 180;
const T0 = Date.UTC(2024, 5, 1, 8, 0, 0);

// steps: [seconds, metres east, elevation?]; the first point is at 0 m, T0.
function walk(steps, opts = {}) {
  const points = [{ lat: 0, lng: 0 }];
  const data = [{ time: opts.noTime ? undefined : new Date(T0).toISOString(), ele: opts.ele0 }];
  let m = 0;
  let t = T0;
  for (const [sec, dm, ele, extra] of steps) {
    m += dm;
    t += sec * 1000;
    points.push({ lat: 0, lng: m / M_PER_DEG });
    data.push({ time: opts.noTime ? undefined : new Date(t).toISOString(), ele, ...(extra || {}) });
  }
  return { points, data };
}
const repeat = (n, step) => Array.from({ length: n }, () => step);
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b}`);

test('moving time, stops and recording gaps', async () => {
  const c = await load();
  // 12 km/h is 33.33 m per 10 s.
  const go = (n) => repeat(n, [10, 100 / 3]);
  const halt = (n) => repeat(n, [10, 0]);
  const cases = [
    // name, steps, stops listed (s), moving (s), stopped (s)
    ['a five-minute stop between two rides', [...go(60), ...halt(30), ...go(60)], [300], 1200, 300],
    ['a 59 s halt is no stop but counts as stopped', [...go(30), [59, 0], ...go(30)], [], 600, 59],
    ['a one-minute halt is listed', [...go(30), [60, 0], ...go(30)], [60], 600, 60],
    ['a 10-minute gap at 3 km/h stands', [...go(30), [600, 500], ...go(30)], [600], 600, 600],
    ['a 10-minute gap at 5 km/h moves', [...go(30), [600, 5000 / 6], ...go(30)], [], 1200, 0],
    ['a stop at the end closes at the last point', [...go(30), ...halt(12)], [120], 300, 120],
  ];
  for (const [name, steps, stops, moving, stopped] of cases) {
    const t = walk(steps);
    const s = c.series(t.points, t.data);
    const a = c.stats(s, 0, s.n - 1);
    assert.deepEqual(
      a.stops.map((x) => x.durMs / 1000),
      stops,
      name
    );
    near(a.movingMs / 1000, moving, 1e-6, name + ' moving');
    near(a.stoppedMs / 1000, stopped, 1e-6, name + ' stopped');
    near(a.totalMs, a.movingMs + a.stoppedMs, 1e-6, name + ' total');
  }
  const t = walk([...go(60), ...halt(30), ...go(60)]);
  const a = c.stats(c.series(t.points, t.data), 0, 1000);
  near(a.movingKmh, 12, 1e-6, 'speed in motion');
  near(a.avgKmh, (4000 / 1500) * 3.6, 1e-6, 'average over the whole time');
  near(a.maxKmh, 12, 0.01, 'window speed has no peaks');
  assert.equal(a.stops[0].i0, 60, 'the stop starts at the last moving point');
  assert.equal(a.stops[0].i1, 90);
});

test('tracks without usable times give empty values, never NaN or Infinity', async () => {
  const c = await load();
  const base = walk(repeat(20, [10, 30, 100]));
  const cases = {
    'no times': walk(repeat(20, [10, 30, 100]), { noTime: true }),
    'repeated times': { points: base.points, data: base.data.map((d) => ({ ...d, time: new Date(T0).toISOString() })) },
    'times going backwards': {
      points: base.points,
      data: base.data.map((d, i) => ({ ...d, time: new Date(T0 - i * 1000).toISOString() })),
    },
    'unparsable times': { points: base.points, data: base.data.map((d) => ({ ...d, time: 'вчера' })) },
    'a single point': { points: [{ lat: 1, lng: 2 }], data: [{ time: new Date(T0).toISOString(), ele: 5 }] },
    'no points': { points: [], data: [] },
    'times only in the middle': {
      points: base.points,
      data: base.data.map((d, i) => (i === 0 || i === 20 ? { ele: 100 } : d)),
    },
  };
  const numeric = [
    'distM',
    'totalMs',
    'movingMs',
    'stoppedMs',
    'avgKmh',
    'movingKmh',
    'maxKmh',
    'eleMin',
    'eleMax',
    'up',
    'down',
    'climbPct',
    'descentPct',
    'avgSlopePct',
  ];
  for (const [name, t] of Object.entries(cases)) {
    const s = c.series(t.points, t.data);
    assert.equal(s.hasTime, false, name);
    const a = c.stats(s, -5, 1e9);
    for (const k of numeric) assert.ok(a[k] === null || Number.isFinite(a[k]), `${name}: ${k} = ${a[k]}`);
    assert.equal(a.totalMs, null, name + ': no total time');
    assert.deepEqual(a.stops, [], name);
    for (const sp of c.kmSplits(s)) assert.ok(sp.durMs === null && sp.avgKmh === null, name + ': split times');
    // A point's value is none (NaN in the typed series) or a finite number, never an infinity.
    for (const k of ['speed', 'slope'])
      for (let i = 0; i < s.n; i++) {
        const v = c.valueAt(s[k], i);
        assert.ok(v === null || Number.isFinite(v), `${name}: ${k} ${s[k][i]}`);
      }
  }
});

test('a stretch beyond the ends is clamped to the track', async () => {
  const c = await load();
  const t = walk(repeat(10, [10, 50, 100]));
  const s = c.series(t.points, t.data);
  for (const [a, b, want] of [
    [-20, 99, [0, 10]],
    [8, 3, [3, 8]],
    [2.6, 4.4, [3, 4]],
    [NaN, 5, [0, 5]],
    [10, 10, [10, 10]],
  ]) {
    const x = c.stats(s, a, b);
    assert.deepEqual([x.i0, x.i1], want, `${a}..${b}`);
    near(x.distM, (want[1] - want[0]) * 50, 1e-6, `${a}..${b} distance`);
  }
});

test('climb and descent: the 2 m hysteresis over heights smoothed in time', async () => {
  const c = await load();
  const figures = (t) => {
    const a = c.stats(c.series(t.points, t.data), 0, t.points.length - 1);
    return [a.up, a.down];
  };
  // Without times the heights count as they are.
  const plain = [
    [[100, 101, 102, 101, 103, 100, 99, 104], 6, 2],
    [[100, 101, 100, 101, 100, 101, 100, 101], 0, 0],
    [[100, 101.9, 100.1, 101.9], 0, 0],
    [[100, 102, 104, 106, 104, 102], 6, 4],
    [[100, null, 110, null, 90], 10, 20],
  ];
  for (const [eles, up, down] of plain) {
    const [u, d] = figures(
      walk(
        eles.slice(1).map((e) => [10, 20, e]),
        { ele0: eles[0], noTime: true }
      )
    );
    near(u, up, 1e-9, `up of ${eles}`);
    near(d, down, 1e-9, `down of ${eles}`);
  }
  const flat = walk(repeat(5, [10, 20]));
  assert.deepEqual(figures(flat), [null, null], 'no elevations, no gain');

  // One point a second: heights as a device that smooths them gives them keep
  // the figures they have counted as they are, to the tolerance (m).
  const second = (n, ele, opts = {}) =>
    walk(
      Array.from({ length: n }, (_, k) => [1, opts.dm ?? 1, ele(k + 1), k + 1 === opts.seg ? { seg: 1 } : undefined]),
      { ele0: ele(0), noTime: opts.noTime }
    );
  const smooth = [
    ['a steady climb', (i) => 300 + i * 0.25, {}, [900, 0], 1e-6],
    ['a flat track', () => 412, {}, [0, 0], 0],
    ['a smooth hill', (i) => 300 + 150 * Math.sin((i / 3600) * Math.PI), {}, [150, 150], 0.1],
    ['rolling country as a watch records it', (i) => 300 + 20 * Math.sin(i / 200) + 0.05 * i, {}, null, 1],
    [
      'a climb, a break and a descent',
      (i) => (i < 1800 ? 100 + i * 0.2 : 600 - i * 0.1),
      { seg: 1800 },
      [358, 218],
      1e-6,
    ],
  ];
  for (const [name, ele, opts, want, tol] of smooth) {
    const [u, d] = figures(second(3600, ele, opts));
    const [pu, pd] = figures(second(3600, ele, { ...opts, noTime: true }));
    if (want) assert.deepEqual([pu, pd].map(Math.round), want, name + ': as they are');
    near(u, pu, tol, name + ': climb');
    near(d, pd, tol, name + ': descent');
  }
  // A receiver's height error: a few metres that change over a minute or
  // and a half. It is no climb, standing still or on the way up.
  const wander = (i) => 4 * Math.sin(i / 15) + 2.5 * Math.sin(i / 6 + 1) + 1.5 * Math.sin(i / 2.3 + 2);
  const noisy = [
    ['an hour standing still', (i) => 500 + wander(i), { dm: 0 }, [0, 0], 6],
    ['a climb of 300 m in an hour', (i) => 500 + i / 12 + wander(i), {}, [300, 0], 6],
  ];
  for (const [name, ele, opts, [up, down], tol] of noisy) {
    const [u, d] = figures(second(3600, ele, opts));
    near(u, up, tol, name + ': climb');
    near(d, down, tol, name + ': descent');
    const [pu] = figures(second(3600, ele, { ...opts, noTime: true }));
    assert.ok(pu > up + 150, `${name}: as they are the heights climb ${pu} m`);
  }
});

test('slopes over a 60 m window, steepest grades and the average grade', async () => {
  const c = await load();
  // 100 m at +10 % then 100 m at -5 %, a point every 2 m.
  const steps = [...repeat(50, [1, 2, 'up']), ...repeat(50, [1, 2, 'down'])];
  let e = 0;
  const t = walk(
    steps.map(([s, d, k]) => [s, d, (e += k === 'up' ? 0.2 : -0.1)]),
    { ele0: 0 }
  );
  const s = c.series(t.points, t.data);
  near(s.slope[25], 10, 1e-6, 'middle of the climb');
  near(s.slope[75], -5, 1e-6, 'middle of the descent');
  const a = c.stats(s, 0, s.n - 1);
  near(a.climbPct, 10, 1e-6, 'steepest up');
  near(a.descentPct, -5, 1e-6, 'steepest down');
  near(a.avgSlopePct, 2.5, 1e-6, 'average over the stretch');
  // A stop in the middle of a 10 % climb: 40 points at one place weigh as one.
  const climb = [...repeat(25, [1, 2]), ...repeat(40, [1, 0]), ...repeat(25, [1, 2])];
  let h = 0;
  const t2 = walk(
    climb.map(([sec, d]) => [sec, d, (h += d * 0.1)]),
    { ele0: 0 }
  );
  const s2 = c.series(t2.points, t2.data);
  near(s2.slope[45], 10, 1e-6, 'the stop does not bend the slope');
  // A slope needs 30 m of window and two bins.
  const short = walk(repeat(5, [1, 4, 1]), { ele0: 0 });
  const none = c.series(short.points, short.data).slope;
  assert.deepEqual(
    Array.from(none, (_, i) => c.valueAt(none, i)),
    [null, null, null, null, null, null]
  );
});

test('kilometre splits', async () => {
  const c = await load();
  const cases = [
    [25000, 25, 1000],
    [25400, 26, 400],
    [999.5, 1, 999.5],
    [1000.5, 1, 1000],
  ];
  for (const [len, count, lastLen] of cases) {
    const n = Math.round(len / 50);
    const t = walk([...repeat(n - 1, [15, 50]), [15 * ((len - (n - 1) * 50) / 50), len - (n - 1) * 50]]);
    const sp = c.kmSplits(c.series(t.points, t.data));
    assert.equal(sp.length, count, `${len} m`);
    near(sp[sp.length - 1].toM - sp[sp.length - 1].fromM, lastLen, 1e-6, `${len} m last split`);
    assert.deepEqual(
      sp.map((x) => x.km),
      Array.from({ length: count }, (_, i) => i + 1)
    );
    // 50 m per 15 s is 12 km/h, 5 minutes a kilometre.
    near(sp[0].avgKmh, 12, 1e-6, `${len} m speed`);
    if (len >= 1000) near(sp[0].durMs, 300000, 1e-3, `${len} m duration`);
  }
});

test('a track of two pieces: no distance jump, no coloured line across the break', async () => {
  const c = await load();
  const t = walk([...repeat(10, [10, 30, 100]), [10, 5000, 200, { seg: 1 }], ...repeat(10, [10, 30, 300])], {
    ele0: 100,
  });
  t.data.forEach((d, i) => {
    d.ele = i <= 10 ? 100 + i : 300 + i;
  });
  const s = c.series(t.points, t.data);
  assert.equal(s.dist[11], s.dist[10], 'no jump into the second piece');
  near(s.dist[s.n - 1], 600, 1e-6, 'length without the break');
  const runs = c.coloredRuns(s, 'ele');
  assert.ok(runs.length > 0);
  for (const r of runs) assert.ok(!(r.i0 < 11 && r.i1 >= 11), `run ${r.i0}..${r.i1} crosses the break`);
  for (const r of runs) for (let i = r.i0 + 1; i <= r.i1; i++) assert.ok(!s.seg[i]);
  // Ten thousand points of a smooth climb make a few dozen lines.
  const long = walk(
    repeat(9999, [1, 3]).map(([a, b], i) => [a, b, i * 0.05]),
    { ele0: 0 }
  );
  const ls = c.series(long.points, long.data);
  const lr = c.coloredRuns(ls, 'ele');
  assert.ok(lr.length <= 30, `${lr.length} runs`);
  assert.equal(lr[0].i0, 0);
  assert.equal(lr[lr.length - 1].i1, ls.n - 1);
  assert.deepEqual(
    c.coloredRuns(
      c.series(
        t.points,
        t.data.map(() => ({}))
      ),
      'speed'
    ),
    [],
    'no values, no runs'
  );
});

test('ticks, nearest index, time at an index and the colour ramp', async () => {
  const c = await load();
  const ticks = [
    [
      [0, 1234, 4],
      [0, 500, 1000],
    ],
    [
      [-3.2, 7.9, 4],
      [-2, 0, 2, 4, 6],
    ],
    [
      [0, 1, 4],
      [0, 0.2, 0.4, 0.6, 0.8, 1],
    ],
    [
      [0.1, 0.3, 4],
      [0.1, 0.15, 0.2, 0.25, 0.3],
    ],
    [[5, 5, 4], [5]],
    [[7, 3, 4], [7]],
    [
      [0, 25.4, 6],
      [0, 5, 10, 15, 20, 25],
    ],
  ];
  for (const [args, want] of ticks) assert.deepEqual(c.niceTicks(...args), want, String(args));
  // Local time three hours ahead of UTC (offset −180).
  const h = (hh, mm) => Date.UTC(2024, 0, 1, hh, mm);
  const tt = [
    [h(7, 3), h(7, 53), [h(7, 10), h(7, 20), h(7, 30), h(7, 40), h(7, 50)]],
    [h(7, 3), h(17, 3), [h(9, 0), h(11, 0), h(13, 0), h(15, 0), h(17, 0)]],
    [h(7, 3), h(7, 20), [h(7, 5), h(7, 10), h(7, 15), h(7, 20)]],
  ];
  for (const [a, b, want] of tt) assert.deepEqual(c.timeTicks(a, b, -180), want);
  assert.equal(c.timeTicks(h(0, 0), h(0, 0) + 5 * 86400000, 0).length, 6, 'days');
  const near2 = [
    [[0, 10, 20], 5, 0],
    [[0, 10, 20], 5.1, 1],
    [[0, 10, 20], -3, 0],
    [[0, 10, 20], 99, 2],
    [[], 1, -1],
    [[4], 9, 0],
  ];
  for (const [xs, x, want] of near2) assert.equal(c.nearestIndex(xs, x), want, `${xs} ${x}`);
  const t = walk(repeat(4, [10, 10]));
  t.data[2].time = undefined;
  t.data[4].time = undefined;
  t.data[3].time = new Date(T0 + 40000).toISOString();
  const s = c.series(t.points, t.data);
  assert.equal(c.timeAtIndex(s, 2), T0 + 25000, 'interpolated by distance');
  assert.equal(c.timeAtIndex(s, 4), T0 + 40000, 'only an earlier timed point');
  assert.deepEqual(
    [c.rampColor(0), c.rampColor(1), c.rampColor(0.5), c.rampColor('x'), c.rampColor(7)],
    ['hsl(220, 85%, 48%)', 'hsl(0, 85%, 48%)', 'hsl(110, 85%, 48%)', 'hsl(220, 85%, 48%)', 'hsl(0, 85%, 48%)']
  );
  const hundred = Array.from({ length: 100 }, (_, i) => i + 1);
  const ranges = [
    [hundred, [6, 95]],
    [
      [3, 3, 3],
      [3, 4],
    ],
    [[], null],
    [[null, NaN, 'x'], null],
    [
      [...Array(20).fill(1), 9],
      [1, 9],
    ],
    [
      [5, null, 2, Infinity],
      [2, 5],
    ],
  ];
  for (const [v, want] of ranges) assert.deepEqual(c.rampRange(v), want, String(v));
});

test('point times: the quick reading of GPX times agrees with the date parser', async () => {
  const g = await import(path.join(ROOT, 'ui/analysis/geo.js'));
  const texts = [
    '2024-06-01T07:00:00Z',
    '2024-06-01T07:00:00.5Z',
    '2024-06-01T07:00:00.12Z',
    '2024-06-01T07:00:00.999Z',
    '2024-06-01T07:00:00.050Z',
    '2024-06-01T07:00:00.123456Z',
    '2024-06-01T07:00:00.1x3Z',
    '0050-03-01T00:00:00Z',
    '1969-12-31T23:59:59.999Z',
    '2024-02-29T23:59:59Z',
    '2023-02-29T00:00:00Z',
    '2024-06-01T07:00:00+03:00',
    '2024-06-01T24:00:00Z',
    '2024-13-01T00:00:00Z',
    '2024-06-31T00:00:00Z',
    '2024-06-01T07:00:00.Z',
    '1999-12-31T23:59:60Z',
    'вчера',
    '2024-06-01',
    // In this order: the date of the text before is kept for the next one.
    '2024-12-31T23:59:59.999Z',
    '2025-01-01T00:00:00Z',
    '2024-12-31T12:00:00Z',
    '2024-12-31T12:60:00Z',
    '2024-12-31T12:00:00.5Z',
    '1900-02-28T00:00:00Z',
    '1900-02-29T00:00:00Z',
    '2000-02-29T00:00:00Z',
    '2000-02-29T00:00:00+01:00',
  ];
  for (const x of texts) {
    const want = Date.parse(x);
    assert.equal(g.timeMs(x), Number.isFinite(want) ? want : null, x);
  }
  assert.deepEqual(
    [g.timeMs(null), g.timeMs(''), g.timeMs(true), g.timeMs(5), g.timeMs(NaN)],
    [null, null, null, 5, null]
  );
});

test('the chart line keeps the first, lowest, highest and last point of every pixel column', async () => {
  const c = await load();
  const xs = Array.from({ length: 12 }, (_, i) => i);
  const cases = [
    // [values, columns, pieces]
    ['a spike inside a column is kept', [1, 1, 9, 1, 1, 1, 2, 2, 2, 2, 2, 2], 2, [[0, 2, 5, 6, 11]]],
    ['a dip before a peak keeps their order', [5, 0, 8, 5, 5, 5, 5, 5, 5, 5, 5, 5], 2, [[0, 1, 2, 5, 6, 11]]],
    ['every point when there are more columns than points', [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8], 12, [xs]],
    [
      'a missing value breaks the line; a lone point is no piece',
      [1, 2, null, 4, null, 6, 7, NaN, 8, 9, 10, 11],
      12,
      [
        [0, 1],
        [5, 6],
        [8, 9, 10, 11],
      ],
    ],
    ['one column', [2, 7, 1, 3, 3, 3, 3, 3, 3, 3, 3, 4], 1, [[0, 1, 2, 11]]],
  ];
  for (const [what, vals, cols, want] of cases) assert.deepEqual(c.columnPoints(xs, vals, 0, 11, cols), want, what);
  // A long track: never more than four points a column, every extreme kept.
  const n = 100000;
  const long = Array.from({ length: n }, (_, i) => Math.sin(i / 50) * 100 + (i === 54321 ? 500 : 0));
  const lx = Array.from({ length: n }, (_, i) => i * 3);
  const pieces = c.columnPoints(lx, long, 0, lx[n - 1], 800);
  assert.equal(pieces.length, 1);
  assert.ok(pieces[0].length <= 4 * 800, `${pieces[0].length} points`);
  assert.ok(pieces[0].includes(54321), 'the single peak is drawn');
  assert.deepEqual([pieces[0][0], pieces[0][pieces[0].length - 1]], [0, n - 1]);
});

test('speeds and slopes agree with their definitions on tracks with stops, gaps and odd times', async () => {
  const c = await load();
  let e = 100;
  const hilly = (n, step, sec) => repeat(n, 0).map((_, i) => [sec, step, (e += Math.sin(i / 4) * step * 0.15)]);
  const cases = {
    'a ride with a stop and a recording gap': walk(
      [...hilly(40, 7, 2), ...repeat(30, [1, 0.3, 120]), [600, 400, 130], ...hilly(40, 9, 1)],
      { ele0: 100 }
    ),
    'short steps, then long ones, in time order': walk(
      [...hilly(60, 0.8, 1), ...hilly(30, 25, 5), ...hilly(20, 2, 1)],
      { ele0: 50 }
    ),
    'recorded speeds between timed points': (() => {
      const t = walk(hilly(50, 5, 1), { ele0: 10 });
      t.data.forEach((d, i) => {
        if (i % 7 === 3) d.speed = 2.5;
      });
      return t;
    })(),
    'a time going backwards and points without times or heights': (() => {
      const t = walk(hilly(60, 6, 2), { ele0: 0 });
      t.data[20].time = new Date(T0).toISOString();
      delete t.data[30].time;
      delete t.data[31].ele;
      t.data[45].time = 'вчера';
      return t;
    })(),
    'two pieces': walk([...hilly(30, 5, 1), [5, 2000, 300, { seg: 1 }], ...hilly(30, 5, 1)], { ele0: 0 }),
    'two points': walk([[10, 40, 104]], { ele0: 100 }),
    'a single point': walk([], { ele0: 100 }),
  };
  for (const [name, t] of Object.entries(cases)) {
    const s = c.series(t.points, t.data);
    for (let i = 0; i < s.n; i++) {
      const want = speedByDefinition(s, t.data[i], i);
      if (Number.isNaN(want)) assert.ok(Number.isNaN(s.speed[i]), `${name}: speed ${i} is ${s.speed[i]}, none wanted`);
      else near(s.speed[i], want, 1e-9, `${name}: speed ${i}`);
      const sl = slopeByDefinition(s, i);
      if (Number.isNaN(sl)) assert.ok(Number.isNaN(s.slope[i]), `${name}: slope ${i} is ${s.slope[i]}, none wanted`);
      else near(s.slope[i], sl, 1e-6, `${name}: slope ${i}`);
    }
    assert.ok(s.n < 3 || [...s.slope].some((v) => Number.isFinite(v)) || name === 'two points', `${name}: some slope`);
  }
});
