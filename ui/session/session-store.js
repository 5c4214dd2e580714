/* The session as it is kept in the work folder. session.json holds the small
   parts of the record (view, counters, sets, routes, settings, the tracks'
   and files' own fields) and names the files beside it, in session-data/,
   that hold the big ones: the waypoints in runs, each track's points, each
   opened GPX file's text and the opened-file registry. Such a file is named
   by a fingerprint of its content and never changes: a save writes only the
   files whose content is new, then session.json, and a file no session.json
   names any more goes afterwards. A save thus costs what changed, no text of
   the whole session is ever made, and session.json, renamed into place last,
   never names a file that is not whole on the disk.

   Pure functions over plain data; session.js reads and writes the files. */

import { OvSessionModel, OvSessionParts } from './session-model.js';
import { columnPieces, columnText, readColumns } from './session-columns.js';
import { bearing } from '../shell/geo.js';
import { piecesSteps, textSteps } from './part-bytes.js';
import { storeDataList, trackStoreFromColumns, trackStoreOf } from '../objects/track-store.js';

const {
  STEP_ITEMS,
  waypointEntry,
  trackEntry,
  gpxEntry,
  sourceFileEntry,
  fingerprinter,
  trackLists,
  trackFingerprintSteps,
  sameFlatEntries,
  point,
} = OvSessionParts;

const FILE_VERSION = OvSessionModel.SESSION_FILE_VERSION;
const FILE_VERSIONS = OvSessionModel.SESSION_FILE_VERSIONS;
const PARTS_DIR = 'session-data';
// Waypoints and track points as columns (session-columns.js) are "wpc" and
// "trc"; "wpt" and "trk", lists of records, are what version 2 wrote.
const PART_NAME = /^(wpt|trk|wpc|trc|gpx|src)-[0-9a-z]+-[0-9a-z]+\.(json|gpx)$/;
// What the host's writer leaves of a part a crash cut short.
const PART_TEMP = /^(wpt|trk|wpc|trc|gpx|src)-[0-9a-z]+-[0-9a-z]+\.json\.tmp$/;

// Waypoints go in runs that end after a waypoint whose id's hash is a
// multiple of RUN_MEAN (or at RUN_MAX waypoints): a run's end depends on its
// own waypoints only, so an edit, a deletion or an insertion changes the run
// it falls in and leaves the others as they were.
const RUN_MEAN = 256;
const RUN_MAX = 1024;

function idHash(id) {
  const s = String(id);
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h >>> 0;
}

const partName = (kind, digest, ext) => kind + '-' + digest.replace(':', '-') + '.' + ext;

function textDigest(text) {
  const f = fingerprinter();
  f.value(text);
  return f.digest();
}

// A long text's fingerprint in steps.
function* longTextDigestSteps(text) {
  const f = fingerprinter();
  const SLICE = 1 << 16;
  f.array(text.length);
  for (let at = 0; at < text.length; at += SLICE) {
    f.value(text.slice(at, at + SLICE));
    yield;
  }
  return f.digest();
}

// The course a file's reader gives a point that has none: the bearing from
// the point before. Where the point's course is that, the file leaves it to
// be worked out again. `at(i)`: the track's i-th position.
const courseFrom = (count, at) => ({
  course: (i) => (i > 0 && i < count ? bearing(point(at(i - 1)), point(at(i))) : undefined),
});

// A track's points file: {"points": columns, "pointsData": columns}, in
// pieces, from its lists (trackLists).
function* trackPointsPieces(lists) {
  yield '{"points":';
  yield* columnPieces({
    count: lists.count,
    rows: () => {
      let i = 0;
      return { next: () => point(lists.point(i++)) };
    },
  });
  yield ',"pointsData":';
  yield* columnPieces({ count: lists.dataCount, rows: () => lists.data() }, courseFrom(lists.count, lists.point));
  yield '}';
}

// A track's points file as read: either form.
function trackPointsOf(kind, body) {
  if (kind === 'trk') {
    if (!body || !Array.isArray(body.points)) throw new Error('нет точек трека');
    return { points: body.points, pointsData: Array.isArray(body.pointsData) ? body.pointsData : [] };
  }
  // A long track's columns go straight into its store.
  const store = trackStoreFromColumns(body && body.points, body && body.pointsData);
  if (store) return { store };
  const points = readColumns(body && body.points);
  const pointsData = readColumns(
    body.pointsData,
    courseFrom(points.length, (i) => points[i])
  );
  return { points, pointsData };
}

// A restored track's entry whose points are in a store (`store`, not
// enumerated): its lists, as the columns' rows, are made from the store once
// something reads or sets them, and the store then goes from the entry.
function entryWithStore(fields, store) {
  const e = Object.assign({}, fields);
  Object.defineProperty(e, 'store', { value: store, writable: true, configurable: true, enumerable: false });
  const made = () => {
    const s = e.store;
    e.store = null;
    const points = new Array(s.n);
    for (let i = 0; i < s.n; i++) points[i] = { lat: s.lat[i], lng: s.lng[i] };
    for (const [key, value] of [
      ['points', points],
      ['pointsData', storeDataList(s)],
    ]) {
      Object.defineProperty(e, key, { value, writable: true, enumerable: true, configurable: true });
    }
  };
  for (const key of ['points', 'pointsData']) {
    Object.defineProperty(e, key, {
      get() {
        made();
        return e[key];
      },
      set(v) {
        made();
        e[key] = v;
      },
      enumerable: true,
      configurable: true,
    });
  }
  return e;
}

function newStoreCache() {
  // storeFps: the points' fingerprint of each track store; a store never
  // changes (track-store.js), so the periodic check does not walk a long
  // track's points again every few seconds.
  return {
    runs: new Map(),
    tracks: new WeakMap(),
    gpx: new WeakMap(),
    storeFps: new WeakMap(),
    onDisk: new Set(),
    named: null,
    written: null,
  };
}

const TRACK_OWN_FIELDS = [];

// What one save writes, in steps: `files` ({name, write(w)}: the parts whose
// content is not on the disk yet, each a generator that writes its text into
// the part-bytes writer `w` a step at a time),
// `text` (session.json's), `unchanged` (true when session.json would be the
// one last written but for its time, and no part is new) and `written()`,
// to be called once every file and session.json are on the disk: it answers
// the names of the parts no session.json names any more. `parts` is what
// session.js collected, its lists taken at one moment.
function* savePlanSteps(parts, cache, dir) {
  const symbolName = parts.symbolName || ((s) => s);
  const files = [];
  const named = new Set();
  const need = (name, write) => {
    named.add(name);
    if (!cache.onDisk.has(name) && !files.some((f) => f.name === name)) files.push({ name, write });
  };

  // Waypoints, in runs.
  const runs = new Map();
  const waypointFiles = [];
  const list = parts.waypoints || [];
  let run = [];
  const endRun = () => {
    if (!run.length) return;
    const key = String(run[0].id);
    const kept = cache.runs.get(key);
    let name;
    if (kept && sameFlatEntries(kept.entries, run)) {
      name = kept.name;
    } else {
      const text = columnText(run);
      name = partName('wpc', textDigest(text), 'json');
      need(name, (w) => textSteps(w, text));
    }
    named.add(name);
    runs.set(key, { entries: run, name });
    waypointFiles.push(name);
    run = [];
  };
  for (let i = 0; i < list.length; i++) {
    const e = waypointEntry(list[i], symbolName);
    run.push(e);
    if (run.length >= RUN_MAX || idHash(e.id) % RUN_MEAN === 0) endRun();
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  endRun();

  // Tracks: their own fields here, their points in a file of their own.
  const trackStates = [];
  const tracks = [];
  for (const t of (parts.tracks || []).filter((x) => x && !x.isNew)) {
    const lists = trackLists(t);
    const store = trackStoreOf(t);
    let fp = store ? cache.storeFps.get(store) : undefined;
    if (fp === undefined) {
      fp = yield* trackFingerprintSteps(t, lists, TRACK_OWN_FIELDS);
      if (store) cache.storeFps.set(store, fp);
    }
    const kept = cache.tracks.get(t);
    const name = kept && kept.fp === fp ? kept.name : partName('trc', fp, 'json');
    need(name, (w) => piecesSteps(w, trackPointsPieces(lists)));
    named.add(name);
    trackStates.push([t, { fp, name }]);
    const e = trackEntry(t, [], []);
    delete e.points;
    delete e.pointsData;
    tracks.push(Object.assign(e, { pointsFile: name, pointCount: lists.count }));
    yield;
  }

  // The opened GPX files' texts, each stored once.
  const gpxStates = [];
  const gpxFiles = [];
  for (const g of parts.gpxFiles || []) {
    const content = typeof g.content === 'string' ? g.content : '';
    const e = gpxEntry(g, false);
    delete e.content;
    delete e.contentOmitted;
    let name = null;
    if (content) {
      const kept = cache.gpx.get(g);
      name = kept && kept.content === content ? kept.name : partName('gpx', yield* longTextDigestSteps(content), 'gpx');
      need(name, (w) => textSteps(w, content));
      gpxStates.push([g, { content, name }]);
    }
    gpxFiles.push(Object.assign(e, { contentFile: name, contentBytes: content.length }));
  }

  // The opened-file registry (the ids of a long file's objects are long).
  const sources = (parts.loadedSourceFiles || []).map(sourceFileEntry);
  let srcState = null;
  if (sources.length) {
    const f = fingerprinter();
    f.value(sources);
    const fp = f.digest();
    srcState = { fp, name: partName('src', fp, 'json') };
    need(srcState.name, function* (w) {
      w.value(sources);
      yield;
    });
  }
  const sourcesFile = srcState ? srcState.name : null;
  yield;

  const base = OvSessionModel.buildState(
    Object.assign({}, parts, { waypoints: [], tracks: [], gpxFiles: [], loadedSourceFiles: [] }),
    {}
  );
  const record = {
    version: FILE_VERSION,
    savedAt: base.savedAt,
    localStorageCompact: false,
    map: base.map,
    counters: base.counters,
    waypointSets: base.waypointSets,
    activeSetId: base.activeSetId,
    waypointFiles,
    tracks,
    routes: base.routes,
    settings: base.settings,
    gpxFiles,
    loadedSourceFilesFile: sourcesFile,
  };
  const text = JSON.stringify(record);
  const likeness = dir + '\n' + JSON.stringify(Object.assign({}, record, { savedAt: null }));
  const unchanged = !files.length && cache.written === likeness;
  const written = () => {
    cache.runs = runs;
    for (const [t, s] of trackStates) cache.tracks.set(t, s);
    for (const [g, s] of gpxStates) cache.gpx.set(g, s);
    cache.src = srcState;
    cache.written = likeness;
    const before = cache.named;
    cache.named = named;
    const gone = before ? [...before].filter((n) => !named.has(n)) : [];
    for (const n of gone) cache.onDisk.delete(n);
    return gone;
  };
  return { files, text, unchanged, written, state: base, names: named };
}

// ---- reading ---------------------------------------------------------------

// The names of the parts a stored session.json names.
function namedParts(record) {
  const out = new Set();
  if (!record || !FILE_VERSIONS.includes(record.version)) return out;
  for (const n of Array.isArray(record.waypointFiles) ? record.waypointFiles : []) out.add(String(n));
  for (const t of Array.isArray(record.tracks) ? record.tracks : [])
    if (t && t.pointsFile) out.add(String(t.pointsFile));
  for (const g of Array.isArray(record.gpxFiles) ? record.gpxFiles : [])
    if (g && g.contentFile) out.add(String(g.contentFile));
  if (record.loadedSourceFilesFile) out.add(String(record.loadedSourceFilesFile));
  return out;
}

// Which entries of the parts folder go: parts no session.json names, and
// the temporaries of writes a crash cut short.
function leftoverParts(names, named) {
  return names.filter((n) => PART_TEMP.test(n) || (PART_NAME.test(n) && !named.has(n)));
}

// The full record (the form of version 1, every list whole) of a stored
// session.json, its parts read through `read(name)` (a promise of the
// part's text). A part that cannot be read or parsed is left out and named
// in `problems` ({kind, name, error}). A record of version 1 is its own full
// form. `options.textsLater`: the opened GPX files' texts, which the view
// does not need, are not read: their entries come with an empty text and
// are listed in `later` ({id, name}) for readGpxText.
async function readStoredSession(record, read, options) {
  const textsLater = !!(options && options.textsLater);
  if (!record || !FILE_VERSIONS.includes(record.version)) return { state: record, problems: [], later: [] };
  const problems = [];
  const isObject = (x) => !!x && typeof x === 'object';
  const readLater = (g) => textsLater && typeof g.contentFile === 'string' && PART_NAME.test(g.contentFile);
  // Every part is asked for at once (each is a call to the host) and taken
  // in its turn.
  const asked = new Map();
  const ask = (name) => {
    if (typeof name !== 'string' || !PART_NAME.test(name) || asked.has(name)) return;
    asked.set(
      name,
      Promise.resolve()
        .then(() => read(name))
        .then(
          (text) => ({ text }),
          (error) => ({ error })
        )
    );
  };
  for (const name of Array.isArray(record.waypointFiles) ? record.waypointFiles : []) ask(name);
  for (const t of Array.isArray(record.tracks) ? record.tracks : []) if (isObject(t)) ask(t.pointsFile);
  for (const g of Array.isArray(record.gpxFiles) ? record.gpxFiles : [])
    if (isObject(g) && g.contentFile && !readLater(g)) ask(g.contentFile);
  if (record.loadedSourceFilesFile) ask(record.loadedSourceFilesFile);
  // `shape`: what the parsed text holds, or a throw for a text of no use.
  const part = async (kind, name, parse, shape) => {
    if (typeof name !== 'string' || !PART_NAME.test(name)) {
      problems.push({ kind, name: String(name), error: 'неверное имя файла' });
      return null;
    }
    try {
      const got = await asked.get(name);
      if (got.error) throw got.error;
      const text = got.text;
      if (!parse) return text;
      return shape ? shape(JSON.parse(text)) : JSON.parse(text);
    } catch (e) {
      problems.push({ kind, name, error: e && e.message ? e.message : String(e) });
      return null;
    }
  };
  const kindOf = (name) => String(name).slice(0, 3);
  const waypoints = [];
  for (const name of Array.isArray(record.waypointFiles) ? record.waypointFiles : []) {
    const list = await part('waypoints', name, true, (v) => (kindOf(name) === 'wpt' ? v : readColumns(v)));
    if (Array.isArray(list)) for (const w of list) waypoints.push(w);
  }
  const tracks = [];
  for (const t of Array.isArray(record.tracks) ? record.tracks : []) {
    if (!isObject(t)) continue;
    const body = await part('track', t.pointsFile, true, (v) => trackPointsOf(kindOf(t.pointsFile), v));
    if (!body) continue;
    const e = body.store
      ? entryWithStore(t, body.store)
      : Object.assign({}, t, { points: body.points, pointsData: body.pointsData });
    delete e.pointsFile;
    delete e.pointCount;
    tracks.push(e);
  }
  const gpxFiles = [];
  const later = [];
  for (const g of Array.isArray(record.gpxFiles) ? record.gpxFiles : []) {
    if (!isObject(g)) continue;
    if (readLater(g)) {
      later.push({ id: g.id, name: g.contentFile });
      const e = Object.assign({}, g, { content: '' });
      delete e.contentFile;
      delete e.contentBytes;
      gpxFiles.push(e);
      continue;
    }
    const content = g.contentFile ? await part('gpx', g.contentFile, false) : '';
    if (content === null) continue;
    const e = Object.assign({}, g, { content });
    delete e.contentFile;
    delete e.contentBytes;
    gpxFiles.push(e);
  }
  let sources = [];
  if (record.loadedSourceFilesFile) {
    const list = await part('registry', record.loadedSourceFilesFile, true);
    if (Array.isArray(list)) sources = list;
  }
  const state = {
    version: OvSessionModel.APP_STATE_VERSION,
    savedAt: record.savedAt,
    localStorageCompact: false,
    map: record.map,
    counters: record.counters,
    waypointSets: record.waypointSets,
    activeSetId: record.activeSetId,
    waypoints,
    tracks,
    routes: record.routes,
    settings: record.settings,
    gpxFiles,
    loadedSourceFiles: sources,
  };
  return { state, problems, later };
}

// One GPX text left for later by readStoredSession: the text, or null with
// the problem added to `problems`.
async function readGpxText(item, read, problems) {
  try {
    return String(await read(item.name));
  } catch (e) {
    problems.push({ kind: 'gpx', name: item.name, error: e && e.message ? e.message : String(e) });
    return null;
  }
}

// ---- agreement of the parts -------------------------------------------------

const KINDS = [
  ['waypoints', 'точек'],
  ['tracks', 'треков'],
  ['routes', 'маршрутов'],
];

// Whether the record's parts agree: every object the opened-file registry
// names is there, and every GPX text it names. A kind of objects of a file
// that is missing while the file's text is there is to be read again from
// the text (`reread`: {entry, kind, gpx}); other ids of missing objects and
// texts leave the registry, its counts follow, and an entry left with
// nothing goes. Answers the repaired record (the registry's entries copied)
// and `notes`, Russian phrases of what was wrong.
function checkAgreement(state, pendingTexts) {
  const pending = pendingTexts instanceof Set ? pendingTexts : new Set();
  const s = state && typeof state === 'object' ? state : {};
  const ids = (list, idOf) => new Set((Array.isArray(list) ? list : []).filter(Boolean).map((o) => String(idOf(o))));
  const live = {
    waypoints: ids(s.waypoints, (w) => w.id),
    tracks: ids(s.tracks, (t) => t.id),
    routes: ids(s.routes, (r) => r.id),
  };
  // A text still to be read counts as there.
  const texts = new Map(
    (Array.isArray(s.gpxFiles) ? s.gpxFiles : [])
      .filter((g) => g && ((typeof g.content === 'string' && g.content) || pending.has(String(g.id))))
      .map((g) => [String(g.id), g])
  );
  const notes = [];
  const reread = [];
  const entries = [];
  for (const raw of Array.isArray(s.loadedSourceFiles) ? s.loadedSourceFiles : []) {
    if (!raw || typeof raw !== 'object') continue;
    const e = Object.assign({}, raw);
    const given = e.entityIds && typeof e.entityIds === 'object' ? e.entityIds : {};
    const out = Object.assign({}, given);
    const counts = Object.assign({ waypoints: 0, tracks: 0, routes: 0 }, e.entityCounts || {});
    const gpxIds = (Array.isArray(given.gpxFiles) ? given.gpxFiles : []).map(String);
    const gpx = gpxIds.map((id) => texts.get(id)).find(Boolean) || null;
    if (gpxIds.length && !gpx) {
      out.gpxFiles = gpxIds.filter((id) => texts.has(id));
      notes.push('нет текста файла ' + e.name);
    }
    let changed = !!(gpxIds.length && !gpx);
    for (const [kind, word] of KINDS) {
      const list = (Array.isArray(given[kind]) ? given[kind] : []).map(String);
      const missing = list.filter((id) => !live[kind].has(id));
      if (!missing.length) continue;
      changed = true;
      const kept = list.filter((id) => live[kind].has(id));
      if (!kept.length && gpx) {
        reread.push({ entryId: e.id, kind, gpx });
        notes.push(word + ' файла ' + e.name + ' прочитаны заново из его текста');
        out[kind] = [];
      } else {
        notes.push('нет ' + missing.length + ' ' + word + ' файла ' + e.name);
        out[kind] = kept;
      }
      counts[kind] = out[kind].length;
    }
    if (!changed) {
      entries.push(raw);
      continue;
    }
    e.entityIds = out;
    e.entityCounts = counts;
    const left =
      KINDS.some(([k]) => (out[k] || []).length) ||
      reread.some((r) => r.entryId === e.id) ||
      (out.gpxFiles || []).length;
    if (left) entries.push(e);
  }
  if (!notes.length) return { state, notes, reread };
  return { state: Object.assign({}, s, { loadedSourceFiles: entries }), notes, reread };
}

// ---- what the page holds when a restore ends ----------------------------------

// The restored record with the objects the page held when it was applied
// (`mine`: made or opened while the restore ran) beside the restored ones:
// the sets that hold some of them, their tracks and routes under numbers
// after the restored ones (the registry following), their files; each
// counter the larger.
function mergeIntoRestored(restored, mine) {
  if (!restored || !mine || !OvSessionModel.stateHasUserData(mine)) return restored;
  const list = (v) => (Array.isArray(v) ? v : []);
  const counters = Object.assign({}, restored.counters || {});
  const after = (items, counter) =>
    items.reduce((n, x) => (typeof x.id === 'number' && x.id >= n ? x.id + 1 : n), Number(counter) || 1);
  let nextTrack = after(list(restored.tracks), counters.trackIdCounter);
  let nextRoute = after(list(restored.routes), counters.routeIdCounter);
  let nextSet = after(list(restored.waypointSets), counters.waypointSetIdCounter);
  const used = new Set(list(mine.waypoints).map((w) => w.setId));
  const setIds = new Map();
  const sets = list(mine.waypointSets)
    .filter((x) => used.has(x.id))
    .map((x) => {
      setIds.set(x.id, nextSet);
      return Object.assign({}, x, { id: nextSet++ });
    });
  const renumber = (items, ids, next) =>
    items.map((x) => {
      ids.set(String(x.id), next);
      return Object.assign({}, x, { id: next++ });
    });
  const trackIds = new Map();
  const routeIds = new Map();
  const tracks = renumber(list(mine.tracks), trackIds, nextTrack);
  nextTrack += tracks.length;
  const routes = renumber(list(mine.routes), routeIds, nextRoute);
  nextRoute += routes.length;
  const remap = (ids, map) => list(ids).map((id) => (map.has(String(id)) ? map.get(String(id)) : id));
  const sources = list(mine.loadedSourceFiles).map((e) => {
    const ids = Object.assign({}, e.entityIds);
    ids.tracks = remap(ids.tracks, trackIds);
    ids.routes = remap(ids.routes, routeIds);
    return Object.assign({}, e, { entityIds: ids });
  });
  const mineCounters = mine.counters || {};
  return Object.assign({}, restored, {
    counters: Object.assign(counters, {
      wpCounter: Math.max(Number(counters.wpCounter) || 1, Number(mineCounters.wpCounter) || 1),
      trackIdCounter: nextTrack,
      routeIdCounter: nextRoute,
      waypointSetIdCounter: nextSet,
    }),
    waypointSets: list(restored.waypointSets).concat(sets),
    waypoints: list(restored.waypoints).concat(
      list(mine.waypoints).map((w) => Object.assign({}, w, { setId: setIds.has(w.setId) ? setIds.get(w.setId) : null }))
    ),
    tracks: list(restored.tracks).concat(tracks),
    routes: list(restored.routes).concat(routes),
    gpxFiles: list(restored.gpxFiles).concat(list(mine.gpxFiles)),
    loadedSourceFiles: list(restored.loadedSourceFiles).concat(sources),
  });
}

export const OvSessionStore = {
  checkAgreement,
  mergeIntoRestored,
  FILE_VERSION,
  PARTS_DIR,
  PART_NAME,
  PART_TEMP,
  newStoreCache,
  savePlanSteps,
  namedParts,
  leftoverParts,
  readStoredSession,
  readGpxText,
};
