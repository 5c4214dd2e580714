/* Touchpad pinch: the native side forwards every pinch of the web view to
   the published ovdPinch; the pinch zooms the 3-D view when it is open, else the
   2-D map when the fingers are over it, else nothing. The page itself is
   never zoomed: Ctrl with the wheel and Ctrl/Meta with + = - _ 0 lose their
   default action. */

import { map, ovdSmoothZoom } from '../raster/map-view.js';
import { feature } from '../shell/features.js';
import { publish } from '../shell/services.js';

// `active` is true from the gesture's first event to its end, also while its
// target is null: a gesture that began over a window or a map control keeps
// zooming nothing when the fingers then move over the map.
export const ovdPinchState = { target: null, startZoom: 0, scale: 1, x: 0, y: 0, raf: 0, active: false };

function ovdSmoothZoomController() {
  return ovdSmoothZoom() || null;
}

function ovdMap2d() {
  return map || null;
}

function ovd3dMap() {
  const v = feature('view3d');
  return v && v._view && v._view.ml ? v._view.ml : null;
}

function ovd3dOpen() {
  const v = feature('view3d');
  return !!(v && typeof v.isOpen === 'function' && v.isOpen());
}

function ovdPinchTargetAt(x, y) {
  if (ovd3dOpen()) return '3d';
  const el = document.elementFromPoint(x, y);
  if (!el || el.closest('.leaflet-control') || el.closest('.modal-overlay')) return null;
  const m = ovdMap2d();
  const container = m && typeof m.getContainer === 'function' ? m.getContainer() : null;
  return container && container.contains(el) ? 'map' : null;
}

function ovdPinchApply() {
  const st = ovdPinchState;
  st.raf = 0;
  const dz = Math.log2(st.scale > 0 ? st.scale : 1);
  if (st.target === '3d') {
    const ml = ovd3dMap();
    if (!ml) return;
    const rect = ml.getContainer().getBoundingClientRect();
    const around = ml.unproject([st.x - rect.left, st.y - rect.top]);
    ml.easeTo({ zoom: st.startZoom + dz, around, duration: 0 });
  } else if (st.target === 'map') {
    const m = ovdMap2d();
    if (!m) return;
    const zoom = m._limitZoom(st.startZoom + dz);
    if (zoom !== m.getZoom()) {
      const rect = m.getContainer().getBoundingClientRect();
      m.setZoomAround(L.point(st.x - rect.left, st.y - rect.top), zoom, { animate: false });
    }
  }
}

function ovdGestureHandler(phase) {
  return (e) => {
    e.preventDefault();
    ovdPinch(
      phase,
      typeof e.scale === 'number' ? e.scale : 1,
      typeof e.clientX === 'number' ? e.clientX : 0,
      typeof e.clientY === 'number' ? e.clientY : 0
    );
  };
}

function ovdIsEditableTarget(el) {
  let node = el;
  while (node && node.nodeType !== 1) node = node.parentNode;
  if (!node || !node.closest) return false;
  return !!node.closest('input, textarea, [contenteditable="true"]');
}

// Whether a key-down would zoom the page itself.
function ovdIsPageZoomKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  return ['+', '=', '-', '_', '0'].indexOf(e.key) >= 0;
}

// A touchpad pinch from the native side: phase 0 begins, 1 changes, 2 ends,
// 3 cancels; scale is relative to the start, x and y in page pixels.
export function ovdPinch(phase, scale, x, y) {
  const st = ovdPinchState;
  const fresh = phase === 0 || !st.active;
  const ending = phase === 2 || phase === 3;
  if (fresh) {
    st.active = !ending;
    st.target = ovdPinchTargetAt(x, y);
    if (st.target === '3d') {
      const ml = ovd3dMap();
      st.startZoom = ml ? ml.getZoom() : 0;
    } else {
      const m = ovdMap2d();
      st.startZoom = m ? m.getZoom() : 0;
    }
    st.x = x;
    st.y = y;
  }
  if (ending) st.active = false;
  if (!st.target) return;
  const smooth = ovdSmoothZoomController();
  if (st.target === 'map' && smooth) {
    smooth.pinch(fresh ? 0 : phase, scale, x, y);
    if (fresh && (phase === 2 || phase === 3)) smooth.pinch(phase, scale, x, y);
    if (phase === 2 || phase === 3) st.target = null;
    return;
  }
  const s = Number(scale);
  st.scale = s && !Number.isNaN(s) ? s : 1;
  if (phase === 2 || phase === 3) {
    if (st.raf) window.cancelAnimationFrame(st.raf);
    st.raf = 0;
    if (phase === 2) ovdPinchApply();
    st.target = null;
    st.raf = 0;
    return;
  }
  if (!st.raf) st.raf = window.requestAnimationFrame(ovdPinchApply);
}

export function initPinch() {
  // The native pinch bridge calls this by name.
  publish({ ovdPinch });

  document.addEventListener('gesturestart', ovdGestureHandler(0), { passive: false });
  document.addEventListener('gesturechange', ovdGestureHandler(1), { passive: false });
  document.addEventListener('gestureend', ovdGestureHandler(2), { passive: false });
  document.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { capture: true, passive: false }
  );
  document.addEventListener(
    'keydown',
    (e) => {
      if (ovdIsPageZoomKey(e) && !ovdIsEditableTarget(e.target)) e.preventDefault();
    },
    true
  );
}
