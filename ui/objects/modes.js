// Editing modes, the object lock and the map's click and double-click
// dispatch, with the small page accessors the object editors share (map,
// settings inputs, windows). Parts of the page that come later are reached
// through the guarded call, so the editors keep working while they are missing.

import { hideRouteProps, setRoutePropsPreview, updateRouteList } from './routes-window.js';
import { addRoutePoint, currentRouteDraw, currentRouteSession, finishRouteDraw, removeDuplicateRouteDoubleClickPoint, routes, setCurrentRouteDraw, setCurrentRouteSession, setRouteIdCounter, setRoutes, setSelectedRouteId, showRouteBuildPanel } from './routes.js';
import { cancelTrackJoinPick, hideTrackCtxMenu, refreshAllTrackMarkers, setTrackGrabCursor } from './track-points.js';
import { hideTrackProps, setTrackPropsPreview, updateTrackList } from './tracks-window.js';
import { addTrackPoint, closeTrackPointHoverTooltip, currentTrackDraw, finishTrackDraw, removeDuplicateTrackDoubleClickPoint, removeTrackLayers, setCurrentTrackDraw, setSelectedTrackId, setTrackIdCounter, setTrackPointPopup, setTracks, showTrackBuildPanel, tracks } from './tracks.js';
import { clearUndoStack } from './undo.js';
import { updateSetSelector, updateWptTable, wptTicked } from './waypoints-table.js';
import { addWaypoint, applyWaypointDragging, setActiveSetId, setActiveWaypoint, setWaypointSets, setWaypoints, setWpCounter, waypoints } from './waypoints.js';
import { map } from '../raster/map-view.js';
import { escapeHtml, ovdCallIf, publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { closeModal, openModal } from '../shell/windows.js';
import { registerFeature } from '../shell/features.js';

export let currentMode = 'hand';
export let objectsLocked = true;
export const OBJECTS_LOCKED_HINT = '🔒 Объекты заблокированы — откройте замок (K)';
const modeNames = {
  hand: 'Обзор',
  waypoint: 'Добавить точку (клик)',
  track: 'Рисовать трек (ESC — отмена)',
  route: 'Создать маршрут (клик по КП)',
  routeedit: 'Редактирование маршрута',
  ruler: 'Линейка',
};
const MODE_BUTTONS = { hand: 'btn-hand', waypoint: 'btn-wpt', track: 'btn-trk', route: 'btn-rte', routeedit: 'btn-rte', ruler: 'btn-ruler' };
export const MODE_TRANSIENT_WINDOWS = ['modal-layers', 'modal-offline', 'modal-download-settings', 'modal-live-share', 'modal-live-share-inbox'];

// --- page accessors ---------------------------------------------------------

// The Leaflet map of the map view. Until it exists the bare name `map` is
// the element with that id (named access on the window), which is no map.
export function objMap() {
  try {
    return map && typeof map.on === 'function' && typeof map.getContainer === 'function' ? map : null;
  } catch (e) {
    return null;
  }
}

export function objPane(name) {
  const m = objMap();
  return m && m.getPane && m.getPane(name) ? name : undefined;
}

export function objEl(id) {
  return typeof document !== 'undefined' ? document.getElementById(id) : null;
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
  if (typeof openModal === 'function') openModal(id);
  else {
    const el = objEl(id);
    if (el) el.classList.add('open');
  }
}

export function objCloseModal(id) {
  if (typeof closeModal === 'function') closeModal(id);
  else {
    const el = objEl(id);
    if (el) el.classList.remove('open', 'active');
  }
}

export function objModalIsOpen(id) {
  const el = objEl(id);
  return !!(el && el.classList.contains('open'));
}

export function objShowHiddenForEditing() {
  if (typeof window.ensureWorkObjectsVisibleForEditing === 'function') {
    try {
      window.ensureWorkObjectsVisibleForEditing();
    } catch (e) {
      console.warn('ensureWorkObjectsVisibleForEditing failed:', e);
    }
  }
}

export function objRoutePickPending() {
  try {
    return typeof window.routePickMode !== 'undefined' && !!window.routePickMode;
  } catch (e) {
    return false;
  }
}

// A pending road-route pick takes a clicked point first; true when taken.
export function objRoutePickTakes(latlng, label) {
  if (!objRoutePickPending() || typeof window.routePickAt !== 'function') return false;
  try {
    return !!window.routePickAt(latlng, label);
  } catch (e) {
    console.warn('routePickAt failed:', e);
    return false;
  }
}

// A sprite icon, or the given text while the icon module is missing.
export function objIcon(name, fallback) {
  return typeof ovIcon === 'function' ? ovIcon(name) : escapeHtml(fallback === undefined ? '' : fallback);
}

// --- modes ------------------------------------------------------------------

function getActiveGeometrySession() {
  if (currentTrackDraw) {
    return { mode: 'track', window: 'modal-tracks', label: currentTrackDraw.isNew ? 'рисование трека' : 'продолжение трека' };
  }
  if (currentRouteDraw) {
    const edit = currentRouteSession && currentRouteSession.mode === 'edit';
    return edit
      ? { mode: 'routeedit', window: 'modal-routes', label: 'редактирование маршрута' }
      : { mode: 'route', window: 'modal-routes', label: 'создание маршрута' };
  }
  return null;
}

export function focusActiveGeometrySession() {
  const s = getActiveGeometrySession();
  if (!s) return false;
  setMode(s.mode, { quiet: true });
  objOpenModal(s.window);
  showToast('Сначала завершите или отмените ' + s.label);
  return true;
}

export function setMode(mode, opts) {
  const o = opts || {};
  ovdCallIf('cancelRoutePick', false);
  if (typeof cancelTrackJoinPick === 'function') cancelTrackJoinPick(false);
  if (currentMode === 'ruler' && mode !== 'ruler') ovdCallIf('clearRuler');
  if (mode !== 'hand') {
    for (const id of MODE_TRANSIENT_WINDOWS) if (objModalIsOpen(id)) objCloseModal(id);
  }
  currentMode = mode;
  applyModeMarks(mode);
  const sb = objEl('sb-mode');
  if (sb) sb.textContent = modeNames[mode] || mode;
  const m = objMap();
  if (m && m.getContainer) {
    m.getContainer().style.cursor = mode === 'hand' ? '' : 'crosshair';
    // A double click finishes a drawing; it must not zoom the map then.
    if (m.doubleClickZoom) {
      if (mode === 'track' || mode === 'route' || mode === 'routeedit') m.doubleClickZoom.disable();
      else m.doubleClickZoom.enable();
    }
  }
  ovdCallIf('updateRulerPanel');
  if (mode !== 'hand' && !o.quiet) showToast('Режим: ' + (modeNames[mode] || mode));
}

// Marks the tile of the mode (the hand tile included), its group's label and
// create tile, and the overflow menu rows. Only the mode tiles lose `active`:
// the lock and work-objects tiles carry their own state in it.
function applyModeMarks(mode) {
  if (typeof document === 'undefined') return;
  for (const id of new Set(Object.values(MODE_BUTTONS))) {
    const b = objEl(id);
    if (b) b.classList.remove('active');
  }
  document.querySelectorAll('.tb-group-label.mode-active, .tb-tag.mode-active').forEach((el) => el.classList.remove('mode-active'));
  const btn = objEl(MODE_BUTTONS[mode]);
  if (btn) {
    btn.classList.add('active');
    const group = mode !== 'hand' && btn.closest ? btn.closest('.tb-group') : null;
    if (group) group.querySelectorAll('.tb-group-label, .tb-tag').forEach((el) => el.classList.add('mode-active'));
  }
  document.querySelectorAll('[data-mode]').forEach((el) => {
    if (el.classList.contains('toolbar-more-item') || el.closest('#toolbar-more-menu')) {
      el.classList.toggle('active', el.getAttribute('data-mode') === mode);
    }
  });
}

export function toggleMode(mode) {
  if (focusActiveGeometrySession()) return;
  if (currentMode === mode) {
    setMode('hand');
    showToast('Обзор');
    return;
  }
  setMode(mode);
}

export function requestHandMode() {
  if (focusActiveGeometrySession()) return;
  setMode('hand');
  showToast('Обзор');
}

// --- the object lock ----------------------------------------------------------

function updateLockButton() {
  const btn = objEl('btn-lock');
  if (!btn) return;
  btn.classList.toggle('active', objectsLocked);
  btn.classList.toggle('status-bad', objectsLocked);
  if (typeof ovIcon === 'function') {
    const old = btn.querySelector('svg.ov-ico');
    const holder = document.createElement('span');
    holder.innerHTML = ovIcon(objectsLocked ? 'lock' : 'lock-open');
    const svg = holder.firstElementChild;
    if (svg) {
      if (old) old.replaceWith(svg);
      else btn.prepend(svg);
    }
  }
}

export function toggleLock() {
  objectsLocked = !objectsLocked;
  if (objectsLocked && typeof cancelTrackJoinPick === 'function') cancelTrackJoinPick(false);
  updateLockButton();
  if (typeof applyWaypointDragging === 'function') applyWaypointDragging();
  if (typeof refreshAllTrackMarkers === 'function') refreshAllTrackMarkers();
  if (typeof setTrackGrabCursor === 'function') setTrackGrabCursor(false);
  showToast(objectsLocked ? '🔒 Объекты заблокированы' : '🔓 Объекты разблокированы');
}

// --- the map's click and double click ---------------------------------------

function onObjectsMapClick(e) {
  ovdCallIf('closeCtxMenu');
  if (objRoutePickPending()) return;
  const ll = e.latlng;
  if (currentMode === 'waypoint') addWaypoint(ll);
  else if (currentMode === 'track') addTrackPoint(ll);
  else if (currentMode === 'route') showToast('⚠ Кликайте по существующим точкам (КП)');
  else if (currentMode === 'routeedit' && currentRouteDraw) {
    addRoutePoint(ll, 'КП' + (currentRouteDraw.points.length + 1));
  }
}

function onObjectsMapDblClick(e) {
  if (e && e.originalEvent && typeof L !== 'undefined') L.DomEvent.stop(e.originalEvent);
  if (currentMode === 'track') {
    removeDuplicateTrackDoubleClickPoint();
    finishTrackDraw();
  } else if (currentMode === 'route' || currentMode === 'routeedit') {
    removeDuplicateRouteDoubleClickPoint();
    finishRouteDraw();
  }
}

function installObjectsMapHandlers() {
  const m = objMap();
  if (!m || m._ovdObjectsHandlers) return;
  m._ovdObjectsHandlers = true;
  m.on('click', onObjectsMapClick);
  m.on('dblclick', onObjectsMapDblClick);
}

// The object editors' share of resetting the working state (the session
// load and the clearing call it): every waypoint, set, track and route off
// the map and out of the lists, sessions, previews, picks and the undo stack
// dropped, counters back to their start values (the set counter keeps
// counting), panels hidden, and a drawing mode left for the hand.
export function resetObjectEditingState() {
  const m = objMap();
  if (typeof clearUndoStack === 'function') clearUndoStack();
  if (m) m.closePopup();
  for (const marker of waypoints) {
    if (m) {
      if (marker.wpCircle) m.removeLayer(marker.wpCircle);
      m.removeLayer(marker);
    }
  }
  setWaypoints([]);
  setWaypointSets([]);
  setActiveSetId(null);
  setActiveWaypoint(null);
  setWpCounter(1);
  wptTicked.clear();
  setTrackPropsPreview(null);
  setRoutePropsPreview(null);
  setCurrentTrackDraw(null);
  setCurrentRouteDraw(null);
  setCurrentRouteSession(null);
  for (const t of tracks) removeTrackLayers(t);
  setTracks([]);
  setTrackIdCounter(1);
  setSelectedTrackId(null);
  for (const r of routes) if (r.line && m) m.removeLayer(r.line);
  setRoutes([]);
  setRouteIdCounter(1);
  setSelectedRouteId(null);
  closeTrackPointHoverTooltip();
  setTrackPointPopup(null);
  if (typeof hideTrackCtxMenu === 'function') hideTrackCtxMenu();
  hideTrackProps();
  hideRouteProps();
  showTrackBuildPanel(false);
  showRouteBuildPanel(false);
  if (currentMode === 'track' || currentMode === 'route' || currentMode === 'routeedit') setMode('hand', { quiet: true });
  updateSetSelector();
  updateWptTable();
  updateTrackList();
  updateRouteList();
}

export function initModes() {
  publish({ focusActiveGeometrySession, setMode });
  publishBinding('currentMode', () => currentMode);
  publishBinding('objectsLocked', () => objectsLocked);
  registerActions({ toggleLock, toggleMode });
  installObjectsMapHandlers();
  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', updateLockButton);
    else updateLockButton();
  }
}

// The map view's hand control and the area selection of the offline maps sit
// below the objects: they reach the modes through the registry.
registerFeature('modes', { requestHandMode, focusActiveGeometrySession });
