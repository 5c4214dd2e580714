// The registry of opened files (the files window's list, kept with the
// session) and the waypoints a file brings: the readers of every format add
// to it, the objects' removal prunes it.
import { OvFilesModel } from './files-model.js';
import {
  addWaypoints,
  getActiveSet,
  pushWaypointsAdded,
  showWaypointMarkers,
  waypoints,
} from '../objects/waypoints.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import { openModal } from '../shell/windows.js';
import { latLngCorners } from '../raster/map-helpers.js';
import { fitToLatLngs, map } from '../raster/map-view.js';
import { callFeature } from '../shell/features.js';
import { afterNextPaint, escapeHtml, getIsoNow, makeEntityId, showToast } from '../shell/services.js';
import { holdChanges } from '../objects/object-store.js';

export let loadedSourceFiles = [];

// Files opened together (the open dialog's answer of several): each file's
// objects are made as it is read, while what a load does for the whole
// page — the lists of the windows and of opened files, the window brought
// forward, the view fitted, the waypoints drawn, the undo entry and the
// message — is done once, after the last file. Done for each of three
// hundred files, each of those costs the more the more files came before.
let fileBatch = null;

const FILES = ['файл', 'файла', 'файлов'];

export function currentFileBatch() {
  return fileBatch;
}

export function beginFileBatch(total) {
  const now = performance.now();
  fileBatch = {
    total,
    done: 0,
    loaded: 0,
    corners: [],
    shows: [],
    markers: [],
    window: null,
    counts: { waypoints: 0, tracks: 0, routes: 0 },
    warned: false,
    stepAt: now,
    frameAt: now,
    release: holdChanges(),
    toldAt: now,
    tellMs: 0,
  };
  watchFrames(fileBatch);
  return fileBatch;
}

// The work of a batch goes on in steps of about BATCH_STEP_MS: between two
// the page takes its input and the engine paints the frame that is due. The
// engine composes a frame on its own threads while the page works on, so
// the work waits for a frame only when none came for BATCH_FRAME_GAP_MS
// (a step that waited for every frame left the page idle for most of the
// time a slow frame takes).
const BATCH_STEP_MS = 30;
const BATCH_FRAME_GAP_MS = 100;

// How long a pause waits for its frame: the engine paints a frame of the
// map slowly on a busy machine, and work going on unpainted would only
// take the processor from it (a window off the screen gets no frame).
const BATCH_FRAME_WAIT_MS = 1000;

// The objects' events (the windows' lists, the counts) are held while the
// batch goes on and told now and then: after BATCH_TELL_MS at the least,
// and so that telling them takes no more than a twentieth of the batch's time
// (each refresh of a list costs the more the more files came before).
const BATCH_TELL_MS = 2000;
const BATCH_TELL_SHARE = 20;

// When the batch saw its last frame: each frame of the engine while it lasts.
function watchFrames(batch) {
  if (typeof window.requestAnimationFrame !== 'function') return;
  const tick = () => {
    batch.frameAt = performance.now();
    if (fileBatch === batch) window.requestAnimationFrame(tick);
  };
  window.requestAnimationFrame(tick);
}

// The next task of the page's event loop (a message to itself: timers
// nested this deep wait some milliseconds each).
let taskChannel = null;
const taskQueue = [];
function nextTask() {
  return new Promise((resolve) => {
    if (typeof window.MessageChannel !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    if (!taskChannel) {
      taskChannel = new window.MessageChannel();
      taskChannel.port1.onmessage = () => taskQueue.shift()();
    }
    taskQueue.push(resolve);
    taskChannel.port2.postMessage(0);
  });
}

function tellHeld(batch, now) {
  if (now - batch.toldAt < Math.max(BATCH_TELL_MS, BATCH_TELL_SHARE * batch.tellMs)) return;
  try {
    batch.release();
  } finally {
    batch.release = holdChanges();
    batch.toldAt = performance.now();
    batch.tellMs = batch.toldAt - now;
  }
}

// Between two pieces of a batch's work: a promise of the next step once the
// batch has held the page for BATCH_STEP_MS (with `now`: of the next frame
// at once), else nothing.
export function fileBatchPause(batch, now) {
  const t = performance.now();
  if (!now && t - batch.stepAt < BATCH_STEP_MS) return undefined;
  tellHeld(batch, t);
  const frame = now || t - batch.frameAt > BATCH_FRAME_GAP_MS;
  return (frame ? afterNextPaint(BATCH_FRAME_WAIT_MS) : nextTask()).then(() => {
    batch.stepAt = performance.now();
  });
}

// One more file of the batch read ("files done of all" for the notice).
export function fileBatchProgress(batch) {
  showToast('Загрузка файлов: ' + batch.done + ' из ' + batch.total + '…');
}

// What a reader did with one file of the batch: its counts, the corners of
// its objects, its window and its waypoints to be drawn (`shown()`: those
// of them the map shows), kept for the end. The view goes to the first
// file's objects at once, as for a file opened alone, and takes in every
// file's at the end.
export function addToFileBatch(batch, counts, corners, window, shown, markers) {
  if (counts.waypoints || counts.tracks || counts.routes) batch.loaded++;
  if (!batch.corners.length && corners.length) fitToLoaded(corners);
  for (const k of ['waypoints', 'tracks', 'routes']) batch.counts[k] += counts[k] || 0;
  for (const c of corners) batch.corners.push(c);
  if (window && !batch.window) batch.window = window;
  if (shown) batch.shows.push(shown);
  if (markers) for (const mk of markers) batch.markers.push(mk);
}

// The batch's end: the objects' events told (the windows' lists refreshed
// once), the files' list, the window, the view, the waypoints of every file
// drawn at once, one undo entry for them, and one message; a frame painted
// between the pieces (the view's change draws every line anew).
export async function endFileBatch(batch) {
  if (fileBatch === batch) fileBatch = null;
  try {
    await fileBatchPause(batch);
  } finally {
    batch.release();
  }
  await fileBatchPause(batch);
  renderLoadedSourceFiles();
  if (batch.window) openModal(batch.window);
  await fileBatchPause(batch, true);
  const fitted = fitToLoaded(batch.corners);
  await fileBatchPause(batch, true);
  const markers = [];
  for (const shown of batch.shows) for (const mk of shown()) markers.push(mk);
  if (markers.length) showWaypointMarkers(markers);
  if (batch.markers.length) pushWaypointsAdded(batch.markers);
  if (!batch.loaded) return;
  const c = batch.counts;
  showToast(
    loadedMessage(
      '✓ Загружено ' +
        countOf(batch.loaded, FILES) +
        ': ' +
        countOf(c.waypoints, POINTS) +
        ', ' +
        countOf(c.tracks, TRACKS) +
        ', ' +
        countOf(c.routes, ROUTES),
      fitted
    ),
    fitted ? undefined : 'warning'
  );
}

export function setLoadedSourceFiles(value) {
  loadedSourceFiles = value;
}

// A file's waypoints into the active set, which stays off the map while they
// are made and is drawn once when `show` is called after the map has been
// fitted to them: every marker on the map is placed anew at each move of the
// view, so ten thousand markers drawn first and fitted after cost seconds.
// Each item: {lat, lng, name, desc, icon, color, radius (null: default)},
// with ele, time and sym where the file has them.
// In a batch of files the undo entry and the table wait for the batch's end.
export function ovdAddFileWaypoints(list) {
  const set = getActiveSet();
  const shown = !!set && set.visible !== false;
  let markers;
  if (shown) set.visible = false;
  try {
    markers = addWaypoints(list, { deferUndo: !!fileBatch });
  } finally {
    if (shown) set.visible = true;
  }
  const ids = markers.map((mk) => mk.wpData.id);
  // The view takes in their corners, as it does a track's.
  const points = latLngCorners(list);
  const drawn = () => (shown && map && set.visible !== false ? markers : []);
  const show = () => {
    if (drawn().length) showWaypointMarkers(markers);
  };
  return { count: ids.length, ids, points, show, shown: drawn, markers };
}

// The view brought to a file's objects: false (the cause logged) when it
// could not be, for the load's message to say so instead of a plain "✓".
export function fitToLoaded(points) {
  if (!points.length) return true;
  try {
    fitToLatLngs(points);
    return true;
  } catch (e) {
    console.warn('The view was not fitted to the loaded objects:', e);
    return false;
  }
}

// A load's message: "✓ …", or a warning naming what did not work.
export function loadedMessage(text, fitted) {
  return fitted ? text : text.replace(/^✓ /, '⚠ ') + ' — показать на карте не удалось';
}

export function upsertLoadedSourceFile(entry) {
  const e = OvFilesModel.upsertSourceEntry(loadedSourceFiles, entry, getIsoNow(), () => makeEntityId('src'));
  if (!fileBatch) renderLoadedSourceFiles();
  return e;
}

export function pruneLoadedSourceFiles() {
  const ids = (list, pick) =>
    new Set(
      (list || [])
        .map(pick)
        .filter((v) => v !== null && v !== undefined)
        .map(String)
    );
  const live = {
    waypoints: ids(waypoints, (m) => m && m.wpData && m.wpData.id),
    tracks: ids(tracks, (t) => t && t.id),
    routes: ids(routes, (r) => r && r.id),
    gpxFiles: ids(callFeature('session', 'importedGpxFiles') || [], (g) => g && g.id),
  };
  loadedSourceFiles = OvFilesModel.pruneSourceEntries(loadedSourceFiles, live);
  renderLoadedSourceFiles();
}

export function renderLoadedSourceFiles() {
  const el = document.getElementById('loaded-files-list');
  if (!el) return;
  const rows = OvFilesModel.registryRows(loadedSourceFiles);
  if (!rows.length) {
    el.innerHTML = '<div class="files-empty">Импортированных файлов пока нет</div>';
    return;
  }
  el.innerHTML = rows
    .map(
      (r) =>
        '<div class="files-entry" title="' +
        escapeHtml(r.title) +
        '">' +
        '<div class="files-entry-head"><span class="files-entry-name">' +
        escapeHtml(r.name) +
        '</span>' +
        '<span class="files-entry-format">' +
        escapeHtml(r.format) +
        '</span></div>' +
        '<div class="files-entry-details">' +
        escapeHtml(r.details) +
        '</div>' +
        '</div>'
    )
    .join('');
}
