// Routes by control points on the map: records and lines, building and
// continuing a route, deleting one and bringing it back by undo. The routes window is
// routes-window.js; the list rules are routes-model.js.

import { currentMode, objCloseModal, objEl, objMap, objOpenModal, objSetting, objShowHiddenForEditing, setField } from './editing.js';
import { ROUTE_DEFAULT_DASH, ROUTE_PALETTE, appendRoutePointToLists, cloneRouteData, normalizeRouteLists, removeRoutePointInLists, restoreRouteData, routeDashOf, routeLen, routeWidthOf } from './routes-model.js';
import { objSafeColor } from './tracks-model.js';
import { defineHidden, getNewObjectColor, toLatLngPlain } from './tracks.js';
import { pushUndo, registerUndoKind } from './undo.js';
import { applyObjectMeta, objIsoNow } from './waypoints-model.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

export let routes = [];
export let routeIdCounter = 1;
export let selectedRouteId = null;
export let currentRouteDraw = null;
export let currentRouteSession = null;
// The unsaved style the routes window shows on its route ({route, color, width, dashArray}).
export let routePropsPreview = null;

// The routes window (routes-window.js) sits above the routes and plugs its
// parts in here as it loads: the routes refresh it without importing it.
const routeWindow = { hideRouteProps() {}, selectRouteById() {}, updateRouteBuildPanel() {}, updateRouteList() {} };

export function attachRoutesWindow(api) {
  Object.assign(routeWindow, api);
}

export function routeById(id) {
  return routes.find((r) => r.id === id) || null;
}

export function routeIsListed(route) {
  return routes.indexOf(route) >= 0;
}

export function ensureRouteMeta(route, touch) {
  applyObjectMeta(route, { touch: !!touch, newId: () => routeIdCounter++, idValid: (id) => Number.isInteger(id) });
  return route;
}

export function touchRoute(route) {
  return ensureRouteMeta(route, true);
}

export function isRouteCaptureMode() {
  return !!currentRouteDraw && (currentMode === 'route' || currentMode === 'routeedit');
}

// --- the line ---------------------------------------------------------------

export function routeLineStyle(route) {
  const pv = routePropsPreview && routePropsPreview.route === route ? routePropsPreview : route;
  const dash = routeDashOf(pv);
  return {
    color: objSafeColor(pv.color, '#4a8adf'),
    weight: routeWidthOf(pv),
    opacity: 0.9,
    dashArray: dash ? dash : null,
  };
}

function makeRouteLine(route) {
  const line = L.polyline(route.points.map((p) => [p.lat, p.lng]), routeLineStyle(route));
  line.on('contextmenu', (e) => {
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
    callFeature('contextMenu', 'showMapAt', e.originalEvent, e.latlng);
  });
  return line;
}

function routeLineShown(route) {
  return route.visible !== false || currentRouteDraw === route;
}

export function redrawRouteLine(route) {
  const m = objMap();
  if (!route.points.length) {
    if (route.line && m) m.removeLayer(route.line);
    return;
  }
  if (!route.line) defineHidden(route, 'line', makeRouteLine(route));
  else route.line.setLatLngs(route.points.map((p) => [p.lat, p.lng]));
  route.line.setStyle(routeLineStyle(route));
  if (m) {
    const shown = routeLineShown(route);
    if (shown && !m.hasLayer(route.line)) route.line.addTo(m);
    if (!shown && m.hasLayer(route.line)) m.removeLayer(route.line);
  }
}

function newRouteRecord(id, name, opts) {
  const o = opts || {};
  const r = {
    id,
    name: String(name === null || name === undefined ? '' : name).trim() || 'Маршрут ' + id,
    color: objSafeColor(o.color, '') || getNewObjectColor('route', id, ROUTE_PALETTE),
    width: routeWidthOf({ width: o.width === undefined ? 3 : o.width }),
    dashArray: Object.prototype.hasOwnProperty.call(o, 'dashArray')
      ? (o.dashArray === null || o.dashArray === undefined ? '' : String(o.dashArray)) : ROUTE_DEFAULT_DASH,
    points: [],
    labels: [],
    pointRadii: [],
    pointWaypointIds: [],
    visible: o.visible !== false,
    createdAt: o.createdAt,
    updatedAt: o.updatedAt,
    source: o.source,
    syncedAt: o.syncedAt,
  };
  defineHidden(r, 'isNew', false);
  defineHidden(r, 'line', null);
  ensureRouteMeta(r, false);
  return r;
}

export function takeRouteId(wanted) {
  if (Number.isInteger(wanted) && wanted > 0 && !routeById(wanted)) {
    routeIdCounter = Math.max(routeIdCounter, wanted + 1);
    return wanted;
  }
  for (const r of routes) if (Number.isInteger(r.id) && r.id >= routeIdCounter) routeIdCounter = r.id + 1;
  return routeIdCounter++;
}

// A route point; what a file gave it besides its place (`gpx`) stays on it.
function routePointOf(p) {
  const ll = toLatLngPlain(p);
  if (p && p.gpx) ll.gpx = p.gpx;
  return ll;
}

export function createRouteFromPoints(points, name, labels, options) {
  const o = options || {};
  objShowHiddenForEditing();
  const r = newRouteRecord(takeRouteId(o.id), name, o);
  r.points = (points || []).map(routePointOf);
  r.labels = Array.isArray(labels) ? labels.slice() : [];
  r.pointRadii = Array.isArray(o.pointRadii) ? o.pointRadii.slice() : [];
  r.pointWaypointIds = Array.isArray(o.pointWaypointIds) ? o.pointWaypointIds.slice() : [];
  normalizeRouteLists(r);
  routes.push(r);
  redrawRouteLine(r);
  return r;
}

export function removeRouteObject(route) {
  const m = objMap();
  if (currentRouteDraw === route) {
    currentRouteDraw = null;
    currentRouteSession = null;
    if (currentMode === 'route' || currentMode === 'routeedit') callFeature('modes', 'setMode', 'hand', { quiet: true });
    showRouteBuildPanel(false);
  }
  if (routePropsPreview && routePropsPreview.route === route) setRoutePropsPreview(null);
  if (route.line && m) m.removeLayer(route.line);
  const i = routes.indexOf(route);
  if (i >= 0) routes.splice(i, 1);
  if (selectedRouteId === route.id) selectedRouteId = null;
  callFeature('files', 'pruneLoadedSourceFiles');
  return i;
}

export function deleteRoute(id) {
  const r = routeById(Number(id));
  if (!r) return false;
  const wasNew = !!r.isNew;
  const snapshot = cloneRouteData(r);
  const index = removeRouteObject(r);
  if (!wasNew) pushUndo({ type: 'deleteRoute', route: r, index, snapshot });
  routeWindow.hideRouteProps();
  routeWindow.updateRouteList();
  callFeature('session', 'saveState');
  showToast('Маршрут удалён (Ctrl+Z — вернуть)');
  return true;
}

function restoreRouteState(route, snap) {
  restoreRouteData(route, snap);
  redrawRouteLine(route);
}

// --- building -------------------------------------------------------------------

export function showRouteBuildPanel(show) {
  const p = objEl('route-build-panel');
  if (p) p.hidden = !show;
}

export function startNewRoute() {
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  objShowHiddenForEditing();
  const now = objIsoNow();
  const r = newRouteRecord(takeRouteId(null), '', { createdAt: now, updatedAt: now, source: 'desktop', syncedAt: null });
  r.isNew = true;
  routes.push(r);
  currentRouteDraw = r;
  currentRouteSession = { mode: 'create', route: r, snapshot: null };
  callFeature('modes', 'setMode', 'route', { quiet: true });
  const list = objEl('route-build-kp-list');
  if (list) list.innerHTML = '';
  setField('route-build-name', r.name);
  showRouteBuildPanel(true);
  routeWindow.updateRouteBuildPanel();
  objCloseModal('modal-routes');
  routeWindow.updateRouteList();
  showToast('⚑ Кликайте по точкам (КП) для добавления в маршрут. Двойной клик — завершить');
}

export function startRouteEdit(id) {
  const r = routeById(id === undefined ? selectedRouteId : Number(id));
  if (!r) {
    showToast('Сначала выберите маршрут');
    return;
  }
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  objShowHiddenForEditing();
  currentRouteDraw = r;
  currentRouteSession = { mode: 'edit', route: r, snapshot: cloneRouteData(r) };
  selectedRouteId = r.id;
  redrawRouteLine(r);
  callFeature('modes', 'setMode', 'routeedit', { quiet: true });
  setField('route-build-name', r.name);
  showRouteBuildPanel(true);
  routeWindow.updateRouteBuildPanel();
  routeWindow.updateRouteList();
  objOpenModal('modal-routes');
  showToast('Продолжение маршрута: щёлкайте по точкам — КП добавятся в конец. Двойной щелчок — сохранить');
}

export function addRoutePoint(latlng, label, options) {
  const r = currentRouteDraw;
  if (!r) return;
  const o = options || {};
  appendRoutePointToLists(r, toLatLngPlain(latlng), label, o.radius, o.waypointId);
  touchRoute(r);
  redrawRouteLine(r);
  routeWindow.updateRouteBuildPanel();
  routeWindow.updateRouteList();
}

// The building list's ×: no minimum; the last point takes the line with it.
export function removeRouteBuildPoint(index) {
  const r = currentRouteDraw;
  if (!r || !removeRoutePointInLists(r, Number(index))) return false;
  touchRoute(r);
  redrawRouteLine(r);
  routeWindow.updateRouteBuildPanel();
  routeWindow.updateRouteList();
  return true;
}

export function removeLastRouteBuildPoint() {
  const r = currentRouteDraw;
  if (!r || !r.points.length) return false;
  return removeRouteBuildPoint(r.points.length - 1);
}

export function removeDuplicateRouteDoubleClickPoint() {
  const r = currentRouteDraw;
  const m = objMap();
  if (!r || !m || r.points.length < 2) return false;
  const n = r.points.length;
  const a = m.latLngToContainerPoint(r.points[n - 2]);
  const b = m.latLngToContainerPoint(r.points[n - 1]);
  if (Math.hypot(a.x - b.x, a.y - b.y) > 6) return false;
  return removeRouteBuildPoint(n - 1);
}

function endRouteSession() {
  const r = currentRouteDraw;
  currentRouteDraw = null;
  currentRouteSession = null;
  if (r) r.isNew = false;
  callFeature('modes', 'setMode', 'hand', { quiet: true });
  showRouteBuildPanel(false);
}

export function finishRouteDraw() {
  const r = currentRouteDraw;
  if (!r) return false;
  if (r.points.length < 2) {
    showToast('⚠ Нужно минимум 2 КП');
    return false;
  }
  const edit = currentRouteSession && currentRouteSession.mode === 'edit';
  const name = objSetting('route-build-name');
  if (name) r.name = name;
  touchRoute(r);
  endRouteSession();
  if (!edit) pushUndo({ type: 'createRoute', route: r });
  redrawRouteLine(r);
  routeWindow.selectRouteById(r.id);
  routeWindow.updateRouteList();
  callFeature('sync', 'updateCounts');
  callFeature('session', 'saveState');
  objOpenModal('modal-routes');
  showToast((edit ? '✓ Маршрут обновлён: ' : '✓ Маршрут: ') + r.name + ' · ' + routeLen(r).toFixed(1) + ' км · ' + r.points.length + ' КП');
  return true;
}

export function cancelRouteDraw() {
  const r = currentRouteDraw;
  if (!r) return false;
  const s = currentRouteSession;
  const edit = s && s.mode === 'edit';
  currentRouteDraw = null;
  currentRouteSession = null;
  if (edit && s.snapshot) restoreRouteState(r, s.snapshot);
  else removeRouteObject(r);
  callFeature('modes', 'setMode', 'hand', { quiet: true });
  showRouteBuildPanel(false);
  routeWindow.updateRouteList();
  callFeature('session', 'saveState');
  objOpenModal('modal-routes');
  showToast(edit ? 'Редактирование маршрута отменено' : 'Создание маршрута отменено');
  return true;
}

export function setCurrentRouteDraw(value) {
  currentRouteDraw = value;
}

export function setCurrentRouteSession(value) {
  currentRouteSession = value;
}

export function setRoutePropsPreview(value) {
  routePropsPreview = value;
}

export function setRoutes(value) {
  routes = value;
}

export function setRouteIdCounter(value) {
  routeIdCounter = value;
}

export function setSelectedRouteId(value) {
  selectedRouteId = value;
}

// The next number of the counter (the counter moves on).
export function nextRouteIdCounter() {
  return routeIdCounter++;
}

export function initRoutes() {
  publish({ removeLastRouteBuildPoint, removeRouteObject });
  publish({ cancelRouteDraw, createRouteFromPoints, startRouteEdit });
  publishBinding('currentRouteDraw', () => currentRouteDraw, setCurrentRouteDraw);
  publishBinding('routeIdCounter', () => routeIdCounter, setRouteIdCounter);
  publishBinding('routes', () => routes, setRoutes);
  publishBinding('selectedRouteId', () => selectedRouteId, setSelectedRouteId);
  registerActions({ cancelRouteDraw, finishRouteDraw, startNewRoute, startRouteEdit });
  // --- undo -----------------------------------------------------------------------

  registerUndoKind('deleteRoute', {
    label: 'удаление маршрута',
    detail: (e) => ' «' + e.route.name + '»',
    isGone: (e) => routeIsListed(e.route),
    revert: (e) => {
      const r = e.route;
      const i = Math.max(0, Math.min(routes.length, Number.isInteger(e.index) ? e.index : routes.length));
      routes.splice(i, 0, r);
      routeIdCounter = Math.max(routeIdCounter, r.id + 1);
      restoreRouteState(r, e.snapshot);
      routeWindow.updateRouteList();
      showToast('↩ Маршрут восстановлен: ' + r.name);
    },
  });

  registerUndoKind('createRoute', {
    label: 'создание маршрута',
    detail: (e) => ' «' + e.route.name + '»',
    isGone: (e) => !routeIsListed(e.route),
    revert: (e) => {
      removeRouteObject(e.route);
      routeWindow.hideRouteProps();
      routeWindow.updateRouteList();
      showToast('↩ Отменено: создание маршрута «' + e.route.name + '»');
    },
  });
}

