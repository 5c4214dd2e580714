// Road routes as plain data: the router's request and answer, the names,
// texts and styles of the built routes, and the renaming of route ends that
// follow a renamed waypoint. Nothing here draws.

import { haversine } from '../shell/geo.js';
import { MiB, requestKind } from '../shell/request.js';

export const OSRM_ROUTE_COLORS = Object.freeze(['#4adf7a', '#df7a4a', '#df4adf', '#df4a4a', '#4adfe0']);
export const DEFAULT_OSRM_COLOR = '#4a8adf';
// The router has no time-out of its own in the browser; a stalled service
// must not leave "Строим маршрут..." standing for ever.
export const OSRM_TIMEOUT_MS = 20000;
// A full-overview answer with alternatives across a continent is a few
// megabytes; a newer route asked ends the older request.
export const OSRM = requestKind({
  service: 'Сервис маршрутов',
  deadlineMs: OSRM_TIMEOUT_MS,
  maxBytes: 32 * MiB,
  lane: 'route',
});

const COORD_FIELD = /^\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*$/;

// "lat, lng" typed into a field; null when it is not such a pair or lies
// outside the globe.
export function parseLatLngField(text) {
  const m = COORD_FIELD.exec(String(text === null || text === undefined ? '' : text));
  if (!m) return null;
  const lat = Number(m[1]);
  const lng = Number(m[2]);
  if (!Number.isFinite(lat) || !Number.isFinite(lng) || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  return { lat, lng };
}

export function latLngText(p) {
  return Number(p.lat).toFixed(5) + ', ' + Number(p.lng).toFixed(5);
}

export function geocodedLabel(hit) {
  const name = String(hit.display_name === null || hit.display_name === undefined ? '' : hit.display_name).split(
    ','
  )[0];
  return name + ' (' + Number(hit.lat).toFixed(4) + ', ' + Number(hit.lon).toFixed(4) + ')';
}

export function shortRouteLabel(text, fallback) {
  const s = String(text === null || text === undefined ? '' : text)
    .replace(/\s*\([^()]*\)\s*$/, '')
    .split(',')[0]
    .trim();
  return s || fallback;
}

export function buildOsrmRouteName(from, to, index, total) {
  const base = shortRouteLabel(from, 'A') + ' → ' + shortRouteLabel(to, 'B');
  return total > 1 ? base + ' · вариант ' + index : base;
}

export function formatOsrmDuration(seconds) {
  const m = Math.round((Number(seconds) || 0) / 60);
  const h = Math.floor(m / 60);
  return h > 0 ? h + ' ч ' + (m % 60) + ' мин' : m + ' мин';
}

export function speedText(distance, duration) {
  const d = Number(duration) || 0;
  if (d <= 0) return '—';
  return String(Math.round(Number(distance) / 1000 / (d / 3600)));
}

export function routeSummary(r) {
  return (
    (Number(r.distance) / 1000).toFixed(1) +
    ' км · ' +
    formatOsrmDuration(r.duration) +
    ' · ' +
    speedText(r.distance, r.duration) +
    ' км/ч'
  );
}

export function osrmUrl(base, a, b) {
  return (
    String(base).replace(/\/$/, '') +
    '/route/v1/driving/' +
    a.lng +
    ',' +
    a.lat +
    ';' +
    b.lng +
    ',' +
    b.lat +
    '?overview=full&geometries=geojson&alternatives=true'
  );
}

function finitePair(c) {
  return Array.isArray(c) && c.length >= 2 && Number.isFinite(Number(c[0])) && Number.isFinite(Number(c[1]));
}

// The answer's routes as records (no layers yet), the first one in the
// setting's colour; null when the answer holds no usable route.
export function routesFromAnswer(answer, ctx) {
  if (!answer || answer.code !== 'Ok' || !Array.isArray(answer.routes) || !answer.routes.length) return null;
  const total = answer.routes.length;
  let nextId = ctx.nextId;
  const out = [];
  answer.routes.forEach((r, i) => {
    const line = r && r.geometry && Array.isArray(r.geometry.coordinates) ? r.geometry.coordinates : [];
    const coords = line.filter(finitePair).map((c) => [Number(c[1]), Number(c[0])]);
    if (coords.length < 2) return;
    out.push({
      id: nextId++,
      name: buildOsrmRouteName(ctx.fromLabel, ctx.toLabel, i + 1, total),
      fromLabel: ctx.fromLabel,
      toLabel: ctx.toLabel,
      fromLatLng: { lat: ctx.from.lat, lng: ctx.from.lng },
      toLatLng: { lat: ctx.to.lat, lng: ctx.to.lng },
      coords,
      distance: Number(r.distance) || 0,
      duration: Number(r.duration) || 0,
      color: i === 0 ? ctx.color || DEFAULT_OSRM_COLOR : OSRM_ROUTE_COLORS[(i - 1) % OSRM_ROUTE_COLORS.length],
      visible: true,
    });
  });
  return out.length ? { routes: out, nextId } : null;
}

export function routeStyles(state) {
  if (state === 'hidden')
    return { outline: { weight: 6, opacity: 0 }, line: { weight: 3, opacity: 0, dashArray: null } };
  if (state === 'active')
    return { outline: { weight: 8, opacity: 0.58 }, line: { weight: 4, opacity: 0.95, dashArray: null } };
  return { outline: { weight: 6, opacity: 0.2 }, line: { weight: 3, opacity: 0.55, dashArray: '12 8' } };
}

export function routeState(r, activeId) {
  if (!r.visible) return 'hidden';
  return r.id === activeId ? 'active' : 'inactive';
}

// The route that becomes active when `gone` stops being shown: the first
// other visible one, or none.
export function nextActive(items, goneId) {
  const r = items.find((x) => x.id !== goneId && x.visible);
  return r ? r.id : null;
}

export function metersBetween(a, b) {
  return haversine(a, b);
}

// An end "belongs" to the renamed waypoint when it lies within 2 m of it
// and its label is empty or the old or the new name.
export function endMatches(point, label, wpt, oldName, newName) {
  if (!point || metersBetween(point, wpt) > 2) return false;
  const l = String(label === null || label === undefined ? '' : label)
    .trim()
    .toLowerCase();
  return (
    !l ||
    l ===
      String(oldName || '')
        .trim()
        .toLowerCase() ||
    l === newName.toLowerCase()
  );
}

// Renames the ends of routes that belong to the waypoint; true when any changed.
export function renameRouteEnds(items, wpt, oldName, newName) {
  let changed = false;
  const old = String(oldName === null || oldName === undefined ? '' : oldName);
  for (const r of items) {
    const a = endMatches(r.fromLatLng, r.fromLabel, wpt, old, newName);
    const b = endMatches(r.toLatLng, r.toLabel, wpt, old, newName);
    if (!a && !b) continue;
    if (a) r.fromLabel = newName;
    if (b) r.toLabel = newName;
    r.name =
      old && r.name.includes(old) ? r.name.split(old).join(newName) : buildOsrmRouteName(r.fromLabel, r.toLabel, 1, 1);
    changed = true;
  }
  return changed;
}

// Fitting padding: 40 px on every side, on the right the width the routing
// window covers when it stands in the right half of the map.
export function fitPadding(mapRect, winRect) {
  let right = 40;
  if (winRect && mapRect && winRect.left > mapRect.left + mapRect.width / 2) {
    right = Math.max(40, mapRect.right - winRect.left + 24);
  }
  return { paddingTopLeft: [40, 40], paddingBottomRight: [right, 40] };
}
