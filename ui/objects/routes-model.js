// Route records as plain data: the parallel lists of control points, their
// moves, lengths and the rules that bind control points to waypoints. The
// waypoint arguments are plain WaypointData-like records {id, name, lat,
// lng, radius}; the page wrappers in routes.js pass the markers' data.

import { haversineMeters, publish } from '../shell/services.js';

const ROUTE_BIND_LABEL_M = 25;
const ROUTE_BIND_NEAREST_M = 60;
const ROUTE_POINT_NEAR_M = 2;
const ROUTE_DEFAULT_RADIUS_M = 30;
export const ROUTE_DEFAULT_DASH = '8 4';
export const ROUTE_PALETTE = ['#df4a4a', '#4a8adf', '#dfdf4a', '#4adf7a', '#df7a4a', '#df4adf'];

function routeLabelKey(text) {
  return String(text === null || text === undefined ? '' : text)
    .trim()
    .toLowerCase();
}

function normalizeRouteRadiusValue(v) {
  const n = typeof v === 'number' ? v : v === null || v === undefined || v === '' ? NaN : Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function normalizeRouteWaypointIdValue(v) {
  if (v === null || v === undefined) return null;
  if (typeof v !== 'string' && typeof v !== 'number') return null;
  const s = String(v).trim();
  return s ? s : null;
}

// Cut or pad the parallel lists to `count` (default: the point count).
function normalizeRoutePointRadii(route, count) {
  const n = Number.isInteger(count) ? count : (route.points || []).length;
  const src = Array.isArray(route.pointRadii) ? route.pointRadii : [];
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = normalizeRouteRadiusValue(src[i]);
  route.pointRadii = out;
  return out;
}

function normalizeRoutePointWaypointIds(route, count) {
  const n = Number.isInteger(count) ? count : (route.points || []).length;
  const src = Array.isArray(route.pointWaypointIds) ? route.pointWaypointIds : [];
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = normalizeRouteWaypointIdValue(src[i]);
  route.pointWaypointIds = out;
  return out;
}

function normalizeRouteLabels(route, count) {
  const n = Number.isInteger(count) ? count : (route.points || []).length;
  const src = Array.isArray(route.labels) ? route.labels : [];
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const v = src[i];
    out[i] = v === null || v === undefined || v === '' ? 'КП' + (i + 1) : String(v);
  }
  route.labels = out;
  return out;
}

export function normalizeRouteLists(route) {
  const n = (route.points || []).length;
  normalizeRouteLabels(route, n);
  normalizeRoutePointRadii(route, n);
  normalizeRoutePointWaypointIds(route, n);
  return route;
}

export function routeLen(route) {
  const pts = (route && route.points) || [];
  let m = 0;
  for (let i = 1; i < pts.length; i++) m += haversineMeters(pts[i - 1], pts[i]);
  return m / 1000;
}

// Moves one control point with its label, radius and waypoint id. The target
// is clamped to the list; false when nothing moved.
export function moveRoutePointInLists(route, from, to) {
  const n = (route.points || []).length;
  if (!Number.isInteger(from) || from < 0 || from >= n) return false;
  let t = Math.round(Number(to));
  if (!Number.isFinite(t)) return false;
  t = Math.max(0, Math.min(n - 1, t));
  if (t === from) return false;
  normalizeRouteLists(route);
  for (const key of ['points', 'labels', 'pointRadii', 'pointWaypointIds']) {
    const list = route[key];
    const [item] = list.splice(from, 1);
    list.splice(t, 0, item);
  }
  return true;
}

export function removeRoutePointInLists(route, index) {
  const n = (route.points || []).length;
  if (!Number.isInteger(index) || index < 0 || index >= n) return false;
  normalizeRouteLists(route);
  for (const key of ['points', 'labels', 'pointRadii', 'pointWaypointIds']) route[key].splice(index, 1);
  return true;
}

export function appendRoutePointToLists(route, latlng, label, radius, waypointId) {
  normalizeRouteLists(route);
  const n = route.points.length;
  route.points.push({ lat: latlng.lat, lng: latlng.lng });
  const l = label === null || label === undefined ? '' : String(label).trim();
  route.labels.push(l || 'КП' + (n + 1));
  route.pointRadii.push(normalizeRouteRadiusValue(radius));
  route.pointWaypointIds.push(normalizeRouteWaypointIdValue(waypointId));
  return n;
}

// Import binding: the first waypoint named like the label within 25 m wins at
// once, else the nearest within 60 m (the first on a tie). Index or -1.
export function findWaypointMatchIndex(list, pos, label) {
  const key = routeLabelKey(label);
  let best = -1;
  let bestD = Infinity;
  for (let i = 0; i < list.length; i++) {
    const w = list[i];
    if (!w) continue;
    const d = haversineMeters(pos, w);
    if (!(d <= ROUTE_BIND_NEAREST_M)) continue;
    if (d <= ROUTE_BIND_LABEL_M && routeLabelKey(w.name) === key) return i;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// The waypoint of a control point: its bound id while that waypoint exists,
// else within 2 m the first named like the label, else the nearest.
export function findWaypointForRoutePointIndex(list, route, index) {
  const pts = route.points || [];
  const p = pts[index];
  if (!p) return -1;
  const ids = Array.isArray(route.pointWaypointIds) ? route.pointWaypointIds : [];
  const id = normalizeRouteWaypointIdValue(ids[index]);
  if (id) {
    for (let i = 0; i < list.length; i++) if (list[i] && list[i].id === id) return i;
  }
  const labels = Array.isArray(route.labels) ? route.labels : [];
  const key = routeLabelKey(labels[index]);
  let named = -1;
  let best = -1;
  let bestD = Infinity;
  for (let i = 0; i < list.length; i++) {
    const w = list[i];
    if (!w) continue;
    const d = haversineMeters(p, w);
    if (!(d <= ROUTE_POINT_NEAR_M)) continue;
    if (named < 0 && routeLabelKey(w.name) === key) named = i;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return named >= 0 ? named : best;
}

export function routePointRadiusFrom(list, route, index, fallback) {
  const own = normalizeRouteRadiusValue((route.pointRadii || [])[index]);
  if (own > 0) return own;
  const wi = findWaypointForRoutePointIndex(list, route, index);
  if (wi >= 0) {
    const r = normalizeRouteRadiusValue(list[wi].radius);
    if (r > 0) return r;
  }
  const f = typeof fallback === 'number' ? fallback : Number(fallback);
  if (fallback !== null && fallback !== undefined && fallback !== '' && Number.isFinite(f) && f > 0) return f;
  return ROUTE_DEFAULT_RADIUS_M;
}

// Does control point `index` follow waypoint `wp` (whose name was `oldName`
// before the edit)?
function routePointRefersToWaypoint(route, index, wp, oldName) {
  const p = (route.points || [])[index];
  if (!p || !wp) return false;
  const id = normalizeRouteWaypointIdValue((route.pointWaypointIds || [])[index]);
  if (id && wp.id && id === wp.id) return true;
  if (!(haversineMeters(p, wp) <= ROUTE_POINT_NEAR_M)) return false;
  if (!id) return true;
  const label = routeLabelKey((route.labels || [])[index]);
  return label === routeLabelKey(oldName) || label === routeLabelKey(wp.name);
}

// Carries a waypoint edit over to the control points that refer to it.
// Returns the routes that changed.
export function applyWaypointToRoutes(routeList, wp, oldName, syncRadius) {
  const changed = [];
  const newName = String(wp.name === null || wp.name === undefined ? '' : wp.name).trim();
  for (const route of routeList) {
    if (!route || !Array.isArray(route.points)) continue;
    normalizeRouteLists(route);
    let did = false;
    for (let i = 0; i < route.points.length; i++) {
      if (!routePointRefersToWaypoint(route, i, wp, oldName)) continue;
      if (newName && route.labels[i] !== newName) {
        route.labels[i] = newName;
        did = true;
      }
      const id = normalizeRouteWaypointIdValue(wp.id);
      if (id && route.pointWaypointIds[i] !== id) {
        route.pointWaypointIds[i] = id;
        did = true;
      }
      if (syncRadius) {
        const r = Math.max(0, Number(wp.radius) || 0);
        if (route.pointRadii[i] !== r) {
          route.pointRadii[i] = r;
          did = true;
        }
      }
    }
    if (did) changed.push(route);
  }
  return changed;
}

// The copy that edits and deletions restore.
// A route point's place, and what a file gave it besides (`gpx`).
function routePointCopy(p) {
  return p.gpx ? { lat: p.lat, lng: p.lng, gpx: p.gpx } : { lat: p.lat, lng: p.lng };
}

export function cloneRouteData(route) {
  return {
    name: route.name,
    color: route.color,
    width: route.width,
    dashArray: route.dashArray,
    visible: route.visible,
    points: (route.points || []).map(routePointCopy),
    labels: (route.labels || []).slice(),
    pointRadii: (route.pointRadii || []).slice(),
    pointWaypointIds: (route.pointWaypointIds || []).slice(),
    createdAt: route.createdAt,
    updatedAt: route.updatedAt,
    source: route.source,
    syncedAt: route.syncedAt,
  };
}

export function restoreRouteData(route, snap) {
  route.name = snap.name;
  route.color = snap.color;
  route.width = snap.width;
  route.dashArray = snap.dashArray;
  route.visible = snap.visible;
  route.points = (snap.points || []).map(routePointCopy);
  route.labels = (snap.labels || []).slice();
  route.pointRadii = (snap.pointRadii || []).slice();
  route.pointWaypointIds = (snap.pointWaypointIds || []).slice();
  route.createdAt = snap.createdAt;
  route.updatedAt = snap.updatedAt;
  route.source = snap.source;
  route.syncedAt = snap.syncedAt;
  normalizeRouteLists(route);
  return route;
}

export function routeDashOf(route) {
  if (!route || !Object.prototype.hasOwnProperty.call(route, 'dashArray')) return ROUTE_DEFAULT_DASH;
  const d = route.dashArray;
  if (d === null || d === undefined) return ROUTE_DEFAULT_DASH;
  return String(d);
}

export function routeWidthOf(route) {
  const w = Number(route && route.width);
  return Number.isFinite(w) && w >= 1 ? Math.min(8, w) : 3;
}

export function initRoutesModel() {
  publish({ routeLen });
}
