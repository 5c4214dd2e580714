// The waypoints' proximity circles on the canvas: those big enough to see
// that reach into the view, written as pixels (paths only for the few
// large ones), each style as one path of its circles would be drawn.

import { canHoldImage, canvasImage, putClip, rgbaOf, startPicture } from './canvas-image.js';
import { latLngOf, radiusOf } from './leaflet-inside.js';
import { CIRCLE_STAMP_MAX, CircleCoverage, circleMask, clipTouches, stripClip } from './pixels.js';
import { metresPerPixel, positions } from './positions.js';

// Circles smaller than this (radius in pixels) are not drawn: a dot covers them.
export const CIRCLE_MIN_PX = 4;

function circleStyleKey(o) {
  return (
    o.color + '|' + o.fillColor + '|' + o.fillOpacity + '|' + o.opacity + '|' + o.weight + '|' + o.fill + '|' + o.stroke
  );
}

// The rings of a file share a few options objects: their keys, once each.
const ringKeys = new WeakMap();

function ringStyleKey(o) {
  let k = ringKeys.get(o);
  if (k === undefined) ringKeys.set(o, (k = circleStyleKey(o)));
  return k;
}

// The circles big enough to see that reach into the frame's view, by style
// ([{o, items: [x, y, r, …]}] in layer pixels), the styles in the order of
// their keys: a part of the canvas drawn alone blends them as the whole does.
function circlesInView(map, frame) {
  const { min, box } = frame;
  const grid = positions.circles;
  const maxPx = positions.largestCirclePx(map, min, box);
  // When even the largest is too small to see, no circle is looked at.
  if ((!grid.size && !positions.rings) || !(maxPx >= CIRCLE_MIN_PX)) return [];
  const { scale, ox, oy } = frame.view;
  const margin = maxPx + 1;
  const groups = new Map();
  const add = (o, key, radiusM, lat, x0, y0) => {
    const px = radiusM / metresPerPixel(map, lat);
    if (!(px >= CIRCLE_MIN_PX)) return;
    const x = Math.round(x0 * scale) - ox;
    const y = Math.round(y0 * scale) - oy;
    if (x < min.x - px || y < min.y - px || x > min.x + box.x + px || y > min.y + box.y + px) return;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, o, items: [] }));
    g.items.push(x, y, px);
  };
  const x0 = (min.x + ox - margin) / scale;
  const y0 = (min.y + oy - margin) / scale;
  const x1 = (min.x + box.x + ox + margin) / scale;
  const y1 = (min.y + box.y + oy + margin) / scale;
  if (grid.size) {
    grid.forEachIn(x0, y0, x1, y1, (c, x, y) => {
      if (!c._ovMass) return;
      if (c._ovStyleKey === undefined) c._ovStyleKey = circleStyleKey(c.options);
      add(c.options, c._ovStyleKey, radiusOf(c), latLngOf(c).lat, x, y);
    });
  }
  // A ring is drawn at its marker's place, as the circle made from it would be.
  if (positions.rings) {
    positions.markers.forEachIn(x0, y0, x1, y1, (m, x, y) => {
      const o = m._ovRing;
      if (o) add(o, ringStyleKey(o), o.radius, latLngOf(m).lat, x, y);
    });
  }
  return [...groups.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// The circles in view. Returns how many styles were drawn, whether the
// picture can be kept for the next move (all of it written as pixels) and
// whether only the strips of `shift` (from the last picture) were drawn.
// With `merged` the circles are only written into the image that the
// markers' canvas starts from (the caller has made sure none is too big
// for it), and this canvas is left as it was.
export function drawCircles(ctx, map, frame, shift, merged) {
  const groups = circlesInView(map, frame);
  const imageable = canHoldImage(ctx);
  const big = groups.some(({ items }) => {
    for (let i = 2; i < items.length; i += 3) if (items[i] * frame.dpr > CIRCLE_STAMP_MAX) return true;
    return false;
  });
  if (big || !imageable || !groups.length) shift = null;
  if (!merged) startPicture(ctx, frame, shift);
  // Its image is not cleared: the next drawing is whole again.
  if (!groups.length) return { count: 0, keep: false, partial: false };
  const partial = !!shift;
  const clip = partial ? stripClip(frame.w, frame.h, shift.dx, shift.dy) : null;
  const paths = stampCircles(ctx, groups, frame.min, clip, merged) || groups;
  for (const { o, items } of paths) {
    if (!items.length) continue;
    ctx.beginPath();
    for (let i = 0; i < items.length; i += 3) {
      ctx.moveTo(items[i] + items[i + 2], items[i + 1]);
      ctx.arc(items[i], items[i + 1], items[i + 2], 0, Math.PI * 2);
    }
    if (o.fill !== false) {
      ctx.globalAlpha = Number(o.fillOpacity) || 0;
      ctx.fillStyle = o.fillColor || o.color;
      ctx.fill();
    }
    if (o.stroke !== false && o.weight > 0) {
      ctx.globalAlpha = Number(o.opacity) || 0;
      ctx.strokeStyle = o.color;
      ctx.lineWidth = o.weight;
      ctx.stroke();
    }
  }
  ctx.globalAlpha = 1;
  return { count: groups.length, keep: imageable && !big, partial };
}

// The circles of each style ({o, items: [x, y, r, …]}) as the union of their
// fills and of their outlines, each with its opacity, blended into the
// canvas's image (with a clip only its pixels), which is put into the canvas
// unless `unput`. Returns the groups left to draw as paths (the large
// circles), or null where the canvas has no image data.
function stampCircles(ctx, groups, min, clip, unput) {
  const image = canvasImage(ctx, clip);
  if (!image) return null;
  const { canvas, img, px, W, H } = image;
  const dpr = W / Math.max(1, parseFloat(canvas.style.width) || W);
  const coverage = new CircleCoverage(W, H, clip);
  const mask = clip ? clip.mask : null;
  const rest = [];
  let all = null;
  for (const { o, items } of groups) {
    const big = [];
    rest.push({ o, items: big });
    const fill = o.fill !== false;
    const line = o.stroke !== false && o.weight > 0;
    const hw = line ? (o.weight * dpr) / 2 : 0;
    let gx0 = W;
    let gy0 = H;
    let gx1 = 0;
    let gy1 = 0;
    for (let i = 0; i < items.length; i += 3) {
      const R = items[i + 2] * dpr;
      if (R > CIRCLE_STAMP_MAX) {
        big.push(items[i], items[i + 1], items[i + 2]);
        continue;
      }
      const cx = (items[i] - min.x) * dpr;
      const cy = (items[i + 1] - min.y) * dpr;
      const ix = Math.floor(cx);
      const iy = Math.floor(cy);
      const cm = circleMask(R, hw, fill, line, cx - ix, cy - iy);
      const bx0 = Math.max(0, ix + cm.x0);
      const by0 = Math.max(0, iy + cm.y0);
      const bx1 = Math.min(W, ix + cm.x1);
      const by1 = Math.min(H, iy + cm.y1);
      if (bx1 <= bx0 || by1 <= by0) continue;
      if (clip && !clipTouches(clip, bx0, by0, bx1, by1)) continue;
      if (bx0 < gx0) gx0 = bx0;
      if (by0 < gy0) gy0 = by0;
      if (bx1 > gx1) gx1 = bx1;
      if (by1 > gy1) gy1 = by1;
      const whole = !mask && bx0 === ix + cm.x0 && by0 === iy + cm.y0 && bx1 === ix + cm.x1 && by1 === iy + cm.y1;
      coverage.add(cm, ix, iy, whole);
    }
    if (gx1 <= gx0) continue;
    const [fr, fg, fb, fa] = rgbaOf(ctx, o.fillColor || o.color);
    const [sr, sg, sb, sa] = rgbaOf(ctx, o.color);
    const fillA = (Number(o.fillOpacity) || 0) * fa;
    const lineA = (Number(o.opacity) || 0) * sa;
    coverage.blendInto(px, [gx0, gy0, gx1, gy1], [fr, fg, fb, fillA], [sr, sg, sb, lineA]);
    all = all
      ? [Math.min(all[0], gx0), Math.min(all[1], gy0), Math.max(all[2], gx1), Math.max(all[3], gy1)]
      : [gx0, gy0, gx1, gy1];
  }
  if (clip) {
    if (!unput) putClip(ctx, img, clip);
    return rest;
  }
  canvas._ovImageRect = all;
  if (all && !unput) ctx.putImageData(img, 0, 0, all[0], all[1], all[2] - all[0], all[3] - all[1]);
  return rest;
}
