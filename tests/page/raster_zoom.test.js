'use strict';
// Smooth zoom (wheel classification and the gesture controller) and the
// map view's pure helpers.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
// The smooth zoom is a head script: it runs as the classic script the build
// emits, linked to the vector core's module.
const { modulePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');
const { ROOT } = require('./lib/modules');

const zoomPage = (opts) => modulePage(['ui/orvanta-maps-core.js', 'ui/smooth-zoom.js'], opts);

test('wheel classification', async () => {
  const p = await zoomPage();
  const Z = p.OvdSmoothZoom;
  const st = {};
  const r = (ev, now) =>
    JSON.parse(JSON.stringify(Z.wheelZoomDelta(Object.assign({ deltaMode: 0, deltaY: 0 }, ev), {}, st, now)));
  assert.deepStrictEqual(r({ deltaMode: 1, deltaY: 3 }, 0), { kind: 'mouse', dz: -0.5 });
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: -100 }, 1000), { kind: 'mouse', dz: 0.5 });
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: 24 }, 2000), { kind: 'touchpad', dz: -0.2 });
  // a large whole step inside a touchpad gesture stays a touchpad step
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: 120 }, 2100), { kind: 'touchpad', dz: -1 });
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: 120 }, 2500), { kind: 'mouse', dz: -0.5 });
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: 4000 }, 5000), { kind: 'mouse', dz: -0.5 });
  assert.deepStrictEqual(r({ deltaMode: 0, deltaY: 24, ctrlKey: true }, 6000).kind, 'pinch');
  const pinch = Z.wheelZoomDelta({ deltaMode: 0, deltaY: -100 * Math.log(1.4), ctrlKey: true }, {}, {}, 0);
  assert.strictEqual(pinch.kind, 'pinch');
  assert.ok(Math.abs(pinch.dz - Math.log2(1.4)) < 1e-9);
  assert.strictEqual(Z.wheelZoomDelta({ deltaMode: 0, deltaY: 29, ctrlKey: true }, { pinchPerPx: 1 }, {}, 0).dz, -2);
  assert.strictEqual(Z.wheelZoomDelta({ deltaMode: 1, deltaY: 0 }, {}, {}, 0).dz, 0);
  // the vector core's touchpad test: a sideways move or a fraction is a touchpad, a whole step of 30 or more a wheel
  assert.strictEqual(Z.wheelZoomDelta({ deltaMode: 0, deltaX: 3, deltaY: 300 }, {}, {}, 0).kind, 'touchpad');
  assert.strictEqual(Z.wheelZoomDelta({ deltaMode: 0, deltaY: 40.5 }, {}, {}, 0).kind, 'touchpad');
  assert.strictEqual(Z.wheelZoomDelta({ deltaMode: 0, deltaY: 40 }, {}, {}, 0).kind, 'mouse');
});

// A map stand-in: linear projection, records events and moves.
function fakeMap(zoom) {
  const handlers = {};
  const events = [];
  const listeners = {};
  const container = {
    addEventListener: (t, fn) => {
      listeners[t] = fn;
    },
    removeEventListener: (t) => {
      delete listeners[t];
    },
    getBoundingClientRect: () => ({ left: 10, top: 20 }),
    clientLeft: 0,
    clientTop: 0,
  };
  const m = {
    _zoom: zoom,
    _center: { x: 500, y: 500 },
    events,
    listeners,
    moves: 0,
    getZoom: () => m._zoom,
    getMinZoom: () => 1,
    getMaxZoom: () => 22,
    getContainer: () => container,
    getSize: () => ({ x: 800, y: 600 }),
    project: (ll, z) => ({ x: ll.lng * 2 ** z, y: ll.lat * 2 ** z }),
    unproject: (pt, z) => ({ lat: pt.y / 2 ** z, lng: pt.x / 2 ** z }),
    containerPointToLatLng: (pt) => ({ lat: (pt.y - 300) / 2 ** m._zoom, lng: (pt.x - 400) / 2 ** m._zoom }),
    mouseEventToContainerPoint: (ev) => ({ x: ev.clientX, y: ev.clientY }),
    _move: (center, z) => {
      m._zoom = z;
      m.moves++;
    },
    _stop: () => {},
    _moveEnd: () => {
      m.fire('zoomend');
      m.fire('moveend');
    },
    on: (types, fn) => types.split(' ').forEach((t) => (handlers[t] = handlers[t] || []).push(fn)),
    off: () => {},
    fire: (t) => {
      events.push(t);
      (handlers[t] || []).forEach((fn) => fn({ type: t }));
    },
    setZoomAround: (z) => {
      m.fire('movestart');
      m.fire('zoomstart');
      m._zoom = z;
      m.fire('zoomend');
      m.fire('moveend');
    },
  };
  return m;
}

async function controller(zoom) {
  const timers = fakeTimers();
  const p = await zoomPage({ timers });
  const m = fakeMap(zoom);
  const c = p.OvdSmoothZoom.attach(m);
  const run = (ms) => {
    for (let t = 0; t < ms; t += 16) {
      timers.advance(16);
      timers.flushFrames();
    }
  };
  const wheel = (ev) =>
    c.onWheel(
      Object.assign(
        {
          deltaMode: 0,
          deltaY: 0,
          clientX: 400,
          clientY: 300,
          target: null,
          preventDefault() {},
          stopPropagation() {},
        },
        ev
      )
    );
  return { timers, m, c, run, wheel };
}

test('one mouse notch zooms half a level with one start and one end', async () => {
  const { m, c, run, wheel } = await controller(10);
  wheel({ deltaMode: 1, deltaY: -3 });
  assert.strictEqual(c.isActive(), true);
  assert.strictEqual(c.target(), 10.5);
  run(1000);
  assert.strictEqual(m.getZoom(), 10.5);
  assert.strictEqual(c.isActive(), false);
  const count = (t) => m.events.filter((e) => e === t).length;
  assert.deepStrictEqual([count('movestart'), count('zoomstart'), count('zoomend'), count('moveend')], [1, 1, 1, 1]);
  assert.ok(m.moves > 2, 'the zoom glides over several frames');
});

test('ten touchpad events make one gesture; a huge step is capped at two levels', async () => {
  const { m, c, run, wheel } = await controller(8);
  for (let i = 0; i < 10; i++) {
    wheel({ deltaY: -12 });
    run(20);
  }
  run(1000);
  assert.ok(Math.abs(m.getZoom() - 9) < 1e-9);
  assert.strictEqual(m.events.filter((e) => e === 'moveend').length, 1);
  wheel({ deltaY: -12 });
  const before = c.target();
  wheel({ deltaY: -1e6 });
  assert.ok(Math.abs(c.target() - before - 2) < 1e-9);
});

test('a foreign move aborts the gesture with one zoom end and no own move end', async () => {
  const { m, c, run, wheel } = await controller(10);
  wheel({ deltaMode: 1, deltaY: -3 });
  run(32);
  m.setZoomAround(5);
  assert.strictEqual(c.isActive(), false);
  run(1000);
  assert.strictEqual(m.getZoom(), 5);
  assert.deepStrictEqual(
    m.events.filter((e) => e === 'zoomend' || e === 'moveend'),
    ['zoomend', 'zoomend', 'moveend']
  );
});

test('pinch: cancel keeps the zoom reached; an end without a begin still zooms', async () => {
  const a = await controller(10);
  a.c.pinch(0, 1, 410, 320);
  a.c.pinch(1, 4, 410, 320);
  assert.strictEqual(a.c.target(), 12);
  a.run(48);
  const reached = a.m.getZoom();
  assert.ok(reached > 10 && reached < 12);
  a.c.pinch(3, 4, 410, 320);
  a.run(2000);
  assert.strictEqual(a.m.getZoom(), reached);
  assert.strictEqual(a.c.isActive(), false);
  const b = await controller(10);
  b.c.pinch(2, 2, 410, 320);
  b.run(2000);
  assert.ok(Math.abs(b.m.getZoom() - 11) < 1e-9);
  assert.strictEqual(b.m.events.filter((e) => e === 'moveend').length, 1);
  b.c.pinch(1, 0, 410, 320);
  assert.strictEqual(b.c.isActive(), false, 'a scale of 0 counts as 1');
});

test('map helpers: zoom label, canvas padding, cursor coordinates, track pieces', async () => {
  const p = await import(pathToFileURL(path.join(ROOT, 'ui/raster/map-helpers.js')).href);
  assert.deepStrictEqual([12.6, 12.4, NaN, 'x', 0].map(p.formatZoomLevel), ['13', '12', '0', '0', '0']);
  assert.strictEqual(p.computeCanvasPadding(1280, 800, 1), 0.5);
  assert.ok(Math.abs(p.computeCanvasPadding(1920, 1080, 1) - 0.48) < 0.01);
  assert.strictEqual(p.computeCanvasPadding(3440, 1440, 2), 0.1);
  assert.strictEqual(p.computeCanvasPadding(undefined, undefined, undefined), 0.5);
  assert.strictEqual(p.formatStatusCoords(55.75, 37.62), "55°45.000'N  37°37.200'E");
  assert.strictEqual(p.formatStatusCoords(-0.5, -179.99999999), "0°30.000'S  180°0.000'W");
  assert.strictEqual(p.formatStatusCoords(0, 0), "0°0.000'N  0°0.000'E");
  const pts = [
    { lat: 1, lng: 1 },
    { lat: 2, lng: 2 },
    { lat: 3, lng: 3 },
  ];
  assert.strictEqual(JSON.parse(JSON.stringify(p.trackLatLngs({ points: pts, pointsData: [] }))).length, 3);
  const pieces = JSON.parse(
    JSON.stringify(p.trackLatLngs({ points: pts, pointsData: [{ seg: true }, {}, { seg: true }] }))
  );
  assert.deepStrictEqual(
    pieces.map((x) => x.length),
    [2, 1]
  );
});
