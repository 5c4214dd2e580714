// Shape editing of tracks as plain data: which point markers a track shows,
// hit tests and projection in screen pixels, point data of inserted points,
// deleting, splitting and joining. The map code in track-points.js projects
// positions and draws.

import {
  cloneTrackPointData,
  cloneTrackPointsData,
  copyLatLngs,
  finiteNum,
  reverseTrackPart,
  trackTimeOf,
} from './tracks-model.js';
import { storePieceStarts, trackPointCount, trackStoreOf } from './track-store.js';
import { isTrackSegStart } from '../raster/map-helpers.js';
import { haversineMeters } from '../shell/services.js';

export const TRACK_MARKER_FULL_RENDER_LIMIT = 600;
const TRACK_MARKER_GLOBAL_FULL_RENDER_LIMIT = 1200;
export const TRACK_MARKER_DETAIL_ZOOM = 17;
export const TRACK_MARKER_BOUNDS_PAD = 0.25;
const TRACK_POINT_HIT_RADIUS_PX = 12;
export const TRACK_GRAB_RADIUS_PX = 8;
export const TRACK_HOVER_THROTTLE_MS = 40;
const TRACK_JOIN_SAME_POINT_M = 0.5;
const TRACK_EDIT_POINT_SIZE_DEFAULT = 6;

export function clampEditPointSize(v) {
  const n = parseInt(String(v === null || v === undefined ? '' : v), 10);
  if (!Number.isFinite(n)) return TRACK_EDIT_POINT_SIZE_DEFAULT;
  return Math.max(3, Math.min(14, n));
}

export function trackPointHitRadius(editSize) {
  return Math.max(TRACK_POINT_HIT_RADIUS_PX, clampEditPointSize(editSize) + 6);
}

// Sum of the point counts that count against the global marker limit: the
// visible tracks with markers that are neither drawn nor open for reshaping.
export function trackMarkerGlobalLoad(tracks, isSpecial) {
  let sum = 0;
  for (const t of tracks) {
    if (!t || t.visible === false) continue;
    if (!(Number(t.pointSize) > 0)) continue;
    if (isSpecial(t)) continue;
    sum += trackPointCount(t);
  }
  return sum;
}

// 'all' (every point), 'view' (only the points inside the enlarged view) or
// 'none'. ctx: {special: in the drawing session or open for reshaping,
// globalLoad, zoom}.
export function trackMarkerMode(track, ctx) {
  if (!track || track.visible === false) return 'none';
  if (ctx.special) return 'all';
  if (!(Number(track.pointSize) > 0)) return 'none';
  const large = trackPointCount(track) > TRACK_MARKER_FULL_RENDER_LIMIT;
  const crowded = ctx.globalLoad > TRACK_MARKER_GLOBAL_FULL_RENDER_LIMIT;
  if (!large && !crowded) return 'all';
  return ctx.zoom >= TRACK_MARKER_DETAIL_ZOOM ? 'view' : 'none';
}

export function trackMarkerRadius(track, canReshape, editSize) {
  const ps = Number(track.pointSize) || 0;
  return canReshape ? Math.max(ps, clampEditPointSize(editSize)) : ps;
}

// A lat/lng box enlarged by `pad` of its size on every side.
export function padLatLngBox(box, pad) {
  const h = (box.north - box.south) * pad;
  const w = (box.east - box.west) * pad;
  return { south: box.south - h, north: box.north + h, west: box.west - w, east: box.east + w };
}

export function latLngInBox(p, box) {
  return p.lat >= box.south && p.lat <= box.north && p.lng >= box.west && p.lng <= box.east;
}

// Both ends beyond the same side of the box: the segment cannot meet it.
function segmentOutsideBox(a, b, box) {
  return (
    (a.lat < box.south && b.lat < box.south) ||
    (a.lat > box.north && b.lat > box.north) ||
    (a.lng < box.west && b.lng < box.west) ||
    (a.lng > box.east && b.lng > box.east)
  );
}

// Foot of point p on segment a–b in pixels; a zero-length segment counts as
// length 1 so t stays 0.
export function projectPointOnSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  let len2 = dx * dx + dy * dy;
  if (len2 === 0) len2 = 1;
  let t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  t = Math.max(0, Math.min(1, t));
  const x = a.x + dx * t;
  const y = a.y + dy * t;
  return { t, x, y, dist: Math.hypot(p.x - x, p.y - y) };
}

// The nearest segment of a track line within `limit` pixels of the cursor,
// skipping pairs across a break and pairs the probe box rules out.
// project(latlng) → {x, y} in the same pixel space as `cursor`.
export function nearestTrackSegment(track, cursor, box, project, limit) {
  const at = trackPositions(track);
  let best = null;
  for (let i = 1; i < at.n; i++) {
    if (at.breaksAt(i)) continue;
    const a = at.get(i - 1, 0);
    const b = at.get(i, 1);
    if (box && segmentOutsideBox(a, b, box)) continue;
    const f = projectPointOnSegment(cursor, project(a), project(b));
    if (f.dist <= limit && (!best || f.dist < best.dist)) best = { dist: f.dist, segmentIndex: i - 1 };
  }
  return best;
}

// A track's positions for a hit test, read from its store where it has one
// (its point objects are not made for a pointer passing over it):
// get(i, slot) answers position i as {lat, lng} (of a track with a store in
// one of two reused objects, by slot), breaksAt(i) whether a new piece
// starts at i.
function trackPositions(track) {
  const store = trackStoreOf(track);
  if (!store) {
    const pts = track.points || [];
    return { n: pts.length, get: (i) => pts[i], breaksAt: (i) => isTrackSegStart(track, i) };
  }
  const slots = [
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0 },
  ];
  const starts = new Set(storePieceStarts(store));
  return {
    n: store.n,
    get(i, slot) {
      const p = slots[slot];
      p.lat = store.lat[i];
      p.lng = store.lng[i];
      return p;
    },
    breaksAt: (i) => starts.has(i),
  };
}

// Projection onto the whole line: the nearest foot point over all segments
// (first on a tie). Returns {index, t, dist, x, y, nearestIdx} or null.
export function projectOntoTrackPixels(track, cursor, project) {
  const pts = track.points || [];
  let best = null;
  for (let i = 1; i < pts.length; i++) {
    if (isTrackSegStart(track, i)) continue;
    const f = projectPointOnSegment(cursor, project(pts[i - 1]), project(pts[i]));
    if (!best || f.dist < best.dist) {
      best = { index: i - 1, t: f.t, dist: f.dist, x: f.x, y: f.y, nearestIdx: f.t < 0.5 ? i - 1 : i };
    }
  }
  return best;
}

// The nearest point within `radius` pixels among those inside `box` (when
// given). Returns {idx, dist} or null.
export function nearestTrackPoint(track, cursor, box, project, radius) {
  const at = trackPositions(track);
  let best = null;
  for (let i = 0; i < at.n; i++) {
    const p = at.get(i, 0);
    if (box && !latLngInBox(p, box)) continue;
    const q = project(p);
    const d = Math.hypot(q.x - cursor.x, q.y - cursor.y);
    if (d <= radius && (!best || d < best.dist)) best = { idx: i, dist: d };
  }
  return best;
}

export function interpolateTrackPointData(a, b, t) {
  const out = {};
  const ea = a && finiteNum(a.ele);
  const eb = b && finiteNum(b.ele);
  if (ea !== null && ea !== undefined && eb !== null && eb !== undefined) out.ele = ea + (eb - ea) * t;
  const ta = trackTimeOf(a);
  const tb = trackTimeOf(b);
  if (Number.isFinite(ta) && Number.isFinite(tb)) out.time = new Date(ta + (tb - ta) * t).toISOString();
  return out;
}

// Inserts the foot point after segment start `index`; the data list gets
// the interpolated entry when the track has point data. Returns the index.
export function insertTrackPointData(track, index, latlng, t) {
  const at = index + 1;
  track.points.splice(at, 0, { lat: latlng.lat, lng: latlng.lng });
  if (Array.isArray(track.pointsData) && track.pointsData.length) {
    const d = interpolateTrackPointData(track.pointsData[index], track.pointsData[index + 1], t);
    track.pointsData.splice(at, 0, d);
  }
  return at;
}

// Takes out the point `insertTrackPointData` put at `at` (its data entry
// went to `dataAt`, or nowhere when -1).
export function removeInsertedTrackPoint(track, at, dataAt) {
  track.points.splice(at, 1);
  if (dataAt >= 0) track.pointsData.splice(dataAt, 1);
}

// Where `insertTrackPointData` will put the data entry of a point inserted
// at `at`: -1 for a track without point data.
export function insertedDataIndex(track, at) {
  const data = track.pointsData;
  return Array.isArray(data) && data.length ? Math.min(at, data.length) : -1;
}

// Removes one point; a piece that began there begins at the next point.
// Returns what puts it back: the point, its data entry and the break marks
// changed ([index, had a mark, its value]).
export function deleteTrackPointData(track, idx) {
  const data = Array.isArray(track.pointsData) && track.pointsData.length ? track.pointsData : null;
  const began = idx > 0 && data && data[idx] && data[idx].seg;
  const rec = { idx, point: track.points.splice(idx, 1)[0], dataAt: -1, data: undefined, marks: [] };
  if (data) {
    if (idx < data.length) {
      rec.dataAt = idx;
      rec.data = data.splice(idx, 1)[0];
    }
    const markAt = (i) => rec.marks.push([i, Object.prototype.hasOwnProperty.call(data[i], 'seg'), data[i].seg]);
    if (began && data[idx]) {
      markAt(idx);
      data[idx].seg = 1;
    }
    if (data[0] && data[0].seg) {
      markAt(0);
      delete data[0].seg;
    }
  }
  return rec;
}

export function restoreDeletedTrackPoint(track, rec) {
  const data = track.pointsData;
  for (let k = rec.marks.length - 1; k >= 0; k--) {
    const [i, had, value] = rec.marks[k];
    if (had) data[i].seg = value;
    else delete data[i].seg;
  }
  track.points.splice(rec.idx, 0, rec.point);
  if (rec.dataAt >= 0) data.splice(rec.dataAt, 0, rec.data);
}

// Cuts at point `cut` (it belongs to both parts). null when the cut is the
// first or the last point. The parts take the track's own objects; only the
// second part's first point and data entry are copies (the entry starts no
// piece there), and data lists are made as long as the points.
export function splitTrackData(track, cut) {
  const pts = track.points || [];
  const n = pts.length;
  if (!Number.isInteger(cut) || cut <= 0 || cut >= n - 1) return null;
  const data = Array.isArray(track.pointsData) ? track.pointsData : [];
  const hasData = data.length > 0;
  const padded = (list, count) => {
    while (list.length < count) list.push({});
    return list;
  };
  const second = {
    points: [{ lat: pts[cut].lat, lng: pts[cut].lng }].concat(pts.slice(cut + 1)),
    pointsData: hasData ? padded([cloneTrackPointData(data[cut])].concat(data.slice(cut + 1, n)), n - cut) : [],
  };
  if (hasData) second.pointsData[0].seg = 0;
  const first = {
    points: pts.slice(0, cut + 1),
    pointsData: hasData ? padded(data.slice(0, cut + 1), cut + 1) : [],
  };
  return { first, second };
}

// The track as it was before `splitTrackData` at `cut` made `first` (now
// the track's lists) and `second`; `m` and `extra` are the data list's
// length before and what lay beyond the points.
export function unsplitTrackData(track, second, m, extra) {
  track.points = track.points.concat(second.points.slice(1));
  if (!m) return;
  const data = track.pointsData.concat(second.pointsData.slice(1));
  if (m < data.length) data.length = m;
  else if (extra) for (const d of extra) data.push(d);
  track.pointsData = data;
}

// The pairing of two tracks' ends with the smallest distance: 0 end a →
// start b, 1 end a → end b (b reversed), 2 start a → end b (b first),
// 3 start a → start b (b reversed, first). Earlier pairing on a tie.
function chooseTrackJoin(a, b) {
  const pa = a.points;
  const pb = b.points;
  const aS = pa[0];
  const aE = pa[pa.length - 1];
  const bS = pb[0];
  const bE = pb[pb.length - 1];
  const d = [haversineMeters(aE, bS), haversineMeters(aE, bE), haversineMeters(aS, bE), haversineMeters(aS, bS)];
  let mode = 0;
  for (let i = 1; i < 4; i++) if (d[i] < d[mode]) mode = i;
  return { mode, dist: d[mode] };
}

// Joined points and data of a followed by b (b appended or prepended,
// reversed as the pairing asks). The first entry of the second part is the
// shared point when the ends are closer than 0.5 m; otherwise the gap is
// drawn as a straight line (its break mark cleared).
export function joinTracksData(a, b) {
  const choice = chooseTrackJoin(a, b);
  const hasData = (a.pointsData || []).length > 0 || (b.pointsData || []).length > 0;
  const da = {
    points: a.points.slice(),
    data: hasData ? cloneTrackPointsData(a.pointsData || [], a.points.length) : [],
  };
  const db = {
    points: b.points.slice(),
    data: hasData ? cloneTrackPointsData(b.pointsData || [], b.points.length) : [],
  };
  if (hasData) {
    for (let i = 0; i < da.points.length; i++) if (!da.data[i]) da.data[i] = {};
    for (let i = 0; i < db.points.length; i++) if (!db.data[i]) db.data[i] = {};
  }
  const rb = choice.mode === 1 || choice.mode === 3 ? reverseTrackPart(db.points, db.data) : db;
  const rbData = rb.data;
  let first;
  let second;
  if (choice.mode <= 1) {
    first = { points: da.points, data: da.data };
    second = { points: rb.points.slice(), data: hasData ? rbData.slice() : [] };
  } else {
    first = { points: rb.points, data: hasData ? rbData : [] };
    second = { points: da.points.slice(), data: hasData ? da.data.slice() : [] };
  }
  const shared = choice.dist < TRACK_JOIN_SAME_POINT_M;
  if (shared) {
    second.points.shift();
    if (hasData) second.data.shift();
  } else if (hasData && second.data[0]) {
    second.data[0] = Object.assign({}, second.data[0]);
    delete second.data[0].seg;
  }
  const points = copyLatLngs(first.points.concat(second.points));
  let data = [];
  if (hasData) {
    data = first.data.concat(second.data).map(cloneTrackPointData);
    if (data[0]) delete data[0].seg;
  }
  return { points, pointsData: data, gap: choice.dist, shared, mode: choice.mode };
}

export function formatJoinGap(m) {
  if (m < 1000) return Math.round(m) + ' м';
  return (m / 1000).toFixed(2) + ' км';
}
