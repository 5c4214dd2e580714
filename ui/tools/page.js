// The one place where the context menus, the player, the ruler and the
// work-object tools reach the rest of the page: the map, the object lists
// and their functions, toasts and dialogs. The core's are imported; search
// and road routing, features beside the tools, are asked through the
// registry. A part that is not there answers undefined or a harmless default.

import { map } from '../raster/map-view.js';
import { areaSelection, cancelAreaSelect, dlClearSelection } from '../raster/offline-download.js';
import { currentMode as editingMode, objectsLocked as editingLocked } from '../objects/editing.js';
import { focusActiveGeometrySession, setMode } from '../objects/modes.js';
import { currentRouteDraw, removeLastRouteBuildPoint, removeRouteObject, routes } from '../objects/routes.js';
import { routeLen } from '../objects/routes-model.js';
import { updateRouteList } from '../objects/routes-window.js';
import { findTrackNearPoint, hideTrackCtxMenu, latLngProbeBox, removeTrackMarkers, showTrackCtxMenuAt, syncTrackMarkers, trackJoinPick } from '../objects/track-points.js';
import { TRACK_GRAB_RADIUS_PX } from '../objects/track-points-model.js';
import { createTrackFromPoints, deleteTrackObject, trackIdCounter, tracks } from '../objects/tracks.js';
import { trackLen } from '../objects/tracks-model.js';
import { selectTrackById, updateTrackList } from '../objects/tracks-window.js';
import { clearUndoStack, updateUndoButton } from '../objects/undo.js';
import {
  activeSetId, addWaypoint, createWaypointSet, deleteWaypoint, detachWaypoints, resetWaypointCounterIfEmpty, setActiveSetId,
  showWptPopup, waypointSets, waypoints,
} from '../objects/waypoints.js';
import { circleLayerOf } from '../objects/waypoint-canvas/index.js';
import { parseCoordinateInput } from '../objects/waypoints-model.js';
import { updateSetSelector, updateWptTable } from '../objects/waypoints-table.js';
import { loadedSourceFiles, pruneLoadedSourceFiles, renderLoadedSourceFiles } from '../files/source-files.js';
import { importedGpxFiles } from '../session/session.js';
import { appInvoke, hostConfig, isAppRuntime } from '../shell/bridge.js';
import { ovdAsk, ovdConfirmDanger } from '../shell/dialogs.js';
import { callFeature, feature } from '../shell/features.js';
import { safeCssColor } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { closeModal as closeWindow, openModal as openWindow, startDrag } from '../shell/windows.js';

const routing = () => feature('roadRouting') || null;
const search = () => feature('search') || null;

// The page's values and functions the tools name, each read when asked.
const VALUES = {
  map: () => map,
  waypoints: () => waypoints,
  waypointSets: () => waypointSets,
  activeSetId: () => activeSetId,
  tracks: () => tracks,
  trackIdCounter: () => trackIdCounter,
  trackJoinPick: () => trackJoinPick,
  routes: () => routes,
  currentRouteDraw: () => currentRouteDraw,
  loadedSourceFiles: () => loadedSourceFiles,
  importedGpxFiles: () => importedGpxFiles,
  TRACK_GRAB_RADIUS_PX: () => TRACK_GRAB_RADIUS_PX,
  parseCoordinateInput: () => parseCoordinateInput,
  ovdAsk: () => ovdAsk,
  routePickMode: () => (routing() && routing().draft ? routing().draft.pick : undefined),
  routeFromLatLng: () => (routing() && routing().draft ? routing().draft.from : undefined),
};

const FUNCTIONS = {
  addWaypoint, circleLayerOf, createWaypointSet, deleteWaypoint, detachWaypoints, resetWaypointCounterIfEmpty, showWptPopup,
  updateSetSelector, updateWptTable,
  createTrackFromPoints, deleteTrackObject, trackLen, selectTrackById, updateTrackList,
  findTrackNearPoint, hideTrackCtxMenu, latLngProbeBox, removeTrackMarkers, showTrackCtxMenuAt, syncTrackMarkers,
  removeLastRouteBuildPoint, removeRouteObject, routeLen, updateRouteList,
  clearUndoStack, updateUndoButton, focusActiveGeometrySession, setMode, startDrag,
  pruneLoadedSourceFiles, renderLoadedSourceFiles,
  // The one road every part of the page saves by: the session's registered api.
  saveState: () => callFeature('session', 'saveState'),
  cancelAreaSelect, dlClearSelection,
  calculateOsrmRoute: (...a) => routing() && routing().calculateOsrmRoute(...a),
  removeOsrmRouteObject: (...a) => routing() && routing().removeOsrmRouteObject(...a),
  resetOsrmEndpointDraft: (...a) => routing() && routing().resetOsrmEndpointDraft(...a),
  getOsrmDraftTemporaryLayer: (...a) => routing() && routing().getOsrmDraftTemporaryLayer(...a),
  clearSearch: (...a) => search() && search().clearSearch(...a),
};
// Functions of a feature beside the tools are there once it registered.
const FEATURE_FUNCTIONS = {
  calculateOsrmRoute: routing, removeOsrmRouteObject: routing, resetOsrmEndpointDraft: routing,
  getOsrmDraftTemporaryLayer: routing, clearSearch: search,
};

const own = (table, name) => Object.prototype.hasOwnProperty.call(table, name);

export function get(name) {
  try {
    if (own(VALUES, name)) return VALUES[name]();
    if (own(FUNCTIONS, name)) return has(name) ? FUNCTIONS[name] : undefined;
  } catch (e) { /* a part not yet started */ }
  return undefined;
}

export function set(name, value) {
  if (name === 'activeSetId') {
    setActiveSetId(value);
    return true;
  }
  return false;
}

export function has(name) {
  if (!own(FUNCTIONS, name)) return false;
  return own(FEATURE_FUNCTIONS, name) ? !!FEATURE_FUNCTIONS[name]() : true;
}

// Calls a page function by name; undefined when it is not there or fails.
export function call(name, ...args) {
  if (!has(name)) return undefined;
  try {
    return FUNCTIONS[name](...args);
  } catch (e) {
    console.warn(name + ' failed:', e);
    return undefined;
  }
}

// The road routes of road routing (none while it is not there).
export function roadRoutes() {
  const r = routing();
  return r && r.state && Array.isArray(r.state.items) ? r.state.items : [];
}

// The search's marker on the map, or null.
export function searchMarkerLayer() {
  const s = search();
  return (s && s.state && s.state.searchMarker) || null;
}

// The download area's layers on the map and whether a pick is under way.
export function downloadArea() {
  return areaSelection();
}

// A road-routing end (A or B) set from the map menu.
export function setRoadEnd(which, latlng) {
  const r = routing();
  if (r && typeof r.setDraftEnd === 'function') r.setDraftEnd(which, latlng);
}

export function doc() {
  return document;
}

export function win() {
  return window;
}

export function el(id) {
  return document.getElementById(id);
}

// Leaflet, the head's classic script.
export function leaflet() {
  return L;
}

export function getMap() {
  return map && typeof map.on === 'function' && typeof map.getContainer === 'function' ? map : null;
}

export function list(name) {
  const v = get(name);
  return Array.isArray(v) ? v : [];
}

export function toast(message, type) {
  showToast(message, type);
}

export function esc(value) {
  return escapeHtml(value);
}

export function safeColor(value, fallback) {
  return safeCssColor(value, fallback);
}

// The icon sprite of the head's classic script ov-icons.js.
export function icon(name) {
  return ovIcon(name);
}

export async function confirmDanger(message, title) {
  return !!(await ovdConfirmDanger(message, title));
}

export function openModal(id) {
  openWindow(id);
}

export function closeModal(id) {
  closeWindow(id);
}

export function currentMode() {
  return editingMode || 'hand';
}

export function objectsLocked() {
  return editingLocked !== false;
}

export { hostConfig };

export function inHost() {
  return isAppRuntime();
}

export function invoke(cmd, args) {
  return appInvoke(cmd, args || {});
}

// Publishes a value under a global name for the classic scripts, the 3-D
// view and the tests (a getter, so that it stays current).
export function publish(name, getter) {
  Object.defineProperty(window, name, { get: getter, configurable: true, enumerable: false });
}

export function publishFunctions(obj) {
  for (const [k, v] of Object.entries(obj)) window[k] = v;
}
