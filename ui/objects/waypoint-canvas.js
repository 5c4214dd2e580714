// Many waypoints on one canvas.
//
// A waypoint marker is a DOM element with a blurred label; a few hundred of
// them paint quickly, ten thousand freeze every zoom step and pan frame, and
// so do ten thousand proximity circles. Past MASS_ON markers on the map the
// markers and circles stay in the map's layer list (every caller sees the
// same markers) but come in by a road of their own, without Leaflet's add
// events, element or handlers, and one canvas per pane paints them: a grid
// of their positions gives the ones in view and the one under the pointer.
// The marker under the pointer gets its real element back, so clicks, the
// context menu, dragging and the hover rise are Leaflet's own; it goes back
// to the canvas when the pointer leaves it. A marker's element handlers and
// icon are made when it first gets an element. Below MASS_OFF the markers
// are elements again, so a few waypoints look exactly as before.

import { objSafeColor } from './tracks-model.js';
import { PointGrid } from './waypoint-grid.js';
import { waypointSymbolText } from './waypoints-model.js';
import { nothingShownBetween } from './panes-between.js';
import { TrackUnderlay } from './track-underlay.js';
import { zoom0Projector } from '../raster/lod-polyline.js';
import { zoomTransform } from '../raster/map-view.js';
import { publish } from '../shell/services.js';

export const MASS_ON = 500;
export const MASS_OFF = 400;
// Circles smaller than this (radius in pixels) are not drawn: a dot covers them.
export const CIRCLE_MIN_PX = 4;
// Labels and symbols are drawn where their box holds no other dot or label (cells of this size).
const LABEL_CELL = 16;
// Text is the dearest thing to draw: past this many labels a view is too busy to read anyway.
const LABEL_MAX = 400;
// Labels drawn once and kept as pictures, for the waypoints seen last.
const LABEL_CACHE_MAX = 1500;
// New label pictures a drawing makes at most (the next frame makes more).
const LABEL_NEW_MAX = 24;
// The canvas's margin beyond the view: every pan frame costs the web view in
// proportion to the canvas's area, and dots need no margin for long lines.
const PAD = 0.1;
const HIT_PX = 12;
const DOT_R = 5;
const FULL_R = 12;
// Where a label's text starts, right of the waypoint's centre.
const LABEL_X = 16;
// The canvases are written as pixels and read back (label pictures): in
// memory rather than on the graphics card, where each image put or read
// costs the web view a transfer.
const CANVAS_OPTIONS = { willReadFrequently: true };
// Cells of the position grid, in the map's pixels at zoom 0 (256 pixels at zoom 12).
const GRID_CELL = 1 / 16;

const state = {
  map: null,
  // The markers and circles on the map are those in the grids.
  markerGrid: new PointGrid(GRID_CELL, '_ovCell'),
  circleGrid: new PointGrid(GRID_CELL, '_ovCell'),
  gridCrs: null,
  circleMaxM: 0,
  // Markers in the grid whose circle is a ring still (see setWaypointRing).
  rings: 0,
  mass: false,
  layer: null,
  promoted: null,
  reconcileQueued: false,
  // Markers still to come in the batch being added (they count for the mode).
  incoming: 0,
  seq: 0,
};

function cssVar(el, name, fallback) {
  try {
    const v = getComputedStyle(el).getPropertyValue(name).trim();
    return v || fallback;
  } catch (_) {
    return fallback;
  }
}

function wantMass() {
  const n = state.markerGrid.size + state.incoming;
  return state.mass ? n >= MASS_OFF : n > MASS_ON;
}

// --- positions ------------------------------------------------------------------

// A position at zoom 0 in a map's projection, as Leaflet's latLngToPoint
// gives it, into `zeroAt` ([x, y]) without the two points Leaflet makes for
// each: a file of a hundred thousand waypoints comes onto the map in one
// loop, and their points were fresh memory.
const zeroAt = new Float64Array(2);
let zeroCrs = null;
let zeroProject = null;

function placeAtZero(crs, ll) {
  if (crs !== zeroCrs) {
    zeroCrs = crs;
    zeroProject = zoom0Projector(crs);
  }
  zeroProject(ll, zeroAt, 0);
  return zeroAt;
}

// A layer's place in its grid: its position at zoom 0 in the map's projection.
function indexLayer(grid, layer) {
  const ll = layer._latlng;
  if (!state.gridCrs) state.gridCrs = state.map.options.crs;
  const p = placeAtZero(state.gridCrs, ll);
  layer._ovAt = ll;
  grid.set(layer, p[0], p[1]);
}

// Dragging moves a marker without setLatLng: its place is taken anew when it left the grid's.
function syncLayer(grid, layer) {
  if (layer._ovAt !== layer._latlng && grid.has(layer)) indexLayer(grid, layer);
}

// Another projection (another base map) places every point anew.
function ensureCrs(map) {
  const crs = map.options.crs;
  if (state.gridCrs === crs) return;
  state.gridCrs = crs;
  for (const m of state.markerGrid.items()) indexLayer(state.markerGrid, m);
  for (const c of state.circleGrid.items()) indexLayer(state.circleGrid, c);
}

// The map's layer pixels (as latLngToLayerPoint) of zoom-0 points, and back.
function viewOf(map) {
  const crs = map.options.crs;
  const origin = map.getPixelOrigin();
  return { scale: crs.scale(map.getZoom()) / crs.scale(0), ox: origin.x, oy: origin.y };
}

function metresPerPixel(map, lat) {
  return (40075016.686 * Math.cos((lat * Math.PI) / 180)) / (256 * Math.pow(2, map.getZoom()));
}

// --- the canvas layer ---------------------------------------------------------------

const MassLayer = L.Layer.extend({
  onAdd(map) {
    this._canvases = ['waypointRadius', 'waypointMarkers'].map((paneName) => {
      const c = L.DomUtil.create('canvas', 'leaflet-zoom-animated ovd-wp-canvas');
      c.style.pointerEvents = 'none';
      (map.getPane(paneName) || map.getPanes().overlayPane).appendChild(c);
      return c;
    });
    this._drawn = null;
    this._keptCircles = null;
    this._keptMarkers = null;
    this._merged = false;
    this._circlesShown = false;
    this._inPart = { circles: false, markers: false };
    // The markers' canvas's last drawing while it shows anything.
    this._picture = null;
    this._underlay = new TrackUnderlay(map, this._canvases[1], () => this._picture);
    this._watchPanes(map);
    this._redraw(true);
  },

  // Something shown between the two panes parts the canvases again at once
  // (before the page is painted); what leaves is seen at the next drawing.
  _watchPanes(map) {
    // The observer of the map's own document (it reports in that document's turn).
    const Observer = map.getContainer().ownerDocument.defaultView.MutationObserver;
    this._paneWatch = new Observer(() => {
      if (!this._map) return;
      this._observePanes(this._map);
      this._underlay.check();
      if (this._merged && !this._map._animatingZoom && !nothingBetween(this._map)) this._redraw(true);
    });
    this._observePanes(map);
  },

  _observePanes(map) {
    const watch = this._paneWatch;
    if (!watch) return;
    watch.disconnect();
    const mapPane = map.getPane('mapPane');
    const overlays = map.getPane('overlayPane');
    watch.observe(mapPane, { childList: true });
    for (const pane of Object.values(map.getPanes())) if (pane !== mapPane) watch.observe(pane, { childList: true });
    // A renderer's canvas above the track lines (the track points being
    // edited) is shrunk to nothing while empty and grows back in place.
    if (overlays) watch.observe(overlays, { childList: true, subtree: true, attributes: true, attributeFilter: ['width', 'height'] });
  },

  onRemove() {
    if (this._paneWatch) this._paneWatch.disconnect();
    this._paneWatch = null;
    this._underlay.remove();
    this._underlay = null;
    for (const c of this._canvases) L.DomUtil.remove(c);
    this._canvases = [];
    this._drawn = null;
    this._last = null;
    this._keptCircles = null;
    this._keptMarkers = null;
    if (this._frame) cancelAnimationFrame(this._frame);
    this._frame = 0;
  },

  getEvents() {
    const ev = { moveend: this._onView, viewreset: this._onView, resize: this._onView, zoom: this._onZoom, mousemove: this._onMouseMove };
    if (this._map && this._map._zoomAnimated) ev.zoomanim = this._onAnimZoom;
    return ev;
  },

  // A change of the waypoints or circles: drawn at the next frame.
  // 'labels': only label pictures a drawing could not make yet.
  schedule(what) {
    if (what === 'labels') this._lateLabels = true;
    else {
      if (what !== 'markers') this._dirtyCircles = true;
      if (what !== 'circles') this._dirtyMarkers = true;
    }
    if (this._frame || !this._map) return;
    this._frame = requestAnimationFrame(() => {
      this._frame = 0;
      if (this._map && !this._map._animatingZoom) this._redraw(false);
    });
  },

  // The canvas follows a zoom in flight as a scaled picture of the last drawing.
  _updateTransform(center, zoom) {
    this._underlay.transform(center, zoom);
    if (!this._center) return;
    const { offset, scale } = zoomTransform(this._map, center, zoom, this._center, this._zoom, PAD);
    for (const c of this._canvases) L.DomUtil.setTransform(c, offset, scale);
  },

  _onAnimZoom(e) {
    this._updateTransform(e.center, e.zoom);
  },

  _onZoom() {
    this._updateTransform(this._map.getCenter(), this._map.getZoom());
  },

  // The map's move ends with a moveend and, after a reset, a viewreset of
  // the same view: drawn once. A move that ends at another zoom draws every
  // waypoint anew, at the next frame: the frame that ends the move (tiles,
  // track lines) is not also the one that draws them, and until then the
  // canvas shows its last picture scaled to the new zoom.
  _onView() {
    if (this._center && this._map.getZoom() !== this._zoom) {
      this.schedule();
      return;
    }
    this._redraw(false);
  },

  // A move of the view keeps the last picture, shifted, and draws only what
  // it did not cover; a change of the waypoints, circles or their look draws
  // the whole canvas.
  _redraw(force) {
    const map = this._map;
    if (!map) return;
    ensureCrs(map);
    const size = map.getSize();
    const min = map.containerPointToLayerPoint(size.multiplyBy(-PAD)).round();
    const box = size.multiplyBy(1 + 2 * PAD).round();
    const origin = map.getPixelOrigin();
    const key = [map.getZoom(), origin.x, origin.y, min.x, min.y, box.x, box.y, map.options.crs.code].join(',');
    const viewChanged = key !== this._last;
    const circlesDue = force || viewChanged || this._dirtyCircles;
    const markersDue = force || viewChanged || this._dirtyMarkers || this._lateLabels;
    if (!circlesDue && !markersDue) return;
    const circlesWhole = force || this._dirtyCircles;
    const markersWhole = force || this._dirtyMarkers;
    this._last = key;
    this._dirtyCircles = false;
    this._dirtyMarkers = false;
    this._lateLabels = false;
    this._center = map.getCenter();
    this._zoom = map.getZoom();
    const dpr = window.devicePixelRatio || 1;
    const frame = {
      zoom: map.getZoom(),
      crs: map.options.crs,
      dpr,
      w: Math.max(1, Math.round(box.x * dpr)),
      h: Math.max(1, Math.round(box.y * dpr)),
      // The canvas's corner in the map's pixels at this zoom (layer pixels move with a reset).
      ax: min.x + origin.x,
      ay: min.y + origin.y,
    };
    const view = viewOf(map);
    // Each canvas shown costs the web view a layer on every frame of a move:
    // where nothing lies between the two panes, the circles are drawn under
    // the markers on the markers' canvas. A change of mode draws both whole.
    const merge = canHoldImage(this._canvases[1].getContext('2d', CANVAS_OPTIONS)) && largestCirclePx(map, min, box) * dpr <= CIRCLE_STAMP_MAX && nothingBetween(map);
    if (merge !== this._merged) {
      this._merged = merge;
      this._keptCircles = null;
      this._keptMarkers = null;
      return this._redraw(true);
    }
    let circlesShown = this._circlesShown;
    if (circlesDue) {
      const c = this._canvases[0];
      const ctx = placeCanvas(c, min, box, frame);
      const shift = circlesWhole ? null : keptShift(this._keptCircles, frame);
      const drawn = drawCircles(ctx, map, min, box, view, frame, shift, merge);
      this._keptCircles = drawn.keep ? frame : null;
      this._inPart.circles = drawn.partial;
      circlesShown = this._circlesShown = drawn.count > 0;
      // An empty canvas still costs the web view a full layer on every pan frame.
      c.style.display = drawn.count && !merge ? '' : 'none';
    }
    if (markersDue || (merge && circlesDue)) {
      const c = this._canvases[1];
      const ctx = placeCanvas(c, min, box, frame);
      if (state.promoted) syncLayer(state.markerGrid, state.promoted);
      // Under markers kept in part, the circles must have moved as they did.
      const circlesMoved = !circlesDue || this._inPart.circles || !circlesShown;
      const kept = markersWhole || (merge && !(circlesMoved && !circlesWhole)) ? null : this._keptMarkers;
      const c0 = this._canvases[0];
      const under = merge && circlesShown && c0._ovImage ? { img: c0._ovImage, rect: c0._ovImageRect } : null;
      this._drawn = drawMarkers(ctx, min, box, view, frame, kept, map.getContainer(), under);
      this._keptMarkers = this._drawn.keep;
      this._inPart.markers = this._drawn.partial;
      if (this._drawn.late) this.schedule('labels');
      this._picture = this._drawn.dots || this._drawn.labels.length || under ? frame : null;
      c.style.display = this._picture && !this._underlay.merged ? '' : 'none';
      this._underlay.request();
    }
  },

  _onMouseMove(e) {
    if (!state.mass || this._map._animatingZoom || !e.layerPoint) return;
    // The map being dragged passes over markers it does not mean.
    if (this._map.dragging && this._map.dragging.moving()) return;
    const hit = markerAtLayerPoint(this._map, e.layerPoint);
    if (hit && hit !== state.promoted) promote(hit);
  },
});

// --- the panes between the circles and the markers -----------------------------------

// Whether anything is shown above the circles' canvas and below the
// markers' one: only then may both be drawn on one canvas without
// changing what is seen. The canvas that shows the track lines with the
// waypoints lies between them and is part of the waypoints' own drawing.
function nothingBetween(map) {
  const layer = state.layer;
  if (!layer || !layer._canvases.length) return false;
  const [circleCanvas, markerCanvas] = layer._canvases;
  return nothingShownBetween(map, circleCanvas, markerCanvas, layer._underlay ? [layer._underlay.canvas] : []);
}

// The canvas at the view's corner, of the view's size (a new size
// allocates a new backing store and loses the picture).
function placeCanvas(c, min, box, frame) {
  L.DomUtil.setPosition(c, min);
  if (c.width !== frame.w || c.height !== frame.h) {
    c.width = frame.w;
    c.height = frame.h;
    c.style.width = box.x + 'px';
    c.style.height = box.y + 'px';
  }
  return c.getContext('2d', CANVAS_OPTIONS);
}

// The shift in the canvas's pixels that brings the last picture to this
// view, or null when it cannot be kept: another zoom, size, pixel ratio or
// projection, a shift of part of a pixel, or nothing of it in view.
function keptShift(kept, f) {
  if (!kept || kept.zoom !== f.zoom || kept.crs !== f.crs || kept.dpr !== f.dpr || kept.w !== f.w || kept.h !== f.h) return null;
  const dx = (kept.ax - f.ax) * f.dpr;
  const dy = (kept.ay - f.ay) * f.dpr;
  if (!Number.isInteger(dx) || !Number.isInteger(dy) || Math.abs(dx) >= f.w || Math.abs(dy) >= f.h) return null;
  return { dx, dy };
}

// The canvas cleared for a whole drawing (a shifted one is put whole from
// its image), then drawn on in layer pixels.
function startPicture(ctx, min, frame, shift) {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (!shift) ctx.clearRect(0, 0, frame.w, frame.h);
  ctx.setTransform(frame.dpr, 0, 0, frame.dpr, -min.x * frame.dpr, -min.y * frame.dpr);
}

function canHoldImage(ctx) {
  return typeof ctx.createImageData === 'function' && typeof ctx.putImageData === 'function' && littleEndian;
}

// The part of a canvas drawn anew: square tiles of its pixels, and the
// rectangles (in whole tiles) that are put into the canvas.
const TILE = 16; // (x >> 4 in the loops)

function newClip(W, H) {
  const tw = Math.ceil(W / TILE);
  const th = Math.ceil(H / TILE);
  return { W, H, tw, th, mask: scratch('clipMask', Uint8Array, tw * th), rects: [], dx: 0, dy: 0 };
}

// Adds the canvas pixels x0 ≤ x < x1, y0 ≤ y < y1 (rounded out to tiles).
function clipAdd(clip, x0, y0, x1, y1) {
  const tx0 = Math.max(0, Math.floor(x0 / TILE));
  const ty0 = Math.max(0, Math.floor(y0 / TILE));
  const tx1 = Math.min(clip.tw, Math.ceil(x1 / TILE));
  const ty1 = Math.min(clip.th, Math.ceil(y1 / TILE));
  if (tx1 <= tx0 || ty1 <= ty0) return;
  for (let ty = ty0; ty < ty1; ty++) clip.mask.fill(1, ty * clip.tw + tx0, ty * clip.tw + tx1);
  clip.rects.push(tx0 * TILE, ty0 * TILE, Math.min(clip.W, tx1 * TILE), Math.min(clip.H, ty1 * TILE));
}

// Whether a box of canvas pixels reaches into the clip.
function clipTouches(clip, x0, y0, x1, y1) {
  const tx0 = Math.max(0, Math.floor(x0 / TILE));
  const ty0 = Math.max(0, Math.floor(y0 / TILE));
  const tx1 = Math.min(clip.tw, Math.ceil(x1 / TILE));
  const ty1 = Math.min(clip.th, Math.ceil(y1 / TILE));
  for (let ty = ty0; ty < ty1; ty++) {
    for (let tx = tx0; tx < tx1; tx++) if (clip.mask[ty * clip.tw + tx]) return true;
  }
  return false;
}

// The strips a shifted picture leaves uncovered.
function stripClip(frame, shift) {
  const { w, h } = frame;
  const clip = newClip(w, h);
  const { dx, dy } = shift;
  clip.dx = dx;
  clip.dy = dy;
  if (dy > 0) clipAdd(clip, 0, 0, w, dy);
  if (dy < 0) clipAdd(clip, 0, h + dy, w, h);
  if (dx > 0) clipAdd(clip, 0, 0, dx, h);
  if (dx < 0) clipAdd(clip, w + dx, 0, w, h);
  return clip;
}

// The image into the canvas: whole after a shift (putting an image costs
// the web view far less than moving the canvas's own picture), else the
// clip's rectangles.
function putClip(ctx, img, clip) {
  if (clip.dx || clip.dy) {
    ctx.putImageData(img, 0, 0);
    return;
  }
  const r = clip.rects;
  for (let i = 0; i < r.length; i += 4) ctx.putImageData(img, 0, 0, r[i], r[i + 1], r[i + 2] - r[i], r[i + 3] - r[i + 1]);
}

// The circles in view. Returns how many styles were drawn, whether the
// picture can be kept for the next move (all of it written as pixels) and
// whether only the strips of a shift were drawn.
// With `merged` the circles are only written into the image that the
// markers' canvas starts from (the caller has made sure none is too big
// for it), and this canvas is left as it was.
function drawCircles(ctx, map, min, box, view, frame, shift, merged) {
  const groups = circlesInView(map, min, box, view);
  const imageable = canHoldImage(ctx);
  const big = groups.some(({ items }) => {
    for (let i = 2; i < items.length; i += 3) if (items[i] * frame.dpr > CIRCLE_STAMP_MAX) return true;
    return false;
  });
  if (big || !imageable || !groups.length) shift = null;
  if (!merged) startPicture(ctx, min, frame, shift);
  // Its image is not cleared: the next drawing is whole again.
  if (!groups.length) return { count: 0, keep: false, partial: false };
  const partial = !!shift;
  const paths = stampCircles(ctx, groups, min, partial ? stripClip(frame, shift) : null, merged) || groups;
  for (const { o, items } of paths) {
    if (!items.length) continue;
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
  return { count: groups.length, keep: imageable && !big, partial };
}

// The radius in pixels that no circle in the view exceeds: the largest
// circle at the view's latitude nearest the equator (0 without circles).
function largestCirclePx(map, min, box) {
  if (!state.circleGrid.size && !state.rings || !(state.circleMaxM > 0)) return 0;
  const north = map.layerPointToLatLng(min).lat;
  const south = map.layerPointToLatLng(min.add(box)).lat;
  const nearest = south <= 0 && north >= 0 ? 0 : Math.min(Math.abs(south), Math.abs(north));
  return state.circleMaxM / metresPerPixel(map, nearest);
}

// The circles big enough to see that reach into the view, by style
// ([{o, items: [x, y, r, …]}] in layer pixels), the styles in the order of
// their keys: a part of the canvas drawn alone blends them as the whole does.
function circlesInView(map, min, box, view) {
  const grid = state.circleGrid;
  const maxPx = largestCirclePx(map, min, box);
  // When even the largest is too small to see, no circle is looked at.
  if (!grid.size && !state.rings || !(maxPx >= CIRCLE_MIN_PX)) return [];
  const { scale, ox, oy } = view;
  const margin = maxPx + 1;
  const groups = new Map();
  const add = (o, key, radiusM, lat, x0, y0) => {
    const px = radiusM / metresPerPixel(map, lat);
    if (!(px >= CIRCLE_MIN_PX)) return;
    const x = Math.round(x0 * scale) - ox;
    const y = Math.round(y0 * scale) - oy;
    if (x < min.x - px || y < min.y - px || x > min.x + box.x + px || y > min.y + box.y + px) return;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, o, items: [] }));
    g.items.push(x, y, px);
  };
  const x0 = (min.x + ox - margin) / scale;
  const y0 = (min.y + oy - margin) / scale;
  const x1 = (min.x + box.x + ox + margin) / scale;
  const y1 = (min.y + box.y + oy + margin) / scale;
  if (grid.size) {
    grid.forEachIn(x0, y0, x1, y1, (c, x, y) => {
      if (!c._ovMass) return;
      if (c._ovStyleKey === undefined) c._ovStyleKey = circleStyleKey(c.options);
      add(c.options, c._ovStyleKey, c._mRadius, c._latlng.lat, x, y);
    });
  }
  // A ring is drawn at its marker's place, as the circle made from it would be.
  if (state.rings) {
    state.markerGrid.forEachIn(x0, y0, x1, y1, (m, x, y) => {
      const o = m._ovRing;
      if (o) add(o, ringStyleKey(o), o.radius, m._latlng.lat, x, y);
    });
  }
  return [...groups.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

function circleStyleKey(o) {
  return o.color + '|' + o.fillColor + '|' + o.fillOpacity + '|' + o.opacity + '|' + o.weight + '|' + o.fill + '|' + o.stroke;
}

// The rings of a file share a few options objects: their keys, once each.
const ringKeys = new WeakMap();

function ringStyleKey(o) {
  let k = ringKeys.get(o);
  if (k === undefined) ringKeys.set(o, (k = circleStyleKey(o)));
  return k;
}

// Arrays of the drawing kept from one drawing to the next (cleared, or
// `dirty` to be written before being read): a drawing of a hundred thousand
// waypoints that makes them anew makes garbage the size of its points.
const scratchArrays = new Map();

function scratch(name, Type, length, dirty) {
  let a = scratchArrays.get(name);
  if (!a || a.length < length) {
    a = new Type(Math.max(length, 16));
    scratchArrays.set(name, a);
    return a;
  }
  if (!dirty) a.fill(0, 0, length);
  return a;
}

// A marker's dot colour: its data's colour made safe, once per value (a
// file's waypoints share a few colours; a drawing asks for every one).
const safeColours = new Map();

function dotColour(m) {
  const d = m.wpData;
  const c = d ? d.color : undefined;
  let safe = safeColours.get(c);
  if (safe === undefined) {
    safe = objSafeColor(c, '#df7a4a');
    if (safeColours.size >= 4096) safeColours.clear();
    safeColours.set(c, safe);
  }
  return safe;
}

function labelName(m) {
  const d = m.wpData || {};
  return String(d.name === undefined || d.name === null ? '' : d.name);
}

// The markers of the last drawing, kept like the arrays of numbers.
const shownMarkers = [];

// The loops of a drawing over every waypoint in view are functions of
// their own: the script engine makes a loop fast by compiling the function
// around it, and a long function takes long enough to compile that the
// first drawing of a hundred thousand waypoints ran slowly to its end.

// The waypoints in view, one per 2-pixel cell (the rest would be painted
// under it), into lay.shown/xs/ys, counted per label cell; their count.
// While the canvas draws, every marker on the map is drawn on it but the
// one that has its element: the loop over all of them reads no marker.
function collectShown(lay, cells, promoted) {
  const { ox, oy, scale, left, top, right, bottom, gx0, gy0, dotW, dotSeen, baseCx, baseCy, cols, rows, dots, xs, ys, shown } = lay;
  let n = 0;
  for (let c = 0; c < cells.length; c++) {
    const { items, xs: cxs, ys: cys } = cells[c];
    for (let j = 0; j < items.length; j++) {
      const m = items[j];
      if (m === promoted) continue;
      const x = Math.round(cxs[j] * scale) - ox;
      const y = Math.round(cys[j] * scale) - oy;
      if (x < left || y < top || x > right || y > bottom) continue;
      const dk = (((y + oy) >> 1) - gy0) * dotW + (((x + ox) >> 1) - gx0);
      if (dotSeen[dk]) continue;
      dotSeen[dk] = 1;
      xs[n] = x;
      ys[n] = y;
      shown[n++] = m;
      const cx = Math.floor((x + ox) / LABEL_CELL) - baseCx;
      const cy = Math.floor((y + oy) / LABEL_CELL) - baseCy;
      if (cx >= 0 && cy >= 0 && cx < cols && cy < rows && dots[cy * cols + cx] < 65535) dots[cy * cols + cx]++;
    }
  }
  return n;
}

// A label is readable where its box holds no other waypoint's dot and no
// label drawn before it (in creation order); labelled waypoints get the
// full-size dot with their symbol. Dense areas get dots only: the dots
// around a waypoint are counted first, and most of a dense area stop
// there. The indices of those that may have room.
function labelCandidates(lay, n) {
  const { ox, oy, baseCx, baseCy, cols, rows, dots, xs, ys } = lay;
  const candidates = [];
  for (let i = 0; i < n; i++) {
    const x = xs[i];
    const y = ys[i];
    const cx0 = Math.floor((x - FULL_R + ox) / LABEL_CELL) - baseCx;
    const cy0 = Math.floor((y - FULL_R + oy) / LABEL_CELL) - baseCy;
    const cy1 = Math.floor((y + FULL_R + oy) / LABEL_CELL) - baseCy;
    const ocx = Math.floor((x + ox) / LABEL_CELL) - baseCx;
    const ocy = Math.floor((y + oy) / LABEL_CELL) - baseCy;
    const own = ocx < 0 || ocy < 0 || ocx >= cols || ocy >= rows ? -1 : ocy * cols + ocx;
    if (own >= 0 && dots[own] > 1) continue;
    let free = true;
    for (let cy = cy0; cy <= cy1 && free; cy++) {
      for (let cx = cx0; cx <= cx0 + 2; cx++) {
        const here = cx < 0 || cy < 0 || cx >= cols || cy >= rows ? 0 : dots[cy * cols + cx];
        if (here > (cy * cols + cx === own ? 1 : 0)) {
          free = false;
          break;
        }
      }
    }
    if (free) candidates.push(i);
  }
  return candidates;
}

// The labels that have room, in the candidates' order, marked in `labelled`.
function placeLabels(ctx, lay, candidates, look, labelled) {
  const { ox, oy, baseCx, baseCy, cols, rows, dots, xs, ys, shown } = lay;
  const dotsAt = (cx, cy) => (cx < 0 || cy < 0 || cx >= cols || cy >= rows ? 0 : dots[cy * cols + cx]);
  const taken = scratch('taken', Uint8Array, cols * rows);
  const labels = [];
  ctx.font = look.font;
  for (const i of candidates) {
    if (labels.length >= LABEL_MAX) break;
    const m = shown[i];
    const x = xs[i];
    const y = ys[i];
    const name = labelName(m);
    if (m._ovLabelName !== name || m._ovLabelFont !== look.font) {
      const mt = ctx.measureText(name);
      m._ovLabelName = name;
      m._ovLabelFont = look.font;
      m._ovLabelW = mt && mt.width > 0 ? mt.width : name.length * 7;
    }
    const cx0 = Math.floor((x - FULL_R + ox) / LABEL_CELL) - baseCx;
    const cy0 = Math.floor((y - FULL_R + oy) / LABEL_CELL) - baseCy;
    const cy1 = Math.floor((y + FULL_R + oy) / LABEL_CELL) - baseCy;
    const cx1 = Math.floor((x + LABEL_X + m._ovLabelW + ox) / LABEL_CELL) - baseCx;
    let free = true;
    for (let cy = cy0; cy <= cy1 && free; cy++) {
      for (let cx = cx0; cx <= cx1; cx++) {
        const inGrid = cx >= 0 && cy >= 0 && cx < cols && cy < rows;
        if ((inGrid && taken[cy * cols + cx]) || (cx > cx0 + 2 && dotsAt(cx, cy) > 0)) {
          free = false;
          break;
        }
      }
    }
    if (!free) continue;
    for (let cy = Math.max(0, cy0); cy <= Math.min(rows - 1, cy1); cy++) {
      for (let cx = Math.max(0, cx0); cx <= Math.min(cols - 1, cx1); cx++) taken[cy * cols + cx] = 1;
    }
    labelled[i] = 1;
    labels.push({ marker: m, x, y, i });
  }
  return labels;
}

// The plain dots (not labelled): dot k is shown[at[k]] in the colour palette[ink[k]].
function plainDots(lay, n, labelled) {
  const { shown, xs, ys } = lay;
  const at = scratch('dotAt', Int32Array, n, true);
  const ink = scratch('dotInk', Int32Array, n, true);
  const palette = [];
  const inPalette = new Map();
  let count = 0;
  let lastColour = null;
  let lastInk = -1;
  for (let i = 0; i < n; i++) {
    if (labelled[i]) continue;
    const c = dotColour(shown[i]);
    if (c !== lastColour) {
      lastColour = c;
      lastInk = inPalette.get(c);
      if (lastInk === undefined) {
        lastInk = palette.length;
        palette.push(c);
        inPalette.set(c, lastInk);
      }
    }
    at[count] = i;
    ink[count] = lastInk;
    count++;
  }
  return { n: count, at, ink, palette, xs, ys };
}

// The canvas-drawn markers in view: dots where they are dense, the full
// symbol and label where a label is readable. Which dot stands for a
// crowd, and which labels have room, is decided in cells fixed on the map
// (not on the view), so a view moved by a pan is laid out as before where
// the two overlap. With `kept` (the last drawing's layout) the picture is
// shifted and only the strips it uncovers and the labels that differ are
// drawn. Returns what was drawn, and the layout to keep.
function drawMarkers(ctx, min, box, view, frame, kept, container, under) {
  const dpr = frame.dpr;
  const ink = cssVar(container, '--map-ink', '#1b1b1b');
  const halo = cssVar(container, '--map-halo', '#ffffff');
  const family = cssVar(container, '--font', 'sans-serif');
  const look = { ink, halo, font: '600 12px ' + family, symbolFont: '12px ' + family, dpr };
  look.key = [ink, halo, look.font, dpr].join('|');
  const { scale, ox, oy } = view;
  const left = min.x - FULL_R;
  const top = min.y - FULL_R;
  const right = min.x + box.x + FULL_R;
  const bottom = min.y + box.y + FULL_R;
  // One dot per 2-pixel cell: the rest would be painted under it.
  const gx0 = (left + ox) >> 1;
  const gy0 = (top + oy) >> 1;
  const dotW = ((right + ox) >> 1) - gx0 + 1;
  const dotSeen = scratch('dotSeen', Uint8Array, dotW * (((bottom + oy) >> 1) - gy0 + 1));
  // Dots per label cell, for the labels' room.
  const baseCx = Math.floor((min.x + ox) / LABEL_CELL) - 1;
  const baseCy = Math.floor((min.y + oy) / LABEL_CELL) - 1;
  const cols = Math.floor((min.x + box.x + ox) / LABEL_CELL) - baseCx + 2;
  const rows = Math.floor((min.y + box.y + oy) / LABEL_CELL) - baseCy + 2;
  const lay = {
    ox, oy, scale, left, top, right, bottom, gx0, gy0, dotW, dotSeen, baseCx, baseCy, cols, rows,
    dots: scratch('dots', Uint16Array, cols * rows),
    xs: scratch('xs', Int32Array, state.markerGrid.size, true),
    ys: scratch('ys', Int32Array, state.markerGrid.size, true),
    // Kept from one drawing to the next like the arrays of numbers (its
    // length is the count of this drawing; the rest is let go at the end).
    shown: shownMarkers,
  };
  const { shown, xs, ys } = lay;
  const promoted = state.promoted;
  const cells = state.markerGrid.cellsIn((left + ox) / scale, (top + oy) / scale, (right + ox) / scale, (bottom + oy) / scale);
  const nShown = collectShown(lay, cells, promoted);
  const candidates = labelCandidates(lay, nShown);
  candidates.sort((a, b) => shown[a]._ovSeq - shown[b]._ovSeq);
  const labelled = scratch('labelled', Uint8Array, nShown);
  const labels = placeLabels(ctx, lay, candidates, look, labelled);
  // A label drawn for the first time costs what text costs: a few dozen a
  // drawing, the rest as dots until the next frame draws them.
  let fresh = 0;
  let late = false;
  const pictures = [];
  for (const l of labels) {
    let pic = cachedLabelPicture(l.marker, look);
    if (!pic && fresh < LABEL_NEW_MAX) {
      pic = labelPicture(l.marker, look);
      fresh++;
    }
    if (pic) pictures.push(pic, l.x, l.y);
    else {
      labelled[l.i] = 0;
      late = true;
    }
  }
  const plain = plainDots(lay, nShown, labelled);
  const dotCount = plain.n;
  if (shown.length > nShown) shown.length = nShown;
  const drawnLabels = labels.filter((l) => labelled[l.i]);
  // The labels as boxes on the map at this zoom (their dot inside), to find
  // those that differ from the last drawing's.
  const boxes = new Map();
  for (let i = 0; i < pictures.length; i += 3) {
    const pic = pictures[i];
    const bx = pictures[i + 1] + ox - pic.ox;
    const by = pictures[i + 2] + oy - pic.oy;
    boxes.set(drawnLabels[i / 3].marker, [bx - 1, by - 1, bx + pic.w + 1, by + pic.h + 1]);
  }
  const result = { dots: dotCount, labels: drawnLabels, late, keep: null, partial: false };
  // A picture drawn on the canvas as a canvas (no pixels of its own) is not drawn in part.
  const imageable = canHoldImage(ctx) && pictures.every((p, i) => i % 3 || p.pixels);
  const shift = kept && imageable && kept.look === look.key && kept.promoted === promoted ? keptShift(kept.frame, frame) : null;
  let clip = null;
  if (shift) {
    clip = stripClip(frame, shift);
    const add = (r) => clipAdd(clip, Math.floor((r[0] - frame.ax) * dpr), Math.floor((r[1] - frame.ay) * dpr),
      Math.ceil((r[2] - frame.ax) * dpr), Math.ceil((r[3] - frame.ay) * dpr));
    for (const [m, r] of kept.boxes) {
      const now = boxes.get(m);
      if (!now || now[0] !== r[0] || now[1] !== r[1] || now[2] !== r[2] || now[3] !== r[3]) add(r);
    }
    for (const [m, r] of boxes) if (!kept.boxes.has(m)) add(r);
    if (!clip.rects.length && !shift.dx && !shift.dy) {
      result.keep = kept;
      result.partial = true;
      return result;
    }
  }
  startPicture(ctx, min, frame, shift);
  if (composeImage(ctx, plain, pictures, ink, min, dpr, clip, under)) {
    for (let i = 0; i < pictures.length; i += 3) {
      const pic = pictures[i];
      if (!pic.pixels) ctx.drawImage(pic.canvas, pictures[i + 1] - pic.ox, pictures[i + 2] - pic.oy, pic.w, pic.h);
    }
    if (imageable) result.keep = { frame, look: look.key, promoted, boxes };
    result.partial = !!clip;
  } else {
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = ink;
    for (let k = 0; k < plain.n; k++) {
      const x = xs[plain.at[k]];
      const y = ys[plain.at[k]];
      ctx.beginPath();
      ctx.moveTo(x + DOT_R, y);
      ctx.arc(x, y, DOT_R, 0, Math.PI * 2);
      ctx.fillStyle = plain.palette[plain.ink[k]];
      ctx.fill();
      ctx.stroke();
    }
    for (let i = 0; i < pictures.length; i += 3) {
      const pic = pictures[i];
      ctx.drawImage(pic.canvas, pictures[i + 1] - pic.ox, pictures[i + 2] - pic.oy, pic.w, pic.h);
    }
  }
  return result;
}

// --- label pictures -----------------------------------------------------------------

// Text is the dearest thing a canvas draws: a labelled waypoint (full dot,
// symbol, name with its halo) is drawn once into a picture of its own, kept
// as its pixels, and copied into the canvas's image from then on, until its
// name, colour, symbol or the theme change. (Drawing small canvases onto a
// canvas costs the web view a copy each time.)
const labelPictures = new Map();

function labelSignature(m, look) {
  const d = m.wpData || {};
  return m._ovLabelName + '\u0000' + dotColour(m) + '\u0000' + waypointSymbolText(d.icon) + '\u0000' + look.key;
}

function cachedLabelPicture(m, look) {
  const pic = labelPictures.get(m);
  if (!pic || pic.sig !== labelSignature(m, look)) return null;
  labelPictures.delete(m);
  labelPictures.set(m, pic);
  return pic;
}

function labelPicture(m, look) {
  const d = m.wpData || {};
  const name = m._ovLabelName;
  const colour = dotColour(m);
  const symbol = waypointSymbolText(d.icon);
  const pad = 3;
  const ox = pad + FULL_R;
  const oy = pad + FULL_R;
  const w = Math.ceil(ox + LABEL_X + m._ovLabelW + pad);
  const h = 2 * oy;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w * look.dpr));
  canvas.height = Math.max(1, Math.round(h * look.dpr));
  const c = canvas.getContext('2d', CANVAS_OPTIONS);
  c.setTransform(look.dpr, 0, 0, look.dpr, 0, 0);
  c.beginPath();
  c.arc(ox, oy, FULL_R - 1, 0, Math.PI * 2);
  c.fillStyle = colour;
  c.fill();
  c.lineWidth = 2;
  c.strokeStyle = look.ink;
  c.stroke();
  c.textBaseline = 'middle';
  c.lineJoin = 'round';
  c.textAlign = 'center';
  c.fillStyle = look.ink;
  c.font = look.symbolFont;
  c.fillText(symbol, ox, oy + 0.5);
  c.font = look.font;
  c.textAlign = 'left';
  c.lineWidth = 3;
  c.strokeStyle = look.halo;
  c.strokeText(name, ox + LABEL_X, oy - 1);
  c.fillText(name, ox + LABEL_X, oy - 1);
  const pic = { sig: labelSignature(m, look), canvas, ox, oy, w, h, pixels: picturePixels(c, canvas.width, canvas.height) };
  // Its pixels are all the canvas's image needs.
  if (pic.pixels) pic.canvas = null;
  labelPictures.delete(m);
  labelPictures.set(m, pic);
  if (labelPictures.size > LABEL_CACHE_MAX) labelPictures.delete(labelPictures.keys().next().value);
  return pic;
}

// The pixels of a picture that are not transparent: their offsets and colours.
function picturePixels(c, W, H) {
  if (typeof c.getImageData !== 'function') return null;
  let img;
  try {
    img = c.getImageData(0, 0, W, H);
  } catch (_) {
    return null;
  }
  if (!img || !img.data || img.data.length !== W * H * 4) return null;
  const src = img.data;
  let n = 0;
  for (let k = 3; k < src.length; k += 4) if (src[k]) n++;
  const dx = new Int32Array(n);
  const dy = new Int32Array(n);
  const rgba = new Uint8Array(n * 4);
  let j = 0;
  for (let k = 0; k < W * H; k++) {
    if (!src[k * 4 + 3]) continue;
    dx[j] = k % W;
    dy[j] = (k / W) | 0;
    rgba.set(src.subarray(k * 4, k * 4 + 4), j * 4);
    j++;
  }
  return { n, dx, dy, rgba };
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

// A dot of one colour as pixels: offsets in the mask, and for each either
// the whole pixel (fully covered: written as it is) or the colour and
// coverage to blend (its rim).
const dotSprites = new Map();

function dotSprite(ctx, colour, ink, dpr) {
  const key = colour + '|' + ink + '|' + dpr;
  let s = dotSprites.get(key);
  if (s) return s;
  const { half, cover } = dotMask(dpr);
  const [ir, ig, ib, ia] = rgbaOf(ctx, ink);
  const [cr, cg, cb, ca] = rgbaOf(ctx, colour);
  const n = cover.length / 4;
  const dx = new Int32Array(n);
  const dy = new Int32Array(n);
  const solid = new Uint32Array(n);
  const rgba = new Float32Array(n * 4);
  let k = 0;
  for (let j = 0; j < cover.length; j += 4) {
    const fa = cover[j + 2] * ca;
    const ra = cover[j + 3] * ia;
    const a = fa + ra;
    if (a <= 0) continue;
    // The fill and the ring never share coverage: one colour of both.
    const sr = (cr * fa + ir * ra) / a;
    const sg = (cg * fa + ig * ra) / a;
    const sb = (cb * fa + ib * ra) / a;
    dx[k] = cover[j];
    dy[k] = cover[j + 1];
    if (a >= 1) solid[k] = ((255 << 24) | (Math.round(sb) << 16) | (Math.round(sg) << 8) | Math.round(sr)) >>> 0;
    rgba[k * 4] = sr;
    rgba[k * 4 + 1] = sg;
    rgba[k * 4 + 2] = sb;
    rgba[k * 4 + 3] = Math.min(1, a);
    k++;
  }
  s = { half, n: k, dx, dy, solid, rgba };
  if (dotSprites.size > 256) dotSprites.clear();
  dotSprites.set(key, s);
  return s;
}

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// The image a canvas's drawing is written into, kept with the canvas:
// making one of the canvas's size costs the web view more than the dots
// themselves. It holds what the canvas shows: for a whole drawing what the
// last one covered is cleared; with a clip the image is moved as the
// canvas's picture is and only the clip is cleared. Null where the canvas
// has no image data.
function canvasImage(ctx, clip) {
  const canvas = ctx.canvas;
  if (!canvas || !canHoldImage(ctx)) return null;
  const W = canvas.width;
  const H = canvas.height;
  let img = canvas._ovImage;
  if (!img || img.width !== W || img.height !== H) {
    img = ctx.createImageData(W, H);
    if (!img || !img.data || img.data.length !== W * H * 4) return null;
    canvas._ovImage = img;
    canvas._ovImageRect = null;
  }
  const px = img.data;
  const u32 = new Uint32Array(px.buffer, px.byteOffset, W * H);
  if (clip) {
    shiftImage(u32, W, H, clip.dx, clip.dy);
    const r = clip.rects;
    for (let i = 0; i < r.length; i += 4) for (let y = r[i + 1]; y < r[i + 3]; y++) u32.fill(0, y * W + r[i], y * W + r[i + 2]);
    canvas._ovImageRect = [0, 0, W, H];
  } else {
    const was = canvas._ovImageRect;
    if (was) for (let y = was[1]; y < was[3]; y++) u32.fill(0, y * W + was[0], y * W + was[2]);
  }
  return { canvas, img, px, u32, W, H };
}

// The image's pixels moved by dx, dy (what they uncover is left as it was:
// the strips of the clip are cleared next).
function shiftImage(u32, W, H, dx, dy) {
  if (!dx && !dy) return;
  const sx = Math.max(0, -dx);
  const tx = Math.max(0, dx);
  const n = W - Math.abs(dx);
  if (n <= 0) return;
  // Rows are copied in the order that reads each before it is written over.
  if (dy > 0) {
    for (let y = H - 1; y >= dy; y--) u32.copyWithin(y * W + tx, (y - dy) * W + sx, (y - dy) * W + sx + n);
  } else {
    for (let y = 0; y < H + dy; y++) u32.copyWithin(y * W + tx, (y - dy) * W + sx, (y - dy) * W + sx + n);
  }
}

// Circles up to this radius (in the canvas's pixels) are written as pixels;
// larger ones, few and costly by area, are drawn as paths.
const CIRCLE_STAMP_MAX = 160;

// The circles of each style ({o, items: [x, y, r, …]}) as the union of their
// fills and of their outlines, each with its opacity, as one path of them
// would be drawn: coverage kept as the largest of any circle's, then
// blended into the image. With a clip only its pixels are written.
// Returns the groups left to draw as paths (the large circles), or null
// where the canvas has no image data.
function stampCircles(ctx, groups, min, clip, unput) {
  const image = canvasImage(ctx, clip);
  if (!image) return null;
  const { canvas, img, px, W, H } = image;
  const dpr = W / Math.max(1, parseFloat(canvas.style.width) || W);
  const fillCover = scratch('circleFill', Uint8Array, W * H, true);
  const lineCover = scratch('circleLine', Uint8Array, W * H, true);
  const mask = clip ? clip.mask : null;
  const rest = [];
  let all = null;
  for (const { o, items } of groups) {
    const big = [];
    rest.push({ o, items: big });
    const fill = o.fill !== false;
    const line = o.stroke !== false && o.weight > 0;
    const hw = line ? (o.weight * dpr) / 2 : 0;
    let gx0 = W;
    let gy0 = H;
    let gx1 = 0;
    let gy1 = 0;
    for (let i = 0; i < items.length; i += 3) {
      const R = items[i + 2] * dpr;
      if (R > CIRCLE_STAMP_MAX) {
        big.push(items[i], items[i + 1], items[i + 2]);
        continue;
      }
      const cx = (items[i] - min.x) * dpr;
      const cy = (items[i + 1] - min.y) * dpr;
      const ix = Math.floor(cx);
      const iy = Math.floor(cy);
      const cm = circleMask(R, hw, fill, line, cx - ix, cy - iy);
      const bx0 = Math.max(0, ix + cm.x0);
      const by0 = Math.max(0, iy + cm.y0);
      const bx1 = Math.min(W, ix + cm.x1);
      const by1 = Math.min(H, iy + cm.y1);
      if (bx1 <= bx0 || by1 <= by0) continue;
      if (clip && !clipTouches(clip, bx0, by0, bx1, by1)) continue;
      if (bx0 < gx0) gx0 = bx0;
      if (by0 < gy0) gy0 = by0;
      if (bx1 > gx1) gx1 = bx1;
      if (by1 > gy1) gy1 = by1;
      const whole = !mask && bx0 === ix + cm.x0 && by0 === iy + cm.y0 && bx1 === ix + cm.x1 && by1 === iy + cm.y1;
      coverCircle(fillCover, lineCover, W, H, cm, ix, iy, whole, clip);
    }
    if (gx1 <= gx0) continue;
    const [fr, fg, fb, fa] = rgbaOf(ctx, o.fillColor || o.color);
    const [sr, sg, sb, sa] = rgbaOf(ctx, o.color);
    const fillA = (Number(o.fillOpacity) || 0) * fa;
    const lineA = (Number(o.opacity) || 0) * sa;
    blendCover(px, fillCover, lineCover, W, [gx0, gy0, gx1, gy1], [fr, fg, fb, fillA], [sr, sg, sb, lineA]);
    all = all ? [Math.min(all[0], gx0), Math.min(all[1], gy0), Math.max(all[2], gx1), Math.max(all[3], gy1)] : [gx0, gy0, gx1, gy1];
  }
  if (clip) {
    if (!unput) putClip(ctx, img, clip);
    return rest;
  }
  canvas._ovImageRect = all;
  if (all && !unput) ctx.putImageData(img, 0, 0, all[0], all[1], all[2] - all[0], all[3] - all[1]);
  return rest;
}

// A circle's coverage as pixels around its centre's pixel (the centre at
// fx, fy inside it): the offsets it covers and its fill's and outline's
// coverage there, 0-255. Kept per radius (to 1/64 of a pixel) and outline:
// a view's circles share a few.
const circleMasks = new Map();

function circleMask(radius, hw, fill, line, fx, fy) {
  const R = Math.round(radius * 64) / 64;
  const key = R + '|' + hw + '|' + fill + '|' + line + '|' + fx + '|' + fy;
  let m = circleMasks.get(key);
  if (m) return m;
  const ext = R + hw + 1;
  const x0 = Math.floor(fx - ext);
  const y0 = Math.floor(fy - ext);
  const x1 = Math.ceil(fx + ext);
  const y1 = Math.ceil(fy + ext);
  const dx = [];
  const dy = [];
  const f = [];
  const l = [];
  for (let y = y0; y < y1; y++) {
    const ddy = y + 0.5 - fy;
    for (let x = x0; x < x1; x++) {
      const ddx = x + 0.5 - fx;
      const d = Math.sqrt(ddx * ddx + ddy * ddy);
      let fv = 0;
      let lv = 0;
      if (fill) {
        const c = R - d + 0.5;
        if (c > 0) fv = c >= 1 ? 255 : (c * 255) | 0;
      }
      if (line) {
        const c = hw - Math.abs(d - R) + 0.5;
        if (c > 0) lv = c >= 1 ? 255 : (c * 255) | 0;
      }
      if (!fv && !lv) continue;
      dx.push(x);
      dy.push(y);
      f.push(fv);
      l.push(lv);
    }
  }
  m = { x0, y0, x1, y1, n: dx.length, dx: Int32Array.from(dx), dy: Int32Array.from(dy), f: Uint8Array.from(f), l: Uint8Array.from(l) };
  if (circleMasks.size >= 512) circleMasks.clear();
  circleMasks.set(key, m);
  return m;
}

// One circle's coverage into the coverage of its style: the largest of any
// circle's (with a clip, only the clip's pixels).
function coverCircle(fillCover, lineCover, W, H, cm, ix, iy, whole, clip) {
  const mask = clip ? clip.mask : null;
  const tw = clip ? clip.tw : 0;
  const { n, dx, dy, f, l } = cm;
  for (let k = 0; k < n; k++) {
    const x = ix + dx[k];
    const y = iy + dy[k];
    if (!whole && (x < 0 || y < 0 || x >= W || y >= H || (mask && !mask[(y >> 4) * tw + (x >> 4)]))) continue;
    const o = y * W + x;
    if (f[k] > fillCover[o]) fillCover[o] = f[k];
    if (l[k] > lineCover[o]) lineCover[o] = l[k];
  }
}

// A style's coverage blended into the image inside box, then cleared:
// fill and outline colours as [r, g, b, opacity].
function blendCover(px, fillCover, lineCover, W, box, fill, line) {
  const [fr, fg, fb, fillA] = fill;
  const [sr, sg, sb, lineA] = line;
  for (let y = box[1]; y < box[3]; y++) {
    for (let x = box[0]; x < box[2]; x++) {
      const o = y * W + x;
      const fc = fillCover[o];
      const lc = lineCover[o];
      if (fc) {
        blendPixel(px, o * 4, fr, fg, fb, (fillA * fc) / 255);
        fillCover[o] = 0;
      }
      if (lc) {
        blendPixel(px, o * 4, sr, sg, sb, (lineA * lc) / 255);
        lineCover[o] = 0;
      }
    }
  }
}

// Source-over of one unpremultiplied pixel (colour 0-255, alpha 0-1) onto the image.
function blendPixel(px, q, r, g, b, a) {
  const da = px[q + 3];
  if (da === 0) {
    px[q] = r;
    px[q + 1] = g;
    px[q + 2] = b;
    px[q + 3] = a * 255;
    return;
  }
  // Over an opaque pixel (most of a crowd of dots) the result is opaque.
  if (da === 255) {
    const keep = 1 - a;
    px[q] = r * a + px[q] * keep;
    px[q + 1] = g * a + px[q + 1] * keep;
    px[q + 2] = b * a + px[q + 2] * keep;
    return;
  }
  const keep = (da / 255) * (1 - a);
  const outA = a + keep;
  px[q] = (r * a + px[q] * keep) / outA;
  px[q + 1] = (g * a + px[q + 1] * keep) / outA;
  px[q + 2] = (b * a + px[q + 2] * keep) / outA;
  px[q + 3] = outA * 255;
}

// The dots written into the image (with a clip, only the clip's pixels);
// the box they cover, or null.
function stampDots(image, sprites, dots, min, dpr, clip) {
  const { px, u32, W, H } = image;
  const mask = clip ? clip.mask : null;
  const tw = clip ? clip.tw : 0;
  const { at, xs, ys } = dots;
  let x0 = W;
  let y0 = H;
  let x1 = 0;
  let y1 = 0;
  for (let d = 0; d < dots.n; d++) {
    const { half, n, dx, dy, solid, rgba } = sprites[dots.ink[d]];
    const bx = Math.round((xs[at[d]] - min.x) * dpr) - half;
    const by = Math.round((ys[at[d]] - min.y) * dpr) - half;
    const size = half * 2 + 1;
    if (bx >= W || by >= H || bx + size <= 0 || by + size <= 0) continue;
    if (mask && !clipTouches(clip, bx, by, bx + size, by + size)) continue;
    if (bx < x0) x0 = bx;
    if (by < y0) y0 = by;
    if (bx + size > x1) x1 = bx + size;
    if (by + size > y1) y1 = by + size;
    const whole = bx >= 0 && by >= 0 && bx + size <= W && by + size <= H;
    for (let k = 0; k < n; k++) {
      const xx = bx + dx[k];
      const yy = by + dy[k];
      if (!whole && (xx < 0 || yy < 0 || xx >= W || yy >= H)) continue;
      if (mask && !mask[(yy >> 4) * tw + (xx >> 4)]) continue;
      const o = yy * W + xx;
      if (solid[k]) u32[o] = solid[k];
      else blendPixel(px, o * 4, rgba[k * 4], rgba[k * 4 + 1], rgba[k * 4 + 2], rgba[k * 4 + 3]);
    }
  }
  return x1 > x0 ? [x0, y0, x1, y1] : null;
}

// dots: {n, at, ink, palette, xs, ys} (dot k at xs[at[k]], ys[at[k]] in the
// colour palette[ink[k]]) and pictures: [picture, x, y, …] in layer pixels,
// written into one image of the canvas's size and put once, only the part
// they cover; pictures over dots, both over the image `under` (of the same
// size) where one is given. With a clip only its pixels are written (then
// put whole after a shift, else the clip). False where the canvas has no
// image data.
function composeImage(ctx, dots, pictures, ink, min, dpr, clip, under) {
  const image = canvasImage(ctx, clip);
  if (!image) return false;
  const { canvas, img, px, W, H } = image;
  const mask = clip ? clip.mask : null;
  const tw = clip ? clip.tw : 0;
  let x0 = W;
  let y0 = H;
  let x1 = 0;
  let y1 = 0;
  const below = under && under.img.width === W && under.img.height === H ? copyUnder(image, under, clip) : null;
  // The part of the image a picture of w×h at bx, by covers; false when none.
  const cover = (bx, by, w, h) => {
    if (bx >= W || by >= H || bx + w <= 0 || by + h <= 0) return false;
    if (bx < x0) x0 = bx;
    if (by < y0) y0 = by;
    if (bx + w > x1) x1 = bx + w;
    if (by + h > y1) y1 = by + h;
    return true;
  };
  const sprites = dots.palette.map((c) => dotSprite(ctx, c, ink, dpr));
  const box = stampDots(image, sprites, dots, min, dpr, clip);
  if (box) {
    x0 = box[0];
    y0 = box[1];
    x1 = box[2];
    y1 = box[3];
  }
  if (below) cover(below[0], below[1], below[2] - below[0], below[3] - below[1]);
  for (let i = 0; i < pictures.length; i += 3) {
    const pic = pictures[i];
    const p = pic.pixels;
    if (!p) continue;
    const bx = Math.round((pictures[i + 1] - pic.ox - min.x) * dpr);
    const by = Math.round((pictures[i + 2] - pic.oy - min.y) * dpr);
    const pw = Math.round(pic.w * dpr);
    const ph = Math.round(pic.h * dpr);
    if (!cover(bx, by, pw, ph)) continue;
    if (mask && !clipTouches(clip, bx, by, bx + pw, by + ph)) continue;
    const { n, dx, dy, rgba } = p;
    for (let k = 0; k < n; k++) {
      const xx = bx + dx[k];
      const yy = by + dy[k];
      if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
      if (mask && !mask[(yy >> 4) * tw + (xx >> 4)]) continue;
      const a = rgba[k * 4 + 3];
      const q = (yy * W + xx) * 4;
      if (a === 255) {
        px[q] = rgba[k * 4];
        px[q + 1] = rgba[k * 4 + 1];
        px[q + 2] = rgba[k * 4 + 2];
        px[q + 3] = 255;
      } else {
        blendPixel(px, q, rgba[k * 4], rgba[k * 4 + 1], rgba[k * 4 + 2], a / 255);
      }
    }
  }
  if (clip) {
    putClip(ctx, img, clip);
    return true;
  }
  x0 = Math.max(0, x0);
  y0 = Math.max(0, y0);
  x1 = Math.min(W, x1);
  y1 = Math.min(H, y1);
  if (x1 <= x0 || y1 <= y0) {
    canvas._ovImageRect = null;
    return true;
  }
  canvas._ovImageRect = [x0, y0, x1, y1];
  ctx.putImageData(img, 0, 0, x0, y0, x1 - x0, y1 - y0);
  return true;
}

// The pixels of `under` copied into the image where it is drawn anew (the
// clip, or the whole of what `under` holds); the box copied, or null.
function copyUnder(image, under, clip) {
  const { u32, W } = image;
  const src = new Uint32Array(under.img.data.buffer, under.img.data.byteOffset, W * image.H);
  const copy = (rx0, ry0, rx1, ry1) => {
    for (let y = ry0; y < ry1; y++) u32.set(src.subarray(y * W + rx0, y * W + rx1), y * W + rx0);
  };
  if (clip) {
    const r = clip.rects;
    for (let i = 0; i < r.length; i += 4) copy(r[i], r[i + 1], r[i + 2], r[i + 3]);
    return null;
  }
  const rect = under.rect;
  if (!rect) return null;
  copy(rect[0], rect[1], rect[2], rect[3]);
  return rect;
}

// --- hit tests ----------------------------------------------------------------------

// The canvas-drawn marker nearest a layer point within HIT_PX, by the grid
// of positions (so a marker moved, removed or put back is found where it
// is now); the newest wins a tie.
function markerAtLayerPoint(map, pt) {
  if (!state.markerGrid.size) return null;
  ensureCrs(map);
  const { scale, ox, oy } = viewOf(map);
  const r = (HIT_PX + 1) / scale;
  const cx = (pt.x + ox) / scale;
  const cy = (pt.y + oy) / scale;
  let best = null;
  let bestD = HIT_PX * HIT_PX;
  state.markerGrid.forEachIn(cx - r, cy - r, cx + r, cy + r, (m, x0, y0) => {
    if (!m._ovMass) return;
    const dx = Math.round(x0 * scale) - ox - pt.x;
    const dy = Math.round(y0 * scale) - oy - pt.y;
    const d = dx * dx + dy * dy;
    if (d < bestD || (d === bestD && (!best || m._ovSeq > best._ovSeq))) {
      bestD = d;
      best = m;
    }
  });
  return best;
}

// The canvas-drawn waypoint marker at a place on the map (within a few pixels), or null.
export function waypointAt(latlng) {
  const map = state.map;
  if (!map || !state.mass) return null;
  return markerAtLayerPoint(map, map.latLngToLayerPoint(latlng));
}

// --- markers and circles ------------------------------------------------------------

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

function scheduleDraw(what) {
  if (state.layer && state.layer._map) state.layer.schedule(what);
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
  if (!m._map || !state.mass || !state.markerGrid.has(m)) return;
  syncLayer(state.markerGrid, m);
  hideElement(m, m._map);
  m._ovMass = true;
  if (!m.getLatLng().equals(m._ovPromotedAt)) scheduleDraw('markers');
}

// Every marker and circle on the map takes the current mode.
function reconcile() {
  state.reconcileQueued = false;
  const map = state.map;
  const n = state.markerGrid.size;
  if (!state.mass && n > MASS_ON) state.mass = true;
  else if (state.mass && n < MASS_OFF) state.mass = false;
  if (state.mass && map) ensureLayer(map);
  // Back to elements (a few hundred at most), they come in the order they were made.
  const inOrder = (list) => (state.mass ? list : list.sort((a, b) => a._ovSeq - b._ovSeq));
  for (const m of inOrder(state.markerGrid.items())) {
    if (!state.mass && m._ovRing) makeRingCircle(m);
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
  for (const c of inOrder(state.circleGrid.items())) {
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
  if (!state.mass) labelPictures.clear();
  scheduleDraw();
}

function queueReconcile() {
  if (wantMass() === state.mass || state.reconcileQueued) return;
  state.reconcileQueued = true;
  queueMicrotask(reconcile);
}

// Into the map's layer list as Leaflet's addLayer puts a layer there, but
// without its add events and the 'remove' handler it leaves on the layer:
// a hundred thousand of them cost seconds. Only when the layer is to be
// drawn on the canvas; a few markers take Leaflet's own road.
function enterQuietly(layer, map) {
  if (!map._loaded || !wantMass()) return false;
  if (listOnMap(layer, map)) layer.onAdd(map);
  return true;
}

// Into the map's list of layers as Leaflet's addLayer puts a layer, without
// its events; false when it is there already.
function listOnMap(layer, map) {
  const id = L.stamp(layer);
  if (map._layers[id]) return false;
  map._layers[id] = layer;
  layer._mapToAdd = map;
  layer._map = map;
  layer._zoomAnimated = map._zoomAnimated;
  return true;
}

// Adds waypoint markers and circles at once: the mode is the one their
// number gives from the first of them on.
export function addWaypointLayers(map, layers) {
  let n = 0;
  for (const l of layers) if (l instanceof WaypointMarker && !map.hasLayer(l)) n++;
  state.incoming = n;
  try {
    // The mode cannot change within the batch (each marker that comes in
    // leaves the incoming count): drawn on the canvas, all of them come in
    // by one loop and one drawing.
    if (map._loaded && wantMass()) {
      enterAllQuietly(map, layers);
      return;
    }
    for (const l of layers) {
      if (l instanceof WaypointMarker && state.incoming > 0 && !map.hasLayer(l)) state.incoming--;
      if (!map.hasLayer(l)) l.addTo(map);
    }
  } finally {
    state.incoming = 0;
  }
}

// What enterQuietly and the canvas road of a marker's or circle's onAdd do,
// for a whole batch at once: into the map's layer list, the grids, then one
// drawing at the next frame. A circle made for its marker shares the
// marker's position object, whose place is worked out once for both. A
// layer of another kind takes its own road.
function enterAllQuietly(map, layers) {
  state.map = map;
  ensureLayer(map);
  if (!state.gridCrs) state.gridCrs = map.options.crs;
  const crs = state.gridCrs;
  const markerAdd = WaypointMarker.prototype.onAdd;
  const circleAdd = WaypointCircle.prototype.onAdd;
  let markers = false;
  let circles = false;
  let lastLl = null;
  let x = 0;
  let y = 0;
  for (let i = 0; i < layers.length; i++) {
    const l = layers[i];
    const marker = l.onAdd === markerAdd;
    if (!marker && l.onAdd !== circleAdd) {
      if (!map.hasLayer(l)) l.addTo(map);
      continue;
    }
    if (!listOnMap(l, map)) continue;
    l._ovMass = true;
    const ll = l._latlng;
    if (ll !== lastLl) {
      const p = placeAtZero(crs, ll);
      lastLl = ll;
      x = p[0];
      y = p[1];
    }
    l._ovAt = ll;
    if (marker) {
      if (state.incoming > 0) state.incoming--;
      state.markerGrid.set(l, x, y);
      markers = true;
      if (l._ovRing) {
        ringEnters(l);
        circles = true;
      }
    } else {
      state.circleGrid.set(l, x, y);
      if (l._mRadius > state.circleMaxM) state.circleMaxM = l._mRadius;
      circles = true;
    }
  }
  queueReconcile();
  if (markers || circles) scheduleDraw(markers && circles ? undefined : markers ? 'markers' : 'circles');
}

// Options that many waypoint markers or circles are made with: each layer
// made with them reads them through an options object of its own that
// holds only what is set on that layer later (Leaflet's own options are
// inherited from the class's so), rather than a copy of every option: a
// file's hundred thousand markers and circles made a dozen properties each.
const sharedOptions = new WeakSet();

export function shareLayerOptions(Klass, options) {
  const o = Object.assign(Object.create(Klass.prototype.options), options);
  sharedOptions.add(o);
  return o;
}

// The options of a new layer: its own object over shared ones, or false
// when `options` are not shared (Leaflet copies them then).
function ownOptionsOver(options) {
  return options && sharedOptions.has(options) ? Object.create(options) : false;
}

// A class whose objects come by the hundred thousand (a file's markers and
// circles), made while the script engine has not compiled their making yet.
// Leaflet's class constructor does for each object what such a load feels:
// an options object that `initialize` replaces at once, `initialize` called
// through `apply`, and `callInitHooks` called down every class of the chain
// (about 0.7 of the 1.6 microseconds a marker took). This constructor calls
// `initialize` itself and the hooks only where a class of the chain has
// any; the classes made with its `extend` are such classes too.
function manyObjectsClass(Klass) {
  const proto = Klass.prototype;
  function ManyObjects(a, b, c) {
    this.initialize(a, b, c);
    if (hasInitHooks(proto)) this.callInitHooks();
    else this._initHooksCalled = true;
  }
  // Leaflet's statics, __super__ among them.
  for (const k of Object.keys(Klass)) ManyObjects[k] = Klass[k];
  ManyObjects.prototype = proto;
  proto.constructor = ManyObjects;
  ManyObjects.extend = function extend(props) {
    return manyObjectsClass(L.Class.extend.call(this, props));
  };
  return ManyObjects;
}

function hasInitHooks(proto) {
  for (let p = proto; p; p = Object.getPrototypeOf(p)) if (p._initHooks && p._initHooks.length) return true;
  return false;
}

// Mouse and drag events reach a marker only through its element: the
// handlers of its owner are put on it when it first gets one (or when an
// event is fired at it by other means).
const QUIET_EVENTS = new Set(['add', 'remove', 'move']);

export const WaypointMarker = manyObjectsClass(L.Marker.extend({
  // The owner of the data gives the icon and the handlers of the element.
  makeIcon() {
    return this.options.icon;
  },

  attachHandlers() {},

  initialize(latlng, options) {
    const own = ownOptionsOver(options);
    if (own) {
      // What Leaflet's marker does with its options and position.
      this.options = own;
      this._latlng = L.latLng(latlng);
    } else L.Marker.prototype.initialize.call(this, latlng, options);
    // Every field the map and the canvas give a marker later, given now: a
    // hundred thousand objects that change their shape at the first drawing
    // cost the script engine seconds.
    L.stamp(this);
    this._map = null;
    this._mapToAdd = null;
    this._zoomAnimated = false;
    this._ovSeq = ++state.seq;
    this._ovIconStale = true;
    this._ovHandlers = false;
    this._ovMass = false;
    this._ovAt = null;
    this._ovCell = null;
    this._ovCellAt = 0;
    this._ovLabelName = undefined;
    this._ovLabelFont = undefined;
    this._ovLabelW = 0;
    this._ovPromotedAt = null;
    this._ovRing = null;
    this._ovCircle = null;
  },

  getEvents() {
    return {};
  },

  addTo(map) {
    if (!enterQuietly(this, map)) map.addLayer(this);
    return this;
  },

  fire(type, data, propagate) {
    if (!this._ovHandlers && !QUIET_EVENTS.has(type)) this._ovEnsureHandlers();
    return L.Marker.prototype.fire.call(this, type, data, propagate);
  },

  _ovEnsureHandlers() {
    if (this._ovHandlers) return;
    this._ovHandlers = true;
    this.attachHandlers();
  },

  onAdd(map) {
    state.map = map;
    indexLayer(state.markerGrid, this);
    ringEnters(this);
    if (wantMass()) {
      this._ovMass = true;
      ensureLayer(map);
      queueReconcile();
      scheduleDraw(this._ovRing ? undefined : 'markers');
      return;
    }
    this._ovMass = false;
    // Drawn as an element, its circle is a layer of its own.
    if (this._ovRing) makeRingCircle(this);
    showElement(this, map);
    queueReconcile();
  },

  onRemove(map) {
    ringLeaves(this);
    state.markerGrid.delete(this);
    labelPictures.delete(this);
    if (state.promoted === this) state.promoted = null;
    if (this._ovMass) {
      this._ovMass = false;
      scheduleDraw('markers');
    } else {
      hideElement(this, map);
    }
    queueReconcile();
  },

  // The look follows the data: at once on an element, at the next drawing on the canvas.
  restyle() {
    this._ovIconStale = true;
    if (this._icon) {
      this._ovIconStale = false;
      L.Marker.prototype.setIcon.call(this, this.makeIcon());
    } else if (this._ovMass) {
      scheduleDraw('markers');
    }
    return this;
  },

  setIcon(icon) {
    this._ovIconStale = false;
    if (!this._ovMass) return L.Marker.prototype.setIcon.call(this, icon);
    this.options.icon = icon;
    scheduleDraw('markers');
    return this;
  },

  setLatLng(latlng) {
    L.Marker.prototype.setLatLng.call(this, latlng);
    if (state.markerGrid.has(this)) indexLayer(state.markerGrid, this);
    if (this._ovMass) scheduleDraw('markers');
    return this;
  },

  _initIcon() {
    this._ovEnsureHandlers();
    if (this._ovIconStale) {
      this._ovIconStale = false;
      this.options.icon = this.makeIcon();
    }
    L.Marker.prototype._initIcon.call(this);
    this.on('mouseout', this._ovLeave, this);
    this.on('dragend', this._ovLeave, this);
    this.on('dragstart', this._ovDragStart, this);
  },

  _removeIcon() {
    this.off('mouseout', this._ovLeave, this);
    this.off('dragend', this._ovLeave, this);
    this.off('dragstart', this._ovDragStart, this);
    L.Marker.prototype._removeIcon.call(this);
  },

  // Its dot leaves the canvas while it is dragged.
  _ovDragStart() {
    scheduleDraw('markers');
  },

  _ovLeave() {
    if (state.promoted !== this) return;
    // After the handlers of this very event have run.
    setTimeout(() => {
      if (state.promoted === this) demote();
    }, 0);
  },
}));

// Leaflet's own renderer of the pane: made only when a circle is drawn by it,
// since even an empty canvas costs the web view a full layer at every frame.
function ownRenderer(circle, map) {
  if (!circle._renderer) circle._renderer = map.getRenderer(circle);
}

export const WaypointCircle = manyObjectsClass(L.Circle.extend({
  initialize(latlng, options, legacyOptions) {
    const own = ownOptionsOver(options);
    if (own) {
      // What Leaflet's circle does with its options, position and radius.
      this.options = own;
      this._latlng = L.latLng(latlng);
      if (isNaN(own.radius)) throw new Error('Circle radius cannot be NaN');
      this._mRadius = own.radius;
    } else L.Circle.prototype.initialize.call(this, latlng, options, legacyOptions);
    L.stamp(this);
    this._map = null;
    this._mapToAdd = null;
    this._zoomAnimated = false;
    this._renderer = undefined;
    this._ovMass = false;
    this._ovAt = null;
    this._ovCell = null;
    this._ovCellAt = 0;
    this._ovSeq = ++state.seq;
    this._ovStyleKey = undefined;
  },

  beforeAdd() {},

  addTo(map) {
    if (!enterQuietly(this, map)) map.addLayer(this);
    return this;
  },

  onAdd(map) {
    state.map = map;
    indexLayer(state.circleGrid, this);
    if (this._mRadius > state.circleMaxM) state.circleMaxM = this._mRadius;
    // As the markers decide: a file's circles come before the mode is reconciled.
    if (state.mass || wantMass()) {
      this._ovMass = true;
      scheduleDraw('circles');
      return;
    }
    this._ovMass = false;
    ownRenderer(this, map);
    L.Circle.prototype.onAdd.call(this, map);
  },

  onRemove(map) {
    state.circleGrid.delete(this);
    forgetLargestCircle();
    if (this._ovMass) {
      this._ovMass = false;
      scheduleDraw('circles');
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

  setLatLng(latlng) {
    L.Circle.prototype.setLatLng.call(this, latlng);
    if (state.circleGrid.has(this)) indexLayer(state.circleGrid, this);
    return this;
  },

  redraw() {
    if (this._mRadius > state.circleMaxM) state.circleMaxM = this._mRadius;
    if (this._ovMass) {
      scheduleDraw('circles');
      return this;
    }
    return L.Circle.prototype.redraw.call(this);
  },

  setStyle(style) {
    this._ovStyleKey = undefined;
    L.Circle.prototype.setStyle.call(this, style);
    if (this._ovMass) scheduleDraw('circles');
    return this;
  },
}));

// --- rings: circles not made yet ----------------------------------------------------
//
// A file's waypoints come with their proximity circles, and on the canvas a
// circle is no more than its marker's place, a radius and a style: a hundred
// thousand circle layers cost a load as much again as their markers. A
// marker may keep its circle's options instead (a ring, `_ovRing`), which
// the canvas draws at the marker's place while the marker is on the map.
// The circle layer is made from the ring the moment anyone asks for the
// marker's `wpCircle`, when the marker comes onto a map that shows elements,
// or when the map goes back to elements; it is then on the map exactly
// when the marker is, as the circle made with the marker would have been.

function ringEnters(m) {
  if (!m._ovRing) return;
  state.rings++;
  if (m._ovRing.radius > state.circleMaxM) state.circleMaxM = m._ovRing.radius;
}

function ringLeaves(m) {
  if (!m._ovRing) return;
  state.rings--;
  forgetLargestCircle();
  scheduleDraw('circles');
}

function forgetLargestCircle() {
  if (!state.circleGrid.size && !state.rings) state.circleMaxM = 0;
}

function dropRing(marker) {
  if (state.markerGrid.has(marker)) ringLeaves(marker);
  marker._ovRing = null;
}

function makeRingCircle(marker) {
  const options = marker._ovRing;
  dropRing(marker);
  const circle = new WaypointCircle(marker._latlng, options);
  marker._ovCircle = circle;
  if (marker._map) circle.addTo(marker._map);
  return circle;
}

// Gives a marker without a circle layer a ring of `options` (shared
// options of WaypointCircle, the radius among them), or a circle layer at
// once when the marker is shown as an element.
export function setWaypointRing(marker, options) {
  dropRing(marker);
  marker._ovRing = options;
  if (state.markerGrid.has(marker)) {
    ringEnters(marker);
    scheduleDraw('circles');
  }
  if (marker._map && !state.mass) makeRingCircle(marker);
}

// The marker's circle layer if one has been made, without making one from a ring.
export function circleLayerOf(marker) {
  return marker._ovCircle;
}

// Whether the marker has a circle: a layer or a ring.
export function hasWaypointCircle(marker) {
  return !!(marker._ovRing || marker._ovCircle);
}

// The circle of a waypoint marker: a layer (made from its ring if need be) or null.
Object.defineProperty(WaypointMarker.prototype, 'wpCircle', {
  configurable: true,
  get() {
    return this._ovRing ? makeRingCircle(this) : this._ovCircle;
  },
  set(circle) {
    dropRing(this);
    this._ovCircle = circle;
  },
});

// How the page and its tests see the current drawing.
export function waypointDrawing() {
  const drawn = state.layer && state.layer._drawn;
  return {
    mass: state.mass,
    markers: state.markerGrid.size,
    circles: state.circleGrid.size + state.rings,
    indexed: state.markerGrid.size,
    promoted: state.promoted,
    dots: drawn ? drawn.dots : 0,
    labels: drawn ? drawn.labels.map((l) => l.marker) : [],
    // Whether the circles are drawn on the markers' canvas.
    merged: !!(state.layer && state.layer._merged),
    // Whether one canvas shows the track lines under the waypoints.
    tracksUnder: !!(state.layer && state.layer._underlay && state.layer._underlay.merged),
    // Whether each canvas's last drawing kept its picture and drew only a part.
    inPart: state.layer && state.layer._inPart ? Object.assign({}, state.layer._inPart) : { circles: false, markers: false },
  };
}

// Draws at once (tests and benchmarks wait for a frame otherwise).
export function redrawWaypoints() {
  if (state.layer && state.layer._map) state.layer._redraw(true);
}

publish({ OvWaypointCanvas: { WaypointMarker, WaypointCircle, addWaypointLayers, waypointAt, waypointDrawing, redrawWaypoints, MASS_ON, MASS_OFF } });
