'use strict';
// The definitions the track analysis computes its speeds and slopes by,
// point by point without shortcuts, over plain values: `s` holds the
// distances from the start (`dist`), times (`t`, NaN for none), heights
// (`ele`, NaN for none) and the number of points (`n`).
function speedByDefinition(s, d, i) {
  if (d && Number.isFinite(Number(d.speed)) && d.speed !== '' && d.speed !== null && typeof d.speed !== 'boolean') return Number(d.speed) * 3.6;
  if (!(s.t[i] === s.t[i])) return NaN;
  const last = s.n - 1;
  for (let k = 0; ; k++) {
    const a = Math.max(0, i - k);
    const b = Math.min(last, i + k);
    if ((a === 0 && b === last) || s.t[b] - s.t[a] >= 10000) return s.t[b] > s.t[a] ? ((s.dist[b] - s.dist[a]) / ((s.t[b] - s.t[a]) / 1000)) * 3.6 : NaN;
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

module.exports = { speedByDefinition, slopeByDefinition };
