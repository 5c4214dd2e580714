/* Base layers: making a layer for a source name, switching the base layer and
 * the projection, the server catalogue, the lists of the "Карта и слои"
 * window, hiding maps and the overlay list.
 */

import { MAPS, OVERLAYS, countOf } from '../shell/ru-format.js';
import { currentCRS, map, setCurrentCRS } from './map-view.js';
import { CachedTileLayer, TileCache } from './tiles-cache.js';
import {
  bingQuadKey,
  BUILTIN_LAYER_ROWS,
  BUILTIN_OVERLAY_SOURCES,
  builtinBaseSource,
  builtinOverlaySource,
  builtinSourceTemplate,
  catalogEntriesOfSection,
  catalogEquivalentOf,
  dropOrphanTitles,
  getLayerIcon,
  hiddenAliases,
  isLayerHidden,
  isYandexName,
  layerDisplayName,
  layerSectionRows,
  normalizeCatalog,
  ovApiBase,
  resolveBaseLayerName,
  setTileCatalog,
  tileCatalog,
  tileKeyMissingText,
  tileSourceMissingKey,
  YANDEX_HYBRID_LABELS,
} from './tiles-sources.js';
import { escapeHtml, publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { closeModal } from '../shell/windows.js';
import { feature } from '../shell/features.js';
import { MiB, request, requestKind } from '../shell/request.js';
import { ovdStoreSetting } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// OvLayers and OvLayerOrder are classic scripts of the head, published on the window before any module runs.
// The base layer on the map (a tile layer, or the vector or offline base's).
let baseLayer = null;
export let currentBaseLayerName = 'OpenStreetMap';
// A layer asked for before the catalogue that names it was read ({name, opts}).
let catalogLayerWaiting = null;
// The names of the catalogue's base layers and overlays, for the download window.
export const dlLayerList = [];
export const dlOverlayList = [];

export function pendingCatalogLayer() {
  return catalogLayerWaiting;
}

let showHiddenLayersMode = false;
const HIDDEN_LAYERS_KEY = OVD_STORAGE_KEYS.hiddenLayers;

export function ovEsc(v) {
  return escapeHtml(v);
}

export function ovIconHtml(name, cls) {
  return typeof ovIcon === 'function' ? ovIcon(name, cls) : '';
}

function tuneTileLayerOptions(options, name) {
  let o = Object.assign({}, options || {});
  if (/google/i.test(String(name || ''))) {
    o.keepBuffer = Math.max(5, o.keepBuffer != null ? o.keepBuffer : 2);
    o.updateWhenIdle = false;
    o.updateInterval = Math.min(o.updateInterval != null ? o.updateInterval : 150, 100);
  }
  return o;
}

function cachedTileLayer(url, options, name) {
  let o = tuneTileLayerOptions(options, name);
  if (TileCache._enabled) return new CachedTileLayer(url, Object.assign(o, { _cacheName: name }));
  return L.tileLayer(url, o);
}
let BingTileLayer;
let WikimapiaLayer;

function builtinTileLayer(src, extra, cacheName) {
  let opts = Object.assign({ maxZoom: 22, maxNativeZoom: src.nz || src.maxZoom || 18, tms: !!src.tms }, extra || {});
  if (src.sub) opts.subdomains = src.sub;
  let url = builtinSourceTemplate(src);
  let name = cacheName || src.name;
  if (src.wikimapia)
    return new WikimapiaLayer(url, Object.assign(tuneTileLayerOptions(opts, name), { _cacheName: name }));
  if (src.quadkey) return new BingTileLayer(url, Object.assign(tuneTileLayerOptions(opts, name), { _cacheName: name }));
  return cachedTileLayer(url, opts, name);
}

function makeBuiltinBaseLayer(name) {
  let src = builtinBaseSource(name);
  if (!src) return null;
  if (src.hybrid) {
    return L.layerGroup([
      builtinTileLayer(src, null, 'Яндекс Спутник'),
      builtinTileLayer(YANDEX_HYBRID_LABELS, null, 'Яндекс Подписи'),
    ]);
  }
  return builtinTileLayer(src);
}

export function makeBaseLayer(name) {
  const vm = feature('vectorMaps');
  if (isVectorBaseName(name)) {
    return typeof vm.makeLayer === 'function' ? vm.makeLayer(name) || null : null;
  }
  if (name === 'Яндекс Схема' || name === 'Яндекс Гибрид' || name === 'Спутник Bing' || name === 'Гибрид Bing') {
    return makeBuiltinBaseLayer(name);
  }
  if (tileCatalog) {
    let e = tileCatalog.base.find(function (x) {
      return x.label === name;
    });
    if (e && e.url) {
      return cachedTileLayer(e.proxy || e.url, { maxZoom: 22, maxNativeZoom: e.maxZoom || 18, tms: !!e.tms }, e.label);
    }
  }
  return makeBuiltinBaseLayer(name);
}

// ---- overlays ----

export const overlayLayers = {};

function toggleOverlay(name, checkbox) {
  let slider = document.querySelector(
    '#overlay-layer-list input[type=range][data-overlay="' + cssEscapeAttr(name) + '"]'
  );
  let op = slider ? Number(slider.value) / 100 : undefined;
  let on = !!(checkbox && checkbox.checked);
  let res = OvLayers.setOverlay(name, on, op);
  if (checkbox) checkbox.checked = !!res;
}

function setOverlayOpacity(name, slider) {
  let v = Number(slider && slider.value);
  if (!isFinite(v)) return;
  OvLayers.setOverlayOpacity(name, v / 100);
  let row = slider.closest ? slider.closest('.overlay-row') : null;
  let pct = row ? row.querySelector('.overlay-pct') : null;
  if (pct) pct.textContent = Math.round(v) + '%';
}

export function cssEscapeAttr(s) {
  return String(s).replace(/["\\]/g, '\\$&');
}

// ---- hidden maps ----

function readHiddenLayers() {
  try {
    let v = JSON.parse(localStorage.getItem(HIDDEN_LAYERS_KEY) || '[]');
    return Array.isArray(v)
      ? v.filter(function (x) {
          return typeof x === 'string' && x;
        })
      : [];
    // eslint-disable-next-line page/no-silent-catch -- storage refused or a list that is no JSON: none hidden
  } catch (_) {
    return [];
  }
}

function writeHiddenLayers(list) {
  ovdStoreSetting(HIDDEN_LAYERS_KEY, JSON.stringify(list));
}

export function toggleLayerHidden(key) {
  let list = readHiddenLayers();
  let al = hiddenAliases(key);
  if (isLayerHidden(key, list)) {
    list = list.filter(function (x) {
      return al.indexOf(x) < 0;
    });
    showToast('Карта показана');
  } else {
    list.push(String(key));
    showToast('Карта скрыта');
  }
  writeHiddenLayers(list);
  if (showHiddenLayersMode && !list.length) showHiddenLayersMode = false;
  buildLayerUI();
}

export function showHiddenLayersManager() {
  if (!showHiddenLayersMode && !readHiddenLayers().length) {
    showToast('Нет скрытых карт');
    return;
  }
  showHiddenLayersMode = !showHiddenLayersMode;
  buildLayerUI();
}

// ---- the window's lists ----

function baseLayerRowHtml(row, hidden) {
  let cls = 'base-layer' + (hidden ? ' layer-hidden' : '') + (row.label === currentBaseLayerName ? ' active' : '');
  let btn = hidden
    ? '<button type="button" class="layer-hide-btn" data-hide-key="' +
      ovEsc(row.id) +
      '" title="Показать в списке">' +
      ovIconHtml('eye') +
      '</button>'
    : '<button type="button" class="layer-hide-btn" data-hide-key="' +
      ovEsc(row.id) +
      '" title="Скрыть из списка">' +
      ovIconHtml('eye-off') +
      '</button>';
  return (
    '<div class="' +
    cls +
    '" data-layer="' +
    ovEsc(row.label) +
    '" data-order-key="' +
    ovEsc(row.id) +
    '">' +
    '<span class="base-layer-icon">' +
    ovIconHtml(getLayerIcon(row.label)) +
    '</span>' +
    '<span class="base-layer-name">' +
    ovEsc(row.text) +
    '</span>' +
    btn +
    '</div>'
  );
}

function bindBaseLayerContainer(el) {
  if (!el || el._ovdBound) return;
  el._ovdBound = true;
  el.addEventListener('click', function (ev) {
    let hideBtn = ev.target.closest('.layer-hide-btn');
    if (hideBtn && el.contains(hideBtn)) {
      ev.stopPropagation();
      toggleLayerHidden(hideBtn.dataset.hideKey);
      return;
    }
    let row = ev.target.closest('.base-layer');
    if (row && el.contains(row) && row.dataset.layer) setLayer(row.dataset.layer, row);
  });
}

function renderBaseLayerSection(section, container) {
  if (!container) return;
  let rows = layerSectionRows(BUILTIN_LAYER_ROWS[section], catalogEntriesOfSection(section));
  rows = OvLayerOrder.apply(section, rows, hiddenAliases);
  let hidden = readHiddenLayers();
  let shown = rows.filter(function (r) {
    return r.id === undefined || showHiddenLayersMode || !isLayerHidden(r.id, hidden);
  });
  shown = dropOrphanTitles(shown);
  container.innerHTML = shown
    .map(function (r) {
      if (r.id === undefined) return '<div class="layer-section-title">' + ovEsc(r.title) + '</div>';
      return baseLayerRowHtml(r, isLayerHidden(r.id, hidden));
    })
    .join('');
  bindBaseLayerContainer(container);
  OvLayerOrder.bind(container, section, buildLayerUI);
  OvLayerOrder.appendReset(container, section);
}

function overlayRowHtml(e, checked) {
  let op = typeof e.opacity === 'number' ? Math.round(e.opacity * 100) : 70;
  return (
    '<div class="overlay-row">' +
    '<label class="overlay-check"><input type="checkbox" data-overlay="' +
    ovEsc(e.label) +
    '"' +
    (checked ? ' checked' : '') +
    '>' +
    '<span>' +
    ovEsc(layerDisplayName(e.label)) +
    '</span></label>' +
    '<input type="range" min="0" max="100" value="' +
    op +
    '" data-overlay="' +
    ovEsc(e.label) +
    '">' +
    '<span class="overlay-pct">' +
    op +
    '%</span></div>'
  );
}

function bindOverlayList(el) {
  if (!el || el._ovdBound) return;
  el._ovdBound = true;
  el.addEventListener('change', function (ev) {
    let t = ev.target;
    if (t && t.type === 'checkbox' && t.dataset.overlay !== undefined) toggleOverlay(t.dataset.overlay, t);
  });
  el.addEventListener('input', function (ev) {
    let t = ev.target;
    if (t && t.type === 'range' && t.dataset.overlay !== undefined) setOverlayOpacity(t.dataset.overlay, t);
  });
}

export function buildLayerUI() {
  if (OvLayerOrder.whenIdle(buildLayerUI)) return;
  let hb = document.getElementById('btn-show-hidden-layers');
  if (hb) {
    hb.classList.toggle('active', showHiddenLayersMode);
    hb.setAttribute('aria-pressed', showHiddenLayersMode ? 'true' : 'false');
  }
  renderBaseLayerSection('osm', document.getElementById('base-layers-osm'));
  renderBaseLayerSection('services', document.getElementById('base-layers-services'));
  if (!tileCatalog) return;
  let list = document.getElementById('overlay-layer-list');
  if (list && tileCatalog.overlays.length) {
    let ticked = {};
    list.querySelectorAll('input[type=checkbox][data-overlay]').forEach(function (cb) {
      if (cb.checked) ticked[cb.dataset.overlay] = true;
    });
    list.innerHTML = tileCatalog.overlays
      .map(function (e) {
        return overlayRowHtml(e, !!ticked[e.label]);
      })
      .join('');
    bindOverlayList(list);
    tileCatalog.overlays.forEach(function (e) {
      if (overlayLayers[e.label] || !e.url) return;
      overlayLayers[e.label] = L.tileLayer(e.proxy || e.url, {
        maxZoom: e.maxZoom || 18,
        tms: !!e.tms,
        opacity: typeof e.opacity === 'number' ? e.opacity : 0.7,
        pane: 'overlayTiles',
      });
    });
  }
  dlLayerList.splice(0, dlLayerList.length, ...tileCatalog.base.map((e) => e.label));
  dlOverlayList.splice(0, dlOverlayList.length, ...tileCatalog.overlays.map((e) => e.label));
  OvLayers.refresh();
}

const BASE_SECTION_TITLES = { osm: 'Карты OpenStreetMap', services: 'Карты сервисов' };

// The two base-map sections as the window lists them (hidden maps left out),
// for the picker of the layers on top.
export function ovLayerPickerSections() {
  let hidden = readHiddenLayers();
  return ['osm', 'services'].map(function (section) {
    let rows = layerSectionRows(BUILTIN_LAYER_ROWS[section], catalogEntriesOfSection(section));
    rows = OvLayerOrder.applyOrder(rows, OvLayerOrder.getOrder(section), hiddenAliases);
    return {
      title: BASE_SECTION_TITLES[section],
      rows: rows.filter(function (r) {
        return r.id !== undefined && !isLayerHidden(r.id, hidden);
      }),
    };
  });
}

// ---- status text ----

function setLayerStatusText(label) {
  ['current-layer-name', 'sb-layer'].forEach(function (id) {
    let el = document.getElementById(id);
    if (el) el.textContent = label;
  });
}

// The user's maps and the offline maps sit above the base-layer switcher and
// attach here as they start: it asks them about the base they hold without
// importing them.
let customBase = null; // { restore(name, element, opts) }
let offlineBase = null; // { baseModeActive(), activeEntries(), vectorUnderlay(), deactivateForOnlineBase() }

export function attachCustomMaps(api) {
  customBase = api;
}

export function attachOfflineMaps(api) {
  offlineBase = api;
}

const offlineBaseActive = () => !!offlineBase && !!offlineBase.baseModeActive();

export function stripOfflineExtension(name) {
  return String(name || '').replace(/\.(sqlitedb|mbtiles|rmap|db|sqlite)$/i, '');
}

export function updateBaseLayerStatusText() {
  let active = offlineBase ? offlineBase.activeEntries() : [];
  if (offlineBaseActive() && active.length) {
    let last = active[active.length - 1];
    let nm = last.name || (last._path ? String(last._path).split('/').pop() : '') || 'Офлайн карта';
    let txt = stripOfflineExtension(nm);
    if (active.length > 1) txt += ' +' + (active.length - 1);
    setLayerStatusText(txt);
    return;
  }
  let n = currentBaseLayerName;
  if (isVectorBaseName(n)) {
    const vm = feature('vectorMaps');
    setLayerStatusText(typeof vm.labelFor === 'function' ? vm.labelFor(n) : n);
    return;
  }
  if (String(n).indexOf('custom:') === 0) {
    setLayerStatusText(String(n).slice(7));
    return;
  }
  setLayerStatusText(layerDisplayName(n));
}

// ---- projection ----

export function switchCRS(needYandex) {
  let want = needYandex ? 'EPSG3395' : 'EPSG3857';
  if (want === currentCRS) return;
  let center = map.getCenter();
  let zoom = map.getZoom();
  map.options.crs = L.CRS[want];
  setCurrentCRS(want);
  map._resetView(center, zoom, true);
  map.eachLayer(function (l) {
    if (l instanceof L.GridLayer) {
      if (typeof l.redraw === 'function') l.redraw();
    } else if (l instanceof L.Marker) {
      l.update();
    } else if (l instanceof L.Path && typeof l._reset === 'function' && l._map) {
      l._reset();
    }
  });
  OvLayers.refresh();
}

export function isVectorBaseName(name) {
  const vm = feature('vectorMaps');
  return !!vm && typeof vm.isLayerName === 'function' && !!vm.isLayerName(name);
}

function markActiveLayerRow(name, element) {
  let rows = document.querySelectorAll('#modal-layers .base-layer');
  let target = element || null;
  rows.forEach(function (r) {
    r.classList.remove('active');
    if (!target && r.dataset.layer === name) target = r;
  });
  if (target) target.classList.add('active');
}

export function setLayer(name, element, opts) {
  let o = opts || {};
  if (typeof name !== 'string' || !name) return;
  if (name.indexOf('custom:') === 0) {
    // A stored user-map name restores that map.
    if (customBase) customBase.restore(name.slice(7), element, o);
    return;
  }
  let eq = catalogEquivalentOf(name);
  if (eq) {
    name = eq.label;
    element = null;
  }
  // A map whose API key is not set yet says so instead of asking for tiles.
  if (tileSourceMissingKey(name)) {
    if (!o.quiet) showToast(tileKeyMissingText(name));
    return;
  }
  let layer = makeBaseLayer(name);
  if (!layer) {
    if (!tileCatalog) {
      catalogLayerWaiting = { name: name, opts: o };
      return;
    }
    console.warn('Layer not found:', name);
    return;
  }
  catalogLayerWaiting = null;
  if (offlineBase) offlineBase.deactivateForOnlineBase();
  if (isYandexName(name) !== isYandexName(currentBaseLayerName)) OvLayers.refresh();
  if (baseLayer && map.hasLayer(baseLayer)) map.removeLayer(baseLayer);
  switchCRS(isYandexName(name));
  baseLayer = layer;
  currentBaseLayerName = name;
  layer.addTo(map);
  updateBaseLayerStatusText();
  markActiveLayerRow(name, element);
  if (!o.quiet) {
    let vec = isVectorBaseName(name);
    if (!vec) closeModal('modal-layers');
    let vm = feature('vectorMaps');
    let label = vec && typeof vm.labelFor === 'function' ? vm.labelFor(name) : layerDisplayName(name);
    showToast('Карта: ' + label);
  }
  OvLayers.refresh();
}

function migrateBaseLayerToCatalog() {
  let target = resolveBaseLayerName(currentBaseLayerName);
  if (target === currentBaseLayerName) return;
  if (offlineBaseActive()) {
    let layer = makeBaseLayer(target);
    if (!layer) return;
    if (baseLayer && map.hasLayer(baseLayer)) map.removeLayer(baseLayer);
    baseLayer = layer;
    currentBaseLayerName = target;
    let underlay = offlineBase ? offlineBase.vectorUnderlay() : null;
    if (!underlay && !isYandexName(target) && currentCRS === 'EPSG3857') layer.addTo(map);
    updateBaseLayerStatusText();
    OvLayers.refresh();
    return;
  }
  setLayer(target, null, { quiet: true });
}

function applyPendingCatalogLayer() {
  if (!catalogLayerWaiting) return;
  let p = catalogLayerWaiting;
  setLayer(p.name, null, Object.assign({}, p.opts || {}, { quiet: true }));
}

// The catalogue is some hundred entries; a newer asking ends the older.
export const TILE_CATALOG = requestKind({
  service: 'Сервер каталога карт',
  deadlineMs: 15000,
  maxBytes: 8 * MiB,
  lane: 'tile-catalog',
});

// Why the catalogue did not come, to follow a colon.
function catalogErrorText(e) {
  let m = e && e.message ? String(e.message) : String(e || '');
  if (/^HTTP \d+/.test(m)) return 'сервер ответил ' + m;
  return m ? m.charAt(0).toLowerCase() + m.slice(1) : 'неизвестная ошибка';
}

// An answer that is not a catalogue, or one without a single map, is
// refused: it must not replace the catalogue the page has.
async function fetchTileCatalog(bypassCache) {
  let r = await request(TILE_CATALOG, ovApiBase() + '/api/tiles-catalog.json', {
    read: 'json',
    strict: true,
    cache: bypassCache ? 'reload' : undefined,
  });
  if (!r.ok) throw new Error('HTTP ' + r.status);
  let raw = r.reply;
  if (!raw || typeof raw !== 'object' || (!Array.isArray(raw.base) && !Array.isArray(raw.overlays)))
    throw new Error('ответ сервера — не каталог карт');
  let cat = normalizeCatalog(raw);
  if (!cat.base.length && !cat.overlays.length) throw new Error('в ответе сервера нет ни одной карты');
  return cat;
}

export async function loadTileCatalog() {
  try {
    setTileCatalog(await fetchTileCatalog(false));
    console.log('Tile catalog loaded:', tileCatalog.base.length, 'base,', tileCatalog.overlays.length, 'overlays');
    buildLayerUI();
    migrateBaseLayerToCatalog();
    applyPendingCatalogLayer();
  } catch (e) {
    if (e && e.cancelled) return;
    console.warn('Failed to load tile catalog, using hardcoded layers:', e && e.message ? e.message : e);
    // The overlay list would otherwise say it is loading for ever.
    let list = document.getElementById('overlay-layer-list');
    let wait = list && list.querySelector('.layer-placeholder');
    if (wait) wait.textContent = 'Каталог не загружен: ' + catalogErrorText(e);
  }
}

export async function refreshTileCatalog() {
  showToast('Обновление каталога...');
  try {
    let cat = await fetchTileCatalog(true);
    Object.keys(overlayLayers).forEach(function (label) {
      if (builtinOverlaySource(label)) return;
      if (map.hasLayer(overlayLayers[label])) map.removeLayer(overlayLayers[label]);
      delete overlayLayers[label];
    });
    setTileCatalog(cat);
    buildLayerUI();
    migrateBaseLayerToCatalog();
    applyPendingCatalogLayer();
    showToast('✅ Каталог обновлён: ' + countOf(cat.base.length, MAPS) + ', ' + countOf(cat.overlays.length, OVERLAYS));
  } catch (e) {
    if (e && e.cancelled) return;
    showToast('Ошибка обновления каталога: ' + catalogErrorText(e));
  }
}

export function currentBaseLayer() {
  return baseLayer;
}

export function setCurrentBaseLayer(value) {
  baseLayer = value;
}

export function setCurrentBaseLayerName(value) {
  currentBaseLayerName = value;
}

export function initMapLayers() {
  publish({ updateBaseLayerStatusText });
  publishBinding('pendingCatalogLayer', pendingCatalogLayer);
  publish({ makeBaseLayer, setLayer, setOverlayOpacity });
  publishBinding('currentBaseLayerName', () => currentBaseLayerName, setCurrentBaseLayerName);
  publishBinding('overlayLayers', () => overlayLayers);
  publishBinding('tileCatalog', () => tileCatalog);
  registerActions({ refreshTileCatalog, showHiddenLayersManager });
  BingTileLayer = CachedTileLayer.extend({
    getTileUrl: function (coords) {
      let z = this._getZoomForUrl();
      let u = this._url.replace('{q}', bingQuadKey(coords.x, coords.y, z));
      return L.Util.template(
        u,
        L.Util.extend({ s: this._getSubdomain(coords), x: coords.x, y: coords.y, z: z, r: '' }, this.options)
      );
    },
  });
  WikimapiaLayer = CachedTileLayer.extend({
    getTileUrl: function (coords) {
      return ovApiBase() + '/tiles/wikimapia_hybrid/' + this._getZoomForUrl() + '/' + coords.x + '/' + coords.y;
    },
  });
  BUILTIN_OVERLAY_SOURCES.forEach(function (src) {
    let opts = { maxZoom: src.maxZoom || 18, opacity: src.opacity, pane: 'overlayTiles' };
    if (src.cached || src.quadkey || src.wikimapia) {
      overlayLayers[src.name] = builtinTileLayer(src, opts);
    } else {
      if (src.sub) opts.subdomains = src.sub;
      overlayLayers[src.name] = L.tileLayer(builtinSourceTemplate(src), opts);
    }
  });
}
