// The waypoint marker and circle classes: Leaflet's marker and circle that
// stay in the map's layer list while the canvas draws them (every caller
// sees the same markers) but come in by a road of their own, without
// Leaflet's add events, element or handlers. A marker's element handlers
// and icon are made when it first gets an element. A marker may keep its
// circle as a ring (options only) until someone asks for the circle.

import { forgetLabelPicture } from './labels.js';
import {
  ensureRenderer,
  forgetRenderer,
  hasIcon,
  iconHooks,
  initCircleWith,
  initMarkerWith,
  latLngOf,
  listOnMap,
  manyObjectsClass,
  mapLoaded,
  mapOf,
  pathHooks,
  presetLayerFields,
  radiusOf,
} from './leaflet-inside.js';
import { modes } from './modes.js';
import { placeAtZero, positions } from './positions.js';

// The order the markers and circles were made in (the newest wins a tie).
let seq = 0;

// Into the map's layer list as Leaflet's addLayer puts a layer there, but
// without its add events and the 'remove' handler it leaves on the layer:
// a hundred thousand of them cost seconds. Only when the layer is to be
// drawn on the canvas; a few markers take Leaflet's own road.
function enterQuietly(layer, map) {
  if (!mapLoaded(map) || !modes.wantMass()) return false;
  if (listOnMap(layer, map)) layer.onAdd(map);
  return true;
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

// Mouse and drag events reach a marker only through its element: the
// handlers of its owner are put on it when it first gets one (or when an
// event is fired at it by other means).
const QUIET_EVENTS = new Set(['add', 'remove', 'move']);

export const WaypointMarker = manyObjectsClass(
  L.Marker.extend({
    // The owner of the data gives the icon and the handlers of the element.
    makeIcon() {
      return this.options.icon;
    },

    attachHandlers() {},

    initialize(latlng, options) {
      const own = ownOptionsOver(options);
      if (own) initMarkerWith(this, own, latlng);
      else L.Marker.prototype.initialize.call(this, latlng, options);
      // Every field the map and the canvas give a marker later, given now: a
      // hundred thousand objects that change their shape at the first drawing
      // cost the script engine seconds.
      presetLayerFields(this);
      this._ovSeq = ++seq;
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
      modes.map = map;
      positions.place(positions.markers, this, map);
      ringEnters(this);
      if (modes.wantMass()) {
        this._ovMass = true;
        modes.ensureLayer(map);
        modes.queueReconcile();
        modes.scheduleDraw(this._ovRing ? undefined : 'markers');
        return;
      }
      this._ovMass = false;
      // Drawn as an element, its circle is a layer of its own.
      if (this._ovRing) makeRingCircle(this);
      this._ovShowElement(map);
      modes.queueReconcile();
    },

    onRemove(map) {
      ringLeaves(this);
      positions.markers.delete(this);
      forgetLabelPicture(this);
      modes.forget(this);
      if (this._ovMass) {
        this._ovMass = false;
        modes.scheduleDraw('markers');
      } else {
        this._ovHideElement(map);
      }
      modes.queueReconcile();
    },

    // A marker drawn on the canvas has no element to place at a zoom, so the
    // markers keep out of the map's zoom and reset listeners (Leaflet searches
    // that list at every addition and removal: a hundred thousand markers would
    // cost minutes); the one with an element listens while it has it.
    _ovShowElement(map) {
      L.Marker.prototype.onAdd.call(this, map);
      map.on({ zoom: this.update, viewreset: this.update }, this);
    },

    _ovHideElement(map) {
      map.off({ zoom: this.update, viewreset: this.update }, this);
      L.Marker.prototype.onRemove.call(this, map);
    },

    // The mode the map's waypoints are drawn in now (see modes.js); `promoted`:
    // this marker has its element for the pointer.
    _ovTakeMode(mass, promoted) {
      if (!mass && this._ovRing) makeRingCircle(this);
      const map = mapOf(this);
      if (!map) return;
      if (mass && !this._ovMass && !promoted) {
        this._ovHideElement(map);
        this._ovMass = true;
      } else if (!mass && this._ovMass) {
        this._ovMass = false;
        this._ovShowElement(map);
      }
    },

    // The look follows the data: at once on an element, at the next drawing on the canvas.
    restyle() {
      this._ovIconStale = true;
      if (hasIcon(this)) {
        this._ovIconStale = false;
        L.Marker.prototype.setIcon.call(this, this.makeIcon());
      } else if (this._ovMass) {
        modes.scheduleDraw('markers');
      }
      return this;
    },

    setIcon(icon) {
      this._ovIconStale = false;
      if (!this._ovMass) return L.Marker.prototype.setIcon.call(this, icon);
      this.options.icon = icon;
      modes.scheduleDraw('markers');
      return this;
    },

    setLatLng(latlng) {
      L.Marker.prototype.setLatLng.call(this, latlng);
      if (positions.markers.has(this)) positions.place(positions.markers, this, modes.map);
      if (this._ovMass) modes.scheduleDraw('markers');
      return this;
    },

    ...iconHooks({
      made() {
        this._ovEnsureHandlers();
        if (this._ovIconStale) {
          this._ovIconStale = false;
          this.options.icon = this.makeIcon();
        }
      },
      added() {
        this.on('mouseout', this._ovLeave, this);
        this.on('dragend', this._ovLeave, this);
        this.on('dragstart', this._ovDragStart, this);
      },
      removing() {
        this.off('mouseout', this._ovLeave, this);
        this.off('dragend', this._ovLeave, this);
        this.off('dragstart', this._ovDragStart, this);
      },
    }),

    // Its dot leaves the canvas while it is dragged.
    _ovDragStart() {
      modes.scheduleDraw('markers');
    },

    _ovLeave() {
      if (modes.promoted !== this) return;
      // After the handlers of this very event have run.
      setTimeout(() => {
        if (modes.promoted === this) modes.demote();
      }, 0);
    },
  })
);

export const WaypointCircle = manyObjectsClass(
  L.Circle.extend({
    initialize(latlng, options, legacyOptions) {
      const own = ownOptionsOver(options);
      if (own) initCircleWith(this, own, latlng);
      else L.Circle.prototype.initialize.call(this, latlng, options, legacyOptions);
      presetLayerFields(this);
      forgetRenderer(this);
      this._ovMass = false;
      this._ovAt = null;
      this._ovCell = null;
      this._ovCellAt = 0;
      this._ovSeq = ++seq;
      this._ovStyleKey = undefined;
    },

    beforeAdd() {},

    addTo(map) {
      if (!enterQuietly(this, map)) map.addLayer(this);
      return this;
    },

    onAdd(map) {
      modes.map = map;
      positions.place(positions.circles, this, map);
      positions.noteRadius(radiusOf(this));
      // As the markers decide: a file's circles come before the mode is reconciled.
      if (modes.mass || modes.wantMass()) {
        this._ovMass = true;
        modes.scheduleDraw('circles');
        return;
      }
      this._ovMass = false;
      ensureRenderer(this, map);
      L.Circle.prototype.onAdd.call(this, map);
    },

    onRemove(map) {
      positions.circles.delete(this);
      positions.forgetLargestCircle();
      if (this._ovMass) {
        this._ovMass = false;
        modes.scheduleDraw('circles');
        return;
      }
      L.Circle.prototype.onRemove.call(this, map);
    },

    _ovTakeMode(mass) {
      const map = mapOf(this);
      if (!map) return;
      if (mass && !this._ovMass) {
        L.Path.prototype.onRemove.call(this, map);
        this._ovMass = true;
      } else if (!mass && this._ovMass) {
        this._ovMass = false;
        ensureRenderer(this, map);
        L.Path.prototype.onAdd.call(this, map);
      }
    },

    ...pathHooks(function () {
      return this._ovMass;
    }),

    setLatLng(latlng) {
      L.Circle.prototype.setLatLng.call(this, latlng);
      if (positions.circles.has(this)) positions.place(positions.circles, this, modes.map);
      return this;
    },

    redraw() {
      positions.noteRadius(radiusOf(this));
      if (this._ovMass) {
        modes.scheduleDraw('circles');
        return this;
      }
      return L.Circle.prototype.redraw.call(this);
    },

    setStyle(style) {
      this._ovStyleKey = undefined;
      L.Circle.prototype.setStyle.call(this, style);
      if (this._ovMass) modes.scheduleDraw('circles');
      return this;
    },
  })
);

// --- many at once -----------------------------------------------------------------------

// Adds waypoint markers and circles at once: the mode is the one their
// number gives from the first of them on.
export function addWaypointLayers(map, layers) {
  let n = 0;
  for (const l of layers) if (l instanceof WaypointMarker && !map.hasLayer(l)) n++;
  modes.incoming = n;
  try {
    // The mode cannot change within the batch (each marker that comes in
    // leaves the incoming count): drawn on the canvas, all of them come in
    // by one loop and one drawing.
    if (mapLoaded(map) && modes.wantMass()) {
      enterAllQuietly(map, layers);
      return;
    }
    for (const l of layers) {
      if (l instanceof WaypointMarker && modes.incoming > 0 && !map.hasLayer(l)) modes.incoming--;
      if (!map.hasLayer(l)) l.addTo(map);
    }
  } finally {
    modes.incoming = 0;
  }
}

// What enterQuietly and the canvas road of a marker's or circle's onAdd do,
// for a whole batch at once: into the map's layer list, the grids, then one
// drawing at the next frame. A circle made for its marker shares the
// marker's position object, whose place is worked out once for both. A
// layer of another kind takes its own road.
function enterAllQuietly(map, layers) {
  modes.map = map;
  modes.ensureLayer(map);
  if (!positions.crs) positions.crs = map.options.crs;
  const crs = positions.crs;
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
    const ll = latLngOf(l);
    if (ll !== lastLl) {
      const p = placeAtZero(crs, ll);
      lastLl = ll;
      x = p[0];
      y = p[1];
    }
    l._ovAt = ll;
    if (marker) {
      if (modes.incoming > 0) modes.incoming--;
      positions.markers.set(l, x, y);
      markers = true;
      if (l._ovRing) {
        ringEnters(l);
        circles = true;
      }
    } else {
      positions.circles.set(l, x, y);
      positions.noteRadius(radiusOf(l));
      circles = true;
    }
  }
  modes.queueReconcile();
  if (markers || circles) modes.scheduleDraw(markers && circles ? undefined : markers ? 'markers' : 'circles');
}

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
  positions.rings++;
  positions.noteRadius(m._ovRing.radius);
}

function ringLeaves(m) {
  if (!m._ovRing) return;
  positions.rings--;
  positions.forgetLargestCircle();
  modes.scheduleDraw('circles');
}

function dropRing(marker) {
  if (positions.markers.has(marker)) ringLeaves(marker);
  marker._ovRing = null;
}

function makeRingCircle(marker) {
  const options = marker._ovRing;
  dropRing(marker);
  const circle = new WaypointCircle(latLngOf(marker), options);
  marker._ovCircle = circle;
  const map = mapOf(marker);
  if (map) circle.addTo(map);
  return circle;
}

// Gives a marker without a circle layer a ring of `options` (shared
// options of WaypointCircle, the radius among them), or a circle layer at
// once when the marker is shown as an element.
export function setWaypointRing(marker, options) {
  dropRing(marker);
  marker._ovRing = options;
  if (positions.markers.has(marker)) {
    ringEnters(marker);
    modes.scheduleDraw('circles');
  }
  if (mapOf(marker) && !modes.mass) makeRingCircle(marker);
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
