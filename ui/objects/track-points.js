// Track point markers and shape editing on the map: which markers are drawn,
// hit tests against lines and points, grabbing and dragging a point, the
// track context menu (insert, delete, split, join) and the join pick, with
// their undo entries. The open lock is the only guard.

import { OBJECTS_LOCKED_HINT, currentMode, objEl, objMap, objRoutePickPending, objectsLocked } from './editing.js';
import {
  TRACK_GRAB_RADIUS_PX,
  TRACK_HOVER_THROTTLE_MS,
  TRACK_MARKER_BOUNDS_PAD,
  deleteTrackPointData,
  formatJoinGap,
  insertTrackPointData,
  insertedDataIndex,
  joinTracksData,
  latLngInBox,
  nearestTrackPoint,
  padLatLngBox,
  removeInsertedTrackPoint,
  splitTrackData,
  trackMarkerGlobalLoad,
  trackMarkerMode,
  trackMarkerRadius,
  trackPointHitRadius,
  unsplitTrackData,
} from './track-points-model.js';
import {
  forgetTrackLength,
  objSafeColor,
  restoreTrackMeta,
  trackEditMark,
  trackEditMarkHolds,
  trackMetaOf,
} from './tracks-model.js';
import { objectValue, objectsChanged } from './object-store.js';
import {
  applyTrackStyle,
  attachTrackPoints,
  closeTrackPointHoverTooltip,
  closeTrackPointPopup,
  createTrackFromPoints,
  currentTrackDraw,
  defineHidden,
  deleteTrackObject,
  getTrackEditPointSize,
  getTrackPointPopupMode,
  isTrackInSession,
  openTrackPointPopup,
  pushTrackEdit,
  putTrackBack,
  redrawTrackLine,
  releaseTrackLine,
  removeTrackObject,
  setCurrentTrackDraw,
  showTrackBuildPanel,
  showTrackPointHover,
  touchTrack,
  trackIsListed,
  trackPropsPreview,
  trackWindow,
  tracks,
  updateTrackBuildPanel,
} from './tracks.js';
import { findTrackNearPoint, latLngProbeBox, objLayerPoint, projectOntoTrack } from './track-hits.js';
import { trackPointAt, trackPointCount, trackStoreOf } from './track-store.js';
import { onUndoCleared, pushUndo, registerUndoKind } from './undo.js';
import { trackLatLngs } from '../raster/map-helpers.js';
import { trackPointCanvasRenderer } from '../raster/map-view.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

// The first track of a join, while the second is being picked ({track}).
let joinPick = null;
// What the track's context menu was opened on (a point or a place on the line).
let ctxTarget = null;

export function trackJoinPick() {
  return joinPick;
}

export function trackCtxTarget() {
  return ctxTarget;
}

let trackPointDrag = null;
let trackMarkerFramePending = false;
let trackMarkerRefreshAll = false;
const trackMarkerRefreshSet = new Set();
let trackHoverAt = 0;
let objFallbackPointRenderer = null;
let trackPressAt = null;

function objTrackPointRenderer() {
  if (trackPointCanvasRenderer) return trackPointCanvasRenderer;
  if (!objFallbackPointRenderer) objFallbackPointRenderer = L.canvas({ padding: 0.5, tolerance: 8 });
  return objFallbackPointRenderer;
}

// --- who may be reshaped and which markers show ------------------------------------

function canReshapeTrack(t) {
  return !objectsLocked && trackIsListed(t) && (isTrackInSession(t) || t.visible !== false);
}

function isTrackOpenForReshaping(t) {
  return !objectsLocked && t.id === objectValue('selectedTrackId') && t.visible !== false;
}

function trackMarkerSpecial(t) {
  return isTrackInSession(t) || isTrackOpenForReshaping(t);
}

function trackEffectivePointSize(t) {
  const pv = trackPropsPreview();
  return pv && pv.track === t ? pv.pointSize : t.pointSize;
}

function trackMarkerModeFor(t, load) {
  const m = objMap();
  if (!m || !trackIsListed(t)) return 'none';
  // While every work object is hidden no point marker comes back on a zoom.
  if (callFeature('workObjects', 'hidden')) return 'none';
  const shown = t.visible !== false || isTrackInSession(t);
  const store = trackStoreOf(t);
  const probe = { store, points: store ? null : t.points, visible: shown, pointSize: trackEffectivePointSize(t) };
  const globalLoad = load === undefined ? trackMarkerGlobalLoad(tracks, trackMarkerSpecial) : load;
  return trackMarkerMode(probe, { special: trackMarkerSpecial(t), globalLoad, zoom: m.getZoom() });
}

// `load`: the point markers of every track (trackMarkersLoad), for a caller
// asking of many tracks.
export function trackMarkersOnlyInView(t, load) {
  return trackMarkerModeFor(t, load) === 'view';
}

export function trackMarkersLoad() {
  return trackMarkerGlobalLoad(tracks, trackMarkerSpecial);
}

function enlargedViewBox() {
  const m = objMap();
  const b = m.getBounds();
  return padLatLngBox(
    { south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast() },
    TRACK_MARKER_BOUNDS_PAD
  );
}

function trackMarkerStyle(t) {
  const pv = trackPropsPreview();
  const color = objSafeColor(pv && pv.track === t ? pv.color : t.color, '#4adf7a');
  const size = { pointSize: trackEffectivePointSize(t) };
  return {
    radius: trackMarkerRadius(size, canReshapeTrack(t), getTrackEditPointSize()),
    color,
    fillColor: color,
    fillOpacity: 0.7,
    weight: 1,
  };
}

function makeTrackPointMarker(t, idx, style) {
  const p = trackPointAt(t, idx);
  const mk = L.circleMarker([p.lat, p.lng], Object.assign({ renderer: objTrackPointRenderer() }, style));
  // In the hand mode a marker keeps its mouse events from the map; while a
  // track or route is drawn they go on to the map, so that a click or a
  // double click on a point already drawn still adds or finishes.
  Object.defineProperty(mk.options, 'bubblingMouseEvents', { get: () => currentMode !== 'hand', configurable: true });
  mk._ovdIdx = idx;
  mk.on('mousedown', (e) => onTrackMarkerDown(t, mk, e));
  mk.on('click', () => {
    const dragged = mk._ovdDragged;
    mk._ovdDragged = false;
    if (dragged || currentMode !== 'hand' || joinPick) return;
    openTrackPointPopup(t, mk._ovdIdx);
  });
  mk.on('mouseover', () => {
    if (getTrackPointPopupMode() === 'hover' && !trackPointDrag) showTrackPointHover(t, mk._ovdIdx);
  });
  mk.on('mouseout', () => closeTrackPointHoverTooltip());
  mk.on('contextmenu', (e) => {
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
    showTrackPointCtxMenu(e.originalEvent, t, mk._ovdIdx);
  });
  return mk;
}

// Keeps existing markers (moved to their points), makes the missing ones and
// removes those no longer wanted.
export function syncTrackMarkers(t, load) {
  const m = objMap();
  if (!m || typeof L === 'undefined') return;
  const mode = trackMarkerModeFor(t, load);
  if (mode === 'none') {
    removeTrackMarkers(t);
    return;
  }
  if (!t.markers) defineHidden(t, 'markers', new Map());
  const want = new Set();
  const count = trackPointCount(t);
  if (mode === 'all') {
    for (let i = 0; i < count; i++) want.add(i);
  } else {
    const box = enlargedViewBox();
    const store = trackStoreOf(t);
    const at = { lat: 0, lng: 0 };
    for (let i = 0; i < count; i++) {
      if (store) {
        at.lat = store.lat[i];
        at.lng = store.lng[i];
      }
      if (latLngInBox(store ? at : t.points[i], box)) want.add(i);
    }
  }
  const style = trackMarkerStyle(t);
  for (const [idx, mk] of t.markers) {
    if (!want.has(idx)) {
      m.removeLayer(mk);
      t.markers.delete(idx);
    }
  }
  for (const idx of want) {
    const p = trackPointAt(t, idx);
    let mk = t.markers.get(idx);
    if (mk) {
      const ll = mk.getLatLng();
      if (ll.lat !== p.lat || ll.lng !== p.lng) mk.setLatLng([p.lat, p.lng]);
      if (mk.options.radius !== style.radius) mk.setRadius(style.radius);
      if (mk.options.color !== style.color) mk.setStyle(style);
    } else {
      mk = makeTrackPointMarker(t, idx, style);
      t.markers.set(idx, mk);
      mk.addTo(m);
    }
  }
}

export function addTrackMarkers(t) {
  syncTrackMarkers(t);
}

export function removeTrackMarkers(t) {
  const m = objMap();
  if (!t.markers) return;
  if (m) for (const mk of t.markers.values()) m.removeLayer(mk);
  t.markers.clear();
}

function runTrackMarkerRefresh() {
  trackMarkerFramePending = false;
  const all = trackMarkerRefreshAll;
  trackMarkerRefreshAll = false;
  const list = all ? tracks.slice() : Array.from(trackMarkerRefreshSet).filter(trackIsListed);
  trackMarkerRefreshSet.clear();
  const load = trackMarkerGlobalLoad(tracks, trackMarkerSpecial);
  for (const t of list) syncTrackMarkers(t, load);
}

function scheduleTrackMarkerRefresh(list) {
  if (list) for (const t of list) trackMarkerRefreshSet.add(t);
  else trackMarkerRefreshAll = true;
  if (trackMarkerFramePending) return;
  trackMarkerFramePending = true;
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 16);
  raf(runTrackMarkerRefresh);
}

// Lock changes, selection changes and the edit size: every track, once per
// frame.
export function refreshAllTrackMarkers() {
  scheduleTrackMarkerRefresh(null);
}

function onTrackMapViewChange() {
  const load = trackMarkerGlobalLoad(tracks, trackMarkerSpecial);
  const list = tracks.filter((t) => (t.markers && t.markers.size) || trackMarkerModeFor(t, load) === 'view');
  if (list.length) scheduleTrackMarkerRefresh(list);
}

// --- hit tests --------------------------------------------------------------------

export function findNearestTrackPointHit(t, latlng, radius) {
  const m = objMap();
  if (!m || !t || (t.visible === false && !isTrackInSession(t))) return null;
  if (trackMarkerModeFor(t) === 'none') return null;
  const r = Number.isFinite(radius) ? radius : trackPointHitRadius(getTrackEditPointSize());
  const hit = nearestTrackPoint(t, objLayerPoint(latlng), enlargedViewBox(), objLayerPoint, r);
  return hit ? { idx: hit.idx, point: trackPointAt(t, hit.idx), dist: hit.dist } : null;
}

// The index of the new point and of its data entry (-1: none).
function insertProjectedTrackPoint(t, proj) {
  const dataAt = insertedDataIndex(t, proj.index + 1);
  const at = insertTrackPointData(t, proj.index, proj.latlng, proj.t);
  removeTrackMarkers(t);
  redrawTrackLine(t);
  return { at, dataAt };
}

// --- grabbing and dragging -----------------------------------------------------------

function trackGrabGestureAllowed() {
  return currentMode === 'hand' && !objRoutePickPending() && !joinPick;
}

const TRACK_PRESS_IGNORE =
  '.leaflet-control, .leaflet-popup, .modal, .ctx-menu, #ctx-menu, #ctx-menu-map, #ctx-menu-track, #ov-widgets, .ov-widgets';

function pressOnMapUi(target) {
  return !!(target && target.closest && target.closest(TRACK_PRESS_IGNORE));
}

function findGrabbableTrackPoint(latlng) {
  const r = trackPointHitRadius(getTrackEditPointSize());
  const line = findTrackNearPoint(latlng, r);
  if (!line || !canReshapeTrack(line.track)) return null;
  const pt = findNearestTrackPointHit(line.track, latlng, r);
  return pt ? { track: line.track, idx: pt.idx } : null;
}

export function setTrackGrabCursor(on) {
  const m = objMap();
  if (m) m.getContainer().classList.toggle('track-grabbable', !!on);
}

function beginTrackPointDrag(t, idx, marker) {
  const m = objMap();
  trackPointDrag = {
    track: t,
    idx,
    marker: marker || (t.markers && t.markers.get(idx)) || null,
    point: t.points[idx],
    meta: trackMetaOf(t),
    moved: false,
  };
  // The track's points now made from its store: its line becomes one of
  // those points (drawn on the lines' canvas), which the drag moves.
  if (t.line && t.line.lineSource) redrawTrackLine(t);
  if (m.dragging) m.dragging.disable();
  m.getContainer().classList.add('track-grabbing');
  closeTrackPointHoverTooltip();
  document.addEventListener('mousemove', onTrackPointDragMove);
  document.addEventListener('mouseup', onTrackPointDragEnd, { once: true });
}

function onTrackMarkerDown(t, mk, e) {
  const ev = e.originalEvent;
  if (!ev || ev.button !== 0 || joinPick || trackPointDrag || !canReshapeTrack(t)) return;
  L.DomEvent.stop(ev);
  beginTrackPointDrag(t, mk._ovdIdx, mk);
}

function onTrackPointDragMove(e) {
  const d = trackPointDrag;
  const m = objMap();
  if (!d || !m) return;
  const ll = m.mouseEventToLatLng(e);
  d.track.points[d.idx] = L.latLng(ll.lat, ll.lng);
  forgetTrackLength(d.track);
  d.moved = true;
  if (d.marker) d.marker.setLatLng(ll);
  // The line of a long track is rebuilt at most once per frame.
  if (d.track.line && !d.linePending) {
    d.linePending = true;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 16);
    raf(() => {
      d.linePending = false;
      if (d.track.line) d.track.line.setLatLngs(trackLatLngs(d.track));
    });
  }
}

function onTrackPointDragEnd() {
  document.removeEventListener('mousemove', onTrackPointDragMove);
  const d = trackPointDrag;
  trackPointDrag = null;
  const m = objMap();
  if (m) {
    if (m.dragging) m.dragging.enable();
    m.getContainer().classList.remove('track-grabbing');
  }
  if (!d) return;
  if (d.moved) {
    if (d.track.line) d.track.line.setLatLngs(trackLatLngs(d.track));
    if (d.marker) d.marker._ovdDragged = true;
    touchTrack(d.track);
    pushTrackEdit(d.track, { kind: 'move', idx: d.idx, point: d.point, meta: d.meta }, [d.idx]);
    if (isTrackInSession(d.track)) updateTrackBuildPanel(d.track);
  }
  syncTrackMarkers(d.track);
}

function onTrackMapPressCapture(e) {
  if (e.button !== 0) return;
  trackPressAt = { x: e.clientX, y: e.clientY };
  if (!trackGrabGestureAllowed() || objectsLocked || pressOnMapUi(e.target)) return;
  const m = objMap();
  const hit = findGrabbableTrackPoint(m.mouseEventToLatLng(e));
  if (!hit) return;
  e.preventDefault();
  e.stopPropagation();
  beginTrackPointDrag(hit.track, hit.idx);
}

// While the map moves (a drag, a glide, a zoom) the pointer finds nothing to
// grab: the points under it are not looked for.
let trackMapMoving = false;

function onTrackMapHover(e) {
  if (trackPointDrag || trackMapMoving) return;
  const now = Date.now();
  if (now - trackHoverAt < TRACK_HOVER_THROTTLE_MS) return;
  trackHoverAt = now;
  if (objectsLocked || !trackGrabGestureAllowed() || pressOnMapUi(e.target)) {
    setTrackGrabCursor(false);
    return;
  }
  const m = objMap();
  setTrackGrabCursor(!!findGrabbableTrackPoint(m.mouseEventToLatLng(e)));
}

// --- the join pick ----------------------------------------------------------------------

function beginTrackJoinPick(t) {
  joinPick = { track: t };
  const m = objMap();
  if (m) m.getContainer().classList.add('track-join-pick');
  setTrackGrabCursor(false);
  showToast('Щёлкните по треку, который присоединить к «' + t.name + '» (Esc — отмена)');
}

export function cancelTrackJoinPick(announce) {
  if (!joinPick) return false;
  joinPick = null;
  const m = objMap();
  if (m) m.getContainer().classList.remove('track-join-pick');
  if (announce) showToast('Соединение треков отменено');
  return true;
}

function onTrackJoinClickCapture(e) {
  if (!joinPick) return;
  const from = trackPressAt;
  if (from && Math.hypot(e.clientX - from.x, e.clientY - from.y) > 5) return;
  if (pressOnMapUi(e.target)) return;
  e.preventDefault();
  e.stopPropagation();
  const first = joinPick.track;
  if (!trackIsListed(first)) {
    cancelTrackJoinPick(false);
    showToast('Первый трек уже удалён');
    return;
  }
  const m = objMap();
  const hit = findTrackNearPoint(m.mouseEventToLatLng(e), TRACK_GRAB_RADIUS_PX, null, first);
  if (!hit) {
    showToast('Здесь нет другого трека — щёлкните по линии трека (Esc — отмена)');
    return;
  }
  cancelTrackJoinPick(false);
  if (objectsLocked) {
    showToast(OBJECTS_LOCKED_HINT);
    return;
  }
  if (hit.track.isNew || currentTrackDraw()) {
    showToast('Сначала завершите рисование трека');
    return;
  }
  joinTracks(first, hit.track);
}

// The joined lists are new (copies of both tracks' points, in the order the
// ends ask): the entry keeps the first track's former lists themselves, and
// the second track, out of every list, keeps its own.
export function joinTracks(a, b) {
  const before = { points: a.points, pointsData: a.pointsData, meta: trackMetaOf(a) };
  const joinedIndex = tracks.indexOf(b);
  const j = joinTracksData(a, b);
  a.points = j.points;
  a.pointsData = j.pointsData;
  removeTrackMarkers(a);
  redrawTrackLine(a);
  touchTrack(a);
  removeTrackObject(b);
  releaseTrackLine(b);
  const mark = trackEditMark(a, [0, a.points.length - 1]);
  pushUndo({ type: 'joinTracks', track: a, before, mark, joined: b, joinedIndex });
  trackWindow.selectTrackById(a.id);
  let msg = 'Треки соединены: «' + a.name + '» + «' + b.name + '»';
  if (!j.shared) msg += ', разрыв ' + formatJoinGap(j.gap) + ' — прямой линией';
  showToast(msg);
  return a;
}

// --- the context menu ---------------------------------------------------------------------

function trackCtxMenuEl() {
  return objEl('ctx-menu-track');
}

export function hideTrackCtxMenu() {
  const el = trackCtxMenuEl();
  if (el) el.style.display = 'none';
}

function placeTrackCtxMenu(ev, onVertex) {
  const el = trackCtxMenuEl();
  if (!el) return;
  callFeature('contextMenu', 'close');
  const w = window.innerWidth || 1280;
  const h = window.innerHeight || 800;
  const x = Math.max(0, Math.min(ev ? ev.clientX : 0, w - 220));
  const y = Math.max(0, Math.min(ev ? ev.clientY : 0, h - 260));
  el.querySelectorAll('[data-only="line"]').forEach((n) => {
    n.style.display = onVertex ? 'none' : '';
  });
  el.querySelectorAll('[data-only="vertex"]').forEach((n) => {
    n.style.display = onVertex ? '' : 'none';
  });
  el.style.left = x + 'px';
  el.style.top = y + 'px';
  el.style.display = 'block';
}

export function showTrackCtxMenuAt(ev, t, latlng) {
  if (!t || !trackIsListed(t)) return;
  trackWindow.selectTrackById(t.id);
  const pt = findNearestTrackPointHit(t, latlng);
  if (pt) {
    ctxTarget = {
      track: t,
      idx: pt.idx,
      marker: (t.markers && t.markers.get(pt.idx)) || null,
      latlng: pt.point,
      onVertex: true,
      segment: null,
    };
  } else {
    const proj = projectOntoTrack(t, latlng);
    if (!proj) return;
    ctxTarget = { track: t, idx: proj.nearestIdx, marker: null, latlng: proj.latlng, onVertex: false, segment: proj };
  }
  placeTrackCtxMenu(ev, ctxTarget.onVertex);
}

export function showTrackPointCtxMenu(ev, t, idx) {
  if (!t || !trackIsListed(t) || !t.points[idx]) return;
  trackWindow.selectTrackById(t.id);
  ctxTarget = {
    track: t,
    idx,
    marker: (t.markers && t.markers.get(idx)) || null,
    latlng: t.points[idx],
    onVertex: true,
    segment: null,
  };
  placeTrackCtxMenu(ev, true);
}

const TRACK_CTX_MAP_KINDS = { 'yandex-map': 1, 'yandex-panorama': 1, 'google-map': 1, 'google-streetview': 1 };

export function ctxTrackAction(action) {
  hideTrackCtxMenu();
  const target = ctxTarget;
  const t = target && target.track;
  if (!t || !trackIsListed(t) || !(target.idx >= 0 && target.idx < t.points.length)) {
    showToast('Точка трека уже недоступна');
    return;
  }
  if (TRACK_CTX_MAP_KINDS[action]) {
    callFeature('mapViewer', 'openAt', target.latlng, action, ('трек ' + String(t.name || '')).trim());
    return;
  }
  if (action === 'delete-track') {
    deleteTrackObject(t, false);
    return;
  }
  if (objectsLocked) {
    showToast(OBJECTS_LOCKED_HINT);
    return;
  }
  if (!canReshapeTrack(t)) {
    showToast('Трек скрыт — включите его отображение');
    return;
  }
  if (action === 'insert') trackCtxInsert(t, target);
  else if (action === 'delete-point') trackCtxDeletePoint(t, target);
  else if (action === 'split') trackCtxSplit(t, target);
  else if (action === 'join') trackCtxJoin(t);
}

function trackCtxInsert(t, target) {
  if (target.onVertex || !target.segment) return;
  const meta = trackMetaOf(t);
  const { at, dataAt } = insertProjectedTrackPoint(t, target.segment);
  touchTrack(t);
  pushTrackEdit(t, { kind: 'insert', at, dataAt, meta }, [at]);
  if (isTrackInSession(t)) updateTrackBuildPanel(t);
  showToast('Точка вставлена — её можно тянуть мышью');
}

function trackCtxDeletePoint(t, target) {
  if (!target.onVertex) return;
  if (t.points.length <= 2) {
    showToast('В треке должно быть минимум 2 точки');
    return;
  }
  const meta = trackMetaOf(t);
  removeTrackMarkers(t);
  const deleted = deleteTrackPointData(t, target.idx);
  redrawTrackLine(t);
  closeTrackPointPopup();
  touchTrack(t);
  pushTrackEdit(t, { kind: 'delete', deleted, meta }, [target.idx - 1, target.idx]);
  if (isTrackInSession(t)) updateTrackBuildPanel(t);
  showToast('Точка трека удалена');
}

// The entry keeps where the track was cut, the point inserted for the cut
// (if any) and the data list's length: the second part gives the rest back.
function splitTrackAt(t, target) {
  const meta = trackMetaOf(t);
  let cut = target.idx;
  let inserted = null;
  if (!target.onVertex && target.segment) {
    const dataAt = insertedDataIndex(t, target.segment.index + 1);
    cut = insertTrackPointData(t, target.segment.index, target.segment.latlng, target.segment.t);
    inserted = { at: cut, dataAt };
  }
  const parts = splitTrackData(t, cut);
  if (!parts) {
    if (inserted) removeInsertedTrackPoint(t, inserted.at, inserted.dataAt);
    showToast('Выберите место внутри трека — не первую и не последнюю точку');
    return null;
  }
  const m = Array.isArray(t.pointsData) ? t.pointsData.length : 0;
  const extra = m > t.points.length ? t.pointsData.slice(t.points.length) : null;
  t.points = parts.first.points;
  if (m) t.pointsData = parts.first.pointsData;
  removeTrackMarkers(t);
  redrawTrackLine(t);
  touchTrack(t);
  const second = createTrackFromPoints(parts.second.points, t.name + ' (2)', {
    color: t.color,
    width: t.width,
    pointSize: t.pointSize,
    visible: t.visible !== false,
  });
  second.pointsData = parts.second.pointsData;
  redrawTrackLine(second);
  touchTrack(second);
  const change = {
    cut,
    inserted,
    m,
    extra,
    meta,
    mark: trackEditMark(t, [cut]),
    secondMark: trackEditMark(second, [0]),
  };
  pushUndo({ type: 'splitTrack', track: t, change, index: tracks.indexOf(t), createdTracks: [second] });
  if (isTrackInSession(t)) {
    setCurrentTrackDraw(null);
    t.isNew = false;
    applyTrackStyle(t);
    callFeature('modes', 'setMode', 'hand', { quiet: true });
    showTrackBuildPanel(false);
    // Cut while drawn, it counts as a track from now on.
    objectsChanged('tracks', [t]);
  }
  trackWindow.selectTrackById(t.id);
  showToast('Трек разбит: "' + t.name + '" и "' + second.name + '"');
  return second;
}

function splitStillHolds(e) {
  return trackEditMarkHolds(e.track, e.change.mark) && trackEditMarkHolds(e.createdTracks[0], e.change.secondMark);
}

function unsplitTrack(t, second, c) {
  unsplitTrackData(t, second, c.m, c.extra);
  if (c.inserted) removeInsertedTrackPoint(t, c.inserted.at, c.inserted.dataAt);
  restoreTrackMeta(t, c.meta);
}

function trackCtxSplit(t, target) {
  splitTrackAt(t, target);
}

function trackCtxJoin(t) {
  if (currentTrackDraw()) {
    showToast('Сначала завершите рисование трека');
    return;
  }
  if (t.points.length < 2) {
    showToast('В треке должно быть минимум 2 точки');
    return;
  }
  beginTrackJoinPick(t);
}

function installTrackPointHandlers() {
  const m = objMap();
  if (!m || m._ovdTrackPointHandlers) return;
  m._ovdTrackPointHandlers = true;
  const c = m.getContainer();
  c.addEventListener('mousedown', onTrackMapPressCapture, true);
  c.addEventListener('click', onTrackJoinClickCapture, true);
  c.addEventListener('mousemove', onTrackMapHover);
  m.on('zoomend moveend', onTrackMapViewChange);
  m.on('movestart', () => {
    trackMapMoving = true;
  });
  m.on('moveend', () => {
    trackMapMoving = false;
  });
  document.addEventListener(
    'mousedown',
    (e) => {
      const el = trackCtxMenuEl();
      if (el && el.style.display === 'block' && !el.contains(e.target)) hideTrackCtxMenu();
    },
    true
  );
}

export function initTrackPoints() {
  publishBinding('TRACK_GRAB_RADIUS_PX', () => TRACK_GRAB_RADIUS_PX);
  publish({ findTrackNearPoint, hideTrackCtxMenu, latLngProbeBox, showTrackCtxMenuAt, syncTrackMarkers });
  publishBinding('trackJoinPick', trackJoinPick);
  publish({ removeTrackMarkers });
  registerActions({ ctxTrackAction });
  // --- undo entries ------------------------------------------------------------------------

  // Two shapes: a split at one point keeps the track as its first part
  // ({track, index, change}), and the second part gives the rest back; a cut
  // of a stretch replaces the track by all its parts ({originalTrack,
  // originalIndex}), and the removed original, which kept its own lists,
  // is then what comes back.
  registerUndoKind('splitTrack', {
    label: 'разбиение трека',
    isGone: (e) =>
      (e.originalTrack ? trackIsListed(e.originalTrack) : !trackIsListed(e.track) || !splitStillHolds(e)) ||
      e.createdTracks.some((c) => !trackIsListed(c)),
    revert: (e) => {
      const t = e.originalTrack || e.track;
      for (const c of e.createdTracks) removeTrackObject(c);
      putTrackBack(t, e.originalTrack ? e.originalIndex : e.index);
      if (!e.originalTrack) unsplitTrack(t, e.createdTracks[0], e.change);
      removeTrackMarkers(t);
      redrawTrackLine(t);
      objectsChanged('tracks', [t]);
      trackWindow.selectTrackById(t.id);
      showToast('↩ Отменено: разбиение трека');
    },
  });

  registerUndoKind('joinTracks', {
    label: 'соединение треков',
    isGone: (e) => !trackIsListed(e.track) || trackIsListed(e.joined) || !trackEditMarkHolds(e.track, e.mark),
    revert: (e) => {
      const a = e.track;
      const b = e.joined;
      a.points = e.before.points;
      a.pointsData = e.before.pointsData;
      restoreTrackMeta(a, e.before.meta);
      removeTrackMarkers(a);
      redrawTrackLine(a);
      putTrackBack(b, e.joinedIndex);
      redrawTrackLine(b);
      objectsChanged('tracks', [a]);
      trackWindow.selectTrackById(a.id);
      showToast('↩ Отменено: соединение треков');
    },
  });

  installTrackPointHandlers();
}

// The tracks and the undo stack sit below the point editor: they reach its
// markers, hit test, menu and join pick through what it attaches here.
attachTrackPoints({
  removeTrackMarkers,
  syncTrackMarkers,
  showTrackCtxMenuAt,
  findNearestTrackPointHit,
  trackJoinPick,
  cancelTrackJoinPick,
});
onUndoCleared(() => cancelTrackJoinPick(false));
