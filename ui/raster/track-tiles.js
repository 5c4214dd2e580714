// Long track lines drawn as one picture: tiles of the map's grid, each drawn
// once per zoom with every line that crosses it and kept while the map pans,
// instead of a canvas over the padded view on which every line is stroked
// again at each move. A zoom's new tiles are drawn between frames, a slice
// at a time, while the last zoom's stay in sight scaled, as the base map's
// do; a line added is drawn over the tiles it crosses, a line changed,
// restyled or removed has those tiles drawn anew.
//
// The lines stay Leaflet layers of their own (events, style, bounds), with
// this layer as their renderer. The pointer's events find the line under
// the pointer from the line's own simplified points at the map's zoom (the
// blocks of its level of detail, each with its box, lod-line-calc.js) and
// reach it as a canvas renderer's events reach its lines: mouseover and
// mouseout, the moves over it, clicks and the context menu, each then going
// on to the map.

import { pointsInBox } from './lod-line-calc.js';

// What a slice of tile drawing may take of a frame.
const SLICE_MS = 10;
// Hover hit tests at most this often (a canvas renderer's rate).
const HOVER_EVERY_MS = 32;
const POINTER_TYPES = { click: 1, dblclick: 1, mousedown: 1, mouseup: 1, contextmenu: 1, mousemove: 1 };

function styleKey(o) {
  return [o.stroke, o.color, o.weight, o.opacity, o.dashArray, o.lineCap, o.lineJoin].join('|');
}

function dashOf(o) {
  if (!o.dashArray) return [];
  const parts = String(o.dashArray)
    .split(/[, ]+/)
    .map(Number)
    .filter((v) => Number.isFinite(v));
  return parts.length ? parts : [];
}

function boxesMeet(a, b) {
  return !(a[2] < b[0] || a[0] > b[2] || a[3] < b[1] || a[1] > b[3]);
}

const TRACK_TILES = {
  options: { tolerance: 0, keepBuffer: 2, updateWhenZooming: false },

  // This layer draws the lines whose renderer it is.
  _tiledLines: true,

  initialize(options) {
    L.GridLayer.prototype.initialize.call(this, options);
    // In drawing order (a Set keeps the order lines were added in).
    this._lines = new Set();
    this._queue = [];
    this._slice = 0;
    this._hovered = null;
    this._hoverWait = 0;
  },

  onAdd(map) {
    L.GridLayer.prototype.onAdd.call(this, map);
    this._hookPointer(map);
  },

  onRemove(map) {
    this._unhookPointer(map);
    this._queue = [];
    L.GridLayer.prototype.onRemove.call(this, map);
  },

  getEvents() {
    const events = L.GridLayer.prototype.getEvents.call(this);
    events.zoomend = this._onZoomEnd;
    events.movestart = this._onMoveStart;
    return events;
  },

  _onMoveStart() {
    this._leaveHover();
  },

  // --- the renderer of the lines --------------------------------------------

  _initPath(layer) {
    layer._tileStyle = styleKey(layer.options);
  },

  _addPath(layer) {
    this._lines.add(layer);
    layer._tileBox = this._lineBox(layer);
    this._forEachTileMeeting(layer._tileBox, layer, (t) => {
      if (t.el._tileDrawn) this._drawLine(t.el.getContext('2d'), layer, t.coords, t.el);
    });
    // The tiles of the view that no line met before.
    if (this._map && this._tileZoom !== undefined && !this._map._animatingZoom) this._update();
  },

  _removePath(layer) {
    this._lines.delete(layer);
    if (this._hovered === layer) this._hovered = null;
    this._redrawTilesOf(layer, layer._tileBox);
    layer._tileBox = null;
  },

  // Every tile anew (a change of the map's projection): the lines' boxes
  // are taken again in it.
  redraw() {
    for (const layer of this._lines) layer._tileBox = this._lineBox(layer);
    return L.GridLayer.prototype.redraw.call(this);
  },

  // New positions: the tiles where the line was and where it is now.
  _updatePath(layer) {
    if (!this._lines.has(layer)) return;
    const was = layer._tileBox;
    layer._tileBox = this._lineBox(layer);
    this._redrawTilesOf(layer, was);
    this._redrawTilesOf(layer, layer._tileBox);
    if (this._map && this._tileZoom !== undefined && !this._map._animatingZoom) this._update();
  },

  _updateStyle(layer) {
    const key = styleKey(layer.options);
    if (key === layer._tileStyle) return;
    layer._tileStyle = key;
    if (this._lines.has(layer)) this._redrawTilesOf(layer, layer._tileBox);
  },

  _bringToFront(layer) {
    if (!this._lines.has(layer)) return;
    this._lines.delete(layer);
    this._lines.add(layer);
    this._redrawTilesOf(layer, layer._tileBox);
  },

  _bringToBack(layer) {
    if (!this._lines.has(layer)) return;
    this._lines = new Set([layer, ...[...this._lines].filter((l) => l !== layer)]);
    this._redrawTilesOf(layer, layer._tileBox);
  },

  _updatePoly() {},

  // The line's box in zoom-0 pixels, with room for its stroke at any zoom
  // added where tiles are met.
  _lineBox(layer) {
    if (!this._map) return null;
    const lod = layer._lodData();
    return lod.xy.length ? lod.box : null;
  },

  // Each kept tile that a box (zoom-0 pixels) meets, grown by the line's stroke.
  _forEachTileMeeting(box, layer, fn) {
    if (!box || !this._map) return;
    const crs = this._map.options.crs;
    const size = this.getTileSize();
    const grow = (Number(layer.options.weight) || 0) / 2 + 2;
    for (const key in this._tiles) {
      const t = this._tiles[key];
      const k = crs.scale(t.coords.z) / crs.scale(0);
      const m = grow / k;
      const tb = [
        (t.coords.x * size.x) / k,
        (t.coords.y * size.y) / k,
        ((t.coords.x + 1) * size.x) / k,
        ((t.coords.y + 1) * size.y) / k,
      ];
      if (boxesMeet([box[0] - m, box[1] - m, box[2] + m, box[3] + m], tb)) fn(t, key);
    }
  },

  // Tiles of the zoom shown are drawn anew between frames; those of another
  // zoom (kept through a zoom) go, and so do those no line meets any more.
  _redrawTilesOf(layer, box) {
    const gone = [];
    this._forEachTileMeeting(box, layer, (t, key) => {
      if (t.coords.z !== this._tileZoom || !this._tileMet(t.coords)) gone.push(key);
      else if (t.el._tileDrawn) this._queueTile(t.el, t.coords, null);
    });
    for (const key of gone) this._removeTile(key);
  },

  // Only tiles that a line's box meets are made: the grid costs the map
  // nothing where no long line is (nor anywhere once the last one is gone).
  _isValidTile(coords) {
    return L.GridLayer.prototype._isValidTile.call(this, coords) && this._tileMet(coords);
  },

  _tileMet(coords) {
    if (!this._map || !this._lines.size) return false;
    const crs = this._map.options.crs;
    const size = this.getTileSize();
    const k = crs.scale(coords.z) / crs.scale(0);
    const tb = [
      (coords.x * size.x) / k,
      (coords.y * size.y) / k,
      ((coords.x + 1) * size.x) / k,
      ((coords.y + 1) * size.y) / k,
    ];
    for (const layer of this._lines) {
      const box = layer._tileBox;
      if (!box) continue;
      const m = ((Number(layer.options.weight) || 0) / 2 + 2) / k;
      if (boxesMeet([box[0] - m, box[1] - m, box[2] + m, box[3] + m], tb)) return true;
    }
    return false;
  },

  // --- drawing --------------------------------------------------------------

  createTile(coords, done) {
    const tile = document.createElement('canvas');
    const size = this.getTileSize();
    const ratio = L.Browser.retina ? 2 : 1;
    tile.width = size.x * ratio;
    tile.height = size.y * ratio;
    tile._tileDrawn = false;
    this._queueTile(tile, coords, done);
    return tile;
  },

  _queueTile(tile, coords, done) {
    if (tile._tileQueued) return;
    tile._tileQueued = true;
    this._queue.push({ tile, coords, done });
    if (!this._slice) this._slice = L.Util.requestAnimFrame(this._drawSlice, this);
  },

  // Every tile waiting in the queue, drawn now (a view that is to be on the
  // screen whole in its next frame).
  drawQueued() {
    if (this._slice) L.Util.cancelAnimFrame(this._slice);
    this._drawFor(Infinity);
  },

  _drawSlice() {
    this._drawFor(SLICE_MS);
  },

  // Tiles from the queue until `ms` are spent; the rest at the next frame.
  // A tile no longer kept is skipped.
  _drawFor(ms) {
    this._slice = 0;
    const end = performance.now() + ms;
    while (this._queue.length) {
      const job = this._queue.shift();
      job.tile._tileQueued = false;
      const kept = this._tiles[this._tileCoordsToKey(job.coords)];
      if (this._map && kept && kept.el === job.tile) this._drawTile(job.tile, job.coords);
      if (job.done) job.done(null, job.tile);
      if (performance.now() >= end) break;
    }
    if (this._queue.length && this._map) this._slice = L.Util.requestAnimFrame(this._drawSlice, this);
  },

  _drawTile(tile, coords) {
    const ctx = tile.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, tile.width, tile.height);
    for (const layer of this._lines) this._drawLine(ctx, layer, coords, tile);
    tile._tileDrawn = true;
    tile._tileScale = this._zoomScale(coords.z);
  },

  // The map's zoom against the tile's (the tile is shown scaled by it): a
  // stroke keeps its width on the screen at a fractional zoom.
  _zoomScale(z) {
    return this._map ? this._map.getZoomScale(this._map.getZoom(), z) : 1;
  },

  // The line's simplified points of the tile's zoom that its box meets, as
  // one path, stroked as a canvas renderer strokes the line.
  _drawLine(ctx, layer, coords, tile) {
    const o = layer.options;
    if (!this._map || !o.stroke || !o.weight) return;
    const lod = layer._lodData();
    if (!lod.xy.length) return;
    const crs = this._map.options.crs;
    const size = this.getTileSize();
    const k = crs.scale(coords.z) / crs.scale(0);
    const ox = coords.x * size.x;
    const oy = coords.y * size.y;
    const m = (o.weight / 2 + 2) / k;
    const box = [ox / k - m, oy / k - m, (ox + size.x) / k + m, (oy + size.y) / k + m];
    if (!boxesMeet(lod.box, box)) return;
    const runs = pointsInBox(layer._lodLevel(lod, coords.z), box);
    if (!runs.length) return;
    const xy = lod.xy;
    const ratio = tile.width / size.x;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.beginPath();
    for (const run of runs) {
      for (let i = 0; i < run.length; i++) {
        const j = run[i];
        const x = Math.round(xy[2 * j] * k) - ox;
        const y = Math.round(xy[2 * j + 1] * k) - oy;
        if (i) ctx.lineTo(x, y);
        else ctx.moveTo(x, y);
      }
    }
    if (ctx.setLineDash) ctx.setLineDash(dashOf(o));
    ctx.globalAlpha = o.opacity;
    ctx.lineWidth = o.weight / this._zoomScale(coords.z);
    ctx.strokeStyle = o.color;
    ctx.lineCap = o.lineCap;
    ctx.lineJoin = o.lineJoin;
    ctx.stroke();
    ctx.globalAlpha = 1;
  },

  // A zoom that ends at another fraction of its tiles' zoom: the tiles are
  // drawn again for their strokes' width.
  _onZoomEnd() {
    if (!this._map) return;
    const scale = this._zoomScale(this._tileZoom);
    for (const key in this._tiles) {
      const t = this._tiles[key];
      if (t.coords.z === this._tileZoom && t.el._tileDrawn && Math.abs(t.el._tileScale - scale) > 1e-6)
        this._queueTile(t.el, t.coords, null);
    }
  },

  // Tiles appear as they are drawn, without fading in (a fade repaints the
  // map at every frame of it).
  _tileReady(coords, err, tile) {
    const map = this._map;
    const fade = map && map._fadeAnimated;
    if (map) map._fadeAnimated = false;
    try {
      L.GridLayer.prototype._tileReady.call(this, coords, err, tile);
    } finally {
      if (map) map._fadeAnimated = fade;
    }
  },

  // --- the pointer ----------------------------------------------------------

  // The topmost line within its click tolerance of the mouse event, or null.
  hitAt(e) {
    const map = this._map;
    if (!map || !this._lines.size) return null;
    const p = map.mouseEventToLayerPoint(e);
    const zoom = map.getZoom();
    const crs = map.options.crs;
    const k = crs.scale(zoom) / crs.scale(0);
    const origin = map.getPixelOrigin();
    const x0 = (p.x + origin.x) / k;
    const y0 = (p.y + origin.y) / k;
    const a = new L.Point(0, 0);
    const b = new L.Point(0, 0);
    let hit = null;
    for (const layer of this._lines) {
      if (!layer.options.interactive) continue;
      const lod = layer._lodData();
      if (!lod.xy.length) continue;
      const w = layer._clickTolerance();
      const m = (w + 1) / k;
      const box = [x0 - m, y0 - m, x0 + m, y0 + m];
      if (!boxesMeet(lod.box, box)) continue;
      const xy = lod.xy;
      const near = () => {
        for (const run of pointsInBox(layer._lodLevel(lod, zoom), box)) {
          for (let i = 1; i < run.length; i++) {
            a.x = Math.round(xy[2 * run[i - 1]] * k) - origin.x;
            a.y = Math.round(xy[2 * run[i - 1] + 1] * k) - origin.y;
            b.x = Math.round(xy[2 * run[i]] * k) - origin.x;
            b.y = Math.round(xy[2 * run[i] + 1] * k) - origin.y;
            if (L.LineUtil.pointToSegmentDistance(p, a, b) <= w) return true;
          }
          if (run.length === 1) {
            a.x = Math.round(xy[2 * run[0]] * k) - origin.x;
            a.y = Math.round(xy[2 * run[0] + 1] * k) - origin.y;
            if (p.distanceTo(a) <= w) return true;
          }
        }
        return false;
      };
      if (near()) hit = layer;
    }
    return hit;
  },

  // The map hands its pointer events to the line found under the pointer,
  // as a canvas renderer hands it the events on its canvas: only where no
  // layer of its own (a marker, a line on a canvas) took the event first.
  _hookPointer(map) {
    if (this._fireDOMEvent) return;
    const tiles = this;
    const fire = map._fireDOMEvent;
    this._fireDOMEvent = fire;
    map._fireDOMEvent = function (e, type, targets) {
      if (!(targets && targets.length) && POINTER_TYPES[type] === 1 && tiles._lines.size && tiles._freeEvent(e, type)) {
        const line = type === 'mousemove' ? tiles._hover(e) : tiles._moving() ? null : tiles.hitAt(e);
        if (line) targets = [line];
      }
      return fire.call(this, e, type, targets);
    };
    this._onMapOut = () => this._leaveHover();
    map.on('mouseout', this._onMapOut);
  },

  _unhookPointer(map) {
    if (!this._fireDOMEvent) return;
    map._fireDOMEvent = this._fireDOMEvent;
    this._fireDOMEvent = null;
    map.off('mouseout', this._onMapOut);
    this._leaveHover();
  },

  _moving() {
    const map = this._map;
    return !map || map._animatingZoom || (map.dragging && map.dragging.moving());
  },

  // An event whose element is no layer's (the map's own panes or a canvas
  // that found none of its lines under the pointer).
  _freeEvent(e, type) {
    const targets = this._map._findEventTargets(e, type);
    return !targets.length || (targets.length === 1 && targets[0] === this._map);
  },

  // The line under a moving pointer (looked for at most every
  // HOVER_EVERY_MS), with mouseover and mouseout as it changes.
  _hover(e) {
    if (this._moving()) {
      this._leaveHover(e);
      return null;
    }
    if (this._hoverWait) return this._hovered;
    this._hoverWait = setTimeout(() => {
      this._hoverWait = 0;
    }, HOVER_EVERY_MS);
    const line = this.hitAt(e);
    if (line !== this._hovered) {
      this._leaveHover(e);
      if (line) {
        this._hovered = line;
        L.DomUtil.addClass(this._map.getContainer(), 'ovd-track-hover');
        this._fireDOMEvent.call(this._map, e, 'mouseover', [line]);
      }
    }
    return this._hovered;
  },

  _leaveHover(e) {
    const line = this._hovered;
    if (!line) return;
    this._hovered = null;
    if (!this._map) return;
    L.DomUtil.removeClass(this._map.getContainer(), 'ovd-track-hover');
    const ev = e && e.type ? e : null;
    if (ev && this._fireDOMEvent) this._fireDOMEvent.call(this._map, ev, 'mouseout', [line]);
    else line.fire('mouseout');
  },
};

let TrackTiles = null;

// The layer drawing long track lines (their renderer): in `pane`. The class
// is made at the first call, as Leaflet is one of the page's classic scripts.
export function trackTiles(pane) {
  if (!TrackTiles) TrackTiles = L.GridLayer.extend(TRACK_TILES);
  return new TrackTiles({ pane });
}
