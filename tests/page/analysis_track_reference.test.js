'use strict';
// The figures of the track analysis against a plain computation of the same
// definitions over objects and plain arrays, one point at a time, on a table
// of tracks with the cases a recording has: pieces, points without times or
// heights, repeated and backward times, one point. Also what the panel shows
// of them, as text, to the digit.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const { speedByDefinition, slopeByDefinition, climbElevationsByDefinition } = require('./lib/analysis-definitions');
const load = () =>
  Promise.all([
    Promise.all([
      import(path.join(ROOT, 'ui/analysis/track-analysis-calc.js')),
      import(path.join(ROOT, 'ui/analysis/track-analysis-ramp.js')),
    ]).then((ms) => Object.assign({}, ...ms)),
    import(path.join(ROOT, 'ui/analysis/format.js')),
    import(path.join(ROOT, 'ui/analysis/geo.js')),
  ]);

// --- the reference ---------------------------------------------------------------

function num(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return NaN;
  const x = Number(v);
  return Number.isFinite(x) ? x : NaN;
}

function time(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return NaN;
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
  const x = Date.parse(String(v));
  return Number.isFinite(x) ? x : NaN;
}

const ok = (v) => Number.isFinite(v);

function hysteresis(eles) {
  let ref = NaN;
  let up = 0;
  let down = 0;
  for (const e of eles) {
    if (!ok(e)) continue;
    if (!ok(ref)) ref = e;
    // A micrometre short of the step counts as it: sums round off.
    if (e - ref >= 2 - 1e-6) {
      up += e - ref;
      ref = e;
    } else if (ref - e >= 2 - 1e-6) {
      down += ref - e;
      ref = e;
    }
  }
  return ok(ref) ? { up, down } : { up: null, down: null };
}

function reference(haversine, points, data) {
  const n = points.length;
  const dist = [];
  const t = [];
  const ele = [];
  const seg = [];
  for (let i = 0; i < n; i++) {
    const d = data[i] || {};
    seg.push(i > 0 && !!d.seg ? 1 : 0);
    const step = i === 0 || seg[i] ? 0 : haversine(points[i - 1], points[i]);
    dist.push(i === 0 ? 0 : dist[i - 1] + (ok(step) ? step : 0));
    t.push(time(d.time));
    ele.push(num(d.ele));
  }
  const timed = t.filter(ok).length;
  const r = { n, dist, t, ele, seg, hasTime: timed >= 2 && t[n - 1] > t[0] };
  r.timeAt = (i) => {
    if (ok(t[i])) return t[i];
    let a = i;
    while (a >= 0 && !ok(t[a])) a--;
    let b = i;
    while (b < n && !ok(t[b])) b++;
    if (a >= 0 && b < n && dist[b] !== dist[a])
      return t[a] + ((dist[i] - dist[a]) / (dist[b] - dist[a])) * (t[b] - t[a]);
    if (a >= 0) return t[a];
    if (b < n) return t[b];
    return NaN;
  };
  r.speed = [];
  r.slope = [];
  for (let i = 0; i < n; i++) {
    r.speed.push(speedByDefinition(r, data[i], i));
    r.slope.push(slopeByDefinition(r, i));
  }
  r.climbEle = climbElevationsByDefinition(r);
  return r;
}

function extreme(values, better) {
  let best = null;
  for (const v of values) if (ok(v) && (best === null || better(v, best))) best = v;
  return best;
}

function refStats(r, a, b) {
  const { dist, t, ele } = r;
  const idx = [];
  for (let i = a; i <= b; i++) idx.push(i);
  const out = { i0: a, i1: b, points: b - a + 1, distM: dist[b] - dist[a] };
  const withEle = idx.filter((i) => ok(ele[i]));
  const gl = hysteresis(idx.map((i) => r.climbEle[i]));
  out.eleMin = withEle.length ? Math.min(...withEle.map((i) => ele[i])) : null;
  out.eleMax = withEle.length ? Math.max(...withEle.map((i) => ele[i])) : null;
  out.up = gl.up;
  out.down = gl.down;
  out.avgSlopePct = null;
  if (withEle.length) {
    const f = withEle[0];
    const l = withEle[withEle.length - 1];
    const dd = dist[l] - dist[f];
    if (dd !== 0) out.avgSlopePct = ((ele[l] - ele[f]) / dd) * 100;
  }
  out.climbPct = extreme(
    idx.map((i) => r.slope[i]),
    (x, y) => x > y
  );
  out.descentPct = extreme(
    idx.map((i) => r.slope[i]),
    (x, y) => x < y
  );
  out.maxKmh = extreme(
    idx.map((i) => r.speed[i]),
    (x, y) => x > y
  );
  Object.assign(out, { totalMs: null, movingMs: null, stoppedMs: null, avgKmh: null, movingKmh: null, stops: [] });
  const ta = r.hasTime ? r.timeAt(a) : NaN;
  const tb = r.hasTime ? r.timeAt(b) : NaN;
  if (!(tb > ta)) return out;
  out.totalMs = tb - ta;
  let moving = 0;
  let movingDist = 0;
  let stop = null;
  for (let i = a + 1; i <= b; i++) {
    if (!(t[i] > t[i - 1])) continue;
    const dt = t[i] - t[i - 1];
    const ds = dist[i] - dist[i - 1];
    const kmh = (ds / dt) * 3600;
    if (kmh < 2 || (dt > 300000 && kmh < 4)) {
      if (!stop) stop = { i0: i - 1, startMs: t[i - 1] };
      continue;
    }
    if (stop && t[i - 1] - stop.startMs >= 60000)
      out.stops.push({ ...stop, i1: i - 1, durMs: t[i - 1] - stop.startMs });
    stop = null;
    moving += dt;
    movingDist += ds;
  }
  if (stop && tb - stop.startMs >= 60000) out.stops.push({ ...stop, i1: b, durMs: tb - stop.startMs });
  out.movingMs = moving;
  out.stoppedMs = Math.max(0, out.totalMs - moving);
  out.avgKmh = (out.distM / out.totalMs) * 3600;
  out.movingKmh = moving > 0 ? (movingDist / moving) * 3600 : null;
  return out;
}

function refSplits(r) {
  const { dist, n } = r;
  const out = [];
  if (n < 2) return out;
  const total = dist[n - 1];
  const at = (d) => {
    for (let i = 0; i < n; i++) if (dist[i] >= d) return i;
    return n - 1;
  };
  const timeAtDist = (d) => {
    const j = at(d);
    if (j === 0 || dist[j] <= d) return r.timeAt(j);
    const ta = r.timeAt(j - 1);
    const tb = r.timeAt(j);
    if (!ok(ta) || !ok(tb)) return NaN;
    return dist[j] > dist[j - 1] ? ta + ((d - dist[j - 1]) / (dist[j] - dist[j - 1])) * (tb - ta) : tb;
  };
  for (let from = 0, km = 1; from < total && Math.min(total, from + 1000) - from >= 1; from += 1000, km++) {
    const to = Math.min(total, from + 1000);
    const i0 = at(from);
    const i1 = at(to);
    const ta = r.hasTime ? timeAtDist(from) : NaN;
    const tb = r.hasTime ? timeAtDist(to) : NaN;
    const gl = hysteresis(r.climbEle.slice(i0, i1 + 1));
    out.push({
      km,
      fromM: from,
      toM: to,
      durMs: tb > ta ? tb - ta : null,
      avgKmh: tb > ta ? ((to - from) / (tb - ta)) * 3600 : null,
      up: gl.up,
      down: gl.down,
      i0,
      i1,
    });
  }
  return out;
}

// Runs of consecutive point pairs of one colour step (24 steps between the
// 5 % and 95 % values), none across a piece break, pairs without a value
// left out; a point without a value takes the one of the point before.
function refRuns(c, r, values) {
  const vals = values.filter(ok).sort((x, y) => x - y);
  if (!vals.length) return [];
  const q = (p) => vals[Math.round(p * (vals.length - 1))];
  let [lo, hi] = [q(0.05), q(0.95)];
  if (!(hi > lo))
    [lo, hi] = vals[vals.length - 1] > vals[0] ? [vals[0], vals[vals.length - 1]] : [vals[0], vals[0] + 1];
  const runs = [];
  let run = null;
  for (let i = 1; i < r.n; i++) {
    if (r.seg[i]) {
      run = null;
      continue;
    }
    const v = ok(values[i]) ? values[i] : values[i - 1];
    const bucket = ok(v) ? Math.round(Math.max(0, Math.min(1, (v - lo) / (hi - lo))) * 23) : -1;
    if (run && run.bucket === bucket) run.i1 = i;
    else {
      run = { bucket, i0: i - 1, i1: i };
      runs.push(run);
    }
  }
  return runs.filter((x) => x.bucket >= 0).map((x) => ({ ...x, color: c.rampColor(x.bucket / 23) }));
}

// --- the tracks ------------------------------------------------------------------

// A deterministic walk from a place in the north: steps of [seconds, metres,
// bearing in degrees, elevation, extra data], a time text for every point.
const T0 = Date.UTC(2024, 8, 14, 6, 30, 0);
function walk(steps, start = { lat: 61.25, lng: 29.5 }, ele0 = 140) {
  const points = [{ ...start }];
  const data = [{ time: new Date(T0).toISOString(), ele: ele0 }];
  let { lat, lng } = start;
  let t = T0;
  for (const [sec, m, deg, ele, extra] of steps) {
    lat += (m * Math.cos((deg * Math.PI) / 180)) / 111195;
    lng += (m * Math.sin((deg * Math.PI) / 180)) / (111195 * Math.cos((lat * Math.PI) / 180));
    t += sec * 1000;
    points.push({ lat, lng });
    data.push({ time: new Date(t).toISOString(), ele, ...(extra || {}) });
  }
  return { points, data };
}

function random(seed) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

// A ride over hills with a halt of three minutes, a crawl and a recording
// gap: a few kilometres, points every 1-8 s.
function ride(seed, count) {
  const rnd = random(seed);
  const steps = [];
  let e = 140;
  let deg = 40;
  for (let i = 0; i < count; i++) {
    const sec = 1 + Math.floor(rnd() * 8);
    deg += (rnd() - 0.5) * 30;
    e += Math.sin(i / 17) * 1.8 + (rnd() - 0.5) * 0.6;
    const kind = i % 150;
    if (kind >= 60 && kind < 70) steps.push([18, rnd() * 0.5, deg, e]);
    else if (kind === 100) steps.push([420, 150, deg, e + 3]);
    else if (kind >= 120 && kind < 125) steps.push([5, 1.5, deg, e]);
    else steps.push([sec, sec * (2 + rnd() * 5), deg, e]);
  }
  return walk(steps);
}

const edit = (t, f) => ({ points: t.points, data: t.data.map((d, i) => f({ ...d }, i)) });

function tracks() {
  const base = ride(7, 900);
  const list = [
    ['a ride with halts, a crawl and a recording gap', base],
    ['two pieces with a jump between them', edit(base, (d, i) => (i === 400 ? { ...d, seg: 1 } : d))],
    [
      'times missing in the middle',
      edit(base, (d, i) => {
        if ((i > 200 && i < 260) || i % 37 === 5) delete d.time;
        return d;
      }),
    ],
    [
      'times missing at the ends and in the middle',
      edit(base, (d, i) => {
        if (i < 3 || i > 890 || (i > 200 && i < 260) || i % 37 === 5) delete d.time;
        return d;
      }),
    ],
    [
      'heights missing here and there, some as texts',
      edit(base, (d, i) => {
        if ((i > 300 && i < 340) || i % 11 === 0) delete d.ele;
        else if (i % 13 === 0) d.ele = String(d.ele);
        return d;
      }),
    ],
    [
      'repeated and backward times',
      edit(base, (d, i) => {
        if (i % 9 === 4) d.time = base.data[i - 1].time;
        if (i === 500) d.time = new Date(T0 - 60000).toISOString();
        if (i === 501) d.time = 'вчера';
        return d;
      }),
    ],
    ['recorded speeds at some points', edit(base, (d, i) => (i % 5 === 2 ? { ...d, speed: (i % 7) + 0.5 } : d))],
    [
      'times as numbers, milliseconds and other forms',
      edit(base, (d, i) => {
        const ms = Date.parse(d.time);
        if (i % 3 === 0) d.time = ms;
        else if (i % 3 === 1) d.time = new Date(ms + 250).toISOString();
        else d.time = new Date(ms).toISOString().replace('Z', '+00:00');
        return d;
      }),
    ],
    ['no times', edit(base, (d) => ({ ele: d.ele }))],
    ['no heights', edit(base, (d) => ({ time: d.time }))],
    ['no data at all', { points: base.points, data: [] }],
    ['the ride again, read after the others of its points', base],
    [
      'all points at one place',
      { points: base.points.slice(0, 50).map(() => ({ ...base.points[0] })), data: base.data.slice(0, 50) },
    ],
    ['a single point', walk([])],
    ['two points', walk([[10, 40, 90, 141]])],
    ['two points at one time', edit(walk([[10, 40, 90, 141]]), (d) => ({ ...d, time: new Date(T0).toISOString() }))],
    [
      'heights changing by the hysteresis step and just under it',
      walk([102, 101, 103, 101, 99, 100.5, 98.1, 100.1, 104, 102, 102.5].map((e) => [20, 30, 200, e])),
    ],
    [
      'a walk logged every second, its height wandering around a climb that stops and goes on',
      walk(
        Array.from({ length: 900 }, (_, i) => [
          1,
          i > 300 && i < 420 ? 0 : 1.2,
          10,
          300 + Math.min(i, 500) * 0.15 + 4 * Math.sin(i / 37) + 2 * Math.sin(i / 7.3) + (i % 5) * 0.3,
        ])
      ),
    ],
    [
      'a short climb with a stop on it',
      walk(
        [
          ...Array(25).fill([1, 2, 0, null]),
          ...Array(40).fill([1, 0, 0, null]),
          ...Array(25).fill([1, 2, 0, null]),
        ].map((s, i) => [s[0], s[1], s[2], 100 + i * 0.13])
      ),
    ],
  ];
  return list;
}

// --- the comparison --------------------------------------------------------------

function same(got, want, tol, what) {
  if (want === null || Number.isNaN(want)) {
    assert.ok(got === null || Number.isNaN(got), `${what}: ${got}, none wanted`);
    return;
  }
  assert.ok(
    typeof got === 'number' && Math.abs(got - want) <= tol * Math.max(1, Math.abs(want)),
    `${what}: ${got} vs ${want}`
  );
}

// What the panel shows of the statistics, the stops and the splits.
function shown(f, a, splits) {
  const round = (v) => (v === null ? f.DASH : String(Math.round(v)));
  return [
    f.fmtDuration(a.totalMs),
    f.fmtDuration(a.movingMs),
    f.fmtDuration(a.stoppedMs),
    f.fmtDist(a.distM),
    f.fmtSpeed(a.avgKmh),
    f.fmtSpeed(a.movingKmh),
    f.fmtSpeed(a.maxKmh),
    a.eleMin === null ? f.DASH : round(a.eleMin) + ' / ' + round(a.eleMax),
    a.up === null ? f.DASH : round(a.up) + ' / ' + round(a.down),
    f.fmtSlope(a.climbPct),
    f.fmtSlope(a.descentPct),
    f.fmtSlope(a.avgSlopePct),
    ...a.stops.map((x) => f.fmtClock(x.startMs) + ' ' + f.fmtDuration(x.durMs)),
    ...splits.map((x) =>
      [
        x.km,
        f.fmtDuration(x.durMs),
        f.fmtSpeed(x.avgKmh),
        x.up === null ? f.DASH : Math.round(x.up) + '/' + Math.round(x.down),
      ].join(' ')
    ),
  ];
}

const STATS = [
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

function compare(c, f, s, r, name) {
  assert.equal(s.n, r.n, name);
  assert.equal(s.hasTime, r.hasTime, name + ': has times');
  for (let i = 0; i < r.n; i++) {
    same(s.dist[i], r.dist[i], 1e-12, `${name}: distance ${i}`);
    same(c.timeAtIndex(s, i), r.timeAt(i), 1e-12, `${name}: time ${i}`);
    same(c.valueAt(s.ele, i), r.ele[i], 0, `${name}: height ${i}`);
    same(c.valueAt(s.climbEle, i), r.climbEle[i], 1e-9, `${name}: height climbs count from ${i}`);
    same(c.valueAt(s.speed, i), r.speed[i], 1e-9, `${name}: speed ${i}`);
    same(c.valueAt(s.slope, i), r.slope[i], 1e-7, `${name}: slope ${i}`);
    assert.equal(s.seg[i], r.seg[i], `${name}: break at ${i}`);
  }
  const last = r.n - 1;
  const stretches = [
    [0, last],
    [Math.floor(last / 3), Math.floor((2 * last) / 3)],
    [last, Math.floor(last / 2)],
    [5, 6],
  ];
  for (const [a, b] of stretches) {
    const got = c.stats(s, a, b);
    const want = refStats(r, Math.max(0, Math.min(a, b, last)), Math.min(last, Math.max(a, b)));
    for (const k of STATS)
      same(got[k], want[k], k === 'climbPct' || k === 'descentPct' ? 1e-7 : 1e-9, `${name} ${a}..${b}: ${k}`);
    assert.deepEqual(
      got.stops.map((x) => [x.i0, x.i1, x.startMs, x.durMs]),
      want.stops.map((x) => [x.i0, x.i1, x.startMs, x.durMs]),
      `${name} ${a}..${b}: stops`
    );
  }
  const splits = c.kmSplits(s);
  const wantSplits = refSplits(r);
  assert.equal(splits.length, wantSplits.length, name + ': splits');
  splits.forEach((x, k) => {
    for (const key of ['fromM', 'toM', 'durMs', 'avgKmh', 'up', 'down'])
      same(x[key], wantSplits[k][key], 1e-9, `${name}: split ${k + 1} ${key}`);
    assert.deepEqual(
      [x.km, x.i0, x.i1],
      [wantSplits[k].km, wantSplits[k].i0, wantSplits[k].i1],
      `${name}: split ${k + 1}`
    );
  });
  assert.deepEqual(
    shown(f, c.stats(s, 0, last), splits),
    shown(f, refStats(r, 0, last), wantSplits),
    name + ': the figures shown'
  );
  for (const metric of ['ele', 'speed', 'slope']) {
    const got = c.coloredRuns(s, metric).map((x) => [x.bucket, x.i0, x.i1, x.color]);
    const want = refRuns(c, r, r[metric]).map((x) => [x.bucket, x.i0, x.i1, x.color]);
    assert.deepEqual(got, want, `${name}: runs by ${metric}`);
  }
}

test('figures of a table of tracks agree with a plain computation of their definitions', async () => {
  const [c, f, g] = await load();
  for (const [name, t] of tracks())
    compare(c, f, c.series(t.points, t.data), reference(g.haversine, t.points, t.data), name);
});

test('a track read again, after another or after a change of its data, has its own figures', async () => {
  const [c, f, g] = await load();
  const list = tracks();
  const [, ride] = list[0];
  const [, pieces] = list[1];
  const [, gaps] = list[2];
  const [, ends] = list[3];
  const other = walk([...Array(300)].map((_, i) => [3, 9, 120 + (i % 40), 150 - i * 0.2]));
  // The series of one track stays as it was while another track is read.
  const a = c.series(ride.points, ride.data);
  const b = c.series(other.points, other.data);
  compare(c, f, a, reference(g.haversine, ride.points, ride.data), 'the first track after another was read');
  compare(c, f, b, reference(g.haversine, other.points, other.data), 'the other track');
  // The same points with other data, then shorter and longer again: nothing
  // of what was read before remains.
  for (const [name, t] of [
    ['with a break', pieces],
    ['with gaps in the times', gaps],
    ['without times at the ends', ends],
    ['as it was', ride],
    ['shortened', { points: ride.points.slice(0, 200), data: ride.data.slice(0, 200) }],
  ]) {
    const s = c.series(t.points, t.data);
    compare(c, f, s, reference(g.haversine, t.points, t.data), name);
  }
  const grown = { points: ride.points.slice(0, 200), data: ride.data.slice(0, 200) };
  c.series(grown.points, grown.data);
  grown.points.push(...other.points);
  grown.data.push(...other.data.map((d, i) => (i === 0 ? { ...d, seg: 1 } : d)));
  compare(c, f, c.series(grown.points, grown.data), reference(g.haversine, grown.points, grown.data), 'grown in place');
});
