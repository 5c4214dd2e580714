// The routes window: the building panel with its control-point list, the
// route list with expanded control points (rename, radius, order, removal),
// and the selected route's properties with preview and revert.

import { objEl, objIcon, objMap, objSetting, setField } from './editing.js';
import {
  moveRoutePointInLists,
  normalizeRouteLists,
  removeRoutePointInLists,
  routeDashOf,
  routeLen,
  routeWidthOf,
} from './routes-model.js';
import {
  attachRoutesWindow,
  currentRouteDraw,
  currentRouteSession,
  deleteRoute,
  redrawRouteLine,
  removeRouteBuildPoint,
  routeById,
  routeIsListed,
  routeLineStyle,
  routePropsPreview,
  routes,
  setRoutePropsPreview,
  startRouteEdit,
  touchRoute,
} from './routes.js';
import { objectValue, setObjectValue, subscribeObjects } from './object-store.js';
import { objSafeColor } from './tracks-model.js';
import { calcBearing, isHexColor6, syncedTitle } from './waypoints-model.js';
import { escapeHtml, haversineMeters, publish, registerActions, showToast } from '../shell/services.js';
import { onModalClose } from '../shell/windows.js';

let routeRowDrag = null;

export const ROUTE_DASH_CHOICES = [
  ['8 4', 'Пунктир'],
  ['', 'Сплошная'],
  ['3 6', 'Редкий'],
  ['2 8', 'Точки'],
];

// "55.7512°N 37.6184°E"; south and west take their own letters, not a minus under N or E.
export function routePointPosText(p) {
  const part = (v, pos, neg) => Math.abs(v).toFixed(4) + '°' + (v < 0 ? neg : pos);
  return part(p.lat, 'N', 'S') + ' ' + part(p.lng, 'E', 'W');
}

function routeKpLine(r, i) {
  const p = r.points[i];
  const rad = Number(r.pointRadii[i]) > 0 ? ' · ' + r.pointRadii[i] + 'м' : '';
  return i + 1 + '. <b>' + escapeHtml(r.labels[i]) + '</b> ' + p.lat.toFixed(4) + ', ' + p.lng.toFixed(4) + rad;
}

export function updateRouteBuildPanel() {
  const r = currentRouteDraw();
  if (!r) return;
  normalizeRouteLists(r);
  const session = currentRouteSession();
  const edit = session && session.mode === 'edit';
  const title = objEl('route-build-title');
  if (title) title.textContent = edit ? '✎ Редактирование маршрута по КП' : '⚑ Создание маршрута по КП';
  const hint = objEl('route-build-hint');
  if (hint) {
    hint.textContent = edit
      ? 'Клик по карте — добавить произвольную КП · клик по существующей точке — добавить её в маршрут · двойной клик — завершить'
      : 'Кликайте по существующим точкам (КП) для добавления · двойной клик — завершить';
  }
  const name = objEl('route-build-name');
  if (name && document.activeElement !== name) name.value = r.name;
  const count = objEl('route-build-count');
  if (count) count.textContent = String(r.points.length);
  const len = objEl('route-build-len');
  if (len) len.textContent = routeLen(r).toFixed(1) + ' км';
  setField('route-build-color', isHexColor6(r.color) ? r.color : '#4a8adf');
  setField('route-build-width', String(routeWidthOf(r)));
  const wv = objEl('route-build-width-val');
  if (wv) wv.textContent = routeWidthOf(r) + 'px';
  setField('route-build-dash', routeDashOf(r));
  const list = objEl('route-build-kp-list');
  if (list) {
    const n = r.points.length;
    list.innerHTML = r.points
      .map(
        (_, i) =>
          '<div class="rte-kp-row" data-i="' +
          i +
          '"><span class="rte-kp-text">' +
          routeKpLine(r, i) +
          '</span>' +
          '<button type="button" class="rte-kp-btn" data-act="up" data-i="' +
          i +
          '" title="Выше"' +
          (i === 0 ? ' disabled' : '') +
          '>' +
          objIcon('chevron-up', '↑') +
          '</button>' +
          '<button type="button" class="rte-kp-btn" data-act="down" data-i="' +
          i +
          '" title="Ниже"' +
          (i === n - 1 ? ' disabled' : '') +
          '>' +
          objIcon('chevron-down', '↓') +
          '</button>' +
          '<button type="button" class="rte-kp-btn" data-act="remove" data-i="' +
          i +
          '" title="Удалить">' +
          objIcon('close', '×') +
          '</button></div>'
      )
      .join('');
  }
}

function onRouteBuildStyleInput() {
  const r = currentRouteDraw();
  if (!r) return;
  const color = objSetting('route-build-color');
  if (isHexColor6(color)) r.color = color;
  r.width = routeWidthOf({ width: Number(objSetting('route-build-width')) });
  const dashEl = objEl('route-build-dash');
  if (dashEl) r.dashArray = dashEl.value;
  redrawRouteLine(r);
  touchRoute(r);
}

function moveRouteBuildPoint(i, delta) {
  const r = currentRouteDraw();
  if (!r || !moveRoutePointInLists(r, i, i + delta)) return;
  redrawRouteLine(r);
  touchRoute(r);
}

// --- the list ---------------------------------------------------------------------

function routePointRowsHtml(r) {
  return r.points
    .map((p, i) => {
      let step = '—';
      if (i > 0) {
        const prev = r.points[i - 1];
        step = (haversineMeters(prev, p) / 1000).toFixed(1) + ' км · ' + Math.round(calcBearing(prev, p)) + '°';
      }
      const color = objSafeColor(r.color, '#4a8adf');
      const n = r.points.length;
      return (
        '<div class="rte-pt-row" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '">' +
        '<span class="rte-grip" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" title="Перетащите">☰</span>' +
        '<input type="text" class="rte-pt-label" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" value="' +
        escapeHtml(r.labels[i]) +
        '" style="width:78px;border-color:' +
        escapeHtml(color) +
        '">' +
        '<span class="rte-pt-meta"><span class="rte-pt-pos">' +
        routePointPosText(p) +
        '</span>' +
        '<span class="rte-pt-step">' +
        step +
        '</span></span>' +
        '<input type="number" class="rte-pt-radius" min="0" step="1" title="Радиус КП, м" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" value="' +
        (Number(r.pointRadii[i]) || 0) +
        '">' +
        '<button type="button" class="rte-pt-btn" data-act="up" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" title="Выше"' +
        (i === 0 ? ' disabled' : '') +
        '>' +
        objIcon('chevron-up', '↑') +
        '</button>' +
        '<button type="button" class="rte-pt-btn" data-act="down" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" title="Ниже"' +
        (i === n - 1 ? ' disabled' : '') +
        '>' +
        objIcon('chevron-down', '↓') +
        '</button>' +
        '<button type="button" class="rte-pt-btn" data-act="remove" data-rid="' +
        r.id +
        '" data-i="' +
        i +
        '" title="Удалить">' +
        objIcon('close', '×') +
        '</button></div>'
      );
    })
    .join('');
}

function routeRowHtml(r) {
  normalizeRouteLists(r);
  const sel = r.id === objectValue('selectedRouteId');
  const color = objSafeColor(r.color, '#4a8adf');
  const cloud = r.syncedAt ? ' <span class="rte-sync" title="' + escapeHtml(syncedTitle(r)) + '">☁</span>' : '';
  const source = r.source && r.source !== 'desktop' ? ' · ' + escapeHtml(r.source) : '';
  const eye = r.visible === false ? objIcon('eye-off', '○') : objIcon('eye', '◉');
  return (
    '<div class="rte-item' +
    (sel ? ' selected' : '') +
    '" data-rid="' +
    r.id +
    '">' +
    '<div class="rte-head" data-rid="' +
    r.id +
    '"><span class="rte-dot" style="background:' +
    escapeHtml(color) +
    '"></span>' +
    '<div class="rte-main"><input type="text" class="rte-name inline-rename" data-rid="' +
    r.id +
    '" value="' +
    escapeHtml(r.name) +
    '">' +
    cloud +
    '<div class="rte-info">' +
    r.points.length +
    ' КП · ' +
    routeLen(r).toFixed(1) +
    ' км · ' +
    routeWidthOf(r) +
    'px' +
    source +
    ' ' +
    (sel ? '▾' : '▸') +
    '</div></div>' +
    '<button type="button" class="rte-btn" data-act="edit" data-rid="' +
    r.id +
    '" title="Продолжить маршрут: добавить КП">' +
    objIcon('add', '+') +
    '</button>' +
    '<button type="button" class="rte-btn" data-act="eye" data-rid="' +
    r.id +
    '" title="Показать/скрыть">' +
    eye +
    '</button>' +
    '<button type="button" class="rte-btn" data-act="center" data-rid="' +
    r.id +
    '" title="Центрировать">' +
    objIcon('my-location', '◎') +
    '</button>' +
    '<button type="button" class="rte-btn" data-act="delete" data-rid="' +
    r.id +
    '" title="Удалить">' +
    objIcon('delete', '✕') +
    '</button></div>' +
    (sel ? '<div class="rte-points">' + routePointRowsHtml(r) + '</div>' : '') +
    '</div>'
  );
}

export function updateRouteList() {
  const host = objEl('route-list');
  if (!host) return;
  const selected = objectValue('selectedRouteId');
  if (selected !== null && !routeById(selected)) setObjectValue('selectedRouteId', null);
  const drawn = currentRouteDraw();
  const shown = routes.filter((r) => !r.isNew || r === drawn);
  host.innerHTML = shown.length
    ? shown.map(routeRowHtml).join('')
    : '<div class="rte-empty">Маршрутов по КП нет. Нажмите «+ Новый маршрут по КП»</div>';
}

export function hideRouteProps() {
  const box = objEl('route-props-block');
  if (box) box.hidden = true;
}

function fillRouteProps(r) {
  const box = objEl('route-props-block');
  if (!box) return;
  box.hidden = false;
  setField('rte-prop-name', r.name);
  setField('rte-prop-color', isHexColor6(r.color) ? r.color : '#4a8adf');
  setField('rte-prop-width', String(routeWidthOf(r)));
  setField('rte-prop-dash', routeDashOf(r));
  const wv = objEl('rte-prop-width-val');
  if (wv) wv.textContent = routeWidthOf(r) + 'px';
}

export function selectRouteById(id) {
  const r = routeById(Number(id));
  const pv = routePropsPreview();
  if (pv && pv.route !== r) revertRoutePropsPreview();
  setObjectValue('selectedRouteId', r ? r.id : null);
  if (r) fillRouteProps(r);
  else hideRouteProps();
  return r;
}

function onRoutePropsInput() {
  const r = routeById(objectValue('selectedRouteId'));
  if (!r) return;
  const color = objSetting('rte-prop-color');
  const dashEl = objEl('rte-prop-dash');
  setRoutePropsPreview({
    route: r,
    color: isHexColor6(color) ? color : r.color,
    width: routeWidthOf({ width: Number(objSetting('rte-prop-width')) }),
    dashArray: dashEl ? dashEl.value : routeDashOf(r),
  });
  const wv = objEl('rte-prop-width-val');
  if (wv) wv.textContent = routePropsPreview().width + 'px';
  if (r.line) r.line.setStyle(routeLineStyle(r));
}

export function revertRoutePropsPreview() {
  const pv = routePropsPreview();
  if (!pv) return;
  setRoutePropsPreview(null);
  if (routeIsListed(pv.route)) {
    if (pv.route.line) pv.route.line.setStyle(routeLineStyle(pv.route));
    if (pv.route.id === objectValue('selectedRouteId')) fillRouteProps(pv.route);
  }
}

function saveRouteProps() {
  const r = routeById(objectValue('selectedRouteId'));
  if (!r) return;
  const name = objSetting('rte-prop-name');
  if (name) r.name = name;
  const color = objSetting('rte-prop-color');
  if (isHexColor6(color)) r.color = color;
  r.width = routeWidthOf({ width: Number(objSetting('rte-prop-width')) });
  const dashEl = objEl('rte-prop-dash');
  if (dashEl) r.dashArray = dashEl.value;
  setRoutePropsPreview(null);
  redrawRouteLine(r);
  touchRoute(r);
  showToast('Свойства маршрута сохранены');
}

function toggleRouteVisible(id) {
  const r = routeById(Number(id));
  if (!r) return;
  r.visible = r.visible === false;
  redrawRouteLine(r);
  touchRoute(r);
  showToast((r.visible ? 'Маршрут показан: ' : 'Маршрут скрыт: ') + r.name);
}

function centerRoute(id) {
  const r = routeById(Number(id));
  const m = objMap();
  if (!r || !m || !r.points.length) return;
  m.fitBounds(L.latLngBounds(r.points), { padding: [30, 30] });
  showToast('Переход к маршруту: ' + r.name);
}

function renameRoute(id, text) {
  const r = routeById(Number(id));
  if (!r) return;
  const name = String(text === null || text === undefined ? '' : text).trim();
  if (name) r.name = name;
  touchRoute(r);
  if (r === currentRouteDraw()) setField('route-build-name', r.name);
  showToast('Маршрут переименован: ' + r.name);
}

function setRoutePointLabel(id, i, text) {
  const r = routeById(Number(id));
  if (!r || !r.points[i]) return;
  const t = String(text === null || text === undefined ? '' : text).trim();
  r.labels[i] = t || 'КП' + (i + 1);
  touchRoute(r);
}

function setRoutePointRadius(id, i, text) {
  const r = routeById(Number(id));
  if (!r || !r.points[i]) return;
  const n = parseInt(String(text), 10);
  r.pointRadii[i] = Number.isFinite(n) ? Math.max(0, n) : 0;
  touchRoute(r);
}

export function reorderRoutePoint(id, from, to) {
  const r = routeById(Number(id));
  if (!r || !moveRoutePointInLists(r, from, to)) return false;
  redrawRouteLine(r);
  touchRoute(r);
  return true;
}

export function removeRoutePoint(id, i) {
  const r = routeById(Number(id));
  if (!r || !r.points[i]) return false;
  if (r.points.length <= 2) {
    showToast('Минимум 2 точки в маршруте');
    return false;
  }
  removeRoutePointInLists(r, i);
  redrawRouteLine(r);
  touchRoute(r);
  showToast('Точка маршрута удалена');
  return true;
}

// Dragging a control-point row onto another row moves it there. Pointer
// events, not HTML drag and drop, which the host keeps for dropping files.
function onRouteGripDown(e) {
  const grip = e.target.closest('.rte-grip');
  if (!grip || e.button !== 0) return;
  e.preventDefault();
  const row = grip.closest('.rte-pt-row');
  routeRowDrag = { rid: Number(grip.dataset.rid), from: Number(grip.dataset.i), row, over: null };
  if (row) {
    row.classList.add('dragging');
    setTimeout(() => row.classList.remove('dragging'), 300);
  }
  document.addEventListener('pointermove', onRouteRowDragMove);
  document.addEventListener('pointerup', onRouteRowDragEnd, { once: true });
}

function routeRowUnder(e) {
  const el = document.elementFromPoint ? document.elementFromPoint(e.clientX, e.clientY) : null;
  const row = el && el.closest ? el.closest('.rte-pt-row') : null;
  return row && Number(row.dataset.rid) === routeRowDrag.rid ? row : null;
}

function onRouteRowDragMove(e) {
  if (!routeRowDrag) return;
  const row = routeRowUnder(e);
  if (routeRowDrag.over && routeRowDrag.over !== row) routeRowDrag.over.classList.remove('drop-target');
  routeRowDrag.over = row;
  if (row) row.classList.add('drop-target');
}

function onRouteRowDragEnd(e) {
  document.removeEventListener('pointermove', onRouteRowDragMove);
  const d = routeRowDrag;
  routeRowDrag = null;
  if (!d) return;
  if (d.over) d.over.classList.remove('drop-target');
  const row = d.over || null;
  if (row) reorderRoutePoint(d.rid, d.from, Number(row.dataset.i));
}

function bindRouteWindow() {
  const host = objEl('route-list');
  if (host && !host._ovdBound) {
    host._ovdBound = true;
    host.addEventListener('click', (e) => {
      const t = e.target;
      const ptBtn = t.closest('.rte-pt-btn');
      if (ptBtn) {
        const rid = ptBtn.dataset.rid;
        const i = Number(ptBtn.dataset.i);
        if (ptBtn.dataset.act === 'up') reorderRoutePoint(rid, i, i - 1);
        else if (ptBtn.dataset.act === 'down') reorderRoutePoint(rid, i, i + 1);
        else removeRoutePoint(rid, i);
        return;
      }
      const btn = t.closest('.rte-btn');
      if (btn) {
        const rid = btn.dataset.rid;
        if (btn.dataset.act === 'edit') startRouteEdit(Number(rid));
        else if (btn.dataset.act === 'eye') toggleRouteVisible(rid);
        else if (btn.dataset.act === 'center') centerRoute(rid);
        else if (btn.dataset.act === 'delete') deleteRoute(rid);
        return;
      }
      if (t.closest('input')) return;
      const head = t.closest('.rte-head');
      if (head) selectRouteById(head.dataset.rid);
    });
    host.addEventListener('change', (e) => {
      const t = e.target;
      if (t.classList.contains('rte-name')) renameRoute(t.dataset.rid, t.value);
      else if (t.classList.contains('rte-pt-label')) setRoutePointLabel(t.dataset.rid, Number(t.dataset.i), t.value);
      else if (t.classList.contains('rte-pt-radius')) setRoutePointRadius(t.dataset.rid, Number(t.dataset.i), t.value);
    });
    host.addEventListener('pointerdown', onRouteGripDown);
  }
  const kp = objEl('route-build-kp-list');
  if (kp && !kp._ovdBound) {
    kp._ovdBound = true;
    kp.addEventListener('click', (e) => {
      const b = e.target.closest('.rte-kp-btn');
      if (!b) return;
      const i = Number(b.dataset.i);
      if (b.dataset.act === 'up') moveRouteBuildPoint(i, -1);
      else if (b.dataset.act === 'down') moveRouteBuildPoint(i, 1);
      else removeRouteBuildPoint(i);
    });
  }
  for (const id of ['rte-prop-color', 'rte-prop-width', 'rte-prop-dash']) {
    const el = objEl(id);
    if (el && !el._ovdBound) {
      el._ovdBound = true;
      el.addEventListener('input', onRoutePropsInput);
      el.addEventListener('change', onRoutePropsInput);
    }
  }
  // The typed name goes into the route at once, so that the panel's redraws
  // after the next map click cannot overwrite it.
  const bname = objEl('route-build-name');
  if (bname && !bname._ovdBound) {
    bname._ovdBound = true;
    bname.addEventListener('input', () => {
      const v = bname.value.trim();
      const r = currentRouteDraw();
      if (r && v) r.name = v;
    });
  }
  for (const id of ['route-build-color', 'route-build-width', 'route-build-dash']) {
    const el = objEl(id);
    if (el && !el._ovdBound) {
      el._ovdBound = true;
      el.addEventListener('input', onRouteBuildStyleInput);
      el.addEventListener('change', onRouteBuildStyleInput);
    }
  }
  updateRouteList();
}

export function initRoutesWindow() {
  onModalClose('modal-routes', () => revertRoutePropsPreview());
  publish({ updateRouteList });
  registerActions({ saveRouteProps });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindRouteWindow);
  else bindRouteWindow();
}

// The list and the building panel follow the routes, the selected one and
// the one being built.
subscribeObjects('routes', (e) => {
  const drawn = currentRouteDraw();
  if (drawn && (e.type === 'selection' ? e.name === 'routeDraw' : e.items.includes(drawn))) updateRouteBuildPanel();
  updateRouteList();
});

// What the routes do on the window's part: the properties of a route just
// built, hiding them when one went.
attachRoutesWindow({ hideRouteProps, selectRouteById });
