// What every object editor shares, below all of them: the current editing
// mode and the object lock (set by modes.js), and the small page accessors
// (map, settings inputs, windows). The modes themselves sit above the editors:
// an editor asks for a mode change through the registry ('modes'), as it asks
// the road routing above it for a pending pick ('roadRouting').

import { map } from '../raster/map-view.js';
import { escapeHtml } from '../shell/services.js';
import { closeModal, openModal } from '../shell/windows.js';
import { callFeature, feature } from '../shell/features.js';

export let currentMode = 'hand';
export let objectsLocked = true;
export const OBJECTS_LOCKED_HINT = '🔒 Объекты заблокированы — откройте замок (K)';
export const MODE_TRANSIENT_WINDOWS = [
  'modal-layers',
  'modal-offline',
  'modal-download-settings',
  'modal-live-share',
  'modal-live-share-inbox',
];

export function setCurrentMode(value) {
  currentMode = value;
}

export function setObjectsLocked(value) {
  objectsLocked = value;
}

// --- page accessors ---------------------------------------------------------

// The Leaflet map of the map view. Until it exists the bare name `map` is
// the element with that id (named access on the window), which is no map.
export function objMap() {
  return map && typeof map.on === 'function' && typeof map.getContainer === 'function' ? map : null;
}

export function objPane(name) {
  const m = objMap();
  return m && m.getPane && m.getPane(name) ? name : undefined;
}

export function objEl(id) {
  return document.getElementById(id);
}

export function objSetting(id) {
  const el = objEl(id);
  if (!el || el.value === undefined || el.value === null) return '';
  return String(el.value).trim();
}

export function objSettingInt(id, fallback) {
  const n = parseInt(objSetting(id), 10);
  return Number.isFinite(n) ? n : fallback;
}

export function objOpenModal(id) {
  openModal(id);
}

export function objCloseModal(id) {
  closeModal(id);
}

export function objModalIsOpen(id) {
  const el = objEl(id);
  return !!(el && el.classList.contains('open'));
}

export function objShowHiddenForEditing() {
  // Hiding the working objects is a later feature (tools/).
  try {
    callFeature('workObjects', 'showForEditing');
  } catch (e) {
    console.warn('ensureWorkObjectsVisibleForEditing failed:', e);
  }
}

export function objRoutePickPending() {
  const routing = feature('roadRouting');
  return !!(routing && routing.draft && routing.draft.pick);
}

// A pending road-route pick takes a clicked point first; true when taken.
export function objRoutePickTakes(latlng, label) {
  if (!objRoutePickPending()) return false;
  try {
    return !!callFeature('roadRouting', 'routePickAt', latlng, label);
  } catch (e) {
    console.warn('routePickAt failed:', e);
    return false;
  }
}

// A sprite icon, or the given text while the icon module is missing.
export function objIcon(name, fallback) {
  return typeof ovIcon === 'function' ? ovIcon(name) : escapeHtml(fallback === undefined ? '' : fallback);
}

export function setField(id, value) {
  const el = objEl(id);
  if (el) el.value = value;
}
