'use strict';
// The vector map client in the real program: a tilemaker map in the maps
// folder is listed in the region window and shown as the base map with
// Cyrillic labels; every theme is applied without reloading tiles; relief
// comes from the .dem companion; the map survives a restart; a region is
// downloaded from the loopback catalogue, stopped half-way and resumed, then
// verified; a map is deleted; the 3-D view opens, turns and closes back to
// the place it looked at; outside every region the map says it is not
// downloaded and where to get it; a vector layer lies on top of a raster map.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, makeHome, STAND_IN, until } = require('./lib/harness');
const { buildVectorMap } = require('../support/vector-fixture');
const { buildRegions } = require('../support/vector-regions');

async function setState(patch) {
  const r = await fetch(`${STAND_IN}/__state`, { method: 'POST', body: JSON.stringify(patch) });
  assert.strictEqual(r.status, 200);
}

// Waits until the vector base of the given id is drawn and idle; answers
// what it shows.
const BASE_IDLE = `
  const [id, wait] = arguments;
  const end = Date.now() + wait;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (Date.now() < end) {
    const a = OrvantaMaps._state.activeLayer;
    const gl = a && a.glMap();
    if (gl && OrvantaMaps.activeId() === id && gl.isStyleLoaded() && gl.loaded() && !OrvantaMaps._state.applyingTheme) {
      await sleep(400);
      if (!gl.loaded()) continue;
      const names = (ids) => [...new Set(gl.queryRenderedFeatures({ layers: ids.filter((l) => gl.getLayer(l)) })
        .map((f) => f.properties['name:ru'] || f.properties.name).filter(Boolean))].sort();
      return { base: currentBaseLayerName, label: document.getElementById('sb-layer').textContent,
        places: names(['place_town', 'place_village', 'place_city', 'place_other']),
        roads: gl.queryRenderedFeatures({ layers: ['road_minor', 'road_trunk_primary', 'road_secondary_tertiary'].filter((l) => gl.getLayer(l)) }).length,
        hillshade: !!gl.getLayer('topo_hillshade'), dem: !!gl.getSource('dem'),
        canvas: !!document.querySelector('.leaflet-tile-pane .leaflet-gl-layer canvas') };
    }
    await sleep(100);
  }
  return null;`;

// Asked again and again, each time for less than the driver's script limit,
// until the base is idle or `ms` have passed (null then).
async function baseIdle(app, id, ms = 180000) {
  const end = Date.now() + ms;
  let r = null;
  while (!r && Date.now() < end) r = await app.script(BASE_IDLE, id, 20000);
  return r;
}

// Counts the renderer's requests by kind while a function runs.
const COUNTING = `
  if (!window.__ovCount) {
    window.__ovCount = { vector: 0, dem: 0 };
    const f = window.fetch;
    window.fetch = function (u, o) {
      const s = String(u && u.url ? u.url : u);
      if (/\\/vector\\//.test(s)) window.__ovCount.vector++;
      if (/\\/extra\\/[^/]+\\.dem\\//.test(s)) window.__ovCount.dem++;
      return f.call(this, u, o);
    };
  }
  const c = window.__ovCount; const out = { vector: c.vector, dem: c.dem }; c.vector = 0; c.dem = 0; return out;`;

const windowRows = `
  const out = [];
  document.querySelectorAll('#modal-ovmaps .ovm-group').forEach((g) => {
    const names = [];
    for (let e = g.nextElementSibling; e && !e.classList.contains('ovm-group'); e = e.nextElementSibling) {
      names.push(e.querySelector('.ovm-item-name').textContent + ' | ' + e.querySelector('.ovm-item-info').textContent);
    }
    out.push([g.textContent, names]);
  });
  return { status: document.getElementById('ovmaps-status').textContent, groups: out };`;

const click = (sel) =>
  `const el = document.querySelector(${JSON.stringify(sel)}); if (!el) return false; el.click(); return true;`;

test('vector map client in the real program', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-vclient-'));
  const home = makeHome();
  const mapsDir = path.join(home, 'Documents/Orvanta/maps/vector');
  const fx = buildVectorMap(mapsDir, 'town');
  const regions = buildRegions(path.join(work, 'server'));
  await setState({ vectorMaps: regions.vectorMaps, vectorFault: null, vectorThrottle: null, stylePack: null });
  let app = await startApp({ home });
  t.after(async () => {
    if (app) await app.stop();
    await setState({ vectorMaps: [], vectorFault: null, vectorThrottle: null, stylePack: null });
    fs.rmSync(work, { recursive: true, force: true });
  });

  await t.test('the overview is fetched quietly at first start; the window lists local and server maps', async () => {
    await until(
      () =>
        app.script(
          "const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); return !!b;"
        ),
      5000,
      'welcome card'
    );
    await until(
      () => fs.existsSync(path.join(mapsDir, 'russia-overview.mbtiles.sha256')),
      30000,
      'overview downloaded'
    );
    await until(
      () =>
        app.script(
          "return OrvantaMaps._state.local.some((m) => m.id === 'russia-overview') && !OrvantaMaps._state.downloads['russia-overview']"
        ),
      10000,
      'overview listed'
    );
    await app.script('OrvantaMaps.openWindow()');
    const rows = await until(
      async () => {
        const r = await app.script(windowRows);
        return r.groups.length === 3 ? r : null;
      },
      15000,
      'window rows'
    );
    const groups = Object.fromEntries(rows.groups);
    assert.strictEqual(rows.status, '2 области на сервере. Карта области работает без интернета.');
    assert.deepStrictEqual(
      rows.groups.map((g) => g[0]),
      ['Обзорная карта страны', 'На этом компьютере', 'Можно скачать']
    );
    // The fixture's metadata name is the map builder's own text, shown as it is.
    assert.match(groups['На этом компьютере'][0], /^Orvanta test map \| ✓ скачана · \d+ КБ · рельеф$/);
    assert.deepStrictEqual(
      groups['Можно скачать'].map((r) => r.split(' | ')[0]),
      ['Тверская обл.', 'Ярославская обл.']
    );
    assert.match(groups['Можно скачать'][0], /с рельефом · сборка 2024-05-01$/);
    assert.match(groups['Обзорная карта страны'][0], /^Обзорная карта России \| ✓ скачана/);
  });

  await t.test('a map of the folder is shown as the base map with Cyrillic labels', async () => {
    await app.script(`map.setView([${fx.centre[1]}, ${fx.centre[0]}], 15, { animate: false });`);
    assert.ok(await app.script(click('#modal-ovmaps [data-ovr="show"][data-id="town"]')));
    const r = await baseIdle(app, 'town');
    assert.ok(r, 'vector base idle');
    assert.strictEqual(r.base, 'ovmap:town');
    assert.strictEqual(r.label, 'Orvanta Maps · Orvanta test map');
    assert.ok(r.places.includes('Берёзовка'), JSON.stringify(r));
    assert.ok(r.roads > 0 && r.canvas, JSON.stringify(r));
    await app.script("closeModal('modal-ovmaps')");
    assert.strictEqual(
      await app.script("return document.getElementById('modal-ovmaps').classList.contains('open')"),
      false
    );
  });

  await t.test('each theme is applied without reloading tiles; relief from the .dem companion', async () => {
    await app.script(`map.setView([${fx.peak[1]}, ${fx.peak[0]}], 13, { animate: false });`);
    await baseIdle(app, 'town');
    await app.script(COUNTING);
    for (const theme of ['normal', 'contrast', 'topo', 'offroad']) {
      await app.script('OrvantaMaps.setTheme(arguments[0])', theme);
      const r = await baseIdle(app, 'town');
      assert.ok(r, theme);
      const n = await app.script(COUNTING);
      assert.strictEqual(n.vector, 0, `${theme}: no vector tile fetched again`);
      assert.strictEqual(r.places.includes('Берёзовка') || r.places.includes('Сосновка'), true, JSON.stringify(r));
      const pressed = await app.script(
        "return document.querySelector('#ovmaps-layers .ovm-seg.on') ? document.querySelector('#ovmaps-layers .ovm-seg.on').textContent : null"
      );
      assert.strictEqual(pressed, { normal: 'Базовая', contrast: 'Яркая', topo: 'Топо', offroad: 'Офф' }[theme]);
      if (theme === 'topo' || theme === 'offroad') {
        assert.ok(r.hillshade && r.dem, JSON.stringify(r));
        if (theme === 'topo') assert.ok(n.dem > 0, 'relief tiles fetched for the hillshade');
      }
      await app.screenshot(`vector-client-${theme}`);
    }
    const stored = await app.script(
      "return [localStorage.getItem('ovd-ovmaps-theme:town'), localStorage.getItem('ovd-ovmaps-theme')]"
    );
    assert.deepStrictEqual(stored, ['offroad', 'offroad']);
  });

  await t.test('the vector base is kept across a restart', async () => {
    // The session is saved every 30 s and on leaving; a person waits for that.
    const sessionFile = path.join(home, 'Documents/Orvanta/session.json');
    await app.script('saveState({ fileDelay: 0 })');
    await until(
      () => fs.existsSync(sessionFile) && fs.readFileSync(sessionFile, 'utf8').includes('ovmap:town'),
      60000,
      'the session file'
    );
    await app.stop();
    app = null;
    app = await startApp({ home });
    const r = await baseIdle(app, 'town');
    assert.ok(r, 'restored and drawn');
    assert.strictEqual(r.base, 'ovmap:town');
    assert.ok(r.hillshade, 'the stored theme came back');
  });

  await t.test('a region downloaded from the catalogue, stopped half-way, resumed and verified', async () => {
    await setState({ vectorThrottle: { bytesPerSec: 12000, holdAt: 0.9 } });
    await app.script('OrvantaMaps.openWindow()');
    await until(
      () => app.script('return !!document.querySelector(\'#modal-ovmaps [data-ovr="get"][data-id="tver"]\')'),
      15000,
      'row'
    );
    await app.script(click('#modal-ovmaps [data-ovr="get"][data-id="tver"]'));
    const mid = await until(
      async () => {
        const s = await app.script(`const row = document.querySelector('#modal-ovmaps [data-progress-id="tver"]');
        const sb = document.getElementById('sb-download');
        return row ? { text: row.querySelector('[data-part="text"]').textContent, bar: row.querySelector('[data-part="bar"]').style.width,
          sb: sb.hidden ? '' : sb.textContent } : null;`);
        return s && parseInt(s.bar, 10) >= 40 ? s : null;
      },
      30000,
      'half-way'
    );
    assert.match(mid.text, /^Скачивание \d+% · \d+ КБ из \d+ КБ$/);
    assert.match(mid.sb, /^⬇ Тверская обл\.: \d+% · \d+ КБ из \d+ КБ/);
    await app.screenshot('vector-client-download');
    assert.ok(await app.script(click('#modal-ovmaps [data-progress-id="tver"] [data-ovr="cancel"]')));
    const stopped = await until(
      async () => {
        const r = await app.script(`const b = document.querySelector('#modal-ovmaps [data-ovr="get"][data-id="tver"]');
        return b ? { button: b.textContent, info: b.closest('.ovm-item').querySelector('.ovm-item-info').textContent,
          toast: document.getElementById('toast').textContent, sb: document.getElementById('sb-download').hidden } : null;`);
        return r && r.button === 'Докачать' ? r : null;
      },
      20000,
      'stopped'
    );
    assert.match(stopped.info, /скачано \d+%/);
    assert.strictEqual(stopped.toast, 'Загрузка «Тверская обл.» остановлена — её можно докачать');
    assert.strictEqual(stopped.sb, true);
    assert.ok(fs.readdirSync(mapsDir).some((f) => f.startsWith('tver') && f.endsWith('.part')));

    await setState({ vectorThrottle: null });
    await app.script(click('#modal-ovmaps [data-ovr="get"][data-id="tver"]'));
    await until(
      () =>
        app.script(
          "return OrvantaMaps._state.local.some((m) => m.id === 'tver') && !OrvantaMaps._state.downloads.tver"
        ),
      30000,
      'resumed'
    );
    const done =
      await app.script(`const row = [...document.querySelectorAll('#modal-ovmaps .ovm-item')].find((e) => e.querySelector('.ovm-item-name').textContent === 'Тверская обл.');
      const cat = OrvantaMaps._state.catalog.maps.find((m) => m.id === 'tver');
      const loc = OrvantaMaps._state.local.find((m) => m.id === 'tver');
      return { info: row.querySelector('.ovm-item-info').textContent, toast: document.getElementById('toast').textContent,
        same: loc.sha256 === cat.sha256 && loc.dem && loc.dem.sha256 === cat.terrain[0].sha256 };`);
    assert.match(done.info, /^✓ скачана · \d+ КБ · рельеф · сборка 2024-05-01$/);
    assert.strictEqual(done.toast, '✓ Тверская обл.: карта скачана');
    assert.strictEqual(done.same, true, 'verified against the catalogue');
    assert.ok(!fs.readdirSync(mapsDir).some((f) => f.endsWith('.part')));
    const twice =
      await app.script(`const a = OrvantaMaps.startDownload('tver'); const b = OrvantaMaps.startDownload('tver');
      const same = a === b; await a; return [same, document.getElementById('toast').textContent];`);
    assert.deepStrictEqual(twice, [true, '✓ Тверская обл.: карта проверена, совпадает с сервером']);
  });

  await t.test('deleting the active map switches the base away first', async () => {
    await app.script(click('#modal-ovmaps [data-ovr="show"][data-id="tver"]'));
    const shown = await baseIdle(app, 'tver');
    assert.ok(shown && shown.places.includes('Лесногорск'), JSON.stringify(shown));
    await app.script(click('#modal-ovmaps [data-ovr="delete"][data-id="tver"]'));
    const question = await until(
      () =>
        app.script(
          "const m = document.getElementById('modal-dialog'); return m.classList.contains('open') ? document.getElementById('modal-dialog-message').textContent : null"
        ),
      5000,
      'question'
    );
    assert.strictEqual(
      question,
      'Удалить карту «Тверская обл.» с этого компьютера? Вместе с ней удалятся файлы рельефа этой области.'
    );
    await app.script(click('#modal-dialog-ok'));
    await until(() => app.script("return !OrvantaMaps._state.local.some((m) => m.id === 'tver')"), 10000, 'deleted');
    const after = await app.script(
      "return { base: currentBaseLayerName, active: OrvantaMaps.activeId(), toast: document.getElementById('toast').textContent }"
    );
    assert.deepStrictEqual(after, { base: 'OpenStreetMap', active: null, toast: 'Карта «Тверская обл.» удалена' });
    assert.ok(!fs.readdirSync(mapsDir).some((f) => f.startsWith('tver')));
    await app.script("closeModal('modal-ovmaps')");
  });

  await t.test('the 3-D view opens at the map centre, turns, and closes back to where it looked', async () => {
    await app.script(
      `setLayer('ovmap:town', null, { quiet: true }); map.setView([${fx.peak[1]}, ${fx.peak[0]}], 14, { animate: false });`
    );
    await baseIdle(app, 'town');
    const early = await app.script(`const a = Orvanta3D.open(); const b = Orvanta3D.open(); const same = a === b;
      Orvanta3D.close(true); await a; await new Promise((r) => setTimeout(r, 1500));
      return [same, document.querySelectorAll('#ov3d-root').length, Orvanta3D.isOpen()];`);
    assert.deepStrictEqual(early, [true, 0, false], 'a double click opens once; a close while opening leaves nothing');
    const away = await app.script(`const c = map.getCenter(); map.setView([10, 10], 14, { animate: false });
      const ok = await Orvanta3D.open(); map.setView(c, 14, { animate: false });
      return [ok, document.querySelectorAll('#ov3d-root').length, document.getElementById('toast').textContent];`);
    assert.deepStrictEqual(away, [
      false,
      0,
      '⚠ Для 3D нужна скачанная карта Orvanta Maps этой местности — «Карта и слои» → «Карты областей»',
    ]);
    assert.strictEqual(await app.script('return Orvanta3D.open()'), true);
    // Software rendering of terrain is slow under Xvfb: poll for the drawn view.
    const opened = await until(
      () =>
        app.script(`const gl = Orvanta3D._view.ml;
      if (!gl || !gl.loaded() || !gl.getLayer('ov-user-lines')) return null;
      return { ok: true, roots: document.querySelectorAll('#ov3d-root').length, pitch: Math.round(gl.getPitch()), zoom: gl.getZoom(),
        terrain: gl.getTerrain(), sky: !!gl.getStyle().sky, houses: gl.getLayoutProperty('building-3d', 'visibility') || null,
        region: document.querySelector('.ov3d-region').textContent, lines: !!gl.getLayer('ov-user-lines') };`),
      240000,
      '3-D view drawn'
    );
    assert.strictEqual(opened.ok, true);
    assert.strictEqual(opened.roots, 1);
    assert.strictEqual(opened.pitch, 60);
    assert.strictEqual(opened.zoom, 13);
    assert.deepStrictEqual(opened.terrain, { source: 'terrain', exaggeration: 1.5 });
    assert.strictEqual(opened.region, 'Orvanta test map');
    assert.ok(opened.sky && opened.lines, JSON.stringify(opened));
    assert.strictEqual(opened.houses, 'visible');
    const turnedTo = (deg) =>
      until(
        () =>
          app.script(
            'const gl = Orvanta3D._view.ml; return !gl.isMoving() && Math.round(gl.getBearing()) === arguments[0] ? document.querySelector(\'[data-ov3d="bearing-val"]\').textContent : null',
            deg
          ),
        15000,
        'turned ' + deg
      );
    await app.script(click('#ov3d-root [data-ov3d="right"]'));
    assert.strictEqual(await turnedTo(15), '15°');
    await app.script(click('#ov3d-root [data-ov3d="right"]'));
    assert.strictEqual(await turnedTo(30), '30°');
    await app.script(click('#ov3d-root [data-ov3d="left"]'));
    assert.strictEqual(await turnedTo(15), '15°');
    // The lock is on: the view reached by the buttons is the one "Вернуть" returns to.
    assert.deepStrictEqual(await app.script("return JSON.parse(localStorage.getItem('ovd-3d-fixed-view'))"), {
      pitch: 60,
      bearing: 15,
    });
    await app.script(
      'Orvanta3D._view.ml.jumpTo({ center: [arguments[0], arguments[1]], zoom: 14.5 })',
      fx.centre[0] + 0.01,
      fx.centre[1] - 0.005
    );
    await new Promise((r) => setTimeout(r, 1500));
    await app.screenshot('vector-client-3d');
    assert.ok(await app.script(click('#ov3d-root [data-ov3d="close"]')));
    const back = await app.script(
      "const c = map.getCenter(); return { lat: c.lat, lng: c.lng, zoom: map.getZoom(), open: Orvanta3D.isOpen(), roots: document.querySelectorAll('#ov3d-root').length }"
    );
    assert.ok(
      Math.abs(back.lat - (fx.centre[1] - 0.005)) < 1e-4 && Math.abs(back.lng - (fx.centre[0] + 0.01)) < 1e-4,
      JSON.stringify(back)
    );
    assert.strictEqual(back.zoom, 15.5);
    assert.deepStrictEqual([back.open, back.roots], [false, 0]);
  });

  await t.test('panning into a catalogue region offers it; once here, the base switches to it', async () => {
    const [tx, ty] = regions.centre.tver;
    await app.script(
      `setLayer('ovmap:town', null, { quiet: true }); map.setView([${ty}, ${tx}], 9, { animate: false });`
    );
    const offer = await until(
      () => app.script("const p = document.getElementById('ovmaps-prompt'); return p ? p.textContent : null"),
      20000,
      'prompt'
    );
    assert.match(offer, /^Здесь нет карты\. Скачать Тверская обл\. \(\d+ КБ\)\?СкачатьНе сейчас$/);
    await app.screenshot('vector-client-prompt');
    await app.script(click('#ovmaps-prompt [data-prompt="get"]'));
    const switched = await until(
      () =>
        app.script(
          "return OrvantaMaps.activeId() === 'tver' ? { base: currentBaseLayerName, toast: document.getElementById('toast').textContent } : null"
        ),
      30000,
      'switched'
    );
    assert.deepStrictEqual(switched, { base: 'ovmap:tver', toast: 'Карта: Тверская обл.' });
    // Into the neighbour, which is only on the server: "Не сейчас" silences it for this run.
    const [yx, yy] = regions.centre.yaroslavl;
    await app.script(`map.setView([${yy}, ${yx}], 9, { animate: false });`);
    await until(
      () =>
        app.script("const p = document.getElementById('ovmaps-prompt'); return p && /Ярославская/.test(p.textContent)"),
      20000,
      'second prompt'
    );
    await app.script(click('#ovmaps-prompt [data-prompt="no"]'));
    await app.script(`map.setView([${yy}, ${yx + 0.05}], 9, { animate: false });`);
    await new Promise((r) => setTimeout(r, 2500));
    assert.deepStrictEqual(
      await app.script("return [!!document.getElementById('ovmaps-prompt'), OrvantaMaps.activeId()]"),
      [false, 'tver']
    );
  });

  await t.test(
    'outside every region, downloaded or on the server, the vector map says so and where to get one',
    async () => {
      await app.script(
        `setLayer('ovmap:town', null, { quiet: true }); map.setView([56.3, 40.5], 9, { animate: false });`
      );
      const said = await until(
        () => app.script("const p = document.getElementById('ovmaps-prompt'); return p ? p.textContent : null"),
        20000,
        'the prompt'
      );
      assert.strictEqual(
        said,
        'Эта область не скачана — карты Orvanta Maps здесь нет. Скачать её: «Карта и слои» → «Карты областей».Карты областейНе сейчас'
      );
      await app.screenshot('vector-client-not-downloaded');
      await app.script(click('#ovmaps-prompt [data-prompt="window"]'));
      await until(
        () =>
          app.script(
            "return document.getElementById('modal-ovmaps').classList.contains('open') && !document.getElementById('ovmaps-prompt')"
          ),
        10000,
        'the region window instead of the prompt'
      );
      await app.script("closeModal('modal-ovmaps')");
    }
  );

  await t.test('a lost WebGL context falls back to the raster map once', async (tt) => {
    await app.script(
      `setLayer('ovmap:town', null, { quiet: true }); map.setView([${fx.centre[1]}, ${fx.centre[0]}], 14, { animate: false });`
    );
    await baseIdle(app, 'town');
    const lost = await app.script(`const canvas = OrvantaMaps._state.activeLayer.glMap().getCanvas();
      const ctx = canvas.getContext('webgl2') || canvas.getContext('webgl');
      const ext = ctx && ctx.getExtension('WEBGL_lose_context');
      if (!ext) return null;
      // Each fallback tells the user: the notice is counted, as the page
      // switches the map through its own imports.
      const said = 'Видеокарта сбросила векторную карту (WebGL). Показана растровая карта.';
      let sets = 0;
      const seen = new MutationObserver(() => { if (document.getElementById('toast').textContent === said) sets++; });
      seen.observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
      ext.loseContext();
      // The fallback comes once the engine reports the loss; a second notice,
      // were there one, would follow it at once.
      const until = Date.now() + 60000;
      while (currentBaseLayerName !== 'OpenStreetMap' && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 1000));
      seen.disconnect();
      return { base: currentBaseLayerName, active: OrvantaMaps.activeId(), sets, toast: document.getElementById('toast').textContent };`);
    if (!lost) return tt.skip('this WebGL has no way to lose its context on purpose');
    assert.deepStrictEqual(lost, {
      base: 'OpenStreetMap',
      active: null,
      sets: 1,
      toast: 'Видеокарта сбросила векторную карту (WebGL). Показана растровая карта.',
    });
  });

  await t.test('a vector layer on top of a raster map', async () => {
    await app.script(`setLayer('OpenStreetMap', null, { quiet: true }); map.setView([${fx.centre[1]}, ${fx.centre[0]}], 15, { animate: false });
      OvLayers.addSource('ovmap:town', 'town');`);
    const r = await until(
      () =>
        app.script(`const st = OvLayers._render; const k = Object.keys(st).find((i) => st[i].layer);
      const s = k ? st[k] : null;
      if (!s || s.health !== 'ok') return null;
      const gl = s.layer.gl.getMaplibreMap();
      const drawn = gl.queryRenderedFeatures();
      return { base: currentBaseLayerName, active: OrvantaMaps.activeId(), canvases: document.querySelectorAll('.leaflet-gl-layer canvas').length,
        roads: drawn.filter((f) => f.sourceLayer === 'transportation').length > 0,
        names: drawn.some((f) => f.properties.name === 'Берёзовка'),
        fills: drawn.some((f) => f.sourceLayer === 'landuse' || f.sourceLayer === 'water') };`),
      30000,
      'layer on top drawn'
    );
    // Roads and labels alone lie over the raster map.
    assert.deepStrictEqual(r, {
      base: 'OpenStreetMap',
      active: null,
      canvases: 1,
      roads: true,
      names: true,
      fills: false,
    });
    await app.screenshot('vector-client-on-top');
  });
});
