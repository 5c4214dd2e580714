// Layer roles for the layers on top of another map: the group each layer of
// a vector style plays (background, water, roads, labels, relief, …), read
// from its type, source layer and classes, never from its id, and the
// roads-and-labels style made of those groups to lay over a satellite image.
// Pure functions over plain JSON-like values, as orvanta-maps-core.js is.

import { clone, isObject } from './style-values.js';

export const STACK_GROUPS = Object.freeze([
  'background',
  'landcover',
  'landuse',
  'water-fill',
  'waterway',
  'park',
  'building',
  'building-3d',
  'aeroway',
  'road',
  'road-area',
  'road-label',
  'place-label',
  'water-label',
  'peak',
  'boundary',
  'poi',
  'power',
  'relief-hillshade',
  'relief-contour',
  'relief-slope',
]);
export const ROADS_LABELS_GROUPS = new Set(['road', 'road-label', 'place-label', 'water-label', 'boundary', 'peak']);

const OUTDOOR = {
  lineRoads: new Set([
    'track',
    'path',
    'ford_way',
    'winter_road',
    'track_detected',
    'boardwalk',
    'bridge',
    'cutline',
    'abandoned_railway',
    'narrow_gauge',
    'old_road',
  ]),
  cover: new Set([
    'wetland',
    'scrub',
    'clearcut',
    'peat',
    'quarry',
    'dam_area',
    'glade',
    'scrub_wc',
    'clearcut_s2',
    'tree_row',
    'wetland_small',
  ]),
  water: new Set(['ditch', 'dam', 'stream', 'stream_dem']),
  terrain: new Set(['ravine', 'cliff', 'earth_bank', 'valley_dem']),
  waterLabels: new Set([
    'bay_label',
    'lake_label',
    'waterway_label',
    'rapids_label',
    'sea_label',
    'stream_dem',
    'river_point',
  ]),
  placeLabels: new Set([
    'island_label',
    'cape_label',
    'ridge_label',
    'valley_label',
    'pass_label',
    'valley_point',
    'range_label',
    'forest_label',
    'wetland_label',
    'locality',
    'compartment',
  ]),
  points: new Set([
    'survey_point',
    'ranger',
    'fire_water',
    'bridge_point',
    'spring',
    'water',
    'shelter',
    'hunting_stand',
    'viewpoint',
    'camp_site',
    'picnic',
    'tower',
  ]),
  relief: new Set(['contour', 'cliff', 'embankment']),
  power: new Set(['power', 'power_minor', 'power_tower', 'power_pole', 'pipeline']),
};

export function filterClasses(filter) {
  const out = [];
  const walk = (f) => {
    if (!Array.isArray(f)) return;
    if (f[0] === '==' && f[1] === 'class' && f.length > 2) out.push(String(f[2]));
    else if (f[0] === 'in' && f[1] === 'class') out.push(...f.slice(2).map(String));
    for (const item of f) walk(item);
  };
  walk(filter);
  return out;
}

function outdoorGroup(layer) {
  const cls = filterClasses(layer.filter);
  if (!cls.length) return 'unknown';
  const all = (set) => cls.every((c) => set.has(c));
  const any = (set) => cls.some((c) => set.has(c));
  if (all(OUTDOOR.relief)) return 'relief-contour';
  if (all(OUTDOOR.terrain)) return layer.type === 'symbol' ? 'place-label' : 'relief-contour';
  if (all(OUTDOOR.power)) return 'power';
  if (layer.type === 'symbol') {
    if (all(OUTDOOR.waterLabels)) return 'water-label';
    if (all(OUTDOOR.placeLabels)) return 'place-label';
    if (cls.includes('peak_gn')) return 'peak';
    if (any(OUTDOOR.points)) return 'poi';
    if (any(OUTDOOR.lineRoads)) return 'road-label';
    if (all(OUTDOOR.cover)) return 'landcover';
    return 'unknown';
  }
  if (layer.type === 'fill') return all(OUTDOOR.cover) ? 'landcover' : 'unknown';
  if (layer.type === 'line') {
    if (any(OUTDOOR.lineRoads)) return 'road';
    if (all(OUTDOOR.cover)) return 'landcover';
    if (all(OUTDOOR.water)) return 'waterway';
  }
  return 'unknown';
}

// The group depends on type, source layer and classes, never on the id.
export function classifyLayer(layer) {
  if (!isObject(layer)) return 'unknown';
  if (layer.type === 'background') return 'background';
  if (layer.type === 'hillshade') return 'relief-hillshade';
  if (layer.type === 'raster') return layer.source === 'slope' ? 'relief-slope' : 'unknown';
  const t = layer.type;
  switch (layer['source-layer']) {
    case 'landcover':
      return 'landcover';
    case 'landuse':
      return 'landuse';
    case 'park':
      return 'park';
    case 'water':
      return t === 'fill' ? 'water-fill' : 'unknown';
    case 'waterway':
      return t === 'symbol' ? 'water-label' : 'waterway';
    case 'water_name':
      return 'water-label';
    case 'aeroway':
      return 'aeroway';
    case 'transportation':
      return t === 'fill' ? 'road-area' : 'road';
    case 'transportation_name':
    case 'housenumber':
      return 'road-label';
    case 'building':
      return t === 'fill-extrusion' ? 'building-3d' : 'building';
    case 'boundary':
      return 'boundary';
    case 'poi':
      return 'poi';
    case 'mountain_peak':
      return 'peak';
    case 'place':
      return 'place-label';
    case 'outdoor':
      return outdoorGroup(layer);
    default:
      return 'unknown';
  }
}

// Roads and labels alone, to lay over a satellite image.
export function roadsLabelsStyle(style, { poi } = {}) {
  const copy = clone(style);
  const kept = [];
  for (const layer of Array.isArray(copy.layers) ? copy.layers : []) {
    if (!isObject(layer)) continue;
    const group = classifyLayer(layer);
    layer.metadata = { ...(isObject(layer.metadata) ? layer.metadata : {}), 'ov:group': group };
    if (ROADS_LABELS_GROUPS.has(group) || (poi && group === 'poi')) kept.push(layer);
  }
  copy.layers = kept;
  const used = new Set(kept.map((l) => l.source).filter((s) => s !== undefined));
  if (isObject(copy.sources)) for (const s of Object.keys(copy.sources)) if (!used.has(s)) delete copy.sources[s];
  delete copy.terrain;
  return copy;
}
