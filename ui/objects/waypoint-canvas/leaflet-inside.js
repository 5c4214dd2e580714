// The waypoint canvas's only reach into Leaflet's inside: fields and
// methods that are not Leaflet's documented API (Leaflet 1.9, pinned in
// package.json). Markers and circles come by the hundred thousand, and
// Leaflet's own roads (addLayer's events, its class constructor, a marker's
// element) cost seconds at that number, so the canvas takes shorter ones
// through these. Nothing else in the folder names a field of Leaflet's;
// tests/page/objects_waypoint_canvas_leaflet.test.js fails when the pinned
// Leaflet no longer has one of them.

// --- reading ------------------------------------------------------------------------

// The map a layer is on (set by Leaflet from the layer's addition to its removal).
export const mapOf = (layer) => layer._map;

// A marker's or circle's position object: setLatLng replaces it, and a
// marker's drag moves the marker without setLatLng.
export const latLngOf = (layer) => layer._latlng;

// A circle's radius in metres.
export const radiusOf = (circle) => circle._mRadius;

// Whether the map is in a zoom animation (between zoomanim and zoomend).
export const zoomAnimating = (map) => !!map._animatingZoom;

// Whether the map animates zooms (its layers then follow zoomanim).
export const zoomAnimated = (map) => !!map._zoomAnimated;

// Whether the map has a view (Leaflet adds layers only then).
export const mapLoaded = (map) => !!map._loaded;

// Whether a marker has its element.
export const hasIcon = (marker) => !!marker._icon;

// Whether a marker is being dragged by the pointer now (Leaflet's marker
// drag handler fires dragstart on the first move, and its draggable knows
// the move still goes on).
export function markerDragged(marker) {
  return !!(marker.dragging && marker.dragging._draggable && marker.dragging._draggable._moving);
}

// --- writing ------------------------------------------------------------------------

// Into the map's list of layers as Leaflet's addLayer puts a layer, without
// its events and the 'remove' handler it leaves on the layer; false when it
// is there already.
export function listOnMap(layer, map) {
  const id = L.stamp(layer);
  if (map._layers[id]) return false;
  map._layers[id] = layer;
  layer._mapToAdd = map;
  layer._map = map;
  layer._zoomAnimated = map._zoomAnimated;
  return true;
}

// Every field Leaflet gives a layer when it comes onto a map, given at its
// making: a hundred thousand objects that change their shape later cost
// the script engine seconds.
export function presetLayerFields(layer) {
  L.stamp(layer);
  layer._map = null;
  layer._mapToAdd = null;
  layer._zoomAnimated = false;
}

// What Leaflet's marker does with its options and position (the options
// object already made: see shareLayerOptions).
export function initMarkerWith(marker, options, latlng) {
  marker.options = options;
  marker._latlng = L.latLng(latlng);
}

// What Leaflet's circle does with its options, position and radius; the
// circle's renderer is left to be made when it is drawn by one.
export function initCircleWith(circle, options, latlng) {
  circle.options = options;
  circle._latlng = L.latLng(latlng);
  if (isNaN(options.radius)) throw new Error('Circle radius cannot be NaN');
  circle._mRadius = options.radius;
}

export function forgetRenderer(circle) {
  circle._renderer = undefined;
}

// Leaflet's own renderer of the pane: made only when a circle is drawn by it,
// since even an empty canvas costs the web view a full layer at every frame.
export function ensureRenderer(circle, map) {
  if (!circle._renderer) circle._renderer = map.getRenderer(circle);
}

// --- classes and methods ----------------------------------------------------------------

// A class whose objects come by the hundred thousand (a file's markers and
// circles), made while the script engine has not compiled their making yet.
// Leaflet's class constructor does for each object what such a load feels:
// an options object that `initialize` replaces at once, `initialize` called
// through `apply`, and `callInitHooks` called down every class of the chain
// (about 0.7 of the 1.6 microseconds a marker took). This constructor calls
// `initialize` itself and the hooks only where a class of the chain has
// any; the classes made with its `extend` are such classes too.
export function manyObjectsClass(Klass) {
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

// Methods for a marker class: `made()` runs before the marker's element is
// made (Leaflet's _initIcon), with it (the element's listeners) `added()`,
// and `removing()` before it is let go (_removeIcon).
export function iconHooks({ made, added, removing }) {
  return {
    _initIcon() {
      made.call(this);
      L.Marker.prototype._initIcon.call(this);
      added.call(this);
    },
    _removeIcon() {
      removing.call(this);
      L.Marker.prototype._removeIcon.call(this);
    },
  };
}

// Methods for a circle class: Leaflet's projection and redrawing of the
// circle's path, skipped while `drawnElsewhere()` (the canvas draws it).
export function pathHooks(drawnElsewhere) {
  return {
    _project() {
      if (!drawnElsewhere.call(this)) L.Circle.prototype._project.call(this);
    },
    _reset() {
      if (!drawnElsewhere.call(this)) L.Circle.prototype._reset.call(this);
    },
    _update() {
      if (!drawnElsewhere.call(this)) L.Circle.prototype._update.call(this);
    },
  };
}
