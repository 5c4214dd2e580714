// What the waypoint canvas's two drawings (circles, markers) share of a
// canvas: its place and size over the view, the picture it keeps from the
// last drawing, and the image its pixels are written into.
//
// A drawing's frame: {zoom, crs, dpr, w, h (the canvas's pixels), ax, ay
// (its corner in the map's pixels at this zoom), min, box (its corner and
// size in layer pixels), view ({scale, ox, oy}, see viewOf)}.

import { clearBox, littleEndian, shiftImage } from './pixels.js';

// The canvases are written as pixels and read back (label pictures): in
// memory rather than on the graphics card, where each image put or read
// costs the web view a transfer.
export const CANVAS_OPTIONS = { willReadFrequently: true };

export function cssVar(el, name, fallback) {
  const v = getComputedStyle(el).getPropertyValue(name).trim();
  return v || fallback;
}

// [r, g, b, a] of a CSS colour, through a canvas's own parsing.
const colourCache = new Map();

export function rgbaOf(ctx, css) {
  let c = colourCache.get(css);
  if (c) return c;
  c = [0, 0, 0, 1];
  const hex = /^#([0-9a-f]{6})$/i.exec(css);
  if (hex) {
    const v = parseInt(hex[1], 16);
    c = [(v >> 16) & 255, (v >> 8) & 255, v & 255, 1];
  } else {
    const saved = ctx.fillStyle;
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    const norm = String(ctx.fillStyle);
    ctx.fillStyle = saved;
    const h = /^#([0-9a-f]{6})$/i.exec(norm);
    const m = /^rgba?\(([^)]+)\)$/.exec(norm);
    if (h) {
      const v = parseInt(h[1], 16);
      c = [(v >> 16) & 255, (v >> 8) & 255, v & 255, 1];
    } else if (m) {
      const p = m[1].split(',').map(Number);
      c = [p[0] | 0, p[1] | 0, p[2] | 0, p.length > 3 ? p[3] : 1];
    }
  }
  colourCache.set(css, c);
  return c;
}

// The canvas at the view's corner, of the view's size (a new size
// allocates a new backing store and loses the picture).
export function placeCanvas(c, frame) {
  L.DomUtil.setPosition(c, frame.min);
  if (c.width !== frame.w || c.height !== frame.h) {
    c.width = frame.w;
    c.height = frame.h;
    c.style.width = frame.box.x + 'px';
    c.style.height = frame.box.y + 'px';
  }
  return c.getContext('2d', CANVAS_OPTIONS);
}

// The shift in the canvas's pixels that brings the last picture (drawn in
// the frame `kept`) to this frame, or null when it cannot be kept: another
// zoom, size, pixel ratio or projection, a shift of part of a pixel, or
// nothing of it in view.
export function keptShift(kept, f) {
  if (!kept || kept.zoom !== f.zoom || kept.crs !== f.crs || kept.dpr !== f.dpr || kept.w !== f.w || kept.h !== f.h)
    return null;
  const dx = (kept.ax - f.ax) * f.dpr;
  const dy = (kept.ay - f.ay) * f.dpr;
  if (!Number.isInteger(dx) || !Number.isInteger(dy) || Math.abs(dx) >= f.w || Math.abs(dy) >= f.h) return null;
  return { dx, dy };
}

// The canvas cleared for a whole drawing (a shifted one is put whole from
// its image), then drawn on in layer pixels.
export function startPicture(ctx, frame, shift) {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (!shift) ctx.clearRect(0, 0, frame.w, frame.h);
  ctx.setTransform(frame.dpr, 0, 0, frame.dpr, -frame.min.x * frame.dpr, -frame.min.y * frame.dpr);
}

export function canHoldImage(ctx) {
  return typeof ctx.createImageData === 'function' && typeof ctx.putImageData === 'function' && littleEndian;
}

// The image a canvas's drawing is written into, kept with the canvas:
// making one of the canvas's size costs the web view more than the dots
// themselves. It holds what the canvas shows: for a whole drawing what the
// last one covered is cleared; with a clip the image is moved as the
// canvas's picture is and only the clip is cleared. Null where the canvas
// has no image data. The canvas keeps the image (`_ovImage`) and the box of
// it that holds anything (`_ovImageRect`, null: nothing).
export function canvasImage(ctx, clip) {
  const canvas = ctx.canvas;
  if (!canvas || !canHoldImage(ctx)) return null;
  const W = canvas.width;
  const H = canvas.height;
  let img = canvas._ovImage;
  if (!img || img.width !== W || img.height !== H) {
    img = ctx.createImageData(W, H);
    if (!img || !img.data || img.data.length !== W * H * 4) return null;
    canvas._ovImage = img;
    canvas._ovImageRect = null;
  }
  const px = img.data;
  const u32 = new Uint32Array(px.buffer, px.byteOffset, W * H);
  if (clip) {
    shiftImage(u32, W, H, clip.dx, clip.dy);
    const r = clip.rects;
    for (let i = 0; i < r.length; i += 4) clearBox(u32, W, r[i], r[i + 1], r[i + 2], r[i + 3]);
    canvas._ovImageRect = [0, 0, W, H];
  } else {
    const was = canvas._ovImageRect;
    if (was) clearBox(u32, W, was[0], was[1], was[2], was[3]);
  }
  return { canvas, img, px, u32, W, H };
}

// The image into the canvas: whole after a shift (putting an image costs
// the web view far less than moving the canvas's own picture), else the
// clip's rectangles.
export function putClip(ctx, img, clip) {
  if (clip.dx || clip.dy) {
    ctx.putImageData(img, 0, 0);
    return;
  }
  const r = clip.rects;
  for (let i = 0; i < r.length; i += 4)
    ctx.putImageData(img, 0, 0, r[i], r[i + 1], r[i + 2] - r[i], r[i + 3] - r[i + 1]);
}
