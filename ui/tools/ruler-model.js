// The ruler's texts and geometry as plain data.

import { POINTS, countOf } from '../shell/ru-format.js';
import { bearing as initialBearing, haversine } from '../analysis/geo.js';

export const RULER_SNAP_PX = 12;
export const RULER_COLOR = '#ff6a00';

export function formatRulerDistance(m) {
  if (!Number.isFinite(m)) return '';
  const r = Math.round(m * 10) / 10;
  if (r < 1000) return r.toFixed(1) + ' м';
  return (m / 1000).toFixed(2) + ' км';
}

export function formatPointCount(n) {
  return countOf(n, POINTS);
}

export function legOf(a, b) {
  return {
    dist: haversine(a, b),
    bearing: initialBearing(a, b),
    mid: { lat: (a.lat + b.lat) / 2, lng: (a.lng + b.lng) / 2 },
  };
}

export function legLabel(leg) {
  return formatRulerDistance(leg.dist) + ' · ' + Math.round(leg.bearing) + '°';
}

export function totalOf(points) {
  let m = 0;
  for (let i = 1; i < points.length; i++) m += haversine(points[i - 1], points[i]);
  return m;
}

const SNAP_NOTE = { point: ' · в центр точки', track: ' · на линию трека' };
const PREVIEW_NOTE = { point: ' · центр точки', track: ' · линия трека' };

export function addToast(total, count, kind) {
  return '📐 Линейка: ' + formatRulerDistance(total) + ' · ' + formatPointCount(count) + (SNAP_NOTE[kind] || '');
}

export function previewText(points, to, kind) {
  const last = points[points.length - 1];
  const leg = haversine(last, to);
  let s = formatRulerDistance(leg);
  if (points.length >= 2) s += ' · всего ' + formatRulerDistance(totalOf(points) + leg);
  return s + (PREVIEW_NOTE[kind] || '');
}

// Foot of the perpendicular from p on the segment a–b (clamped to it), in
// any plane coordinates.
export function projectOnSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  let t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = Math.max(0, Math.min(1, t));
  return { x: a.x + dx * t, y: a.y + dy * t, t };
}

// The nearest candidate within `radius` pixels: [{pos, x, y}] around the cursor.
export function nearestWithin(cursor, candidates, radius) {
  let best = null;
  for (const c of candidates) {
    const d = Math.hypot(c.x - cursor.x, c.y - cursor.y);
    if (d <= radius && (!best || d < best.d)) best = { c, d };
  }
  return best ? best.c : null;
}

export function rulerTrackName(nextId) {
  return 'Линейка ' + nextId;
}

export function rulerTrackToast(name, meters) {
  return '✓ Трек создан из линейки: ' + name + ' · ' + (meters / 1000).toFixed(2) + ' км';
}
