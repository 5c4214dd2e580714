// The right-click menus of waypoints and of the map (the track menu belongs
// to the track shape editor), their dispatch and their actions.

import { openWaypointMarkerMap, openMapAtLatLng } from './external-maps.js';
import { callFeature, feature, hasFeature } from '../shell/features.js';
import { objectsLocked, objMap } from '../objects/editing.js';
import { currentRouteDraw, removeLastRouteBuildPoint } from '../objects/routes.js';
import { hideTrackCtxMenu, showTrackCtxMenuAt } from '../objects/track-points.js';
import { findTrackNearPoint } from '../objects/track-hits.js';
import { TRACK_GRAB_RADIUS_PX } from '../objects/track-points-model.js';
import { addWaypoint, deleteWaypoint, waypoints } from '../objects/waypoints.js';
import { showWptPopup } from '../objects/waypoint-windows.js';
import { escapeHtml, reportFailure, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';

export const MAP_LINK_KINDS = ['yandex-map', 'yandex-panorama', 'google-map', 'google-streetview'];
const SEP = { sep: true };

// Rows of a menu as plain data. `state.routeUndo`: a route is being built or
// edited and has points; `state.roadRouting`: road routing is there.
export function menuRows(menu, state) {
  const s = state || {};
  if (menu === 'waypoint') {
    return [
      { action: 'props', label: 'Свойства' },
      { action: 'move', label: 'Двигать' },
      { action: 'center', label: 'Центрировать' },
      { action: 'copy', label: 'Копировать координаты' },
      SEP,
      { action: 'yandex-map', label: 'Яндекс Карты' },
      { action: 'yandex-panorama', label: 'Яндекс Панорама' },
      { action: 'google-map', label: 'Google Maps' },
      { action: 'google-streetview', label: 'Street View' },
      SEP,
      { action: 'delete', label: 'Удалить', danger: true },
    ];
  }
  if (menu === 'map') {
    const rows = [
      { action: 'add', label: 'Добавить точку здесь' },
      { action: 'center', label: 'Центрировать карту' },
      { action: 'copy', label: 'Копировать координаты' },
      { action: 'measure', label: 'Измерить расстояние отсюда' },
      SEP,
      { action: 'yandex-map', label: 'Яндекс Карты здесь' },
      { action: 'yandex-panorama', label: 'Яндекс Панорама здесь' },
      { action: 'google-map', label: 'Google Maps здесь' },
      { action: 'google-streetview', label: 'Street View здесь' },
    ];
    if (s.routeUndo)
      rows.push({ action: 'undo-route', label: 'Убрать последнюю точку маршрута', id: 'ctx-undo-route' });
    if (s.roadRouting)
      rows.push(
        SEP,
        { action: 'route-from', label: '🟢 Маршрут отсюда' },
        { action: 'route-to', label: '🔴 Маршрут сюда' }
      );
    return rows;
  }
  return [];
}

export const MENU_W = 220;
export const MENU_H = 340;

// Top-left corner of a menu opened at the mouse: moved left and up so that
// its width and height fit inside the window.
export function menuPosition(x, y, width, height) {
  return { x: Math.max(0, Math.min(x, width - MENU_W)), y: Math.max(0, Math.min(y, height - MENU_H)) };
}

export function coordsText(lat, lng) {
  return Number(lat).toFixed(5) + ', ' + Number(lng).toFixed(5);
}

// --- state --------------------------------------------------------------------

let ctxTarget = null;
let ctxLatLng = null;
let ctxHandledByMarker = false;

export const menuState = {
  get target() {
    return ctxTarget;
  },
  get latlng() {
    return ctxLatLng;
  },
  get handledByMarker() {
    return ctxHandledByMarker;
  },
};

function rowsHtml(rows) {
  return rows
    .map((r) =>
      r.sep
        ? '<div class="ctx-sep" role="separator"></div>'
        : '<button type="button" class="ctx-item' +
          (r.danger ? ' danger' : '') +
          '" role="menuitem" data-ctx-action="' +
          escapeHtml(r.action) +
          '"' +
          (r.id ? ' id="' + escapeHtml(r.id) + '"' : '') +
          '>' +
          escapeHtml(r.label) +
          '</button>'
    )
    .join('');
}

function menuEl(menu) {
  return document.getElementById(menu === 'waypoint' ? 'ctx-menu' : 'ctx-menu-map');
}

function routeUndoAvailable() {
  const d = currentRouteDraw();
  return !!(d && Array.isArray(d.points) && d.points.length);
}

export function roadRoutingAvailable() {
  return hasFeature('roadRouting');
}

function openMenu(menu, ev) {
  const box = menuEl(menu);
  if (!box) return;
  box.innerHTML = rowsHtml(menuRows(menu, { routeUndo: routeUndoAvailable(), roadRouting: roadRoutingAvailable() }));
  const w = window;
  const pos = menuPosition(ev ? ev.clientX : 0, ev ? ev.clientY : 0, w.innerWidth || 1280, w.innerHeight || 800);
  box.style.left = pos.x + 'px';
  box.style.top = pos.y + 'px';
  box.style.display = 'block';
}

function isOpen(menu) {
  const box = menuEl(menu);
  return !!(box && box.style.display === 'block');
}

export function closeCtxMenu() {
  for (const id of ['ctx-menu', 'ctx-menu-map']) {
    const box = document.getElementById(id);
    if (box) box.style.display = 'none';
  }
  hideTrackCtxMenu();
}

function stopEvent(ev) {
  if (!ev) return;
  if (typeof ev.preventDefault === 'function') ev.preventDefault();
  if (typeof ev.stopPropagation === 'function') ev.stopPropagation();
}

export function showCtxMenu(ev, marker) {
  stopEvent(ev);
  closeCtxMenu();
  if (!marker) return;
  ctxHandledByMarker = true;
  ctxTarget = marker;
  openMenu('waypoint', ev);
}

export function showCtxMenuTable(ev, index) {
  const marker = waypoints[Number(index)];
  if (!marker) return;
  showCtxMenu(ev, marker);
}

export function showMapCtxMenuAt(ev, latlng) {
  stopEvent(ev);
  closeCtxMenu();
  let ll = latlng;
  const m = objMap();
  if (!ll && m && ev) {
    try {
      ll = m.mouseEventToLatLng(ev);
    } catch (e) {
      ll = null;
    }
  }
  if (!ll) return;
  ctxLatLng = { lat: ll.lat, lng: ll.lng };
  ctxTarget = null;
  openMenu('map', ev);
}

// The map element's own right click, after any object had its turn.
function onMapContextMenu(e) {
  const ev = e && e.originalEvent;
  if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
  if (ctxHandledByMarker) {
    ctxHandledByMarker = false;
    return;
  }
  if (isOpen('waypoint')) return;
  const radius = TRACK_GRAB_RADIUS_PX;
  const hit = findTrackNearPoint(e.latlng, Number.isFinite(radius) ? radius : 8);
  if (hit && hit.track) {
    showTrackCtxMenuAt(ev, hit.track, e.latlng);
    return;
  }
  showMapCtxMenuAt(ev, e.latlng);
}

function listedWaypoint(marker) {
  return !!marker && waypoints.indexOf(marker) >= 0;
}

const COPY_FAILED = 'Координаты не скопированы';

// Says "Скопировано" once the clipboard has taken the text, never before.
function copyCoords(lat, lng) {
  const text = coordsText(lat, lng);
  const clip = window.navigator && window.navigator.clipboard;
  if (!clip || typeof clip.writeText !== 'function') {
    reportFailure(COPY_FAILED, new Error('буфер обмена недоступен'));
    return Promise.resolve(false);
  }
  return Promise.resolve(clip.writeText(text)).then(
    () => {
      showToast('Скопировано: ' + text);
      return true;
    },
    (e) => {
      reportFailure(COPY_FAILED, e);
      return false;
    }
  );
}

export function ctxAction(action) {
  closeCtxMenu();
  const marker = ctxTarget;
  if (!listedWaypoint(marker)) {
    showToast('Точка уже недоступна');
    return;
  }
  const m = objMap();
  const ll = marker.getLatLng();
  if (MAP_LINK_KINDS.includes(action)) {
    openWaypointMarkerMap(marker, action);
    return;
  }
  switch (action) {
    case 'props':
      showWptPopup(marker);
      break;
    case 'move':
      if (objectsLocked !== false) {
        showToast('🔒 Объекты заблокированы');
        break;
      }
      if (marker.dragging) marker.dragging.enable();
      if (m) m.panTo(ll);
      showToast('Перетащите точку в нужное место');
      break;
    case 'center':
      if (m) m.panTo(ll);
      break;
    case 'copy':
      copyCoords(ll.lat, ll.lng);
      break;
    case 'delete':
      deleteWaypoint(marker);
      break;
    default:
      break;
  }
}

// The A end of the road route being set up, once road routing has one.
function roadDraftFrom() {
  const routing = feature('roadRouting');
  return routing && routing.draft ? routing.draft.from : undefined;
}

function setRoadEndpoint(which, ll) {
  const field = document.getElementById(which === 'A' ? 'route-from-input' : 'route-to-input');
  const point = L.latLng(ll.lat, ll.lng);
  const routing = feature('roadRouting');
  if (routing && typeof routing.setDraftEnd === 'function') routing.setDraftEnd(which, point);
  if (field) field.value = coordsText(ll.lat, ll.lng);
  openModal('modal-routing');
}

export function ctxMapAction(action) {
  closeCtxMenu();
  const ll = ctxLatLng;
  if (!ll) return;
  const m = objMap();
  if (MAP_LINK_KINDS.includes(action)) {
    openMapAtLatLng(ll, action, 'точка на карте');
    return;
  }
  switch (action) {
    case 'add':
      addWaypoint(L.latLng(ll.lat, ll.lng));
      break;
    case 'center':
      if (m) m.panTo([ll.lat, ll.lng]);
      break;
    case 'copy':
      copyCoords(ll.lat, ll.lng);
      break;
    case 'measure':
      callFeature('ruler', 'startFrom', ll);
      break;
    case 'undo-route':
      removeLastRouteBuildPoint();
      break;
    case 'route-from':
      setRoadEndpoint('A', ll);
      showToast('Точка A выбрана');
      break;
    case 'route-to':
      setRoadEndpoint('B', ll);
      if (roadDraftFrom()) callFeature('roadRouting', 'calculateOsrmRoute');
      else showToast('Точка B выбрана. Укажите точку A');
      break;
    default:
      break;
  }
}

function insideMenus(target) {
  return !!(target && target.closest && target.closest('#ctx-menu, #ctx-menu-map, #ctx-menu-track'));
}

export function installContextMenus() {
  const d = document;
  if (!d || d._ovdCtxMenus) return;
  d._ovdCtxMenus = true;
  d.addEventListener(
    'contextmenu',
    () => {
      ctxHandledByMarker = false;
    },
    true
  );
  d.addEventListener(
    'mousedown',
    (e) => {
      if (!insideMenus(e.target)) closeCtxMenu();
    },
    true
  );
  for (const [id, act] of [
    ['ctx-menu', ctxAction],
    ['ctx-menu-map', ctxMapAction],
  ]) {
    const box = document.getElementById(id);
    if (!box) continue;
    box.addEventListener('click', (e) => {
      const item = e.target && e.target.closest ? e.target.closest('[data-ctx-action]') : null;
      if (item) act(item.getAttribute('data-ctx-action'));
    });
    box.addEventListener('contextmenu', (e) => e.preventDefault());
  }
  const m = objMap();
  if (m && !m._ovdCtxMenus) {
    m._ovdCtxMenus = true;
    m.on('contextmenu', onMapContextMenu);
  }
}
