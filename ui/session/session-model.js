// The session record's text made in steps, with the texts of its parts kept
// between saves, and the working folder's paths. Pure functions over plain
// data; session.js does the reading of the live objects, the storage and the
// files. The record's entries are session-record.js, its copies (the local
// copy, session.json as read, the choice between them at start)
// session-copies.js; OvSessionModel answers for all three.

import { trackLists, trackPointCount, trackStoreOf } from '../objects/track-store.js';
import * as copies from './session-copies.js';
import {
  normalizeTime,
  completeMeta,
  point,
  waypointEntry,
  trackEntry,
  gpxEntry,
  sourceFileEntry,
  buildState,
} from './session-record.js';

const APP_DIR_NAME = 'Orvanta';
const APP_SUBDIRS = ['waypoints', 'tracks', 'routes', 'maps', 'gpx', 'backup'];

// Settings of the settings window: session key, control id, how the
// control's value is read, and what is written when it is missing or empty.
const SETTINGS_FIELDS = [
  ['defaultRadius', 'setting-default-radius', 'radius', 30],
  ['colorWpt', 'setting-color-wpt', 'text', '#df7a4a'],
  ['trackColorMode', 'setting-track-color-mode', 'text', 'fixed'],
  ['colorTrack', 'setting-color-track', 'text', '#4adf7a'],
  ['routeColorMode', 'setting-route-color-mode', 'text', 'fixed'],
  ['colorRoute', 'setting-color-route', 'text', '#4a8adf'],
  ['colorRadiusFill', 'setting-color-radius-fill', 'text', '#4a8adf'],
  ['colorRadiusStroke', 'setting-color-radius-stroke', 'text', '#4a8adf'],
  ['radiusOpacity', 'setting-radius-opacity', 'int', 15],
  ['colorOsrm', 'setting-color-osrm', 'text', '#4a8adf'],
  ['colorSearch', 'setting-color-search', 'text', '#4a8adf'],
  ['iconSize', 'setting-icon-size', 'int', 16],
  ['trackWidth', 'setting-track-width', 'int', 3],
  ['trackPointPopup', 'setting-track-point-popup', 'popup', 'click'],
  ['trackEditPointSize', 'setting-track-edit-point-size', 'int', 6],
  ['liveMarkerSize', 'setting-live-marker-size', 'int', 3],
  ['liveLabelSize', 'setting-live-label-size', 'int', 3],
];

// `read(controlId)` gives the control's value, or null when it is missing.
function collectSettings(read, theme) {
  const out = {};
  for (const [key, control, kind, def] of SETTINGS_FIELDS) {
    const v = read(control);
    const has = v !== null && v !== undefined && String(v) !== '';
    if (kind === 'radius') {
      const n = has ? parseInt(v, 10) : NaN;
      out[key] = Number.isFinite(n) && n >= 0 ? n : def;
    } else if (kind === 'int') {
      const n = has ? parseInt(v, 10) : NaN;
      out[key] = Number.isFinite(n) ? n : def;
    } else if (kind === 'popup') {
      out[key] = v === 'hover' ? 'hover' : 'click';
    } else {
      out[key] = has ? String(v) : def;
    }
  }
  out.theme = theme || 'dark';
  return out;
}

// ---- the text of a session ------------------------------------------------

// A session of many points is mostly its tracks and waypoints, and it is
// written every half minute for the sake of its view and settings: the text
// of the waypoints, of each track and of the files is kept with what it was
// made of and made again only when that differs. Flat entries are compared
// value by value; a track's points, by a 64-bit fingerprint of every value
// its entry takes.
//
// The text is made in steps (a generator that yields every STEP_ITEMS points
// or entries), so that the page can make it a few milliseconds at a time: a
// track of 10^5 points took the page's thread for a second in one go. A part
// is kept only once its text is whole, so steps left unfinished (the page
// closed meanwhile) leave the kept texts as they were. Each track's points
// are copied out when its turn comes, and its fingerprint is taken from the
// very values its text is made of: a track changed while its text is being
// made is caught by the next save.

const STEP_ITEMS = 1024;
const TRACK_FIELDS = [
  'id',
  'name',
  'color',
  'width',
  'pointSize',
  'visible',
  'createdAt',
  'updatedAt',
  'source',
  'syncedAt',
];

function fingerprinter() {
  let a = 0x811c9dc5;
  let b = 0x9e3779b9;
  const f64 = new Float64Array(1);
  const u32 = new Uint32Array(f64.buffer);
  const mix = (x) => {
    a = Math.imul(a ^ x, 16777619);
    b = Math.imul(b + x, 0x5bd1e995) ^ (b >>> 13);
  };
  const text = (s) => {
    mix(s.length);
    for (let i = 0; i < s.length; i++) mix(s.charCodeAt(i));
  };
  // An array's own mark and length, before its items one by one.
  const array = (length) => {
    mix(7);
    mix(length);
  };
  const value = (v) => {
    if (v === null) return mix(1);
    switch (typeof v) {
      case 'undefined':
        return mix(2);
      case 'boolean':
        return mix(v ? 3 : 4);
      case 'number':
        f64[0] = v;
        mix(5);
        mix(u32[0]);
        return mix(u32[1]);
      case 'string':
        mix(6);
        return text(v);
      case 'object':
        if (Array.isArray(v)) {
          array(v.length);
          for (let i = 0; i < v.length; i++) value(v[i]);
          return undefined;
        }
        if (typeof v.toJSON === 'function') return value(v.toJSON());
        mix(8);
        for (const k in v) {
          if (!Object.prototype.hasOwnProperty.call(v, k)) continue;
          text(k);
          value(v[k]);
        }
        return mix(9);
      default:
        // Functions and symbols are left out of JSON: only their place counts.
        return mix(10);
    }
  };
  return { value, array, digest: () => (a >>> 0).toString(36) + ':' + (b >>> 0).toString(36) };
}

// The fingerprint of a track's lists (trackLists), in steps.
function* trackFingerprintSteps(t, lists, fields = TRACK_FIELDS) {
  const f = fingerprinter();
  for (const k of fields) f.value(t[k]);
  f.value(lists.count);
  for (let i = 0; i < lists.count; i++) {
    f.value(lists.lat(i));
    f.value(lists.lng(i));
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  f.array(lists.dataCount);
  const data = lists.data();
  for (let i = 0; i < lists.dataCount; i++) {
    f.value(data.next());
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  return f.digest();
}

// Entries of plain values only, each equal to the one kept.
function sameFlatEntries(kept, entries) {
  if (!kept || kept.length !== entries.length) return false;
  for (let i = 0; i < entries.length; i++) {
    const x = kept[i];
    const y = entries[i];
    const keys = Object.keys(y);
    if (keys.length !== Object.keys(x).length) return false;
    for (const k of keys) {
      const v = y[k];
      if (v !== null && typeof v === 'object') return false;
      if (x[k] !== v || !(k in x)) return false;
    }
  }
  return true;
}

// An entry's text in a list at the state's first level, as
// JSON.stringify(state, null, indent) writes it.
function itemText(entry, indent) {
  if (!indent) return JSON.stringify(entry);
  const pad = ' '.repeat(2 * indent);
  return pad + JSON.stringify(entry, null, indent).replace(/\n/g, '\n' + pad);
}

// A text as it stands inside a JSON string (without the quotes).
function escaped(text) {
  return JSON.stringify(text).slice(1, -1);
}

// How the pieces of a text are given: 'text' as it is, 'json' as inside a
// JSON string, 'bytes' that as UTF-8 (a call to the host then sends the
// kept pieces without escaping or encoding them again).
function pieceMaker(form) {
  if (form === 'json') return escaped;
  return (s) => s;
}

// Texts put together piece by piece: `add` collects, `cut` makes what was
// collected a piece (at a step's end), `pieces` ends it.
// A piece is joined from its texts at once: added one to another, the
// engine keeps each piece as a tree of all its small texts until it is
// read, several times the text's own size.
function pieceWriter(put) {
  const pieces = [];
  let buf = [];
  let length = 0;
  return {
    add(s) {
      buf.push(s);
    },
    cut() {
      const text = buf.join('');
      buf = [];
      if (!text) return;
      const piece = put(text);
      pieces.push(piece);
      length += piece.length;
    },
    finish() {
      this.cut();
      return { pieces, length };
    },
  };
}

function tokenMaker() {
  const tokens = {};
  return {
    tokens,
    make(key) {
      tokens[key] =
        '\u0001ovd-' + key + '-' + Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
      return tokens[key];
    },
  };
}

// Splits `text` at the quoted tokens of `keys`: [text before the first,
// key, text between, key, …, text after].
function splitAtTokens(text, tokens, keys) {
  const places = keys
    .map((key) => {
      const quoted = JSON.stringify(tokens[key]);
      return { key, at: text.indexOf(quoted), len: quoted.length };
    })
    .sort((x, y) => x.at - y.at);
  const out = [];
  let from = 0;
  for (const p of places) {
    out.push(text.slice(from, p.at), p.key);
    from = p.at + p.len;
  }
  out.push(text.slice(from));
  return out;
}

const numberText = (v) => (Number.isFinite(v) ? String(v) : 'null');

// The text of a track entry in the state's list, in steps; with the
// fingerprint of the values it was made of.
function* trackTextSteps(t, lists, indent, put) {
  const f = fingerprinter();
  for (const k of TRACK_FIELDS) f.value(t[k]);
  const tk = tokenMaker();
  const head = splitAtTokens(itemText(trackEntry(t, tk.make('points'), tk.make('pointsData')), indent), tk.tokens, [
    'points',
    'pointsData',
  ]);
  const w = pieceWriter(put);
  const elemPad = ' '.repeat(4 * indent);
  const innerPad = elemPad + ' '.repeat(indent);
  const open = indent ? '[\n' : '[';
  const sep = indent ? ',\n' : ',';
  const close = indent ? '\n' + ' '.repeat(3 * indent) + ']' : ']';
  const element = (s) => (indent ? elemPad + s.replace(/\n/g, '\n' + elemPad) : s);
  // One of the entry's arrays, item by item.
  function* arrayText(count, itemAt, text) {
    if (!count) return w.add('[]');
    w.add(open);
    for (let i = 0; i < count; i++) {
      if (i) w.add(sep);
      w.add(text(itemAt(i)));
      if (i % STEP_ITEMS === STEP_ITEMS - 1) {
        w.cut();
        yield;
      }
    }
    w.add(close);
  }
  const pointText = (p) => {
    const q = point(p);
    f.value(q.lat);
    f.value(q.lng);
    if (typeof q.lat !== 'number' || typeof q.lng !== 'number') return element(JSON.stringify(q, null, indent));
    const a = numberText(q.lat);
    const b = numberText(q.lng);
    return indent
      ? elemPad + '{\n' + innerPad + '"lat": ' + a + ',\n' + innerPad + '"lng": ' + b + '\n' + elemPad + '}'
      : '{"lat":' + a + ',"lng":' + b + '}';
  };
  const dataText = (v) => {
    f.value(v);
    const s = JSON.stringify(v, null, indent);
    return s === undefined ? (indent ? elemPad + 'null' : 'null') : element(s);
  };
  // points are written before pointsData in every entry.
  w.add(head[0]);
  f.value(lists.count);
  yield* arrayText(lists.count, lists.point, pointText);
  w.add(head[2]);
  f.array(lists.dataCount);
  const data = lists.data();
  yield* arrayText(lists.dataCount, () => data.next(), dataText);
  w.add(head[4]);
  const { pieces, length } = w.finish();
  return { fp: f.digest(), pieces, length, count: lists.count };
}

// The tracks' list: each track's kept pieces, or new ones when its
// fingerprint differs.
// A finished list keeps only the texts of the tracks in it: a deleted
// track lives on in its undo entry, and with it a kept text of every point.
function* trackListSteps(tracks, cache, indent, put) {
  if (!cache.tracks) cache.tracks = new WeakMap();
  const listed = new WeakMap();
  const items = [];
  for (const t of tracks) {
    let kept = cache.tracks.get(t);
    if (!trackStoreOf(t) && (!Array.isArray(t.points || []) || !Array.isArray(t.pointsData || []))) {
      // Not a track this program made: its text in one go, as before.
      const fp = trackFingerprint(t);
      if (!kept || kept.fp !== fp) {
        const piece = put(itemText(trackEntry(t), indent));
        kept = { fp, pieces: [piece], length: piece.length, count: -1 };
      }
    } else {
      const lists = trackLists(t);
      // A track without a kept text has its fingerprint taken as its text is made.
      if (!kept || kept.fp !== (yield* trackFingerprintSteps(t, lists)))
        kept = yield* trackTextSteps(t, lists, indent, put);
    }
    cache.tracks.set(t, kept);
    listed.set(t, kept);
    items.push(kept);
    yield;
  }
  cache.tracks = listed;
  return items;
}

function trackFingerprint(t) {
  const f = fingerprinter();
  for (const k of TRACK_FIELDS) f.value(t[k]);
  const pts = t.points || [];
  f.value(pts.length);
  for (const p of pts) {
    const q = point(p);
    f.value(q.lat);
    f.value(q.lng);
  }
  f.value(t.pointsData || []);
  return f.digest();
}

// Entries' texts in a list `depth` levels into the state (1: a list of the
// state's own), joined as JSON.stringify(state, null, indent) writes them:
// one call of the engine's own for the run (item by item took three times
// as long).
function itemsText(entries, indent, depth = 1) {
  if (!entries.length) return '';
  if (!indent) return JSON.stringify(entries).slice(1, -1);
  // Nested as deep, the items stand at their depth in the state; each list
  // around them opens with its bracket and a line break at its own depth.
  let nested = entries;
  for (let k = 0; k < depth; k++) nested = [nested];
  const cut = 2 * (depth + 1) + (indent * depth * (depth + 1)) / 2;
  const text = JSON.stringify(nested, null, indent);
  return text.slice(cut, text.length - cut);
}

// The waypoints' list in runs of WAYPOINT_RUN_ITEMS entries, each run kept
// with its entries. A waypoint's text costs as much as a few dozen track
// points': a run of STEP_ITEMS of them took a slice of tens of milliseconds.
const WAYPOINT_RUN_ITEMS = 128;

function* waypointListSteps(waypoints, symbolName, cache, indent, put) {
  const keptRuns = (cache.waypoints && cache.waypoints.runs) || [];
  const runs = [];
  let length = 0;
  for (let at = 0, k = 0; at < waypoints.length; at += WAYPOINT_RUN_ITEMS, k++) {
    const entries = waypoints.slice(at, at + WAYPOINT_RUN_ITEMS).map((w) => waypointEntry(w, symbolName));
    let run = keptRuns[k];
    if (!run || !sameFlatEntries(run.entries, entries)) {
      const piece = put(itemsText(entries, indent));
      run = { entries, pieces: [piece], length: piece.length };
    }
    runs.push(run);
    length += run.length;
    yield;
  }
  cache.waypoints = { runs, count: waypoints.length, length };
  return runs;
}

// A long text inside a JSON string, escaped in slices (never between the two
// halves of a surrogate pair: escaping them apart would write each alone).
function* longStringSteps(text, w) {
  const SLICE = 1 << 16;
  w.add('"');
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + SLICE);
    const c = text.charCodeAt(end - 1);
    if (end < text.length && c >= 0xd800 && c <= 0xdbff) end++;
    w.add(escaped(text.slice(at, end)));
    w.cut();
    at = end;
    yield;
  }
  w.add('"');
}

function* gpxListSteps(files, withContent, cache, indent, put) {
  const entries = files.map((g) => gpxEntry(g, withContent));
  if (cache.gpxFiles && sameFlatEntries(cache.gpxFiles.entries, entries)) return cache.gpxFiles.runs;
  const runs = [];
  for (const e of entries) {
    const w = pieceWriter(put);
    if (typeof e.content === 'string' && e.content.length > 1 << 16) {
      const tk = tokenMaker();
      const head = splitAtTokens(itemText(Object.assign({}, e, { content: tk.make('content') }), indent), tk.tokens, [
        'content',
      ]);
      w.add(head[0]);
      yield* longStringSteps(e.content, w);
      w.add(head[2]);
    } else {
      w.add(itemText(e, indent));
    }
    runs.push(w.finish());
    yield;
  }
  cache.gpxFiles = { entries, runs };
  return runs;
}

// The file registry's entries: the lists of ids of an entry's objects (a
// hundred thousand for a long file) made STEP_ITEMS ids at a time.
function* sourceFileListSteps(files, indent, put) {
  const runs = [];
  for (const f of files) {
    const e = sourceFileEntry(f);
    const w = pieceWriter(put);
    const ids = e.entityIds && typeof e.entityIds === 'object' && !Array.isArray(e.entityIds) ? e.entityIds : null;
    const long = ids ? Object.keys(ids).filter((k) => Array.isArray(ids[k]) && ids[k].length > STEP_ITEMS) : [];
    if (!long.length) {
      w.add(itemText(e, indent));
    } else {
      const tk = tokenMaker();
      const marked = Object.assign({}, ids);
      long.forEach((k, i) => {
        marked[k] = tk.make('ids' + i);
      });
      const keys = long.map((k, i) => 'ids' + i);
      const split = splitAtTokens(itemText(Object.assign({}, e, { entityIds: marked }), indent), tk.tokens, keys);
      for (let i = 0; i < split.length; i++) {
        if (i % 2 === 0) w.add(split[i]);
        else yield* idListSteps(ids[long[keys.indexOf(split[i])]], indent, w);
      }
    }
    runs.push(w.finish());
    yield;
  }
  return runs;
}

// A list of ids inside a registry entry (the list four levels deep).
function* idListSteps(list, indent, w) {
  w.add(indent ? '[\n' : '[');
  for (let at = 0; at < list.length; at += STEP_ITEMS) {
    if (at) w.add(indent ? ',\n' : ',');
    w.add(itemsText(list.slice(at, at + STEP_ITEMS), indent, 4));
    w.cut();
    yield;
  }
  w.add(indent ? '\n' + ' '.repeat(4 * indent) + ']' : ']');
}

// The pieces of a list whose items come as runs of pieces.
function listPieces(runs, indent, put) {
  if (!runs.length) return [put('[]')];
  const out = [put(indent ? '[\n' : '[')];
  const sep = put(indent ? ',\n' : ',');
  runs.forEach((run, i) => {
    if (i) out.push(sep);
    for (const p of run.pieces) out.push(p);
  });
  out.push(put(indent ? '\n' + ' '.repeat(indent) + ']' : ']'));
  return out;
}

// The text of buildState(parts, options) as JSON.stringify(state, null,
// indent) writes it (indent 0: no spaces), in steps, as pieces of the given
// form (pieceMaker), and the state without its waypoints, tracks and files
// (for the copies that need only its other parts). `cache` is kept by the
// caller between saves, one per kind of text and form.
function* stateTextSteps(parts, options, cache, indent, form) {
  const put = pieceMaker(form);
  const opts = options || {};
  const state = buildState(Object.assign({}, parts, { waypoints: [], tracks: [], gpxFiles: [] }), opts);
  const symbolName = parts.symbolName || ((s) => s);
  const waypoints = parts.waypoints || [];
  const tracks = (parts.tracks || []).filter((t) => !t.isNew);
  const files = parts.gpxFiles || [];
  const lists = {
    waypoints: listPieces(yield* waypointListSteps(waypoints, symbolName, cache, indent, put), indent, put),
    tracks: listPieces(yield* trackListSteps(tracks, cache, indent, put), indent, put),
    gpxFiles: listPieces(yield* gpxListSteps(files, opts.gpxContent !== false, cache, indent, put), indent, put),
    loadedSourceFiles: listPieces(yield* sourceFileListSteps(parts.loadedSourceFiles || [], indent, put), indent, put),
  };
  // The lists go in at their tokens' places in the short text.
  const tk = tokenMaker();
  const light = Object.assign({}, state, {
    waypoints: tk.make('waypoints'),
    tracks: tk.make('tracks'),
    gpxFiles: tk.make('gpxFiles'),
    loadedSourceFiles: tk.make('loadedSourceFiles'),
  });
  const short = indent ? JSON.stringify(light, null, indent) : JSON.stringify(light);
  const pieces = [];
  for (const [i, x] of splitAtTokens(short, tk.tokens, [
    'waypoints',
    'tracks',
    'gpxFiles',
    'loadedSourceFiles',
  ]).entries()) {
    if (i % 2) pieces.push(...lists[x]);
    else pieces.push(put(x));
  }
  return { pieces, state, lists, hasUserData: partsHaveUserData(parts, state) };
}

// The text of the tracks' list as JSON.stringify(buildState(parts).tracks)
// writes it, as pieces: made from the tracks' stores without point objects.
// Each track's lists are written STEP_ITEMS items at a time by the
// engine's own JSON.stringify of plain copies made for the run (item by item
// in script, the text took three times as long, and its many small texts
// piled up for the collector).
function trackListPieces(tracks) {
  const out = ['['];
  const chunk = new Array(STEP_ITEMS);
  const listText = (count, itemAt) => {
    if (!count) return out.push('[]');
    out.push('[');
    for (let at = 0; at < count; at += STEP_ITEMS) {
      const n = Math.min(STEP_ITEMS, count - at);
      chunk.length = n;
      for (let k = 0; k < n; k++) chunk[k] = itemAt(at + k);
      if (at) out.push(',');
      out.push(JSON.stringify(chunk).slice(1, -1));
    }
    return out.push(']');
  };
  let first = true;
  for (const t of tracks || []) {
    if (t.isNew) continue;
    if (!first) out.push(',');
    first = false;
    if (!trackStoreOf(t) && (!Array.isArray(t.points || []) || !Array.isArray(t.pointsData || []))) {
      out.push(JSON.stringify(trackEntry(t)));
      continue;
    }
    const lists = trackLists(t);
    const tk = tokenMaker();
    const head = splitAtTokens(JSON.stringify(trackEntry(t, tk.make('points'), tk.make('pointsData'))), tk.tokens, [
      'points',
      'pointsData',
    ]);
    out.push(head[0]);
    listText(lists.count, (i) => point(lists.point(i)));
    out.push(head[2]);
    const data = lists.data();
    listText(lists.dataCount, () => data.next());
    out.push(head[4]);
  }
  out.push(']');
  return out;
}

// Whether the state made of `parts` (`state`: buildState without its lists)
// holds user data.
function partsHaveUserData(parts, state) {
  return copies.stateHasUserData(
    Object.assign({}, state, {
      waypoints: parts.waypoints || [],
      tracks: (parts.tracks || []).filter((t) => !t.isNew),
      gpxFiles: parts.gpxFiles || [],
    })
  );
}

// Runs steps to their end at once.
function runSteps(steps) {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

// stateText made at once; with `asJson` the text comes as a JSON string
// (quoted and escaped, as JSON.stringify(text)).
function stateText(parts, options, cache, indent, asJson) {
  const r = runSteps(stateTextSteps(parts, options, cache, indent, asJson ? 'json' : 'text'));
  const text = r.pieces.join('');
  return { text: asJson ? '"' + text + '"' : text, state: r.state, hasUserData: r.hasUserData };
}

// The length the compact text had when last made, as far as it is known
// still to hold: the kept texts of the tracks still there with as many
// points as then, and of the waypoints when there are no fewer.
function knownTextLength(parts, cache) {
  let n = 0;
  if (cache.waypoints && (parts.waypoints || []).length >= cache.waypoints.count) n += cache.waypoints.length;
  if (cache.tracks) {
    for (const t of parts.tracks || []) {
      const kept = t && !t.isNew ? cache.tracks.get(t) : null;
      if (kept && (trackStoreOf(t) || Array.isArray(t.points)) && kept.count === trackPointCount(t)) n += kept.length;
    }
  }
  return n;
}

// ---- paths --------------------------------------------------------------

function joinWorkDir(docs) {
  const d = String(docs);
  return /[\\/]$/.test(d) ? d + APP_DIR_NAME : d + '/' + APP_DIR_NAME;
}

// "YYYYMMDD-HHMMSS-mmm" of an ISO time (the emergency and backup copies).
function fileStamp(iso) {
  return String(iso).replace(/[-:]/g, '').replace('T', '-').replace('Z', '').replace('.', '-');
}

// What the session file's own layout (session-store.js) shares of the record.
export const OvSessionParts = {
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
  numberText,
  escaped,
};

export const OvSessionModel = {
  ...copies,
  APP_DIR_NAME,
  APP_SUBDIRS,
  SETTINGS_FIELDS,
  collectSettings,
  normalizeTime,
  completeMeta,
  buildState,
  trackListPieces,
  stateTextSteps,
  stateText,
  runSteps,
  knownTextLength,
  partsHaveUserData,
  joinWorkDir,
  fileStamp,
};
