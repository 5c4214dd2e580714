'use strict';
// The session, the file readers and the file windows in the whole page under
// happy-dom, with a stand-in host: an in-memory file system, the path and
// dialog services and save_state_atomic.
const test = require('node:test');
const assert = require('node:assert');
const { wholePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const DOCS = '/home/u/Documents';
const WORK = DOCS + '/Orvanta';
const quiet = { log() {}, warn() {}, error() {}, info() {}, debug() {} };
// The page paints its reading notice before it reads a file: a flush runs the
// page's frames and due timers too, as the browser would while it waits.
let pageTimers = null;
const flush = async (n = 30) => {
  for (let i = 0; i < n; i++) {
    if (pageTimers) {
      pageTimers.flushFrames();
      pageTimers.advance(0);
    }
    await new Promise((r) => setImmediate(r));
  }
};
const plain = (v) => JSON.parse(JSON.stringify(v));
const dirOf = (p) => p.slice(0, p.lastIndexOf('/'));
const baseOf = (p) => p.slice(p.lastIndexOf('/') + 1);

function fakeHost(files = {}, opts = {}) {
  const fs = new Map(Object.entries(files));
  const dirs = new Set([DOCS]);
  const calls = [];
  const parts = new Map();
  const gate = opts.gate || null; // a promise the first exists() waits for
  let gated = !!gate;
  const api = {
    invoke: async (cmd, args, options) => {
      calls.push(cmd);
      // As the host reads them: arguments made as JSON by the page, a text or its UTF-8 bytes.
      if (options && typeof options.argsJson === 'string') args = JSON.parse(options.argsJson);
      else if (options && options.argsJson && ArrayBuffer.isView(options.argsJson))
        args = JSON.parse(new TextDecoder().decode(options.argsJson));
      if (cmd === 'save_state_atomic') {
        if (opts.saveFails) throw opts.saveFails;
        if (!args.part || args.part === 'last') calls.push('wrote ' + args.path);
        // A long text comes in parts of one save, written whole with the last.
        if (args.part) {
          const text = (args.part === 'first' ? '' : parts.get(args.save) || '') + args.data;
          if (args.part === 'last') {
            parts.delete(args.save);
            fs.set(args.path, text);
          } else {
            parts.set(args.save, text);
          }
          return null;
        }
        fs.set(args.path, args.data);
        return null;
      }
      if (cmd === 'get_app_version') return '0.9.44';
      throw 'Команда ' + cmd + ' пока не реализована в этой сборке';
    },
    fs: {
      exists: async (p) => {
        if (gated) {
          gated = false;
          await gate;
        }
        return fs.has(p) || dirs.has(p);
      },
      readTextFile: async (p) => {
        if (!fs.has(p)) throw new Error('not found: ' + p);
        return String(fs.get(p));
      },
      stat: async (p) => {
        if (opts.stat && opts.stat[p]) return opts.stat[p];
        if (!fs.has(p)) throw new Error('not found: ' + p);
        return { size: new TextEncoder().encode(String(fs.get(p))).length, isFile: true, isDirectory: false };
      },
      readFile: async (p) => {
        calls.push('read ' + p);
        if (!fs.has(p)) throw new Error('not found: ' + p);
        const v = fs.get(p);
        return typeof v === 'string' ? new TextEncoder().encode(v) : new Uint8Array(v);
      },
      writeTextFile: async (p, t, o) => {
        if (opts.writeFails && opts.writeFails(p)) throw new Error('Permission denied');
        if (o && o.createNew && fs.has(p)) throw new Error('exists');
        fs.set(p, String(t));
      },
      mkdir: async (p) => {
        dirs.add(p);
      },
      remove: async (p) => {
        if (!fs.delete(p)) throw new Error('not found: ' + p);
      },
      readDir: async (p) => {
        if (!dirs.has(p)) throw new Error('not found');
        return [...fs.keys()]
          .filter((k) => dirOf(k) === p)
          .map((k) => ({ name: baseOf(k), isFile: true, isDirectory: false }));
      },
    },
    path: {
      documentDir: async () => DOCS,
      join: async (...a) => a.join('/').replace(/\/+/g, '/'),
      dirname: async (p) => dirOf(p),
      basename: async (p) => baseOf(p),
    },
    dialog: { open: async () => opts.openAnswer || null, save: async () => opts.saveAnswer || null },
    event: {
      listen: async (name, cb) => {
        (opts.listeners || {})[name] = cb;
        return () => {};
      },
    },
    window: {
      getCurrentWindow: () =>
        Object.assign({ isFullscreen: async () => false, setFullscreen: async () => {} }, opts.window || {}),
    },
  };
  return { api, fs, dirs, calls };
}

// session.json as the page reads it back: whole, its parts read from the
// parts folder beside it.
let store = null;
async function storedSession(host) {
  if (!store) store = (await import('../../ui/session/session-store.js')).OvSessionStore;
  const record = JSON.parse(host.fs.get(WORK + '/session.json'));
  const r = await store.readStoredSession(record, async (name) => {
    if (!host.fs.has(WORK + '/session-data/' + name)) throw new Error('not found: ' + name);
    return host.fs.get(WORK + '/session-data/' + name);
  });
  assert.deepStrictEqual(r.problems, []);
  return r.state;
}

// The files of the work folder, for a new host.
function workFiles(host) {
  return Object.fromEntries([...host.fs].filter(([k]) => k.startsWith(WORK + '/')));
}

function prepare(win) {
  const el = win.document.getElementById('map');
  Object.defineProperty(el, 'clientWidth', { get: () => 1000 });
  Object.defineProperty(el, 'clientHeight', { get: () => 700 });
  win.HTMLCanvasElement.prototype.getContext = function () {
    return new Proxy(
      {},
      {
        get: (t, k) => (k in t ? t[k] : () => {}),
        set: (t, k, v) => {
          t[k] = v;
          return true;
        },
      }
    );
  };
}

// The real page up to the end of its start-up restore.
async function boot(host, storageData, opts = {}) {
  const timers = fakeTimers();
  pageTimers = timers;
  const w = await wholePage({
    timers,
    storageData,
    globals: { console: quiet },
    before: (win) => {
      prepare(win);
      if (host) win.ovdHost = host.api;
      if (opts.before) opts.before(win);
    },
  });
  w.$eval(
    'var __toasts = []; const __paint = setToastSink(function (m, t) { __toasts.push(String(m)); return __paint(m, t); });'
  );
  w.timers = timers;
  w.toasts = () => w.$eval('__toasts.slice()');
  timers.flushFrames();
  timers.advance(0);
  await flush();
  if (opts.wait !== false) {
    for (let i = 0; i < 100 && !w.$eval('ovdRestoreFinished'); i++) {
      timers.advance(1);
      await flush(5);
    }
    assert.ok(w.$eval('ovdRestoreFinished'), 'start-up restore finished');
  }
  return w;
}

async function advance(w, ms) {
  w.timers.advance(ms);
  await flush();
}

// A little of everything, made through the objects' own functions.
function makeObjects(w) {
  w.$eval(`
    createWaypointSet('Поход');
    addWaypoint({ lat: 55.75, lng: 37.61 }, 'Старт', { desc: 'у входа', radius: 45, color: '#112233' });
    addWaypoint({ lat: 55.76, lng: 37.62 }, 'Финиш', { radius: 0 });
    const t = createTrackFromPoints([{ lat: 55.1, lng: 37.1 }, { lat: 55.2, lng: 37.2 }, { lat: 55.3, lng: 37.3 }], 'Трек А', { width: 5 });
    t.pointsData = [{ ele: 100, time: '2024-05-01T10:00:00Z' }, {}, { seg: 1 }];
    createRouteFromPoints([{ lat: 55.75, lng: 37.61 }, { lat: 55.76, lng: 37.62 }], 'Маршрут Б', ['Старт', 'Финиш'],
      { pointRadii: [45, 0], pointWaypointIds: [waypoints[0].wpData.id, null], dashArray: '' });
    document.getElementById('setting-default-radius') && (document.getElementById('setting-default-radius').value = '77');
    document.getElementById('setting-track-width').value = '6';
  `);
}

function summary(w) {
  return plain(
    w.$eval(`({
    sets: waypointSets.map((s) => [s.name, s.waypoints.length]),
    waypoints: waypoints.map((m) => [m.wpData.id, m.wpData.name, m.wpData.lat, m.wpData.lng, m.wpData.desc, m.wpData.radius, m.wpData.color, m._setId]),
    tracks: tracks.map((t) => [t.id, t.name, t.width, t.points.length, t.pointsData.map((d) => d.seg || 0), t.pointsData[0].ele,
      t.line.getLatLngs().map((part) => (Array.isArray(part) ? part.length : 1))]),
    routes: routes.map((r) => [r.id, r.name, r.labels, r.pointRadii, r.pointWaypointIds.map((x) => !!x), r.dashArray]),
    counters: [wpCounter, trackIdCounter, routeIdCounter],
    trackWidth: document.getElementById('setting-track-width').value,
  })`)
  );
}

test('objects made, saved to session.json, restored in a new page from the file alone', async () => {
  const host = fakeHost();
  const w = await boot(host);
  makeObjects(w);
  // The track's line takes its pieces once its point data is set.
  await flush();
  const before = summary(w);
  w.saveState();
  assert.ok(!host.fs.has(WORK + '/session.json'), 'the file waits 8 s after the last edit');
  await advance(w, 8000);
  const text = host.fs.get(WORK + '/session.json');
  assert.ok(text, host.calls.join());
  const saved = await storedSession(host);
  assert.strictEqual(JSON.parse(text).version, 3);
  assert.strictEqual(saved.localStorageCompact, false);
  assert.ok(text.startsWith('{"version":3,'), 'without indentation');
  assert.deepStrictEqual(Object.keys(saved.settings).slice(0, 2), ['defaultRadius', 'colorWpt']);

  const again = await boot(host);
  assert.deepStrictEqual(summary(again), before);
  assert.ok(again.toasts().includes('✓ Сессия восстановлена'));
  // The restore rewrites the local copy at once and the file 500 ms later.
  assert.ok(again.localStorage.getItem('ovd-state'));
  host.fs.delete(WORK + '/session.json');
  await advance(again, 500);
  assert.ok(host.fs.has(WORK + '/session.json'));
});

// Waypoints in sets as the readers and the window make them: a long file's
// set shown, a short one hidden, one without a set, an empty set, defaults
// and own values, one with a time of its own.
function makeManyWaypoints(w, n) {
  const wpts = [];
  for (let i = 0; i < n; i++) {
    wpts.push(
      `<wpt lat="${(55 + i * 1e-5).toFixed(6)}" lon="${(37 + (i % 97) * 1e-4).toFixed(6)}">` +
        (i % 5 ? `<name>КП ${i}</name>` : '') +
        (i % 7 ? '' : '<desc>у опоры</desc>') +
        '</wpt>'
    );
  }
  w.loadGPXFile(gpxDoc(wpts.join('')), 'Длинный.gpx', {});
  w.loadGPXFile(
    gpxDoc(
      '<wpt lat="56.1" lon="38.1"><name>Скрытая 1</name></wpt><wpt lat="56.2" lon="38.2"><name>Скрытая 2</name></wpt>'
    ),
    'Скрытый.gpx',
    {}
  );
  w.$eval(`
    const hidden = activeSetId;
    const own = addWaypoint({ lat: 54.5, lng: 36.5 }, 'Своя', { radius: 45, color: '#112233', createdAt: '2020-01-02T03:04:05Z' });
    own._setId = null;
    waypointSets.forEach((s) => { const i = s.waypoints.indexOf(own); if (i >= 0) s.waypoints.splice(i, 1); });
    toggleSetVisibility(hidden);
    createWaypointSet('Пустой');
    setActiveWaypointSet(waypointSets[0].id);
  `);
}

// (Read out once and compared here: names looked up in a page script are
// looked for among all the page's modules each time.)
function waypointSummary(w) {
  const map = w.$eval('map');
  const waypoints = w.$eval('waypoints');
  const at = new Map(waypoints.map((m, i) => [m, i]));
  return plain({
    sets: w.$eval('waypointSets').map((s) => [s.id, s.name, s.visible, s.waypoints.map((m) => at.get(m))]),
    activeSetId: w.$eval('activeSetId'),
    waypoints: waypoints.map((m) => {
      const d = m.wpData;
      return [
        d.id,
        d.num,
        d.name,
        d.desc,
        d.lat,
        d.lng,
        d.radius,
        d.color,
        d.icon,
        d.createdAt,
        d.updatedAt,
        d.source,
        m._setId,
      ];
    }),
    onMap: waypoints.filter((m) => map.hasLayer(m)).length,
    circlesOnMap: waypoints.filter((m) => m.wpCircle && map.hasLayer(m.wpCircle)).length,
    counters: [w.$eval('wpCounter'), w.$eval("objectValue('waypointSetIdCounter')")],
  });
}

test('a session of many waypoints in sets comes back as it was saved, from its local copy and from the file', async () => {
  const host = fakeHost();
  const w = await boot(host);
  makeManyWaypoints(w, 9000);
  const before = waypointSummary(w);
  assert.strictEqual(before.waypoints.length, 9003);
  assert.deepStrictEqual(
    before.sets.map((s) => [s[1], s[2], s[3].length]),
    [
      ['Длинный', true, 9000],
      ['Скрытый', false, 2],
      ['Пустой', true, 0],
    ]
  );
  assert.strictEqual(before.onMap, 9001, 'the hidden set is off the map');
  w.saveState();
  await advance(w, 8000);
  // The file is made in slices between frames.
  for (let i = 0; i < 400 && !host.fs.has(WORK + '/session.json'); i++) await advance(w, 50);
  const local = JSON.parse(w.localStorage.getItem('ovd-state'));
  assert.strictEqual(local.localStorageCompact, true);
  assert.strictEqual(local.waypoints.length, 9003);
  // The local copy alone, then the file alone (the page's clock starts at 0:
  // the copy gets a time of its own to count as newer than no file).
  local.savedAt = '2024-05-01T10:00:00.000Z';
  const fromLocal = await boot(fakeHost(), { 'ovd-state': JSON.stringify(local) });
  assert.deepStrictEqual(waypointSummary(fromLocal), before);
  const fileHost = fakeHost(workFiles(host));
  const fromFile = await boot(fileHost);
  assert.deepStrictEqual(waypointSummary(fromFile), before);
  // The table shows the active set's rows.
  assert.strictEqual(fromFile.document.querySelector('#wpt-table-body .wpt-row .wpt-name').textContent, 'Точка 1');
  assert.match(fromFile.document.getElementById('wpt-set-select').textContent, /Скрытый \(2\) \[скрыт\]/);
});

test("a long session's local copy made in slices is not written over a copy written at once meanwhile", async () => {
  const w = await boot(fakeHost());
  makeManyWaypoints(w, 9000);
  // Each slice takes one step: the copy is still being made when the page closes.
  w.$eval(
    'var __realNow = performance.now.bind(performance); var __ticks = 0; performance.now = () => (__ticks += 10);'
  );
  try {
    w.saveState({ file: false });
    w.$eval(`addWaypoint({ lat: 50, lng: 30 }, 'Последняя')`);
    w.window.dispatchEvent(new w.window.Event('beforeunload'));
    const atOnce = JSON.parse(w.localStorage.getItem('ovd-state'));
    assert.strictEqual(
      atOnce.waypoints[atOnce.waypoints.length - 1].name,
      'Последняя',
      'the page closing writes the copy at once'
    );
    await flush(200);
    await advance(w, 1000);
  } finally {
    w.$eval('performance.now = __realNow');
  }
  const after = JSON.parse(w.localStorage.getItem('ovd-state'));
  assert.strictEqual(after.waypoints.length, 9004);
  assert.strictEqual(after.waypoints[9003].name, 'Последняя');
});

// The page's frames one by one, 16 ms apart, with a move event of the map in
// each while it `moves`; stops early when `until()` holds. Gives the frames run.
async function frames(w, n, moves, until) {
  const map = w.$eval('map');
  for (let i = 1; i <= n; i++) {
    if (moves) map.fire('move');
    w.timers.advance(16);
    w.timers.flushFrames();
    w.timers.advance(0);
    await new Promise((r) => setImmediate(r));
    if (until && until()) return i;
  }
  return n;
}

// A long session whose saves take one step a slice (the page's clock for
// slices moves 10 ms at each reading), the map still; `fn(w, host)` then.
async function withSlowSaves(fn) {
  const host = fakeHost();
  const w = await boot(host);
  makeManyWaypoints(w, 9000);
  w.$eval(
    'var __realNow = performance.now.bind(performance); var __ticks = 0; performance.now = () => (__ticks += 10);'
  );
  try {
    await fn(w, host, w.$eval('map'));
  } finally {
    w.$eval('performance.now = __realNow');
  }
}

const storedCopy = (w) => w.localStorage.getItem('ovd-state');
const storedCount = (w) => JSON.parse(storedCopy(w)).waypoints.length;

test('a save waits while the map moves and is written once it is still; the file too', async () => {
  await withSlowSaves(async (w, host, map) => {
    const before = storedCopy(w);
    w.saveState({ fileDelay: 0 });
    map.fire('movestart');
    await frames(w, 150, true);
    assert.ok(storedCopy(w) === before, 'nothing is written while the map moves');
    assert.ok(!host.fs.has(WORK + '/session.json'));
    map.fire('moveend');
    const file = () => host.fs.has(WORK + '/session.json');
    await frames(w, 3000, false, () => storedCopy(w) !== before && file());
    assert.strictEqual(storedCount(w), 9003);
    assert.strictEqual((await storedSession(host)).waypoints.length, 9003);
  });
});

test('a save held by a move that goes on is written during it after a few seconds', async () => {
  await withSlowSaves(async (w, host, map) => {
    const before = storedCopy(w);
    w.saveState({ file: false });
    map.fire('movestart');
    // Held for its first seconds, then made a little at each frame.
    await frames(w, 170, true);
    assert.ok(storedCopy(w) === before, 'held for the first seconds');
    const more = await frames(w, 3000, true, () => storedCopy(w) !== before);
    assert.ok(more < 3000, 'written while the map still moves');
    assert.strictEqual(storedCount(w), 9003);
    map.fire('moveend');
  });
});

test('the page closing during a held save writes the current state at once, and the held copy never replaces it', async () => {
  await withSlowSaves(async (w, host, map) => {
    const before = storedCopy(w);
    w.saveState({ file: false });
    // A few slices while still: the held copy has its waypoints collected.
    await frames(w, 20, false);
    map.fire('movestart');
    await frames(w, 30, true);
    w.$eval(`addWaypoint({ lat: 50, lng: 30 }, 'Последняя')`);
    assert.ok(storedCopy(w) === before, 'the copy is held');
    w.window.dispatchEvent(new w.window.Event('beforeunload'));
    const atOnce = storedCopy(w);
    assert.strictEqual(storedCount(w), 9004);
    await frames(w, 100, true);
    map.fire('moveend');
    await frames(w, 400, false);
    assert.ok(storedCopy(w) === atOnce, 'the copy written at once stays');
  });
});
test("a change of the routes saves the local copy at once, a waypoint's waits for the periodic save; loading a state saves at its end only", async () => {
  const host = fakeHost();
  const w = await boot(host);
  const stored = () => JSON.parse(w.localStorage.getItem('ovd-state'));
  const names = (list) => plain(list.map((x) => x.name));
  w.$eval(`createRouteFromPoints([{ lat: 55.75, lng: 37.61 }, { lat: 55.76, lng: 37.62 }], 'Маршрут', ['А', 'Б'])`);
  assert.deepStrictEqual(names(stored().routes), ['Маршрут']);
  // One save for all the changes of one task: the first at once, the rest after it.
  w.$eval(`routes[0].name = 'Другой'; touchRoute(routes[0])`);
  assert.deepStrictEqual(names(stored().routes), ['Маршрут']);
  await flush();
  assert.deepStrictEqual(names(stored().routes), ['Другой']);
  w.$eval(`addWaypoint({ lat: 55.7, lng: 37.6 }, 'Точка')`);
  assert.deepStrictEqual(stored().waypoints, [], 'a waypoint waits');
  await advance(w, 30000);
  assert.deepStrictEqual(names(stored().waypoints), ['Точка']);
  // A state loaded: its clearing and its objects are no saves of their own.
  const state = plain(w.$eval('collectState()'));
  state.routes[0].name = 'Из состояния';
  w.$eval('applyState')(state);
  await flush();
  assert.deepStrictEqual(plain(w.$eval('routes.map((r) => r.name)')), ['Из состояния']);
  assert.deepStrictEqual(names(stored().routes), ['Другой']);
  w.$eval('deleteRoute(routes[0].id)');
  assert.deepStrictEqual(stored().routes, []);
});

test("a track's own change saves the local copy and refreshes its row; a batch of files saves at its end only", async () => {
  const w = await boot(fakeHost());
  const stored = () => JSON.parse(w.localStorage.getItem('ovd-state')).tracks;
  const row = () => w.document.querySelector('#track-list .trk-row');
  w.$eval(
    `createTrackFromPoints([{ lat: 55.75, lng: 37.61 }, { lat: 55.76, lng: 37.62 }, { lat: 55.77, lng: 37.63 }], 'Трек')`
  );
  await flush();
  assert.deepStrictEqual(plain(stored().map((t) => t.name)), ['Трек']);
  // Each edit, and what the saved copy and the window's row show after it.
  const eye = () => row().querySelector('.trk-eye').innerHTML;
  const eyeShown = eye();
  const edits = [
    [
      `renameTrack(tracks[0].id, 'Новое имя')`,
      (t) => t.name === 'Новое имя',
      () => row().querySelector('.trk-name').value === 'Новое имя',
    ],
    [`toggleTrackVisible(tracks[0].id)`, (t) => t.visible === false, () => eye() !== eyeShown],
    [`toggleTrackVisible(tracks[0].id)`, (t) => t.visible !== false, () => eye() === eyeShown],
    [`selectTrackById(tracks[0].id); reverseSelectedTrack()`, (t) => t.points[0].lat === 55.77, null],
    [`undoLastAction()`, (t) => t.points[0].lat === 55.75, null],
    [
      `tracks[0].points.pop(); tracks[0].pointsData.pop(); touchTrack(tracks[0])`,
      (t) => t.points.length === 2,
      () => /^2 точки/.test(row().querySelector('.trk-info').textContent),
    ],
  ];
  for (const [code, saved, shown] of edits) {
    w.$eval(code);
    await flush();
    assert.ok(saved(stored()[0]), code + ': saved ' + JSON.stringify(stored()[0]).slice(0, 300));
    if (shown) assert.ok(shown(), code + ': shown ' + row().outerHTML.slice(0, 400));
  }
  w.$eval('deleteTrackById(tracks[0].id)');
  await flush();
  assert.deepStrictEqual(stored(), []);
  // Files read together: their tracks reach the copy with the batch's own save.
  w.$eval(
    `var __batch = beginFileBatch(2); createTrackFromPoints([{ lat: 55.7, lng: 37.6 }, { lat: 55.71, lng: 37.61 }], 'Из файла')`
  );
  await flush();
  assert.deepStrictEqual(stored(), [], 'nothing saved while the batch reads');
  // Its end waits for frames: they come as the page's time goes on.
  let ended = false;
  w.$eval('endFileBatch(__batch)').then(() => {
    ended = true;
  });
  for (let i = 0; i < 50 && !ended; i++) await advance(w, 100);
  assert.ok(ended, 'the batch ended');
  w.$eval('renameTrack(tracks[0].id, "После")');
  await flush();
  assert.deepStrictEqual(plain(stored().map((t) => t.name)), ['После']);
});

test('nothing is saved before the start-up restore has finished', async () => {
  let open;
  const gate = new Promise((r) => {
    open = r;
  });
  const stored = JSON.stringify({
    version: 1,
    savedAt: '2024-05-01T10:00:00.000Z',
    localStorageCompact: true,
    waypoints: [{ id: 'wp-a', lat: 1, lng: 2, name: 'Старая', num: 1, setId: null }],
  });
  const host = fakeHost({}, { gate });
  const w = await boot(host, { 'ovd-state': stored }, { wait: false });
  // The restore is waiting for the file system; the periodic and unload saves run meanwhile.
  w.saveState();
  w.dispatchEvent(new w.Event('beforeunload'));
  await advance(w, 61000);
  assert.strictEqual(w.localStorage.getItem('ovd-state'), stored);
  assert.ok(!host.calls.includes('save_state_atomic'));
  open();
  for (let i = 0; i < 50 && !w.$eval('ovdRestoreFinished'); i++) await advance(w, 1);
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['Старая']);
  await advance(w, 500);
  assert.strictEqual((await storedSession(host)).waypoints[0].name, 'Старая');
});

test('a newer local copy wins and gets its GPX texts back from the file', async () => {
  const file = {
    version: 1,
    savedAt: '2024-05-01T10:00:00.000Z',
    waypoints: [{ id: 'wp-f', lat: 1, lng: 2, name: 'Из файла', num: 1 }],
    gpxFiles: [{ id: 'gpx-1', name: 'a.gpx', content: '<gpx/>' }],
  };
  const local = {
    version: 1,
    savedAt: '2024-05-01T10:00:01.000Z',
    localStorageCompact: true,
    waypoints: [{ id: 'wp-l', lat: 3, lng: 4, name: 'Из памяти', num: 1 }],
    gpxFiles: [{ id: 'gpx-1', name: 'a.gpx', content: '', contentOmitted: true, contentBytes: 6 }],
  };
  const host = fakeHost({ [WORK + '/session.json']: JSON.stringify(file) });
  const w = await boot(host, { 'ovd-state': JSON.stringify(local) });
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['Из памяти']);
  assert.strictEqual(w.$eval('importedGpxFiles[0].content'), '<gpx/>');
  await advance(w, 500);
  const rewritten = await storedSession(host);
  assert.strictEqual(rewritten.waypoints[0].name, 'Из памяти');
  assert.strictEqual(rewritten.gpxFiles[0].content, '<gpx/>');
});

test('a session.json that is no session of this version is kept in backup before it is overwritten', async () => {
  for (const [text, kind] of [
    ['{"version":1, broken', 'unreadable'],
    ['{"version":4,"waypoints":[]}', 'other-version'],
  ]) {
    const host = fakeHost({ [WORK + '/session.json']: text });
    const w = await boot(host);
    const copies = [...host.fs.keys()].filter((k) => k.startsWith(WORK + '/backup/session-' + kind + '-'));
    assert.strictEqual(copies.length, 1, [...host.fs.keys()].join());
    assert.strictEqual(host.fs.get(copies[0]), text);
    w.addWaypoint({ lat: 1, lng: 1 }, 'новая');
    w.saveState();
    await advance(w, 8000);
    assert.strictEqual((await storedSession(host)).waypoints[0].name, 'новая');
  }
  // The copy cannot be written: the old file stays, and the failure is shown once.
  const broken = '{"version":1, broken';
  const host = fakeHost({ [WORK + '/session.json']: broken }, { writeFails: (p) => p.includes('/backup/') });
  const w = await boot(host);
  w.saveState();
  await advance(w, 8000);
  await advance(w, 60000);
  assert.strictEqual(host.fs.get(WORK + '/session.json'), broken);
  assert.strictEqual(
    w.toasts().filter((t) => t.startsWith('Не удалось сохранить сессию в ' + WORK + '/session.json: ')).length,
    1
  );
});

test('a save that would write session.json as it stands but for its time writes nothing; a change, a move or a failed write before writes it', async () => {
  const opts = { saveFails: 'Не удалось записать временный файл: No space left on device' };
  const host = fakeHost({}, opts);
  const w = await boot(host);
  makeObjects(w);
  const file = WORK + '/session.json';
  const writes = () => host.calls.filter((c) => c === 'wrote ' + file).length;
  const save = async () => {
    w.saveState({ fileDelay: 0 });
    await advance(w, 10);
  };
  await save();
  assert.ok(host.calls.includes('save_state_atomic') && !host.fs.has(file), 'the failed write was tried');
  delete opts.saveFails;
  // The same text again, but the last write failed: it is written.
  await save();
  const first = host.fs.get(file);
  assert.ok(first, 'written once the host writes again');
  const n = writes();
  await save();
  await save();
  assert.strictEqual(writes(), n, 'nothing written while nothing changed');
  assert.strictEqual(host.fs.get(file), first);
  // A change made in place, as the point's window makes it, of a text as
  // long as before.
  w.$eval("waypoints[0].wpData.name = 'Стирт'");
  await save();
  assert.strictEqual(writes(), n + 1);
  assert.strictEqual((await storedSession(host)).waypoints[0].name, 'Стирт');
  await save();
  assert.strictEqual(writes(), n + 1);
  // The map's view is part of the session.
  w.$eval('map.setView([50.5, 30.5], 9, { animate: false })');
  // (A save waits until the map has been still for a moment.)
  await advance(w, 1000);
  await save();
  assert.strictEqual(writes(), n + 2);
  assert.deepStrictEqual(
    plain((await storedSession(host)).map),
    Object.assign(plain(JSON.parse(first).map), { center: { lat: 50.5, lng: 30.5 }, zoom: 9 })
  );
  // A track's points changed in place.
  w.$eval('tracks[0].points[1].lat = 55.4;');
  await save();
  assert.strictEqual(writes(), n + 3);
  assert.strictEqual((await storedSession(host)).tracks[0].points[1].lat, 55.4);
});

test('a failed file save is shown once until a save succeeds again', async () => {
  const host = fakeHost({}, { saveFails: 'Не удалось записать временный файл: No space left on device' });
  const w = await boot(host);
  w.saveState();
  await advance(w, 8000);
  await advance(w, 60000);
  const msg =
    'Не удалось сохранить сессию в ' +
    WORK +
    '/session.json: Не удалось записать временный файл: No space left on device';
  assert.deepStrictEqual(plain(w.toasts().filter((t) => t.startsWith('Не удалось сохранить сессию'))), [msg]);
  // The local copy still holds the edit.
  w.addWaypoint({ lat: 1, lng: 1 }, 'x');
  w.saveState();
  assert.strictEqual(JSON.parse(w.localStorage.getItem('ovd-state')).waypoints[0].name, 'x');
});

const gpxDoc = (body) =>
  `<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">${body}</gpx>`;
// (happy-dom's XML parser does not close empty elements written <x/>.)
const trk = (name, base) =>
  `<trk><name>${name}</name><trkseg><trkpt lat="${base}" lon="37"></trkpt><trkpt lat="${base + 0.1}" lon="37"></trkpt></trkseg></trk>`;

test('GPX files left in the work folder come back when the session holds none of their kind', async () => {
  const host = fakeHost({
    [WORK + '/tracks/Ёлка.gpx']: gpxDoc(trk('Ёлка', 55)),
    [WORK + '/tracks/Арбат.GPX']: gpxDoc(trk('Арбат', 56)),
    [WORK + '/tracks/broken.gpx']: '<gpx><trk>',
    [WORK + '/tracks/notes.txt']: 'x',
    [WORK + '/routes/r.gpx']: gpxDoc(
      '<rte><name>R</name><rtept lat="1" lon="1"></rtept><rtept lat="2" lon="2"></rtept></rte>'
    ),
  });
  host.dirs.add(WORK + '/tracks');
  host.dirs.add(WORK + '/routes');
  const stored = JSON.stringify({
    version: 1,
    savedAt: '2024-05-01T10:00:00.000Z',
    localStorageCompact: true,
    routes: [
      {
        id: 1,
        name: 'Есть',
        points: [
          { lat: 1, lng: 1 },
          { lat: 2, lng: 2 },
        ],
        labels: [],
      },
    ],
  });
  const w = await boot(host, { 'ovd-state': stored });
  assert.deepStrictEqual(plain(w.$eval('tracks.map((t) => t.name)')), ['Арбат', 'Ёлка']);
  assert.deepStrictEqual(plain(w.$eval('routes.map((r) => r.name)')), ['Есть']);
  assert.ok(w.toasts().includes('✓ Восстановлены данные из файлов: 2'), w.toasts().join(' | '));
  assert.strictEqual(w.$eval('startupStateHadUserData()'), true);
});

test('opening a GPX file through the files window, the registry list and saving it again', async () => {
  const file = DOCS + '/in/Поход.gpx';
  const text = gpxDoc(
    '<wpt lat="55.5" lon="37.5"><name>&lt;img src=x onerror=alert(1)&gt;</name></wpt>' + trk('T', 55)
  );
  const host = fakeHost({ [file]: text }, { openAnswer: [file], saveAnswer: DOCS + '/out/ovd-export.gpx' });
  const w = await boot(host);
  w.openModal('modal-files');
  const loadBtn = Array.from(w.document.querySelectorAll('#modal-files button')).find(
    (b) => b.textContent === 'GPX файл'
  );
  loadBtn.click();
  await flush();
  assert.deepStrictEqual(
    plain(w.$eval('[waypoints.length, tracks.length, importedGpxFiles.length, loadedSourceFiles.length]')),
    [1, 1, 1, 1]
  );
  assert.ok(w.toasts().includes('✓ GPX: 1 точка, 1 трек, 0 маршрутов — Поход.gpx'), w.toasts().join(' | '));
  assert.strictEqual(w.localStorage.getItem('ovd-last-open-dir'), DOCS + '/in');
  const list = w.document.getElementById('loaded-files-list');
  assert.strictEqual(list.querySelector('img'), null);
  assert.match(list.textContent, /Поход\.gpx.*GPX.*1 точка · 1 трек · \/home\/u\/Documents\/in\/Поход\.gpx/);

  w.showSaveGPXDialog();
  assert.match(
    w.document.getElementById('save-gpx-summary').textContent,
    /^Будет записано: 1 точка, 1 трек, 0 маршрутов$/
  );
  w.document.querySelector('#save-gpx-list input[data-kind="track"]').click();
  assert.match(w.document.getElementById('save-gpx-summary').textContent, /1 точка, 0 треков/);
  await w.saveSelectedGPX();
  const out = host.fs.get(DOCS + '/out/ovd-export.gpx');
  assert.ok(out && out.includes('<name>&lt;img src=x onerror=alert(1)&gt;</name>') && !out.includes('<trk>'), out);
  assert.ok(w.toasts().includes('✓ Сохранено и проверено: ovd-export.gpx'));
  await flush();
  const phases = host.fs
    .get(WORK + '/export.log')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l).phase);
  assert.deepStrictEqual(phases, ['validate', 'dialog_pending', 'write', 'success']);

  w.$eval('waypoints.length = 0; waypointSets.length = 0; tracks.length = 0; routes.length = 0;');
  w.showSaveGPXDialog();
  assert.strictEqual(w.toasts().at(-1), 'Нет данных для сохранения');
});

// A device's GPX and the files gpsbabel writes from it, opened and saved
// again through the save window (all three kinds) and the waypoint window:
// gpsbabel reads from each saved file what it reads from the file opened,
// and the program reads its own objects back as they were.
test("a device's GPX and gpsbabel's, opened and saved again, keep every field", async () => {
  const fsys = require('node:fs');
  const path = require('node:path');
  const { tmpDir, gpsbabel, xmldom } = require('./lib/files_support');
  const dir = tmpDir();
  const device = path.join(__dirname, '../support/gpx/device.gpx');
  const sources = [['device.gpx', device]];
  for (const opts of ['gpxver=1.1', 'gpxver=1.0', 'gpxver=1.1,garminextensions']) {
    const out = path.join(dir, 'babel-' + opts.replace(/\W+/g, '-') + '.gpx');
    gpsbabel(['-w', '-r', '-t', '-i', 'gpx', '-f', device, '-o', 'gpx,' + opts, '-F', out]);
    sources.push([path.basename(out), out]);
  }
  // gpsbabel's reading of a file: the fields GPX gives a waypoint, a track
  // point and a route point (positions to our file's six decimals).
  const view = (file) => {
    const out = path.join(dir, path.basename(file) + '.view.gpx');
    gpsbabel(['-w', '-r', '-t', '-i', 'gpx', '-f', file, '-o', 'gpx,gpxver=1.1', '-F', out]);
    const doc = new xmldom.DOMParser().parseFromString(fsys.readFileSync(out, 'utf8'), 'application/xml');
    const pt = (el) => {
      const o = { lat: Number(el.getAttribute('lat')).toFixed(6), lon: Number(el.getAttribute('lon')).toFixed(6) };
      for (const n of Array.from(el.childNodes))
        if (['ele', 'time', 'name', 'desc', 'sym'].includes(n.localName)) o[n.localName] = n.textContent;
      return o;
    };
    const all = (el, name) => Array.from(el.getElementsByTagName(name));
    return {
      waypoints: all(doc, 'wpt').map(pt),
      tracks: all(doc, 'trk').map((t) => all(t, 'trkseg').map((g) => all(g, 'trkpt').map(pt))),
      routes: all(doc, 'rte').map((r) => all(r, 'rtept').map(pt)),
    };
  };
  const objects = `({
    waypoints: waypoints.map((m) => { const d = m.wpData; return [d.name, d.desc, d.icon, d.color, d.radius, d.ele, d.time, d.lat.toFixed(6), d.lng.toFixed(6)]; }),
    tracks: tracks.map((t) => [t.name, t.color, t.points.map((p, i) => [p.lat.toFixed(6), p.lng.toFixed(6), t.pointsData[i].ele, t.pointsData[i].time, t.pointsData[i].seg || 0])]),
    routes: routes.map((r) => [r.name, r.labels, r.pointRadii, r.points.map((p) => [p.lat.toFixed(6), p.lng.toFixed(6), p.gpx])]),
  })`;
  for (const [name, file] of sources) {
    const saved = DOCS + '/out/' + name;
    const host = fakeHost({}, { saveAnswer: saved });
    const w = await boot(host);
    w.loadGPXFile(fsys.readFileSync(file, 'utf8'), name, {});
    const first = plain(w.$eval(objects));
    assert.strictEqual(first.waypoints[0][2], '⛺', name + ': the marker shows the emoji');
    w.showSaveGPXDialog();
    await w.saveSelectedGPX();
    assert.ok(host.fs.has(saved), name + ': ' + w.toasts().join(' | '));
    const mine = path.join(dir, 'saved-' + name);
    fsys.writeFileSync(mine, host.fs.get(saved));
    const wptsOnly = path.join(dir, 'wpts-' + name);
    fsys.writeFileSync(wptsOnly, w.$eval('OvGpxFormat.buildWaypointsDocument(waypoints.map((m) => m.wpData))'));
    const theirs = view(file);
    assert.deepStrictEqual(view(mine), theirs, name);
    assert.deepStrictEqual(view(wptsOnly).waypoints, theirs.waypoints, name + ' (the waypoint file)');
    assert.match(
      host.fs.get(saved),
      /<wpt [^>]*><ele>152\.38<\/ele><time>2024-06-01T06:12:40Z<\/time><name>/,
      name + ": in the schema's order"
    );
    // Read again by the program itself: the same objects, colour and radius too.
    w.$eval('waypoints.length = 0; waypointSets.length = 0; tracks.length = 0; routes.length = 0;');
    w.loadGPXFile(host.fs.get(saved), 'again.gpx', {});
    assert.deepStrictEqual(plain(w.$eval(objects)), first, name + ' read again');
  }
});

// A chosen file the host cannot read: the user is told in Russian (the
// engine's English stays in the log), nothing says "✓", and no other picker
// opens in its place.
test('a chosen file that cannot be read is said so, with no other picker and no success', async () => {
  const lost = DOCS + '/in/пропал.gpx';
  const host = fakeHost({}, { openAnswer: [lost], stat: { [lost]: { size: 10, isFile: true, isDirectory: false } } });
  const w = await boot(host);
  const warned = [];
  w.$eval('console').warn = (...a) => warned.push(a.map(String).join(' '));
  w.openModal('modal-files');
  Array.from(w.document.querySelectorAll('#modal-files button'))
    .find((b) => b.textContent === 'GPX файл')
    .click();
  await flush();
  assert.strictEqual(w.toasts().at(-1), 'Файл пропал.gpx не загружен: файл не удалось прочитать');
  assert.ok(!w.toasts().some((t) => t.startsWith('✓')), w.toasts().join(' | '));
  assert.strictEqual(w.document.querySelector('input[type=file]'), null);
  assert.ok(
    warned.some((l) => l.includes('not found: ' + lost)),
    warned.join('\n')
  );
});

test('object windows dispatch by extension; drops on the map by extension', async () => {
  const host = fakeHost(
    { [DOCS + '/t.PLT']: '0,2,255,Тр,1,0,2,8421376\n55.1,37.1,0\n55.2,37.2,0', [DOCS + '/x.kml']: '' },
    { openAnswer: [DOCS + '/t.PLT', DOCS + '/x.kml'] }
  );
  const w = await boot(host);
  w.openFileFor('tracks');
  await flush();
  assert.deepStrictEqual(plain(w.$eval('tracks.map((t) => t.name)')), ['Тр']);
  assert.ok(w.toasts().includes('⚠ Формат файла не поддерживается: x.kml'));
  assert.strictEqual(w.$eval('loadedSourceFiles[0].format'), 'plt');

  const map = w.document.getElementById('map');
  const drop = (files) => {
    const e = new w.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: { types: ['Files'], files } });
    map.dispatchEvent(e);
  };
  drop([new w.File(['x'], 'a.kml'), new w.File([gpxDoc('<wpt lat="1" lon="2"><name>D</name></wpt>')], 'd.gpx')]);
  await flush();
  assert.ok(w.toasts().includes('Формат не поддерживается: .kml'));
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['D']);
});

test("a file manager drop (text/uri-list) reads each local file through the host with the open dialog's checks", async () => {
  const host = fakeHost(
    { [DOCS + '/мой трек.gpx']: gpxDoc('<wpt lat="1" lon="2"><name>U</name></wpt>'), [DOCS + '/a.kml']: '' },
    {
      stat: {
        [DOCS + '/big.rte']: { size: 9 * 1024 * 1024, isFile: true },
        [DOCS + '/dir.gpx']: { size: 0, isFile: false },
      },
    }
  );
  const w = await boot(host);
  const map = w.document.getElementById('map');
  const over = new w.Event('dragover', { bubbles: true, cancelable: true });
  Object.defineProperty(over, 'dataTransfer', { value: { types: ['text/uri-list'] } });
  map.dispatchEvent(over);
  assert.strictEqual(over.defaultPrevented, true, 'the drop is accepted');
  const list = [
    '# dropped',
    'file:///home/u/Documents/%D0%BC%D0%BE%D0%B9%20%D1%82%D1%80%D0%B5%D0%BA.gpx',
    'https://example.org/x.gpx',
    'file:///home/u/Documents/big.rte',
    'file:///home/u/Documents/dir.gpx',
    'file:///home/u/Documents/a.kml',
  ].join('\r\n');
  const e = new w.Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', {
    value: { types: ['text/uri-list'], files: [], getData: (t) => (t === 'text/uri-list' ? list : '') },
  });
  map.dispatchEvent(e);
  await flush();
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['U']);
  assert.strictEqual(w.$eval('loadedSourceFiles[0].path'), DOCS + '/мой трек.gpx');
  const t = w.toasts();
  assert.ok(
    t.includes('Файл big.rte не загружен: файл больше 8 МБ (9.0 МБ) — для файла .rte это слишком много'),
    t.join('|')
  );
  assert.ok(t.includes('Файл dir.gpx не загружен: это не обычный файл'));
  assert.ok(t.includes('Формат не поддерживается: .kml'));
  assert.ok(!host.calls.includes('read ' + DOCS + '/big.rte'), 'a refused file is not read');
});

test('a drop whose addresses the view keeps from the page takes the paths the host offered', async () => {
  const listeners = {};
  const host = fakeHost(
    {
      [DOCS + '/o.gpx']: gpxDoc('<wpt lat="1" lon="2"><name>O</name></wpt>'),
      [DOCS + '/p.gpx']: gpxDoc('<wpt lat="3" lon="4"><name>P</name></wpt>'),
    },
    { listeners }
  );
  const w = await boot(host);
  const map = w.document.getElementById('map');
  const drop = (types) => {
    const e = new w.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: { types, files: [], getData: () => '' } });
    map.dispatchEvent(e);
  };
  assert.strictEqual(typeof listeners['files-offered'], 'function', 'the page listens for offered files');
  listeners['files-offered']({ payload: { paths: [DOCS + '/o.gpx'] } });
  drop(['text/uri-list', 'text/html']);
  await flush();
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['O']);
  // An offer is used once: a second drop without a new offer reads nothing.
  drop(['text/uri-list']);
  await flush();
  assert.strictEqual(w.$eval('waypoints.length'), 1);
  // The host had to drop this drag's offer: the drop says so.
  assert.strictEqual(typeof listeners['ovd-events-lost'], 'function', 'the page listens for lost events');
  listeners['ovd-events-lost']({
    payload: { lost: 3, events: { 'files-offered': 1, 'offline-download-progress': 2 } },
  });
  drop(['text/uri-list']);
  await flush();
  assert.strictEqual(w.toasts().at(-1), '⚠ Перетащенные файлы не дошли до программы — перетащите их ещё раз');
  // An offer lost in a batch that brought a newer one: the newer is read.
  listeners['files-offered']({ payload: { paths: [DOCS + '/p.gpx'] } });
  listeners['ovd-events-lost']({ payload: { lost: 1, events: { 'files-offered': 1 } } });
  drop(['text/uri-list']);
  await flush();
  assert.strictEqual(w.$eval('waypoints.length'), 2);
});

test('the same file opened again asks first; a whole GPX brings forward one window', async () => {
  const doc = gpxDoc('<wpt lat="1" lon="2"><name>W</name></wpt>' + trk('T', 1));
  const host = fakeHost({ [DOCS + '/a.gpx']: doc }, { openAnswer: [DOCS + '/a.gpx'] });
  const w = await boot(host);
  const open = (id) => w.document.getElementById(id).classList.contains('open');
  w.openFileFor('waypoints');
  await flush();
  assert.deepStrictEqual([open('modal-wpts'), open('modal-tracks'), open('modal-routes')], [false, true, false]);
  assert.strictEqual(w.$eval('tracks.length'), 1);
  const count = () => w.$eval('[waypoints.length, tracks.length]');
  for (const [answer, want] of [
    ['dlg-cancel', [1, 1]],
    ['modal-dialog-ok', [2, 2]],
  ]) {
    w.openFileFor('waypoints');
    await flush();
    assert.ok(open('modal-dialog'), 'the question is shown');
    assert.strictEqual(
      w.document.getElementById('modal-dialog-message').textContent,
      'Файл «a.gpx» уже открыт. Загрузить его ещё раз? Его точки, треки и маршруты появятся на карте второй раз.'
    );
    if (answer === 'dlg-cancel') w.dialogCancel();
    else w.document.getElementById(answer).click();
    await flush();
    assert.deepStrictEqual(plain(count()), want, answer);
  }
  // Once its objects are gone from the map, the file is read again without a question.
  w.$eval(
    'for (const m of waypoints.slice()) detachWaypoint(m); for (const t of tracks.slice()) removeTrackObject(t);'
  );
  w.openFileFor('waypoints');
  await flush();
  assert.ok(!open('modal-dialog'), 'no question');
  assert.deepStrictEqual(plain(count()), [1, 1]);
});

// Several files chosen at once: each file's objects as one file by itself
// would make them (names, colours, sets, the registry), the progress told,
// one window, one message and one undo step that takes back the waypoints
// of every file; a file that cannot be read is said and the others load.
test('files chosen together load as one batch with its progress, one message and one undo step', async () => {
  const files = {};
  const paths = [];
  for (let i = 1; i <= 3; i++) {
    const p = DOCS + '/season/day' + i + '.gpx';
    files[p] = gpxDoc(
      '<wpt lat="55.' + i + '" lon="37.' + i + '"><name>Стоянка ' + i + '</name></wpt>' + trk('День ' + i, 50 + i)
    );
    paths.push(p);
  }
  paths.splice(2, 0, DOCS + '/season/missing.gpx');
  const alone = await boot(fakeHost(files, { openAnswer: [paths[0]] }));
  alone.openFileFor('waypoints');
  await flush();
  const one = plain(
    alone.$eval(
      '[tracks[0].name, tracks[0].color, waypointSets.map((s) => s.name), document.getElementById("btn-undo").title]'
    )
  );

  const host = fakeHost(files, { openAnswer: paths });
  const w = await boot(host);
  w.openFileFor('waypoints');
  await flush(80);
  const got = plain(
    w.$eval(`({
    tracks: tracks.map((t) => [t.name, t.color, t.points.length]),
    sets: waypointSets.map((s) => [s.name, s.waypoints.length]),
    files: loadedSourceFiles.map((e) => e.name),
    rows: document.querySelectorAll('#track-list .trk-row').length,
    listed: document.getElementById('loaded-files-list').textContent,
    undo: document.getElementById('btn-undo').title,
    open: ['modal-tracks', 'modal-wpts'].map((id) => document.getElementById(id).classList.contains('open')),
  })`)
  );
  assert.deepStrictEqual(
    got.tracks.map((t) => t[0]),
    ['День 1', 'День 2', 'День 3']
  );
  assert.strictEqual(got.tracks[0][1], one[1], 'the first track has the colour it has opened alone');
  assert.deepStrictEqual(got.sets.slice(-3), [
    ['day1', 1],
    ['day2', 1],
    ['day3', 1],
  ]);
  assert.deepStrictEqual(got.files, ['day1.gpx', 'day2.gpx', 'day3.gpx']);
  assert.strictEqual(got.rows, 3);
  assert.match(got.listed, /day1\.gpx.*day2\.gpx.*day3\.gpx/);
  assert.strictEqual(got.undo, 'Отменить: добавление точек (3) (Ctrl+Z)');
  assert.deepStrictEqual(got.open, [true, false]);
  const toasts = w.toasts();
  for (const n of [0, 1, 2, 3, 4]) assert.ok(toasts.includes('Загрузка файлов: ' + n + ' из 4…'), toasts.join(' | '));
  assert.ok(
    toasts.some((t) => t.startsWith('Файл missing.gpx не загружен')),
    toasts.join(' | ')
  );
  assert.strictEqual(toasts.at(-1), '✓ Загружено 3 файла: 3 точки, 3 трека, 0 маршрутов');
  assert.ok(!toasts.some((t) => t.startsWith('✓ GPX:')), 'no message of its own for each file');
  assert.strictEqual(one[3], 'Отменить: добавление точек (1) (Ctrl+Z)');
  w.document.getElementById('btn-undo').click();
  assert.strictEqual(w.$eval('waypoints.length'), 0);
  assert.strictEqual(w.document.getElementById('btn-undo').title, 'Нечего отменять');
});

// A worker of the page as the engine runs one: its messages cloned both
// ways, its answers in a later task; it reads as the program's worker does
// (gpx-reader-model.js).
function fakeReaderWorkers() {
  const made = [];
  const model = import('../../ui/files/gpx-reader-model.js');
  class FakeWorker {
    constructor(url, options) {
      this.url = url;
      this.options = options;
      this.posted = 0;
      made.push(this);
    }
    postMessage(message) {
      const { id, bytes } = structuredClone(message);
      this.posted++;
      model.then(({ readGpxForLoad }) =>
        setImmediate(() => {
          const text = new TextDecoder().decode(bytes);
          this.onmessage({ data: structuredClone({ id, text, parsed: readGpxForLoad(text).parsed }) });
        })
      );
    }
    terminate() {}
  }
  return { FakeWorker, made };
}

// Files read by the worker make the objects the page's own reading makes:
// a long track's store, a short track's points, sets, the registry, the
// list, the undo step; a file it leaves to the page is read there.
test("files chosen together and read by the reader's worker load as the page's own reading loads them", async () => {
  const long = [];
  for (let i = 0; i < 2100; i++)
    long.push(
      `<trkpt lat="${(55 + i * 1e-4).toFixed(5)}" lon="37.5"><ele>${i % 9}</ele><time>2024-05-01T06:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}Z</time></trkpt>`
    );
  const files = {
    [DOCS + '/w/long.gpx']: gpxDoc(
      `<wpt lat="55.2" lon="37.2"><name>Стоянка</name></wpt><trk><name>Долгий</name><trkseg>${long.join('')}</trkseg></trk>`
    ),
    [DOCS + '/w/short.gpx']: gpxDoc(trk('Короткий', 56)),
    [DOCS + '/w/doctype.gpx']:
      '<?xml version="1.0"?><!DOCTYPE gpx><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">' +
      trk('Старый', 57) +
      '</gpx>',
  };
  const paths = Object.keys(files);
  const load = async (withWorker) => {
    const workers = fakeReaderWorkers();
    const w = await boot(fakeHost(files, { openAnswer: paths }), undefined, {
      before: (win) => {
        win.Worker = withWorker ? workers.FakeWorker : undefined;
      },
    });
    w.openFileFor('waypoints');
    for (let i = 0; i < 40 && !/^✓ Загружено/.test(w.toasts().at(-1)); i++) await flush(20);
    const got = plain(
      w.$eval(`({
        tracks: tracks.map((t) => [t.name, t.color, t.store ? t.store.n : t.points.length, t.store ? Array.from(t.store.lat) : null, t.store ? Array.from(t.store.time) : null]),
        sets: waypointSets.map((s) => [s.name, s.waypoints.length]),
        files: loadedSourceFiles.map((e) => e.name),
        gpx: importedGpxFiles.map((g) => g.content.length),
        rows: document.querySelectorAll('#track-list .trk-row').length,
        undo: document.getElementById('btn-undo').title,
      })`)
    );
    return { got, last: w.toasts().at(-1), made: workers.made };
  };
  const own = await load(false);
  const off = await load(true);
  assert.deepStrictEqual(off.got, own.got);
  assert.strictEqual(off.last, own.last);
  assert.match(own.last, /^✓ Загружено 3 файла: 1 точка, 3 трека/);
  assert.ok(own.got.tracks[0][3], 'the long track has its store');
  assert.deepStrictEqual(
    off.made.map((m) => [m.url, m.options.type, m.posted]),
    [['/files/gpx-reader-worker.js', 'module', 3]],
    'one worker read every file'
  );
});

test('a chosen file is named as being read, and that notice is painted before the reading starts', async () => {
  const doc = gpxDoc(trk('T', 3));
  const host = fakeHost({ [DOCS + '/big.gpx']: doc }, { openAnswer: [DOCS + '/big.gpx'] });
  const w = await boot(host);
  const turns = async () => {
    for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
  };
  const saved = pageTimers;
  pageTimers = null; // only this test's own steps run frames now
  try {
    w.openFileFor('tracks');
    await turns();
    assert.strictEqual(w.toasts().at(-1), 'Чтение файла big.gpx…');
    assert.ok(!host.calls.includes('read ' + DOCS + '/big.gpx'), 'not read before a frame');
    w.timers.flushFrames();
    w.timers.advance(0);
    await turns();
    assert.ok(host.calls.includes('read ' + DOCS + '/big.gpx'), 'read after the frame');
    assert.strictEqual(w.$eval('tracks.length'), 1);
    assert.match(w.toasts().at(-1), /^✓ Загружено 1 /);
  } finally {
    pageTimers = saved;
  }
});

test('the save-format menu of an object window', async () => {
  const host = fakeHost({}, { saveAnswer: DOCS + '/w.wpt' });
  const w = await boot(host);
  w.addWaypoint({ lat: 55.1, lng: 37.1 }, 'A');
  const btn = w.document.querySelector('#wpts-footer [data-files-save]');
  assert.ok(btn && w.document.querySelector('#wpts-footer [data-files-load]'));
  btn.click();
  const menu = w.document.getElementById('save-menu');
  const items = () => Array.from(menu.querySelectorAll('.save-menu-item'));
  assert.strictEqual(menu.hidden, false);
  assert.deepStrictEqual(
    items().map((i) => i.textContent),
    ['в .gpx', 'в .wpt']
  );
  await flush(5);
  assert.strictEqual(w.document.activeElement, items()[0]);
  const key = (k) => menu.dispatchEvent(new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  key('ArrowDown');
  assert.strictEqual(w.document.activeElement, items()[1]);
  key('ArrowDown');
  assert.strictEqual(w.document.activeElement, items()[0]);
  key('ArrowUp');
  assert.strictEqual(w.document.activeElement, items()[1]);
  key('Escape');
  assert.strictEqual(menu.hidden, true);
  assert.strictEqual(w.document.activeElement, btn);
  btn.click();
  btn.click();
  assert.strictEqual(menu.hidden, true, 'a second click closes it');
  btn.click();
  items()[1].click();
  assert.strictEqual(menu.hidden, true);
  for (let i = 0; i < 20 && !host.fs.has(DOCS + '/w.wpt'); i++) await flush(5);
  assert.match(host.fs.get(DOCS + '/w.wpt'), /^\uFEFFOziExplorer Waypoint File Version 1\.1\r\n/);
});

test('OziExplorer files through the page: sets, route bindings, old track times', async () => {
  process.env.TZ = 'Europe/Berlin';
  const w = await boot(fakeHost());
  w.loadWPT(
    'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n1,КП-1,55.500000,37.500000,1,1,0,0,255,,0,0,,25,-777,,,,,,\r\n',
    '.wpt'
  );
  assert.deepStrictEqual(plain(w.$eval('waypointSets.map((s) => s.name)')), ['Импорт']);
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => [m.wpData.name, m.wpData.color, m.wpData.radius])')), [
    ['КП-1', '#ff0000', 25],
  ]);
  // A route point 10 m from the waypoint with its label binds to it and takes its radius.
  w.loadRTE('x\r\nR,0,Гонка,,255\r\nW,0,1,1,кп-1,55.500090,37.500000\r\nW,0,2,2,,56.0,38.0\r\n', 'r.rte', {
    path: '/r.rte',
  });
  const r = plain(
    w.$eval(
      '[routes[0].name, routes[0].labels, routes[0].pointRadii, routes[0].pointWaypointIds[0] === waypoints[0].wpData.id, routes[0].pointWaypointIds[1]]'
    )
  );
  assert.deepStrictEqual(r, ['Гонка', ['кп-1', 'КП2'], [25, 0], true, null]);
  assert.ok(w.toasts().includes('✓ Загружено 1 маршрут из r.rte'));

  const state = {
    version: 1,
    savedAt: '2024-05-01T10:00:00.000Z',
    tracks: [
      {
        id: 4,
        name: 'old',
        points: [
          { lat: 55, lng: 37 },
          { lat: 55.1, lng: 37.1 },
          { lat: 0, lng: 0 },
        ],
        pointsData: [{ time: '2024-07-01T12:00:00Z' }, { time: '2024-07-01T12:00:05.700Z' }, {}],
      },
    ],
    loadedSourceFiles: [{ id: 'src-1', name: 'old.plt', format: 'plt', entityIds: { tracks: ['4'] } }],
    counters: { trackIdCounter: 9 },
  };
  w.applyState(state);
  assert.deepStrictEqual(plain(w.$eval('tracks[0].pointsData.map((d) => d.time)')), [
    '2024-07-01T12:00:00+02:00',
    '2024-07-01T12:00:06+02:00',
  ]);
  assert.deepStrictEqual(
    plain(w.$eval('[tracks.length, tracks[0].id, trackIdCounter, waypoints.length, routes.length]')),
    [1, 4, 9, 0, 0]
  );
});

// A failure while an OziExplorer file's objects are being made reaches the
// user as the reading's error, never as its success.
test('an OziExplorer file whose load fails midway is said so, with no "✓ Загружено"', async () => {
  const host = fakeHost(
    { [DOCS + '/t.plt']: '0,2,255,Тр,1,0,2,8421376\n55.1,37.1,0\n55.2,37.2,0' },
    { openAnswer: [DOCS + '/t.plt'] }
  );
  const w = await boot(host);
  const errors = [];
  w.$eval('console').error = (...a) => errors.push(a.map(String).join(' '));
  const list = w.document.getElementById('loaded-files-list');
  Object.defineProperty(list, 'innerHTML', {
    set() {
      throw new Error('список файлов недоступен');
    },
  });
  w.openFileFor('tracks');
  await flush();
  assert.ok(!w.toasts().some((t) => t.startsWith('✓')), w.toasts().join(' | '));
  assert.ok(
    w.toasts().some((t) => t.startsWith('Ошибка чтения файла t.plt') && t.includes('список файлов недоступен')),
    w.toasts().join(' | ')
  );
  assert.ok(
    errors.some((l) => l.includes('список файлов недоступен')),
    errors.join('\n')
  );
});

// The line of a loaded track is made with its point data: in its pieces
// from the start, with no later redraw to put them right; and the view is
// fitted to the whole track, its far corners included.
test('a track file with a break is drawn in its pieces at once and the view takes in the whole track', async () => {
  const w = await boot(fakeHost());
  const gpx =
    '<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Разрыв</name>' +
    '<trkseg><trkpt lat="55.70" lon="37.50"/><trkpt lat="55.72" lon="37.52"/><trkpt lat="55.74" lon="37.51"/></trkseg>' +
    '<trkseg><trkpt lat="55.60" lon="37.80"/><trkpt lat="55.62" lon="37.83"/></trkseg></trk></gpx>';
  const plt =
    'OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n0,2,255,Разрыв PLT,0,0,2,8421376\r\n5\r\n' +
    '56.10,38.10,0,0,0,,\r\n56.12,38.14,0,0,0,,\r\n56.13,38.12,1,0,0,,\r\n56.15,38.20,0,0,0,,\r\n55.95,38.05,0,0,0,,\r\n';
  for (const [load, pieces] of [
    [() => w.loadGPXFile(gpx, 'r.gpx', {}), [3, 2]],
    [() => w.loadPLT(plt, 'r.plt', {}), [2, 3]],
  ]) {
    load();
    // Read before anything else runs: no microtask, frame or timer between.
    const got = plain(
      w.$eval(`(() => {
      const t = tracks[tracks.length - 1];
      const ll = t.line.getLatLngs();
      const b = map.getBounds();
      return { pieces: ll.map((p) => p.length), seg: t.pointsData.map((d) => d.seg || 0), onMap: map.hasLayer(t.line),
        inView: t.points.every((p) => b.contains(p)) };
    })()`)
    );
    assert.deepStrictEqual(got.pieces, pieces);
    assert.deepStrictEqual(got.seg, pieces[0] === 3 ? [0, 0, 0, 1, 0] : [0, 0, 1, 0, 0]);
    assert.ok(got.onMap && got.inView, JSON.stringify(got));
  }
});

test('hostile files through the page: refused or bounded, with the reason, and the page goes on', async () => {
  let dtd = '<!ENTITY a0 "xxxxxxxxxx">';
  for (let i = 1; i < 9; i++) dtd += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
  const bomb = `<?xml version="1.0"?><!DOCTYPE gpx [${dtd}]><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="1" lon="2"><name>&a8;</name></wpt></gpx>`;
  const head = 'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n';
  const MB = 1024 * 1024;
  const rows = [
    // file, its text (or stat), the toast, nothing read from it
    [
      'bomb.gpx',
      bomb,
      'Ошибка чтения GPX: файл объявляет XML-сущности (<!ENTITY>), такие файлы не читаются — bomb.gpx',
      false,
    ],
    [
      'line.plt',
      { size: 200 * MB, isFile: true },
      'Файл line.plt не загружен: файл больше 64 МБ (200.0 МБ) — для файла .plt это слишком много',
      true,
    ],
    [
      'big.gpx',
      { size: 129 * MB, isFile: true },
      'Файл big.gpx не загружен: файл больше 128 МБ (129.0 МБ) — для GPX это слишком много',
      true,
    ],
    ['fifo.wpt', { size: 0, isFile: false }, 'Файл fifo.wpt не загружен: это не обычный файл', true],
    [
      'bad.wpt',
      head + '1,A,55.1,37.1\r\nмусор\r\n2,Камень 5",55.2,37.2\r\n3,B,91,0',
      '✓ Загружено 2 точки из bad.wpt · не прочитано строк: 2 (№ 6, 8)',
      false,
    ],
  ];
  const files = {};
  const stat = {};
  for (const [name, body] of rows) {
    if (typeof body === 'string') files[DOCS + '/' + name] = body;
    else stat[DOCS + '/' + name] = body;
  }
  const host = fakeHost(files, { stat });
  const w = await boot(host);
  const dispatch = (t, n, m) => w.$eval('dropReader')(n.split('.').pop())(t, n, m);
  for (const [name, , toast, unread] of rows) {
    await Promise.all([w.ovdLoadPath(DOCS + '/' + name, dispatch), flush()]);
    assert.strictEqual(w.toasts().at(-1), toast, name);
    assert.strictEqual(host.calls.includes('read ' + DOCS + '/' + name), !unread, name);
  }
  assert.deepStrictEqual(plain(w.$eval('waypoints.map((m) => m.wpData.name)')), ['A', 'Камень 5"']);
  // A dropped file over its cap is refused by its size, unread.
  const map = w.document.getElementById('map');
  const big = new w.File(['x'], 'huge.rte');
  Object.defineProperty(big, 'size', { value: 9 * MB });
  Object.defineProperty(big, 'arrayBuffer', {
    value: () => {
      throw new Error('read');
    },
  });
  const e = new w.Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: { types: ['Files'], files: [big] } });
  map.dispatchEvent(e);
  await flush();
  assert.strictEqual(
    w.toasts().at(-1),
    'Файл huge.rte не загружен: файл больше 8 МБ (9.0 МБ) — для файла .rte это слишком много'
  );
});

test("the window's close button: the session is written first and the window closed then; a failed save keeps it open and says so", async () => {
  const listeners = {};
  const asked = [];
  const opts = {
    listeners,
    window: {
      holdClose: async (v) => {
        asked.push('hold ' + v);
      },
      close: async () => {
        asked.push('close');
      },
    },
  };
  const host = fakeHost({}, opts);
  const w = await boot(host);
  await flush();
  assert.deepStrictEqual(asked, ['hold true'], 'the page holds the close once it listens');
  w.addWaypoint({ lat: 1, lng: 2 }, 'Перед закрытием');
  listeners['window-close-requested']({ payload: {} });
  for (let i = 0; i < 100 && !asked.includes('close'); i++) await advance(w, 10);
  assert.deepStrictEqual(asked, ['hold true', 'close']);
  assert.deepStrictEqual(
    (await storedSession(host)).waypoints.map((x) => x.name),
    ['Перед закрытием']
  );

  opts.saveFails = 'Не удалось записать временный файл: No space left on device';
  w.addWaypoint({ lat: 3, lng: 4 }, 'Не сохранится');
  listeners['window-close-requested']({ payload: {} });
  for (let i = 0; i < 100 && !w.toasts().some((t) => t.startsWith('Сессия не сохранена')); i++) await advance(w, 10);
  assert.deepStrictEqual(asked, ['hold true', 'close'], 'the window stays open');
  assert.ok(
    w
      .toasts()
      .includes('Сессия не сохранена: окно осталось открытым. Закройте его ещё раз, чтобы выйти без сохранения'),
    w.toasts().join(' | ')
  );
});

test('what the user makes while the session is being read stays beside the restored objects', async () => {
  let open;
  const gate = new Promise((r) => {
    open = r;
  });
  const file = {
    version: 1,
    savedAt: '2024-05-01T10:00:00.000Z',
    counters: { wpCounter: 5, trackIdCounter: 2, waypointSetIdCounter: 2 },
    waypointSets: [{ id: 1, name: 'Сохранённый', visible: true }],
    activeSetId: 1,
    waypoints: [{ id: 'wp-a', lat: 1, lng: 2, name: 'Сохранённая', num: 4, setId: 1 }],
    tracks: [
      {
        id: 1,
        name: 'Сохранённый трек',
        points: [
          { lat: 1, lng: 1 },
          { lat: 2, lng: 2 },
        ],
        pointsData: [],
      },
    ],
  };
  const host = fakeHost({ [WORK + '/session.json']: JSON.stringify(file) }, { gate });
  const w = await boot(host, {}, { wait: false });
  w.$eval(`createWaypointSet('Мой');
    addWaypoint({ lat: 3, lng: 4 }, 'Новая');
    createTrackFromPoints([{ lat: 5, lng: 5 }, { lat: 6, lng: 6 }], 'Новый трек');`);
  open();
  for (let i = 0; i < 50 && !w.$eval('ovdRestoreFinished'); i++) await advance(w, 1);
  assert.deepStrictEqual(
    plain(
      w.$eval(`({
    sets: waypointSets.map((s) => [s.id, s.name, s.waypoints.map((m) => m.wpData.name)]),
    tracks: tracks.map((t) => [t.id, t.name]),
    counters: [trackIdCounter, objectValue('waypointSetIdCounter')],
  })`)
    ),
    {
      sets: [
        [1, 'Сохранённый', ['Сохранённая']],
        [2, 'Мой', ['Новая']],
      ],
      tracks: [
        [1, 'Сохранённый трек'],
        [2, 'Новый трек'],
      ],
      counters: [3, 3],
    }
  );
});

test('what a crash left in the work folder goes at the start; beside a session.json that cannot be read the parts stay', async () => {
  const parts = WORK + '/session-data/';
  const left = {
    [WORK + '/session.json.tmp']: '{"version":2',
    [parts + 'trk-a-b.json.tmp']: '{"points":[',
    [parts + 'wpt-c-d.json']: '[]',
    [parts + 'notes.txt']: 'чужой файл',
  };
  // A session written whole, then the leftovers beside it.
  const host = fakeHost();
  const w = await boot(host);
  w.addWaypoint({ lat: 1, lng: 2 }, 'Своя');
  w.saveState({ fileDelay: 0 });
  await advance(w, 10);
  const kept = [...host.fs.keys()].filter((k) => k.startsWith(parts));
  assert.ok(kept.length >= 1);
  const again = fakeHost(Object.assign(workFiles(host), left));
  again.dirs.add(WORK + '/session-data');
  const w2 = await boot(again);
  assert.deepStrictEqual(
    [...again.fs.keys()].filter((k) => k.startsWith(WORK + '/')).sort(),
    [WORK + '/session.json', ...kept, parts + 'notes.txt'].sort()
  );
  assert.deepStrictEqual(plain(w2.$eval('waypoints.map((m) => m.wpData.name)')), ['Своя']);

  const newer = fakeHost(Object.assign({ [WORK + '/session.json']: '{"version":4}' }, left));
  newer.dirs.add(WORK + '/session-data');
  await boot(newer);
  assert.ok(newer.fs.has(parts + 'wpt-c-d.json'), 'a part of a session of a newer version stays');
  assert.ok(!newer.fs.has(parts + 'trk-a-b.json.tmp') && !newer.fs.has(WORK + '/session.json.tmp'));
});

test("a restore draws the session before it reads the opened files' texts; a text that cannot be read is named and its file left out; nothing is saved before", async () => {
  const host = fakeHost();
  const w = await boot(host);
  w.loadGPXFile(gpxDoc('<wpt lat="55.1" lon="37.1"><name>Первая</name></wpt>'), 'a.gpx', {});
  w.loadGPXFile(gpxDoc('<wpt lat="55.2" lon="37.2"><name>Вторая</name></wpt>'), 'b.gpx', {});
  const texts = plain(w.$eval('importedGpxFiles.map((g) => [g.name, g.content])'));
  w.saveState({ fileDelay: 0 });
  await advance(w, 10);
  const record = JSON.parse(host.fs.get(WORK + '/session.json'));
  const lost = record.gpxFiles.find((g) => g.name === 'b.gpx').contentFile;

  const again = fakeHost(workFiles(host));
  again.dirs.add(WORK + '/session-data');
  again.fs.delete(WORK + '/session-data/' + lost);
  let page = null;
  const drawnAtTextReads = [];
  const read = again.api.fs.readFile;
  again.api.fs.readFile = async (p) => {
    if (p.includes('/session-data/gpx-')) drawnAtTextReads.push(page.waypoints.map((m) => m.wpData.name).join());
    return read(p);
  };
  const w2 = await boot(again, undefined, {
    before: (win) => {
      page = win;
    },
  });
  assert.ok(
    drawnAtTextReads.length >= 1 && drawnAtTextReads.every((d) => d === 'Первая,Вторая'),
    'the texts are read once the waypoints are drawn: ' + drawnAtTextReads
  );
  assert.deepStrictEqual(plain(w2.$eval('importedGpxFiles.map((g) => [g.name, g.content])')), [texts[0]]);
  const notice = w2.toasts().find((t) => t.startsWith('Сессия восстановлена с исправлениями'));
  assert.ok(notice && notice.includes('не прочитан файл сессии ' + lost), w2.toasts().join(' | '));
  const lastTextRead = again.calls.map((c) => c.includes('/session-data/gpx-')).lastIndexOf(true);
  const firstWrite = again.calls.findIndex((c) => c.startsWith('wrote '));
  assert.ok(firstWrite < 0 || firstWrite > lastTextRead, again.calls.join());
});
