// Great-circle helpers on the sphere of radius 6,371,000 m: the metres and
// bearings of every distance the page shows (objects, files, tools, analysis,
// routing).

export const R_EARTH = 6371000;
const RAD = Math.PI / 180;

export function haversine(a, b) {
  const la1 = a.lat * RAD;
  const la2 = b.lat * RAD;
  const dLat = la2 - la1;
  const dLng = (b.lng - a.lng) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(la1) * Math.cos(la2) * Math.sin(dLng / 2) ** 2;
  return 2 * R_EARTH * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Initial bearing from a to b in degrees, 0..360.
export function bearing(a, b) {
  const la1 = a.lat * RAD;
  const la2 = b.lat * RAD;
  const dLng = (b.lng - a.lng) * RAD;
  const y = Math.sin(dLng) * Math.cos(la2);
  const x = Math.cos(la1) * Math.sin(la2) - Math.sin(la1) * Math.cos(la2) * Math.cos(dLng);
  return (((Math.atan2(y, x) / RAD) % 360) + 360) % 360;
}

// bearing(points[i - 1], points[i]) in out[i] for every i from 1 (out[0] is
// 0): the same arithmetic on each pair, so the same values, with each
// latitude's sine and cosine worked out once (a track's courses are five
// trigonometric calls a point instead of eight).
export function bearingsAlong(points) {
  const n = points.length;
  const lat = new Float64Array(n);
  const lng = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    lat[i] = points[i].lat;
    lng[i] = points[i].lng;
  }
  return bearingsOfPositions(lat, lng);
}

// The same, of positions in two arrays of latitudes and longitudes.
export function bearingsOfPositions(lat, lng) {
  const n = lat.length;
  const out = new Float64Array(n);
  if (n < 2) return out;
  const la0 = lat[0] * RAD;
  let sin1 = Math.sin(la0);
  let cos1 = Math.cos(la0);
  for (let i = 1; i < n; i++) {
    const la2 = lat[i] * RAD;
    const sin2 = Math.sin(la2);
    const cos2 = Math.cos(la2);
    const dLng = (lng[i] - lng[i - 1]) * RAD;
    const y = Math.sin(dLng) * cos2;
    const x = cos1 * sin2 - sin1 * cos2 * Math.cos(dLng);
    out[i] = (((Math.atan2(y, x) / RAD) % 360) + 360) % 360;
    sin1 = sin2;
    cos1 = cos2;
  }
  return out;
}

// The fit padding that keeps a fitted area out of what covers the map
// (windows, panels, the widget bar): each cover that overlaps the map is cut
// off along the side that leaves the larger free part. A cover that would
// leave less than a third of the map either way is left out, so a big window
// never squeezes the fit into a sliver. Rectangles are client rectangles.
export function uncoveredPadding(mapRect, covers, margin) {
  const m = margin === undefined ? 30 : margin;
  const pad = { top: 0, right: 0, bottom: 0, left: 0 };
  const W = mapRect.right - mapRect.left;
  const H = mapRect.bottom - mapRect.top;
  for (const c of covers || []) {
    if (!c || !(c.right > c.left) || !(c.bottom > c.top)) continue;
    const l = Math.max(c.left, mapRect.left);
    const r = Math.min(c.right, mapRect.right);
    const t = Math.max(c.top, mapRect.top);
    const b = Math.min(c.bottom, mapRect.bottom);
    if (r <= l || b <= t) continue;
    const freeArea = (side, by) => {
      const q = { ...pad, [side]: Math.max(pad[side], by) };
      return Math.max(0, W - q.left - q.right) * Math.max(0, H - q.top - q.bottom);
    };
    const cuts = ['top', 'bottom', 'left', 'right'].map((side) => {
      const by = { top: b - mapRect.top, bottom: mapRect.bottom - t, left: r - mapRect.left, right: mapRect.right - l }[
        side
      ];
      return { side, by, free: freeArea(side, by) };
    });
    cuts.sort((x, y) => y.free - x.free);
    const best = cuts[0];
    if (best.free < (W * H) / 3) continue;
    pad[best.side] = Math.max(pad[best.side], best.by);
  }
  return {
    paddingTopLeft: [pad.left + m, pad.top + m],
    paddingBottomRight: [pad.right + m, pad.bottom + m],
  };
}

const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// The date of the last text read (year * 10000 + month * 100 + day) and its
// days since 1970-01-01: a track's times mostly share their date with the
// one before, which saves the calendar sums and checks.
let lastDate = -1;
let lastDays = 0;

// Whether the date is one of the calendar's, its days then in lastDays.
function isoDay(y, mo, d) {
  const key = y * 10000 + mo * 100 + d;
  if (key === lastDate) return true;
  if (mo < 1 || mo > 12 || d < 1) return false;
  const leap = mo === 2 && ((y % 4 === 0 && y % 100 !== 0) || y % 400 === 0);
  if (d > DAYS[mo - 1] + (leap ? 1 : 0)) return false;
  // Days since 1970-01-01 of the civil date (proleptic Gregorian), without
  // the date object's call per point.
  const yy = mo <= 2 ? y - 1 : y;
  const era = Math.floor(yy / 400);
  const yoe = yy - era * 400;
  const doy = Math.floor((153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  lastDate = key;
  lastDays = era * 146097 + doe - 719468;
  return true;
}

// The milliseconds of the fraction of "…SS.f[f[f]]Z" (n characters, the
// point at 19), -1 when it is malformed.
function fractionMs(text, n) {
  if (text.charCodeAt(19) !== 46 || n < 22) return -1;
  const f0 = text.charCodeAt(20) - 48;
  if (n === 24) {
    const f1 = text.charCodeAt(21) - 48;
    const f2 = text.charCodeAt(22) - 48;
    return f0 >>> 0 > 9 || f1 >>> 0 > 9 || f2 >>> 0 > 9 ? -1 : f0 * 100 + f1 * 10 + f2;
  }
  if (n === 22) return f0 >>> 0 > 9 ? -1 : f0 * 100;
  if (n === 23) {
    const f1 = text.charCodeAt(21) - 48;
    return f0 >>> 0 > 9 || f1 >>> 0 > 9 ? -1 : f0 * 100 + f1 * 10;
  }
  for (let k = 20; k < n - 1; k++) {
    const c = text.charCodeAt(k) - 48;
    if (c < 0 || c > 9) return -1;
  }
  // Longer fractions go through the number reader as they always did.
  return Math.floor(Number('0.' + text.slice(20, n - 1)) * 1000);
}

// "YYYY-MM-DDTHH:MM:SS[.fff]Z", the usual GPX form, read without the general
// date parser, which is slow over 10^5 points: the milliseconds since the
// start of its day, the day itself left in lastDays; -1 for anything else.
// Codes, not one-character strings, fixed fields in one run of straight
// code: this runs once for every point of a long track. A small integer
// result, unlike the epoch ms, costs the caller no number object.
function isoTimeOfDay(text) {
  const n = text.length;
  if (
    n < 20 ||
    text.charCodeAt(n - 1) !== 90 ||
    text.charCodeAt(4) !== 45 ||
    text.charCodeAt(7) !== 45 ||
    text.charCodeAt(10) !== 84 ||
    text.charCodeAt(13) !== 58 ||
    text.charCodeAt(16) !== 58
  )
    return -1;
  // A code minus "0" is a digit when it is 0..9 as an unsigned number.
  const y0 = text.charCodeAt(0) - 48;
  const y1 = text.charCodeAt(1) - 48;
  const y2 = text.charCodeAt(2) - 48;
  const y3 = text.charCodeAt(3) - 48;
  const m0 = text.charCodeAt(5) - 48;
  const m1 = text.charCodeAt(6) - 48;
  const d0 = text.charCodeAt(8) - 48;
  const d1 = text.charCodeAt(9) - 48;
  const h0 = text.charCodeAt(11) - 48;
  const h1 = text.charCodeAt(12) - 48;
  const i0 = text.charCodeAt(14) - 48;
  const i1 = text.charCodeAt(15) - 48;
  const s0 = text.charCodeAt(17) - 48;
  const s1 = text.charCodeAt(18) - 48;
  if (
    y0 >>> 0 > 9 ||
    y1 >>> 0 > 9 ||
    y2 >>> 0 > 9 ||
    y3 >>> 0 > 9 ||
    m0 >>> 0 > 9 ||
    m1 >>> 0 > 9 ||
    d0 >>> 0 > 9 ||
    d1 >>> 0 > 9 ||
    h0 >>> 0 > 9 ||
    h1 >>> 0 > 9 ||
    i0 >>> 0 > 9 ||
    i1 >>> 0 > 9 ||
    s0 >>> 0 > 9 ||
    s1 >>> 0 > 9
  )
    return -1;
  const h = h0 * 10 + h1;
  const mi = i0 * 10 + i1;
  const se = s0 * 10 + s1;
  if (h > 23 || mi > 59 || se > 59) return -1;
  const ms = n === 20 ? 0 : fractionMs(text, n);
  if (ms < 0 || !isoDay(y0 * 1000 + y1 * 100 + y2 * 10 + y3, m0 * 10 + m1, d0 * 10 + d1)) return -1;
  return (h * 60 + mi) * 60000 + se * 1000 + ms;
}

// Epoch ms of a time text as the date parser reads it (NaN when it cannot);
// the usual GPX form without the parser. Whole numbers well within 2^53
// throughout, so the day and the time of day add up exactly.
export function isoTimeMs(text) {
  const ms = isoTimeOfDay(text);
  return ms < 0 ? Date.parse(text) : lastDays * 86400000 + ms;
}
