// The one place where the analysis, race report and widget modules reach the
// rest of the page (the map, the object lists, undo, toasts, windows). The
// core below them is imported; the features beside them (road routing, Live,
// the vector maps) are asked through the registry: a part of the page that is
// missing answers null or a harmless default instead of throwing.

import { currentRouteDraw, routes, selectedRouteId } from '../objects/routes.js';
import { currentTrackDraw, objTrackLineRenderer, selectedTrackId, tracks } from '../objects/tracks.js';
import { getRoutePointRadius, waypoints } from '../objects/waypoints.js';
import { map, trackCanvasRenderer } from '../raster/map-view.js';
import { nativeHost } from '../shell/bridge.js';
import { feature } from '../shell/features.js';
import { OVD_CHART_ANNOTATION_URL, OVD_CHART_JS_URL, ensureChartJsLoaded } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { cssVar as themeVar } from '../shell/theme.js';
import { liveDeviceUniqueId, liveIsOnline, liveLastUpdateMs } from '../online/live-model.js';

// Calls an imported page function; undefined when it fails, so that a
// broken part of the page never stops a figure.
export function call(f, ...args) {
  if (typeof f !== 'function') return undefined;
  try {
    return f(...args);
  } catch (e) {
    console.warn(f.name + ' failed:', e);
    return undefined;
  }
}

export function getMap() {
  try {
    return map && typeof map.on === 'function' ? map : null;
  } catch (e) {
    return null;
  }
}

export function leaflet() {
  // Leaflet is a classic script of the head: its global is all it gives the page.
  return L;
}

export function trackList() {
  try {
    return Array.isArray(tracks) ? tracks : [];
  } catch (e) {
    return [];
  }
}

export function routeList() {
  try {
    return Array.isArray(routes) ? routes : [];
  } catch (e) {
    return [];
  }
}

export function waypointMarkers() {
  try {
    return Array.isArray(waypoints) ? waypoints : [];
  } catch (e) {
    return [];
  }
}

export function findTrack(id) {
  return trackList().find((t) => t.id === Number(id)) || null;
}

export function findRoute(id) {
  return routeList().find((r) => r.id === Number(id)) || null;
}

export function selectedTrack() {
  try {
    return findTrack(selectedTrackId);
  } catch (e) {
    return null;
  }
}

export function selectedRoute() {
  try {
    return findRoute(selectedRouteId);
  } catch (e) {
    return null;
  }
}

export function drawingTrack() {
  try {
    return currentTrackDraw ? currentTrackDraw.track || null : null;
  } catch (e) {
    return null;
  }
}

export function buildingRoute() {
  try {
    return currentRouteDraw ? currentRouteDraw.route || currentRouteDraw : null;
  } catch (e) {
    return null;
  }
}

export function trackRenderer() {
  return trackCanvasRenderer || objTrackLineRenderer() || null;
}

export function trackWidth(track) {
  const w = Number(track && track.width);
  return Number.isFinite(w) && w > 0 ? w : 3;
}

export function coordFormat() {
  const el = document.getElementById('setting-coord-format');
  const v = el && el.value;
  return v === 'dms' || v === 'dd' ? v : 'dm';
}

export function toast(message, type) {
  call(showToast, message, type);
}

export function esc(value) {
  return escapeHtml(value);
}

export function cssVar(name, fallback) {
  const v = call(themeVar, name);
  return v || fallback || '';
}

export function icon(name, fallback) {
  // The icons are a classic script of the head.
  return call(ovIcon, name) || esc(fallback || '');
}

export function ensureChart() {
  return ensureChartJsLoaded();
}

// Text of a page asset (the chart library for the export).
export async function assetText(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(url + ': ' + res.status);
  return res.text();
}

export function chartLibUrls() {
  return { chart: OVD_CHART_JS_URL, annotation: OVD_CHART_ANNOTATION_URL };
}

export function routePointRadius(route, index, fallback) {
  const r = call(getRoutePointRadius, route, index, fallback);
  return Number(r) > 0 ? Number(r) : fallback;
}

// The active road route with at least two coordinates, else null.
export function activeRoadRoute() {
  try {
    const routing = feature('roadRouting');
    const osrmState = routing && routing.state;
    if (!osrmState) return null;
    const items = Array.isArray(osrmState.items) ? osrmState.items : null;
    const r = items ? items.find((x) => x && x.id === osrmState.activeId) || null : osrmState.active || osrmState.route || null;
    if (!r || r.visible === false) return null;
    const coords = (r.coords || r.coordinates || []).map((c) => (Array.isArray(c) ? { lat: c[0], lng: c[1] } : c));
    if (coords.length < 2) return null;
    return { id: r.id, name: r.name, coords, distance: Number(r.distance), duration: Number(r.duration) };
  } catch (e) {
    return null;
  }
}

// Live participants other than the user's own devices, or null without Live.
export function liveParticipants() {
  try {
    const live = feature('live');
    const liveState = live && live.state;
    if (!liveState) return null;
    const all = typeof live.filteredDevices === 'function' ? live.filteredDevices(liveState.devices) : liveState.devices;
    if (!Array.isArray(all) || (!all.length && !liveState.pollTimer)) return null;
    const mine = typeof live.isMyDeviceId === 'function' ? live.isMyDeviceId : null;
    return all.filter((d) => !(mine && mine(liveDeviceUniqueId(d)))).map((d) => ({
      name: d.name,
      lat: Number(d.lat),
      lng: Number(d.lon),
      lastMs: liveLastUpdateMs(d),
      online: !!liveIsOnline(d),
    }));
  } catch (e) {
    return null;
  }
}

// The active vector map's relief companion: {id, maxZoom, modified}, or null.
export function activeRelief() {
  try {
    const OrvantaMaps = feature('vectorMaps');
    if (!OrvantaMaps) return null;
    const id = typeof OrvantaMaps.activeId === 'function' ? OrvantaMaps.activeId() : OrvantaMaps.activeId;
    if (!id) return null;
    const list = typeof OrvantaMaps.localMaps === 'function' ? OrvantaMaps.localMaps() : OrvantaMaps.local || [];
    const entry = (list || []).find((m) => m && m.id === id);
    if (!entry || !entry.dem) return null;
    return { id, maxZoom: Number(entry.dem.maxZoom) || 12, modified: Number(entry.dem.modified) || 0 };
  } catch (e) {
    return null;
  }
}

// Base address of the ovmap scheme as the host gives it.
export function ovmapBase() {
  const host = nativeHost();
  if (host && typeof host.convertFileSrc === 'function') {
    try {
      return String(host.convertFileSrc('', 'ovmap')).replace(/\/$/, '');
    } catch (e) {
      /* fall through */
    }
  }
  return 'ovmap://localhost';
}
