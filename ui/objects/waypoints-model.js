// Values shared by the waypoint, track and route editors and by the file
// readers: coordinate texts, OziExplorer colour numbers, the track coordinate
// rule, object metadata and distances. Pure functions over plain data; no
// DOM, storage or map access.

import { getIsoNow, makeEntityId, publish } from '../shell/services.js';
import { garminToEmoji } from './waypoint-symbols.js';
import { bearing } from '../shell/geo.js';

export const WP_DEFAULT_COLOR = '#df7a4a';
export const WP_DEFAULT_ICON = '⬤';
export const WP_NAME_MAX = 16;

// --- coordinates -----------------------------------------------------------

// Degrees and decimal minutes, e.g. 55°45.132'N. Minutes that round up to 60
// carry into the degrees so the text never reads 55°60.000'.
export function formatDm(v, pos, neg) {
  const n = Number(v);
  if (!Number.isFinite(n)) return '';
  const a = Math.abs(n);
  let d = Math.floor(a);
  let m = ((a - d) * 60).toFixed(3);
  if (Number(m) >= 60) {
    d += 1;
    m = (0).toFixed(3);
  }
  return d + '°' + m + "'" + (n >= 0 ? pos : neg);
}

const COORD_DM_RE = /^(\d+(?:\.\d+)?)\s*[°º]\s*(\d+(?:\.\d+)?)\s*'?$/;
const COORD_DEC_RE = /^[-+]?(?:\d+(?:\.\d*)?|\.\d+)$/;

// Text typed in the waypoint window → degrees, or null when it is not a
// coordinate. A trailing hemisphere letter (pos/neg) sets the sign.
export function parseCoordinateInput(text, pos, neg) {
  let s = String(text === null || text === undefined ? '' : text).trim();
  s = s.replace(',', '.');
  let negative = false;
  const last = s.slice(-1).toUpperCase();
  if (s && (last === String(pos).toUpperCase() || last === String(neg).toUpperCase())) {
    negative = last === String(neg).toUpperCase();
    s = s.slice(0, -1).trim();
  }
  if (!s) return null;
  let value;
  const dm = COORD_DM_RE.exec(s);
  if (dm) value = Number(dm[1]) + Number(dm[2]) / 60;
  else if (COORD_DEC_RE.test(s)) value = Number(s);
  else return null;
  if (!Number.isFinite(value)) return null;
  return negative ? -Math.abs(value) : value;
}

const TRACK_NUM_RE = /^[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?$/;

// The value of the common form "-12.345" (a sign, digits, at most one
// point, a digit before it), read without a regular expression or a copy
// of the text, since files hold millions of them; NaN for any other text,
// which the callers then read by the general rule.
export function plainDecimal(s) {
  const n = s.length;
  let k = s.charCodeAt(0) === 45 ? 1 : 0;
  if (k >= n) return NaN;
  let c = s.charCodeAt(k);
  if (c < 48 || c > 57) return NaN;
  let dot = false;
  for (k++; k < n; k++) {
    c = s.charCodeAt(k);
    if (c === 46 && !dot) dot = true;
    else if (c < 48 || c > 57) return NaN;
  }
  return Number(s);
}

function parseTrackCoordNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (v === null || v === undefined) return null;
  if (typeof v === 'string') {
    const quick = plainDecimal(v);
    if (quick === quick) return quick;
  }
  const s = String(v).trim().replace(',', '.');
  if (!TRACK_NUM_RE.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

// The track coordinate rule of the file readers and the session restore:
// finite, inside the globe, and not the null island point 0, 0.
export function parseTrackLatLng(lat, lon) {
  const la = parseTrackCoordNumber(lat);
  const lo = parseTrackCoordNumber(lon);
  if (la === null || lo === null) return null;
  if (Math.abs(la) > 90 || Math.abs(lo) > 180) return null;
  if (Math.abs(la) < 1e-12 && Math.abs(lo) < 1e-12) return null;
  return { lat: la, lng: lo };
}

// --- OziExplorer colour numbers ---------------------------------------------

export function hexToOziColor(hex) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(
    String(hex === null || hex === undefined ? '' : hex).trim()
  );
  if (!m) return 255;
  const r = parseInt(m[1], 16);
  const g = parseInt(m[2], 16);
  const b = parseInt(m[3], 16);
  return b * 65536 + g * 256 + r;
}

export function oziColorToHex(value) {
  let n;
  if (typeof value === 'number') n = value;
  else {
    const s = String(value === null || value === undefined ? '' : value).trim();
    if (!/^\d+$/.test(s)) return null;
    n = Number(s);
  }
  if (!Number.isInteger(n) || n < 0) return null;
  const hex2 = (x) => x.toString(16).padStart(2, '0');
  const r = n % 256;
  const g = Math.floor(n / 256) % 256;
  const b = Math.floor(n / 65536) % 256;
  return '#' + hex2(r) + hex2(g) + hex2(b);
}

export function isHexColor6(value) {
  return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value.trim());
}

// --- metadata ---------------------------------------------------------------

export function objIsoNow() {
  return getIsoNow();
}

export function objEntityId(prefix) {
  return makeEntityId(prefix);
}

// A stored time → its ISO form, or the fallback when empty or not a date.
// The objects of one file or session share a few times: the last text read
// is kept with its form (null: not a date).
let lastTimeText = null;
let lastTimeForm = null;

export function normalizeIsoTime(value, fallback) {
  if (value === null || value === undefined || value === '') return fallback;
  if (typeof value === 'boolean' || (typeof value === 'object' && !(value instanceof Date))) return fallback;
  if (typeof value === 'string' && value === lastTimeText) return lastTimeForm === null ? fallback : lastTimeForm;
  const d = value instanceof Date ? value : new Date(value);
  const t = d.getTime();
  const form = Number.isFinite(t) ? d.toISOString() : null;
  if (typeof value === 'string') {
    lastTimeText = value;
    lastTimeForm = form;
  }
  return form === null ? fallback : form;
}

// The metadata rules shared by waypoints, tracks, routes and imported GPX
// files. `opts.touch` marks a local change; `opts.newId` makes a missing id;
// `opts.now` is the current ISO time. Mutates and returns `obj`.
export function applyObjectMeta(obj, opts) {
  const o = opts || {};
  const now = o.now || objIsoNow();
  if (o.newId && (obj.id === null || obj.id === undefined || obj.id === '' || (o.idValid && !o.idValid(obj.id)))) {
    obj.id = o.newId();
  }
  const created =
    normalizeIsoTime(obj.createdAt, null) ||
    (o.importedAt ? normalizeIsoTime(obj.importedAt, null) : null) ||
    normalizeIsoTime(obj.updatedAt, null) ||
    now;
  obj.createdAt = created;
  obj.updatedAt = o.touch ? now : normalizeIsoTime(obj.updatedAt, null) || created;
  if (o.touch) {
    obj.source = 'desktop';
    obj.syncedAt = null;
  } else {
    if (obj.source === null || obj.source === undefined || obj.source === '') obj.source = 'desktop';
    if (obj.syncedAt === undefined) obj.syncedAt = null;
  }
  return obj;
}

export function syncedTitle(obj) {
  if (!obj || !obj.syncedAt) return '';
  const who = obj.source === 'android' ? 'Android' : 'desktop';
  let when = String(obj.syncedAt);
  const d = new Date(obj.syncedAt);
  if (Number.isFinite(d.getTime())) when = d.toLocaleString('ru-RU');
  return 'Синхр. с ' + who + ' · ' + when;
}

// Initial great-circle bearing in degrees, 0 up to 360.
export function calcBearing(a, b) {
  return bearing(a, b);
}

// Distance of the waypoint table: metres below 1 km, then km with a decimal
// comma (one decimal below 10 km).
export function formatWptDistance(m) {
  if (!Number.isFinite(m)) return '';
  if (m < 1000) return Math.round(m) + ' м';
  const km = m / 1000;
  if (km < 10) return km.toFixed(1) + ' км';
  return Math.round(km) + ' км';
}

// --- waypoint names and counters ---------------------------------------------

// The name a waypoint gets when none is given: this word and its number.
export const WP_AUTO_NAME = 'Точка ';

// The next free number: a generated name never repeats one in use.
// `names`: a list, or a Set kept up to date by a caller that adds many.
export function nextFreeWaypointNumber(counter, names) {
  const used = names instanceof Set ? names : new Set(names);
  let n = counter;
  while (used.has(WP_AUTO_NAME + n)) n++;
  return n;
}

export function cutWaypointName(text, limit = WP_NAME_MAX) {
  return Array.from(String(text === null || text === undefined ? '' : text).trim())
    .slice(0, limit)
    .join('');
}

// The name a name field leaves: its text unchanged since it was shown keeps
// the name as it was (a file's or a server's name of any length); a text the
// user changed is cut to the field's limit, but never below the length of
// the name it replaces (the field lets a longer name be shortened only).
// An emptied field keeps the name.
export function editedWaypointName(text, shown, name) {
  const t = text === null || text === undefined ? '' : String(text);
  if (t === shown) return name;
  const cut = cutWaypointName(
    t,
    Math.max(WP_NAME_MAX, Array.from(name === null || name === undefined ? '' : String(name)).length)
  );
  return cut || name;
}

// Whole number ≥ 0 typed for a radius; empty or unreadable gives `fallback`.
export function parseRadiusInput(text, fallback) {
  const s = String(text === null || text === undefined ? '' : text).trim();
  if (s === '') return fallback;
  const n = parseInt(s, 10);
  if (!Number.isFinite(n)) return fallback;
  return Math.max(0, n);
}

// --- the waypoint table -------------------------------------------------------
let WPT_NAME_COLLATOR;

function compareWptNames(a, b) {
  const x = String(a === null || a === undefined ? '' : a);
  const y = String(b === null || b === undefined ? '' : b);
  return WPT_NAME_COLLATOR ? WPT_NAME_COLLATOR.compare(x, y) : x < y ? -1 : x > y ? 1 : 0;
}

function compareWptNums(a, b) {
  const x = Number(a);
  const y = Number(b);
  if (Number.isFinite(x) && Number.isFinite(y) && x !== y) return x - y;
  if (Number.isFinite(x) !== Number.isFinite(y)) return Number.isFinite(x) ? -1 : 1;
  return compareWptNames(a, b);
}

// rows: [{data: WaypointData, dist}] → a new, sorted array.
export function sortWptRows(rows, key, reverse) {
  const out = rows.slice();
  let cmp;
  if (key === 'num') cmp = (a, b) => compareWptNums(a.data.num, b.data.num);
  else if (key === 'name') cmp = (a, b) => compareWptNames(a.data.name, b.data.name);
  else if (key === 'coords') cmp = (a, b) => b.data.lat - a.data.lat || a.data.lng - b.data.lng;
  else if (key === 'dist') cmp = (a, b) => a.dist - b.dist;
  else return out;
  out.sort(cmp);
  if (reverse) out.reverse();
  return out;
}

export function wptMatchesSearch(data, query) {
  const q = String(query === null || query === undefined ? '' : query)
    .trim()
    .toLowerCase();
  if (!q) return true;
  return (
    String(data.name || '')
      .toLowerCase()
      .includes(q) ||
    String(data.desc || '')
      .toLowerCase()
      .includes(q)
  );
}

export function initWaypointsModel() {
  publish({ parseCoordinateInput });
  publish({ formatDm });
  WPT_NAME_COLLATOR =
    typeof Intl !== 'undefined' ? new Intl.Collator('ru', { numeric: true, sensitivity: 'base' }) : null;
}

// The text a waypoint's dot shows: its symbol, a device symbol name turned
// into the matching emoji, or the default dot.
export function waypointSymbolText(icon) {
  let s = String(icon === null || icon === undefined ? '' : icon).trim();
  if (!s) return WP_DEFAULT_ICON;
  if (Array.from(s).length > 2) {
    s = String(garminToEmoji(s) || s);
  }
  return s;
}
