/* The offline raster library's data and rules, with no window or map around
 * them: which files are map files, the names and paths of the library, the
 * list of linked files kept in local storage, the order of the library's
 * entries (the maps folder first, then the linked files) and the order of
 * the maps switched on, as the session keeps it.
 */
import { ovdStorageGetJson, ovdStoreSetting } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export const OFFLINE_MAP_EXTENSIONS = ['sqlitedb', 'mbtiles', 'rmap', 'db', 'sqlite'];
const OFFLINE_SOURCES_KEY = OVD_STORAGE_KEYS.offlineMapSources;

// ---- names and paths ----

export function offlineExt(name) {
  const m = /\.([A-Za-z0-9]+)$/.exec(String(name || ''));
  return m ? m[1].toLowerCase() : '';
}

export function isOfflineMapFileName(name) {
  return OFFLINE_MAP_EXTENSIONS.indexOf(offlineExt(name)) >= 0;
}

export function normalizeOfflinePath(p) {
  return String(p == null ? '' : p)
    .replace(/\\/g, '/')
    .replace(/\/+$/, '');
}

export function offlineBaseName(path) {
  return normalizeOfflinePath(path).split('/').pop();
}

export function offlineDirName(path) {
  const p = normalizeOfflinePath(path);
  const i = p.lastIndexOf('/');
  return i > 0 ? p.slice(0, i) : i === 0 ? '/' : '';
}

// What a file name may not hold on the systems a library folder may live on.
// eslint-disable-next-line no-control-regex -- control characters are what it removes
const NOT_IN_FILE_NAME = /[\u0000-\u001f\u007f<>:"/\\|?*]/g;

// A file name safe to create in the library folder.
export function safeOfflineFileName(name) {
  const n = String(name || '') || 'map.sqlitedb';
  let ext = offlineExt(n);
  let base = ext ? n.slice(0, n.length - ext.length - 1) : n;
  if (OFFLINE_MAP_EXTENSIONS.indexOf(ext) < 0) {
    base = n;
    ext = 'sqlitedb';
  }
  base = base
    .replace(NOT_IN_FILE_NAME, '_')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^\.+|\.+$/g, '');
  if (!base) base = 'map';
  return base + '.' + ext;
}

// name, name_2, name_3, … before the extension, the first one `taken` refuses.
export async function uniqueOfflineName(fileName, taken) {
  const ext = offlineExt(fileName);
  const base = fileName.slice(0, fileName.length - ext.length - 1);
  let candidate = fileName;
  for (let i = 2; await taken(candidate); i++) candidate = base + '_' + i + '.' + ext;
  return candidate;
}

// The zoom a map is shown at when switched on: its top zoom, kept to 12…16.
export function offlineFitZoom(info) {
  const hi = info && isFinite(info.maxZoom) ? Number(info.maxZoom) : 14;
  return Math.min(Math.max(hi, 12), 16);
}

// The name an entry of the library is shown by.
export function offlineEntryName(e) {
  return e.name || offlineBaseName(e._path) || 'Офлайн карта';
}

// ---- the linked files, kept in local storage ----

// One entry per path ({path, name, addedAt}); a missing name is the file's,
// a missing date now.
export function normalizeLinkedOfflineMaps(list) {
  const out = [];
  const seen = {};
  (Array.isArray(list) ? list : []).forEach(function (e) {
    if (!e || typeof e !== 'object') return;
    const p = normalizeOfflinePath(e.path);
    if (!p || seen[p]) return;
    seen[p] = true;
    out.push({
      path: p,
      name: typeof e.name === 'string' && e.name ? e.name : offlineBaseName(p),
      addedAt: typeof e.addedAt === 'string' && e.addedAt ? e.addedAt : new Date().toISOString(),
    });
  });
  return out;
}

// The stored list; a broken or missing value is an empty one.
export function readLinkedOfflineMaps() {
  const v = ovdStorageGetJson(OFFLINE_SOURCES_KEY, []);
  return (Array.isArray(v) ? v : [])
    .filter(function (e) {
      return e && typeof e === 'object' && e.path;
    })
    .map(function (e) {
      return { path: normalizeOfflinePath(e.path), name: e.name, addedAt: e.addedAt };
    });
}

// A list storage refuses is said so (the shell's setting store).
export function writeLinkedOfflineMaps(list) {
  ovdStoreSetting(OFFLINE_SOURCES_KEY, JSON.stringify(normalizeLinkedOfflineMaps(list)));
}

// The list with `path` linked under `name` (a second link of one path
// replaces the first, and goes last).
export function withLinkedOfflineMap(list, path, name, addedAt) {
  return list
    .filter(function (l) {
      return l.path !== path;
    })
    .concat([{ path: path, name: name, addedAt: addedAt }]);
}

export function withoutLinkedOfflineMap(list, path) {
  return list.filter(function (l) {
    return l.path !== path;
  });
}

// ---- the library's entries ----

// The sources of the library, in the order it lists them: the map files of
// the maps folder `dir` (its listing `dirEntries`, names or {name,
// isDirectory}), then each linked file not already listed whose name or path
// is a map file's.
export function offlineLibrarySources(dir, dirEntries, linked) {
  const sources = [];
  (dirEntries || []).forEach(function (en) {
    const name = typeof en === 'string' ? en : en && en.name;
    const isDir = en && typeof en === 'object' && (en.isDirectory === true || en.isDir === true);
    if (!name || isDir || !isOfflineMapFileName(name)) return;
    sources.push({ path: dir + '/' + name, name: name, external: false });
  });
  const known = {};
  sources.forEach(function (s) {
    known[s.path] = true;
  });
  (linked || []).forEach(function (l) {
    if (known[l.path]) return;
    if (!isOfflineMapFileName(l.name || l.path) && !isOfflineMapFileName(l.path)) return;
    known[l.path] = true;
    sources.push({ path: l.path, name: l.name || offlineBaseName(l.path), external: true });
  });
  return sources;
}

// The paths of the maps switched on, in the order they were switched on
// (each layer's `_ovdSeq`), as the session keeps them.
export function offlinePathsInSwitchOrder(activeEntries) {
  return activeEntries
    .slice()
    .sort(function (a, b) {
      return (a.layer._ovdSeq || 0) - (b.layer._ovdSeq || 0);
    })
    .map(function (e) {
      return e._path;
    });
}

// The session's paths to switch on again: its non-empty texts.
export function sessionOfflinePaths(list) {
  return (Array.isArray(list) ? list : []).filter(function (p) {
    return typeof p === 'string' && p;
  });
}
