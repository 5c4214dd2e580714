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
  for (const [tol, most] of [[0.5, 2000], [2, 800], [8, 300]]) {
    const kept = simplifyRange(xy, 0, 19999, tol);
    assert.equal(kept[0], 0);
    assert.equal(kept[kept.length - 1], 19999);
    assert.ok(kept.every((v, i) => i === 0 || v > kept[i - 1]), 'in order');
    // The radial pass may shift a vertex by up to one tolerance.
    assert.ok(worstError(xy, kept) <= 2 * tol, `tolerance ${tol}: error ${worstError(xy, kept)}`);
    assert.ok(kept.length < most, `tolerance ${tol}: ${kept.length} points kept`);
  }
  assert.deepEqual(simplifyRange(xy, 5, 5, 1), [5], 'a single point');
  assert.deepEqual(simplifyRange(new Float64Array([0, 0, 0, 0, 0, 0]), 0, 2, 1), [0, 2], 'points on one spot');
});

test('chunks of a level cover every piece, share their ends and a box gets the ones it meets', async () => {
  const { buildLevel, pointsInBox, LOD_CHUNK } = await lodCalc();
  const n = 30000;
  const xy = wiggle(n);
  const pieces = [{ start: 0, end: 17999 }, { start: 18000, end: n - 1 }];
  const level = buildLevel(xy, pieces, 0.01);
  assert.ok(level.chunks.length > 4);
  assert.ok(level.chunks.every((c) => c.to - c.from + 1 <= LOD_CHUNK));
  const all = pointsInBox(level, [-Infinity, -Infinity, Infinity, Infinity]);
  assert.equal(all.length, 2, 'one run per piece, never across the gap');
  assert.equal(all[0][0], 0);
  assert.equal(all[0][all[0].length - 1], 17999);
  assert.equal(all[1][0], 18000);
  assert.equal(all[1][all[1].length - 1], n - 1);
  assert.equal(all[0].length + all[1].length, level.kept.length, 'shared ends counted once');
  // A box over the middle of the first piece: one run, within the piece, every point near the box.
  const box = [300, -30, 400, 30];
  const runs = pointsInBox(level, box);
  assert.equal(runs.length, 1);
  assert.ok(runs[0][0] > 0 && runs[0][runs[0].length - 1] < 17999);
  const inside = [];
  for (let i = 0; i < n; i++) if (xy[2 * i] >= 300 && xy[2 * i] <= 400) inside.push(i);
  const got = new Set(runs[0]);
  assert.ok(level.kept.filter((i) => inside.includes(i)).every((i) => got.has(i)), 'every kept point in the box is placed');
  assert.ok(runs[0].length < level.kept.length / 3);
  assert.deepEqual(pointsInBox(level, [1e6, 1e6, 1e6 + 1, 1e6 + 1]), []);
});

// The largest distance from a vertex of one set of parts to the nearest
// segment of the other. Vertices on the clipping bounds are left out: a
// simplified segment meets the bounds elsewhere along them, beyond the view.
function partsDistance(a, b, bounds) {
  const onEdge = (p) => Math.abs(p.x - bounds.min.x) < 1 || Math.abs(p.x - bounds.max.x) < 1 || Math.abs(p.y - bounds.min.y) < 1 || Math.abs(p.y - bounds.max.y) < 1;
  let worst = 0;
  for (const part of a) {
    for (const p of part) {
      if (onEdge(p)) continue;
      let best = Infinity;
      for (const q of b) {
        for (let k = 0; k + 1 < q.length; k++) best = Math.min(best, segDist(p.x, p.y, q[k].x, q[k].y, q[k + 1].x, q[k + 1].y));
        if (q.length === 1) best = Math.min(best, Math.hypot(p.x - q[0].x, p.y - q[0].y));
      }
      worst = Math.max(worst, best);
    }
  }
  return worst;
}

test('on the map a long line draws what a Leaflet line draws and follows new positions', async () => {
  const w = await objectsPage();
  const lodPolyline = w.$eval('lodPolyline');
  const L = w.L;
  const map = w.$eval('map');
  const pts = [];
  for (let i = 0; i < 40000; i++) pts.push(L.latLng(55.55 + (0.4 * i) / 40000, 37.3 + 0.3 * Math.sin(i / 700) * (i / 40000)));
  const renderer = L.canvas({ padding: 0.5 });
  const lod = lodPolyline(pts, { renderer, smoothFactor: 1.5 }).addTo(map);
  const plainLine = L.polyline(pts, { renderer, smoothFactor: 1.5 }).addTo(map);
  for (const [zoom, center] of [[9, [55.75, 37.5]], [13, [55.75, 37.45]], [16, pts[25000]]]) {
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
});
