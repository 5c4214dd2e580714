'use strict';
// Vector maps in the real program: a map built by tilemaker is published by
// the stand-in, downloaded (resuming after a dropped connection) with its
// relief companion, listed, and its tiles fetched by the page through
// ovmap://localhost; the style pack is checked and activated; the map is deleted.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, STAND_IN, ROOT } = require('./lib/harness');

const OSM = `<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="ovd-e2e">
  <bounds minlat="55.74" minlon="37.60" maxlat="55.76" maxlon="37.63"/>
  <node id="1" version="1" lat="55.750" lon="37.610"/>
  <node id="2" version="1" lat="55.751" lon="37.620"/>
  <node id="4" version="1" lat="55.7505" lon="37.615"><tag k="place" v="village"/><tag k="name" v="Ивановка"/></node>
  <way id="10" version="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/><tag k="name" v="улица Ленина"/></way>
</osm>
`;
// A 1x1 PNG.
const PNG_HEX =
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e5279a8a0000000049454e44ae426082';

async function setState(patch) {
  const r = await fetch(`${STAND_IN}/__state`, { method: 'POST', body: JSON.stringify(patch) });
  assert.strictEqual(r.status, 200);
}

function tileOf(lon, lat, z) {
  const n = 2 ** z;
  const r = (lat * Math.PI) / 180;
  return [Math.floor(((lon + 180) / 360) * n), Math.floor(((1 - Math.asinh(Math.tan(r)) / Math.PI) / 2) * n)];
}

// Loads an ovmap URL through the renderer's loader (its protocol handler).
const LOAD = `
  return OrvantaMaps.loadResource({ url: arguments[0], type: 'arrayBuffer' }, new AbortController()).then(
    (r) => { const b = new Uint8Array(r.data); return { size: b.length, head: Array.from(b.slice(0, 2)) }; },
    (e) => ({ error: String(e && e.message) }));`;

// Fetches an ovmap URL from the page: status, type and the first bytes.
const FETCH = `
  const r = await fetch(arguments[0]);
  const b = new Uint8Array(await r.arrayBuffer());
  return {status: r.status, type: r.headers.get('content-type'), size: b.length, head: Array.from(b.slice(0, 2)),
          text: r.headers.get('content-type') === 'text/plain' || /json/.test(r.headers.get('content-type') || '') ? new TextDecoder().decode(b) : ''};`;

test('vector maps end to end', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-vec-e2e-'));
  fs.writeFileSync(path.join(work, 'small.osm'), OSM);
  const mapPath = path.join(work, 'map.mbtiles');
  execFileSync('bash', [path.join(ROOT, 'tests/support/vector-mbtiles.sh'), path.join(work, 'small.osm'), mapPath]);
  // One broken gzip tile far from the map's area (TMS row 0 is XYZ row 16383).
  execFileSync('sqlite3', [mapPath, "INSERT INTO tiles VALUES (14, 0, 0, X'1f8b0800000000000003deadbeef')"]);
  const demPath = path.join(work, 'dem.mbtiles');
  execFileSync('sqlite3', [
    demPath,
    `CREATE TABLE metadata (name TEXT, value TEXT); INSERT INTO metadata VALUES ('format','png'),('minzoom','10'),('maxzoom','12');
     CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
     INSERT INTO tiles VALUES (10, 619, 1023 - 320, X'${PNG_HEX}');`,
  ]);
  await setState({
    vectorMaps: [{ id: 'e2e-map', name: 'Тестовая карта', path: mapPath, terrain: [{ kind: 'dem', path: demPath }] }],
    vectorFault: { file: 'e2e-map-v1.mbtiles', fault: 'drop', times: 1 },
    stylePack: null,
  });

  const app = await startApp();
  t.after(async () => {
    await app.stop();
    await setState({ vectorMaps: [], vectorFault: null, stylePack: null });
    fs.rmSync(work, { recursive: true, force: true });
  });
  const mapsDir = path.join(app.documents, 'Orvanta/maps/vector');

  await t.test('catalogue, then a download that resumes after a drop', async () => {
    const cat = await app.invoke('ovmaps_catalog');
    assert.strictEqual(cat.ok, true, cat.e);
    assert.strictEqual(cat.v.fromCache, false);
    assert.deepStrictEqual(
      cat.v.catalog.maps.map((m) => m.id),
      ['e2e-map']
    );
    assert.ok(fs.existsSync(path.join(mapsDir, 'catalog.json')));

    await app.script(`
      window.__vecEvents = [];
      return ovdHost.event.listen('ovmaps-download', (e) => window.__vecEvents.push(e.payload)).then(() => true);`);
    const r = await app.invoke('ovmaps_download', { id: 'e2e-map' });
    assert.deepStrictEqual(r, { ok: true, v: null });
    const total = fs.statSync(mapPath).size + fs.statSync(demPath).size;
    let events = [];
    for (let i = 0; i < 50; i++) {
      events = await app.script('return window.__vecEvents');
      if (events.length && events[events.length - 1].phase === 'done') break;
      await new Promise((res) => setTimeout(res, 100));
    }
    assert.deepStrictEqual(events[events.length - 1], {
      id: 'e2e-map',
      phase: 'done',
      done: total,
      total,
      message: null,
    });
    assert.ok(events.some((e) => e.phase === 'verify'));
    assert.deepStrictEqual(fs.readFileSync(path.join(mapsDir, 'e2e-map.mbtiles')), fs.readFileSync(mapPath));
    assert.ok(!fs.existsSync(path.join(mapsDir, 'e2e-map.mbtiles.part')));
    // The dropped connection was the stand-in's fault, used up by the first attempt.
    const st = await (await fetch(`${STAND_IN}/__state`, { method: 'POST', body: '{}' })).json();
    assert.strictEqual(st.vectorFault.times, 0);
  });

  await t.test('the local list shows the map with its relief companion', async () => {
    const r = await app.invoke('ovmaps_local');
    assert.strictEqual(r.ok, true, r.e);
    assert.strictEqual(r.v.dir, mapsDir);
    const m = r.v.maps.find((x) => x.id === 'e2e-map');
    assert.ok(m, JSON.stringify(r.v));
    assert.strictEqual(m.error, null);
    assert.strictEqual(m.minZoom, 0);
    assert.strictEqual(m.maxZoom, 14);
    assert.match(m.sha256, /^[0-9a-f]{64}$/);
    assert.deepStrictEqual([m.dem.minZoom, m.dem.maxZoom], [10, 12]);
    assert.strictEqual(m.slope, null);
  });

  await t.test('the page fetches tiles through ovmap://localhost', async () => {
    const [x, y] = tileOf(37.615, 55.7505, 14);
    const v = await app.script(FETCH, `ovmap://localhost/vector/e2e-map/14/${x}/${y}.pbf`);
    assert.strictEqual(v.status, 200);
    assert.strictEqual(v.type, 'application/x-protobuf');
    assert.ok(v.size > 20, JSON.stringify(v));
    assert.strictEqual(v.head[0], 0x1a); // a layer field, inflated from the stored gzip
    // The renderer gets the same tile; a broken gzip tile is its error, with the reason.
    const loaded = await app.script(LOAD, `ovmap://localhost/vector/e2e-map/14/${x}/${y}.pbf`);
    assert.deepStrictEqual(loaded, { size: v.size, head: v.head });
    const brokenUrl = 'ovmap://localhost/vector/e2e-map/14/0/16383.pbf';
    const broken = await app.script(FETCH, brokenUrl);
    assert.strictEqual(broken.status, 422);
    assert.match(broken.text, /^повреждённый gzip: /);
    const brokenLoad = await app.script(LOAD, brokenUrl);
    assert.strictEqual(brokenLoad.error, `ovmap 422: ${brokenUrl}: ${broken.text}`);
    assert.deepStrictEqual(await app.script(LOAD, 'ovmap://localhost/extra/e2e-map.dem/10/0/0.png'), {
      error: 'no tile',
    });

    const none = await app.script(FETCH, 'ovmap://localhost/vector/e2e-map/14/0/0.pbf');
    assert.deepStrictEqual([none.status, none.size], [200, 0]);
    const bad = await app.script(FETCH, 'ovmap://localhost/vector/e2e-map/25/0/0.pbf');
    assert.deepStrictEqual([bad.status, bad.text], [400, 'bad ovmap request']);
    const gone = await app.script(FETCH, 'ovmap://localhost/vector/nope/1/0/0.pbf');
    assert.deepStrictEqual([gone.status, gone.text], [404, 'нет файла']);

    const dem = await app.script(FETCH, 'ovmap://localhost/extra/e2e-map.dem/10/619/320.png');
    assert.deepStrictEqual([dem.status, dem.type, dem.head], [200, 'image/png', [0x89, 0x50]]);
    const noDem = await app.script(FETCH, 'ovmap://localhost/extra/e2e-map.dem/10/0/0.png');
    assert.strictEqual(noDem.status, 204);
    const glyphs = await app.script(FETCH, 'ovmap://localhost/assets/fonts/Nothing/0-255.pbf');
    assert.deepStrictEqual([glyphs.status, glyphs.size], [200, 0]);
    const missing = await app.script(FETCH, 'ovmap://localhost/assets/no-such-file.json');
    assert.strictEqual(missing.status, 404);
  });

  await t.test('a newer style pack is downloaded, activated and served', async () => {
    await setState({ stylePack: { version: 9999, files: { 'e2e/style-test.json': '{"e2e":true}' } } });
    await app.script(`
      window.__spEvents = [];
      return ovdHost.event.listen('ovmaps-stylepack', (e) => window.__spEvents.push(e.payload)).then(() => true);`);
    const r = await app.invoke('ovmaps_stylepack_check');
    assert.strictEqual(r.ok, true, r.e);
    assert.deepStrictEqual([r.v.version, r.v.fromServer, r.v.activated], [9999, true, true]);
    const sp = path.join(app.home, '.local/share/app.orvanta.desktop/stylepack');
    assert.deepStrictEqual(fs.readdirSync(sp).sort(), ['current', 'v9999']);
    const file = await app.script(FETCH, 'ovmap://localhost/assets/e2e/style-test.json');
    assert.deepStrictEqual([file.status, file.type, file.text], [200, 'application/json', '{"e2e":true}']);
    const info = await app.invoke('ovmaps_stylepack_info');
    assert.deepStrictEqual([info.v.version, info.v.fromServer, info.v.activated], [9999, true, false]);
    let events = [];
    for (let i = 0; i < 30 && events.length < 2; i++) {
      events = await app.script('return window.__spEvents');
      await new Promise((res) => setTimeout(res, 100));
    }
    assert.deepStrictEqual(events, [
      { phase: 'start', version: 9999 },
      { phase: 'done', version: 9999 },
    ]);
  });

  await t.test('deletion removes the map and its tiles stop', async () => {
    assert.deepStrictEqual(await app.invoke('ovmaps_delete', { id: 'e2e-map' }), { ok: true, v: null });
    assert.deepStrictEqual(await app.invoke('ovmaps_delete', { id: 'E2E' }), { ok: false, e: 'Неверный id карты' });
    const r = await app.invoke('ovmaps_local');
    assert.deepStrictEqual(r.v.maps, []);
    assert.deepStrictEqual(fs.readdirSync(mapsDir), ['catalog.json']);
    const gone = await app.script(FETCH, 'ovmap://localhost/vector/e2e-map/0/0/0.pbf');
    assert.deepStrictEqual([gone.status, gone.text], [404, 'нет файла']);
  });
});
