'use strict';
// The definitions the track analysis computes its speeds and slopes by,
// point by point without shortcuts, over plain values: `s` holds the
// distances from the start (`dist`), times (`t`, NaN for none), heights
// (`ele`, NaN for none), piece breaks (`seg`) and the number of points (`n`).
function speedByDefinition(s, d, i) {
  if (d && Number.isFinite(Number(d.speed)) && d.speed !== '' && d.speed !== null && typeof d.speed !== 'boolean')
    return Number(d.speed) * 3.6;
  if (!(s.t[i] === s.t[i])) return NaN;
  const last = s.n - 1;
  for (let k = 0; ; k++) {
    const a = Math.max(0, i - k);
    const b = Math.min(last, i + k);
    if ((a === 0 && b === last) || s.t[b] - s.t[a] >= 10000)
      return s.t[b] > s.t[a] ? ((s.dist[b] - s.dist[a]) / ((s.t[b] - s.t[a]) / 1000)) * 3.6 : NaN;
  }
}

function slopeByDefinition(s, i) {
  const { dist, ele } = s;
  const last = s.n - 1;
  if (!(ele[i] === ele[i]) || s.n < 2) return NaN;
  let a0 = 0;
  for (let j = 0; j <= i; j++) if (dist[i] - dist[j] >= 30) a0 = j;
  let b0 = last;
  for (let j = last; j >= i; j--) if (dist[j] - dist[i] >= 30) b0 = j;
  let a = dist[i] - dist[a0] >= 30 ? a0 : 0;
  while (a > 0 && dist[a] - dist[a - 1] < 1) a--;
  let b = b0;
  while (b < last && dist[b + 1] - dist[b] < 1) b++;
  if (dist[b] - dist[a] < 30) return NaN;
  const bins = new Map();
  for (let j = a; j <= b; j++) {
    if (!(ele[j] === ele[j])) continue;
    const key = Math.floor(dist[j] / 5);
    const bin = bins.get(key) || { c: 0, x: 0, y: 0 };
    bin.c++;
    bin.x += dist[j] - dist[a];
    bin.y += ele[j];
    bins.set(key, bin);
  }
  const pts = [...bins.values()].map((v) => [v.x / v.c, v.y / v.c]);
  const k = pts.length;
  const sx = pts.reduce((z, p) => z + p[0], 0);
  const sy = pts.reduce((z, p) => z + p[1], 0);
  const sxy = pts.reduce((z, p) => z + p[0] * p[1], 0);
  const sxx = pts.reduce((z, p) => z + p[0] * p[0], 0);
  const den = k * sxx - sx * sx;
  return k >= 2 && den > 0 ? ((k * sxy - sx * sy) / den) * 100 : NaN;
}

// The heights climb and descent are counted from, every point's on its own:
// within its run (consecutive points of one piece whose times are known and
// never go back), the mean of the heights over the time in which they change
// by 6 m (two minutes at most), how fast read from the mean of the minute
// from the point on against that of the minute up to it; every window centred
// on the point, shrunk to stay so at the first and last height of the run.
function climbElevationsByDefinition(s) {
  const { t, ele, seg, n } = s;
  const has = (j) => ele[j] === ele[j];
  const out = [];
  for (let i = 0; i < n; i++) {
    if (!has(i)) {
      out.push(NaN);
      continue;
    }
    let r0 = i;
    while (r0 > 0 && !seg[r0] && t[r0] >= t[r0 - 1]) r0--;
    let r1 = i;
    while (r1 + 1 < n && !seg[r1 + 1] && t[r1 + 1] >= t[r1]) r1++;
    let f = r0;
    while (!has(f)) f++;
    let l = r1;
    while (!has(l)) l--;
    if (!(t[l] > t[f])) {
      out.push(ele[i]);
      continue;
    }
    // The mean of the heights of the points j0..j1 whose times lie in from..to.
    const mean = (j0, j1, from, to) => {
      let sum = 0;
      let c = 0;
      for (let j = j0; j <= j1; j++) {
        if (has(j) && t[j] >= from && t[j] <= to) {
          sum += ele[j];
          c++;
        }
      }
      return sum / c;
    };
    const hr = Math.min(60000, t[i] - t[f], t[l] - t[i]);
    let a = i;
    while (a > f && t[a - 1] >= t[i] - hr) a--;
    let b = i;
    while (b < l && t[b + 1] <= t[i] + hr) b++;
    // The points before the point up to it, and from it on.
    const rise = Math.abs(mean(i, l, t[i], t[i] + hr) - mean(f, i, t[i] - hr, t[i]));
    const w = rise > 0 ? Math.min(120000, (6 * (t[b] - t[a])) / 2 / rise) : 120000;
    const h = Math.min(w / 2, t[i] - t[f], t[l] - t[i]);
    out.push(mean(f, l, t[i] - h, t[i] + h));
  }
  return out;
}

module.exports = { speedByDefinition, slopeByDefinition, climbElevationsByDefinition };
