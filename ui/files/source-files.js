// The registry of opened files (the files window's list, kept with the
// session) and the waypoints a file brings: the readers of every format add
// to it, the objects' removal prunes it.
import { OvFilesModel } from './files-model.js';
import { addWaypoints, getActiveSet, showWaypointMarkers, waypoints } from '../objects/waypoints.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { latLngCorners } from '../raster/map-helpers.js';
import { fitToLatLngs, map } from '../raster/map-view.js';
import { callFeature } from '../shell/features.js';
import { escapeHtml, getIsoNow, makeEntityId } from '../shell/services.js';

export let loadedSourceFiles = [];

export function setLoadedSourceFiles(value) {
  loadedSourceFiles = value;
}

// A file's waypoints into the active set, which stays off the map while they
// are made and is drawn once when `show` is called after the map has been
// fitted to them: every marker on the map is placed anew at each move of the
// view, so ten thousand markers drawn first and fitted after cost seconds.
// Each item: {lat, lng, name, desc, icon, color, radius (null: default)},
// with ele, time and sym where the file has them.
export function ovdAddFileWaypoints(list) {
  const set = typeof getActiveSet === 'function' ? getActiveSet() : null;
  const shown = !!set && set.visible !== false;
  let markers;
  if (shown) set.visible = false;
  try {
    markers = addWaypoints(list);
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
  return { count: ids.length, ids, points, show };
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
  renderLoadedSourceFiles();
  return e;
}

export function pruneLoadedSourceFiles() {
  const ids = (list, pick) => new Set((list || []).map(pick).filter((v) => v !== null && v !== undefined).map(String));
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
  el.innerHTML = rows.map((r) =>
    '<div class="files-entry" title="' + escapeHtml(r.title) + '">' +
      '<div class="files-entry-head"><span class="files-entry-name">' + escapeHtml(r.name) + '</span>' +
      '<span class="files-entry-format">' + escapeHtml(r.format) + '</span></div>' +
      '<div class="files-entry-details">' + escapeHtml(r.details) + '</div>' +
    '</div>').join('');
}
