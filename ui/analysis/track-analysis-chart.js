// The analysis panel's charts: a long line's points reduced to the pixel
// columns it is drawn in, the point nearest a pointer, and the ticks of the
// distance, value and time axes. Pure functions over plain data.

// The points of a line over `columns` pixel columns (x from x0 to x1, xs
// ascending): in each column the first, lowest, highest and last point, in
// track order, so the drawn line keeps every peak and dip of a long track
// at the cost of four points a column. Pieces (lists of point indices)
// break where a value is missing.
export function columnPoints(xs, vals, x0, x1, columns) {
  const n = Math.min(xs.length, vals.length);
  const pieces = [];
  const cols = Math.max(1, Math.floor(columns));
  const scale = x1 > x0 ? cols / (x1 - x0) : 0;
  let piece = [];
  let col = -1;
  let first = -1;
  let low = -1;
  let high = -1;
  let last = -1;
  const flushColumn = () => {
    if (first < 0) return;
    const a = Math.min(low, high);
    const b = Math.max(low, high);
    for (const i of [first, a, b, last]) if (piece.length === 0 || piece[piece.length - 1] < i) piece.push(i);
    first = -1;
  };
  const flushPiece = () => {
    flushColumn();
    if (piece.length > 1) pieces.push(piece);
    piece = [];
  };
  for (let i = 0; i < n; i++) {
    const v = vals[i];
    if (v === null || v === undefined || !Number.isFinite(v)) {
      flushPiece();
      continue;
    }
    const c = Math.min(cols - 1, Math.max(0, Math.floor((xs[i] - x0) * scale)));
    if (c !== col) {
      flushColumn();
      col = c;
    }
    if (first < 0) {
      first = low = high = last = i;
      continue;
    }
    if (v < vals[low]) low = i;
    if (v > vals[high]) high = i;
    last = i;
  }
  flushPiece();
  return pieces;
}

// Nearest entry of an ascending list; the lower one on a tie; -1 when empty.
export function nearestIndex(xs, x) {
  const n = xs ? xs.length : 0;
  if (!n) return -1;
  if (!(x > xs[0])) return 0;
  if (x >= xs[n - 1]) return n - 1;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] >= x) hi = mid;
    else lo = mid + 1;
  }
  return x - xs[lo - 1] <= xs[lo] - x ? lo - 1 : lo;
}

export function niceTicks(min, max, count = 4) {
  if (!(max > min)) return [min];
  const range = max - min;
  const raw = range / count;
  const p = 10 ** Math.floor(Math.log10(raw));
  let step = p;
  let best = Infinity;
  for (const m of [1, 2, 5, 10]) {
    const diff = Math.abs(range / (m * p) - count);
    if (diff < best) {
      best = diff;
      step = m * p;
    }
  }
  const out = [];
  const start = Math.ceil(min / step);
  for (let i = start; i * step <= max + 1e-9 * step; i++) out.push(Number((i * step).toFixed(10)));
  return out;
}

const TIME_STEPS_MIN = [5, 10, 15, 30, 60, 120, 180, 360, 720];

// Whole steps of local time; offsetMin is the zone's offset as the Date
// object gives it (UTC minus local, minutes).
export function timeTicks(t0, t1, offsetMin) {
  if (!Number.isFinite(t0) || !Number.isFinite(t1) || !(t1 > t0)) return [];
  const off = (Number.isFinite(offsetMin) ? offsetMin : new Date(t0).getTimezoneOffset()) * 60000;
  const span = t1 - t0;
  let stepMin = 1440;
  for (const m of TIME_STEPS_MIN) {
    if (span / (m * 60000) <= 6) {
      stepMin = m;
      break;
    }
  }
  const step = stepMin * 60000;
  const out = [];
  for (let v = Math.ceil((t0 - off) / step) * step + off; v <= t1; v += step) out.push(v);
  return out;
}
