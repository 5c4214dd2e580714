'use strict';
// Synchronisation rules: the add-only merge, the pull shapes, the payloads,
// the summaries, the names of the files written for what was received, and
// the account configuration with its key kept out of page storage.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const ROOT = path.join(__dirname, '..', '..');
const load = (f) => import(pathToFileURL(path.join(ROOT, f)).href);
const model = () => load('ui/online/sync-model.js');

const pt = (lat, lng) => ({ lat, lng });
const two = [pt(1, 1), pt(2, 2)];

function localState() {
  return {
    waypoints: [
      { id: 'wp-a', name: 'КП1', lat: 55, lng: 37, setId: 1 },
      { id: 'wp-b', name: 'КП5', lat: 55.1, lng: 37.1, setId: 1 },
    ],
    waypointSets: [{ id: 1, name: 'Основной', visible: true }],
    activeSetId: 1,
    tracks: [{ id: 3, name: 'Утро', points: two }],
    routes: [],
    gpxFiles: [{ id: 'gpx-1', name: 'old.gpx', content: '<gpx/>' }],
    counters: { wpCounter: 3, trackIdCounter: 5, routeIdCounter: 1, waypointSetIdCounter: 2 },
    settings: { trackWidth: 3 },
    map: { lat: 1, lng: 2, zoom: 9 },
  };
}

const opts = (n = { i: 0 }) => ({
  syncTime: '2026-12-15T10:00:00.000Z',
  source: 'android',
  makeWaypointId: () => 'wp-new-' + ++n.i,
});

test('merge by name: trimmed and case-blind, local objects untouched, first server copy wins', async () => {
  const M = await model();
  const local = localState();
  const before = JSON.stringify(local);
  const server = {
    waypoints: [
      { id: 's1', name: '  кп1 ', lat: 10, lng: 10 },
      { id: 's2', name: 'Родник', lat: 54, lng: 36 },
      { id: 's3', name: 'родник', lat: 1, lng: 1 },
      { id: 's4', name: 'Без координат', lat: 'x' },
      'not an object',
    ],
    tracks: [
      { id: 3, name: 'A', points: two },
      { id: 9, name: 'a', points: two },
      { id: 10, name: 'Короткий', points: [pt(1, 1)] },
    ],
    gpxFiles: [
      { id: 'gpx-1', name: 'New.gpx', content: '<gpx/>' },
      { name: 'empty.gpx', content: '' },
      { name: 'OLD.GPX', content: 'x' },
    ],
  };
  const r = M.mergeAddOnly(local, server, {}, opts());
  assert.equal(JSON.stringify(local), before, 'the local state object is not changed');
  assert.deepEqual(r.stats.waypoints, { added: 1, skipped: 1, duplicates: 1, invalid: 1 });
  assert.deepEqual(r.stats.tracks, { added: 1, skipped: 0, duplicates: 1, invalid: 1 });
  assert.deepEqual(r.stats.gpx, { added: 1, skipped: 1, duplicates: 0, invalid: 1 });
  assert.deepEqual(r.state.waypoints.slice(0, 2), local.waypoints, 'local waypoints keep their place and values');
  const added = r.state.waypoints[2];
  assert.equal(added.name, 'Родник');
  assert.equal(added.id, 's2');
  assert.equal(added.source, 'android');
  assert.equal(added.syncedAt, '2026-12-15T10:00:00.000Z');
  assert.notEqual(r.state.gpxFiles[1].id, 'gpx-1', 'an id used locally is replaced');
  assert.equal(
    M.formatPullSummary(r.stats),
    'Добавлено: 1 точка, 0 маршрутов, 1 трек, 1 GPX-файл. Уже было на устройстве, не тронуто: 2. Пропущено без координат: 3'
  );
  const again = M.mergeAddOnly(r.state, server, {}, opts());
  assert.equal(M.addedTotal(again.added), 0, 'a second pull of the same data adds nothing');
});

test('ids: a used track id takes the next free one above the counter, every local and every server id', async () => {
  const M = await model();
  const server = {
    tracks: [
      { id: 3, name: 'Новый', points: two },
      { id: 7, name: 'Семь', points: two },
    ],
  };
  const r = M.mergeAddOnly(localState(), server, {}, opts());
  assert.deepEqual(
    r.added.tracks.map((t) => t.id),
    [8, 7]
  );
  assert.equal(r.state.counters.trackIdCounter, 9);
});

test('sets: a server set found by name, a new set for a new name, the fallback to the active set', async () => {
  const M = await model();
  const server = {
    waypointSets: [
      { id: 4, name: ' Поход ' },
      { id: 5, name: 'основной', visible: false },
      { id: 6, name: '', visible: false },
    ],
    waypoints: [
      { id: 'a', name: 'W1', lat: 1, lng: 1, setId: 4 },
      { id: 'b', name: 'W2', lat: 1, lng: 1, setId: 4 },
      { id: 'c', name: 'W3', lat: 1, lng: 1, setId: 5 },
      { id: 'd', name: 'W4', lat: 1, lng: 1, setId: 99 },
      { id: 'e', name: 'W5', lat: 1, lng: 1, setId: 6 },
    ],
  };
  const r = M.mergeAddOnly(localState(), server, {}, opts());
  const setOf = (name) => r.state.waypoints.find((w) => w.name === name).setId;
  const poxod = r.state.waypointSets.find((s) => s.name === 'Поход');
  assert.ok(poxod, 'the new set keeps the trimmed server name');
  assert.equal(poxod.id, 7, 'new set ids start above every local and server set id');
  assert.equal(setOf('W1'), poxod.id);
  assert.equal(setOf('W2'), poxod.id, 'two waypoints of one new set share it');
  assert.equal(setOf('W3'), 1, 'a server set named like a local one lands in the local one');
  assert.equal(setOf('W4'), 1, 'an unknown server set falls back to the active set');
  const unnamed = r.state.waypointSets.find((s) => s.name === 'С сервера');
  assert.equal(setOf('W5'), unnamed.id);
  assert.equal(unnamed.visible, false, 'a hidden server set stays hidden');
  assert.equal(r.state.counters.waypointSetIdCounter, 9);
  assert.equal(r.added.waypointSets.length, 2);
  const none = M.mergeAddOnly(
    Object.assign(localState(), { waypointSets: [], activeSetId: null }),
    { waypoints: [{ id: 'z', name: 'Z', lat: 1, lng: 1 }] },
    {},
    opts()
  );
  assert.equal(none.state.waypointSets[0].name, 'С сервера', 'no local set: one is made');
});

test('control-point links follow what the merge proved', async () => {
  const M = await model();
  const route = (links) => ({
    id: 1,
    name: 'Маршрут',
    points: [pt(1, 1), pt(2, 2), pt(3, 3)],
    pointWaypointIds: links,
  });
  const cases = [
    [
      'skipped by a local name → the local waypoint',
      { waypoints: [{ id: 's5', name: 'кп5', lat: 5, lng: 5 }] },
      ['s5', null, ''],
      ['wp-b', null, null],
    ],
    [
      'appended → its id',
      { waypoints: [{ id: 's9', name: 'Новая', lat: 5, lng: 5 }] },
      ['s9', 's9', 's9'],
      ['s9', 's9', 's9'],
    ],
    [
      'an id twice in the answer → null',
      {
        waypoints: [
          { id: 'dup', name: 'X', lat: 1, lng: 1 },
          { id: 'dup', name: 'Y' },
        ],
      },
      ['dup', 'dup', 'dup'],
      [null, null, null],
    ],
    [
      'a name match without coordinates proves nothing',
      { waypoints: [{ id: 's1', name: 'КП1' }] },
      ['s1', 's1', 's1'],
      [null, null, null],
    ],
    ['unknown id → null', { waypoints: [] }, ['zz', 'zz', 'zz'], [null, null, null]],
  ];
  for (const [what, server, links, want] of cases) {
    const r = M.mergeAddOnly(localState(), Object.assign({ routes: [route(links)] }, server), {}, opts());
    assert.deepEqual(r.added.routes[0].pointWaypointIds, want, what);
  }
  const unticked = M.mergeAddOnly(
    localState(),
    { waypoints: [{ id: 's5', name: 'КП5', lat: 5, lng: 5 }], routes: [route(['s5', 's5', null])] },
    { waypoints: false },
    opts()
  );
  assert.equal(unticked.added.waypoints.length, 0, 'unticked waypoints are not added');
  assert.deepEqual(
    unticked.added.routes[0].pointWaypointIds,
    ['wp-b', 'wp-b', null],
    'links to local names still hold'
  );
  const bad = M.mergeAddOnly(
    localState(),
    { routes: [{ id: 2, name: 'Плохой', points: [pt(1, 1), { lat: 'n' }] }] },
    {},
    opts()
  );
  assert.equal(bad.stats.routes.invalid, 1, 'a route with a non-finite point is invalid');
});

test('pull shapes: lists, documents, the body under data, counters united', async () => {
  const M = await model();
  const items = [{ name: 'w', lat: 1, lng: 1 }];
  const cases = [
    [
      'plain lists',
      { waypoints: items, tracks: [], routes: [], gpxFiles: [{ name: 'g' }], _source: 'android' },
      { waypoints: 1, gpxFiles: 1, source: 'android', counters: {} },
    ],
    [
      'documents under data',
      {
        data: {
          waypoints: { items, waypointSets: [{ id: 1 }], activeSetId: 1 },
          tracks: { items: [{}, {}] },
          gpx: { items: [{ name: 'g' }] },
          settings: { settings: { a: 1 }, map: { zoom: 3 }, counters: { wpCounter: 4, trackIdCounter: 2 } },
          counters: { trackIdCounter: 9 },
        },
        counters: { routeIdCounter: 7 },
      },
      {
        waypoints: 1,
        tracks: 2,
        gpxFiles: 1,
        source: 'sync',
        counters: { wpCounter: 4, trackIdCounter: 9, routeIdCounter: 7 },
        settings: { a: 1 },
        map: { zoom: 3 },
        sets: 1,
        active: 1,
      },
    ],
    [
      'nothing usable',
      { error: null, data: 'x' },
      { waypoints: 0, tracks: 0, gpxFiles: 0, source: 'sync', counters: {} },
    ],
  ];
  for (const [what, answer, want] of cases) {
    const s = M.normalizeSyncPullState(answer);
    assert.equal(s.version, 1);
    assert.equal(s.waypoints.length, want.waypoints, what);
    if (want.tracks !== undefined) assert.equal(s.tracks.length, want.tracks, what);
    assert.equal(s.gpxFiles.length, want.gpxFiles, what);
    assert.equal(s._source, want.source, what);
    assert.deepEqual(s.counters, want.counters, what);
    if (want.settings) assert.deepEqual(s.settings, want.settings, what);
    if (want.map) assert.deepEqual(s.map, want.map, what);
    if (want.sets) assert.equal(s.waypointSets.length, want.sets, what);
    if (want.active) assert.equal(s.activeSetId, want.active, what);
  }
  assert.equal(
    M.serverInfoText(M.normalizeSyncPullState({ waypoints: items, gpxFiles: [{}, {}] })),
    'На сервере: 1 точка, 0 треков, 0 маршрутов, 2 GPX'
  );
});

test('payloads: the ticked kinds with replace, the clearing, and a push that would empty the server', async () => {
  const M = await model();
  const now = '2026-12-15T10:00:00.000Z';
  const state = localState();
  state.map.stack = [{ id: 'x' }];
  const p = M.buildSyncPayload(state, { waypoints: true, tracks: false, routes: true, gpx: true }, now);
  assert.deepEqual(Object.keys(p), ['version', 'settings', 'waypoints', 'routes', 'gpx', 'gpxFiles']);
  assert.equal(p.settings.map.stack, undefined, 'the map stack stays local');
  assert.equal(state.map.stack.length, 1);
  assert.deepEqual(p.waypoints.counters, { wpCounter: 3, waypointSetIdCounter: 2 });
  for (const k of ['waypoints', 'routes', 'gpx']) {
    assert.equal(p[k].replace, true);
    assert.equal(p[k].updatedAt, now);
  }
  assert.equal(p.settings.updatedAt, now);
  const clear = M.buildClearPayload(now);
  assert.equal(clear.settings, undefined);
  assert.deepEqual(clear.waypoints, { items: [], waypointSets: [], replace: true, updatedAt: now });
  assert.deepEqual(M.kindsEmptiedByPush(p, { waypoints: 5, routes: 2, gpx: 0 }), ['маршруты']);
  assert.deepEqual(M.kindsEmptiedByPush(p, null), []);
  assert.equal(M.pushedCountsText({ ok: true, pushed: { tracks: { count: 3 } } }, { tracks: true }), 'треки: 3');
  assert.equal(
    M.pushedCountsText(
      { ok: true, pushed: { tracks: { count: 3 }, routes: { count: -1 }, gpx: { count: 2 } } },
      { waypoints: true, tracks: true, routes: true, gpx: true }
    ),
    'треки: 3, GPX: 2'
  );
});

test('e-mail, plural forms and times', async () => {
  const M = await model();
  for (const [email, ok] of [
    ['a@b.ru', true],
    [' user@mail.example.org ', true],
    ['a@b', false],
    ['a b@c.ru', false],
    ['a@b@c.ru', false],
    ['@b.ru', false],
    ['', false],
  ])
    assert.equal(M.validEmail(email), ok, email);
  const forms = ['точка', 'точки', 'точек'];
  for (const [n, want] of [
    [0, 'точек'],
    [1, 'точка'],
    [2, 'точки'],
    [4, 'точки'],
    [5, 'точек'],
    [11, 'точек'],
    [12, 'точек'],
    [19, 'точек'],
    [21, 'точка'],
    [22, 'точки'],
    [111, 'точек'],
    [101, 'точка'],
  ])
    assert.equal(M.plural(n, ...forms), want, String(n));
  const now = new Date(2026, 11, 15, 18, 0);
  assert.equal(M.fmtWhen(new Date(2026, 11, 15, 9, 5).toISOString(), now), 'сегодня, 09:05');
  assert.equal(M.fmtWhen(new Date(2026, 0, 2, 3, 4).toISOString(), now), '02.01.2026 03:04');
  assert.equal(M.fmtWhen('nonsense', now), '—');
  const at = Date.parse('2026-12-15T10:00:00Z');
  assert.equal(M.dotState(null, at), 'unknown');
  assert.equal(M.dotState({ ok: true, at: '2026-12-15T09:31:00Z' }, at), 'ok');
  assert.equal(M.dotState({ ok: false, at: '2026-12-15T09:31:00Z' }, at), 'bad');
  assert.equal(M.dotState({ ok: true, at: '2026-12-15T09:29:59Z' }, at), 'unknown', 'older than 30 minutes greys');
});

test('new files: never overwrite, numbered names, a file that appears meanwhile is skipped', async () => {
  const M = await model();
  const fsOf = (existing, raceOn) => {
    const files = new Map(existing.map((n) => ['/w/' + n, 'old']));
    return {
      files,
      join: async (d, n) => d + '/' + n,
      exists: async (p) => files.has(p),
      writeTextFile: async (p, t, o) => {
        assert.deepEqual(o, { createNew: true });
        if (raceOn === p) {
          files.set(p, 'other');
          throw new Error('File exists');
        }
        if (files.has(p)) throw new Error('File exists');
        files.set(p, t);
      },
    };
  };
  const cases = [
    ['free name', [], 'Поход', null, '/w/Поход.gpx'],
    ['taken name', ['Поход.gpx'], 'Поход', null, '/w/Поход (2).gpx'],
    ['blank base', [], '   ', null, '/w/sync.gpx'],
    ['appears meanwhile', ['A.gpx'], 'A', '/w/A (2).gpx', '/w/A (3).gpx'],
  ];
  for (const [what, existing, base, race, want] of cases) {
    const fs = fsOf(existing, race);
    assert.equal(await M.writeNewTextFile(fs, '/w', base, 'new'), want, what);
    for (const n of existing) assert.equal(fs.files.get('/w/' + n), 'old', what + ': nothing overwritten');
  }
  const full = fsOf(M.newFileCandidates('B').map((p) => p));
  assert.equal(await M.writeNewTextFile(full, '/w', 'B', 'x'), null, 'after 99 names nothing is written');
  const broken = {
    join: async (d, n) => d + '/' + n,
    exists: async () => false,
    writeTextFile: async () => {
      throw new Error('EACCES');
    },
  };
  await assert.rejects(M.writeNewTextFile(broken, '/w', 'C', 'x'), /EACCES/);
  assert.equal(M.safeFileBase('a/b:c*d Поход-1_2'), 'a_b_c_d Поход-1_2');
  assert.equal(M.safeFileBase('file.v2', true), 'file.v2');
  const plan = M.syncedFilePlan(
    {
      waypointSets: [
        { id: 1, name: 'Main/1' },
        { id: 2, name: '' },
      ],
    },
    {
      waypoints: [{ setId: 1 }, { setId: 2 }],
      tracks: [{ id: 4, name: '' }],
      routes: [{ id: 5, name: 'R?' }],
      gpxFiles: [{ name: 'X.GPX', content: 't' }],
    },
    {}
  );
  assert.deepEqual(
    plan.map((p) => p.folder + ':' + p.base),
    ['waypoints:Main_1', 'waypoints:waypoints', 'tracks:track_4', 'routes:R_', 'gpx:X']
  );
});

test('a key an older run kept in page storage is split off the record', async () => {
  const M = await model();
  for (const [raw, key, had] of [
    [{ email: 'a@b.ru', syncKey: 'k1' }, 'k1', true],
    [{ email: 'a@b.ru', apiKey: 'k2' }, 'k2', true],
    [{ email: 'a@b.ru' }, '', false],
    [null, '', false],
  ]) {
    const s = M.splitStoredConfig(raw);
    assert.equal(s.legacyKey, key);
    assert.equal(s.hadKey, had);
    assert.deepEqual(Object.keys(s.record), ['email']);
  }
});
