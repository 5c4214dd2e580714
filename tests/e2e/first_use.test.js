'use strict';
// What a new user meets, in the real program under a window manager: a base
// map whose tile server cannot be reached says so and recovers (over an
// offline map file, what the file lacks is said instead), a failed area
// download names its cause and leaves no file, a file dragged from a GTK
// drag source (as a file manager offers it) lands on the map, the shortcuts
// act under the Russian keyboard layout, undo takes back the route just
// made, a file opened twice asks first, windows stay inside a shrunk view,
// and the symbols are drawn with the colour emoji font.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const {
  startApp,
  until,
  poll,
  freePort,
  reloadPage,
  startWindowManager,
  TOAST_LOG_SCRIPT,
  windowsFound,
} = require('./lib/harness');
const { answerDialog } = require('./lib/file-chooser');
const { appWindow } = require('./lib/map-clicks');
const standInServer = require('../support/stand-in');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function geometry(id) {
  const out = {};
  for (const line of xdo('getwindowgeometry', '--shell', id).split('\n')) {
    const [k, v] = line.split('=');
    out[k] = Number(v);
  }
  return out;
}

// The screen position of an element's centre in the main window.
async function screenPoint(app, selector) {
  const r = await app.script(
    'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]',
    selector
  );
  const g = geometry(await until(appWindow, 10000, 'the main window'));
  return [Math.round(g.X + r[0]), Math.round(g.Y + r[1])];
}

async function focusApp() {
  const id = await until(appWindow, 10000, 'the main window');
  xdo('windowactivate', '--sync', id);
  await sleep(300);
}

const GPX = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="other" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.700000" lon="37.500000"><name>Брод</name></wpt>
  <trk><name>Из файла</name><trkseg><trkpt lat="55.70" lon="37.50"/><trkpt lat="55.71" lon="37.52"/><trkpt lat="55.72" lon="37.53"/></trkseg></trk>
</gpx>`;

test("a new user's first steps", async (t) => {
  // Keyboard focus, the drag and drop protocol and window placement are the
  // window manager's business: one runs for the whole test.
  const wm = await startWindowManager();
  t.after(() => wm.stop());
  const tilePort = await freePort();
  const tiles = `http://127.0.0.1:${tilePort}`;
  let tileServer = null;
  // Nothing of this test may keep the test process alive after it: the
  // server's kept-alive connections are cut, the children let go of.
  t.after(() => {
    if (!tileServer) return;
    for (const srv of [tileServer.server, tileServer.mapHostServer, tileServer.tlsServer]) {
      if (!srv) continue;
      srv.closeAllConnections();
      srv.close();
      srv.unref();
    }
  });

  const app = await startApp();
  t.after(() => app.stop());
  await reloadPage(
    app,
    "localStorage.setItem('ovd-tile-sources', arguments[0]); localStorage.setItem('ovd-onboarding-done', '1')",
    JSON.stringify({ hosts: { osm: `${tiles}/t/osm` } })
  );
  await until(
    () =>
      app
        .script(
          "return document.readyState === 'complete' && typeof OvLayers === 'object' && typeof map === 'object' && !!window.ovdHost"
        )
        .catch(() => false),
    20000,
    'page'
  );
  await app.script(`
    ${TOAST_LOG_SCRIPT}`);
  const toast = (re, ms = 30000) =>
    until(async () => (await app.script('return window.__toasts')).find((m) => re.test(m)), ms, String(re));
  const notice = "const n = document.getElementById('base-tiles-notice'); return n && !n.hidden ? n.textContent : ''";

  await t.test('a base layer whose tile server cannot be reached says so', async () => {
    const text = await until(() => app.script(notice), 20000, 'the tiles notice');
    assert.strictEqual(
      text,
      'Карта «OpenStreetMap» не загружается: сервер тайлов не отвечает или нет подключения к сети. Попробуем снова.'
    );
    // The catalogue did not come either: its list says why instead of loading for ever.
    const placeholder =
      "const p = document.querySelector('#overlay-layer-list .layer-placeholder'); return p ? p.textContent : ''";
    await until(
      async () => /^Каталог не загружен: /.test(await app.script(placeholder)),
      60000,
      'the catalogue placeholder'
    );
    await app.screenshot('first-use-tiles-notice');
  });

  await t.test('a failed area download names its cause and lists no file', async () => {
    const work = await app.script(`return (async () => {
      if (typeof initWorkingDirectory === 'function' && !(typeof appDataPath !== 'undefined' && appDataPath)) await initWorkingDirectory();
      await ovdHost.fs.mkdir(appDataPath + '/maps', { recursive: true });
      return appDataPath; })()`);
    const file = path.join(work, 'maps', 'nothing.sqlitedb');
    await app.script(
      `
      _dlPolygon = null; openDownloadSettings(L.latLngBounds([55.70, 37.50], [55.72, 37.54]));
      const zmin = document.getElementById('dl-zoom-min'), zmax = document.getElementById('dl-zoom-max');
      zmax.value = '10'; onDlZoomMaxChange(); zmin.value = '10'; onDlZoomMinChange();
      document.getElementById('btn-dl-start').click();`,
      file
    );
    // The host's save dialog asks where the file goes.
    await answerDialog(
      'Сохранить',
      file,
      true,
      async () =>
        fs.existsSync(file) ||
        (await app.script('return window.__toasts')).some((m) => /^Не удалось скачать/.test(m)) ||
        app.script("return document.getElementById('dl-progress').style.display !== 'none'")
    );
    const said = await toast(/^Не удалось скачать ни одного тайла/);
    assert.match(said, /^Не удалось скачать ни одного тайла: нет связи с сервером тайлов \(/);
    assert.strictEqual(fs.existsSync(file), false, 'no empty file is left');
    await app.script('return scanOfflineMaps()');
    await app.script("openModal('modal-offline')");
    await sleep(400);
    assert.doesNotMatch(await app.script("return document.getElementById('modal-offline').textContent"), /nothing/);
    await app.script('closeAllModals()');
  });

  await t.test(
    'over an offline map file the notice says the file has no tiles here, not that a server is down',
    async () => {
      const work = await app.script('return appDataPath');
      const file = path.join(work, 'maps', 'karelia-osm.mbtiles');
      execFileSync('sqlite3', [
        file,
        "CREATE TABLE metadata (name TEXT, value TEXT); CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB); INSERT INTO metadata VALUES ('name', 'Карелия'), ('format', 'png'), ('minzoom', '1'), ('maxzoom', '14'), ('bounds', '32.0,61.0,36.0,64.0');",
      ]);
      const toggle = `#offline-map-list [data-offline-toggle="${file}"]`;
      await app.script("openModal('modal-offline'); return scanOfflineMaps()");
      await until(
        () => app.script('return !!document.querySelector(arguments[0])', toggle),
        15000,
        'the card of the file'
      );
      await app.script('document.querySelector(arguments[0]).click()', toggle);
      await until(() => app.script('return offlineBaseModeActive'), 15000, 'the file shown as the base');
      await app.script("closeModal('modal-offline')");
      const at = (lat, lng) =>
        app.script('map.setView([arguments[0], arguments[1]], 10, { animate: false }); return 1', lat, lng);
      const moscow = [55.75, 37.62];
      await at(...moscow);
      assert.strictEqual(
        await until(() => app.script(notice), 20000, 'the notice outside the file'),
        'В файле «karelia-osm» нет тайлов этого места.'
      );
      await app.screenshot('first-use-offline-file-notice');
      // Inside the file's bounds the file draws the place: nothing to say.
      await at(62.5, 34.0);
      await until(async () => (await app.script(notice)) === '', 20000, 'no notice inside the file');
      await at(...moscow);
      assert.strictEqual(
        await until(() => app.script(notice), 20000, 'the notice again'),
        'В файле «karelia-osm» нет тайлов этого места.'
      );
      // Tiles of the file where the view runs past its bounds' northern edge:
      // the view holds the file's tiles, and the notice goes as they come.
      const png =
        '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da6364f8cf500f00038601805a347d6b0000000049454e44ae426082';
      const rows = [];
      for (let x = 602; x <= 614; x++) for (let y = 268; y <= 285; y++) rows.push(`(10, ${x}, ${1023 - y}, X'${png}')`);
      execFileSync('sqlite3', [file, `INSERT INTO tiles VALUES ${rows.join(', ')};`]);
      await at(64.0, 34.0);
      await until(
        async () => (await app.script(notice)) === '',
        20000,
        'no notice where the file draws part of the view'
      );
      assert.ok(
        await app.script(
          "return [...document.querySelectorAll('.leaflet-offlineTiles-pane img')].some((i) => i.src.startsWith('blob:') && i.complete)"
        )
      );
      await at(...moscow);
      assert.strictEqual(
        await until(() => app.script(notice), 20000, 'the notice once more'),
        'В файле «karelia-osm» нет тайлов этого места.'
      );
      // The file off again and gone: the server's notice is back for what follows.
      await app.script("openModal('modal-offline'); document.querySelector(arguments[0]).click()", toggle);
      await until(() => app.script('return !offlineBaseModeActive'), 15000, 'the file off');
      fs.rmSync(file);
      await app.script("closeModal('modal-offline'); return scanOfflineMaps()");
      await at(...moscow);
      await until(
        async () => /^Карта «OpenStreetMap» не загружается/.test(await app.script(notice)),
        30000,
        'the server notice back'
      );
    }
  );

  await t.test('the notice clears once the tile server answers', async () => {
    // While the notice shows, the program asks for one tile again on a
    // growing wait of at most RETRY_MAX_MS (counted from the notice's first
    // showing) and clears the notice once that tile comes: the notice is
    // given that long, and more. Other requests can reach the server first
    // (tiles still on their way on a busy machine, the cache's own), so a
    // request alone is no sign of that retry.
    const { RETRY_MAX_MS } = await import(path.join(__dirname, '../../ui/raster/base-tiles-notice.js'));
    const asked = [];
    tileServer = await standInServer.start(tilePort);
    tileServer.server.on('request', (req) => asked.push(req.url));
    await until(async () => (await app.script(notice)) === '', RETRY_MAX_MS + 60000, 'the notice to clear').catch(
      (e) => {
        e.message += ` (the tile server was asked ${asked.length} times: ${asked.slice(0, 5).join(', ')})`;
        throw e;
      }
    );
    const loaded = await app.script(
      "return document.querySelectorAll('.leaflet-tile-pane img.leaflet-tile-loaded').length"
    );
    assert.ok(loaded > 0, 'tiles are drawn');
  });

  // Drags a file from a GTK drag source (as a file manager offers it) onto
  // an element of the main window; resolves once the source saw the drop end.
  const dragFileOnto = async (tt, file, selector) => {
    const uri = 'file://' + file.split('/').map(encodeURIComponent).join('/');
    const src = spawn(
      process.env.OVD_DRAG_SOURCE || path.join(__dirname, '../../build-test/tests/ovd_drag_source'),
      [uri],
      { stdio: ['ignore', 'pipe', 'inherit'], env: process.env }
    );
    tt.after(() => {
      src.kill('SIGKILL');
      src.stdout.destroy();
      src.unref();
    });
    let said = '';
    src.stdout.on('data', (d) => (said += d));
    await until(() => said.includes('ready'), 10000, 'the drag source');
    await sleep(500);
    const sid = await until(
      () => {
        return windowsFound(['--name', '^ovd-drag-source$'])[0] || '';
      },
      10000,
      'the drag source window'
    );
    // The source comes to the front, as a file manager window a user drags from.
    const drag = async () => {
      xdo('windowactivate', '--sync', sid);
      await sleep(300);
      const g = geometry(sid);
      const [tx, ty] = await screenPoint(app, selector);
      const [sx, sy] = [g.X + Math.round(g.WIDTH / 2), g.Y + Math.round(g.HEIGHT / 2)];
      xdo('mousemove', '--sync', String(sx), String(sy));
      await sleep(300);
      const at = xdo('getmouselocation');
      xdo('mousedown', '1');
      await sleep(100);
      for (let i = 1; i <= 20; i++) {
        xdo('mousemove', String(Math.round(sx + ((tx - sx) * i) / 20)), String(Math.round(sy + ((ty - sy) * i) / 20)));
        await sleep(60);
      }
      await sleep(400);
      xdo('mouseup', '1');
      return JSON.stringify({ from: [sx, sy], to: [tx, ty], at, source: g });
    };
    // A press the source missed (the window manager still settling it) starts no drag: the user tries again.
    let where = '';
    for (let attempt = 0; attempt < 3 && !said.includes('drag-end'); attempt++) {
      where = await drag();
      await sleep(1000);
    }
    return { said: () => said.trim(), where, done: () => src.kill('SIGTERM') };
  };

  await t.test('a GPX dragged from a GTK drag source lands on the map', async (tt) => {
    const file = path.join(app.documents, 'перетащить трек.gpx');
    fs.writeFileSync(file, GPX);
    const dragged = await dragFileOnto(tt, file, '#map');
    const got = await until(
      () =>
        app.script(
          "return tracks.find((t) => t.name === 'Из файла') ? [waypoints.map((m) => m.wpData.name), tracks.map((t) => t.points.length)] : null"
        ),
      15000,
      `the dropped file on the map (drag source said: ${dragged.said()}; ${dragged.where})`
    );
    assert.deepStrictEqual(got, [['Брод'], [3]]);
    assert.strictEqual(
      await app.script("return loadedSourceFiles.find((e) => e.name === 'перетащить трек.gpx').path"),
      file
    );
    await app.screenshot('first-use-dropped-gpx');
    dragged.done();
  });

  await t.test('a map file dragged onto the offline maps window is linked where it lies', async (tt) => {
    const file = path.join(app.documents, 'карта области.mbtiles');
    execFileSync('sqlite3', [
      file,
      "CREATE TABLE metadata (name TEXT, value TEXT); CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB); INSERT INTO metadata VALUES ('name', 'Перетащенная'), ('format', 'png'), ('minzoom', '1'), ('maxzoom', '2');",
    ]);
    await app.script(
      "closeAllModals(); openModal('modal-offline'); document.querySelector('[aria-controls=\"tab-offline-load\"]').click()"
    );
    await until(
      () =>
        app.script(
          "const z = document.getElementById('offline-map-dropzone'); return !!z && z.getBoundingClientRect().width > 0"
        ),
      5000,
      'the drop zone'
    );
    const dragged = await dragFileOnto(tt, file, '#offline-map-dropzone');
    const linked = await until(
      () =>
        app.script(
          "const l = JSON.parse(localStorage.getItem('ovd-offline-map-sources') || '[]'); return l.length ? l.map((m) => m.path) : null"
        ),
      15000,
      `the map linked from the drop zone (drag source said: ${dragged.said()}; ${dragged.where})`
    );
    assert.deepStrictEqual(linked, [file]);
    assert.ok(
      await app.script("return document.getElementById('tab-offline-list').classList.contains('active')"),
      'the list of maps is shown'
    );
    dragged.done();
    await app.script('closeAllModals()');
  });

  await t.test('the same file opened again asks first', async () => {
    const file = path.join(app.documents, 'twice.gpx');
    fs.writeFileSync(file, GPX.replace('Из файла', 'Дважды'));
    const openGpx = () =>
      app.script(
        "closeAllModals(); openModal('modal-files'); Array.from(document.querySelectorAll('#modal-files button')).find((b) => b.textContent === 'GPX файл').click()"
      );
    const count = "return [waypoints.length, tracks.filter((t) => t.name === 'Дважды').length]";
    const [before] = await app.script(count);
    await openGpx();
    await answerDialog('Открыть', file, false, () => app.script("return tracks.some((t) => t.name === 'Дважды')"));
    // One window comes forward for what was loaded, not one per kind.
    assert.deepStrictEqual(
      await app.script(
        "return ['modal-wpts', 'modal-tracks', 'modal-routes'].filter((id) => document.getElementById(id).classList.contains('open'))"
      ),
      ['modal-tracks']
    );
    await openGpx();
    await answerDialog('Открыть', file, false, () =>
      app.script("return document.getElementById('modal-dialog').classList.contains('open')")
    );
    assert.strictEqual(
      await app.script("return document.getElementById('modal-dialog-message').textContent"),
      'Файл «twice.gpx» уже открыт. Загрузить его ещё раз? Его точки, треки и маршруты появятся на карте второй раз.'
    );
    await app.screenshot('first-use-open-again');
    await app.script('document.querySelector(\'#modal-dialog .btn-text[data-action="dialogCancel"]\').click()');
    await sleep(300);
    assert.deepStrictEqual(await app.script(count), [before + 1, 1], 'nothing is loaded twice');
    await app.script('closeAllModals()');
  });

  await t.test('W and Ctrl+Z act under the Russian layout', async () => {
    execFileSync('setxkbmap', ['ru']);
    t.after(() => execFileSync('setxkbmap', ['us']));
    await app.script("document.activeElement && document.activeElement.blur(); setMode('hand', { quiet: true })");
    await focusApp();
    // The key labelled W gives "ц" under this layout.
    xdo('key', '--clearmodifiers', 'Cyrillic_tse');
    await until(() => app.script("return currentMode === 'waypoint'"), 5000, 'waypoint mode from the W key');
    xdo('key', '--clearmodifiers', 'Cyrillic_tse');
    await until(() => app.script("return currentMode === 'hand'"), 5000, 'hand mode again');
    const before = await app.script("addWaypoint(L.latLng(55.75, 37.6), 'Лишняя'); return waypoints.length");
    xdo('key', '--clearmodifiers', 'ctrl+Cyrillic_ya');
    await until(
      async () => (await app.script('return waypoints.length')) === before - 1,
      5000,
      'Ctrl+Z to take the waypoint back'
    );
    // A text field keeps its typing.
    await app.script(
      "const f = document.getElementById('search-input') || document.querySelector('input[type=text]'); f.value = ''; f.focus(); window.__typed = f;"
    );
    xdo('key', '--clearmodifiers', 'Cyrillic_tse');
    await until(
      () => app.script("return window.__typed.value === 'ц' && currentMode === 'hand'"),
      5000,
      'typing in the field'
    );
    await app.script("window.__typed.value = ''; window.__typed.blur()");
  });

  await t.test('undo after creating a route removes that route', async () => {
    await app.script(`
      startNewTrack();
      for (const p of [[55.74, 37.60], [55.745, 37.61], [55.75, 37.62]]) addTrackPoint(L.latLng(p[0], p[1]));
      const act = (name) => document.querySelector('[data-action="' + name + '"]').click();
      act('finishTrackDraw');
      window.__a = addWaypoint(L.latLng(55.76, 37.60), 'Старт'); window.__b = addWaypoint(L.latLng(55.77, 37.62), 'Финиш');
      act('startNewRoute'); window.__a.fire('click'); window.__b.fire('click'); act('finishRouteDraw');
      closeAllModals(); document.activeElement && document.activeElement.blur();`);
    const track = await app.script('return tracks[tracks.length - 1].points.length');
    assert.strictEqual(await app.script('return routes.length'), 1);
    await focusApp();
    xdo('key', '--clearmodifiers', 'ctrl+Cyrillic_ya');
    await until(() => app.script('return routes.length === 0'), 5000, 'the route to go');
    assert.strictEqual(
      await app.script('return tracks[tracks.length - 1].points.length'),
      track,
      'the earlier track keeps its points'
    );
    assert.strictEqual(await toast(/^↩ Отменено: создание маршрута/), '↩ Отменено: создание маршрута «Маршрут 1»');
  });

  // The window resized as a user drags its edge. A resize the window
  // manager let go while busy leaves the view as it was: it is asked for
  // again, and a view that never takes it is named with its size.
  const resizeView = async (width, height, { anyHeight = false } = {}) => {
    const size = 'return [innerWidth, innerHeight, outerWidth, outerHeight]';
    let last = null;
    for (let attempt = 0; attempt < 5; attempt++) {
      await app.driver.manage().window().setRect({ x: 0, y: 0, width, height });
      if (
        await poll(async () => {
          last = await app.script(size);
          return last[0] === width && (anyHeight || last[1] === height);
        }, 15000)
      )
        return;
    }
    assert.fail(`the view did not become ${width}×${height}: inner and outer size ${JSON.stringify(last)}`);
  };

  await t.test('windows stay inside the view after a shrink to 900×600', async () => {
    await app.script("closeAllModals(); openModal('modal-settings'); openModal('modal-tracks')");
    await sleep(300);
    await resizeView(900, 600);
    await sleep(500);
    const inside = `const out = [];
      const within = (el) => { const r = el.getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
      for (const id of arguments[0]) {
        const win = document.querySelector('#' + id + ' > .modal');
        if (!within(win.querySelector('.modal-close'))) out.push(id + ': close button');
        for (const b of win.querySelectorAll('#track-list button')) if (b.offsetParent && !within(b)) out.push(id + ': ' + (b.title || b.textContent));
        const r = win.getBoundingClientRect();
        if (r.right > innerWidth || r.left < 0) out.push(id + ': ' + r.left + '..' + r.right);
      }
      return out;`;
    // Windows are fitted when the view's resize reaches the page, which a
    // loaded machine delays: what is still outside after 5 s is the answer.
    const outside = async (ids) => {
      let last = null;
      try {
        await until(async () => (last = await app.script(inside, ids)).length === 0, 5000, 'windows inside the view');
      } catch (_) {
        /* the last answer is asserted below */
      }
      return last;
    };
    assert.deepStrictEqual(await outside(['modal-settings', 'modal-tracks']), []);
    await app.screenshot('first-use-windows-900x600');
    // A window opened in the small view is placed inside it too.
    await app.script("closeAllModals(); openModal('modal-routes')");
    assert.deepStrictEqual(await outside(['modal-routes']), []);
    await app.script('closeAllModals()');
  });

  await t.test('the symbols are drawn with the colour emoji font', async () => {
    await resizeView(1280, 800, { anyHeight: true });
    const fonts = execFileSync('fc-list', [':family=Noto Color Emoji'], { encoding: 'utf8' });
    assert.match(fonts, /NotoColorEmoji/, 'the emoji font is installed');
    await app.script('closeAllModals(); showWptPopup(waypoints[0]);');
    await sleep(900);
    await app.screenshot('first-use-symbols-emoji');
    await app.script("closeAllModals(); openModal('modal-settings')");
    await sleep(900);
    await app.screenshot('first-use-settings-emoji');
    await app.script('closeAllModals()');
  });
});
