'use strict';
// The vector style in the real program: the built-in style pack is version 19
// and its files are served through ovmap://localhost/assets/; a plain map of
// the renderer, fed by our style and a tilemaker map with its relief, draws
// Cyrillic labels, roads, water and the outdoor symbols in every theme; the
// page's own outdoor symbols have their sizes and colours.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { startApp, makeHome } = require('./lib/harness');
const { buildVectorMap } = require('../support/vector-fixture');

const FETCH = `
  const r = await fetch(arguments[0]);
  const b = new Uint8Array(await r.arrayBuffer());
  return {status: r.status, type: r.headers.get('content-type'), size: b.length,
          text: /json/.test(r.headers.get('content-type') || '') ? new TextDecoder().decode(b) : ''};`;

// Opens a plain renderer map over the whole window with the style built for
// the theme; answers what it drew once the map is idle.
const SHOW = `
  const [themeId, zoom, centre] = arguments;
  if (!window.maplibregl) {
    const css = document.createElement('link');
    css.rel = 'stylesheet';
    css.href = 'lib/maplibre/maplibre-gl.css';
    document.head.appendChild(css);
    await new Promise((res, rej) => {
      const s = document.createElement('script');
      s.src = 'lib/maplibre/maplibre-gl.js';
      s.onload = res;
      s.onerror = () => rej(new Error('no renderer'));
      document.head.appendChild(s);
    });
  }
  const core = (await import('./orvanta-maps-core.js')).default;
  const symbols = (await import('./orvanta-symbols.js')).default;
  const local = await ovdHost.invoke('ovmaps_local', {});
  const map = local.maps.find((m) => m.id === 'town');
  const text = async (name) => (await fetch('ovmap://localhost/assets/' + name)).text();
  const template = await text('style-liberty.json');
  const theme = themeId === 'normal' ? null : JSON.parse(await text('theme-' + themeId + '.json'));
  const style = core.buildStyle({ template, map, base: 'ovmap://localhost', theme, relief: {}, poi: 'all', overview: null });
  if (window.__vmap) window.__vmap.remove();
  let holder = document.getElementById('e2e-vector-map');
  if (!holder) {
    holder = document.createElement('div');
    holder.id = 'e2e-vector-map';
    holder.style.cssText = 'position:fixed;inset:0;z-index:100000;background:#fff';
    document.body.appendChild(holder);
  }
  const errors = [];
  const m = new maplibregl.Map({ container: holder, style, center: centre, zoom, attributionControl: false, fadeDuration: 0 });
  window.__vmap = m;
  const images = symbols.topoImages(Math.max(1, Math.round(window.devicePixelRatio || 1)));
  const missing = new Set();
  m.on('styleimagemissing', (e) => {
    if (images[e.id] && !m.hasImage(e.id)) m.addImage(e.id, images[e.id], { pixelRatio: Math.max(1, Math.round(window.devicePixelRatio || 1)) });
    else if (!images[e.id]) missing.add(e.id);
  });
  m.on('error', (e) => errors.push(String(e.error && e.error.message || e.error)));
  // The limit only ends a wait for an idle that never comes (a style that
  // does not load): the driver's own script limit is 300 s.
  await new Promise((res) => { m.once('idle', res); setTimeout(res, 240000); });
  await new Promise((res) => setTimeout(res, 300));
  const drawn = (ids) => m.queryRenderedFeatures({ layers: ids.filter((id) => m.getLayer(id)) });
  const names = (ids) => [...new Set(drawn(ids).map((f) => f.properties['name:ru'] || f.properties.name).filter(Boolean))].sort();
  return {
    errors, missing: [...missing],
    layers: style.layers.length,
    places: names(['place_town', 'place_village', 'place_other']),
    roadNames: names(['road_label']),
    houses: [...new Set(drawn(['housenumber']).map((f) => f.properties.housenumber))].length,
    roads: drawn(['road_minor', 'road_trunk_primary', 'road_secondary_tertiary']).length,
    water: drawn(['water']).length,
    waterNames: names(['water_name_point', 'waterway_line_label']),
    outdoor: [...new Set(drawn(['topo_points', 'topo_ford_point', 'topo_barrier_point']).map((f) => f.properties.class))].sort(),
    tracks: [...new Set(drawn(style.layers.filter((l) => /^topo_track_grade/.test(l.id)).map((l) => l.id)).map((f) => f.properties.tracktype))].sort(),
    power: drawn(['topo_power']).length,
    contours: drawn(['topo_contour_major', 'topo_contour_minor']).length,
    hillshade: !!m.getLayer('topo_hillshade'),
  };`;

test('vector style in the real program', async (t) => {
  const home = makeHome();
  const mapsDir = path.join(home, 'Documents/Orvanta/maps/vector');
  const fx = buildVectorMap(mapsDir, 'town');
  const app = await startApp({ home });
  t.after(() => app.stop());

  await t.test('the built-in style pack is version 19 and its files are served', async () => {
    const info = await app.invoke('ovmaps_stylepack_info');
    assert.strictEqual(info.ok, true, info.e);
    assert.deepStrictEqual([info.v.version, info.v.fromServer], [19, false]);
    assert.deepStrictEqual(
      info.v.themes.map((x) => x.id),
      ['normal', 'contrast', 'topo', 'offroad']
    );
    const style = await app.script(FETCH, 'ovmap://localhost/assets/style-liberty.json');
    assert.deepStrictEqual([style.status, style.type], [200, 'application/json']);
    assert.strictEqual(JSON.parse(style.text).sprite, '{{BASE}}/sprites/osm-liberty');
    for (const [file, type] of [
      ['sprites/osm-liberty@2x.png', 'image/png'],
      ['sprites/osm-liberty.json', 'application/json'],
      ['theme-offroad.json', 'application/json'],
      ['fonts/Roboto%20Condensed%20Italic/1024-1279.pbf', 'application/x-protobuf'],
    ]) {
      const r = await app.script(FETCH, `ovmap://localhost/assets/${file}`);
      assert.deepStrictEqual([r.status, r.type], [200, type], file);
      assert.ok(r.size > 1000, file);
    }
  });

  await t.test('outdoor symbols are drawn with their sizes and colours', async () => {
    const r = await app.script(`
      const symbols = (await import('./orvanta-symbols.js')).default;
      const px = (img, x, y) => Array.from(img.data.slice((y * img.width + x) * 4, (y * img.width + x) * 4 + 4));
      const share = (img, rgb) => { let n = 0; for (let i = 0; i < img.data.length; i += 4) if (Math.abs(img.data[i] - rgb[0]) < 8 && Math.abs(img.data[i + 1] - rgb[1]) < 8 && Math.abs(img.data[i + 2] - rgb[2]) < 8 && img.data[i + 3] > 250) n++; return n / (img.width * img.height); };
      const out = {};
      for (const ratio of [undefined, 0.5, 2, 4]) {
        const imgs = symbols.topoImages(ratio);
        out[String(ratio)] = { ids: Object.keys(imgs).sort(), spring: imgs['topo-spring'].width, bog: [imgs['topo-bog-pattern'].width, imgs['topo-bog-pattern'].height] };
      }
      const imgs = symbols.topoImages(2);
      const s = imgs['topo-spring'], b = imgs['topo-barrier'], bog = imgs['topo-bog-pattern'], reed = imgs['topo-reed-pattern'];
      const alpha = (img) => { let n = 0; for (let i = 3; i < img.data.length; i += 4) if (img.data[i] > 0) n++; return n; };
      out.pixels = {
        corner: px(s, 0, 0), rim: px(s, 26, 1), body: px(s, 8, 26),
        springBlue: share(s, [0x1e, 0x6f, 0xd9]), springWhite: share(s, [255, 255, 255]),
        barrierOrange: share(b, [0xf5, 0x7c, 0x00]), barrierStripe: share(b, [0xd8, 0x43, 0x15]),
        bogDash: px(bog, 12, 12), bogCorner: px(bog, 0, 0), reedMore: alpha(reed) > alpha(bog),
        triangleTop: px(imgs['topo-cave'], 26, 3),
      };
      return out;`);
    const ids = [
      'topo-abandoned_place',
      'topo-barrier',
      'topo-bog-pattern',
      'topo-camp_site',
      'topo-cave',
      'topo-ford',
      'topo-historic',
      'topo-hunting_stand',
      'topo-pass',
      'topo-picnic',
      'topo-reed-pattern',
      'topo-rock',
      'topo-shelter',
      'topo-spring',
      'topo-tower',
      'topo-viewpoint',
      'topo-water',
    ];
    for (const [ratio, spring, bog] of [
      ['undefined', 26, 24],
      ['0.5', 26, 24],
      ['2', 52, 48],
      ['4', 78, 72],
    ]) {
      assert.deepStrictEqual(r[ratio], { ids, spring, bog: [bog, bog] }, ratio);
    }
    const p = r.pixels;
    assert.strictEqual(p.corner[3], 0, 'outside the circle is transparent');
    assert.deepStrictEqual(p.rim, [255, 255, 255, 255], 'white rim');
    assert.deepStrictEqual(p.body.slice(0, 3), [0x1e, 0x6f, 0xd9], 'water blue inside the rim');
    assert.ok(p.springBlue > 0.3 && p.springWhite > 0.15, JSON.stringify(p));
    assert.ok(p.barrierOrange > 0.2 && p.barrierStripe > 0.01, JSON.stringify(p));
    assert.deepStrictEqual([p.bogDash.slice(0, 3), p.bogCorner[3]], [[0x1f, 0x5f, 0xa8], 0]);
    assert.ok(p.reedMore);
    assert.strictEqual(p.triangleTop[3] > 0, true);
  });

  // theme, zoom, view centre east and north of the fixture's centre (degrees)
  const VIEWS = [
    ['normal', 16, 0, 0.0018],
    ['contrast', 14, -0.004, -0.002],
    ['topo', 13.6, 0.004, 0],
    ['offroad', 13.6, 0.004, 0],
  ];
  for (const [theme, zoom, de, dn] of VIEWS) {
    await t.test(`theme ${theme} draws labels in Cyrillic, roads, water and the outdoor layer`, async () => {
      const r = await app.script(SHOW, theme, zoom, [fx.centre[0] + de, fx.centre[1] + dn]);
      await app.screenshot(`vector-style-${theme}`);
      const all = JSON.stringify(r);
      assert.deepStrictEqual(r.errors, [], all);
      assert.deepStrictEqual(r.missing, []);
      assert.ok(r.places.includes('Берёзовка'), all);
      assert.ok(
        r.roadNames.some((n) => /улица|шоссе/.test(n)),
        all
      );
      assert.ok(r.roads > 0, all);
      if (theme === 'normal') {
        assert.ok(r.houses > 3, all);
      } else {
        assert.ok(r.water > 0 && r.waterNames.length > 0, all);
      }
      if (theme === 'topo' || theme === 'offroad') {
        assert.ok(r.hillshade && r.contours > 0 && r.power > 0, all);
        assert.ok(r.outdoor.length >= 3, all);
        assert.ok(r.tracks.length >= 3, all);
      }
    });
  }
});
