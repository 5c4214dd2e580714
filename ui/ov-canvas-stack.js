/* Pointer events through stacked canvas renderers.
 *
 * Several canvas renderers may share one map pane (track lines, track points,
 * the shared canvas). Only the topmost canvas receives the mouse; Leaflet
 * would hand an event that hits none of its own shapes straight to the map,
 * so a track line under the track-point canvas could never be clicked.
 * This patch lets such an event fall through to the renderer below.
 * Built against the canvas renderer internals of Leaflet 1.9.
 *
 * A head script: the build emits it as the classic script of its name, run
 * before the page's modules (tools/bundle_page.mjs).
 */

function rendererOnMap(r) {
  return !!(r && r._map);
}

// True when an interactive shape of this renderer lies under the event.
function hitsOwn(r, e) {
  if (!rendererOnMap(r)) return false;
  let point;
  try {
    point = r._map.mouseEventToLayerPoint(e);
    // eslint-disable-next-line page/no-silent-catch -- a map not yet given its view has no layer point
  } catch (_) {
    return false;
  }
  for (let order = r._drawFirst; order; order = order.next) {
    let layer = order.layer;
    if (layer && layer.options && layer.options.interactive && layer._containsPoint && layer._containsPoint(point)) {
      return true;
    }
  }
  return false;
}

// The nearest renderer whose canvas stands before this one in the pane.
function below(r) {
  let el = r && r._container;
  if (!el) return null;
  for (let sib = el.previousSibling; sib; sib = sib.previousSibling) {
    let other = sib._ovdCanvas;
    if (other && other !== r && rendererOnMap(other)) return other;
  }
  return null;
}

// Ends the hover of every renderer below r (they get no mouseout of their own).
function endHoverBelow(r, e) {
  for (let b = below(r); b; b = below(b)) {
    if (b._hoveredLayer) b._handleMouseOut(e);
  }
}

function hoveredAtOrBelow(r) {
  for (let b = r; b; b = below(b)) {
    if (b._hoveredLayer) return true;
  }
  return false;
}

function install(L) {
  if (!L || !L.Canvas || !L.Canvas.prototype) return false;
  let proto = L.Canvas.prototype;
  if (proto._ovdStack) return false;
  proto._ovdStack = true;

  let origInit = proto._initContainer;
  let origClick = proto._onClick;
  let origMove = proto._onMouseMove;
  let origOut = proto._handleMouseOut;

  proto._initContainer = function () {
    origInit.apply(this, arguments);
    if (this._container) this._container._ovdCanvas = this;
  };

  proto._onClick = function (e) {
    if (rendererOnMap(this) && !hitsOwn(this, e)) {
      let b = below(this);
      if (b) return b._onClick(e);
    }
    return origClick.call(this, e);
  };

  proto._onMouseMove = function (e) {
    let m = this._map;
    if (!m || (m.dragging && m.dragging.moving()) || m._animatingZoom) return;
    let b = hitsOwn(this, e) ? null : below(this);
    if (b) {
      if (this._hoveredLayer) origOut.call(this, e);
      b._onMouseMove(e);
      let el = this._container;
      if (el && el.classList) el.classList.toggle('leaflet-interactive', hoveredAtOrBelow(b));
      return;
    }
    endHoverBelow(this, e);
    return origMove.call(this, e);
  };

  proto._handleMouseOut = function (e) {
    let res = origOut.call(this, e);
    if (e && e.type === 'mouseout') {
      if (this._container && this._container.classList) this._container.classList.remove('leaflet-interactive');
      endHoverBelow(this, e);
    }
    return res;
  };
  return true;
}

export const OvdCanvasStack = { install: install, hitsOwn: hitsOwn, below: below };
window.OvdCanvasStack = OvdCanvasStack;
if (window.L) install(window.L);
