// The session record: its shape, its compact and minimal copies, the choice
// between the local copy and session.json at start, and the local-storage
// write with its fallbacks. Pure functions over plain data; session.js does
// the reading of the live objects, the storage and the files.

const APP_STATE_VERSION = 1;
const APP_DIR_NAME = 'Orvanta';
const APP_SUBDIRS = ['waypoints', 'tracks', 'routes', 'maps', 'gpx', 'backup'];
const STATE_KEY = 'ovd-state';
const PRESENT_KEY = 'ovd-session-present';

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

// ---- metadata -----------------------------------------------------------

function normalizeTime(value, fallback) {
  if (value === null || value === undefined || value === '') return fallback;
  const t = Date.parse(value);
  return Number.isFinite(t) ? new Date(t).toISOString() : fallback;
}

// Completes an object's metadata without marking it changed: the id is
// made by `newId()` when missing, times normalised, source and syncedAt
// defaulted. Mutates and returns `obj` (so the id stays the same next time).
function completeMeta(obj, nowIso, newId, importedAtFallback) {
  if (obj.id === null || obj.id === undefined || obj.id === '') obj.id = newId();
  const created = normalizeTime(obj.createdAt, null) ||
    (importedAtFallback ? normalizeTime(obj.importedAt, null) : null) ||
    normalizeTime(obj.updatedAt, null) || nowIso;
  obj.createdAt = created;
  obj.updatedAt = normalizeTime(obj.updatedAt, null) || created;
  if (!obj.source) obj.source = 'desktop';
  if (obj.syncedAt === undefined || obj.syncedAt === '') obj.syncedAt = null;
  return obj;
}

// ---- the record ---------------------------------------------------------

function num(v) { const n = Number(v); return Number.isFinite(n) ? n : 0; }
function point(p) { return { lat: p.lat !== undefined ? p.lat : p[0], lng: p.lng !== undefined ? p.lng : p[1] }; }

function waypointEntry(w, symbolName) {
  const icon = typeof w.icon === 'string' && w.icon.length > 2 ? symbolName(w.icon) : w.icon;
  return {
    id: w.id, lat: w.lat, lng: w.lng, name: w.name, desc: w.desc, icon, color: w.color, radius: w.radius,
    num: w.num, setId: w.setId === undefined ? null : w.setId,
    createdAt: w.createdAt || null, updatedAt: w.updatedAt || null, source: w.source || 'desktop',
    syncedAt: w.syncedAt === undefined ? null : w.syncedAt,
  };
}

function trackEntry(t) {
  return {
    id: t.id, name: t.name, color: t.color, width: t.width, pointSize: t.pointSize,
    points: (t.points || []).map(point), pointsData: t.pointsData || [], visible: t.visible,
    createdAt: t.createdAt, updatedAt: t.updatedAt, source: t.source || 'desktop', syncedAt: t.syncedAt,
  };
}

function routeEntry(r) {
  const pts = r.points || [];
  return {
    id: r.id, name: r.name, color: r.color, width: r.width, dashArray: r.dashArray == null ? '' : r.dashArray,
    points: pts.map(point), labels: r.labels || [],
    pointRadii: (r.pointRadii || []).map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)),
    pointWaypointIds: (r.pointWaypointIds || []).map((v) => (v ? v : null)),
    visible: r.visible !== false,
    createdAt: r.createdAt, updatedAt: r.updatedAt, source: r.source || 'desktop', syncedAt: r.syncedAt,
  };
}

function gpxEntry(g, withContent) {
  const e = {
    id: g.id, name: g.name, importedAt: g.importedAt, createdAt: g.createdAt, updatedAt: g.updatedAt,
    source: g.source, syncedAt: g.syncedAt,
  };
  const content = typeof g.content === 'string' ? g.content : '';
  if (withContent) {
    e.content = content;
  } else {
    e.content = '';
    e.contentOmitted = content.length > 0;
    e.contentBytes = content.length;
  }
  return e;
}

function sourceFileEntry(f) {
  const c = f.entityCounts || {};
  return {
    id: f.id, key: f.key, name: f.name, path: f.path || null, format: f.format, importedAt: f.importedAt,
    updatedAt: f.updatedAt, source: f.source,
    entityCounts: { waypoints: num(c.waypoints), tracks: num(c.tracks), routes: num(c.routes) },
    entityIds: f.entityIds,
  };
}

// Plain parts gathered from the page → the SessionState, keys in order.
// parts: {savedAt, map, counters, waypointSets, activeSetId, waypoints,
// tracks, routes, settings, gpxFiles, loadedSourceFiles, symbolName}.
function buildState(parts, options) {
  const opts = options || {};
  const withContent = opts.gpxContent !== false;
  const symbolName = parts.symbolName || ((s) => s);
  return {
    version: APP_STATE_VERSION,
    savedAt: parts.savedAt,
    localStorageCompact: !!opts.localStorageCompact,
    map: parts.map,
    counters: parts.counters,
    waypointSets: (parts.waypointSets || []).map((s) => ({ id: s.id, name: s.name, visible: s.visible })),
    activeSetId: parts.activeSetId === undefined ? null : parts.activeSetId,
    waypoints: (parts.waypoints || []).map((w) => waypointEntry(w, symbolName)),
    tracks: (parts.tracks || []).filter((t) => !t.isNew).map(trackEntry),
    routes: (parts.routes || []).filter((r) => !r.isNew && (r.points || []).length >= 2).map(routeEntry),
    settings: parts.settings,
    gpxFiles: (parts.gpxFiles || []).map((g) => gpxEntry(g, withContent)),
    loadedSourceFiles: (parts.loadedSourceFiles || []).map(sourceFileEntry),
  };
}

// ---- the text of a session ------------------------------------------------

// A session of many points is mostly its tracks and waypoints, and it is
// written every half minute for the sake of its view and settings: the text
// of the waypoints, of each track and of the files is kept with what it was
// made of and made again only when that differs. Flat entries are compared
// value by value; a track's points, by a 64-bit fingerprint of every value
// its entry takes.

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
  const value = (v) => {
    if (v === null) return mix(1);
    switch (typeof v) {
      case 'undefined': return mix(2);
      case 'boolean': return mix(v ? 3 : 4);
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
          mix(7);
          mix(v.length);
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
  return { value, digest: () => (a >>> 0).toString(36) + ':' + (b >>> 0).toString(36) };
}

function trackFingerprint(t) {
  const f = fingerprinter();
  for (const k of ['id', 'name', 'color', 'width', 'pointSize', 'visible', 'createdAt', 'updatedAt', 'source', 'syncedAt']) f.value(t[k]);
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

// An entry's text in a list at the state's first level, and the list of
// such texts, as JSON.stringify(state, null, indent) writes them.
function itemText(entry, indent) {
  if (!indent) return JSON.stringify(entry);
  const pad = ' '.repeat(2 * indent);
  return pad + JSON.stringify(entry, null, indent).replace(/\n/g, '\n' + pad);
}

function listText(items, indent) {
  if (!items.length) return '[]';
  if (!indent) return '[' + items.join(',') + ']';
  return '[\n' + items.join(',\n') + '\n' + ' '.repeat(indent) + ']';
}

// A text as it stands inside a JSON string (without the quotes).
function escaped(text) {
  return JSON.stringify(text).slice(1, -1);
}

// The text of buildState(parts, options) as JSON.stringify(state, null,
// indent) writes it (indent 0: no spaces), and the state without its
// waypoints, tracks and files (for the copies that need only its other
// parts). With `asJson` the text comes as a JSON string (quoted and
// escaped, as JSON.stringify(text)): the escaped lists are kept too, and a
// call to the host sends the text without escaping it all again. `cache` is
// kept by the caller between saves, one per kind of text.
function stateText(parts, options, cache, indent, asJson) {
  const form = (text) => (asJson ? escaped(text) : text);
  const opts = options || {};
  const withContent = opts.gpxContent !== false;
  const state = buildState(Object.assign({}, parts, { waypoints: [], tracks: [], gpxFiles: [] }), opts);
  const symbolName = parts.symbolName || ((s) => s);
  const tokens = {};
  const token = (key) => {
    tokens[key] = '\u0001ovd-' + key + '-' + Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
    return tokens[key];
  };

  const wps = (parts.waypoints || []).map((w) => waypointEntry(w, symbolName));
  if (!cache.waypoints || !sameFlatEntries(cache.waypoints.entries, wps)) {
    cache.waypoints = { entries: wps, text: form(listText(wps.map((e) => itemText(e, indent)), indent)) };
  }

  const gpx = (parts.gpxFiles || []).map((g) => gpxEntry(g, withContent));
  if (!cache.gpxFiles || !sameFlatEntries(cache.gpxFiles.entries, gpx)) {
    cache.gpxFiles = { entries: gpx, text: form(listText(gpx.map((e) => itemText(e, indent)), indent)) };
  }

  if (!cache.tracks) cache.tracks = new WeakMap();
  const trackItems = (parts.tracks || []).filter((t) => !t.isNew).map((t) => {
    const fp = trackFingerprint(t);
    let kept = cache.tracks.get(t);
    if (!kept || kept.fp !== fp) {
      kept = { fp, text: itemText(trackEntry(t), indent) };
      cache.tracks.set(t, kept);
    }
    return kept.text;
  });
  // The joined list too: joining copies every track's text.
  const sameItems = cache.trackList && cache.trackList.items.length === trackItems.length && trackItems.every((x, i) => x === cache.trackList.items[i]);
  if (!sameItems) cache.trackList = { items: trackItems, text: form(listText(trackItems, indent)) };

  // The lists go in at their tokens' places in the short text, joined once.
  const light = Object.assign({}, state, { waypoints: token('waypoints'), tracks: token('tracks'), gpxFiles: token('gpxFiles') });
  const lists = { waypoints: cache.waypoints.text, tracks: cache.trackList.text, gpxFiles: cache.gpxFiles.text };
  const short = indent ? JSON.stringify(light, null, indent) : JSON.stringify(light);
  const places = ['waypoints', 'tracks', 'gpxFiles'].map((key) => {
    const quoted = JSON.stringify(tokens[key]);
    return { key, at: short.indexOf(quoted), len: quoted.length };
  }).sort((x, y) => x.at - y.at);
  const pieces = [];
  let from = 0;
  for (const p of places) {
    pieces.push(form(short.slice(from, p.at)), lists[p.key]);
    from = p.at + p.len;
  }
  pieces.push(form(short.slice(from)));
  const text = asJson ? '"' + pieces.join('') + '"' : pieces.join('');
  const hasUserData = stateHasUserData(Object.assign({}, state, { waypoints: wps, tracks: trackItems, gpxFiles: gpx }));
  return { text, state, hasUserData };
}

function minimalCopy(compact, nowIso) {
  const c = compact || {};
  return {
    version: APP_STATE_VERSION,
    savedAt: c.savedAt || nowIso,
    localStorageCompact: true,
    localStorageMinimal: true,
    map: c.map || null,
    settings: c.settings || null,
    loadedSourceFiles: c.loadedSourceFiles || [],
  };
}

const nonEmpty = (v) => Array.isArray(v) && v.length > 0;
function stateHasUserData(s) {
  return !!s && (nonEmpty(s.waypoints) || nonEmpty(s.tracks) || nonEmpty(s.routes) ||
    nonEmpty(s.gpxFiles) || nonEmpty(s.loadedSourceFiles));
}

function stateSavedAtMs(s) {
  if (!s) return 0;
  for (const v of [s.savedAt, s.updatedAt]) {
    const t = v ? Date.parse(v) : NaN;
    if (Number.isFinite(t)) return t;
  }
  return 0;
}

// ---- local storage ------------------------------------------------------

// The local copy as stored, or null when absent, unreadable, of another
// version or only the minimal copy.
function parseLocalCopy(text) {
  if (text === null || text === undefined || text === '') return null;
  let s;
  try { s = JSON.parse(text); } catch (e) { return null; }
  if (!s || typeof s !== 'object' || s.version !== APP_STATE_VERSION || s.localStorageMinimal) return null;
  return s;
}

// Stores the compact copy; a storage that refuses it gets one retry after
// the old copy is removed, then the minimal copy. Returns what was stored.
// `text`: the compact state's text when made already (stateText).
function writeLocalCopy(storage, compact, nowIso, log, text = JSON.stringify(compact)) {
  try { storage.setItem(STATE_KEY, text); return 'stored'; } catch (e1) { /* try again below */ }
  try {
    storage.removeItem(STATE_KEY);
    storage.setItem(STATE_KEY, text);
    return 'retried';
  } catch (e2) { /* fall back to the minimal copy */ }
  try {
    storage.setItem(STATE_KEY, JSON.stringify(minimalCopy(compact, nowIso)));
    return 'minimal';
  } catch (e3) {
    if (log) log(e3);
    return 'failed';
  }
}

function updateSessionPresent(storage, state, hasUserData = stateHasUserData(state)) {
  try {
    if (hasUserData) storage.setItem(PRESENT_KEY, state.savedAt);
    else storage.removeItem(PRESENT_KEY);
  } catch (e) { /* the first-start check then errs on the safe side */ }
}

// ---- start-up choice ----------------------------------------------------

// A session nests a few levels; a file nested deeper than this was not
// written by the program, and walking it (saving, copying) would overflow
// the stack.
const MAX_SESSION_NESTING = 256;

// True when JSON text nests arrays and objects deeper than `limit` (brackets
// inside strings do not count).
function jsonNestsDeeperThan(text, limit) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++; // a backslash escapes the next character
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 91 || c === 123) {
      if (++depth > limit) return true;
    } else if ((c === 93 || c === 125) && depth > 0) depth--;
  }
  return false;
}

// session.json as read: {state} when usable, else {problem} ("unparsable"
// or "version"); null text means the file is absent.
function parseFileCopy(text) {
  if (text === null || text === undefined) return { state: null, problem: null };
  if (jsonNestsDeeperThan(String(text), MAX_SESSION_NESTING)) return { state: null, problem: 'unparsable' };
  let s;
  try { s = JSON.parse(text); } catch (e) { return { state: null, problem: 'unparsable' }; }
  if (!s || typeof s !== 'object') return { state: null, problem: 'unparsable' };
  if (s.version !== APP_STATE_VERSION) return { state: null, problem: 'version' };
  return { state: s, problem: null };
}

function rehydrateCompactState(local, file) {
  if (!local || !file || local.localStorageCompact !== true) return local;
  if (!Array.isArray(local.gpxFiles) || !Array.isArray(file.gpxFiles)) return local;
  const byId = new Map();
  const byName = new Map();
  for (const g of file.gpxFiles) {
    if (!g || typeof g.content !== 'string' || !g.content) continue;
    if (g.id !== undefined && g.id !== null && !byId.has(String(g.id))) byId.set(String(g.id), g.content);
    if (g.name !== undefined && !byName.has(g.name)) byName.set(g.name, g.content);
  }
  let refilled = 0;
  const list = local.gpxFiles.map((g) => {
    if (!g || (typeof g.content === 'string' && g.content)) return g;
    const text = (g.id !== undefined && g.id !== null ? byId.get(String(g.id)) : undefined) || byName.get(g.name);
    if (!text) return g;
    refilled++;
    return Object.assign({}, g, { content: text, contentOmitted: false, contentBytes: text.length });
  });
  if (!refilled) return local;
  return Object.assign({}, local, { gpxFiles: list, localStorageCompact: false });
}

// Which copy the start-up applies: the local copy only when it is strictly
// newer than the file (an absent file counts as time 0).
function chooseRestore(local, file) {
  const merged = rehydrateCompactState(local, file);
  if (merged && stateSavedAtMs(merged) > stateSavedAtMs(file)) return { state: merged, from: 'local' };
  if (file) return { state: file, from: 'file' };
  return null;
}

// The session to apply at start-up with the theme chosen last. The stored
// choice (`stored`, "light" or "dark") is written at every switch, a session
// copy only when it is saved, so a copy saved before the last switch would
// bring the old theme back; without a stored choice the copy's theme stands.
function withStoredTheme(state, stored) {
  if (stored !== 'light' && stored !== 'dark') return state;
  if (!state || !state.settings || typeof state.settings !== 'object') return state;
  if (state.settings.theme === stored) return state;
  return Object.assign({}, state, { settings: Object.assign({}, state.settings, { theme: stored }) });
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

export const OvSessionModel = {
  APP_STATE_VERSION, APP_DIR_NAME, APP_SUBDIRS, STATE_KEY, PRESENT_KEY, SETTINGS_FIELDS,
  collectSettings, normalizeTime, completeMeta, buildState, stateText, minimalCopy, stateHasUserData, stateSavedAtMs,
  parseLocalCopy, writeLocalCopy, updateSessionPresent, jsonNestsDeeperThan, parseFileCopy, rehydrateCompactState, chooseRestore, withStoredTheme,
  joinWorkDir, fileStamp,
};

