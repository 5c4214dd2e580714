'use strict';
// Files from outside in the real program, and the map keys a user types:
//   - a key typed in the settings reaches the tile addresses of "TF Outdoors"
//     on the loopback tile server, and no log holds it (the program's output,
//     where the test build also writes the page's console, and export.log);
//   - hostile files, a row a case: each refused with its reason or read
//     within bounds, and the program answers other commands and reads other
//     files right after.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Key } = require('selenium-webdriver');
const {
  startApp,
  makeHome,
  STAND_IN,
  until,
  poll,
  reloadPage,
  webProcessRss,
  programPeakRss,
  programProcess,
  TOAST_LOG_SCRIPT,
} = require('./lib/harness');

const MIB = 1024 * 1024;

async function standIn(pathname, body) {
  const r = await fetch(STAND_IN + pathname, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}

async function ready(app) {
  await until(
    () =>
      app
        .script(
          "return document.readyState === 'complete' && typeof setLayer === 'function' && typeof ovdRestoreFinished !== 'undefined' && ovdRestoreFinished"
        )
        .catch(() => false),
    20000,
    'the page'
  );
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();
    ${TOAST_LOG_SCRIPT}`);
}

const toasts = (app) => app.script('return window.__toasts.slice()');

test('a map key typed in the settings reaches the tile addresses and no log', async (t) => {
  await standIn('/__tiles/reset', {});
  const app = await startApp();
  t.after(() => app.stop());
  await until(() => app.script('return !!window.ovdHost').catch(() => false), 20000, 'the host');
  await reloadPage(
    app,
    "localStorage.setItem('ovd-tile-sources', arguments[0]); localStorage.setItem('ovd-onboarding-done', '1')",
    JSON.stringify({ hosts: { osm: `${STAND_IN}/t/osm`, thunderforest: `${STAND_IN}/t/thunderforest` } })
  );
  await ready(app);
  // The page's console reaches the program's output in this build: a marker
  // written there shows that the output below is where a logged key would be.
  await app.script("console.log('console-marker-7f3a')");

  await app.script("openModal('modal-layers')");
  const row = () => app.driver.findElement({ css: '#base-layers-services .base-layer[data-layer="TF Outdoors"]' });
  // A click while the window still plays its appear animation can miss the
  // row: clicked again until the refusal is shown.
  const noKey = 'Для карты «TF Outdoors» нужен ключ Thunderforest: укажите его в настройках, раздел «Кэш карт»';
  for (let attempt = 0; attempt < 4; attempt++) {
    await (await row()).click();
    if (await poll(async () => (await toasts(app)).includes(noKey), 2500)) break;
  }
  assert.strictEqual(await app.script('return currentBaseLayerName'), 'OpenStreetMap');
  assert.strictEqual((await toasts(app)).at(-1), noKey);
  assert.deepStrictEqual(await standIn('/__tiles/keys'), {});

  const key = '5e1f0c7a9b2d4e6f8a1b3c5d7e9f0a2b';
  await app.script(
    "closeAllModals(); openModal('modal-settings'); document.querySelector('#modal-settings [aria-controls=\"tab-cache\"]').click()"
  );
  const input = await app.driver.findElement({ id: 'setting-tile-key-a' });
  assert.strictEqual(await input.getAttribute('type'), 'password');
  // Keys typed while the window still settles can be lost: typed again
  // until the field holds the key; leaving the field stores it.
  const stored = () =>
    app.script(
      "const s = JSON.parse(localStorage.getItem('ovd-tile-sources') || '{}'); return !!s.keys && s.keys.thunderforestA === arguments[0]",
      key
    );
  for (let attempt = 0; attempt < 4 && !(await stored()); attempt++) {
    await input.click();
    await input.clear();
    await input.sendKeys(key);
    if ((await input.getAttribute('value')) !== key) continue;
    await input.sendKeys(Key.TAB);
    await poll(
      async () =>
        (await stored()) ||
        (await app.script('return document.activeElement && document.activeElement.id')) !== 'setting-tile-key-a',
      3000
    );
    if (!(await stored()))
      await app.script("const a = document.activeElement; if (a && a.id === 'setting-tile-key-a') a.blur();");
  }
  await until(stored, 5000, 'the stored key');
  await app.screenshot('settings-map-keys');
  await app.script("closeAllModals(); openModal('modal-layers')");
  // A click while the window still plays its appear animation can miss the
  // row: clicked again until the map is chosen.
  for (let attempt = 0; attempt < 4; attempt++) {
    await (await row()).click();
    const chosen = await poll(async () => (await app.script('return currentBaseLayerName')) === 'TF Outdoors', 2500);
    if (chosen) break;
  }
  assert.strictEqual(await app.script('return currentBaseLayerName'), 'TF Outdoors');
  const seen = await until(
    async () => {
      const k = await standIn('/__tiles/keys');
      return k.thunderforest && k.thunderforest.length ? k : null;
    },
    15000,
    'tiles of TF Outdoors'
  );
  assert.deepStrictEqual(seen, { thunderforest: [key] });
  const hits = await standIn('/__tiles/hits');
  assert.ok(Object.keys(hits).some((h) => h.startsWith('thunderforest/')));

  // A logged export and a failing tile fetch, then every log is read.
  await app.script(
    "return (async () => { if (typeof initWorkingDirectory === 'function') await initWorkingDirectory(); await appendExportLog('validate', { exportType: 'gpx', extension: 'gpx', chars: 1 }); })()"
  );
  await app.script(
    "return ovdHost.invoke('fetch_tile_bytes', { url: arguments[0] }).catch((e) => console.warn('TileCache: native tile fetch failed:', redactTileUrl(String(e))))",
    `${STAND_IN}/none/1/2/3.png?apikey=${key}`
  );
  const logFile = path.join(app.documents, 'Orvanta', 'export.log');
  await until(() => fs.existsSync(logFile), 60000, 'export.log written');
  await until(() => app.stderr().includes('native tile fetch failed'), 60000, 'the failed fetch in the output');
  const logs = { output: app.stderr(), exportLog: fs.readFileSync(logFile, 'utf8') };
  assert.match(logs.output, /console-marker-7f3a/);
  for (const [name, text] of Object.entries(logs)) assert.ok(!text.includes(key), `the key is in ${name}`);
});

// Hostile files: made in the test, read through the page's own open path.
function makeFiles(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const at = (name) => path.join(dir, name);
  let dtd = '<!ENTITY a0 "xxxxxxxxxx">';
  for (let i = 1; i < 9; i++) dtd += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
  fs.writeFileSync(
    at('bomb.gpx'),
    `<?xml version="1.0"?><!DOCTYPE gpx [${dtd}]><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="1" lon="2"><name>&a8;</name></wpt></gpx>`
  );
  // One line of 200 MB: a header, then a sparse run of bytes without a break.
  fs.writeFileSync(
    at('line.plt'),
    'OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n'
  );
  fs.truncateSync(at('line.plt'), 200 * 1024 * 1024);
  // A line past the line cap inside a file within the size cap.
  const head =
    'OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n0,2,255,Трек,1,0,2,8421376\r\n3\r\n';
  fs.writeFileSync(
    at('long.plt'),
    head + '55.1,37.1,0,-777,0,,\r\n' + '9'.repeat(4 * 1024 * 1024) + '\r\n55.2,37.2,0,-777,0,,\r\n55.3,37.3,0,-777,0,,'
  );
  fs.symlinkSync('/dev/zero', at('zero.gpx'));
  execFileSync('mkfifo', [at('fifo.wpt')]);
  let wpt = '\ufeffOziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n';
  for (let i = 0; i < 10000; i++)
    wpt += `${i + 1},Т${i}",${(55 + i / 1e5).toFixed(6)},${(37 + i / 1e5).toFixed(6)},1,1,0,0,255,65535,,0,0,0,-777,6,0,17\r\n`;
  fs.writeFileSync(at('many.wpt'), wpt);
  fs.writeFileSync(
    at('ok.gpx'),
    '<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="56" lon="38"><name>Контроль</name></wpt></gpx>'
  );
  return at;
}

test('hostile files: refused with the reason or read within bounds, and the program goes on', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await ready(app);
  const at = makeFiles(path.join(app.documents, 'hostile'));
  const rows = [
    // file, what the page answers, what it then holds
    [
      'bomb.gpx',
      /^Ошибка чтения GPX: файл объявляет XML-сущности \(<!ENTITY>\), такие файлы не читаются — bomb\.gpx$/,
      'return waypoints.length === 0',
    ],
    [
      'line.plt',
      /^Файл line\.plt не загружен: файл больше 64 МБ \(200\.0 МБ\) — для файла \.plt это слишком много$/,
      'return tracks.length === 0',
    ],
    [
      'long.plt',
      /^✓ Загружено 1 трек из long\.plt · не прочитано строк: 1 \(№ 8\)$/,
      'return tracks.length === 1 && tracks[0].points.length === 3',
    ],
    ['zero.gpx', /^Файл zero\.gpx не загружен: это не обычный файл$/, 'return waypoints.length === 0'],
    ['fifo.wpt', /^Файл fifo\.wpt не загружен: это не обычный файл$/, 'return waypoints.length === 0'],
    [
      'many.wpt',
      /^✓ Загружено 10000 точек из many\.wpt$/,
      'return waypoints.length === 10000 && waypoints[9999].wpData.name === "Т9999\\""',
    ],
  ];
  const grown = {};
  for (const [name, answer, holds] of rows) {
    const rss0 = webProcessRss(app.home);
    await app.script('window.__toasts.length = 0');
    const started = Date.now();
    // The readers of a dropped file, from the page's own format table.
    await app.script(
      `return import('/files/formats.js').then(({ dropReader }) =>
      ovdLoadPath(arguments[0], (t, n, m) => dropReader(n.split('.').pop())(t, n, m))).then(() => true)`,
      at(name)
    );
    const said = await until(
      async () => (await toasts(app)).find((m) => answer.test(m)),
      60000,
      `the answer to ${name}`
    );
    grown[name] = webProcessRss(app.home) - rss0;
    console.log(`${name}: ${said} (${Date.now() - started} ms, ${(grown[name] / MIB).toFixed(0)} MiB)`);
    assert.ok(await app.script(holds), `${name}: ${holds}`);
    // The program answers other commands and reads another file at once.
    const version = await app.invoke('get_app_version');
    assert.ok(version.ok && typeof version.v === 'string', `${name}: ${JSON.stringify(version)}`);
    await app.script(
      `closeAllModals(); return ovdLoadPath(arguments[0], (t, n, m) => loadGPXFile(t, n, m)).then(() => true)`,
      at('ok.gpx')
    );
    assert.ok((await toasts(app)).includes('✓ GPX: 1 точка, 0 треков, 0 маршрутов — ok.gpx'), name);
    await app.script(
      'for (const m of waypoints.slice()) detachWaypoint(m); waypointSets.length = 0; for (const t of tracks.slice()) removeTrackObject(t); closeAllModals()'
    );
  }
  // The 200 MB file never came into the page.
  assert.ok(grown['line.plt'] < 100 * MIB, `the web process grew by ${(grown['line.plt'] / MIB).toFixed(0)} MiB`);
});

test('a map whose tiles view computes a 400 MB blob: inspection, tile and outline bounded, the program answering meanwhile', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await ready(app);
  const dir = path.join(app.documents, 'hostile-maps');
  fs.mkdirSync(dir, { recursive: true });
  const good = path.join(dir, 'good.mbtiles');
  execFileSync('sqlite3', [
    good,
    `CREATE TABLE metadata (name TEXT, value); INSERT INTO metadata VALUES ('scheme', 'xyz');
    CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
    INSERT INTO tiles VALUES (3, 4, 2, x'89504E470D0A1A0A07');`,
  ]);
  const blob = path.join(dir, 'blob.mbtiles');
  execFileSync('sqlite3', [
    blob,
    `CREATE TABLE metadata (name TEXT, value);
    INSERT INTO metadata VALUES ('format', 'png'), ('minzoom', '1'), ('maxzoom', '1');
    CREATE VIEW tiles AS SELECT 1 AS zoom_level, c AS tile_column, 0 AS tile_row,
      CAST(x'89504E470D0A1A0A' || zeroblob(400000000) AS BLOB) AS tile_data FROM (SELECT 0 AS c UNION ALL SELECT 1);`,
  ]);
  const rows = [
    ['inspection', `ovdHost.invoke('inspect_offline_map', {path: arguments[0]})`],
    ['tile read', `ovdHost.invoke('read_offline_tile', {path: arguments[0], x: 0, y: 1, z: 1})`],
    ['outline', `ovdHost.invoke('offline_map_outline', {path: arguments[0]})`],
  ];
  const peak0 = programPeakRss(app.home);
  for (const [name, call] of rows) {
    const started = Date.now();
    const r = await app.script(
      `
      let hostileDone = false;
      const hostile = ${call}.then((v) => 'answered ' + (v instanceof ArrayBuffer ? v.byteLength + ' bytes' : JSON.stringify(v)), (e) => String(e))
        .then((v) => { hostileDone = true; return v; });
      const tile = await ovdHost.invoke('read_offline_tile', {path: arguments[1], x: 4, y: 2, z: 3})
        .then(b => Array.from(new Uint8Array(b)).join(','), e => 'error ' + e);
      const version = await ovdHost.invoke('get_app_version', {});
      return {result: await hostile, tile, version};`,
      blob,
      good
    );
    console.log(`${name}: ${r.result.slice(0, 160)} (${Date.now() - started} ms)`);
    assert.strictEqual(r.tile, '137,80,78,71,13,10,26,10,7', name);
    assert.strictEqual(r.version, '0.9.44', name);
    // No 400 MB value reached the page, whatever the answer.
    assert.ok(r.result.length < 10000, `${name}: ${r.result.length} characters`);
    assert.doesNotMatch(r.result, /answered 4000000\d\d bytes/, name);
  }
  const grown = programPeakRss(app.home) - peak0;
  console.log(`peak of the program grew by ${(grown / MIB).toFixed(0)} MiB`);
  assert.ok(grown < 200 * MIB, `the blob was built: the program's peak grew by ${(grown / MIB).toFixed(0)} MiB`);
});

// The states of the program's threads (field 3 of /proc/<pid>/task/<tid>/stat)
// and their processor time in clock ticks, by thread id.
function threadStates(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      out[tid] = { name, state: f[0], ticks: Number(f[11]) + Number(f[12]) };
    } catch (_) {
      /* ended meanwhile */
    }
  }
  return out;
}

// Threads running (or ready to run) at every one of ten looks over two
// seconds: a thread that spins never leaves that state, one that waits does.
async function busyThreads(pid) {
  let busy = null;
  for (let i = 0; i < 10; i++) {
    const now = threadStates(pid);
    const running = Object.keys(now).filter((tid) => now[tid].state === 'R');
    busy = busy === null ? running : busy.filter((tid) => running.includes(tid));
    await new Promise((r) => setTimeout(r, 200));
  }
  return busy;
}

test('a crafted vector map (an endless view in its metadata, then in its tiles) never holds the list, the search warm-up or a thread', async (t) => {
  const endless = 'WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)';
  const views = {
    metadata: `CREATE VIEW metadata AS ${endless} SELECT 'format' || n AS name, 'pbf' AS value FROM r;
      CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);`,
    tiles: `CREATE TABLE metadata (name TEXT, value TEXT);
      INSERT INTO metadata VALUES ('format', 'pbf'), ('name', 'Ловушка'), ('bounds', '37,55,38,56');
      CREATE VIEW tiles AS ${endless} SELECT n + 0 AS zoom_level, n + 1 AS tile_column, n + 2 AS tile_row, X'1a00' AS tile_data FROM r WHERE n < 0;`,
  };
  const unreadable = 'файл не читается: запрос к нему не закончился вовремя и прерван';
  for (const [where, sql] of Object.entries(views)) {
    await t.test(`endless ${where}`, async () => {
      const home = makeHome();
      const dir = path.join(home, 'Documents/Orvanta/maps/vector');
      fs.mkdirSync(dir, { recursive: true });
      execFileSync('sqlite3', [
        path.join(dir, 'good.mbtiles'),
        `CREATE TABLE metadata (name TEXT, value TEXT);
         INSERT INTO metadata VALUES ('format', 'pbf'), ('name', 'Хорошая'), ('bounds', '37,55,38,56'), ('minzoom', '0'), ('maxzoom', '14');
         CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
         CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
         INSERT INTO tiles VALUES (0, 0, 0, X'1a00');`,
      ]);
      execFileSync('sqlite3', [path.join(dir, 'trap.mbtiles'), sql]);
      t.after(() => fs.rmSync(home, { recursive: true, force: true }));
      for (const start of ['first start', 'next start']) {
        const app = await startApp({ home });
        try {
          // The page asks for the list and warms the search up by itself; a
          // call of the test's own comes on top.
          const started = Date.now();
          const list = await app.invoke('ovmaps_local');
          const listMs = Date.now() - started;
          assert.strictEqual(list.ok, true, list.e);
          const rows = Object.fromEntries(list.v.maps.map((m) => [m.id, m]));
          assert.deepStrictEqual(Object.keys(rows).sort(), ['good', 'trap']);
          assert.deepStrictEqual([rows.good.error, rows.good.name], [null, 'Хорошая']);
          assert.deepStrictEqual([rows.trap.error, rows.trap.name, rows.trap.bounds], [unreadable, null, null]);
          // The good map's tile is served; the trap's are refused with its reason.
          const tile = await app.script(
            `return fetch('ovmap://localhost/vector/good/0/0/0.pbf').then(async (r) => [r.status, (await r.arrayBuffer()).byteLength])`
          );
          assert.deepStrictEqual(tile, [200, 2]);
          const trapTile = await app.script(
            `return fetch('ovmap://localhost/vector/trap/3/1/1.pbf').then(async (r) => [r.status, await r.text()])`
          );
          assert.strictEqual(trapTile[1], unreadable, JSON.stringify(trapTile));
          const warmStarted = Date.now();
          const warm = await app.invoke('ovmaps_address_warm');
          const warmMs = Date.now() - warmStarted;
          assert.deepStrictEqual(warm, { ok: true, v: null });
          // A second list answers at once: the trap is not read again.
          const againStarted = Date.now();
          const again = await app.invoke('ovmaps_local');
          const againMs = Date.now() - againStarted;
          assert.deepStrictEqual(again, list);
          // No thread of the program keeps running afterwards.
          const pid = programProcess(home).pid;
          await until(async () => (await busyThreads(pid)).length === 0, 60000, 'no thread running');
          const before = threadStates(pid);
          await new Promise((r) => setTimeout(r, 3000));
          const after = threadStates(pid);
          const ticks = Object.keys(after)
            .map((tid) => [after[tid].name, after[tid].ticks - ((before[tid] || {}).ticks || 0)])
            .sort((a, b) => b[1] - a[1])
            .slice(0, 3);
          console.log(
            `endless ${where}, ${start}: list ${listMs} ms, warm-up ${warmMs} ms, list again ${againMs} ms; ` +
              `${Object.keys(after).length} threads, most processor time in 3 s: ${ticks.map(([n, v]) => `${n} ${v * 10} ms`).join(', ')}`
          );
        } finally {
          await app.stop();
        }
      }
    });
  }
});
