// Hiding every work object at once (the eye button) and the clear window
// (the bin button): whole categories or chosen items deleted.

import { areaSelection, cancelAreaSelect, dlClearSelection } from '../raster/offline-download.js';
import { objMap } from '../objects/editing.js';
import { removeRouteObject, routes } from '../objects/routes.js';
import { routeLen } from '../objects/routes-model.js';
import { updateRouteList } from '../objects/routes-window.js';
import { removeTrackMarkers, syncTrackMarkers } from '../objects/track-points.js';
import { trackPointCount } from '../objects/track-store.js';
import { deleteTrackObject, tracks } from '../objects/tracks.js';
import { trackLen } from '../objects/tracks-model.js';
import { updateTrackList } from '../objects/tracks-window.js';
import { clearUndoStack, updateUndoButton } from '../objects/undo.js';
import {
  createWaypointSet,
  detachWaypoints,
  removeWaypointSet,
  resetWaypointCounterIfEmpty,
  waypoints,
  waypointSets,
} from '../objects/waypoints.js';
import { objectValue, setObjectValue } from '../objects/object-store.js';
import { circleLayerOf } from '../objects/waypoint-canvas/index.js';
import { loadedSourceFiles, pruneLoadedSourceFiles, renderLoadedSourceFiles } from '../files/source-files.js';
import { importedGpxFiles } from '../session/session.js';
import { ovdAsk } from '../shell/dialogs.js';
import { callFeature, feature } from '../shell/features.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { closeModal, openModal, startDrag } from '../shell/windows.js';
import { clearRuler, clearRulerPreview, rulerLayers, rulerPoints } from './ruler.js';
import { CATEGORIES, categoryQuestion, clearItems, summaryHtml, temporaryLabels } from './work-objects-model.js';

let workObjectsVisibilitySnapshot = null;

export const visibility = {
  get snapshot() {
    return workObjectsVisibilitySnapshot;
  },
};

export function workObjectsHidden() {
  return workObjectsVisibilitySnapshot !== null;
}

function onMap(layer) {
  const m = objMap();
  return !!(m && layer && m.hasLayer(layer));
}

function addTo(layer) {
  const m = objMap();
  if (m && layer && !m.hasLayer(layer)) layer.addTo(m);
}

function removeFrom(layer) {
  const m = objMap();
  if (m && layer && m.hasLayer(layer)) m.removeLayer(layer);
}

// The road routes of road routing (none while it is not there).
function osrmItems() {
  const r = feature('roadRouting');
  return r && r.state && Array.isArray(r.state.items) ? r.state.items : [];
}

// The search's marker on the map, or null.
function searchMarkerLayer() {
  const s = feature('search');
  return (s && s.state && s.state.searchMarker) || null;
}

function draftLayer() {
  const d = callFeature('roadRouting', 'getOsrmDraftTemporaryLayer');
  return d || null;
}

function areaLayers() {
  return areaSelection().layers;
}

function areaPresent() {
  const area = areaSelection();
  return area.layers.length > 0 || area.picking;
}

// Layers of the temporary constructions as they are now.
function temporaryLayers() {
  const out = [...rulerLayers()];
  const search = searchMarkerLayer();
  if (search) out.push(search);
  const draft = draftLayer();
  if (draft) out.push(draft);
  out.push(...areaLayers());
  return out;
}

function setEyeButton(hiddenNow) {
  const b = document.getElementById('btn-toggle-work-objects');
  if (!b) return;
  b.classList.toggle('status-warn', hiddenNow);
  b.classList.toggle('active', hiddenNow);
  b.title = hiddenNow ? 'Показать рабочие объекты на карте' : 'Скрыть все рабочие объекты с карты';
  const d = document;
  const html = ovIcon(hiddenNow ? 'eye-off' : 'eye', '');
  if (d && html) {
    const holder = d.createElement('span');
    holder.innerHTML = html;
    const svg = holder.firstElementChild;
    const old = b.querySelector('svg');
    if (svg) {
      if (old) old.replaceWith(svg);
      else b.prepend(svg);
    }
  }
}

export function hideAllWorkObjects() {
  if (workObjectsHidden()) return false;
  clearRulerPreview();
  const snap = {
    // A circle still a ring (see objects/waypoint-canvas/markers.js) leaves and comes back with its marker.
    waypoints: waypoints.map((marker) => ({ marker, onMap: onMap(marker), circle: onMap(circleLayerOf(marker)) })),
    tracks: tracks.map((track) => ({ track, onMap: onMap(track.line) })),
    routes: routes.map((route) => ({ route, onMap: onMap(route.line) })),
    osrm: osrmItems().map((route) => ({ route, line: onMap(route.routeLayer), markers: onMap(route.markersLayer) })),
    temporary: temporaryLayers().map((layer) => ({ layer, onMap: onMap(layer) })),
  };
  const any =
    snap.waypoints.some((w) => w.onMap || w.circle) ||
    snap.tracks.some((t) => t.onMap) ||
    snap.routes.some((r) => r.onMap) ||
    snap.osrm.some((r) => r.line || r.markers) ||
    snap.temporary.some((t) => t.onMap);
  if (!any) {
    showToast('На карте нет видимых рабочих объектов');
    return false;
  }
  for (const w of snap.waypoints) {
    removeFrom(circleLayerOf(w.marker));
    removeFrom(w.marker);
  }
  for (const t of snap.tracks) {
    removeFrom(t.track.line);
    removeTrackMarkers(t.track);
  }
  for (const r of snap.routes) removeFrom(r.route.line);
  for (const r of snap.osrm) {
    removeFrom(r.route.routeLayer);
    removeFrom(r.route.markersLayer);
  }
  for (const t of snap.temporary) removeFrom(t.layer);
  workObjectsVisibilitySnapshot = snap;
  setEyeButton(true);
  showToast('👁 Рабочие объекты скрыты. Данные не удалены');
  return true;
}

export function showAllWorkObjects() {
  const snap = workObjectsVisibilitySnapshot;
  if (!snap) return false;
  workObjectsVisibilitySnapshot = null;
  const wps = waypoints;
  for (const w of snap.waypoints) {
    if (wps.indexOf(w.marker) < 0) continue;
    if (w.onMap) addTo(w.marker);
    if (w.circle) addTo(circleLayerOf(w.marker));
  }
  const trks = tracks;
  for (const t of snap.tracks) {
    if (trks.indexOf(t.track) < 0 || !t.track.line) continue;
    if (t.onMap) addTo(t.track.line);
    syncTrackMarkers(t.track);
  }
  const rtes = routes;
  for (const r of snap.routes) if (rtes.indexOf(r.route) >= 0 && r.onMap) addTo(r.route.line);
  const osrm = osrmItems();
  for (const r of snap.osrm) {
    if (osrm.indexOf(r.route) < 0) continue;
    if (r.line) addTo(r.route.routeLayer);
    if (r.markers) addTo(r.route.markersLayer);
  }
  const current = temporaryLayers();
  for (const t of snap.temporary) if (t.onMap && current.indexOf(t.layer) >= 0) addTo(t.layer);
  setEyeButton(false);
  showToast('Рабочие объекты снова показаны');
  return true;
}

export function toggleAllWorkObjectsVisible() {
  return workObjectsHidden() ? showAllWorkObjects() : hideAllWorkObjects();
}

export function ensureWorkObjectsVisibleForEditing() {
  if (workObjectsHidden()) showAllWorkObjects();
}

export function resetWorkObjectsVisibilityState() {
  workObjectsVisibilitySnapshot = null;
  setEyeButton(false);
}

// --- temporary constructions --------------------------------------------------

export function getTemporaryMapObjectSummary() {
  const labels = temporaryLabels({
    rulerPoints: rulerPoints.length,
    search: !!searchMarkerLayer(),
    draft: !!draftLayer(),
    area: areaPresent(),
  });
  return { count: labels.length, labels };
}

export function clearTemporaryMapObjects() {
  const n = getTemporaryMapObjectSummary().count;
  clearRuler();
  callFeature('search', 'clearSearch');
  if (draftLayer()) callFeature('roadRouting', 'resetOsrmEndpointDraft');
  if (areaSelection().picking) cancelAreaSelect();
  else dlClearSelection();
  return n;
}

// --- deleting -------------------------------------------------------------------

export function removeWaypointList(markers) {
  const listed = new Set(waypoints);
  const gone = [...new Set(markers)].filter((mk) => listed.has(mk));
  // All at once: one by one, each would search the lists again.
  if (gone.length) detachWaypoints(gone);
  const n = gone.length;
  resetWaypointCounterIfEmpty();
  pruneLoadedSourceFiles();
  return n;
}

function routeMeters(r) {
  const km = routeLen(r);
  return Number.isFinite(km) ? km * 1000 : 0;
}

function trackMeters(t) {
  const km = trackLen(t);
  return Number.isFinite(km) ? km * 1000 : 0;
}

function orphanMarkers() {
  const sets = waypointSets;
  return waypoints.filter((mk) => !sets.some((s) => s.id === mk._setId));
}

function counts() {
  return {
    waypoints: waypoints.length,
    tracks: tracks.length,
    routes: routes.length,
    osrm: osrmItems().length,
    gpx: importedGpxFiles.length,
    temporary: getTemporaryMapObjectSummary().count,
    registry: loadedSourceFiles.length,
  };
}

export function currentClearItems() {
  return clearItems({
    sets: waypointSets.map((s) => ({ id: s.id, name: s.name, count: s.waypoints.length, visible: s.visible })),
    orphans: orphanMarkers().length,
    tracks: tracks.map((t) => ({
      id: t.id,
      name: t.name,
      points: trackPointCount(t),
      meters: trackMeters(t),
      visible: t.visible,
    })),
    routes: routes.map((r) => ({
      id: r.id,
      name: r.name,
      points: r.points.length,
      meters: routeMeters(r),
      visible: r.visible,
    })),
    osrm: osrmItems().map((r) => ({ id: r.id, name: r.name, meters: r.distance, visible: r.visible })),
    temporary: getTemporaryMapObjectSummary().labels,
    gpx: importedGpxFiles.map((g) => ({ id: g.id, name: g.name, importedAt: g.importedAt })),
    registry: loadedSourceFiles.length,
  });
}

async function askDanger(message, button) {
  return !!(await ovdAsk('confirm', message, 'Удаление', button, null, true));
}

function afterDeletion() {
  clearUndoStack();
  pruneLoadedSourceFiles();
  updateTrackList();
  updateRouteList();
  renderLoadedSourceFiles();
  updateUndoButton();
}

function ensureSomeSet() {
  if (!waypointSets.length) createWaypointSet('Основной');
  else if (!waypointSets.some((s) => s.id === objectValue('activeSetId')))
    setObjectValue('activeSetId', waypointSets[0].id);
}

function deleteCategory(category) {
  if (category === 'waypoints') {
    const n = removeWaypointList(waypoints);
    ensureSomeSet();
    return n;
  }
  if (category === 'tracks') {
    let n = 0;
    for (const t of tracks.slice()) if (deleteTrackObject(t, true)) n++;
    return n;
  }
  if (category === 'routes') {
    let n = 0;
    for (const r of routes.slice()) if (removeRouteObject(r) >= 0) n++;
    return n;
  }
  if (category === 'osrm') {
    let n = 0;
    for (const r of osrmItems().slice()) if (callFeature('roadRouting', 'removeOsrmRouteObject', r)) n++;
    return n;
  }
  return 0;
}

function categoryCount(category) {
  const c = counts();
  return category === 'waypoints'
    ? c.waypoints
    : category === 'tracks'
      ? c.tracks
      : category === 'routes'
        ? c.routes
        : c.osrm;
}

export async function clearDataCategoryConfirmed(category) {
  const cat = CATEGORIES[category];
  if (!cat) return 0;
  const count = categoryCount(category);
  if (!count) {
    showToast(cat.label + ': нечего удалять');
    return 0;
  }
  if (!(await askDanger(categoryQuestion(cat.label, count), 'Удалить ' + cat.label.toLowerCase()))) return 0;
  const n = deleteCategory(category);
  if (!n) {
    showToast(cat.label + ': нечего удалять');
    return 0;
  }
  afterDeletion();
  callFeature('session', 'saveState');
  refreshClearDataModal();
  showToast('🗑 ' + cat.label + ' удалены: ' + n);
  return n;
}

function tickedKeys() {
  const d = document;
  if (!d) return [];
  return [...d.querySelectorAll('#clear-data-list .clear-data-tick')]
    .filter((b) => b.checked)
    .map((b) => b.getAttribute('data-key'));
}

function deleteByKey(key) {
  const [kind, rawId] = key.includes(':')
    ? [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)]
    : [key, ''];
  if (kind === 'wptset') {
    const set = waypointSets.find((s) => String(s.id) === rawId);
    if (!set) return 0;
    const n = removeWaypointSet(set);
    pruneLoadedSourceFiles();
    return n;
  }
  if (kind === 'wpt-orphan') return removeWaypointList(orphanMarkers());
  if (kind === 'track') {
    const t = tracks.find((x) => String(x.id) === rawId);
    return t && deleteTrackObject(t, true) ? 1 : 0;
  }
  if (kind === 'route') {
    const r = routes.find((x) => String(x.id) === rawId);
    return r && removeRouteObject(r) >= 0 ? 1 : 0;
  }
  if (kind === 'osrm') {
    const r = osrmItems().find((x) => String(x.id) === rawId);
    return r && callFeature('roadRouting', 'removeOsrmRouteObject', r) ? 1 : 0;
  }
  if (kind === 'temporary') return clearTemporaryMapObjects();
  if (kind === 'gpx') {
    const list = importedGpxFiles;
    const i = list.findIndex((g) => String(g.id) === rawId);
    if (i < 0) return 0;
    list.splice(i, 1);
    return 1;
  }
  if (kind === 'source-registry') {
    const list = loadedSourceFiles;
    const n = list.length;
    list.splice(0);
    return n;
  }
  return 0;
}

export async function clearSelectedDataConfirmed() {
  const keys = tickedKeys();
  if (!keys.length) {
    showToast('Ничего не выбрано');
    return 0;
  }
  if (!(await askDanger('Удалить выбранное (' + keys.length + ')?\n\nЭто действие нельзя отменить.', 'Удалить')))
    return 0;
  let n = 0;
  for (const key of keys) n += deleteByKey(key);
  if (!waypointSets.length) createWaypointSet('Основной');
  afterDeletion();
  // Objects that stay hidden come back with the eye button; the deleted
  // ones cannot, the snapshot keeps only what still exists when shown.
  callFeature('session', 'saveState');
  closeModal('modal-clear-confirm');
  showToast('🗑 Удалено: ' + n);
  return n;
}

export function setClearDataSelection(on) {
  const d = document;
  if (!d) return;
  d.querySelectorAll('#clear-data-list .clear-data-tick').forEach((b) => {
    b.checked = !!on;
  });
  updateDeleteButton();
}

function updateDeleteButton() {
  const b = document.getElementById('btn-clear-selected');
  if (!b) return;
  const n = tickedKeys().length;
  b.textContent = 'Удалить (' + n + ')';
  b.disabled = n === 0;
}

export function refreshClearDataModal() {
  const c = counts();
  const sum = document.getElementById('clear-data-summary');
  if (sum) sum.innerHTML = summaryHtml(c, escapeHtml);
  for (const [key, cat] of Object.entries(CATEGORIES)) {
    const b = document.getElementById('btn-clear-cat-' + key);
    if (!b) continue;
    const n = categoryCount(key);
    b.textContent = cat.button + ' (' + n + ')';
    b.disabled = n === 0;
  }
  const list = document.getElementById('clear-data-list');
  if (list) {
    const items = currentClearItems();
    list.innerHTML = items.length
      ? items
          .map(
            (it) =>
              '<label class="clear-data-item"><input type="checkbox" class="clear-data-tick" checked data-key="' +
              escapeHtml(it.key) +
              '"><span class="clear-data-text"><span class="clear-data-title">' +
              escapeHtml(it.title) +
              '</span><span class="clear-data-details">' +
              escapeHtml(it.details) +
              '</span></span></label>'
          )
          .join('')
      : '<div class="clear-data-empty">Нет данных для удаления</div>';
  }
  updateDeleteButton();
}

export function showClearConfirm() {
  const c = counts();
  const total = c.waypoints + c.tracks + c.routes + c.osrm + c.temporary + c.gpx + c.registry;
  if (!total) {
    showToast('Карта уже пуста');
    return false;
  }
  refreshClearDataModal();
  openModal('modal-clear-confirm');
  return true;
}

export function installWorkObjects() {
  const box = document.getElementById('modal-clear-confirm');
  if (!box || box._ovdBound) return;
  box._ovdBound = true;
  box.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('[data-clear]') : null;
    if (!b) return;
    const what = b.getAttribute('data-clear');
    if (what.startsWith('cat:')) clearDataCategoryConfirmed(what.slice(4));
    else if (what === 'all') setClearDataSelection(true);
    else if (what === 'none') setClearDataSelection(false);
    else if (what === 'hide') {
      closeModal('modal-clear-confirm');
      hideAllWorkObjects();
    } else if (what === 'cancel') closeModal('modal-clear-confirm');
    else if (what === 'delete') clearSelectedDataConfirmed();
  });
  const header = box.querySelector('.modal-header');
  if (header) header.addEventListener('mousedown', (e) => startDrag(e, 'modal-clear-confirm-win'));
  box.addEventListener('change', (e) => {
    if (e.target && e.target.classList && e.target.classList.contains('clear-data-tick')) updateDeleteButton();
  });
}
