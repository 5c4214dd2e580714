'use strict';
// JSON from outside in the real program: answers of the maker's server (the
// catalogue, the style-pack manifest, the update manifest) nested 10^5 deep
// or over their size, and such files planted where the program keeps what
// it stored (the catalogue copy, the installed manifest, the session). Each
// is refused with a text or set aside, nothing of it is stored, and the
// program starts again cleanly.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, makeHome, STAND_IN, until } = require('./lib/harness');

const MIB = 1024 * 1024;

async function standIn(pathname, body) {
  const r = await fetch(STAND_IN + pathname, { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}

async function ready(app) {
  await until(
    () =>
      app
        .script(
          "return document.readyState === 'complete' && typeof ovdRestoreFinished !== 'undefined' && ovdRestoreFinished"
        )
        .catch(() => false),
    20000,
    'the page'
  );
}

// JSON from the maker's server and the files the program stored from it.
const DEEP = 100000;
const APP_DATA = (home) => path.join(home, '.local/share/app.orvanta.desktop');
const VECTOR_DIR = (home) => path.join(home, 'Documents/Orvanta/maps/vector');
const nestedText = (prefix, suffix) => prefix + '['.repeat(DEEP) + ']'.repeat(DEEP) + suffix;
const rejected = (dir) =>
  fs.existsSync(dir)
    ? fs
        .readdirSync(dir)
        .filter((n) => n.includes('.rejected-'))
        .sort()
    : [];

// The catalogue server is down unless a row says otherwise, so that no good
// copy is cached before the rows.
const CATALOGUE_DOWN = { '/maps/v1/maps.json': { status: 503, prefix: 'down' } };

test('nested and oversized JSON from every outside source: refused with a text, nothing stored, the next start clean', async (t) => {
  const home = makeHome();
  t.after(() => standIn('/__state', { rawAnswers: {} }));
  await standIn('/__state', { rawAnswers: CATALOGUE_DOWN });
  let app = await startApp({ home });
  let stopped = false;
  t.after(() => (stopped ? null : app.stop()));
  await ready(app);
  const stylepack = path.join(APP_DATA(home), 'stylepack');
  const nothingStored = () =>
    !fs.existsSync(path.join(VECTOR_DIR(home), 'catalog.json')) && fs.readdirSync(stylepack).length === 0;
  const rows = [
    // source, its hostile answer, the call that reads it, the refusal
    [
      'catalogue with one member nested 10^5 deep',
      '/maps/v1/maps.json',
      { prefix: '{"maps":[{"id":"a","x":', depth: DEEP, suffix: '}]}' },
      'ovmaps_catalog',
      /^каталог повреждён: вложенность глубже 256 уровней$/,
    ],
    // Cut at 4 MiB, so the text read never ends.
    [
      'catalogue over 4 MiB',
      '/maps/v1/maps.json',
      { prefix: '{"maps":[', pad: 4 * MIB },
      'ovmaps_catalog',
      /^каталог повреждён: /,
    ],
    [
      'style-pack manifest with themes nested 10^5 deep',
      '/maps/v1/style/manifest.json',
      { prefix: '{"version":2147483647,"files":{},"themes":[', depth: DEEP, suffix: ']}' },
      'ovmaps_stylepack_check',
      /^манифест пакета повреждён$/,
    ],
    [
      'style-pack manifest over 1 MB',
      '/maps/v1/style/manifest.json',
      { prefix: '{"version":2147483647,"files":{}}', pad: 1000000 },
      'ovmaps_stylepack_check',
      /^нет связи с сервером стиля: файл больше заявленного$/,
    ],
  ];
  if (process.env.OVD_TEST_KEYS) {
    rows.push([
      'update manifest with a member nested 10^5 deep',
      '/api/updates/latest.json',
      { prefix: '{"version":"9.0.0","x":', depth: DEEP, suffix: '}' },
      'check_app_update',
      /^Ответ сервера обновлений не читается: вложенность глубже 256 уровней$/,
    ]);
  }
  for (const [name, where, raw, command, refusal] of rows) {
    await standIn('/__state', { rawAnswers: { ...CATALOGUE_DOWN, [where]: raw } });
    const r = await app.invoke(command);
    assert.strictEqual(r.ok, false, `${name}: ${JSON.stringify(r).slice(0, 200)}`);
    assert.match(r.e, refusal, name);
    console.log(`${name}: ${r.e.slice(0, 120)}`);
    assert.ok(nothingStored(), `${name}: something was stored`);
    const info = await app.invoke('ovmaps_stylepack_info');
    assert.ok(info.ok && info.v.fromServer === false, `${name}: ${JSON.stringify(info).slice(0, 200)}`);
    assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' }, name);
  }
  await standIn('/__state', { rawAnswers: {} });
  stopped = true;
  await app.stop();

  // The next start with the same home is clean, and a good catalogue is taken.
  app = await startApp({ home });
  stopped = false;
  await ready(app);
  const info = await app.invoke('ovmaps_stylepack_info');
  assert.ok(info.ok && info.v.fromServer === false, JSON.stringify(info).slice(0, 200));
  const cat = await app.invoke('ovmaps_catalog');
  assert.ok(
    cat.ok && Array.isArray(cat.v.catalog.maps) && cat.v.fromCache === false,
    JSON.stringify(cat).slice(0, 200)
  );
  assert.deepStrictEqual(rejected(VECTOR_DIR(home)), []);
});

test('a nested manifest, catalogue and session planted in a fresh home: set aside at start, the program starts and goes on', async (t) => {
  const home = makeHome();
  const stylepack = path.join(APP_DATA(home), 'stylepack');
  const manifest = nestedText('{"version":2147483647,"files":{},"themes":[', ']}');
  fs.mkdirSync(path.join(stylepack, 'v2147483647'), { recursive: true });
  fs.writeFileSync(path.join(stylepack, 'v2147483647', 'manifest.json'), manifest);
  fs.writeFileSync(path.join(stylepack, 'current'), '2147483647');
  const catalogue = nestedText('{"maps":[{"id":"a","x":', '}]}');
  fs.mkdirSync(VECTOR_DIR(home), { recursive: true });
  fs.writeFileSync(path.join(VECTOR_DIR(home), 'catalog.json'), catalogue);
  const work = path.join(home, 'Documents/Orvanta');
  const session = nestedText(`{"version":1,"savedAt":"2026-12-01T10:00:00.000Z","waypoints":[],"x":`, '}');
  fs.writeFileSync(path.join(work, 'session.json'), session);
  // Offline: the catalogue can only come from the stored copy.
  await standIn('/__state', { rawAnswers: CATALOGUE_DOWN });
  t.after(() => standIn('/__state', { rawAnswers: {} }));

  for (let start = 1; start <= 2; start++) {
    const app = await startApp({ home });
    try {
      await ready(app);
      const info = await app.invoke('ovmaps_stylepack_info');
      assert.ok(info.ok && info.v.fromServer === false, `start ${start}: ${JSON.stringify(info).slice(0, 200)}`);
      const cat = await app.invoke('ovmaps_catalog');
      assert.strictEqual(cat.ok, false, `start ${start}`);
      assert.match(cat.e, /^нет связи с сервером карт: /, `start ${start}`);
      assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
      // Each file set aside once, whole; none left where it was.
      const manifests = rejected(stylepack);
      assert.strictEqual(manifests.length, 1, `start ${start}: ${manifests}`);
      assert.match(manifests[0], /^v2147483647-manifest\.json\.rejected-\d{8}-\d{6}$/);
      assert.strictEqual(fs.readFileSync(path.join(stylepack, manifests[0]), 'utf8'), manifest);
      const catalogues = rejected(VECTOR_DIR(home));
      assert.deepStrictEqual(
        catalogues.map((n) => n.replace(/\d/g, '0')),
        ['catalog.json.rejected-00000000-000000']
      );
      assert.strictEqual(fs.readFileSync(path.join(VECTOR_DIR(home), catalogues[0]), 'utf8'), catalogue);
      assert.ok(!fs.existsSync(path.join(VECTOR_DIR(home), 'catalog.json')));
      // The session file is kept in backup/ and not restored.
      const backups = await until(
        () => {
          const b = fs.existsSync(path.join(work, 'backup'))
            ? fs.readdirSync(path.join(work, 'backup')).filter((n) => n.startsWith('session-unreadable-'))
            : [];
          return b.length ? b : null;
        },
        20000,
        'the session kept in backup/'
      );
      for (const b of backups) assert.strictEqual(fs.readFileSync(path.join(work, 'backup', b), 'utf8'), session, b);
    } finally {
      await app.stop();
    }
  }
});
