'use strict';
// Levels of detail of long lines: the simplification keeps the ends and
// stays within its tolerance, chunks cover the whole line and join up, a box
// gets only the chunks it meets; and on a Leaflet map a long line draws what
// Leaflet's own line draws (the same pixels within the tolerance), follows
// new positions and places only what is near the view.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { objectsPage } = require('./objects_page');

const ROOT = path.join(__dirname, '..', '..');
let calc;
async function lodCalc() {
  if (!calc) calc = await import(path.join(ROOT, 'ui/raster/lod-line-calc.js'));
  return calc;
}

function segDist(px, py, ax, ay, bx, by) {
  const sx = bx - ax;
  const sy = by - ay;
  const l2 = sx * sx + sy * sy;
  let t = l2 > 0 ? ((px - ax) * sx + (py - ay) * sy) / l2 : 0;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - ax - t * sx, py - ay - t * sy);
}

// The farthest any point of xy[start..end] lies from the kept line.
function worstError(xy, kept) {
  let worst = 0;
  for (let k = 0; k + 1 < kept.length; k++) {
    const a = kept[k];
    const b = kept[k + 1];
    for (let i = a; i <= b; i++) {
      worst = Math.max(worst, segDist(xy[2 * i], xy[2 * i + 1], xy[2 * a], xy[2 * a + 1], xy[2 * b], xy[2 * b + 1]));
    }
  }
  return worst;
}

function wiggle(n) {
  const xy = new Float64Array(2 * n);
  for (let i = 0; i < n; i++) {
    xy[2 * i] = i * 0.05;
    xy[2 * i + 1] = 20 * Math.sin(i / 70) + ((i * 7919) % 13) * 0.01;
  }
  return xy;
}

test('simplification keeps the ends, stays within the tolerance and drops most of a dense line', async () => {
  const { simplifyRange } = await lodCalc();
  const xy = wiggle(20000);
  for (const [tol, most] of [
    [0.5, 2000],
    [2, 800],
    [8, 300],
  ]) {
    const kept = simplifyRange(xy, 0, 19999, tol);
    assert.equal(kept[0], 0);
    assert.equal(kept[kept.length - 1], 19999);
    assert.ok(
      kept.every((v, i) => i === 0 || v > kept[i - 1]),
      'in order'
    );
    // The radial pass may shift a vertex by up to one tolerance.
    assert.ok(worstError(xy, kept) <= 2 * tol, `tolerance ${tol}: error ${worstError(xy, kept)}`);
    assert.ok(kept.length < most, `tolerance ${tol}: ${kept.length} points kept`);
  }
  assert.deepEqual(simplifyRange(xy, 5, 5, 1), [5], 'a single point');
  assert.deepEqual(simplifyRange(new Float64Array([0, 0, 0, 0, 0, 0]), 0, 2, 1), [0, 2], 'points on one spot');
});

test('blocks of a level cover every piece, share their ends, stay within the tolerance and a box gets the ones it meets', async () => {
  const { lineBlocks, lineLevel, pointsInBox, LOD_BLOCK } = await lodCalc();
  const n = 30000;
  const xy = wiggle(n);
  const pieces = [
    { start: 0, end: 17999 },
    { start: 18000, end: n - 1 },
  ];
  const line = { xy, blocks: lineBlocks(xy, pieces) };
  assert.ok(line.blocks.length > 4);
  assert.ok(line.blocks.every((b) => b.end - b.start + 1 <= LOD_BLOCK));
  const level = lineLevel(line, 0.01);
  const all = pointsInBox(level, [-Infinity, -Infinity, Infinity, Infinity]);
  assert.equal(all.length, 2, 'one run per piece, never across the gap');
  assert.equal(all[0][0], 0);
  assert.equal(all[0][all[0].length - 1], 17999);
  assert.equal(all[1][0], 18000);
  assert.equal(all[1][all[1].length - 1], n - 1);
  for (const run of all) {
    assert.ok(
      run.every((v, i) => i === 0 || v > run[i - 1]),
      'shared ends counted once, in order'
    );
    assert.ok(worstError(xy, run) <= 2 * 0.01, 'each block within the tolerance');
  }
  // A box over the middle of the first piece: one run, within the piece,
  // every point near the box; only the blocks it meets are simplified.
  const fresh = lineLevel(line, 0.01);
  const box = [300, -30, 400, 30];
  const runs = pointsInBox(fresh, box);
  assert.equal(runs.length, 1);
  assert.ok(runs[0][0] > 0 && runs[0][runs[0].length - 1] < 17999);
  const inside = [];
  for (let i = 0; i < n; i++) if (xy[2 * i] >= 300 && xy[2 * i] <= 400) inside.push(i);
  const got = new Set(runs[0]);
  const keptAll = new Set(all[0]);
  assert.ok(
    inside.filter((i) => keptAll.has(i)).every((i) => got.has(i)),
    'every kept point in the box is placed'
  );
  assert.ok(runs[0].length < all[0].length / 3);
  assert.ok(fresh.kept.filter(Boolean).length < line.blocks.length / 3, 'blocks away from the box left unmade');
  assert.deepEqual(pointsInBox(fresh, [1e6, 1e6, 1e6 + 1, 1e6 + 1]), []);
});

// The largest distance from a vertex of one set of parts to the nearest
// segment of the other. Vertices on the clipping bounds are left out: a
// simplified segment meets the bounds elsewhere along them, beyond the view.
function partsDistance(a, b, bounds) {
  const onEdge = (p) =>
    Math.abs(p.x - bounds.min.x) < 1 ||
    Math.abs(p.x - bounds.max.x) < 1 ||
    Math.abs(p.y - bounds.min.y) < 1 ||
    Math.abs(p.y - bounds.max.y) < 1;
  let worst = 0;
  for (const part of a) {
    for (const p of part) {
      if (onEdge(p)) continue;
      let best = Infinity;
      for (const q of b) {
        for (let k = 0; k + 1 < q.length; k++)
          best = Math.min(best, segDist(p.x, p.y, q[k].x, q[k].y, q[k + 1].x, q[k + 1].y));
        if (q.length === 1) best = Math.min(best, Math.hypot(p.x - q[0].x, p.y - q[0].y));
      }
      worst = Math.max(worst, best);
    }
  }
  return worst;
}

// A page with its map and a track of 40000 points winding north.
async function longLinePage() {
  const w = await objectsPage();
  const L = w.L;
  const pts = [];
  for (let i = 0; i < 40000; i++)
    pts.push(L.latLng(55.55 + (0.4 * i) / 40000, 37.3 + 0.3 * Math.sin(i / 700) * (i / 40000)));
  return { w, L, map: w.$eval('map'), lodPolyline: w.$eval('lodPolyline'), pts };
}

test('on the map a long line draws what a Leaflet line draws and follows new positions', async () => {
  const { L, map, lodPolyline, pts } = await longLinePage();
  const renderer = L.canvas({ padding: 0.5 });
  const lod = lodPolyline(pts, { renderer, smoothFactor: 1.5 }).addTo(map);
  const plainLine = L.polyline(pts, { renderer, smoothFactor: 1.5 }).addTo(map);
  for (const [zoom, center] of [
    [9, [55.75, 37.5]],
    [13, [55.75, 37.45]],
    [16, pts[25000]],
  ]) {
    map.setView(center, zoom, { animate: false });
    assert.ok(lod._parts.length > 0 && plainLine._parts.length > 0, `zoom ${zoom}: something drawn`);
    const d1 = partsDistance(lod._parts, plainLine._parts, renderer._bounds);
    const d2 = partsDistance(plainLine._parts, lod._parts, renderer._bounds);
    assert.ok(d1 <= 3.5 && d2 <= 3.5, `zoom ${zoom}: ${d1.toFixed(2)} / ${d2.toFixed(2)} px apart`);
    const placed = lod._rings.reduce((a, r) => a + r.length, 0);
    assert.ok(placed < pts.length / 4, `zoom ${zoom}: ${placed} points placed`);
  }
  assert.equal(lod.getLatLngs().length, pts.length, 'its positions are the given ones');
  assert.ok(lod.getBounds().equals(plainLine.getBounds()));
  // New positions: the old levels are gone.
  map.setView([55.75, 37.5], 11, { animate: false });
  const moved = pts.map((p) => L.latLng(p.lat, p.lng + 0.05));
  lod.setLatLngs(moved);
  plainLine.setLatLngs(moved);
  assert.ok(partsDistance(lod._parts, plainLine._parts, renderer._bounds) <= 3.5);
  assert.ok(partsDistance(plainLine._parts, lod._parts, renderer._bounds) <= 3.5);
  map.removeLayer(lod);
  map.removeLayer(plainLine);
  // A line in pieces: the bounds of all of them, as a Leaflet line's.
  const pieces = [pts.slice(0, 9000), pts.slice(9000, 30000), [L.latLng(54.9, 36.8), L.latLng(54.95, 36.85)]];
  assert.ok(lodPolyline(pieces, { renderer }).getBounds().equals(L.polyline(pieces).getBounds()));
});

// A zoom step with a long line in view first simplifies what the new
// level's view meets: made in the idle time after the last move instead.
test("after a move a long line makes the levels of a zoom step in and out for their views, and a move's start stops that", async () => {
  const { w, L, map, lodPolyline, pts } = await longLinePage();
  const lod = lodPolyline(pts, { renderer: L.canvas({ padding: 0.5 }), smoothFactor: 1.5 }).addTo(map);
  // The blocks of a level made so far.
  const made = (level) => {
    const lv = lod._lod.levels.get(level);
    return lv ? lv.kept.filter(Boolean).length : 0;
  };
  map.setView([55.75, 37.45], 14, { animate: false });
  assert.deepEqual([made(13), made(15)], [0, 0], 'nothing made before the map is idle');
  w.timers.advance(1000);
  const [out, inward] = [made(13), made(15)];
  assert.ok(inward > 0 && out > inward, `made for the views a step in and out: ${inward}, ${out} blocks`);
  assert.ok(out < lod._lod.line.blocks.length, 'only what their views meet');
  map.setView([55.75, 37.45], 15, { animate: false });
  assert.equal(made(15), inward, 'the step in finds its blocks made');
  map.setView([55.75, 37.45], 13, { animate: false });
  assert.equal(made(13), out, 'the step out too');

  map.setView([55.6, 37.35], 7, { animate: false });
  map.fire('movestart');
  w.timers.advance(1000);
  assert.equal(made(8), 0, "a move's start stops it");
  map.fire('moveend');
  w.timers.advance(1000);
  assert.ok(made(8) > 0, "the next move's end starts it again");

  // More long lines share the map's one listener of a move's end and start,
  // and each gets its levels made.
  const listeners = () => [map._events.moveend.length, map._events.movestart.length].join();
  const before = listeners();
  const others = [0.01, 0.02].map((d) =>
    lodPolyline(
      pts.map((p) => L.latLng(p.lat + d, p.lng)),
      { renderer: lod.options.renderer, smoothFactor: 1.5 }
    ).addTo(map)
  );
  assert.equal(listeners(), before, 'no listener of its own for each line');
  map.setView([55.75, 37.45], 14, { animate: false });
  w.timers.advance(1000);
  for (const o of others) assert.ok(o._lod.levels.get(15).kept.some(Boolean), 'each line made its level a step in');
  for (const o of others) map.removeLayer(o);
  map.removeLayer(lod);
});

test("a long line's zoom-0 pixels are the reference system's own in every projection", async () => {
  const w = await objectsPage();
  const L = w.L;
  const zoom0Projector = w.$eval('zoom0Projector');
  const own = L.extend({}, L.CRS.EPSG3857, { latLngToPoint: (ll, z) => L.point(ll.lng * 3 + z, ll.lat * 2) });
  const probes = [
    [55.75, 37.6],
    [-33.9, 151.2],
    [0, 0],
    [89.9, -179.9],
    [-89.9, 179.9],
    [60.123456, 30.654321],
  ].map(([a, b]) => L.latLng(a, b));
  for (const [name, crs] of [
    ['EPSG3857', L.CRS.EPSG3857],
    ['EPSG3395', L.CRS.EPSG3395],
    ['EPSG4326', L.CRS.EPSG4326],
    ['Simple', L.CRS.Simple],
    ['own', own],
  ]) {
    const project = zoom0Projector(crs);
    const xy = new Float64Array(2 * probes.length);
    probes.forEach((ll, k) => project(ll, xy, k));
    probes.forEach((ll, k) => {
      const want = crs.latLngToPoint(ll, 0);
      assert.ok(
        Math.abs(xy[2 * k] - want.x) < 1e-9 && Math.abs(xy[2 * k + 1] - want.y) < 1e-9,
        `${name} ${ll}: ${xy[2 * k]},${xy[2 * k + 1]} against ${want}`
      );
    });
  }
});
