'use strict';
// Vector style building: theme overlays, the theme list of a style pack, POI
// filters, relief, buildings, source pruning, whole styles with overview,
// region look-ups and geometry, layer roles and the wheel test.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/orvanta-maps-core.js')).then((m) => m.default);
const TEMPLATE = fs.readFileSync(path.join(ROOT, 'ui/vector/style-liberty.json'), 'utf8');
const theme = (id) => JSON.parse(fs.readFileSync(path.join(ROOT, `ui/vector/theme-${id}.json`), 'utf8'));
const ids = (layers) => layers.map((l) => l.id);
const L = (id, extra = {}) => ({ id, type: 'line', paint: { 'line-color': '#000' }, ...extra });

test('applyThemeLayers: every member, missing anchors, ids as text', async () => {
  const core = await load();
  const base = [
    L('a'),
    L('b', { layout: { visibility: 'visible' } }),
    L(7),
    L('c', { filter: ['==', 'x', 1], minzoom: 3 }),
  ];
  const cases = [
    ['no theme', null, ['a', 'b', 7, 'c']],
    ['not an object', 'topo', ['a', 'b', 7, 'c']],
    ['remove compares as text', { remove: ['7', 'a'] }, ['b', 'c']],
    ['add_layers after anchor', { add_after: 'a', add_layers: [L('x'), L('y')] }, ['a', 'x', 'y', 'b', 7, 'c']],
    ['add_layers after a numeric id', { add_after: '7', add_layers: [L('x')] }, ['a', 'b', 7, 'x', 'c']],
    ['add_layers, missing anchor appends', { add_after: 'zz', add_layers: [L('x')] }, ['a', 'b', 7, 'c', 'x']],
    ['add_top appends in order', { add_top: [L('t1'), L('t2')] }, ['a', 'b', 7, 'c', 't1', 't2']],
    [
      'add before; second before the first',
      {
        add: [
          { ...L('h'), before: 'b' },
          { ...L('g'), before: 'h' },
        ],
      },
      ['a', 'g', 'h', 'b', 7, 'c'],
    ],
    [
      'add with empty or missing before appends',
      {
        add: [
          { ...L('h'), before: '' },
          { ...L('g'), before: 'nope' },
        ],
      },
      ['a', 'b', 7, 'c', 'h', 'g'],
    ],
    [
      'all members together',
      { remove: ['b'], add_after: 'a', add_layers: [L('x')], add_top: [L('t')], add: [{ ...L('h'), before: 'x' }] },
      ['a', 'h', 'x', 7, 'c', 't'],
    ],
  ];
  for (const [name, t, want] of cases) {
    const out = core.applyThemeLayers(base, t);
    assert.deepStrictEqual(ids(out), want, name);
    assert.ok(
      out.every((l) => !('before' in l)),
      name
    );
  }
  // Patches: bare paint, structured paint/layout/filter/minzoom, null filter, non-object ignored.
  const out = core.applyThemeLayers(base, {
    layers: {
      a: { 'line-color': '#f00', 'line-width': 2 },
      b: { layout: { 'line-cap': 'round' }, paint: { 'line-opacity': 0.5 }, filter: null, minzoom: 9 },
      7: { 'line-color': '#0f0' },
      c: 'garbage',
    },
  });
  assert.deepStrictEqual(out[0].paint, { 'line-color': '#f00', 'line-width': 2 });
  assert.deepStrictEqual(out[1].paint, { 'line-color': '#000', 'line-opacity': 0.5 });
  assert.deepStrictEqual(out[1].layout, { visibility: 'visible', 'line-cap': 'round' });
  assert.deepStrictEqual([out[1].filter, out[1].minzoom], [null, 9]);
  assert.strictEqual(out[2].paint['line-color'], '#0f0');
  assert.deepStrictEqual(out[3], base[3]);
  assert.deepStrictEqual(base[0].paint, { 'line-color': '#000' }, 'the base layers stay as they were');
  assert.notStrictEqual(out[3], base[3]);
});

test('setThemes: validation, normal kept first, relief set, lists changed in place', async (t) => {
  const core = await load();
  const themes = core.THEMES;
  const relief = core.RELIEF_THEMES;
  const saved = [themes.map((x) => ({ ...x })), new Set(relief)];
  t.after(() => {
    themes.splice(0, themes.length, ...saved[0]);
    relief.clear();
    for (const x of saved[1]) relief.add(x);
  });
  const refused = [
    ['not an array', { id: 'x', title: 'X' }],
    ['empty', []],
    ['upper-case id', [{ id: 'Winter', title: 'Зима' }]],
    ['id not text', [{ id: 5, title: 'Пять' }]],
    ['id an array', [{ id: ['winter'], title: 'Зима' }]],
    ['title not text', [{ id: 'winter', title: { toString: () => 'Зима' } }]],
    ['blank title', [{ id: 'winter', title: '   ' }]],
    ['id too long', [{ id: 'a'.repeat(33), title: 'X' }]],
  ];
  for (const [name, list] of refused) {
    assert.strictEqual(core.setThemes(list), false, name);
    assert.deepStrictEqual(
      themes.map((x) => x.id),
      ['normal', 'contrast', 'topo', 'offroad'],
      name
    );
  }
  assert.strictEqual(
    core.setThemes([{ id: 'winter', title: '  Зимняя карта с очень длинным названием  ', relief: true }]),
    true
  );
  assert.strictEqual(core.THEMES, themes);
  assert.deepStrictEqual(themes, [
    { id: 'normal', title: 'Базовая' },
    { id: 'winter', title: 'Зимняя карта с очень дли' },
  ]);
  assert.ok(relief.has('winter'));
  assert.strictEqual(core.normalizeTheme('winter'), 'winter');
  assert.strictEqual(core.normalizeTheme('topo'), 'contrast');
  assert.ok(
    core.setThemes([
      { id: 'topo', title: 'Топо', relief: false },
      { id: 'topo', title: 'Второй' },
      { id: 'normal', title: 'Своя' },
      'x',
    ])
  );
  assert.deepStrictEqual(themes, [
    { id: 'topo', title: 'Топо' },
    { id: 'normal', title: 'Своя' },
  ]);
  assert.ok(!relief.has('topo') && relief.has('winter'));
});

test('POI preference, summary, condition and combined filters', async () => {
  const core = await load();
  const sorted = (s) => [...s].sort();
  assert.deepStrictEqual(sorted(core.parsePoi(null)), sorted(core.POI_ALL));
  assert.deepStrictEqual(sorted(core.parsePoi('all')), sorted(core.POI_ALL));
  assert.deepStrictEqual(sorted(core.parsePoi('')), sorted(core.POI_ALL));
  assert.deepStrictEqual([...core.parsePoi('none')], []);
  assert.deepStrictEqual(sorted(core.parsePoi(' food , nope,auto,food')), ['auto', 'food']);
  const table = [
    [core.POI_ALL, 'all', 'все'],
    [[], 'none', 'скрыты'],
    [['other', 'auto'], 'auto,other', '2 из 8'],
    [new Set(['water']), 'water', '1 из 8'],
  ];
  for (const [sel, text, summary] of table) {
    assert.strictEqual(core.formatPoi(sel), text);
    assert.strictEqual(core.poiSummary(sel), summary);
    assert.strictEqual(core.formatPoi(core.parsePoi(text)), text);
  }
  const listed = core.POI_GROUPS.flatMap((g) => g.classes);
  assert.strictEqual(new Set(listed).size, listed.length);
  assert.strictEqual(core.poiCondition(core.POI_ALL), null);
  assert.deepStrictEqual(core.poiCondition([]), ['==', 'class', '\u0000none']);
  assert.deepStrictEqual(core.poiCondition(['other']), ['!in', 'class', ...listed]);
  assert.deepStrictEqual(core.poiCondition(['water', 'auto']), [
    'in',
    'class',
    'fuel',
    'car',
    'parking',
    'bicycle',
    'drinking_water',
    'toilets',
  ]);
  assert.deepStrictEqual(core.poiCondition(['stay', 'other']), [
    'any',
    ['in', 'class', 'lodging', 'campsite'],
    ['!in', 'class', ...listed],
  ]);
  assert.deepStrictEqual(core.combineFilter(undefined, ['==', 'a', 1]), ['==', 'a', 1]);
  assert.deepStrictEqual(core.combineFilter(['has', 'x'], ['==', 'a', 1]), ['all', ['has', 'x'], ['==', 'a', 1]]);

  const style = {
    layers: [
      { id: 'poi_z14', filter: ['>=', 'rank', 1] },
      { id: 'poi_transit' },
      { id: 'road', filter: ['==', 'class', 'x'] },
    ],
  };
  core.applyPoiFilter(style, 'stay');
  assert.deepStrictEqual(style.layers[0].filter, ['all', ['>=', 'rank', 1], ['in', 'class', 'lodging', 'campsite']]);
  assert.deepStrictEqual(style.layers[1].filter, ['in', 'class', 'lodging', 'campsite']);
  assert.notStrictEqual(style.layers[0].filter[2], style.layers[1].filter);
  assert.deepStrictEqual(style.layers[2].filter, ['==', 'class', 'x']);
  const untouched = { layers: [{ id: 'poi_z14', filter: ['>=', 'rank', 1] }] };
  core.applyPoiFilter(untouched, 'all');
  assert.deepStrictEqual(untouched.layers[0].filter, ['>=', 'rank', 1]);
});

test('relief: normalizeRelief, scalePaint, applyRelief with and without dem and slope', async () => {
  const core = await load();
  const norm = [
    [null, { on: true, slope: true, contours: true, strength: 10 }],
    ['on', { on: true, slope: true, contours: true, strength: 10 }],
    [
      { on: 0, slope: false, contours: 'no', strength: 3.6 },
      { on: true, slope: false, contours: true, strength: 4 },
    ],
    [
      { on: false, strength: 99 },
      { on: false, slope: true, contours: true, strength: 15 },
    ],
    [{ strength: -2 }, { on: true, slope: true, contours: true, strength: 0 }],
    [{ strength: '7' }, { on: true, slope: true, contours: true, strength: 10 }],
    [{ strength: NaN }, { on: true, slope: true, contours: true, strength: 10 }],
  ];
  for (const [v, want] of norm) assert.deepStrictEqual(core.normalizeRelief(v), want, JSON.stringify(v));

  const scale = [
    [0.8, 1.5, 1, 1],
    [0.8, 0, 1, 0],
    [0.4, 0.5, 1, 0.2],
    [
      {
        stops: [
          [8, 0.2],
          [12, 0.8],
        ],
      },
      2,
      1,
      {
        stops: [
          [8, 0.4],
          [12, 1],
        ],
      },
    ],
    [
      ['interpolate', ['linear'], ['zoom'], 8, 0.2, 12, 0.6],
      2,
      1,
      ['interpolate', ['linear'], ['zoom'], 8, 0.4, 12, 1],
    ],
    [['step', ['zoom'], 0.2, 10, 0.4], 2, 1, ['step', ['zoom'], 0.4, 10, 0.8]],
    [['get', 'x'], 2, 1, ['get', 'x']],
    ['bright', 2, 1, 'bright'],
  ];
  for (const [v, k, max, want] of scale) assert.deepStrictEqual(core.scalePaint(v, k, max), want, JSON.stringify(v));
  const stops = { stops: [[8, 0.2]] };
  assert.notStrictEqual(core.scalePaint(stops, 1, 1), stops);

  const style = () => ({
    sources: { openmaptiles: {}, dem: {}, slope: {} },
    layers: [
      { id: 'hs', type: 'hillshade', source: 'dem', paint: { 'hillshade-exaggeration': 0.8 } },
      { id: 'hs2', type: 'hillshade', source: 'dem', paint: {} },
      { id: 'sl', type: 'raster', source: 'slope', paint: {} },
      { id: 'topo_contour_major', type: 'line', source: 'openmaptiles', paint: {} },
    ],
  });
  const cases = [
    [{ strength: 15 }, ['dem', 'openmaptiles', 'slope'], ['hs', 'hs2', 'sl', 'topo_contour_major'], [1, 0.75, 1]],
    [{ strength: 0 }, ['dem', 'openmaptiles', 'slope'], ['hs', 'hs2', 'sl', 'topo_contour_major'], [0, 0, 0]],
    [{}, ['dem', 'openmaptiles', 'slope'], ['hs', 'hs2', 'sl', 'topo_contour_major'], [0.8, undefined, undefined]],
    [{ contours: false }, ['dem', 'openmaptiles', 'slope'], ['hs', 'hs2', 'sl'], [0.8, undefined, undefined]],
    [{ slope: false }, ['dem', 'openmaptiles'], ['hs', 'hs2'], [0.8, undefined]],
    [{ on: false }, ['openmaptiles'], [], []],
  ];
  for (const [relief, sources, layers, values] of cases) {
    const s = core.dropLayersWithoutSource(core.applyRelief(style(), relief));
    assert.deepStrictEqual(Object.keys(s.sources).sort(), sources, JSON.stringify(relief));
    assert.deepStrictEqual(
      ids(s.layers).filter((id) => id !== 'topo_contour_major' || layers.includes(id)),
      layers,
      JSON.stringify(relief)
    );
    const got = s.layers
      .filter((l) => l.source !== 'openmaptiles')
      .map((l) => l.paint['hillshade-exaggeration'] ?? l.paint['raster-opacity']);
    assert.deepStrictEqual(got, values, JSON.stringify(relief));
  }
});

test('dropLayersWithoutSource and applyBuildings', async () => {
  const core = await load();
  const s = core.dropLayersWithoutSource({
    sources: { a: {} },
    layers: [
      { id: 'bg', type: 'background' },
      { id: 'x', source: 'a' },
      { id: 'y', source: 'dem' },
      { id: 'z', source: 'constructor' },
    ],
  });
  assert.deepStrictEqual(ids(s.layers), ['bg', 'x']);
  const layers = [
    { id: 'building', type: 'fill', 'source-layer': 'building', maxzoom: 14 },
    { id: 'building-3d', type: 'fill-extrusion', 'source-layer': 'building' },
    { id: 'other', type: 'fill', 'source-layer': 'landuse', maxzoom: 14 },
  ];
  for (const on of [true, false]) {
    const out = core.applyBuildings(JSON.parse(JSON.stringify(layers)), on);
    assert.ok(!('maxzoom' in out[0]));
    assert.strictEqual(out[2].maxzoom, 14);
    assert.strictEqual(out[1].layout.visibility, on ? 'visible' : 'none');
    assert.deepStrictEqual(out[1].paint['fill-extrusion-height'], [
      'coalesce',
      ['get', 'render_height'],
      ['get', 'height'],
      6,
    ]);
    assert.deepStrictEqual(out[1].paint['fill-extrusion-base'], [
      'coalesce',
      ['get', 'render_min_height'],
      ['get', 'min_height'],
      0,
    ]);
  }
});

test('buildStyle: placeholders, relief sources, overview mask, neutral background, deep copies', async () => {
  const core = await load();
  const base = 'ovmap://localhost';
  const map = {
    id: 'moscow',
    modified: 1700,
    minZoom: 6,
    dem: { minZoom: 9, maxZoom: 12, modified: 5 },
    slope: { modified: 'x' },
  };
  const topo = theme('topo');
  const topoText = JSON.stringify(topo);
  const mapText = JSON.stringify(map);
  const overview = { id: 'russia-overview', modified: 42, minZoom: 0, maxZoom: 8 };
  const s = core.buildStyle({
    template: TEMPLATE,
    map,
    base,
    theme: topo,
    relief: { strength: 5 },
    poi: 'food',
    overview,
  });
  assert.deepStrictEqual(s.sources.openmaptiles.tiles, ['ovmap://localhost/vector/moscow/{z}/{x}/{y}.pbf?v=1700']);
  assert.strictEqual(s.sprite, 'ovmap://localhost/assets/sprites/osm-liberty');
  assert.strictEqual(s.glyphs, 'ovmap://localhost/assets/fonts/{fontstack}/{range}.pbf');
  assert.deepStrictEqual(s.sources.dem, {
    type: 'raster-dem',
    tiles: ['ovmap://localhost/extra/moscow.dem/{z}/{x}/{y}.png?v=5'],
    tileSize: 256,
    minzoom: 9,
    maxzoom: 12,
    encoding: 'terrarium',
  });
  assert.deepStrictEqual(s.sources.slope, {
    type: 'raster',
    tiles: ['ovmap://localhost/extra/moscow.slope/{z}/{x}/{y}.png?v=0'],
    tileSize: 256,
    minzoom: 10,
    maxzoom: 13,
  });
  assert.deepStrictEqual(s.sources.overview, {
    type: 'vector',
    tiles: ['ovmap://localhost/vector/russia-overview/{z}/{x}/{y}.pbf?v=42'],
    minzoom: 0,
    maxzoom: 8,
    attribution: '© OpenMapTiles © OpenStreetMap contributors',
  });
  const bg = s.layers[0];
  assert.deepStrictEqual([bg.id, bg.paint['background-color']], ['background', core.NEUTRAL_BACKGROUND]);
  assert.deepStrictEqual(s.layers[1], {
    id: 'ov_land',
    type: 'fill',
    source: 'overview',
    'source-layer': 'regions',
    paint: { 'fill-color': topo.layers.background['background-color'], 'fill-antialias': false },
  });
  const mask = s.layers.find((l) => l.id === 'ov_mask');
  assert.deepStrictEqual([mask.filter, mask.minzoom], [['in', 'iso', 'RU-MOW', 'RU-MOS'], 6]);
  const copies = s.layers.filter((l) => l.source === 'overview');
  assert.ok(copies.every((l) => l.id.startsWith('ov_') && l.type !== 'fill-extrusion'));
  assert.deepStrictEqual(
    s.layers.find((l) => l.id === 'ov_poi_z14').filter,
    s.layers.find((l) => l.id === 'poi_z14').filter
  );
  assert.strictEqual(s.layers.find((l) => l.id === 'topo_hillshade').paint['hillshade-exaggeration'], 0.25);
  assert.ok(!s.layers.some((l) => l.id === 'peak_label'));
  assert.strictEqual(s.layers.find((l) => l.id === 'building-3d').layout.visibility, 'none');
  // Nothing of the input is shared with the output or changed by building.
  assert.strictEqual(JSON.stringify(topo), topoText);
  assert.strictEqual(JSON.stringify(map), mapText);
  const inputs = new Set();
  const collect = (v) => {
    if (v && typeof v === 'object') {
      inputs.add(v);
      Object.values(v).forEach(collect);
    }
  };
  collect(topo);
  collect(map);
  collect(overview);
  const shared = [];
  const walk = (v, at) => {
    if (v && typeof v === 'object') {
      if (inputs.has(v)) shared.push(at);
      for (const [k, x] of Object.entries(v)) walk(x, `${at}.${k}`);
    }
  };
  walk(s, 'style');
  assert.deepStrictEqual(shared, []);
  const again = core.buildStyle({
    template: TEMPLATE,
    map,
    base,
    theme: topo,
    relief: { strength: 5 },
    poi: 'food',
    overview,
  });
  assert.deepStrictEqual(again, s);

  // normal theme, no companions, a broken overview entry: no relief, no overview
  const plain = core.buildStyle({
    template: TEMPLATE,
    map: { id: 'tula', modified: '12' },
    base,
    theme: null,
    relief: {},
    poi: 'all',
    overview: { id: 'russia-overview', error: 'повреждён' },
  });
  assert.deepStrictEqual(Object.keys(plain.sources), ['openmaptiles']);
  assert.strictEqual(plain.sources.openmaptiles.tiles[0], 'ovmap://localhost/vector/tula/{z}/{x}/{y}.pbf?v=12');
  assert.deepStrictEqual(ids(plain.layers), ids(JSON.parse(TEMPLATE).layers));
  assert.strictEqual(plain.layers.find((l) => l.id === 'building').maxzoom, undefined);
  // a map without dem: the theme's hillshade goes with the missing source
  const noDem = core.buildStyle({ template: TEMPLATE, map: { id: 'tula', slope: {} }, base, theme: topo });
  assert.ok(!noDem.layers.some((l) => l.source === 'dem') && noDem.layers.some((l) => l.source === 'slope'));
  // the overview as a map of its own
  const ov = core.buildStyle({ template: TEMPLATE, map: { id: 'russia-overview' }, base, theme: theme('contrast') });
  assert.deepStrictEqual(ov.layers[1], {
    id: 'ov_land',
    type: 'fill',
    source: 'openmaptiles',
    'source-layer': 'regions',
    paint: { 'fill-color': theme('contrast').layers.background['background-color'], 'fill-antialias': false },
  });
  assert.strictEqual(ov.layers[0].paint['background-color'], core.NEUTRAL_BACKGROUND);
  // a map id cannot break out of the JSON text it is put into
  const odd = core.buildStyle({ template: TEMPLATE, map: { id: 'a"],"x":["b' }, base });
  assert.deepStrictEqual(odd.sources.openmaptiles.tiles, ['ovmap://localhost/vector/a"],"x":["b/{z}/{x}/{y}.pbf?v=0']);
  assert.throws(() => core.buildStyle({ template: '{"version":8,', map: { id: 'x' }, base }), SyntaxError);
});

test('addOverview without a background or ISO codes; requiredAppImages', async () => {
  const core = await load();
  const s = core.addOverview(
    {
      layers: [
        { id: 'r', type: 'line', source: 'openmaptiles' },
        { id: 'b3', type: 'fill-extrusion', source: 'openmaptiles' },
      ],
    },
    { tiles: 'T', regionId: 'nowhere', regionMinZoom: 0 }
  );
  assert.deepStrictEqual(ids(s.layers), ['ov_land', 'ov_r', 'r', 'b3']);
  assert.strictEqual(s.layers[0].paint['fill-color'], 'rgb(239,239,239)');
  assert.deepStrictEqual([s.sources.overview.minzoom, s.sources.overview.maxzoom], [0, 8]);
  const img = core.requiredAppImages({
    layers: [
      { layout: { 'icon-image': ['match', ['get', 'class'], 'spring', 'topo-spring', 'topo-'] } },
      { paint: { 'fill-pattern': 'topo-bog-pattern' } },
      { layout: { 'icon-image': 'topo-spring' }, filter: ['==', 'x', 'topo-filter'] },
      { layout: { 'icon-image': 'peak' } },
    ],
  });
  assert.deepStrictEqual(img, ['topo-spring', 'topo-bog-pattern']);
});

test('regions: own keys only, codes in table order, geometry with the seam tolerance', async () => {
  const core = await load();
  assert.strictEqual(Object.keys(core.REGION_ISO).length, 87);
  for (const [code, want] of [
    ['RU-MOW', 'moscow'],
    ['UA-43', 'crimea'],
    ['RU-XXX', null],
    ['constructor', null],
    ['__proto__', null],
    ['toString', null],
    ['hasOwnProperty', null],
    [null, null],
  ]) {
    assert.strictEqual(core.regionOfIso(code), want, String(code));
  }
  assert.deepStrictEqual(core.isosOfRegion('crimea'), ['UA-43', 'UA-40', 'RU-CR', 'RU-SEV']);
  assert.deepStrictEqual(core.isosOfRegion('constructor'), []);

  const sq = (x0, y0, x1, y1) => [
    [x0, y0],
    [x1, y0],
    [x1, y1],
    [x0, y1],
    [x0, y0],
  ];
  const holed = { type: 'Polygon', coordinates: [sq(0, 0, 10, 10), sq(4, 4, 6, 6)] };
  const multi = { type: 'MultiPolygon', coordinates: [[sq(0, 0, 1, 1)], [sq(5, 5, 6, 6)]] };
  for (const [g, lng, lat, want] of [
    [holed, 2, 2, true],
    [holed, 5, 5, false],
    [holed, 11, 5, false],
    [multi, 5.5, 5.5, true],
    [multi, 3, 3, false],
    [{ type: 'Point', coordinates: [2, 2] }, 2, 2, false],
  ]) {
    assert.strictEqual(core.pointInGeometry(g, lng, lat), want, `${lng},${lat}`);
  }
  const d = core.distanceToGeometry({ type: 'Polygon', coordinates: [sq(0, 60, 2, 62)] }, 3, 61);
  assert.ok(Math.abs(d - Math.cos((61 * Math.PI) / 180)) < 1e-9, String(d));

  // Two regions meeting at lng 37.5; the point lies east of the seam.
  const west = { properties: { iso: 'RU-MOS' }, geometry: { type: 'Polygon', coordinates: [sq(36, 55, 37.5, 56)] } };
  const east = { properties: { iso: 'RU-VLA' }, geometry: { type: 'Polygon', coordinates: [sq(37.5, 55, 39, 56)] } };
  const km = 1 / 111.2 / Math.cos((55.5 * Math.PI) / 180);
  const feats = [west, east, { properties: { iso: 'toString' }, geometry: west.geometry }, { properties: {} }];
  assert.strictEqual(core.regionFromFeatures(feats, 37.5 + km, 55.5, { prefer: 'moscow' }), 'moscow');
  assert.strictEqual(core.regionFromFeatures(feats, 37.5 + 3 * km, 55.5, { prefer: 'moscow' }), 'vladimir');
  assert.strictEqual(core.regionFromFeatures(feats, 37.5 + km, 55.5, { prefer: 'moscow', tolerance: 0 }), 'vladimir');
  assert.strictEqual(core.regionFromFeatures(feats, 37.0, 55.5, {}), 'moscow');
  assert.strictEqual(core.regionFromFeatures(feats, 30, 50, { prefer: 'moscow' }), null);
  assert.strictEqual(core.SEAM_TOLERANCE, 0.02);
});

test('classifyLayer by type, source layer and outdoor classes; roadsLabelsStyle', async () => {
  const core = await load();
  const O = (type, filter) => ({ id: 'whatever', type, source: 'openmaptiles', 'source-layer': 'outdoor', filter });
  const cases = [
    [null, 'unknown'],
    [{ type: 'background' }, 'background'],
    [{ type: 'hillshade', source: 'dem' }, 'relief-hillshade'],
    [{ type: 'raster', source: 'slope' }, 'relief-slope'],
    [{ type: 'raster', source: 'sat' }, 'unknown'],
    [{ type: 'line', 'source-layer': 'water' }, 'unknown'],
    [{ type: 'fill', 'source-layer': 'water' }, 'water-fill'],
    [{ type: 'symbol', 'source-layer': 'waterway' }, 'water-label'],
    [{ type: 'line', 'source-layer': 'waterway' }, 'waterway'],
    [{ type: 'fill', 'source-layer': 'transportation' }, 'road-area'],
    [{ type: 'symbol', 'source-layer': 'housenumber' }, 'road-label'],
    [{ type: 'fill-extrusion', 'source-layer': 'building' }, 'building-3d'],
    [{ type: 'fill', 'source-layer': 'regions' }, 'unknown'],
    [O('line', undefined), 'unknown'],
    [O('line', ['all', ['==', 'class', 'contour'], ['==', 'level', 1]]), 'relief-contour'],
    [O('symbol', ['in', 'class', 'ravine', 'cliff']), 'place-label'],
    [O('line', ['==', 'class', 'ravine']), 'relief-contour'],
    [O('circle', ['in', 'class', 'power_tower', 'power_pole']), 'power'],
    [O('symbol', ['in', 'class', 'lake_label', 'bay_label']), 'water-label'],
    [O('symbol', ['in', 'class', 'ridge_label', 'locality']), 'place-label'],
    [O('symbol', ['in', 'class', 'peak_gn', 'spring']), 'peak'],
    [O('symbol', ['in', 'class', 'spring', 'cave']), 'poi'],
    [O('symbol', ['==', 'class', 'track']), 'road-label'],
    [O('symbol', ['==', 'class', 'glade']), 'landcover'],
    [O('symbol', ['==', 'class', 'cave']), 'unknown'],
    [O('fill', ['in', 'class', 'wetland', 'scrub']), 'landcover'],
    [O('fill', ['in', 'class', 'wetland', 'track']), 'unknown'],
    [O('line', ['any', ['==', 'class', 'glade'], ['==', 'class', 'track']]), 'road'],
    [O('line', ['==', 'class', 'tree_row']), 'landcover'],
    [O('line', ['in', 'class', 'ditch', 'stream']), 'waterway'],
    [O('line', ['in', 'class', 'ditch', 'glade']), 'unknown'],
  ];
  for (const [layer, want] of cases) assert.strictEqual(core.classifyLayer(layer), want, JSON.stringify(layer));
  assert.deepStrictEqual(
    core.filterClasses(['all', ['==', 'class', 5], ['any', ['in', 'class', 'a', 'b']], ['==', 'kind', 'x']]),
    ['5', 'a', 'b']
  );

  const style = core.buildStyle({
    template: TEMPLATE,
    map: { id: 'm', dem: {}, slope: {} },
    base: 'ovmap://localhost',
    theme: theme('topo'),
  });
  style.terrain = { source: 'dem' };
  const rl = core.roadsLabelsStyle(style, {});
  const groups = new Set(rl.layers.map((l) => l.metadata['ov:group']));
  assert.deepStrictEqual(
    [...groups].filter((g) => !core.ROADS_LABELS_GROUPS.has(g)),
    []
  );
  assert.ok(rl.layers.some((l) => l.id === 'topo_track_grade1'));
  assert.ok(!rl.layers.some((l) => /wetland|contour|hillshade|^poi_/.test(l.id)));
  assert.deepStrictEqual(Object.keys(rl.sources), ['openmaptiles']);
  assert.ok(!('terrain' in rl) && 'terrain' in style);
  assert.ok(!('metadata' in style.layers[0]), 'the input style is not changed');
  assert.ok(core.roadsLabelsStyle(style, { poi: true }).layers.some((l) => l.id === 'poi_z14'));
});

test('looksLikeTouchpad', async () => {
  const core = await load();
  const cases = [
    [{ deltaMode: 1, deltaY: 3 }, false],
    [{ deltaMode: 2, deltaX: 4 }, false],
    [{ deltaMode: 0, deltaX: 2, deltaY: 0 }, true],
    [{ deltaMode: 0, deltaY: 12 }, true],
    [{ deltaMode: 0, deltaY: -29 }, true],
    [{ deltaMode: 0, deltaY: 100 }, false],
    [{ deltaMode: 0, deltaY: 53.5 }, true],
    [{ deltaMode: 0, deltaY: 0 }, false],
    [{ deltaMode: 0, deltaY: -120 }, false],
  ];
  for (const [e, want] of cases) assert.strictEqual(core.looksLikeTouchpad(e), want, JSON.stringify(e));
});

test('name labels fall back to name:latin after name:ru and name, in every built style', async () => {
  const core = await load();
  const spec = await import(path.join(ROOT, 'node_modules/@maplibre/maplibre-gl-style-spec/dist/index.mjs'));
  const label = (expr, properties) => {
    const e = spec.expression.createExpression(expr, spec.latest.layout_symbol['text-field']);
    assert.strictEqual(e.result, 'success', JSON.stringify(e.value));
    const v = e.value.evaluate({ zoom: 14 }, { type: 1, properties });
    return v && typeof v === 'object' && 'sections' in v ? v.toString() : v;
  };
  const peak = [
    'case',
    ['has', 'ele'],
    ['concat', ['coalesce', ['get', 'name:ru'], ['get', 'name'], ''], '\n', ['to-string', ['get', 'ele']]],
    ['coalesce', ['get', 'name:ru'], ['get', 'name']],
  ];
  const cases = [
    // [layers' text-field, feature properties, label]
    [['coalesce', ['get', 'name:ru'], ['get', 'name']], { 'name:latin': 'Tula' }, 'Tula'],
    [
      ['coalesce', ['get', 'name:ru'], ['get', 'name']],
      { 'name:ru': 'Тула', name: 'Tula-x', 'name:latin': 'Tula' },
      'Тула',
    ],
    [['coalesce', ['get', 'name:ru'], ['get', 'name']], { name: 'Тула', 'name:latin': 'Tula' }, 'Тула'],
    [peak, { 'name:latin': 'Gora', ele: 300 }, 'Gora\n300'],
    [peak, { 'name:latin': 'Gora' }, 'Gora'],
    // not a name expression of the pair: left as it is
    [['get', 'name'], { 'name:latin': 'Tula' }, ''],
    [['coalesce', ['get', 'name'], ['get', 'name:ru']], { 'name:latin': 'Tula' }, ''],
    [['coalesce', ['get', 'name:ru'], ['get', 'name:latin'], ['get', 'name']], { 'name:latin': 'L', name: 'N' }, 'L'],
  ];
  for (const [expr, props, want] of cases) {
    const layers = [{ id: 'l', type: 'symbol', layout: { 'text-field': expr } }];
    core.applyLatinNames(layers);
    assert.strictEqual(label(layers[0].layout['text-field'], props) ?? '', want, JSON.stringify([expr, props]));
  }
  // Every label of every built-in theme that prefers name:ru ends with name:latin.
  for (const t of [null, theme('topo'), theme('offroad'), theme('contrast')]) {
    const s = core.buildStyle({
      template: TEMPLATE,
      map: { id: 'm', dem: {}, slope: {} },
      base: 'ovmap://localhost',
      theme: t,
    });
    const named = s.layers.filter(
      (l) => l.layout && JSON.stringify(l.layout['text-field'] ?? null).includes('"name:ru"')
    );
    assert.ok(named.length >= 20);
    for (const l of named)
      assert.strictEqual(label(l.layout['text-field'], { 'name:latin': 'Zarechye' }), 'Zarechye', l.id);
  }
});
