// Where a track lies under the map's pixels: a probe box around a point,
// a track's bounds, the track nearest a point (within a radius, per track
// or for all) and the foot point on a track's line. The point editor
// (track-points.js), the context menus and the ruler ask these.

import { objMap } from './editing.js';
import { TRACK_GRAB_RADIUS_PX, nearestTrackSegment, projectOntoTrackPixels } from './track-points-model.js';
import { isTrackInSession, tracks } from './tracks.js';
import { trackBounds, trackPointCount } from './track-store.js';

// Layer pixels without Leaflet's rounding, so a projected foot point (and the
// time interpolated for it) lies exactly on the line.
export function objLayerPoint(latlng) {
  const m = objMap();
  return m.project(latlng).subtract(m.getPixelOrigin());
}

export function latLngProbeBox(latlng, px) {
  const m = objMap();
  const p = objLayerPoint(latlng);
  const r = px + 1;
  const a = m.layerPointToLatLng([p.x - r, p.y - r]);
  const b = m.layerPointToLatLng([p.x + r, p.y + r]);
  return {
    box: {
      south: Math.min(a.lat, b.lat),
      north: Math.max(a.lat, b.lat),
      west: Math.min(a.lng, b.lng),
      east: Math.max(a.lng, b.lng),
    },
    point: p,
  };
}

function trackBoundsBox(t) {
  let b = null;
  if (t.line && t.line.getBounds) {
    try {
      b = t.line.getBounds();
    } catch (e) {
      b = null;
    }
  }
  if (b && b.isValid && b.isValid())
    return { south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast() };
  const box = trackBounds(t);
  return box
    ? { south: box[0], west: box[1], north: box[2], east: box[3] }
    : { south: Infinity, west: Infinity, north: -Infinity, east: -Infinity };
}

function boxesMeet(a, b) {
  return a.south <= b.north && a.north >= b.south && a.west <= b.east && a.east >= b.west;
}

export function findTrackNearPoint(latlng, radius, perTrackLimit, skipTrack) {
  const m = objMap();
  if (!m) return null;
  const r = Number.isFinite(radius) ? radius : TRACK_GRAB_RADIUS_PX;
  const probe = latLngProbeBox(latlng, r);
  const project = objLayerPoint;
  let best = null;
  for (const t of tracks) {
    if (t === skipTrack || trackPointCount(t) < 2) continue;
    if (t.visible === false && !isTrackInSession(t)) continue;
    if (!boxesMeet(trackBoundsBox(t), probe.box)) continue;
    const limit = perTrackLimit ? Math.min(r, perTrackLimit(t)) : r;
    const hit = nearestTrackSegment(t, probe.point, probe.box, project, limit);
    if (hit && (!best || hit.dist < best.dist)) best = { track: t, dist: hit.dist, segmentIndex: hit.segmentIndex };
  }
  return best;
}

export function projectOntoTrack(t, latlng) {
  const m = objMap();
  if (!m || !t || t.points.length < 2) return null;
  const pr = projectOntoTrackPixels(t, objLayerPoint(latlng), objLayerPoint);
  if (!pr) return null;
  const ll = m.layerPointToLatLng([pr.x, pr.y]);
  return { index: pr.index, t: pr.t, dist: pr.dist, latlng: { lat: ll.lat, lng: ll.lng }, nearestIdx: pr.nearestIdx };
}
