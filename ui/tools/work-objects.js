// Hiding every work object at once (the eye button) and the clear window
// (the bin button): whole categories or chosen items deleted.

import * as page from './page.js';
import { clearRuler, clearRulerPreview, rulerLayers, rulerPoints } from './ruler.js';
import { CATEGORIES, categoryQuestion, clearItems, summaryHtml, temporaryLabels } from './work-objects-model.js';

let workObjectsVisibilitySnapshot = null;

export const visibility = { get snapshot() { return workObjectsVisibilitySnapshot; } };

export function workObjectsHidden() {
  return workObjectsVisibilitySnapshot !== null;
}

function onMap(layer) {
  const m = page.getMap();
  return !!(m && layer && m.hasLayer(layer));
}

function addTo(layer) {
  const m = page.getMap();
  if (m && layer && !m.hasLayer(layer)) layer.addTo(m);
}

function removeFrom(layer) {
  const m = page.getMap();
  if (m && layer && m.hasLayer(layer)) m.removeLayer(layer);
}

function osrmItems() {
  return page.roadRoutes();
}

function draftLayer() {
  const d = page.call('getOsrmDraftTemporaryLayer');
  return d || null;
}

function areaLayers() {
  return page.downloadArea().layers;
}

function areaPresent() {
  const area = page.downloadArea();
  return area.layers.length > 0 || area.picking;
}

// Layers of the temporary constructions as they are now.
function temporaryLayers() {
  const out = [...rulerLayers()];
  const search = page.searchMarkerLayer();
  if (search) out.push(search);
  const draft = draftLayer();
  if (draft) out.push(draft);
  out.push(...areaLayers());
  return out;
}

function setEyeButton(hiddenNow) {
  const b = page.el('btn-toggle-work-objects');
  if (!b) return;
  b.classList.toggle('status-warn', hiddenNow);
  b.classList.toggle('active', hiddenNow);
  b.title = hiddenNow ? 'Показать рабочие объекты на карте' : 'Скрыть все рабочие объекты с карты';
  const d = page.doc();
  const html = page.icon(hiddenNow ? 'eye-off' : 'eye', '');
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
    waypoints: page.list('waypoints').map((marker) => ({ marker, onMap: onMap(marker), circle: onMap(page.call('circleLayerOf', marker)) })),
    tracks: page.list('tracks').map((track) => ({ track, onMap: onMap(track.line) })),
    routes: page.list('routes').map((route) => ({ route, onMap: onMap(route.line) })),
    osrm: osrmItems().map((route) => ({ route, line: onMap(route.routeLayer), markers: onMap(route.markersLayer) })),
    temporary: temporaryLayers().map((layer) => ({ layer, onMap: onMap(layer) })),
  };
  const any = snap.waypoints.some((w) => w.onMap || w.circle) || snap.tracks.some((t) => t.onMap)
    || snap.routes.some((r) => r.onMap) || snap.osrm.some((r) => r.line || r.markers) || snap.temporary.some((t) => t.onMap);
  if (!any) {
    page.toast('На карте нет видимых рабочих объектов');
    return false;
  }
  for (const w of snap.waypoints) {
    removeFrom(page.call('circleLayerOf', w.marker));
    removeFrom(w.marker);
  }
  for (const t of snap.tracks) {
    removeFrom(t.track.line);
    page.call('removeTrackMarkers', t.track);
  }
  for (const r of snap.routes) removeFrom(r.route.line);
  for (const r of snap.osrm) {
    removeFrom(r.route.routeLayer);
    removeFrom(r.route.markersLayer);
  }
  for (const t of snap.temporary) removeFrom(t.layer);
  workObjectsVisibilitySnapshot = snap;
  setEyeButton(true);
  page.toast('👁 Рабочие объекты скрыты. Данные не удалены');
  return true;
}

export function showAllWorkObjects() {
  const snap = workObjectsVisibilitySnapshot;
  if (!snap) return false;
  workObjectsVisibilitySnapshot = null;
  const wps = page.list('waypoints');
  for (const w of snap.waypoints) {
    if (wps.indexOf(w.marker) < 0) continue;
    if (w.onMap) addTo(w.marker);
    if (w.circle) addTo(page.call('circleLayerOf', w.marker));
  }
  const trks = page.list('tracks');
  for (const t of snap.tracks) {
    if (trks.indexOf(t.track) < 0 || !t.track.line) continue;
    if (t.onMap) addTo(t.track.line);
    page.call('syncTrackMarkers', t.track);
  }
  const rtes = page.list('routes');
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
  page.toast('Рабочие объекты снова показаны');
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
    search: !!page.searchMarkerLayer(),
    draft: !!draftLayer(),
    area: areaPresent(),
  });
  return { count: labels.length, labels };
}

export function clearTemporaryMapObjects() {
  const n = getTemporaryMapObjectSummary().count;
  clearRuler();
  page.call('clearSearch');
  if (draftLayer()) page.call('resetOsrmEndpointDraft');
  if (page.downloadArea().picking) page.call('cancelAreaSelect');
  else page.call('dlClearSelection');
  return n;
}

// --- deleting -------------------------------------------------------------------

export function removeWaypointList(markers) {
  const listed = new Set(page.list('waypoints'));
  const gone = [...new Set(markers)].filter((mk) => listed.has(mk));
  // All at once: one by one, each would search the lists again.
  if (gone.length) page.call('detachWaypoints', gone);
  const n = gone.length;
  page.call('resetWaypointCounterIfEmpty');
  page.call('updateSetSelector');
  page.call('updateWptTable');
  page.call('pruneLoadedSourceFiles');
  return n;
}

function routeMeters(r) {
  const km = page.call('routeLen', r);
  return Number.isFinite(km) ? km * 1000 : 0;
}

function trackMeters(t) {
  const km = page.call('trackLen', t);
  return Number.isFinite(km) ? km * 1000 : 0;
}

function orphanMarkers() {
  const sets = page.list('waypointSets');
  return page.list('waypoints').filter((mk) => !sets.some((s) => s.id === mk._setId));
}

function counts() {
  return {
    waypoints: page.list('waypoints').length,
    tracks: page.list('tracks').length,
    routes: page.list('routes').length,
    osrm: osrmItems().length,
    gpx: page.list('importedGpxFiles').length,
    temporary: getTemporaryMapObjectSummary().count,
    registry: page.list('loadedSourceFiles').length,
  };
}

export function currentClearItems() {
  return clearItems({
    sets: page.list('waypointSets').map((s) => ({ id: s.id, name: s.name, count: s.waypoints.length, visible: s.visible })),
    orphans: orphanMarkers().length,
    tracks: page.list('tracks').map((t) => ({ id: t.id, name: t.name, points: t.points.length, meters: trackMeters(t), visible: t.visible })),
    routes: page.list('routes').map((r) => ({ id: r.id, name: r.name, points: r.points.length, meters: routeMeters(r), visible: r.visible })),
    osrm: osrmItems().map((r) => ({ id: r.id, name: r.name, meters: r.distance, visible: r.visible })),
    temporary: getTemporaryMapObjectSummary().labels,
    gpx: page.list('importedGpxFiles').map((g) => ({ id: g.id, name: g.name, importedAt: g.importedAt })),
    registry: page.list('loadedSourceFiles').length,
  });
}

async function askDanger(message, button) {
  const ask = page.get('ovdAsk');
  if (typeof ask === 'function') return !!(await ask('confirm', message, 'Удаление', button, null, true));
  return page.confirmDanger(message);
}

function afterDeletion() {
  page.call('clearUndoStack');
  page.call('pruneLoadedSourceFiles');
  page.call('updateSetSelector');
  page.call('updateWptTable');
  page.call('updateTrackList');
  page.call('updateRouteList');
  page.call('renderLoadedSourceFiles');
  page.call('updateUndoButton');
}

function ensureSomeSet() {
  if (!page.list('waypointSets').length) page.call('createWaypointSet', 'Основной');
  else if (!page.list('waypointSets').some((s) => s.id === page.get('activeSetId'))) page.set('activeSetId', page.list('waypointSets')[0].id);
}

function deleteCategory(category) {
  if (category === 'waypoints') {
    const n = removeWaypointList(page.list('waypoints'));
    ensureSomeSet();
    return n;
  }
  if (category === 'tracks') {
    let n = 0;
    for (const t of page.list('tracks').slice()) if (page.call('deleteTrackObject', t, true)) n++;
    return n;
  }
  if (category === 'routes') {
    let n = 0;
    for (const r of page.list('routes').slice()) if (page.call('removeRouteObject', r) >= 0) n++;
    return n;
  }
  if (category === 'osrm') {
    let n = 0;
    for (const r of osrmItems().slice()) if (page.call('removeOsrmRouteObject', r)) n++;
    return n;
  }
  return 0;
}

function categoryCount(category) {
  const c = counts();
  return category === 'waypoints' ? c.waypoints : category === 'tracks' ? c.tracks : category === 'routes' ? c.routes : c.osrm;
}

export async function clearDataCategoryConfirmed(category) {
  const cat = CATEGORIES[category];
  if (!cat) return 0;
  const count = categoryCount(category);
  if (!count) {
    page.toast(cat.label + ': нечего удалять');
    return 0;
  }
  if (!(await askDanger(categoryQuestion(cat.label, count), 'Удалить ' + cat.label.toLowerCase()))) return 0;
  const n = deleteCategory(category);
  if (!n) {
    page.toast(cat.label + ': нечего удалять');
    return 0;
  }
  afterDeletion();
  page.call('saveState');
  refreshClearDataModal();
  page.toast('🗑 ' + cat.label + ' удалены: ' + n);
  return n;
}

function tickedKeys() {
  const d = page.doc();
  if (!d) return [];
  return [...d.querySelectorAll('#clear-data-list .clear-data-tick')].filter((b) => b.checked).map((b) => b.getAttribute('data-key'));
}

function deleteByKey(key) {
  const [kind, rawId] = key.includes(':') ? [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)] : [key, ''];
  if (kind === 'wptset') {
    const sets = page.list('waypointSets');
    const set = sets.find((s) => String(s.id) === rawId);
    if (!set) return 0;
    const n = removeWaypointList(set.waypoints.slice());
    sets.splice(sets.indexOf(set), 1);
    if (page.get('activeSetId') === set.id) page.set('activeSetId', sets.length ? sets[0].id : null);
    return n;
  }
  if (kind === 'wpt-orphan') return removeWaypointList(orphanMarkers());
  if (kind === 'track') {
    const t = page.list('tracks').find((x) => String(x.id) === rawId);
    return t && page.call('deleteTrackObject', t, true) ? 1 : 0;
  }
  if (kind === 'route') {
    const r = page.list('routes').find((x) => String(x.id) === rawId);
    return r && page.call('removeRouteObject', r) >= 0 ? 1 : 0;
  }
  if (kind === 'osrm') {
    const r = osrmItems().find((x) => String(x.id) === rawId);
    return r && page.call('removeOsrmRouteObject', r) ? 1 : 0;
  }
  if (kind === 'temporary') return clearTemporaryMapObjects();
  if (kind === 'gpx') {
    const list = page.list('importedGpxFiles');
    const i = list.findIndex((g) => String(g.id) === rawId);
    if (i < 0) return 0;
    list.splice(i, 1);
    return 1;
  }
  if (kind === 'source-registry') {
    const list = page.list('loadedSourceFiles');
    const n = list.length;
    list.splice(0);
    return n;
  }
  return 0;
}

export async function clearSelectedDataConfirmed() {
  const keys = tickedKeys();
  if (!keys.length) {
    page.toast('Ничего не выбрано');
    return 0;
  }
  if (!(await askDanger('Удалить выбранное (' + keys.length + ')?\n\nЭто действие нельзя отменить.', 'Удалить'))) return 0;
  let n = 0;
  for (const key of keys) n += deleteByKey(key);
  if (!page.list('waypointSets').length) page.call('createWaypointSet', 'Основной');
  afterDeletion();
  // Objects that stay hidden come back with the eye button; the deleted
  // ones cannot, the snapshot keeps only what still exists when shown.
  page.call('saveState');
  page.closeModal('modal-clear-confirm');
  page.toast('🗑 Удалено: ' + n);
  return n;
}

export function setClearDataSelection(on) {
  const d = page.doc();
  if (!d) return;
  d.querySelectorAll('#clear-data-list .clear-data-tick').forEach((b) => { b.checked = !!on; });
  updateDeleteButton();
}

function updateDeleteButton() {
  const b = page.el('btn-clear-selected');
  if (!b) return;
  const n = tickedKeys().length;
  b.textContent = 'Удалить (' + n + ')';
  b.disabled = n === 0;
}

export function refreshClearDataModal() {
  const c = counts();
  const sum = page.el('clear-data-summary');
  if (sum) sum.innerHTML = summaryHtml(c, page.esc);
  for (const [key, cat] of Object.entries(CATEGORIES)) {
    const b = page.el('btn-clear-cat-' + key);
    if (!b) continue;
    const n = categoryCount(key);
    b.textContent = cat.button + ' (' + n + ')';
    b.disabled = n === 0;
  }
  const list = page.el('clear-data-list');
  if (list) {
    const items = currentClearItems();
    list.innerHTML = items.length ? items.map((it) => '<label class="clear-data-item"><input type="checkbox" class="clear-data-tick" checked data-key="'
      + page.esc(it.key) + '"><span class="clear-data-text"><span class="clear-data-title">' + page.esc(it.title) + '</span><span class="clear-data-details">'
      + page.esc(it.details) + '</span></span></label>').join('') : '<div class="clear-data-empty">Нет данных для удаления</div>';
  }
  updateDeleteButton();
}

export function showClearConfirm() {
  const c = counts();
  const total = c.waypoints + c.tracks + c.routes + c.osrm + c.temporary + c.gpx + c.registry;
  if (!total) {
    page.toast('Карта уже пуста');
    return false;
  }
  refreshClearDataModal();
  page.openModal('modal-clear-confirm');
  return true;
}

export function installWorkObjects() {
  const box = page.el('modal-clear-confirm');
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
      page.closeModal('modal-clear-confirm');
      hideAllWorkObjects();
    } else if (what === 'cancel') page.closeModal('modal-clear-confirm');
    else if (what === 'delete') clearSelectedDataConfirmed();
  });
  const header = box.querySelector('.modal-header');
  if (header) header.addEventListener('mousedown', (e) => page.call('startDrag', e, 'modal-clear-confirm-win'));
  box.addEventListener('change', (e) => {
    if (e.target && e.target.classList && e.target.classList.contains('clear-data-tick')) updateDeleteButton();
  });
}
