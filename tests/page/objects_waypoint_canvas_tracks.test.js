'use strict';
// Many waypoints over track lines: where nothing is shown between the track
// lines' canvas and the waypoint markers' canvas, one canvas shows both and
// looks as the two over each other; the track canvas stays on the page,
// unseen, and anything shown between parts them again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { objectsPage } = require('./objects_page');
const { over, pixelCanvases } = require('./lib/pixel-canvas');

let w;
let C;

test.before(async () => {
  w = await objectsPage();
  pixelCanvases(w);
  C = w.module('ui/objects/waypoint-canvas/index.js');
});

const tick = async () => {
  w.timers.advance(5);
  w.timers.flushFrames();
  await new Promise((r) => setImmediate(r));
};
const settle = async () => {
  for (let i = 0; i < 100 && w.timers.pendingFrames(); i++) await tick();
  await tick();
};

function parts() {
  const [circles, markers] = [...w.document.querySelectorAll('canvas.ovd-wp-canvas')];
  return {
    circles,
    markers,
    track: w.$eval('trackCanvasRenderer._container'),
    under: w.document.querySelector('canvas.ovd-tracks-under'),
  };
}

// What the page shows of the three canvases: merged, or each on its own.
function assertShown(label, merged) {
  const { markers, track, under } = parts();
  assert.equal(C.waypointDrawing().tracksUnder, merged, `${label}: one canvas`);
  assert.equal(track.style.opacity, merged ? '0' : '', `${label}: the track canvas unseen only while merged`);
  assert.equal(track.style.display, '', `${label}: the track canvas stays on the page for the pointer`);
  assert.equal(under.style.display, merged ? '' : 'none', `${label}: the merged canvas`);
  assert.equal(markers.style.display, merged ? 'none' : '', `${label}: the markers' canvas`);
}

// The merged canvas against the track canvas and the markers' canvas laid
// over each other where the page places them. The track canvas covers the
// part of its padded view its lines are drawn on, at that part's corner
// (a view set at another zoom leaves it part of a pixel off until the next
// move); the merged canvas covers the whole padded view.
function placed(pixels, width, height, dx, dy, W, H) {
  const out = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < height; y++) {
    const Y = y + dy;
    if (Y < 0 || Y >= H) continue;
    const x0 = Math.max(0, -dx);
    const x1 = Math.min(width, W - dx);
    if (x1 > x0) out.set(pixels.subarray((y * width + x0) * 4, (y * width + x1) * 4), (Y * W + x0 + dx) * 4);
  }
  return out;
}

function assertSamePicture(label) {
  const { markers, track, under } = parts();
  const shown = w.L.DomUtil.getPosition(track);
  const corner = w.$eval('trackCanvasRenderer._bounds.min');
  const size = w.$eval('trackCanvasRenderer._bounds.getSize()');
  const part = w.$eval('trackCanvasRenderer._drawnBounds.min');
  assert.ok(
    Math.abs(shown.x - part.x) < 1 && Math.abs(shown.y - part.y) < 1,
    `${label}: the track canvas at its part's corner`
  );
  assert.deepEqual(
    [w.L.DomUtil.getPosition(under).x, w.L.DomUtil.getPosition(under).y],
    [corner.x, corner.y],
    `${label}: at the padded view's corner`
  );
  const ratio = track.width / parseFloat(track.style.width);
  const W = Math.round(size.x * ratio);
  const H = Math.round(size.y * ratio);
  assert.deepEqual(
    [under.width, under.height, under.style.width, under.style.height],
    [W, H, size.x + 'px', size.y + 'px'],
    `${label}: of the padded view's size`
  );
  const at = w.L.DomUtil.getPosition(markers);
  const lined = placed(
    track.__pixels(),
    track.width,
    track.height,
    Math.round((part.x - corner.x) * ratio),
    Math.round((part.y - corner.y) * ratio),
    W,
    H
  );
  const shifted = placed(
    markers.__pixels(),
    markers.width,
    markers.height,
    Math.round((at.x - corner.x) * ratio),
    Math.round((at.y - corner.y) * ratio),
    W,
    H
  );
  const both = over(lined, shifted);
  const one = under.__pixels();
  let worst = 0;
  let lines = 0;
  let dots = 0;
  for (let k = 0; k < both.length; k += 4) {
    worst = Math.max(worst, Math.abs(both[k + 3] - one[k + 3]));
    if (both[k + 3] < 8) continue;
    if (lined[k + 3]) lines++;
    if (shifted[k + 3]) dots++;
    for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(both[k + c] - one[k + c]));
  }
  assert.ok(lines > 500 && dots > 1000, `${label}: track lines (${lines} pixels) and waypoints (${dots}) in view`);
  assert.ok(worst <= 2, `${label}: the one canvas differs from the two by ${worst} of 255`);
}

const zigzag = (lat, lng, n, step) =>
  JSON.stringify(Array.from({ length: n }, (_, i) => [lat + (i % 2) * step, lng + i * step]));

test('track lines under the waypoints on one canvas look as the two canvases over each other, after every change of either', async () => {
  w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
  w.$eval(`withWptTableBatch(() => {
    let s = 7;
    const rnd = () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s / 4294967296; };
    for (let i = 0; i < 900; i++) addWaypoint(L.latLng(55.73 + 0.04 * rnd(), 37.58 + 0.08 * rnd()), 'КП р' + i, { silent: true });
  })`);
  // Without point markers: those are drawn on a canvas of their own above the lines.
  w.$eval(`var __t = createTrackFromPoints(${zigzag(55.745, 37.605, 24, 0.0015)}, 'А', { pointSize: 0 })`);
  await settle();
  assert.equal(C.waypointDrawing().mass, true);
  const steps = [
    { what: 'drawn' },
    { what: 'after a pan', run: 'map.panBy([130, -70], { animate: false })' },
    { what: 'after a pan by part of the view', run: 'map.panBy([-333, 211], { animate: false })' },
    { what: 'after a zoom', run: 'map.setView([55.7502, 37.6203], 14, { animate: false })' },
    { what: 'after another zoom', run: 'map.setView([55.7495, 37.621], 15.5, { animate: false })' },
    { what: 'after a track style change', run: '__t.color = "#2050c0"; __t.width = 6; redrawTrackLine(__t)' },
    { what: 'with a highlighted line', run: '__t.line.setStyle({ weight: 9, color: "#c02050" })' },
    {
      what: 'with a track added',
      run: `var __t2 = createTrackFromPoints(${zigzag(55.748, 37.61, 18, 0.001)}, 'Б', { pointSize: 0 })`,
    },
    {
      what: 'with a waypoint changed',
      run: 'var __r = waypoints[3]; __r.wpData.color = "#30c040"; refreshWaypoint(__r)',
    },
    { what: 'with a track removed', run: 'deleteTrackObject(__t, true)' },
  ];
  for (const dpr of [1, 2]) {
    w.devicePixelRatio = dpr;
    w.L.Browser.retina = dpr > 1;
    w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
    if (dpr === 2)
      w.$eval(
        `var __t = createTrackFromPoints(${zigzag(55.745, 37.605, 24, 0.0015)}, 'А', { pointSize: 0 }); deleteTrackObject(__t2, true)`
      );
    await settle();
    for (const { what, run } of steps) {
      const label = `ratio ${dpr}, ${what}`;
      if (run) w.$eval(run);
      await settle();
      assertShown(label, true);
      assertSamePicture(label);
    }
  }
  // No track left: the waypoints' own canvas, as without tracks.
  w.$eval('deleteTrackObject(__t2, true)');
  await settle();
  assertShown('without tracks', false);
  assert.equal(parts().under.width, 0, 'the merged canvas lets its pixels go');
  w.devicePixelRatio = 1;
  w.L.Browser.retina = false;
});

// (The page parts them as soon as the element comes, through an observer of
// the panes; happy-dom's observers stop reporting once their callbacks are
// collected as garbage, so here the next drawing parts them.)
test('anything shown between the track lines and the waypoints parts the canvases; once it is gone they merge again', async () => {
  w.$eval('map.setView([55.75, 37.62], 15, { animate: false })');
  w.$eval(`var __t = createTrackFromPoints(${zigzag(55.745, 37.605, 24, 0.0015)}, 'В', { pointSize: 0 })`);
  await settle();
  assert.equal(C.waypointDrawing().mass, true);
  assertShown('at first', true);
  const cases = [
    {
      what: 'a marker (as a route point or a found place)',
      add: 'var __x = L.marker([55.7501, 37.6201]).addTo(map)',
      remove: '__x.remove()',
    },
    {
      what: 'the track points being edited',
      add: '__t.pointSize = 3; redrawTrackLine(__t)',
      remove: '__t.pointSize = 0; redrawTrackLine(__t)',
    },
    {
      what: "a line of the map's own canvas",
      add: 'var __x = L.polyline([[55.748, 37.61], [55.752, 37.63]]).addTo(map)',
      remove: '__x.remove()',
    },
    {
      what: 'circles of their own canvas',
      add: 'map.setView([55.75, 37.62], 19, { animate: false })',
      remove: 'map.setView([55.75, 37.62], 15, { animate: false })',
    },
  ];
  for (const { what, add, remove } of cases) {
    w.$eval(add);
    C.redrawWaypoints();
    await Promise.resolve();
    assertShown(`with ${what}`, false);
    await settle();
    assertShown(`with ${what}, drawn`, false);
    w.$eval(remove);
    w.$eval('map.panBy([20, 10], { animate: false })');
    await settle();
    assertShown(`without ${what}`, true);
    assertSamePicture(`without ${what}`);
  }
  // Too few waypoints for the canvas: the track canvas shows its own lines again.
  w.$eval(`deleteWaypointMarkers(waypoints.slice(0, waypoints.length - ${C.MASS_OFF - 50}))`);
  await settle();
  assert.equal(C.waypointDrawing().mass, false);
  assert.equal(
    w.document.querySelector('canvas.ovd-tracks-under'),
    null,
    'the merged canvas left the map with the waypoint canvas'
  );
  assert.equal(parts().track.style.opacity, '', 'the track canvas seen again');
});
