// What the analysis, race report and widget modules read of the page's
// state: the selected and drawn objects, the coordinate format, and the
// state of the features beside them (road routing, Live, the vector maps),
// which are asked through the registry and answer null while they are not
// there.

import { currentRouteDraw, routes } from '../objects/routes.js';
import { objectValue } from '../objects/object-store.js';
import { currentTrackDraw, objTrackLineRenderer, tracks } from '../objects/tracks.js';
import { getRoutePointRadius } from '../objects/waypoint-routes.js';
import { trackCanvasRenderer } from '../raster/map-view.js';
import { nativeHost } from '../shell/bridge.js';
import { feature } from '../shell/features.js';
import { liveDeviceUniqueId, liveIsOnline, liveLastUpdateMs } from '../online/live-model.js';

export function findTrack(id) {
  return tracks.find((t) => t.id === Number(id)) || null;
}

export function findRoute(id) {
  return routes.find((r) => r.id === Number(id)) || null;
}

export function selectedTrack() {
  return findTrack(objectValue('selectedTrackId'));
}

export function selectedRoute() {
  return findRoute(objectValue('selectedRouteId'));
}

export function drawingTrack() {
  const drawn = currentTrackDraw();
  return drawn ? drawn.track || null : null;
}

export function buildingRoute() {
  const d = currentRouteDraw();
  return d ? d.route || d : null;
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

// Text of a page asset (the chart library for the export).
export async function assetText(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(url + ': ' + res.status);
  return res.text();
}

export function routePointRadius(route, index, fallback) {
  const r = getRoutePointRadius(route, index, fallback);
  return Number(r) > 0 ? Number(r) : fallback;
}

// The active road route with at least two coordinates, else null.
export function activeRoadRoute() {
  const routing = feature('roadRouting');
  const osrmState = routing && routing.state;
  if (!osrmState) return null;
  const items = Array.isArray(osrmState.items) ? osrmState.items : null;
  const r = items
    ? items.find((x) => x && x.id === osrmState.activeId) || null
    : osrmState.active || osrmState.route || null;
  if (!r || r.visible === false) return null;
  const coords = (r.coords || r.coordinates || []).map((c) => (Array.isArray(c) ? { lat: c[0], lng: c[1] } : c));
  if (coords.length < 2) return null;
  return { id: r.id, name: r.name, coords, distance: Number(r.distance), duration: Number(r.duration) };
}

// Live participants other than the user's own devices, or null without Live.
export function liveParticipants() {
  const live = feature('live');
  const liveState = live && live.state;
  if (!liveState) return null;
  const all = typeof live.filteredDevices === 'function' ? live.filteredDevices(liveState.devices) : liveState.devices;
  if (!Array.isArray(all) || (!all.length && !liveState.pollTimer)) return null;
  const mine = typeof live.isMyDeviceId === 'function' ? live.isMyDeviceId : null;
  return all
    .filter((d) => !(mine && mine(liveDeviceUniqueId(d))))
    .map((d) => ({
      name: d.name,
      lat: Number(d.lat),
      lng: Number(d.lon),
      lastMs: liveLastUpdateMs(d),
      online: !!liveIsOnline(d),
    }));
}

// The active vector map's relief companion: {id, maxZoom, modified}, or null.
export function activeRelief() {
  const OrvantaMaps = feature('vectorMaps');
  if (!OrvantaMaps) return null;
  const id = typeof OrvantaMaps.activeId === 'function' ? OrvantaMaps.activeId() : OrvantaMaps.activeId;
  if (!id) return null;
  const list = typeof OrvantaMaps.localMaps === 'function' ? OrvantaMaps.localMaps() : OrvantaMaps.local || [];
  const entry = (list || []).find((m) => m && m.id === id);
  if (!entry || !entry.dem) return null;
  return { id, maxZoom: Number(entry.dem.maxZoom) || 12, modified: Number(entry.dem.modified) || 0 };
}

// Base address of the ovmap scheme as the host gives it.
export function ovmapBase() {
  const host = nativeHost();
  if (host && typeof host.convertFileSrc === 'function')
    return String(host.convertFileSrc('', 'ovmap')).replace(/\/$/, '');
  return 'ovmap://localhost';
}
