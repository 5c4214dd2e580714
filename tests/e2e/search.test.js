'use strict';
// The search box, voice search and road routing in the real program, with a
// tilemaker map in the maps folder and the loopback geocoders and router.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { startApp, makeHome, oneProcessor, poll, STAND_IN, until } = require('./lib/harness');
const { buildTownMap } = require('./lib/town-map');
const { recordSpokenWord } = require('./lib/voice-device');
const { mapPoint, clickAt } = require('./lib/map-clicks');

const standIn = async (body) =>
  (await fetch(`${STAND_IN}/__state`, { method: 'POST', body: JSON.stringify(body || {}) })).json();

const ROWS = `return [...document.querySelectorAll('#search-results .search-result-item')].map((r) => ({
  name: r.dataset.name, zoom: r.dataset.zoom, tag: (r.querySelector('.search-tag') || {}).textContent || '',
  rest: (r.querySelector('.search-result-rest') || {}).textContent || '' }))`;
const VIEW = 'const c = map.getCenter(); return [c.lat, c.lng, map.getZoom()]';

test('search box, road routing and voice search end to end', async (t) => {
  const home = makeHome();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-search-e2e-'));
  const mapsDir = path.join(home, 'Documents/Orvanta/maps/vector');
  fs.mkdirSync(mapsDir, { recursive: true });
  buildTownMap(work, path.join(mapsDir, 'sosnovsk.mbtiles'));
  recordSpokenWord(home, 'Сосновск');
  await standIn({ geo: {}, osrmRoutes: 2 });
  // One processor, as in the voice test: the recogniser then runs one
  // thread, whatever else the machine does.
  const app = await startApp({ home, cpus: oneProcessor() });
  t.after(async () => {
    await app.stop();
    await standIn({ geo: {}, osrmRoutes: 2 });
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  });
  const d = app.driver;
  // The welcome card of a first start would cover the toolbar.
  await until(
    () => app.script('return typeof ovdRestoreFinished !== "undefined" && ovdRestoreFinished'),
    20000,
    'the start-up restore'
  );
  await new Promise((r) => setTimeout(r, 700));
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);
  const input = () => d.findElement({ id: 'search-input' });
  const rows = () => app.script(ROWS);
  const typeQuery = async (text) => {
    await app.script('clearSearch(); document.getElementById("search-input").focus()');
    await input().sendKeys(text);
  };
  const setQuery = (text) =>
    app.script(
      `const i = document.getElementById('search-input'); clearSearch(); i.focus();
    i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }))`,
      text
    );
  const clickRow = async (name, part) => {
    const el = await d.findElement({
      css: `#search-results .search-result-item[data-name="${name}"] ${part || '.search-result-name'}`,
    });
    await el.click();
  };
  const viewNear = (lat, lon, zoom) =>
    until(
      async () => {
        const [a, b, z] = await app.script(VIEW);
        return Math.abs(a - lat) < 1e-4 && Math.abs(b - lon) < 1e-4 && Math.abs(z - zoom) < 0.01 ? [a, b, z] : null;
      },
      15000,
      `view at ${lat}, ${lon}, z${zoom}`
    );

  await t.test('a typed address is found offline and picked', async () => {
    assert.deepStrictEqual(await app.invoke('ovmaps_address_warm'), { ok: true, v: null });
    await typeQuery('Ленина 12к3');
    const got = await until(
      async () => {
        const r = await rows();
        return r.some((x) => x.name === 'улица Ленина, 12к3') ? r : null;
      },
      20000,
      'the house row'
    );
    const house = got.find((x) => x.name === 'улица Ленина, 12к3');
    assert.strictEqual(house.tag, 'на карте');
    assert.strictEqual(house.zoom, '18');
    assert.match(house.rest, /^дом · Сосновск · \d+ (м|км)$/);
    assert.strictEqual(got[0].name, 'улица Ленина, 12к3', 'a house number puts the addresses first');
    await app.screenshot('search-offline-address');
    await clickRow('улица Ленина, 12к3');
    await viewNear(55.7491, 37.599, 18);
    assert.strictEqual(
      await app.script("return document.getElementById('search-results').classList.contains('has-results')"),
      false
    );
    const recent = await app.script("return JSON.parse(localStorage.getItem('ovd-recent-places'))");
    assert.strictEqual(recent[0].name, 'улица Ленина, 12к3');
  });

  await t.test('a coordinate pair in two notations', async () => {
    await typeQuery('55.7558, 37.6176');
    // Typed key by key: on a busy machine the search can run on a part of
    // the pair ("55.7558, 3" is a pair too) before the last keys come.
    const row = await until(
      async () => {
        const r = await rows();
        return r.length === 1 && r[0].name === '55.755800, 37.617600' ? r[0] : null;
      },
      10000,
      'the coordinate row of the whole pair'
    );
    assert.deepStrictEqual([row.tag, row.rest], ['координаты', "N 55°45.348' E 37°37.056'"]);
    await input().sendKeys(Key.ENTER);
    await viewNear(55.7558, 37.6176, 15);
    await setQuery("N 55°45.353' E 37°37.039'");
    await until(
      async () => {
        const r = await rows();
        return r.length === 1 && r[0].name === '55.755883, 37.617317';
      },
      10000,
      'the degrees-and-minutes row'
    );
  });

  await t.test('online results are added after the offline ones; Nominatim when Photon fails', async () => {
    const before = await standIn();
    await setQuery('Сосновск');
    const got = await until(
      async () => {
        const r = await rows();
        return r.length >= 2 && r.some((x) => !x.tag) ? r : null;
      },
      20000,
      'offline and online rows'
    );
    assert.strictEqual(got[0].name, 'Сосновск');
    assert.strictEqual(got[0].tag, 'на карте');
    const online = got.filter((x) => !x.tag);
    assert.deepStrictEqual(
      online.map((x) => [x.name, x.rest]),
      [['Сосновск', ' Московская область, Россия']]
    );
    assert.ok(got.indexOf(online[0]) > got.findIndex((x) => x.tag), 'online after offline');
    await app.screenshot('search-online-after-offline');
    const mid = await standIn({ geo: { photon: 503 } });
    assert.ok(mid.photonHits > (before.photonHits || 0));
    await setQuery('Ржев');
    await until(async () => (await rows()).some((x) => x.name === 'Ржев'), 20000, 'the Nominatim row');
    const after = await standIn({ geo: {} });
    assert.ok(after.nominatimHits > (mid.nominatimHits || 0), 'Nominatim was asked');
  });

  await t.test('a road route A→B with an alternative, saved as a track', async () => {
    await setQuery('Сосновск');
    await until(async () => (await rows()).some((x) => x.name === 'Сосновск' && x.tag), 20000, 'the town row');
    await clickRow('Сосновск', '[data-act="A"]');
    await until(
      () =>
        app.script(
          "return document.getElementById('modal-routing').classList.contains('open') && routePickMode === 'B'"
        ),
      5000,
      'the window, picking B'
    );
    await setQuery('гора Лысая');
    await until(async () => (await rows()).some((x) => x.name === 'гора Лысая'), 20000, 'the peak row');
    await clickRow('гора Лысая', '[data-act="B"]');
    const names = await until(
      async () => {
        const n = await app.script(
          "return [...document.querySelectorAll('#routing-list .routing-route-name')].map((e) => e.textContent)"
        );
        return n.length === 2 ? n : null;
      },
      20000,
      'two routes'
    );
    assert.deepStrictEqual(names, ['Сосновск → гора Лысая · вариант 1', 'Сосновск → гора Лысая · вариант 2']);
    const st = await standIn();
    const asked = /^\/osrm\/route\/v1\/driving\/([\d.]+),([\d.]+);([\d.]+),([\d.]+)$/.exec(st.osrmLast);
    assert.ok(asked, st.osrmLast);
    const want = [37.6, 55.75, 37.585, 55.772];
    assert.ok(
      asked.slice(1).every((v, i) => Math.abs(Number(v) - want[i]) < 1e-3),
      st.osrmLast
    );
    const info = await app.script(
      "return ['routing-distance', 'routing-duration', 'routing-speed'].map((id) => document.getElementById(id).textContent)"
    );
    assert.match(info[0], /^\d+\.\d км$/);
    assert.match(info[1], /^\d+ мин$/);
    assert.strictEqual(info[2], '60 км/ч');
    const active = await app.script('return osrmState.items.find((r) => r.id === osrmState.activeId).name');
    assert.strictEqual(active, names[0]);
    await until(
      () =>
        app.script(`const r = osrmState.items.find((x) => x.id === osrmState.activeId);
      const b = map.getBounds(); return r.coords.every((c) => b.contains(c))`),
      10000,
      'the active route fitted'
    );
    await app.screenshot('search-road-route');
    const btn = await d.findElement({ css: '#routing-list .routing-route:first-child [data-act="track"]' });
    await btn.click();
    await app.script("openModal('modal-tracks')");
    const list = await until(
      () => app.script("return [...document.querySelectorAll('#track-list .trk-name')].map((i) => i.value)"),
      5000,
      'the track list'
    );
    assert.deepStrictEqual(list, [names[0]]);
    const track = await app.script(
      `const t = tracks.find((x) => x.name === arguments[0]); return t && [t.points.length, t.width, t.pointSize]`,
      names[0]
    );
    assert.deepStrictEqual(track, [11, 4, 0]);
    await app.screenshot('search-route-as-track');
    await app.script('closeAllModals()');
  });

  await t.test(
    'the toolbar tile or its menu row opens the window; the map menu sets both ends and routes',
    async () => {
      await app.script(
        'closeAllModals(); clearOsrmRoute(); map.stop(); map.setView([55.76, 37.59], 14, { animate: false })'
      );
      // At this width the tile sits in the toolbar's overflow menu.
      const tile = await d.findElement({ id: 'btn-routing' });
      if (await tile.isDisplayed()) await tile.click();
      else {
        await d.findElement({ id: 'btn-more-tools' }).click();
        await d
          .findElement({ xpath: "//div[@id='toolbar-more-menu']//button[span[text()='Маршрут по дорогам']]" })
          .click();
      }
      await until(
        () => app.script("return document.getElementById('modal-routing').classList.contains('open')"),
        5000,
        'the window'
      );
      await app.script('closeAllModals()');
      const menuRow = async (lat, lng, action) => {
        // A right click that lands while the busy page still settles the map
        // opens nothing: the person clicks again.
        const open = () => app.script("return document.getElementById('ctx-menu-map').style.display === 'block'");
        for (let attempt = 0; attempt < 4 && !(await open()); attempt++) {
          await clickAt(app, await mapPoint(app, lat, lng), { context: true });
          await poll(open, 15000);
        }
        await until(open, 1000, 'the map menu');
        await d.findElement({ css: `#ctx-menu-map [data-ctx-action="${action}"]` }).click();
      };
      await menuRow(55.755, 37.595, 'route-from');
      await until(
        () =>
          app.script("return document.getElementById('modal-routing').classList.contains('open') && !!routeFromLatLng"),
        5000,
        'A from the menu'
      );
      const [field, stored] = await app.script(
        "return [document.getElementById('route-from-input').value, routeFromLatLng]"
      );
      assert.strictEqual(field, stored.lat.toFixed(5) + ', ' + stored.lng.toFixed(5));
      assert.ok(Math.abs(stored.lat - 55.755) < 0.003 && Math.abs(stored.lng - 37.595) < 0.005, field);
      await app.script('closeAllModals()');
      await menuRow(55.765, 37.585, 'route-to');
      const n = await until(() => app.script('return osrmState.items.length'), 20000, 'the routes from the menu');
      assert.strictEqual(n, 2);
      assert.match(await app.script('return osrmState.items[0].name'), /^55\.7\d{4} → 55\.7\d{4} · вариант 1$/);
    }
  );

  await t.test('voice search finds a place', async () => {
    assert.deepStrictEqual(await app.invoke('voice_download_model'), { ok: true, v: null });
    // The generated model cannot give words: the recording and recognition
    // run for real, and the text of the reply is the stand-in's.
    // The reply of voice_stop (the only one with a sample rate) as the page API parses it.
    await app.script(`const parse = JSON.parse;
      JSON.parse = function (t, reviver) {
        const v = parse.call(this, t, reviver);
        if (!v || typeof v !== 'object' || !('rate' in v) || !('text' in v)) return v;
        window.__voiceHeard = v;
        return { ...v, text: 'Поехали в Сосновск!' };
      };`);
    await app.script('map.setView([55.9, 37.9], 11); clearSearch()');
    await d.findElement({ id: 'search-voice' }).click();
    await until(() => app.script("return OvPlaces.voice.state === 'rec'"), 10000, 'recording');
    await new Promise((r) => setTimeout(r, 1500));
    await d.findElement({ id: 'search-voice' }).click();
    const bar = await until(
      async () => {
        const text = await app.script(
          "const b = document.getElementById('ovv-bar'); return b && !b.hidden ? b.textContent : ''"
        );
        return text.startsWith('🎤') ? text : null;
      },
      300000,
      'the voice result'
    );
    assert.match(bar, /^🎤 «Поехали в Сосновск» → Сосновск микрофон 44 кГц, громкость \d+%$/);
    const heard = await app.script('return window.__voiceHeard');
    assert.strictEqual(heard.rate, 44100);
    assert.ok(heard.peak > 0.05, String(heard.peak));
    await viewNear(55.75, 37.6, 15);
    assert.strictEqual(await app.script("return document.getElementById('search-input').value"), 'Сосновск');
    await app.screenshot('search-voice');
  });
});
