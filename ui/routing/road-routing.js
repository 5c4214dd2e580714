// Road routing: a start A and a finish B from the window's fields, map
// picks, search results or the map menu; the router's routes with their
// alternatives drawn, listed in the window "Маршрут по дорогам" and turned
// into tracks on request. Routes live only in the page.

import * as R from './routing-model.js';
import { request } from '../shell/request.js';
import {
  areaPickActive,
  cancelAreaPick,
  editMode,
  makeTrack,
  openWindow as openPageWindow,
  pageMap,
  showWorkObjects,
  toHandMode,
  workObjectsHidden,
} from '../search/page.js';
import { hostConfig } from '../shell/bridge.js';
import { safeCssColor } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { closeModal, startDrag } from '../shell/windows.js';
import { countOf } from '../shell/ru-format.js';
import { callFeature, hasFeature } from '../shell/features.js';

const PUBLIC_OSRM = 'https://router.project-osrm.org';
const COLOR_A = '#2fb36b';
const COLOR_B = '#df4a4a';

export const osrmState = { items: [], activeId: null, nextId: 1 };

// The draft and the pick, published below under the names the rest of the
// page uses.
const D = { from: null, to: null, layer: null, suppressed: false, pick: null, justPicked: false };
// Every request takes a number; a newer request, a clear or a reset passes
// the older ones, and their answers are dropped.
const Q = { seq: 0, abort: null };

const el = (id) => document.getElementById(id);

function color(v, fallback) {
  return safeCssColor(v, fallback);
}

function osrmBase() {
  return hostConfig().osrmBase || PUBLIC_OSRM;
}

function settingColor() {
  const input = el('setting-color-osrm');
  return color(input && input.value, R.DEFAULT_OSRM_COLOR);
}

function windowOpen() {
  const w = el('modal-routing');
  return !!(w && w.classList.contains('open'));
}

function openWindow() {
  openPageWindow('modal-routing');
}

// --- flags and layers -------------------------------------------------------

function flagIcon(which, draft) {
  const c = which === 'A' ? COLOR_A : COLOR_B;
  const caption = which === 'A' ? 'СТАРТ' : 'ФИНИШ';
  return L.divIcon({
    className: 'osrm-flag-icon',
    html:
      '<div class="osrm-flag' +
      (draft ? ' osrm-flag-draft' : '') +
      '" style="--osrm-c:' +
      c +
      '">' +
      '<div class="osrm-pin"><span>' +
      which +
      '</span></div><div class="osrm-caption">' +
      caption +
      '</div></div>',
    iconSize: [88, 34],
    iconAnchor: [15, 30],
  });
}

function flagMarker(which, p, draft, label) {
  const m = L.marker([p.lat, p.lng], {
    icon: flagIcon(which, draft),
    interactive: !draft,
    keyboard: false,
    zIndexOffset: which === 'A' ? 1200 : 1210,
  });
  if (!draft) {
    m.bindTooltip((which === 'A' ? 'Старт: ' : 'Финиш: ') + escapeHtml(label), { direction: 'top', offset: [0, -24] });
  }
  return m;
}

function hidden(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, configurable: true, enumerable: false });
}

function ensureOsrmRouteLayers(r) {
  if (r.routeLayer) return;
  const outline = L.polyline(r.coords, { color: '#102844', weight: 8, opacity: 0.6, interactive: false });
  const line = L.polyline(r.coords, {
    color: color(r.color, R.DEFAULT_OSRM_COLOR),
    weight: 4,
    opacity: 0.9,
    interactive: false,
  });
  hidden(r, 'outlineLayer', outline);
  hidden(r, 'lineLayer', line);
  hidden(r, 'routeLayer', L.layerGroup([outline, line]));
  hidden(
    r,
    'markersLayer',
    L.layerGroup([flagMarker('A', r.fromLatLng, false, r.fromLabel), flagMarker('B', r.toLatLng, false, r.toLabel)])
  );
}

function draftShown() {
  const m = pageMap();
  return !!(D.layer && m && m.hasLayer(D.layer));
}

function syncOsrmRouteLayer(r) {
  const m = pageMap();
  if (!m) return;
  ensureOsrmRouteLayers(r);
  if (!r.routeLayer) return;
  const st = R.routeStyles(R.routeState(r, osrmState.activeId));
  r.outlineLayer.setStyle(st.outline);
  r.lineLayer.setStyle({ ...st.line, color: color(r.color, R.DEFAULT_OSRM_COLOR) });
  const hiddenAll = workObjectsHidden();
  if (r.visible && !hiddenAll) {
    if (!m.hasLayer(r.routeLayer)) m.addLayer(r.routeLayer);
  } else if (m.hasLayer(r.routeLayer)) m.removeLayer(r.routeLayer);
  const flags = r.visible && r.id === osrmState.activeId && !draftShown() && !hiddenAll;
  if (flags && !m.hasLayer(r.markersLayer)) m.addLayer(r.markersLayer);
  if (!flags && m.hasLayer(r.markersLayer)) m.removeLayer(r.markersLayer);
  if (r.visible && r.id === osrmState.activeId && m.hasLayer(r.routeLayer)) {
    r.outlineLayer.bringToFront();
    r.lineLayer.bringToFront();
  }
}

function restyleAll() {
  for (const r of osrmState.items) syncOsrmRouteLayer(r);
}

function updateDraftNote() {
  const note = el('route-draft-status');
  if (note) note.hidden = !(osrmState.items.length && !D.suppressed && (D.from || D.to));
}

export function syncOsrmDraftEndpoints() {
  const m = pageMap();
  if (m) {
    if (!D.layer) D.layer = L.layerGroup();
    D.layer.clearLayers();
    if (D.suppressed || (!D.from && !D.to)) {
      if (m.hasLayer(D.layer)) m.removeLayer(D.layer);
    } else {
      if (D.from && D.to) {
        L.polyline(
          [
            [D.from.lat, D.from.lng],
            [D.to.lat, D.to.lng],
          ],
          {
            color: '#6f829a',
            weight: 2,
            opacity: 0.8,
            dashArray: '5 7',
            interactive: false,
          }
        ).addTo(D.layer);
      }
      if (D.from) flagMarker('A', D.from, true).addTo(D.layer);
      if (D.to) flagMarker('B', D.to, true).addTo(D.layer);
      if (!workObjectsHidden() && !m.hasLayer(D.layer)) m.addLayer(D.layer);
    }
  }
  restyleAll();
  updateDraftNote();
}

// --- the window -------------------------------------------------------------

function activeRoute() {
  return osrmState.items.find((r) => r.id === osrmState.activeId) || null;
}

export function updateRoutingInfo() {
  const r = activeRoute();
  const show = !!(r && r.visible);
  const set = (id, text) => {
    const e = el(id);
    if (e) e.textContent = text;
  };
  set('routing-distance', show ? (r.distance / 1000).toFixed(1) + ' км' : '—');
  set('routing-duration', show ? R.formatOsrmDuration(r.duration) : '—');
  set('routing-speed', show ? R.speedText(r.distance, r.duration) + ' км/ч' : '—');
  const box = el('routing-info');
  if (box) box.hidden = !show;
}

function routeItemHtml(r) {
  const active = r.id === osrmState.activeId;
  return (
    '<div class="routing-route' +
    (active ? ' active' : '') +
    '" data-id="' +
    r.id +
    '">' +
    '<div class="routing-route-head" data-act="select"><span class="routing-dot" style="background:' +
    color(r.color, R.DEFAULT_OSRM_COLOR) +
    '"></span>' +
    '<span class="routing-route-name">' +
    escapeHtml(r.name) +
    '</span></div>' +
    '<div class="routing-route-line">' +
    escapeHtml(R.routeSummary(r)) +
    ' · ' +
    (r.visible ? '<span>видим</span>' : '<span class="routing-hidden">скрыт</span>') +
    '</div>' +
    '<div class="routing-route-btns">' +
    '<button type="button" class="btn-secondary btn-sm routing-route-btn" data-act="toggle">' +
    (r.visible ? 'Скрыть' : 'Показать') +
    '</button>' +
    '<button type="button" class="btn-secondary btn-sm routing-route-btn" data-act="center">Центр</button>' +
    '<button type="button" class="btn-secondary btn-sm routing-route-btn" data-act="track">В треки</button>' +
    '<button type="button" class="btn-danger btn-sm routing-route-btn" data-act="delete">Удалить</button>' +
    '</div></div>'
  );
}

export function renderOsrmRouteList() {
  const host = el('routing-list');
  if (!host) return;
  host.innerHTML = osrmState.items.length
    ? osrmState.items.map(routeItemHtml).join('')
    : '<div class="routing-empty">Маршрутов пока нет. Постройте первый A→B маршрут.</div>';
}

function refresh() {
  restyleAll();
  updateRoutingInfo();
  renderOsrmRouteList();
  updateDraftNote();
}

export function fitOsrmRouteOnMap(r) {
  const m = pageMap();
  if (!m || !r || r.coords.length < 2) return;
  const bounds = L.latLngBounds(r.coords).pad(0.05);
  const mapRect = m.getContainer().getBoundingClientRect();
  const win = el('modal-routing-win');
  const winRect = windowOpen() && win ? win.getBoundingClientRect() : null;
  m.fitBounds(bounds, R.fitPadding(mapRect, winRect));
}

// --- picking ----------------------------------------------------------------

function updatePickUi() {
  const hint = el('route-pick-hint');
  const text = el('route-pick-hint-text');
  if (hint) {
    hint.classList.toggle('open', !!D.pick);
    hint.style.setProperty('--route-pick-color', D.pick === 'B' ? COLOR_B : COLOR_A);
  }
  if (text && D.pick) text.textContent = D.pick === 'A' ? 'Выберите СТАРТ на карте' : 'Выберите ФИНИШ на карте';
  const a = el('route-pick-a');
  const b = el('route-pick-b');
  if (a) a.classList.toggle('active', D.pick === 'A');
  if (b) b.classList.toggle('active', D.pick === 'B');
  const m = pageMap();
  if (m && m.getContainer) {
    const c = m.getContainer();
    c.classList.toggle('route-picking', !!D.pick);
    if (D.pick) c.style.cursor = 'crosshair';
    else if (editMode() === 'hand') c.style.cursor = '';
  }
}

export function startRoutePick(point) {
  // A track or route being drawn keeps the map's clicks: it is brought forward instead.
  if (callFeature('modes', 'focusActiveGeometrySession')) return false;
  if (areaPickActive()) cancelAreaPick();
  showWorkObjects();
  toHandMode();
  D.pick = point === 'B' ? 'B' : 'A';
  syncOsrmDraftEndpoints();
  updatePickUi();
  showToast(D.pick === 'A' ? 'Укажите старт маршрута' : 'Укажите финиш маршрута');
  return true;
}

function setEndpoint(which, p, label) {
  const point = { lat: Number(p.lat), lng: Number(p.lng !== undefined ? p.lng : p.lon) };
  const input = el(which === 'A' ? 'route-from-input' : 'route-to-input');
  if (which === 'A') D.from = point;
  else D.to = point;
  if (input) input.value = label ? String(label) : R.latLngText(point);
  D.suppressed = false;
}

export function routePickAt(latlng, label) {
  if (!D.pick || !latlng) return false;
  const which = D.pick;
  D.justPicked = true;
  setTimeout(() => (D.justPicked = false), 0);
  setEndpoint(which, latlng, label);
  if (which === 'A' && !D.to) {
    D.pick = 'B';
    showToast('Старт выбран. Теперь укажите финиш');
  } else {
    D.pick = null;
    showToast(which === 'A' ? 'Старт маршрута обновлён' : 'Старт и финиш выбраны');
  }
  updatePickUi();
  syncOsrmDraftEndpoints();
  return true;
}

export function cancelRoutePick(show) {
  if (!D.pick) return false;
  D.pick = null;
  updatePickUi();
  if (show) showToast('Выбор точки маршрута отменён');
  return true;
}

export function swapRouteEndpoints() {
  [D.from, D.to] = [D.to, D.from];
  const a = el('route-from-input');
  const b = el('route-to-input');
  if (a && b) [a.value, b.value] = [b.value, a.value];
  if (D.from || D.to) D.suppressed = false;
  syncOsrmDraftEndpoints();
  if (D.from || D.to) {
    showToast(
      osrmState.items.length
        ? 'Старт и финиш обменены — нажмите «Построить», чтобы обновить маршрут'
        : 'Старт и финиш обменены'
    );
  }
}

export function resetOsrmEndpointDraft() {
  Q.seq += 1;
  if (Q.abort) Q.abort.abort();
  Q.abort = null;
  D.from = null;
  D.to = null;
  D.suppressed = false;
  const a = el('route-from-input');
  const b = el('route-to-input');
  if (a) a.value = '';
  if (b) b.value = '';
  cancelRoutePick(false);
  syncOsrmDraftEndpoints();
}

export function getOsrmDraftTemporaryLayer() {
  return D.layer && (D.from || D.to) ? D.layer : null;
}

// --- endpoints and the request ----------------------------------------------

// A stored point wins (clicks and search results are more exact than their
// labels); coordinates typed as "lat, lng" are taken as they are; anything
// else is geocoded and the field rewritten with the place it found.
export async function resolveEndpoint(input, stored, signal) {
  if (stored) return stored;
  const text = input ? input.value.trim() : '';
  if (!text) return null;
  const typed = R.parseLatLngField(text);
  if (typed) return typed;
  if (!hasFeature('search')) return null;
  try {
    const hits = await callFeature('search', 'geocode', text, 1, { signal });
    const hit = Array.isArray(hits) ? hits[0] : null;
    if (!hit || !Number.isFinite(Number(hit.lat)) || !Number.isFinite(Number(hit.lon))) return null;
    if (signal && signal.aborted) return null;
    if (input) input.value = R.geocodedLabel(hit);
    return { lat: Number(hit.lat), lng: Number(hit.lon) };
  } catch (e) {
    if (!(signal && signal.aborted)) console.warn('Road routing: the address was not geocoded:', e);
    return null;
  }
}

function labelOf(input, p) {
  const t = input ? input.value.trim() : '';
  return t || R.latLngText(p);
}

export async function calculateOsrmRoute() {
  Q.seq += 1;
  const seq = Q.seq;
  if (Q.abort) Q.abort.abort();
  const ctrl = new AbortController();
  Q.abort = ctrl;
  const fromInput = el('route-from-input');
  const toInput = el('route-to-input');
  const [from, to] = await Promise.all([
    resolveEndpoint(fromInput, D.from, ctrl.signal),
    resolveEndpoint(toInput, D.to, ctrl.signal),
  ]);
  if (seq !== Q.seq) return;
  if (!from || !to) {
    showToast('Укажите обе точки маршрута');
    return;
  }
  D.from = from;
  D.to = to;
  cancelRoutePick(false);
  D.suppressed = false;
  showWorkObjects();
  syncOsrmDraftEndpoints();
  showToast('Строим маршрут...');
  let answer;
  try {
    answer = (
      await request(R.OSRM, R.osrmUrl(osrmBase(), from, to), { read: 'json', strict: true, signal: ctrl.signal })
    ).reply;
  } catch (e) {
    if (seq !== Q.seq || (e && e.cancelled)) return;
    console.error('road route:', e && e.message ? e.message : e);
    showToast('Ошибка запроса маршрута');
    return;
  } finally {
    if (Q.abort === ctrl) Q.abort = null;
  }
  if (seq !== Q.seq) return;
  const built = R.routesFromAnswer(answer, {
    nextId: osrmState.nextId,
    fromLabel: labelOf(fromInput, from),
    toLabel: labelOf(toInput, to),
    from,
    to,
    color: settingColor(),
  });
  if (!built) {
    showToast('Маршрут не найден');
    return;
  }
  osrmState.nextId = built.nextId;
  osrmState.items = built.routes.concat(osrmState.items);
  for (const r of built.routes) ensureOsrmRouteLayers(r);
  osrmState.activeId = built.routes[0].id;
  D.suppressed = true;
  syncOsrmDraftEndpoints();
  refresh();
  fitOsrmRouteOnMap(built.routes[0]);
  showToast(
    built.routes.length > 1
      ? '✓ Построено ' + countOf(built.routes.length, ['вариант', 'варианта', 'вариантов']) + ' маршрута'
      : '✓ Маршрут построен'
  );
}

export function setRoutePoint(point, lat, lon, name) {
  const which = point === 'B' ? 'B' : 'A';
  setEndpoint(which, { lat, lng: lon }, name);
  openWindow();
  const list = el('search-results');
  if (list) list.classList.remove('has-results');
  syncOsrmDraftEndpoints();
  if (D.from && D.to) {
    cancelRoutePick(false);
    calculateOsrmRoute();
  } else if (which === 'A') {
    startRoutePick('B');
    showToast('Старт задан. Укажите финиш на карте');
  } else {
    showToast('Финиш задан: ' + name);
  }
}

// --- the list's actions -----------------------------------------------------

function routeById(id) {
  return osrmState.items.find((r) => r.id === Number(id)) || null;
}

export function selectOsrmRoute(id, opts = {}) {
  const r = routeById(id);
  if (!r) return;
  osrmState.activeId = r.id;
  refresh();
  if (opts.fit !== false) fitOsrmRouteOnMap(r);
}

export function centerOsrmRoute(id) {
  selectOsrmRoute(id, { fit: true });
}

export function toggleOsrmRouteVisible(id) {
  const r = routeById(id);
  if (!r) return;
  r.visible = !r.visible;
  if (!r.visible && osrmState.activeId === r.id) osrmState.activeId = R.nextActive(osrmState.items, r.id);
  else if (r.visible && osrmState.activeId === null) osrmState.activeId = r.id;
  refresh();
}

export function removeOsrmRouteObject(r) {
  const i = osrmState.items.indexOf(r);
  if (i < 0) return false;
  const m = pageMap();
  if (m && r.routeLayer && m.hasLayer(r.routeLayer)) m.removeLayer(r.routeLayer);
  if (m && r.markersLayer && m.hasLayer(r.markersLayer)) m.removeLayer(r.markersLayer);
  osrmState.items.splice(i, 1);
  if (osrmState.activeId === r.id) osrmState.activeId = R.nextActive(osrmState.items, r.id);
  return true;
}

export function deleteOsrmRoute(id) {
  const r = routeById(id);
  if (!r || !removeOsrmRouteObject(r)) return;
  if (!osrmState.items.length && (D.from || D.to)) D.suppressed = false;
  syncOsrmDraftEndpoints();
  refresh();
}

export function clearOsrmRoute() {
  for (const r of osrmState.items.slice()) removeOsrmRouteObject(r);
  osrmState.activeId = null;
  resetOsrmEndpointDraft();
  refresh();
}

export function saveOsrmRouteAsTrack(id) {
  const r = routeById(id);
  if (!r) return null;
  const t = makeTrack(
    r.coords.map((c) => ({ lat: c[0], lng: c[1] })),
    r.name,
    {
      color: r.color,
      width: 4,
      pointSize: 0,
    }
  );
  if (!t) return null;
  showToast('Маршрут сохранён как трек');
  return t;
}

export function syncOsrmWaypointReferences(marker, oldName) {
  if (!marker) return;
  const data = marker.wpData || {};
  const name = String(data.name === null || data.name === undefined ? '' : data.name).trim();
  if (!name) return;
  const ll = typeof marker.getLatLng === 'function' ? marker.getLatLng() : { lat: data.lat, lng: data.lng };
  const wpt = { lat: ll.lat, lng: ll.lng };
  const a = el('route-from-input');
  const b = el('route-to-input');
  if (a && R.endMatches(D.from, a.value, wpt, oldName, name)) a.value = name;
  if (b && R.endMatches(D.to, b.value, wpt, oldName, name)) b.value = name;
  if (R.renameRouteEnds(osrmState.items, wpt, oldName, name)) {
    for (const r of osrmState.items) {
      if (r.markersLayer) {
        const [fa, fb] = r.markersLayer.getLayers();
        if (fa && fa.setTooltipContent) fa.setTooltipContent('Старт: ' + escapeHtml(r.fromLabel));
        if (fb && fb.setTooltipContent) fb.setTooltipContent('Финиш: ' + escapeHtml(r.toLabel));
      }
    }
    renderOsrmRouteList();
  }
}

function onListClick(e) {
  const item = e.target.closest && e.target.closest('.routing-route');
  const act = e.target.closest && e.target.closest('[data-act]');
  if (!item || !act) return;
  const id = Number(item.dataset.id);
  switch (act.dataset.act) {
    case 'select':
      selectOsrmRoute(id);
      break;
    case 'toggle':
      toggleOsrmRouteVisible(id);
      break;
    case 'center':
      centerOsrmRoute(id);
      break;
    case 'track':
      saveOsrmRouteAsTrack(id);
      break;
    case 'delete':
      deleteOsrmRoute(id);
      break;
    default:
      break;
  }
}

export function mountRouting() {
  const win = el('modal-routing');
  if (!win || win.dataset.bound) return false;
  win.dataset.bound = '1';
  const on = (id, type, fn) => {
    const e = el(id);
    if (e) e.addEventListener(type, fn);
  };
  on('route-pick-a', 'click', () => startRoutePick('A'));
  on('route-pick-b', 'click', () => startRoutePick('B'));
  on('route-swap', 'click', () => swapRouteEndpoints());
  on('route-build', 'click', () => calculateOsrmRoute());
  on('route-clear', 'click', () => clearOsrmRoute());
  on('routing-list', 'click', onListClick);
  on('routing-close', 'click', () => closeModal('modal-routing'));
  on('route-from-input', 'input', () => {
    D.from = null;
    D.suppressed = false;
    syncOsrmDraftEndpoints();
  });
  on('route-to-input', 'input', () => {
    D.to = null;
    D.suppressed = false;
    syncOsrmDraftEndpoints();
  });
  for (const id of ['route-from-input', 'route-to-input']) {
    on(id, 'keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        calculateOsrmRoute();
      }
    });
  }
  const header = win.querySelector('.modal-header');
  if (header) header.addEventListener('mousedown', (e) => startDrag(e, 'modal-routing-win'));
  const m = pageMap();
  if (m) {
    m.on('click', (e) => {
      if (D.pick && !D.justPicked) routePickAt(e.latlng);
    });
  }
  refresh();
  return true;
}

// An end of the road route (A or B) set from outside the routing window:
// the map menu.
function setDraftEnd(which, v) {
  const point = v ? { lat: Number(v.lat), lng: Number(v.lng) } : null;
  if (which === 'B') D.to = point;
  else D.from = point;
  D.suppressed = false;
  syncOsrmDraftEndpoints();
}

export const OvRoadRouting = Object.freeze({
  state: osrmState,
  draft: D,
  calculateOsrmRoute,
  clearOsrmRoute,
  setRoutePoint,
  startRoutePick,
  routePickAt,
  cancelRoutePick,
  swapRouteEndpoints,
  resetOsrmEndpointDraft,
  getOsrmDraftTemporaryLayer,
  removeOsrmRouteObject,
  syncOsrmWaypointReferences,
  selectOsrmRoute,
  centerOsrmRoute,
  toggleOsrmRouteVisible,
  deleteOsrmRoute,
  saveOsrmRouteAsTrack,
  resolveEndpoint,
  fitOsrmRouteOnMap,
  mount: mountRouting,
  setDraftEnd,
});

Object.assign(window, {
  osrmState,
  OSRM_ROUTE_COLORS: R.OSRM_ROUTE_COLORS,
  calculateOsrmRoute,
  clearOsrmRoute,
  setRoutePoint,
  startRoutePick,
  routePickAt,
  cancelRoutePick,
  swapRouteEndpoints,
  resetOsrmEndpointDraft,
  getOsrmDraftTemporaryLayer,
  removeOsrmRouteObject,
  syncOsrmWaypointReferences,
  selectOsrmRoute,
  centerOsrmRoute,
  toggleOsrmRouteVisible,
  deleteOsrmRoute,
  saveOsrmRouteAsTrack,
  resolveEndpoint,
  buildOsrmRouteName: R.buildOsrmRouteName,
  shortRouteLabel: R.shortRouteLabel,
  formatOsrmDuration: R.formatOsrmDuration,
  ensureOsrmRouteLayers,
  syncOsrmRouteLayer,
  syncOsrmDraftEndpoints,
  renderOsrmRouteList,
  updateRoutingInfo,
  fitOsrmRouteOnMap,
});
// The map menu and the objects' editors set and read these by name.
const prop = (name, get, set) => Object.defineProperty(window, name, { get, set, configurable: true });
prop(
  'routePickMode',
  () => D.pick,
  (v) => {
    D.pick = v === 'A' || v === 'B' ? v : null;
    updatePickUi();
  }
);
prop(
  'routeFromLatLng',
  () => D.from,
  (v) => setDraftEnd('A', v)
);
prop(
  'routeToLatLng',
  () => D.to,
  (v) => setDraftEnd('B', v)
);
prop('osrmDraftLayer', () => D.layer, undefined);
prop(
  'osrmDraftSuppressed',
  () => D.suppressed,
  (v) => {
    D.suppressed = !!v;
  }
);
