/* The working session: the SessionState collected from the live objects and
   loaded back into them, its two copies (the compact one in local storage,
   session.json in the work folder through save_state_atomic), the autosave
   timers, the work folder with its sub-folders, the start-up restore and the
   re-import of GPX files left in the work folder. The record's shape and the
   restore choice are in session-model.js. */

import { OvFilesModel } from '../files/files-model.js';
import { ovdReadFileText } from '../files/files.js';
import { OvGpxFormat } from '../files/gpx-format.js';
import { OvOziFormat } from '../files/ozi-format.js';
import { loadGPXObjects } from '../files/gpx.js';
import { normalizeLegacyPltTrackTimes } from '../files/ozi.js';
import { currentMode } from '../objects/editing.js';
import { setMode } from '../objects/modes.js';
import { hideRouteProps, updateRouteList } from '../objects/routes-window.js';
import {
  cancelRouteDraw,
  clearRouteDrawing,
  createRouteFromPoints,
  ensureRouteMeta,
  removeRouteObject,
  routes,
  showRouteBuildPanel,
} from '../objects/routes.js';
import { hideTrackProps, syncTrackPointControls, updateTrackList } from '../objects/tracks-window.js';
import {
  cancelTrackDraw,
  createTrackFromPoints,
  ensureTrackMeta,
  removeTrackObject,
  setCurrentTrackDraw,
  showTrackBuildPanel,
  tracks,
  updateColorModeUI,
} from '../objects/tracks.js';
import { trackPointCount } from '../objects/track-store.js';
import { clearUndoStack } from '../objects/undo.js';
import { parseTrackLatLng } from '../objects/waypoints-model.js';
import { updateSetSelector, updateWptTable, withWptTableBatch } from '../objects/waypoints-table.js';
import { removeWaypointFromMap, restoreWaypoints, waypointSets, waypoints, wptTicked } from '../objects/waypoints.js';
import { holdCanvasDrawing, releaseCanvasDrawing } from '../objects/waypoint-canvas/index.js';
import { addObject, objectValue, replaceObjects, setObjectValue, subscribeObjects } from '../objects/object-store.js';
import { currentBaseLayerName, setLayer } from '../raster/map-layers.js';
import { afterViewDrawn, map } from '../raster/map-view.js';
import { getOfflineMapPathsForState, queueOfflineMapsFromState } from '../raster/offline-library.js';
import { OvSessionModel } from './session-model.js';
import { OvSessionStore } from './session-store.js';
import { newPartBytes, textSteps } from './part-bytes.js';
import { newRun, runInSlices, sliceTurn } from './slices.js';
import { appInvokeJson, isAppRuntime, nativeHost } from '../shell/bridge.js';
import { ovdRestoreFinished, ovdSessionRestoreDone } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';
import { getIsoNow, makeEntityId, publish, publishBinding, showToast, startupMark } from '../shell/services.js';
import { getTheme, setTheme } from '../shell/theme.js';
import { callFeature, loadLaterFeatures, registerFeature } from '../shell/features.js';
import {
  currentFileBatch,
  loadedSourceFiles,
  renderLoadedSourceFiles,
  setLoadedSourceFiles,
} from '../files/source-files.js';

export let appDataPath = null;

export function setAppDataPath(value) {
  appDataPath = value;
}

// Why the working folder could not be made ('' when it was).
let workDirError = '';
let statePersistenceReady = false;
// Whether the state the start-up restored held any of the user's objects.
let startupHadUserData = false;

export function workDirInitError() {
  return workDirError;
}

export function startupStateHadUserData() {
  return startupHadUserData;
}

let stateFileSaveTimer = null;
let stateFileSaveInFlight = false;
let stateFileSaveErrorShown = false;
export let importedGpxFiles = [];
// Set when session.json could not be read as a session and its copy could
// not be put into backup/: the file is then never overwritten in this run.
let stateFileSaveBlocked = '';

const OVD_STATE_FILE_DELAY_MS = 8000;
const OVD_STATE_FILE_RETRY_MS = 2000;
const OVD_STATE_FILE_CHECK_MS = 5000;

// ---- look-ups of the modules' values ------------------------------------------

// A value, or `fallback` while it is not set (the map before its start).
function sessGet(getter, fallback) {
  const v = getter();
  return v === undefined ? fallback : v;
}

function sessTheme() {
  try {
    return getTheme();
    // eslint-disable-next-line page/no-silent-catch -- storage refused: the theme is the default one
  } catch (e) {
    return 'dark';
  }
}

function sessFs() {
  const h = nativeHost();
  return h && h.fs ? h.fs : null;
}
function sessRestoreDone() {
  return ovdSessionRestoreDone() && statePersistenceReady;
}

function sessWaypointMarkers() {
  return sessGet(() => waypoints, []) || [];
}
function sessTracks() {
  return sessGet(() => tracks, []) || [];
}
function sessRoutes() {
  return sessGet(() => routes, []) || [];
}
function sessMap() {
  return sessGet(() => map, null);
}

function sessControlValue(id) {
  const el = document.getElementById(id);
  return el ? el.value : null;
}

// ---- collecting --------------------------------------------------------------

function sessMapView() {
  const view = { center: null, zoom: null, layer: sessGet(() => currentBaseLayerName, null) };
  const m = sessMap();
  if (m && typeof m.getCenter === 'function') {
    try {
      const c = m.getCenter();
      view.center = { lat: c.lat, lng: c.lng };
      view.zoom = m.getZoom();
      // eslint-disable-next-line page/no-silent-catch -- a map not laid out yet has no centre
    } catch (e) {}
  }
  view.offline = sessGet(() => getOfflineMapPathsForState(), []) || [];
  try {
    view.stack = OvLayers.serialize();
  } catch (e) {
    console.warn('OvLayers.serialize failed:', e);
  }
  return view;
}

// Completes the metadata of a track or route without touching it.
function sessLineMeta(obj, kind) {
  (kind === 'track' ? ensureTrackMeta : ensureRouteMeta)(obj, false);
}

// The waypoints are taken this many at a time between the steps of a save
// made in slices.
const COLLECT_STEP_ITEMS = 1024;

// The parts of the state from the live objects (their metadata completed).
function collectParts() {
  return OvSessionModel.runSteps(collectPartsSteps());
}

// The same in steps, a run of waypoints each. `copyWaypoints: false`: the
// waypoints are not copied (for a copy that will hold none of them), their
// markers stand in the list.
function* collectPartsSteps(options) {
  const copyWaypoints = !(options && options.copyWaypoints === false);
  const SM = OvSessionModel;
  const now = getIsoNow();
  // Every list is taken now, at one moment: a file loaded while the
  // waypoints are copied in steps is then in none of them or in all (its
  // text was otherwise saved without the track it brought).
  const markers = sessWaypointMarkers().filter((m) => m && m.wpData);
  const trks = sessTracks().filter((t) => t && !t.isNew);
  const rtes = sessRoutes().filter((r) => r && !r.isNew);
  const gpxFiles = importedGpxFiles.slice();
  const sources = (sessGet(() => loadedSourceFiles, []) || []).slice();
  const sets = (sessGet(() => waypointSets, []) || []).map((x) => ({ id: x.id, name: x.name, visible: x.visible }));
  const wps = copyWaypoints ? [] : markers;
  const newId = () => makeEntityId('wp');
  for (let i = 0; copyWaypoints && i < markers.length; i++) {
    const m = markers[i];
    SM.completeMeta(m.wpData, now, newId);
    wps.push(Object.assign({}, m.wpData, { setId: m._setId === undefined ? null : m._setId }));
    if (i % COLLECT_STEP_ITEMS === COLLECT_STEP_ITEMS - 1) yield;
  }
  for (const t of trks) sessLineMeta(t, 'track');
  for (const r of rtes) sessLineMeta(r, 'route');
  for (const g of gpxFiles) {
    SM.completeMeta(g, now, () => makeEntityId('gpx'), true);
    if (!g.importedAt) g.importedAt = g.createdAt;
  }
  const theme = sessTheme();
  return {
    savedAt: now,
    map: sessMapView(),
    counters: {
      wpCounter: objectValue('wpCounter'),
      trackIdCounter: objectValue('trackIdCounter'),
      routeIdCounter: objectValue('routeIdCounter'),
      waypointSetIdCounter: objectValue('waypointSetIdCounter'),
    },
    waypointSets: sets,
    activeSetId: objectValue('activeSetId'),
    waypoints: wps,
    tracks: trks,
    routes: rtes,
    settings: SM.collectSettings(sessControlValue, theme),
    gpxFiles,
    loadedSourceFiles: sources,
    symbolName: (s) => OvGpxFormat.garminToEmoji(s),
  };
}

export function collectState(options) {
  const o = options || {};
  return OvSessionModel.buildState(collectParts(), {
    gpxContent: o.gpxContent !== false,
    localStorageCompact: !!o.localStorageCompact,
  });
}

// The state a push sends, and the text of its tracks' list made from the
// tracks' stores (OvSessionModel.trackListPieces): the push writes that in
// place of the entries, so that no track's points become objects.
export function collectPushState() {
  const parts = collectParts();
  return {
    state: OvSessionModel.buildState(parts, { gpxContent: true }),
    trackPieces: OvSessionModel.trackListPieces(parts.tracks),
  };
}

// What each kind of text kept of its waypoints, tracks and files since the
// last save (OvSessionModel.stateText).
const localTextCache = {};

// ---- resetting and applying --------------------------------------------------

function clearCurrentData() {
  clearUndoStack();
  callFeature('workObjects', 'resetVisibility');
  const m = sessMap();
  for (const mk of sessWaypointMarkers().slice()) {
    if (m) removeWaypointFromMap(m, mk);
  }
  replaceObjects('waypoints', []);
  replaceObjects('waypointSets', []);
  setObjectValue('activeSetId', null);
  setObjectValue('activeWaypoint', null);
  setObjectValue('wpCounter', 1);
  if (wptTicked && typeof wptTicked.clear === 'function') wptTicked.clear();
  cancelTrackDraw();
  cancelRouteDraw();
  for (const t of sessTracks().slice()) {
    removeTrackObject(t);
  }
  replaceObjects('tracks', []);
  setObjectValue('trackIdCounter', 1);
  setCurrentTrackDraw(null);
  for (const r of sessRoutes().slice()) {
    removeRouteObject(r);
  }
  replaceObjects('routes', []);
  setObjectValue('routeIdCounter', 1);
  clearRouteDrawing();
  callFeature('roadRouting', 'clearOsrmRoute');
  callFeature('workObjects', 'clearTemporary');
  importedGpxFiles = [];
  setLoadedSourceFiles([]);
  setObjectValue('selectedTrackId', null);
  setObjectValue('selectedRouteId', null);
  hideTrackProps();
  hideRouteProps();
  showTrackBuildPanel(false);
  showRouteBuildPanel(false);
  const mode = sessGet(() => currentMode, 'hand');
  if (mode && mode !== 'hand' && mode !== 'waypoint' && mode !== 'ruler') setMode('hand', { quiet: true });
}

function sessSetControl(id, value) {
  const el = document.getElementById(id);
  if (el) el.value = String(value);
}

function sessApplySettings(st) {
  const SM = OvSessionModel;
  for (const [key, control] of SM.SETTINGS_FIELDS) {
    if (key === 'trackPointPopup') continue;
    let v = st[key];
    if ((key === 'trackColorMode' || key === 'routeColorMode') && v === undefined) v = 'palette';
    if (v !== null && v !== undefined) sessSetControl(control, v);
  }
  if (st.trackPointPopup) sessSetControl('setting-track-point-popup', st.trackPointPopup);
  const label = (id, v, suffix) => {
    const el = document.getElementById(id);
    if (el && v !== null && v !== undefined) el.textContent = v + suffix;
  };
  label('radius-opacity-val', st.radiusOpacity, '%');
  label('icon-size-val', st.iconSize, 'px');
  label('trk-width-val', st.trackWidth, 'px');
  label('live-marker-size-val', st.liveMarkerSize, '');
  label('live-label-size-val', st.liveLabelSize, '');
  updateColorModeUI('track');
  updateColorModeUI('route');
  syncTrackPointControls();
  if (st.theme) {
    setTheme(st.theme);
    sessSetControl('setting-theme', st.theme === 'light' ? 'light' : 'dark');
  }
}

function sessApplyWaypoints(s) {
  const sets = Array.isArray(s.waypointSets) ? s.waypointSets : [];
  if (sets.length) {
    for (const x of sets) {
      if (!x || x.id === null || x.id === undefined) continue;
      addObject('waypointSets', {
        id: x.id,
        name: x.name ? String(x.name) : 'Набор ' + x.id,
        visible: x.visible !== false,
        waypoints: [],
      });
    }
    const stored = waypointSets.some((x) => x.id === s.activeSetId) ? s.activeSetId : null;
    setObjectValue('activeSetId', stored !== null ? stored : waypointSets[0] ? waypointSets[0].id : null);
    const c = s.counters && Number(s.counters.waypointSetIdCounter);
    if (c) setObjectValue('waypointSetIdCounter', c);
  }
  const list = Array.isArray(s.waypoints) ? s.waypoints : [];
  if (list.length) {
    const entries = list.filter((w) => w && OvOziFormat.parseLatLngInRange(w.lat, w.lng));
    withWptTableBatch(() => restoreWaypoints(entries));
    const c = s.counters && Number(s.counters.wpCounter);
    setObjectValue('wpCounter', c ? c : Math.max(objectValue('wpCounter'), 1));
  }
  updateSetSelector();
}

function sessApplyTracks(s) {
  const list = Array.isArray(s.tracks) ? s.tracks : [];
  if (!list.length) return;
  for (const t of list) {
    if (!t) continue;
    const own = {
      id: t.id,
      color: t.color,
      width: t.width,
      pointSize: t.pointSize,
      visible: t.visible !== false,
      createdAt: t.createdAt,
      updatedAt: t.updatedAt,
      source: t.source || 'desktop',
      syncedAt: t.syncedAt === undefined ? null : t.syncedAt,
    };
    // A long track read from its file comes as its store.
    if (t.store) {
      createTrackFromPoints(null, t.name, Object.assign(own, { store: t.store }));
      continue;
    }
    if (!Array.isArray(t.points)) continue;
    const stored = Array.isArray(t.pointsData) ? t.pointsData : [];
    const points = [];
    const data = [];
    t.points.forEach((p, i) => {
      const ll = p ? parseTrackLatLng(p.lat, p.lng !== undefined ? p.lng : p.lon) : null;
      if (!ll) return;
      points.push(ll);
      data.push(stored[i] && typeof stored[i] === 'object' ? Object.assign({}, stored[i]) : {});
    });
    if (points.length < 2) continue;
    // With its point data at once, a long track's line is made once.
    createTrackFromPoints(points, t.name, Object.assign(own, { pointsData: stored.length ? data : [] }));
  }
  const c = s.counters && Number(s.counters.trackIdCounter);
  if (c) setObjectValue('trackIdCounter', c);
}

function sessApplyRoutes(s) {
  const list = Array.isArray(s.routes) ? s.routes : [];
  if (!list.length) return;
  for (const r of list) {
    if (!r || !Array.isArray(r.points)) continue;
    const points = [];
    const labels = [];
    const radii = [];
    const ids = [];
    r.points.forEach((p, i) => {
      const ll = p ? OvOziFormat.parseLatLngInRange(p.lat, p.lng !== undefined ? p.lng : p.lon) : null;
      if (!ll) return;
      points.push(ll);
      labels.push(r.labels && r.labels[i] ? r.labels[i] : 'КП' + (i + 1));
      radii.push(r.pointRadii ? r.pointRadii[i] : 0);
      ids.push(r.pointWaypointIds ? r.pointWaypointIds[i] : null);
    });
    if (points.length < 2) continue;
    createRouteFromPoints(points, r.name, labels, {
      id: r.id,
      color: r.color,
      width: r.width,
      dashArray: r.dashArray === undefined || r.dashArray === null ? '' : r.dashArray,
      pointRadii: radii,
      pointWaypointIds: ids,
      visible: r.visible !== false,
      createdAt: r.createdAt,
      updatedAt: r.updatedAt,
      source: r.source || 'desktop',
      syncedAt: r.syncedAt === undefined ? null : r.syncedAt,
    });
  }
  const c = s.counters && Number(s.counters.routeIdCounter);
  if (c) setObjectValue('routeIdCounter', c);
}

let sessOfflineQueued = false;

function sessApplyMap(view) {
  if (!view || typeof view !== 'object') return;
  const current = sessGet(() => currentBaseLayerName, null);
  if (view.layer && view.layer !== current) {
    try {
      setLayer(view.layer, null, { quiet: true });
    } catch (e) {
      console.warn('Base layer not restored:', e);
    }
  }
  if (view.stack) {
    try {
      OvLayers.restore(view.stack);
    } catch (e) {
      console.warn('Layer stack not restored:', e);
    }
  }
  if (!sessOfflineQueued && Array.isArray(view.offline)) {
    sessOfflineQueued = true;
    queueOfflineMapsFromState(view.offline.filter((p) => typeof p === 'string' && p));
  }
  const m = sessMap();
  const c = view.center;
  if (
    m &&
    c &&
    Number.isFinite(Number(c.lat)) &&
    Number.isFinite(Number(c.lng)) &&
    Number.isFinite(Number(view.zoom))
  ) {
    try {
      m.setView([Number(c.lat), Number(c.lng)], Number(view.zoom));
    } catch (e) {
      console.warn('Map view not restored:', e);
    }
  }
}

// The objects' changes made by loading a state save nothing of their own
// (see onObjectsChanged): the loader saves when it is done.
let applyingState = 0;

// `options.listsLater`: the lists of the objects windows are not made
// anew; the answer is then a function that makes them (a restart shows its
// view before them).
export function applyState(state, options) {
  applyingState++;
  try {
    applyStateNow(state);
  } finally {
    applyingState--;
  }
  if (options && options.listsLater) return renderObjectLists;
  renderObjectLists();
  return null;
}

function renderObjectLists() {
  renderLoadedSourceFiles();
  updateWptTable();
  updateTrackList();
  updateRouteList();
}

function applyStateNow(state) {
  const s = state && typeof state === 'object' ? state : {};
  const now = getIsoNow();
  clearCurrentData();
  // The view first: the objects are drawn once, where they are seen.
  sessApplyMap(s.map);
  startupMark('apply-view');
  sessApplyWaypoints(s);
  startupMark('apply-waypoints');
  sessApplyTracks(s);
  startupMark('apply-tracks');
  sessApplyRoutes(s);
  if (s.settings && typeof s.settings === 'object') sessApplySettings(s.settings);
  importedGpxFiles = (Array.isArray(s.gpxFiles) ? s.gpxFiles : [])
    .filter((g) => g && typeof g === 'object')
    .map((g) => {
      const e = {
        id: g.id ? g.id : makeEntityId('gpx'),
        name: g.name,
        importedAt: g.importedAt || null,
        createdAt: g.createdAt || g.importedAt || null,
        updatedAt: g.updatedAt || g.importedAt || null,
        source: g.source || 'desktop',
        syncedAt: g.syncedAt === undefined ? null : g.syncedAt,
        content: typeof g.content === 'string' ? g.content : '',
      };
      return e;
    });
  setLoadedSourceFiles(
    (Array.isArray(s.loadedSourceFiles) ? s.loadedSourceFiles : [])
      .filter((e) => e && typeof e === 'object')
      .map((e) => OvFilesModel.normalizeSourceEntry(e, now, () => makeEntityId('src')))
  );
  normalizeLegacyPltTrackTimes();
}

// ---- the local copy ----------------------------------------------------------

function readLocalState() {
  let text = null;
  try {
    text = window.localStorage.getItem(OvSessionModel.STATE_KEY);
    // eslint-disable-next-line page/no-silent-catch -- storage refused: no local copy, the file decides
  } catch (e) {
    return null;
  }
  return OvSessionModel.parseLocalCopy(text);
}

function stateHasUserData(state) {
  return OvSessionModel.stateHasUserData(state);
}

// A start-up restore keeps the theme switched to last (see withStoredTheme);
// a storage failure counts as no stored choice.
function sessWithStoredTheme(state) {
  let stored = null;
  try {
    stored = window.localStorage.getItem(OVD_STORAGE_KEYS.theme);
    // eslint-disable-next-line page/no-silent-catch -- storage refused: no stored choice
  } catch (e) {
    return state;
  }
  return OvSessionModel.withStoredTheme(state, stored);
}

export function stateSavedAtMs(state) {
  return OvSessionModel.stateSavedAtMs(state);
}

// The compact copy and the session-present mark. A copy the storage is
// known to refuse (its waypoints and tracks alone as long as those of a copy
// refused before in this run) is not made again: the minimal copy goes in at
// once, as it would after the refusal.
let localCopyRefusedLength = Infinity;

function* localCopySteps() {
  const SM = OvSessionModel;
  // A copy surely too long holds no waypoint: they are not copied for it (a
  // hundred thousand copies made only to be dropped, at every save).
  const tooLong = localCopyTooLong(sessWaypointMarkers().length, sessTracks());
  const parts = yield* collectPartsSteps({ copyWaypoints: !tooLong });
  const log = (e) => console.error('Local session copy not stored:', e);
  const before = tooLong ? 0 : SM.knownTextLength(parts, localTextCache);
  if ((before > 0 && before >= localCopyRefusedLength) || tooLong) {
    const state = SM.buildState(Object.assign({}, parts, { waypoints: [], tracks: [], gpxFiles: [] }), {
      gpxContent: false,
      localStorageCompact: true,
    });
    SM.writeMinimalCopy(window.localStorage, state, getIsoNow(), log);
    SM.updateSessionPresent(window.localStorage, state, SM.partsHaveUserData(parts, state));
    return;
  }
  const r = yield* SM.stateTextSteps(
    parts,
    { gpxContent: false, localStorageCompact: true },
    localTextCache,
    0,
    'text'
  );
  const stored = SM.writeLocalCopy(window.localStorage, r.state, getIsoNow(), log, SM.localCopyText(r.pieces));
  const known = SM.knownTextLength(parts, localTextCache);
  if (stored !== 'minimal' && stored !== 'failed') localCopyRefusedLength = Infinity;
  else if (known > 0) localCopyRefusedLength = Math.min(localCopyRefusedLength, known);
  SM.updateSessionPresent(window.localStorage, r.state, r.hasUserData);
}

// Whether the compact copy of `parts` is surely longer than the storage
// holds, by the least a waypoint's and a track point's text can take: its
// text is then not made at all (that of a million track points alone was
// tens of megabytes made only to be refused).
const LEAST_WAYPOINT_CHARS = 100;
const LEAST_POINT_CHARS = 16;

function localCopyTooLong(waypointCount, trackList) {
  let n = waypointCount * LEAST_WAYPOINT_CHARS;
  for (const t of trackList) if (t && !t.isNew) n += trackPointCount(t) * LEAST_POINT_CHARS;
  return n > OvSessionModel.LOCAL_COPY_MAX_CHARS;
}

// A session of this many waypoints and track points or more has its copy
// made a few milliseconds at a time between frames (a hundred thousand
// waypoints took the page's thread for a second and more); a smaller one,
// and the last save before the page closes, at once.
const LOCAL_COPY_STEPS_FROM = 8 * COLLECT_STEP_ITEMS;
// Each copy written takes a turn: a copy made in slices is not written over
// one written after it began.
let localCopyTurn = 0;
let localCopyRun = null;
let localCopyAgain = false;

function sessObjectPoints() {
  let n = sessWaypointMarkers().length;
  for (const t of sessTracks()) if (t) n += trackPointCount(t);
  return n;
}

function sessWriteLocalCopy() {
  localCopyTurn++;
  OvSessionModel.runSteps(localCopySteps());
}

// The copy made in slices; a save asked for meanwhile makes it once more
// after this one. Resolves when the copies are written.
function sessWriteLocalCopyInSlices() {
  if (localCopyRun) {
    localCopyAgain = true;
    return localCopyRun;
  }
  localCopyRun = (async () => {
    try {
      do {
        localCopyAgain = false;
        const turn = ++localCopyTurn;
        await runInSlices(
          (function* () {
            const steps = localCopySteps();
            for (;;) {
              // A copy written at once meanwhile is newer: this one is dropped
              // before it is written.
              if (turn !== localCopyTurn) return;
              if (steps.next().done) return;
              yield;
            }
          })()
        );
      } while (localCopyAgain);
    } catch (e) {
      console.error('saveState failed:', e);
    } finally {
      localCopyRun = null;
    }
  })();
  return localCopyRun;
}

function sessSaveLocalCopy(atOnce) {
  if (atOnce || sessObjectPoints() < LOCAL_COPY_STEPS_FROM) sessWriteLocalCopy();
  else sessWriteLocalCopyInSlices();
}

// Until the start-up restore has run, every save is dropped (the periodic
// save, beforeunload, edits during start-up): the page holds no user data
// yet, and writing would replace the stored session with an empty one.
let savesHeldUntilRestored = false;

export function holdSavesUntilRestored() {
  savesHeldUntilRestored = true;
}

function saveHeld(name) {
  if (!savesHeldUntilRestored || ovdRestoreFinished) return false;
  console.warn(name + ' skipped: session not restored yet');
  return true;
}

// `options.atOnce`: the local copy is written before this returns, however
// long it is; `file: false`: no file save is scheduled.
export function saveState(options) {
  if (saveHeld('saveState')) return undefined;
  const o = options || {};
  // Until the start-up restore has run, the page holds no user data yet:
  // writing now would replace the stored session with an empty one.
  if (!sessRestoreDone()) return;
  try {
    sessSaveLocalCopy(!!o.atOnce);
    if (o.file !== false) scheduleStateFileSave(o.fileDelay === undefined ? OVD_STATE_FILE_DELAY_MS : o.fileDelay);
  } catch (e) {
    console.error('saveState failed:', e);
  }
}

// A change of the routes or the tracks (the object store's event) saves the
// session, as the end of an edit: at once, and once more after the task when
// more changes came in it. Waypoint edits wait for the periodic save. Before
// the start-up has restored the session, while a state is being loaded and
// while files are read together (the batch saves at its end), nothing is
// saved.
let objectSaveInTask = false;
let objectSaveAgain = false;

function onObjectsChanged(e) {
  if (e.type === 'selection' || applyingState || currentFileBatch() || !sessRestoreDone()) return;
  if (objectSaveInTask) {
    objectSaveAgain = true;
    return;
  }
  objectSaveInTask = true;
  queueMicrotask(() => {
    objectSaveInTask = false;
    if (!objectSaveAgain) return;
    objectSaveAgain = false;
    saveState();
  });
  saveState();
}

// ---- the file copy -----------------------------------------------------------

// A save asked for while one is due sooner leaves that one as it is: edits
// one after another never put the file's save off (with the timer
// restarted at each, a busy user's edits stayed out of the file for good).
let stateFileSaveDue = 0;

export function scheduleStateFileSave(delay) {
  if (!isAppRuntime() || !appDataPath || !statePersistenceReady) return;
  const due = Date.now() + (delay === undefined ? OVD_STATE_FILE_DELAY_MS : delay);
  if (stateFileSaveTimer && stateFileSaveDue <= due) return;
  if (stateFileSaveTimer) clearTimeout(stateFileSaveTimer);
  stateFileSaveDue = due;
  stateFileSaveTimer = setTimeout(() => {
    stateFileSaveTimer = null;
    saveStateToFile();
  }, due - Date.now());
}

function sessStateFilePath() {
  return appDataPath + '/session.json';
}

// What the session's files on the disk are (session-store.js).
const storeCache = OvSessionStore.newStoreCache();
let partsDirMade = false;

function sessPartsDir() {
  return appDataPath + '/' + OvSessionStore.PARTS_DIR;
}

// A file's text, given as pieces, written through save_state_atomic: in calls
// of SAVE_PART_BYTES or so ("first", "more", "last"; one call without parts
// when it is short), made between frames unless `atOnce`. One call's bytes
// are held at a time.
const SAVE_PART_BYTES = 1 << 22;
const SAVE_SLICE_MS = 6;
const UTF8 = new TextEncoder();

// The bytes are put into one buffer as they are made (a typed array for
// each piece gave the engine's allocator a mapping for each of thousands),
// straight from the values and texts (part-bytes.js): the call's head goes
// in front of them once it is known which part they are.
const HEAD_ROOM = 4096;
const CALL_TAIL = UTF8.encode('"}');
const HEAD_SPACE = new Uint8Array(HEAD_ROOM);
let saveBytes = null;

// `write(w)`: a generator that writes the file's text into the writer `w`,
// a step at a time.
async function sessWriteFile(path, write, atOnce, since = performance.now()) {
  const head = '{"path":' + JSON.stringify(path) + ',';
  // Each text its own name: a part of an earlier text that comes late is refused.
  const save = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
  if (!saveBytes) saveBytes = newPartBytes(HEAD_ROOM + 2 * SAVE_PART_BYTES);
  const w = saveBytes;
  w.truncate(0);
  w.bytes(HEAD_SPACE);
  let sent = 0;
  const send = async (part) => {
    const pre = UTF8.encode(head + (part ? '"save":"' + save + '","part":"' + part + '",' : '') + '"data":"');
    const from = HEAD_ROOM - pre.length;
    w.bytes(CALL_TAIL);
    w.view(0).set(pre, from);
    await appInvokeJson('save_state_atomic', w.view(from));
    w.truncate(HEAD_ROOM);
    sent++;
  };
  const run = newRun();
  let end = performance.now() + SAVE_SLICE_MS;
  const steps = write(w);
  for (;;) {
    const step = steps.next();
    if (w.length - HEAD_ROOM >= SAVE_PART_BYTES) await send(sent ? 'more' : 'first');
    if (step.done) break;
    if (!atOnce && performance.now() >= end) {
      const budget = await sliceTurn(run);
      end = performance.now() + Math.max(budget, sliceGrowth(since));
    }
  }
  await send(sent ? 'last' : null);
}

// A long save takes a growing share of the frames, so that its edits reach
// the disk in bounded time however big the session (a million track points
// took half a minute at a few milliseconds a frame): a tenth of its age so
// far, up to SAVE_SLICE_MAX_MS.
const SAVE_SLICE_MAX_MS = 50;

function sliceGrowth(since) {
  return Math.min(SAVE_SLICE_MAX_MS, (performance.now() - since) / 10);
}

async function sessRemoveParts(names) {
  const fs = sessFs();
  if (!fs || typeof fs.remove !== 'function') return;
  for (const name of names) {
    try {
      await fs.remove(sessPartsDir() + '/' + name);
    } catch (e) {
      console.warn('Old session part not removed:', name, e);
    }
  }
}

// One save of the session's files: the parts whose content is new, then
// session.json, then the parts it no longer names. Nothing is written when
// nothing changed. `atOnce` (the window closing): made without waiting for
// frames.
async function sessWriteSession(atOnce) {
  const fs = sessFs();
  if (!partsDirMade && fs && typeof fs.mkdir === 'function') {
    await fs.mkdir(sessPartsDir(), { recursive: true });
    partsDirMade = true;
  }
  const dir = sessPartsDir();
  const steps = (function* () {
    return yield* OvSessionStore.savePlanSteps(yield* collectPartsSteps(), storeCache, dir);
  })();
  const plan = atOnce ? OvSessionModel.runSteps(steps) : await runInSlices(steps);
  if (plan.unchanged) return false;
  const since = performance.now();
  for (const f of plan.files) {
    await sessWriteFile(dir + '/' + f.name, f.write, atOnce, since);
    storeCache.onDisk.add(f.name);
  }
  await sessWriteFile(sessStateFilePath(), (w) => textSteps(w, plan.text), true);
  await sessRemoveParts(plan.written());
  return true;
}

// Resolves when the save running now (if any) has ended.
let stateFileSaveDone = Promise.resolve();

async function saveStateToFile(options) {
  if (saveHeld('saveStateToFile')) return undefined;
  if (!isAppRuntime() || !appDataPath || !sessRestoreDone()) return;
  const atOnce = !!(options && options.atOnce);
  if (stateFileSaveInFlight) {
    if (atOnce) {
      await stateFileSaveDone;
      return saveStateToFile(options);
    }
    scheduleStateFileSave(OVD_STATE_FILE_RETRY_MS);
    return;
  }
  stateFileSaveInFlight = true;
  let done;
  stateFileSaveDone = new Promise((r) => {
    done = r;
  });
  try {
    if (stateFileSaveBlocked) throw stateFileSaveBlocked;
    await sessWriteSession(atOnce);
    stateFileSaveErrorShown = false;
    return true;
  } catch (e) {
    const text = e && e.message ? e.message : String(e);
    console.error('Session file save failed:', text);
    if (!stateFileSaveErrorShown) {
      stateFileSaveErrorShown = true;
      showToast('Не удалось сохранить сессию в ' + sessStateFilePath() + ': ' + text, 'error');
    }
    return false;
  } finally {
    stateFileSaveInFlight = false;
    done();
  }
}

// ---- closing the window ------------------------------------------------------

// The window's close button asks the page first (the host holds the close
// for it): the session is written at once, with a notice when that takes
// more than a moment, and the window closes once it is on the disk. A save
// that fails keeps the window open with the failure shown; the close button
// pressed again closes it without waiting.
const CLOSE_NOTICE_MS = 700;
let closing = false;

async function sessCloseAfterSave(win) {
  if (closing) return;
  closing = true;
  const notice = setTimeout(() => showToast('Сессия сохраняется перед закрытием окна…'), CLOSE_NOTICE_MS);
  let saved = true;
  try {
    saveState({ atOnce: true, file: false });
    if (stateFileSaveTimer) {
      clearTimeout(stateFileSaveTimer);
      stateFileSaveTimer = null;
    }
    saved = (await saveStateToFile({ atOnce: true })) !== false;
  } catch (e) {
    console.error('Session not saved before closing:', e);
    saved = false;
  } finally {
    clearTimeout(notice);
    closing = false;
  }
  if (!saved) {
    showToast('Сессия не сохранена: окно осталось открытым. Закройте его ещё раз, чтобы выйти без сохранения', 'error');
    return;
  }
  await win.close();
}

function sessHoldClose() {
  const h = nativeHost();
  if (!isAppRuntime() || !h || !h.event || typeof h.event.listen !== 'function' || !h.window) return;
  const win = typeof h.window.getCurrentWindow === 'function' ? h.window.getCurrentWindow() : null;
  if (!win || typeof win.holdClose !== 'function') return;
  Promise.resolve(h.event.listen('window-close-requested', () => sessCloseAfterSave(win)))
    .then(() => win.holdClose(true))
    .catch((e) => console.warn('The window will close without saving the session first:', e));
}

// ---- work folder ---------------------------------------------------------------

async function ensureWorkSubdir(name) {
  const fs = sessFs();
  if (!appDataPath || !fs || typeof fs.mkdir !== 'function') return null;
  const path = appDataPath + '/' + name;
  await fs.mkdir(path, { recursive: true });
  return path;
}

export async function initWorkingDirectory() {
  const h = nativeHost();
  if (!h) return null;
  const docsFn = h.path && h.path.documentDir;
  if (typeof docsFn !== 'function' || !h.fs || typeof h.fs.mkdir !== 'function') {
    workDirError = 'нет доступа к файловой системе';
    showToast('Рабочая папка недоступна: ' + workDirError, 'error');
    return null;
  }
  let dir = null;
  try {
    const docs = await docsFn();
    dir = OvSessionModel.joinWorkDir(docs);
    // A folder made now is news to the user, who may not know where it went
    // (on a desktop without a documents folder it is under the home folder).
    let existed = true;
    if (typeof h.fs.exists === 'function') existed = await h.fs.exists(dir).catch(() => true);
    await h.fs.mkdir(dir, { recursive: true });
    if (!existed) showToast('Рабочая папка создана: ' + dir);
  } catch (e) {
    workDirError = e && e.message ? e.message : String(e);
    showToast(
      'Не удалось создать рабочую папку ' + (dir || OvSessionModel.APP_DIR_NAME) + ': ' + workDirError,
      'error'
    );
    return null;
  }
  appDataPath = dir;
  // All at once: each is a call to the host, and the restore waits for them.
  const made = await Promise.all(
    OvSessionModel.APP_SUBDIRS.map((sub) => ensureWorkSubdir(sub).then(Boolean, () => false))
  );
  const failed = OvSessionModel.APP_SUBDIRS.filter((sub, i) => !made[i]);
  if (failed.length) {
    workDirError = 'не созданы папки: ' + failed.join(', ');
    showToast('Рабочая папка ' + dir + ': ' + workDirError, 'error');
  } else {
    workDirError = '';
  }
  console.log('Working directory:', dir);
  return dir;
}

export async function openWorkDir() {
  const h = nativeHost();
  if (!appDataPath || !h) {
    showToast('Папка недоступна');
    return;
  }
  const opener = h.opener || {};
  const open =
    typeof opener.openPath === 'function' ? opener.openPath : typeof opener.open === 'function' ? opener.open : null;
  if (!open) {
    showToast('Плагин opener недоступен');
    return;
  }
  try {
    await open(appDataPath);
  } catch (e) {
    console.warn('openWorkDir failed:', e);
    showToast('Не удалось открыть папку');
  }
}

// ---- start-up ------------------------------------------------------------------

// A session.json that is no session of this version is kept in backup/
// before anything can overwrite it (it may come from a newer version, or be
// the user's only copy of a damaged session).
async function sessBackupUnusableFile(text, problem) {
  const fs = sessFs();
  try {
    const dir = (await ensureWorkSubdir('backup')) || appDataPath + '/backup';
    const name =
      'session-' +
      (problem === 'version' ? 'other-version' : 'unreadable') +
      '-' +
      OvSessionModel.fileStamp(getIsoNow()) +
      '.json';
    await fs.writeTextFile(dir + '/' + name, text, { createNew: true });
    const back = await fs.readTextFile(dir + '/' + name);
    if (back !== text) throw new Error('копия не совпала с файлом');
    console.warn('session.json could not be used (' + problem + '); kept as backup/' + name);
  } catch (e) {
    stateFileSaveBlocked =
      'session.json не прочитан, а его копия в backup не сохранилась (' +
      (e && e.message ? e.message : String(e)) +
      '); файл оставлен как есть';
    console.error(stateFileSaveBlocked);
  }
}

// The parts of a stored session.json (session-store.js), read from the
// parts folder.
function sessReadPart(name) {
  return ovdReadFileText(sessPartsDir() + '/' + name, /\.gpx$/.test(name) ? 'gpx' : 'json');
}

// What a crash left of writes in the work folder: session.json's temporary
// and, in the parts folder, the temporaries of parts and the parts no
// session.json names. The rest is known to be on the disk.
async function sessTidyWorkFolder(record) {
  const fs = sessFs();
  if (!fs) return;
  const tmp = sessStateFilePath() + '.tmp';
  try {
    if (typeof fs.remove === 'function' && (await fs.exists(tmp))) await fs.remove(tmp);
  } catch (e) {
    console.warn('session.json.tmp not removed:', e);
  }
  const named = OvSessionStore.namedParts(record);
  let names = [];
  try {
    if (await fs.exists(sessPartsDir()))
      names = ((await fs.readDir(sessPartsDir())) || []).map((e) => (e && e.name) || '');
  } catch (e) {
    console.warn('Session parts folder not read:', e);
  }
  for (const n of names) if (named.has(n)) storeCache.onDisk.add(n);
  storeCache.named = named;
  // Beside a session.json that could not be read (of a newer version, or
  // damaged and kept in backup/) the parts stay: they may be its.
  const leftovers = OvSessionStore.leftoverParts(names, named);
  await sessRemoveParts(record ? leftovers : leftovers.filter((n) => OvSessionStore.PART_TEMP.test(n)));
}

// What the last restore found wrong and mended, told to the user once it
// has ended.
let restoreNotes = [];

export function restoreNotice() {
  return restoreNotes.length ? 'Сессия восстановлена с исправлениями: ' + restoreNotes.join('; ') : '';
}

// The kinds of objects of opened GPX files the session had lost, read again
// from the files' texts; the registry entries take the new objects.
function sessRereadKinds(jobs) {
  for (const job of jobs) {
    try {
      const r = loadGPXObjects(job.kind, job.gpx.content, job.gpx.name, {
        silent: true,
        skipSourceRegistry: true,
        returnDetails: true,
      });
      const entry = (sessGet(() => loadedSourceFiles, []) || []).find((e) => e && e.id === job.entryId);
      if (entry) {
        entry.entityIds = Object.assign({}, entry.entityIds, { [job.kind]: r.ids.map(String) });
        entry.entityCounts = Object.assign({}, entry.entityCounts, { [job.kind]: r.count });
      }
    } catch (e) {
      console.error('Objects not read again from ' + job.gpx.name + ':', e);
    }
  }
  if (jobs.length) {
    updateWptTable();
    updateTrackList();
    updateRouteList();
    renderLoadedSourceFiles();
  }
}

// How long the rest of a restore waits for a frame of the restored view.
const RESTORED_PAINT_WAIT_MS = 3000;

export async function loadStateFromFile() {
  if (!isAppRuntime() || !appDataPath) return false;
  restoreNotes = [];
  try {
    const local = readLocalState();
    const fs = sessFs();
    const path = sessStateFilePath();
    let fileText = null;
    // As bytes: a text reply of tens of megabytes takes the host's message
    // road far longer.
    if (fs && (await fs.exists(path))) fileText = await ovdReadFileText(path, 'json');
    startupMark('session-read');
    const parsed = OvSessionModel.parseFileCopy(fileText);
    if (parsed.problem) await sessBackupUnusableFile(fileText, parsed.problem);
    // The view first: the opened files' texts (tens of megabytes beside a
    // long track) are read once the restored objects are drawn.
    const stored = await OvSessionStore.readStoredSession(parsed.state, sessReadPart, { textsLater: true });
    startupMark('session-parts');
    await sessTidyWorkFolder(parsed.state);
    let choice = OvSessionModel.chooseRestore(local, stored.state);
    if (!choice) return false;
    let later = stored.later;
    const readTextsNow = async () => {
      for (const item of later) {
        const text = await OvSessionStore.readGpxText(item, sessReadPart, stored.problems);
        const list = stored.state.gpxFiles;
        const at = list.findIndex((g) => String(g.id) === String(item.id));
        if (at >= 0 && text === null) list.splice(at, 1);
        else if (at >= 0) list[at].content = text;
      }
      later = [];
      choice = OvSessionModel.chooseRestore(local, stored.state);
    };
    // The local copy takes its texts from the file's entries; a kind of
    // objects read again from its file needs the text before it is drawn.
    if (later.length && choice.from !== 'file') await readTextsNow();
    let agreed = OvSessionStore.checkAgreement(choice.state, new Set(later.map((item) => String(item.id))));
    if (later.length && agreed.reread.length) {
      await readTextsNow();
      agreed = OvSessionStore.checkAgreement(choice.state);
    }
    // What the user made or opened while the session was read stays beside it.
    const held = sessWaypointMarkers().length || sessTracks().length || sessRoutes().length || importedGpxFiles.length;
    const mine = held ? collectState() : null;
    startupMark('apply');
    holdCanvasDrawing();
    const renderLists = applyState(sessWithStoredTheme(OvSessionStore.mergeIntoRestored(agreed.state, mine)), {
      listsLater: true,
    });
    startupMark('applied');
    sessRereadKinds(agreed.reread);
    startupHadUserData = stateHasUserData(choice.state);
    // With what came back: after its web process ended, the page is loaded
    // again, and this line is the account of what the user got back.
    console.log(
      (choice.from === 'local' ? 'State restored from localStorage' : 'State restored from file') +
        ` (${sessWaypointMarkers().length} waypoints, ${sessTracks().length} tracks, ${sessRoutes().length} routes)`
    );
    // The restored view on the screen first (a busy machine's frame can
    // take seconds); the objects windows' lists and the opened files' texts
    // after it. Saves are held until the start-up has this answer: no
    // session is written before its texts are back.
    await afterViewDrawn(RESTORED_PAINT_WAIT_MS);
    startupMark('restored-view');
    releaseCanvasDrawing();
    loadLaterFeatures();
    renderLists();
    for (const item of later) {
      const text = await OvSessionStore.readGpxText(item, sessReadPart, stored.problems);
      const at = importedGpxFiles.findIndex((g) => String(g.id) === String(item.id));
      if (at >= 0 && text === null) importedGpxFiles.splice(at, 1);
      else if (at >= 0) importedGpxFiles[at].content = text;
    }
    restoreNotes = stored.problems
      .map((p) => 'не прочитан файл сессии ' + p.name + ' (' + p.error + ')')
      .concat(agreed.notes);
    startupMark('texts-read');
    sessSaveLocalCopy(false);
    return true;
  } catch (e) {
    console.error('Load state from file failed:', e);
    return false;
  } finally {
    releaseCanvasDrawing();
  }
}

export function restoreState() {
  try {
    const local = readLocalState();
    if (!local) return;
    const held = sessWaypointMarkers().length || sessTracks().length || sessRoutes().length || importedGpxFiles.length;
    applyState(sessWithStoredTheme(OvSessionStore.mergeIntoRestored(local, held ? collectState() : null)));
    startupHadUserData = stateHasUserData(local);
  } catch (e) {
    console.error('Restore state failed:', e);
  }
}

const OVD_RECOVERY_FOLDERS = [
  ['waypoints', () => sessWaypointMarkers().length],
  ['tracks', () => sessTracks().length],
  ['routes', () => sessRoutes().length],
];

export async function recoverPersistedGpxIfNeeded() {
  const fs = sessFs();
  if (!isAppRuntime() || !appDataPath || !fs) return 0;
  let brought = 0;
  for (const [folder, count] of OVD_RECOVERY_FOLDERS) {
    if (count() > 0) continue;
    const dir = appDataPath + '/' + folder;
    let entries;
    try {
      entries = await fs.readDir(dir);
    } catch (e) {
      continue;
    }
    const names = (entries || [])
      .map((e) => (e && e.name) || '')
      .filter((n) => /\.gpx$/i.test(n))
      .sort((a, b) => a.localeCompare(b, 'ru'));
    for (const name of names) {
      const path = dir + '/' + name;
      try {
        const before = count();
        const text = await ovdReadFileText(path, 'gpx');
        loadGPXObjects(folder, text, name, { silent: true, path, format: 'gpx' });
        if (count() !== before) brought++;
      } catch (e) {
        console.warn('Failed to recover persisted GPX:', path, e);
      }
    }
  }
  if (brought > 0) {
    startupHadUserData = true;
    updateWptTable();
    updateTrackList();
    updateRouteList();
    renderLoadedSourceFiles();
    saveState({ fileDelay: 1000 });
    showToast('✓ Восстановлены данные из файлов: ' + brought);
  }
  return brought;
}

export function setStatePersistenceReady(value) {
  statePersistenceReady = value;
}

// The layers below the session save and read the working folder through the
// registry, so that none of them imports the session.
registerFeature('session', {
  saveState: (options) => saveState(options),
  appDataPath: () => appDataPath,
  workDirInitError,
  importedGpxFiles: () => importedGpxFiles,
  initWorkingDirectory: () => initWorkingDirectory(),
  ensureWorkSubdir: (name) => ensureWorkSubdir(name),
});

export function initSession() {
  publish({ clearCurrentData });
  publish({ applyState, collectState, ensureWorkSubdir });
  publish({ initWorkingDirectory, saveState, saveStateToFile });
  publishBinding('appDataPath', () => appDataPath, setAppDataPath);
  publishBinding('importedGpxFiles', () => importedGpxFiles);
  subscribeObjects(['routes', 'tracks'], onObjectsChanged);
  // ---- timers --------------------------------------------------------------------

  // The page is closing: nothing made in slices would be written.
  window.addEventListener('beforeunload', () => saveState({ atOnce: true }));
  sessHoldClose();
  setInterval(() => saveState(), 30000);
  // Edits that ask for no save (a waypoint dragged, renamed or deleted)
  // reach the file at the next check: a check that finds nothing changed
  // writes nothing.
  setInterval(() => saveStateToFile(), OVD_STATE_FILE_CHECK_MS);
}
