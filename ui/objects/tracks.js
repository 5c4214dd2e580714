// Tracks on the map: records, their lines, creation, the drawing session (a
// new track or the continuation of one), deletion, reversal, visibility and
// the undo entries of these edits. The tracks window is tracks-window.js,
// point markers and shape editing track-points.js.

import { MODE_TRANSIENT_WINDOWS, currentMode, objCloseModal, objEl, objMap, objModalIsOpen, objOpenModal, objRoutePickTakes, objSetting, objShowHiddenForEditing } from './editing.js';
import { ROUTE_PALETTE } from './routes-model.js';
import { clampEditPointSize, removeInsertedTrackPoint, restoreDeletedTrackPoint } from './track-points-model.js';
import { TRACK_PALETTE, clampTrackPointSize, clampTrackWidth, forgetTrackLength, formatTrackPointTooltip, objSafeColor, pickNewObjectColor, restoreTrackGeometryData, restoreTrackMeta, reverseTrackLists, snapshotTrackFullState, trackDurationLine, trackEditMark, trackEditMarkHolds, trackHasBreaks, trackLen, trackMetaOf, unreverseTrackLists, untrimTrackLists } from './tracks-model.js';
import { keepTrackStore, makeTrackStore, storeLineSource, trackBounds, trackPointCount, trackStoreOf } from './track-store.js';
import { dropUndoEntriesByToken, pushUndo, registerUndoKind, removeNewestUndoEntry } from './undo.js';
import { applyObjectMeta, isHexColor6, objIsoNow } from './waypoints-model.js';
import { trackLatLngs } from '../raster/map-helpers.js';
import { createTrackPolylineLayer, createTrackStoreLayer, trackCanvasRenderer } from '../raster/map-view.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';
import { onModalOpen } from '../shell/windows.js';
import { addObject, batchChanges, insertObjects, listBinding, objectList, objectValue, objectsChanged, removeObject, setObjectValue, takeCounter, valueBinding } from './object-store.js';

// The list lives in the object store (object-store.js), with the counter
// `trackIdCounter` and the selection `selectedTrackId`: the tracks window
// and sync hear their changes from there.
export const tracks = objectList('tracks');
// The unsaved style the tracks window shows on its track ({track, color, width, …}).
let propsPreview = null;
let trackDrawTokenCounter = 0;

// The point editor (track-points.js) and the tracks window (tracks-window.js)
// sit above the tracks and plug their parts in here as they load: the tracks,
// and the point editor the window, reach them without importing them.
export const trackPoints = {
  removeTrackMarkers() {},
  syncTrackMarkers() {},
  showTrackCtxMenuAt() {},
  findNearestTrackPointHit() {
    return null;
  },
  trackJoinPick() {
    return null;
  },
  cancelTrackJoinPick() {
    return false;
  },
};
export const trackWindow = { hideTrackProps() {}, selectTrackById() {} };

export function attachTrackPoints(api) {
  Object.assign(trackPoints, api);
}

export function attachTracksWindow(api) {
  Object.assign(trackWindow, api);
}

// --- settings ---------------------------------------------------------------

function getDefaultTrackWidth() {
  return clampTrackWidth(objSetting('setting-track-width'), 3);
}

export function getTrackPointPopupMode() {
  return objSetting('setting-track-point-popup') === 'hover' ? 'hover' : 'click';
}

export function getTrackEditPointSize() {
  return clampEditPointSize(objSetting('setting-track-edit-point-size'));
}

export function getNewObjectColor(kind, id, palette) {
  const isRoute = kind === 'route';
  const mode = objSetting(isRoute ? 'setting-route-color-mode' : 'setting-track-color-mode') === 'palette' ? 'palette' : 'fixed';
  const fixed = objSetting(isRoute ? 'setting-color-route' : 'setting-color-track');
  return pickNewObjectColor(id, palette || (isRoute ? ROUTE_PALETTE : TRACK_PALETTE), mode, isHexColor6(fixed) ? fixed : '');
}

export function updateColorModeUI(kind) {
  const isRoute = kind === 'route';
  const sel = objEl(isRoute ? 'setting-route-color-mode' : 'setting-track-color-mode');
  const input = objEl(isRoute ? 'setting-color-route' : 'setting-color-track');
  if (!input) return;
  const palette = !!sel && sel.value === 'palette';
  input.disabled = palette;
  input.style.opacity = palette ? '0.35' : '1';
  input.title = palette ? 'Цвет выбирается автоматически из палитры' : 'Цвет новых объектов';
}

// --- records ------------------------------------------------------------------

export function defineHidden(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, configurable: true, enumerable: false });
}

export function trackById(id) {
  return tracks.find((t) => t.id === id) || null;
}

export function trackIsListed(track) {
  return tracks.indexOf(track) >= 0;
}

export function ensureTrackMeta(track, touch) {
  applyObjectMeta(track, {
    touch: !!touch,
    newId: () => takeCounter('trackIdCounter'),
    idValid: (id) => Number.isInteger(id),
  });
  return track;
}

// Marks a track changed (its length measured anew, its metadata touched)
// and tells the store: the tracks window, the session's save and sync
// hear of it there.
export function touchTrack(track) {
  forgetTrackLength(track);
  ensureTrackMeta(track, true);
  if (trackIsListed(track)) objectsChanged('tracks', [track]);
  return track;
}

// Points are kept as Leaflet positions, so the line takes them over without
// a second copy of a long track.
export function toLatLngPlain(p) {
  const lat = Number(Array.isArray(p) ? p[0] : p.lat);
  const lng = Number(Array.isArray(p) ? p[1] : p.lng !== undefined ? p.lng : p.lon);
  return new L.LatLng(lat, lng);
}

export function isTrackInSession(track) {
  const s = currentTrackDraw();
  return !!(s && s.track === track);
}

// --- the line ---------------------------------------------------------------

let objFallbackLineRenderer = null;

export function objTrackLineRenderer() {
  if (trackCanvasRenderer) return trackCanvasRenderer;
  if (!objFallbackLineRenderer) objFallbackLineRenderer = L.canvas({ padding: 0.5 });
  return objFallbackLineRenderer;
}

function trackLineStyle(track) {
  const pv = propsPreview && propsPreview.track === track ? propsPreview : null;
  const color = objSafeColor(pv ? pv.color : track.color, '#4adf7a');
  const width = clampTrackWidth(pv ? pv.width : track.width, 3);
  if (isTrackInSession(track)) return { color, weight: Math.max(width + 1, 4), opacity: 1, dashArray: '10 6' };
  return { color, weight: width, opacity: 0.85, dashArray: null };
}

function setTrackLinePoints(track) {
  const s = trackStoreOf(track);
  if (s) {
    if (track.line.lineSource && track.line.lineSource.n === s.n && track.line.lineSource.lat === s.lat) return;
    track.line.setSource(storeLineSource(s));
  } else if (track.line.lineSource) {
    // The store gone (the track is being edited): a line of its positions,
    // drawn on the lines' canvas, where an edit redraws it alone.
    const m = objMap();
    if (m && m.hasLayer(track.line)) m.removeLayer(track.line);
    track.line = makeTrackLine(track);
  } else {
    track.line.setLatLngs(trackLatLngs(track));
  }
}

function makeTrackLine(track) {
  const style = trackLineStyle(track);
  const s = trackStoreOf(track);
  const line = s ? createTrackStoreLayer(storeLineSource(s), style) : createTrackPolylineLayer(trackLatLngs(track), style);
  line.on('click', (e) => onTrackLineClick(track, e));
  line.on('contextmenu', (e) => {
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
    trackPoints.showTrackCtxMenuAt(e.originalEvent, track, e.latlng);
  });
  line.on('mousemove', (e) => onTrackLineHover(track, e));
  line.on('mouseout', () => closeTrackPointHoverTooltip());
  return line;
}

export function applyTrackStyle(track) {
  if (!track.line) return;
  track.line.setStyle(trackLineStyle(track));
  if (isTrackInSession(track) && track.line.bringToFront && objMap() && objMap().hasLayer(track.line)) track.line.bringToFront();
}

// Rebuilds the line from the current points and data (in pieces), shows or
// hides it by `visible` and re-synchronises the markers.
export function redrawTrackLine(track) {
  forgetTrackLength(track);
  const m = objMap();
  if (!trackPointCount(track)) {
    if (track.line && m) m.removeLayer(track.line);
    trackPoints.removeTrackMarkers(track);
    return;
  }
  if (!track.line) defineHidden(track, 'line', makeTrackLine(track));
  else setTrackLinePoints(track);
  applyTrackStyle(track);
  if (m) {
    const shown = track.visible !== false || isTrackInSession(track);
    if (shown && !m.hasLayer(track.line)) track.line.addTo(m);
    if (!shown && m.hasLayer(track.line)) m.removeLayer(track.line);
  }
  applyTrackStyle(track);
  trackPoints.syncTrackMarkers(track);
}

function newTrackRecord(id, name, opts) {
  const o = opts || {};
  const t = {
    id,
    name: String(name === null || name === undefined ? '' : name).trim() || 'Трек ' + id,
    // Any colour a line style takes, a name such as "red" from a file too.
    color: objSafeColor(o.color, '') || getNewObjectColor('track', id),
    width: clampTrackWidth(o.width, getDefaultTrackWidth()),
    pointSize: o.pointSize === undefined || o.pointSize === null ? 3 : clampTrackPointSize(o.pointSize, 3),
    points: [],
    pointsData: [],
    visible: o.visible !== false,
    createdAt: o.createdAt,
    updatedAt: o.updatedAt,
    source: o.source,
    syncedAt: o.syncedAt,
  };
  defineHidden(t, 'isNew', false);
  defineHidden(t, 'store', null);
  defineHidden(t, 'line', null);
  defineHidden(t, 'markers', null);
  ensureTrackMeta(t, false);
  return t;
}

export function takeTrackId(wanted) {
  const next = objectValue('trackIdCounter');
  if (Number.isInteger(wanted) && wanted > 0 && !trackById(wanted)) {
    setObjectValue('trackIdCounter', Math.max(next, wanted + 1));
    return wanted;
  }
  // Above every id in the list, even when a restored counter lags behind.
  let n = next;
  for (const t of tracks) if (Number.isInteger(t.id) && t.id >= n) n = t.id + 1;
  setObjectValue('trackIdCounter', n);
  return takeCounter('trackIdCounter');
}

// options.pointsData: the points' data (times, heights, piece starts), so
// that the line is made once, in its final pieces.
export function createTrackFromPoints(points, name, options) {
  const o = options || {};
  objShowHiddenForEditing();
  const id = takeTrackId(o.id);
  const t = newTrackRecord(id, name, o);
  // Positions of plain numbers go into a store as they are, without a
  // position object each on the way.
  const data = Array.isArray(o.pointsData) ? o.pointsData : [];
  // `store`: the track's points already in a store (a session's long track).
  const store = o.store || makeTrackStore(points, data);
  if (store) {
    keepTrackStore(t, store);
  } else {
    t.points = (points || []).map(toLatLngPlain);
    if (Array.isArray(o.pointsData)) t.pointsData = o.pointsData;
  }
  addObject('tracks', t);
  redrawTrackLine(t);
  // Callers without pointsData set it right after creating; the line
  // follows the final pieces once they are done.
  if (!o.store && !Array.isArray(o.pointsData)) {
    Promise.resolve().then(() => {
      if (trackIsListed(t) && trackHasBreaks(t)) redrawTrackLine(t);
    });
  }
  return t;
}

export function removeTrackLayers(track) {
  const m = objMap();
  if (track.line && m) m.removeLayer(track.line);
  trackPoints.removeTrackMarkers(track);
}

// Takes a track out without undo, toast or save.
export function removeTrackObject(track) {
  callFeature('trackPlayer', 'stopForTrack', track.id);
  const pick = trackPoints.trackJoinPick();
  if (pick && pick.track === track) trackPoints.cancelTrackJoinPick(false);
  const report = callFeature('raceReport', 'getReport');
  if (report && report.track === track) callFeature('raceReport', 'rrClose');
  closeTrackPointPopup();
  closeTrackPointHoverTooltip();
  removeTrackLayers(track);
  return batchChanges(() => {
    const i = removeObject('tracks', track);
    if (objectValue('selectedTrackId') === track.id) setObjectValue('selectedTrackId', null);
    return i;
  });
}

export function putTrackBack(track, index) {
  if (trackIsListed(track)) return;
  batchChanges(() => {
    insertObjects('tracks', [{ item: track, index }]);
    setObjectValue('trackIdCounter', Math.max(objectValue('trackIdCounter'), track.id + 1));
  });
}

export function restoreTrackGeometry(track, snap) {
  restoreTrackGeometryData(track, snap);
  trackPoints.removeTrackMarkers(track);
  redrawTrackLine(track);
}

// --- drawing ------------------------------------------------------------------

export function showTrackBuildPanel(show) {
  const p = objEl('track-build-panel');
  if (p) p.hidden = !show;
}

export function startNewTrack() {
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  objShowHiddenForEditing();
  const id = takeTrackId(null);
  const now = objIsoNow();
  const t = newTrackRecord(id, '', { createdAt: now, updatedAt: now, source: 'desktop', syncedAt: null });
  t.isNew = true;
  batchChanges(() => {
    setObjectValue('trackDraw', { track: t, token: 'trk-draw-' + ++trackDrawTokenCounter, isNew: true, snapshot: null });
    addObject('tracks', t);
  });
  trackWindow.selectTrackById(t.id);
  callFeature('modes', 'setMode', 'track', { quiet: true });
  showTrackBuildPanel(true);
  updateTrackBuildPanel(t);
  objCloseModal('modal-tracks');
  showToast('✏ Рисование трека — кликайте на карту. Двойной клик — завершить');
}

export function continueSelectedTrack() {
  const t = trackById(objectValue('selectedTrackId'));
  if (!t) return;
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  objShowHiddenForEditing();
  setObjectValue('trackDraw', { track: t, token: 'trk-draw-' + ++trackDrawTokenCounter, isNew: false, snapshot: snapshotTrackFullState(t) });
  callFeature('modes', 'setMode', 'track', { quiet: true });
  redrawTrackLine(t);
  showTrackBuildPanel(true);
  updateTrackBuildPanel(t);
  objCloseModal('modal-tracks');
  showToast('Продолжение трека: кликайте по карте для добавления новых точек');
}

export function addTrackPoint(latlng) {
  const s = currentTrackDraw();
  if (!s) return;
  const t = s.track;
  // The data list stays parallel: a track drawn here or one with data gets
  // an empty entry; a continued track without any data stays without.
  const parallel = t.pointsData.length === t.points.length;
  t.points.push(toLatLngPlain(latlng));
  if (parallel) t.pointsData.push({});
  touchTrack(t);
  redrawTrackLine(t);
  updateTrackBuildPanel(t);
  // The entry remembers the point it added: once the track has changed in
  // another way, taking its last point would take someone else's.
  pushUndo({ type: 'addTrackPoint', track: t, count: t.points.length, point: t.points[t.points.length - 1] });
}

// A double click adds its point twice; the second copy goes with its entry.
export function removeDuplicateTrackDoubleClickPoint() {
  const s = currentTrackDraw();
  if (!s) return false;
  const t = s.track;
  const n = t.points.length;
  const m = objMap();
  if (n < 2 || !m) return false;
  const a = m.latLngToContainerPoint(t.points[n - 2]);
  const b = m.latLngToContainerPoint(t.points[n - 1]);
  if (Math.hypot(a.x - b.x, a.y - b.y) > 6) return false;
  t.points.pop();
  if (t.pointsData.length > t.points.length) t.pointsData.pop();
  removeNewestUndoEntry((e) => e.type === 'addTrackPoint' && e.track === t);
  redrawTrackLine(t);
  updateTrackBuildPanel(t);
  return true;
}

function endTrackDrawSession() {
  const s = currentTrackDraw();
  setObjectValue('trackDraw', null);
  if (s) {
    s.track.isNew = false;
    applyTrackStyle(s.track);
    trackPoints.syncTrackMarkers(s.track);
  }
  callFeature('modes', 'setMode', 'hand', { quiet: true });
  showTrackBuildPanel(false);
}

export function finishTrackDraw() {
  const s = currentTrackDraw();
  if (!s) return false;
  const t = s.track;
  if (t.points.length < 2) {
    showToast('⚠ Нужно минимум 2 точки');
    return false;
  }
  endTrackDrawSession();
  redrawTrackLine(t);
  trackWindow.selectTrackById(t.id);
  // Drawn, it counts as a track: the list, the session and sync's counts
  // hear of it.
  touchTrack(t);
  objOpenModal('modal-tracks');
  showToast('✓ Трек сохранён: ' + t.name + ' · ' + trackLen(t).toFixed(1) + ' км');
  return true;
}

export function cancelTrackDraw() {
  const s = currentTrackDraw();
  if (!s) return false;
  const t = s.track;
  dropUndoEntriesByToken(s.token);
  setObjectValue('trackDraw', null);
  if (s.isNew) {
    removeTrackObject(t);
    setObjectValue('selectedTrackId', null);
    trackWindow.hideTrackProps();
  } else if (s.snapshot) {
    restoreTrackGeometry(t, s.snapshot);
  }
  callFeature('modes', 'setMode', 'hand', { quiet: true });
  showTrackBuildPanel(false);
  if (trackIsListed(t)) {
    redrawTrackLine(t);
    objectsChanged('tracks', [t]);
  }
  showToast('Рисование трека отменено');
  return true;
}

export function updateTrackBuildPanel(track) {
  const s = currentTrackDraw();
  const t = track || (s && s.track);
  if (!t) return;
  const title = objEl('track-build-title');
  const hint = objEl('track-build-hint');
  const isNew = !s || s.track !== t || s.isNew;
  if (title) title.textContent = isNew ? '✏ Рисование трека' : '➕ Продолжение трека';
  if (hint) hint.textContent = isNew ? 'Кликайте на карту · двойной клик — завершить' : 'Кликайте по карте для добавления новых точек в конец трека';
  const count = objEl('track-build-count');
  if (count) count.textContent = String(t.points.length);
  const len = objEl('track-build-len');
  if (len) len.textContent = trackLen(t).toFixed(2) + ' км';
  const color = objEl('track-build-color');
  if (color && document.activeElement !== color) color.value = isHexColor6(t.color) ? t.color : '#4adf7a';
  const width = objEl('track-build-width');
  if (width && document.activeElement !== width) width.value = String(clampTrackWidth(t.width, 3));
  const wv = objEl('track-build-width-val');
  if (wv) wv.textContent = clampTrackWidth(t.width, 3) + 'px';
  const time = objEl('track-build-time');
  if (time) {
    const line = trackDurationLine(t);
    time.textContent = line;
    time.hidden = !line;
  }
}

export function onTrackBuildStyleInput() {
  const s = currentTrackDraw();
  if (!s) return;
  const t = s.track;
  const color = objSetting('track-build-color');
  if (isHexColor6(color)) t.color = color;
  t.width = clampTrackWidth(objSetting('track-build-width'), t.width);
  applyTrackStyle(t);
  trackPoints.syncTrackMarkers(t);
  updateTrackBuildPanel(t);
  touchTrack(t);
}

// --- deleting, reversing, showing ------------------------------------------------

// What undoing a deletion puts back. A deleted track is out of every list
// and no edit reaches it, so its own point lists are kept, not copied: a
// copy of a million points would double what the deleted track holds.
function keptTrackState(track) {
  const kept = {};
  const store = trackStoreOf(track);
  for (const k of KEPT_TRACK_FIELDS) if (!store || (k !== 'points' && k !== 'pointsData')) kept[k] = track[k];
  if (store) kept.store = store;
  return kept;
}

function putKeptTrackState(track, kept) {
  const { store, ...fields } = kept;
  if (store) keepTrackStore(track, store);
  Object.assign(track, fields);
}

const KEPT_TRACK_FIELDS = ['points', 'pointsData', 'color', 'width', 'pointSize', 'updatedAt', 'source', 'syncedAt'];

// A deleted track keeps no line: the line's copy of the positions, its
// pieces and levels go; undo makes a new one. So does a track that a join
// or a cut took out of the list.
export function releaseTrackLine(track) {
  track.line = null;
}

export function deleteTrackObject(track, silent) {
  if (!track || !trackIsListed(track)) return false;
  const wasNew = !!track.isNew;
  if (isTrackInSession(track)) {
    dropUndoEntriesByToken(currentTrackDraw().token);
    setObjectValue('trackDraw', null);
    callFeature('modes', 'setMode', 'hand', { quiet: true });
    showTrackBuildPanel(false);
  }
  const kept = keptTrackState(track);
  const index = removeTrackObject(track);
  releaseTrackLine(track);
  trackWindow.hideTrackProps();
  callFeature('files', 'pruneLoadedSourceFiles');
  if (silent) return true;
  if (!wasNew) pushUndo({ type: 'deleteTrack', track, index, kept });
  showToast(wasNew ? 'Трек удалён' : 'Трек удалён (Ctrl+Z — вернуть)');
  return true;
}

export function deleteTrackById(id) {
  return deleteTrackObject(trackById(Number(id)), false);
}

export function reverseSelectedTrack() {
  const t = trackById(objectValue('selectedTrackId'));
  if (!t || t.points.length < 2) return false;
  const meta = trackMetaOf(t);
  const lists = reverseTrackLists(t);
  trackPoints.removeTrackMarkers(t);
  redrawTrackLine(t);
  touchTrack(t);
  pushTrackEdit(t, { kind: 'reverse', lists, meta }, [0, t.points.length - 1]);
  showToast('Трек развёрнут');
  return true;
}

function trackLatLngBounds(track) {
  const b = trackBounds(track);
  return L.latLngBounds([b[0], b[1]], [b[2], b[3]]);
}

function trackFitPadding() {
  const pad = { tl: [30, 30], br: [30, 30] };
  const m = objMap();
  const win = objEl('modal-tracks-win');
  if (!m || !win || !objModalIsOpen('modal-tracks')) return pad;
  const mr = m.getContainer().getBoundingClientRect();
  const wr = win.getBoundingClientRect();
  if (!(wr.width > 0) || wr.width >= 0.7 * mr.width) return pad;
  const centre = wr.left + wr.width / 2;
  if (centre < mr.left + mr.width / 2) pad.tl[0] = Math.max(30, wr.right - mr.left + 20);
  else pad.br[0] = Math.max(30, mr.right - wr.left + 20);
  return pad;
}

export function focusTrackOnMap(track) {
  const m = objMap();
  if (!track || !m || !trackPointCount(track)) return;
  if (track.visible === false) {
    track.visible = true;
    redrawTrackLine(track);
  }
  const pad = trackFitPadding();
  m.fitBounds(trackLatLngBounds(track), { paddingTopLeft: pad.tl, paddingBottomRight: pad.br, maxZoom: 16 });
}

function showSelectedTrack() {
  const t = trackById(objectValue('selectedTrackId'));
  const m = objMap();
  if (!t || !m || !trackPointCount(t)) return;
  m.fitBounds(trackLatLngBounds(t), { padding: [30, 30] });
  showToast('Переход к треку: ' + t.name);
}

export function toggleTrackVisible(id) {
  const t = trackById(Number(id));
  if (!t) return;
  if (isTrackInSession(t)) {
    showToast('Сначала завершите редактирование трека');
    return;
  }
  t.visible = t.visible === false;
  if (t.visible) redrawTrackLine(t);
  else removeTrackLayers(t);
  objectsChanged('tracks', [t]);
}

export function renameTrack(id, text) {
  const t = trackById(Number(id));
  if (!t) return;
  const name = String(text === null || text === undefined ? '' : text).trim();
  if (name) t.name = name;
  touchTrack(t);
  showToast('Трек переименован: ' + t.name);
}

// --- point window and hover window -------------------------------------------------

let trackPointPopup = null;
let trackPointHover = null;

function closeTransientMapWindows() {
  for (const id of MODE_TRANSIENT_WINDOWS) if (objModalIsOpen(id)) objCloseModal(id);
}

export function openTrackPointPopup(track, idx) {
  const m = objMap();
  const p = track.points[idx];
  if (!m || !p) return;
  if (objRoutePickTakes(L.latLng(p.lat, p.lng))) return;
  closeTransientMapWindows();
  closeTrackPointHoverTooltip();
  closeTrackPointPopup();
  trackPointPopup = L.popup({ closeButton: true, autoClose: false, closeOnClick: false, offset: [0, -8], className: 'track-point-popup' })
    .setLatLng([p.lat, p.lng]).setContent(formatTrackPointTooltip(track, idx)).openOn(m);
  trackPointPopup._ovdTrack = track;
}

export function closeTrackPointPopup() {
  const m = objMap();
  if (trackPointPopup && m) m.closePopup(trackPointPopup);
  trackPointPopup = null;
}

export function showTrackPointHover(track, idx) {
  const m = objMap();
  const p = track.points[idx];
  if (!m || !p) return;
  if (trackPointHover && trackPointHover._ovdTrack === track && trackPointHover._ovdIdx === idx) return;
  closeTrackPointHoverTooltip();
  trackPointHover = L.tooltip({ direction: 'top', offset: [0, -6], opacity: 0.95, className: 'track-point-tooltip', interactive: false })
    .setLatLng([p.lat, p.lng]).setContent(formatTrackPointTooltip(track, idx));
  trackPointHover._ovdTrack = track;
  trackPointHover._ovdIdx = idx;
  trackPointHover.addTo(m);
}

export function closeTrackPointHoverTooltip() {
  const m = objMap();
  if (trackPointHover && m) m.removeLayer(trackPointHover);
  trackPointHover = null;
}

function onTrackLineClick(track, e) {
  if (currentMode !== 'hand') return;
  if (objRoutePickTakes(e.latlng)) return;
  const hit = trackPoints.findNearestTrackPointHit(track, e.latlng);
  if (hit) {
    openTrackPointPopup(track, hit.idx);
    return;
  }
  trackWindow.selectTrackById(track.id);
  objOpenModal('modal-tracks');
}

function onTrackLineHover(track, e) {
  if (getTrackPointPopupMode() !== 'hover') return;
  const hit = trackPoints.findNearestTrackPointHit(track, e.latlng);
  if (hit) showTrackPointHover(track, hit.idx);
  else closeTrackPointHoverTooltip();
}

// --- undo entries ---------------------------------------------------------------

// A geometry edit of one track, undone by its record (`change`: the kind,
// what the kind keeps and the metadata before the edit). `at` are the
// points whose positions mark the track as the edit left it.
export function pushTrackEdit(track, change, at) {
  change.mark = trackEditMark(track, at);
  pushUndo({ type: 'trackGeometry', track, change });
}

const TRACK_EDIT_UNDO = {
  reverse: (t, c) => unreverseTrackLists(t, c.lists),
  move: (t, c) => {
    t.points[c.idx] = c.point;
  },
  insert: (t, c) => removeInsertedTrackPoint(t, c.at, c.dataAt),
  delete: (t, c) => restoreDeletedTrackPoint(t, c.deleted),
  trim: (t, c) => untrimTrackLists(t, c.lists),
};

function undoTrackEdit(t, c) {
  TRACK_EDIT_UNDO[c.kind](t, c);
  restoreTrackMeta(t, c.meta);
  trackPoints.removeTrackMarkers(t);
  redrawTrackLine(t);
}

function tagTrackEntry(e) {
  const s = currentTrackDraw();
  if (s && e.track === s.track) e.sessionToken = s.token;
}

// The drawing session ({track, token, isNew, snapshot}): a new track or the
// continuation of one. It lives in the object store as `trackDraw`, so the
// tracks window hears when it starts and ends.
export function currentTrackDraw() {
  return objectValue('trackDraw');
}

export function setCurrentTrackDraw(value) {
  setObjectValue('trackDraw', value);
}

function trackPointEntryStale(e) {
  if (e.count === undefined) return false;
  const last = e.track.points[e.track.points.length - 1];
  return e.track.points.length !== e.count || !last || last.lat !== e.point.lat || last.lng !== e.point.lng;
}

export function trackPropsPreview() {
  return propsPreview;
}

export function setTrackPropsPreview(value) {
  propsPreview = value;
}

export function setTrackPointPopup(value) {
  trackPointPopup = value;
}

export function initTracks() {
  onModalOpen('modal-settings', () => {
    updateColorModeUI('track');
    updateColorModeUI('route');
  });
  publish({ deleteTrackObject });
  publish({ addTrackPoint, cancelTrackDraw, createTrackFromPoints, focusTrackOnMap, objTrackLineRenderer, redrawTrackLine, removeTrackObject, startNewTrack, touchTrack });
  publishBinding('currentTrackDraw', ...valueBinding('trackDraw'));
  publishBinding('selectedTrackId', ...valueBinding('selectedTrackId'));
  publishBinding('trackIdCounter', ...valueBinding('trackIdCounter'));
  publishBinding('tracks', ...listBinding('tracks'));
  registerActions({ cancelTrackDraw, continueSelectedTrack, finishTrackDraw, reverseSelectedTrack, showSelectedTrack, startNewTrack, updateColorModeUI });
  registerUndoKind('addTrackPoint', {
    label: 'точка трека',
    tag: tagTrackEntry,
    isGone: (e) => !trackIsListed(e.track) || trackPointEntryStale(e),
    revert: (e) => {
      const t = e.track;
      if (!t.points.length) return;
      t.points.pop();
      if (t.pointsData.length > t.points.length) t.pointsData.pop();
      redrawTrackLine(t);
      if (isTrackInSession(t)) updateTrackBuildPanel(t);
      objectsChanged('tracks', [t]);
      showToast('↩ Отменено: точка трека');
    },
  });

  registerUndoKind('trackGeometry', {
    label: 'правка трека',
    tag: tagTrackEntry,
    isGone: (e) => !trackIsListed(e.track) || !trackEditMarkHolds(e.track, e.change.mark),
    revert: (e) => {
      undoTrackEdit(e.track, e.change);
      if (isTrackInSession(e.track)) updateTrackBuildPanel(e.track);
      objectsChanged('tracks', [e.track]);
      showToast('↩ Отменено: геометрия трека');
    },
  });

  registerUndoKind('createTrack', {
    label: 'участок отдельным треком',
    isGone: (e) => !trackIsListed(e.track),
    revert: (e) => {
      removeTrackObject(e.track);
      showToast('↩ Отменено: участок отдельным треком');
    },
  });

  registerUndoKind('deleteTrack', {
    label: 'удаление трека',
    detail: (e) => ' «' + e.track.name + '»',
    isGone: (e) => trackIsListed(e.track),
    revert: (e) => {
      const t = e.track;
      putTrackBack(t, e.index);
      putKeptTrackState(t, e.kept);
      redrawTrackLine(t);
      trackWindow.selectTrackById(t.id);
      showToast('↩ Трек восстановлен: ' + t.name);
    },
  });
}

