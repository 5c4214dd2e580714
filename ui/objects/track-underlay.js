// The track lines under the waypoints, on one canvas.
//
// Every canvas that covers the view costs the web view a composited layer
// on each frame of a move. Where nothing is shown between the track lines'
// canvas and the waypoint markers' canvas, one canvas of the track canvas's
// padded view shows both: a copy of the track lines' picture with the
// waypoints' picture over it (each kept by its own canvas: neither is drawn
// anew for the other). The track canvas stays where it is, unseen, and
// still takes the pointer, so its lines are clicked and hovered as before;
// the markers' canvas is hidden. Anything shown between parts them again
// before the page is painted.

import { trackCanvasRenderer, zoomTransform } from '../raster/map-view.js';
import { nothingShownBetween } from './panes-between.js';

const CANVAS_OPTIONS = { willReadFrequently: true };

export class TrackUnderlay {
  // markers: the markers' canvas; picture(): the last drawing of the
  // waypoints on it ({zoom, crs, dpr, ax, ay}: the canvas's corner in the
  // map's pixels at that zoom) while it shows anything, else null.
  constructor(map, markers, picture) {
    this.map = map;
    this.markers = markers;
    this.picture = picture;
    this.merged = false;
    // Where the track canvas's picture was drawn, and where the copy was.
    this._track = null;
    this._copied = null;
    this._queued = false;
    const c = (this.canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated ovd-tracks-under'));
    c.style.pointerEvents = 'none';
    c.style.display = 'none';
    c.width = 0;
    c.height = 0;
    markers.parentElement.insertBefore(c, markers);
    this._renderer = trackCanvasRenderer;
    if (this._renderer) {
      this._renderer.on('drawn', this._onTrackDrawn, this);
      if (this._renderer._map === map && this._renderer._bounds) this._onTrackDrawn();
    }
  }

  remove() {
    if (this._renderer) this._renderer.off('drawn', this._onTrackDrawn, this);
    this._part();
    L.DomUtil.remove(this.canvas);
    this.map = null;
  }

  _onTrackDrawn() {
    const r = this._renderer;
    const map = this.map;
    if (!map || r._map !== map || !r._bounds) {
      this._track = null;
    } else {
      // The track canvas covers only the part of its padded view that its
      // lines are drawn on; the copy covers the whole padded view.
      const origin = map.getPixelOrigin();
      const size = r._bounds.getSize();
      const d = r._drawnBounds;
      const part = d ? d.getSize() : null;
      this._track = {
        zoom: r._zoom,
        crs: map.options.crs,
        center: r._center,
        padding: r.options.padding,
        ratio: part && part.x > 0 ? r._container.width / part.x : 0,
        width: size.x,
        height: size.y,
        dx: d ? d.min.x - r._bounds.min.x : 0,
        dy: d ? d.min.y - r._bounds.min.y : 0,
        ax: r._bounds.min.x + origin.x,
        ay: r._bounds.min.y + origin.y,
      };
    }
    this.request();
  }

  // Both pictures are taken anew once the script that changed one is done
  // (a move's end draws both).
  request() {
    if (this._queued) return;
    this._queued = true;
    queueMicrotask(() => {
      this._queued = false;
      this.update();
    });
  }

  // Merged where nothing is shown between and both pictures are of one zoom;
  // a merged canvas whose pictures are of two zooms (the waypoints are drawn
  // a frame after a zoom's end) keeps its last copy, scaled, until then.
  update() {
    const map = this.map;
    if (!map) return;
    const want = this._wanted();
    if (want === 'wait') return;
    if (!want || !this._copy()) this._part();
  }

  // Something came between: parted at once.
  check() {
    if (this.merged && !this._between()) this._part();
  }

  _trackCanvas() {
    const r = this._renderer;
    if (!r || r._map !== this.map || !r._container || !r._container.parentElement) return null;
    const c = r._container;
    if (!c.width || !c.height || !r._layers || !Object.keys(r._layers).length) return null;
    return c;
  }

  _between() {
    const c = this._trackCanvas();
    return !!c && nothingShownBetween(this.map, c, this.markers, [this.canvas]);
  }

  _wanted() {
    const t = this._track;
    const p = this.picture();
    if (!t || !p || !this._between()) return false;
    if (p.dpr !== t.ratio) return false;
    if (this.map._animatingZoom || p.zoom !== t.zoom || p.crs !== t.crs) return this.merged ? 'wait' : false;
    return true;
  }

  // The track lines' picture, the waypoints' over it. False where the copy
  // cannot be made (a canvas of this size refused).
  _copy() {
    const track = this._trackCanvas();
    const t = this._track;
    const p = this.picture();
    const c = this.canvas;
    const W = Math.round(t.width * t.ratio);
    const H = Math.round(t.height * t.ratio);
    if (c.width !== W || c.height !== H) {
      c.width = W;
      c.height = H;
    }
    const ctx = c.width === W && c.height === H ? c.getContext('2d', CANVAS_OPTIONS) : null;
    if (!ctx) return false;
    c.style.width = t.width + 'px';
    c.style.height = t.height + 'px';
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.drawImage(track, Math.round(t.dx * t.ratio), Math.round(t.dy * t.ratio));
    ctx.drawImage(this.markers, Math.round((p.ax - t.ax) * t.ratio), Math.round((p.ay - t.ay) * t.ratio));
    // At the corner the track lines were drawn for (a view set at another
    // zoom leaves the track canvas up to a pixel off it until the next move).
    const origin = this.map.getPixelOrigin();
    L.DomUtil.setPosition(c, L.point(t.ax - origin.x, t.ay - origin.y));
    this._copied = t;
    if (!this.merged) {
      this.merged = true;
      c.style.display = '';
      track.style.opacity = '0';
      this.markers.style.display = 'none';
    }
    return true;
  }

  _part() {
    if (!this.merged) return;
    this.merged = false;
    this._copied = null;
    const c = this.canvas;
    c.style.display = 'none';
    // The copy's pixels are let go (a canvas of the padded view).
    c.width = 0;
    c.height = 0;
    const r = this._renderer;
    if (r && r._container) r._container.style.opacity = '';
    this.markers.style.display = this.picture() ? '' : 'none';
  }

  // A zoom in flight: the copy follows as the track canvas it was made from would.
  transform(center, zoom) {
    const t = this._copied;
    if (!this.merged || !t) return;
    const { offset, scale } = zoomTransform(this.map, center, zoom, t.center, t.zoom, t.padding);
    if (L.Browser.any3d) L.DomUtil.setTransform(this.canvas, offset, scale);
    else L.DomUtil.setPosition(this.canvas, offset);
  }
}
