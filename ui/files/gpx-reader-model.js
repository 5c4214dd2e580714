// What the GPX reader's worker (gpx-reader-worker.js) makes of a text for the
// loader: the reader's result with each long track's points in the store the
// page would make of them (makeTrackStore) and the corners of its points,
// and the arrays to hand over without a copy. Pure; the worker and the tests
// call it.

import { OvGpxFormat } from './gpx-format.js';
import { makeTrackStore } from '../objects/track-store.js';

const STORE_ARRAYS = ['lat', 'lng', 'ele', 'course', 'time', 'segs'];

function storeCorners(store) {
  let s = Infinity;
  let w = Infinity;
  let n = -Infinity;
  let e = -Infinity;
  for (let i = 0; i < store.n; i++) {
    const la = store.lat[i];
    const lo = store.lng[i];
    if (la < s) s = la;
    if (la > n) n = la;
    if (lo < w) w = lo;
    if (lo > e) e = lo;
  }
  return [
    [s, w],
    [n, e],
  ];
}

// { parsed, transfer }: `parsed` null when the text needs the engine's XML
// parser (the light scanner gave it up and no parser is at hand here).
export function readGpxForLoad(text) {
  const parsed = OvGpxFormat.parseGpx(text);
  if (!parsed.ok && !parsed.refused && typeof globalThis.DOMParser !== 'function')
    return { parsed: null, transfer: [] };
  const transfer = [];
  for (const t of parsed.tracks) {
    const store = makeTrackStore(t.points, t.pointsData);
    if (!store) continue;
    t.store = store;
    t.corners = storeCorners(store);
    t.points = null;
    t.pointsData = null;
    for (const k of STORE_ARRAYS) if (store[k]) transfer.push(store[k].buffer);
  }
  return { parsed, transfer };
}
