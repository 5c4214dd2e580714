// The grid of waypoint positions: after any run of additions, moves and
// removals a box holds exactly the items a look at every item finds there
// (an item left behind in its old cell, or lost when another leaves a cell,
// would be drawn or hit where it no longer is).
import test from 'node:test';
import assert from 'node:assert/strict';
import { PointGrid } from '../../ui/objects/waypoint-grid.js';
import { random } from './lib/random.mjs';

function inBoxByHand(places, box) {
  const [x0, y0, x1, y1] = box;
  return [...places]
    .filter(([, [x, y]]) => x >= x0 && x <= x1 && y >= y0 && y <= y1)
    .map(([item]) => item)
    .sort();
}

function inBoxByGrid(grid, box) {
  const found = [];
  grid.forEachIn(...box, (item) => found.push(item));
  return found.sort();
}

// The grid keeps its items' places in a map of its own, or in a property
// of each item: the same answers either way.
const KEEPING = [
  ['in a map of its own', null],
  ['in a property of each item', '_slot'],
];

test('a box holds what a look at every item finds, after additions, moves within and across cells and removals', () => {
  for (const [how, field] of KEEPING) {
    const rnd = random(7);
    const grid = new PointGrid(1, field);
    const places = new Map();
    // Items are names, or objects named so (the names are compared).
    const objects = new Map();
    const itemOf = (name) => {
      if (!field) return name;
      if (!objects.has(name)) objects.set(name, { name, _slot: null, _slotAt: 0 });
      return objects.get(name);
    };
    const nameOf = (item) => (field ? item.name : item);
    const inGrid = (box) => {
      const found = [];
      grid.forEachIn(...box, (item) => found.push(nameOf(item)));
      return found.sort();
    };
    // Few cells, so that cells fill, empty and are shared by the items that move.
    const at = () => [rnd() * 6 - 3, rnd() * 6 - 3];
    for (let step = 0; step < 4000; step++) {
      const name = 'p' + Math.floor(rnd() * 300);
      const item = itemOf(name);
      const r = rnd();
      if (r < 0.5) {
        const [x, y] = at();
        grid.set(item, x, y);
        places.set(name, [x, y]);
      } else if (r < 0.7 && places.has(name)) {
        // A move by a hair: the same cell.
        const [x, y] = places.get(name);
        const moved = [x + 1e-9, y];
        grid.set(item, ...moved);
        places.set(name, moved);
      } else {
        assert.equal(grid.delete(item), places.delete(name), how);
        assert.equal(grid.has(item), false, how);
      }
      if (step % 50 === 0) {
        const a = at();
        const b = at();
        const box = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
        assert.deepEqual(inGrid(box), inBoxByHand(places, box), how + ', step ' + step);
      }
    }
    assert.equal(grid.size, places.size, how);
    for (const [name, p] of places) assert.deepEqual(grid.position(itemOf(name)), p, how);
    assert.deepEqual(inGrid([-10, -10, 10, 10]), [...places.keys()].sort(), how + ': every item once');
    assert.deepEqual(grid.items().map(nameOf).sort(), [...places.keys()].sort(), how + ': every item listed once');
    grid.clear();
    assert.equal(grid.size, 0, how);
    assert.equal(grid.has(itemOf([...places.keys()][0])), false, how + ': nothing left after clearing');
  }
});

test('an item kept by one grid is not in another that keeps places in the same property', () => {
  const a = new PointGrid(1, '_slot');
  const b = new PointGrid(1, '_slot');
  const item = { _slot: null, _slotAt: 0 };
  a.set(item, 0.5, 0.5);
  assert.equal(b.has(item), false);
  assert.equal(b.size, 0);
  assert.equal(b.delete(item), false);
  assert.deepEqual(a.position(item), [0.5, 0.5]);
});

test('boxes of more cells than are filled, edges, negative places and an empty grid', () => {
  const grid = new PointGrid(0.25);
  assert.deepEqual(inBoxByGrid(grid, [0, 0, 1, 1]), []);
  grid.set('a', -0.25, -0.25);
  grid.set('b', 1000, 1000);
  grid.set('c', 0.5, 0.5);
  // Edges count; a box of millions of cells looks at the three filled ones.
  assert.deepEqual(inBoxByGrid(grid, [-0.25, -0.25, 0.5, 0.5]), ['a', 'c']);
  assert.deepEqual(inBoxByGrid(grid, [-1e4, -1e4, 1e4, 1e4]), ['a', 'b', 'c']);
  assert.deepEqual(inBoxByGrid(grid, [0.6, 0.6, 999, 999]), []);
  assert.deepEqual(inBoxByGrid(grid, [1, 1, 0, 0]), [], 'an inverted box holds nothing');
  grid.delete('b');
  assert.equal(grid.has('b'), false);
  assert.equal(grid.position('b'), null);
  assert.equal(grid.cells.size, 2, 'an emptied cell leaves the grid');
  grid.clear();
  assert.equal(grid.size, 0);
});

test('items come row by row, left to right, whether the box is looked at cell by cell or by its filled cells', () => {
  const grid = new PointGrid(1);
  // Filled out of order: the grid's own order of cells is that of their filling.
  const places = [
    ['d', 2.5, 1.5],
    ['a', 0.5, 0.5],
    ['c', 0.5, 1.5],
    ['b', 1.5, 0.5],
    ['e', -0.5, 1.5],
  ];
  for (const [item, x, y] of places) grid.set(item, x, y);
  const order = (box) => {
    const found = [];
    grid.forEachIn(...box, (item) => found.push(item));
    return found.join('');
  };
  for (const box of [
    [-1, 0, 3, 2],
    [-1e5, 0, 1e5, 2],
    [0, 0, 3, 2],
    [0, 0, 1e6, 1e6],
  ]) {
    const want = box[0] < 0 ? 'abecd' : 'abcd';
    assert.equal(order(box), want, `box ${box}`);
  }
});
