// The one place where the search box, voice search and road routing reach
// the rest of the page: the map, the objects they make, the shell's windows,
// dialogs and toasts, the host. The core's are imported; the work-object
// tools, a feature beside these, are asked through the registry. A test
// stands in for a part through setSearchPageParts, as the key bindings'
// tests do through setKeyActions.

import { map } from '../raster/map-view.js';
import { areaSelection, cancelAreaSelect } from '../raster/offline-download.js';
import { currentMode as editingMode } from '../objects/editing.js';
import { setMode } from '../objects/modes.js';
import { createTrackFromPoints, touchTrack } from '../objects/tracks.js';
import { selectTrackById, updateTrackList } from '../objects/tracks-window.js';
import { addWaypoint } from '../objects/waypoints.js';
import { scheduleStateFileSave } from '../session/session.js';
import { appInvoke, hostConfig, isAppRuntime } from '../shell/bridge.js';
import { ovdConfirm } from '../shell/dialogs.js';
import { callFeature } from '../shell/features.js';
import { safeCssColor, safeNum } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { closeModal, openModal, startDrag } from '../shell/windows.js';

// The parts a test may stand in for; everything else is the import itself.
const defaultParts = {
  map: () => map,
  addWaypoint,
  createTrackFromPoints,
  openModal,
  confirm: ovdConfirm,
};
let parts = defaultParts;

// Replaces some of the parts (the rest stay the page's own); answers the
// parts it replaced.
export function setSearchPageParts(replacements) {
  const previous = parts;
  parts = Object.assign({}, defaultParts, replacements || {});
  return previous;
}

// The Leaflet map of the map view, or null until it exists.
export function pageMap() {
  const m = parts.map();
  return m && typeof m.on === 'function' && typeof m.getContainer === 'function' ? m : null;
}

export function mapCentre() {
  const m = pageMap();
  if (!m || typeof m.getCenter !== 'function') return null;
  const c = m.getCenter();
  return { lat: c.lat, lon: c.lng };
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

export function number(value) {
  return safeNum(value);
}

export { hostConfig };

export function inApp() {
  return isAppRuntime();
}

export function invoke(cmd, args) {
  return appInvoke(cmd, args || {});
}

export function confirm(message, title, okText) {
  return parts.confirm(message, title, okText);
}

export function openWindow(id) {
  parts.openModal(id);
}

export function closeWindow(id) {
  closeModal(id);
}

export function dragWindow(e, winId) {
  startDrag(e, winId);
}

export function addWaypointAt(latlng, name) {
  return parts.addWaypoint(latlng, name);
}

// A new track from plain points, selected and listed, and saved with the
// working folder's next save.
export function makeTrack(points, name, options) {
  const t = parts.createTrackFromPoints(points, name, options);
  if (!t) return null;
  touchTrack(t);
  selectTrackById(t.id);
  updateTrackList();
  scheduleStateFileSave();
  return t;
}

// The editing mode ('hand' when none).
export function editMode() {
  return editingMode || 'hand';
}

export function toHandMode() {
  if (editMode() !== 'hand') setMode('hand');
}

// A pick of the offline-download area under way, and its cancel.
export function areaPickActive() {
  return !!areaSelection().picking;
}

export function cancelAreaPick() {
  cancelAreaSelect();
}

// The work-object tools: whether the user hid the work objects, and showing
// them again for an edit.
export function workObjectsHidden() {
  return !!callFeature('workObjects', 'hidden');
}

export function showWorkObjects() {
  callFeature('workObjects', 'showForEditing');
}
