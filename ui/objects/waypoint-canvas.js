// Many waypoints on one canvas.
//
// A waypoint marker is a DOM element with a blurred label; a few hundred of
// them paint quickly, ten thousand freeze every zoom step and pan frame, and
// so do ten thousand proximity circles. Past MASS_ON markers on the map the
// markers and circles keep their Leaflet objects (in the map's layer list,
// with their handlers, so every caller sees the same markers) but draw no
// element of their own: one canvas per pane paints the dots, and the labels,
// symbols and circles only where they are readable. The marker under the
// pointer gets its real element back, so clicks, the context menu, dragging
// and the hover rise are Leaflet's own; it goes back to the canvas when the
// pointer leaves it. Below MASS_OFF the markers are elements again, so a few
// waypoints look exactly as before.

import { objSafeColor } from './tracks-model.js';
import { waypointSymbolText } from './waypoints-model.js';
import { publish } from '../shell/services.js';


export const MASS_ON = 500;
export const MASS_OFF = 400;
// Circles smaller than this (radius in pixels) are not drawn: a dot covers them.
export const CIRCLE_MIN_PX = 4;
// Labels and symbols are drawn where their box holds no other dot or label (cells of this size).
const LABEL_CELL = 16;
// Text is the dearest thing to draw: past this many labels a view is too busy to read anyway.
const LABEL_MAX = 400;
// The canvas's margin beyond the view: every pan frame costs the web view in
// proportion to the canvas's area, and dots need no margin for long lines.
const PAD = 0.1;
const HIT_PX = 12;
const HIT_CELL = 32;
const DOT_R = 5;
const FULL_R = 12;

const state = {
  map: null,
  markers: new Set(),
  circles: new Set(),
  mass: false,
  layer: null,
  promoted: null,
  reconcileQueued: false,
};

function cssVar(el, name, fallback) {
  try {
    const v = getComputedStyle(el).getPropertyValue(name).trim();
    return v || fallback;
  } catch (_) {
    return fallback;
  }
}

function safeColor(c, fallback) {
  return objSafeColor(c, fallback);
}

function symbolText(data) {
  return waypointSymbolText(data.icon);
}

const MassLayer = L.Layer.extend({
  onAdd(map) {
    this._canvases = ['waypointRadius', 'waypointMarkers'].map((paneName) => {
      const c = L.DomUtil.create('canvas', 'leaflet-zoom-animated ovd-wp-canvas');
      c.style.pointerEvents = 'none';
      (map.getPane(paneName) || map.getPanes().overlayPane).appendChild(c);
      return c;
    });
    this._hits = new Map();
    this._redraw();
  },

  onRemove() {
    for (const c of this._canvases) L.DomUtil.remove(c);
    this._canvases = [];
    this._hits = new Map();
    if (this._frame) cancelAnimationFrame(this._frame);
    this._frame = 0;
  },

  getEvents() {
    const ev = { moveend: this._redraw, viewreset: this._redraw, resize: this._redraw, zoom: this._onZoom, mousemove: this._onMouseMove };
    if (this._map && this._map._zoomAnimated) ev.zoomanim = this._onAnimZoom;
    return ev;
  },

  schedule() {
    if (this._frame || !this._map) return;
    this._frame = requestAnimationFrame(() => {
      this._frame = 0;
      if (this._map && !this._map._animatingZoom) this._redraw();
    });
  },

  // The canvas follows a zoom in flight as a scaled picture of the last drawing.
  _updateTransform(center, zoom) {
    if (!this._center) return;
    const map = this._map;
    const scale = map.getZoomScale(zoom, this._zoom);
    const viewHalf = map.getSize().multiplyBy(0.5 + PAD);
    const offset = viewHalf.multiplyBy(-scale).add(map.project(this._center, zoom)).subtract(map._getNewPixelOrigin(center, zoom));
    for (const c of this._canvases) L.DomUtil.setTransform(c, offset, scale);
  },

  _onAnimZoom(e) {
    this._updateTransform(e.center, e.zoom);
  },

  _onZoom() {
    this._updateTransform(this._map.getCenter(), this._map.getZoom());
  },

  _redraw() {
    const map = this._map;
    if (!map) return;
    const size = map.getSize();
    const min = map.containerPointToLayerPoint(size.multiplyBy(-PAD)).round();
    const box = size.multiplyBy(1 + 2 * PAD).round();
    this._center = map.getCenter();
    this._zoom = map.getZoom();
    const dpr = window.devicePixelRatio || 1;
    const ctxs = this._canvases.map((c) => {
      L.DomUtil.setPosition(c, min);
      const w = Math.max(1, Math.round(box.x * dpr));
      const h = Math.max(1, Math.round(box.y * dpr));
      const ctx = c.getContext('2d');
      // A new size allocates a new backing store; the same size is only cleared.
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
        c.style.width = box.x + 'px';
        c.style.height = box.y + 'px';
      } else {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, w, h);
      }
      ctx.setTransform(dpr, 0, 0, dpr, -min.x * dpr, -min.y * dpr);
      return ctx;
    });
    // An empty canvas still costs the web view a full layer on every pan frame.
    const circles = drawCircles(ctxs[0], map, min, box);
    this._canvases[0].style.display = circles ? '' : 'none';
    this._hits = drawMarkers(ctxs[1], map, min, box, this._container());
    this._canvases[1].style.display = this._hits.size ? '' : 'none';
  },

  _container() {
    return this._map.getContainer();
  },

  _onMouseMove(e) {
    if (!state.mass || this._map._animatingZoom || !e.layerPoint) return;
    // The map being dragged passes over markers it does not mean.
    if (this._map.dragging && this._map.dragging.moving()) return;
    const hit = hitTest(this._hits, e.layerPoint);
    if (hit && hit !== state.promoted) promote(hit);
  },
});

function metresPerPixel(map, lat) {
  return (40075016.686 * Math.cos((lat * Math.PI) / 180)) / (256 * Math.pow(2, map.getZoom()));
}

function inBox(p, min, box, margin) {
  return p.x >= min.x - margin && p.y >= min.y - margin && p.x <= min.x + box.x + margin && p.y <= min.y + box.y + margin;
}

// The map's layer pixels of a marker or circle (as latLngToLayerPoint), from
// its position projected once at zoom 0: a hundred thousand projections at
// every redraw cost more than the drawing.
function viewOf(map) {
  const crs = map.options.crs;
  return { crs, scale: crs.scale(map.getZoom()) / crs.scale(0), origin: map.getPixelOrigin() };
}

function layerPointOf(layer, view) {
  const ll = layer.getLatLng();
  if (layer._ovP0For !== ll || layer._ovP0Crs !== view.crs) {
    layer._ovP0 = view.crs.latLngToPoint(ll, 0);
    layer._ovP0For = ll;
    layer._ovP0Crs = view.crs;
  }
  return new L.Point(Math.round(layer._ovP0.x * view.scale) - view.origin.x, Math.round(layer._ovP0.y * view.scale) - view.origin.y);
}

// One number per cell of the hit grid.
function hitKey(cx, cy) {
  return (cx + 1048576) * 2097152 + (cy + 1048576);
}

function drawCircles(ctx, map, min, box) {
  const groups = new Map();
  const view = viewOf(map);
  for (const c of state.circles) {
    const ll = c.getLatLng();
    const px = c.getRadius() / metresPerPixel(map, ll.lat);
    if (!(px >= CIRCLE_MIN_PX)) continue;
    const p = layerPointOf(c, view);
    if (!inBox(p, min, box, px)) continue;
    const o = c.options;
    const key = o.color + '|' + o.fillColor + '|' + o.fillOpacity + '|' + o.opacity + '|' + o.weight;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { o, items: [] }));
    g.items.push(p.x, p.y, px);
  }
  for (const { o, items } of groups.values()) {
    ctx.beginPath();
    for (let i = 0; i < items.length; i += 3) {
      ctx.moveTo(items[i] + items[i + 2], items[i + 1]);
      ctx.arc(items[i], items[i + 1], items[i + 2], 0, Math.PI * 2);
    }
    if (o.fill !== false) {
      ctx.globalAlpha = Number(o.fillOpacity) || 0;
      ctx.fillStyle = o.fillColor || o.color;
      ctx.fill();
    }
    if (o.stroke !== false && o.weight > 0) {
      ctx.globalAlpha = Number(o.opacity) || 0;
      ctx.strokeStyle = o.color;
      ctx.lineWidth = o.weight;
      ctx.stroke();
    }
  }
  ctx.globalAlpha = 1;
  return groups.size;
}

function drawMarkers(ctx, map, min, box, container) {
  const ink = cssVar(container, '--map-ink', '#1b1b1b');
  const halo = cssVar(container, '--map-halo', '#ffffff');
  const family = cssVar(container, '--font', 'sans-serif');
  const font = '600 12px ' + family;
  const symbolFont = '12px ' + family;
  const hits = new Map();
  const shown = [];
  const dotCells = new Set();
  const view = viewOf(map);
  for (const m of state.markers) {
    if (!m._ovMass) continue;
    const p = layerPointOf(m, view);
    if (!inBox(p, min, box, FULL_R)) continue;
    const hk = hitKey(Math.floor(p.x / HIT_CELL), Math.floor(p.y / HIT_CELL));
    let cell = hits.get(hk);
    if (!cell) hits.set(hk, (cell = []));
    cell.push(m, p.x, p.y);
    // One dot per 2-pixel cell: the rest would be painted under it.
    const dk = (p.x >> 1) * 65536 + (p.y >> 1);
    if (dotCells.has(dk)) continue;
    dotCells.add(dk);
    shown.push(m, p);
  }
  // A label is readable where its box holds no other waypoint's dot and no
  // label drawn before it (in creation order); labelled waypoints get the
  // full-size dot with their symbol. Dense areas get dots only.
  ctx.font = font;
  const cols = Math.ceil(box.x / LABEL_CELL) + 2;
  const dots = new Map();
  for (let i = 1; i < shown.length; i += 2) {
    const p = shown[i];
    const k = (Math.floor((p.y - min.y) / LABEL_CELL) + 1) * cols + Math.floor((p.x - min.x) / LABEL_CELL) + 1;
    dots.set(k, (dots.get(k) || 0) + 1);
  }
  const taken = new Set();
  const labelled = new Set();
  for (let i = 0; i < shown.length && labelled.size < LABEL_MAX; i += 2) {
    const m = shown[i];
    const p = shown[i + 1];
    const x0 = Math.floor((p.x - FULL_R - min.x) / LABEL_CELL);
    const y0 = Math.floor((p.y - FULL_R - min.y) / LABEL_CELL);
    const y1 = Math.floor((p.y + FULL_R - min.y) / LABEL_CELL);
    const own = (Math.floor((p.y - min.y) / LABEL_CELL) + 1) * cols + Math.floor((p.x - min.x) / LABEL_CELL) + 1;
    // The dots around are counted first: most waypoints of a dense area stop here.
    let free = true;
    for (let y = y0; y <= y1 && free; y++) {
      for (let x = x0; x <= x0 + 2; x++) {
        const k = (y + 1) * cols + x + 1;
        if (taken.has(k) || (dots.get(k) || 0) > (k === own ? 1 : 0)) {
          free = false;
          break;
        }
      }
    }
    if (!free) continue;
    const data = m.wpData || {};
    const name = String(data.name === undefined || data.name === null ? '' : data.name);
    if (m._ovLabelName !== name || m._ovLabelFont !== font) {
      const mt = ctx.measureText(name);
      m._ovLabelName = name;
      m._ovLabelFont = font;
      m._ovLabelW = mt && mt.width > 0 ? mt.width : name.length * 7;
    }
    const x1 = Math.floor((p.x + 16 + m._ovLabelW - min.x) / LABEL_CELL);
    for (let y = y0; y <= y1 && free; y++) {
      for (let x = x0 + 3; x <= x1; x++) {
        const k = (y + 1) * cols + x + 1;
        if (taken.has(k) || dots.has(k)) {
          free = false;
          break;
        }
      }
    }
    if (!free) continue;
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) taken.add((y + 1) * cols + x + 1);
    labelled.add(i);
  }
  const small = new Map();
  for (let i = 0; i < shown.length; i += 2) {
    if (labelled.has(i)) continue;
    const color = safeColor(shown[i].wpData && shown[i].wpData.color, '#df7a4a');
    let g = small.get(color);
    if (!g) small.set(color, (g = []));
    g.push(shown[i + 1]);
  }
  if (!stampDots(ctx, small, ink, min)) {
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = ink;
    for (const [color, pts] of small) {
      ctx.beginPath();
      for (const p of pts) {
        ctx.moveTo(p.x + DOT_R, p.y);
        ctx.arc(p.x, p.y, DOT_R, 0, Math.PI * 2);
      }
      ctx.fillStyle = color;
      ctx.fill();
      ctx.stroke();
    }
  }
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  for (const i of labelled) {
    const m = shown[i];
    const p = shown[i + 1];
    const data = m.wpData || {};
    ctx.beginPath();
    ctx.arc(p.x, p.y, FULL_R - 1, 0, Math.PI * 2);
    ctx.fillStyle = safeColor(data.color, '#df7a4a');
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = ink;
    ctx.stroke();
    ctx.textAlign = 'center';
    ctx.fillStyle = ink;
    ctx.font = symbolFont;
    ctx.fillText(symbolText(data), p.x, p.y + 0.5);
    ctx.font = font;
    ctx.textAlign = 'left';
    ctx.lineWidth = 3;
    ctx.strokeStyle = halo;
    ctx.strokeText(m._ovLabelName, p.x + 16, p.y - 1);
    ctx.fillText(m._ovLabelName, p.x + 16, p.y - 1);
  }
  return hits;
}

// Thousands of small dots cost the web view far more as canvas paths (the
// outline above all) than as pixels written here: each dot is a precomputed
// coverage mask (fill and outline) blended into one image put at once.
const dotMasks = new Map();
const colourCache = new Map();

function dotMask(dpr) {
  let m = dotMasks.get(dpr);
  if (m) return m;
  const inner = (DOT_R - 0.75) * dpr;
  const outer = (DOT_R + 0.75) * dpr;
  const half = Math.ceil(outer) + 1;
  const size = half * 2 + 1;
  const fill = new Float32Array(size * size);
  const ring = new Float32Array(size * size);
  const S = 4;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let f = 0;
      let o = 0;
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const dx = x - half + (sx + 0.5) / S - 0.5;
          const dy = y - half + (sy + 0.5) / S - 0.5;
          const r = Math.sqrt(dx * dx + dy * dy);
          if (r <= inner) f++;
          else if (r <= outer) o++;
        }
      }
      fill[y * size + x] = f / (S * S);
      ring[y * size + x] = o / (S * S);
    }
  }
  // Only the pixels a dot covers: offsets and both coverages.
  const cover = [];
  for (let k = 0; k < size * size; k++) if (fill[k] > 0 || ring[k] > 0) cover.push(k % size, Math.floor(k / size), fill[k], ring[k]);
  m = { half, size, cover: Float32Array.from(cover) };
  dotMasks.set(dpr, m);
  return m;
}

// [r, g, b, a] of a CSS colour, through a canvas's own parsing.
function rgbaOf(ctx, css) {
  let c = colourCache.get(css);
  if (c) return c;
  c = [0, 0, 0, 1];
  const hex = /^#([0-9a-f]{6})$/i.exec(css);
  if (hex) {
    const v = parseInt(hex[1], 16);
    c = [(v >> 16) & 255, (v >> 8) & 255, v & 255, 1];
  } else {
    const saved = ctx.fillStyle;
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    const norm = String(ctx.fillStyle);
    ctx.fillStyle = saved;
    const h = /^#([0-9a-f]{6})$/i.exec(norm);
    const m = /^rgba?\(([^)]+)\)$/.exec(norm);
    if (h) {
      const v = parseInt(h[1], 16);
      c = [(v >> 16) & 255, (v >> 8) & 255, v & 255, 1];
    } else if (m) {
      const p = m[1].split(',').map(Number);
      c = [p[0] | 0, p[1] | 0, p[2] | 0, p.length > 3 ? p[3] : 1];
    }
  }
  colourCache.set(css, c);
  return c;
}

function stampDots(ctx, groups, ink, min) {
  const canvas = ctx.canvas;
  if (!canvas || typeof ctx.createImageData !== 'function') return false;
  const W = canvas.width;
  const H = canvas.height;
  // Making an image of the canvas's size costs the web view more than the
  // dots themselves: one is kept and cleared.
  let img = canvas._ovImage;
  if (!img || img.width !== W || img.height !== H) {
    img = ctx.createImageData(W, H);
    if (!img || !img.data || img.data.length !== W * H * 4) return false;
    canvas._ovImage = img;
  } else {
    new Uint32Array(img.data.buffer, img.data.byteOffset, W * H).fill(0);
  }
  const px = img.data;
  const dpr = W / Math.max(1, parseFloat(canvas.style.width) || W);
  const { half, cover } = dotMask(dpr);
  const [ir, ig, ib, ia] = rgbaOf(ctx, ink);
  for (const [color, pts] of groups) {
    const [cr, cg, cb, ca] = rgbaOf(ctx, color);
    for (const p of pts) {
      const x0 = Math.round((p.x - min.x) * dpr) - half;
      const y0 = Math.round((p.y - min.y) * dpr) - half;
      for (let j = 0; j < cover.length; j += 4) {
        const xx = x0 + cover[j];
        const yy = y0 + cover[j + 1];
        if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
        const fa = cover[j + 2] * ca;
        const ra = cover[j + 3] * ia;
        const a = fa + ra;
        if (a <= 0) continue;
        // The fill and the ring never share coverage: one colour of both, then over what is there.
        const sr = (cr * fa + ir * ra) / a;
        const sg = (cg * fa + ig * ra) / a;
        const sb = (cb * fa + ib * ra) / a;
        const o = (yy * W + xx) * 4;
        const da = px[o + 3];
        if (da === 0) {
          px[o] = sr;
          px[o + 1] = sg;
          px[o + 2] = sb;
          px[o + 3] = a * 255;
          continue;
        }
        const keep = (da / 255) * (1 - a);
        const outA = a + keep;
        px[o] = (sr * a + px[o] * keep) / outA;
        px[o + 1] = (sg * a + px[o + 1] * keep) / outA;
        px[o + 2] = (sb * a + px[o + 2] * keep) / outA;
        px[o + 3] = outA * 255;
      }
    }
  }
  ctx.putImageData(img, 0, 0);
  return true;
}

// The nearest canvas-drawn marker within HIT_PX of a layer point; the newest wins a tie.
export function hitTest(hits, pt) {
  let best = null;
  let bestD = HIT_PX * HIT_PX;
  const cx = Math.floor(pt.x / HIT_CELL);
  const cy = Math.floor(pt.y / HIT_CELL);
  for (let y = cy - 1; y <= cy + 1; y++) {
    for (let x = cx - 1; x <= cx + 1; x++) {
      const cell = hits.get(hitKey(x, y));
      if (!cell) continue;
      for (let i = 0; i < cell.length; i += 3) {
        const dx = cell[i + 1] - pt.x;
        const dy = cell[i + 2] - pt.y;
        const d = dx * dx + dy * dy;
        if (d <= bestD && cell[i]._ovMass) {
          bestD = d;
          best = cell[i];
        }
      }
    }
  }
  return best;
}

// A marker drawn on the canvas has no element to place at a zoom, so the
// markers keep out of the map's zoom and reset listeners (Leaflet searches
// that list at every addition and removal: a hundred thousand markers would
// cost minutes); the one with an element listens while it has it.
function showElement(marker, map) {
  L.Marker.prototype.onAdd.call(marker, map);
  map.on({ zoom: marker.update, viewreset: marker.update }, marker);
}

function hideElement(marker, map) {
  map.off({ zoom: marker.update, viewreset: marker.update }, marker);
  L.Marker.prototype.onRemove.call(marker, map);
}

function ensureLayer(map) {
  if (!state.layer) state.layer = new MassLayer();
  if (!map.hasLayer(state.layer)) map.addLayer(state.layer);
}

function scheduleDraw() {
  if (state.layer && state.layer._map) state.layer.schedule();
}

// The marker under the pointer becomes an element again until the pointer leaves it.
function promote(marker) {
  demote();
  const map = marker._map;
  if (!map || !marker._ovMass) return;
  marker._ovMass = false;
  showElement(marker, map);
  state.promoted = marker;
  // Its element covers its dot on the canvas, which stays until it moves:
  // hovering costs no redraw.
  marker._ovPromotedAt = marker.getLatLng();
}

function dragging(marker) {
  return !!(marker.dragging && marker.dragging._draggable && marker.dragging._draggable._moving);
}

function demote() {
  const m = state.promoted;
  if (!m) return;
  if (dragging(m)) return;
  state.promoted = null;
  if (!m._map || !state.mass || !state.markers.has(m)) return;
  hideElement(m, m._map);
  m._ovMass = true;
  if (!m.getLatLng().equals(m._ovPromotedAt)) scheduleDraw();
}

// Every marker and circle on the map takes the current mode.
function reconcile() {
  state.reconcileQueued = false;
  const map = state.map;
  const n = state.markers.size;
  if (!state.mass && n > MASS_ON) state.mass = true;
  else if (state.mass && n < MASS_OFF) state.mass = false;
  if (state.mass && map) ensureLayer(map);
  for (const m of state.markers) {
    if (!m._map) continue;
    if (state.mass && !m._ovMass && m !== state.promoted) {
      hideElement(m, m._map);
      m._ovMass = true;
    } else if (!state.mass && m._ovMass) {
      m._ovMass = false;
      showElement(m, m._map);
    }
  }
  if (!state.mass) state.promoted = null;
  for (const c of state.circles) {
    if (!c._map) continue;
    if (state.mass && !c._ovMass) {
      L.Path.prototype.onRemove.call(c, c._map);
      c._ovMass = true;
    } else if (!state.mass && c._ovMass) {
      c._ovMass = false;
      ownRenderer(c, c._map);
      L.Path.prototype.onAdd.call(c, c._map);
    }
  }
  if (!state.mass && state.layer && state.layer._map) state.layer._map.removeLayer(state.layer);
  scheduleDraw();
}

function queueReconcile() {
  const n = state.markers.size;
  const want = state.mass ? n >= MASS_OFF : n > MASS_ON;
  if (want === state.mass || state.reconcileQueued) return;
  state.reconcileQueued = true;
  queueMicrotask(reconcile);
}

export const WaypointMarker = L.Marker.extend({
  getEvents() {
    return {};
  },

  onAdd(map) {
    state.map = map;
    state.markers.add(this);
    const n = state.markers.size;
    if (state.mass ? n >= MASS_OFF : n > MASS_ON) {
      this._ovMass = true;
      ensureLayer(map);
      queueReconcile();
      scheduleDraw();
      return;
    }
    this._ovMass = false;
    showElement(this, map);
    queueReconcile();
  },

  onRemove(map) {
    state.markers.delete(this);
    if (state.promoted === this) state.promoted = null;
    if (this._ovMass) {
      this._ovMass = false;
      scheduleDraw();
    } else {
      hideElement(this, map);
    }
    queueReconcile();
  },

  setIcon(icon) {
    if (!this._ovMass) return L.Marker.prototype.setIcon.call(this, icon);
    this.options.icon = icon;
    scheduleDraw();
    return this;
  },

  setLatLng(latlng) {
    L.Marker.prototype.setLatLng.call(this, latlng);
    if (this._ovMass) scheduleDraw();
    return this;
  },

  _initIcon() {
    L.Marker.prototype._initIcon.call(this);
    this.on('mouseout', this._ovLeave, this);
    this.on('dragend', this._ovLeave, this);
    this.on('dragstart', scheduleDraw);
  },

  _removeIcon() {
    this.off('mouseout', this._ovLeave, this);
    this.off('dragend', this._ovLeave, this);
    this.off('dragstart', scheduleDraw);
    L.Marker.prototype._removeIcon.call(this);
  },

  _ovLeave() {
    if (state.promoted !== this) return;
    // After the handlers of this very event have run.
    setTimeout(() => {
      if (state.promoted === this) demote();
    }, 0);
  },
});

// Leaflet's own renderer of the pane: made only when a circle is drawn by it,
// since even an empty canvas costs the web view a full layer at every frame.
function ownRenderer(circle, map) {
  if (!circle._renderer) circle._renderer = map.getRenderer(circle);
}

export const WaypointCircle = L.Circle.extend({
  beforeAdd() {},

  onAdd(map) {
    state.map = map;
    state.circles.add(this);
    // As the markers decide: a file's circles come before the mode is reconciled.
    const n = state.markers.size;
    if (state.mass || n > MASS_ON) {
      this._ovMass = true;
      scheduleDraw();
      return;
    }
    this._ovMass = false;
    ownRenderer(this, map);
    L.Circle.prototype.onAdd.call(this, map);
  },

  onRemove(map) {
    state.circles.delete(this);
    if (this._ovMass) {
      this._ovMass = false;
      scheduleDraw();
      return;
    }
    L.Circle.prototype.onRemove.call(this, map);
  },

  _project() {
    if (!this._ovMass) L.Circle.prototype._project.call(this);
  },

  _reset() {
    if (!this._ovMass) L.Circle.prototype._reset.call(this);
  },

  _update() {
    if (!this._ovMass) L.Circle.prototype._update.call(this);
  },

  redraw() {
    if (this._ovMass) {
      scheduleDraw();
      return this;
    }
    return L.Circle.prototype.redraw.call(this);
  },

  setStyle(style) {
    L.Circle.prototype.setStyle.call(this, style);
    if (this._ovMass) scheduleDraw();
    return this;
  },
});

// How the page and its tests see the current drawing.
export function waypointDrawing() {
  return {
    mass: state.mass,
    markers: state.markers.size,
    circles: state.circles.size,
    promoted: state.promoted,
    hits: state.layer && state.layer._hits ? state.layer._hits : new Map(),
  };
}

// Draws at once (tests and benchmarks wait for a frame otherwise).
export function redrawWaypoints() {
  if (state.layer && state.layer._map) state.layer._redraw();
}

publish({ OvWaypointCanvas: { WaypointMarker, WaypointCircle, waypointDrawing, redrawWaypoints, hitTest, MASS_ON, MASS_OFF } });
