import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, plain } = support;

const page = await importFiles([
  'ui/objects/track-store.js',
  'ui/session/session-model.js',
  'ui/session/session-store.js',
  'ui/session/part-bytes.js',
  'ui/session/session-columns.js',
  'ui/shell/geo.js',
]);
const S = page.OvSessionModel;
const Store = page.OvSessionStore;
const N = page.TRACK_STORE_MIN_POINTS;

// A session part's text as the host reads it from the call.
function written(write) {
  const w = page.newPartBytes(16);
  S.runSteps(write(w));
  return JSON.parse('"' + new TextDecoder().decode(w.view()) + '"');
}

const line = (n) => Array.from({ length: n }, (_, i) => ({ lat: 55 + i * 1e-5, lng: 37 + i * 1.3e-5 }));
const t0 = Date.UTC(2024, 4, 1, 6, 0, 0);
// Entries in the order the store writes them back: ele, time, seg, course.
const timed = (n, edit) =>
  Array.from({ length: n }, (_, i) => {
    const d = { ele: 150 + (i % 7) / 10, time: new Date(t0 + i * 1000).toISOString().replace('.000', '') };
    if (i === 700) d.seg = 1;
    if (i > 0) d.course = (i * 1.7) % 360;
    return edit ? edit(d, i) : d;
  });
// The lists a store gives back.
const listsOf = (s) => ({
  points: Array.from({ length: s.n }, (_, i) => ({ lat: s.lat[i], lng: s.lng[i] })),
  data: page.storeDataList(s),
});

test('a store gives back the points and their data as they were, whatever a point holds', () => {
  const cases = [
    ['heights, times, courses and a piece start', timed(N)],
    ['times with milliseconds', timed(N, (d, i) => Object.assign(d, { time: new Date(t0 + i * 1500).toISOString() }))],
    [
      'one time of the other form, one with a zone, one not a date',
      timed(N, (d, i) => {
        if (i === 3) d.time = '2024-05-01T06:00:03.250Z';
        if (i === 4) d.time = '2024-05-01T09:00:04+03:00';
        if (i === 5) d.time = '2024-02-30T00:00:00Z';
        return d;
      }),
    ],
    [
      'other fields, a height of -0, empty entries, a seg that is not 1',
      timed(N, (d, i) => {
        if (i === 10) d.hr = 120;
        if (i === 11) d.name = 'Стоянка';
        if (i === 12) d.ele = -0;
        if (i === 13) return {};
        if (i === 14) d.seg = true;
        if (i === 15) d.ele = '150';
        return d;
      }),
    ],
    [
      'times across midnight and a new year, with milliseconds',
      timed(N, (d, i) =>
        Object.assign(d, { time: new Date(Date.UTC(2023, 11, 31, 23, 45, 0) + i * 1001).toISOString() })
      ),
    ],
    ['a piece start at the first point', timed(N, (d, i) => (i === 0 ? Object.assign(d, { seg: 1 }) : d))],
  ];
  for (const [name, data] of cases) {
    const points = line(N);
    const s = page.makeTrackStore(points, data);
    assert.ok(s, name);
    const back = listsOf(s);
    assert.deepStrictEqual(plain(back.points), plain(points), name + ': positions');
    // -0 and the key order survive too, not only the values JSON keeps.
    for (let i = 0; i < N; i++)
      assert.deepStrictEqual(Object.entries(back.data[i]), Object.entries(data[i]), name + ': entry ' + i);
    assert.strictEqual(page.storeSegAt(s, 700), true, name);
    assert.strictEqual(page.storeSegAt(s, 701), false, name);
    assert.deepStrictEqual(plain(page.storeDataAt(s, 5)), plain(data[5]), name + ': one entry');
  }
  const s = page.makeTrackStore(line(N), []);
  assert.deepStrictEqual(page.storeDataList(s), [], 'a track without point data stays without');
  assert.strictEqual(page.storeTimeAt(s, 0), NaN);
});

test('a store: only a long track with a parallel data list of plain positions', () => {
  assert.strictEqual(page.makeTrackStore(line(N - 1), timed(N - 1)), null, 'a short track');
  assert.strictEqual(page.makeTrackStore(line(N), timed(N - 1)), null, 'a data list of another length');
  const odd = line(N);
  odd[9] = { lat: '55', lng: 37 };
  assert.strictEqual(page.makeTrackStore(odd, []), null, 'a position that is no number');
  const s = page.makeTrackStore(line(N), timed(N));
  assert.deepStrictEqual(page.storePieceStarts(s), [700]);
  assert.strictEqual(page.storeTimeAt(s, N - 1), t0 + (N - 1) * 1000);
  const b = page.storeBounds(s);
  assert.deepStrictEqual(plain(b), [55, 37, 55 + (N - 1) * 1e-5, 37 + (N - 1) * 1.3e-5]);
  assert.strictEqual(
    page.trackPointCount({
      store: s,
      get points() {
        throw new Error('lists made');
      },
    }),
    N
  );
});

test('the session saves a track with a store as the same track without: the same points file, the same name', () => {
  const data = timed(N, (d, i) => (i === 11 ? Object.assign(d, { hr: 99 }) : d));
  const points = line(N);
  const plainTrack = { id: 1, name: 'День 1', points, pointsData: data, visible: true };
  const stored = {
    id: 1,
    name: 'День 1',
    store: page.makeTrackStore(points, data),
    visible: true,
    get points() {
      throw new Error('lists made');
    },
    get pointsData() {
      throw new Error('lists made');
    },
  };
  const parts = (t) => ({
    savedAt: '2024-05-01T10:00:00.000Z',
    map: null,
    counters: {},
    waypointSets: [],
    activeSetId: null,
    waypoints: [],
    tracks: [t],
    routes: [],
    settings: {},
    gpxFiles: [],
    loadedSourceFiles: [],
  });
  const files = (t) => {
    const plan = S.runSteps(Store.savePlanSteps(parts(t), Store.newStoreCache(), '/w'));
    return {
      names: plan.files.map((f) => f.name),
      texts: plan.files.map((f) => written(f.write)),
      record: JSON.parse(plan.text),
    };
  };
  const a = files(plainTrack);
  const b = files(stored);
  assert.deepStrictEqual(b.names, a.names);
  assert.strictEqual(b.texts[0], a.texts[0]);
  assert.deepStrictEqual(b.record.tracks, a.record.tracks);
  // The local copy's text of the track too.
  const local = (t) =>
    S.runSteps(S.stateTextSteps(parts(t), { gpxContent: false, localStorageCompact: true }, {}, 0, 'text')).pieces.join(
      ''
    );
  assert.strictEqual(local(stored), local(plainTrack));
});

test("the periodic save check walks a stored track's points once, and an edited track's again", () => {
  globalThis.L = globalThis.L || {
    LatLng: class {
      constructor(lat, lng) {
        this.lat = lat;
        this.lng = lng;
      }
    },
  };
  const t = { id: 1, name: 'a', points: [], pointsData: [], visible: true };
  page.keepTrackStore(t, page.makeTrackStore(line(N), timed(N)));
  let reads = 0;
  const lat = t.store.lat;
  t.store.lat = new Proxy(lat, { get: (a, k) => (typeof k === 'string' && /^\d+$/.test(k) && reads++, a[k]) });
  const cache = Store.newStoreCache();
  const plan = () => {
    const p = S.runSteps(
      Store.savePlanSteps(
        {
          savedAt: 'x',
          map: null,
          counters: {},
          waypointSets: [],
          activeSetId: null,
          waypoints: [],
          tracks: [t],
          routes: [],
          settings: {},
          gpxFiles: [],
          loadedSourceFiles: [],
        },
        cache,
        '/w'
      )
    );
    for (const f of p.files) cache.onDisk.add(f.name);
    p.written();
    return p;
  };
  const first = plan();
  assert.ok(reads >= N, 'the first save reads the points');
  reads = 0;
  const again = plan();
  assert.strictEqual(reads, 0, 'nothing changed: the points are not read again');
  assert.ok(again.unchanged);
  t.points[5].lat += 0.001; // the lists are made, the store goes
  const edited = plan();
  assert.strictEqual(edited.files.length, 1, "the edited track's points are written");
  assert.notStrictEqual(edited.files[0].name, first.files[0].name);
});

test('a track record with a store: its lists made at the first reader that asks, once, and then its own', () => {
  globalThis.L = globalThis.L || {
    LatLng: class {
      constructor(lat, lng) {
        this.lat = lat;
        this.lng = lng;
      }
    },
  };
  const points = line(N);
  const data = timed(N);
  const t = { id: 1, name: 'a', points: [], pointsData: [], visible: true };
  page.keepTrackStore(t, page.makeTrackStore(points, data));
  assert.deepStrictEqual(
    Object.keys(t),
    ['id', 'name', 'points', 'pointsData', 'visible'],
    'the lists stay in their places'
  );
  assert.strictEqual(page.trackPointCount(t), N);
  assert.ok(page.trackStoreOf(t), 'counting makes no list');
  const pts = t.points;
  assert.strictEqual(page.trackStoreOf(t), null, 'the store goes once the lists are made');
  assert.strictEqual(t.points, pts, 'made once');
  assert.deepStrictEqual(plain(pts), plain(points));
  assert.deepStrictEqual(plain(t.pointsData), plain(data));

  const u = { id: 2, points: [], pointsData: [] };
  page.keepTrackStore(u, page.makeTrackStore(points, data));
  u.pointsData = [];
  assert.strictEqual(u.points.length, N, 'setting one list keeps the other');
  assert.deepStrictEqual(u.pointsData, []);
});

test('what reads every track without editing reads the stores: the same text as from the lists, and no point objects made', async () => {
  const W = await import('../../ui/files/gpx-writer.js');
  const M = await import('../../ui/online/sync-model.js');
  const { OvOziFormat } = await import('../../ui/files/ozi-format.js');
  const { OvFilesModel } = await import('../../ui/files/files-model.js');
  const data = timed(N, (d, i) => (i === 11 ? Object.assign(d, { hr: 99 }) : d));
  // A timed track with a piece and a point of other fields, one without
  // point data and with a position that is no number, one whose only time is
  // kept whole, and a short one.
  const lists = [
    [line(N), data],
    [line(N + 3).map((p, i) => (i === 3 ? { lat: NaN, lng: p.lng } : p)), []],
    [line(N), Array.from({ length: N }, (_, i) => (i === 9 ? { time: '2024-05-01T09:00:04+03:00' } : { ele: i }))],
  ];
  const meta = (k) => ({
    id: k + 1,
    name: 'День ' + (k + 1),
    color: '#df4a4a',
    width: 3,
    pointSize: 2,
    visible: true,
    createdAt: 'c',
    updatedAt: 'u',
    source: 'desktop',
  });
  const short = { id: 9, name: 'Короткий', points: line(5), pointsData: [], visible: true };
  const made = [];
  const lost = (k) => () => {
    made.push(k);
    throw new Error('lists made');
  };
  const stored = lists
    .map(([points, d], k) =>
      Object.defineProperties(Object.assign(meta(k), { store: page.makeTrackStore(points, d) }), {
        points: { get: lost(k), enumerable: true },
        pointsData: { get: lost(k), enumerable: true },
      })
    )
    .concat([short, { id: 10, name: 'новый', isNew: true, points: [] }]);
  assert.ok(
    stored.slice(0, 3).every((t) => t.store),
    'every long track has a store'
  );
  const plainTracks = lists.map(([points, d], k) => Object.assign(meta(k), { points, pointsData: d })).concat([short]);
  const parts = (tracks) => ({
    savedAt: '2024-05-01T10:00:00.000Z',
    map: { zoom: 9 },
    counters: { trackIdCounter: 11 },
    waypointSets: [],
    activeSetId: null,
    waypoints: [{ id: 'w', lat: 1, lng: 2, name: 'КП' }],
    tracks,
    routes: [],
    settings: { trackWidth: 3 },
    gpxFiles: [],
    loadedSourceFiles: [],
  });
  const ticks = [{}, { tracks: false }, { waypoints: false, gpx: false }];
  const readers = [
    [
      'the push body',
      (tracks, fromStores) =>
        ticks
          .map((t) => {
            const payload = M.buildSyncPayload(S.buildState(parts(tracks)), t, 'now');
            return fromStores
              ? M.pushRequestPieces(payload, 'dev', 'now', S.trackListPieces(tracks)).join('')
              : JSON.stringify(M.buildPushRequest(payload, 'dev', 'now'));
          })
          .join('\n'),
    ],
    [
      "the state's track entries, counted and named",
      (tracks) =>
        S.buildState(parts(tracks))
          .tracks.map((e) => e.id + ':' + e.name)
          .join(),
    ],
    ["the state's track entries, read whole", (tracks) => JSON.stringify(S.buildState(parts(tracks)).tracks)],
    ['the GPX export of all tracks', (tracks) => W.buildTracksDocument(tracks.filter((t) => !t.isNew))],
    [
      'the document of received objects',
      (tracks) =>
        W.buildSyncDocument(
          [],
          tracks.filter((t) => !t.isNew),
          []
        ),
    ],
    ['the PLT export of all tracks', (tracks) => OvOziFormat.buildPlt(tracks.filter((t) => !t.isNew))],
    [
      "the export's check of the coordinates",
      (tracks) => {
        try {
          OvFilesModel.validateExportCoordinates({ tracks: tracks.filter((t) => !t.isNew) });
          return 'passed';
        } catch (e) {
          return e.message;
        }
      },
    ],
    [
      'which tracks have times',
      (tracks) =>
        tracks
          .filter((t) => !t.isNew)
          .map((t) => page.trackHasTimes(t))
          .join(),
    ],
  ];
  for (const [name, read] of readers) {
    made.length = 0;
    assert.strictEqual(read(stored, true), read(plainTracks, false), name);
    assert.deepStrictEqual(made, [], name + ": no track's lists made");
  }
  assert.strictEqual(readers.at(-1)[1](stored), 'true,false,true,false');
  assert.match(readers.at(-2)[1](stored), /^Некорректные данные: Трек «День 2», точка 4/);
  // An entry's lists, once read, are the entry's own: made once from the store.
  const e = S.buildState(parts(stored)).tracks[0];
  assert.strictEqual(e.points, e.points);
  assert.deepStrictEqual(plain(e.pointsData), plain(data));
});

test("a session's points file goes straight into the store its rows would make, or is left to its rows", () => {
  const C = page;
  const course = (pts) => ({ course: (i) => (i > 0 && i < pts.length ? page.bearing(pts[i - 1], pts[i]) : undefined) });
  // The store the rows make, as the restore made it before: rows read from
  // the columns, then the store of those lists.
  const viaRows = (pc, dc) => {
    const pts = C.readColumns(pc);
    return page.makeTrackStore(pts, C.readColumns(dc, course(pts)));
  };
  const derivedCourse = (pts, data) =>
    data.map((d, i) =>
      i > 0 && d.course !== undefined ? Object.assign({}, d, { course: page.bearing(pts[i - 1], pts[i]) }) : d
    );
  // [name, points, data, straight: whether the columns go straight in]
  const cases = [
    [
      'heights, times of whole seconds, courses worked out, a piece start',
      line(N),
      (p) => derivedCourse(p, timed(N)),
      true,
    ],
    [
      'times with milliseconds, a course of its own',
      line(N),
      (p) =>
        derivedCourse(
          p,
          timed(N, (d, i) => Object.assign(d, { time: new Date(t0 + i * 1500).toISOString() }))
        ).map((d, i) => (i === 9 ? Object.assign({}, d, { course: 1.5 }) : d)),
      true,
    ],
    [
      'points without a height or a time',
      line(N),
      (p) =>
        derivedCourse(
          p,
          timed(N, (d, i) => {
            if (i % 300 === 5) delete d.ele;
            if (i === 17) delete d.time;
            return d;
          })
        ),
      true,
    ],
    ['no point data', line(N), () => [], true],
    ['one height for all', line(N), () => Array.from({ length: N }, () => ({ ele: 200 })), true],
    ['a point the page leaves out', line(N).map((p, i) => (i === 3 ? { lat: 0, lng: 0 } : p)), () => timed(N), false],
    [
      'a member the store does not keep',
      line(N),
      () => timed(N, (d, i) => (i === 40 ? Object.assign(d, { hr: 120 }) : d)),
      false,
    ],
    [
      'a height that is no number',
      line(N),
      () => timed(N, (d, i) => (i === 40 ? Object.assign(d, { ele: null }) : d)),
      false,
    ],
    [
      'times of two forms',
      line(N),
      () => timed(N, (d, i) => (i === 40 ? Object.assign(d, { time: new Date(t0 + i * 1000 + 5).toISOString() }) : d)),
      false,
    ],
    [
      'a time before the year 1000',
      line(N),
      () =>
        timed(N, (d, i) =>
          Object.assign(d, { time: new Date(Date.UTC(999, 0, 1) + i * 1000).toISOString().replace('.000', '') })
        ),
      false,
    ],
    [
      'a position with a height of its own',
      line(N).map((p, i) => (i === 3 ? Object.assign({ alt: 5 }, p) : p)),
      () => timed(N),
      false,
    ],
    ['a short track', line(N - 1), () => timed(N - 1), false],
  ];
  for (const [name, points, dataOf, straight] of cases) {
    const data = dataOf(points);
    const pc = JSON.parse(C.columnText(points));
    const dc = JSON.parse(C.columnText(data, course(points)));
    const s = page.trackStoreFromColumns(pc, dc);
    if (!straight) {
      assert.strictEqual(s, null, name);
      continue;
    }
    assert.ok(s, name);
    const want = viaRows(pc, dc);
    assert.deepStrictEqual(plain(listsOf(s)), plain(listsOf(want)), name);
    for (const k of ['n', 'hasData', 'timeForm']) assert.strictEqual(s[k], want[k], name + ': ' + k);
    for (const k of ['ele', 'course', 'time', 'segs'])
      assert.deepStrictEqual(s[k] && Array.from(s[k]), want[k] && Array.from(want[k]), name + ': ' + k);
  }
  // Columns that do not add up are read as rows, which says what is wrong.
  const pc = JSON.parse(C.columnText(line(N)));
  const dc = JSON.parse(C.columnText(timed(N)));
  const broken = [
    [
      'a time too few',
      Object.assign({}, dc, { cols: Object.assign({}, dc.cols, { time: { times: 's', steps: [t0, 1000, N - 2] } }) }),
    ],
    [
      'a time too many',
      Object.assign({}, dc, { cols: Object.assign({}, dc.cols, { time: { times: 's', steps: [t0, 1000, N] } }) }),
    ],
    ['a course worked out for the first point', Object.assign({}, dc, { derived: { course: [[0, 4]] } })],
    ['no columns', { rows: N }],
  ];
  for (const [name, bad] of broken) assert.strictEqual(page.trackStoreFromColumns(pc, bad), null, name);
});
