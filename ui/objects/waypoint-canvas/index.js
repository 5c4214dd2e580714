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
// to the canvas when the pointer leaves it. Below MASS_OFF the markers
// are elements again, so a few waypoints look exactly as before.
//
// The folder:
//   markers.js        the marker and circle classes, their batch road onto the map, rings
//   modes.js          the mode machine: canvas or elements, the marker under the pointer
//   layer.js          the Leaflet layer of the two canvases and when they are drawn
//   circles.js        the circles in view, written as pixels
//   marker-picture.js the markers in view: dots and label pictures written as pixels
//   labels.js         which waypoints get a label, and the labels' pictures
//   canvas-image.js   a canvas's place, kept picture and image
//   pixels.js         pixel work on typed arrays alone (clips, dots, circles, blending)
//   positions.js      the grids of the markers' and circles' positions, hit tests
//   leaflet-inside.js the only code that touches Leaflet's private fields

import { publish } from '../../shell/services.js';
import { mapOf } from './leaflet-inside.js';
import {
  WaypointCircle,
  WaypointMarker,
  addWaypointLayers,
  circleLayerOf,
  hasWaypointCircle,
  setWaypointRing,
  shareLayerOptions,
} from './markers.js';
import { MASS_OFF, MASS_ON, modes } from './modes.js';
import { positions } from './positions.js';

export { CIRCLE_MIN_PX } from './circles.js';
export {
  MASS_OFF,
  MASS_ON,
  WaypointCircle,
  WaypointMarker,
  addWaypointLayers,
  circleLayerOf,
  hasWaypointCircle,
  setWaypointRing,
  shareLayerOptions,
};

// A restore draws its waypoints on the canvas, whatever their number, until
// its view is on the screen: a few hundred elements with their labels cost
// a long first frame. At the release they take the mode of their number.
export function holdCanvasDrawing() {
  modes.hold();
}

export function releaseCanvasDrawing() {
  modes.release();
}

// The canvas-drawn waypoint marker at a place on the map (within a few pixels), or null.
export function waypointAt(latlng) {
  const map = modes.map;
  if (!map || !modes.mass) return null;
  return positions.markerAt(map, map.latLngToLayerPoint(latlng));
}

// How the page and its tests see the current drawing.
export function waypointDrawing() {
  const layer = modes.layer;
  const drawn = layer && layer.drawn;
  return {
    mass: modes.mass,
    markers: positions.markers.size,
    circles: positions.circles.size + positions.rings,
    indexed: positions.markers.size,
    promoted: modes.promoted,
    dots: drawn ? drawn.dots : 0,
    labels: drawn ? drawn.labels.map((l) => l.marker) : [],
    // Whether the circles are drawn on the markers' canvas.
    merged: !!(layer && layer.merged),
    // Whether one canvas shows the track lines under the waypoints.
    tracksUnder: !!(layer && layer.underlay && layer.underlay.merged),
    // Whether each canvas's last drawing kept its picture and drew only a part.
    inPart: layer && layer.inPart ? Object.assign({}, layer.inPart) : { circles: false, markers: false },
  };
}

// Draws at once (tests and benchmarks wait for a frame otherwise).
export function redrawWaypoints() {
  if (modes.layer && mapOf(modes.layer)) modes.layer.redraw(true);
}

publish({
  OvWaypointCanvas: {
    WaypointMarker,
    WaypointCircle,
    addWaypointLayers,
    waypointAt,
    waypointDrawing,
    redrawWaypoints,
    MASS_ON,
    MASS_OFF,
  },
});
