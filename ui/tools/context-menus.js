// The right-click menus of waypoints and of the map (the track menu belongs
// to the track shape editor), their dispatch and their actions.

import * as page from './page.js';
import { openWaypointMarkerMap, openMapAtLatLng } from './external-maps.js';
import { hasFeature, callFeature } from '../shell/features.js';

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
    if (s.routeUndo) rows.push({ action: 'undo-route', label: 'Убрать последнюю точку маршрута', id: 'ctx-undo-route' });
    if (s.roadRouting) rows.push(SEP, { action: 'route-from', label: '🟢 Маршрут отсюда' }, { action: 'route-to', label: '🔴 Маршрут сюда' });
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
  get target() { return ctxTarget; },
  get latlng() { return ctxLatLng; },
  get handledByMarker() { return ctxHandledByMarker; },
};

function rowsHtml(rows) {
  return rows.map((r) => (r.sep ? '<div class="ctx-sep" role="separator"></div>'
    : '<button type="button" class="ctx-item' + (r.danger ? ' danger' : '') + '" role="menuitem" data-ctx-action="' + page.esc(r.action) + '"'
      + (r.id ? ' id="' + page.esc(r.id) + '"' : '') + '>' + page.esc(r.label) + '</button>')).join('');
}

function menuEl(menu) {
  return page.el(menu === 'waypoint' ? 'ctx-menu' : 'ctx-menu-map');
}

function routeUndoAvailable() {
  const d = page.get('currentRouteDraw');
  return !!(d && Array.isArray(d.points) && d.points.length);
}

export function roadRoutingAvailable() {
  return hasFeature('roadRouting');
}

function openMenu(menu, ev) {
  const box = menuEl(menu);
  if (!box) return;
  box.innerHTML = rowsHtml(menuRows(menu, { routeUndo: routeUndoAvailable(), roadRouting: roadRoutingAvailable() }));
  const w = page.win();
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
    const box = page.el(id);
    if (box) box.style.display = 'none';
  }
  page.call('hideTrackCtxMenu');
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
  const marker = page.list('waypoints')[Number(index)];
  if (!marker) return;
  showCtxMenu(ev, marker);
}

export function showMapCtxMenuAt(ev, latlng) {
  stopEvent(ev);
  closeCtxMenu();
  let ll = latlng;
  const m = page.getMap();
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
  const radius = page.get('TRACK_GRAB_RADIUS_PX');
  const hit = page.call('findTrackNearPoint', e.latlng, Number.isFinite(radius) ? radius : 8);
  if (hit && hit.track && page.has('showTrackCtxMenuAt')) {
    page.call('showTrackCtxMenuAt', ev, hit.track, e.latlng);
    return;
  }
  showMapCtxMenuAt(ev, e.latlng);
}

function listedWaypoint(marker) {
  return !!marker && page.list('waypoints').indexOf(marker) >= 0;
}

function copyCoords(lat, lng) {
  const text = coordsText(lat, lng);
  try {
    const clip = page.win().navigator && page.win().navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') Promise.resolve(clip.writeText(text)).catch(() => {});
  } catch (e) {
    /* a failure is ignored */
  }
  page.toast('Скопировано: ' + text);
}

export function ctxAction(action) {
  closeCtxMenu();
  const marker = ctxTarget;
  if (!listedWaypoint(marker)) {
    page.toast('Точка уже недоступна');
    return;
  }
  const m = page.getMap();
  const ll = marker.getLatLng();
  if (MAP_LINK_KINDS.includes(action)) {
    openWaypointMarkerMap(marker, action);
    return;
  }
  switch (action) {
    case 'props': page.call('showWptPopup', marker); break;
    case 'move':
      if (page.objectsLocked()) {
        page.toast('🔒 Объекты заблокированы');
        break;
      }
      if (marker.dragging) marker.dragging.enable();
      if (m) m.panTo(ll);
      page.toast('Перетащите точку в нужное место');
      break;
    case 'center': if (m) m.panTo(ll); break;
    case 'copy': copyCoords(ll.lat, ll.lng); break;
    case 'delete': page.call('deleteWaypoint', marker); break;
    default: break;
  }
}

function setRoadEndpoint(which, ll) {
  const field = page.el(which === 'A' ? 'route-from-input' : 'route-to-input');
  const point = page.leaflet() ? page.leaflet().latLng(ll.lat, ll.lng) : { lat: ll.lat, lng: ll.lng };
  page.setRoadEnd(which, point);
  if (field) field.value = coordsText(ll.lat, ll.lng);
  page.openModal('modal-routing');
}

export function ctxMapAction(action) {
  closeCtxMenu();
  const ll = ctxLatLng;
  if (!ll) return;
  const m = page.getMap();
  if (MAP_LINK_KINDS.includes(action)) {
    openMapAtLatLng(ll, action, 'точка на карте');
    return;
  }
  switch (action) {
    case 'add': page.call('addWaypoint', page.leaflet() ? page.leaflet().latLng(ll.lat, ll.lng) : ll); break;
    case 'center': if (m) m.panTo([ll.lat, ll.lng]); break;
    case 'copy': copyCoords(ll.lat, ll.lng); break;
    case 'measure':
      callFeature('ruler', 'startFrom', ll);
      break;
    case 'undo-route': page.call('removeLastRouteBuildPoint'); break;
    case 'route-from':
      setRoadEndpoint('A', ll);
      page.toast('Точка A выбрана');
      break;
    case 'route-to':
      setRoadEndpoint('B', ll);
      if (page.get('routeFromLatLng')) page.call('calculateOsrmRoute');
      else page.toast('Точка B выбрана. Укажите точку A');
      break;
    default: break;
  }
}

function insideMenus(target) {
  return !!(target && target.closest && target.closest('#ctx-menu, #ctx-menu-map, #ctx-menu-track'));
}

export function installContextMenus() {
  const d = page.doc();
  if (!d || d._ovdCtxMenus) return;
  d._ovdCtxMenus = true;
  d.addEventListener('contextmenu', () => { ctxHandledByMarker = false; }, true);
  d.addEventListener('mousedown', (e) => { if (!insideMenus(e.target)) closeCtxMenu(); }, true);
  for (const [id, act] of [['ctx-menu', ctxAction], ['ctx-menu-map', ctxMapAction]]) {
    const box = page.el(id);
    if (!box) continue;
    box.addEventListener('click', (e) => {
      const item = e.target && e.target.closest ? e.target.closest('[data-ctx-action]') : null;
      if (item) act(item.getAttribute('data-ctx-action'));
    });
    box.addEventListener('contextmenu', (e) => e.preventDefault());
  }
  const m = page.getMap();
  if (m && !m._ovdCtxMenus) {
    m._ovdCtxMenus = true;
    m.on('contextmenu', onMapContextMenu);
  }
}
