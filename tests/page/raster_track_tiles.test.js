'use strict';
// Long track lines drawn on the map's track tiles as one picture: the tiles
// show what the track canvas would draw of the same lines, follow a line
// added, restyled or deleted, and hand the pointer's events to the line
// under the pointer as the canvas does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { objectsPage, plain } = require('./objects_page');
const { pixelCanvases } = require('./lib/pixel-canvas');

let w;
let tiles;

test.before(async () => {
  w = await objectsPage();
  pixelCanvases(w);
  tiles = w.module('ui/raster/map-view.js').trackTileRenderer;
});

const settle = () => {
  for (let i = 0; i < 200 && w.timers.pendingFrames(); i++) w.timers.flushFrames();
};

// A winding track of n points about the view's middle, kept in a store.
function longTrack(name, color, lat0, lng0) {
  return w.$eval(`(() => {
    const pts = Array.from({ length: 2400 }, (_, i) => ({ lat: ${lat0} + 0.004 * Math.sin(i / 150), lng: ${lng0} + i * 0.000012 }));
    return createTrackFromPoints(pts, ${JSON.stringify(name)}, { color: ${JSON.stringify(color)}, width: 4, pointSize: 0, pointsData: pts.map(() => ({})) });
  })()`);
}

// A look-up of the tiles' pixel under a layer point of the map's view (the
// map at a whole zoom, its tiles of that zoom): [r, g, b, a], or null where
// no tile is drawn.
function tilePixels() {
  const size = tiles.getTileSize().x;
  const origin = plain(w.$eval('map.getPixelOrigin()'));
  const z = w.$eval('map.getZoom()');
  return (p) => {
    const X = p.x + origin.x;
    const Y = p.y + origin.y;
    const t = tiles._tiles[`${Math.floor(X / size)}:${Math.floor(Y / size)}:${z}`];
    if (!t || !t.el._tileDrawn) return null;
    const x = Math.floor(X - Math.floor(X / size) * size);
    const y = Math.floor(Y - Math.floor(Y / size) * size);
    const d = t.el.__pixels();
    const k = (y * t.el.width + x) * 4;
    return [d[k], d[k + 1], d[k + 2], d[k + 3]];
  };
}

// The pixels of the view where a picture is drawn (every third one each way), by a
// look-up of a layer point.
function drawnPixels(look) {
  const size = plain(w.$eval('map.getSize()'));
  const min = plain(w.$eval('map.containerPointToLayerPoint([0, 0])'));
  const out = new Map();
  for (let y = 0; y < size.y; y += 3) {
    for (let x = 0; x < size.x; x += 3) {
      const px = look({ x: min.x + x, y: min.y + y });
      if (px && px[3] > 0) out.set(`${x},${y}`, px);
    }
  }
  return out;
}

// A look-up of the track canvas's pixel under a layer point.
function canvasPixels() {
  const r = w.$eval('trackCanvasRenderer');
  const d = r._drawnBounds;
  const c = r._container;
  const px = c.__pixels();
  return (p) => {
    if (!d) return null;
    const X = Math.round(p.x - d.min.x);
    const Y = Math.round(p.y - d.min.y);
    if (X < 0 || Y < 0 || X >= c.width || Y >= c.height) return null;
    const k = (Y * c.width + X) * 4;
    return [px[k], px[k + 1], px[k + 2], px[k + 3]];
  };
}

test('long lines on the tiles look as the track canvas draws the same lines, and follow an added, restyled or deleted line', async () => {
  w.$eval('map.setView([55.75, 37.62], 14, { animate: false })');
  const a = longTrack('А', '#d02020', 55.75, 37.605);
  const b = longTrack('Б', '#2040d0', 55.752, 37.607);
  settle();
  assert.equal(w.$eval('trackCanvasRenderer._lineIds.size'), 0, 'no long line on the track canvas');
  assert.ok(a.line._renderer === tiles && b.line._renderer === tiles, 'both drawn on the tiles');
  const made = Object.values(tiles._tiles).filter((t) => t.coords.z === 14).length;
  assert.ok(made > 0 && made < 12, `tiles only where the lines are (${made})`);
  // The same lines, their twins on the track canvas, drawn there alone.
  const twins = () =>
    w.$eval(`[__a, __b].filter((t) => tracks.includes(t) && t.visible !== false)
    .map((t) => lodPolyline([], Object.assign({}, t.line.options, { renderer: trackCanvasRenderer })).setSource(t.line.lineSource).addTo(map))`);
  w.$eval('var __a = tracks[0], __b = tracks[1]');
  const compare = (label) => {
    const made = twins();
    settle();
    const onTiles = drawnPixels(tilePixels());
    const onCanvas = drawnPixels(canvasPixels());
    let differ = 0;
    for (const [k, px] of onCanvas) {
      const t = onTiles.get(k);
      if (!t || t.slice(0, 3).join() !== px.slice(0, 3).join()) differ++;
    }
    for (const k of onTiles.keys()) if (!onCanvas.has(k)) differ++;
    assert.ok(onCanvas.size > 300, `${label}: the lines in view (${onCanvas.size} pixels)`);
    assert.ok(differ <= onCanvas.size * 0.02, `${label}: ${differ} of ${onCanvas.size} pixels differ`);
    for (const l of made) l.remove();
    settle();
  };
  compare('both lines');
  w.$eval('map.panBy([300, -120], { animate: false })');
  settle();
  compare('after a pan');
  w.$eval('map.setView([55.751, 37.615], 13, { animate: false })');
  settle();
  compare('after a zoom');
  w.$eval('__a.color = "#20a040"; redrawTrackLine(__a)');
  settle();
  compare('after a colour change');
  w.$eval('deleteTrackObject(__b, true)');
  settle();
  const left = drawnPixels(tilePixels());
  assert.ok(
    [...left.values()].every((px) => px.slice(0, 3).join() === '32,160,64'),
    'a deleted line is gone from the tiles'
  );
  w.$eval(
    'var __b = createTrackFromPoints(Array.from({ length: 2400 }, (_, i) => ({ lat: 55.752 + 0.004 * Math.sin(i / 150), lng: 37.607 + i * 0.000012 })), "Б", { color: "#2040d0", width: 4, pointSize: 0, pointsData: Array.from({ length: 2400 }, () => ({})) })'
  );
  settle();
  compare('a line added over the other');
  w.$eval('toggleTrackVisible(__a.id)');
  settle();
  assert.ok(
    [...drawnPixels(tilePixels()).values()].every((px) => px.slice(0, 3).join() === '32,64,208'),
    'a hidden line is gone from the tiles'
  );
  w.$eval('toggleTrackVisible(__a.id); deleteTrackObject(__a, true); deleteTrackObject(__b, true)');
  settle();
  assert.equal(drawnPixels(tilePixels()).size, 0, 'nothing left on the tiles');
  w.$eval('map.panBy([-400, 200], { animate: false })');
  settle();
  assert.equal(Object.keys(tiles._tiles).length, 0, 'without a line no tile is made');
});

test('the pointer over a long line: its cursor, mouseover and mouseout, a click selecting the track, its menu; nothing while the map moves', async () => {
  w.$eval('map.setView([55.75, 37.62], 14, { animate: false })');
  const t = longTrack('В', '#d02020', 55.75, 37.605);
  settle();
  w.$eval(
    'var __t = tracks[tracks.length - 1]; var __seen = []; __t.line.on("mouseover mouseout", (e) => __seen.push(e.type)); closeAllModals()'
  );
  const el = w.$eval('map.getContainer()');
  const on = plain(
    w.$eval(
      'map.latLngToContainerPoint(__t.line.lineSource ? L.latLng(__t.line.lineSource.lat[1200], __t.line.lineSource.lng[1200]) : null)'
    )
  );
  const send = (type, dy, extra) => {
    w.timers.advance(50);
    el.dispatchEvent(
      new w.MouseEvent(
        type,
        Object.assign(
          {
            clientX: on.x,
            clientY: on.y + dy,
            bubbles: true,
            cancelable: true,
            button: type === 'contextmenu' ? 2 : 0,
          },
          extra
        )
      )
    );
  };
  const hovering = () => el.classList.contains('ovd-track-hover');
  send('mousemove', 0);
  assert.equal(hovering(), true, 'over the line: its cursor');
  send('mousemove', -100);
  assert.equal(hovering(), false, 'away from it');
  assert.deepEqual(plain(w.$eval('__seen')), ['mouseover', 'mouseout']);
  send('mousemove', 1);
  assert.equal(hovering(), true, 'within its width');
  w.$eval('map.fire("movestart")');
  assert.equal(hovering(), false, 'a move leaves the line');
  w.$eval('map.fire("moveend")');
  send('click', 0);
  assert.equal(w.$eval('selectedTrackId === __t.id'), true, 'a click selects the track');
  assert.equal(
    w.$eval('document.getElementById("modal-tracks").classList.contains("open")'),
    true,
    'and opens the tracks window'
  );
  w.$eval('closeAllModals(); selectedTrackId = null');
  send('click', -100);
  assert.equal(w.$eval('selectedTrackId'), null, "a click beside the line is the map's");
  send('contextmenu', 0);
  assert.equal(w.$eval('document.getElementById("ctx-menu-track").style.display'), 'block', "the track's menu");
  w.$eval('document.getElementById("ctx-menu-track").style.display = "none"; deleteTrackObject(__t, true)');
  assert.ok(t);
});

// A point of a long track dragged: the track's points are made from its
// store and its line, now of those points, moves with the point on the
// lines' canvas.
test("a point of a long track dragged moves its line, drawn on the lines' canvas from then on", async () => {
  w.$eval('map.setView([55.75, 37.62], 14, { animate: false })');
  longTrack('Г', '#d02020', 55.75, 37.605);
  settle();
  w.$eval(
    'var __t = tracks[tracks.length - 1]; if (objectsLocked) toggleLock(); selectedTrackId = __t.id; syncTrackMarkers(__t)'
  );
  assert.ok(w.$eval('__t.store && __t.line._renderer') === tiles);
  const el = w.$eval('map.getContainer()');
  const at = plain(w.$eval('map.latLngToContainerPoint(L.latLng(__t.store.lat[1200], __t.store.lng[1200]))'));
  const mouse = (target, type, x, y) =>
    target.dispatchEvent(
      new w.MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0 })
    );
  mouse(el, 'mousedown', at.x, at.y);
  mouse(w.document, 'mousemove', at.x + 30, at.y + 40);
  settle();
  mouse(w.document, 'mouseup', at.x + 30, at.y + 40);
  settle();
  const moved = plain(w.$eval('map.latLngToContainerPoint(__t.points[1200])'));
  assert.ok(
    Math.abs(moved.x - at.x - 30) < 1.5 && Math.abs(moved.y - at.y - 40) < 1.5,
    `the point moved to ${JSON.stringify(moved)}`
  );
  assert.equal(w.$eval('!__t.line.lineSource'), true, 'the line of the points');
  assert.equal(
    w.$eval('__t.line._renderer === trackCanvasRenderer && map.hasLayer(__t.line)'),
    true,
    "on the lines' canvas"
  );
  const drawn = plain(
    w.$eval(
      '__t.line._parts.flat().some((p) => Math.abs(p.x - map.latLngToLayerPoint(__t.points[1200]).x) < 1 && Math.abs(p.y - map.latLngToLayerPoint(__t.points[1200]).y) < 1)'
    )
  );
  assert.equal(drawn, true, 'the line drawn through the moved point');
  w.$eval('toggleLock(); selectedTrackId = null; deleteTrackObject(__t, true)');
});

test('a view to be shown whole has every queued tile drawn at once, not a slice a frame', async () => {
  w.$eval('map.setView([55.70, 37.50], 13, { animate: false })');
  const t = longTrack('В', '#20a040', 55.7, 37.49);
  w.$eval('var __v = tracks[tracks.length - 1]');
  assert.equal(tiles.isLoading(), true, 'its tiles wait for frames');
  tiles.drawQueued();
  const made = Object.values(tiles._tiles).filter((x) => x.coords.z === 13);
  assert.ok(made.length > 0 && made.every((x) => x.el._tileDrawn), 'every tile of the view drawn');
  assert.equal(tiles.isLoading(), false);
  assert.equal(tiles._slice, 0, 'no slice left for a frame');
  assert.ok(t.line._renderer === tiles);
  w.$eval('deleteTrackObject(__v, true)');
  settle();
});
