/* Continuous zoom for the wheel, the touchpad and the touchpad pinch.
 *
 * Leaflet zooms in discrete animated steps; with fractional zoom the map
 * should instead glide towards a target that every wheel event moves, and
 * fire its start and end events once per gesture so that listeners saving
 * the view or reloading tiles run once, not on every frame.
 *
 * A head script: the build emits it as the classic smooth-zoom.js, run
 * before the page's modules (tools/bundle_page.mjs).
 */
import { looksLikeTouchpad } from './orvanta-maps-core.js';

let DEFAULTS = {
  wheelPxPerZoomLevel: 120,
  mouseStep: 0.5,
  pinchPerPx: 1 / (100 * Math.LN2),
  maxEventZoom: 2,
  ease: 0.35,
  endIdleMs: 150,
  holdMs: 250,
  ignoreSelector: '.leaflet-control, .leaflet-popup',
};
let LINE_PX = 33;
let PAGE_PX = 300;
let FRAME_MS = 1000 / 60;
let END_TOLERANCE = 0.004;

function merged(options) {
  let o = {};
  let k;
  for (k in DEFAULTS) o[k] = DEFAULTS[k];
  if (options) for (k in options) if (options[k] !== undefined) o[k] = options[k];
  return o;
}

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Classifies one wheel event and gives its zoom step.
function wheelZoomDelta(ev, options, state, now) {
  let o = merged(options);
  let st = state || {};
  let mode = Number(ev.deltaMode) || 0;
  let pixelMode = mode === 0;
  let touch = pixelMode && looksLikeTouchpad(ev);
  if (pixelMode && !touch && st.lastKind === 'touchpad' && now - (st.lastTime || 0) < o.holdMs) touch = true;
  st.lastKind = touch ? 'touchpad' : 'mouse';
  st.lastTime = now;
  let dy = Number(ev.deltaY) || 0;
  let pixels = dy * (mode === 1 ? LINE_PX : mode === 2 ? PAGE_PX : 1);
  if (touch && ev.ctrlKey) {
    return { kind: 'pinch', dz: clamp(-pixels * o.pinchPerPx, -o.maxEventZoom, o.maxEventZoom) };
  }
  if (touch) {
    return { kind: 'touchpad', dz: clamp(-pixels / o.wheelPxPerZoomLevel, -o.maxEventZoom, o.maxEventZoom) };
  }
  let sign = pixels > 0 ? 1 : pixels < 0 ? -1 : 0;
  return { kind: 'mouse', dz: sign === 0 ? 0 : -sign * o.mouseStep };
}

function attach(map, options) {
  let o = merged(options);
  let L = window.L;
  let container = map.getContainer();
  let raf = window.requestAnimationFrame
    ? function (fn) {
        return window.requestAnimationFrame(fn);
      }
    : function (fn) {
        return setTimeout(function () {
          fn(nowMs());
        }, FRAME_MS);
      };
  let caf = window.cancelAnimationFrame
    ? function (id) {
        window.cancelAnimationFrame(id);
      }
    : function (id) {
        clearTimeout(id);
      };

  let enabled = true;
  let active = false;
  let firing = false;
  let target = map.getZoom();
  let current = target;
  let anchor = null; // {latlng, point}
  let frame = null;
  let endTimer = null;
  let lastEventTime = 0;
  let lastFrameTime = null;
  let wheelState = {};
  let pinchStart = null;

  function nowMs() {
    return window.performance && window.performance.now ? window.performance.now() : Date.now();
  }

  function limit(z) {
    let lo = map.getMinZoom();
    let hi = map.getMaxZoom();
    if (!isFinite(lo)) lo = 0;
    if (!isFinite(hi)) hi = 22;
    return clamp(z, lo, hi);
  }

  function fire(fn) {
    firing = true;
    try {
      fn();
    } finally {
      firing = false;
    }
  }

  function stopFrameAndTimer() {
    if (frame !== null) caf(frame);
    frame = null;
    if (endTimer !== null) clearTimeout(endTimer);
    endTimer = null;
  }

  function begin() {
    if (active) return;
    if (typeof map._stop === 'function') map._stop();
    if (map._animatingZoom && typeof map._onZoomTransitionEnd === 'function') map._onZoomTransitionEnd();
    active = true;
    current = target = map.getZoom();
    lastFrameTime = null;
    fire(function () {
      map.fire('movestart');
      map.fire('zoomstart');
    });
  }

  function point(x, y) {
    return L && L.point ? L.point(x, y) : { x: x, y: y };
  }

  function newTarget(z, pt, keepAnchor) {
    z = limit(z);
    if (!active && Math.abs(z - map.getZoom()) < 1e-9) return;
    let wasActive = active;
    begin();
    let near = anchor && wasActive && Math.hypot(pt.x - anchor.point.x, pt.y - anchor.point.y) <= 1;
    if (anchor && (keepAnchor || near)) {
      anchor.point = pt;
    } else {
      anchor = { latlng: map.containerPointToLatLng(pt), point: pt };
    }
    target = z;
    lastEventTime = nowMs();
    if (endTimer !== null) clearTimeout(endTimer);
    endTimer = null;
    requestFrame();
  }

  function applyZoom(z) {
    let size = map.getSize();
    let projected = map.project(anchor.latlng, z);
    let centerPoint = point(projected.x - (anchor.point.x - size.x / 2), projected.y - (anchor.point.y - size.y / 2));
    let center = map.unproject(centerPoint, z);
    map._move(center, z, { pinch: true, round: false });
  }

  function requestFrame() {
    if (frame === null) frame = raf(onFrame);
  }

  function onFrame(t) {
    frame = null;
    if (!active) return;
    if (Math.abs(map.getZoom() - current) > 1e-6) {
      abort();
      return;
    }
    let tt = typeof t === 'number' ? t : nowMs();
    let dt = lastFrameTime === null ? FRAME_MS : clamp(tt - lastFrameTime, 0, 100);
    lastFrameTime = tt;
    let k = 1 - Math.pow(1 - o.ease, dt / FRAME_MS);
    let z = current + (target - current) * k;
    if (Math.abs(target - z) < END_TOLERANCE) z = target;
    current = z;
    applyZoom(z);
    if (z !== target) requestFrame();
    else scheduleEnd();
  }

  function scheduleEnd() {
    if (endTimer !== null) clearTimeout(endTimer);
    let wait = Math.max(0, lastEventTime + o.endIdleMs - nowMs());
    endTimer = setTimeout(checkEnd, wait);
  }

  function checkEnd() {
    endTimer = null;
    if (!active || frame !== null) return;
    if (pinchStart !== null) {
      endTimer = setTimeout(checkEnd, 500);
      return;
    }
    if (nowMs() - lastEventTime < o.endIdleMs - 1) {
      scheduleEnd();
      return;
    }
    finish();
  }

  function finish() {
    if (!active) {
      stopFrameAndTimer();
      return;
    }
    stopFrameAndTimer();
    active = false;
    pinchStart = null;
    fire(function () {
      map.fire('zoom');
      if (typeof map._moveEnd === 'function') map._moveEnd(true);
      else {
        map.fire('zoomend');
        map.fire('moveend');
      }
    });
  }

  function abort() {
    stopFrameAndTimer();
    pinchStart = null;
    if (!active) return;
    active = false;
    fire(function () {
      map.fire('zoomend');
    });
  }

  function onForeignStart() {
    if (!firing && active) abort();
  }
  map.on('movestart zoomstart', onForeignStart);

  function onWheel(ev) {
    if (!enabled) return;
    let t = ev.target;
    if (o.ignoreSelector && t && typeof t.closest === 'function' && t.closest(o.ignoreSelector)) return;
    if (ev.preventDefault) ev.preventDefault();
    if (ev.stopPropagation) ev.stopPropagation();
    let r = wheelZoomDelta(ev, o, wheelState, nowMs());
    if (!r.dz) return;
    let base = active ? target : map.getZoom();
    newTarget(base + r.dz, map.mouseEventToContainerPoint(ev), false);
  }

  function clientToContainer(x, y) {
    let rect = container.getBoundingClientRect();
    return point(x - rect.left - (container.clientLeft || 0), y - rect.top - (container.clientTop || 0));
  }

  function pinch(phase, scale, x, y) {
    if (!enabled) return;
    let pt = clientToContainer(Number(x) || 0, Number(y) || 0);
    if (phase === 0 || pinchStart === null) {
      pinchStart = active ? target : map.getZoom();
      anchor = { latlng: map.containerPointToLatLng(pt), point: pt };
    }
    if (phase === 3) {
      pinchStart = null;
      if (active) {
        target = current;
        lastEventTime = nowMs();
        if (frame === null) scheduleEnd();
      }
      return;
    }
    let s = typeof scale === 'number' && isFinite(scale) && scale > 0 ? scale : 1;
    newTarget(pinchStart + Math.log2(s), pt, true);
    if (phase === 2) {
      pinchStart = null;
      if (active && frame === null) scheduleEnd();
    }
  }

  container.addEventListener('wheel', onWheel, { passive: false });

  return {
    onWheel: onWheel,
    pinch: pinch,
    finish: finish,
    disable: function () {
      finish();
      enabled = false;
      container.removeEventListener('wheel', onWheel, { passive: false });
      map.off('movestart zoomstart', onForeignStart);
    },
    isActive: function () {
      return active;
    },
    target: function () {
      return active ? target : map.getZoom();
    },
    options: o,
  };
}

export const OvdSmoothZoom = { attach: attach, wheelZoomDelta: wheelZoomDelta, DEFAULTS: DEFAULTS };
window.OvdSmoothZoom = OvdSmoothZoom;
