// The colour ramp of a track's line by a value of its points (height,
// speed, slope): the ramp's colours, the range of values it spans, and the
// line cut into runs of one colour. Pure functions over plain data.

export const RAMP_STEPS = 24;

export function rampColor(f) {
  let v = Number(f);
  if (Number.isNaN(v)) v = 0;
  v = Math.max(0, Math.min(1, v));
  return 'hsl(' + Math.round(220 - 220 * v) + ', 85%, 48%)';
}

// The k-th smallest of v (0-based), reordering v: the value a sort would
// put there, without sorting all of a track's values.
function kthSmallest(v, k, last) {
  let lo = 0;
  let hi = last;
  while (lo < hi) {
    const pivot = v[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (v[i] < pivot) i++;
      while (v[j] > pivot) j--;
      if (i <= j) {
        const x = v[i];
        v[i] = v[j];
        v[j] = x;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return v[k];
  }
  return v[k];
}

// The finite numbers of a list in a work array kept between calls (the
// selection below reorders it), and how many there are; their smallest and
// largest left in finiteMin and finiteMax (set where nothing after them can
// throw compiled code away, see above).
let rampWork = new Float64Array(0);
let runWork = new Int32Array(0);
let finiteMin = Infinity;
let finiteMax = -Infinity;
function finiteValues(list, n, v) {
  let count = 0;
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < n; i++) {
    const x = list[i];
    if (typeof x === 'number' && x - x === 0) {
      v[count++] = x;
      if (x < min) min = x;
      if (x > max) max = x;
    }
  }
  finiteMin = min;
  finiteMax = max;
  return count;
}

export function rampRange(values) {
  const given = values || [];
  const list = Array.isArray(given) || ArrayBuffer.isView(given) ? given : [...given];
  if (rampWork.length < list.length) rampWork = new Float64Array(list.length);
  const v = rampWork;
  const count = finiteValues(list, list.length, v);
  if (!count) return null;
  const min = finiteMin;
  const max = finiteMax;
  const lo = kthSmallest(v, Math.round(0.05 * (count - 1)), count - 1);
  const hi = kthSmallest(v, Math.round(0.95 * (count - 1)), count - 1);
  if (hi > lo) return [lo, hi];
  if (max > min) return [min, max];
  return [min, min + 1];
}

// The colour step of every point's value (-1 for none), from a value of
// the point before where the point has none.
function pairBuckets(vals, n, lo, hi, top, out) {
  for (let i = 1; i < n; i++) {
    let x = vals[i];
    if (!(x === x && x !== undefined && x !== null)) x = vals[i - 1];
    let b = -1;
    if (typeof x === 'number' && x - x === 0) b = Math.round(Math.max(0, Math.min(1, (x - lo) / (hi - lo))) * top);
    out[i] = b;
  }
}

// The runs of the colour steps as their step, first and last point, three
// numbers a run; returns how many numbers. buckets[n] is a step of its own
// (-2) that ends the last run like any other, so no code runs after the
// loop: see above.
function bucketRuns(buckets, seg, n, runs) {
  let count = 0;
  let cb = -1;
  let c0 = -1;
  let c1 = -1;
  for (let i = 1; i <= n; i++) {
    if (i < n && seg[i]) {
      if (cb >= 0 && c0 >= 0) {
        runs[count++] = cb;
        runs[count++] = c0;
        runs[count++] = c1;
      }
      c0 = -1;
      continue;
    }
    const b = buckets[i];
    if (c0 >= 0 && cb === b) {
      c1 = i;
      continue;
    }
    if (cb >= 0 && c0 >= 0) {
      runs[count++] = cb;
      runs[count++] = c0;
      runs[count++] = c1;
    }
    cb = b;
    c0 = i - 1;
    c1 = i;
  }
  return count;
}

// Consecutive point pairs of one colour step as one run {bucket, color, i0,
// i1}; no run crosses a piece break; pairs without a value are left out.
export function coloredRuns(s, metric) {
  const vals = s && s[metric];
  if (!vals || !(Array.isArray(vals) || vals instanceof Float64Array)) return [];
  const range = rampRange(vals);
  if (!range) return [];
  const [lo, hi] = range;
  const top = RAMP_STEPS - 1;
  const colors = [];
  for (let k = 0; k <= top; k++) colors.push(rampColor(k / top));
  // The steps go to the work array of the range, free again now.
  const n = s.n;
  if (rampWork.length < n + 1) rampWork = new Float64Array(n + 1);
  pairBuckets(vals, n, lo, hi, top, rampWork);
  rampWork[n] = -2;
  // The runs as numbers first, made objects at the end: a long track has
  // thousands of them. At most a run a point pair, in a work array kept
  // between calls like the one of the range.
  if (runWork.length < 3 * n) runWork = new Int32Array(3 * n);
  const count = bucketRuns(rampWork, s.seg, n, runWork);
  const out = [];
  runObjects(runWork, count, colors, out);
  return out;
}

function runObjects(runs, count, colors, out) {
  for (let k = 0; k < count; k += 3)
    out.push({ bucket: runs[k], i0: runs[k + 1], i1: runs[k + 2], color: colors[runs[k]] });
}
