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
import { updateRouteList } from '../objects/routes-window.js';
import { tracks } from '../objects/tracks.js';
import { updateTrackList } from '../objects/tracks-window.js';
import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import { openModal } from '../shell/windows.js';
import { latLngCorners } from '../raster/map-helpers.js';
import { fitToLatLngs, map } from '../raster/map-view.js';
import { callFeature } from '../shell/features.js';
import { afterNextPaint, escapeHtml, getIsoNow, makeEntityId, showToast } from '../shell/services.js';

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
    painted: performance.now(),
  };
  return fileBatch;
}

// A batch lets a frame be painted once its work since the last frame took
// this long: small files go a few to a frame, a big one is read in slices
// with frames between them, and so is the batch's end.
const BATCH_FRAME_MS = 40;

// How long a pause waits for its frame: the engine paints a frame of the
// map slowly on a busy machine, and work going on unpainted would only
// take the processor from it (a window off the screen gets no frame).
const BATCH_FRAME_WAIT_MS = 1000;

// Between two pieces of a batch's work: a promise of the next frame once
// the batch has held the page for BATCH_FRAME_MS (or at once with `now`),
// else nothing.
export function fileBatchPause(batch, now) {
  if (!now && performance.now() - batch.painted < BATCH_FRAME_MS) return undefined;
  return afterNextPaint(BATCH_FRAME_WAIT_MS).then(() => {
    batch.painted = performance.now();
  });
}

// One more file of the batch read ("files done of all" for the notice).
export function fileBatchProgress(batch) {
  showToast('Загрузка файлов: ' + batch.done + ' из ' + batch.total + '…');
}

// What a reader did with one file of the batch: its counts, the corners of
// its objects, its window and the drawing of its waypoints, kept for the end.
// The view goes to the first file's objects at once, as for a file opened
// alone, and takes in every file's at the end.
export function addToFileBatch(batch, counts, corners, window, show, markers) {
  if (counts.waypoints || counts.tracks || counts.routes) batch.loaded++;
  if (!batch.corners.length && corners.length) fitToLoaded(corners);
  for (const k of ['waypoints', 'tracks', 'routes']) batch.counts[k] += counts[k] || 0;
  for (const c of corners) batch.corners.push(c);
  if (window && !batch.window) batch.window = window;
  if (show) batch.shows.push(show);
  if (markers) for (const mk of markers) batch.markers.push(mk);
}

// The batch's end: the lists, the window, the view, the waypoints, one
// undo entry for the waypoints of every file, and one message; a frame
// painted between the pieces (the view's change draws every line anew).
export async function endFileBatch(batch) {
  if (fileBatch === batch) fileBatch = null;
  await fileBatchPause(batch);
  updateTrackList();
  updateRouteList();
  await fileBatchPause(batch);
  renderLoadedSourceFiles();
  if (batch.window) openModal(batch.window);
  await fileBatchPause(batch, true);
  const fitted = fitToLoaded(batch.corners);
  await fileBatchPause(batch, true);
  for (const show of batch.shows) {
    show();
    await fileBatchPause(batch);
  }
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
  const show = () => {
    if (!shown || !map || set.visible === false) return;
    showWaypointMarkers(markers);
  };
  return { count: ids.length, ids, points, show, markers };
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
