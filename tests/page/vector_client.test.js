'use strict';
// The vector map client's model: local maps against the catalogue, download
// progress, region names, the theme memory, bounds from outside, the region
// under a point and the automatic-switch decision near a seam, the window's
// groups, and the life of asynchronous style builds (stale answers dropped).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/ovmaps/model.js'));
const loadCore = () => import(path.join(ROOT, 'ui/orvanta-maps-core.js')).then((m) => m.default);
const A = 'a'.repeat(64);
const B = 'b'.repeat(64);

test('fileState and updateState', async () => {
  const M = await load();
  const files = [
    ['no local file', null, { size: 5, sha256: A }, 'update'],
    ['sizes differ', { size: 4, sha256: A }, { size: 5, sha256: A }, 'update'],
    ['server gives no digest', { size: 5, sha256: null }, { size: 5 }, 'none'],
    ['no sidecar here', { size: 5, sha256: null }, { size: 5, sha256: A }, 'verify'],
    ['digests equal, server upper case', { size: 5, sha256: A }, { size: 5, sha256: A.toUpperCase() }, 'none'],
    ['digests differ', { size: 5, sha256: A }, { size: 5, sha256: B }, 'update'],
  ];
  for (const [what, l, r, want] of files) assert.strictEqual(M.fileState(l, r), want, what);

  const main = { size: 10, sha256: A };
  const maps = [
    ['no remote entry', { ...main }, null, 'none'],
    ['no local entry', null, { ...main }, 'none'],
    ['same files, no terrain', { ...main, dem: null }, { ...main, terrain: [] }, 'none'],
    [
      'relief file missing here',
      { ...main, dem: null },
      { ...main, terrain: [{ kind: 'dem', size: 3, sha256: B }] },
      'update',
    ],
    [
      'relief without sidecar',
      { ...main, dem: { size: 3, sha256: null } },
      { ...main, terrain: [{ kind: 'dem', size: 3, sha256: B }] },
      'verify',
    ],
    [
      'update wins over verify',
      { ...main, sha256: null, slope: { size: 2, sha256: A } },
      { ...main, terrain: [{ kind: 'slope', size: 9, sha256: A }] },
      'update',
    ],
    [
      'unknown terrain kinds are not compared',
      { ...main },
      { ...main, terrain: [{ kind: 'hillshade', size: 1, sha256: B }] },
      'none',
    ],
  ];
  for (const [what, l, r, want] of maps) assert.strictEqual(M.updateState(l, r), want, what);
});

test('progressPct, progressText and sizes', async () => {
  const M = await load();
  const MB = 1024 * 1024;
  const cases = [
    [{ phase: 'start', done: 0, total: 0 }, 0, 0, 'Подключение к серверу карт…'],
    [{ phase: 'verify', done: 10, total: 10 }, 0, 100, 'Проверка контрольной суммы…'],
    [{ phase: 'download', done: 5 * MB, total: 10 * MB }, 0, 50, 'Скачивание 50% · 5 МБ из 10 МБ'],
    [{ phase: 'download', done: 999, total: 1000 }, 0, 99, 'Скачивание 99% · 1 КБ из 1 КБ'],
    [{ phase: 'download', done: 3 * MB, total: 0 }, 12 * MB, 25, 'Скачивание 25% · 3 МБ из 12 МБ'],
    [{ phase: 'download', done: 3 * MB, total: 0 }, 0, 0, 'Скачивание 0% · 3 МБ из 1 КБ'],
    [{ phase: 'download', done: 12, total: 10 }, 0, 100, 'Скачивание 100% · 1 КБ из 1 КБ'],
  ];
  for (const [rec, fallback, pct, text] of cases) {
    assert.strictEqual(M.progressPct(rec, fallback), pct, JSON.stringify(rec));
    assert.strictEqual(M.progressText(rec, fallback), text, JSON.stringify(rec));
  }
  const sizes = [
    [0, '1 КБ'],
    [1536, '2 КБ'],
    [1024 ** 2, '1 МБ'],
    [1.5 * 1024 ** 2, '2 МБ'],
    [1024 ** 3, '1.0 ГБ'],
    [2.26 * 1024 ** 3, '2.3 ГБ'],
  ];
  for (const [b, want] of sizes) assert.strictEqual(M.formatSize(b), want, String(b));
  assert.strictEqual(M.partialPercent(999, 1000), 99);
  assert.strictEqual(M.partialPercent(1000, 1000), 99, 'a whole part file is still not a map');
  assert.strictEqual(M.partialPercent(250, 1000), 25);
});

test('regionName: catalogue, overview, local metadata, shortening', async () => {
  const M = await load();
  const shorten = [
    ['Ленинградская область', 'ЛО'],
    ['Ленинградская обл.', 'ЛО'],
    ['Московская область', 'МО'],
    ['Ханты-Мансийский автономный округ — Югра', 'ХМАО'],
    ['Ханты-Мансийский АО-Югра', 'ХМАО'],
    ['Ханты-Мансийский АО', 'ХМАО'],
    ['Ямало-Ненецкий автономный округ', 'ЯНАО'],
    ['Тверская область', 'Тверская обл.'],
    ['Тверская Область', 'Тверская обл.'],
    ['Еврейская автономная область и область', 'Еврейская автономная обл. и область'],
    ['Тверская областная', 'Тверская областная'],
    ['Республика Карелия', 'Республика Карелия'],
  ];
  for (const [name, want] of shorten) assert.strictEqual(M.shortenRegion(name), want, name);

  const catalog = {
    maps: [
      { id: 'tver', name: 'Тверская область' },
      { id: 'blank', name: '  ' },
    ],
  };
  const local = [
    { id: 'own', name: 'Моя область' },
    { id: 'omt', name: 'OpenMapTiles' },
    { id: 'blank', name: 'Пустая' },
  ];
  const ctx = { catalog, local };
  const names = [
    ['tver', 'Тверская обл.'],
    ['russia-overview', 'Обзорная карта России'],
    ['own', 'Моя обл.'],
    ['omt', 'omt'],
    ['blank', 'Пустая'],
    ['nowhere', 'nowhere'],
  ];
  for (const [id, want] of names) assert.strictEqual(M.regionName(id, ctx), want, id);
  assert.strictEqual(M.labelFor('ovmap:tver', ctx), 'Orvanta Maps · Тверская обл.');
  assert.strictEqual(M.labelFor('OpenStreetMap', ctx), 'OpenStreetMap');
});

test('themeFor: memory, per-map key, last key, default; remembered once read', async () => {
  const M = await load();
  const core = await loadCore();
  const cases = [
    ['memory wins', { town: 'topo' }, { 'ovd-ovmaps-theme:town': 'offroad', 'ovd-ovmaps-theme': 'normal' }, 'topo'],
    ['per-map key', {}, { 'ovd-ovmaps-theme:town': 'offroad', 'ovd-ovmaps-theme': 'normal' }, 'offroad'],
    ['last theme of any map', {}, { 'ovd-ovmaps-theme': 'normal' }, 'normal'],
    ['nothing stored', {}, {}, 'contrast'],
    ['unknown stored theme', {}, { 'ovd-ovmaps-theme:town': 'vanished' }, 'contrast'],
    ['unknown remembered theme', { town: 'vanished' }, {}, 'contrast'],
  ];
  for (const [what, memory, stored, want] of cases) {
    const read = (k) => (k in stored ? stored[k] : null);
    assert.strictEqual(M.themeFor('town', memory, read, core.normalizeTheme, core.DEFAULT_THEME), want, what);
  }
  const memory = {};
  const stored = { 'ovd-ovmaps-theme:town': 'topo' };
  M.themeFor('town', memory, (k) => stored[k] || null, core.normalizeTheme, core.DEFAULT_THEME);
  stored['ovd-ovmaps-theme:town'] = 'normal';
  assert.strictEqual(
    M.themeFor('town', memory, (k) => stored[k] || null, core.normalizeTheme, core.DEFAULT_THEME),
    'topo',
    'storage is not read again'
  );
  const broken = () => {
    throw new Error('storage off');
  };
  assert.strictEqual(
    M.themeFor('x', {}, broken, core.normalizeTheme, core.DEFAULT_THEME),
    'contrast',
    'a failing storage acts as empty'
  );
});

test('bounds from outside are used only when finite and in range', async () => {
  const M = await load();
  const cases = [
    [
      [30, 55, 40, 60],
      [30, 55, 40, 60],
    ],
    [
      ['30', '55', '40', '60'],
      [30, 55, 40, 60],
    ],
    [
      [170, 60, -170, 70],
      [170, 60, -170, 70],
    ],
    [[30, 55, 40], null],
    [[30, 55, 40, NaN], null],
    [[30, 55, 40, Infinity], null],
    [[30, 55, 400, 60], null],
    [[30, -95, 40, 60], null],
    [[30, 60, 40, 55], null],
    ['30,55,40,60', null],
    [null, null],
  ];
  for (const [b, want] of cases) assert.deepStrictEqual(M.validBounds(b), want, JSON.stringify(b));
  assert.strictEqual(M.inBounds([170, 60, -170, 70], 65, 179), true, 'across the antimeridian');
  assert.strictEqual(M.inBounds([170, 60, -170, 70], 65, 0), false);
  assert.strictEqual(M.inBounds([30, 55, 40, 60], 55, 40), true, 'edges included');
  assert.deepStrictEqual(M.boundsMiddle([170, 60, -170, 70]), { lat: 65, lng: 180 });
});

test('the region under a point and the switch decision near a seam', async () => {
  const M = await load();
  // Two regions whose bounds overlap by 0.1° around the seam at 35°; the
  // overview is never found by bounds, a broken file never counts.
  const catalog = {
    maps: [
      { id: 'west', bounds: [30, 55, 35.1, 60] },
      { id: 'east', bounds: [34.9, 55, 40, 60] },
      { id: 'far', name: 'Дальняя', bounds: [50, 55, 60, 60] },
      { id: 'russia-overview', kind: 'overview', bounds: [20, 40, 180, 80] },
    ],
  };
  const local = [
    { id: 'west', bounds: [0, 0, 1, 1] }, // the catalogue's bounds win
    { id: 'east', bounds: [34.9, 55, 40, 60] },
    { id: 'russia-overview', bounds: [20, 40, 180, 80] },
    { id: 'broken', error: 'файл не открывается', bounds: [50, 55, 60, 60] },
  ];
  const cands = (includeCatalog) => M.regionCandidates({ local, catalog, includeCatalog });
  const cases = [
    ['seam, west on screen', 57, 35, 'west', false, 'west'],
    ['seam, east on screen', 57, 35, 'east', false, 'east'],
    ['well inside east', 57, 35.3, 'west', false, 'east'],
    ['nothing preferred', 57, 35, null, false, 'west'],
    ['outside every region: overview does not count', 45, 100, 'west', false, null],
    ['catalogue region only with includeCatalog', 57, 55, 'west', false, null],
    ['catalogue region offered', 57, 55, 'west', true, 'far'],
  ];
  for (const [what, lat, lng, prefer, inc, want] of cases) {
    assert.strictEqual(M.regionByBounds(cands(inc), lat, lng, prefer), want, what);
  }
  assert.strictEqual(M.polygonAnswer('east', cands(false)), 'east');
  assert.strictEqual(M.polygonAnswer('broken', cands(false)), null, 'a map with an error is no answer');
  assert.strictEqual(M.polygonAnswer('tver', cands(true)), null, 'covered, but by no map here or in the catalogue');

  const base = {
    moving: false,
    enabled: true,
    hasMap: true,
    zoom: 9,
    baseName: 'ovmap:west',
    offlineBase: false,
    offlineActive: false,
    activeId: 'west',
    centre: { lat: 57, lng: 35 },
  };
  const ctxCases = [
    ['all set', {}, true],
    ['while moving', { moving: true }, false],
    ['switched off', { enabled: false }, false],
    ['zoom 6 still switches', { zoom: 6 }, true],
    ['zoom 5 does not', { zoom: 5 }, false],
    ['a raster base', { baseName: 'OpenStreetMap' }, false],
    ['an offline raster base', { offlineBase: true }, false],
    ['an offline raster map active', { offlineActive: true }, false],
    ['active layer is not the base', { activeId: 'east' }, false],
    ['no map', { hasMap: false }, false],
  ];
  for (const [what, patch, want] of ctxCases) assert.strictEqual(!!M.switchContext({ ...base, ...patch }), want, what);

  const actions = [
    ['the active map', 'west', {}, 'clear'],
    ['nothing', null, {}, 'clear'],
    ['a local map', 'east', {}, 'switch'],
    ['a catalogue map', 'far', {}, 'offer'],
    ['dismissed in this run', 'far', { dismissed: new Set(['far']) }, 'clear'],
    ['downloading', 'far', { downloads: { far: { phase: 'download' } } }, 'clear'],
    ['an earlier download failed', 'far', { downloads: { far: { phase: 'error' } } }, 'offer'],
    ['a broken local file, not in the catalogue', 'broken', {}, 'clear'],
  ];
  for (const [what, target, extra, want] of actions) {
    assert.strictEqual(
      M.switchAction(target, { activeId: 'west', local, catalog, dismissed: new Set(), downloads: {}, ...extra }),
      want,
      what
    );
  }
});

test('window groups, filter and the maps with updates', async () => {
  const M = await load();
  const catalog = {
    maps: [
      { id: 'russia-overview', kind: 'overview', size: 1 },
      { id: 'tver', name: 'Тверская область', size: 10, sha256: A },
      { id: 'arkh', name: 'Архангельская область', size: 10, sha256: A },
      { id: 'yar', name: 'Ярославская область', size: 10, sha256: A },
    ],
  };
  const local = [
    { id: 'tver', size: 11, sha256: A },
    { id: 'own', name: 'Своя', size: 1 },
  ];
  const downloads = { yar: { phase: 'download' } };
  const groups = M.windowGroups({ catalog, local, downloads, filter: '', collate: new Intl.Collator('ru').compare });
  assert.deepStrictEqual(groups, [
    { title: 'Обзорная карта страны', ids: ['russia-overview'] },
    { title: 'На этом компьютере', ids: ['own', 'tver', 'yar'] },
    { title: 'Можно скачать', ids: ['arkh'] },
  ]);
  const filtered = M.windowGroups({ catalog, local, downloads: {}, filter: 'ТВЕР' });
  assert.deepStrictEqual(filtered, [{ title: 'На этом компьютере', ids: ['tver'] }]);
  assert.deepStrictEqual(
    M.windowGroups({ catalog, local, downloads: {}, filter: 'rkh' }),
    [{ title: 'Можно скачать', ids: ['arkh'] }],
    'the id matches too'
  );
  assert.deepStrictEqual(M.windowGroups({ catalog: null, local: [], downloads: {}, filter: '' }), []);
  assert.deepStrictEqual(M.mapsWithUpdates({ catalog, local, downloads: {} }), ['tver']);
  assert.deepStrictEqual(M.mapsWithUpdates({ catalog, local, downloads: { tver: { phase: 'verify' } } }), []);
  assert.deepStrictEqual(M.mapsWithUpdates({ catalog: null, local, downloads: {} }), []);
});

test('duplicate-click rule of the section buttons', async () => {
  const M = await load();
  const last = { action: 'theme:topo', at: 1000 };
  const cases = [
    ['keyboard click always runs', { detail: 0, action: 'theme:topo', last, now: 1100 }, true],
    ['click right after its pointer up is dropped', { detail: 1, action: 'theme:topo', last, now: 1100 }, false],
    ['a later click runs', { detail: 1, action: 'theme:topo', last, now: 2000 }, true],
    ['another action runs', { detail: 1, action: 'theme:normal', last, now: 1100 }, true],
    ['nothing run yet', { detail: 1, action: 'theme:topo', last: null, now: 1100 }, true],
  ];
  for (const [what, args, want] of cases) assert.strictEqual(M.clickRuns(args), want, what);
});

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

test('style builds: stale tokens and older requests add nothing late', async () => {
  const M = await load();
  await test.test('theme A then at once B, A slower: only B is applied', async () => {
    const life = M.createLife();
    const token = life.renew();
    const a = deferred();
    const b = deferred();
    const applied = [];
    const ra = M.restyle(
      life,
      token,
      () => a.promise,
      (s) => applied.push(s)
    );
    const rb = M.restyle(
      life,
      token,
      () => b.promise,
      (s) => applied.push(s)
    );
    b.resolve('B');
    a.resolve('A');
    assert.deepStrictEqual([(await ra).applied, (await rb).applied], [false, true]);
    assert.deepStrictEqual(applied, ['B']);
  });
  await test.test('removal during a restyle: nothing applied', async () => {
    const life = M.createLife();
    const token = life.renew();
    const a = deferred();
    const applied = [];
    const r = M.restyle(
      life,
      token,
      () => a.promise,
      (s) => applied.push(s)
    );
    life.renew();
    a.resolve('A');
    assert.strictEqual((await r).applied, false);
    assert.deepStrictEqual(applied, []);
  });
  await test.test('first build: a setting changed meanwhile builds again; removal ends it', async () => {
    const life = M.createLife();
    const token = life.renew();
    const builds = [deferred(), deferred()];
    let n = 0;
    const run = M.buildSettled(life, token, () => builds[n++].promise);
    life.next(); // a theme change while the first build runs
    builds[0].resolve('old');
    await new Promise((r) => setImmediate(r));
    builds[1].resolve('new');
    assert.strictEqual(await run, 'new');
    assert.strictEqual(n, 2);

    const gone = deferred();
    const late = M.buildSettled(life, token, () => gone.promise);
    life.renew();
    gone.resolve('late');
    assert.strictEqual(await late, null);
    const off = M.buildSettled(
      life,
      life.token(),
      async () => 'x',
      () => false
    );
    assert.strictEqual(await off, null, 'the layer left the map');
  });
});
