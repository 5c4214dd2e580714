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
