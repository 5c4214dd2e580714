'use strict';
// Canvases that keep their pixels (a plain raster: images are put and read
// back as they are, paths and text are filled by their boxes, lines by the
// pixels within half their width, canvases drawn onto canvases blended
// source-over), so that two drawings of one view can be compared pixel by
// pixel.

// Source-over of b over a, unpremultiplied pixels 0-255 (a Float64Array).
function over(a, b) {
  const out = new Float64Array(a.length);
  for (let k = 0; k < a.length; k += 4) {
    const ta = b[k + 3] / 255;
    const ua = a[k + 3] / 255;
    const oa = ta + ua * (1 - ta);
    for (let c = 0; c < 3; c++) out[k + c] = oa ? (b[k + c] * ta + a[k + c] * ua * (1 - ta)) / oa : 0;
    out[k + 3] = oa * 255;
  }
  return out;
}

function pixelCanvases(win) {
  const colour = (css) => {
    const m = /^#([0-9a-f]{6})$/i.exec(String(css));
    if (m) {
      const v = parseInt(m[1], 16);
      return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
    }
    let h = 0;
    for (const ch of String(css)) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
    return [h & 255, (h >> 8) & 255, (h >> 16) & 255];
  };
  win.HTMLCanvasElement.prototype.getContext = function () {
    const el = this;
    if (el.__px2d) return el.__px2d;
    let buf = null;
    const pixels = () => {
      if (!buf || buf.w !== el.width || buf.h !== el.height)
        buf = { w: el.width, h: el.height, d: new Uint8ClampedArray(el.width * el.height * 4) };
      return buf;
    };
    el.__pixels = () => pixels().d;
    let t = [1, 0, 0, 1, 0, 0];
    // The clip in the canvas's pixels, [x0, y0, x1, y1], or null.
    let clip = null;
    const saved = [];
    let shapes = [];
    const dev = (x, y) => [t[0] * x + t[4], t[3] * y + t[5]];
    const paint = (x0, y0, x1, y1, css, alpha, inside) => {
      const { w, h, d } = pixels();
      const [r, g, b] = colour(css);
      const a = Math.round(255 * alpha);
      const [cx0, cy0, cx1, cy1] = clip || [0, 0, w, h];
      for (let y = Math.max(0, cy0, Math.floor(y0)); y < Math.min(h, cy1, Math.ceil(y1)); y++) {
        for (let x = Math.max(0, cx0, Math.floor(x0)); x < Math.min(w, cx1, Math.ceil(x1)); x++) {
          if (inside && !inside(x + 0.5, y + 0.5)) continue;
          d.set([r, g, b, a], (y * w + x) * 4);
        }
      }
    };
    // The squared distance of a point from a segment.
    const segDist2 = (px, py, ax, ay, bx, by) => {
      const dx = bx - ax;
      const dy = by - ay;
      const len = dx * dx + dy * dy;
      const u = len ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len)) : 0;
      return (px - ax - u * dx) ** 2 + (py - ay - u * dy) ** 2;
    };
    let last = null;
    const ctx = {
      canvas: el,
      fillStyle: '#000000',
      strokeStyle: '#000000',
      globalAlpha: 1,
      globalCompositeOperation: 'source-over',
      setTransform(a, b, c, d, e, f) {
        t = [a, b, c, d, e, f];
      },
      translate(x, y) {
        t = [t[0], t[1], t[2], t[3], t[4] + t[0] * x, t[5] + t[3] * y];
      },
      scale(x, y) {
        t = [t[0] * x, t[1], t[2], t[3] * y, t[4], t[5]];
      },
      save() {
        saved.push([t, clip]);
      },
      restore() {
        if (saved.length) [t, clip] = saved.pop();
      },
      rect(x, y, w, h) {
        shapes.push({ rect: [...dev(x, y), ...dev(x + w, y + h)] });
      },
      clip() {
        for (const s of shapes) {
          if (!s.rect) continue;
          const [x0, y0, x1, y1] = s.rect.map(Math.round);
          clip = clip
            ? [Math.max(clip[0], x0), Math.max(clip[1], y0), Math.min(clip[2], x1), Math.min(clip[3], y1)]
            : [x0, y0, x1, y1];
        }
      },
      measureText: (s) => ({ width: String(s).length * 7 }),
      createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
      getImageData(x, y, w, h) {
        const p = pixels();
        const data = new Uint8ClampedArray(w * h * 4);
        for (let r = 0; r < h; r++)
          data.set(p.d.subarray(((y + r) * p.w + x) * 4, ((y + r) * p.w + x + w) * 4), r * w * 4);
        return { width: w, height: h, data };
      },
      putImageData(img, dx, dy, sx = 0, sy = 0, sw = img.width, sh = img.height) {
        const p = pixels();
        for (let y = Math.max(0, sy); y < Math.min(img.height, sy + sh); y++) {
          for (let x = Math.max(0, sx); x < Math.min(img.width, sx + sw); x++) {
            const X = x + dx;
            const Y = y + dy;
            if (X < 0 || Y < 0 || X >= p.w || Y >= p.h) continue;
            p.d.set(img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4), (Y * p.w + X) * 4);
          }
        }
      },
      // Another canvas at a whole pixel of this one, as it is (no scaling).
      drawImage(src, x, y) {
        if (!src || typeof src.__pixels !== 'function' || arguments.length !== 3)
          throw new Error('drawImage: only a pixel canvas at a point');
        if (ctx.globalCompositeOperation !== 'source-over') throw new Error('drawImage: only source-over');
        const p = pixels();
        const s = src.__pixels();
        const [X0, Y0] = dev(x, y).map(Math.round);
        const part = new Uint8ClampedArray(4);
        for (let sy = 0; sy < src.height; sy++) {
          for (let sx = 0; sx < src.width; sx++) {
            const X = X0 + sx;
            const Y = Y0 + sy;
            if (X < 0 || Y < 0 || X >= p.w || Y >= p.h) continue;
            const k = (sy * src.width + sx) * 4;
            if (!s[k + 3]) continue;
            const q = (Y * p.w + X) * 4;
            const ta = s[k + 3] / 255;
            const ua = p.d[q + 3] / 255;
            const oa = ta + ua * (1 - ta);
            for (let c = 0; c < 3; c++) part[c] = Math.round((s[k + c] * ta + p.d[q + c] * ua * (1 - ta)) / oa);
            part[3] = Math.round(oa * 255);
            p.d.set(part, q);
          }
        }
      },
      clearRect(x, y, w, h) {
        const [x0, y0] = dev(x, y);
        const [x1, y1] = dev(x + w, y + h);
        const p = pixels();
        for (let Y = Math.max(0, Math.round(y0)); Y < Math.min(p.h, Math.round(y1)); Y++)
          p.d.fill(0, (Y * p.w + Math.max(0, Math.round(x0))) * 4, (Y * p.w + Math.min(p.w, Math.round(x1))) * 4);
      },
      beginPath() {
        shapes = [];
        last = null;
      },
      moveTo(x, y) {
        last = dev(x, y);
      },
      lineTo(x, y) {
        const to = dev(x, y);
        if (last) shapes.push({ seg: [...last, ...to] });
        last = to;
      },
      arc(x, y, r) {
        shapes.push([x, y, r]);
      },
      fill() {
        for (const s of shapes) {
          if (!Array.isArray(s)) continue;
          const [x, y, r] = s;
          const [cx, cy] = dev(x, y);
          const R = r * t[0];
          paint(
            cx - R,
            cy - R,
            cx + R,
            cy + R,
            ctx.fillStyle,
            ctx.globalAlpha,
            (px, py) => (px - cx) ** 2 + (py - cy) ** 2 <= R * R
          );
        }
      },
      stroke() {
        const hw = ((ctx.lineWidth || 1) * t[0]) / 2;
        for (const s of shapes) {
          if (s.seg) {
            const [ax, ay, bx, by] = s.seg;
            paint(
              Math.min(ax, bx) - hw,
              Math.min(ay, by) - hw,
              Math.max(ax, bx) + hw,
              Math.max(ay, by) + hw,
              ctx.strokeStyle,
              ctx.globalAlpha,
              (px, py) => segDist2(px, py, ax, ay, bx, by) <= hw * hw
            );
            continue;
          }
          if (!Array.isArray(s)) continue;
          const [x, y, r] = s;
          const [cx, cy] = dev(x, y);
          const R = r * t[0];
          paint(
            cx - R - hw,
            cy - R - hw,
            cx + R + hw,
            cy + R + hw,
            ctx.strokeStyle,
            ctx.globalAlpha,
            (px, py) => Math.abs(Math.hypot(px - cx, py - cy) - R) <= hw
          );
        }
      },
      fillText(s, x, y) {
        ctx.__text(s, x, y, ctx.fillStyle, 0);
      },
      strokeText(s, x, y) {
        ctx.__text(s, x, y, ctx.strokeStyle, 1);
      },
      __text(s, x, y, css, grow) {
        const wpx = String(s).length * 7;
        const left = ctx.textAlign === 'center' ? x - wpx / 2 : x;
        const [x0, y0] = dev(left - grow, y - 5 - grow);
        const [x1, y1] = dev(left + wpx + grow, y + 5 + grow);
        paint(x0, y0, x1, y1, css, 1);
      },
    };
    // A canvas given a size anew starts blank, its state reset.
    let size = [el.width, el.height];
    const sync = () => {
      if (size[0] === el.width && size[1] === el.height) return;
      size = [el.width, el.height];
      t = [1, 0, 0, 1, 0, 0];
      clip = null;
      saved.length = 0;
    };
    el.__px2d = new Proxy(ctx, {
      get: (o, k) => {
        sync();
        return k in o ? o[k] : () => {};
      },
    });
    return el.__px2d;
  };
}

module.exports = { pixelCanvases, over };
