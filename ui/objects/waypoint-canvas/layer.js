// The Leaflet layer of the waypoint canvas: two canvases over the view (the
// circles' in the radius pane, the markers' in the marker pane), drawn when
// the view or the waypoints change, following a zoom in flight as a scaled
// picture of the last drawing.

import { nothingShownBetween } from '../panes-between.js';
import { TrackUnderlay } from '../track-underlay.js';
import { zoomTransform } from '../../raster/map-view.js';
import { CANVAS_OPTIONS, canHoldImage, keptShift, placeCanvas } from './canvas-image.js';
import { drawCircles } from './circles.js';
import { mapOf, zoomAnimated, zoomAnimating } from './leaflet-inside.js';
import { drawMarkers } from './marker-picture.js';
import { CIRCLE_STAMP_MAX } from './pixels.js';
import { positions, viewOf } from './positions.js';

// The canvas's margin beyond the view: every pan frame costs the web view in
// proportion to the canvas's area, and dots need no margin for long lines.
const PAD = 0.1;
// How long the map rests after a gesture's move before the waypoints are
// drawn for the new view (ms).
const REST_MS = 150;
const MOVE_MAX_MS = 5000;

// The frame of a drawing of the map's view now (see canvas-image.js), and
// the key that tells one view from another.
function viewFrame(map) {
  const size = map.getSize();
  const min = map.containerPointToLayerPoint(size.multiplyBy(-PAD)).round();
  const box = size.multiplyBy(1 + 2 * PAD).round();
  const origin = map.getPixelOrigin();
  const dpr = window.devicePixelRatio || 1;
  const key = [map.getZoom(), origin.x, origin.y, min.x, min.y, box.x, box.y, map.options.crs.code].join(',');
  return {
    key,
    zoom: map.getZoom(),
    crs: map.options.crs,
    dpr,
    w: Math.max(1, Math.round(box.x * dpr)),
    h: Math.max(1, Math.round(box.y * dpr)),
    // The canvas's corner in the map's pixels at this zoom (layer pixels move with a reset).
    ax: min.x + origin.x,
    ay: min.y + origin.y,
    min,
    box,
    view: viewOf(map),
  };
}

// modes: the mode machine ({mass, promoted, promote(marker)}).
export const MassLayer = L.Layer.extend({
  initialize(modes) {
    this.modes = modes;
  },

  onAdd(map) {
    this.canvases = ['waypointRadius', 'waypointMarkers'].map((paneName) => {
      const c = L.DomUtil.create('canvas', 'leaflet-zoom-animated ovd-wp-canvas');
      c.style.pointerEvents = 'none';
      (map.getPane(paneName) || map.getPanes().overlayPane).appendChild(c);
      return c;
    });
    this.drawn = null;
    this.keptCircles = null;
    this.keptMarkers = null;
    this.merged = false;
    this.circlesShown = false;
    this.inPart = { circles: false, markers: false };
    // The markers' canvas's last drawing while it shows anything.
    this.picture = null;
    this.underlay = new TrackUnderlay(map, this.canvases[1], () => this.picture);
    this.watchPanes(map);
    this.redraw(true);
  },

  // Something shown between the two panes parts the canvases again at once
  // (before the page is painted); what leaves is seen at the next drawing.
  watchPanes(map) {
    // The observer of the map's own document (it reports in that document's turn).
    const Observer = map.getContainer().ownerDocument.defaultView.MutationObserver;
    this.paneWatch = new Observer(() => {
      const m = mapOf(this);
      if (!m) return;
      this.observePanes(m);
      this.underlay.check();
      if (this.merged && !zoomAnimating(m) && !this.nothingBetween(m)) this.redraw(true);
    });
    this.observePanes(map);
  },

  observePanes(map) {
    const watch = this.paneWatch;
    if (!watch) return;
    watch.disconnect();
    const mapPane = map.getPane('mapPane');
    const overlays = map.getPane('overlayPane');
    watch.observe(mapPane, { childList: true });
    for (const pane of Object.values(map.getPanes())) if (pane !== mapPane) watch.observe(pane, { childList: true });
    // A renderer's canvas above the track lines (the track points being
    // edited) is shrunk to nothing while empty and grows back in place.
    if (overlays)
      watch.observe(overlays, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ['width', 'height'],
      });
  },

  onRemove() {
    this.cancelRest();
    if (this.paneWatch) this.paneWatch.disconnect();
    this.paneWatch = null;
    this.underlay.remove();
    this.underlay = null;
    for (const c of this.canvases) L.DomUtil.remove(c);
    this.canvases = [];
    this.drawn = null;
    this.last = null;
    this.keptCircles = null;
    this.keptMarkers = null;
    if (this.frameQueued) cancelAnimationFrame(this.frameQueued);
    this.frameQueued = 0;
  },

  getEvents() {
    const ev = {
      movestart: this.onMoveStart,
      moveend: this.onView,
      viewreset: this.onView,
      resize: this.onView,
      zoom: this.onZoom,
      mousemove: this.onMouseMove,
    };
    const map = mapOf(this);
    if (map && zoomAnimated(map)) ev.zoomanim = this.onAnimZoom;
    return ev;
  },

  // A change of the waypoints or circles: drawn at the next frame.
  // 'labels': only label pictures a drawing could not make yet.
  schedule(what) {
    if (what === 'labels') this.lateLabels = true;
    else {
      if (what !== 'markers') this.dirtyCircles = true;
      if (what !== 'circles') this.dirtyMarkers = true;
    }
    if (this.frameQueued || !mapOf(this)) return;
    this.frameQueued = requestAnimationFrame(() => {
      this.frameQueued = 0;
      const map = mapOf(this);
      if (map && !zoomAnimating(map)) this.redraw(false);
    });
  },

  // The canvas follows a zoom in flight as a scaled picture of the last drawing.
  updateTransform(center, zoom) {
    this.underlay.transform(center, zoom);
    if (!this.center) return;
    const { offset, scale } = zoomTransform(mapOf(this), center, zoom, this.center, this.zoom, PAD);
    for (const c of this.canvases) L.DomUtil.setTransform(c, offset, scale);
  },

  onAnimZoom(e) {
    this.updateTransform(e.center, e.zoom);
  },

  onZoom() {
    const map = mapOf(this);
    this.updateTransform(map.getCenter(), map.getZoom());
  },

  // A move made at once (a view set, a pan without animation) starts and
  // ends within one script; a gesture's (a drag, its glide, an animated
  // pan) ends in a later frame.
  onMoveStart() {
    const move = (this.move = { atOnce: true, at: performance.now() });
    queueMicrotask(() => {
      move.atOnce = false;
    });
    // The map moves again: the drawing waits for it to rest.
    if (this.restTimer) this.rest();
  },

  // The map's move ends with a moveend and, after a reset, a viewreset of
  // the same view: drawn once. A move that ends at another zoom draws every
  // waypoint anew, at the next frame: the frame that ends the move (tiles,
  // track lines) is not also the one that draws them, and until then the
  // canvas shows its last picture scaled to the new zoom. A gesture that
  // ends at the same zoom leaves the picture where the gesture took it
  // until the map rests: a drawing on the frame that ends a drag or a
  // glide would stall it, and one between a glide and the next drag would
  // stall that drag.
  onView(e) {
    const map = mapOf(this);
    const gesture = e && e.type === 'moveend' && this.move && !this.move.atOnce;
    if (e && e.type === 'moveend') this.move = null;
    if (this.center && map.getZoom() !== this.zoom) {
      this.cancelRest();
      this.schedule();
      return;
    }
    if (gesture) {
      this.rest();
      return;
    }
    this.cancelRest();
    this.redraw(false);
  },

  // The drawing for the view once the map has not moved for REST_MS.
  rest() {
    this.cancelRest();
    this.restTimer = setTimeout(() => {
      this.restTimer = 0;
      const map = mapOf(this);
      if (!map) return;
      // (A move whose end never came does not hold the drawing for long.)
      const moving = this.move && performance.now() - this.move.at < MOVE_MAX_MS;
      if (zoomAnimating(map) || (map.dragging && map.dragging.moving()) || moving) this.rest();
      else this.redraw(false);
    }, REST_MS);
  },

  cancelRest() {
    if (this.restTimer) clearTimeout(this.restTimer);
    this.restTimer = 0;
  },

  // Whether anything is shown above the circles' canvas and below the
  // markers' one: only then may both be drawn on one canvas without
  // changing what is seen. The canvas that shows the track lines with the
  // waypoints lies between them and is part of the waypoints' own drawing.
  nothingBetween(map) {
    if (!this.canvases || !this.canvases.length) return false;
    const [circleCanvas, markerCanvas] = this.canvases;
    return nothingShownBetween(map, circleCanvas, markerCanvas, this.underlay ? [this.underlay.canvas] : []);
  },

  // A move of the view keeps the last picture, shifted, and draws only what
  // it did not cover; a change of the waypoints, circles or their look draws
  // the whole canvas.
  redraw(force) {
    const map = mapOf(this);
    if (!map) return;
    positions.follow(map);
    const frame = viewFrame(map);
    const viewChanged = frame.key !== this.last;
    const circlesDue = force || viewChanged || this.dirtyCircles;
    const markersDue = force || viewChanged || this.dirtyMarkers || this.lateLabels;
    if (!circlesDue && !markersDue) return;
    const circlesWhole = force || this.dirtyCircles;
    const markersWhole = force || this.dirtyMarkers;
    this.last = frame.key;
    this.dirtyCircles = false;
    this.dirtyMarkers = false;
    this.lateLabels = false;
    this.center = map.getCenter();
    this.zoom = map.getZoom();
    // Each canvas shown costs the web view a layer on every frame of a move:
    // where nothing lies between the two panes, the circles are drawn under
    // the markers on the markers' canvas. A change of mode draws both whole.
    const merge =
      canHoldImage(this.canvases[1].getContext('2d', CANVAS_OPTIONS)) &&
      positions.largestCirclePx(map, frame.min, frame.box) * frame.dpr <= CIRCLE_STAMP_MAX &&
      this.nothingBetween(map);
    if (merge !== this.merged) {
      this.merged = merge;
      this.keptCircles = null;
      this.keptMarkers = null;
      return this.redraw(true);
    }
    let circlesShown = this.circlesShown;
    if (circlesDue) {
      const c = this.canvases[0];
      const ctx = placeCanvas(c, frame);
      const shift = circlesWhole ? null : keptShift(this.keptCircles, frame);
      const drawn = drawCircles(ctx, map, frame, shift, merge);
      this.keptCircles = drawn.keep ? frame : null;
      this.inPart.circles = drawn.partial;
      circlesShown = this.circlesShown = drawn.count > 0;
      // An empty canvas still costs the web view a full layer on every pan frame.
      c.style.display = drawn.count && !merge ? '' : 'none';
    }
    if (markersDue || (merge && circlesDue)) {
      const c = this.canvases[1];
      const ctx = placeCanvas(c, frame);
      const promoted = this.modes.promoted;
      if (promoted) positions.sync(positions.markers, promoted, map);
      // Under markers kept in part, the circles must have moved as they did.
      const circlesMoved = !circlesDue || this.inPart.circles || !circlesShown;
      const kept = markersWhole || (merge && !(circlesMoved && !circlesWhole)) ? null : this.keptMarkers;
      const c0 = this.canvases[0];
      const under = merge && circlesShown && c0._ovImage ? { img: c0._ovImage, rect: c0._ovImageRect } : null;
      this.drawn = drawMarkers(ctx, frame, { kept, promoted, container: map.getContainer(), under });
      this.keptMarkers = this.drawn.keep;
      this.inPart.markers = this.drawn.partial;
      if (this.drawn.late) this.schedule('labels');
      this.picture = this.drawn.dots || this.drawn.labels.length || under ? frame : null;
      c.style.display = this.picture && !this.underlay.merged ? '' : 'none';
      this.underlay.request();
    }
  },

  onMouseMove(e) {
    const map = mapOf(this);
    if (!this.modes.mass || zoomAnimating(map) || !e.layerPoint) return;
    // The map being dragged passes over markers it does not mean.
    if (map.dragging && map.dragging.moving()) return;
    const hit = positions.markerAt(map, e.layerPoint);
    if (hit && hit !== this.modes.promoted) this.modes.promote(hit);
  },
});
