// The canvas-drawn markers in view: dots where they are dense, the full
// symbol and label where a label is readable (see labels.js), written as
// pixels into one image and put into the canvas at once.

import { canHoldImage, canvasImage, cssVar, keptShift, putClip, rgbaOf, startPicture } from './canvas-image.js';
import {
  cachedLabelPicture,
  collectShown,
  labelCandidates,
  labelPicture,
  markerLayout,
  placeLabels,
  plainDots,
  trimShown,
} from './labels.js';
import {
  clipAdd,
  clipTouches,
  copyUnder,
  DOT_R,
  makeDotSprite,
  scratch,
  stampDots,
  stampPicture,
  stripClip,
} from './pixels.js';
import { positions } from './positions.js';

// New label pictures a drawing makes at most (the next frame makes more).
const LABEL_NEW_MAX = 24;

// A dot's pixels per colour, outline and pixel ratio.
const dotSprites = new Map();

function dotSprite(ctx, colour, ink, dpr) {
  const key = colour + '|' + ink + '|' + dpr;
  let s = dotSprites.get(key);
  if (s) return s;
  s = makeDotSprite(rgbaOf(ctx, colour), rgbaOf(ctx, ink), dpr);
  if (dotSprites.size > 256) dotSprites.clear();
  dotSprites.set(key, s);
  return s;
}

// The look of the markers from the map's theme.
function markerLook(container, dpr) {
  const ink = cssVar(container, '--map-ink', '#1b1b1b');
  const halo = cssVar(container, '--map-halo', '#ffffff');
  const family = cssVar(container, '--font', 'sans-serif');
  const look = { ink, halo, font: '600 12px ' + family, symbolFont: '12px ' + family, dpr };
  look.key = [ink, halo, look.font, dpr].join('|');
  return look;
}

// The markers of the frame's view drawn on ctx. `promoted`: the marker
// that has its element (not drawn). With `kept` (the last drawing's
// layout) the picture is shifted and only the strips it uncovers and the
// labels that differ are drawn. `under`: the circles' image
// ({img, rect}) the picture starts from, or null. Returns what was drawn
// ({dots, labels, late: labels left for the next frame, keep: the layout
// to keep, partial}).
export function drawMarkers(ctx, frame, { kept, promoted, container, under }) {
  const { min, box, dpr } = frame;
  const look = markerLook(container, dpr);
  const { scale, ox, oy } = frame.view;
  const lay = markerLayout(min, box, frame.view, positions.markers.size);
  const { xs, ys } = lay;
  const cells = positions.markers.cellsIn(
    (lay.left + ox) / scale,
    (lay.top + oy) / scale,
    (lay.right + ox) / scale,
    (lay.bottom + oy) / scale
  );
  const nShown = collectShown(lay, cells, promoted);
  const candidates = labelCandidates(lay, nShown);
  const labelled = scratch('labelled', Uint8Array, nShown);
  const labels = placeLabels(ctx, lay, candidates, look, labelled);
  // A label drawn for the first time costs what text costs: a few dozen a
  // drawing, the rest as dots until the next frame draws them.
  let fresh = 0;
  let late = false;
  const pictures = [];
  for (const l of labels) {
    let pic = cachedLabelPicture(l.marker, look);
    if (!pic && fresh < LABEL_NEW_MAX) {
      pic = labelPicture(l.marker, look);
      fresh++;
    }
    if (pic) pictures.push(pic, l.x, l.y);
    else {
      labelled[l.i] = 0;
      late = true;
    }
  }
  const plain = plainDots(lay, nShown, labelled);
  trimShown(lay, nShown);
  const drawnLabels = labels.filter((l) => labelled[l.i]);
  // The labels as boxes on the map at this zoom (their dot inside), to find
  // those that differ from the last drawing's.
  const boxes = new Map();
  for (let i = 0; i < pictures.length; i += 3) {
    const pic = pictures[i];
    const bx = pictures[i + 1] + ox - pic.ox;
    const by = pictures[i + 2] + oy - pic.oy;
    boxes.set(drawnLabels[i / 3].marker, [bx - 1, by - 1, bx + pic.w + 1, by + pic.h + 1]);
  }
  const result = { dots: plain.n, labels: drawnLabels, late, keep: null, partial: false };
  // A picture drawn on the canvas as a canvas (no pixels of its own) is not drawn in part.
  const imageable = canHoldImage(ctx) && pictures.every((p, i) => i % 3 || p.pixels);
  const shift =
    kept && imageable && kept.look === look.key && kept.promoted === promoted ? keptShift(kept.frame, frame) : null;
  let clip = null;
  if (shift) {
    clip = stripClip(frame.w, frame.h, shift.dx, shift.dy);
    const add = (r) =>
      clipAdd(
        clip,
        Math.floor((r[0] - frame.ax) * dpr),
        Math.floor((r[1] - frame.ay) * dpr),
        Math.ceil((r[2] - frame.ax) * dpr),
        Math.ceil((r[3] - frame.ay) * dpr)
      );
    for (const [m, r] of kept.boxes) {
      const now = boxes.get(m);
      if (!now || now[0] !== r[0] || now[1] !== r[1] || now[2] !== r[2] || now[3] !== r[3]) add(r);
    }
    for (const [m, r] of boxes) if (!kept.boxes.has(m)) add(r);
    if (!clip.rects.length && !shift.dx && !shift.dy) {
      result.keep = kept;
      result.partial = true;
      return result;
    }
  }
  startPicture(ctx, frame, shift);
  if (composeImage(ctx, { dots: plain, pictures, ink: look.ink, min, dpr, clip, under })) {
    for (let i = 0; i < pictures.length; i += 3) {
      const pic = pictures[i];
      if (!pic.pixels) ctx.drawImage(pic.canvas, pictures[i + 1] - pic.ox, pictures[i + 2] - pic.oy, pic.w, pic.h);
    }
    if (imageable) result.keep = { frame, look: look.key, promoted, boxes };
    result.partial = !!clip;
  } else {
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = look.ink;
    for (let k = 0; k < plain.n; k++) {
      const x = xs[plain.at[k]];
      const y = ys[plain.at[k]];
      ctx.beginPath();
      ctx.moveTo(x + DOT_R, y);
      ctx.arc(x, y, DOT_R, 0, Math.PI * 2);
      ctx.fillStyle = plain.palette[plain.ink[k]];
      ctx.fill();
      ctx.stroke();
    }
    for (let i = 0; i < pictures.length; i += 3) {
      const pic = pictures[i];
      ctx.drawImage(pic.canvas, pictures[i + 1] - pic.ox, pictures[i + 2] - pic.oy, pic.w, pic.h);
    }
  }
  return result;
}

// The drawing written into one image of the canvas's size and put once,
// only the part it covers: dots ({n, at, ink, palette, xs, ys}: dot k at
// xs[at[k]], ys[at[k]] in the colour palette[ink[k]], outlined in `ink`)
// and pictures ([picture, x, y, …] in layer pixels), pictures over dots,
// both over the image `under` (of the same size) where one is given. With
// a clip only its pixels are written (then put whole after a shift, else
// the clip). False where the canvas has no image data.
function composeImage(ctx, { dots, pictures, ink, min, dpr, clip, under }) {
  const image = canvasImage(ctx, clip);
  if (!image) return false;
  const { canvas, img, W, H } = image;
  const mask = clip ? clip.mask : null;
  let x0 = W;
  let y0 = H;
  let x1 = 0;
  let y1 = 0;
  let below = null;
  if (under && under.img.width === W && under.img.height === H) {
    const src = new Uint32Array(under.img.data.buffer, under.img.data.byteOffset, W * H);
    below = copyUnder(image, src, clip, under.rect);
  }
  // The part of the image a picture of w×h at bx, by covers; false when none.
  const cover = (bx, by, w, h) => {
    if (bx >= W || by >= H || bx + w <= 0 || by + h <= 0) return false;
    if (bx < x0) x0 = bx;
    if (by < y0) y0 = by;
    if (bx + w > x1) x1 = bx + w;
    if (by + h > y1) y1 = by + h;
    return true;
  };
  const sprites = dots.palette.map((c) => dotSprite(ctx, c, ink, dpr));
  const box = stampDots(image, sprites, dots, min, dpr, clip);
  if (box) {
    x0 = box[0];
    y0 = box[1];
    x1 = box[2];
    y1 = box[3];
  }
  if (below) cover(below[0], below[1], below[2] - below[0], below[3] - below[1]);
  for (let i = 0; i < pictures.length; i += 3) {
    const pic = pictures[i];
    if (!pic.pixels) continue;
    const bx = Math.round((pictures[i + 1] - pic.ox - min.x) * dpr);
    const by = Math.round((pictures[i + 2] - pic.oy - min.y) * dpr);
    const pw = Math.round(pic.w * dpr);
    const ph = Math.round(pic.h * dpr);
    if (!cover(bx, by, pw, ph)) continue;
    if (mask && !clipTouches(clip, bx, by, bx + pw, by + ph)) continue;
    stampPicture(image, pic.pixels, bx, by, clip);
  }
  if (clip) {
    putClip(ctx, img, clip);
    return true;
  }
  x0 = Math.max(0, x0);
  y0 = Math.max(0, y0);
  x1 = Math.min(W, x1);
  y1 = Math.min(H, y1);
  if (x1 <= x0 || y1 <= y0) {
    canvas._ovImageRect = null;
    return true;
  }
  canvas._ovImageRect = [x0, y0, x1, y1];
  ctx.putImageData(img, 0, 0, x0, y0, x1 - x0, y1 - y0);
  return true;
}
