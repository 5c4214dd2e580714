// The analysis modules' geometry and time helpers: great-circle distances
// (the page's one set, from the shell) and point times.

import { isoTimeMs } from '../shell/geo.js';

export { R_EARTH, haversine, bearing, isoTimeMs } from '../shell/geo.js';

// Epoch ms of a point's time (ISO text or number), null when missing or
// unparsable.
export function timeMs(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  const n = isoTimeMs(String(v));
  return Number.isFinite(n) ? n : null;
}

export function numOrNull(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}
