// The 3-D view of the vector maps: the terrain's exaggeration, the sky, the
// 3-D style made from a 2-D one with its raised buildings, and the wheel and
// touchpad gestures that tilt and turn the view. Pure functions over plain
// values, as orvanta-maps-core.js is.

import { asNumber, clone, finite, isObject } from './style-values.js';

// The buildings' layers: the flat ones shown at every zoom, the raised ones
// (fill-extrusion) given their heights and shown only when `on` (in 3-D).
export function applyBuildings(layers, on) {
  for (const l of Array.isArray(layers) ? layers : []) {
    if (!isObject(l) || l['source-layer'] !== 'building') continue;
    if (l.type === 'fill') delete l.maxzoom;
    else if (l.type === 'fill-extrusion') {
      if (!isObject(l.paint)) l.paint = {};
      l.paint['fill-extrusion-height'] = ['coalesce', ['get', 'render_height'], ['get', 'height'], 6];
      l.paint['fill-extrusion-base'] = ['coalesce', ['get', 'render_min_height'], ['get', 'min_height'], 0];
      if (!isObject(l.layout)) l.layout = {};
      l.layout.visibility = on ? 'visible' : 'none';
    }
  }
  return layers;
}

// A wheel event from a touchpad rather than a mouse wheel.
export function looksLikeTouchpad(event) {
  if (!event) return false;
  if (event.deltaMode === 1 || event.deltaMode === 2) return false;
  if (finite(event.deltaX) && event.deltaX !== 0) return true;
  const dy = Number(event.deltaY);
  if (!Number.isFinite(dy)) return false;
  const a = Math.abs(dy);
  return a > 0 && (a < 30 || !Number.isInteger(dy));
}

export const EXAGGERATION_MIN = 1;
export const EXAGGERATION_MAX = 2.5;
export const EXAGGERATION_DEFAULT = 1.5;
export const MAX_PITCH = 85;
export const GESTURE_HOLD_MS = 250;
// A pinch of scale s arrives as Ctrl + wheel with deltaY ≈ −100·ln s; this
// turns it back into log2 s zoom levels.
export const PINCH_ZOOM_PER_PX = 1 / (100 * Math.LN2);

export function normalizeExaggeration(value) {
  if (value === '' || value === null || value === undefined) return EXAGGERATION_DEFAULT;
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value.trim()) : NaN;
  if (!Number.isFinite(n)) return EXAGGERATION_DEFAULT;
  return Math.min(EXAGGERATION_MAX, Math.max(EXAGGERATION_MIN, Math.round(n * 10) / 10));
}

export const SKY = Object.freeze({
  'sky-color': '#7fb2e6',
  'sky-horizon-blend': 0.5,
  'horizon-color': '#dde9f3',
  'horizon-fog-blend': 0.6,
  'fog-color': '#e8eef3',
  'fog-ground-blend': 0.85,
  'atmosphere-blend': ['interpolate', ['linear'], ['zoom'], 0, 1, 10, 1, 12, 0],
});

// The tilted view's style: the 2-D style of the map with extruded houses, the
// relief as terrain and a sky. The terrain needs a source of its own: the
// renderer cannot feed hillshade and terrain from one raster-dem source.
export function to3dStyle(style, map, base, exaggeration) {
  const out = clone(isObject(style) ? style : {});
  if (!isObject(out.sources)) out.sources = {};
  if (!Array.isArray(out.layers)) out.layers = [];
  applyBuildings(out.layers, true);
  const m = isObject(map) ? map : {};
  if (isObject(m.dem)) {
    const dem = isObject(out.sources.dem) ? out.sources.dem : null;
    const info = m.dem;
    out.sources.terrain = {
      type: 'raster-dem',
      tiles:
        dem && Array.isArray(dem.tiles)
          ? clone(dem.tiles)
          : [`${base}/extra/${String(m.id ?? '')}.dem/{z}/{x}/{y}.png?v=${asNumber(info.modified)}`],
      tileSize: dem && finite(dem.tileSize) ? dem.tileSize : 256,
      minzoom: dem && finite(dem.minzoom) ? dem.minzoom : finite(info.minZoom) ? info.minZoom : 8,
      maxzoom: dem && finite(dem.maxzoom) ? dem.maxzoom : finite(info.maxZoom) ? info.maxZoom : 12,
      encoding: 'terrarium',
    };
    out.terrain = { source: 'terrain', exaggeration: normalizeExaggeration(exaggeration) };
  } else {
    delete out.terrain;
  }
  out.sky = clone(SKY);
  return out;
}

const clampAbs = (v, lim) => Math.max(-lim, Math.min(lim, v));

// What one wheel event does in the tilted view. A gesture keeps its meaning
// until a pause of GESTURE_HOLD_MS, so zoom and tilt never mix within one
// movement; a pinch (Ctrl) never carries over.
export function wheelGesture(event, state, now, { locked } = {}) {
  const e = event || {};
  const st = isObject(state) ? state : {};
  const pad = looksLikeTouchpad(e);
  let kind;
  if (e.ctrlKey) kind = 'zoom';
  else if (e.shiftKey) kind = 'tilt';
  else if (locked) kind = 'zoom';
  else if (st.kind && st.kind !== 'zoom-pinch' && finite(st.at) && now - st.at < GESTURE_HOLD_MS) kind = st.kind;
  else kind = pad ? 'orbit' : 'zoom';
  st.kind = e.ctrlKey ? 'zoom-pinch' : kind;
  st.at = now;
  const scale = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 300 : 1;
  const dx = (finite(Number(e.deltaX)) ? Number(e.deltaX) : 0) * scale;
  const dy = (finite(Number(e.deltaY)) ? Number(e.deltaY) : 0) * scale;
  const out = { kind, dZoom: 0, dPitch: 0, dBearing: 0 };
  if (kind === 'zoom') {
    const k = e.ctrlKey ? PINCH_ZOOM_PER_PX : pad ? 0.01 : 0.005;
    out.dZoom = clampAbs(-dy * k, 1);
  } else if (kind === 'tilt') {
    out.dPitch = clampAbs((dy !== 0 ? dy : dx) * 0.1, 10);
  } else {
    out.dPitch = clampAbs(dy * 0.25, 10);
    out.dBearing = clampAbs(dx * 0.25, 15);
  }
  for (const k of ['dZoom', 'dPitch', 'dBearing']) if (Object.is(out[k], -0)) out[k] = 0;
  return out;
}
