'use strict';
// The 3-D members of the style core: the exaggeration limits, the tilted
// view's style (houses, terrain from the relief companion, sky) and the
// wheel and touchpad gesture rule; the stored fixed view of the 3-D view.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/orvanta-maps-core.js')).then((m) => m.default);
const TEMPLATE = fs.readFileSync(path.join(ROOT, 'ui/vector/style-liberty.json'), 'utf8');

test('normalizeExaggeration', async () => {
  const core = await load();
  const cases = [
    [1.5, 1.5],
    ['2', 2],
    ['7', 2.5],
    [0.2, 1],
    [1.26, 1.3],
    ['', 1.5],
    [null, 1.5],
    [undefined, 1.5],
    ['abc', 1.5],
    [NaN, 1.5],
    [Infinity, 1.5],
    [' 2.04 ', 2],
  ];
  for (const [v, want] of cases) assert.strictEqual(core.normalizeExaggeration(v), want, String(v));
});

test('to3dStyle: houses up, terrain from its own source, sky; the 2-D style untouched', async () => {
  const core = await load();
  const entry = { id: 'town', modified: 7, dem: { size: 5, minZoom: 10, maxZoom: 12, modified: 3 } };
  const style2d = core.buildStyle({
    template: TEMPLATE,
    map: entry,
    base: 'ovmap://localhost',
    theme: null,
    relief: {},
    poi: 'all',
    overview: null,
  });
  const before = JSON.stringify(style2d);
  const s = core.to3dStyle(style2d, entry, 'ovmap://localhost', '9');
  assert.strictEqual(JSON.stringify(style2d), before, 'deep copy');
  assert.deepStrictEqual(s.terrain, { source: 'terrain', exaggeration: 2.5 });
  assert.deepStrictEqual(s.sources.terrain, {
    type: 'raster-dem',
    tiles: style2d.sources.dem.tiles,
    tileSize: 256,
    minzoom: 10,
    maxzoom: 12,
    encoding: 'terrarium',
  });
  assert.ok(s.sources.dem, 'the hillshade keeps its own source');
  const ext = s.layers.filter((l) => l.type === 'fill-extrusion' && l['source-layer'] === 'building');
  assert.ok(ext.length > 0);
  for (const l of ext) {
    assert.strictEqual(l.layout.visibility, 'visible');
    assert.deepStrictEqual(l.paint['fill-extrusion-height'], [
      'coalesce',
      ['get', 'render_height'],
      ['get', 'height'],
      6,
    ]);
    assert.deepStrictEqual(l.paint['fill-extrusion-base'], [
      'coalesce',
      ['get', 'render_min_height'],
      ['get', 'min_height'],
      0,
    ]);
  }
  assert.strictEqual(s.sky['sky-color'], '#7fb2e6');
  assert.deepStrictEqual(s.sky['atmosphere-blend'], ['interpolate', ['linear'], ['zoom'], 0, 1, 10, 1, 12, 0]);

  const flat = core.to3dStyle(
    { ...style2d, terrain: { source: 'x' } },
    { id: 'town', dem: null },
    'ovmap://localhost',
    2
  );
  assert.strictEqual(flat.terrain, undefined, 'no relief file: no terrain');
  assert.strictEqual(flat.sources.terrain, undefined);
  assert.ok(flat.sky);
  const noDemSource = core.to3dStyle(
    { version: 8, sources: {}, layers: [] },
    { id: 'x', dem: { modified: 4 } },
    'ovmap://h',
    undefined
  );
  assert.deepStrictEqual(noDemSource.sources.terrain, {
    type: 'raster-dem',
    tiles: ['ovmap://h/extra/x.dem/{z}/{x}/{y}.png?v=4'],
    tileSize: 256,
    minzoom: 8,
    maxzoom: 12,
    encoding: 'terrarium',
  });
  assert.strictEqual(noDemSource.terrain.exaggeration, 1.5);
});

test('wheelGesture: kinds, holds and deltas', async () => {
  const core = await load();
  const wheel = (o) => ({ deltaMode: 0, deltaX: 0, deltaY: 0, ctrlKey: false, shiftKey: false, ...o });
  const pad = { deltaY: 12.5 }; // small fractional steps: a touchpad
  const cases = [
    [
      'Ctrl: a pinch zooms, even unlocked',
      wheel({ ctrlKey: true, deltaY: -100 }),
      {},
      0,
      false,
      { kind: 'zoom', dZoom: 1, dPitch: 0, dBearing: 0 },
    ],
    [
      'small pinch',
      wheel({ ctrlKey: true, deltaY: -10 }),
      {},
      0,
      false,
      { kind: 'zoom', dZoom: 10 / (100 * Math.LN2), dPitch: 0, dBearing: 0 },
    ],
    [
      'Shift tilts',
      wheel({ shiftKey: true, deltaY: 40 }),
      {},
      0,
      true,
      { kind: 'tilt', dZoom: 0, dPitch: 4, dBearing: 0 },
    ],
    [
      'Shift turned into horizontal',
      wheel({ shiftKey: true, deltaX: -300 }),
      {},
      0,
      true,
      { kind: 'tilt', dZoom: 0, dPitch: -10, dBearing: 0 },
    ],
    ['locked touchpad zooms', wheel(pad), {}, 0, true, { kind: 'zoom', dZoom: -0.125, dPitch: 0, dBearing: 0 }],
    [
      'unlocked touchpad orbits',
      wheel({ deltaY: 12.5, deltaX: 100 }),
      {},
      0,
      false,
      { kind: 'orbit', dZoom: 0, dPitch: 3.125, dBearing: 15 },
    ],
    [
      'unlocked wheel zooms half a level per click',
      wheel({ deltaY: -100 }),
      {},
      0,
      false,
      { kind: 'zoom', dZoom: 0.5, dPitch: 0, dBearing: 0 },
    ],
    [
      'line mode scaled by 33',
      wheel({ deltaMode: 1, deltaY: 3 }),
      {},
      0,
      false,
      { kind: 'zoom', dZoom: -0.495, dPitch: 0, dBearing: 0 },
    ],
    [
      'page mode scaled by 300',
      wheel({ deltaMode: 2, deltaY: 1 }),
      {},
      0,
      false,
      { kind: 'zoom', dZoom: -1, dPitch: 0, dBearing: 0 },
    ],
    [
      'a gesture keeps its kind within 250 ms',
      wheel({ deltaY: -100 }),
      { kind: 'orbit', at: 1000 },
      1200,
      false,
      { kind: 'orbit', dZoom: 0, dPitch: -10, dBearing: 0 },
    ],
    [
      'after a pause it is decided again',
      wheel({ deltaY: -100 }),
      { kind: 'orbit', at: 1000 },
      1250,
      false,
      { kind: 'zoom', dZoom: 0.5, dPitch: 0, dBearing: 0 },
    ],
    [
      'a pinch never carries over',
      wheel(pad),
      { kind: 'zoom-pinch', at: 1000 },
      1010,
      false,
      { kind: 'orbit', dZoom: 0, dPitch: 3.125, dBearing: 0 },
    ],
  ];
  for (const [what, ev, st, now, locked, want] of cases) {
    const got = core.wheelGesture(ev, { ...st }, now, { locked });
    assert.strictEqual(got.kind, want.kind, what);
    for (const k of ['dZoom', 'dPitch', 'dBearing'])
      assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${what}: ${k} ${got[k]}`);
  }
  const st = {};
  core.wheelGesture(wheel({ ctrlKey: true, deltaY: -3 }), st, 5, {});
  assert.deepStrictEqual(st, { kind: 'zoom-pinch', at: 5 });
  core.wheelGesture(wheel({ shiftKey: true, deltaY: 3 }), st, 9, {});
  assert.deepStrictEqual(st, { kind: 'tilt', at: 9 });
});
