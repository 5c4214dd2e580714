// A long line on the map (a recorded track of a hundred thousand points or
// a million): Leaflet projects every point of a line at every zoom step and
// simplifies what is in view, which costs a long line most of a second. This
// line projects its points once, in blocks with boxes; per zoom level it
// keeps the simplified blocks, each made the first time a view of that level
// meets it (or, for a zoom step in or out, while the map is idle before the
// step), and at a zoom or a pan past its margin places only the blocks near
// the view. What it draws is what Leaflet draws: the same
// simplification (block by block), clipped to the renderer's bounds. Its
// positions, bounds, events and style are a polyline's.

import { lineBlocks, lineLevel, pointsInBox, prepareInBox } from './lod-line-calc.js';

// How far beyond the renderer's bounds blocks are placed (in views): a pan
// within it needs no new placing.
const LOD_MARGIN = 0.5;

// A while after a move ends, the levels a zoom step in and out would draw
// are made for the blocks their views meet, in slices between the frames,
// so that the step finds them made (a million points in view take some
// hundred ms to simplify). A move's start stops it. The long lines of a map
// share one queue, one timer and one listener of each event: a season of
// a few hundred tracks otherwise had as many of each, every one called at
// every move.
const PREP_DELAY_MS = 100;
const PREP_SLICE_MS = 8;

const prepByMap = new WeakMap();

function prepOf(map) {
  let p = prepByMap.get(map);
  if (p) return p;
  p = { lines: new Set(), queue: [], jobs: null, timer: 0 };
  const stop = () => {
    if (p.timer) clearTimeout(p.timer);
    p.timer = 0;
    p.queue = [];
    p.jobs = null;
  };
  const slice = () => {
    p.timer = 0;
    const end = performance.now() + PREP_SLICE_MS;
    const more = () => performance.now() < end;
    while (p.queue.length) {
      const line = p.queue[0];
      if (!p.jobs) p.jobs = p.lines.has(line) ? line._prepJobs() : [];
      const jobs = p.jobs;
      while (jobs.length) {
        if (line._lod !== jobs[0].lod) {
          jobs.length = 0;
          break;
        }
        jobs[0].at = prepareInBox(jobs[0].level, jobs[0].box, jobs[0].at, more);
        if (jobs[0].at >= 0) {
          p.timer = setTimeout(slice, 0);
          return;
        }
        jobs.shift();
      }
      p.queue.shift();
      p.jobs = null;
    }
  };
  map.on('movestart', stop);
  map.on('moveend', () => {
    stop();
    if (!p.lines.size) return;
    p.queue = [...p.lines];
    p.timer = setTimeout(slice, PREP_DELAY_MS);
  });
  prepByMap.set(map, p);
  return p;
}

function flatPieces(latlngs) {
  if (!latlngs.length) return [];
  return latlngs[0] instanceof L.LatLng ? [latlngs] : latlngs.flatMap(flatPieces);
}

// A function writing a position's zoom-0 pixels into xy at k: the figures
// of crs.latLngToPoint(ll, 0) without its two objects a point, the
// spherical Mercator of most maps written out, another projection through
// its own project() and the transformation's factors; a reference system
// of its own make through its latLngToPoint.
export function zoom0Projector(crs) {
  const tr = crs.transformation;
  const affine = tr && [tr._a, tr._b, tr._c, tr._d].every((v) => typeof v === 'number');
  if (!crs.projection || !affine || crs.latLngToPoint !== L.CRS.EPSG3857.latLngToPoint) {
    return (ll, xy, k) => {
      const pt = crs.latLngToPoint(ll, 0);
      xy[2 * k] = pt.x;
      xy[2 * k + 1] = pt.y;
    };
  }
  const scale = crs.scale(0);
  const a = tr._a;
  const b = tr._b;
  const c = tr._c;
  const d = tr._d;
  const proj = crs.projection;
  if (proj === L.Projection.SphericalMercator) {
    const R = proj.R;
    const max = proj.MAX_LATITUDE;
    const rad = Math.PI / 180;
    return (ll, xy, k) => {
      const lat = Math.max(Math.min(max, ll.lat), -max);
      const sin = Math.sin(lat * rad);
      xy[2 * k] = scale * (a * (R * ll.lng * rad) + b);
      xy[2 * k + 1] = scale * (c * ((R * Math.log((1 + sin) / (1 - sin))) / 2) + d);
    };
  }
  return (ll, xy, k) => {
    const p = proj.project(ll);
    xy[2 * k] = scale * (a * p.x + b);
    xy[2 * k + 1] = scale * (c * p.y + d);
  };
}

function samePieces(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].length !== b[i].length) return false;
    for (let j = 0; j < a[i].length; j++) if (a[i][j] !== b[i][j]) return false;
  }
  return true;
}

const LOD_POLYLINE = {
  // A line drawn from typed arrays ({n, lat, lng, pieceStarts, bounds}: the
  // positions, the points that start a new piece, the box [south, west,
  // north, east]) instead of positions; null for a line of positions.
  lineSource: null,

  // The arrays to draw (the positions given up), or with `source` null the
  // positions `latlngs`.
  setSource(source, latlngs) {
    this.lineSource = null;
    this._lod = null;
    if (!source) return this.setLatLngs(latlngs || []);
    this.lineSource = source;
    this._latlngs = [];
    this._bounds = new L.LatLngBounds();
    const b = source.bounds;
    if (b) this._bounds.extend(L.latLngBounds([b[0], b[1]], [b[2], b[3]]));
    return this.redraw();
  },

  // Positions given: the arrays are given up (a line of an edited track).
  setLatLngs(latlngs) {
    if (this.lineSource) {
      this.lineSource = null;
      this._lod = null;
    }
    return L.Polyline.prototype.setLatLngs.call(this, latlngs);
  },

  // The same positions again (a track redrawn after its point data came)
  // keep the levels made; an edited track has new position objects.
  _setLatLngs(latlngs) {
    const old = this._lod ? flatPieces(this._latlngs) : null;
    L.Polyline.prototype._setLatLngs.call(this, latlngs);
    if (old && !samePieces(old, flatPieces(this._latlngs))) this._lod = null;
  },

  onAdd(map) {
    L.Polyline.prototype.onAdd.call(this, map);
    prepOf(map).lines.add(this);
  },

  // Off the map a line keeps its positions only.
  onRemove(map) {
    prepOf(map).lines.delete(this);
    L.Polyline.prototype.onRemove.call(this, map);
    this._lod = null;
    this._rings = [];
    this._parts = [];
  },

  // Leaflet's conversion with the bounds kept as plain figures on the way:
  // a million positions, each extending a bounds object, cost a second.
  _convertLatLngs(latlngs) {
    if (!latlngs.length || !(latlngs[0] instanceof L.LatLng))
      return L.Polyline.prototype._convertLatLngs.call(this, latlngs);
    const out = new Array(latlngs.length);
    let s = Infinity;
    let w = Infinity;
    let n = -Infinity;
    let e = -Infinity;
    for (let i = 0; i < latlngs.length; i++) {
      let ll = latlngs[i];
      if (!(ll instanceof L.LatLng)) ll = L.latLng(ll);
      out[i] = ll;
      if (!ll) continue;
      if (ll.lat < s) s = ll.lat;
      if (ll.lat > n) n = ll.lat;
      if (ll.lng < w) w = ll.lng;
      if (ll.lng > e) e = ll.lng;
    }
    if (s <= n) this._bounds.extend(L.latLngBounds([s, w], [n, e]));
    return out;
  },

  addLatLng(latlng, latlngs) {
    this._lod = null;
    return L.Polyline.prototype.addLatLng.call(this, latlng, latlngs);
  },

  // The points in zoom-0 pixels of the map's projection, made once per
  // positions and projection.
  _lodData() {
    const crs = this._map.options.crs;
    if (this._lod && this._lod.crs === crs) return this._lod;
    if (this.lineSource) return this._sourceLodData(crs);
    const pieces = flatPieces(this._latlngs);
    let n = 0;
    for (const p of pieces) n += p.length;
    const xy = new Float64Array(2 * n);
    const ranges = [];
    const project = zoom0Projector(crs);
    let k = 0;
    for (const p of pieces) {
      const start = k;
      for (let i = 0; i < p.length; i++) project(p[i], xy, k++);
      ranges.push({ start, end: k - 1 });
    }
    return this._keepLod(crs, xy, ranges);
  },

  _sourceLodData(crs) {
    const src = this.lineSource;
    const xy = new Float64Array(2 * src.n);
    const project = zoom0Projector(crs);
    const ll = { lat: 0, lng: 0 };
    for (let k = 0; k < src.n; k++) {
      ll.lat = src.lat[k];
      ll.lng = src.lng[k];
      project(ll, xy, k);
    }
    const ranges = [];
    let start = 0;
    for (const at of src.pieceStarts) {
      if (at <= start || at >= src.n) continue;
      ranges.push({ start, end: at - 1 });
      start = at;
    }
    if (src.n) ranges.push({ start, end: src.n - 1 });
    return this._keepLod(crs, xy, ranges);
  },

  _keepLod(crs, xy, ranges) {
    const line = { xy, blocks: lineBlocks(xy, ranges) };
    const box = [Infinity, Infinity, -Infinity, -Infinity];
    for (const bl of line.blocks) {
      box[0] = Math.min(box[0], bl.box[0]);
      box[1] = Math.min(box[1], bl.box[1]);
      box[2] = Math.max(box[2], bl.box[2]);
      box[3] = Math.max(box[3], bl.box[3]);
    }
    this._lod = { crs, xy, line, box, levels: new Map() };
    return this._lod;
  },

  // The simplified line of a zoom level (its blocks made as views meet
  // them): at the next integer zoom up, so that a fractional zoom is never
  // drawn coarser than its tolerance.
  _lodLevel(lod, zoom) {
    const level = Math.max(0, Math.min(30, Math.ceil(zoom - 1e-9)));
    let lv = lod.levels.get(level);
    if (!lv) {
      const scale = this._map.options.crs.scale(level) / this._map.options.crs.scale(0);
      lv = lineLevel(lod.line, this.options.smoothFactor / scale);
      lod.levels.set(level, lv);
    }
    return lv;
  },

  // A line drawn on the tiles of its renderer (track-tiles.js) is placed
  // by the tiles: it keeps no pixels of its own.
  _onTiles() {
    return !!(this._renderer && this._renderer._tiledLines);
  },

  _project() {
    if (this._onTiles()) return;
    const map = this._map;
    const lod = this._lodData();
    this._rings = [];
    if (!lod.xy.length) return;
    const zoom = map.getZoom();
    const crs = map.options.crs;
    const scale = crs.scale(zoom) / crs.scale(0);
    const origin = map.getPixelOrigin();
    const size = map.getSize();
    const pad = ((this._renderer && this._renderer.options.padding) || 0) + LOD_MARGIN;
    const min = map.containerPointToLayerPoint(size.multiplyBy(-pad));
    const max = map.containerPointToLayerPoint(size.multiplyBy(1 + pad));
    this._lodCover = L.bounds(min, max);
    this._lodZoom = zoom;
    const box = [
      (min.x + origin.x) / scale,
      (min.y + origin.y) / scale,
      (max.x + origin.x) / scale,
      (max.y + origin.y) / scale,
    ];
    const xy = lod.xy;
    for (const run of pointsInBox(this._lodLevel(lod, zoom), box)) {
      const ring = new Array(run.length);
      for (let i = 0; i < run.length; i++) {
        const j = run[i];
        ring[i] = new L.Point(Math.round(xy[2 * j] * scale) - origin.x, Math.round(xy[2 * j + 1] * scale) - origin.y);
      }
      this._rings.push(ring);
    }
    const b = lod.box;
    this._rawPxBounds = L.bounds(
      [Math.round(b[0] * scale) - origin.x, Math.round(b[1] * scale) - origin.y],
      [Math.round(b[2] * scale) - origin.x, Math.round(b[3] * scale) - origin.y]
    );
    this._updateBounds();
  },

  // The levels a zoom step in and out would draw, for the blocks their
  // views meet: the zoom-in level first (its view lies within this one).
  _prepJobs() {
    const map = this._map;
    const lod = this._lod;
    if (!map || !lod || !lod.xy.length || lod.crs !== map.options.crs) return [];
    const zoom = map.getZoom();
    const crs = map.options.crs;
    const size = map.getSize();
    const pad = ((this._renderer && this._renderer.options.padding) || 0) + LOD_MARGIN;
    const c = crs.latLngToPoint(map.getCenter(), 0);
    const jobs = [];
    for (const z of [zoom + 1, zoom - 1]) {
      if (z < map.getMinZoom() || z > map.getMaxZoom()) continue;
      const k = crs.scale(0) / crs.scale(z);
      const hx = size.x * (0.5 + pad) * k;
      const hy = size.y * (0.5 + pad) * k;
      jobs.push({ lod, level: this._lodLevel(lod, z), box: [c.x - hx, c.y - hy, c.x + hx, c.y + hy], at: 0 });
    }
    return jobs;
  },

  _update() {
    if (!this._map || this._onTiles()) return;
    const r = this._renderer && this._renderer._bounds;
    if (r && (this._lodZoom !== this._map.getZoom() || !this._lodCover || !this._lodCover.contains(r))) this._project();
    L.Polyline.prototype._update.call(this);
  },

  // The rings are simplified already, to the same tolerance.
  _simplifyPoints() {},
};

let LodPolyline = null;

// A polyline with levels of detail; the class is made at the first line, as
// Leaflet is one of the page's classic scripts.
export function lodPolyline(latlngs, options) {
  if (!LodPolyline) LodPolyline = L.Polyline.extend(LOD_POLYLINE);
  return new LodPolyline(latlngs, options);
}
