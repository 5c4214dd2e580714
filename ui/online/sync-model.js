// The rules of the synchronisation with the maker's server as plain
// functions: the request payloads, the shapes a pull may answer with, the
// add-only merge, the summaries and the names of the files written for what
// was received. No DOM, no network (the exchanges' kinds only name their deadlines and
// caps on the page's road): the window (sync.js) and the server panel
// (ov-server.js) call these.

import { MiB, requestKind } from '../shell/request.js';
import { GPX_FILES, POINTS, ROUTES, TRACKS, countOf, plural } from '../shell/ru-format.js';

// The exchanges' kinds on the page's road: deadlines of whole exchanges and
// caps on the answers. A pull brings the account's whole data; the other
// answers are a few members.
const SYNC_SERVICE = 'Сервер синхронизации';
export const SYNC_KINDS = {
  test: requestKind({ service: SYNC_SERVICE, deadlineMs: 5000, maxBytes: 64 * MiB }),
  register: requestKind({ service: SYNC_SERVICE, deadlineMs: 15000, maxBytes: 1 * MiB }),
  info: requestKind({ service: SYNC_SERVICE, deadlineMs: 15000, maxBytes: 64 * MiB }),
  pull: requestKind({ service: SYNC_SERVICE, deadlineMs: 60000, maxBytes: 64 * MiB }),
  push: requestKind({ service: SYNC_SERVICE, deadlineMs: 30000, maxBytes: 1 * MiB }),
  clear: requestKind({ service: SYNC_SERVICE, deadlineMs: 30000, maxBytes: 1 * MiB }),
};

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// ---- names and numbers --------------------------------------------------------

export function nameKey(obj) {
  const n = obj && obj.name !== undefined && obj.name !== null ? String(obj.name) : '';
  return n.trim().toLowerCase();
}

export { plural };

const count = countOf;

// local part @ domain with a dot; no blanks, one at sign.
export function validEmail(text) {
  return /^[^\s@]+@[^\s@]*\.[^\s@]*$/.test(String(text == null ? '' : text).trim());
}

export function hostName(base) {
  try {
    return new URL(String(base)).hostname;
  } catch (e) {
    return String(base || '');
  }
}

// ---- payloads -----------------------------------------------------------------

// state: the full SessionState; ticks: {waypoints, tracks, routes, gpx}.
export function buildSyncPayload(state, ticks, nowIso) {
  const s = isObj(state) ? state : {};
  const c = isObj(s.counters) ? s.counters : {};
  const t = Object.assign({ waypoints: true, tracks: true, routes: true, gpx: true }, ticks || {});
  const map = isObj(s.map) ? Object.assign({}, s.map) : {};
  delete map.stack;
  const data = {
    version: 1,
    settings: { settings: isObj(s.settings) ? s.settings : {}, map, counters: Object.assign({}, c), updatedAt: nowIso },
  };
  if (t.waypoints) {
    data.waypoints = {
      items: list(s.waypoints),
      waypointSets: list(s.waypointSets),
      activeSetId: s.activeSetId === undefined ? null : s.activeSetId,
      counters: { wpCounter: c.wpCounter, waypointSetIdCounter: c.waypointSetIdCounter },
      replace: true,
      updatedAt: nowIso,
    };
  }
  if (t.tracks)
    data.tracks = {
      items: list(s.tracks),
      counters: { trackIdCounter: c.trackIdCounter },
      replace: true,
      updatedAt: nowIso,
    };
  if (t.routes)
    data.routes = {
      items: list(s.routes),
      counters: { routeIdCounter: c.routeIdCounter },
      replace: true,
      updatedAt: nowIso,
    };
  if (t.gpx !== false) {
    const files = list(s.gpxFiles);
    data.gpx = { items: files, replace: true, updatedAt: nowIso };
    data.gpxFiles = files;
  }
  return data;
}

export function buildPushRequest(data, deviceId, nowIso) {
  return { data, deviceId, deviceType: 'desktop', timestamp: nowIso };
}

// The push's body: the text of JSON.stringify(buildPushRequest(data,
// deviceId, nowIso)), in pieces, with the tracks' items, when `trackPieces`
// is given, written as those pieces (the text of the items' list, made
// elsewhere) instead of from the entries.
export function pushRequestPieces(data, deviceId, nowIso, trackPieces) {
  const request = buildPushRequest(data, deviceId, nowIso);
  if (!trackPieces || !isObj(data.tracks)) return [JSON.stringify(request)];
  const token = '\u0001ovd-tracks-' + Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  const tracks = Object.assign({}, data.tracks, { items: token });
  const text = JSON.stringify(Object.assign({}, request, { data: Object.assign({}, data, { tracks }) }));
  const quoted = JSON.stringify(token);
  const at = text.indexOf(quoted);
  return [text.slice(0, at), ...trackPieces, text.slice(at + quoted.length)];
}

export function buildClearPayload(nowIso) {
  const empty = () => ({ items: [], replace: true, updatedAt: nowIso });
  return {
    version: 1,
    waypoints: { items: [], waypointSets: [], replace: true, updatedAt: nowIso },
    tracks: empty(),
    routes: empty(),
    gpx: empty(),
    gpxFiles: [],
  };
}

// What a push would empty on the server: the ticked kinds sent without items
// while the server (by its last known counts) holds some.
export function kindsEmptiedByPush(payload, serverCounts) {
  if (!isObj(serverCounts)) return [];
  const out = [];
  for (const [kind, label] of [
    ['waypoints', 'точки'],
    ['tracks', 'треки'],
    ['routes', 'маршруты'],
    ['gpx', 'GPX'],
  ]) {
    const doc = payload && payload[kind];
    if (!doc || list(doc.items).length > 0) continue;
    if (Number(serverCounts[kind]) > 0) out.push(label);
  }
  return out;
}

// "точки: 3, треки: 1" from a push reply, for the ticked kinds in order.
export function pushedCountsText(reply, ticks) {
  const pushed = reply && isObj(reply.pushed) ? reply.pushed : {};
  const parts = [];
  for (const [kind, label] of [
    ['waypoints', 'точки'],
    ['tracks', 'треки'],
    ['routes', 'маршруты'],
    ['gpx', 'GPX'],
  ]) {
    if (!ticks || !ticks[kind]) continue;
    const n = isObj(pushed[kind]) ? pushed[kind].count : undefined;
    if (Number.isInteger(n) && n >= 0) parts.push(label + ': ' + n);
  }
  return parts.join(', ');
}

// ---- pull shapes ----------------------------------------------------------------

const isSettingsDoc = (v) => isObj(v) && ('settings' in v || 'map' in v || 'counters' in v || 'updatedAt' in v);
const itemsOf = (doc) => (Array.isArray(doc) ? doc : isObj(doc) && Array.isArray(doc.items) ? doc.items : null);

export function normalizeSyncPullState(answer) {
  const a = isObj(answer) ? answer : {};
  const body = isObj(a.data) ? a.data : a;
  const sdoc = isSettingsDoc(body.settings) ? body.settings : null;
  const wdoc = isObj(body.waypoints) ? body.waypoints : null;
  const counters = Object.assign(
    {},
    sdoc && isObj(sdoc.counters) ? sdoc.counters : {},
    isObj(a.counters) ? a.counters : {},
    isObj(body.counters) ? body.counters : {}
  );
  const pick = (...vals) => vals.find((v) => v !== undefined);
  const kind = (name) => {
    if (Array.isArray(a[name])) return a[name];
    return itemsOf(body[name]) || [];
  };
  let gpxFiles;
  if (Array.isArray(a.gpxFiles)) gpxFiles = a.gpxFiles;
  else
    gpxFiles =
      (isObj(body.gpx) && itemsOf(body.gpx)) ||
      (isObj(body.gpxFiles) && itemsOf(body.gpxFiles)) ||
      (Array.isArray(body.gpxFiles) ? body.gpxFiles : []);
  const settings =
    isObj(a.settings) && !isSettingsDoc(a.settings)
      ? a.settings
      : sdoc && isObj(sdoc.settings)
        ? sdoc.settings
        : isObj(body.settings) && !isSettingsDoc(body.settings)
          ? body.settings
          : {};
  const map = isObj(a.map) ? a.map : sdoc && isObj(sdoc.map) ? sdoc.map : isObj(body.map) ? body.map : {};
  return {
    version: 1,
    _source: pick(a._source, body._source) || 'sync',
    map,
    counters,
    waypointSets: Array.isArray(a.waypointSets)
      ? a.waypointSets
      : wdoc && Array.isArray(wdoc.waypointSets)
        ? wdoc.waypointSets
        : Array.isArray(body.waypointSets)
          ? body.waypointSets
          : [],
    activeSetId: pick(a.activeSetId, wdoc ? wdoc.activeSetId : undefined, body.activeSetId) ?? null,
    waypoints: kind('waypoints'),
    tracks: kind('tracks'),
    routes: kind('routes'),
    gpxFiles,
    settings,
  };
}

export function serverCounts(pullState) {
  const p = pullState || {};
  return {
    waypoints: list(p.waypoints).length,
    tracks: list(p.tracks).length,
    routes: list(p.routes).length,
    gpx: list(p.gpxFiles).length,
  };
}

export function serverInfoText(pullState) {
  const c = serverCounts(pullState);
  return (
    'На сервере: ' +
    count(c.waypoints, POINTS) +
    ', ' +
    count(c.tracks, TRACKS) +
    ', ' +
    count(c.routes, ROUTES) +
    (c.gpx > 0 ? ', ' + c.gpx + ' GPX' : '')
  );
}

// ---- the add-only merge ------------------------------------------------------------

// Appends the server objects whose name key is new; returns the statistics.
export function addMissingByName(localList, serverList, { valid, keep, stats }) {
  const localNames = new Map();
  for (const o of localList)
    if (isObj(o)) {
      const k = nameKey(o);
      if (!localNames.has(k)) localNames.set(k, o);
    }
  const seen = new Map();
  for (const s of serverList) {
    if (!isObj(s)) continue;
    const k = nameKey(s);
    if (seen.has(k)) {
      stats.duplicates++;
      continue;
    }
    seen.set(k, s);
    if (localNames.has(k)) {
      stats.skipped++;
      continue;
    }
    if (!valid(s)) {
      stats.invalid++;
      continue;
    }
    keep(s);
  }
  return stats;
}

const newStats = () => ({ added: 0, skipped: 0, duplicates: 0, invalid: 0 });
const hasPos = (p) => isObj(p) && finite(p.lat) && finite(p.lng);
const intId = (v) => (Number.isInteger(v) ? v : typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : null);

// Next ids after the largest of a counter, local ids + 1 and server ids + 1.
function idAllocator(counter, localIds, serverIds) {
  let next = Math.max(1, Number.isInteger(counter) ? counter : Number(counter) || 1);
  for (const id of localIds.concat(serverIds)) {
    const n = intId(id);
    if (n !== null && n + 1 > next) next = n + 1;
  }
  const used = new Set(localIds.map(intId).filter((n) => n !== null));
  return {
    used,
    take() {
      while (used.has(next)) next++;
      used.add(next);
      return next++;
    },
    next: () => next,
  };
}

function mark(obj, syncTime, source) {
  const o = Object.assign({}, obj);
  if (!o.source) o.source = source;
  if (!o.syncedAt) o.syncedAt = syncTime;
  return o;
}

// local, server: SessionState and SyncPullState; ticks {waypoints, tracks,
// routes, gpx}; opts {syncTime, source, makeWaypointId, makeGpxId}.
export function mergeAddOnly(local, server, ticks, opts = {}) {
  const L = isObj(local) ? local : {};
  const S = isObj(server) ? server : {};
  const t = Object.assign({ waypoints: true, tracks: true, routes: true, gpx: true }, ticks || {});
  const syncTime = opts.syncTime || new Date().toISOString();
  const source = opts.source || 'sync';
  const makeWpId =
    opts.makeWaypointId || (() => 'wp-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10));
  const makeGpxId =
    opts.makeGpxId || (() => 'gpx-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10));
  const lc = isObj(L.counters) ? L.counters : {};
  const sc = isObj(S.counters) ? S.counters : {};
  const counters = Object.assign({}, lc);
  const stats = { waypoints: newStats(), tracks: newStats(), routes: newStats(), gpx: newStats(), sets: { added: 0 } };
  const added = { waypoints: [], tracks: [], routes: [], gpxFiles: [], waypointSets: [] };

  const localWps = list(L.waypoints);
  const sets = list(L.waypointSets).slice();
  const waypoints = localWps.slice();
  const serverWps = list(S.waypoints);
  const serverSets = list(S.waypointSets).filter(isObj);

  // Correspondence of server waypoint ids to local ids, for route links.
  const idCount = new Map();
  for (const w of serverWps)
    if (isObj(w) && w.id !== undefined && w.id !== null && w.id !== '') {
      const k = String(w.id);
      idCount.set(k, (idCount.get(k) || 0) + 1);
    }
  const proof = new Map();
  const prove = (sid, localId) => {
    if (sid === undefined || sid === null || sid === '') return;
    const k = String(sid);
    if (idCount.get(k) > 1) {
      proof.set(k, null);
      return;
    }
    if (proof.has(k) && proof.get(k) !== localId) {
      proof.set(k, null);
      return;
    }
    proof.set(k, localId);
  };
  const localByName = new Map();
  for (const w of localWps)
    if (isObj(w)) {
      const k = nameKey(w);
      if (!localByName.has(k)) localByName.set(k, w);
    }

  if (t.waypoints) {
    const usedIds = new Set(localWps.filter(isObj).map((w) => String(w.id)));
    const setIdsLocal = sets.map((x) => x && x.id);
    const setAlloc = idAllocator(
      counters.waypointSetIdCounter,
      setIdsLocal,
      serverSets.map((x) => x.id)
    );
    const setByName = new Map();
    for (const x of sets)
      if (isObj(x)) {
        const k = nameKey(x);
        if (!setByName.has(k)) setByName.set(k, x);
      }
    const newSet = (name, hidden) => {
      const set = { id: setAlloc.take(), name, visible: !hidden, waypoints: [] };
      sets.push(set);
      setByName.set(nameKey(set), set);
      added.waypointSets.push(set);
      stats.sets.added++;
      return set;
    };
    const fallbackSet = () => {
      const active = sets.find(
        (x) => isObj(x) && L.activeSetId !== null && L.activeSetId !== undefined && x.id === L.activeSetId
      );
      if (active) return active;
      if (sets.length && isObj(sets[0])) return sets[0];
      return setByName.get(nameKey({ name: 'С сервера' })) || newSet('С сервера', false);
    };
    const resolveSet = (w) => {
      const ss =
        w.setId !== undefined && w.setId !== null ? serverSets.find((x) => String(x.id) === String(w.setId)) : null;
      if (ss) {
        const name = String(ss.name == null ? '' : ss.name).trim() || 'С сервера';
        return setByName.get(nameKey({ name })) || newSet(name, ss.visible === false || ss.hidden === true);
      }
      return fallbackSet();
    };
    const seen = new Map();
    for (const w of serverWps) {
      if (!isObj(w)) continue;
      const k = nameKey(w);
      const pos = hasPos(w);
      if (seen.has(k)) {
        stats.waypoints.duplicates++;
        if (pos) prove(w.id, seen.get(k));
        else prove(w.id, null);
        continue;
      }
      if (localByName.has(k)) {
        seen.set(k, localByName.get(k).id);
        stats.waypoints.skipped++;
        prove(w.id, pos ? localByName.get(k).id : null);
        continue;
      }
      if (!pos) {
        seen.set(k, null);
        stats.waypoints.invalid++;
        prove(w.id, null);
        continue;
      }
      let id =
        w.id !== undefined && w.id !== null && String(w.id) !== '' && !usedIds.has(String(w.id)) ? w.id : makeWpId();
      while (usedIds.has(String(id))) id = makeWpId();
      usedIds.add(String(id));
      const set = resolveSet(w);
      const wp = mark(
        Object.assign({}, w, { id, setId: set.id, lat: Number(w.lat), lng: Number(w.lng) }),
        syncTime,
        source
      );
      waypoints.push(wp);
      added.waypoints.push(wp);
      stats.waypoints.added++;
      seen.set(k, id);
      prove(w.id, id);
    }
    counters.waypointSetIdCounter = Math.max(setAlloc.next(), Number(counters.waypointSetIdCounter) || 1);
    counters.wpCounter = Math.max(Number(lc.wpCounter) || 1, Number(sc.wpCounter) || 0);
  } else {
    for (const w of serverWps) {
      if (!isObj(w) || !hasPos(w)) {
        if (isObj(w)) prove(w.id, null);
        continue;
      }
      const hit = localByName.get(nameKey(w));
      if (hit) prove(w.id, hit.id);
    }
  }

  const lines = (kind, localList, serverList, counterName, validFn, fixup) => {
    const out = localList.slice();
    if (!t[kind]) return out;
    const alloc = idAllocator(
      counters[counterName],
      localList.filter(isObj).map((o) => o.id),
      serverList.filter(isObj).map((o) => o.id)
    );
    addMissingByName(localList, serverList, {
      stats: stats[kind],
      valid: validFn,
      keep: (s) => {
        const own = intId(s.id);
        const id = own !== null && !alloc.used.has(own) ? own : alloc.take();
        alloc.used.add(id);
        const o = mark(Object.assign({}, s, { id }), syncTime, source);
        if (fixup) fixup(o);
        out.push(o);
        added[kind].push(o);
        stats[kind].added++;
      },
    });
    let next = alloc.next();
    for (const o of out) {
      const n = intId(o && o.id);
      if (n !== null && n + 1 > next) next = n + 1;
    }
    counters[counterName] = Math.max(next, Number(counters[counterName]) || 1);
    return out;
  };

  const tracks = lines(
    'tracks',
    list(L.tracks),
    list(S.tracks),
    'trackIdCounter',
    (s) => list(s.points).filter(hasPos).length >= 2
  );
  const routes = lines(
    'routes',
    list(L.routes),
    list(S.routes),
    'routeIdCounter',
    (s) => list(s.points).length >= 2 && list(s.points).every(hasPos),
    (o) => {
      if (!Array.isArray(o.pointWaypointIds)) return;
      o.pointWaypointIds = o.pointWaypointIds.map((v) => {
        if (v === null || v === undefined || v === '') return null;
        const k = String(v);
        return proof.has(k) ? proof.get(k) : null;
      });
    }
  );

  const gpxFiles = list(L.gpxFiles).slice();
  if (t.gpx) {
    const used = new Set(gpxFiles.filter(isObj).map((g) => String(g.id)));
    addMissingByName(list(L.gpxFiles), list(S.gpxFiles), {
      stats: stats.gpx,
      valid: (s) => typeof s.content === 'string' && s.content.length > 0,
      keep: (s) => {
        let id = s.id !== undefined && s.id !== null && s.id !== '' && !used.has(String(s.id)) ? s.id : makeGpxId();
        while (used.has(String(id))) id = makeGpxId();
        used.add(String(id));
        const g = mark(Object.assign({}, s, { id }), syncTime, source);
        gpxFiles.push(g);
        added.gpxFiles.push(g);
        stats.gpx.added++;
      },
    });
  }

  const state = Object.assign({}, L, { waypoints, waypointSets: sets, tracks, routes, gpxFiles, counters });
  return { state, stats, added };
}

export function addedTotal(added) {
  const a = added || {};
  return (
    list(a.waypoints).length +
    list(a.tracks).length +
    list(a.routes).length +
    list(a.gpxFiles).length +
    list(a.waypointSets).length
  );
}

export function formatPullSummary(stats) {
  const s = stats || {};
  const g = (k, f) => (s[k] && Number(s[k][f])) || 0;
  let text =
    'Добавлено: ' +
    count(g('waypoints', 'added'), POINTS) +
    ', ' +
    count(g('routes', 'added'), ROUTES) +
    ', ' +
    count(g('tracks', 'added'), TRACKS);
  if (g('gpx', 'added') > 0) text += ', ' + count(g('gpx', 'added'), GPX_FILES);
  const kinds = ['waypoints', 'tracks', 'routes', 'gpx'];
  const skipped = kinds.reduce((n, k) => n + g(k, 'skipped'), 0);
  const invalid = kinds.reduce((n, k) => n + g(k, 'invalid'), 0);
  if (skipped > 0) text += '. Уже было на устройстве, не тронуто: ' + skipped;
  if (invalid > 0) text += '. Пропущено без координат: ' + invalid;
  return text;
}

// ---- files for what was received -----------------------------------------------------

export function safeFileBase(name, keepDot) {
  const re = keepDot ? /[^A-Za-z0-9_\- .\u0400-\u04FF]/g : /[^A-Za-z0-9_\- \u0400-\u04FF]/g;
  return String(name == null ? '' : name).replace(re, '_');
}

// The names tried for a new file, in order.
export function newFileCandidates(base) {
  const b = String(base == null ? '' : base).trim() || 'sync';
  const out = [b + '.gpx'];
  for (let n = 2; n <= 99; n++) out.push(b + ' (' + n + ').gpx');
  return out;
}

// fs: {exists(path), writeTextFile(path, text, {createNew: true}), join(dir, name)}.
// Never overwrites: an existing name is skipped, and the write itself refuses
// a file that appeared meanwhile. Answers the path written, or null.
export async function writeNewTextFile(fs, dir, base, text) {
  for (const name of newFileCandidates(base)) {
    const path = await fs.join(dir, name);
    if (await fs.exists(path)) continue;
    try {
      await fs.writeTextFile(path, text, { createNew: true });
      return path;
    } catch (e) {
      if (await fs.exists(path).catch(() => false)) continue;
      throw e;
    }
  }
  return null;
}

// The documents to write: [{folder, base, kind, items | text}] from a merge.
export function syncedFilePlan(merged, added, ticks) {
  const t = Object.assign({ waypoints: true, tracks: true, routes: true, gpx: true }, ticks || {});
  const plan = [];
  if (t.waypoints && list(added.waypoints).length) {
    const sets = Array.isArray(merged.waypointSets) ? merged.waypointSets : null;
    if (!sets) plan.push({ folder: 'waypoints', base: safeFileBase('Synced'), waypoints: added.waypoints });
    else {
      for (const set of sets) {
        const wps = added.waypoints.filter((w) => String(w.setId) === String(set && set.id));
        if (wps.length)
          plan.push({ folder: 'waypoints', base: safeFileBase((set && set.name) || 'waypoints'), waypoints: wps });
      }
    }
  }
  if (t.tracks)
    for (const tr of list(added.tracks))
      plan.push({ folder: 'tracks', base: safeFileBase(tr.name || 'track_' + tr.id), tracks: [tr] });
  if (t.routes)
    for (const r of list(added.routes))
      plan.push({ folder: 'routes', base: safeFileBase(r.name || 'route_' + r.id), routes: [r] });
  if (t.gpx) {
    for (const g of list(added.gpxFiles)) {
      const base = String(g.name || 'imported.gpx').replace(/\.gpx$/i, '');
      plan.push({ folder: 'gpx', base: safeFileBase(base, true), text: g.content });
    }
  }
  return plan;
}

// ---- the stored key ----------------------------------------------------------------

// An older record kept the key in page storage; it moves to the secret store.
export function splitStoredConfig(raw) {
  const rec = isObj(raw) ? Object.assign({}, raw) : {};
  const legacyKey =
    typeof rec.syncKey === 'string' && rec.syncKey
      ? rec.syncKey
      : typeof rec.apiKey === 'string' && rec.apiKey
        ? rec.apiKey
        : '';
  delete rec.syncKey;
  delete rec.apiKey;
  return {
    record: { email: typeof rec.email === 'string' ? rec.email : '' },
    legacyKey,
    hadKey: 'syncKey' in (raw || {}) || 'apiKey' in (raw || {}),
  };
}

// ---- times ---------------------------------------------------------------------------

const two = (n) => String(n).padStart(2, '0');

export function fmtWhen(value, now = new Date()) {
  if (value === null || value === undefined || value === '') return '—';
  const d = new Date(value);
  if (!Number.isFinite(d.getTime())) return '—';
  const hm = two(d.getHours()) + ':' + two(d.getMinutes());
  const today =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (today) return 'сегодня, ' + hm;
  return two(d.getDate()) + '.' + two(d.getMonth() + 1) + '.' + d.getFullYear() + ' ' + hm;
}

export const STALE_MS = 30 * 60 * 1000;

export function dotState(last, nowMs = Date.now(), staleMs = STALE_MS) {
  if (!isObj(last)) return 'unknown';
  const at = Date.parse(last.at);
  if (!Number.isFinite(at) || nowMs - at > staleMs) return 'unknown';
  return last.ok ? 'ok' : 'bad';
}

export const DOT_TITLES = {
  ok: 'Сервер доступен',
  bad: 'Сервер не отвечает',
  unknown: 'Связь с сервером не проверялась',
};

// The sync key could not go into the desktop's secret store: it is held in
// memory only, so the binding ends with the program.
export const KEY_NOT_KEPT =
  'Ключ синхронизации не сохранён: хранилище паролей недоступно. Синхронизация работает до закрытия программы, после перезапуска привяжите email снова.';

// The key is in the secret store, but its keyring is locked: the account is
// bound, the key unread until the user unlocks it and tries again.
export const STORE_LOCKED = 'хранилище паролей заблокировано';
export const KEY_LOCKED =
  'Хранилище паролей заблокировано: ключ синхронизации не прочитан. Разблокируйте его и нажмите «Повторить».';
// Said in the window while the secret store keeps a prompt of its own open.
export const STORE_WAITING = 'хранилище паролей ждёт ответа';

// A 2xx answer that is not the JSON object the page asked for.
export const UNREADABLE_ANSWER = 'Ответ сервера не читается';
