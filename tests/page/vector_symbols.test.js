'use strict';
// Outdoor symbols: one image per class of the table and two patterns, sized
// for the pixel ratio, every drawn point inside its canvas, a white rim under
// the coloured shape. (Their pixels are checked in the real program's canvas.)
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');

// A canvas that records what is drawn on it.
class RecordingCanvas {
  constructor(w, h) {
    this.width = w;
    this.height = h;
    const points = [];
    const fills = [];
    const strokes = [];
    const pt = (...xy) => {
      for (let i = 0; i < xy.length; i += 2) points.push([xy[i], xy[i + 1]]);
    };
    this.log = { points, fills, strokes };
    const ctx = {
      fillStyle: '#000',
      strokeStyle: '#000',
      lineWidth: 1,
      lineCap: 'butt',
      lineJoin: 'miter',
      beginPath() {},
      closePath() {},
      moveTo: pt,
      lineTo: pt,
      quadraticCurveTo: pt,
      bezierCurveTo: pt,
      arcTo: (x1, y1, x2, y2) => pt(x1, y1, x2, y2),
      arc: (x, y, r) => pt(x - r, y - r, x + r, y + r),
      ellipse: (x, y, rx, ry) => pt(x - rx, y - ry, x + rx, y + ry),
      fill() {
        fills.push(this.fillStyle);
      },
      stroke() {
        strokes.push([this.strokeStyle, this.lineWidth, this.lineCap]);
      },
      fillRect(x, y, rw, rh) {
        pt(x, y, x + rw, y + rh);
        fills.push(this.fillStyle);
      },
      getImageData: (x, y, iw, ih) => ({
        width: iw,
        height: ih,
        data: new Uint8ClampedArray(iw * ih * 4),
        log: this.log,
      }),
    };
    this.getContext = () => ctx;
  }
}

test('topoImages: ids, sizes by pixel ratio, drawing inside the canvas, rim then colour', async (t) => {
  const saved = globalThis.OffscreenCanvas;
  globalThis.OffscreenCanvas = RecordingCanvas;
  t.after(() => {
    globalThis.OffscreenCanvas = saved;
  });
  const { OUTDOOR, topoImages } = (await import(path.join(ROOT, 'ui/orvanta-symbols.js'))).default;
  assert.strictEqual(Object.keys(OUTDOOR).length, 15);
  const ids = [...Object.keys(OUTDOOR).map((c) => `topo-${c}`), 'topo-bog-pattern', 'topo-reed-pattern'].sort();
  const COLOURS = {
    water: '#1E6FD9',
    built: '#7A4A24',
    hazard: '#F57C00',
    terrain: '#5F6B73',
    sight: '#7B1FA2',
    rest: '#2E7D32',
  };
  for (const [ratio, sym, pat] of [
    [undefined, 26, 24],
    [0.5, 26, 24],
    [1, 26, 24],
    [1.5, 39, 36],
    [2, 52, 48],
    [3, 78, 72],
    [4, 78, 72],
    [NaN, 26, 24],
    ['2', 26, 24],
  ]) {
    const imgs = topoImages(ratio);
    assert.deepStrictEqual(Object.keys(imgs).sort(), ids, String(ratio));
    for (const [id, img] of Object.entries(imgs)) {
      const side = id.endsWith('-pattern') ? pat : sym;
      assert.deepStrictEqual([img.width, img.height, img.data.length], [side, side, side * side * 4], `${ratio} ${id}`);
      for (const [x, y] of img.log.points)
        assert.ok(x >= -1e-9 && y >= -1e-9 && x <= side + 1e-9 && y <= side + 1e-9, `${ratio} ${id}: ${x},${y}`);
      if (id.endsWith('-pattern')) {
        assert.ok(
          img.log.strokes.every(
            ([c, w, cap]) =>
              c === '#1F5FA8' &&
              Math.abs(
                w - 1.4 * Math.min(3, Math.max(1, Number.isFinite(ratio) && typeof ratio === 'number' ? ratio : 1))
              ) < 1e-9 &&
              cap === 'round'
          ),
          id
        );
        assert.strictEqual(img.log.strokes.length, id === 'topo-reed-pattern' ? 8 : 2, id);
      } else {
        const [, , colour] = OUTDOOR[id.slice(5)];
        assert.deepStrictEqual(img.log.fills.slice(0, 2), ['#FFFFFF', COLOURS[colour]], id);
      }
    }
  }
  assert.strictEqual(topoImages(1)['topo-whatever'], undefined);
});
