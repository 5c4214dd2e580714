/* Map view: the page's one Leaflet map, its panes, controls and status fields. */

import { lodPolyline } from './lod-polyline.js';
import { trackTiles } from './track-tiles.js';
import { computeCanvasPadding, formatStatusCoords, formatZoomLevel } from './map-helpers.js';
import { uncoveredPadding } from '../shell/geo.js';
import { afterNextPaint, publishBinding } from '../shell/services.js';
import { ovdStorageGet } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';
import { callFeature } from '../shell/features.js';

const OVD_MAP_ZOOM_OPTIONS = { zoomSnap: 0, zoomDelta: 0.5, scrollWheelZoom: false, minZoom: 1 };
let OVD_CANVAS_PADDING;

// "EPSG3857" or "EPSG3395" (the latter only while a Yandex base is shown).
export let currentCRS = 'EPSG3857';
export let map;
export let trackCanvasRenderer;
export let trackPointCanvasRenderer;
export let trackTileRenderer;

// Past this many points a track line keeps its levels of detail (lod-polyline.js).
const LOD_LINE_MIN_POINTS = 5000;

// The points of a line's positions: a list of positions or of such lists.
function countLinePoints(points) {
  let n = 0;
  for (const p of points) n += Array.isArray(p) && typeof p[0] !== 'number' ? countLinePoints(p) : 1;
  return n;
}

function trackLineOptions(options) {
  let o = options || {};
  let weight = o.weight != null ? o.weight : o.width != null ? o.width : 3;
  return Object.assign({}, o, {
    renderer: trackCanvasRenderer,
    color: o.color || '#4adf7a',
    weight: weight,
    opacity: o.opacity != null ? o.opacity : 0.85,
    dashArray: o.dashArray || null,
    smoothFactor: o.smoothFactor != null ? o.smoothFactor : 1.5,
  });
}

export function createTrackPolylineLayer(points, options) {
  const make = countLinePoints(points) > LOD_LINE_MIN_POINTS ? lodPolyline : L.polyline;
  return make(points, trackLineOptions(options));
}

// The line of a long track kept in typed arrays (source: {n, lat, lng,
// pieceStarts, bounds}): drawn as createTrackPolylineLayer draws a long line,
// from the arrays, with no position object per point.
// Such a line is drawn on the map's track tiles (track-tiles.js) with the
// other long lines, as one picture.
export function createTrackStoreLayer(source, options) {
  const o = trackLineOptions(options);
  if (trackTileRenderer) o.renderer = trackTileRenderer;
  return lodPolyline([], o).setSource(source);
}

// Resolves once the view is on the screen as it stands: a frame painted
// after the long lines' tiles of the view are drawn (drawn at once here,
// not a slice a frame). A frame that does not come within `maxWaitMs` is
// not waited for (a hidden window paints none), nor tiles still drawing
// after three times that.
export async function afterViewDrawn(maxWaitMs) {
  const end = performance.now() + 3 * maxWaitMs;
  const r = trackTileRenderer;
  const drawing = () => !!(r && r._map && r.isLoading());
  for (;;) {
    if (drawing()) r.drawQueued();
    await afterNextPaint(maxWaitMs);
    if (!drawing() || performance.now() >= end) return;
  }
}

// Where a canvas drawn for a view of `drawnCenter` at `drawnZoom` (padded by
// `pad` views on each side) has its padded corner, and its scale, while the
// map's zoom goes to `zoom` about `center`: it follows as a scaled picture.
export function zoomTransform(m, center, zoom, drawnCenter, drawnZoom, pad) {
  const scale = m.getZoomScale(zoom, drawnZoom);
  const viewHalf = m.getSize().multiplyBy(0.5 + pad);
  const offset = viewHalf
    .multiplyBy(-scale)
    .add(m.project(drawnCenter, zoom))
    .subtract(m._getNewPixelOrigin(center, zoom));
  return { offset, scale };
}

// The map's canvas renderers (the track lines', the panes' and the map's
// own). Every pixel of a canvas over the map costs the web view a blend on
// each frame of a move, whether anything is drawn there or not: a renderer's
// canvas covers only the part of the padded view its lines are drawn on
// (`_drawnBounds`, layer pixels; null for none), a long track crossing a
// corner of the view only that corner, an emptied renderer nothing. The part
// is found anew at every move and grows when a line is drawn outside it.
// Leaflet sets a canvas's size at every move, which throws its picture
// buffer away and makes a new one even when the size is the same: a canvas
// of the same size is cleared instead, and the part's edges keep to a grid
// so that a move often finds the same size. A renderer stays on the map
// once its first line came, also when its last line is gone (a deleted
// track): empty, it keeps its place among the map's canvases, so that the
// next line is drawn in the same order.
const DRAWN_GRID = 64;
const KEPT_AREA = 2;
const GROWN_SIDE = 1.2;

function rendererIsEmpty(renderer) {
  return !renderer._lineIds || renderer._lineIds.size === 0;
}

// The part of the padded view the renderer's layers draw on, each grown by
// its stroke and the hit tolerance (the pointer finds a line within it), on
// the grid from the padded corner; null when they draw on none of it. Of a
// line its clipped parts count, not the box of all its points.
function addLayerExtent(renderer, layer, box) {
  const o = layer.options || {};
  // Round joins and caps stay within half the stroke; a mitred corner can
  // reach farther, so a whole stroke and two pixels of antialiasing.
  const grow = (o.stroke === false ? 0 : Number(o.weight) || 0) + (renderer.options.tolerance || 0) + 2;
  const parts = layer instanceof L.CircleMarker ? null : layer._parts;
  if (Array.isArray(parts)) {
    for (const part of parts) {
      for (const p of part) {
        if (p.x - grow < box.x0) box.x0 = p.x - grow;
        if (p.x + grow > box.x1) box.x1 = p.x + grow;
        if (p.y - grow < box.y0) box.y0 = p.y - grow;
        if (p.y + grow > box.y1) box.y1 = p.y + grow;
      }
    }
  } else if (layer._pxBounds) {
    const pb = layer._pxBounds;
    box.x0 = Math.min(box.x0, pb.min.x - grow);
    box.y0 = Math.min(box.y0, pb.min.y - grow);
    box.x1 = Math.max(box.x1, pb.max.x + grow);
    box.y1 = Math.max(box.y1, pb.max.y + grow);
  }
}

function emptyBox() {
  return { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
}

function boxInView(renderer, box) {
  const b = renderer._bounds;
  const down = (v, o) => o + Math.floor((v - o) / DRAWN_GRID) * DRAWN_GRID;
  const up = (v, o) => o + Math.ceil((v - o) / DRAWN_GRID) * DRAWN_GRID;
  const x0 = Math.max(b.min.x, down(box.x0, b.min.x));
  const y0 = Math.max(b.min.y, down(box.y0, b.min.y));
  const x1 = Math.min(b.max.x, up(box.x1, b.min.x));
  const y1 = Math.min(b.max.y, up(box.y1, b.min.y));
  return x1 > x0 && y1 > y0 ? L.bounds([x0, y0], [x1, y1]) : null;
}

function drawnLinesBounds(renderer) {
  if (!renderer._bounds || rendererIsEmpty(renderer)) return null;
  const box = emptyBox();
  for (const id in renderer._layers) addLayerExtent(renderer, renderer._layers[id], box);
  return boxInView(renderer, box);
}

function boundsInside(inner, outer) {
  if (!inner) return true;
  return !!outer && outer.contains(inner);
}

// A new picture buffer is fresh memory that the first drawing touches page
// by page: some tens of ms for a padded view, in the frame that ends a move.
// The canvas keeps its size while that holds the part and is at most
// KEPT_AREA times the part's area, and grows with room to spare, so that the
// parts of the moves that follow (a line's part changes with every zoom)
// find the same buffer. Past the padded view nothing is drawn.
function keptSize(renderer, drawn, w, h) {
  if (!drawn) return drawn;
  const want = drawn.getSize();
  if (w < want.x || h < want.y || w * h > KEPT_AREA * want.x * want.y) {
    const view = renderer._bounds.getSize();
    const grown = (v, most) => Math.max(v, Math.min(most, Math.ceil((v * GROWN_SIDE) / DRAWN_GRID) * DRAWN_GRID));
    w = grown(want.x, view.x);
    h = grown(want.y, view.y);
  }
  return L.bounds(drawn.min, drawn.min.add([w, h]));
}

function placeRendererCanvas(renderer, drawn) {
  const c = renderer._container;
  const ctx = renderer._ctx;
  const m = L.Browser.retina ? 2 : 1;
  drawn = keptSize(renderer, drawn, c.width / m, c.height / m);
  const size = drawn ? drawn.getSize() : L.point(0, 0);
  renderer._drawnBounds = drawn;
  L.DomUtil.setPosition(c, drawn ? drawn.min : renderer._bounds.min);
  const m0 = renderer._map;
  if (m0 && m0._animatingZoom) renderer._updateTransform(m0._animateToCenter, m0._animateToZoom);
  if (c.width === m * size.x && c.height === m * size.y) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
  } else {
    c.width = m * size.x;
    c.height = m * size.y;
    c.style.width = size.x + 'px';
    c.style.height = size.y + 'px';
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (L.Browser.retina) ctx.scale(2, 2);
  if (drawn) ctx.translate(-drawn.min.x, -drawn.min.y);
  // Placed anew, the canvas is empty: the next drawing draws every line.
  renderer._placed = true;
  renderer._wholeRedraw = true;
}

// A renderer fires 'drawn' once its canvas holds a new picture (or none):
// whoever shows a copy of it takes the copy anew.
function lineRenderer(renderer) {
  const canvas = L.Canvas.prototype;
  // A move: the padded view anew; the canvas is placed when the lines,
  // clipped to it, are drawn.
  renderer._update = function () {
    if (this._map._animatingZoom && this._bounds) return;
    L.Renderer.prototype._update.call(this);
    this._placed = false;
    if (rendererIsEmpty(this)) {
      placeRendererCanvas(this, null);
      this.fire('drawn');
      return;
    }
    this.fire('update');
  };
  renderer._redraw = function () {
    if (this._map && this._bounds) {
      const want = drawnLinesBounds(this);
      if (!this._placed || !boundsInside(want, this._drawnBounds)) placeRendererCanvas(this, want);
    }
    if (this._wholeRedraw) {
      this._wholeRedraw = false;
      this._redrawBounds = null;
    }
    // Lines waiting to be drawn on top are drawn in their order with the rest.
    if (this._redrawBounds) for (const l of this._topLines) this._extendRedrawBounds(l);
    this._topLines = [];
    canvas._redraw.call(this);
    this.fire('drawn');
  };
  // A line added above every other, within the canvas's part, is drawn on
  // the picture as it is, alone: a redraw of its part would draw every line
  // under it again to the same pixels, and a batch of files adding hundreds
  // of lines, one at each frame, would draw the first ones hundreds of times.
  renderer._topLines = [];
  renderer._drawTopLines = function () {
    this._topRequest = null;
    const lines = this._topLines;
    this._topLines = [];
    if (!this._map || !lines.length) return;
    this._ctx.save();
    this._drawing = true;
    for (const l of lines) if (l._order && this._layers[L.stamp(l)]) l._updatePath();
    this._drawing = false;
    this._ctx.restore();
    this.fire('drawn');
  };
  const drawsOnTop = (r, layer) =>
    r._map &&
    r._bounds &&
    r._placed &&
    !r._wholeRedraw &&
    !r._redrawRequest &&
    !r._map._animatingZoom &&
    r._drawLast &&
    r._drawLast.layer === layer &&
    layer._pxBounds;
  // During a zoom the part follows the padded view it was cut from.
  renderer._updateTransform = function (center, zoom) {
    const d = this._drawnBounds;
    if (!d || !this._bounds) {
      L.Renderer.prototype._updateTransform.call(this, center, zoom);
      return;
    }
    const { offset, scale } = zoomTransform(this._map, center, zoom, this._center, this._zoom, this.options.padding);
    const at = offset.add(d.min.subtract(this._bounds.min).multiplyBy(scale));
    if (L.Browser.any3d) L.DomUtil.setTransform(this._container, at, scale);
    else L.DomUtil.setPosition(this._container, at);
  };
  // The lines it draws, by id (a point layer holds thousands of markers).
  renderer._lineIds = new Set();
  renderer._drawnBounds = null;
  renderer._initPath = function (layer) {
    canvas._initPath.call(this, layer);
    this._lineIds.add(L.stamp(layer));
  };
  // A line added outside the canvas's part: the canvas grows at once (what
  // the map shows between canvases is judged by their sizes) and is drawn
  // whole at the next frame, before the page is painted.
  renderer._addPath = function (layer) {
    if (!this._map || !this._bounds || !this._placed) {
      canvas._addPath.call(this, layer);
      return;
    }
    const box = emptyBox();
    addLayerExtent(this, layer, box);
    const want = boxInView(this, box);
    const d = this._drawnBounds;
    if (boundsInside(want, d) && drawsOnTop(this, layer)) {
      this._topLines.push(layer);
      this._topRequest = this._topRequest || L.Util.requestAnimFrame(this._drawTopLines, this);
      return;
    }
    canvas._addPath.call(this, layer);
    if (boundsInside(want, d)) return;
    placeRendererCanvas(this, d ? L.bounds(d.min, d.max).extend(want.min).extend(want.max) : want);
  };
  renderer._removePath = function (layer) {
    this._lineIds.delete(L.stamp(layer));
    canvas._removePath.call(this, layer);
    if (this._map && this._container && rendererIsEmpty(this)) this._update();
  };
  return renderer;
}

let ZoomDisplay;
let HandModeControl;

// The smooth wheel and pinch zoom; Leaflet's own wheel zoom without it.
let smoothZoomController = null;

export function ovdSmoothZoom() {
  return smoothZoomController;
}

// What lies over the map and hides a fitted track: the open windows, the
// track panels, the widget bar and the lasting notices (a toast goes by itself).
const OVD_MAP_COVERS =
  '.modal-overlay.open > .modal, .tna-panel:not([hidden]), .obj-build-panel:not([hidden]), #ov-widgets:not([hidden]), ' +
  '#notice-area > .ovd-notice:not([hidden])';

export function mapCoverRects(doc) {
  const out = [];
  for (const el of (doc || document).querySelectorAll(OVD_MAP_COVERS)) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) out.push(r);
  }
  return out;
}

export function fitToLatLngs(latlngs) {
  if (!latlngs || !latlngs.length) return;
  if (!map || typeof map.fitBounds !== 'function') return;
  const mapRect = map.getContainer().getBoundingClientRect();
  map.fitBounds(L.latLngBounds(latlngs), uncoveredPadding(mapRect, mapCoverRects(document)));
}

export function setCurrentCRS(value) {
  currentCRS = value;
}

// Tests only: stand-ins for the map and its smooth zoom the start-up makes.
export function setMapForTests(value, smoothZoom = null) {
  map = value;
  smoothZoomController = smoothZoom;
}

// The map view kept as the map moves, or null when it is missing or unusable.
export function ovdParseMapView(raw) {
  if (!raw) return null;
  let v;
  try {
    v = JSON.parse(raw);
    // eslint-disable-next-line page/no-silent-catch -- a stored view that is no JSON is no view
  } catch (e) {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const lat = Number(v.lat);
  const lng = Number(v.lng);
  const zoom = Number(v.zoom);
  if (![lat, lng, zoom].every(Number.isFinite)) return null;
  return { lat, lng, zoom };
}

// The view the map opens at: the one it was left at (a restart then draws
// its base map where the session is), or Moscow on a first start.
function openingView() {
  const v = ovdParseMapView(ovdStorageGet(OVD_STORAGE_KEYS.mapView));
  return v ? [[v.lat, v.lng], v.zoom] : [[55.75, 37.62], 10];
}

export function initMapView() {
  publishBinding('currentCRS', () => currentCRS, setCurrentCRS);
  publishBinding('map', () => map);
  publishBinding('trackCanvasRenderer', () => trackCanvasRenderer);
  OVD_CANVAS_PADDING = computeCanvasPadding(window.innerWidth, window.innerHeight, window.devicePixelRatio);

  // Without the infinite flag Leaflet skips the lowest tile rows of EPSG:3395.
  if (L.CRS && L.CRS.EPSG3395) L.CRS.EPSG3395.infinite = true;

  // Canvases are read back (hit tests, exports) often: on Linux keep their
  // pixels in processor memory. WebGL contexts are left alone.
  (function ovdWillReadFrequently() {
    let ua = navigator.userAgent || '';
    if (!/Linux/i.test(ua) || /Android/i.test(ua)) return;
    if (typeof HTMLCanvasElement === 'undefined' || !L.Canvas) return;
    let proto = L.Canvas.prototype;
    if (proto._ovdWillRead) return;
    proto._ovdWillRead = true;
    let origInit = proto._initContainer;
    proto._initContainer = function () {
      let cp = HTMLCanvasElement.prototype;
      let own = Object.prototype.hasOwnProperty.call(cp, 'getContext');
      let orig = cp.getContext;
      cp.getContext = function (kind, attrs) {
        if (kind === '2d') attrs = Object.assign({}, attrs || {}, { willReadFrequently: true });
        return orig.call(this, kind, attrs);
      };
      try {
        return origInit.apply(this, arguments);
      } finally {
        if (own) cp.getContext = orig;
        else delete cp.getContext;
      }
    };
  })();
  // Leaflet's own zoom buttons speak English: named in Russian before the map makes them.
  Object.assign(L.Control.Zoom.prototype.options, { zoomInTitle: 'Приблизить', zoomOutTitle: 'Отдалить' });
  map = L.map('map', {
    zoomControl: true,
    attributionControl: false,
    maxZoom: 22,
    minZoom: OVD_MAP_ZOOM_OPTIONS.minZoom,
    zoomSnap: OVD_MAP_ZOOM_OPTIONS.zoomSnap,
    zoomDelta: OVD_MAP_ZOOM_OPTIONS.zoomDelta,
    scrollWheelZoom: OVD_MAP_ZOOM_OPTIONS.scrollWheelZoom,
    preferCanvas: true,
    renderer: lineRenderer(L.canvas({ padding: OVD_CANVAS_PADDING })),
  }).setView(...openingView());

  // Every renderer the map makes for a pane of its own gets the same padding
  // and, as the track lines' do, covers only the part it draws on: the
  // waypoints' circles of a few files, drawn by a pane's renderer until the
  // canvas of the waypoints takes them, left it a canvas of the padded view
  // with nothing on it, which the web view still blended at every frame of
  // a move and cleared at every move's end.
  map._createRenderer = function (options) {
    return lineRenderer(L.canvas(Object.assign({}, options || {}, { padding: OVD_CANVAS_PADDING })));
  };

  (function ovdCreatePanes() {
    function pane(name, z, pointer, extra) {
      let p = map.getPane(name) || map.createPane(name);
      p.style.zIndex = String(z);
      if (!pointer) p.style.pointerEvents = 'none';
      if (extra) Object.assign(p.style, extra);
      return p;
    }
    pane('offlineTiles', 210, false);
    pane('offlineOutline', 215, false);
    pane('overlayTiles', 350, true);
    // The long track lines' tiles, under the lines of the canvases.
    pane('trackTiles', 390, false);
    pane('waypointRadius', 430, false);
    pane('waypointMarkers', 640, true, { overflow: 'visible' });
    // The race report's checkpoint labels and the player's cursor: over the waypoints.
    pane('aboveWaypoints', 645, true, { overflow: 'visible' });
  })();
  trackCanvasRenderer = lineRenderer(L.canvas({ padding: OVD_CANVAS_PADDING }));
  trackPointCanvasRenderer = lineRenderer(L.canvas({ padding: OVD_CANVAS_PADDING, tolerance: 8 }));
  trackTileRenderer = trackTiles('trackTiles');
  ZoomDisplay = L.Control.extend({
    options: { position: 'topleft' },
    onAdd: function (m) {
      let el = L.DomUtil.create('div', 'zoom-display-ctrl leaflet-bar');
      el.title = 'Текущий зум';
      el.textContent = formatZoomLevel(m.getZoom());
      L.DomEvent.disableClickPropagation(el);
      this._el = el;
      this._update = function () {
        el.textContent = formatZoomLevel(m.getZoom());
      };
      m.on('zoomend', this._update);
      return el;
    },
    onRemove: function (m) {
      m.off('zoomend', this._update);
    },
  });
  HandModeControl = L.Control.extend({
    options: { position: 'topleft' },
    onAdd: function () {
      let box = L.DomUtil.create('div', 'hand-mode-ctrl leaflet-bar');
      let a = L.DomUtil.create('a', 'active', box);
      a.id = 'btn-hand';
      a.href = '#';
      a.setAttribute('role', 'button');
      a.title = 'Обзор (H) — двигать карту';
      a.setAttribute('aria-label', 'Обзор — двигать карту');
      a.innerHTML = typeof ovIcon === 'function' ? ovIcon('compass') : '✥';
      L.DomEvent.disableClickPropagation(box);
      L.DomEvent.on(a, 'click', function (e) {
        L.DomEvent.preventDefault(e);
        L.DomEvent.stopPropagation(e);
        callFeature('modes', 'requestHandMode');
      });
      return box;
    },
  });

  new ZoomDisplay().addTo(map);
  new HandModeControl().addTo(map);
  // The scale bar is set on every frame of a move: only what changed is
  // written, so that an unchanged bar costs the page no layout or repaint.
  const ScaleBar = L.Control.Scale.extend({
    _updateScale: function (scale, english, ratio) {
      // Leaflet writes "500 m" and "2 km".
      const text = String(english).replace(/ km$/, ' км').replace(/ m$/, ' м');
      const width = Math.round(this.options.maxWidth * ratio) + 'px';
      if (scale.style.width !== width) scale.style.width = width;
      if (scale.textContent !== text) scale.innerHTML = text;
    },
  });
  new ScaleBar({ metric: true, imperial: false, maxWidth: 160, position: 'topleft' }).addTo(map);

  (function ovdStatusFields() {
    function setZoomText() {
      let el = document.getElementById('sb-zoom');
      if (el) el.textContent = formatZoomLevel(map.getZoom());
    }
    map.on('mousemove', function (e) {
      let el = document.getElementById('sb-coords');
      if (el && e.latlng) el.textContent = formatStatusCoords(e.latlng.lat, e.latlng.lng);
    });
    map.on('zoomend', setZoomText);
    setZoomText();
  })();
  // The smooth zoom is a classic script of the head, run before any module:
  // its global is all it gives the page.
  smoothZoomController = OvdSmoothZoom.attach(map);
}
