// The waypoint canvas's pixel work on typed arrays alone: an image moved
// with the view, the strips it uncovers, blending, circles' coverage, dots
// and label pictures. A drawing of part of a canvas must give the pixels a
// whole drawing gives there, or a pan leaves seams.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  blendPixel,
  CircleCoverage,
  circleMask,
  clearBox,
  clipAdd,
  clipTouches,
  makeDotSprite,
  newClip,
  opaquePixels,
  shiftImage,
  stampDots,
  stampPicture,
  stripClip,
  TILE,
} from '../../ui/objects/waypoint-canvas/pixels.js';
import { random } from './lib/random.mjs';

function image(W, H) {
  const px = new Uint8ClampedArray(W * H * 4);
  return { px, u32: new Uint32Array(px.buffer), W, H };
}

function noise(img, seed) {
  const rnd = random(seed);
  for (let k = 0; k < img.u32.length; k++) img.u32[k] = (rnd() * 4294967296) >>> 0;
  return img;
}

// Odd sizes (not whole tiles) and shifts in every direction, of one pixel, of part of a tile and of most of the image.
const W = 53;
const H = 37;
const SHIFTS = [
  [1, 0],
  [-1, 0],
  [0, 1],
  [0, -1],
  [5, 3],
  [-7, 11],
  [17, -16],
  [-52, 36],
  [52, -36],
  [0, 0],
];

test('a shifted image holds each pixel where the shift takes it, and the strips it uncovers are all in its clip', () => {
  for (const [dx, dy] of SHIFTS) {
    const src = noise(image(W, H), 7);
    const moved = image(W, H);
    moved.u32.set(src.u32);
    shiftImage(moved.u32, W, H, dx, dy);
    const clip = stripClip(W, H, dx, dy);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const sx = x - dx;
        const sy = y - dy;
        const covered = sx >= 0 && sy >= 0 && sx < W && sy < H;
        const inClip = !!clip.mask[Math.floor(y / TILE) * clip.tw + Math.floor(x / TILE)];
        if (covered) assert.equal(moved.u32[y * W + x], src.u32[sy * W + sx], `shift ${dx},${dy}: pixel ${x},${y}`);
        else assert.ok(inClip, `shift ${dx},${dy}: uncovered pixel ${x},${y} outside the clip`);
      }
    }
    // The rectangles put into the canvas are the clip's tiles, within the image.
    const inRects = new Set();
    for (let i = 0; i < clip.rects.length; i += 4) {
      const [x0, y0, x1, y1] = clip.rects.slice(i, i + 4);
      assert.ok(
        x0 >= 0 && y0 >= 0 && x1 <= W && y1 <= H && x1 > x0 && y1 > y0,
        `shift ${dx},${dy}: rect ${x0},${y0},${x1},${y1}`
      );
      for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) inRects.add(y * W + x);
    }
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const inClip = !!clip.mask[Math.floor(y / TILE) * clip.tw + Math.floor(x / TILE)];
        assert.equal(inRects.has(y * W + x), inClip, `shift ${dx},${dy}: pixel ${x},${y} in the rects as in the mask`);
      }
    }
  }
});

test('a box touches a clip exactly when one of its pixels lies in a tile of it', () => {
  const clip = newClip(W, H);
  clipAdd(clip, 20, 3, 21, 4);
  clipAdd(clip, -5, 30, 3, 99);
  const byHand = (x0, y0, x1, y1) => {
    for (let y = Math.max(0, y0); y < Math.min(clip.th * TILE, y1); y++) {
      for (let x = Math.max(0, x0); x < Math.min(clip.tw * TILE, x1); x++)
        if (clip.mask[Math.floor(y / TILE) * clip.tw + Math.floor(x / TILE)]) return true;
    }
    return false;
  };
  const rnd = random(3);
  for (let i = 0; i < 2000; i++) {
    const x0 = Math.floor(rnd() * 80) - 20;
    const y0 = Math.floor(rnd() * 60) - 15;
    const box = [x0, y0, x0 + 1 + Math.floor(rnd() * 20), y0 + 1 + Math.floor(rnd() * 20)];
    assert.equal(clipTouches(clip, ...box), byHand(...box), `box ${box}`);
  }
});

test('blending is source-over of unpremultiplied colours over transparent, opaque and part-covered pixels', () => {
  const cases = [
    { under: [0, 0, 0, 0], over: [200, 100, 50, 0.5] },
    { under: [10, 20, 30, 255], over: [200, 100, 50, 0.25] },
    { under: [10, 20, 30, 128], over: [200, 100, 50, 0.75] },
    { under: [250, 250, 250, 40], over: [0, 0, 0, 1] },
  ];
  for (const { under, over } of cases) {
    const px = new Uint8ClampedArray(under);
    blendPixel(px, 0, ...over);
    const ua = under[3] / 255;
    const oa = over[3] + ua * (1 - over[3]);
    const want = [0, 1, 2].map((c) => (over[c] * over[3] + under[c] * ua * (1 - over[3])) / oa).concat(oa * 255);
    for (let c = 0; c < 4; c++)
      assert.ok(
        Math.abs(px[c] - want[c]) <= 1,
        `${under} under ${over}: channel ${c} ${px[c]}, want ${want[c].toFixed(1)}`
      );
  }
});

test('circles of a style cover the union of them, each pixel as the most any gives it; blending clears the coverage', () => {
  const img = image(W, H);
  const cov = new CircleCoverage(W, H, null);
  const a = circleMask(9, 1, true, true, 0.5, 0.5);
  const b = circleMask(6, 1, true, true, 0.25, 0.75);
  cov.add(a, 20, 18, false);
  cov.add(b, 27, 18, false);
  // By hand: the larger of the two masks' values at each pixel.
  const want = new Uint8Array(W * H);
  for (const [m, ix, iy] of [
    [a, 20, 18],
    [b, 27, 18],
  ]) {
    for (let k = 0; k < m.n; k++) {
      const o = (iy + m.dy[k]) * W + ix + m.dx[k];
      want[o] = Math.max(want[o], m.f[k]);
    }
  }
  assert.deepEqual([...cov.fill.subarray(0, W * H)], [...want]);
  cov.blendInto(img.px, [0, 0, W, H], [255, 0, 0, 0.5], [0, 0, 255, 1]);
  assert.ok(
    cov.fill.subarray(0, W * H).every((v) => v === 0) && cov.line.subarray(0, W * H).every((v) => v === 0),
    'coverage cleared'
  );
  // The centre is filled (red at half opacity), the rim outlined (blue).
  const at = (x, y) => [...img.px.subarray((y * W + x) * 4, (y * W + x) * 4 + 4)];
  assert.deepEqual(at(15, 18), [255, 0, 0, 128], 'inside the first circle, away from the second');
  assert.equal(at(20, 9)[2], 255, 'the outline on the rim');
  assert.deepEqual(at(0, 0), [0, 0, 0, 0], 'nothing outside the circles');
});

// A drawing with a clip writes the clip's pixels as a whole drawing does and leaves the others.
test("dots, circles and pictures drawn within a clip give the whole drawing's pixels there and touch nothing else", () => {
  const rnd = random(11);
  const n = 40;
  const xs = Int32Array.from({ length: n }, () => Math.floor(rnd() * (W + 20)) - 10);
  const ys = Int32Array.from({ length: n }, () => Math.floor(rnd() * (H + 20)) - 10);
  const sprites = [
    makeDotSprite([223, 122, 74, 1], [27, 27, 27, 1], 1),
    makeDotSprite([32, 80, 192, 1], [27, 27, 27, 1], 2),
  ];
  const dots = {
    n,
    at: Int32Array.from({ length: n }, (_, i) => i),
    ink: Int32Array.from({ length: n }, (_, i) => i % 2),
    xs,
    ys,
  };
  const picPx = noise(image(9, 6), 5).px;
  for (let k = 3; k < picPx.length; k += 8) picPx[k] = 0;
  const picture = opaquePixels(picPx, 9, 6);
  const draw = (img, clip) => {
    stampDots(img, sprites, dots, { x: 0, y: 0 }, 1, clip);
    const cov = new CircleCoverage(W, H, clip);
    cov.add(circleMask(8, 1, true, true, 0, 0), 30, 20, !clip);
    cov.blendInto(img.px, [0, 0, W, H], [0, 200, 0, 0.4], [0, 0, 0, 0.9]);
    stampPicture(img, picture, 40, 30, clip);
    stampPicture(img, picture, -3, 2, clip);
  };
  const whole = image(W, H);
  draw(whole, null);
  for (const [dx, dy] of SHIFTS.slice(0, 8)) {
    const clip = stripClip(W, H, dx, dy);
    clipAdd(clip, 25, 12, 35, 22);
    const part = noise(image(W, H), 9);
    const before = part.u32.slice();
    for (let i = 0; i < clip.rects.length; i += 4) clearBox(part.u32, W, ...clip.rects.slice(i, i + 4));
    draw(part, clip);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const o = y * W + x;
        const inClip = !!clip.mask[Math.floor(y / TILE) * clip.tw + Math.floor(x / TILE)];
        assert.equal(
          part.u32[o],
          inClip ? whole.u32[o] : before[o],
          `clip of ${dx},${dy}: pixel ${x},${y} ${inClip ? 'as the whole drawing' : 'untouched'}`
        );
      }
    }
  }
});

test('a picture keeps only its pixels that show, and stamped on nothing gives them back as they were', () => {
  const pic = noise(image(7, 5), 21).px;
  for (let k = 3; k < pic.length; k += 12) pic[k] = 0;
  const p = opaquePixels(pic, 7, 5);
  assert.equal(p.n, [...pic].filter((v, k) => k % 4 === 3 && v).length);
  const img = image(W, H);
  stampPicture(img, p, 10, 4, null);
  for (let y = 0; y < 5; y++) {
    for (let x = 0; x < 7; x++) {
      const s = [...pic.subarray((y * 7 + x) * 4, (y * 7 + x) * 4 + 4)];
      const d = [...img.px.subarray(((y + 4) * W + x + 10) * 4, ((y + 4) * W + x + 10) * 4 + 4)];
      if (s[3]) assert.deepEqual(d, s, `pixel ${x},${y}`);
      else assert.deepEqual(d, [0, 0, 0, 0], `transparent pixel ${x},${y}`);
    }
  }
});
