// Figures of one track for the analysis panel: per-point series, the
// statistics of a stretch and kilometre splits. Pure functions over plain
// data; nothing here touches the page. The charts' axes are in
// track-analysis-chart.js, the colour ramp of the line in
// track-analysis-ramp.js.

import { R_EARTH, haversine, isoTimeMs, timeMs, numOrNull } from './geo.js';
import { smoothElevations } from './elevation-calc.js';

export { R_EARTH, haversine };
export const SPEED_WINDOW_MS = 10000;
export const SLOPE_WINDOW_M = 60;
export const ELE_STEP = 2;
// A change counts from the step on, give or take what the smoothing's sums
// round off: a steady climb in steps that add up to 2 m counts at the step
// it reaches 2 m, smoothed or not.
const ELE_STEP_MIN = ELE_STEP - 1e-6;
export const MOVE_KMH = 2;
export const STOP_MIN_MS = 60000;
export const GAP_MS = 300000;

const HALF_SLOPE_M = SLOPE_WINDOW_M / 2;
const SLOPE_BIN_M = 5;

// Each pass over the points below is a function of its own, its loop all
// it does: the engine compiles a long loop while it runs the first time, and
// code around it that had not run by then (the work before a loop runs
// before the engine even records what it sees) would throw the compiled
// code away again on the next track. What such a function needs beforehand
// comes as arguments; the first point is no case of its own.

// The steps each side of the smallest window around i, grown a point each
// side from `from` steps, that spans SPEED_WINDOW_MS (or the whole track).
function windowSteps(t, i, last, from) {
  for (let k = from; ; k++) {
    const a = Math.max(0, i - k);
    const b = Math.min(last, i + k);
    // NaN (no time) never passes a comparison.
    if (!((a > 0 || b < last) && !(t[b] - t[a] >= SPEED_WINDOW_MS))) return k;
  }
}

// The speed (km/h) over the window of every timed point without a recorded
// speed. Where every point has a time and none goes backwards (`ordered`),
// the window of a point is at most one step narrower than that of the point
// before (a window one step wider around that one holds it): its search
// starts there.
function windowSpeeds(dist, t, speed, n, last, ordered) {
  let known = 0;
  let knownAt = 0;
  for (let i = 0; i < n; i++) {
    if (speed[i] === speed[i] || t[i] !== t[i]) continue;
    const k = windowSteps(t, i, last, ordered ? Math.max(0, known - (i - knownAt)) : 0);
    const a = Math.max(0, i - k);
    const b = Math.min(last, i + k);
    if (t[b] > t[a]) speed[i] = ((dist[b] - dist[a]) / ((t[b] - t[a]) / 1000)) * 3.6;
    known = k;
    knownAt = i;
  }
}

// The work arrays of the slopes, kept for the next track: fresh memory of a
// long track's size costs more to clear and fault in than the sums that use
// it. Every entry read is written first, but the first of the prefix sums,
// which stay 0.
let scratch = null;
function slopeScratch(n) {
  if (!scratch || scratch.n < n) {
    const m = n + 1;
    const buf = new ArrayBuffer(m * 40);
    scratch = {
      n,
      sx: new Float64Array(buf, 0, m),
      sy: new Float64Array(buf, m * 8, m),
      mx: new Float64Array(buf, m * 16, m),
      my: new Float64Array(buf, m * 24, m),
      cnt: new Int32Array(buf, m * 32, m),
      binStart: new Int32Array(buf, m * 36, m),
    };
  }
  return scratch;
}

// Prefix sums of the points with an elevation (count, distance, elevation;
// the first entry of each is never written and stays 0) and the 5 m bins:
// the first point of each, and the mean distance and elevation of those
// whole bins (NaN where a bin has no elevation), the last one left to the
// caller. Returns the number of bins.
function slopeBins(dist, ele, n, cnt, sx, sy, mx, my, binStart) {
  let bins = 0;
  let bin = NaN;
  for (let j = 0; j < n; j++) {
    const e = ele[j];
    const has = e === e;
    cnt[j + 1] = cnt[j] + (has ? 1 : 0);
    sx[j + 1] = sx[j] + (has ? dist[j] : 0);
    sy[j + 1] = sy[j] + (has ? e : 0);
    const b = Math.floor(dist[j] / SLOPE_BIN_M);
    if (b !== bin) {
      if (bins > 0) {
        // The bin just closed.
        const j0 = binStart[bins - 1];
        const c = cnt[j] - cnt[j0];
        mx[bins - 1] = c > 0 ? (sx[j] - sx[j0]) / c : NaN;
        my[bins - 1] = c > 0 ? (sy[j] - sy[j0]) / c : NaN;
      }
      binStart[bins] = j;
      bins++;
      binStart[bins] = n;
      bin = b;
    }
  }
  return bins;
}

// Slopes of every point: the least-squares line through the mean points of
// the 5 m bins in a window of SLOPE_WINDOW_M around it. The window of a
// point grows monotonically with it, so two pointers find it, and the ends
// of the runs of steps under 1 m around it move with them. The bins the
// window holds whole have their means from slopeBins, the two at its ends
// are summed from the prefix sums as far as the window reaches. Neighbours
// with the same window share the result.
function slopeFit(dist, ele, out, n, last, cnt, sx, sy, mx, my, binStart) {
  let a0 = 0;
  let b0 = 0;
  // The first point of the run of short steps that ends at a0, and the last
  // of the one that starts at b0.
  let runA = 0;
  let runB = -1;
  // The bins of the window's ends; both ends only move forwards.
  let qa = 0;
  let qb = 0;
  let ka = -1;
  let kb = -1;
  let kv = NaN;
  for (let i = 0; i < n; i++) {
    // a: the last index at least 30 m behind (or 0); b: the first at least
    // 30 m ahead (or the last).
    while (a0 + 1 <= i && dist[i] - dist[a0 + 1] >= HALF_SLOPE_M) {
      a0++;
      if (!(dist[a0] - dist[a0 - 1] < 1)) runA = a0;
    }
    if (b0 < i) b0 = i;
    while (b0 < last && dist[b0] - dist[i] < HALF_SLOPE_M) b0++;
    if (runB < b0) {
      runB = b0;
      while (runB < last && dist[runB + 1] - dist[runB] < 1) runB++;
    }
    if (ele[i] !== ele[i]) {
      out[i] = NaN;
      continue;
    }
    const a = dist[i] - dist[a0] >= HALF_SLOPE_M ? runA : 0;
    const b = runB;
    if (a === ka && b === kb) {
      out[i] = kv;
      continue;
    }
    ka = a;
    kb = b;
    kv = NaN;
    const da = dist[a];
    if (dist[b] - da >= HALF_SLOPE_M) {
      while (binStart[qa + 1] <= a) qa++;
      while (binStart[qb + 1] <= b) qb++;
      let k = 0;
      let x1 = 0;
      let y1 = 0;
      let xy = 0;
      let xx = 0;
      // The bin of a from a on (to b at most), those in between whole, the
      // bin of b up to b.
      for (let q = qa; q <= qb; q++) {
        let x = mx[q];
        let y = my[q];
        if (q === qa || q === qb) {
          const j = q === qa ? a : binStart[q];
          const e = q === qb ? b + 1 : binStart[q + 1];
          const c = cnt[e] - cnt[j];
          x = c > 0 ? (sx[e] - sx[j]) / c : NaN;
          y = c > 0 ? (sy[e] - sy[j]) / c : NaN;
        }
        if (x === x) {
          // Distances relative to the window keep the sums well conditioned.
          x -= da;
          k++;
          x1 += x;
          y1 += y;
          xy += x * y;
          xx += x * x;
        }
      }
      const den = k * xx - x1 * x1;
      if (k >= 2 && den > 0) kv = ((k * xy - x1 * y1) / den) * 100;
    }
    out[i] = kv;
  }
}

const RAD = Math.PI / 180;

// A value of a point's data that is not a number (a text, nothing) as
// one, NaN where it is none.
function otherValue(v) {
  const x = numOrNull(v);
  return x === null ? NaN : x;
}

// A point's time that is not a text (a number, nothing) in epoch ms, NaN
// where it is none.
function otherTime(v) {
  const x = timeMs(v);
  return x === null ? NaN : x;
}

// Reads the points and their data into the arrays in one pass: until the
// engine has settled, the objects of a long track just read are slow to
// reach, and each pass over them costs as much as all the sums. The
// distance from the start comes with a haversine step that keeps the cosine
// of the point before. Returns the number of timed points times 8 plus the
// flags READ_ELE, READ_SPEED and READ_UNORDERED, kept up in the loop: see
// above.
const READ_ELE = 1;
const READ_SPEED = 2;
const READ_UNORDERED = 4;
function readPoints(pts, pd, n, lat, lng, dist, t, ele, speed, seg, cosLat) {
  let code = 0;
  for (let i = 0; i < n; i++) {
    const p = pts[i];
    const d = pd[i];
    // Numbers as they are, the rest converted: a value that may be either
    // a number or not would be boxed.
    if (p) {
      const la = p.lat;
      const lo = p.lng;
      lat[i] = typeof la === 'number' ? la : Number(la);
      lng[i] = typeof lo === 'number' ? lo : Number(lo);
    } else {
      lat[i] = NaN;
      lng[i] = NaN;
    }
    // The step from the point before (the first point from itself, none),
    // no step into a new piece.
    const j = i > 0 ? i - 1 : 0;
    const p2 = lat[i] * RAD;
    cosLat[i] = Math.cos(p2);
    dist[i] = dist[j];
    if (i > 0 && d && d.seg) seg[i] = 1;
    else {
      seg[i] = 0;
      const p1 = lat[j] * RAD;
      const h = Math.sin((p2 - p1) / 2) ** 2 + cosLat[j] * cosLat[i] * Math.sin(((lng[i] - lng[j]) * RAD) / 2) ** 2;
      const step = 2 * R_EARTH * Math.asin(Math.min(1, Math.sqrt(h)));
      if (step - step === 0) dist[i] += step;
    }
    // Each value starts as NaN and is set where there is one: a choice of
    // number or NaN in one expression costs the engine a number object.
    let ti = NaN;
    let e = NaN;
    let v = NaN;
    if (d) {
      const tv = d.time;
      if (typeof tv === 'string') {
        const x = isoTimeMs(tv);
        if (x - x === 0) ti = x;
      } else ti = otherTime(tv);
      const ev = d.ele;
      if (typeof ev !== 'number') e = otherValue(ev);
      else if (ev - ev === 0) e = ev;
      const vv = d.speed;
      if (typeof vv !== 'number') v = otherValue(vv);
      else if (vv - vv === 0) v = vv;
    }
    t[i] = ti;
    ele[i] = e;
    // The recorded speed in km/h; the others from the times later.
    speed[i] = v * 3.6;
    if (ti === ti) code += 8;
    if (!(ti >= t[j]) && i > 0) code |= READ_UNORDERED;
    if (e === e) code |= READ_ELE;
    if (v === v) code |= READ_SPEED;
  }
  return code;
}

// Nearest timed point before and after every point, for interpolation.
function timedBefore(t, n, prevT) {
  let p = -1;
  for (let i = 0; i < n; i++) {
    if (t[i] === t[i]) p = i;
    prevT[i] = p;
  }
}

function timedAfter(t, last, nextT) {
  let p = -1;
  for (let i = last; i >= 0; i--) {
    if (t[i] === t[i]) p = i;
    nextT[i] = p;
  }
}

// The block of memory of the series of the track analysed last, kept with
// its points and written over by that track's next series: fresh memory the
// size of a long track's series costs more to fault in than all its figures,
// and the panel reads a track again whenever it changes or is opened again.
// One track's block at a time, let go with its points.
const blocks = new WeakMap();
let blockOwner = null;

function seriesBlock(pts, bytes) {
  const owner = blockOwner && blockOwner.deref();
  if (owner !== pts) {
    if (owner) blocks.delete(owner);
    blockOwner = new WeakRef(pts);
  }
  let buf = blocks.get(pts);
  if (!buf || buf.byteLength !== bytes) {
    buf = new ArrayBuffer(bytes);
    blocks.set(pts, buf);
  }
  return buf;
}

// One value per point: distance from the start (no jump into a piece),
// time, elevation, the elevation that climb and descent are counted from
// (smoothed in time, see elevation-calc.js), speed (km/h) and slope (%). The values are typed arrays,
// NaN where a point has none, all in one block of memory: 10^5 numbers in
// plain arrays would each be an object of its own for the engine to
// allocate and collect. The block is the track's own (see seriesBlock): the
// next series of the same points writes over this one.
export function series(points, data) {
  const pts = Array.isArray(points) ? points : [];
  const pd = Array.isArray(data) ? data : [];
  const n = pts.length;
  const buf = n ? seriesBlock(pts, n * 73) : new ArrayBuffer(0);
  const lat = new Float64Array(buf, 0, n);
  const lng = new Float64Array(buf, n * 8, n);
  const dist = new Float64Array(buf, n * 16, n);
  const t = new Float64Array(buf, n * 24, n);
  const ele = new Float64Array(buf, n * 32, n);
  const speed = new Float64Array(buf, n * 40, n);
  const slope = new Float64Array(buf, n * 48, n);
  const climbEle = new Float64Array(buf, n * 56, n);
  const seg = new Uint8Array(buf, n * 72, n);
  // The first point's distance is the one the reading does not add to.
  if (n) dist[0] = 0;
  // The slopes' array holds the cosines until the slopes are worked out.
  const code = readPoints(pts, pd, n, lat, lng, dist, t, ele, speed, seg, slope);
  const timed = code >>> 3;
  const hasEle = (code & READ_ELE) !== 0;
  const hasSpeed = (code & READ_SPEED) !== 0;
  const last = n - 1;
  const hasTime = timed >= 2 && t[last] > t[0];
  if (timed) windowSpeeds(dist, t, speed, n, last, !(code & READ_UNORDERED) && timed === n);
  if (n < 2 || !hasEle) {
    slope.fill(NaN);
    climbEle.set(ele);
  } else {
    const { cnt, sx, sy, mx, my, binStart } = slopeScratch(n);
    const bins = slopeBins(dist, ele, n, cnt, sx, sy, mx, my, binStart);
    // The last bin, which no later one closes.
    const j0 = binStart[bins - 1];
    const c = cnt[n] - cnt[j0];
    mx[bins - 1] = c > 0 ? (sx[n] - sx[j0]) / c : NaN;
    my[bins - 1] = c > 0 ? (sy[n] - sy[j0]) / c : NaN;
    slopeFit(dist, ele, slope, n, last, cnt, sx, sy, mx, my, binStart);
    // The prefix sums serve the means too.
    if (timed >= 2) smoothElevations(t, ele, seg, n, cnt, sy, climbEle);
    else climbEle.set(ele);
  }
  // A track timed at every point needs no neighbours.
  let prevT = null;
  let nextT = null;
  if (timed < n) {
    prevT = new Int32Array(buf, n * 64, n);
    nextT = new Int32Array(buf, n * 68, n);
    timedBefore(t, n, prevT);
    timedAfter(t, last, nextT);
  }
  return { n, lat, lng, dist, t, ele, climbEle, speed, slope, seg, prevT, nextT, hasTime, hasEle, hasSpeed };
}

// A value of a series, null where the point has none.
export function valueAt(values, i) {
  const v = values[i];
  return v === v && v !== undefined ? v : null;
}

function clampIndex(s, i, fallback) {
  const v = Number(i);
  if (!Number.isFinite(v)) return fallback;
  return Math.max(0, Math.min(s.n - 1, Math.round(v)));
}

// The point's time, else interpolated by distance between the nearest timed
// points either side.
export function timeAtIndex(s, i) {
  if (!s || !s.n) return null;
  const v = timeAt(s.t, s.prevT, s.nextT, s.dist, clampIndex(s, i, 0));
  return v === v ? v : null;
}

// The same at a point index k of the arrays, NaN where there is none.
function timeAt(t, prevT, nextT, dist, k) {
  if (t[k] === t[k]) return t[k];
  const a = prevT[k];
  const b = nextT[k];
  if (a >= 0 && b >= 0 && dist[b] !== dist[a]) {
    const f = (dist[k] - dist[a]) / (dist[b] - dist[a]);
    return t[a] + f * (t[b] - t[a]);
  }
  if (a >= 0) return t[a];
  if (b >= 0) return t[b];
  return NaN;
}

// The figures of a stretch a..b, a few loops each simple enough for the
// engine to keep everything in registers (one loop doing all of it runs
// at half the speed), their results left in the fig* variables: set where
// nothing after them can throw compiled code away, see above. The running
// figures are numbers from the first value on (NaN before it), never null:
// a variable that may hold either is boxed on every store.
let figMin = NaN;
let figMax = NaN;
let figUp = 0;
let figDown = 0;
let figFirst = -1;
let figLast = -1;
let figClimb = NaN;
let figDescent = NaN;
let figMaxKmh = NaN;
let figMoving = 0;
let figMovingDist = 0;
let figRunI0 = -1;
let figRunMs = 0;

// Elevation range, and climb and descent with the hysteresis over the
// smoothed elevations (climb; the same points have one as have the other).
function elevationFigures(ele, climb, a, b) {
  let min = NaN;
  let max = NaN;
  let ref = NaN;
  let up = 0;
  let down = 0;
  let first = -1;
  let lastE = -1;
  for (let i = a; i <= b; i++) {
    const e = ele[i];
    if (e !== e) continue;
    const c = climb[i];
    if (first < 0) {
      first = i;
      min = e;
      max = e;
      ref = c;
    }
    lastE = i;
    if (e < min) min = e;
    if (e > max) max = e;
    if (c - ref >= ELE_STEP_MIN) {
      up += c - ref;
      ref = c;
    } else if (ref - c >= ELE_STEP_MIN) {
      down += ref - c;
      ref = c;
    }
  }
  figMin = min;
  figMax = max;
  figUp = up;
  figDown = down;
  figFirst = first;
  figLast = lastE;
}

// The steepest slopes up and down and the top speed.
function slopeSpeedFigures(slope, speed, a, b) {
  let climb = NaN;
  let descent = NaN;
  let maxKmh = NaN;
  for (let i = a; i <= b; i++) {
    const sl = slope[i];
    if (sl === sl) {
      if (climb !== climb || sl > climb) climb = sl;
      if (descent !== descent || sl < descent) descent = sl;
    }
    const v = speed[i];
    if (Number.isFinite(v) && (maxKmh !== maxKmh || v > maxKmh)) maxKmh = v;
  }
  figClimb = climb;
  figDescent = descent;
  figMaxKmh = maxKmh;
}

// Moving time and distance, and the stops (pushed to `stops`; one still
// open at b is left to the caller).
function movingFigures(t, dist, lat, lng, a, b, stops) {
  let moving = 0;
  let movingDist = 0;
  // The open stop: its first point (-1 when none) and start.
  let runI0 = -1;
  let runMs = 0;
  for (let i = a + 1; i <= b; i++) {
    const t0 = t[i - 1];
    const t1 = t[i];
    if (!(t1 > t0)) continue;
    const dt = t1 - t0;
    const ds = dist[i] - dist[i - 1];
    const kmh = (ds / dt) * 3600;
    const standing = kmh < MOVE_KMH || (dt > GAP_MS && kmh < MOVE_KMH * 2);
    if (standing) {
      if (runI0 < 0) {
        runI0 = i - 1;
        runMs = t0;
      }
    } else {
      if (runI0 >= 0) {
        if (t0 - runMs >= STOP_MIN_MS) pushStop(stops, lat, lng, runI0, i - 1, runMs, t0);
        runI0 = -1;
      }
      moving += dt;
      movingDist += ds;
    }
  }
  figMoving = moving;
  figMovingDist = movingDist;
  figRunI0 = runI0;
  figRunMs = runMs;
}

function pushStop(stops, lat, lng, i0, i1, startMs, endMs) {
  stops.push({ i0, i1, startMs, durMs: endMs - startMs, lat: lat[i0], lng: lng[i0] });
}

// Statistics of the stretch i0..i1 (inclusive, clamped to the track).
export function stats(s, i0, i1) {
  const out = {
    i0: null,
    i1: null,
    distM: null,
    points: 0,
    totalMs: null,
    movingMs: null,
    stoppedMs: null,
    avgKmh: null,
    movingKmh: null,
    maxKmh: null,
    eleMin: null,
    eleMax: null,
    up: null,
    down: null,
    climbPct: null,
    descentPct: null,
    avgSlopePct: null,
    stops: [],
  };
  if (!s || !s.n) return out;
  let a = clampIndex(s, i0, 0);
  let b = clampIndex(s, i1, s.n - 1);
  if (a > b) [a, b] = [b, a];
  out.i0 = a;
  out.i1 = b;
  out.points = b - a + 1;
  out.distM = s.dist[b] - s.dist[a];
  const ta = s.hasTime ? timeAtIndex(s, a) : null;
  const tb = s.hasTime ? timeAtIndex(s, b) : null;
  const timed = ta !== null && tb !== null && tb > ta;
  elevationFigures(s.ele, s.climbEle, a, b);
  if (figFirst >= 0) {
    out.eleMin = figMin;
    out.eleMax = figMax;
    out.up = figUp;
    out.down = figDown;
    const dd = s.dist[figLast] - s.dist[figFirst];
    out.avgSlopePct = dd !== 0 ? ((s.ele[figLast] - s.ele[figFirst]) / dd) * 100 : null;
  }
  slopeSpeedFigures(s.slope, s.speed, a, b);
  out.climbPct = figClimb === figClimb ? figClimb : null;
  out.descentPct = figDescent === figDescent ? figDescent : null;
  out.maxKmh = figMaxKmh === figMaxKmh ? figMaxKmh : null;
  if (!timed) return out;
  out.totalMs = tb - ta;
  movingFigures(s.t, s.dist, s.lat, s.lng, a, b, out.stops);
  if (figRunI0 >= 0 && tb - figRunMs >= STOP_MIN_MS) pushStop(out.stops, s.lat, s.lng, figRunI0, b, figRunMs, tb);
  out.movingMs = figMoving;
  out.stoppedMs = Math.max(0, out.totalMs - figMoving);
  out.avgKmh = (out.distM / out.totalMs) * 3600;
  out.movingKmh = figMoving > 0 ? (figMovingDist / figMoving) * 3600 : null;
  return out;
}

// First index whose distance is at or beyond d (the last when none).
function indexAtDist(dist, n, d) {
  let lo = 0;
  let hi = n - 1;
  if (dist[hi] < d) return hi;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (dist[mid] >= d) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The time at distance d, interpolated between the points either side; NaN
// where there is none.
function timeAtDist(t, prevT, nextT, dist, n, d) {
  const j = indexAtDist(dist, n, d);
  if (j === 0 || dist[j] <= d) return timeAt(t, prevT, nextT, dist, j);
  const ta = timeAt(t, prevT, nextT, dist, j - 1);
  const tb = timeAt(t, prevT, nextT, dist, j);
  if (ta !== ta || tb !== tb) return NaN;
  const span = dist[j] - dist[j - 1];
  return span > 0 ? ta + ((d - dist[j - 1]) / span) * (tb - ta) : tb;
}

// How many splits there are: the last may be short, but not under 1 m.
function splitCount(total, step) {
  let k = 0;
  while (k * step < total && Math.min(total, k * step + step) - k * step >= 1) k++;
  return k;
}

// The first and last point of every split.
function splitBounds(dist, n, total, step, count, bounds) {
  for (let k = 0; k < count; k++) {
    const from = k * step;
    bounds[2 * k] = indexAtDist(dist, n, from);
    bounds[2 * k + 1] = indexAtDist(dist, n, Math.min(total, from + step));
  }
}

// The times at the start and end of every split (NaN where there is none).
function splitTimes(t, prevT, nextT, dist, n, total, step, count, times) {
  for (let k = 0; k < count; k++) {
    const from = k * step;
    times[2 * k] = timeAtDist(t, prevT, nextT, dist, n, from);
    times[2 * k + 1] = timeAtDist(t, prevT, nextT, dist, n, Math.min(total, from + step));
  }
}

// Climb and descent of every split with the hysteresis over the smoothed
// elevations, each from its own first elevation on: a loop of its own, not
// the statistics' (which works out the extremes too), as the splits of a
// long track cover it whole.
function splitClimbs(climb, bounds, count, up, down) {
  for (let k = 0; k < count; k++) {
    let ref = NaN;
    let u = 0;
    let d = 0;
    for (let i = bounds[2 * k], end = bounds[2 * k + 1]; i <= end; i++) {
      const e = climb[i];
      if (e !== e) continue;
      if (ref !== ref) ref = e;
      if (e - ref >= ELE_STEP_MIN) {
        u += e - ref;
        ref = e;
      } else if (ref - e >= ELE_STEP_MIN) {
        d += ref - e;
        ref = e;
      }
    }
    up[k] = ref === ref ? u : NaN;
    down[k] = ref === ref ? d : NaN;
  }
}

function splitObjects(bounds, times, up, down, count, total, step, out) {
  for (let k = 0; k < count; k++) {
    const from = k * step;
    const to = Math.min(total, from + step);
    const ta = times[2 * k];
    const tb = times[2 * k + 1];
    let durMs = null;
    let avgKmh = null;
    if (tb > ta) {
      durMs = tb - ta;
      avgKmh = ((to - from) / durMs) * 3600;
    }
    out.push({
      km: k + 1,
      fromM: from,
      toM: to,
      durMs,
      avgKmh,
      up: valueAt(up, k),
      down: valueAt(down, k),
      i0: bounds[2 * k],
      i1: bounds[2 * k + 1],
    });
  }
}

export function kmSplits(s, step = 1000) {
  const out = [];
  if (!s || s.n < 2 || !(step > 0)) return out;
  const n = s.n;
  const total = s.dist[n - 1];
  const count = splitCount(total, step);
  const bounds = new Int32Array(2 * count);
  splitBounds(s.dist, n, total, step, count, bounds);
  const up = new Float64Array(count);
  const down = new Float64Array(count);
  splitClimbs(s.climbEle, bounds, count, up, down);
  // NaN where the track has no times: no duration.
  const times = new Float64Array(2 * count).fill(NaN);
  if (s.hasTime) splitTimes(s.t, s.prevT, s.nextT, s.dist, n, total, step, count, times);
  splitObjects(bounds, times, up, down, count, total, step, out);
  return out;
}
