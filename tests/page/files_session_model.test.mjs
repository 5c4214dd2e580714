import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import support from './lib/files_support.js';

const { importFiles, plain } = support;

const page = await importFiles([
  'ui/session/session-model.js',
  'ui/session/session-store.js',
  'ui/session/session-columns.js',
  'ui/shell/geo.js',
  'ui/session/part-bytes.js',
]);
const S = page.OvSessionModel;
const Store = page.OvSessionStore;
const ROOT = new URL('../..', import.meta.url).pathname;

const T0 = '2024-05-01T10:00:00.000Z';
const T1 = '2024-05-01T10:00:01.000Z';

function stateAt(savedAt, extra = {}) {
  return Object.assign(
    { version: 1, savedAt, localStorageCompact: false, waypoints: [{ id: 'wp-1' }], gpxFiles: [] },
    extra
  );
}

test('the restore choice: local copy × session.json', () => {
  const local = {
    newer: JSON.stringify(stateAt(T1, { localStorageCompact: true, tag: 'local' })),
    older: JSON.stringify(stateAt('2024-05-01T09:00:00.000Z', { tag: 'local' })),
    equal: JSON.stringify(stateAt(T0, { tag: 'local' })),
    undated: JSON.stringify(stateAt(undefined, { tag: 'local' })),
    absent: null,
    minimal: JSON.stringify(Object.assign(stateAt(T1), { localStorageMinimal: true, tag: 'local' })),
    otherVersion: JSON.stringify(Object.assign(stateAt(T1), { version: 2, tag: 'local' })),
    garbage: '{',
  };
  const file = {
    present: JSON.stringify(stateAt(T0, { tag: 'file' })),
    absent: null,
    unparsable: '{"version":1,',
    otherVersion: JSON.stringify(Object.assign(stateAt(T0), { version: 4, tag: 'file' })),
    // A member nested 10^5 deep, and one 256 deep with brackets in its texts.
    nested:
      JSON.stringify(stateAt(T0, { tag: 'file' })).slice(0, -1) + ',"x":' + '['.repeat(1e5) + ']'.repeat(1e5) + '}',
    deepEnough: JSON.stringify(
      stateAt(T0, { tag: 'file', x: JSON.parse('['.repeat(254) + ']'.repeat(254)), t: '[[[{\\"' })
    ),
  };
  // Which copy is applied, and what is wrong with the file.
  const want = {
    'newer/present': ['local', null],
    'newer/absent': ['local', null],
    'newer/unparsable': ['local', 'unparsable'],
    'newer/otherVersion': ['local', 'version'],
    'older/present': ['file', null],
    'older/absent': ['local', null],
    'older/unparsable': ['local', 'unparsable'],
    'older/otherVersion': ['local', 'version'],
    'equal/present': ['file', null],
    'equal/absent': ['local', null],
    'undated/present': ['file', null],
    'undated/absent': [null, null],
    'absent/present': ['file', null],
    'absent/absent': [null, null],
    'absent/unparsable': [null, 'unparsable'],
    'absent/otherVersion': [null, 'version'],
    'minimal/present': ['file', null],
    'minimal/absent': [null, null],
    'minimal/unparsable': [null, 'unparsable'],
    'otherVersion/present': ['file', null],
    'otherVersion/absent': [null, null],
    'garbage/present': ['file', null],
    'garbage/absent': [null, null],
    'absent/nested': [null, 'unparsable'],
    'newer/nested': ['local', 'unparsable'],
    'absent/deepEnough': ['file', null],
  };
  for (const [key, [from, problem]] of Object.entries(want)) {
    const [l, f] = key.split('/');
    const parsed = S.parseFileCopy(file[f]);
    const choice = S.chooseRestore(S.parseLocalCopy(local[l]), parsed.state);
    assert.strictEqual(choice ? choice.state.tag : null, from, key);
    assert.strictEqual(parsed.problem, problem, key);
  }
});

test('GPX texts of the compact copy are refilled from the file by id, then by name', () => {
  const local = stateAt(T1, {
    localStorageCompact: true,
    gpxFiles: [
      { id: 'gpx-1', name: 'a.gpx', content: '', contentOmitted: true, contentBytes: 3 },
      { id: 'gpx-9', name: 'b.gpx', content: '' },
      { id: 'gpx-3', name: 'c.gpx', content: '' },
      { id: 'gpx-4', name: 'd.gpx', content: 'kept' },
    ],
  });
  const file = stateAt(T0, {
    gpxFiles: [
      { id: 'gpx-1', name: 'x', content: 'AAA' },
      { id: 'gpx-2', name: 'b.gpx', content: 'BB' },
      { id: 'gpx-2b', name: 'b.gpx', content: 'other' },
      { id: 'gpx-3', name: 'c.gpx', content: '' },
    ],
  });
  const r = S.chooseRestore(local, file);
  assert.strictEqual(r.from, 'local');
  assert.strictEqual(r.state.localStorageCompact, false);
  assert.deepStrictEqual(plain(r.state.gpxFiles.map((g) => [g.content, g.contentOmitted, g.contentBytes])), [
    ['AAA', false, 3],
    ['BB', false, 2],
    ['', null, null],
    ['kept', null, null],
  ]);
  // Nothing to refill: the local copy as it is.
  const lone = stateAt(T1, { localStorageCompact: true, gpxFiles: [{ id: 'q', name: 'q', content: '' }] });
  assert.strictEqual(S.rehydrateCompactState(lone, file), lone);
  assert.strictEqual(
    S.rehydrateCompactState(Object.assign({}, lone, { localStorageCompact: false }), file).localStorageCompact,
    false
  );
});

test('a start-up restore keeps the theme switched to last, not a session saved before the switch', () => {
  const settings = (theme) => stateAt(T0, { settings: { defaultRadius: 50, theme } });
  const cases = [
    // session theme, stored choice, theme applied
    ['dark', 'light', 'light'],
    ['light', 'dark', 'dark'],
    ['light', 'light', 'light'],
    ['dark', null, 'dark'],
    ['light', 'sepia', 'light'],
    [undefined, 'light', 'light'],
  ];
  for (const [theme, stored, want] of cases) {
    const state = settings(theme);
    const before = JSON.stringify(state);
    const out = S.withStoredTheme(state, stored);
    assert.strictEqual(out.settings.theme, want, `${theme} × ${stored}`);
    assert.strictEqual(out.settings.defaultRadius, 50, 'the other settings stay');
    assert.strictEqual(out.waypoints, state.waypoints, 'the user data stays');
    assert.strictEqual(JSON.stringify(state), before, 'the record read is not changed');
  }
  // A session without settings has no theme to correct.
  const bare = stateAt(T0);
  assert.strictEqual(S.withStoredTheme(bare, 'light'), bare);
});

test('the local-storage ladder when storage is full', () => {
  const compact = S.buildState(
    {
      savedAt: T0,
      map: { zoom: 3 },
      settings: { theme: 'dark' },
      waypoints: [{ id: 'a', lat: 1, lng: 2 }],
      loadedSourceFiles: [{ id: 's', name: 'n', entityCounts: { waypoints: 2 } }],
    },
    { gpxContent: false, localStorageCompact: true }
  );
  // Each storage accepts writes up to a size, or fails at the n-th call.
  function storage(limit, failRemove) {
    const data = new Map();
    return {
      data,
      setItem(k, v) {
        if (v.length > limit()) throw new Error('QuotaExceededError');
        data.set(k, v);
      },
      removeItem(k) {
        if (failRemove) throw new Error('no');
        data.delete(k);
      },
      getItem: (k) => data.get(k) ?? null,
    };
  }
  const full = JSON.stringify(compact).length;
  let calls = 0;
  const cases = [
    ['room for all', storage(() => Infinity), 'stored', (s) => s.localStorageMinimal === undefined],
    [
      'room after removing the old copy',
      storage(() => (calls++ === 0 ? 0 : Infinity)),
      'retried',
      (s) => s.waypoints.length === 1,
    ],
    [
      'room only for the minimal copy',
      storage(() => full - 1),
      'minimal',
      (s) => s.localStorageMinimal === true && !s.waypoints && s.loadedSourceFiles[0].entityCounts.waypoints === 2,
    ],
    ['no room at all', storage(() => 0, true), 'failed', null],
  ];
  for (const [name, st, want, check] of cases) {
    const logged = [];
    assert.strictEqual(
      S.writeLocalCopy(st, compact, T1, (e) => logged.push(e)),
      want,
      name
    );
    if (check) assert.ok(check(JSON.parse(st.data.get('ovd-state'))), name);
    else assert.strictEqual(logged.length, 1, name);
  }
  // A copy longer than the storage holds is never joined nor offered: the minimal copy goes in.
  const roomy = storage(() => Infinity);
  assert.strictEqual(S.writeLocalCopy(roomy, compact, T1, null, null), 'minimal');
  assert.strictEqual(JSON.parse(roomy.data.get('ovd-state')).localStorageMinimal, true);
  // A minimal copy is never restored.
  assert.strictEqual(S.parseLocalCopy(JSON.stringify(S.minimalCopy(compact, T1))), null);
});

test('the local copy is joined only while it fits the storage', () => {
  const max = S.LOCAL_COPY_MAX_CHARS;
  const half = 'x'.repeat(max / 2);
  assert.strictEqual(S.localCopyText(['{', 'a', '}']), '{a}');
  assert.strictEqual(S.localCopyText([half, half]).length, max);
  assert.strictEqual(S.localCopyText([half, half, 'y']), null);
  assert.strictEqual(S.localCopyText([]), '');
});

test('the record: keys in order, compact GPX entries, routes and icons', () => {
  const symbolName = (s) => ({ 'flag, blue': '🔵' })[s.toLowerCase()] || s;
  const st = S.buildState(
    {
      savedAt: T0,
      map: { center: { lat: 1, lng: 2 }, zoom: 5 },
      counters: { wpCounter: 3 },
      waypointSets: [{ id: 1, name: 'Набор 1', visible: true, waypoints: ['x'] }],
      activeSetId: 1,
      waypoints: [
        {
          id: 'wp-1',
          lat: 1,
          lng: 2,
          name: 'a',
          desc: '',
          icon: 'Flag, Blue',
          color: '#fff',
          radius: 0,
          num: 1,
          setId: 1,
        },
        { id: 'wp-2', lat: 1, lng: 2, name: 'b', icon: 'Scenic Area', num: 2 },
        {
          id: 'wp-3',
          lat: 1,
          lng: 2,
          icon: '🅿',
          num: 3,
          ele: 152.38,
          time: '2024-05-01T10:00:00Z',
          sym: 'Parking Area',
        },
      ],
      tracks: [
        { id: 1, name: 't', points: [[1, 2], { lat: 3, lng: 4, alt: 9 }], visible: true },
        { id: 2, isNew: true },
      ],
      routes: [
        {
          id: 1,
          name: 'r',
          points: [
            { lat: 1, lng: 2 },
            { lat: 3, lng: 4, gpx: { ele: 7, sym: 'Summit' } },
          ],
          pointRadii: [5, 'x'],
          pointWaypointIds: ['', 'wp-1'],
          visible: undefined,
        },
        { id: 2, points: [{ lat: 1, lng: 2 }] },
        { id: 3, isNew: true, points: [{}, {}] },
      ],
      settings: {},
      gpxFiles: [
        { id: 'gpx-1', name: 'g.gpx', content: 'abcd' },
        { id: 'gpx-2', name: 'h', content: '' },
      ],
      loadedSourceFiles: [{ id: 's', name: 'n', entityCounts: { tracks: '2' } }],
      symbolName,
    },
    { gpxContent: false, localStorageCompact: true }
  );
  assert.deepStrictEqual(Object.keys(st), [
    'version',
    'savedAt',
    'localStorageCompact',
    'map',
    'counters',
    'waypointSets',
    'activeSetId',
    'waypoints',
    'tracks',
    'routes',
    'settings',
    'gpxFiles',
    'loadedSourceFiles',
  ]);
  assert.deepStrictEqual(plain(st.waypointSets), [{ id: 1, name: 'Набор 1', visible: true }]);
  assert.deepStrictEqual(plain(st.waypoints.map((w) => w.icon)), ['🔵', 'Scenic Area', '🅿']);
  assert.deepStrictEqual(
    plain(st.waypoints[1]),
    plain({
      id: 'wp-2',
      lat: 1,
      lng: 2,
      name: 'b',
      desc: undefined,
      icon: 'Scenic Area',
      color: undefined,
      radius: undefined,
      num: 2,
      setId: null,
      createdAt: null,
      updatedAt: null,
      source: 'desktop',
      syncedAt: null,
    })
  );
  // What a file gave a waypoint (height, time, symbol name) is kept; a
  // waypoint without them gets no such keys.
  assert.deepStrictEqual(plain([st.waypoints[2].ele, st.waypoints[2].time, st.waypoints[2].sym]), [
    152.38,
    '2024-05-01T10:00:00Z',
    'Parking Area',
  ]);
  assert.deepStrictEqual(plain(st.tracks.map((t) => [t.id, t.points, t.pointsData])), [
    [
      1,
      [
        { lat: 1, lng: 2 },
        { lat: 3, lng: 4 },
      ],
      [],
    ],
  ]);
  assert.deepStrictEqual(
    plain(st.routes),
    plain([
      {
        id: 1,
        name: 'r',
        color: undefined,
        width: undefined,
        dashArray: '',
        points: [
          { lat: 1, lng: 2 },
          { lat: 3, lng: 4, gpx: { ele: 7, sym: 'Summit' } },
        ],
        labels: [],
        pointRadii: [5, 0],
        pointWaypointIds: [null, 'wp-1'],
        visible: true,
        createdAt: undefined,
        updatedAt: undefined,
        source: 'desktop',
        syncedAt: undefined,
      },
    ])
  );
  assert.deepStrictEqual(plain(st.gpxFiles.map((g) => [g.content, g.contentOmitted, g.contentBytes])), [
    ['', true, 4],
    ['', false, 0],
  ]);
  assert.deepStrictEqual(plain(st.loadedSourceFiles[0].entityCounts), { waypoints: 0, tracks: 2, routes: 0 });
  const full = S.buildState({ savedAt: T0, gpxFiles: [{ id: 'g', content: 'abcd' }] });
  assert.deepStrictEqual(
    plain(full.gpxFiles[0]),
    plain({
      id: 'g',
      name: undefined,
      importedAt: undefined,
      createdAt: undefined,
      updatedAt: undefined,
      source: undefined,
      syncedAt: undefined,
      content: 'abcd',
    })
  );
  assert.strictEqual(full.localStorageCompact, false);
});

test('the text of a session: as the whole record stringified, after every kind of change, with the texts kept between saves', () => {
  const parts = {
    savedAt: T0,
    map: { center: { lat: 1, lng: 2 }, zoom: 5, stack: { waypoints: [], note: '"waypoints": []' } },
    counters: { wpCounter: 3 },
    waypointSets: [{ id: 1, name: 'Набор 1', visible: true }],
    activeSetId: 1,
    waypoints: [
      { id: 'wp-1', lat: 1, lng: 2, name: 'a "б"\n', icon: 'Flag, Blue', num: 1, setId: 1 },
      { id: 'wp-2', lat: 3, lng: 4, name: 'b' },
    ],
    tracks: [
      {
        id: 1,
        name: 't',
        points: [[1, 2], { lat: 3, lng: 4 }],
        pointsData: [
          { ele: 5, time: T0 },
          { ele: 6, time: T1 },
        ],
        visible: true,
      },
      { id: 2, name: 'u', points: [{ lat: 5, lng: 6 }], pointsData: [{}], visible: false },
      { id: 3, isNew: true, points: [] },
    ],
    routes: [
      {
        id: 1,
        name: 'r',
        points: [
          { lat: 1, lng: 2 },
          { lat: 3, lng: 4 },
        ],
      },
    ],
    settings: { theme: 'dark', colorWpt: '\u0001ovd-tracks-x' },
    gpxFiles: [{ id: 'gpx-1', name: 'g.gpx', content: '<gpx>' + 'x'.repeat(50) + '</gpx>' }],
    loadedSourceFiles: [{ id: 's', name: 'n', entityCounts: { tracks: 2 } }],
    symbolName: (s) => (s === 'Flag, Blue' ? '🔵' : s),
  };
  const kinds = [
    [{ gpxContent: true }, 2, {}, false],
    [{ gpxContent: true }, 2, {}, true],
    [{ gpxContent: false, localStorageCompact: true }, 0, {}, false],
  ];
  const check = (what) => {
    for (const [opts, indent, cache, asJson] of kinds) {
      let want = indent
        ? JSON.stringify(S.buildState(parts, opts), null, indent)
        : JSON.stringify(S.buildState(parts, opts));
      if (asJson) want = JSON.stringify(want);
      const got = S.stateText(parts, opts, cache, indent, asJson);
      assert.strictEqual(got.text, want, what + ', indent ' + indent + (asJson ? ', as JSON' : ''));
      assert.strictEqual(got.hasUserData, S.stateHasUserData(S.buildState(parts, opts)), what);
    }
  };
  const changes = [
    ['as made', () => {}],
    [
      'the view only',
      () => {
        parts.map.zoom = 6;
        parts.savedAt = T1;
      },
    ],
    [
      'a point moved in place',
      () => {
        parts.tracks[0].points[1].lat = 3.5;
      },
    ],
    [
      "a point's time in place",
      () => {
        parts.tracks[0].pointsData[0].time = T1;
      },
    ],
    [
      "a point's data gains a field",
      () => {
        parts.tracks[1].pointsData[0].hr = 120;
      },
    ],
    [
      'a point added',
      () => {
        parts.tracks[1].points.push({ lat: 7, lng: 8 });
        parts.tracks[1].pointsData.push({});
      },
    ],
    [
      'a track renamed',
      () => {
        parts.tracks[1].name = 'v';
      },
    ],
    [
      'a track hidden',
      () => {
        parts.tracks[0].visible = false;
      },
    ],
    [
      'a track no longer new',
      () => {
        parts.tracks[2].isNew = false;
      },
    ],
    [
      'a track removed',
      () => {
        parts.tracks.splice(1, 1);
      },
    ],
    [
      'a waypoint renamed in place',
      () => {
        parts.waypoints[1].name = 'c';
      },
    ],
    [
      'a waypoint moved to another set',
      () => {
        parts.waypoints[0].setId = 2;
      },
    ],
    [
      'a waypoint with a field of its own',
      () => {
        parts.waypoints[1].radius = 30;
      },
    ],
    [
      'a waypoint removed',
      () => {
        parts.waypoints.pop();
      },
    ],
    [
      "a file's text replaced",
      () => {
        parts.gpxFiles[0].content = '<gpx/>';
      },
    ],
    [
      'a file added',
      () => {
        parts.gpxFiles.push({ id: 'gpx-2', name: 'h', content: '' });
      },
    ],
    [
      'everything gone',
      () => {
        parts.waypoints = [];
        parts.tracks = [];
        parts.routes = [];
        parts.gpxFiles = [];
        parts.loadedSourceFiles = [];
      },
    ],
  ];
  for (const [what, change] of changes) {
    change();
    check(what);
  }
});

// A session of a few megabytes: a timed track, waypoints, and a file whose
// text has a surrogate pair across a slice of its escaping.
function bigParts(points) {
  const pts = [];
  const data = [];
  for (let i = 0; i < points; i++) {
    pts.push({ lat: 55 + i / 1e5, lng: i % 3 === 0 ? [37 + i / 1e5][0] : 37.5 - i / 3e5 });
    data.push(
      i % 500 === 7 ? {} : { ele: 150 + (i % 200), time: new Date(Date.UTC(2024, 5, 1) + i * 1000).toISOString() }
    );
  }
  pts[3] = [55.1, 37.1];
  pts[4] = { lat: NaN, lng: 37 };
  pts[5] = { lat: '55', lng: 37 };
  data[6] = undefined;
  const content = 'x'.repeat((1 << 16) - 1) + '😀 "кириллица"\n' + 'y'.repeat(70000);
  const waypoints = Array.from({ length: 2500 }, (_, i) => ({
    id: 'wp-' + i,
    lat: 55 + i / 1e4,
    lng: 37,
    name: 'КП ' + i,
    num: i,
  }));
  // The registry entry of the file that brought them: an id for each.
  const ids = waypoints.map((w) => w.id);
  ids[7] = undefined;
  ids[1500] = { odd: ['кириллица', 1] };
  return {
    savedAt: T0,
    map: { center: { lat: 1, lng: 2 }, zoom: 5 },
    counters: { wpCounter: 3 },
    waypointSets: [],
    activeSetId: null,
    waypoints,
    tracks: [
      { id: 1, name: 'длинный', points: pts, pointsData: data, visible: true },
      { id: 2, name: 'пустой', points: [], visible: true },
    ],
    routes: [],
    settings: { theme: 'dark' },
    gpxFiles: [{ id: 'gpx-1', name: 'g.gpx', content }],
    loadedSourceFiles: [
      {
        id: 'src-1',
        key: 'gpx|g.gpx',
        name: 'g.gpx',
        format: 'gpx',
        entityCounts: { waypoints: 2500, tracks: 2 },
        entityIds: { waypoints: ids, tracks: [1, 2], routes: [], gpxFiles: ['gpx-1'] },
      },
      { id: 'src-2', name: 'h.plt', format: 'plt' },
    ],
  };
}

// The text a part's writer makes, as the host reads it from the call.
function writtenText(write) {
  const w = page.newPartBytes(16);
  S.runSteps(write(w));
  return JSON.parse('"' + new TextDecoder().decode(w.view()) + '"');
}

const fileText = (parts) => JSON.stringify(S.buildState(parts, { gpxContent: true }), null, 2);
// One save of the session's files to `disk` (a Map of name to text): its
// parts as the host writes them, then session.json. Answers the plan.
function saveTo(disk, parts, cache) {
  const plan = S.runSteps(Store.savePlanSteps(parts, cache, '/w'));
  if (plan.unchanged) return plan;
  for (const f of plan.files) {
    disk.set(f.name, writtenText(f.write));
    cache.onDisk.add(f.name);
  }
  disk.set('session.json', plan.text);
  for (const n of plan.written()) disk.delete(n);
  return plan;
}

async function readFrom(disk) {
  return Store.readStoredSession(JSON.parse(disk.get('session.json')), async (n) => {
    if (!disk.has(n)) throw new Error('нет файла');
    return disk.get(n);
  });
}

// The whole record of version 1 the parts make (as JSON reads it back).
const wholeRecord = (parts) => JSON.parse(JSON.stringify(S.buildState(parts, { gpxContent: true })));

test('the session in files: read back whole, each file named by its content, a save writing what changed', async () => {
  const parts = bigParts(6000);
  const cache = Store.newStoreCache();
  const disk = new Map();
  let plan = saveTo(disk, parts, cache);
  const record = JSON.parse(disk.get('session.json'));
  assert.strictEqual(record.version, 3);
  assert.ok(!disk.get('session.json').includes('\n'), 'session.json without indentation');
  assert.ok(
    disk.get('session.json').length < 20000,
    'session.json holds no list of objects: ' + disk.get('session.json').length
  );
  assert.ok(record.waypointFiles.length >= 3, 'waypoints in runs: ' + record.waypointFiles.length);
  assert.deepStrictEqual(
    record.gpxFiles.map((g) => [g.contentFile.startsWith('gpx-'), g.contentBytes]),
    [[true, parts.gpxFiles[0].content.length]]
  );
  assert.strictEqual(disk.get(record.gpxFiles[0].contentFile), parts.gpxFiles[0].content, 'the GPX text as it is');
  let back = await readFrom(disk);
  assert.deepStrictEqual(back.problems, []);
  assert.deepStrictEqual(plain(back.state), Object.assign(wholeRecord(parts), { version: 1 }));
  const names = () => new Set([...disk.keys()]);

  // Each kind of change writes its own files and session.json; nothing
  // changed writes nothing.
  const cases = [
    ['nothing', () => {}, []],
    [
      'the map moved',
      () => {
        parts.map = { center: { lat: 3, lng: 4 }, zoom: 7 };
      },
      [],
    ],
    [
      'a waypoint renamed',
      () => {
        parts.waypoints[1200].name = 'другое';
      },
      ['wpt'],
    ],
    [
      'a waypoint deleted',
      () => {
        parts.waypoints.splice(40, 1);
      },
      ['wpt'],
    ],
    [
      'a waypoint added at the end',
      () => {
        parts.waypoints.push({ id: 'wp-new', lat: 1, lng: 2, name: 'н', num: 9 });
      },
      ['wpt'],
    ],
    [
      'a track recoloured',
      () => {
        parts.tracks[0].color = '#123456';
      },
      [],
    ],
    [
      'a track point moved',
      () => {
        parts.tracks[0].points[2000] = { lat: 1, lng: 2 };
      },
      ['trk'],
    ],
    [
      'a file opened',
      () => {
        parts.gpxFiles.push({ id: 'gpx-2', name: 'n.gpx', content: '<gpx/>' });
      },
      ['gpx'],
    ],
    [
      'the registry changed',
      () => {
        parts.loadedSourceFiles.pop();
      },
      ['src'],
    ],
  ];
  for (const [what, change, kinds] of cases) {
    const before = names();
    const json = disk.get('session.json');
    change();
    plan = saveTo(disk, parts, cache);
    const added = [...names()].filter((n) => !before.has(n));
    assert.deepStrictEqual(
      added.map((n) => n.split('-')[0]),
      kinds.map((k) => ({ wpt: 'wpc', trk: 'trc' })[k] || k),
      what
    );
    assert.strictEqual(plan.unchanged, what === 'nothing', what);
    if (what === 'nothing') assert.strictEqual(disk.get('session.json'), json);
    back = await readFrom(disk);
    assert.deepStrictEqual(
      plain(back.state),
      Object.assign(wholeRecord(parts), { version: 1, savedAt: back.state.savedAt }),
      what
    );
    // The parts no session.json names are gone.
    assert.deepStrictEqual(
      [...names()].filter((n) => n !== 'session.json').sort(),
      [...Store.namedParts(JSON.parse(disk.get('session.json')))].sort(),
      what
    );
  }
});

test('a stored session whose parts are missing or broken: the rest is read, each missing part named', async () => {
  const parts = bigParts(3000);
  const disk = new Map();
  saveTo(disk, parts, Store.newStoreCache());
  const record = JSON.parse(disk.get('session.json'));
  disk.delete(record.tracks[0].pointsFile);
  disk.set(record.waypointFiles[0], '[{"id":');
  record.gpxFiles[0].contentFile = '../../etc/passwd';
  disk.set('session.json', JSON.stringify(record));
  const back = await readFrom(disk);
  assert.deepStrictEqual(
    back.problems.map((p) => p.kind),
    ['waypoints', 'track', 'gpx']
  );
  assert.strictEqual(back.problems[2].error, 'неверное имя файла');
  assert.deepStrictEqual(
    back.state.tracks.map((t) => t.name),
    ['пустой']
  );
  assert.strictEqual(back.state.gpxFiles.length, 0);
  assert.ok(back.state.waypoints.length > 0 && back.state.waypoints.length < parts.waypoints.length);
  // Leftovers of a crash: parts no session.json names and the writer's temporaries.
  const named = Store.namedParts(record);
  const odd = ['wpt-1-2.json', 'trk-a-b.json.tmp', 'notes.txt', 'gpx-x-y.gpx'];
  assert.deepStrictEqual(Store.leftoverParts([...named, ...odd], named), [
    'wpt-1-2.json',
    'trk-a-b.json.tmp',
    'gpx-x-y.gpx',
  ]);
  // A record of version 1 is its own whole form.
  const old = wholeRecord(parts);
  assert.strictEqual(
    (
      await Store.readStoredSession(old, () => {
        throw new Error('no parts');
      })
    ).state,
    old
  );
});

test("the parts of a restored session agree: objects the registry names are there, a lost kind is read again from its file's text", () => {
  const entry = (id, ids) => ({
    id,
    name: id + '.gpx',
    entityCounts: { waypoints: (ids.waypoints || []).length, tracks: (ids.tracks || []).length },
    entityIds: ids,
  });
  const state = {
    waypoints: [{ id: 'w1' }],
    tracks: [{ id: 't2' }],
    routes: [],
    gpxFiles: [
      { id: 'g1', name: 'a.gpx', content: '<gpx>…</gpx>' },
      { id: 'g3', name: 'c.gpx', content: '<gpx/>' },
    ],
    loadedSourceFiles: [
      // A track saved without its track (the torn session): read again from the text.
      entry('a', { waypoints: ['w1'], tracks: ['t1'], gpxFiles: ['g1'] }),
      // A track missing and no text: the registry forgets it.
      entry('b', { tracks: ['t2', 't9'], gpxFiles: ['g2'] }),
      // Nothing of it is left: the entry goes.
      entry('c', { waypoints: ['w7'] }),
      entry('d', { waypoints: ['w1'] }),
    ],
  };
  const r = Store.checkAgreement(state);
  assert.deepStrictEqual(
    r.reread.map((j) => [j.entryId, j.kind, j.gpx.id]),
    [['a', 'tracks', 'g1']]
  );
  assert.deepStrictEqual(plain(r.state.loadedSourceFiles.map((e) => [e.id, e.entityIds, e.entityCounts])), [
    ['a', { waypoints: ['w1'], tracks: [], gpxFiles: ['g1'] }, { waypoints: 1, tracks: 0, routes: 0 }],
    ['b', { tracks: ['t2'], gpxFiles: [] }, { waypoints: 0, tracks: 1, routes: 0 }],
    ['d', { waypoints: ['w1'] }, { waypoints: 1, tracks: 0 }],
  ]);
  assert.strictEqual(r.notes.length, 4, r.notes.join('; '));
  assert.strictEqual(r.state.loadedSourceFiles[2], state.loadedSourceFiles[3], 'an entry that agrees is kept as it is');
  // A session whose parts agree comes back as it is.
  const fine = { waypoints: [{ id: 'w1' }], loadedSourceFiles: [entry('d', { waypoints: ['w1'] })] };
  assert.strictEqual(Store.checkAgreement(fine).state, fine);
});

test("the save's steps: changes made between them reach the next save; steps left unfinished keep nothing half made", () => {
  const parts = bigParts(6000);
  const cache = {};
  const track = parts.tracks[0];
  const cases = [
    [
      'a point ahead moved in place',
      () => {
        track.points[5900].lat = 1;
      },
    ],
    [
      'a point behind moved in place',
      () => {
        track.points[10].lng = 2;
      },
    ],
    [
      'points added and a name changed',
      () => {
        track.points.push({ lat: 3, lng: 4 });
        track.pointsData.push({ ele: 1 });
        track.name = 'новое';
      },
    ],
    [
      'a waypoint renamed',
      () => {
        parts.waypoints[2000].name = 'другое';
      },
    ],
  ];
  for (const [what, change] of cases) {
    for (const after of [2, 8, 14]) {
      const gen = S.stateTextSteps(parts, { gpxContent: true }, cache, 2, 'text');
      let r = gen.next();
      for (let i = 0; i < after && !r.done; i++) r = gen.next();
      assert.ok(!r.done, 'steps: ' + after);
      change();
      while (!r.done) r = gen.next();
      assert.doesNotThrow(() => JSON.parse(r.value.pieces.join('')), what);
      assert.strictEqual(
        S.stateText(parts, { gpxContent: true }, cache, 2).text,
        fileText(parts),
        what + ' after ' + after + ' steps'
      );
    }
    // A point moved while the track's text is being made, and moved back after.
    track.name += '+';
    const gen = S.stateTextSteps(parts, { gpxContent: true }, cache, 2, 'text');
    for (let i = 0; i < 16; i++) gen.next();
    const was = track.points[5990].lat;
    track.points[5990].lat = -1;
    S.runSteps(gen);
    track.points[5990].lat = was;
    assert.strictEqual(
      S.stateText(parts, { gpxContent: true }, cache, 2).text,
      fileText(parts),
      what + ', a point moved back'
    );
    // Left after a few steps (the page closed): the next save is whole.
    const left = S.stateTextSteps(parts, { gpxContent: true }, cache, 2, 'text');
    change();
    for (let i = 0; i < 30; i++) left.next();
    track.points[1].lat += 1;
    assert.strictEqual(
      S.stateText(parts, { gpxContent: true }, cache, 2).text,
      fileText(parts),
      what + ', left unfinished'
    );
  }
});

test('the texts kept between saves: a track gone from the list is let go once a save is whole', () => {
  const parts = bigParts(3000);
  const cache = {};
  const [gone, other] = parts.tracks;
  S.stateText(parts, { gpxContent: true }, cache, 2);
  const kept = cache.tracks.get(other);
  assert.ok(cache.tracks.get(gone) && kept);
  // Deleted: its undo entry still holds the record, not its text.
  parts.tracks = [other];
  const left = S.stateTextSteps(parts, { gpxContent: true }, cache, 2, 'text');
  for (let i = 0; i < 3; i++) left.next();
  assert.ok(cache.tracks.get(gone), 'a save left unfinished lets nothing go');
  assert.strictEqual(S.stateText(parts, { gpxContent: true }, cache, 2).text, fileText(parts));
  assert.strictEqual(cache.tracks.get(gone), undefined, "the deleted track's text is let go");
  assert.strictEqual(cache.tracks.get(other), kept, 'the listed track keeps its text');
  // Its deletion undone: the track is written whole again.
  parts.tracks = [gone, other];
  assert.strictEqual(S.stateText(parts, { gpxContent: true }, cache, 2).text, fileText(parts));
});

test('the known length of the compact copy: only what still holds', () => {
  const parts = bigParts(3000);
  const cache = {};
  assert.strictEqual(S.knownTextLength(parts, cache), 0);
  const { text } = S.stateText(parts, { gpxContent: false, localStorageCompact: true }, cache, 0);
  const known = S.knownTextLength(parts, cache);
  assert.ok(known > 0.9 * text.length && known < text.length, known + ' of ' + text.length);
  const cases = [
    [
      'points removed',
      () => {
        parts.tracks[0].points.pop();
      },
      (n) => n > 0 && n < known,
    ],
    [
      'a waypoint removed',
      () => {
        parts.waypoints.pop();
      },
      (n) => n < known / 100,
    ],
  ];
  for (const [what, change, holds] of cases) {
    change();
    assert.ok(holds(S.knownTextLength(parts, cache)), what);
  }
});

test('settings as collected from the controls', () => {
  const controls = {
    'setting-default-radius': '-4',
    'setting-color-wpt': '#123456',
    'setting-radius-opacity': '40',
    'setting-icon-size': 'big',
    'setting-track-point-popup': 'hover',
    'setting-track-width': '',
  };
  const s = plain(S.collectSettings((id) => (id in controls ? controls[id] : null), 'light'));
  assert.deepStrictEqual(s, {
    defaultRadius: 30,
    colorWpt: '#123456',
    trackColorMode: 'fixed',
    colorTrack: '#4adf7a',
    routeColorMode: 'fixed',
    colorRoute: '#4a8adf',
    colorRadiusFill: '#4a8adf',
    colorRadiusStroke: '#4a8adf',
    radiusOpacity: 40,
    colorOsrm: '#4a8adf',
    colorSearch: '#4a8adf',
    iconSize: 16,
    trackWidth: 3,
    trackPointPopup: 'hover',
    trackEditPointSize: 6,
    liveMarkerSize: 3,
    liveLabelSize: 3,
    theme: 'light',
  });
  assert.strictEqual(S.collectSettings(() => '0', null).defaultRadius, 0);
  assert.strictEqual(S.collectSettings(() => null, null).theme, 'dark');
});

test('user data, saved times, metadata and paths', () => {
  assert.strictEqual(S.stateHasUserData({ waypoints: [], tracks: [], loadedSourceFiles: [{}] }), true);
  assert.strictEqual(S.stateHasUserData({ waypoints: [], settings: {} }), false);
  assert.strictEqual(S.stateSavedAtMs({ savedAt: 'x', updatedAt: T0 }), Date.parse(T0));
  assert.strictEqual(S.stateSavedAtMs({}), 0);
  let n = 0;
  const o = S.completeMeta({ updatedAt: '2024-05-01 12:00:00Z', syncedAt: '' }, T1, () => 'wp-' + ++n);
  assert.deepStrictEqual(plain(o), {
    id: 'wp-1',
    updatedAt: '2024-05-01T12:00:00.000Z',
    syncedAt: null,
    createdAt: '2024-05-01T12:00:00.000Z',
    source: 'desktop',
  });
  const g = S.completeMeta(
    { id: 'g', importedAt: T0, createdAt: 'not a date', source: 'android' },
    T1,
    () => 'x',
    true
  );
  assert.deepStrictEqual([g.id, g.createdAt, g.updatedAt, g.source], ['g', T0, T0, 'android']);
  assert.strictEqual(S.completeMeta({}, T1, () => 'x').createdAt, T1);
  assert.strictEqual(S.joinWorkDir('/home/u/Documents'), '/home/u/Documents/Orvanta');
  assert.strictEqual(S.joinWorkDir('/home/u/Documents/'), '/home/u/Documents/Orvanta');
  assert.strictEqual(S.joinWorkDir('C:\\Docs\\'), 'C:\\Docs\\Orvanta');
  assert.strictEqual(S.fileStamp('2024-05-01T10:00:00.123Z'), '20240501-100000-123');
});

test('records as columns: read back equal, member by member, whatever the records hold', () => {
  const course = (i) => (i > 0 ? i * 10 : undefined);
  const cases = [
    ['no records', [], null],
    [
      'one member with one value, one that differs',
      [
        { a: 1, b: 'x' },
        { a: 2, b: 'x' },
      ],
      null,
    ],
    ['entries that are no record, and empty records', [null, {}, { a: 1 }, [1, 2], undefined], null],
    ['members some records lack, undefined ones', [{ a: 1 }, { b: 2, a: undefined }, { a: null, c: 'к' }], null],
    ['objects and arrays as values, each its own', [{ o: { x: [1, 'й'] } }, { o: { x: [1, 'й'] } }], null],
    [
      'times with milliseconds, runs of steps',
      [0, 1000, 2000, 2500, 2500, 1e9].map((d) => ({ t: new Date(Date.UTC(2026, 6, 1) + d).toISOString() })),
      null,
    ],
    [
      'times in whole seconds, going back',
      [5000, 6000, 1000].map((d) => ({ t: new Date(Date.UTC(2026, 6, 1) + d).toISOString().replace('.000Z', 'Z') })),
      null,
    ],
    [
      'times in two forms and a text that is none',
      [{ t: '2026-07-01T00:00:00Z' }, { t: '2026-07-01T00:00:01.000Z' }, { t: 'вчера' }],
      null,
    ],
    [
      'a course worked out again where it is the bearing, kept where not',
      [{ c: 7 }, { c: 10 }, { c: 20 }, { c: 7 }, {}, { c: 50 }, { c: 60 }],
      { c: course },
    ],
    ['a course of the first point, with nothing to work it out from', [{ c: 3 }], { c: course }],
  ];
  for (const [what, rows, derive] of cases) {
    const text = page.columnText(rows, derive);
    const back = page.readColumns(JSON.parse(text), derive);
    assert.deepStrictEqual(
      plain(back),
      plain(rows.map((r) => (r && typeof r === 'object' && !Array.isArray(r) ? r : null))),
      what
    );
  }
  // An object read back for each record is its own.
  const back = page.readColumns(JSON.parse(page.columnText([{ o: { x: 1 } }, { o: { x: 1 } }])));
  back[0].o.x = 2;
  assert.strictEqual(back[1].o.x, 1);
  for (const bad of [null, {}, { rows: -1, keys: [] }, { rows: 2 }])
    assert.throws(() => page.readColumns(bad), /не таблица/);
});

test("a track's points file names each member a few times, not once a point, and a course the reader gave takes no room per point", async () => {
  const n = 20000;
  const pts = Array.from({ length: n }, (_, i) => ({ lat: 54 + i * 1e-6, lng: 36 + (i % 5000) * 1e-5 }));
  const data = pts.map((p, i) => ({
    ele: 150 + (i % 400) / 4,
    time: new Date(Date.UTC(2026, 6, 1) + i * 1000).toISOString().replace('.000Z', 'Z'),
  }));
  // The course a file's reader gives: the bearing from the point before; one a file gave.
  for (let i = 1; i < n; i++) data[i].course = page.bearing(pts[i - 1], pts[i]);
  data[500].course = 1.5;
  const parts = Object.assign(bigParts(0), {
    tracks: [{ id: 1, name: 'т', points: pts, pointsData: data, visible: true }],
    waypoints: [],
  });
  const disk = new Map();
  saveTo(disk, parts, Store.newStoreCache());
  const name = JSON.parse(disk.get('session.json')).tracks[0].pointsFile;
  const text = disk.get(name);
  // A name in the list of members, over its column, its gaps and derived runs: never one per point.
  for (const member of ['"lat"', '"lng"', '"ele"', '"time"', '"course"'])
    assert.ok(text.split(member).length - 1 <= 4, member);
  // Latitude, longitude and height with a separator each; times and courses in a few bytes.
  const most =
    pts.reduce((a, p, i) => a + String(p.lat).length + String(p.lng).length + String(data[i].ele).length + 3, 0) + 1000;
  assert.ok(text.length < most, `${text.length} bytes for ${n} points, at most ${most}`);
  const back = await readFrom(disk);
  assert.ok(back.state.tracks[0].store, 'a long track read straight into its store');
  assert.deepStrictEqual(plain(back.state.tracks[0].pointsData), plain(data));
  assert.strictEqual(back.state.tracks[0].store, null, 'its lists, once read, are its own');
  assert.deepStrictEqual(plain(back.state.tracks[0].points), plain(pts));
});

test('a session an earlier version wrote (version 2, lists of records) is read whole, and its next save is of this version', async () => {
  const dir = path.join(ROOT, 'tests/support/session-v2');
  const disk = new Map([['session.json', fs.readFileSync(path.join(dir, 'session.json'), 'utf8')]]);
  for (const n of fs.readdirSync(path.join(dir, 'session-data')))
    disk.set(n, fs.readFileSync(path.join(dir, 'session-data', n), 'utf8'));
  const expected = JSON.parse(fs.readFileSync(path.join(dir, 'expected.json'), 'utf8'));
  assert.strictEqual(JSON.parse(disk.get('session.json')).version, 2);
  const back = await readFrom(disk);
  assert.deepStrictEqual(back.problems, []);
  assert.deepStrictEqual(plain(back.state), expected);
  // Saved again: parts of this version only, the old ones gone, the same session.
  const cache = Store.newStoreCache();
  cache.named = Store.namedParts(JSON.parse(disk.get('session.json')));
  for (const n of cache.named) cache.onDisk.add(n);
  saveTo(disk, Object.assign({}, back.state, { symbolName: undefined }), cache);
  assert.strictEqual(JSON.parse(disk.get('session.json')).version, 3);
  assert.deepStrictEqual([...disk.keys()].map((n) => n.split('-')[0]).sort(), [
    'gpx',
    'session.json',
    'src',
    'trc',
    'wpc',
  ]);
  assert.deepStrictEqual(plain((await readFrom(disk)).state), expected);
});

test('a part written as bytes reads back as JSON.stringify would give it: texts, numbers and plain values', () => {
  const read = (w) => JSON.parse('"' + new TextDecoder().decode(w.view()) + '"');
  const texts = [
    '',
    'plain',
    'кириллица и "кавычки"',
    'a\\b\nc\r\t\b\f\u0000\u001f\u007f',
    '🧭 пара',
    '\u2028\u2029',
    '<wpt lat="55.1" lon="37.2"><name>Т1</name></wpt>\n',
  ];
  for (const t of texts) {
    const w = page.newPartBytes(4);
    w.text(t);
    assert.strictEqual(read(w), t, JSON.stringify(t));
  }
  // A name cut inside an emoji: the lone half goes as U+FFFD, as the host reads it.
  for (const [t, want] of [
    ['ab\ud83e', 'ab\ufffd'],
    ['\udcad x', '\ufffd x'],
    ['\ud83e\ud83e\udded', '\ufffd🧭'],
  ]) {
    const w = page.newPartBytes(4);
    w.text(t);
    assert.strictEqual(read(w), want, JSON.stringify(t));
  }
  // A range that ends between the halves of a pair takes the pair whole.
  const w = page.newPartBytes(4);
  const s = 'x🧭y';
  const next = w.text(s, 0, 2);
  assert.strictEqual(next, 3);
  w.text(s, next);
  assert.strictEqual(read(w), s);

  const numbers = [
    0,
    -0,
    1,
    -1,
    0.1,
    0.5,
    55.123456,
    37.1234567,
    -179.999999999,
    123456789.12345679,
    1e21,
    1e-7,
    1.5e-9,
    5e-324,
    2 ** 53,
    -(2 ** 60),
    1 / 3,
    6.02214076e23,
    1e308,
    NaN,
    Infinity,
    -Infinity,
  ];
  for (const v of numbers) {
    const wn = page.newPartBytes(4);
    wn.number(v);
    const back = JSON.parse(read(wn));
    if (Number.isFinite(v)) assert.ok(Object.is(back, v === 0 ? 0 : v), `${v} read back as ${back}`);
    else assert.strictEqual(back, null, String(v));
  }
  const values = [
    null,
    undefined,
    true,
    false,
    'x"y\\z\n🧭',
    { ele: 150.5, time: '2024-05-01T10:00:00Z' },
    {},
    { seg: 1, a: undefined, f() {}, n: NaN, nested: { list: [1, undefined, () => 0, 'т', null, [2, { '"k"': 'v' }]] } },
    new Array(3).fill(1, 0, 1),
    { 2: 'b', 1: 'a', z: 0 },
    new Date(Date.UTC(2024, 4, 1)),
    { toJSON: () => ({ made: 'by toJSON' }) },
    [],
    ['\ud800'],
  ];
  for (const v of values) {
    const wv = page.newPartBytes(4);
    wv.value(v);
    const want = JSON.stringify(v === undefined ? null : v);
    assert.strictEqual(read(wv), want.replace(/\\ud800/g, '\ufffd'), want);
  }
});
