// The toolbar's search box: typed coordinates, the offline places and
// addresses of the downloaded maps and the online geocoders at once, the
// recent places, and the "A", "B" and "+" actions of every row. Only the
// newest search may write into the list: each one takes a number, and an
// answer whose number has been passed is dropped (its requests are aborted).

import { OvCoords } from '../ov-coords.js';
import * as M from './search-model.js';
import { km as kmBetweenPoints } from '../voice/places-model.js';
import { addWaypointAt, mapCentre, pageMap } from './page.js';
import { appInvoke, hostConfig, isAppRuntime } from '../shell/bridge.js';
import { ovdStorageGet, ovdStorageSet, safeNum } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { callFeature, feature } from '../shell/features.js';
import { request } from '../shell/request.js';

const PUBLIC_HOSTS = {
  photonBase: 'https://photon.komoot.io',
  nominatimBase: 'https://nominatim.openstreetmap.org',
};

const S = {
  searchTimeout: null,
  searchSeq: 0,
  searchMarker: null,
  abort: null,
  rows: [],
  bound: false,
};

const el = (id) => document.getElementById(id);

function inApp() {
  return isAppRuntime();
}

function num(v) {
  return safeNum(v);
}

function hosts() {
  const cfg = hostConfig();
  return {
    photonBase: cfg.photonBase || PUBLIC_HOSTS.photonBase,
    nominatimBase: cfg.nominatimBase || PUBLIC_HOSTS.nominatimBase,
  };
}

// Every change of the field and every search passes the older answers.
function supersede() {
  S.searchSeq += 1;
  if (S.abort) S.abort.abort(new Error('поиск заменён новым'));
  S.abort = null;
  return S.searchSeq;
}

// One geocoder request on the page's road: {status, ok, reply}.
export function geocodeFetch(url, signal) {
  const kind = String(url).startsWith(hosts().nominatimBase) ? M.NOMINATIM : M.PHOTON;
  return request(kind, url, { read: 'json', signal });
}

// opts: signal (the caller's abort), lane (a newer geocoding of the lane ends this one).
export function geocode(query, limit = 5, opts = {}) {
  return M.geocodeWith({ ...hosts(), centre: mapCentre(), signal: opts.signal, lane: opts.lane }, query, limit);
}

function list() {
  return el('search-results');
}

function showList(on) {
  const l = list();
  if (l) l.classList.toggle('has-results', !!on);
}

function hideResults() {
  showList(false);
}

function statusLine(text, err) {
  const l = list();
  S.rows = [];
  if (!l) return;
  l.innerHTML = '<div class="search-status' + (err ? ' search-status-err' : '') + '">' + escapeHtml(text) + '</div>';
  showList(true);
}

function rowHtml(it) {
  const zoom = it.zoom === undefined || it.zoom === null ? 15 : num(it.zoom);
  const tag = it.coords
    ? '<span class="search-tag">координаты</span>'
    : it.local
      ? '<span class="search-tag">на карте</span>'
      : '';
  return (
    '<div class="search-result-item" data-lat="' +
    num(it.lat) +
    '" data-lon="' +
    num(it.lon) +
    '" data-name="' +
    escapeHtml(it.name) +
    '" data-zoom="' +
    zoom +
    '"><span class="search-result-pin">📍</span><div class="search-result-text">' +
    '<div class="search-result-name">' +
    escapeHtml(it.name) +
    tag +
    '</div>' +
    (it.rest ? '<div class="search-result-rest">' + escapeHtml(it.rest) + '</div>' : '') +
    '</div><span class="search-result-actions">' +
    '<button type="button" class="search-act" data-act="A" title="Маршрут отсюда">A</button>' +
    '<button type="button" class="search-act" data-act="B" title="Маршрут сюда">B</button>' +
    '<button type="button" class="search-act" data-act="wpt" title="Добавить точку">+</button>' +
    '</span></div>'
  );
}

export function renderSearchItems(listEl, rows, footer) {
  const target = listEl || list();
  if (!target) return;
  const items = Array.isArray(rows) ? rows : [];
  if (target === list()) S.rows = items.slice();
  target.innerHTML =
    items.map(rowHtml).join('') +
    (footer ? '<div class="search-status search-status-more">' + escapeHtml(footer) + '</div>' : '');
  if (target === list()) showList(true);
}

export function searchResultArgs(node) {
  const row = node && typeof node.closest === 'function' ? node.closest('.search-result-item') : null;
  if (!row) return null;
  return [Number(row.dataset.lat), Number(row.dataset.lon), row.dataset.name || ''];
}

function rowZoom(node) {
  const row = node && node.closest ? node.closest('.search-result-item') : null;
  const z = row ? Number(row.dataset.zoom) : NaN;
  return Number.isFinite(z) && z > 0 ? z : 15;
}

export function recentPlaces() {
  let text = null;
  text = ovdStorageGet(M.OVD_RECENT_KEY);
  return text ? M.readRecent(text) : [];
}

export function rememberRecentPlace(lat, lon, name, zoom) {
  const next = M.withRecent(recentPlaces(), lat, lon, name, zoom);
  if (!next) return;
  // A full or closed storage only loses the list.
  ovdStorageSet(M.OVD_RECENT_KEY, JSON.stringify(next));
}

export function showRecentPlaces() {
  const places = recentPlaces();
  const l = list();
  if (!places.length || !l) return false;
  const c = mapCentre();
  const rows = places.map((p) => ({
    lat: p.lat,
    lon: p.lon,
    name: p.name,
    zoom: p.zoom,
    rest: c ? M.distanceText(kmBetween(c, p)) + ' от центра карты' : '',
  }));
  renderSearchItems(l, rows);
  l.insertAdjacentHTML('afterbegin', '<div class="search-heading">Недавние</div>');
  showList(true);
  return true;
}

function kmBetween(a, b) {
  return kmBetweenPoints(a.lat, a.lon, b.lat, b.lon);
}

function markerColor() {
  return '#4a8adf';
}

export function goToSearchResult(lat, lon, name, zoom = 15) {
  const z = Number.isFinite(Number(zoom)) && Number(zoom) > 0 ? Number(zoom) : 15;
  rememberRecentPlace(lat, lon, name, z);
  const m = pageMap();
  if (S.searchMarker && m) m.removeLayer(S.searchMarker);
  S.searchMarker = null;
  if (m) {
    const c = markerColor();
    const icon = L.divIcon({
      className: 'search-marker',
      html: '<div class="search-marker-dot" style="background:' + c + ';box-shadow:0 0 10px 3px ' + c + '88"></div>',
      iconSize: [20, 20],
      iconAnchor: [10, 10],
    });
    S.searchMarker = L.marker([lat, lon], { icon }).addTo(m);
    S.searchMarker
      .bindPopup('<b>' + escapeHtml(name) + '</b><br>' + Number(lat).toFixed(5) + ', ' + Number(lon).toFixed(5))
      .openPopup();
    m.flyTo([lat, lon], z, { duration: 1 });
  }
  hideResults();
  showToast('✓ ' + name);
}

export function addWaypointFromSearch(lat, lon, name) {
  addWaypointAt(L.latLng(lat, lon), name);
  hideResults();
  showToast('Точка добавлена: ' + name);
}

export function clearSearch() {
  clearTimeout(S.searchTimeout);
  S.searchTimeout = null;
  supersede();
  const input = el('search-input');
  if (input) input.value = '';
  const l = list();
  if (l) l.innerHTML = '';
  S.rows = [];
  hideResults();
  const clear = el('search-clear');
  if (clear) clear.hidden = true;
  const m = pageMap();
  if (S.searchMarker && m) m.removeLayer(S.searchMarker);
  S.searchMarker = null;
}

export function toggleSearch() {
  const input = el('search-input');
  if (!input) return;
  if (document.activeElement === input) {
    input.blur();
    clearSearch();
  } else {
    input.focus();
  }
}

function delay(ms, value) {
  return new Promise((r) => setTimeout(() => r(value), ms));
}

async function offlinePlaces(q) {
  try {
    const P = feature('voiceSearch');
    if (!P || typeof P.searchLocal !== 'function') return [];
    const r = await P.searchLocal(q, { limit: 4 });
    return Array.isArray(r) ? r : [];
  } catch (e) {
    console.warn('Offline places not searched:', e);
    return [];
  }
}

// The first search after start may build an index for seconds: it is not
// waited for, the next search finds the index ready.
function offlineAddresses(q) {
  if (!inApp()) return Promise.resolve([]);
  const c = mapCentre() || { lat: 0, lon: 0 };
  let call;
  try {
    call = appInvoke('ovmaps_address_search', { query: q, lat: c.lat, lon: c.lon });
  } catch (e) {
    return Promise.resolve([]);
  }
  const answer = Promise.resolve(call).then(
    (r) => (Array.isArray(r) ? r : []),
    (e) => {
      console.warn('address search:', e);
      return [];
    }
  );
  return Promise.race([answer, delay(M.ADDRESS_RACE_MS, [])]);
}

export async function nominatimSearch(query) {
  const q = String(query === null || query === undefined ? '' : query).trim();
  const seq = supersede();
  const ctrl = new AbortController();
  S.abort = ctrl;
  showList(true);
  const pt = OvCoords.parse(q);
  if (pt) {
    renderSearchItems(list(), [M.coordRow(pt)]);
    return;
  }
  statusLine('Поиск...');
  const places = offlinePlaces(q);
  const addresses = offlineAddresses(q);
  const online = geocode(q, 5, { signal: ctrl.signal, lane: 'search' }).then(
    (items) => ({ ok: true, items }),
    (error) => ({ ok: false, error })
  );
  const [p, a] = await Promise.all([places, addresses]);
  if (seq !== S.searchSeq) return;
  let rows = M.offlineRows(a, p);
  if (rows.length) renderSearchItems(list(), rows, 'Ищу в интернете…');
  const got = await online;
  if (seq !== S.searchSeq) return;
  if (S.abort === ctrl) S.abort = null;
  if (got.ok) rows = M.mergeOnline(rows, got.items);
  if (!rows.length) {
    if (got.ok) statusLine('Ничего не найдено');
    else {
      console.warn('geocode:', got.error && got.error.message ? got.error.message : got.error);
      statusLine('Нет связи с сервисом поиска, а на скачанных картах такого названия нет.', true);
    }
    return;
  }
  renderSearchItems(list(), rows);
}

function onInput() {
  const input = el('search-input');
  const q = input ? input.value.trim() : '';
  const clear = el('search-clear');
  if (clear) clear.hidden = !q;
  clearTimeout(S.searchTimeout);
  S.searchTimeout = null;
  supersede();
  if (q.length < 3) {
    const l = list();
    if (l) l.innerHTML = '';
    S.rows = [];
    hideResults();
    if (!q) showRecentPlaces();
    return;
  }
  S.searchTimeout = setTimeout(() => {
    S.searchTimeout = null;
    nominatimSearch(q);
  }, M.SEARCH_DEBOUNCE_MS);
}

async function onEnter() {
  const input = el('search-input');
  if (!input || !input.value.trim()) return;
  if (!S.rows.length) {
    clearTimeout(S.searchTimeout);
    S.searchTimeout = null;
    const seq = S.searchSeq + 1;
    await nominatimSearch(input.value);
    if (seq !== S.searchSeq) return;
  }
  const first = S.rows[0];
  if (first) goToSearchResult(first.lat, first.lon, first.name, first.zoom || 15);
}

function onListClick(e) {
  const row = e.target.closest ? e.target.closest('.search-result-item') : null;
  if (!row) return;
  const args = searchResultArgs(row);
  const act = e.target.closest('.search-act');
  if (act) {
    e.stopPropagation();
    if (act.dataset.act === 'wpt') addWaypointFromSearch(...args);
    else callFeature('roadRouting', 'setRoutePoint', act.dataset.act, ...args);
    return;
  }
  goToSearchResult(args[0], args[1], args[2], rowZoom(row));
}

export function mountSearchBox() {
  const input = el('search-input');
  const box = document.querySelector('.toolbar-search-box');
  if (!input || !box || S.bound) return false;
  S.bound = true;
  input.addEventListener('input', onInput);
  input.addEventListener('focus', () => {
    if (!input.value.trim()) showRecentPlaces();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      toggleSearch();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      onEnter();
    }
  });
  box.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (t.closest('#search-voice')) {
      e.preventDefault();
      return;
    }
    if (t === input || t.closest('button')) return;
    e.preventDefault();
    input.focus();
  });
  const l = list();
  if (l) l.addEventListener('click', onListClick);
  return true;
}

// Warms the address indexes so that the first search finds them ready.
export function scheduleAddressWarmUp(ms = 15000) {
  return setTimeout(() => {
    if (!inApp()) return;
    try {
      Promise.resolve(appInvoke('ovmaps_address_warm')).catch((e) => console.warn('address warm-up:', e));
    } catch (e) {
      console.warn('address warm-up:', e);
    }
  }, ms);
}

export const searchState = S;

export const OvSearch = Object.freeze({
  nominatimSearch,
  geocode,
  geocodeFetch,
  photonDisplayName: M.photonDisplayName,
  renderSearchItems,
  searchResultArgs,
  goToSearchResult,
  addWaypointFromSearch,
  clearSearch,
  toggleSearch,
  recentPlaces,
  rememberRecentPlace,
  showRecentPlaces,
  mount: mountSearchBox,
  state: S,
});

Object.assign(window, {
  nominatimSearch,
  geocode,
  geocodeFetch,
  photonDisplayName: M.photonDisplayName,
  renderSearchItems,
  searchResultArgs,
  goToSearchResult,
  addWaypointFromSearch,
  clearSearch,
  toggleSearch,
  recentPlaces,
  rememberRecentPlace,
  showRecentPlaces,
  OVD_RECENT_KEY: M.OVD_RECENT_KEY,
  OVD_RECENT_MAX: M.OVD_RECENT_MAX,
  GEOCODE_TIMEOUT_MS: M.GEOCODE_TIMEOUT_MS,
});
for (const k of ['searchSeq', 'searchTimeout', 'searchMarker']) {
  Object.defineProperty(window, k, { get: () => S[k], configurable: true });
}
