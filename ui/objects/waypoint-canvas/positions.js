// Where the waypoint markers and circles on the map are: two grids of their
// positions at zoom 0 in the map's projection, which give the ones in view
// and the one under the pointer, and what the circles need of them (the
// largest radius, the rings still to be made into circles).

import { PointGrid } from '../waypoint-grid.js';
import { zoom0Projector } from '../../raster/lod-polyline.js';
import { latLngOf } from './leaflet-inside.js';

// Cells of the position grid, in the map's pixels at zoom 0 (256 pixels at zoom 12).
const GRID_CELL = 1 / 16;
// How near the pointer a marker is found, in pixels.
const HIT_PX = 12;

// A position at zoom 0 in a map's projection, as Leaflet's latLngToPoint
// gives it, into `zeroAt` ([x, y]) without the two points Leaflet makes for
// each: a file of a hundred thousand waypoints comes onto the map in one
// loop, and their points were fresh memory.
const zeroAt = new Float64Array(2);
let zeroCrs = null;
let zeroProject = null;

export function placeAtZero(crs, ll) {
  if (crs !== zeroCrs) {
    zeroCrs = crs;
    zeroProject = zoom0Projector(crs);
  }
  zeroProject(ll, zeroAt, 0);
  return zeroAt;
}

// The map's layer pixels (as latLngToLayerPoint) of zoom-0 points: x·scale − ox.
export function viewOf(map) {
  const crs = map.options.crs;
  const origin = map.getPixelOrigin();
  return { scale: crs.scale(map.getZoom()) / crs.scale(0), ox: origin.x, oy: origin.y };
}

export function metresPerPixel(map, lat) {
  return (40075016.686 * Math.cos((lat * Math.PI) / 180)) / (256 * Math.pow(2, map.getZoom()));
}

class WaypointPositions {
  constructor() {
    // The markers and circles on the map are those in the grids.
    this.markers = new PointGrid(GRID_CELL, '_ovCell');
    this.circles = new PointGrid(GRID_CELL, '_ovCell');
    this.crs = null;
    // The largest circle's radius in metres (0 without circles; it may be
    // larger than any left: it is forgotten when the last one leaves).
    this.circleMaxM = 0;
    // Markers in the grid whose circle is a ring still (see setWaypointRing).
    this.rings = 0;
  }

  // A layer's place in its grid: its position at zoom 0 in the map's projection.
  place(grid, layer, map) {
    const ll = latLngOf(layer);
    if (!this.crs) this.crs = map.options.crs;
    const p = placeAtZero(this.crs, ll);
    layer._ovAt = ll;
    grid.set(layer, p[0], p[1]);
  }

  // Dragging moves a marker without setLatLng: its place is taken anew when it left the grid's.
  sync(grid, layer, map) {
    if (layer._ovAt !== latLngOf(layer) && grid.has(layer)) this.place(grid, layer, map);
  }

  // Another projection (another base map) places every point anew.
  follow(map) {
    const crs = map.options.crs;
    if (this.crs === crs) return;
    this.crs = crs;
    for (const m of this.markers.items()) this.place(this.markers, m, map);
    for (const c of this.circles.items()) this.place(this.circles, c, map);
  }

  noteRadius(m) {
    if (m > this.circleMaxM) this.circleMaxM = m;
  }

  forgetLargestCircle() {
    if (!this.circles.size && !this.rings) this.circleMaxM = 0;
  }

  // The radius in pixels that no circle in the view (min, box in layer
  // pixels) exceeds: the largest circle at the view's latitude nearest the
  // equator (0 without circles).
  largestCirclePx(map, min, box) {
    if ((!this.circles.size && !this.rings) || !(this.circleMaxM > 0)) return 0;
    const north = map.layerPointToLatLng(min).lat;
    const south = map.layerPointToLatLng(min.add(box)).lat;
    const nearest = south <= 0 && north >= 0 ? 0 : Math.min(Math.abs(south), Math.abs(north));
    return this.circleMaxM / metresPerPixel(map, nearest);
  }

  // The canvas-drawn marker nearest a layer point within HIT_PX, by the grid
  // of positions (so a marker moved, removed or put back is found where it
  // is now); the newest wins a tie.
  markerAt(map, pt) {
    if (!this.markers.size) return null;
    this.follow(map);
    const { scale, ox, oy } = viewOf(map);
    const r = (HIT_PX + 1) / scale;
    const cx = (pt.x + ox) / scale;
    const cy = (pt.y + oy) / scale;
    let best = null;
    let bestD = HIT_PX * HIT_PX;
    this.markers.forEachIn(cx - r, cy - r, cx + r, cy + r, (m, x0, y0) => {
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
}

export const positions = new WaypointPositions();
