// The session record of the page's objects: each object's entry (the
// waypoints, tracks, routes, GPX texts and opened files), the metadata every
// object completes, and the whole state built from them. Pure functions over
// plain data.
import { storeDataList, trackStoreOf } from '../objects/track-store.js';
import { APP_STATE_VERSION } from './session-copies.js';

// ---- metadata -----------------------------------------------------------

// The objects of a session share a few times: the last value read is kept
// with its form (null: not a date).
let lastTimeValue;
let lastTimeForm = null;

export function normalizeTime(value, fallback) {
  if (value === null || value === undefined || value === '') return fallback;
  if (typeof value !== 'string' || value !== lastTimeValue) {
    const t = Date.parse(value);
    const form = Number.isFinite(t) ? new Date(t).toISOString() : null;
    if (typeof value !== 'string') return form === null ? fallback : form;
    lastTimeValue = value;
    lastTimeForm = form;
  }
  return lastTimeForm === null ? fallback : lastTimeForm;
}

// Completes an object's metadata without marking it changed: the id is
// made by `newId()` when missing, times normalised, source and syncedAt
// defaulted. Mutates and returns `obj` (so the id stays the same next time).
export function completeMeta(obj, nowIso, newId, importedAtFallback) {
  if (obj.id === null || obj.id === undefined || obj.id === '') obj.id = newId();
  const created =
    normalizeTime(obj.createdAt, null) ||
    (importedAtFallback ? normalizeTime(obj.importedAt, null) : null) ||
    normalizeTime(obj.updatedAt, null) ||
    nowIso;
  obj.createdAt = created;
  obj.updatedAt = normalizeTime(obj.updatedAt, null) || created;
  if (!obj.source) obj.source = 'desktop';
  if (obj.syncedAt === undefined || obj.syncedAt === '') obj.syncedAt = null;
  return obj;
}

// ---- the record ---------------------------------------------------------

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}
export function point(p) {
  return { lat: p.lat !== undefined ? p.lat : p[0], lng: p.lng !== undefined ? p.lng : p[1] };
}

// A route point keeps the fields its file gave it (`gpx`: ele, time, desc, sym).
function routePoint(p) {
  const e = point(p);
  if (p && p.gpx && typeof p.gpx === 'object') e.gpx = p.gpx;
  return e;
}

export function waypointEntry(w, symbolName) {
  const icon = typeof w.icon === 'string' && w.icon.length > 2 ? symbolName(w.icon) : w.icon;
  const e = {
    id: w.id,
    lat: w.lat,
    lng: w.lng,
    name: w.name,
    desc: w.desc,
    icon,
    color: w.color,
    radius: w.radius,
    num: w.num,
    setId: w.setId === undefined ? null : w.setId,
    createdAt: w.createdAt || null,
    updatedAt: w.updatedAt || null,
    source: w.source || 'desktop',
    syncedAt: w.syncedAt === undefined ? null : w.syncedAt,
  };
  // What a file gave the waypoint besides what the program edits: its height,
  // its time and the symbol name its marker came from, written back on export.
  if (Number.isFinite(w.ele)) e.ele = w.ele;
  if (typeof w.time === 'string' && w.time) e.time = w.time;
  if (typeof w.sym === 'string' && w.sym) e.sym = w.sym;
  return e;
}

export function trackEntry(t, points = (t.points || []).map(point), pointsData = t.pointsData || []) {
  return {
    id: t.id,
    name: t.name,
    color: t.color,
    width: t.width,
    pointSize: t.pointSize,
    points,
    pointsData,
    visible: t.visible,
    createdAt: t.createdAt,
    updatedAt: t.updatedAt,
    source: t.source || 'desktop',
    syncedAt: t.syncedAt,
  };
}

// A track's entry in the state. For a track whose points are in a store
// (track-store.js) the entry's lists are made from the store when they are
// first read, and kept by the entry: the track keeps its store, and what
// reads only the entries' other fields (a merge by name, a count) makes no
// point objects at all.
function stateTrackEntry(t) {
  const store = trackStoreOf(t);
  if (!store) return trackEntry(t);
  const e = trackEntry(t, null, null);
  const keep = (key, v) =>
    Object.defineProperty(e, key, { value: v, writable: true, enumerable: true, configurable: true });
  const made = (key, make) =>
    Object.defineProperty(e, key, {
      get() {
        return keep(key, make())[key];
      },
      set(v) {
        keep(key, v);
      },
      enumerable: true,
      configurable: true,
    });
  made('points', () => {
    const out = new Array(store.n);
    for (let i = 0; i < store.n; i++) out[i] = { lat: store.lat[i], lng: store.lng[i] };
    return out;
  });
  made('pointsData', () => storeDataList(store));
  return e;
}

function routeEntry(r) {
  const pts = r.points || [];
  return {
    id: r.id,
    name: r.name,
    color: r.color,
    width: r.width,
    dashArray: r.dashArray == null ? '' : r.dashArray,
    points: pts.map(routePoint),
    labels: r.labels || [],
    pointRadii: (r.pointRadii || []).map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)),
    pointWaypointIds: (r.pointWaypointIds || []).map((v) => (v ? v : null)),
    visible: r.visible !== false,
    createdAt: r.createdAt,
    updatedAt: r.updatedAt,
    source: r.source || 'desktop',
    syncedAt: r.syncedAt,
  };
}

export function gpxEntry(g, withContent) {
  const e = {
    id: g.id,
    name: g.name,
    importedAt: g.importedAt,
    createdAt: g.createdAt,
    updatedAt: g.updatedAt,
    source: g.source,
    syncedAt: g.syncedAt,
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

export function sourceFileEntry(f) {
  const c = f.entityCounts || {};
  return {
    id: f.id,
    key: f.key,
    name: f.name,
    path: f.path || null,
    format: f.format,
    importedAt: f.importedAt,
    updatedAt: f.updatedAt,
    source: f.source,
    entityCounts: { waypoints: num(c.waypoints), tracks: num(c.tracks), routes: num(c.routes) },
    entityIds: f.entityIds,
  };
}

// Plain parts gathered from the page → the SessionState, keys in order.
// parts: {savedAt, map, counters, waypointSets, activeSetId, waypoints,
// tracks, routes, settings, gpxFiles, loadedSourceFiles, symbolName}.
export function buildState(parts, options) {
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
    tracks: (parts.tracks || []).filter((t) => !t.isNew).map(stateTrackEntry),
    routes: (parts.routes || []).filter((r) => !r.isNew && (r.points || []).length >= 2).map(routeEntry),
    settings: parts.settings,
    gpxFiles: (parts.gpxFiles || []).map((g) => gpxEntry(g, withContent)),
    loadedSourceFiles: (parts.loadedSourceFiles || []).map(sourceFileEntry),
  };
}
