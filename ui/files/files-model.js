// Tables and pure rules of file loading and saving: folders per file type,
// the formats of the object windows, the export check, error codes of the
// export log and its trimming, and the registry of opened files.

import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import { trackLists, trackStoreOf } from '../objects/track-store.js';

const OVD_TYPE_DIR = {
  wpt: 'waypoints',
  csv: 'waypoints',
  txt: 'waypoints',
  gpx: 'gpx',
  kml: 'gpx',
  kmz: 'gpx',
  geojson: 'gpx',
  plt: 'tracks',
  rte: 'routes',
  json: 'backup',
  sqlitedb: 'maps',
  mbtiles: 'maps',
  rmap: 'maps',
  sqlite: 'maps',
  db: 'maps',
};

const FILE_FORMATS = {
  waypoints: { loads: ['wpt', 'gpx'], saves: ['gpx', 'wpt'] },
  tracks: { loads: ['plt', 'gpx'], saves: ['gpx', 'plt'] },
  routes: { loads: ['rte', 'gpx'], saves: ['gpx', 'rte'] },
};

const EXPORT_LOG_MAX_CHARS = 1000000;
const EXPORT_LOG_KEEP_CHARS = 750000;
const EXPORT_LOG_TIMEOUT_MS = 1500;
const EXPORT_DIALOG_TIMEOUT_MS = 30000;
const EXPORT_DIALOG_HARD_TIMEOUT_MS = 90000;
const EXPORT_DIALOG_WATCHDOG_POLL_MS = 250;
const DIR_CHECK_TIMEOUT_MS = 2000;

function acceptList(kind) {
  const f = FILE_FORMATS[kind];
  if (!f) return '';
  return f.loads.map((e) => '.' + e + ',.' + e.toUpperCase()).join(',');
}

function extensionOf(name) {
  const s = String(name == null ? '' : name);
  const i = s.lastIndexOf('.');
  return i >= 0 ? s.slice(i + 1).toLowerCase() : '';
}

const EXPORT_TYPES = ['gpx', 'wpt', 'plt', 'rte', 'html'];
function exportTypeOf(ext) {
  return EXPORT_TYPES.includes(ext) ? ext : 'text';
}

const FILTER_NAMES = {
  gpx: 'Файлы GPX',
  wpt: 'Файлы точек',
  plt: 'Файлы треков',
  rte: 'Файлы маршрутов',
  html: 'Отчёты HTML',
};
function filterNameOf(ext) {
  return FILTER_NAMES[ext] || 'Файлы';
}

function validationError(message) {
  const e = new Error(message);
  e.name = 'ValidationError';
  e.isValidation = true;
  return e;
}

function errorCodeOf(err) {
  if (err && err.isValidation) return 'validation_failed';
  const m = String(err && err.message !== undefined ? err.message : err).toLowerCase();
  if (m.includes('denied') || m.includes('permission')) return 'permission_denied';
  if (m.includes('not found') || m.includes('not_found')) return 'not_found';
  if (m.includes('timeout') || m.includes('таймаут') || m.includes('превысила')) return 'timeout';
  if (m.includes('native api')) return 'native_api_unavailable';
  if (m.includes('проверка записанного файла')) return 'verification_failed';
  return 'native_error';
}

function errorNameOf(err) {
  return (err && err.name) || 'Error';
}

// An error's text when it is fit to show: the host answers with its own
// (Russian) text, and the page's own errors say theirs in Russian before
// any cause; an error of the engine or a parser says it in English and
// gives '' (the caller shows its own words and logs the error).
function russianErrorText(err) {
  if (typeof err === 'string') return err;
  const text = err && typeof err === 'object' && err.message ? String(err.message) : '';
  return /[А-Яа-яЁё]/.test(text.split(': ')[0]) ? text : '';
}

// The log text after appending `entry`: when it would pass the limit, the
// old text is cut to its last 750 000 characters, from its first whole line.
function appendToLog(old, entry) {
  let text = old || '';
  if (text.length + entry.length > EXPORT_LOG_MAX_CHARS) {
    const tail = text.slice(-EXPORT_LOG_KEEP_CHARS);
    const nl = tail.indexOf('\n');
    text = nl >= 0 ? tail.slice(nl + 1) : '';
  }
  return text + entry;
}

// "export-gpx-20240501-100000-123-7.gpx"
function emergencyFileName(ext, nowIso, operation) {
  const e = /^[A-Za-z0-9]{1,8}$/.test(ext || '') ? ext.toLowerCase() : 'txt';
  const stamp = String(nowIso).replace(/[-:]/g, '').replace('T', '-').replace('Z', '').replace('.', '-');
  return 'export-' + e + '-' + stamp + '-' + operation + '.' + e;
}

// ---- the coordinate check ---------------------------------------------

function badNumber(v) {
  if (typeof v === 'number') return !Number.isFinite(v);
  if (typeof v === 'string' && v.trim() !== '') return !Number.isFinite(Number(v));
  return true;
}
const isSet = (v) => v !== null && v !== undefined && v !== '';
const pLat = (p) => (Array.isArray(p) ? p[0] : p.lat);
const pLng = (p) => (Array.isArray(p) ? p[1] : p.lng !== undefined ? p.lng : p.lon);

function pointIssues(issues, prefix, p, ele) {
  if (!p) {
    issues.push(prefix + ': данные отсутствуют');
    return;
  }
  if (badNumber(pLat(p))) issues.push(prefix + ': широта');
  if (badNumber(pLng(p))) issues.push(prefix + ': долгота');
  if (isSet(ele) && badNumber(ele)) issues.push(prefix + ': высота');
}

function validateExportCoordinates(data, options) {
  const issues = [];
  const d = data || {};
  (d.waypoints || []).forEach((w, k) => {
    const i = k + 1;
    const label = 'Точка «' + (w && w.name ? w.name : '№' + i) + '»';
    pointIssues(issues, label + ', точка ' + i, w, w ? w.ele : undefined);
  });
  const lines = (list, word, withEle) =>
    (list || []).forEach((o, k) => {
      const label = word + ' «' + (o && o.name ? o.name : '№' + (k + 1)) + '»';
      if (!o || (!trackStoreOf(o) && !Array.isArray(o.points))) {
        issues.push(label + ': список точек отсутствует');
        return;
      }
      // A long track's points are read from its store, as the export reads them.
      const pts = trackLists(o);
      const data = pts.data();
      for (let j = 0; j < pts.count; j++) {
        const d = data.next();
        pointIssues(issues, label + ', точка ' + (j + 1), pts.point(j), withEle && d ? d.ele : undefined);
      }
    });
  lines(d.tracks, 'Трек', true);
  lines(d.routes, 'Маршрут', false);
  if (!issues.length) return;
  let msg = 'Некорректные данные: ' + issues.slice(0, 4).join('; ');
  if (issues.length > 4) msg += '; ещё ' + (issues.length - 4);
  if (options && options.selectionHint) msg += '. Исправьте данные или снимите проблемный объект в окне экспорта';
  throw validationError(msg);
}

// ---- registry of opened files -------------------------------------------

function normalizeFileFormat(name, explicit) {
  const e = explicit === null || explicit === undefined ? '' : String(explicit).trim().toLowerCase();
  if (e) return e;
  const m = /\.([A-Za-z0-9]+)$/.exec(String(name == null ? '' : name));
  return m ? m[1].toLowerCase() : 'file';
}

const ID_KINDS = ['waypoints', 'tracks', 'routes', 'gpxFiles'];
function normalizeEntityIds(ids, more) {
  const out = {};
  for (const k of ID_KINDS) {
    const seen = new Set();
    out[k] = [];
    for (const src of [ids, more]) {
      for (const v of src && Array.isArray(src[k]) ? src[k] : []) {
        if (v === null || v === undefined) continue;
        const s = (typeof v === 'string' ? v : String(v)).trim();
        if (!s) continue;
        // One look into the set for each id (a file brings a hundred thousand).
        const n = seen.size;
        seen.add(s);
        if (seen.size !== n) out[k].push(s);
      }
    }
  }
  return out;
}

function countsOf(c) {
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  const x = c || {};
  return { waypoints: n(x.waypoints), tracks: n(x.tracks), routes: n(x.routes) };
}

function sourceKey(format, path, name) {
  return format + '::' + (path || name);
}

// A stored registry entry made whole (session restore).
function normalizeSourceEntry(e, nowIso, newId) {
  const format = normalizeFileFormat(e.name, e.format);
  const importedAt = e.importedAt || e.updatedAt || nowIso;
  return {
    id: e.id || newId(),
    key: e.key || sourceKey(format, e.path, e.name),
    name: e.name,
    path: e.path || null,
    format,
    importedAt,
    updatedAt: e.updatedAt || importedAt,
    source: e.source || 'desktop',
    entityCounts: countsOf(e.entityCounts),
    entityIds: normalizeEntityIds(e.entityIds),
  };
}

// Adds the entry to `list` or merges it into the one with the same key.
function upsertSourceEntry(list, entry, nowIso, newId) {
  if (!entry || !entry.name) return null;
  const format = normalizeFileFormat(entry.name, entry.format);
  const key = entry.key || sourceKey(format, entry.path, entry.name);
  const old = list.find((e) => e.key === key);
  if (old) {
    old.entityIds = normalizeEntityIds(old.entityIds, entry.entityIds);
    old.updatedAt = entry.updatedAt || nowIso;
    old.source = entry.source || old.source || 'desktop';
    old.entityCounts = countsOf(entry.entityCounts);
    old.name = entry.name;
    if (entry.path) old.path = entry.path;
    return old;
  }
  const fresh = normalizeSourceEntry(
    Object.assign({}, entry, {
      key,
      format,
      importedAt: entry.importedAt || nowIso,
      updatedAt: entry.updatedAt || nowIso,
    }),
    nowIso,
    newId
  );
  list.push(fresh);
  return fresh;
}

// `live` holds Sets of the ids that still exist, per kind.
function pruneSourceEntries(list, live) {
  const any = ID_KINDS.some((k) => live[k] && live[k].size > 0);
  return list.filter((e) => {
    const ids = normalizeEntityIds(e.entityIds);
    const listed = ID_KINDS.some((k) => ids[k].length > 0);
    if (!listed) return any;
    return ID_KINDS.some((k) => ids[k].some((id) => live[k] && live[k].has(id)));
  });
}

const FORMAT_LABELS = { wpt: 'WPT', rte: 'RTE', plt: 'PLT', gpx: 'GPX' };
function registryRows(list) {
  const time = (e) => {
    const t = Date.parse(e.updatedAt || e.importedAt || '');
    return Number.isFinite(t) ? t : 0;
  };
  return list
    .slice()
    .sort((a, b) => time(b) - time(a))
    .map((e) => {
      const c = countsOf(e.entityCounts);
      const parts = [];
      if (c.waypoints) parts.push(countOf(c.waypoints, POINTS));
      if (c.tracks) parts.push(countOf(c.tracks, TRACKS));
      if (c.routes) parts.push(countOf(c.routes, ROUTES));
      let details = parts.length ? parts.join(' · ') : 'без объектов';
      if (e.path) details += ' · ' + e.path;
      return {
        id: e.id,
        name: e.name,
        format: FORMAT_LABELS[e.format] || String(e.format || '').toUpperCase(),
        details,
        title: e.path || e.name,
      };
    });
}

// File names of the waypoint export: letters (Latin, Cyrillic), digits,
// "_" and "-" kept, anything else "_".
function safeBaseName(name, fallback) {
  const n = name ? String(name) : fallback;
  return n.replace(/[^A-Za-z0-9\u0400-\u04FF_-]/g, '_');
}

// The last part of a path (either separator), as the file's name.
function fileNameOf(path) {
  const s = String(path == null ? '' : path);
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

// The name of a file without its last extension.
function stripExtension(name) {
  const s = String(name == null ? '' : name);
  const i = s.lastIndexOf('.');
  return i > 0 ? s.slice(0, i) : i === 0 ? '' : s;
}

// Local paths of a dropped text/uri-list (what Linux file managers offer):
// file:// URIs of this machine only, comments and other schemes left out.
export function localPathsFromUriList(text) {
  const out = [];
  for (const raw of String(text == null ? '' : text).split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line[0] === '#') continue;
    const m = /^file:\/\/(localhost)?(\/[^?#]*)$/i.exec(line);
    if (!m) continue;
    let path;
    try {
      path = decodeURIComponent(m[2]);
    } catch (e) {
      continue;
    }
    if (path.includes('\0') || out.includes(path)) continue;
    out.push(path);
  }
  return out;
}

export const OvFilesModel = {
  OVD_TYPE_DIR,
  FILE_FORMATS,
  EXPORT_LOG_MAX_CHARS,
  EXPORT_LOG_KEEP_CHARS,
  EXPORT_LOG_TIMEOUT_MS,
  EXPORT_DIALOG_TIMEOUT_MS,
  EXPORT_DIALOG_HARD_TIMEOUT_MS,
  EXPORT_DIALOG_WATCHDOG_POLL_MS,
  DIR_CHECK_TIMEOUT_MS,
  acceptList,
  extensionOf,
  exportTypeOf,
  filterNameOf,
  validationError,
  errorCodeOf,
  errorNameOf,
  russianErrorText,
  appendToLog,
  emergencyFileName,
  validateExportCoordinates,
  normalizeFileFormat,
  normalizeEntityIds,
  normalizeSourceEntry,
  upsertSourceEntry,
  pruneSourceEntries,
  registryRows,
  sourceKey,
  safeBaseName,
  stripExtension,
  fileNameOf,
  localPathsFromUriList,
};
