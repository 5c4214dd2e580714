// The copies of the session record: the version a copy is written at, the
// local copy in the page's storage (compact, or minimal when the storage
// refuses it) and the session-present mark, session.json as read, and which
// of the two the start-up applies. Pure functions over plain data and a
// storage given to them.
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export const APP_STATE_VERSION = 1;
// session.json since it names the files beside it that hold its big parts
// (session-store.js); the local copy keeps the form of version 1. Version 3
// writes the waypoints and track points as columns; the files of version 2
// (the same layout, lists of records) are still read.
export const SESSION_FILE_VERSION = 3;
export const SESSION_FILE_VERSIONS = [2, 3];
export const STATE_KEY = OVD_STORAGE_KEYS.state;
export const PRESENT_KEY = OVD_STORAGE_KEYS.sessionPresent;

export function minimalCopy(compact, nowIso) {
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
export function stateHasUserData(s) {
  return (
    !!s &&
    (nonEmpty(s.waypoints) ||
      nonEmpty(s.tracks) ||
      nonEmpty(s.routes) ||
      nonEmpty(s.gpxFiles) ||
      nonEmpty(s.loadedSourceFiles))
  );
}

export function stateSavedAtMs(s) {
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
export function parseLocalCopy(text) {
  if (text === null || text === undefined || text === '') return null;
  let s;
  try {
    s = JSON.parse(text);
    // eslint-disable-next-line page/no-silent-catch -- a local copy cut off or not JSON is no copy
  } catch (e) {
    return null;
  }
  if (!s || typeof s !== 'object' || s.version !== APP_STATE_VERSION || s.localStorageMinimal) return null;
  return s;
}

// The engine keeps 5 MiB of local storage for the page: a longer copy is
// refused whether it counts characters or bytes. A session of a hundred
// thousand waypoints makes a copy of some 29 million characters; joining it
// only for the refusal took the page's thread for up to 0.9 s.
export const LOCAL_COPY_MAX_CHARS = 5 * 1024 * 1024;

// The copy's text from its pieces, or null when it is longer than the storage holds.
export function localCopyText(pieces) {
  let n = 0;
  for (const p of pieces) {
    n += p.length;
    if (n > LOCAL_COPY_MAX_CHARS) return null;
  }
  return pieces.join('');
}

// Stores the compact copy; a storage that refuses it gets one retry after
// the old copy is removed, then the minimal copy. Returns what was stored.
// `text`: the compact state's text when made already (stateText); null:
// too long for the storage, the minimal copy at once.
export function writeLocalCopy(storage, compact, nowIso, log, text = JSON.stringify(compact)) {
  if (text === null) return writeMinimalCopy(storage, compact, nowIso, log);
  try {
    storage.setItem(STATE_KEY, text);
    return 'stored';
    // eslint-disable-next-line page/no-silent-catch -- storage full: once more after the old copy goes, below
  } catch (e1) {}
  try {
    storage.removeItem(STATE_KEY);
    storage.setItem(STATE_KEY, text);
    return 'retried';
    // eslint-disable-next-line page/no-silent-catch -- still refused: the minimal copy below
  } catch (e2) {}
  return writeMinimalCopy(storage, compact, nowIso, log);
}

// The minimal copy in place of the compact one.
export function writeMinimalCopy(storage, compact, nowIso, log) {
  try {
    storage.setItem(STATE_KEY, JSON.stringify(minimalCopy(compact, nowIso)));
    return 'minimal';
  } catch (e3) {
    if (log) log(e3);
    return 'failed';
  }
}

export function updateSessionPresent(storage, state, hasUserData = stateHasUserData(state)) {
  try {
    if (hasUserData) storage.setItem(PRESENT_KEY, state.savedAt);
    else storage.removeItem(PRESENT_KEY);
    // eslint-disable-next-line page/no-silent-catch -- storage refused: the first-start check then errs on the safe side
  } catch (e) {}
}

// ---- start-up choice ----------------------------------------------------

// A session nests a few levels; a file nested deeper than this was not
// written by the program, and walking it (saving, copying) would overflow
// the stack.
const MAX_SESSION_NESTING = 256;

// True when JSON text nests arrays and objects deeper than `limit` (brackets
// inside strings do not count).
export function jsonNestsDeeperThan(text, limit) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92)
        i++; // a backslash escapes the next character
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
export function parseFileCopy(text) {
  if (text === null || text === undefined) return { state: null, problem: null };
  if (jsonNestsDeeperThan(String(text), MAX_SESSION_NESTING)) return { state: null, problem: 'unparsable' };
  let s;
  try {
    s = JSON.parse(text);
    // eslint-disable-next-line page/no-silent-catch -- the problem is told as "unparsable"
  } catch (e) {
    return { state: null, problem: 'unparsable' };
  }
  if (!s || typeof s !== 'object') return { state: null, problem: 'unparsable' };
  if (s.version !== APP_STATE_VERSION && !SESSION_FILE_VERSIONS.includes(s.version))
    return { state: null, problem: 'version' };
  return { state: s, problem: null };
}

export function rehydrateCompactState(local, file) {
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
export function chooseRestore(local, file) {
  const merged = rehydrateCompactState(local, file);
  if (merged && stateSavedAtMs(merged) > stateSavedAtMs(file)) return { state: merged, from: 'local' };
  if (file) return { state: file, from: 'file' };
  return null;
}

// The session to apply at start-up with the theme chosen last. The stored
// choice (`stored`, "light" or "dark") is written at every switch, a session
// copy only when it is saved, so a copy saved before the last switch would
// bring the old theme back; without a stored choice the copy's theme stands.
export function withStoredTheme(state, stored) {
  if (stored !== 'light' && stored !== 'dark') return state;
  if (!state || !state.settings || typeof state.settings !== 'object') return state;
  if (state.settings.theme === stored) return state;
  return Object.assign({}, state, { settings: Object.assign({}, state.settings, { theme: stored }) });
}
