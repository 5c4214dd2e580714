'use strict';
// Fitting objects into the part of the map that windows, panels and the
// widget bar leave free.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Window } = require('happy-dom');

const geo = () => import(path.join(__dirname, '..', '..', 'ui/shell/geo.js'));
const rect = (left, top, right, bottom) => ({ left, top, right, bottom, width: right - left, height: bottom - top });
const MAP = rect(0, 58, 1280, 774); // 1280×800 less the toolbar and the status bar

test('the fit padding keeps each cover out, cut along the side that leaves more map', async () => {
  const { uncoveredPadding } = await geo();
  const rows = [
    // what covers the map, top-left and bottom-right padding
    ['nothing', [], [30, 30], [30, 30]],
    [
      'the tracks and files windows over the north third',
      [rect(20, 70, 520, 330), rect(540, 70, 1000, 300)],
      [30, 302],
      [30, 30],
    ],
    ['the widget bar along the south edge', [rect(200, 704, 1080, 764)], [30, 30], [30, 100]],
    ['a tall window at the right', [rect(900, 70, 1270, 760)], [30, 30], [410, 30]],
    ['a window and the widget bar', [rect(20, 70, 520, 330), rect(200, 704, 1080, 764)], [30, 302], [30, 100]],
    ['a window off the map', [rect(1300, 0, 1500, 300)], [30, 30], [30, 30]],
    ['a window over almost the whole map is left out', [rect(10, 60, 1270, 770)], [30, 30], [30, 30]],
    ['an empty rectangle', [rect(10, 60, 10, 60)], [30, 30], [30, 30]],
  ];
  for (const [name, covers, tl, br] of rows) {
    const p = uncoveredPadding(MAP, covers);
    assert.deepEqual([p.paddingTopLeft, p.paddingBottomRight], [tl, br], name);
  }
  // Covers never together leave less than a third of the map.
  const many = [rect(0, 58, 1280, 400), rect(0, 400, 1280, 700), rect(0, 58, 600, 774)];
  const p = uncoveredPadding(MAP, many, 0);
  const freeW = 1280 - p.paddingTopLeft[0] - p.paddingBottomRight[0];
  const freeH = 716 - p.paddingTopLeft[1] - p.paddingBottomRight[1];
  assert.ok(freeW * freeH >= (1280 * 716) / 3, JSON.stringify(p));
});

test('the covers are the open windows, the visible panels and the shown widget bar', async () => {
  const { mapCoverRects } = await import(path.join(__dirname, '..', '..', 'ui/raster/map-view.js'));
  const win = new Window();
  const doc = win.document;
  doc.body.innerHTML = `
    <div class="modal-overlay open" id="a"><div class="modal" data-r="10,70,500,330"></div></div>
    <div class="modal-overlay" id="b"><div class="modal" data-r="600,70,900,330"></div></div>
    <div class="tna-panel" data-r="0,500,1280,774"></div>
    <div class="tna-panel" hidden data-r="0,400,1280,774"></div>
    <div id="ov-widgets" data-r="200,700,1000,760"></div>`;
  for (const el of doc.querySelectorAll('[data-r]')) {
    const [l, t, r, b] = el.dataset.r.split(',').map(Number);
    el.getBoundingClientRect = () => rect(l, t, r, b);
  }
  const got = mapCoverRects(doc).map((r) => [r.left, r.top, r.right, r.bottom]);
  assert.deepEqual(got, [
    [10, 70, 500, 330],
    [0, 500, 1280, 774],
    [200, 700, 1000, 760],
  ]);
  doc.getElementById('ov-widgets').hidden = true;
  assert.equal(mapCoverRects(doc).length, 2);
  await win.happyDOM.close();
});
