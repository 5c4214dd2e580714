'use strict';
// The style data as shipped: every style buildStyle can make passes the
// renderer's style validator, names only images of the sprite (or the page's
// own topo- images) and only complete font stacks; the generated glyph ranges
// decode to the fonts' code points; the sprite rectangles lie inside the sheets;
// the manifest lists the files with their real sizes and digests.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const ROOT = path.join(__dirname, '..', '..');
const VECTOR = path.join(ROOT, 'ui/vector');
// Generated at build time by the tools; ctest says where, a plain run looks in build-test.
const GEN = process.env.OVD_STYLE_DIR || path.join(ROOT, 'build-test/generated/vector');
const read = (f) => fs.readFileSync(path.join(VECTOR, f), 'utf8');
const TEMPLATE = read('style-liberty.json');
const THEMES = {
  normal: null,
  contrast: JSON.parse(read('theme-contrast.json')),
  topo: JSON.parse(read('theme-topo.json')),
  offroad: JSON.parse(read('theme-offroad.json')),
};
const RANGES = ['0-255', '256-511', '1024-1279', '8192-8447'];
const STACKS = ['Roboto Regular', 'Roboto Medium', 'Roboto Condensed Italic'];

const loadCore = () => import(path.join(ROOT, 'ui/orvanta-maps-core.js')).then((m) => m.default);
const loadSpec = () => import(path.join(ROOT, 'node_modules/@maplibre/maplibre-gl-style-spec/dist/index.mjs'));

// Every literal text an expression can give for a layout or paint property.
function literals(v, out = []) {
  if (typeof v === 'string') out.push(v);
  else if (Array.isArray(v)) {
    if (v[0] === 'get' || v[0] === 'has') return out;
    if (v[0] === 'match') {
      for (let i = 3; i < v.length - 1; i += 2) literals(v[i], out);
      literals(v[v.length - 1], out);
    } else if (v[0] === 'step') {
      for (let i = 2; i < v.length; i += 2) literals(v[i], out);
    } else if (v[0] === 'case') {
      for (let i = 2; i < v.length; i += 2) literals(v[i], out);
      literals(v[v.length - 1], out);
    } else for (const x of v.slice(1)) literals(x, out);
  }
  return out;
}

// Minimal protobuf reader for the glyph ranges.
function fields(buf) {
  const out = [];
  let i = 0;
  const varint = () => {
    let v = 0,
      s = 0,
      b;
    do {
      b = buf[i++];
      v += (b & 0x7f) * 2 ** s;
      s += 7;
    } while (b & 0x80);
    return v;
  };
  while (i < buf.length) {
    const key = varint();
    const f = Math.floor(key / 8),
      w = key & 7;
    if (w === 0) out.push([f, varint()]);
    else if (w === 2) {
      const n = varint();
      out.push([f, buf.subarray(i, i + n)]);
      i += n;
    } else throw new Error(`wire type ${w}`);
  }
  return out;
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.strictEqual(b.toString('latin1', 1, 4), 'PNG');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

const combos = () => {
  const out = [];
  for (const theme of Object.keys(THEMES))
    for (const relief of [
      {},
      { on: false },
      { slope: false },
      { contours: false },
      { strength: 0 },
      { strength: 15, slope: false, contours: false },
    ])
      for (const poi of ['all', 'none', 'other', 'food,transit', 'other,stay'])
        for (const overview of [null, { id: 'russia-overview', modified: 3, minZoom: 0, maxZoom: 8 }])
          for (const companions of [{ dem: { minZoom: 8, maxZoom: 12 }, slope: { minZoom: 10, maxZoom: 13 } }, {}])
            out.push({ theme, relief, poi, overview, companions });
  return out;
};

test('every style buildStyle can make is valid and names only known images and fonts', async () => {
  const core = await loadCore();
  const spec = await loadSpec();
  const sprite = JSON.parse(fs.readFileSync(path.join(GEN, 'sprites/osm-liberty.json'), 'utf8'));
  const sprite2 = JSON.parse(fs.readFileSync(path.join(GEN, 'sprites/osm-liberty@2x.json'), 'utf8'));
  assert.deepStrictEqual(Object.keys(sprite2).sort(), Object.keys(sprite).sort());
  const seenImages = new Set();
  const seenTopo = new Set();
  let n = 0;
  for (const c of combos()) {
    const map = {
      id: c.theme === 'normal' && c.overview ? 'russia-overview' : 'tula',
      modified: 7,
      minZoom: 5,
      ...c.companions,
    };
    const style = core.buildStyle({
      template: TEMPLATE,
      map,
      base: 'ovmap://localhost',
      theme: THEMES[c.theme],
      relief: c.relief,
      poi: c.poi,
      overview: c.overview,
    });
    const label = JSON.stringify(c);
    const errors = spec.validateStyleMin(style);
    assert.deepStrictEqual(
      errors.map((e) => e.message),
      [],
      label
    );
    assert.strictEqual(new Set(style.layers.map((l) => l.id)).size, style.layers.length, label);
    for (const l of style.layers) {
      const layout = l.layout || {};
      const images = [
        ...literals(layout['icon-image']),
        ...literals((l.paint || {})['fill-pattern']),
        ...literals((l.paint || {})['line-pattern']),
      ].filter(Boolean);
      for (const img of images) {
        if (img.startsWith('topo-')) seenTopo.add(img);
        else {
          assert.ok(sprite[img], `${l.id}: image ${img} is not in the sprite`);
          seenImages.add(img);
        }
      }
      if (layout['text-font']) {
        for (const font of literals(layout['text-font'])) {
          assert.ok(STACKS.includes(font), `${l.id}: font ${font}`);
          for (const r of RANGES)
            assert.ok(fs.statSync(path.join(GEN, 'fonts', font, `${r}.pbf`)).size > 0, `${font} ${r}`);
        }
      }
    }
    n++;
  }
  assert.ok(n >= 480, String(n));
  assert.ok(seenImages.size > 40, 'the POI layers use the sprite');
  const OrvantaSymbols = (await import(path.join(ROOT, 'ui/orvanta-symbols.js'))).default;
  const drawn = new Set([
    ...Object.keys(OrvantaSymbols.OUTDOOR).map((c) => `topo-${c}`),
    'topo-bog-pattern',
    'topo-reed-pattern',
  ]);
  assert.deepStrictEqual(
    [...seenTopo].filter((i) => !drawn.has(i)),
    [],
    'the page draws every topo- image the themes ask for'
  );
});

test('every layer of the shipped styles has a role, and the code finds the layers it anchors on', async () => {
  const core = await loadCore();
  const base = JSON.parse(TEMPLATE);
  const bySource = {};
  for (const l of base.layers) {
    const g = core.classifyLayer(l);
    assert.ok(core.STACK_GROUPS.includes(g), `${l.id}: ${g}`);
    (bySource[l['source-layer'] || l.type] ||= new Set()).add(g);
  }
  assert.deepStrictEqual([...bySource.outdoor].sort(), ['place-label', 'relief-contour']);
  const idx = (id) => base.layers.findIndex((l) => l.id === id);
  const order = [
    'background',
    'waterway_tunnel',
    'water',
    'tunnel_motorway',
    'road_service_track',
    'road_motorway',
    'outdoor_ravine',
    'road_oneway',
    'bridge_motorway',
    'building',
    'building-3d',
    'housenumber',
    'boundary_3',
    'water_name_line',
    'water_name_lake_line',
    'poi_z16',
    'poi_z15',
    'poi_z14',
    'poi_transit',
    'road_label',
    'road_shield',
    'peak_label',
    'place_other',
    'place_village',
    'place_town',
    'place_city',
    'continent',
    'outdoor_ravine_label',
  ];
  for (const id of order) assert.ok(idx(id) >= 0, id);
  assert.deepStrictEqual(
    order.map(idx),
    order
      .map(idx)
      .slice()
      .sort((a, b) => a - b)
  );
  assert.strictEqual(base.layers[idx('building')].maxzoom, 14);
  assert.strictEqual(base.layers[idx('building-3d')].type, 'fill-extrusion');
  for (const id of core.POI_LAYERS)
    assert.ok(!JSON.stringify(base.layers[idx(id)].filter).includes('"get"'), `${id} keeps the legacy filter syntax`);
  for (const t of ['topo', 'offroad']) {
    const th = THEMES[t];
    for (const l of [...th.add_layers, ...th.add_top, ...th.add]) {
      const g = core.classifyLayer(l);
      assert.ok(
        core.STACK_GROUPS.includes(g) || ['topo_ford_point', 'topo_barrier_point'].includes(l.id),
        `${t} ${l.id}: ${g}`
      );
    }
    for (const id of [th.add_after, ...th.remove, ...Object.keys(th.layers), ...th.add.map((a) => a.before)])
      assert.ok(idx(id) >= 0, `${t}: ${id}`);
    assert.ok(th.add.filter((a) => a.type === 'hillshade').every((a) => a.source === 'dem'));
    assert.ok(th.add.filter((a) => a.type === 'raster').every((a) => a.source === 'slope'));
    assert.ok(
      th.add.filter((a) => /contour/.test(JSON.stringify(a.filter))).every((a) => a.id.startsWith('topo_contour'))
    );
  }
  for (const id of Object.keys(THEMES.contrast.layers)) assert.ok(idx(id) >= 0, id);
  assert.ok(
    core
      .requiredAppImages(core.buildStyle({ template: TEMPLATE, map: { id: 'x' }, base: 'b', theme: THEMES.offroad }))
      .includes('topo-bog-pattern')
  );
});

test("glyph ranges decode to the fonts' code points with bordered bitmaps", () => {
  for (const stack of STACKS) {
    for (const range of RANGES) {
      const [start, end] = range.split('-').map(Number);
      const top = fields(fs.readFileSync(path.join(GEN, 'fonts', stack, `${range}.pbf`)));
      assert.deepStrictEqual(
        top.map((f) => f[0]),
        [1]
      );
      const st = fields(top[0][1]);
      assert.strictEqual(Buffer.from(st.find((f) => f[0] === 1)[1]).toString(), stack);
      assert.strictEqual(Buffer.from(st.find((f) => f[0] === 2)[1]).toString(), range);
      const glyphs = st.filter((f) => f[0] === 3).map((f) => Object.fromEntries(fields(f[1])));
      const cps = glyphs.map((g) => g[1]);
      assert.ok(
        cps.every((c) => c >= start && c <= end),
        `${stack} ${range}`
      );
      assert.strictEqual(new Set(cps).size, cps.length);
      for (const g of glyphs) {
        const bm = g[2] ? g[2].length : 0;
        assert.strictEqual(bm, g[3] && g[4] ? (g[3] + 6) * (g[4] + 6) : 0, `${stack} U+${g[1].toString(16)}`);
      }
      const want = {
        '0-255': ['A', 'z', '0', '«'],
        '256-511': ['Ā'],
        '1024-1279': ['А', 'я', 'Ё', 'ё'],
        '8192-8447': ['—', '“', '…'],
      }[range];
      for (const ch of want) {
        const g = glyphs.find((x) => x[1] === ch.codePointAt(0));
        assert.ok(g && g[7] > 0 && g[2], `${stack} lacks ${ch}`);
      }
    }
  }
  // 'Ж' in Roboto Regular at 24 px: an outline wider than tall letters' stems, the edge value 191 inside.
  const st = fields(fields(fs.readFileSync(path.join(GEN, 'fonts/Roboto Regular/1024-1279.pbf')))[0][1]);
  const zh = st
    .filter((f) => f[0] === 3)
    .map((f) => Object.fromEntries(fields(f[1])))
    .find((g) => g[1] === 0x416);
  assert.ok(zh[3] >= 14 && zh[3] <= 22 && zh[4] >= 15 && zh[4] <= 19, `${zh[3]}x${zh[4]}`);
  assert.strictEqual(Math.max(...zh[2]) > 191, true);
  assert.ok(zh[2][0] < 96, 'the border corner lies well outside the outline');
});

test('sprite rectangles lie inside the sheets; the manifest lists real sizes and digests', () => {
  for (const [name, ratio] of [
    ['osm-liberty', 1],
    ['osm-liberty@2x', 2],
  ]) {
    const [w, h] = pngSize(path.join(GEN, `sprites/${name}.png`));
    const index = JSON.parse(fs.readFileSync(path.join(GEN, `sprites/${name}.json`), 'utf8'));
    assert.ok(Object.keys(index).length > 200);
    for (const [id, r] of Object.entries(index)) {
      assert.strictEqual(r.pixelRatio, ratio, id);
      assert.ok(
        r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= w && r.y + r.height <= h,
        `${name} ${id}`
      );
      if (r.content) assert.ok(r.content[2] <= r.width && r.content[3] <= r.height, id);
    }
    const rects = Object.values(index);
    for (let i = 0; i < rects.length; i++)
      for (let j = i + 1; j < rects.length; j++) {
        const a = rects[i],
          b = rects[j];
        assert.ok(
          a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y,
          `${name}: overlap`
        );
      }
  }
  const m = JSON.parse(fs.readFileSync(path.join(GEN, 'manifest.json'), 'utf8'));
  assert.strictEqual(m.version, 19);
  assert.deepStrictEqual(m.themes, [
    { id: 'normal', title: 'Базовая' },
    { id: 'contrast', title: 'Яркая' },
    { id: 'topo', title: 'Топо' },
    { id: 'offroad', title: 'Офф', overview: false, requires: 'outdoor' },
  ]);
  assert.deepStrictEqual(Object.keys(m.files), [
    'sprites/osm-liberty.json',
    'sprites/osm-liberty.png',
    'sprites/osm-liberty@2x.json',
    'sprites/osm-liberty@2x.png',
    'style-liberty.json',
    'theme-contrast.json',
    'theme-offroad.json',
    'theme-topo.json',
  ]);
  for (const [rel, f] of Object.entries(m.files)) {
    const file = rel.startsWith('sprites/') ? path.join(GEN, rel) : path.join(VECTOR, rel);
    const bytes = fs.readFileSync(file);
    assert.deepStrictEqual(
      f,
      { sha256: crypto.createHash('sha256').update(bytes).digest('hex'), size: bytes.length },
      rel
    );
  }
});
