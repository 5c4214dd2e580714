import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import { OvFilesModel } from './files-model.js';
import { OvOziFormat } from './ozi-format.js';
import { updateRouteList } from '../objects/routes-window.js';
import { createRouteFromPoints } from '../objects/routes.js';
import { updateTrackList } from '../objects/tracks-window.js';
import { createTrackFromPoints, tracks } from '../objects/tracks.js';
import { createWaypointSet, findWaypointMatch } from '../objects/waypoints.js';
import { withWptTableBatch } from '../objects/waypoints-table.js';
import { showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import { latLngCorners } from '../raster/map-helpers.js';
import {
  fitToLoaded,
  loadedMessage,
  loadedSourceFiles,
  ovdAddFileWaypoints,
  upsertLoadedSourceFile,
} from './source-files.js';

function oziRegister(fileName, meta, format, counts, ids) {
  const m = meta || {};
  upsertLoadedSourceFile({
    name: fileName,
    path: m.path || null,
    format,
    entityCounts: counts,
    entityIds: ids,
  });
}

// A file refused before reading, or the load's message with the lines that
// gave nothing named.
function oziRefused(parsed, fileName) {
  if (!parsed.refused) return false;
  showToast('Файл ' + fileName + ' не загружен: ' + parsed.refused, 'error');
  return true;
}

// The load's message after the window has opened and the view has been
// brought to the objects.
function oziLoaded(text, parsed, count, modal, points) {
  let fitted = true;
  if (count) {
    openModal(modal);
    fitted = fitToLoaded(points);
  }
  const note = OvOziFormat.badLinesNote(parsed.badLines);
  showToast(loadedMessage(text + note, fitted), note || !fitted ? 'warning' : undefined);
}

// The waypoint table is refreshed once for the file, after its window has opened.
export function loadWPT(text, fileName, meta) {
  return withWptTableBatch(() => loadWPTNow(text, fileName, meta));
}

function loadWPTNow(text, fileName, meta) {
  const parsed = OvOziFormat.parseWpt(text);
  if (oziRefused(parsed, fileName)) return 0;
  const base = OvFilesModel.stripExtension(fileName);
  createWaypointSet(base || 'Импорт');
  const added = ovdAddFileWaypoints(parsed.waypoints);
  const ids = added.ids;
  oziRegister(fileName, meta, 'wpt', { waypoints: ids.length, tracks: 0, routes: 0 }, { waypoints: ids });
  oziLoaded(
    '✓ Загружено ' + countOf(ids.length, POINTS) + ' из ' + fileName,
    parsed,
    ids.length,
    'modal-wpts',
    added.points
  );
  added.show();
  return ids.length;
}

export function loadPLT(text, fileName, meta) {
  const base = OvFilesModel.stripExtension(fileName) || 'Трек';
  const parsed = OvOziFormat.parsePlt(text, base);
  if (oziRefused(parsed, fileName)) return 0;
  const ids = [];
  const points = [];
  for (const t of parsed.tracks) {
    const opts = { pointsData: t.pointsData };
    if (t.color) opts.color = t.color;
    const rec = createTrackFromPoints(t.points, t.name, opts);
    ids.push(rec.id);
    points.push(...latLngCorners(t.points));
  }
  updateTrackList();
  oziRegister(fileName, meta, 'plt', { waypoints: 0, tracks: ids.length, routes: 0 }, { tracks: ids });
  oziLoaded(
    '✓ Загружено ' + countOf(ids.length, TRACKS) + ' из ' + fileName,
    parsed,
    ids.length,
    'modal-tracks',
    points
  );
  return ids.length;
}

export function loadRTE(text, fileName, meta) {
  const parsed = OvOziFormat.parseRte(text);
  if (oziRefused(parsed, fileName)) return 0;
  const ids = [];
  const points = [];
  for (const r of parsed.routes) {
    const radii = [];
    const wids = [];
    r.points.forEach((p, i) => {
      const match = findWaypointMatch(p, r.labels[i]);
      const d = match && match.wpData ? match.wpData : match;
      radii.push(d && Number(d.radius) > 0 ? Number(d.radius) : 0);
      wids.push(d && d.id ? d.id : null);
    });
    const opts = { pointRadii: radii, pointWaypointIds: wids };
    if (r.color) opts.color = r.color;
    const rec = createRouteFromPoints(r.points, r.name || '', r.labels, opts);
    ids.push(rec.id);
    for (const p of r.points) points.push([p.lat, p.lng]);
  }
  updateRouteList();
  oziRegister(fileName, meta, 'rte', { waypoints: 0, tracks: 0, routes: ids.length }, { routes: ids });
  oziLoaded(
    '✓ Загружено ' + countOf(ids.length, ROUTES) + ' из ' + fileName,
    parsed,
    ids.length,
    'modal-routes',
    points
  );
  return ids.length;
}

// Tracks that came from .plt files under earlier versions kept local times
// with a "Z": they are moved to local time with its offset.
export function normalizeLegacyPltTrackTimes() {
  const entries = loadedSourceFiles;
  const ids = new Set();
  for (const e of entries) {
    if (e && e.format === 'plt' && e.entityIds && Array.isArray(e.entityIds.tracks)) {
      for (const id of e.entityIds.tracks) ids.add(String(id));
    }
  }
  if (!ids.size) return;
  for (const t of tracks) {
    if (!ids.has(String(t.id)) || !Array.isArray(t.pointsData)) continue;
    for (const d of t.pointsData) {
      if (d && typeof d.time === 'string') d.time = OvOziFormat.normalizeLegacyTime(d.time);
    }
  }
}
