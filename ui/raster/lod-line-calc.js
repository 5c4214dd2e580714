// Levels of detail of a long line as plain data: its points projected once
// (zoom-0 pixels, x and y in one typed array) and cut into blocks of
// neighbouring points with their boxes; per level each block's points that a
// line simplified to the level's tolerance keeps, made the first time a view
// meets the block, so that a view simplifies and draws only the blocks it
// meets.

// Points per block (neighbouring blocks share their end point). A block is
// simplified on its own: the work of a level grows with the points in view,
// never with the square of a whole line's, and a block outside the view
// costs one box test.
export const LOD_BLOCK = 1024;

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

// The blocks of a line: every piece ({start, end} ranges of xy, a piece being
// a stretch drawn without a gap) cut into runs of at most LOD_BLOCK points
// that share their end points, so that neighbouring blocks join up. Each
// block: {piece, start, end (indices of xy, inclusive), box [minX, minY,
// maxX, maxY]}.
export function lineBlocks(xy, pieces) {
  const blocks = [];
  pieces.forEach((p, piece) => {
    if (p.end < p.start) return;
    for (let start = p.start; ; start += LOD_BLOCK - 1) {
      const end = Math.min(p.end, start + LOD_BLOCK - 1);
      const box = [Infinity, Infinity, -Infinity, -Infinity];
      for (let i = start; i <= end; i++) {
        const x = xy[2 * i];
        const y = xy[2 * i + 1];
        if (x < box[0]) box[0] = x;
        if (y < box[1]) box[1] = y;
        if (x > box[2]) box[2] = x;
        if (y > box[3]) box[3] = y;
      }
      blocks.push({ piece, start, end, box });
      if (end === p.end) break;
    }
  });
  return blocks;
}

// A level of a line ({xy, blocks}) at a tolerance: the kept points of each
// block, made when asked for (`keptOf`).
export function lineLevel(line, tol) {
  return { line, tol, kept: new Array(line.blocks.length) };
}

export function keptOf(level, b) {
  let k = level.kept[b];
  if (!k) {
    const bl = level.line.blocks[b];
    k = Int32Array.from(simplifyRange(level.line.xy, bl.start, bl.end, level.tol));
    level.kept[b] = k;
  }
  return k;
}

function meets(bb, box) {
  return !(bb[2] < box[0] || bb[0] > box[2] || bb[3] < box[1] || bb[1] > box[3]);
}

// The runs of blocks that meet a box (zoom-0 pixels), each a list of kept
// point indices into xy: neighbouring blocks of one piece make one run.
export function pointsInBox(level, box) {
  const blocks = level.line.blocks;
  const runs = [];
  let run = null;
  let last = -2;
  for (let b = 0; b < blocks.length; b++) {
    const bl = blocks[b];
    if (!meets(bl.box, box)) continue;
    const joined = run && last === b - 1 && blocks[last].piece === bl.piece;
    if (!joined) {
      run = [];
      runs.push(run);
    }
    const kept = keptOf(level, b);
    for (let k = joined ? 1 : 0; k < kept.length; k++) run.push(kept[k]);
    last = b;
  }
  return runs;
}

// Makes the kept points of the blocks that meet a box, from block `from` on,
// while more() allows: the block to go on from, or -1 once all are made.
export function prepareInBox(level, box, from, more) {
  const blocks = level.line.blocks;
  for (let b = from; b < blocks.length; b++) {
    if (level.kept[b] || !meets(blocks[b].box, box)) continue;
    if (!more()) return b;
    keptOf(level, b);
  }
  return -1;
}
