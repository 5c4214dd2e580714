// The waypoint canvas's drawing as pixels written into typed arrays: the
// parts of a canvas drawn anew (clips), dots, circles and label pictures
// blended into an image's pixels, and the image moved with the view.
// Nothing here knows a canvas, a map or a document: an image is
// { px: Uint8ClampedArray of RGBA, u32: the same bytes as 32-bit pixels, W, H }.

export const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// The radius of a plain dot, in CSS pixels.
export const DOT_R = 5;

// Arrays of the drawing kept from one drawing to the next (cleared, or
// `dirty` to be written before being read): a drawing of a hundred thousand
// waypoints that makes them anew makes garbage the size of its points.
const scratchArrays = new Map();

export function scratch(name, Type, length, dirty) {
  let a = scratchArrays.get(name);
  if (!a || a.length < length) {
    a = new Type(Math.max(length, 16));
    scratchArrays.set(name, a);
    return a;
  }
  if (!dirty) a.fill(0, 0, length);
  return a;
}

// --- clips ------------------------------------------------------------------------

// The part of a canvas drawn anew: square tiles of its pixels, and the
// rectangles (in whole tiles) that are put into the canvas.
export const TILE = 16; // (x >> 4 in the loops)

export function newClip(W, H) {
  const tw = Math.ceil(W / TILE);
  const th = Math.ceil(H / TILE);
  return { W, H, tw, th, mask: scratch('clipMask', Uint8Array, tw * th), rects: [], dx: 0, dy: 0 };
}

// Adds the canvas pixels x0 ≤ x < x1, y0 ≤ y < y1 (rounded out to tiles).
export function clipAdd(clip, x0, y0, x1, y1) {
  const tx0 = Math.max(0, Math.floor(x0 / TILE));
  const ty0 = Math.max(0, Math.floor(y0 / TILE));
  const tx1 = Math.min(clip.tw, Math.ceil(x1 / TILE));
  const ty1 = Math.min(clip.th, Math.ceil(y1 / TILE));
  if (tx1 <= tx0 || ty1 <= ty0) return;
  for (let ty = ty0; ty < ty1; ty++) clip.mask.fill(1, ty * clip.tw + tx0, ty * clip.tw + tx1);
  clip.rects.push(tx0 * TILE, ty0 * TILE, Math.min(clip.W, tx1 * TILE), Math.min(clip.H, ty1 * TILE));
}

// Whether a box of canvas pixels reaches into the clip.
export function clipTouches(clip, x0, y0, x1, y1) {
  const tx0 = Math.max(0, Math.floor(x0 / TILE));
  const ty0 = Math.max(0, Math.floor(y0 / TILE));
  const tx1 = Math.min(clip.tw, Math.ceil(x1 / TILE));
  const ty1 = Math.min(clip.th, Math.ceil(y1 / TILE));
  for (let ty = ty0; ty < ty1; ty++) {
    for (let tx = tx0; tx < tx1; tx++) if (clip.mask[ty * clip.tw + tx]) return true;
  }
  return false;
}

// The strips that a picture of w×h shifted by dx, dy leaves uncovered.
export function stripClip(w, h, dx, dy) {
  const clip = newClip(w, h);
  clip.dx = dx;
  clip.dy = dy;
  if (dy > 0) clipAdd(clip, 0, 0, w, dy);
  if (dy < 0) clipAdd(clip, 0, h + dy, w, h);
  if (dx > 0) clipAdd(clip, 0, 0, dx, h);
  if (dx < 0) clipAdd(clip, w + dx, 0, w, h);
  return clip;
}

// --- the image ------------------------------------------------------------------------

// The image's pixels moved by dx, dy (what they uncover is left as it was:
// the strips of the clip are cleared next).
export function shiftImage(u32, W, H, dx, dy) {
  if (!dx && !dy) return;
  const sx = Math.max(0, -dx);
  const tx = Math.max(0, dx);
  const n = W - Math.abs(dx);
  if (n <= 0) return;
  // Rows are copied in the order that reads each before it is written over.
  if (dy > 0) {
    for (let y = H - 1; y >= dy; y--) u32.copyWithin(y * W + tx, (y - dy) * W + sx, (y - dy) * W + sx + n);
  } else {
    for (let y = 0; y < H + dy; y++) u32.copyWithin(y * W + tx, (y - dy) * W + sx, (y - dy) * W + sx + n);
  }
}

// The pixels x0 ≤ x < x1, y0 ≤ y < y1 made transparent.
export function clearBox(u32, W, x0, y0, x1, y1) {
  for (let y = y0; y < y1; y++) u32.fill(0, y * W + x0, y * W + x1);
}

// Source-over of one unpremultiplied pixel (colour 0-255, alpha 0-1) onto the image.
export function blendPixel(px, q, r, g, b, a) {
  const da = px[q + 3];
  if (da === 0) {
    px[q] = r;
    px[q + 1] = g;
    px[q + 2] = b;
    px[q + 3] = a * 255;
    return;
  }
  // Over an opaque pixel (most of a crowd of dots) the result is opaque.
  if (da === 255) {
    const keep = 1 - a;
    px[q] = r * a + px[q] * keep;
    px[q + 1] = g * a + px[q + 1] * keep;
    px[q + 2] = b * a + px[q + 2] * keep;
    return;
  }
  const keep = (da / 255) * (1 - a);
  const outA = a + keep;
  px[q] = (r * a + px[q] * keep) / outA;
  px[q + 1] = (g * a + px[q + 1] * keep) / outA;
  px[q + 2] = (b * a + px[q + 2] * keep) / outA;
  px[q + 3] = outA * 255;
}

// The pixels of `src` (32-bit pixels of an image of the same size) copied
// into the image: the clip's rectangles, or else the box `rect`; the box
// copied, or null.
export function copyUnder(image, src, clip, rect) {
  const { u32, W } = image;
  const copy = (rx0, ry0, rx1, ry1) => {
    for (let y = ry0; y < ry1; y++) u32.set(src.subarray(y * W + rx0, y * W + rx1), y * W + rx0);
  };
  if (clip) {
    const r = clip.rects;
    for (let i = 0; i < r.length; i += 4) copy(r[i], r[i + 1], r[i + 2], r[i + 3]);
    return null;
  }
  if (!rect) return null;
  copy(rect[0], rect[1], rect[2], rect[3]);
  return rect;
}

// --- dots ------------------------------------------------------------------------

// Thousands of small dots cost the web view far more as canvas paths (the
// outline above all) than as pixels written here: each dot is a precomputed
// coverage mask (fill and outline) blended into one image put at once.
const dotMasks = new Map();

export function dotMask(dpr) {
  let m = dotMasks.get(dpr);
  if (m) return m;
  const inner = (DOT_R - 0.75) * dpr;
  const outer = (DOT_R + 0.75) * dpr;
  const half = Math.ceil(outer) + 1;
  const size = half * 2 + 1;
  const fill = new Float32Array(size * size);
  const ring = new Float32Array(size * size);
  const S = 4;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let f = 0;
      let o = 0;
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const dx = x - half + (sx + 0.5) / S - 0.5;
          const dy = y - half + (sy + 0.5) / S - 0.5;
          const r = Math.sqrt(dx * dx + dy * dy);
          if (r <= inner) f++;
          else if (r <= outer) o++;
        }
      }
      fill[y * size + x] = f / (S * S);
      ring[y * size + x] = o / (S * S);
    }
  }
  // Only the pixels a dot covers: offsets and both coverages.
  const cover = [];
  for (let k = 0; k < size * size; k++)
    if (fill[k] > 0 || ring[k] > 0) cover.push(k % size, Math.floor(k / size), fill[k], ring[k]);
  m = { half, size, cover: Float32Array.from(cover) };
  dotMasks.set(dpr, m);
  return m;
}

// A dot of one colour as pixels: offsets in the mask, and for each either
// the whole pixel (fully covered: written as it is) or the colour and
// coverage to blend (its rim). Colours as [r, g, b, a] (0-255, alpha 0-1).
export function makeDotSprite(colour, ink, dpr) {
  const { half, cover } = dotMask(dpr);
  const [ir, ig, ib, ia] = ink;
  const [cr, cg, cb, ca] = colour;
  const n = cover.length / 4;
  const dx = new Int32Array(n);
  const dy = new Int32Array(n);
  const solid = new Uint32Array(n);
  const rgba = new Float32Array(n * 4);
  let k = 0;
  for (let j = 0; j < cover.length; j += 4) {
    const fa = cover[j + 2] * ca;
    const ra = cover[j + 3] * ia;
    const a = fa + ra;
    if (a <= 0) continue;
    // The fill and the ring never share coverage: one colour of both.
    const sr = (cr * fa + ir * ra) / a;
    const sg = (cg * fa + ig * ra) / a;
    const sb = (cb * fa + ib * ra) / a;
    dx[k] = cover[j];
    dy[k] = cover[j + 1];
    if (a >= 1) solid[k] = ((255 << 24) | (Math.round(sb) << 16) | (Math.round(sg) << 8) | Math.round(sr)) >>> 0;
    rgba[k * 4] = sr;
    rgba[k * 4 + 1] = sg;
    rgba[k * 4 + 2] = sb;
    rgba[k * 4 + 3] = Math.min(1, a);
    k++;
  }
  return { half, n: k, dx, dy, solid, rgba };
}

// The dots written into the image (with a clip, only the clip's pixels);
// the box they cover, or null. dots: {n, at, ink, xs, ys} (dot k at
// xs[at[k]], ys[at[k]] in layer pixels, drawn with sprites[ink[k]]); the
// image's corner at the layer pixel `min`, dpr of its pixels to one.
export function stampDots(image, sprites, dots, min, dpr, clip) {
  const { px, u32, W, H } = image;
  const mask = clip ? clip.mask : null;
  const tw = clip ? clip.tw : 0;
  const { at, xs, ys } = dots;
  let x0 = W;
  let y0 = H;
  let x1 = 0;
  let y1 = 0;
  for (let d = 0; d < dots.n; d++) {
    const { half, n, dx, dy, solid, rgba } = sprites[dots.ink[d]];
    const bx = Math.round((xs[at[d]] - min.x) * dpr) - half;
    const by = Math.round((ys[at[d]] - min.y) * dpr) - half;
    const size = half * 2 + 1;
    if (bx >= W || by >= H || bx + size <= 0 || by + size <= 0) continue;
    if (mask && !clipTouches(clip, bx, by, bx + size, by + size)) continue;
    if (bx < x0) x0 = bx;
    if (by < y0) y0 = by;
    if (bx + size > x1) x1 = bx + size;
    if (by + size > y1) y1 = by + size;
    const whole = bx >= 0 && by >= 0 && bx + size <= W && by + size <= H;
    for (let k = 0; k < n; k++) {
      const xx = bx + dx[k];
      const yy = by + dy[k];
      if (!whole && (xx < 0 || yy < 0 || xx >= W || yy >= H)) continue;
      if (mask && !mask[(yy >> 4) * tw + (xx >> 4)]) continue;
      const o = yy * W + xx;
      if (solid[k]) u32[o] = solid[k];
      else blendPixel(px, o * 4, rgba[k * 4], rgba[k * 4 + 1], rgba[k * 4 + 2], rgba[k * 4 + 3]);
    }
  }
  return x1 > x0 ? [x0, y0, x1, y1] : null;
}

// --- pictures ------------------------------------------------------------------------

// The pixels of a picture (RGBA bytes of W×H) that are not transparent:
// their offsets and colours.
export function opaquePixels(src, W, H) {
  let n = 0;
  for (let k = 3; k < src.length; k += 4) if (src[k]) n++;
  const dx = new Int32Array(n);
  const dy = new Int32Array(n);
  const rgba = new Uint8Array(n * 4);
  let j = 0;
  for (let k = 0; k < W * H; k++) {
    if (!src[k * 4 + 3]) continue;
    dx[j] = k % W;
    dy[j] = (k / W) | 0;
    rgba.set(src.subarray(k * 4, k * 4 + 4), j * 4);
    j++;
  }
  return { n, dx, dy, rgba };
}

// A picture's pixels ({n, dx, dy, rgba}, as opaquePixels gives them)
// written over the image with its corner at bx, by (with a clip, only the
// clip's pixels).
export function stampPicture(image, p, bx, by, clip) {
  const { px, W, H } = image;
  const mask = clip ? clip.mask : null;
  const tw = clip ? clip.tw : 0;
  const { n, dx, dy, rgba } = p;
  for (let k = 0; k < n; k++) {
    const xx = bx + dx[k];
    const yy = by + dy[k];
    if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
    if (mask && !mask[(yy >> 4) * tw + (xx >> 4)]) continue;
    const a = rgba[k * 4 + 3];
    const q = (yy * W + xx) * 4;
    if (a === 255) {
      px[q] = rgba[k * 4];
      px[q + 1] = rgba[k * 4 + 1];
      px[q + 2] = rgba[k * 4 + 2];
      px[q + 3] = 255;
    } else {
      blendPixel(px, q, rgba[k * 4], rgba[k * 4 + 1], rgba[k * 4 + 2], a / 255);
    }
  }
}

// --- circles ------------------------------------------------------------------------

// Circles up to this radius (in the canvas's pixels) are written as pixels;
// larger ones, few and costly by area, are drawn as paths.
export const CIRCLE_STAMP_MAX = 160;

// A circle's coverage as pixels around its centre's pixel (the centre at
// fx, fy inside it): the offsets it covers and its fill's and outline's
// coverage there, 0-255. Kept per radius (to 1/64 of a pixel) and outline:
// a view's circles share a few.
const circleMasks = new Map();

export function circleMask(radius, hw, fill, line, fx, fy) {
  const R = Math.round(radius * 64) / 64;
  const key = R + '|' + hw + '|' + fill + '|' + line + '|' + fx + '|' + fy;
  let m = circleMasks.get(key);
  if (m) return m;
  const ext = R + hw + 1;
  const x0 = Math.floor(fx - ext);
  const y0 = Math.floor(fy - ext);
  const x1 = Math.ceil(fx + ext);
  const y1 = Math.ceil(fy + ext);
  const dx = [];
  const dy = [];
  const f = [];
  const l = [];
  for (let y = y0; y < y1; y++) {
    const ddy = y + 0.5 - fy;
    for (let x = x0; x < x1; x++) {
      const ddx = x + 0.5 - fx;
      const d = Math.sqrt(ddx * ddx + ddy * ddy);
      let fv = 0;
      let lv = 0;
      if (fill) {
        const c = R - d + 0.5;
        if (c > 0) fv = c >= 1 ? 255 : (c * 255) | 0;
      }
      if (line) {
        const c = hw - Math.abs(d - R) + 0.5;
        if (c > 0) lv = c >= 1 ? 255 : (c * 255) | 0;
      }
      if (!fv && !lv) continue;
      dx.push(x);
      dy.push(y);
      f.push(fv);
      l.push(lv);
    }
  }
  m = {
    x0,
    y0,
    x1,
    y1,
    n: dx.length,
    dx: Int32Array.from(dx),
    dy: Int32Array.from(dy),
    f: Uint8Array.from(f),
    l: Uint8Array.from(l),
  };
  if (circleMasks.size >= 512) circleMasks.clear();
  circleMasks.set(key, m);
  return m;
}

// The circles of one style as the union of their fills and of their
// outlines, as one path of them would be drawn: each pixel's coverage is
// the largest any circle gives it, blended into the image at the end.
export class CircleCoverage {
  constructor(W, H, clip) {
    this.W = W;
    this.H = H;
    this.clip = clip;
    this.fill = scratch('circleFill', Uint8Array, W * H, true);
    this.line = scratch('circleLine', Uint8Array, W * H, true);
  }

  // One circle's mask (circleMask) with its centre's pixel at ix, iy;
  // `whole` where all of it lies in the image and no clip is given.
  add(cm, ix, iy, whole) {
    const { W, H, clip, fill: fillCover, line: lineCover } = this;
    const mask = clip ? clip.mask : null;
    const tw = clip ? clip.tw : 0;
    const { n, dx, dy, f, l } = cm;
    for (let k = 0; k < n; k++) {
      const x = ix + dx[k];
      const y = iy + dy[k];
      if (!whole && (x < 0 || y < 0 || x >= W || y >= H || (mask && !mask[(y >> 4) * tw + (x >> 4)]))) continue;
      const o = y * W + x;
      if (f[k] > fillCover[o]) fillCover[o] = f[k];
      if (l[k] > lineCover[o]) lineCover[o] = l[k];
    }
  }

  // The coverage inside box ([x0, y0, x1, y1]) blended into the image's
  // pixels, then cleared: fill and outline colours as [r, g, b, opacity].
  blendInto(px, box, fill, line) {
    const { W, fill: fillCover, line: lineCover } = this;
    const [fr, fg, fb, fillA] = fill;
    const [sr, sg, sb, lineA] = line;
    for (let y = box[1]; y < box[3]; y++) {
      for (let x = box[0]; x < box[2]; x++) {
        const o = y * W + x;
        const fc = fillCover[o];
        const lc = lineCover[o];
        if (fc) {
          blendPixel(px, o * 4, fr, fg, fb, (fillA * fc) / 255);
          fillCover[o] = 0;
        }
        if (lc) {
          blendPixel(px, o * 4, sr, sg, sb, (lineA * lc) / 255);
          lineCover[o] = 0;
        }
      }
    }
  }
}
