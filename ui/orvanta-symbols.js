// Outdoor map symbols and wetland patterns that are not in the sprite: the
// topographic themes ask for "topo-<class>" images and the page draws them
// here on a canvas when the renderer misses them. One sign system: water a
// blue circle, built structures a brown square, obstacles an orange diamond,
// terrain a grey triangle, sights a violet circle, rest places a green square,
// each a coloured shape on a white rim with a white glyph inside. Map colours,
// the same in the page's light and dark themes.

const COLOURS = {
  water: '#1E6FD9',
  built: '#7A4A24',
  hazard: '#F57C00',
  terrain: '#5F6B73',
  sight: '#7B1FA2',
  rest: '#2E7D32',
  white: '#FFFFFF',
  bog: '#1F5FA8',
  stripe: '#D84315',
};

// class of the outdoor layer → [glyph, shape, colour]; image id "topo-" + class.
export const OUTDOOR = Object.freeze({
  spring: Object.freeze(['spring', 'circle', 'water']),
  water: Object.freeze(['tap', 'circle', 'water']),
  ford: Object.freeze(['ford', 'circle', 'water']),
  shelter: Object.freeze(['hut', 'square', 'built']),
  camp_site: Object.freeze(['tent', 'square', 'rest']),
  picnic: Object.freeze(['fire', 'square', 'rest']),
  hunting_stand: Object.freeze(['stand', 'square', 'built']),
  tower: Object.freeze(['tower', 'square', 'built']),
  abandoned_place: Object.freeze(['ruin', 'square', 'terrain']),
  historic: Object.freeze(['monument', 'circle', 'sight']),
  viewpoint: Object.freeze(['eye', 'circle', 'sight']),
  barrier: Object.freeze(['barrier', 'diamond', 'hazard']),
  cave: Object.freeze(['cave', 'triangle', 'terrain']),
  rock: Object.freeze(['rock', 'triangle', 'terrain']),
  pass: Object.freeze(['pass', 'triangle', 'terrain']),
});

function makeContext(w, h) {
  let canvas;
  if (typeof OffscreenCanvas === 'function') canvas = new OffscreenCanvas(w, h);
  else if (typeof document !== 'undefined') {
    canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
  } else throw new Error('нет холста для рисования знаков');
  return canvas.getContext('2d');
}

function shapePath(ctx, shape, s, i) {
  ctx.beginPath();
  if (shape === 'circle') {
    ctx.ellipse(s / 2, s / 2, s / 2 - i, s / 2 - i, 0, 0, Math.PI * 2);
  } else if (shape === 'square') {
    const r = 0.18 * s,
      a = i,
      b = s - i;
    ctx.moveTo(a + r, a);
    ctx.arcTo(b, a, b, b, r);
    ctx.arcTo(b, b, a, b, r);
    ctx.arcTo(a, b, a, a, r);
    ctx.arcTo(a, a, b, a, r);
    ctx.closePath();
  } else if (shape === 'diamond') {
    ctx.moveTo(s / 2, i);
    ctx.lineTo(s - i, s / 2);
    ctx.lineTo(s / 2, s - i);
    ctx.lineTo(i, s / 2);
    ctx.closePath();
  } else {
    ctx.moveTo(s / 2, i);
    ctx.lineTo(s - i, s - 1.3 * i);
    ctx.lineTo(i, s - 1.3 * i);
    ctx.closePath();
  }
  ctx.fill();
}

const BOXES = {
  diamond: [0.24, 0.26, 0.76, 0.74],
  triangle: [0.32, 0.4, 0.68, 0.76],
  circle: [0.22, 0.22, 0.78, 0.78],
  square: [0.22, 0.22, 0.78, 0.78],
};

// Drawing helpers over the glyph box: points are fractions of the box.
function glyphPen(ctx, s, shape) {
  const [l, t, r, b] = BOXES[shape];
  const left = l * s,
    top = t * s,
    w = (r - l) * s,
    h = (b - t) * s;
  const X = (x) => left + w * x;
  const Y = (y) => top + h * y;
  ctx.fillStyle = COLOURS.white;
  ctx.strokeStyle = COLOURS.white;
  ctx.lineWidth = 0.11 * w;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const path = (pts, close) => {
    ctx.beginPath();
    ctx.moveTo(X(pts[0][0]), Y(pts[0][1]));
    for (const [x, y] of pts.slice(1)) ctx.lineTo(X(x), Y(y));
    if (close) ctx.closePath();
  };
  const pen = {
    w,
    line: (x1, y1, x2, y2) => {
      path([
        [x1, y1],
        [x2, y2],
      ]);
      ctx.stroke();
    },
    stroke: (...pts) => {
      path(pts);
      ctx.stroke();
    },
    strokeClosed: (...pts) => {
      path(pts, true);
      ctx.stroke();
    },
    fill: (...pts) => {
      path(pts, true);
      ctx.fill();
    },
    rect: (x1, y1, x2, y2, colour = COLOURS.white) => {
      ctx.fillStyle = colour;
      ctx.fillRect(X(x1), Y(y1), X(x2) - X(x1), Y(y2) - Y(y1));
      ctx.fillStyle = COLOURS.white;
    },
    drop: (c, tp, bt, d) => {
      const m = tp + 0.45 * (bt - tp);
      ctx.beginPath();
      ctx.moveTo(X(c), Y(tp));
      ctx.bezierCurveTo(X(c + 1.3 * d), Y(m), X(c + d), Y(bt), X(c), Y(bt));
      ctx.bezierCurveTo(X(c - d), Y(bt), X(c - 1.3 * d), Y(m), X(c), Y(tp));
      ctx.fill();
    },
    wave: (y, x1, x2) => {
      const step = (x2 - x1) / 3;
      ctx.beginPath();
      ctx.moveTo(X(x1), Y(y));
      for (let k = 0; k < 3; k++) {
        const cy = k % 2 === 0 ? y - 0.12 : y + 0.12;
        ctx.quadraticCurveTo(X(x1 + step * (k + 0.5)), Y(cy), X(x1 + step * (k + 1)), Y(y));
      }
      ctx.stroke();
    },
    house: (roof, base) => {
      pen.stroke([0.05, 0.45], [0.5, roof], [0.95, 0.45]);
      pen.stroke([0.18, 0.42], [0.18, base], [0.82, base], [0.82, 0.42]);
    },
    X,
    Y,
  };
  return pen;
}

const GLYPHS = {
  spring(p, ctx) {
    p.drop(0.42, 0.02, 0.62, 0.22);
    ctx.beginPath();
    ctx.moveTo(p.X(0.5), p.Y(0.78));
    ctx.quadraticCurveTo(p.X(0.75), p.Y(0.68), p.X(0.95), p.Y(0.88));
    ctx.stroke();
  },
  tap(p) {
    p.line(0.1, 0.25, 0.7, 0.25);
    p.line(0.7, 0.25, 0.7, 0.45);
    p.line(0.3, 0.1, 0.3, 0.25);
    p.drop(0.7, 0.58, 0.98, 0.14);
  },
  ford(p) {
    p.line(0.22, 0.02, 0.22, 0.98);
    p.line(0.78, 0.02, 0.78, 0.98);
    p.wave(0.38, 0, 1);
    p.wave(0.68, 0, 1);
  },
  hut(p) {
    p.house(0.05, 0.95);
    p.line(0.5, 0.95, 0.5, 0.66);
  },
  ruin(p) {
    p.stroke([0.05, 0.45], [0.4, 0.15]);
    p.stroke([0.62, 0.2], [0.95, 0.45]);
    p.stroke([0.18, 0.45], [0.18, 0.95], [0.55, 0.95]);
    p.line(0.82, 0.62, 0.82, 0.95);
  },
  tent(p) {
    p.strokeClosed([0.02, 0.92], [0.5, 0.08], [0.98, 0.92]);
    p.line(0.5, 0.92, 0.5, 0.55);
  },
  fire(p, ctx) {
    const { X, Y } = p;
    ctx.beginPath();
    ctx.moveTo(X(0.5), Y(0));
    ctx.bezierCurveTo(X(0.95), Y(0.4), X(0.85), Y(0.95), X(0.5), Y(0.95));
    ctx.bezierCurveTo(X(0.15), Y(0.95), X(0.05), Y(0.55), X(0.35), Y(0.35));
    ctx.quadraticCurveTo(X(0.4), Y(0.55), X(0.5), Y(0.55));
    ctx.quadraticCurveTo(X(0.6), Y(0.3), X(0.5), Y(0));
    ctx.closePath();
    ctx.fill();
  },
  stand(p) {
    p.rect(0.2, 0.02, 0.8, 0.32);
    p.line(0.25, 0.32, 0.12, 0.98);
    p.line(0.75, 0.32, 0.88, 0.98);
    p.line(0.2, 0.62, 0.8, 0.62);
  },
  tower(p) {
    p.line(0.5, 0, 0.5, 0.12);
    p.rect(0.28, 0.12, 0.72, 0.3);
    p.line(0.35, 0.3, 0.18, 0.98);
    p.line(0.65, 0.3, 0.82, 0.98);
    p.line(0.3, 0.6, 0.7, 0.6);
    p.line(0.33, 0.45, 0.75, 0.85);
    p.line(0.67, 0.45, 0.25, 0.85);
  },
  monument(p) {
    p.fill([0.5, 0], [0.68, 0.8], [0.32, 0.8]);
    p.line(0.15, 0.92, 0.85, 0.92);
  },
  eye(p, ctx) {
    const { X, Y } = p;
    ctx.beginPath();
    ctx.moveTo(X(0.02), Y(0.5));
    ctx.quadraticCurveTo(X(0.5), Y(0.05), X(0.98), Y(0.5));
    ctx.quadraticCurveTo(X(0.5), Y(0.95), X(0.02), Y(0.5));
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(X(0.5), Y(0.5), 0.15 * p.w, 0, Math.PI * 2);
    ctx.fill();
  },
  barrier(p) {
    p.line(0.1, 0.2, 0.1, 0.95);
    p.rect(0.1, 0.32, 1, 0.55);
    for (let k = 0; k < 3; k++) p.rect(0.25 + 0.27 * k, 0.32, 0.38 + 0.27 * k, 0.55, COLOURS.stripe);
  },
  cave(p, ctx) {
    const { X, Y } = p;
    ctx.beginPath();
    ctx.moveTo(X(0), Y(1));
    ctx.lineTo(X(0), Y(0.55));
    ctx.quadraticCurveTo(X(0.5), Y(-0.1), X(1), Y(0.55));
    ctx.lineTo(X(1), Y(1));
    ctx.lineTo(X(0.7), Y(1));
    ctx.lineTo(X(0.7), Y(0.65));
    ctx.quadraticCurveTo(X(0.5), Y(0.38), X(0.3), Y(0.65));
    ctx.lineTo(X(0.3), Y(1));
    ctx.closePath();
    ctx.fill();
  },
  rock(p) {
    p.fill([0.05, 0.95], [0.2, 0.4], [0.55, 0.15], [0.9, 0.45], [0.98, 0.95]);
  },
  pass(p) {
    p.stroke([0, 0.95], [0.28, 0.2], [0.5, 0.6], [0.72, 0.2], [1, 0.95]);
  },
};

function drawSymbol(cls, r) {
  const [glyph, shape, colour] = OUTDOOR[cls];
  const s = Math.round(26 * r);
  const ctx = makeContext(s, s);
  ctx.fillStyle = COLOURS.white;
  shapePath(ctx, shape, s, 0);
  ctx.fillStyle = COLOURS[colour];
  shapePath(ctx, shape, s, 0.08 * s);
  GLYPHS[glyph](glyphPen(ctx, s, shape), ctx);
  return ctx.getImageData(0, 0, s, s);
}

function drawWetland(r, reed) {
  const n = Math.max(16, Math.round(24 * r));
  const ctx = makeContext(n, n);
  ctx.strokeStyle = COLOURS.bog;
  ctx.lineWidth = 1.4 * r;
  ctx.lineCap = 'round';
  const seg = (x1, y1, x2, y2) => {
    ctx.beginPath();
    ctx.moveTo(x1, y1);
    ctx.lineTo(x2, y2);
    ctx.stroke();
  };
  seg(0.08 * n, 0.25 * n, 0.42 * n, 0.25 * n);
  seg(0.58 * n, 0.75 * n, 0.92 * n, 0.75 * n);
  if (reed) {
    for (const [x, y] of [
      [0.75 * n, 0.25 * n],
      [0.25 * n, 0.75 * n],
    ]) {
      seg(x, y + 0.06 * n, x, y - 0.14 * n);
      seg(x, y + 0.06 * n, x - 0.08 * n, y - 0.08 * n);
      seg(x, y + 0.06 * n, x + 0.08 * n, y - 0.08 * n);
    }
  }
  return ctx.getImageData(0, 0, n, n);
}

// Image id → RGBA image data, drawn for the pixel ratio clamped to 1…3.
export function topoImages(pixelRatio) {
  const r = typeof pixelRatio === 'number' && Number.isFinite(pixelRatio) ? Math.min(3, Math.max(1, pixelRatio)) : 1;
  const out = {};
  for (const cls of Object.keys(OUTDOOR)) out[`topo-${cls}`] = drawSymbol(cls, r);
  out['topo-bog-pattern'] = drawWetland(r, false);
  out['topo-reed-pattern'] = drawWetland(r, true);
  return out;
}

export const OrvantaSymbols = { OUTDOOR, topoImages };
// Published as the page names it; the Node tests import this module without
// a page around it, so it does not go through the shell's publish.
globalThis.OrvantaSymbols = OrvantaSymbols;
export default OrvantaSymbols;
