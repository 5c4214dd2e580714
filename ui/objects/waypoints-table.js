// The waypoint window: set bar, search, sortable table with ticks, bulk edit
// and deletion of the ticked rows. Rows carry the waypoint's list index in a
// data attribute; no waypoint text ever enters a handler's code.

import { POINTS, POINTS_ACC, countOf } from '../shell/ru-format.js';
import { objEl, objMap, objSetting } from './editing.js';
import { objSafeColor } from './tracks-model.js';
import {
  WP_DEFAULT_COLOR,
  formatDm,
  formatWptDistance,
  isHexColor6,
  parseRadiusInput,
  sortWptRows,
  syncedTitle,
  wptMatchesSearch,
} from './waypoints-model.js';
import {
  deleteWaypointMarkers,
  getActiveSet,
  refreshWaypoint,
  setActiveWaypointSet,
  waypointSets,
  waypoints,
  wptTicked,
} from './waypoints.js';
import { batchChanges, objectValue, objectsChanged, subscribeObjects } from './object-store.js';
import { ovdConfirmDanger } from '../shell/dialogs.js';
import { escapeHtml, haversineMeters, publish, registerActions, showToast } from '../shell/services.js';
import { callFeature, hasFeature } from '../shell/features.js';
import { onModalOpen } from '../shell/windows.js';

let wptSortKey = null;
let wptSortReverse = false;
let wptTableBatchDepth = 0;
let wptTableDirty = false;

// Runs fn with the table's refreshes, and the object store's events, held
// until it ends: one refresh for a file's or a session's many waypoints.
export function withWptTableBatch(fn) {
  wptTableBatchDepth++;
  try {
    return batchChanges(fn);
  } finally {
    wptTableBatchDepth--;
    if (wptTableBatchDepth === 0 && wptTableDirty) {
      wptTableDirty = false;
      updateWptTable();
    }
  }
}

export function updateSetSelector() {
  const sel = objEl('wpt-set-select');
  if (!sel) return;
  const activeSetId = objectValue('activeSetId');
  sel.innerHTML = waypointSets
    .map(
      (s) =>
        '<option value="' +
        s.id +
        '"' +
        (s.id === activeSetId ? ' selected' : '') +
        '>' +
        escapeHtml(s.name + ' (' + s.waypoints.length + ')' + (s.visible === false ? ' [скрыт]' : '')) +
        '</option>'
    )
    .join('');
}

function wptShownMarkers() {
  const set = getActiveSet();
  const list = set ? set.waypoints : waypoints;
  const q = objSetting('wpt-search');
  if (!String(q === null || q === undefined ? '' : q).trim()) return list.slice();
  return list.filter((m) => wptMatchesSearch(m.wpData, q));
}

function wptMapCenter() {
  const m = objMap();
  try {
    return m ? m.getCenter() : null;
    // eslint-disable-next-line page/no-silent-catch -- a map not yet given its view has no centre
  } catch (e) {
    return null;
  }
}

function wptSyncMark(d) {
  if (!d.syncedAt) return '';
  return ' <span class="wpt-sync" title="' + escapeHtml(syncedTitle(d)) + '">☁</span>';
}

function wptRowHtml(marker, dist, idx) {
  const d = marker.wpData;
  const ticked = wptTicked.has(marker);
  const color = objSafeColor(d.color, WP_DEFAULT_COLOR);
  const source =
    d.source && d.source !== 'desktop' ? ' <span class="wpt-source">' + escapeHtml(d.source) + '</span>' : '';
  const radius = Number.isFinite(Number(d.radius)) ? Number(d.radius) : 0;
  const mapHidden = hasFeature('mapViewer') ? '' : ' hidden';
  return (
    '<tr class="wpt-row" data-idx="' +
    idx +
    '">' +
    '<td><input type="checkbox" class="wpt-tick" data-idx="' +
    idx +
    '"' +
    (ticked ? ' checked' : '') +
    '></td>' +
    '<td><span class="wpt-swatch" style="background:' +
    escapeHtml(color) +
    '"></span></td>' +
    '<td class="wpt-num">' +
    escapeHtml(d.num) +
    '</td>' +
    '<td class="wpt-name">' +
    escapeHtml(d.name) +
    wptSyncMark(d) +
    source +
    '</td>' +
    '<td class="wpt-coords">' +
    escapeHtml(formatDm(d.lat, 'N', 'S')) +
    '<br>' +
    escapeHtml(formatDm(d.lng, 'E', 'W')) +
    '</td>' +
    '<td class="wpt-map">' +
    (wptSortKey === 'dist' && Number.isFinite(dist)
      ? '<span class="wpt-dist">' + escapeHtml(formatWptDistance(dist)) + '</span>'
      : '') +
    '<button type="button" class="wpt-map-btn" data-feature="mapViewer"' +
    mapHidden +
    ' data-idx="' +
    idx +
    '" data-kind="yandex-map" title="Яндекс Карты">Я</button>' +
    '<button type="button" class="wpt-map-btn" data-feature="mapViewer"' +
    mapHidden +
    ' data-idx="' +
    idx +
    '" data-kind="yandex-panorama" title="Яндекс Панорама">П</button></td>' +
    '<td class="wpt-radius">' +
    escapeHtml(radius) +
    'м</td></tr>'
  );
}

// Up to this many rows the table holds every row. A longer one holds the
// rows in sight of its scrolling window and a margin, between two empty rows
// of the height of the rest: a hundred thousand rows of markup take the web
// view seconds and gigabytes.
const WPT_ALL_ROWS = 400;
const WPT_WINDOW_MARGIN = 40;
// The markers of the rows in their order, and each one's distance from the
// map's centre where the rows are sorted by it (else null): a hundred
// thousand rows are no objects of their own.
let wptRows = [];
let wptRowDist = null;
let wptRowHeight = 41;
let wptWindow = null;
let wptScrollFrame = 0;

function wptScrollBox(body) {
  return body.closest ? body.closest('.modal-body') : null;
}

// The rows [first, last) that cover the scrolling window, with the margin.
function wptWantedWindow(body) {
  const box = wptScrollBox(body);
  const n = wptRows.length;
  const seen = box && box.clientHeight > 0 ? box.clientHeight : 800;
  const top = box ? Math.max(0, box.getBoundingClientRect().top - body.getBoundingClientRect().top) : 0;
  const first = Math.max(0, Math.min(n, Math.floor(top / wptRowHeight) - WPT_WINDOW_MARGIN));
  const last = Math.min(n, Math.floor((top + seen) / wptRowHeight) + 1 + WPT_WINDOW_MARGIN);
  return { first, last };
}

function wptGapRow(rows) {
  return rows > 0
    ? '<tr class="wpt-gap" aria-hidden="true"><td colspan="7" style="height:' +
        rows * wptRowHeight +
        'px;padding:0;border:0"></td></tr>'
    : '';
}

// The list indexes of the rows drawn, looked up as they are drawn: a map
// of every waypoint's index costs a hundred thousand waypoints a tenth of a
// second at every refresh. Rows in the list's order are found one after
// the other; rows in another order (sorted) get the map after a few misses.
const WPT_INDEX_MISSES = 8;

function wptRowIndexer() {
  let next = 0;
  let misses = 0;
  let all = null;
  return (marker) => {
    if (all) return all.has(marker) ? all.get(marker) : -1;
    if (waypoints[next] === marker) return next++;
    if (++misses > WPT_INDEX_MISSES) {
      all = new Map();
      for (let i = 0; i < waypoints.length; i++) all.set(waypoints[i], i);
      return all.has(marker) ? all.get(marker) : -1;
    }
    const i = waypoints.indexOf(marker);
    if (i >= 0) next = i + 1;
    return i;
  };
}

function renderWptRows(body) {
  const indexOf = wptRowIndexer();
  const rowHtml = (marker, i) => wptRowHtml(marker, wptRowDist ? wptRowDist[i] : NaN, indexOf(marker));
  const rowsHtml = (first, last) => {
    let html = '';
    for (let i = first; i < last; i++) html += rowHtml(wptRows[i], i);
    return html;
  };
  if (!wptRows.length) {
    wptWindow = null;
    body.innerHTML = '<tr><td colspan="7" class="wpt-empty">Точек нет</td></tr>';
    return;
  }
  if (wptRows.length <= WPT_ALL_ROWS) {
    wptWindow = null;
    body.innerHTML = rowsHtml(0, wptRows.length);
    return;
  }
  const w = wptWantedWindow(body);
  wptWindow = w;
  body.innerHTML = wptGapRow(w.first) + rowsHtml(w.first, w.last) + wptGapRow(wptRows.length - w.last);
  const row = body.querySelector('.wpt-row');
  const h = row ? row.offsetHeight : 0;
  // The first drawing guesses the row height; the rows drawn tell it.
  if (h > 0 && Math.abs(h - wptRowHeight) > 0.5) {
    wptRowHeight = h;
    const again = wptWantedWindow(body);
    wptWindow = again;
    body.innerHTML =
      wptGapRow(again.first) + rowsHtml(again.first, again.last) + wptGapRow(wptRows.length - again.last);
  }
}

// The window moved (scrolled, or shown after being hidden): other rows when
// the rows in sight run out of those held.
function onWptScroll() {
  if (wptScrollFrame || !wptWindow) return;
  wptScrollFrame = requestAnimationFrame(() => {
    wptScrollFrame = 0;
    const body = objEl('wpt-table-body');
    if (!body || !wptWindow) return;
    const w = wptWantedWindow(body);
    const held = wptWindow;
    const inner = Math.floor(WPT_WINDOW_MARGIN / 2);
    const needFirst = held.first > 0 && w.first + WPT_WINDOW_MARGIN - inner < held.first;
    const needLast = held.last < wptRows.length && w.last - WPT_WINDOW_MARGIN + inner > held.last;
    if (needFirst || needLast) renderWptRows(body);
  });
}

export function updateWptTable() {
  if (wptTableBatchDepth > 0) {
    wptTableDirty = true;
    return;
  }
  const body = objEl('wpt-table-body');
  if (!body) return;
  if (wptTicked.size) {
    const listed = new Set(waypoints);
    for (const m of Array.from(wptTicked)) if (!listed.has(m)) wptTicked.delete(m);
  }
  const shown = wptShownMarkers();
  wptRows = shown;
  wptRowDist = null;
  if (wptSortKey) {
    const center = wptSortKey === 'dist' ? wptMapCenter() : null;
    const rows = sortWptRows(
      shown.map((m) => ({ marker: m, data: m.wpData, dist: center ? haversineMeters(center, m.wpData) : NaN })),
      wptSortKey,
      wptSortReverse
    );
    wptRows = rows.map((r) => r.marker);
    if (center) wptRowDist = rows.map((r) => r.dist);
  }
  renderWptRows(body);
  const all = objEl('wpt-tick-all');
  // All ticked only when the ticks are at least as many as the rows.
  if (all) all.checked = shown.length > 0 && wptTicked.size >= shown.length && shown.every((m) => wptTicked.has(m));
  document.querySelectorAll('#modal-wpts [data-sort]').forEach((th) => {
    const k = th.getAttribute('data-sort');
    th.classList.toggle('sorted', k === wptSortKey);
    th.classList.toggle('sorted-desc', k === wptSortKey && wptSortReverse);
  });
  updateSetSelector();
}

function sortWptTable(key) {
  if (wptSortKey === key) wptSortReverse = !wptSortReverse;
  else {
    wptSortKey = key;
    wptSortReverse = false;
  }
  updateWptTable();
}

function toggleAllWptTicks(checked) {
  for (const m of wptShownMarkers()) {
    if (checked) wptTicked.add(m);
    else wptTicked.delete(m);
  }
  updateWptTable();
}

function wptTickedShown() {
  return wptShownMarkers().filter((m) => wptTicked.has(m));
}

export async function deleteTickedWaypoints() {
  const list = wptTickedShown();
  if (!list.length) {
    showToast('Отметьте точки галочками');
    return 0;
  }
  if (list.length > 1) {
    const ok = await ovdConfirmDanger('Удалить ' + countOf(list.length, POINTS_ACC) + '?');
    if (!ok) return 0;
  }
  const n = deleteWaypointMarkers(list);
  const all = objEl('wpt-tick-all');
  if (all) all.checked = false;
  if (n) showToast('Удалено: ' + countOf(n, POINTS) + ' (Ctrl+Z — вернуть)');
  return n;
}

function openWptBulkEdit() {
  const p = objEl('wpt-bulk-panel');
  if (p) p.hidden = false;
}

function closeWptBulkEdit() {
  const p = objEl('wpt-bulk-panel');
  if (p) p.hidden = true;
}

function applyWptBulkEdit() {
  const list = wptTickedShown();
  if (!list.length) {
    showToast('Нет выделенных точек');
    return 0;
  }
  const radiusText = objSetting('wpt-bulk-radius');
  const colorBox = objEl('wpt-bulk-color-apply');
  const color = objSetting('wpt-bulk-color');
  const icon = objSetting('wpt-bulk-icon');
  for (const m of list) {
    const d = m.wpData;
    if (radiusText !== '') d.radius = parseRadiusInput(radiusText, d.radius);
    if (colorBox && colorBox.checked && isHexColor6(color)) d.color = color;
    if (icon) d.icon = icon;
    refreshWaypoint(m, { touch: true });
  }
  objectsChanged('waypoints', list);
  closeWptBulkEdit();
  showToast('Изменено: ' + countOf(list.length, POINTS));
  return list.length;
}

function wptMarkerAt(idx) {
  const i = Number(idx);
  return Number.isInteger(i) && i >= 0 && i < waypoints.length ? waypoints[i] : null;
}

function bindWptTable() {
  const body = objEl('wpt-table-body');
  if (!body || body._ovdBound) return;
  body._ovdBound = true;
  body.addEventListener('click', (e) => {
    const t = e.target;
    const tick = t.closest('.wpt-tick');
    if (tick) {
      const m = wptMarkerAt(tick.dataset.idx);
      if (m) {
        if (tick.checked) wptTicked.add(m);
        else wptTicked.delete(m);
      }
      const all = objEl('wpt-tick-all');
      if (all) all.checked = wptShownMarkers().every((x) => wptTicked.has(x));
      return;
    }
    const mapBtn = t.closest('.wpt-map-btn');
    if (mapBtn) {
      e.stopPropagation();
      callFeature('mapViewer', 'openWaypoint', Number(mapBtn.dataset.idx), mapBtn.dataset.kind);
      return;
    }
    const row = t.closest('.wpt-row');
    const m = row && wptMarkerAt(row.dataset.idx);
    const lm = objMap();
    if (m && lm) lm.panTo(m.getLatLng());
  });
  body.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('.wpt-row');
    if (!row) return;
    e.preventDefault();
    callFeature('contextMenu', 'showTable', e, Number(row.dataset.idx));
  });
  const box = wptScrollBox(body);
  if (box) box.addEventListener('scroll', onWptScroll, { passive: true });
  // Opening the window gives the scrolling box its size.
  if (box && typeof ResizeObserver === 'function') new ResizeObserver(onWptScroll).observe(box);
  const search = objEl('wpt-search');
  if (search) search.addEventListener('input', () => updateWptTable());
  const sel = objEl('wpt-set-select');
  if (sel) sel.addEventListener('change', () => setActiveWaypointSet(sel.value));
  const all = objEl('wpt-tick-all');
  if (all) all.addEventListener('change', () => toggleAllWptTicks(all.checked));
  document.querySelectorAll('#modal-wpts [data-sort]').forEach((th) => {
    th.addEventListener('click', () => sortWptTable(th.getAttribute('data-sort')));
  });
}

export function initWaypointsTable() {
  onModalOpen('modal-wpts', () => updateWptTable());
  publish({ updateSetSelector, updateWptTable });
  registerActions({ applyWptBulkEdit, closeWptBulkEdit, deleteTickedWaypoints, openWptBulkEdit });
  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindWptTable);
    else bindWptTable();
  }
}

// Any change of the waypoints, their sets or the active set redraws the table
// (with its set selector); the waypoint the properties window shows does not.
subscribeObjects(['waypoints', 'waypointSets'], (e) => {
  if (e.type === 'selection' && e.name !== 'activeSetId') return;
  updateWptTable();
});
