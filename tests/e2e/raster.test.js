'use strict';
// Raster maps in the real program against the loopback tile server: the
// base layer draws, the projection switches, the page cache answers a tile
// seen before, areas are downloaded into .sqlitedb files (with progress and
// a stop), the offline library shows a file as the base with its outline,
// and the layers on top survive a restart.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { answerDialog } = require('./lib/file-chooser');
// A count of tiles as the page writes it.
const tileCount = async (n) => {
  const ru = await import(path.join(__dirname, '../../ui/shell/ru-format.js'));
  return ru.countOf(n, ru.TILES);
};
const { execFileSync } = require('node:child_process');
const { startApp, STAND_IN, until, reloadPage, TOAST_LOG_SCRIPT } = require('./lib/harness');

const HOST_IDS = [
  'osm',
  'opentopomap',
  'osmfr',
  'yandex',
  'yandexSat',
  'kosmosnimki',
  'dgis',
  'google',
  'bing',
  'esri',
  'esriClarity',
  'thunderforest',
  'mtbmap',
  'michelin',
  'topo',
  'osmGps',
  'waymarked',
  'windy',
  'opensnowmap',
];

async function standIn(pathname, body) {
  const r = await fetch(STAND_IN + pathname, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}

async function pageReady(app) {
  await until(
    () =>
      app
        .script(
          "return document.readyState === 'complete' && typeof OvLayers === 'object' && !!window.ovdHost && typeof map === 'object'"
        )
        .catch(() => false),
    20000,
    'page'
  );
}

async function loadedTiles(app, all) {
  return app.script(
    "return Array.from(document.querySelectorAll(arguments[0] ? '#map img.leaflet-tile-loaded' : '.leaflet-tile-pane img.leaflet-tile-loaded')).map(t => t.src)",
    !!all
  );
}

// The start-up restores the stored view after the first paint; a view set
// by the test before that would be overwritten.
async function setView(app, lat, lng, z) {
  await until(
    async () => {
      await app.script('map.setView([arguments[0], arguments[1]], arguments[2])', lat, lng, z);
      await new Promise((r) => setTimeout(r, 200));
      return app.script(
        'const c = map.getCenter(); return Math.abs(c.lat - arguments[0]) < 1e-9 && map.getZoom() === arguments[2]',
        lat,
        lng,
        z
      );
    },
    10000,
    'map view'
  );
}

function sqliteCount(file) {
  return Number(execFileSync('sqlite3', [file, 'SELECT count(*) FROM tiles'], { encoding: 'utf8' }).trim());
}

// The work folder and the save dialog are other parts' concerns; the test
// gives the page a work folder when it has none and answers the dialog.
async function prepareDownloads(app) {
  const work = path.join(app.documents, 'Orvanta');
  await app.script(
    `
    if (typeof initWorkingDirectory === 'function' && !(typeof appDataPath !== 'undefined' && appDataPath)) await initWorkingDirectory();
    if (!(typeof appDataPath !== 'undefined' && appDataPath)) window.appDataPath = arguments[0];
    await ovdHost.fs.mkdir(appDataPath + '/maps', { recursive: true });
    ${TOAST_LOG_SCRIPT}
    window.__progress = [];
    await ovdHost.event.listen('offline-download-progress', (e) => window.__progress.push(e.payload));
  `.replace(/^/, 'return (async () => {') + '})()',
    work
  );
}

// `written`: the file the download makes, when it is not the path typed.
async function runDownload(app, savePath, zMin, zMax, written = savePath) {
  await app.script(
    `
    const zmin = document.getElementById('dl-zoom-min'), zmax = document.getElementById('dl-zoom-max');
    zmax.value = String(arguments[2]); onDlZoomMaxChange();
    zmin.value = String(arguments[1]); onDlZoomMinChange();
    window.__progress.length = 0;
    document.getElementById('btn-dl-start').click();
  `,
    savePath,
    zMin,
    zMax
  );
  // The host's save dialog asks where the file goes.
  await answerDialog(
    'Сохранить',
    savePath,
    true,
    async () =>
      fs.existsSync(written) || app.script("return document.getElementById('dl-progress').style.display !== 'none'")
  );
}

async function lastToast(app, re, ms = 30000) {
  let list = [];
  try {
    return await until(
      async () => {
        list = await app.script('return window.__toasts.slice()');
        return list.find((m) => re.test(m));
      },
      ms,
      String(re)
    );
  } catch (e) {
    throw new Error(`${e.message}; toasts: ${list.join(' | ')}`);
  }
}

test('raster maps end to end', async (t) => {
  await standIn('/__tiles/reset', {});
  const hosts = {};
  for (const id of HOST_IDS) hosts[id] = `${STAND_IN}/t/${id}`;
  let app = await startApp();
  const home = app.home;
  t.after(() => app && app.stop());
  await reloadPage(
    app,
    "localStorage.setItem('ovd-tile-sources', arguments[0]); localStorage.setItem('ovd-onboarding-done', '1')",
    JSON.stringify({ hosts })
  );
  await pageReady(app);

  await t.test('the OpenStreetMap source draws its tiles', async () => {
    const srcs = await until(
      async () => {
        const s = await loadedTiles(app);
        return s.length >= 6 ? s : null;
      },
      15000,
      'loaded tiles'
    );
    assert.ok(
      srcs.every((s) => s.startsWith(`${STAND_IN}/t/osm/`) || s.startsWith('blob:')),
      srcs[0]
    );
    const hits = await standIn('/__tiles/hits');
    assert.ok(Object.keys(hits).some((k) => k.startsWith('osm/10/')));
    assert.strictEqual(await app.script("return document.getElementById('sb-zoom').textContent"), '10');
    await app.screenshot('raster-osm');
  });

  await t.test('a tile seen once is found in the page cache the next time', async () => {
    const shown = (await loadedTiles(app)).filter((u) => u.startsWith(`${STAND_IN}/t/osm/10/`));
    assert.ok(shown.length >= 6, String(shown.length));
    await until(
      () =>
        app.script(
          'return Promise.all(arguments[0].map((u) => TileCache.has(u))).then((l) => l.every(Boolean))',
          shown
        ),
      15000,
      'shown tiles cached'
    );
    const before = await standIn('/__tiles/hits');
    await reloadPage(app);
    await pageReady(app);
    const srcs = await until(
      async () => {
        const s = await loadedTiles(app);
        return s.length >= 6 ? s : null;
      },
      15000,
      'tiles after reload'
    );
    // Every tile asked for is looked up in the cache, and a tile seen before
    // is found there (a hit). It is drawn from the cache when the lookup
    // answers within the page's 700 ms, else from the network: on a busy
    // machine the lookups of a page just loaded can all come later, so
    // which way a tile was drawn is told, not asserted.
    const looked = await until(
      async () => {
        const c = await app.script('return { hits: TileCache.hits, misses: TileCache.misses }');
        return c.hits + c.misses >= srcs.length ? c : null;
      },
      15000,
      'the lookups of the shown tiles'
    );
    assert.ok(looked.hits > 0, `no tile seen before was found in the cache: ${JSON.stringify(looked)}`);
    const fromCache = srcs.filter((s) => s.startsWith('blob:')).length;
    const after = await standIn('/__tiles/hits');
    const untouched = Object.keys(before).filter((k) => k.startsWith('osm/') && after[k] === before[k]);
    t.diagnostic(
      `after the reload: ${looked.hits} hits, ${looked.misses} misses; ${fromCache} of ${srcs.length} tiles drawn from the cache, ` +
        `${untouched.length} tiles not asked of the server again`
    );
  });

  await t.test('a mouse-wheel notch zooms half a level, once per gesture', async () => {
    await setView(app, 55.75, 37.62, 10);
    // A notch that lands while an earlier move is still finishing would be
    // measured against that move.
    await until(
      () => app.script('return !map._animatingZoom && !(map._panAnim && map._panAnim._inProgress)'),
      10000,
      'the view at rest'
    );
    await app.script(`
      window.__ends = 0;
      // A late moveend of the move before (a busy page delivers it after the
      // view is at rest) leaves the zoom at 10: only the gesture's count.
      map.on('moveend', () => { if (map.getZoom() !== 10) window.__ends++; });
      const c = map.getContainer(), r = c.getBoundingClientRect();
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: -3, deltaMode: 1, clientX: r.left + 200, clientY: r.top + 200, bubbles: true, cancelable: true }));`);
    // The glide ends with one moveend; a second one, were the gesture split,
    // would follow within the wheel's idle interval.
    await until(() => app.script('return window.__ends >= 1'), 15000, 'the end of the gesture');
    await new Promise((r) => setTimeout(r, 800));
    const z = await app.script(
      "return { z: map.getZoom(), ends: window.__ends, label: document.getElementById('sb-zoom').textContent }"
    );
    assert.deepStrictEqual(z, { z: 10.5, ends: 1, label: '11' });
    await setView(app, 55.75, 37.62, 10);
  });

  await t.test('"Яндекс Схема" switches the projection and keeps centre and zoom', async () => {
    await setView(app, 55.751, 37.618, 12.5);
    await app.script('openModal("modal-layers")');
    await until(
      () =>
        app.script('return !!document.querySelector(\'#base-layers-services .base-layer[data-layer="Яндекс Схема"]\')'),
      5000,
      'row'
    );
    await app.script(
      'document.querySelector(\'#base-layers-services .base-layer[data-layer="Яндекс Схема"]\').click()'
    );
    const st = await app.script(
      'const c = map.getCenter(); return {crs: currentCRS, lat: c.lat, lng: c.lng, z: map.getZoom(), name: currentBaseLayerName, open: document.getElementById("modal-layers").classList.contains("open")}'
    );
    assert.strictEqual(st.crs, 'EPSG3395');
    assert.strictEqual(st.name, 'Яндекс Схема');
    assert.ok(Math.abs(st.lat - 55.751) < 1e-6 && Math.abs(st.lng - 37.618) < 1e-6, JSON.stringify(st));
    assert.strictEqual(st.z, 12.5);
    assert.strictEqual(st.open, false);
    await until(
      async () => (await loadedTiles(app)).filter((s) => s.includes('/t/yandex/tiles?l=map')).length >= 12,
      15000,
      'yandex tiles'
    );
    await new Promise((r) => setTimeout(r, 500));
    assert.strictEqual(
      await app.script("return document.getElementById('current-layer-name').textContent"),
      'Яндекс Схема'
    );
    await app.screenshot('raster-yandex');
    await app.script("setLayer('OpenStreetMap', null, {quiet: true}); map.setView([55.75, 37.62], 10)");
    assert.strictEqual(await app.script('return currentCRS'), 'EPSG3857');
  });

  const rectFile = path.join(app.documents, 'rect.sqlitedb');
  const polyFile = path.join(app.documents, 'poly.sqlitedb');

  await t.test('a rectangle is downloaded natively with progress', async () => {
    await prepareDownloads(app);
    await standIn('/__state', { tileDelayMs: 15 });
    await app.script('_dlPolygon = null; openDownloadSettings(L.latLngBounds([55.70, 37.50], [55.80, 37.70]))');
    const area = await app.script("return document.getElementById('dl-area-info').textContent");
    assert.match(area, /^Область/);
    await runDownload(app, rectFile, 10, 12);
    const total = await app.script(
      'return estimateTiles({north: 55.80, south: 55.70, west: 37.50, east: 37.70}, 10, 12, null).total'
    );
    const toast = await lastToast(app, /Сохранено: rect\.sqlitedb/);
    assert.strictEqual(toast, `✅ Сохранено: rect.sqlitedb (${await tileCount(total)})`);
    const prog = await app.script('return window.__progress');
    assert.ok(prog.length > 0, 'no progress event');
    assert.ok(prog.every((p) => p.total === total));
    assert.strictEqual(sqliteCount(rectFile), total);
    // RMaps layout: zoom stored as 17 − z, info row (17 − 12, 17 − 10)
    assert.strictEqual(
      execFileSync('sqlite3', [rectFile, 'SELECT minzoom, maxzoom FROM info'], { encoding: 'utf8' }).trim(),
      '5|7'
    );
    assert.strictEqual(await app.script("return document.getElementById('dl-progress').style.display"), 'none');
  });

  await t.test('a polygon picked on the map is downloaded; a stop keeps what was saved', async () => {
    await standIn('/__state', { tileDelayMs: 250 });
    await setView(app, 55.75, 37.62, 11);
    await app.script("closeModal('modal-download-settings'); startAreaSelect()");
    const el = await app.driver.findElement({ id: 'map' });
    // Each click is taken before the next (clicks a busy page takes together
    // could be one double click); the pause keeps them apart even so.
    let picked = 0;
    for (const [dx, dy] of [
      [-160, -90],
      [170, -110],
      [150, 120],
      [-140, 100],
      [0, 0],
    ]) {
      await app.driver.actions({ async: true }).move({ origin: el, x: dx, y: dy }).click().perform();
      const want = `${++picked} / 8 точек`;
      await until(
        async () => (await app.script("return document.getElementById('polygon-count').textContent")) === want,
        10000,
        want + ' picked'
      );
      await new Promise((r) => setTimeout(r, 600));
    }
    await app.screenshot('raster-polygon-pick');
    await app.script("document.getElementById('btn-polygon-done').click()");
    const area = await app.script("return document.getElementById('dl-area-info').textContent");
    assert.match(area, /^Полигон \(4 точки\)/);
    const est = await app.script('return estimateTiles(dlBoundsBox(), 10, 14, _dlPolygon).total');
    const box = await app.script('return estimateTiles(dlBoundsBox(), 10, 14, null).total');
    assert.ok(est < box, `${est} < ${box}`);
    await runDownload(app, polyFile, 10, 14);
    await until(() => app.script('return window.__progress.some(p => p.saved > 0)'), 20000, 'some tiles saved');
    // From now on the tiles' server answers nothing, so the download is still
    // running when the stop comes, however slowly the test gets there.
    await standIn('/__state', { faultAnswers: { '/t/osm/*': { fault: 'stall' } } });
    await app.screenshot('raster-download-progress');
    const status = await app.script("return document.getElementById('dl-status').textContent");
    assert.match(status, /^[\d\s\u00a0]+ \/ [\d\s\u00a0]+ тайл(а|ов)? \(\d+%\) · сохранено /);
    await app.script("document.getElementById('btn-dl-stop').click()");
    const toast = await lastToast(app, /Остановлено\. Сохранено: poly\.sqlitedb/);
    const saved = Number(/\((\d+) тайл(?:а|ов)?\)/.exec(toast)[1]);
    assert.ok(saved > 0 && saved < est, `${saved} of ${est}`);
    assert.strictEqual(sqliteCount(polyFile), saved);
    await standIn('/__state', { tileDelayMs: 0, faultAnswers: {} });
    await app.script("closeModal('modal-download-settings')");
  });

  await t.test(
    'a download into x.mbtiles saves x.sqlitedb in the SQLiteDB layout, read back byte for byte',
    async () => {
      const asked = path.join(app.documents, 'x.mbtiles');
      const saved = path.join(app.documents, 'x.sqlitedb');
      await app.script(
        "_dlPolygon = null; openDownloadSettings(L.latLngBounds([55.74, 37.60], [55.76, 37.64])); document.getElementById('dl-format').value = 'osmand'"
      );
      await runDownload(app, asked, 11, 12, saved);
      const total = await app.script(
        'return estimateTiles({north: 55.76, south: 55.74, west: 37.60, east: 37.64}, 11, 12, null).total'
      );
      assert.strictEqual(
        await lastToast(app, /Сохранено: x\.sqlitedb/),
        `✅ Сохранено: x.sqlitedb (${await tileCount(total)})`
      );
      assert.ok(!fs.existsSync(asked), 'x.mbtiles written');
      const sql = (q) => execFileSync('sqlite3', [saved, q], { encoding: 'utf8' }).trim();
      assert.strictEqual(
        sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"),
        'info tiles'
      );
      // Real zooms, and the column that tells other readers so.
      assert.strictEqual(sql("SELECT minzoom || '|' || maxzoom || '|' || quote(tilenumbering) FROM info"), "11|12|''");
      assert.strictEqual(sql('SELECT group_concat(DISTINCT z) FROM tiles'), '11,12');
      const rows = sql('SELECT z, x, y, hex(image) FROM tiles')
        .split('\n')
        .map((l) => l.split('|'));
      assert.strictEqual(rows.length, total);
      const info = await app.invoke('inspect_offline_map', { path: saved });
      assert.deepStrictEqual(
        [info.v.format, info.v.minZoom, info.v.maxZoom, info.v.inverted],
        ['rmaps', 11, 12, false]
      );
      for (const [z, x, y, hex] of rows) {
        const back = await app.script(
          `return ovdHost.invoke('read_offline_tile', { path: arguments[0], z: arguments[1], x: arguments[2], y: arguments[3] })
        .then((b) => Array.from(new Uint8Array(b), (v) => v.toString(16).padStart(2, '0')).join('').toUpperCase())`,
          saved,
          Number(z),
          Number(x),
          Number(y)
        );
        assert.strictEqual(back, hex, `${z}/${x}/${y}`);
        const served = Buffer.from(await (await fetch(`${STAND_IN}/t/osm/${z}/${x}/${y}.png`)).arrayBuffer())
          .toString('hex')
          .toUpperCase();
        assert.strictEqual(hex, served, `${z}/${x}/${y} as the server gave it`);
      }
      await app.script("document.getElementById('dl-format').value = 'locus'; closeModal('modal-download-settings')");
    }
  );

  await t.test('the file shows in the offline library, switched on as base and outlined', async () => {
    await app.script("openModal('modal-offline'); scanOfflineMaps()");
    const key = rectFile.replace(/\\/g, '/');
    await until(
      () =>
        app.script(
          "return !!document.querySelector('#offline-map-list [data-offline-toggle=\"' + arguments[0] + '\"]')",
          key
        ),
      10000,
      'card'
    );
    const names = await app.script(
      "return Array.from(document.querySelectorAll('#offline-map-list .offline-card-name')).map(e => e.textContent)"
    );
    assert.ok(names.includes('rect.sqlitedb') && names.includes('poly.sqlitedb'), names.join());
    await app.script(
      "document.querySelector('#offline-map-list [data-offline-toggle=\"' + arguments[0] + '\"]').click()",
      key
    );
    await until(
      () =>
        app.script(
          'return offlineBaseModeActive && offlineOutlines.size > 0 && offlineOutlines.get(arguments[0]) !== "loading"',
          key
        ),
      15000,
      'offline base and outline'
    );
    const st = await app.script(
      `return {
      label: document.getElementById('sb-layer').textContent,
      tiles: document.querySelectorAll('.leaflet-pane.leaflet-offlineTiles-pane img.leaflet-tile-loaded').length,
      blobs: Array.from(document.querySelectorAll('.leaflet-offlineTiles-pane img')).filter(i => i.src.startsWith('blob:')).length,
      outline: (() => { const g = offlineOutlines.get(arguments[0]); return g && g.getLayers ? g.getLayers().filter(l => l.options.pane === 'offlineOutline').length : 0; })(),
      paths: getOfflineMapPathsForState(), crs: currentCRS }`,
      key
    );
    assert.strictEqual(st.label, 'rect');
    assert.ok(st.outline >= 2, JSON.stringify(st));
    assert.deepStrictEqual(st.paths, [key]);
    assert.strictEqual(st.crs, 'EPSG3857');
    await until(
      () =>
        app.script(
          "return Array.from(document.querySelectorAll('.leaflet-offlineTiles-pane img')).filter(i => i.src.startsWith('blob:') && i.complete).length"
        ),
      10000,
      'offline tiles drawn'
    );
    await app.script("closeModal('modal-offline')");
    await app.screenshot('raster-offline');
  });

  await t.test('a layer on top with its brightness changed survives a restart', async () => {
    await app.script(`
      OvLayers.addSource('map:OpenTopoMap', 'OpenTopoMap');
      openModal('modal-layers');
      document.querySelector('#ov-stack-section [data-act="settings"]').click();
      const r = document.querySelector('#ov-stack-section input[data-range="brightness"]');
      r.value = '30';
      r.dispatchEvent(new Event('input', { bubbles: true }));
    `);
    const before = await app.script(
      "const s = OvLayers.getStack(); return {b: s.items[0].raster.brightness, filter: document.querySelector('.ovst-pane').style.filter}"
    );
    assert.deepStrictEqual(before, { b: 0.3, filter: 'brightness(1.3)' });
    await app.screenshot('raster-stack');
    // The stack rides in the session too, saved 600 ms after a change; the
    // restart comes after that save, as a person's would.
    await until(
      () =>
        app.script(`const s = JSON.parse(localStorage.getItem('ovd-state') || 'null');
      const st = s && s.map && s.map.stack;
      return !!st && JSON.stringify(st).includes('map:OpenTopoMap') && JSON.stringify(st).includes('0.3')`),
      15000,
      'the session saved with the stack'
    );
    // A person restarts a while later, not the instant the save lands: the
    // tiles fetched meanwhile are kept too.
    await new Promise((r) => setTimeout(r, 2000));
    const topoAsked = async () =>
      Object.entries(await standIn('/__tiles/hits'))
        .filter(([k]) => k.startsWith('opentopomap/'))
        .reduce((n, [, v]) => n + v, 0);
    const askedBefore = await topoAsked();
    await app.stop();
    app = null;
    app = await startApp({ home });
    await pageReady(app);
    const after = await until(
      () =>
        app.script(`
      const s = OvLayers.getStack();
      const pane = document.querySelector('.ovst-pane');
      return s.items.length && pane ? {n: s.items.length, source: s.items[0].source, b: s.items[0].raster.brightness, filter: pane.style.filter} : null`),
      10000,
      'stack restored'
    );
    assert.deepStrictEqual(after, { n: 1, source: 'map:OpenTopoMap', b: 0.3, filter: 'brightness(1.3)' });
    // The tiles on top may come from the page's cache (as blob: addresses),
    // so the layer is known by the tile address it draws from, and its
    // tiles by its pane.
    await until(
      () =>
        app.script(`const pane = document.querySelector('.ovst-pane');
          if (!pane) return false;
          const urls = [];
          map.eachLayer((l) => { if (l._url && l.getPane && l.getPane() === pane) urls.push(l._url); });
          return urls.some((u) => u.includes('/t/opentopomap/')) && pane.querySelectorAll('img.leaflet-tile-loaded').length > 0`),
      15000,
      'OpenTopoMap tiles on top'
    ).catch(async (e) => {
      // What the layer on top had on the page and what the tile server was
      // asked for, so that a layer that never drew says why.
      const asked = await topoAsked().catch((err) => String(err));
      const page = await app
        .script(
          `const pane = document.querySelector('.ovst-pane');
          const imgs = pane ? Array.from(pane.querySelectorAll('img')) : [];
          const s = OvLayers.getStack();
          return { pane: !!pane, imgs: imgs.length, loaded: imgs.filter((i) => i.classList.contains('leaflet-tile-loaded')).length,
            first: imgs.slice(0, 3).map((i) => i.className + ' ' + i.src), view: [map.getCenter().lat, map.getCenter().lng, map.getZoom()],
            items: s.items.map((i) => ({ source: i.source, enabled: i.enabled, opacity: i.opacity })),
            base: currentBaseLayerName, crs: currentCRS,
            rows: (document.querySelector('#ov-stack-section') || { textContent: null }).textContent }`
        )
        .catch((err) => String(err));
      e.message += ` (OpenTopoMap tiles asked of the server: ${askedBefore} before the restart, ${asked} now; the page: ${JSON.stringify(page)})`;
      throw e;
    });
  });
});
