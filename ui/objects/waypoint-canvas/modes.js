// Whether the waypoints are drawn on the canvas or as elements, and which
// marker has its element back while the pointer is over it.
//
// Past MASS_ON markers on the map they are drawn on the canvas (the mass
// mode), below MASS_OFF they are elements again; between the two the mode
// stays. While held (a restore, until its view is on the screen), they are
// drawn on the canvas whatever their number, and take the mode of their
// number at the release. A change of mode is made once the present batch of changes is
// over (a microtask later): every marker and circle on the map takes it
// then. Markers and circles say how they take a mode (takeMode), so the
// machine knows nothing of their classes.

import { forgetLabelPictures } from './labels.js';
import { MassLayer } from './layer.js';
import { mapOf, markerDragged } from './leaflet-inside.js';
import { positions } from './positions.js';

export const MASS_ON = 500;
export const MASS_OFF = 400;

class WaypointModes {
  constructor() {
    // The map the waypoints are on (the last one a marker or circle came onto).
    this.map = null;
    this.mass = false;
    this.layer = null;
    // The canvas-drawn marker that has its element while under the pointer.
    this.promoted = null;
    this.reconcileQueued = false;
    // Markers still to come in the batch being added (they count for the mode).
    this.incoming = 0;
    this.held = false;
  }

  wantMass() {
    if (this.held) return true;
    const n = positions.markers.size + this.incoming;
    return this.mass ? n >= MASS_OFF : n > MASS_ON;
  }

  hold() {
    this.held = true;
  }

  release() {
    if (!this.held) return;
    this.held = false;
    this.queueReconcile();
  }

  ensureLayer(map) {
    if (!this.layer) this.layer = new MassLayer(this);
    if (!map.hasLayer(this.layer)) map.addLayer(this.layer);
  }

  // The canvas drawn at the next frame ('markers', 'circles', 'labels' or
  // everything: see MassLayer.schedule).
  scheduleDraw(what) {
    if (this.layer && mapOf(this.layer)) this.layer.schedule(what);
  }

  // The marker under the pointer becomes an element again until the pointer leaves it.
  promote(marker) {
    this.demote();
    const map = mapOf(marker);
    if (!map || !marker._ovMass) return;
    marker._ovMass = false;
    marker._ovShowElement(map);
    this.promoted = marker;
    // Its element covers its dot on the canvas, which stays until it moves:
    // hovering costs no redraw.
    marker._ovPromotedAt = marker.getLatLng();
  }

  demote() {
    const m = this.promoted;
    if (!m) return;
    if (markerDragged(m)) return;
    this.promoted = null;
    const map = mapOf(m);
    if (!map || !this.mass || !positions.markers.has(m)) return;
    positions.sync(positions.markers, m, map);
    m._ovHideElement(map);
    m._ovMass = true;
    if (!m.getLatLng().equals(m._ovPromotedAt)) this.scheduleDraw('markers');
  }

  // Every marker and circle on the map takes the current mode.
  reconcile() {
    this.reconcileQueued = false;
    const n = positions.markers.size;
    const was = this.mass;
    if (this.held) this.mass = true;
    else if (!this.mass && n > MASS_ON) this.mass = true;
    else if (this.mass && n < MASS_OFF) this.mass = false;
    const mass = this.mass;
    if (mass && this.map) this.ensureLayer(this.map);
    // Back to elements (a few hundred at most), they come in the order they were made.
    const inOrder = (list) => (mass ? list : list.sort((a, b) => a._ovSeq - b._ovSeq));
    for (const m of inOrder(positions.markers.items())) m._ovTakeMode(mass, m === this.promoted);
    if (!mass) this.promoted = null;
    for (const c of inOrder(positions.circles.items())) c._ovTakeMode(mass);
    if (!mass && this.layer && mapOf(this.layer)) mapOf(this.layer).removeLayer(this.layer);
    if (!mass) forgetLabelPictures();
    this.scheduleDraw();
    // The elements' labels are laid out anew (label-clearance.js).
    if (was !== mass && this.map) this.map.fire('waypointmodechange', { mass });
  }

  queueReconcile() {
    if (this.wantMass() === this.mass || this.reconcileQueued) return;
    this.reconcileQueued = true;
    queueMicrotask(() => this.reconcile());
  }

  // A marker that leaves the map.
  forget(marker) {
    if (this.promoted === marker) this.promoted = null;
  }
}

export const modes = new WaypointModes();
