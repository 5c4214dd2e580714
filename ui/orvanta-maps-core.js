// Style building for the vector maps: the base style with a theme overlay,
// relief, POI and building choices, the overview map under a region, region
// look-ups; the layer roles and the 3-D view are in ovmaps/. Pure functions
// over plain JSON-like values: no document, storage or network, so the main
// map, the layers on top and any other environment share it. Only THEMES and
// RELIEF_THEMES hold state.

import {
  EXAGGERATION_DEFAULT,
  EXAGGERATION_MAX,
  EXAGGERATION_MIN,
  GESTURE_HOLD_MS,
  MAX_PITCH,
  PINCH_ZOOM_PER_PX,
  SKY,
  applyBuildings,
  looksLikeTouchpad,
  normalizeExaggeration,
  to3dStyle,
  wheelGesture,
} from './ovmaps/view-3d.js';
import {
  ROADS_LABELS_GROUPS,
  STACK_GROUPS,
  classifyLayer,
  filterClasses,
  roadsLabelsStyle,
} from './ovmaps/layer-roles.js';
import { asNumber, clone, finite, hasOwn, isObject } from './ovmaps/style-values.js';

// ---- Themes

export const THEMES = [
  { id: 'normal', title: 'Базовая' },
  { id: 'contrast', title: 'Яркая' },
  { id: 'topo', title: 'Топо' },
  { id: 'offroad', title: 'Офф' },
];
export const RELIEF_THEMES = new Set(['topo', 'offroad']);
export const DEFAULT_THEME = 'contrast';

export function normalizeTheme(id) {
  return THEMES.some((t) => t.id === id) ? id : DEFAULT_THEME;
}

const THEME_ID = /^[a-z0-9_-]{1,32}$/;

// Takes the theme list of a style pack. THEMES and RELIEF_THEMES change in
// place so every holder of a reference sees the new list.
export function setThemes(list) {
  if (!Array.isArray(list)) return false;
  const kept = [];
  const seen = new Set();
  for (const e of list) {
    if (!isObject(e) || typeof e.id !== 'string' || !THEME_ID.test(e.id)) continue;
    if (typeof e.title !== 'string' || !e.title.trim()) continue;
    if (seen.has(e.id)) continue;
    seen.add(e.id);
    kept.push({ id: e.id, title: Array.from(e.title.trim()).slice(0, 24).join(''), relief: e.relief });
  }
  if (!kept.length) return false;
  if (!seen.has('normal')) kept.unshift({ id: 'normal', title: 'Базовая' });
  for (const e of kept) {
    if (e.relief === true) RELIEF_THEMES.add(e.id);
    else if (e.relief === false) RELIEF_THEMES.delete(e.id);
    delete e.relief;
  }
  THEMES.splice(0, THEMES.length, ...kept);
  return true;
}

function patchLayer(layer, patch) {
  const structured = ['paint', 'layout', 'filter', 'minzoom'].some((k) => hasOwn(patch, k));
  const paint = structured ? patch.paint : patch;
  if (isObject(paint)) {
    if (!isObject(layer.paint)) layer.paint = {};
    for (const [k, v] of Object.entries(paint)) layer.paint[k] = clone(v);
  }
  if (!structured) return;
  if (isObject(patch.layout)) {
    if (!isObject(layer.layout)) layer.layout = {};
    for (const [k, v] of Object.entries(patch.layout)) layer.layout[k] = clone(v);
  }
  if (hasOwn(patch, 'filter')) layer.filter = clone(patch.filter);
  if (hasOwn(patch, 'minzoom')) layer.minzoom = clone(patch.minzoom);
}

const layerIndex = (layers, id) => layers.findIndex((l) => isObject(l) && String(l.id) === String(id));

export function applyThemeLayers(baseLayers, theme) {
  const t = isObject(theme) ? theme : {};
  const removed = new Set(Array.isArray(t.remove) ? t.remove.map(String) : []);
  const patches = isObject(t.layers) ? t.layers : {};
  const out = [];
  for (const layer of Array.isArray(baseLayers) ? baseLayers : []) {
    if (isObject(layer) && removed.has(String(layer.id))) continue;
    const copy = clone(layer);
    if (isObject(copy)) {
      const key = String(copy.id);
      if (hasOwn(patches, key) && isObject(patches[key])) patchLayer(copy, patches[key]);
    }
    out.push(copy);
  }
  if (Array.isArray(t.add_layers)) {
    const at = t.add_after === undefined || t.add_after === null ? -1 : layerIndex(out, t.add_after);
    const copies = t.add_layers.map(clone);
    if (at < 0) out.push(...copies);
    else out.splice(at + 1, 0, ...copies);
  }
  if (Array.isArray(t.add_top)) out.push(...t.add_top.map(clone));
  if (Array.isArray(t.add)) {
    for (const item of t.add) {
      const copy = clone(item);
      let before = '';
      if (isObject(copy)) {
        before = copy.before === undefined || copy.before === null ? '' : String(copy.before);
        delete copy.before;
      }
      const at = before ? layerIndex(out, before) : -1;
      if (at < 0) out.push(copy);
      else out.splice(at, 0, copy);
    }
  }
  return out;
}

// ---- Points of interest

export const POI_GROUPS = [
  { id: 'auto', title: '⛽ Заправки и авто', classes: ['fuel', 'car', 'parking', 'bicycle'] },
  { id: 'stay', title: '🏕 Ночлег и кемпинги', classes: ['lodging', 'campsite'] },
  { id: 'water', title: '💧 Вода и туалеты', classes: ['drinking_water', 'toilets'] },
  {
    id: 'food',
    title: '🛒 Магазины и еда',
    classes: [
      'shop',
      'grocery',
      'alcohol_shop',
      'bakery',
      'clothing_store',
      'restaurant',
      'fast_food',
      'cafe',
      'bar',
      'beer',
      'ice_cream',
    ],
  },
  {
    id: 'help',
    title: '🏥 Медицина и службы',
    classes: [
      'hospital',
      'doctor',
      'dentist',
      'pharmacy',
      'police',
      'fire_station',
      'post',
      'bank',
      'atm',
      'town_hall',
    ],
  },
  {
    id: 'sights',
    title: '🏛 Достопримечательности',
    classes: [
      'attraction',
      'castle',
      'monument',
      'museum',
      'art_gallery',
      'place_of_worship',
      'religious',
      'information',
      'zoo',
      'park',
      'cemetery',
    ],
  },
  {
    id: 'transit',
    title: '🚉 Транспорт',
    classes: ['bus', 'railway', 'rail', 'airport', 'harbor', 'aerialway', 'ferry_terminal'],
  },
  { id: 'other', title: '• Остальное (школы, спорт, культура…)', classes: [] },
];
for (const g of POI_GROUPS) (Object.freeze(g.classes), Object.freeze(g));
Object.freeze(POI_GROUPS);
export const POI_ALL = Object.freeze(POI_GROUPS.map((g) => g.id));
export const POI_LAYERS = new Set(['poi_z14', 'poi_z15', 'poi_z16', 'poi_transit']);
const LISTED_CLASSES = POI_GROUPS.flatMap((g) => g.classes);

export function parsePoi(text) {
  if (text === null || text === undefined || text === '' || text === 'all') return new Set(POI_ALL);
  if (text === 'none') return new Set();
  return new Set(
    String(text)
      .split(',')
      .map((s) => s.trim())
      .filter((s) => POI_ALL.includes(s))
  );
}

const asSet = (sel) => (sel instanceof Set ? sel : new Set(Array.isArray(sel) ? sel : []));

export function formatPoi(selection) {
  const s = asSet(selection);
  const chosen = POI_ALL.filter((id) => s.has(id));
  if (chosen.length === POI_ALL.length) return 'all';
  if (!chosen.length) return 'none';
  return chosen.join(',');
}

export function poiSummary(selection) {
  const s = asSet(selection);
  const n = POI_ALL.filter((id) => s.has(id)).length;
  if (n === POI_ALL.length) return 'все';
  if (!n) return 'скрыты';
  return `${n} из ${POI_ALL.length}`;
}

export function poiCondition(selection) {
  const s = asSet(selection);
  if (POI_ALL.every((id) => s.has(id))) return null;
  const parts = [];
  const chosen = POI_GROUPS.filter((g) => s.has(g.id)).flatMap((g) => g.classes);
  if (chosen.length) parts.push(['in', 'class', ...chosen]);
  if (s.has('other')) parts.push(['!in', 'class', ...LISTED_CLASSES]);
  if (!parts.length) return ['==', 'class', '\u0000none'];
  return parts.length === 1 ? parts[0] : ['any', parts[0], parts[1]];
}

export function combineFilter(filter, condition) {
  return filter === undefined || filter === null ? condition : ['all', filter, condition];
}

export function applyPoiFilter(style, preference) {
  const cond = poiCondition(parsePoi(preference));
  if (!cond || !style || !Array.isArray(style.layers)) return style;
  for (const layer of style.layers) {
    if (isObject(layer) && POI_LAYERS.has(layer.id)) layer.filter = combineFilter(layer.filter, clone(cond));
  }
  return style;
}

// ---- Relief

export const DEFAULT_RELIEF = Object.freeze({ on: true, slope: true, contours: true, strength: 10 });

export function normalizeRelief(value) {
  const v = isObject(value) ? value : {};
  const strength = finite(v.strength) ? Math.min(15, Math.max(0, Math.round(v.strength))) : 10;
  return { on: v.on !== false, slope: v.slope !== false, contours: v.contours !== false, strength };
}

const clampTo = (v, max) => Math.min(max, Math.max(0, v));

export function scalePaint(value, k, max) {
  if (finite(value)) return clampTo(value * k, max);
  if (isObject(value) && Array.isArray(value.stops)) {
    const copy = clone(value);
    copy.stops = copy.stops.map((s) =>
      Array.isArray(s) && finite(s[1]) ? [s[0], clampTo(s[1] * k, max), ...s.slice(2)] : s
    );
    return copy;
  }
  if (Array.isArray(value) && (value[0] === 'interpolate' || value[0] === 'step')) {
    const first = value[0] === 'interpolate' ? 4 : 2;
    return clone(value).map((v, i) => (i >= first && (i - first) % 2 === 0 && finite(v) ? clampTo(v * k, max) : v));
  }
  return value;
}

export function applyRelief(style, relief) {
  const r = normalizeRelief(relief);
  const sources = isObject(style.sources) ? style.sources : {};
  if (!r.on) {
    delete sources.dem;
    delete sources.slope;
  }
  if (!r.slope) delete sources.slope;
  const k = r.strength / 10;
  if (Array.isArray(style.layers)) {
    if (!(r.on && r.contours)) {
      style.layers = style.layers.filter(
        (l) => !(isObject(l) && typeof l.id === 'string' && l.id.startsWith('topo_contour'))
      );
    }
    if (k !== 1) {
      for (const l of style.layers) {
        if (!isObject(l) || !isObject(l.paint)) continue;
        if (l.source === 'dem')
          l.paint['hillshade-exaggeration'] = scalePaint(l.paint['hillshade-exaggeration'] ?? 0.5, k, 1);
        else if (l.source === 'slope') l.paint['raster-opacity'] = scalePaint(l.paint['raster-opacity'] ?? 1, k, 1);
      }
    }
  }
  return style;
}

export function dropLayersWithoutSource(style) {
  const sources = isObject(style.sources) ? style.sources : {};
  if (Array.isArray(style.layers)) {
    style.layers = style.layers.filter((l) => !isObject(l) || l.source === undefined || hasOwn(sources, l.source));
  }
  return style;
}

// ---- Overview and regions

export const OVERVIEW_ID = 'russia-overview';
export const OVERVIEW_PREFIX = 'ov_';
export const OVERVIEW_SOURCE = 'overview';
export const NEUTRAL_BACKGROUND = 'rgb(214,211,204)';
const DEFAULT_LAND = 'rgb(239,239,239)';
const ATTRIBUTION = '© OpenMapTiles © OpenStreetMap contributors';
export const SEAM_TOLERANCE = 0.02;

export const REGION_ISO = Object.freeze({
  'RU-SPE': 'leningrad',
  'RU-LEN': 'leningrad',
  'RU-KR': 'karelia',
  'RU-PSK': 'pskov',
  'RU-NGR': 'novgorod',
  'RU-VLG': 'vologda',
  'RU-ARK': 'arkhangelsk',
  'RU-MUR': 'murmansk',
  'RU-KGD': 'kaliningrad',
  'RU-TVE': 'tver',
  'RU-MOW': 'moscow',
  'RU-MOS': 'moscow',
  'RU-YAR': 'yaroslavl',
  'RU-SMO': 'smolensk',
  'RU-KLU': 'kaluga',
  'RU-TUL': 'tula',
  'RU-RYA': 'ryazan',
  'RU-VLA': 'vladimir',
  'RU-IVA': 'ivanovo',
  'RU-KOS': 'kostroma',
  'RU-NIZ': 'nizhny',
  'RU-KDA': 'krasnodar',
  'RU-KO': 'komi',
  'RU-NEN': 'nenets',
  'RU-BEL': 'belgorod',
  'RU-BRY': 'bryansk',
  'RU-VOR': 'voronezh',
  'RU-KRS': 'kursk',
  'RU-LIP': 'lipetsk',
  'RU-ORL': 'oryol',
  'RU-TAM': 'tambov',
  'RU-AD': 'adygea',
  'RU-KL': 'kalmykia',
  'RU-AST': 'astrakhan',
  'RU-VGG': 'volgograd',
  'RU-ROS': 'rostov',
  'UA-43': 'crimea',
  'UA-40': 'crimea',
  'RU-CR': 'crimea',
  'RU-SEV': 'crimea',
  'RU-DA': 'dagestan',
  'RU-IN': 'ingushetia',
  'RU-KB': 'kbr',
  'RU-KC': 'kchr',
  'RU-SE': 'ossetia',
  'RU-CE': 'chechnya',
  'RU-STA': 'stavropol',
  'RU-BA': 'bashkortostan',
  'RU-ME': 'mari',
  'RU-MO': 'mordovia',
  'RU-TA': 'tatarstan',
  'RU-UD': 'udmurtia',
  'RU-CU': 'chuvashia',
  'RU-PER': 'perm',
  'RU-KIR': 'kirov',
  'RU-ORE': 'orenburg',
  'RU-PNZ': 'penza',
  'RU-SAM': 'samara',
  'RU-SAR': 'saratov',
  'RU-ULY': 'ulyanovsk',
  'RU-KGN': 'kurgan',
  'RU-SVE': 'sverdlovsk',
  'RU-TYU': 'tyumen',
  'RU-KHM': 'khmao',
  'RU-YAN': 'yanao',
  'RU-CHE': 'chelyabinsk',
  'RU-AL': 'altai_rep',
  'RU-TY': 'tuva',
  'RU-KK': 'khakassia',
  'RU-ALT': 'altai_krai',
  'RU-KYA': 'krasnoyarsk',
  'RU-IRK': 'irkutsk',
  'RU-KEM': 'kemerovo',
  'RU-NVS': 'novosibirsk',
  'RU-OMS': 'omsk',
  'RU-TOM': 'tomsk',
  'RU-BU': 'buryatia',
  'RU-SA': 'yakutia',
  'RU-ZAB': 'zabaykalsky',
  'RU-KAM': 'kamchatka',
  'RU-PRI': 'primorye',
  'RU-KHA': 'khabarovsk',
  'RU-AMU': 'amur',
  'RU-MAG': 'magadan',
  'RU-SAK': 'sakhalin',
  'RU-YEV': 'jewish',
  'RU-CHU': 'chukotka',
});

// Only the table's own keys count: "constructor" or "__proto__" lead nowhere.
export function regionOfIso(code) {
  return typeof code === 'string' && hasOwn(REGION_ISO, code) ? REGION_ISO[code] : null;
}

export function isosOfRegion(id) {
  return Object.keys(REGION_ISO).filter((code) => REGION_ISO[code] === id);
}

function backgroundOf(style) {
  const b = style.layers.findIndex((l) => isObject(l) && l.type === 'background');
  const bg = b >= 0 ? style.layers[b] : null;
  const colour =
    bg && isObject(bg.paint) && bg.paint['background-color'] !== undefined
      ? clone(bg.paint['background-color'])
      : DEFAULT_LAND;
  return { b, bg, colour };
}

function setNeutral(bg) {
  if (!isObject(bg.paint)) bg.paint = {};
  bg.paint['background-color'] = NEUTRAL_BACKGROUND;
}

const landLayer = (source, colour) => ({
  id: OVERVIEW_PREFIX + 'land',
  type: 'fill',
  source,
  'source-layer': 'regions',
  paint: { 'fill-color': colour, 'fill-antialias': false },
});

function decorateOverview(style) {
  const { b, bg, colour } = backgroundOf(style);
  if (b < 0) return style;
  style.layers.splice(b + 1, 0, landLayer('openmaptiles', colour));
  setNeutral(bg);
  return style;
}

export function addOverview(style, { tiles, minzoom, maxzoom, regionId, regionMinZoom } = {}) {
  if (!Array.isArray(style.layers)) style.layers = [];
  const { b, bg, colour } = backgroundOf(style);
  const copies = style.layers
    .filter((l) => isObject(l) && l.source === 'openmaptiles' && l.type !== 'fill-extrusion')
    .map((l) => ({ ...clone(l), id: OVERVIEW_PREFIX + l.id, source: OVERVIEW_SOURCE }));
  const list = [landLayer(OVERVIEW_SOURCE, colour), ...copies];
  const codes = isosOfRegion(regionId);
  if (codes.length) {
    const mask = {
      id: OVERVIEW_PREFIX + 'mask',
      type: 'fill',
      source: OVERVIEW_SOURCE,
      'source-layer': 'regions',
      filter: ['in', 'iso', ...codes],
      paint: { 'fill-color': clone(colour), 'fill-antialias': false },
    };
    if (finite(regionMinZoom) && regionMinZoom > 0) mask.minzoom = regionMinZoom;
    list.push(mask);
  }
  style.layers.splice(b + 1, 0, ...list);
  if (bg) setNeutral(bg);
  if (!isObject(style.sources)) style.sources = {};
  style.sources[OVERVIEW_SOURCE] = {
    type: 'vector',
    tiles: [tiles],
    minzoom: finite(minzoom) ? minzoom : 0,
    maxzoom: finite(maxzoom) ? maxzoom : 8,
    attribution: ATTRIBUTION,
  };
  return style;
}

// ---- Building a style

const tileTemplate = (base, id, modified) => `${base}/vector/${id}/{z}/{x}/{y}.pbf?v=${asNumber(modified)}`;
// A replacement goes into the template's JSON text: escape it as a JSON string
// body so that no character of a map id can change the document's structure.
const jsonText = (s) => JSON.stringify(String(s)).slice(1, -1);

export function buildStyle({ template, map, base, theme, relief, poi, overview } = {}) {
  const m = isObject(map) ? map : {};
  const id = String(m.id ?? '');
  const text = String(template)
    .split('{{TILES}}')
    .join(jsonText(tileTemplate(base, id, m.modified)))
    .split('{{BASE}}')
    .join(jsonText(`${base}/assets`));
  const style = JSON.parse(text);
  if (!isObject(style.sources)) style.sources = {};
  const extra = (kind, info, minz, maxz) => ({
    tiles: [`${base}/extra/${id}.${kind}/{z}/{x}/{y}.png?v=${asNumber(info.modified)}`],
    tileSize: 256,
    minzoom: finite(info.minZoom) ? info.minZoom : minz,
    maxzoom: finite(info.maxZoom) ? info.maxZoom : maxz,
  });
  if (isObject(m.dem)) style.sources.dem = { type: 'raster-dem', ...extra('dem', m.dem, 8, 12), encoding: 'terrarium' };
  if (isObject(m.slope)) style.sources.slope = { type: 'raster', ...extra('slope', m.slope, 10, 13) };
  if (!Array.isArray(style.layers)) style.layers = [];
  if (theme) style.layers = applyThemeLayers(style.layers, theme);
  applyRelief(style, relief);
  applyPoiFilter(style, poi);
  applyBuildings(style.layers, false);
  applyLatinNames(style.layers);
  dropLayersWithoutSource(style);
  if (id === OVERVIEW_ID) decorateOverview(style);
  else if (isObject(overview) && overview.id && !overview.error) {
    addOverview(style, {
      tiles: tileTemplate(base, String(overview.id), overview.modified),
      minzoom: overview.minZoom,
      maxzoom: overview.maxZoom,
      regionId: id,
      regionMinZoom: m.minZoom,
    });
  }
  return style;
}

const isGet = (e, key) => Array.isArray(e) && e.length === 2 && e[0] === 'get' && e[1] === key;

// A name expression that prefers "name:ru" and falls back to "name" gets the
// OpenMapTiles schema's "name:latin" as a last resort: some tile makers write
// names only there.
function withLatinName(expr) {
  if (!Array.isArray(expr)) return expr;
  const out = expr.map(withLatinName);
  if (out[0] !== 'coalesce' || out.some((e) => isGet(e, 'name:latin'))) return out;
  const ru = out.findIndex((e) => isGet(e, 'name:ru'));
  const plain = out.findIndex((e) => isGet(e, 'name'));
  if (ru < 1 || plain < ru) return out;
  out.splice(plain + 1, 0, ['get', 'name:latin']);
  return out;
}

export function applyLatinNames(layers) {
  for (const layer of Array.isArray(layers) ? layers : []) {
    if (!isObject(layer) || !isObject(layer.layout) || !('text-field' in layer.layout)) continue;
    layer.layout['text-field'] = withLatinName(layer.layout['text-field']);
  }
}

// Image names beginning "topo-" anywhere in the layers' layout and paint: the
// page draws these itself, they are not in the sprite.
export function requiredAppImages(style) {
  const found = new Set();
  const walk = (v) => {
    if (typeof v === 'string') {
      if (v.length > 5 && v.startsWith('topo-')) found.add(v);
    } else if (Array.isArray(v)) v.forEach(walk);
    else if (isObject(v)) Object.values(v).forEach(walk);
  };
  for (const l of style && Array.isArray(style.layers) ? style.layers : []) {
    if (isObject(l)) {
      walk(l.layout);
      walk(l.paint);
    }
  }
  return Array.from(found);
}

// ---- Region under a point

function ringContains(ring, lng, lat) {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if (yi > lat !== yj > lat && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

const polygonsOf = (g) => {
  if (!isObject(g) || !Array.isArray(g.coordinates)) return [];
  if (g.type === 'Polygon') return [g.coordinates];
  if (g.type === 'MultiPolygon') return g.coordinates;
  return [];
};

export function pointInGeometry(geometry, lng, lat) {
  return polygonsOf(geometry).some((poly) => poly.filter((ring) => ringContains(ring, lng, lat)).length % 2 === 1);
}

export function distanceToGeometry(geometry, lng, lat) {
  const c = Math.cos((lat * Math.PI) / 180);
  const px = lng * c;
  let best = Infinity;
  for (const poly of polygonsOf(geometry)) {
    for (const ring of poly) {
      for (let i = 1; i < ring.length; i++) {
        const ax = ring[i - 1][0] * c,
          ay = ring[i - 1][1];
        const bx = ring[i][0] * c,
          by = ring[i][1];
        const dx = bx - ax,
          dy = by - ay;
        const len = dx * dx + dy * dy;
        const t = len > 0 ? Math.min(1, Math.max(0, ((px - ax) * dx + (lat - ay) * dy) / len)) : 0;
        best = Math.min(best, Math.hypot(px - (ax + t * dx), lat - (ay + t * dy)));
      }
    }
  }
  return best;
}

export function regionFromFeatures(features, lng, lat, { prefer, tolerance } = {}) {
  const tol = finite(tolerance) ? tolerance : SEAM_TOLERANCE;
  const hits = [];
  let near = false;
  for (const f of Array.isArray(features) ? features : []) {
    if (!isObject(f) || !isObject(f.geometry)) continue;
    const id = regionOfIso(isObject(f.properties) ? f.properties.iso : undefined);
    if (!id) continue;
    if (pointInGeometry(f.geometry, lng, lat)) {
      if (!hits.includes(id)) hits.push(id);
    } else if (id === prefer && tol > 0 && !near) {
      near = distanceToGeometry(f.geometry, lng, lat) <= tol;
    }
  }
  if (prefer !== undefined && prefer !== null && (hits.includes(prefer) || near)) return prefer;
  return hits.length ? hits[0] : null;
}

// The 3-D view's parts that the 2-D style and the head's smooth zoom use too.
export { applyBuildings, looksLikeTouchpad };

export const OrvantaMapsCore = {
  THEMES,
  RELIEF_THEMES,
  DEFAULT_THEME,
  POI_GROUPS,
  POI_ALL,
  POI_LAYERS,
  DEFAULT_RELIEF,
  OVERVIEW_ID,
  OVERVIEW_PREFIX,
  OVERVIEW_SOURCE,
  NEUTRAL_BACKGROUND,
  REGION_ISO,
  SEAM_TOLERANCE,
  STACK_GROUPS,
  ROADS_LABELS_GROUPS,
  applyThemeLayers,
  setThemes,
  normalizeTheme,
  parsePoi,
  formatPoi,
  poiSummary,
  poiCondition,
  combineFilter,
  applyPoiFilter,
  normalizeRelief,
  scalePaint,
  applyRelief,
  dropLayersWithoutSource,
  applyBuildings,
  applyLatinNames,
  buildStyle,
  requiredAppImages,
  addOverview,
  regionOfIso,
  isosOfRegion,
  pointInGeometry,
  distanceToGeometry,
  regionFromFeatures,
  filterClasses,
  classifyLayer,
  roadsLabelsStyle,
  looksLikeTouchpad,
  EXAGGERATION_MIN,
  EXAGGERATION_MAX,
  EXAGGERATION_DEFAULT,
  MAX_PITCH,
  GESTURE_HOLD_MS,
  PINCH_ZOOM_PER_PX,
  SKY,
  normalizeExaggeration,
  to3dStyle,
  wheelGesture,
};
// Published at load, the core's name for code outside the page's modules;
// the Node tests import this module without a page around it.
globalThis.OrvantaMapsCore = OrvantaMapsCore;
export default OrvantaMapsCore;
