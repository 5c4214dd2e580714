'use strict';
// Floating windows are moved back into a view that became too small for them.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const load = () => import(path.join(__dirname, '..', '..', 'ui/shell/window-fit.js'));

test('a window partly outside the view is moved in, and narrowed when wider than it', async () => {
  const { fitPlacement } = await load();
  const r = (left, top, width, height) => ({ left, top, width, height });
  const cases = [
    // settings (left 200, 760 wide) in a 900 × 600 view: its close button was off to the right
    [r(200, 60, 760, 500), 900, 600, { left: 132, top: 60, width: null }],
    // tracks at left 500, 460 wide
    [r(500, 60, 460, 300), 900, 600, { left: 432, top: 60, width: null }],
    // inside: left as it is, centred or not
    [r(70, 60, 760, 500), 900, 600, null],
    [r(0, 0, 900, 600), 900, 600, null],
    // wider than the view: the margin on both sides
    [r(100, 60, 1000, 300), 800, 600, { left: 8, top: 60, width: 784 }],
    // below the bottom edge: up so that its bottom fits
    [r(20, 500, 300, 200), 900, 600, { left: 20, top: 392, width: null }],
    // higher than the view: the top at the margin, the body scrolls
    [r(20, 100, 300, 700), 900, 600, { left: 20, top: 8, width: null }],
    // dragged beyond the left and top edges
    [r(-50, -10, 300, 200), 900, 600, { left: 8, top: 8, width: null }],
  ];
  for (const [rect, vw, vh, want] of cases)
    assert.deepEqual(fitPlacement(rect, vw, vh), want, JSON.stringify([rect, vw, vh]));
});
