'use strict';
// Pointer events fall through stacked canvas renderers: a click or hover
// that hits nothing of the top canvas reaches the renderer below.
const test = require('node:test');
const assert = require('node:assert');
const { scriptPage, runHeadScript } = require('./lib/page-modules');

// A stand-in for Leaflet's canvas renderer with the internals the patch uses.
function fakeLeaflet(win, log) {
  function Canvas(name) {
    this.name = name;
  }
  Canvas.prototype._initContainer = function () {
    this._container = win.document.createElement('canvas');
  };
  Canvas.prototype._onClick = function (e) {
    let hit = null;
    for (let o = this._drawFirst; o; o = o.next)
      if (o.layer.options.interactive && o.layer._containsPoint(this._map.mouseEventToLayerPoint(e))) hit = o.layer;
    log.push(`${this.name}:click:${hit ? hit.id : 'map'}`);
  };
  Canvas.prototype._onMouseMove = function (e) {
    let hit = null;
    for (let o = this._drawFirst; o; o = o.next)
      if (o.layer._containsPoint(this._map.mouseEventToLayerPoint(e))) hit = o.layer;
    if (hit !== this._hoveredLayer) this._handleMouseOut(e);
    this._hoveredLayer = hit;
    if (hit) this._container.classList.add('leaflet-interactive');
    log.push(`${this.name}:move:${hit ? hit.id : '-'}`);
  };
  Canvas.prototype._handleMouseOut = function () {
    if (this._hoveredLayer) {
      this._container.classList.remove('leaflet-interactive');
      log.push(`${this.name}:out:${this._hoveredLayer.id}`);
    }
    this._hoveredLayer = null;
  };
  return { Canvas };
}

function shape(id, x0, x1) {
  return { id, options: { interactive: true }, _containsPoint: (p) => p.x >= x0 && p.x <= x1 };
}

async function setup() {
  const win = scriptPage([], { html: '<div id="pane"></div>' });
  const log = [];
  const L = fakeLeaflet(win, log);
  win.L = L;
  await runHeadScript(win, 'ui/ov-canvas-stack.js');
  const map = { mouseEventToLayerPoint: (e) => ({ x: e.x, y: 0 }), dragging: { moving: () => false } };
  const pane = win.document.getElementById('pane');
  const make = (name, shapes) => {
    const r = new L.Canvas(name);
    r._initContainer();
    r._map = map;
    let first = null;
    for (const s of shapes.slice().reverse()) first = { layer: s, next: first };
    r._drawFirst = first;
    pane.appendChild(r._container);
    return r;
  };
  const lines = make('lines', [shape('track', 0, 100)]);
  const points = make('points', [shape('point', 40, 50)]);
  return { win, L, log, lines, points };
}

test('install once; the element keeps its renderer; the one below is found', async () => {
  const { win, L, lines, points } = await setup();
  assert.strictEqual(win.OvdCanvasStack.install(L), false, 'a second install does nothing');
  assert.strictEqual(points._container._ovdCanvas, points);
  assert.strictEqual(win.OvdCanvasStack.below(points), lines);
  assert.strictEqual(win.OvdCanvasStack.below(lines), null);
  lines._map = null;
  assert.strictEqual(win.OvdCanvasStack.below(points), null, 'a renderer off the map is skipped');
});

test('a click that misses the top canvas reaches the track below', async () => {
  const { log, points } = await setup();
  points._onClick({ x: 45 });
  points._onClick({ x: 70 });
  points._onClick({ x: 500 });
  assert.deepStrictEqual(log, ['points:click:point', 'lines:click:track', 'lines:click:map']);
});

test('hover passes down with the hand cursor on the top canvas, and ends below on a hit', async () => {
  const { log, points } = await setup();
  points._onMouseMove({ x: 70 });
  assert.ok(points._container.classList.contains('leaflet-interactive'));
  assert.deepStrictEqual(log.splice(0), ['lines:move:track']);
  points._onMouseMove({ x: 45 });
  assert.deepStrictEqual(log.splice(0), ['lines:out:track', 'points:move:point']);
  points._onMouseMove({ x: 500 });
  assert.ok(!points._container.classList.contains('leaflet-interactive'));
  points._handleMouseOut({ type: 'mouseout' });
  assert.ok(!points._container.classList.contains('leaflet-interactive'));
});
