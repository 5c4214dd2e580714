/* GPX files on the page: the readers that turn a document into waypoints,
   tracks and routes (through the objects' own constructors), and the
   writers of the object windows and the save window. The format itself is
   gpx-format.js. */

import { OvFilesModel } from './files-model.js';
import { OvGpxFormat } from './gpx-format.js';
import { updateRouteList } from '../objects/routes-window.js';
import { createRouteFromPoints } from '../objects/routes.js';
import { updateTrackList } from '../objects/tracks-window.js';
import { createTrackFromPoints } from '../objects/tracks.js';
import { trackLen } from '../objects/tracks-model.js';
import { createWaypointSet, findWaypointMatch, getActiveSet, waypoints } from '../objects/waypoints.js';
import { withWptTableBatch } from '../objects/waypoints-table.js';
import { getIsoNow, makeEntityId, publish, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import { callFeature } from '../shell/features.js';
import { latLngCorners } from '../raster/map-helpers.js';
import {
  addToFileBatch,
  currentFileBatch,
  fileBatchPause,
  fitToLoaded,
  loadedMessage,
  ovdAddFileWaypoints,
  upsertLoadedSourceFile,
} from './source-files.js';

export function garminToEmoji(name) {
  return OvGpxFormat.garminToEmoji(name);
}

function gpxMeta(options) {
  const o = options || {};
  const m = o.meta || o;
  return { path: m.path || null, format: m.format || 'gpx' };
}

function gpxBrokenFile(fileName, silent, parsed) {
  const refused = parsed && parsed.refused;
  console.warn(refused ? 'GPX refused unread:' : 'GPX not read (not well-formed XML):', fileName);
  if (silent) return;
  if (refused) showToast('Ошибка чтения GPX: ' + refused + ' — ' + fileName, 'error');
  else showToast('Ошибка чтения GPX: файл повреждён или не является XML — ' + fileName, 'error');
}

// ---- applying parsed objects ----------------------------------------------------

function gpxApplyWaypoints(parsed, fileName) {
  const found = parsed.waypoints.length + parsed.skipped.waypoints;
  if (!found) return { count: 0, ids: [], points: [], show() {}, shown: () => [], markers: [] };
  const base = OvFilesModel.stripExtension(fileName);
  createWaypointSet(base || 'GPX');
  return ovdAddFileWaypoints(parsed.waypoints);
}

function gpxApplyTracks(parsed) {
  const ids = [];
  const points = [];
  for (const t of parsed.tracks) {
    const opts = { width: t.width, pointSize: t.pointSize, pointsData: t.pointsData };
    // A long track the worker read comes with its points in their store.
    if (t.store) opts.store = t.store;
    if (t.color) opts.color = t.color;
    const rec = createTrackFromPoints(t.points, t.name || '', opts);
    // The tracks window lists every track with its length: in a batch it is
    // measured as each file comes, not all at once at the batch's end.
    if (currentFileBatch()) trackLen(rec);
    ids.push(rec.id);
    points.push(...(t.corners || latLngCorners(t.points)));
  }
  return { count: ids.length, ids, points };
}

function gpxApplyRoutes(parsed) {
  const ids = [];
  const points = [];
  for (const r of parsed.routes) {
    const radii = [];
    const wids = [];
    r.points.forEach((p, i) => {
      const match = findWaypointMatch(p, r.labels[i]);
      const mData = match && match.wpData ? match.wpData : match;
      const mRadius = mData && Number(mData.radius) > 0 ? Number(mData.radius) : 0;
      radii.push(r.pointRadii[i] !== null ? r.pointRadii[i] : mRadius);
      wids.push(r.pointWaypointIds[i] || (mData && mData.id) || null);
    });
    const opts = { width: r.width, dashArray: r.dashArray, pointRadii: radii, pointWaypointIds: wids };
    if (r.color) opts.color = r.color;
    const rec = createRouteFromPoints(r.points, r.name || '', r.labels, opts);
    ids.push(rec.id);
    for (const p of r.points) points.push([p.lat, p.lng]);
  }
  return { count: ids.length, ids, points };
}

function gpxRegister(fileName, meta, counts, ids) {
  upsertLoadedSourceFile({
    name: fileName,
    path: meta.path,
    format: meta.format,
    entityCounts: counts,
    entityIds: ids,
  });
}

// ---- readers --------------------------------------------------------------------

// What a reader of one kind does with its objects: the parse it asks for,
// how the records become objects, the list it refreshes, the window it opens
// and the word of its message.
const GPX_KINDS = {
  waypoints: {
    parse: { waypoints: true },
    apply: (p, name) => gpxApplyWaypoints(p, name),
    word: POINTS,
    modal: 'modal-wpts',
    list: null,
    register: false,
  },
  tracks: {
    parse: { tracks: true },
    apply: (p) => gpxApplyTracks(p),
    word: TRACKS,
    modal: 'modal-tracks',
    list: () => updateTrackList(),
    register: true,
  },
  routes: {
    parse: { routes: true },
    apply: (p) => gpxApplyRoutes(p),
    word: ROUTES,
    modal: 'modal-routes',
    list: () => updateRouteList(),
    register: true,
  },
};

// A file of a batch (options.batch, files opened together) is read in
// slices, a frame painted between them once the batch has held the page
// for a frame's time: `then` gets the parsed file later, and its result
// comes as a promise. Any other file is read at once.
function parseToLoad(text, kinds, options, then) {
  const batch = options && options.batch;
  // Read already by the reader's worker (every kind: a kind's objects are
  // the same as a reading of that kind alone makes).
  if (batch && options.parsed) return then(options.parsed);
  if (!batch) return then(OvGpxFormat.parseGpx(text, kinds));
  return OvGpxFormat.parseGpxInSlices(text, kinds, () => fileBatchPause(batch)).then(then);
}

// The objects of one kind from a GPX file (waypoints, tracks or routes); the
// count, or { count, ids } with options.returnDetails. The waypoint table is
// refreshed once for the file, after its window has opened.
export function loadGPXObjects(kind, text, fileName, options) {
  return parseToLoad(text, GPX_KINDS[kind].parse, options, (parsed) =>
    withWptTableBatch(() => loadGPXObjectsNow(kind, parsed, fileName, options))
  );
}

function loadGPXObjectsNow(kind, parsed, fileName, options) {
  const k = GPX_KINDS[kind];
  const o = options || {};
  if (!parsed.ok) {
    gpxBrokenFile(fileName, o.silent, parsed);
    return o.returnDetails ? { count: 0, ids: [] } : 0;
  }
  const r = k.apply(parsed, fileName);
  if (k.list) k.list();
  if (k.register && !o.skipSourceRegistry && r.count) {
    const counts = { waypoints: 0, tracks: 0, routes: 0 };
    counts[kind] = r.count;
    gpxRegister(fileName, gpxMeta(o), counts, { [kind]: r.ids });
  }
  if (!o.silent) {
    const skipped = kind === 'tracks' ? parsed.skipped.trackPoints : 0;
    let fitted = true;
    if (r.count) {
      openModal(k.modal);
      fitted = fitToLoaded(r.points);
    }
    showToast(
      loadedMessage(
        '✓ Загружено ' +
          countOf(r.count, k.word) +
          ' из ' +
          fileName +
          (skipped ? ' · пропущено ' + skipped + ' некорр. точек' : ''),
        fitted
      ),
      fitted ? undefined : 'warning'
    );
  }
  if (r.show) r.show();
  return o.returnDetails ? { count: r.count, ids: r.ids } : r.count;
}

// The whole file: all three kinds, one imported-file entry, one registry
// entry, one refresh of the waypoint table.
export function loadGPXFile(text, fileName, meta) {
  return parseToLoad(text, undefined, meta, (parsed) =>
    withWptTableBatch(() => loadGPXFileNow(parsed, text, fileName, meta))
  );
}

function loadGPXFileNow(parsed, text, fileName, meta) {
  const m = gpxMeta(meta);
  if (!parsed.ok) {
    gpxBrokenFile(fileName, false, parsed);
    return { waypoints: 0, tracks: 0, routes: 0 };
  }
  const w = gpxApplyWaypoints(parsed, fileName);
  const t = gpxApplyTracks(parsed);
  const r = gpxApplyRoutes(parsed);
  const batch = currentFileBatch();
  // One window comes forward, so the loaded objects stay in sight on the map.
  const shown = t.count ? 'modal-tracks' : r.count ? 'modal-routes' : w.count ? 'modal-wpts' : null;
  if (!batch) {
    updateTrackList();
    updateRouteList();
    if (shown) openModal(shown);
  }
  if (w.count || t.count || r.count) {
    const now = getIsoNow();
    const entry = {
      id: makeEntityId('gpx'),
      name: fileName,
      importedAt: now,
      createdAt: now,
      updatedAt: now,
      source: 'desktop',
      syncedAt: null,
      content: String(text),
    };
    const gpxFiles = callFeature('session', 'importedGpxFiles');
    if (gpxFiles) gpxFiles.push(entry);
    gpxRegister(
      fileName,
      m,
      { waypoints: w.count, tracks: t.count, routes: r.count },
      { waypoints: w.ids, tracks: t.ids, routes: r.ids, gpxFiles: [entry.id] }
    );
  }
  const counts = { waypoints: w.count, tracks: t.count, routes: r.count };
  if (batch) {
    addToFileBatch(batch, counts, w.points.concat(t.points, r.points), shown, w.shown, w.markers);
    return counts;
  }
  const fitted = fitToLoaded(w.points.concat(t.points, r.points));
  w.show();
  showToast(
    loadedMessage(
      '✓ GPX: ' +
        countOf(w.count, POINTS) +
        ', ' +
        countOf(t.count, TRACKS) +
        ', ' +
        countOf(r.count, ROUTES) +
        ' — ' +
        fileName,
      fitted
    ),
    fitted ? undefined : 'warning'
  );
  return { waypoints: w.count, tracks: t.count, routes: r.count };
}

// ---- writers --------------------------------------------------------------------

export function gpxWaypointData(list) {
  return (list || []).map((m) => (m && m.wpData ? m.wpData : m)).filter(Boolean);
}

// The waypoints an export takes: the active set's, or all without a set.
export function exportWaypointSelection() {
  const set = getActiveSet();
  const list = set ? set.waypoints : waypoints;
  return { set, data: gpxWaypointData(list) };
}

export function buildGPXWithData(wps, trks, rtes) {
  return OvGpxFormat.buildMixedDocument(gpxWaypointData(wps), trks || [], rtes || []);
}

export function initGpx() {
  // The sync code of the online services reads the GPX documents here.
  publish({ OvGpxFormat });
  publish({ buildGPXWithData });
  publish({ loadGPXFile });
}
