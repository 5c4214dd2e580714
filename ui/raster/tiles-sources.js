/* Online tile sources: the built-in list, the server catalogue and its merge,
 * tile addresses, lookups and hiding aliases. Pure functions over the tables
 * below and the loaded catalogue (`tileCatalog`).
 */

import { API_BASE, ovdStoreSetting } from '../shell/helpers.js';
import { publish } from '../shell/services.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// The catalogue of the maker's server, once loaded (the layer lists load it).
export let tileCatalog = null;

export function setTileCatalog(value) {
  tileCatalog = value;
}

// Hosts of the services and the two Thunderforest keys are settings: the
// local-storage record below overrides the defaults (keys default empty).
const TILE_SOURCE_SETTINGS_KEY = OVD_STORAGE_KEYS.tileSources;
const TILE_HOST_DEFAULTS = {
  osm: 'https://{s}.tile.openstreetmap.org',
  opentopomap: 'https://{s}.tile.opentopomap.org',
  osmfr: 'https://{s}.tile.openstreetmap.fr',
  yandex: 'https://core-renderer-tiles.maps.yandex.net',
  yandexSat: 'https://sat0{s}.maps.yandex.net',
  kosmosnimki: 'https://{s}.tile.kosmosnimki.ru',
  dgis: 'https://tile2.maps.2gis.com',
  google: 'https://mt{s}.google.com',
  bing: 'https://ecn.t0.tiles.virtualearth.net',
  esri: 'https://server.arcgisonline.com',
  esriClarity: 'https://clarity.maptiles.arcgis.com',
  thunderforest: 'https://{s}.tile.thunderforest.com',
  mtbmap: 'http://tile.mtbmap.cz',
  michelin: 'https://map1.viamichelin.com',
  topo: 'https://tiles.nakarte.me',
  osmGps: 'https://gps-{s}.tile.openstreetmap.org',
  waymarked: 'https://tile.waymarkedtrails.org',
  windy: 'https://tiles.windy.com',
  opensnowmap: 'https://tiles.opensnowmap.org',
};

function readTileSourceSettings() {
  let out = { hosts: {}, keys: { thunderforestA: '', thunderforestB: '' } };
  try {
    let raw = JSON.parse(localStorage.getItem(TILE_SOURCE_SETTINGS_KEY) || 'null');
    if (raw && typeof raw === 'object') {
      let h = raw.hosts && typeof raw.hosts === 'object' ? raw.hosts : {};
      Object.keys(TILE_HOST_DEFAULTS).forEach(function (id) {
        if (typeof h[id] === 'string' && /^https?:\/\//i.test(h[id].trim())) out.hosts[id] = h[id].trim();
      });
      let k = raw.keys && typeof raw.keys === 'object' ? raw.keys : {};
      ['thunderforestA', 'thunderforestB'].forEach(function (id) {
        if (typeof k[id] === 'string') out.keys[id] = k[id].trim();
      });
    }
    // eslint-disable-next-line page/no-silent-catch -- storage refused or settings that are no JSON: the defaults
  } catch (_) {}
  return out;
}
let tileSourceSettings;

export function saveTileSourceKeys(keyA, keyB) {
  let cur = readTileSourceSettings();
  cur.keys.thunderforestA = String(keyA || '').trim();
  cur.keys.thunderforestB = String(keyB || '').trim();
  ovdStoreSetting(TILE_SOURCE_SETTINGS_KEY, JSON.stringify(cur));
  tileSourceSettings = cur;
}

function tileHost(id) {
  let h = tileSourceSettings.hosts[id] || TILE_HOST_DEFAULTS[id] || '';
  return h.replace(/\/+$/, '');
}

export function tileApiKey(which) {
  return (tileSourceSettings.keys && tileSourceSettings.keys[which]) || '';
}

// The two keys as the settings window names them.
const TILE_API_KEY_LABELS = {
  thunderforestA: 'ключ Thunderforest',
  thunderforestB: 'ключ LoMaps',
};

// The key a base map still lacks before it can show a tile, or null: a
// built-in map that needs a key which is empty, and that no catalogue map
// of the same label stands in for.
export function tileSourceMissingKey(name) {
  let cat = currentCatalog();
  if (
    cat &&
    cat.base.some(function (e) {
      return e.label === name && e.url;
    })
  )
    return null;
  let src = builtinBaseSource(name);
  return src && src.key && !tileApiKey(src.key) ? src.key : null;
}

export function tileKeyMissingText(name) {
  let key = tileSourceMissingKey(name);
  return (
    'Для карты «' +
    name +
    '» нужен ' +
    (TILE_API_KEY_LABELS[key] || 'ключ API') +
    ': укажите его в настройках, раздел «Кэш карт»'
  );
}

// Never let an API key reach the console.
export function redactTileUrl(url) {
  return String(url == null ? '' : url).replace(/(apikey=)[^&#]*/gi, '$1***');
}

export function ovApiBase() {
  return typeof API_BASE === 'string' ? API_BASE.replace(/\/+$/, '') : '';
}

// name, host id, path, subdomains, native zoom, download limit, flags.
const BUILTIN_BASE_SOURCES = [
  { name: 'OpenStreetMap', host: 'osm', path: '/{z}/{x}/{y}.png', sub: 'abc', nz: 19, limit: 19 },
  { name: 'OpenTopoMap', host: 'opentopomap', path: '/{z}/{x}/{y}.png', sub: 'abc', nz: 17, limit: 17 },
  { name: 'CyclOSM', host: 'osmfr', path: '/cyclosm/{z}/{x}/{y}.png', sub: 'abc', nz: 19, limit: 19 },
  { name: 'OSM Humanitarian', host: 'osmfr', path: '/hot/{z}/{x}/{y}.png', sub: 'ab', nz: 19, limit: 19 },
  {
    name: 'Яндекс Схема',
    host: 'yandex',
    path: '/tiles?l=map&x={x}&y={y}&z={z}&scale=1&lang=ru_RU',
    sub: '',
    nz: 19,
    limit: 19,
    yandex: true,
  },
  {
    name: 'Яндекс Гибрид',
    host: 'yandexSat',
    path: '/tiles?l=sat&x={x}&y={y}&z={z}&lang=ru_RU',
    sub: '1234',
    nz: 19,
    limit: 19,
    yandex: true,
    hybrid: true,
  },
  {
    name: 'Яндекс Спутник',
    host: 'yandexSat',
    path: '/tiles?l=sat&x={x}&y={y}&z={z}&lang=ru_RU',
    sub: '1234',
    nz: 19,
    limit: 19,
    yandex: true,
  },
  { name: 'Космоснимки рельеф', host: 'kosmosnimki', path: '/rw/{z}/{x}/{y}.png', sub: 'ab', nz: 14, limit: 14 },
  { name: '2GIS', host: 'dgis', path: '/tiles?x={x}&y={y}&z={z}&v=1', sub: '', nz: 18, limit: 18 },
  { name: 'Спутник Google', host: 'google', path: '/vt/lyrs=s&x={x}&y={y}&z={z}', sub: '0123', nz: 20, limit: 22 },
  { name: 'Карты Google', host: 'google', path: '/vt/lyrs=m&hl=ru&x={x}&y={y}&z={z}', sub: '0123', nz: 20, limit: 22 },
  { name: 'Рельеф Google', host: 'google', path: '/vt/lyrs=t&hl=ru&x={x}&y={y}&z={z}', sub: '0123', nz: 20, limit: 22 },
  { name: 'Гибрид Google', host: 'google', path: '/vt/lyrs=y&x={x}&y={y}&z={z}', sub: '0123', nz: 20, limit: 22 },
  { name: 'Спутник Bing', host: 'bing', path: '/tiles/a{q}?g=14000', sub: '', nz: 19, limit: 20, quadkey: true },
  {
    name: 'Гибрид Bing',
    host: 'bing',
    path: '/tiles/h{q}?g=14000&mkt=ru-RU',
    sub: '',
    nz: 19,
    limit: 20,
    quadkey: true,
  },
  {
    name: 'Спутник ESRI',
    host: 'esri',
    path: '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}',
    sub: '',
    nz: 18,
    limit: 22,
  },
  {
    name: 'ESRI Clarity',
    host: 'esriClarity',
    path: '/arcgis/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}?blankTile=false',
    sub: '',
    nz: 19,
    limit: 19,
  },
  {
    name: 'TF Outdoors',
    host: 'thunderforest',
    path: '/outdoors/{z}/{x}/{y}.png?apikey=',
    key: 'thunderforestA',
    sub: 'abc',
    nz: 22,
    limit: 22,
  },
  {
    name: 'LoMaps',
    host: 'thunderforest',
    path: '/locus-4za/{z}/{x}/{y}.png?apikey=',
    key: 'thunderforestB',
    sub: 'abc',
    nz: 22,
    limit: 22,
  },
  {
    name: 'TF Transport',
    host: 'thunderforest',
    path: '/transport/{z}/{x}/{y}.png?apikey=',
    key: 'thunderforestA',
    sub: 'abc',
    nz: 22,
    limit: 22,
  },
  {
    name: 'TF Велосипед',
    host: 'thunderforest',
    path: '/cycle/{z}/{x}/{y}.png?apikey=',
    key: 'thunderforestA',
    sub: 'abc',
    nz: 22,
    limit: 22,
  },
  { name: 'MTB Map', host: 'mtbmap', path: '/mtbmap_tiles/{z}/{x}/{y}.png', sub: '', nz: 18, limit: 18 },
  {
    name: 'Michelin',
    host: 'michelin',
    path: '/map/mapdirect?map=viamichelin&z={z}&x={x}&y={y}&format=png&version=201901161110&layer=background&locale=default&cs=1&protocol=https',
    sub: '',
    nz: 18,
    limit: 18,
  },
  { name: 'ГГЦ 250м', host: 'topo', path: '/ggc250/{z}/{x}/{y}', sub: '', nz: 15, limit: 15, tms: true },
  { name: 'ГГЦ 500м', host: 'topo', path: '/ggc500/{z}/{x}/{y}', sub: '', nz: 14, limit: 14, tms: true },
  { name: 'ГГЦ 1км', host: 'topo', path: '/ggc1000/{z}/{x}/{y}', sub: '', nz: 13, limit: 13, tms: true },
  { name: 'ГГЦ 2км', host: 'topo', path: '/ggc2000/{z}/{x}/{y}', sub: '', nz: 12, limit: 12, tms: true },
  { name: 'Генштаб 250м', host: 'topo', path: '/topo001m/{z}/{x}/{y}', sub: '', nz: 15, limit: 15, tms: true },
];

// The labels layer of "Яндекс Гибрид", drawn over its satellite layer.
export const YANDEX_HYBRID_LABELS = {
  name: 'Яндекс Подписи',
  host: 'yandex',
  path: '/tiles?l=skl&x={x}&y={y}&z={z}&scale=1&lang=ru_RU',
  sub: '',
  nz: 19,
  limit: 19,
};

export const BUILTIN_OVERLAY_SOURCES = [
  {
    name: 'OSM GPS треки',
    host: 'osmGps',
    path: '/lines/{z}/{x}/{y}.png',
    sub: 'abc',
    opacity: 0.7,
    limit: 20,
    maxZoom: 18,
  },
  {
    name: 'Hiking тропы',
    host: 'waymarked',
    path: '/hiking/{z}/{x}/{y}.png',
    sub: '',
    opacity: 0.7,
    limit: 19,
    maxZoom: 18,
  },
  { name: 'MTB тропы', host: 'waymarked', path: '/mtb/{z}/{x}/{y}.png', sub: '', opacity: 0.7, limit: 19, maxZoom: 18 },
  {
    name: 'ESRI транспорт',
    host: 'esri',
    path: '/ArcGIS/rest/services/Reference/World_Transportation/MapServer/tile/{z}/{y}/{x}',
    sub: '',
    opacity: 1,
    limit: 18,
    maxZoom: 18,
  },
  { name: 'Wikimapia', wikimapia: true, sub: '', opacity: 0.8, limit: 18, maxZoom: 18, cached: true },
  {
    name: 'Windy рельеф',
    host: 'windy',
    path: '/tiles/v8.1/darkmap/{z}/{x}/{y}.png',
    sub: '',
    opacity: 0.5,
    limit: 18,
    maxZoom: 18,
  },
  {
    name: 'Горнолыжные трассы',
    host: 'opensnowmap',
    path: '/pistes/{z}/{x}/{y}.png',
    sub: '',
    opacity: 0.9,
    limit: 18,
    maxZoom: 18,
  },
  {
    name: 'Лыжные трассы',
    host: 'opensnowmap',
    path: '/piste/{z}/{x}/{y}.png',
    sub: '',
    opacity: 0.9,
    limit: 18,
    maxZoom: 18,
  },
  {
    name: 'Bing дороги',
    host: 'bing',
    path: '/tiles/r{q}?g=14000&mkt=ru-RU&shading=hill',
    sub: '',
    opacity: 0.7,
    limit: 20,
    maxZoom: 19,
    quadkey: true,
    cached: true,
  },
];

const BUILTIN_LAYER_CATALOG_KEYS = {
  OpenStreetMap: 'osm_standard',
  OpenTopoMap: 'opentopomap',
  CyclOSM: 'cyclosm',
  'OSM Humanitarian': 'osm_hot',
  'Яндекс Схема': 'yandex_map',
  'Яндекс Гибрид': 'yandex_hybrid_wgs',
  'Спутник Bing': 'bing_sat',
  'Спутник Google': 'google_sat',
  'Карты Google': 'google_map',
  'Гибрид Google': 'google_hybrid',
  'Спутник ESRI': 'esri_sat',
  'ГГЦ 250м': 'ggc_250',
  'ГГЦ 500м': 'ggc_500',
  'ГГЦ 1км': 'ggc_1000',
  'ГГЦ 2км': 'ggc_2000',
};

const OSM_SECTION_CATALOG_KEYS = ['osm_standard', 'opentopomap', 'cyclosm', 'osm_hot'];

const LAYER_DISPLAY_NAMES = { 'Яндекс Гибрид (точный)': 'Яндекс Гибрид' };

const yandexLayers = new Set(['Яндекс Схема', 'Яндекс Гибрид', 'Яндекс Спутник']);

export const TOPO_SERVICE_TITLE = 'ГГЦ / Генштаб (топографические листы)';

// Rows of the two base-map sections as the window lists them without a catalogue.
export let BUILTIN_LAYER_ROWS;

export function isYandexName(name) {
  return yandexLayers.has(name);
}

export function layerDisplayName(label) {
  return Object.prototype.hasOwnProperty.call(LAYER_DISPLAY_NAMES, label) ? LAYER_DISPLAY_NAMES[label] : label;
}

export function builtinBaseSource(name) {
  for (let i = 0; i < BUILTIN_BASE_SOURCES.length; i++)
    if (BUILTIN_BASE_SOURCES[i].name === name) return BUILTIN_BASE_SOURCES[i];
  return null;
}

export function builtinOverlaySource(name) {
  for (let i = 0; i < BUILTIN_OVERLAY_SOURCES.length; i++)
    if (BUILTIN_OVERLAY_SOURCES[i].name === name) return BUILTIN_OVERLAY_SOURCES[i];
  return null;
}

// The full URL template of a built-in source (host setting + path + key).
export function builtinSourceTemplate(src) {
  if (!src) return null;
  if (src.wikimapia) return ovApiBase() + '/tiles/wikimapia_hybrid/{z}/{x}/{y}';
  let t = tileHost(src.host) + src.path;
  if (src.key) t += encodeURIComponent(tileApiKey(src.key));
  return t;
}

function fallbackLayerMaxZoom(name) {
  let s = builtinBaseSource(name) || builtinOverlaySource(name);
  return s ? s.limit : 18;
}

// ---- catalogue ----

function normalizeCatalogEntry(e, base, isOverlay) {
  if (!e || typeof e !== 'object') return null;
  let label = typeof e.label === 'string' && e.label ? e.label : typeof e.name === 'string' ? e.name : '';
  if (!label) return null;
  let key = e.key != null && e.key !== '' ? String(e.key) : e.id != null && e.id !== '' ? String(e.id) : label;
  let proxy = typeof e.proxy === 'string' && e.proxy ? base + e.proxy : null;
  let url = proxy || (typeof e.url === 'string' ? e.url : '');
  let subs = e.subdomains;
  if (Array.isArray(subs))
    subs = subs
      .filter(function (s) {
        return s != null && s !== '';
      })
      .map(String);
  else if (typeof subs !== 'string') subs = '';
  let minZ = e.minZoom !== undefined ? e.minZoom : e.minzoom;
  minZ = typeof minZ === 'number' && isFinite(minZ) ? minZ : 0;
  let maxZ = e.maxZoom !== undefined ? e.maxZoom : e.maxzoom;
  maxZ = typeof maxZ === 'number' && isFinite(maxZ) && maxZ !== 0 ? maxZ : 18;
  let out = {
    key: key,
    label: label,
    url: url,
    proxy: proxy,
    subdomains: subs,
    tms: e.url_type === 'tms' || e.tms === true,
    minZoom: minZ,
    maxZoom: maxZ,
  };
  if (isOverlay && typeof e.opacity === 'number' && isFinite(e.opacity))
    out.opacity = Math.max(0, Math.min(1, e.opacity));
  return out;
}

export function normalizeCatalog(raw, apiBase) {
  let base = typeof apiBase === 'string' ? apiBase.replace(/\/+$/, '') : ovApiBase();
  let src = raw && typeof raw === 'object' ? raw : {};
  function list(items, isOverlay) {
    let out = [];
    (Array.isArray(items) ? items : []).forEach(function (e) {
      let n = normalizeCatalogEntry(e, base, isOverlay);
      if (n) out.push(n);
    });
    return out;
  }
  return { base: list(src.base, false), overlays: list(src.overlays, true) };
}

function currentCatalog() {
  return tileCatalog;
}

export function catalogMaxZoom(entry, fallback) {
  let fb = fallback === undefined ? 18 : fallback;
  if (!entry) return fb;
  let v = entry.maxZoom !== undefined ? entry.maxZoom : entry.maxzoom;
  if (typeof v !== 'number' || !isFinite(v)) return fb;
  return Math.max(0, Math.min(22, Math.floor(v)));
}

// Lower-case text for matching a label against a file or layer name:
// "Спутник_Google_z9-13_2.sqlitedb" and "Спутник Google" meet as "спутник google".
export function normalizeLayerLookupText(text) {
  let s = String(text == null ? '' : text);
  s = s.replace(/\.[A-Za-z0-9]+$/, '');
  // A zoom range at the very end would otherwise lose its last number to the
  // copy-suffix rule below and then no longer be recognised.
  s = s.replace(/_z\d+-\d+$/, '');
  s = s.replace(/_?\d+$/, '');
  let plus = s.indexOf('+');
  if (plus >= 0) s = s.slice(0, plus);
  s = s.replace(/_z\d+-\d+.*$/, '');
  s = s.replace(/[_-]+/g, ' ');
  s = s.replace(/[^\p{L}\p{N}]+/gu, ' ');
  return s.trim().toLowerCase();
}

export function getCatalogEntryByLabel(label, includeOverlays) {
  let cat = currentCatalog();
  if (!cat || label == null) return null;
  let withOverlays = includeOverlays === undefined ? true : !!includeOverlays;
  let entries = cat.base.concat(withOverlays ? cat.overlays : []);
  let text = String(label);
  for (let i = 0; i < entries.length; i++) {
    if (entries[i].label === text || entries[i].key === text) return entries[i];
  }
  let norm = normalizeLayerLookupText(text);
  if (!norm) return null;
  for (let j = 0; j < entries.length; j++) {
    if (normalizeLayerLookupText(entries[j].label) === norm || normalizeLayerLookupText(entries[j].key) === norm)
      return entries[j];
  }
  return null;
}

export function getLayerAvailableMaxZoom(name) {
  let e = getCatalogEntryByLabel(name);
  if (e) return catalogMaxZoom(e, fallbackLayerMaxZoom(name));
  return fallbackLayerMaxZoom(name);
}

export function catalogEquivalentOf(name) {
  let cat = currentCatalog();
  if (!cat) return null;
  let key = BUILTIN_LAYER_CATALOG_KEYS[name];
  if (!key) return null;
  for (let i = 0; i < cat.base.length; i++) if (cat.base[i].key === key) return cat.base[i];
  return null;
}

export function resolveBaseLayerName(name) {
  let e = catalogEquivalentOf(name);
  return e ? e.label : name;
}

// Every name under which one map may have been hidden or ordered.
export function hiddenAliases(id) {
  let out = [];
  function add(v) {
    if (v != null && v !== '' && out.indexOf(String(v)) < 0) out.push(String(v));
  }
  add(id);
  let key = BUILTIN_LAYER_CATALOG_KEYS[id];
  add(key);
  Object.keys(BUILTIN_LAYER_CATALOG_KEYS).forEach(function (n) {
    let k = BUILTIN_LAYER_CATALOG_KEYS[n];
    if (k === id || (key && k === key)) add(n);
  });
  let cat = currentCatalog();
  if (cat) {
    cat.base.concat(cat.overlays).forEach(function (e) {
      if (e.key === id || e.label === id || (key && e.key === key)) {
        add(e.key);
        add(e.label);
      }
    });
  }
  return out;
}

export function isLayerHidden(id, hiddenList) {
  if (!Array.isArray(hiddenList) || !hiddenList.length) return false;
  let al = hiddenAliases(id);
  for (let i = 0; i < al.length; i++) if (hiddenList.indexOf(al[i]) >= 0) return true;
  return false;
}

function catalogSectionOf(entry) {
  return OSM_SECTION_CATALOG_KEYS.indexOf(entry.key) >= 0 ? 'osm' : 'services';
}

export function catalogEntriesOfSection(section) {
  let cat = currentCatalog();
  if (!cat) return [];
  return cat.base.filter(function (e) {
    return catalogSectionOf(e) === section;
  });
}

// Rows of one base-map section: built-ins without a catalogue, catalogue
// maps (at the place of their built-in twin where there is one) with it.
export function layerSectionRows(builtinRows, sectionEntries, catalog) {
  let cat = catalog === undefined ? currentCatalog() : catalog;
  let rows = [];
  let used = [];
  let entries = Array.isArray(sectionEntries) ? sectionEntries : [];
  (builtinRows || []).forEach(function (r) {
    if (r.title !== undefined && r.label === undefined) {
      rows.push({ title: r.title });
      return;
    }
    let eq = null;
    if (cat) {
      let key = BUILTIN_LAYER_CATALOG_KEYS[r.label];
      if (key)
        eq =
          cat.base.find(function (e) {
            return e.key === key;
          }) || null;
      if (!eq)
        eq =
          cat.base.find(function (e) {
            return e.label === r.label;
          }) || null;
    }
    if (eq) {
      if (entries.indexOf(eq) >= 0 && used.indexOf(eq) < 0) {
        used.push(eq);
        rows.push({ id: eq.key, label: eq.label, text: layerDisplayName(eq.label) });
      }
      return;
    }
    if (!cat) rows.push({ id: r.label, label: r.label, text: r.text || r.label });
  });
  let fresh = entries
    .filter(function (e) {
      return used.indexOf(e) < 0;
    })
    .map(function (e) {
      return { id: e.key, label: e.label, text: layerDisplayName(e.label) };
    });
  return dropOrphanTitles(fresh.concat(rows));
}

export function dropOrphanTitles(rows) {
  let out = [];
  for (let i = 0; i < rows.length; i++) {
    let r = rows[i];
    if (r.id === undefined && r.title !== undefined) {
      let next = rows[i + 1];
      if (!next || next.id === undefined) continue;
    }
    out.push(r);
  }
  return out;
}

export function getLayerIcon(label) {
  let s = String(label || '').toLowerCase();
  if (s.indexOf('спутник') >= 0 || s.indexOf('гибрид') >= 0) return 'satellite';
  if (s.indexOf('рельеф') >= 0 || s.indexOf('topo') >= 0 || s.indexOf('генштаб') >= 0) return 'terrain';
  if (s.indexOf('cycle') >= 0 || s.indexOf('велосипед') >= 0 || s.indexOf('mtb') >= 0) return 'bike';
  return 'map';
}

export function bingQuadKey(x, y, z) {
  let q = '';
  for (let i = z; i > 0; i--) {
    let mask = 1 << (i - 1);
    let d = 0;
    if (x & mask) d += 1;
    if (y & mask) d += 2;
    q += d;
  }
  return q;
}

function pickSubdomain(subs) {
  if (Array.isArray(subs)) return subs.length ? String(subs[Math.floor(Math.random() * subs.length)]) : '';
  let s = String(subs || '');
  return s ? s.charAt(Math.floor(Math.random() * s.length)) : '';
}

function fillTileTemplate(tpl, x, y, z, subs, tms, quadkey) {
  let row = tms ? Math.pow(2, z) - 1 - y : y;
  let u = String(tpl);
  if (u.indexOf('{s}') >= 0 && subs && subs.length) u = u.replace('{s}', pickSubdomain(subs));
  if (quadkey) u = u.replace('{q}', bingQuadKey(x, y, z));
  return u.replace('{x}', String(x)).replace('{y}', String(row)).replace('{z}', String(z));
}

// The address of one tile (XYZ column and row) of a named source, or null.
export function getTileUrl(layerName, x, y, z) {
  let cat = currentCatalog();
  if (cat) {
    let lists = [cat.base, cat.overlays];
    for (let l = 0; l < lists.length; l++) {
      for (let i = 0; i < lists[l].length; i++) {
        let e = lists[l][i];
        if (e.label === layerName && e.url) return fillTileTemplate(e.url, x, y, z, e.subdomains, e.tms, false);
      }
    }
  }
  let src = builtinBaseSource(layerName) || builtinOverlaySource(layerName);
  if (!src) return null;
  // No address without the key the source needs.
  if (src.key && !tileApiKey(src.key)) return null;
  return fillTileTemplate(builtinSourceTemplate(src), x, y, z, src.sub, !!src.tms, !!src.quadkey);
}

export function initTilesSources() {
  publish({ redactTileUrl });
  tileSourceSettings = readTileSourceSettings();
  BUILTIN_LAYER_ROWS = {
    osm: ['OpenStreetMap', 'OpenTopoMap', 'CyclOSM', 'OSM Humanitarian'],
    services: [
      { title: 'Яндекс' },
      'Яндекс Схема',
      'Яндекс Гибрид',
      'Яндекс Спутник',
      'Космоснимки рельеф',
      { title: 'Google / Bing / ESRI' },
      '2GIS',
      'Спутник Google',
      'Карты Google',
      'Рельеф Google',
      'Гибрид Google',
      'Спутник Bing',
      'Гибрид Bing',
      'Спутник ESRI',
      'ESRI Clarity',
      { title: 'Thunderforest / Прочие' },
      'TF Outdoors',
      'LoMaps',
      'TF Transport',
      'TF Велосипед',
      'MTB Map',
      'Michelin',
      { title: TOPO_SERVICE_TITLE },
      'ГГЦ 250м',
      'ГГЦ 500м',
      'ГГЦ 1км',
      'ГГЦ 2км',
      'Генштаб 250м',
    ].map(function (r) {
      return typeof r === 'string' ? { label: r, text: r } : r;
    }),
  };
  BUILTIN_LAYER_ROWS.osm = BUILTIN_LAYER_ROWS.osm.map(function (r) {
    return { label: r, text: r };
  });
}
