// Points on a plane in square cells, so that the points in a box or near a
// place are found by looking at a few cells rather than at every point: the
// waypoint canvas draws only what is in view and finds the waypoint under
// the pointer through it. Pure data; positions are whatever plane the caller
// uses (the waypoint canvas: the map's pixels at zoom 0).

export class PointGrid {
  // `field`: the name of a property of the items (objects) where each keeps
  // its cell in the grid, and `field + 'At'` its place in that cell, instead
  // of the grid's map of items: the script engine takes a microsecond or so
  // to put an object into a map, and an object of its own for each item's
  // place costs a hundred thousand waypoints and their circles as much in
  // fresh memory. The items carry both properties (null and 0) from their
  // making, so that their shape stays.
  constructor(cellSize, field) {
    this.cellSize = cellSize;
    this.cells = new Map();
    this.field = field || null;
    this.atField = this.field ? this.field + 'At' : null;
    this.slots = this.field ? null : new Map();
    this.count = 0;
  }

  // The cell an item is kept in (undefined: not in this grid).
  _cellOf(item) {
    if (!this.field) {
      const s = this.slots.get(item);
      return s ? s.cell : undefined;
    }
    const c = item[this.field];
    return c && c.grid === this ? c : undefined;
  }

  // The item's place in its cell's lists.
  _indexOf(item) {
    return this.field ? item[this.atField] : this.slots.get(item).i;
  }

  _keep(item, cell, i) {
    if (!this.field) {
      const s = this.slots.get(item);
      if (s) {
        s.cell = cell;
        s.i = i;
      } else this.slots.set(item, { cell, i });
      return;
    }
    item[this.field] = cell;
    item[this.atField] = i;
  }

  get size() {
    return this.field ? this.count : this.slots.size;
  }

  has(item) {
    return this._cellOf(item) !== undefined;
  }

  // Every item: in the order they came in, or (with a field) cell by cell.
  items() {
    if (!this.field) return [...this.slots.keys()];
    const out = [];
    for (const cell of this.cells.values()) for (const item of cell.items) out.push(item);
    return out;
  }

  // The [x, y] an item is kept at, or null.
  position(item) {
    const cell = this._cellOf(item);
    if (!cell) return null;
    const i = this._indexOf(item);
    return [cell.xs[i], cell.ys[i]];
  }

  // Puts an item at x, y (anew, or moved from where it was).
  set(item, x, y) {
    const cx = Math.floor(x / this.cellSize);
    const cy = Math.floor(y / this.cellSize);
    const was = this._cellOf(item);
    if (was && was.cx === cx && was.cy === cy) {
      const i = this._indexOf(item);
      was.xs[i] = x;
      was.ys[i] = y;
      return;
    }
    if (was) this._take(was, this._indexOf(item));
    else if (this.field) this.count++;
    const key = cellKey(cx, cy);
    let cell = this.cells.get(key);
    if (!cell) this.cells.set(key, (cell = { grid: this, cx, cy, items: [], xs: [], ys: [] }));
    this._keep(item, cell, cell.items.length);
    cell.items.push(item);
    cell.xs.push(x);
    cell.ys.push(y);
  }

  delete(item) {
    const cell = this._cellOf(item);
    if (!cell) return false;
    this._take(cell, this._indexOf(item));
    if (this.field) {
      item[this.field] = null;
      item[this.atField] = 0;
      this.count--;
    } else this.slots.delete(item);
    return true;
  }

  clear() {
    if (this.field) {
      for (const cell of this.cells.values()) {
        for (const item of cell.items) {
          item[this.field] = null;
          item[this.atField] = 0;
        }
      }
    } else this.slots.clear();
    this.cells.clear();
    this.count = 0;
  }

  // The cells ({items, xs, ys}) that hold the items inside the box, and
  // others near it: a caller that looks at many items tests each itself.
  // Row by row, left to right, however the box is looked at: a caller that
  // draws part of a box draws its items in the order the whole box has.
  cellsIn(minX, minY, maxX, maxY) {
    const out = [];
    if (!(minX <= maxX && minY <= maxY)) return out;
    const c = this.cellSize;
    const cx0 = Math.floor(minX / c);
    const cy0 = Math.floor(minY / c);
    const cx1 = Math.floor(maxX / c);
    const cy1 = Math.floor(maxY / c);
    // A box of more cells than are filled: the filled ones are fewer to look at.
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > this.cells.size) {
      for (const cell of this.cells.values()) {
        if (cell.cx >= cx0 && cell.cx <= cx1 && cell.cy >= cy0 && cell.cy <= cy1) out.push(cell);
      }
      return out.sort((a, b) => a.cy - b.cy || a.cx - b.cx);
    }
    for (let cy = cy0; cy <= cy1; cy++) {
      for (let cx = cx0; cx <= cx1; cx++) {
        const cell = this.cells.get(cellKey(cx, cy));
        if (cell) out.push(cell);
      }
    }
    return out;
  }

  // Calls fn(item, x, y) for every item inside the box (edges included).
  forEachIn(minX, minY, maxX, maxY, fn) {
    for (const { items, xs, ys } of this.cellsIn(minX, minY, maxX, maxY)) {
      for (let i = 0; i < items.length; i++) {
        const x = xs[i];
        const y = ys[i];
        if (x >= minX && x <= maxX && y >= minY && y <= maxY) fn(items[i], x, y);
      }
    }
  }

  // The last item of a cell takes the place of the one that leaves it.
  _take(cell, i) {
    const last = cell.items.length - 1;
    if (i !== last) {
      const moved = cell.items[last];
      cell.items[i] = moved;
      cell.xs[i] = cell.xs[last];
      cell.ys[i] = cell.ys[last];
      this._keep(moved, cell, i);
    }
    cell.items.pop();
    cell.xs.pop();
    cell.ys.pop();
    if (!cell.items.length) this.cells.delete(cellKey(cell.cx, cell.cy));
  }
}

// One number per cell for cells up to a million either side of the origin.
function cellKey(cx, cy) {
  return (cx + 1048576) * 2097152 + (cy + 1048576);
}
