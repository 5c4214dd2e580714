/* Map view: the page's one Leaflet map, its panes, controls and status fields. */

const OVD_MAP_ZOOM_OPTIONS = { zoomSnap: 0, zoomDelta: 0.5, scrollWheelZoom: false, minZoom: 1 };

const OVD_CANVAS_PADDING = computeCanvasPadding(
  typeof window !== 'undefined' ? window.innerWidth : 0,
  typeof window !== 'undefined' ? window.innerHeight : 0,
  typeof window !== 'undefined' ? window.devicePixelRatio : 1
);

// "EPSG3857" or "EPSG3395" (the latter only while a Yandex base is shown).
let currentCRS = 'EPSG3857';

// Without the infinite flag Leaflet skips the lowest tile rows of EPSG:3395.
if (L.CRS && L.CRS.EPSG3395) L.CRS.EPSG3395.infinite = true;

// Canvases are read back (hit tests, exports) often: on Linux keep their
// pixels in processor memory. WebGL contexts are left alone.
(function ovdWillReadFrequently() {
  var ua = (typeof navigator !== 'undefined' && navigator.userAgent) || '';
  if (!/Linux/i.test(ua) || /Android/i.test(ua)) return;
  if (typeof HTMLCanvasElement === 'undefined' || !L.Canvas) return;
  var proto = L.Canvas.prototype;
  if (proto._ovdWillRead) return;
  proto._ovdWillRead = true;
  var origInit = proto._initContainer;
  proto._initContainer = function () {
    var cp = HTMLCanvasElement.prototype;
    var own = Object.prototype.hasOwnProperty.call(cp, 'getContext');
    var orig = cp.getContext;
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

const map = L.map('map', {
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
    var p = map.getPane(name) || map.createPane(name);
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

const trackCanvasRenderer = L.canvas({ padding: OVD_CANVAS_PADDING });
const trackPointCanvasRenderer = L.canvas({ padding: OVD_CANVAS_PADDING, tolerance: 8 });

function createTrackPolylineLayer(points, options) {
  var o = options || {};
  var weight = o.weight != null ? o.weight : o.width != null ? o.width : 3;
  return L.polyline(points, Object.assign({}, o, {
    renderer: trackCanvasRenderer,
    color: o.color || '#4adf7a',
    weight: weight,
    opacity: o.opacity != null ? o.opacity : 0.85,
    dashArray: o.dashArray || null,
    smoothFactor: o.smoothFactor != null ? o.smoothFactor : 1.5
  }));
}

const ZoomDisplay = L.Control.extend({
  options: { position: 'topleft' },
  onAdd: function (m) {
    var el = L.DomUtil.create('div', 'zoom-display-ctrl leaflet-bar');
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

const HandModeControl = L.Control.extend({
  options: { position: 'topleft' },
  onAdd: function () {
    var box = L.DomUtil.create('div', 'hand-mode-ctrl leaflet-bar');
    var a = L.DomUtil.create('a', 'active', box);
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
      if (typeof requestHandMode === 'function') requestHandMode();
      else if (typeof setMode === 'function') setMode('hand');
    });
    return box;
  }
});

new ZoomDisplay().addTo(map);
new HandModeControl().addTo(map);
L.control.scale({ metric: true, imperial: false, maxWidth: 160, position: 'topleft' }).addTo(map);

(function ovdStatusFields() {
  function setZoomText() {
    var el = document.getElementById('sb-zoom');
    if (el) el.textContent = formatZoomLevel(map.getZoom());
  }
  map.on('mousemove', function (e) {
    var el = document.getElementById('sb-coords');
    if (el && e.latlng) el.textContent = formatStatusCoords(e.latlng.lat, e.latlng.lng);
  });
  map.on('zoomend', setZoomText);
  setZoomText();
})();

// The smooth wheel and pinch zoom; Leaflet's own wheel zoom without it.
var ovdSmoothZoom = null;
if (typeof OvdSmoothZoom !== 'undefined' && OvdSmoothZoom && typeof OvdSmoothZoom.attach === 'function') {
  ovdSmoothZoom = OvdSmoothZoom.attach(map);
} else {
  map.scrollWheelZoom.enable();
}
