// The heights that climb and descent are counted from, for the analysis
// panel, the race report and the widgets alike (track-analysis-calc.js counts
// them with the 2 m hysteresis): the elevations smoothed in time. Pure
// functions over typed arrays; nothing here touches the page.
//
// Why smoothed in time: the height a satellite receiver records wanders
// slowly around the true one (a few metres, over a minute or two), standing
// still included. A 2 m hysteresis counts every such wander twice, once up
// and once down: on a one-second hiking log that is more than the real
// climb. The wander is averaged away over the time in which the true height
// changes by about the size of the error (ELE_ERROR_M): a walker climbing at
// 0.1 m/s is averaged over ELE_WINDOW_MAX_MS, a glider climbing in a thermal
// at 3 m/s over a few seconds, so its real swings stay whole. How fast the
// height changes is read over ELE_RATE_MS around the point.
// A steady climb or a flat stretch keeps every height (a centred mean of a
// straight line is the line), and so does a track without times (drawn
// lines, routes, relief samples): there is nothing to place in time.
//
// Points without a height keep none and add to no mean; a piece of the track
// (a point with a break mark starts one) and a time going backwards or
// missing end a run of points, and no mean reaches across the end of a run;
// near the ends of a run the window shrinks to stay centred.

export const ELE_ERROR_M = 6;
export const ELE_RATE_MS = 120000;
export const ELE_WINDOW_MAX_MS = 120000;

// The elevations smoothed (out, NaN where a point has none). cnt and sum are
// prefix sums of the points with an elevation: cnt[j] of them and sum[j]
// their elevations among the first j points (both n + 1 long).
export function smoothElevations(t, ele, seg, n, cnt, sum, out) {
  let r0 = 0;
  while (r0 < n) {
    let r1 = r0;
    while (r1 + 1 < n && !seg[r1 + 1] && t[r1 + 1] >= t[r1]) r1++;
    smoothRun(t, ele, r0, r1, cnt, sum, out);
    r0 = r1 + 1;
  }
}

// One run r0..r1 (times known and never going back, or a single point).
function smoothRun(t, ele, r0, r1, cnt, sum, out) {
  let f = r0;
  while (f <= r1 && ele[f] !== ele[f]) f++;
  let l = r1;
  while (l >= f && ele[l] !== ele[l]) l--;
  for (let i = r0; i < f; i++) out[i] = NaN;
  for (let i = l + 1; i <= r1; i++) out[i] = NaN;
  if (f > l) return;
  if (f === l || !(t[l] > t[f])) {
    for (let i = f; i <= l; i++) out[i] = ele[i];
    return;
  }
  runMeans(t, ele, f, l, cnt, sum, out);
}

// Every point's elevation f..l as the mean over the time in which the
// elevation changes by ELE_ERROR_M (at most ELE_WINDOW_MAX_MS), centred on
// it. How fast it changes: the mean of the half of ELE_RATE_MS after the
// point against that of the half before, over the time between them. The
// window of the rate only moves forwards; that of the mean either way, a
// step at a time from the point before's.
function runMeans(t, ele, f, l, cnt, sum, out) {
  const tf = t[f];
  const tl = t[l];
  const half = ELE_RATE_MS / 2;
  const cap = ELE_WINDOW_MAX_MS / 2;
  // The half window is ELE_ERROR_M over the rate, halved: the rate is the
  // rise over half the span of its window.
  const k = ELE_ERROR_M / 4;
  let a = f;
  let b = f;
  let lo = f;
  let hi = f;
  // Each end of a window moves by a step a point on a regular log, but by
  // none or two as often where the times are not quite regular: the first
  // step is taken without a branch, which the processor would often guess
  // wrong; ifs rather than Math.min for the same reason.
  for (let i = f; i <= l; i++) {
    const ti = t[i];
    const fromFirst = ti - tf;
    const toLast = tl - ti;
    let hr = half;
    if (hr > fromFirst) hr = fromFirst;
    if (hr > toLast) hr = toLast;
    const ra = ti - hr;
    const rb = ti + hr;
    a += t[a] < ra ? 1 : 0;
    while (t[a] < ra) a++;
    b += b < l && t[b + 1] <= rb ? 1 : 0;
    while (b < l && t[b + 1] <= rb) b++;
    if (ele[i] !== ele[i]) {
      out[i] = NaN;
      continue;
    }
    const cl = cnt[i + 1] - cnt[a];
    const cr = cnt[b + 1] - cnt[i];
    // The rise from the mean up to the point (both halves hold it) to the
    // mean from it on, times the counts of both, so that no division is
    // needed to compare it.
    const d = Math.abs((sum[b + 1] - sum[i]) * cl - (sum[i + 1] - sum[a]) * cr);
    const sp = k * (t[b] - t[a]) * cl * cr;
    let h = cap;
    if (d * cap > sp) h = sp / d;
    if (h > fromFirst) h = fromFirst;
    if (h > toLast) h = toLast;
    const x0 = ti - h;
    const x1 = ti + h;
    if (lo > i) lo = i;
    if (hi < i) hi = i;
    while (lo > f && t[lo - 1] >= x0) lo--;
    lo += t[lo] < x0 ? 1 : 0;
    while (t[lo] < x0) lo++;
    hi += hi < l && t[hi + 1] <= x1 ? 1 : 0;
    while (hi < l && t[hi + 1] <= x1) hi++;
    while (t[hi] > x1) hi--;
    out[i] = (sum[hi + 1] - sum[lo]) / (cnt[hi + 1] - cnt[lo]);
  }
}
