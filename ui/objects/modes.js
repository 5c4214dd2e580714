// Editing modes, the object lock and the map's click and double-click
// dispatch. They sit above every object editor: the editors ask for a mode
// change through the registry ('modes'), and read the mode and the lock from
// editing.js. Parts of the page that come later are reached through the
// guarded call, so the editors keep working while they are missing.

import {
  MODE_TRANSIENT_WINDOWS,
  currentMode,
  objCloseModal,
  objEl,
  objMap,
  objModalIsOpen,
  objOpenModal,
  objRoutePickPending,
  objectsLocked,
  setCurrentMode,
  setObjectsLocked,
} from './editing.js';
import { hideRouteProps } from './routes-window.js';
import {
  addRoutePoint,
  clearRouteDrawing,
  currentRouteDraw,
  currentRouteSession,
  finishRouteDraw,
  removeDuplicateRouteDoubleClickPoint,
  routes,
  showRouteBuildPanel,
} from './routes.js';
import { cancelTrackJoinPick, hideTrackCtxMenu, refreshAllTrackMarkers, setTrackGrabCursor } from './track-points.js';
import { hideTrackProps, updateTrackList } from './tracks-window.js';
import {
  addTrackPoint,
  closeTrackPointHoverTooltip,
  currentTrackDraw,
  finishTrackDraw,
  removeDuplicateTrackDoubleClickPoint,
  removeTrackLayers,
  setCurrentTrackDraw,
  setTrackPointPopup,
  setTrackPropsPreview,
  showTrackBuildPanel,
  tracks,
} from './tracks.js';
import { clearUndoStack } from './undo.js';
import { addWaypoint, applyWaypointDragging, removeWaypointFromMap, waypoints, wptTicked } from './waypoints.js';
import { batchChanges, replaceObjects, setObjectValue } from './object-store.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { callFeature, registerFeature } from '../shell/features.js';

const modeNames = {
  hand: 'Обзор',
  waypoint: 'Добавить точку (клик)',
  track: 'Рисовать трек (ESC — отмена)',
  route: 'Создать маршрут (клик по КП)',
  routeedit: 'Редактирование маршрута',
  ruler: 'Линейка',
};
const MODE_BUTTONS = {
  hand: 'btn-hand',
  waypoint: 'btn-wpt',
  track: 'btn-trk',
  route: 'btn-rte',
  routeedit: 'btn-rte',
  ruler: 'btn-ruler',
};

// --- modes ------------------------------------------------------------------

function getActiveGeometrySession() {
  const drawn = currentTrackDraw();
  if (drawn) {
    return { mode: 'track', window: 'modal-tracks', label: drawn.isNew ? 'рисование трека' : 'продолжение трека' };
  }
  if (currentRouteDraw()) {
    const session = currentRouteSession();
    const edit = session && session.mode === 'edit';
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
  callFeature('roadRouting', 'cancelRoutePick', false);
  cancelTrackJoinPick(false);
  if (currentMode === 'ruler' && mode !== 'ruler') callFeature('ruler', 'clear');
  if (mode !== 'hand') {
    for (const id of MODE_TRANSIENT_WINDOWS) if (objModalIsOpen(id)) objCloseModal(id);
  }
  setCurrentMode(mode);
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
  callFeature('ruler', 'updatePanel');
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
  document
    .querySelectorAll('.tb-group-label.mode-active, .tb-tag.mode-active')
    .forEach((el) => el.classList.remove('mode-active'));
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
  setObjectsLocked(!objectsLocked);
  if (objectsLocked) cancelTrackJoinPick(false);
  updateLockButton();
  applyWaypointDragging();
  refreshAllTrackMarkers();
  setTrackGrabCursor(false);
  showToast(objectsLocked ? '🔒 Объекты заблокированы' : '🔓 Объекты разблокированы');
}

// --- the map's click and double click ---------------------------------------

function onObjectsMapClick(e) {
  callFeature('contextMenu', 'close');
  if (objRoutePickPending()) return;
  const ll = e.latlng;
  if (currentMode === 'waypoint') addWaypoint(ll);
  else if (currentMode === 'track') addTrackPoint(ll);
  else if (currentMode === 'route') showToast('⚠ Кликайте по существующим точкам (КП)');
  else if (currentMode === 'routeedit' && currentRouteDraw()) {
    addRoutePoint(ll, 'КП' + (currentRouteDraw().points.length + 1));
  }
}

function onObjectsMapDblClick(e) {
  if (e && e.originalEvent) L.DomEvent.stop(e.originalEvent);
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
  clearUndoStack();
  if (m) m.closePopup();
  if (m) for (const marker of waypoints) removeWaypointFromMap(m, marker);
  wptTicked.clear();
  batchChanges(() => {
    replaceObjects('waypoints', []);
    replaceObjects('waypointSets', []);
    setObjectValue('activeSetId', null);
    setObjectValue('activeWaypoint', null);
    setObjectValue('wpCounter', 1);
  });
  setTrackPropsPreview(null);
  clearRouteDrawing();
  setCurrentTrackDraw(null);
  for (const t of tracks) removeTrackLayers(t);
  batchChanges(() => {
    replaceObjects('tracks', []);
    setObjectValue('trackIdCounter', 1);
    setObjectValue('selectedTrackId', null);
  });
  for (const r of routes) if (r.line && m) m.removeLayer(r.line);
  batchChanges(() => {
    replaceObjects('routes', []);
    setObjectValue('routeIdCounter', 1);
    setObjectValue('selectedRouteId', null);
  });
  closeTrackPointHoverTooltip();
  setTrackPointPopup(null);
  hideTrackCtxMenu();
  hideTrackProps();
  hideRouteProps();
  showTrackBuildPanel(false);
  showRouteBuildPanel(false);
  if (currentMode === 'track' || currentMode === 'route' || currentMode === 'routeedit')
    setMode('hand', { quiet: true });
  updateTrackList();
}

export function initModes() {
  publish({ focusActiveGeometrySession, setMode });
  publishBinding('currentMode', () => currentMode);
  publishBinding('objectsLocked', () => objectsLocked);
  registerActions({ toggleLock, toggleMode });
  installObjectsMapHandlers();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', updateLockButton);
  else updateLockButton();
}

// The map view's hand control, the area selection of the offline maps and the
// object editors sit below the modes: they reach them through the registry.
registerFeature('modes', { requestHandMode, focusActiveGeometrySession, setMode });
