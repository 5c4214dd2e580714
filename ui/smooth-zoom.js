/* Continuous zoom for the wheel, the touchpad and the touchpad pinch.
 *
 * Leaflet zooms in discrete animated steps; with fractional zoom the map
 * should instead glide towards a target that every wheel event moves, and
 * fire its start and end events once per gesture so that listeners saving
 * the view or reloading tiles run once, not on every frame.
 */
(function (root) {
  'use strict';

  var DEFAULTS = {
    wheelPxPerZoomLevel: 120,
    mouseStep: 0.5,
    pinchPerPx: 1 / (100 * Math.LN2),
    maxEventZoom: 2,
    ease: 0.35,
    endIdleMs: 150,
    holdMs: 250,
    ignoreSelector: '.leaflet-control, .leaflet-popup'
  };
  var LINE_PX = 33;
  var PAGE_PX = 300;
  var FRAME_MS = 1000 / 60;
  var END_TOLERANCE = 0.004;

  function merged(options) {
    var o = {};
    var k;
    for (k in DEFAULTS) o[k] = DEFAULTS[k];
    if (options) for (k in options) if (options[k] !== undefined) o[k] = options[k];
    return o;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function coreLooksLikeTouchpad(ev) {
    var core = root.OrvantaMapsCore;
    if (core && typeof core.looksLikeTouchpad === 'function') {
      try {
        return !!core.looksLikeTouchpad(ev);
      } catch (_) {
        /* fall through to the plain rule */
      }
    }
    return Math.abs(Number(ev.deltaY) || 0) < 50;
  }

  // Classifies one wheel event and gives its zoom step.
  function wheelZoomDelta(ev, options, state, now) {
    var o = merged(options);
    var st = state || {};
    var mode = Number(ev.deltaMode) || 0;
    var pixelMode = mode === 0;
    var touch = pixelMode && coreLooksLikeTouchpad(ev);
    if (pixelMode && !touch && st.lastKind === 'touchpad' && now - (st.lastTime || 0) < o.holdMs) touch = true;
    st.lastKind = touch ? 'touchpad' : 'mouse';
    st.lastTime = now;
    var dy = Number(ev.deltaY) || 0;
    var pixels = dy * (mode === 1 ? LINE_PX : mode === 2 ? PAGE_PX : 1);
    if (touch && ev.ctrlKey) {
      return { kind: 'pinch', dz: clamp(-pixels * o.pinchPerPx, -o.maxEventZoom, o.maxEventZoom) };
    }
    if (touch) {
      return { kind: 'touchpad', dz: clamp(-pixels / o.wheelPxPerZoomLevel, -o.maxEventZoom, o.maxEventZoom) };
    }
    var sign = pixels > 0 ? 1 : pixels < 0 ? -1 : 0;
    return { kind: 'mouse', dz: sign === 0 ? 0 : -sign * o.mouseStep };
  }

  function attach(map, options) {
    var o = merged(options);
    var L = root.L;
    var container = map.getContainer();
    var raf = root.requestAnimationFrame
      ? function (fn) { return root.requestAnimationFrame(fn); }
      : function (fn) { return setTimeout(function () { fn(nowMs()); }, FRAME_MS); };
    var caf = root.cancelAnimationFrame
      ? function (id) { root.cancelAnimationFrame(id); }
      : function (id) { clearTimeout(id); };

    var enabled = true;
    var active = false;
    var firing = false;
    var target = map.getZoom();
    var current = target;
    var anchor = null; // {latlng, point}
    var frame = null;
    var endTimer = null;
    var lastEventTime = 0;
    var lastFrameTime = null;
    var wheelState = {};
    var pinchStart = null;

    function nowMs() {
      return root.performance && root.performance.now ? root.performance.now() : Date.now();
    }

    function limit(z) {
      var lo = map.getMinZoom();
      var hi = map.getMaxZoom();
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
      var wasActive = active;
      begin();
      var near = anchor && wasActive && Math.hypot(pt.x - anchor.point.x, pt.y - anchor.point.y) <= 1;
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
      var size = map.getSize();
      var projected = map.project(anchor.latlng, z);
      var centerPoint = point(projected.x - (anchor.point.x - size.x / 2), projected.y - (anchor.point.y - size.y / 2));
      var center = map.unproject(centerPoint, z);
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
      var tt = typeof t === 'number' ? t : nowMs();
      var dt = lastFrameTime === null ? FRAME_MS : clamp(tt - lastFrameTime, 0, 100);
      lastFrameTime = tt;
      var k = 1 - Math.pow(1 - o.ease, dt / FRAME_MS);
      var z = current + (target - current) * k;
      if (Math.abs(target - z) < END_TOLERANCE) z = target;
      current = z;
      applyZoom(z);
      if (z !== target) requestFrame();
      else scheduleEnd();
    }

    function scheduleEnd() {
      if (endTimer !== null) clearTimeout(endTimer);
      var wait = Math.max(0, lastEventTime + o.endIdleMs - nowMs());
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
      var t = ev.target;
      if (o.ignoreSelector && t && typeof t.closest === 'function' && t.closest(o.ignoreSelector)) return;
      if (ev.preventDefault) ev.preventDefault();
      if (ev.stopPropagation) ev.stopPropagation();
      var r = wheelZoomDelta(ev, o, wheelState, nowMs());
      if (!r.dz) return;
      var base = active ? target : map.getZoom();
      newTarget(base + r.dz, map.mouseEventToContainerPoint(ev), false);
    }

    function clientToContainer(x, y) {
      var rect = container.getBoundingClientRect();
      return point(x - rect.left - (container.clientLeft || 0), y - rect.top - (container.clientTop || 0));
    }

    function pinch(phase, scale, x, y) {
      if (!enabled) return;
      var pt = clientToContainer(Number(x) || 0, Number(y) || 0);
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
      var s = typeof scale === 'number' && isFinite(scale) && scale > 0 ? scale : 1;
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
      options: o
    };
  }

  root.OvdSmoothZoom = { attach: attach, wheelZoomDelta: wheelZoomDelta, DEFAULTS: DEFAULTS };
})(window);
