// Which waypoints in view get a label and which a plain dot, and the
// labels' pictures.
//
// A label is readable where its box holds no other waypoint's dot and no
// label drawn before it (in creation order); labelled waypoints get the
// full-size dot with their symbol. Which dot stands for a crowd, and which
// labels have room, is decided in cells fixed on the map (not on the view),
// so a view moved by a pan is laid out as before where the two overlap.

import { objSafeColor } from '../tracks-model.js';
import { waypointSymbolText } from '../waypoints-model.js';
import { opaquePixels, scratch } from './pixels.js';

// Labels and symbols are drawn where their box holds no other dot or label (cells of this size).
const LABEL_CELL = 16;
// Text is the dearest thing to draw: past this many labels a view is too busy to read anyway.
const LABEL_MAX = 400;
// Labels drawn once and kept as pictures, for the waypoints seen last.
const LABEL_CACHE_MAX = 1500;
// The radius of a labelled waypoint's dot.
export const FULL_R = 12;
// Where a label's text starts, right of the waypoint's centre.
const LABEL_X = 16;
// The label pictures are read back as pixels.
const CANVAS_OPTIONS = { willReadFrequently: true };

// A marker's dot colour: its data's colour made safe, once per value (a
// file's waypoints share a few colours; a drawing asks for every one).
const safeColours = new Map();

export function dotColour(m) {
  const d = m.wpData;
  const c = d ? d.color : undefined;
  let safe = safeColours.get(c);
  if (safe === undefined) {
    safe = objSafeColor(c, '#df7a4a');
    if (safeColours.size >= 4096) safeColours.clear();
    safeColours.set(c, safe);
  }
  return safe;
}

function labelName(m) {
  const d = m.wpData || {};
  return String(d.name === undefined || d.name === null ? '' : d.name);
}

// --- the layout ------------------------------------------------------------------------

// The markers of the last drawing, kept like the arrays of numbers.
const shownMarkers = [];

// The cells of a drawing of the view (min, box: its corner and size in
// layer pixels; view: {scale, ox, oy}, see viewOf) for `count` markers at
// most, and the arrays its layout is made in: the markers shown (shown,
// xs, ys in layer pixels), one dot per 2-pixel cell seen (dotSeen), dots
// per label cell (dots).
export function markerLayout(min, box, view, count) {
  const { scale, ox, oy } = view;
  const left = min.x - FULL_R;
  const top = min.y - FULL_R;
  const right = min.x + box.x + FULL_R;
  const bottom = min.y + box.y + FULL_R;
  // One dot per 2-pixel cell: the rest would be painted under it.
  const gx0 = (left + ox) >> 1;
  const gy0 = (top + oy) >> 1;
  const dotW = ((right + ox) >> 1) - gx0 + 1;
  const dotSeen = scratch('dotSeen', Uint8Array, dotW * (((bottom + oy) >> 1) - gy0 + 1));
  // Dots per label cell, for the labels' room.
  const baseCx = Math.floor((min.x + ox) / LABEL_CELL) - 1;
  const baseCy = Math.floor((min.y + oy) / LABEL_CELL) - 1;
  const cols = Math.floor((min.x + box.x + ox) / LABEL_CELL) - baseCx + 2;
  const rows = Math.floor((min.y + box.y + oy) / LABEL_CELL) - baseCy + 2;
  return {
    ox,
    oy,
    scale,
    left,
    top,
    right,
    bottom,
    gx0,
    gy0,
    dotW,
    dotSeen,
    baseCx,
    baseCy,
    cols,
    rows,
    dots: scratch('dots', Uint16Array, cols * rows),
    xs: scratch('xs', Int32Array, count, true),
    ys: scratch('ys', Int32Array, count, true),
    // Kept from one drawing to the next like the arrays of numbers (its
    // length is the count of this drawing; the rest is let go by `trim`).
    shown: shownMarkers,
  };
}

// The shown markers past the n of this drawing let go.
export function trimShown(lay, n) {
  if (lay.shown.length > n) lay.shown.length = n;
}

// The loops of a drawing over every waypoint in view are functions of
// their own: the script engine makes a loop fast by compiling the function
// around it, and a long function takes long enough to compile that the
// first drawing of a hundred thousand waypoints ran slowly to its end.

// The waypoints in view, one per 2-pixel cell (the rest would be painted
// under it), into lay.shown/xs/ys, counted per label cell; their count.
// cells: the grid's cells in view ({items, xs, ys} of zoom-0 places).
// While the canvas draws, every marker on the map is drawn on it but the
// one that has its element (`promoted`): the loop over all of them reads
// no marker.
export function collectShown(lay, cells, promoted) {
  const {
    ox,
    oy,
    scale,
    left,
    top,
    right,
    bottom,
    gx0,
    gy0,
    dotW,
    dotSeen,
    baseCx,
    baseCy,
    cols,
    rows,
    dots,
    xs,
    ys,
    shown,
  } = lay;
  let n = 0;
  for (let c = 0; c < cells.length; c++) {
    const { items, xs: cxs, ys: cys } = cells[c];
    for (let j = 0; j < items.length; j++) {
      const m = items[j];
      if (m === promoted) continue;
      const x = Math.round(cxs[j] * scale) - ox;
      const y = Math.round(cys[j] * scale) - oy;
      if (x < left || y < top || x > right || y > bottom) continue;
      const dk = (((y + oy) >> 1) - gy0) * dotW + (((x + ox) >> 1) - gx0);
      if (dotSeen[dk]) continue;
      dotSeen[dk] = 1;
      xs[n] = x;
      ys[n] = y;
      shown[n++] = m;
      const cx = Math.floor((x + ox) / LABEL_CELL) - baseCx;
      const cy = Math.floor((y + oy) / LABEL_CELL) - baseCy;
      if (cx >= 0 && cy >= 0 && cx < cols && cy < rows && dots[cy * cols + cx] < 65535) dots[cy * cols + cx]++;
    }
  }
  return n;
}

// Dense areas get dots only: the dots around a waypoint are counted first,
// and most of a dense area stop there. The indices of those that may have
// room, in the markers' creation order.
export function labelCandidates(lay, n) {
  const { ox, oy, baseCx, baseCy, cols, rows, dots, xs, ys, shown } = lay;
  const candidates = [];
  for (let i = 0; i < n; i++) {
    const x = xs[i];
    const y = ys[i];
    const cx0 = Math.floor((x - FULL_R + ox) / LABEL_CELL) - baseCx;
    const cy0 = Math.floor((y - FULL_R + oy) / LABEL_CELL) - baseCy;
    const cy1 = Math.floor((y + FULL_R + oy) / LABEL_CELL) - baseCy;
    const ocx = Math.floor((x + ox) / LABEL_CELL) - baseCx;
    const ocy = Math.floor((y + oy) / LABEL_CELL) - baseCy;
    const own = ocx < 0 || ocy < 0 || ocx >= cols || ocy >= rows ? -1 : ocy * cols + ocx;
    if (own >= 0 && dots[own] > 1) continue;
    let free = true;
    for (let cy = cy0; cy <= cy1 && free; cy++) {
      for (let cx = cx0; cx <= cx0 + 2; cx++) {
        const here = cx < 0 || cy < 0 || cx >= cols || cy >= rows ? 0 : dots[cy * cols + cx];
        if (here > (cy * cols + cx === own ? 1 : 0)) {
          free = false;
          break;
        }
      }
    }
    if (free) candidates.push(i);
  }
  candidates.sort((a, b) => shown[a]._ovSeq - shown[b]._ovSeq);
  return candidates;
}

// The labels that have room, in the candidates' order, marked in
// `labelled`: [{marker, x, y, i}]. Text is measured in `look.font` on ctx.
export function placeLabels(ctx, lay, candidates, look, labelled) {
  const { ox, oy, baseCx, baseCy, cols, rows, dots, xs, ys, shown } = lay;
  const dotsAt = (cx, cy) => (cx < 0 || cy < 0 || cx >= cols || cy >= rows ? 0 : dots[cy * cols + cx]);
  const taken = scratch('taken', Uint8Array, cols * rows);
  const labels = [];
  ctx.font = look.font;
  for (const i of candidates) {
    if (labels.length >= LABEL_MAX) break;
    const m = shown[i];
    const x = xs[i];
    const y = ys[i];
    const name = labelName(m);
    if (m._ovLabelName !== name || m._ovLabelFont !== look.font) {
      const mt = ctx.measureText(name);
      m._ovLabelName = name;
      m._ovLabelFont = look.font;
      m._ovLabelW = mt && mt.width > 0 ? mt.width : name.length * 7;
    }
    const cx0 = Math.floor((x - FULL_R + ox) / LABEL_CELL) - baseCx;
    const cy0 = Math.floor((y - FULL_R + oy) / LABEL_CELL) - baseCy;
    const cy1 = Math.floor((y + FULL_R + oy) / LABEL_CELL) - baseCy;
    const cx1 = Math.floor((x + LABEL_X + m._ovLabelW + ox) / LABEL_CELL) - baseCx;
    let free = true;
    for (let cy = cy0; cy <= cy1 && free; cy++) {
      for (let cx = cx0; cx <= cx1; cx++) {
        const inGrid = cx >= 0 && cy >= 0 && cx < cols && cy < rows;
        if ((inGrid && taken[cy * cols + cx]) || (cx > cx0 + 2 && dotsAt(cx, cy) > 0)) {
          free = false;
          break;
        }
      }
    }
    if (!free) continue;
    for (let cy = Math.max(0, cy0); cy <= Math.min(rows - 1, cy1); cy++) {
      for (let cx = Math.max(0, cx0); cx <= Math.min(cols - 1, cx1); cx++) taken[cy * cols + cx] = 1;
    }
    labelled[i] = 1;
    labels.push({ marker: m, x, y, i });
  }
  return labels;
}

// The plain dots (not labelled): dot k is shown[at[k]] in the colour palette[ink[k]].
export function plainDots(lay, n, labelled) {
  const { shown, xs, ys } = lay;
  const at = scratch('dotAt', Int32Array, n, true);
  const ink = scratch('dotInk', Int32Array, n, true);
  const palette = [];
  const inPalette = new Map();
  let count = 0;
  let lastColour = null;
  let lastInk = -1;
  for (let i = 0; i < n; i++) {
    if (labelled[i]) continue;
    const c = dotColour(shown[i]);
    if (c !== lastColour) {
      lastColour = c;
      lastInk = inPalette.get(c);
      if (lastInk === undefined) {
        lastInk = palette.length;
        palette.push(c);
        inPalette.set(c, lastInk);
      }
    }
    at[count] = i;
    ink[count] = lastInk;
    count++;
  }
  return { n: count, at, ink, palette, xs, ys };
}

// --- label pictures -----------------------------------------------------------------

// Text is the dearest thing a canvas draws: a labelled waypoint (full dot,
// symbol, name with its halo) is drawn once into a picture of its own, kept
// as its pixels, and copied into the canvas's image from then on, until its
// name, colour, symbol or the theme change. (Drawing small canvases onto a
// canvas costs the web view a copy each time.)
// look: {ink, halo, font, symbolFont, dpr, key}.
const labelPictures = new Map();

function labelSignature(m, look) {
  const d = m.wpData || {};
  return m._ovLabelName + '\u0000' + dotColour(m) + '\u0000' + waypointSymbolText(d.icon) + '\u0000' + look.key;
}

export function cachedLabelPicture(m, look) {
  const pic = labelPictures.get(m);
  if (!pic || pic.sig !== labelSignature(m, look)) return null;
  labelPictures.delete(m);
  labelPictures.set(m, pic);
  return pic;
}

export function forgetLabelPicture(m) {
  labelPictures.delete(m);
}

export function forgetLabelPictures() {
  labelPictures.clear();
}

// A marker's label picture, drawn now: {sig, canvas, ox, oy, w, h, pixels}
// (its dot's centre at ox, oy; pixels as opaquePixels gives them, or null
// and the canvas where they cannot be read).
export function labelPicture(m, look) {
  const d = m.wpData || {};
  const name = m._ovLabelName;
  const colour = dotColour(m);
  const symbol = waypointSymbolText(d.icon);
  const pad = 3;
  const ox = pad + FULL_R;
  const oy = pad + FULL_R;
  const w = Math.ceil(ox + LABEL_X + m._ovLabelW + pad);
  const h = 2 * oy;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w * look.dpr));
  canvas.height = Math.max(1, Math.round(h * look.dpr));
  const c = canvas.getContext('2d', CANVAS_OPTIONS);
  c.setTransform(look.dpr, 0, 0, look.dpr, 0, 0);
  c.beginPath();
  c.arc(ox, oy, FULL_R - 1, 0, Math.PI * 2);
  c.fillStyle = colour;
  c.fill();
  c.lineWidth = 2;
  c.strokeStyle = look.ink;
  c.stroke();
  c.textBaseline = 'middle';
  c.lineJoin = 'round';
  c.textAlign = 'center';
  c.fillStyle = look.ink;
  c.font = look.symbolFont;
  c.fillText(symbol, ox, oy + 0.5);
  c.font = look.font;
  c.textAlign = 'left';
  c.lineWidth = 3;
  c.strokeStyle = look.halo;
  c.strokeText(name, ox + LABEL_X, oy - 1);
  c.fillText(name, ox + LABEL_X, oy - 1);
  const pic = {
    sig: labelSignature(m, look),
    canvas,
    ox,
    oy,
    w,
    h,
    pixels: picturePixels(c, canvas.width, canvas.height),
  };
  // Its pixels are all the canvas's image needs.
  if (pic.pixels) pic.canvas = null;
  labelPictures.delete(m);
  labelPictures.set(m, pic);
  if (labelPictures.size > LABEL_CACHE_MAX) labelPictures.delete(labelPictures.keys().next().value);
  return pic;
}

// The pixels of a picture's canvas that are not transparent, or null where
// the canvas gives no image data (a context without it).
function picturePixels(c, W, H) {
  if (typeof c.getImageData !== 'function') return null;
  const img = c.getImageData(0, 0, W, H);
  if (!img || !img.data || img.data.length !== W * H * 4) return null;
  return opaquePixels(img.data, W, H);
}
