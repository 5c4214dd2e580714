// What the search box, voice search and road routing share beyond the core
// they import: the parts a test stands in for through setSearchPageParts
// (the map, the objects they make, the windows they open, the confirmation),
// the editing mode, the download area's pick, and the work-object tools, a
// feature beside these, asked through the registry.

import { map } from '../raster/map-view.js';
import { areaSelection, cancelAreaSelect } from '../raster/offline-download.js';
import { currentMode as editingMode } from '../objects/editing.js';
import { setMode } from '../objects/modes.js';
import { createTrackFromPoints, touchTrack } from '../objects/tracks.js';
import { selectTrackById } from '../objects/tracks-window.js';
import { addWaypoint } from '../objects/waypoints.js';
import { ovdConfirm } from '../shell/dialogs.js';
import { callFeature } from '../shell/features.js';
import { openModal } from '../shell/windows.js';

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

export function confirm(message, title, okText) {
  return parts.confirm(message, title, okText);
}

export function openWindow(id) {
  parts.openModal(id);
}

export function addWaypointAt(latlng, name) {
  return parts.addWaypoint(latlng, name);
}

// A new track from plain points, selected; the tracks window lists it and
// the session saves it as they hear of it.
export function makeTrack(points, name, options) {
  const t = parts.createTrackFromPoints(points, name, options);
  if (!t) return null;
  touchTrack(t);
  selectTrackById(t.id);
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
