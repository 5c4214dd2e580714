// Routes by control points on the map: records and lines, building and
// continuing a route, deleting one and bringing it back by undo. The routes window is
// routes-window.js; the list rules are routes-model.js.

import {
  currentMode,
  objCloseModal,
  objEl,
  objMap,
  objOpenModal,
  objSetting,
  objShowHiddenForEditing,
  setField,
} from './editing.js';
import {
  ROUTE_DEFAULT_DASH,
  ROUTE_PALETTE,
  appendRoutePointToLists,
  cloneRouteData,
  normalizeRouteLists,
  removeRoutePointInLists,
  restoreRouteData,
  routeDashOf,
  routeLen,
  routeWidthOf,
} from './routes-model.js';
import { objSafeColor } from './tracks-model.js';
import { defineHidden, getNewObjectColor, toLatLngPlain } from './tracks.js';
import { pushUndo, registerUndoKind } from './undo.js';
import { applyObjectMeta, objIsoNow } from './waypoints-model.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';
import {
  addObject,
  batchChanges,
  insertObjects,
  listBinding,
  objectList,
  objectValue,
  objectsChanged,
  removeObject,
  setObjectValue,
  takeCounter,
  valueBinding,
} from './object-store.js';

// The list lives in the object store (object-store.js), with the counter
// `routeIdCounter` and the selections `selectedRouteId` and `routeDraw` (the
// route being built or continued): the routes window, sync and the session
// hear their changes from there.
export const routes = objectList('routes');
// The building session ({mode: 'create' | 'edit', route, snapshot}) and the
// unsaved style the routes window shows on its route ({route, color, width, dashArray}).
let routeSession = null;
let propsPreview = null;

export function currentRouteDraw() {
  return objectValue('routeDraw');
}

export function currentRouteSession() {
  return routeSession;
}

export function routePropsPreview() {
  return propsPreview;
}

export function setRoutePropsPreview(value) {
  propsPreview = value;
}

// No route being built and no style preview (the working state's reset).
export function clearRouteDrawing() {
  setObjectValue('routeDraw', null);
  routeSession = null;
  propsPreview = null;
}

// What the routes window does on the routes' part (routes-window.js plugs it
// in as it loads): showing a route's properties after it was built, hiding
// them after it went. Its list and building panel follow the store.
const routeWindow = { hideRouteProps() {}, selectRouteById() {} };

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
  applyObjectMeta(route, {
    touch: !!touch,
    newId: () => takeCounter('routeIdCounter'),
    idValid: (id) => Number.isInteger(id),
  });
  return route;
}

// Marks a route changed (its metadata touched) and tells the store.
export function touchRoute(route) {
  ensureRouteMeta(route, true);
  if (routeIsListed(route)) objectsChanged('routes', [route]);
  return route;
}

export function isRouteCaptureMode() {
  return !!currentRouteDraw() && (currentMode === 'route' || currentMode === 'routeedit');
}

// --- the line ---------------------------------------------------------------

export function routeLineStyle(route) {
  const pv = propsPreview && propsPreview.route === route ? propsPreview : route;
  const dash = routeDashOf(pv);
  return {
    color: objSafeColor(pv.color, '#4a8adf'),
    weight: routeWidthOf(pv),
    opacity: 0.9,
    dashArray: dash ? dash : null,
  };
}

function makeRouteLine(route) {
  const line = L.polyline(
    route.points.map((p) => [p.lat, p.lng]),
    routeLineStyle(route)
  );
  line.on('contextmenu', (e) => {
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
    callFeature('contextMenu', 'showMapAt', e.originalEvent, e.latlng);
  });
  return line;
}

function routeLineShown(route) {
  return route.visible !== false || currentRouteDraw() === route;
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
      ? o.dashArray === null || o.dashArray === undefined
        ? ''
        : String(o.dashArray)
      : ROUTE_DEFAULT_DASH,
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
  const next = objectValue('routeIdCounter');
  if (Number.isInteger(wanted) && wanted > 0 && !routeById(wanted)) {
    setObjectValue('routeIdCounter', Math.max(next, wanted + 1));
    return wanted;
  }
  let n = next;
  for (const r of routes) if (Number.isInteger(r.id) && r.id >= n) n = r.id + 1;
  setObjectValue('routeIdCounter', n);
  return takeCounter('routeIdCounter');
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
  redrawRouteLine(r);
  addObject('routes', r);
  return r;
}

export function removeRouteObject(route) {
  const m = objMap();
  return batchChanges(() => {
    if (currentRouteDraw() === route) {
      setObjectValue('routeDraw', null);
      routeSession = null;
      if (currentMode === 'route' || currentMode === 'routeedit')
        callFeature('modes', 'setMode', 'hand', { quiet: true });
      showRouteBuildPanel(false);
    }
    if (propsPreview && propsPreview.route === route) propsPreview = null;
    if (route.line && m) m.removeLayer(route.line);
    const i = removeObject('routes', route);
    if (objectValue('selectedRouteId') === route.id) setObjectValue('selectedRouteId', null);
    callFeature('files', 'pruneLoadedSourceFiles');
    return i;
  });
}

export function deleteRoute(id) {
  const r = routeById(Number(id));
  if (!r) return false;
  const wasNew = !!r.isNew;
  const snapshot = cloneRouteData(r);
  const index = removeRouteObject(r);
  if (!wasNew) pushUndo({ type: 'deleteRoute', route: r, index, snapshot });
  routeWindow.hideRouteProps();
  showToast('Маршрут удалён (Ctrl+Z — вернуть)');
  return true;
}

function restoreRouteState(route, snap) {
  restoreRouteData(route, snap);
  redrawRouteLine(route);
  if (routeIsListed(route)) objectsChanged('routes', [route]);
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
  const r = newRouteRecord(takeRouteId(null), '', {
    createdAt: now,
    updatedAt: now,
    source: 'desktop',
    syncedAt: null,
  });
  r.isNew = true;
  batchChanges(() => {
    addObject('routes', r);
    routeSession = { mode: 'create', route: r, snapshot: null };
    setObjectValue('routeDraw', r);
    callFeature('modes', 'setMode', 'route', { quiet: true });
    const list = objEl('route-build-kp-list');
    if (list) list.innerHTML = '';
    setField('route-build-name', r.name);
    showRouteBuildPanel(true);
  });
  objCloseModal('modal-routes');
  showToast('⚑ Кликайте по точкам (КП) для добавления в маршрут. Двойной клик — завершить');
}

export function startRouteEdit(id) {
  const r = routeById(id === undefined ? objectValue('selectedRouteId') : Number(id));
  if (!r) {
    showToast('Сначала выберите маршрут');
    return;
  }
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  objShowHiddenForEditing();
  batchChanges(() => {
    routeSession = { mode: 'edit', route: r, snapshot: cloneRouteData(r) };
    setObjectValue('routeDraw', r);
    setObjectValue('selectedRouteId', r.id);
    redrawRouteLine(r);
    callFeature('modes', 'setMode', 'routeedit', { quiet: true });
    setField('route-build-name', r.name);
    showRouteBuildPanel(true);
  });
  objOpenModal('modal-routes');
  showToast('Продолжение маршрута: щёлкайте по точкам — КП добавятся в конец. Двойной щелчок — сохранить');
}

export function addRoutePoint(latlng, label, options) {
  const r = currentRouteDraw();
  if (!r) return;
  const o = options || {};
  appendRoutePointToLists(r, toLatLngPlain(latlng), label, o.radius, o.waypointId);
  redrawRouteLine(r);
  touchRoute(r);
}

// The building list's ×: no minimum; the last point takes the line with it.
export function removeRouteBuildPoint(index) {
  const r = currentRouteDraw();
  if (!r || !removeRoutePointInLists(r, Number(index))) return false;
  redrawRouteLine(r);
  touchRoute(r);
  return true;
}

export function removeLastRouteBuildPoint() {
  const r = currentRouteDraw();
  if (!r || !r.points.length) return false;
  return removeRouteBuildPoint(r.points.length - 1);
}

export function removeDuplicateRouteDoubleClickPoint() {
  const r = currentRouteDraw();
  const m = objMap();
  if (!r || !m || r.points.length < 2) return false;
  const n = r.points.length;
  const a = m.latLngToContainerPoint(r.points[n - 2]);
  const b = m.latLngToContainerPoint(r.points[n - 1]);
  if (Math.hypot(a.x - b.x, a.y - b.y) > 6) return false;
  return removeRouteBuildPoint(n - 1);
}

function endRouteSession() {
  const r = currentRouteDraw();
  setObjectValue('routeDraw', null);
  routeSession = null;
  if (r) r.isNew = false;
  callFeature('modes', 'setMode', 'hand', { quiet: true });
  showRouteBuildPanel(false);
}

export function finishRouteDraw() {
  const r = currentRouteDraw();
  if (!r) return false;
  if (r.points.length < 2) {
    showToast('⚠ Нужно минимум 2 КП');
    return false;
  }
  const edit = routeSession && routeSession.mode === 'edit';
  const name = objSetting('route-build-name');
  if (name) r.name = name;
  batchChanges(() => {
    endRouteSession();
    touchRoute(r);
    if (!edit) pushUndo({ type: 'createRoute', route: r });
    redrawRouteLine(r);
    routeWindow.selectRouteById(r.id);
  });
  objOpenModal('modal-routes');
  showToast(
    (edit ? '✓ Маршрут обновлён: ' : '✓ Маршрут: ') +
      r.name +
      ' · ' +
      routeLen(r).toFixed(1) +
      ' км · ' +
      r.points.length +
      ' КП'
  );
  return true;
}

export function cancelRouteDraw() {
  const r = currentRouteDraw();
  if (!r) return false;
  const s = routeSession;
  const edit = s && s.mode === 'edit';
  batchChanges(() => {
    setObjectValue('routeDraw', null);
    routeSession = null;
    if (edit && s.snapshot) restoreRouteState(r, s.snapshot);
    else removeRouteObject(r);
    callFeature('modes', 'setMode', 'hand', { quiet: true });
    showRouteBuildPanel(false);
  });
  objOpenModal('modal-routes');
  showToast(edit ? 'Редактирование маршрута отменено' : 'Создание маршрута отменено');
  return true;
}

export function initRoutes() {
  publish({ removeLastRouteBuildPoint, removeRouteObject });
  publish({ cancelRouteDraw, createRouteFromPoints, startRouteEdit });
  publishBinding('currentRouteDraw', ...valueBinding('routeDraw'));
  publishBinding('routeIdCounter', ...valueBinding('routeIdCounter'));
  publishBinding('routes', ...listBinding('routes'));
  publishBinding('selectedRouteId', ...valueBinding('selectedRouteId'));
  registerActions({ cancelRouteDraw, finishRouteDraw, startNewRoute, startRouteEdit });
  // --- undo -----------------------------------------------------------------------

  registerUndoKind('deleteRoute', {
    label: 'удаление маршрута',
    detail: (e) => ' «' + e.route.name + '»',
    isGone: (e) => routeIsListed(e.route),
    revert: (e) => {
      const r = e.route;
      batchChanges(() => {
        insertObjects('routes', [{ item: r, index: e.index }]);
        setObjectValue('routeIdCounter', Math.max(objectValue('routeIdCounter'), r.id + 1));
        restoreRouteState(r, e.snapshot);
      });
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
      showToast('↩ Отменено: создание маршрута «' + e.route.name + '»');
    },
  });
}
