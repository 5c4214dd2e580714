// Levels of detail of a long line as plain data: its points projected once
// (zoom-0 pixels, x and y in one typed array), and per level the points a
// line simplified to a tolerance keeps, in chunks with their boxes, so that a
// view draws only the chunks it meets.

// Points per chunk: a chunk outside the view costs one box test.
export const LOD_CHUNK = 256;

// The indices (into the points of xy) of the points from `start` to `end`
// (inclusive) that a line simplified to `tol` keeps: first the points closer
// than `tol` to the last point kept go, then the Douglas-Peucker pass, as
// Leaflet simplifies a line (its LineUtil.simplify).
export function simplifyRange(xy, start, end, tol) {
  const tol2 = tol * tol;
  const near = [start];
  let px = xy[2 * start];
  let py = xy[2 * start + 1];
  for (let i = start + 1; i < end; i++) {
    const dx = xy[2 * i] - px;
    const dy = xy[2 * i + 1] - py;
    if (dx * dx + dy * dy > tol2) {
      near.push(i);
      px = xy[2 * i];
      py = xy[2 * i + 1];
    }
  }
  if (end > start) near.push(end);
  const n = near.length;
  if (n <= 2) return near;
  const keep = new Uint8Array(n);
  keep[0] = 1;
  keep[n - 1] = 1;
  const stack = [0, n - 1];
  while (stack.length) {
    const b = stack.pop();
    const a = stack.pop();
    const ax = xy[2 * near[a]];
    const ay = xy[2 * near[a] + 1];
    const sx = xy[2 * near[b]] - ax;
    const sy = xy[2 * near[b] + 1] - ay;
    const len2 = sx * sx + sy * sy;
    let worst = 0;
    let at = -1;
    for (let k = a + 1; k < b; k++) {
      const qx = xy[2 * near[k]] - ax;
      const qy = xy[2 * near[k] + 1] - ay;
      let dx = qx;
      let dy = qy;
      if (len2 > 0) {
        const t = (qx * sx + qy * sy) / len2;
        if (t >= 1) {
          dx = qx - sx;
          dy = qy - sy;
        } else if (t > 0) {
          dx = qx - t * sx;
          dy = qy - t * sy;
        }
      }
      const d = dx * dx + dy * dy;
      if (d > worst) {
        worst = d;
        at = k;
      }
    }
    if (worst > tol2) {
      keep[at] = 1;
      stack.push(a, at, at, b);
    }
  }
  const out = [];
  for (let k = 0; k < n; k++) if (keep[k]) out.push(near[k]);
  return out;
}

// One level: the kept points of every piece ({start, end} ranges of xy, a
// piece being a stretch drawn without a gap) in chunks of LOD_CHUNK points
// that share their end points, so that neighbouring chunks join up. Each
// chunk: {piece, from, to (indices into `kept`, inclusive), box [minX, minY,
// maxX, maxY]}.
export function buildLevel(xy, pieces, tol) {
  const kept = [];
  const chunks = [];
  pieces.forEach((p, piece) => {
    if (p.end < p.start) return;
    const idx = simplifyRange(xy, p.start, p.end, tol);
    const base = kept.length;
    for (const i of idx) kept.push(i);
    for (let from = 0; from < idx.length; from += LOD_CHUNK - 1) {
      const to = Math.min(idx.length - 1, from + LOD_CHUNK - 1);
      const box = [Infinity, Infinity, -Infinity, -Infinity];
      for (let k = from; k <= to; k++) {
        const x = xy[2 * idx[k]];
        const y = xy[2 * idx[k] + 1];
        if (x < box[0]) box[0] = x;
        if (y < box[1]) box[1] = y;
        if (x > box[2]) box[2] = x;
        if (y > box[3]) box[3] = y;
      }
      chunks.push({ piece, from: base + from, to: base + to, box });
      if (to === idx.length - 1) break;
    }
  });
  return { kept: Int32Array.from(kept), chunks };
}

// The runs of chunks that meet a box (zoom-0 pixels), each a list of kept
// point indices into xy: neighbouring chunks of one piece make one run.
export function pointsInBox(level, box) {
  const runs = [];
  let run = null;
  let last = -2;
  for (let c = 0; c < level.chunks.length; c++) {
    const ch = level.chunks[c];
    const b = ch.box;
    if (b[2] < box[0] || b[0] > box[2] || b[3] < box[1] || b[1] > box[3]) continue;
    const joined = run && last === c - 1 && level.chunks[last].piece === ch.piece;
    if (!joined) {
      run = [];
      runs.push(run);
    }
    for (let k = joined ? ch.from + 1 : ch.from; k <= ch.to; k++) run.push(level.kept[k]);
    last = c;
  }
  return runs;
}
