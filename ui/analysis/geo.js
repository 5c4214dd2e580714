// The analysis modules' geometry and time helpers: great-circle distances
// (the page's one set, from the shell) and point times.

export { R_EARTH, haversine, bearing } from '../shell/geo.js';

// Epoch ms of a point's time (ISO text or number), null when missing or
// unparsable.
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function digits(text, from, count) {
  let v = 0;
  for (let k = from; k < from + count; k++) {
    const c = text.charCodeAt(k) - 48;
    if (c < 0 || c > 9) return -1;
    v = v * 10 + c;
  }
  return v;
}

// "YYYY-MM-DDTHH:MM:SS[.fff]Z", the usual GPX form, read without the general
// date parser, which is slow over 10^5 points; NaN for anything else.
function isoUtc(text) {
  const n = text.length;
  if (n < 20 || text.charCodeAt(n - 1) !== 90 || text[4] !== '-' || text[7] !== '-' || text[10] !== 'T' || text[13] !== ':' || text[16] !== ':') return NaN;
  const y = digits(text, 0, 4);
  const mo = digits(text, 5, 2);
  const d = digits(text, 8, 2);
  const h = digits(text, 11, 2);
  const mi = digits(text, 14, 2);
  const se = digits(text, 17, 2);
  let ms = 0;
  if (n > 20) {
    if (text[19] !== '.' || n < 22) return NaN;
    const v = digits(text, 20, n - 21);
    if (v < 0) return NaN;
    // Up to three digits are whole milliseconds exactly; longer fractions
    // go through the number reader as they always did.
    ms = n - 21 <= 3 ? v * 10 ** (3 - (n - 21)) : Math.floor(Number('0.' + text.slice(20, n - 1)) * 1000);
  }
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return NaN;
  const leap = mo === 2 && ((y % 4 === 0 && y % 100 !== 0) || y % 400 === 0);
  if (d > DAYS[mo - 1] + (leap ? 1 : 0)) return NaN;
  // Days since 1970-01-01 of the civil date (proleptic Gregorian), without
  // the date object's call per point.
  const yy = mo <= 2 ? y - 1 : y;
  const era = Math.floor(yy / 400);
  const yoe = yy - era * 400;
  const doy = Math.floor((153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  const days = era * 146097 + doe - 719468;
  return ((days * 24 + h) * 60 + mi) * 60000 + se * 1000 + ms;
}

export function timeMs(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  const text = String(v);
  let n = isoUtc(text);
  if (Number.isNaN(n)) n = Date.parse(text);
  return Number.isFinite(n) ? n : null;
}

export function numOrNull(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

// Elevation gain and loss with a hysteresis: a change of at least `step`
// from the reference elevation counts and moves the reference.
export function gainLoss(elevations, step = 2) {
  let ref = null;
  let up = 0;
  let down = 0;
  let any = false;
  for (const e of elevations) {
    if (e === null || e === undefined || !Number.isFinite(e)) continue;
    any = true;
    if (ref === null) {
      ref = e;
      continue;
    }
    if (e - ref >= step) {
      up += e - ref;
      ref = e;
    } else if (ref - e >= step) {
      down += ref - e;
      ref = e;
    }
  }
  return any ? { up, down } : { up: null, down: null };
}
