/* Map view: the page's one Leaflet map, its panes, controls and status fields. */

import { lodPolyline } from './lod-polyline.js';
import { computeCanvasPadding, formatStatusCoords, formatZoomLevel } from './map-helpers.js';
import { uncoveredPadding } from '../shell/geo.js';
import { publishBinding } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

const OVD_MAP_ZOOM_OPTIONS = { zoomSnap: 0, zoomDelta: 0.5, scrollWheelZoom: false, minZoom: 1 };
let OVD_CANVAS_PADDING;

// "EPSG3857" or "EPSG3395" (the latter only while a Yandex base is shown).
export let currentCRS = 'EPSG3857';
export let map;
export let trackCanvasRenderer;
export let trackPointCanvasRenderer;

// Past this many points a track line keeps its levels of detail (lod-polyline.js).
const LOD_LINE_MIN_POINTS = 5000;

// The points of a line's positions: a list of positions or of such lists.
function countLinePoints(points) {
  let n = 0;
  for (const p of points) n += Array.isArray(p) && typeof p[0] !== 'number' ? countLinePoints(p) : 1;
  return n;
}

export function createTrackPolylineLayer(points, options) {
  let o = options || {};
  let weight = o.weight != null ? o.weight : o.width != null ? o.width : 3;
  const make = countLinePoints(points) > LOD_LINE_MIN_POINTS ? lodPolyline : L.polyline;
  return make(points, Object.assign({}, o, {
    renderer: trackCanvasRenderer,
    color: o.color || '#4adf7a',
    weight: weight,
    opacity: o.opacity != null ? o.opacity : 0.85,
    dashArray: o.dashArray || null,
    smoothFactor: o.smoothFactor != null ? o.smoothFactor : 1.5
  }));
}

// The track lines' canvas renderers. Leaflet sets a canvas's size at every
// move, which throws its picture buffer away and makes a new one of the
// padded view (several megapixels) even when the size is the same: a
// canvas of the same size is cleared instead. A renderer stays on the map
// once its first line came, also when its last line is gone (a deleted
// track): empty, it keeps its place among the map's canvases, so that the
// next line is drawn in the same order, but shrinks to nothing, as a canvas
// of the padded view would still be cleared at every move and scaled at
// every frame of a zoom.
function rendererIsEmpty(renderer) {
  return !renderer._lineIds || renderer._lineIds.size === 0;
}

function placeRendererCanvas(renderer) {
  L.Renderer.prototype._update.call(renderer);
  const b = renderer._bounds;
  const size = b.getSize();
  const m = L.Browser.retina ? 2 : 1;
  const c = renderer._container;
  const ctx = renderer._ctx;
  L.DomUtil.setPosition(c, b.min);
  if (c.width === m * size.x && c.height === m * size.y) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
  } else {
    c.width = m * size.x;
    c.height = m * size.y;
    c.style.width = size.x + 'px';
    c.style.height = size.y + 'px';
  }
  if (L.Browser.retina) ctx.scale(2, 2);
  ctx.translate(-b.min.x, -b.min.y);
}

// A renderer fires 'drawn' once its canvas holds a new picture (or none):
// whoever shows a copy of it takes the copy anew.
function lineRenderer(renderer) {
  const canvas = L.Canvas.prototype;
  renderer._update = function () {
    if (this._map._animatingZoom && this._bounds) return;
    if (!rendererIsEmpty(this)) {
      placeRendererCanvas(this);
      this.fire('update');
      return;
    }
    L.Renderer.prototype._update.call(this);
    const c = this._container;
    if (c.width || c.height) {
      c.width = 0;
      c.height = 0;
      c.style.width = '0px';
      c.style.height = '0px';
    }
    this.fire('drawn');
  };
  renderer._redraw = function () {
    canvas._redraw.call(this);
    this.fire('drawn');
  };
  // The lines it draws, by id (a point layer holds thousands of markers).
  renderer._lineIds = new Set();
  renderer._initPath = function (layer) {
    const wasEmpty = rendererIsEmpty(this);
    canvas._initPath.call(this, layer);
    this._lineIds.add(L.stamp(layer));
    if (wasEmpty && this._map && this._container) placeRendererCanvas(this);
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
export let ovdSmoothZoom = null;

// What lies over the map and hides a fitted track: the open windows, the
// track panels and the widget bar.
const OVD_MAP_COVERS = '.modal-overlay.open > .modal, .tna-panel:not([hidden]), .obj-build-panel:not([hidden]), #ov-widgets:not([hidden])';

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
  ovdSmoothZoom = smoothZoom;
}

export function initMapView() {
  publishBinding('currentCRS', () => currentCRS, setCurrentCRS);
  publishBinding('map', () => map);
  publishBinding('trackCanvasRenderer', () => trackCanvasRenderer);
  OVD_CANVAS_PADDING = computeCanvasPadding(
    window.innerWidth,
    window.innerHeight,
    window.devicePixelRatio
  );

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
  map = L.map('map', {
    zoomControl: true,
    attributionControl: false,
    maxZoom: 22,
    minZoom: OVD_MAP_ZOOM_OPTIONS.minZoom,
    zoomSnap: OVD_MAP_ZOOM_OPTIONS.zoomSnap,
    zoomDelta: OVD_MAP_ZOOM_OPTIONS.zoomDelta,
    scrollWheelZoom: OVD_MAP_ZOOM_OPTIONS.scrollWheelZoom,
    preferCanvas: true,
    renderer: L.canvas({ padding: OVD_CANVAS_PADDING })
  }).setView([55.75, 37.62], 10);

  // Every renderer the map makes for a pane of its own gets the same padding.
  map._createRenderer = function (options) {
    return L.canvas(Object.assign({}, options || {}, { padding: OVD_CANVAS_PADDING }));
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
    pane('waypointRadius', 430, false);
    pane('waypointMarkers', 640, true, { overflow: 'visible' });
  })();
  trackCanvasRenderer = lineRenderer(L.canvas({ padding: OVD_CANVAS_PADDING }));
  trackPointCanvasRenderer = lineRenderer(L.canvas({ padding: OVD_CANVAS_PADDING, tolerance: 8 }));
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
    }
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
    }
  });

  new ZoomDisplay().addTo(map);
  new HandModeControl().addTo(map);
  // The scale bar is set on every frame of a move: only what changed is
  // written, so that an unchanged bar costs the page no layout or repaint.
  const ScaleBar = L.Control.Scale.extend({
    _updateScale: function (scale, text, ratio) {
      const width = Math.round(this.options.maxWidth * ratio) + 'px';
      if (scale.style.width !== width) scale.style.width = width;
      if (scale.textContent !== text) scale.innerHTML = text;
    }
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
  ovdSmoothZoom = OvdSmoothZoom.attach(map);
}

