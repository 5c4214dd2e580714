'use strict';
// Many waypoints on the canvas: past a few hundred markers they keep their
// Leaflet objects and handlers but no element, labels are drawn only where
// they do not overlap, circles only where they are big enough to see, the
// marker under the pointer gets its element back, and a few waypoints are
// elements again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { objectsPage } = require('./objects_page');
const { over, pixelCanvases } = require('./lib/pixel-canvas');

let w;
let C;

// Every canvas records what is drawn on it.
function recordingCanvases(win) {
  win.HTMLCanvasElement.prototype.getContext = function () {
    const el = this;
    el.__log = [];
    const rec =
      (op) =>
      (...a) =>
        el.__log.push([op, ...a]);
    return new Proxy(
      {},
      {
        get: (t, k) => {
          if (k in t) return t[k];
          if (k === 'measureText') return (s) => ({ width: String(s).length * 7 });
          if (k === 'fillText' || k === 'arc' || k === 'drawImage') return rec(k);
          if (k === 'clearLog')
            return () => {
              el.__log = [];
            };
          return () => {};
        },
        set: (t, k, v) => {
          t[k] = v;
          return true;
        },
      }
    );
  };
}

test.before(async () => {
  w = await objectsPage();
  recordingCanvases(w);
});
// A moment of the page's own clock: its timers and frames due by then run.
const tick = async () => {
  w.timers.advance(5);
  w.timers.flushFrames();
  await new Promise((r) => setImmediate(r));
};

// Until no frame is waiting (at most 100 of them), and one tick more.
const settle = async () => {
  for (let i = 0; i < 100 && w.timers.pendingFrames(); i++) await tick();
  await tick();
};

// The page's own waypoint canvas module.
async function ready() {
  if (!C) C = w.module('ui/objects/waypoint-canvas/index.js');
  return C;
}

function canvases() {
  return [...w.document.querySelectorAll('canvas.ovd-wp-canvas')];
}
function drawn() {
  C.redrawWaypoints();
  const [circles, markers] = canvases();
  // A label is drawn once into a picture of its own, which the canvas then stamps.
  const labels = markers.__log
    .filter((e) => e[0] === 'drawImage')
    .flatMap(([, pic, x, y]) =>
      pic.__log
        .filter((e) => e[0] === 'fillText' && /^КП /.test(e[1]))
        .map(([op, s, tx, ty]) => [op, s, x + tx, y + ty])
    );
  return { circles: circles.__log.filter((e) => e[0] === 'arc'), labels };
}

// The size of the canvas of the circles' pane renderer (its circles drawn
// by Leaflet while the waypoints are elements).
const radiusRendererSize = () =>
  w.$eval('(() => { const c = waypoints[0].wpCircle._renderer._container; return c.width + "x" + c.height; })()');

function addGrid(n, step) {
  // As a file import adds them: one table redraw at the end.
  w.$eval(
    `withWptTableBatch(() => { for (let i = 0; i < ${n}; i++) addWaypoint(L.latLng(55.745 + Math.floor(i / 30) * ${step}, 37.60 + (i % 30) * ${step}), 'КП ' + i, { silent: true }); })`
  );
}

test('a few waypoints stay elements with their labels', async () => {
  await ready();
  addGrid(20, 0.0004);
  await tick();
  assert.equal(C.waypointDrawing().mass, false);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker .ovd-wp-label').length, 20);
  assert.equal(canvases().length, 0, 'no waypoint canvas for a few waypoints');
  assert.notEqual(radiusRendererSize(), '0x0', "the circles drawn by their pane's renderer");
});

test('held for a restore, a few waypoints draw on the canvas; at the release they are elements again, their labels laid out anew', async () => {
  C.holdCanvasDrawing();
  addGrid(10, 0.0004);
  await tick();
  assert.equal(C.waypointDrawing().mass, true);
  assert.equal(C.waypointDrawing().markers, 30);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 0, 'those there before leave their elements too');
  assert.equal(canvases().length, 2);
  w.$eval(
    'window.__modeChanges = []; window.__onMode = (e) => __modeChanges.push(e.mass); map.on("waypointmodechange", __onMode)'
  );
  C.releaseCanvasDrawing();
  C.releaseCanvasDrawing();
  await tick();
  assert.equal(C.waypointDrawing().mass, false);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker .ovd-wp-label').length, 30);
  assert.equal(canvases().length, 0);
  assert.equal(
    w.$eval('map.off("waypointmodechange", __onMode), JSON.stringify(__modeChanges)'),
    '[false]',
    'told once, for the label clearance'
  );
  w.$eval(`deleteWaypointMarkers(waypoints.slice(20))`);
  await tick();
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 20);
});

test('past the threshold markers and circles draw on the canvas, labels only where they do not overlap', async () => {
  addGrid(C.MASS_ON + 100, 0.0004);
  await tick();
  const n = w.$eval('waypoints.length');
  const dense = drawn();
  assert.equal(dense.labels.length, 0, 'no label in a grid denser than a label');
  assert.equal(C.waypointDrawing().mass, true);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 0, 'no marker elements');
  assert.equal(
    w.$eval('waypoints.every((m) => map.hasLayer(m) && map.hasLayer(m.wpCircle))'),
    true,
    'still on the map for every caller'
  );
  assert.equal(radiusRendererSize(), '0x0', "the circles' pane renderer, left with nothing to draw, covers nothing");
  // Six more, apart from the dense grid and from each other.
  w.$eval(
    `for (let i = 0; i < 6; i++) addWaypoint(L.latLng(55.757, 37.605 + i * 0.006), 'КП далеко ' + i, { silent: true });`
  );
  const d = drawn();
  assert.equal(d.circles.length, n + 6, 'a circle of 30 m is drawn at zoom 15');
  assert.deepEqual(
    d.labels.map((e) => e[1]).sort(),
    Array.from({ length: 6 }, (_, i) => 'КП далеко ' + i).sort(),
    'labels only where no other dot or label is in the way'
  );
  const boxes = d.labels.map(([, s, x, y]) => [x, y - 7, x + s.length * 7, y + 7]);
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      assert.ok(
        a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1],
        `labels ${d.labels[i][1]} and ${d.labels[j][1]} overlap`
      );
    }
  }
  w.$eval('map.setView([55.75, 37.62], 10, { animate: false })');
  const far = drawn();
  assert.equal(far.circles.length, 0, 'a circle under a few pixels is not drawn');
  w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
});

test('the marker under the pointer gets its element, handlers and dragging back, and loses it when the pointer leaves', async () => {
  drawn();
  w.$eval('if (objectsLocked) toggleLock()');
  w.$eval(
    'var __m = waypoints[25]; map.fire("mousemove", { layerPoint: map.latLngToLayerPoint(__m.getLatLng()).add([3, 2]) })'
  );
  const el = w.$eval('__m.getElement()');
  assert.ok(el && el.classList.contains('ovd-wp-marker'), 'the hovered marker is an element');
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 1);
  assert.equal(el.querySelector('.ovd-wp-label').textContent, w.$eval('__m.wpData.name'));
  assert.equal(w.$eval('__m.dragging.enabled()'), true, 'draggable while the lock is open');
  w.$eval('__m.fire("click")');
  assert.ok(w.document.getElementById('wp-rename-' + w.$eval('__m.wpData.num')), 'a click opens the quick rename');
  w.$eval('__m.fire("mouseout")');
  await tick();
  assert.equal(w.$eval('__m.getElement()'), null);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, 0);
  w.$eval('toggleLock()');
});

test('the waypoint found at a place is the one there now: moved in its window, dragged, moved back by undo, deleted and put back', async () => {
  w.$eval(
    'if (objectsLocked) toggleLock(); clearUndoStack(); var __f = waypoints.find((m) => m.wpData.name === "КП далеко 2")'
  );
  // A place by its coordinates → the name of the canvas-drawn waypoint found there.
  const at = (lat, lng) =>
    w.$eval(
      `(() => { const m = OvWaypointCanvas.waypointAt(L.latLng(${lat}, ${lng})); return m ? m.wpData.name : null; })()`
    );
  const [lat, lng] = w.$eval('[__f.getLatLng().lat, __f.getLatLng().lng]');
  // Halfway to the next far waypoint, and as far again beyond it.
  const lng2 = lng + 0.003;
  const lng3 = lng + 0.009;
  assert.equal(at(lat, lng), 'КП далеко 2');
  w.$eval(
    `showWptPopup(__f); document.getElementById('wpt-prop-lat').value = '${lat}'; document.getElementById('wpt-prop-lng').value = '${lng2}'; applyWaypointProps();`
  );
  assert.equal(at(lat, lng2), 'КП далеко 2', 'found where its window put it');
  assert.equal(at(lat, lng), null, 'not where it was');
  // A drag moves the marker's element, and the marker with it, without setLatLng.
  w.$eval('map.fire("mousemove", { layerPoint: map.latLngToLayerPoint(__f.getLatLng()) })');
  assert.ok(w.$eval('__f.getElement()'), 'the hovered waypoint has its element to be dragged');
  w.$eval(
    `__f.fire("dragstart"); __f._latlng = L.latLng(${lat}, ${lng3}); __f.fire("drag"); __f.fire("dragend"); __f.fire("mouseout")`
  );
  await tick();
  assert.equal(w.$eval('__f.getElement()'), null, 'back on the canvas after the drag');
  assert.equal(at(lat, lng3), 'КП далеко 2', 'found where it was dragged');
  assert.equal(at(lat, lng2), null);
  w.$eval('undoLastAction()');
  assert.equal(at(lat, lng2), 'КП далеко 2', 'undo puts it back where the drag began');
  assert.equal(at(lat, lng3), null);
  w.$eval('deleteWaypoint(__f)');
  assert.equal(at(lat, lng2), null, 'a deleted waypoint is found nowhere');
  w.$eval('undoLastAction()');
  assert.equal(at(lat, lng2), 'КП далеко 2', 'undoing the deletion brings it back at its place');
  w.$eval('toggleLock()');
});

test('a hidden set leaves the canvas; below the lower threshold the markers are elements again', async () => {
  const setId = w.$eval('activeSetId');
  const place = w.$eval('[waypoints[30].getLatLng().lat, waypoints[30].getLatLng().lng]');
  const found = () => w.$eval(`OvWaypointCanvas.waypointAt(L.latLng(${place[0]}, ${place[1]})) !== null`);
  assert.equal(found(), true);
  w.$eval(`toggleSetVisibility(${setId})`);
  await tick();
  assert.equal(C.waypointDrawing().markers, 0);
  assert.equal(found(), false, 'a hidden waypoint is not found');
  w.$eval(`toggleSetVisibility(${setId})`);
  await tick();
  assert.equal(C.waypointDrawing().mass, true);
  w.$eval(`deleteWaypointMarkers(waypoints.slice(0, waypoints.length - ${C.MASS_OFF - 50}))`);
  await tick();
  assert.equal(C.waypointDrawing().mass, false);
  assert.equal(w.document.querySelectorAll('.ovd-wp-marker').length, C.MASS_OFF - 50);
  assert.equal(
    w.$eval('waypoints.every((m) => m.wpCircle && m.wpCircle._renderer && m.wpCircle._path !== null)'),
    true
  );
  assert.equal(canvases().length, 0, 'the waypoint canvas left the map');
});

test('a moved view keeps its picture shifted and draws what it uncovers: the same pixels as the whole view drawn anew', async () => {
  pixelCanvases(w);
  w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
  // A scatter with room for labels around a crowd of dots, over several screens.
  w.$eval(`withWptTableBatch(() => {
    let s = 11;
    const rnd = () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s / 4294967296; };
    for (let i = 0; i < 900; i++) addWaypoint(L.latLng(55.73 + 0.04 * rnd(), 37.58 + 0.08 * rnd()), 'КП р' + i, { silent: true });
    for (let i = 0; i < 300; i++) addWaypoint(L.latLng(55.7495 + 0.001 * rnd(), 37.6195 + 0.0015 * rnd()), 'КП т' + i, { silent: true });
  })`);
  await settle();
  assert.equal(C.waypointDrawing().mass, true);
  const picture = () => canvases().map((c) => Buffer.from(c.__pixels()));
  const firstDifference = (a, b, width) => {
    for (let k = 0; k < a.length; k += 4)
      if (a[k] !== b[k] || a[k + 1] !== b[k + 1] || a[k + 2] !== b[k + 2] || a[k + 3] !== b[k + 3])
        return `(${(k / 4) % width}, ${Math.floor(k / 4 / width)})`;
    return null;
  };
  // Offsets in CSS pixels, the pixel ratio, and whether the picture can be
  // kept: the canvas is 1200×840 at ratio 1, drawn in tiles of 16 of its
  // pixels (the strips' edges one pixel inside a tile, one pixel before
  // one, and on one); a shift of part of a pixel, or past the canvas, draws
  // it whole.
  const cases = [
    { d: [33, 0], dpr: 1, kept: true },
    { d: [-33, 0], dpr: 1, kept: true },
    { d: [0, 17], dpr: 1, kept: true },
    { d: [0, 9], dpr: 1, kept: true },
    { d: [-49, 41], dpr: 1, kept: true },
    { d: [0, -48], dpr: 1, kept: true },
    { d: [1, -1], dpr: 1, kept: true },
    { d: [177, -113], dpr: 1, kept: true },
    { d: [-401, 259], dpr: 1, kept: true },
    { d: [-1199, 839], dpr: 1, kept: true },
    { d: [1200, 0], dpr: 1, kept: false },
    { d: [1500, -900], dpr: 1, kept: false },
    { d: [65, -33], dpr: 2, kept: true },
    { d: [34, 18], dpr: 1.5, kept: true },
    { d: [33, 0], dpr: 1.5, kept: false },
    // A waypoint's new colour in the part kept, a labelled one deleted: drawn whole.
    {
      d: [40, 30],
      dpr: 1,
      kept: false,
      change:
        'var __r = waypoints.find((m) => m.wpData.name === "КП т7"); __r.wpData.color = "#2050c0"; refreshWaypoint(__r);',
    },
    { d: [-20, 10], dpr: 1, kept: false, change: 'deleteWaypoint(OvWaypointCanvas.waypointDrawing().labels[0])' },
  ];
  // With a marker element between the two panes each has its canvas; without, the markers' canvas holds both.
  for (const split of [true, false]) {
    if (split) w.$eval('var __between = L.marker([55.76, 37.66]).addTo(map)');
    else w.$eval('__between.remove()');
    for (const { d, dpr, kept, change } of cases) {
      const label = `${split ? 'two canvases' : 'one canvas'}: offset ${d} at pixel ratio ${dpr}${change ? ' after a change' : ''}`;
      w.devicePixelRatio = dpr;
      w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
      C.redrawWaypoints();
      await settle();
      assert.equal(C.waypointDrawing().merged, !split, label);
      if (change) w.$eval(change);
      w.$eval(`map.panBy([${d[0]}, ${d[1]}], { animate: false })`);
      assert.deepEqual({ ...C.waypointDrawing().inPart }, { circles: kept, markers: kept }, label);
      await settle();
      assert.ok(
        C.waypointDrawing().dots > 0 && C.waypointDrawing().labels.length > 0,
        `${label}: dots and labels in view`
      );
      const shifted = picture();
      C.redrawWaypoints();
      await settle();
      const whole = picture();
      const width = canvases()[0].width;
      assert.equal(canvases()[0].style.display, split ? '' : 'none', `${label}: the circles' canvas shown`);
      (split ? ['circles', 'markers'] : ['markers']).forEach((name) => {
        const i = name === 'circles' ? 0 : 1;
        assert.ok(
          whole[i].some((v) => v),
          `${label}: ${name} drawn`
        );
        assert.equal(firstDifference(shifted[i], whole[i], width), null, `${label}: the ${name} differ first at`);
      });
    }
  }
  w.devicePixelRatio = 1;
});

// (The page parts them as soon as the element comes, through an observer of
// the panes; happy-dom's observers stop reporting once their callbacks are
// collected as garbage, so here the next drawing parts them.)
test('circles and markers on one canvas look as the two canvases over each other; anything shown between parts them', async () => {
  for (const dpr of [1, 2]) {
    w.devicePixelRatio = dpr;
    w.$eval('map.setView([55.75, 37.62], 16, { animate: false })');
    C.redrawWaypoints();
    await settle();
    assert.equal(C.waypointDrawing().merged, true, `ratio ${dpr}: one canvas`);
    const one = Buffer.from(canvases()[1].__pixels());
    // A marker element put in the marker pane: the circles go back to their own canvas.
    w.$eval('var __between = L.marker([55.7501, 37.6201]).addTo(map)');
    C.redrawWaypoints();
    assert.equal(C.waypointDrawing().merged, false, `ratio ${dpr}: a marker between parts the canvases`);
    const [circles, markers] = canvases();
    assert.equal(circles.style.display, '', `ratio ${dpr}: the circles' canvas shown`);
    const both = over(circles.__pixels(), markers.__pixels());
    let worst = 0;
    let covered = 0;
    for (let k = 0; k < both.length; k += 4) {
      worst = Math.max(worst, Math.abs(both[k + 3] - one[k + 3]));
      if (both[k + 3] < 8) continue;
      covered++;
      for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(both[k + c] - one[k + c]));
    }
    assert.ok(covered > 1000, `ratio ${dpr}: circles and dots in view (${covered} pixels)`);
    assert.ok(worst <= 2, `ratio ${dpr}: the one canvas differs from the two by ${worst} of 255`);
    // Gone again: one canvas from the next drawing on.
    w.$eval('__between.remove()');
    w.$eval('map.panBy([20, 10], { animate: false })');
    await settle();
    assert.equal(C.waypointDrawing().merged, true, `ratio ${dpr}: one canvas again`);
  }
  w.devicePixelRatio = 1;
});

test('a move that ends at another zoom draws the waypoints at the next frame, as a drawing made at once would', async () => {
  w.$eval('map.setView([55.75, 37.62], 16, { animate: false })');
  C.redrawWaypoints();
  await settle();
  for (const z of [15, 13]) {
    const before = Buffer.from(canvases()[1].__pixels());
    w.$eval(`map.setView([55.7502, 37.6203], ${z}, { animate: false })`);
    assert.ok(w.timers.pendingFrames() > 0, `zoom ${z}: a drawing waits for the next frame`);
    assert.ok(before.equals(Buffer.from(canvases()[1].__pixels())), `zoom ${z}: the last picture stays until then`);
    await settle();
    const next = Buffer.from(canvases()[1].__pixels());
    assert.ok(!next.equals(before), `zoom ${z}: drawn anew`);
    C.redrawWaypoints();
    assert.ok(next.equals(Buffer.from(canvases()[1].__pixels())), `zoom ${z}: the same picture as drawn at once`);
  }
  // A move at the same zoom is drawn at its end, as before.
  const shot = Buffer.from(canvases()[1].__pixels());
  w.$eval('map.panBy([40, 0], { animate: false })');
  assert.equal(C.waypointDrawing().inPart.markers, true, 'a pan draws at its end');
  assert.ok(!shot.equals(Buffer.from(canvases()[1].__pixels())));
});

test("a gesture's move keeps the picture where the map took it until the map rests, then draws what a whole drawing does", async () => {
  w.$eval('map.setView([55.75, 37.62], 16, { animate: false })');
  C.redrawWaypoints();
  await settle();
  const before = Buffer.from(canvases()[1].__pixels());
  // An animated pan, then a second one started before the map rests: nothing is drawn meanwhile.
  for (const d of [
    [60, 20],
    [-25, 35],
  ]) {
    let ended = false;
    w.$eval(
      `map.once('moveend', () => { window.__ended = true; }); window.__ended = false; map.panBy([${d[0]}, ${d[1]}], { animate: true, duration: 0.1 })`
    );
    for (let i = 0; i < 200 && !ended; i++) {
      w.timers.advance(8);
      w.timers.flushFrames();
      await new Promise((r) => setImmediate(r));
      ended = w.$eval('window.__ended');
    }
    assert.ok(ended, `the pan by ${d} ended`);
    assert.ok(
      before.equals(Buffer.from(canvases()[1].__pixels())),
      `pan by ${d}: the picture is kept while the map may move on`
    );
  }
  w.timers.advance(200);
  await settle();
  const rested = Buffer.from(canvases()[1].__pixels());
  assert.ok(!rested.equals(before), 'drawn once the map rests');
  assert.equal(C.waypointDrawing().inPart.markers, true, 'the kept picture shifted, the strips drawn');
  C.redrawWaypoints();
  assert.ok(rested.equals(Buffer.from(canvases()[1].__pixels())), 'the same pixels as the whole view drawn anew');
});
