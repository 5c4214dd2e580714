'use strict';
// A vector map as tilemaker makes it with its stock OpenMapTiles profile from
// an OSM file that states no bounds: the metadata says "bounds 0,0,0,0" and
// the names are in `name:latin` only. The program places the map by its
// tiles (list, "Показать", the region under a point, the 3-D view) and
// draws and finds its names: the town as a place, the street by address search.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, makeHome, until } = require('./lib/harness');
const { buildStockTownMap } = require('./lib/town-map');

const TOWN = { lat: 55.75, lng: 37.6 };
const near = (a, b, tol) => Math.abs(a - b) < tol;

test('a stock tilemaker map without bounds and Russian names', async (t) => {
  const home = makeHome();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-stock-tilemaker-'));
  const mapsDir = path.join(home, 'Documents/Orvanta/maps/vector');
  fs.mkdirSync(mapsDir, { recursive: true });
  const file = path.join(mapsDir, 'stock.mbtiles');
  buildStockTownMap(work, file);
  // What tilemaker wrote: no bounds, and the town's name only as name:latin.
  const meta = execFileSync('sqlite3', [file, "SELECT value FROM metadata WHERE name = 'bounds'"], {
    encoding: 'utf8',
  });
  assert.match(meta, /^0(\.0+)?,0(\.0+)?,0(\.0+)?,0(\.0+)?\n$/);
  const app = await startApp({ home, readyTimeout: 90000 });
  t.after(async () => {
    await app.stop();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  });
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished'),
    20000,
    'the start-up restore'
  );
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);

  let bounds;
  await t.test('listed with the bounds of its tiles, and the town is inside them', async () => {
    const r = await app.invoke('ovmaps_local', {});
    assert.ok(r.ok, r.e);
    const m = r.v.maps.find((x) => x.id === 'stock');
    assert.strictEqual(m.error, null);
    bounds = m.bounds;
    const [w, s, e, n] = bounds;
    assert.ok(w < TOWN.lng && TOWN.lng < e && s < TOWN.lat && TOWN.lat < n, JSON.stringify(bounds));
    // The extent of the top zoom: a few tiles of zoom 14, not the world of zoom 0.
    assert.ok(e - w < 0.1 && n - s < 0.1, JSON.stringify(bounds));
    await app.script('return OrvantaMaps.refreshLocal()');
    assert.strictEqual(
      await app.script('return OrvantaMaps.regionAt(arguments[0], arguments[1], null, true)', TOWN.lat, TOWN.lng),
      'stock'
    );
    assert.strictEqual(await app.script('return OrvantaMaps.regionAt(0, 0, null, true)'), null);
  });

  await t.test('"Показать" goes to the map and it draws its names', async () => {
    await app.script('map.setView([0, 0], 10)');
    await app.script('OrvantaMaps.openWindow()');
    // The window redraws its rows as it learns more: press the button in the page.
    await until(
      () =>
        app.script(`const b = document.querySelector('button[data-ovr="show"][data-id="stock"]');
      if (b) b.click(); return !!b;`),
      15000,
      'the row of the map'
    );
    const [w, s, e, n] = bounds;
    await until(
      async () => {
        const c = await app.script('const c = map.getCenter(); return [c.lat, c.lng]');
        return near(c[0], (s + n) / 2, 1e-6) && near(c[1], (w + e) / 2, 1e-6);
      },
      15000,
      'the view at the middle of the map'
    );
    await app.script('closeModal("modal-ovmaps"); map.setView(arguments[0], 14)', [TOWN.lat, TOWN.lng]);
    // Labels the renderer placed, once it is idle with the map's own tiles.
    const labels = await until(
      async () => {
        const got = await app.script(`
        const a = OrvantaMaps._state.activeLayer;
        const gl = a && OrvantaMaps.activeId() === 'stock' ? a.glMap() : null;
        if (!gl || !gl.loaded() || !gl.areTilesLoaded()) return null;
        return gl.queryRenderedFeatures().filter((f) => f.layer.type === 'symbol' && f.layer.layout && f.layer.layout['text-field'])
          .map((f) => f.layer.id + ':' + (f.properties['name:latin'] || ''));`);
        return got && got.some((x) => x === 'place_town:Сосновск') ? got : null;
      },
      30000,
      'the town label'
    );
    assert.ok(labels.length > 0);
    await app.screenshot('stock-tilemaker-labels');
  });

  await t.test('a place is found by the search box', async () => {
    await app.script(`const i = document.getElementById('search-input'); clearSearch(); i.focus();
      i.value = 'Сосновск'; i.dispatchEvent(new Event('input', { bubbles: true }))`);
    await until(
      async () => {
        const rows = await app.script(
          "return [...document.querySelectorAll('#search-results .search-result-item')].map((r) => r.dataset.name)"
        );
        return rows.includes('Сосновск') ? rows : null;
      },
      20000,
      'the town in the results'
    );
    await app.script('clearSearch()');
  });

  await t.test('a street is found by its name, given only as name:latin', async () => {
    const r = await app.invoke('ovmaps_address_search', { query: 'улица Ленина', lat: TOWN.lat, lon: TOWN.lng });
    assert.strictEqual(r.ok, true, r.e);
    const street = r.v.find((x) => x.kind === 'улица');
    assert.ok(street, JSON.stringify(r.v));
    assert.strictEqual(street.name, 'улица Ленина');
    // The street's middle point, between its ends at 37.595 and 37.605.
    assert.ok(near(street.lat, 55.749, 2e-3) && near(street.lon, 37.6, 6e-3), JSON.stringify(street));
  });

  await t.test('the 3-D view from the map centre opens on this map', async () => {
    await app.script('if (window.Orvanta3D.isOpen()) window.Orvanta3D.close(); map.setView(arguments[0], 13)', [
      TOWN.lat,
      TOWN.lng,
    ]);
    await until(() => app.driver.findElement({ css: '.ov3d-ctl a' }).isDisplayed(), 10000, 'the 3D control');
    await app.driver.findElement({ css: '.ov3d-ctl a' }).click();
    const centre = await until(
      async () => {
        const v = await app.script(
          'const v = window.Orvanta3D._view; return v.ml ? [v.id, v.ml.getCenter().lat, v.ml.getCenter().lng] : null'
        );
        return v;
      },
      30000,
      'the 3-D view'
    );
    assert.strictEqual(centre[0], 'stock');
    assert.ok(near(centre[1], TOWN.lat, 1e-3) && near(centre[2], TOWN.lng, 1e-3), JSON.stringify(centre));
    await app.screenshot('stock-tilemaker-3d');
    await app.script('window.Orvanta3D.close()');
  });
});
