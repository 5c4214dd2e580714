// Waypoints and waypoint sets on the map: markers and proximity circles,
// adding, refreshing, deleting, and the undo entries of these edits. A
// waypoint's quick-rename popup and properties window are
// waypoint-windows.js.

import { POINTS, countOf } from '../shell/ru-format.js';
import { getRoutePointRadius } from './waypoint-routes.js';
import {
  objMap,
  objPane,
  objRoutePickTakes,
  objSetting,
  objSettingInt,
  objShowHiddenForEditing,
  objectsLocked,
} from './editing.js';
import { addRoutePoint, isRouteCaptureMode } from './routes.js';
import { objSafeColor } from './tracks-model.js';
import { pushUndo, registerUndoKind, updateUndoButton } from './undo.js';
import {
  WaypointCircle,
  WaypointMarker,
  addWaypointLayers,
  circleLayerOf,
  hasWaypointCircle,
  setWaypointRing,
  shareLayerOptions,
} from './waypoint-canvas/index.js';
import {
  WP_AUTO_NAME,
  WP_DEFAULT_COLOR,
  WP_DEFAULT_ICON,
  applyObjectMeta,
  isHexColor6,
  nextFreeWaypointNumber,
  normalizeIsoTime,
  objEntityId,
  objIsoNow,
  waypointSymbolText,
} from './waypoints-model.js';
import { ovdConfirmDanger, ovdPrompt } from '../shell/dialogs.js';
import { escapeHtml, publish, publishBinding, registerActions, showToast } from '../shell/services.js';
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
  removeObjects,
  setObjectValue,
  takeCounter,
  valueBinding,
} from './object-store.js';

// The lists live in the object store (object-store.js), with the counters
// `wpCounter` and `waypointSetIdCounter` and the selections `activeSetId` and
// `activeWaypoint`: the waypoint window, sync and the session hear their
// changes from there.
export const waypoints = objectList('waypoints');
export const waypointSets = objectList('waypointSets');
// The rows ticked in the waypoint table.
export const wptTicked = new Set();

// The waypoint's own windows (waypoint-windows.js) sit above the waypoints
// and plug their quick rename in here as they load.
const waypointWindows = { openQuickRename() {} };

// The readers of files match route points to waypoints through this.
export { findWaypointMatch } from './waypoint-routes.js';

export function attachWaypointWindows(api) {
  Object.assign(waypointWindows, api);
}

const wpCounter = () => objectValue('wpCounter');
const setWpCounter = (n) => setObjectValue('wpCounter', n);

// --- settings ---------------------------------------------------------------

function getDefaultRadius() {
  const n = parseInt(objSetting('setting-default-radius'), 10);
  return Number.isFinite(n) && n >= 0 ? n : 30;
}

function defaultWaypointColor() {
  const c = objSetting('setting-color-wpt');
  return isHexColor6(c) ? c : WP_DEFAULT_COLOR;
}

// --- markers ----------------------------------------------------------------

function waypointIconHtml(data) {
  const color = escapeHtml(objSafeColor(data.color, WP_DEFAULT_COLOR));
  const symbol = escapeHtml(waypointSymbolText(data.icon));
  return `<div class="ovd-wp-dot" style="background:${color}">${symbol}</div><div class="ovd-wp-label">${escapeHtml(data.name)}</div>`;
}

function makeWaypointIcon(data) {
  return L.divIcon({
    className: 'ovd-wp-marker',
    html: waypointIconHtml(data),
    iconSize: [24, 24],
    iconAnchor: [12, 12],
  });
}

// Past a few hundred markers the canvas of ui/objects/waypoint-canvas/
// draws them: a marker's icon and handlers are made when it gets an element.
const Marker = WaypointMarker.extend({
  makeIcon() {
    return makeWaypointIcon(this.wpData);
  },

  attachHandlers() {
    attachWaypointHandlers(this);
  },
});

function makeWaypointMarkerOptions() {
  return {
    pane: objPane('waypointMarkers'),
    zIndexOffset: 1200,
    riseOnHover: true,
    riseOffset: 500,
    draggable: !objectsLocked,
    keyboard: false,
  };
}

export function waypointIsListed(marker) {
  return waypoints.indexOf(marker) >= 0;
}

function findWaypointSet(id) {
  if (id === null || id === undefined) return null;
  return waypointSets.find((s) => s.id === id) || null;
}

// A waypoint is drawn while its set is visible (or it has none).
export function waypointSetVisible(marker) {
  const s = findWaypointSet(marker._setId);
  return !s || s.visible !== false;
}

// The settings the circles are drawn with, read once for a batch of waypoints.
// `ring`: the batch's circles are kept as rings until asked for (a file's or
// a session's many waypoints; see waypoint-canvas/markers.js).
function radiusStyle(ring) {
  return {
    ring: !!ring,
    stroke: objSetting('setting-color-radius-stroke'),
    fill: objSetting('setting-color-radius-fill'),
    opacity: objSettingInt('setting-radius-opacity', 15),
    pane: objPane('waypointRadius'),
    shared: new Map(),
    last: null,
    lastColor: null,
    lastRadius: 0,
  };
}

export function updateWaypointCircle(marker, style) {
  const m = objMap();
  const old = circleLayerOf(marker);
  if (old && m) m.removeLayer(old);
  marker.wpCircle = null;
  const d = marker.wpData;
  const r = Number(d.radius);
  if (!(r > 0)) return;
  const st = style || radiusStyle();
  const options = circleOptions(st, d.color, r);
  if (st.ring) {
    setWaypointRing(marker, options);
    return;
  }
  marker.wpCircle = new WaypointCircle(marker.getLatLng(), options);
  if (m && m.hasLayer(marker)) marker.wpCircle.addTo(m);
}

// Takes a marker and its circle off the map (a circle still a ring goes with its marker).
export function removeWaypointFromMap(m, marker) {
  const circle = circleLayerOf(marker);
  if (circle) m.removeLayer(circle);
  m.removeLayer(marker);
}

// A circle's options in a style, shared by every circle of one colour and
// radius made with the style (a file's circles mostly share one): read once
// for a batch, a style hands the same ones to all of them.
function circleOptions(st, color, radius) {
  if (st.last && st.lastColor === color && st.lastRadius === radius) return st.last;
  const key = color + ' ' + radius;
  let o = st.shared.get(key);
  if (!o) {
    o = shareLayerOptions(WaypointCircle, {
      radius,
      pane: st.pane,
      color: objSafeColor(st.stroke || color, color || WP_DEFAULT_COLOR),
      weight: 1,
      opacity: 0.75,
      fillColor: objSafeColor(st.fill || color, color || WP_DEFAULT_COLOR),
      fillOpacity: Math.max(0, Math.min(100, st.opacity)) / 100,
      interactive: false,
    });
    st.shared.set(key, o);
  }
  st.last = o;
  st.lastColor = color;
  st.lastRadius = radius;
  return o;
}

// Applies the metadata rules (touching unless told not to), rebuilds the
// icon and the circle and copies the marker's position into its data.
// `style`: the circles' settings, read once by a caller that refreshes many.
export function refreshWaypoint(marker, opts, style) {
  const touch = !(opts && opts.touch === false);
  const d = marker.wpData;
  applyObjectMeta(d, { touch, newId: () => objEntityId('wp') });
  const ll = marker.getLatLng();
  d.lat = ll.lat;
  d.lng = ll.lng;
  marker.restyle();
  updateWaypointCircle(marker, style);
}

// Puts markers and their circles on the map at once.
export function showWaypointMarkers(markers) {
  const m = objMap();
  if (!m) return;
  const layers = [];
  for (const marker of markers) {
    layers.push(marker);
    const circle = circleLayerOf(marker);
    if (circle) layers.push(circle);
  }
  addWaypointLayers(m, layers);
}

function attachWaypointHandlers(marker) {
  marker.on('contextmenu', (e) => {
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
    callFeature('contextMenu', 'show', e.originalEvent, marker);
  });
  marker.on('click', () => {
    const d = marker.wpData;
    if (objRoutePickTakes(marker.getLatLng(), d.name)) return;
    if (isRouteCaptureMode()) {
      const r = Number(d.radius);
      addRoutePoint(marker.getLatLng(), d.name, { radius: Number.isFinite(r) && r > 0 ? r : 0, waypointId: d.id });
      return;
    }
    waypointWindows.openQuickRename(marker);
  });
  marker.on('dragstart', () => {
    const m = objMap();
    if (m) m.closePopup();
    const d = marker.wpData;
    marker._dragFrom = marker.getLatLng();
    marker._dragMeta = { updatedAt: d.updatedAt, source: d.source, syncedAt: d.syncedAt };
  });
  marker.on('drag', () => {
    const ll = marker.getLatLng();
    marker.wpData.lat = ll.lat;
    marker.wpData.lng = ll.lng;
    if (marker.wpCircle) marker.wpCircle.setLatLng(ll);
  });
  marker.on('dragend', () => {
    const from = marker._dragFrom;
    const meta = marker._dragMeta;
    marker._dragFrom = null;
    marker._dragMeta = null;
    const to = marker.getLatLng();
    if (!from || (from.lat === to.lat && from.lng === to.lng)) {
      refreshWaypoint(marker, { touch: false });
      return;
    }
    refreshWaypoint(marker, { touch: true });
    pushUndo({
      type: 'moveWaypoint',
      marker,
      from: { lat: from.lat, lng: from.lng },
      to: { lat: to.lat, lng: to.lng },
      meta,
      touchedAt: marker.wpData.updatedAt,
    });
    objectsChanged('waypoints', [marker]);
  });
}

// A marker for `data` with its handlers; not yet in any list. `latlng` and
// `options`: its position and the markers' options when made already.
function makeWaypointMarker(data, latlng, options) {
  const marker = new Marker(latlng || [data.lat, data.lng], options || makeWaypointMarkerOptions());
  marker.wpData = data;
  marker._setId = null;
  marker.wpCircle = null;
  return marker;
}

export function applyWaypointDragging() {
  for (const m of waypoints) applyMarkerLock(m);
}

// What every waypoint of one addition shares, read once: the time, the
// default colour and radius, the circles' settings and (`names`) the names
// in use, where an unnamed waypoint looks for its free number. `rings`: the
// circles are kept as rings until asked for (a file's many waypoints).
// What a file gave a waypoint that the program does not show but writes
// back: its height, its time and the symbol name its emoji came from. Set
// only when there, so that other waypoints' data stays as it was.
function keepFileFields(data, x) {
  const ele = x.ele === null || x.ele === undefined || x.ele === '' ? NaN : Number(x.ele);
  if (Number.isFinite(ele)) data.ele = ele;
  if (typeof x.time === 'string' && x.time) data.time = x.time;
  if (typeof x.sym === 'string' && x.sym) data.sym = x.sym;
}

function newWaypointBatch(names, rings) {
  return {
    names,
    now: objIsoNow(),
    color: defaultWaypointColor(),
    radius: getDefaultRadius(),
    style: radiusStyle(rings),
    markerOptions: shareLayerOptions(Marker, makeWaypointMarkerOptions()),
    map: objMap(),
    set: null,
  };
}

// A new waypoint's marker in the active set (on the map while the set is
// shown); no window refresh, undo entry or message.
function makeNewWaypoint(latlng, nameHint, extra, batch) {
  const x = extra || {};
  const b = batch || newWaypointBatch(null);
  const names = b.names;
  const hint = nameHint === null || nameHint === undefined ? '' : String(nameHint).trim();
  if (!hint) setWpCounter(nextFreeWaypointNumber(wpCounter(), names || waypoints.map((m) => m.wpData.name)));
  const num = wpCounter();
  const now = b.now;
  const createdAt = normalizeIsoTime(x.createdAt, null) || normalizeIsoTime(x.importedAt, null) || now;
  const radius = x.radius === null || x.radius === undefined || x.radius === '' ? NaN : Number(x.radius);
  const ll = L.latLng(latlng);
  const data = {
    id: x.id !== null && x.id !== undefined && String(x.id).trim() ? String(x.id).trim() : objEntityId('wp'),
    name: hint || WP_AUTO_NAME + num,
    desc: x.desc === null || x.desc === undefined ? '' : String(x.desc),
    icon: x.icon === null || x.icon === undefined || String(x.icon).trim() === '' ? WP_DEFAULT_ICON : String(x.icon),
    color: isHexColor6(x.color) ? x.color.trim() : b.color,
    radius: Number.isFinite(radius) ? Math.max(0, radius) : b.radius,
    lat: ll.lat,
    lng: ll.lng,
    num,
    createdAt,
    updatedAt: normalizeIsoTime(x.updatedAt, null) || createdAt,
    source: x.source ? String(x.source) : 'desktop',
    syncedAt: x.syncedAt === undefined || x.syncedAt === '' ? null : x.syncedAt,
  };
  keepFileFields(data, x);
  const marker = makeWaypointMarker(data, ll, b.markerOptions);
  if (!b.set) b.set = ensureActiveSet();
  const set = b.set;
  marker._setId = set.id;
  const m = b.map;
  if (m && set.visible !== false) marker.addTo(m);
  // The data is whole already: what refreshWaypoint adds is its look.
  marker.restyle();
  updateWaypointCircle(marker, b.style);
  set.waypoints.push(marker);
  addObject('waypoints', marker);
  setWpCounter(num + 1);
  if (names) names.add(data.name);
  return marker;
}

export function addWaypoint(latlng, nameHint, extra) {
  const x = extra || {};
  objShowHiddenForEditing();
  const marker = batchChanges(() => makeNewWaypoint(latlng, nameHint, x, null));
  pushUndo({ type: 'addWaypoint', marker });
  const named = nameHint !== null && nameHint !== undefined && String(nameHint).trim() !== '';
  if (!named && !x.silent) showToast('Добавлена точка ' + marker.wpData.name);
  return marker;
}

// A file's waypoints, each a reader's record: its place and name (lat, lng,
// name) and what addWaypoint takes as extras (desc, icon, color, radius,
// and ele, time and sym from a file;
// null or missing: the default). One refresh of the set selector and the
// table and one undo entry for all, so that a file of a hundred thousand
// points costs what its points cost; the records are read as they are, with
// no object of their own made for each on the way.
// options.deferUndo: the caller adds more and gives them all to
// pushWaypointsAdded once (the files opened together).
export function addWaypoints(records, options) {
  return batchChanges(() => addWaypointRecords(records, options));
}

function addWaypointRecords(records, options) {
  objShowHiddenForEditing();
  const batch = newWaypointBatch(null, true);
  const markers = [];
  for (const rec of records) {
    const hint = rec.name === null || rec.name === undefined ? '' : String(rec.name).trim();
    if (!hint && !batch.names) batch.names = new Set(waypoints.map((m) => m.wpData.name));
    markers.push(makeNewWaypoint(rec, rec.name, rec, batch));
  }
  if (markers.length && !(options && options.deferUndo)) pushWaypointsAdded(markers);
  return markers;
}

// One undo entry for waypoints just added.
export function pushWaypointsAdded(markers) {
  pushUndo({ type: 'addWaypoints', markers });
}

// The session restore's road: stored waypoint records become markers in the
// list and in the sets named by their `setId`, without undo, toast or
// touching; those of shown sets go on the map together once all are made.
// A record that cannot be made is skipped with a warning. Returns the markers.
export function restoreWaypoints(entries) {
  return batchChanges(() => restoreWaypointRecords(entries));
}

function restoreWaypointRecords(entries) {
  const sets = new Map(waypointSets.map((s) => [s.id, s]));
  const color = defaultWaypointColor();
  const style = radiusStyle(true);
  // The metadata rules' options, one object for every record.
  const meta = { touch: false, now: objIsoNow(), newId: () => objEntityId('wp') };
  const options = shareLayerOptions(Marker, makeWaypointMarkerOptions());
  const markers = [];
  const shown = [];
  for (const entry of entries) {
    try {
      const num = Number.isInteger(entry.num) ? entry.num : wpCounter();
      const radius = Number(entry.radius);
      const data = {
        id: entry.id ? String(entry.id) : null,
        name: String(entry.name === null || entry.name === undefined ? '' : entry.name),
        desc: entry.desc ? String(entry.desc) : '',
        icon: entry.icon ? String(entry.icon) : WP_DEFAULT_ICON,
        color: isHexColor6(entry.color) ? entry.color : color,
        radius: Number.isFinite(radius) ? Math.max(0, radius) : 0,
        lat: Number(entry.lat),
        lng: Number(entry.lng),
        num,
        createdAt: entry.createdAt,
        updatedAt: entry.updatedAt,
        source: entry.source || 'desktop',
        syncedAt: entry.syncedAt === undefined ? null : entry.syncedAt,
      };
      keepFileFields(data, entry);
      const marker = makeWaypointMarker(data, null, options);
      applyObjectMeta(data, meta);
      const ll = marker.getLatLng();
      data.lat = ll.lat;
      data.lng = ll.lng;
      marker.restyle();
      updateWaypointCircle(marker, style);
      setWpCounter(Math.max(wpCounter(), num + 1));
      const set = entry.setId === null || entry.setId === undefined ? null : sets.get(entry.setId) || null;
      if (set) {
        marker._setId = set.id;
        set.waypoints.push(marker);
      }
      addObject('waypoints', marker);
      markers.push(marker);
      if (!set || set.visible !== false) shown.push(marker);
    } catch (e) {
      console.warn('Waypoint not restored:', e);
    }
  }
  showWaypointMarkers(shown);
  return markers;
}

// Takes markers off the map and out of the list and every set.
function detachWaypoint(marker) {
  const m = objMap();
  if (m) removeWaypointFromMap(m, marker);
  for (const s of waypointSets) {
    const j = s.waypoints.indexOf(marker);
    if (j >= 0) s.waypoints.splice(j, 1);
  }
  wptTicked.delete(marker);
  if (objectValue('activeWaypoint') === marker) setObjectValue('activeWaypoint', null);
  return removeObject('waypoints', marker);
}

// Takes many markers off at once, one pass over each list; returns each
// marker's index in the list before any of them left (a Map).
export function detachWaypoints(markers) {
  const gone = new Set(markers);
  const m = objMap();
  return batchChanges(() => {
    const index = removeObjects('waypoints', gone);
    for (const s of waypointSets) {
      let n = 0;
      for (const mk of s.waypoints) if (!gone.has(mk)) s.waypoints[n++] = mk;
      s.waypoints.length = n;
    }
    const active = objectValue('activeWaypoint');
    for (const mk of index.keys()) {
      if (m) removeWaypointFromMap(m, mk);
      wptTicked.delete(mk);
      if (active === mk) setObjectValue('activeWaypoint', null);
    }
    return index;
  });
}

// Puts markers back into the list at their former indexes and into their
// sets ({marker, index, hadCircle}, in any order), as putting them back one
// by one in the order of their indexes would; each is drawn only while its
// set is visible.
function reattachWaypoints(items) {
  batchChanges(() => reattachWaypointsNow(items));
}

function reattachWaypointsNow(items) {
  const sorted = insertObjects(
    'waypoints',
    items.map((it) => ({ item: it.marker, index: it.index, hadCircle: it.hadCircle }))
  ).map((e) => ({ marker: e.item, hadCircle: e.hadCircle }));
  const members = new Map();
  const style = radiusStyle(true);
  const shown = [];
  for (const it of sorted) {
    const marker = it.marker;
    const set = findWaypointSet(marker._setId);
    if (set) {
      if (!members.has(set)) members.set(set, new Set(set.waypoints));
      if (!members.get(set).has(marker)) {
        members.get(set).add(marker);
        set.waypoints.push(marker);
      }
    }
    // Made anew (off the map) with the settings of now, shown with the marker.
    if (it.hadCircle) updateWaypointCircle(marker, style);
    if (!set || set.visible !== false) shown.push(marker);
  }
  showWaypointMarkers(shown);
  for (const it of sorted) applyMarkerLock(it.marker);
}

// A marker drawn without its element takes the lock's state when it gets one.
function applyMarkerLock(marker) {
  if (marker.dragging) {
    if (objectsLocked) marker.dragging.disable();
    else marker.dragging.enable();
  } else {
    marker.options.draggable = !objectsLocked;
  }
}

export function resetWaypointCounterIfEmpty() {
  if (waypoints.length === 0) setWpCounter(1);
}

// Deletes one waypoint with an undo entry. A marker that is no longer in the
// list (already deleted) is left alone: no second entry that would bring it
// back twice.
export function deleteWaypoint(marker) {
  if (!marker || !waypointIsListed(marker)) return false;
  const hadCircle = hasWaypointCircle(marker);
  const setId = marker._setId;
  const index = detachWaypoint(marker);
  pushUndo({ type: 'deleteWaypoint', marker, hadCircle, setId, index });
  resetWaypointCounterIfEmpty();
  callFeature('files', 'pruneLoadedSourceFiles');
  showToast('Точка удалена (Ctrl+Z — отменить)');
  return true;
}

// Deletes several waypoints as one undo entry; returns the count.
export function deleteWaypointMarkers(markers) {
  const listed = new Set(waypoints);
  const items = [];
  for (const marker of new Set(markers)) {
    if (listed.has(marker))
      items.push({ marker, hadCircle: hasWaypointCircle(marker), setId: marker._setId, index: -1 });
  }
  if (!items.length) return 0;
  const index = detachWaypoints(items.map((it) => it.marker));
  for (const it of items) it.index = index.get(it.marker);
  pushUndo({ type: 'deleteWaypoints', items });
  resetWaypointCounterIfEmpty();
  callFeature('files', 'pruneLoadedSourceFiles');
  return items.length;
}

// --- sets -------------------------------------------------------------------

export function createWaypointSet(name) {
  const id = takeCounter('waypointSetIdCounter');
  const n = String(name === null || name === undefined ? '' : name).trim();
  const set = { id, name: n || 'Набор ' + id, visible: true, waypoints: [] };
  batchChanges(() => {
    addObject('waypointSets', set);
    setObjectValue('activeSetId', id);
  });
  return set;
}

export function getActiveSet() {
  return findWaypointSet(objectValue('activeSetId'));
}

function ensureActiveSet() {
  let set = getActiveSet();
  if (set) return set;
  if (waypointSets.length) {
    set = waypointSets[0];
    setObjectValue('activeSetId', set.id);
    return set;
  }
  return createWaypointSet('Набор 1');
}

export function setActiveWaypointSet(id) {
  const set = findWaypointSet(Number(id));
  if (!set) return;
  setObjectValue('activeSetId', set.id);
}

export function toggleSetVisibility(id) {
  const set = findWaypointSet(id === undefined ? objectValue('activeSetId') : id);
  if (!set) return;
  set.visible = set.visible === false;
  const m = objMap();
  if (m && set.visible) {
    showWaypointMarkers(set.waypoints);
    for (const marker of set.waypoints) if (marker.dragging) applyMarkerLock(marker);
  } else if (m) {
    for (const marker of set.waypoints) removeWaypointFromMap(m, marker);
  }
  objectsChanged('waypointSets', [set]);
  showToast('Набор "' + set.name + '"' + (set.visible ? ' показан' : ' скрыт'));
}

export async function deleteWaypointSet(id) {
  const set = findWaypointSet(id === undefined ? objectValue('activeSetId') : id);
  if (!set) return false;
  const n = set.waypoints.length;
  const question = 'Удалить набор "' + set.name + '" и все его точки (' + countOf(n, POINTS) + ')?';
  const ok = await ovdConfirmDanger(question);
  if (!ok || waypointSets.indexOf(set) < 0) return false;
  batchChanges(() => removeWaypointSet(set));
  updateUndoButton();
  callFeature('files', 'pruneLoadedSourceFiles');
  showToast('Набор "' + set.name + '" удалён');
  return true;
}

// A set and its waypoints out of the lists (no undo entry), the first set
// left active when it was; the counter starts again when no waypoint is left.
export function removeWaypointSet(set) {
  const n = detachWaypoints(set.waypoints.slice()).size;
  removeObject('waypointSets', set);
  if (objectValue('activeSetId') === set.id)
    setObjectValue('activeSetId', waypointSets.length ? waypointSets[0].id : null);
  resetWaypointCounterIfEmpty();
  return n;
}

async function renameWaypointSet(id) {
  const set = findWaypointSet(id === undefined ? objectValue('activeSetId') : id);
  if (!set) return;
  const answer = await ovdPrompt('Название набора:', set.name);
  const name = String(answer === null || answer === undefined ? '' : answer).trim();
  if (!name) return;
  set.name = name;
  objectsChanged('waypointSets', [set]);
}

async function promptNewSet() {
  const answer = await ovdPrompt('Название нового набора:', '', 'Новый набор', 'Создать');
  if (answer === null || answer === undefined) return;
  const set = createWaypointSet(answer);
  showToast('Создан набор "' + set.name + '"');
}

// --- undo entries -------------------------------------------------------------

// Whether any of the markers is still in the list. The undo button asks at
// every refresh; a file's markers sit at the list's end until more come, so
// its last ones are looked for from there first, without a set of the list.
function anyWaypointListed(markers) {
  const tries = Math.min(markers.length, 4);
  for (let k = 1; k <= tries; k++) {
    if (waypoints.lastIndexOf(markers[markers.length - k]) >= 0) return true;
  }
  if (markers.length <= tries) return false;
  const listed = new Set(waypoints);
  return markers.some((mk) => listed.has(mk));
}

function waypointEntryName(e) {
  return e.marker && e.marker.wpData ? ' «' + e.marker.wpData.name + '»' : '';
}

function deletedWaypointSetGone(setId) {
  return setId !== null && setId !== undefined && !findWaypointSet(setId);
}

export function initWaypoints() {
  publish({ getActiveSet });
  publish({ deleteWaypoint, resetWaypointCounterIfEmpty });
  publishBinding('activeSetId', ...valueBinding('activeSetId'));
  publish({ addWaypoint, createWaypointSet, detachWaypoint, detachWaypoints, getRoutePointRadius });
  publishBinding('waypointSets', ...listBinding('waypointSets'));
  publishBinding('waypoints', ...listBinding('waypoints'));
  publishBinding('wpCounter', ...valueBinding('wpCounter'));
  registerActions({ deleteWaypointSet, promptNewSet, renameWaypointSet, toggleSetVisibility });
  registerUndoKind('addWaypoint', {
    label: 'добавление точки',
    isGone: (e) => !waypointIsListed(e.marker),
    revert: (e) => {
      detachWaypoint(e.marker);
      resetWaypointCounterIfEmpty();
      showToast('↩ Отменено: добавление точки');
    },
  });

  registerUndoKind('addWaypoints', {
    label: 'добавление точек',
    detail: (e) => ' (' + e.markers.length + ')',
    isGone: (e) => !anyWaypointListed(e.markers),
    revert: (e) => {
      const n = detachWaypoints(e.markers).size;
      resetWaypointCounterIfEmpty();
      showToast('↩ Отменено: добавление точек (' + n + ')');
    },
  });

  registerUndoKind('deleteWaypoint', {
    label: 'удаление точки',
    detail: waypointEntryName,
    isGone: (e) => waypointIsListed(e.marker) || deletedWaypointSetGone(e.setId),
    revert: (e) => {
      e.marker._setId = e.setId === undefined ? e.marker._setId : e.setId;
      reattachWaypoints([{ marker: e.marker, index: e.index, hadCircle: e.hadCircle }]);
      showToast('↩ Восстановлена точка: ' + e.marker.wpData.name);
    },
  });

  registerUndoKind('deleteWaypoints', {
    label: 'удаление точек',
    detail: (e) => ' (' + e.items.length + ')',
    isGone: (e) => {
      const listed = new Set(waypoints);
      return e.items.every((it) => listed.has(it.marker) || deletedWaypointSetGone(it.setId));
    },
    revert: (e) => {
      const listed = new Set(waypoints);
      const items = e.items.filter((it) => !listed.has(it.marker) && !deletedWaypointSetGone(it.setId));
      for (const it of items) it.marker._setId = it.setId;
      reattachWaypoints(items);
      const n = items.length;
      showToast('↩ Восстановлено точек: ' + n);
    },
  });

  registerUndoKind('moveWaypoint', {
    label: 'перемещение точки',
    detail: waypointEntryName,
    isGone: (e) => {
      if (!waypointIsListed(e.marker)) return true;
      const ll = e.marker.getLatLng();
      return ll.lat !== e.to.lat || ll.lng !== e.to.lng;
    },
    revert: (e) => {
      const marker = e.marker;
      const d = marker.wpData;
      marker.setLatLng([e.from.lat, e.from.lng]);
      if (d.updatedAt === e.touchedAt && e.meta) {
        refreshWaypoint(marker, { touch: false });
        d.updatedAt = e.meta.updatedAt;
        d.source = e.meta.source;
        d.syncedAt = e.meta.syncedAt;
      } else {
        refreshWaypoint(marker, { touch: true });
      }
      objectsChanged('waypoints', [marker]);
      showToast('↩ Точка возвращена: ' + d.name);
    },
  });
}
