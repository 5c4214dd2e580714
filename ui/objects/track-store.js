// A long track's points kept compact: positions, heights, courses and times
// in typed arrays (40 bytes a point) instead of a position object and a data
// object per point (some 400 bytes a point). A store is made once, when a
// track comes from a file or a session, and never changes: a reader that
// needs the point objects (an edit, the point window, an export) has them
// made from it, and the track keeps those from then on (see tracks.js).
// What reads many tracks at once (the line, the lengths, the counts, the
// session's save) reads the store.
//
// A point's data in the store: its height, course and time (the text of the
// time kept as milliseconds, when it has one of the two forms the store
// writes back the same) and whether a new piece starts at it. A point whose
// data holds anything else keeps its data object as it is.
//
// Pure functions over plain data, but for the track records' accessors,
// which make Leaflet positions.

import { bearingsOfPositions } from '../shell/geo.js';

// Tracks of fewer points stay as lists of objects.
export const TRACK_STORE_MIN_POINTS = 2000;

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// Milliseconds of "YYYY-MM-DDTHH:MM:SSZ" (form 1) or
// "YYYY-MM-DDTHH:MM:SS.sssZ" (form 2), NaN for another text: exactly the
// texts toISOString writes back (with ".000" taken out for form 1).
function digitsAt(s, at, n) {
  let v = 0;
  for (let i = at; i < at + n; i++) {
    const c = s.charCodeAt(i) - 48;
    if (c < 0 || c > 9) return -1;
    v = v * 10 + c;
  }
  return v;
}

const DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

export function isoTimeMs(s, form) {
  if (typeof s !== 'string' || s.length !== (form === 1 ? 20 : 24)) return NaN;
  if (
    s.charCodeAt(4) !== 45 ||
    s.charCodeAt(7) !== 45 ||
    s.charCodeAt(10) !== 84 ||
    s.charCodeAt(13) !== 58 ||
    s.charCodeAt(16) !== 58
  )
    return NaN;
  if (s.charCodeAt(s.length - 1) !== 90) return NaN;
  const y = digitsAt(s, 0, 4);
  const mo = digitsAt(s, 5, 2);
  const d = digitsAt(s, 8, 2);
  const h = digitsAt(s, 11, 2);
  const mi = digitsAt(s, 14, 2);
  const sec = digitsAt(s, 17, 2);
  let ms = 0;
  if (form === 2) {
    if (s.charCodeAt(19) !== 46) return NaN;
    ms = digitsAt(s, 20, 3);
    if (ms < 0) return NaN;
  }
  if (
    y < 1000 ||
    mo < 1 ||
    mo > 12 ||
    d < 1 ||
    d > DAYS[mo - 1] ||
    h < 0 ||
    h > 23 ||
    mi < 0 ||
    mi > 59 ||
    sec < 0 ||
    sec > 59
  )
    return NaN;
  if (mo === 2 && d === 29 && !(y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0))) return NaN;
  return Date.UTC(y, mo - 1, d, h, mi, sec, ms);
}

// The text of a time the store keeps, as toISOString writes it: the date's
// part made once for the points of one day (a track's points are mostly of
// one or two), the time of day from the number.
const DAY_MS = 86400000;
let textDay = NaN;
let textDayHead = '';
const two = (v) => (v < 10 ? '0' + v : String(v));

function isoTimeText(ms, form) {
  const day = Math.floor(ms / DAY_MS);
  if (day !== textDay) {
    textDayHead = new Date(day * DAY_MS).toISOString().slice(0, 11);
    textDay = day;
  }
  let r = ms - day * DAY_MS;
  const milli = r % 1000;
  r = (r - milli) / 1000;
  const sec = r % 60;
  r = (r - sec) / 60;
  const min = r % 60;
  const s = textDayHead + two((r - min) / 60) + ':' + two(min) + ':' + two(sec);
  return form === 1 ? s + 'Z' : s + '.' + (milli < 10 ? '00' : milli < 100 ? '0' : '') + milli + 'Z';
}

// What a data entry of the store's fields holds, or null when it holds
// anything else (it is then kept whole).
const STORE_FIELDS = { ele: 1, time: 1, course: 1, seg: 1 };

function plainEntry(d, form) {
  for (const k in d) if (!hasOwn(STORE_FIELDS, k) && hasOwn(d, k)) return false;
  if (hasOwn(d, 'ele') && (typeof d.ele !== 'number' || Number.isNaN(d.ele))) return false;
  if (hasOwn(d, 'course') && (typeof d.course !== 'number' || Number.isNaN(d.course))) return false;
  if (hasOwn(d, 'seg') && d.seg !== 1) return false;
  if (hasOwn(d, 'time') && !(isoTimeMs(d.time, form) >= -8.64e15)) return false;
  return true;
}

// The store of a track's lists, or null when they are not ones to keep so
// (too short, a data list of another length, positions that are not plain
// numbers). `data` may be empty (a track without point data).
export function makeTrackStore(points, data) {
  const n = Array.isArray(points) ? points.length : 0;
  if (n < TRACK_STORE_MIN_POINTS) return null;
  const m = Array.isArray(data) ? data.length : 0;
  if (m !== 0 && m !== n) return null;
  const lat = new Float64Array(n);
  const lng = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const p = points[i];
    if (!p || typeof p.lat !== 'number' || typeof p.lng !== 'number' || p.alt !== undefined) return null;
    lat[i] = p.lat;
    lng[i] = p.lng;
  }
  const store = {
    n,
    lat,
    lng,
    hasData: m === n,
    ele: null,
    course: null,
    time: null,
    timeForm: 1,
    segs: null,
    kept: null,
  };
  if (!m) return store;
  // The form of the times: that of the first point with a time.
  for (let i = 0; i < n; i++) {
    const d = data[i];
    if (d && typeof d.time === 'string') {
      store.timeForm = d.time.length === 24 ? 2 : 1;
      break;
    }
  }
  const ele = new Float64Array(n).fill(NaN);
  const course = new Float64Array(n).fill(NaN);
  const time = new Float64Array(n).fill(NaN);
  let anyEle = false;
  let anyCourse = false;
  let anyTime = false;
  const segs = [];
  let kept = null;
  for (let i = 0; i < n; i++) {
    const d = data[i];
    if (!d || typeof d !== 'object' || Array.isArray(d) || !plainEntry(d, store.timeForm)) {
      if (!kept) kept = new Map();
      kept.set(i, d);
      continue;
    }
    if (d.ele !== undefined) {
      ele[i] = d.ele;
      anyEle = true;
    }
    if (d.course !== undefined) {
      course[i] = d.course;
      anyCourse = true;
    }
    if (d.time !== undefined) {
      time[i] = isoTimeMs(d.time, store.timeForm);
      anyTime = true;
    }
    if (d.seg === 1) segs.push(i);
  }
  if (anyEle) store.ele = ele;
  if (anyCourse) store.course = course;
  if (anyTime) store.time = time;
  if (segs.length) store.segs = Int32Array.from(segs);
  store.kept = kept;
  return store;
}

function entryAt(store, i, segAt) {
  if (store.kept && store.kept.has(i)) {
    const d = store.kept.get(i);
    return d && typeof d === 'object' && !Array.isArray(d) ? Object.assign({}, d) : d;
  }
  const d = {};
  if (store.ele && !Number.isNaN(store.ele[i])) d.ele = store.ele[i];
  if (store.time && !Number.isNaN(store.time[i])) d.time = isoTimeText(store.time[i], store.timeForm);
  if (segAt) d.seg = 1;
  if (store.course && !Number.isNaN(store.course[i])) d.course = store.course[i];
  return d;
}

// A reader of the store's data entries in order (the piece marks found as
// it goes): next() answers the entry of the next point, a new object each
// time.
export function storeDataReader(store) {
  let i = 0;
  let s = 0;
  const segs = store.segs;
  return {
    next() {
      let segAt = false;
      if (segs && s < segs.length && segs[s] === i) {
        segAt = true;
        s++;
      }
      return entryAt(store, i++, segAt);
    },
  };
}

// The data entry of point i (a new object).
export function storeDataAt(store, i) {
  if (!store.hasData || i < 0 || i >= store.n) return undefined;
  return entryAt(store, i, storeSegAt(store, i));
}

// Whether a new piece starts at point i.
export function storeSegAt(store, i) {
  if (store.kept && store.kept.has(i)) {
    const d = store.kept.get(i);
    return !!(d && d.seg);
  }
  const segs = store.segs;
  if (!segs) return false;
  let lo = 0;
  let hi = segs.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (segs[mid] === i) return true;
    if (segs[mid] < i) lo = mid + 1;
    else hi = mid - 1;
  }
  return false;
}

// The point data list as objects, as the track held it.
export function storeDataList(store) {
  if (!store.hasData) return [];
  const out = new Array(store.n);
  const r = storeDataReader(store);
  for (let i = 0; i < store.n; i++) out[i] = r.next();
  return out;
}

// The starts of the pieces after the first, in order.
export function storePieceStarts(store) {
  const out = [];
  if (!store.hasData) return out;
  if (!store.kept) {
    if (store.segs) for (const i of store.segs) if (i > 0) out.push(i);
    return out;
  }
  for (let i = 1; i < store.n; i++) if (storeSegAt(store, i)) out.push(i);
  return out;
}

// Milliseconds of point i's time (NaN for none or a time text of
// another form, which is read as Date reads it).
export function storeTimeAt(store, i) {
  if (!store.hasData) return NaN;
  if (store.kept && store.kept.has(i)) {
    const d = store.kept.get(i);
    if (!d || d.time === null || d.time === undefined || d.time === '') return NaN;
    return new Date(d.time).getTime();
  }
  return store.time ? store.time[i] : NaN;
}

// Whether a track has a time at any point (a time text, whatever its form),
// read from its store when it has one.
export function trackHasTimes(track) {
  const store = trackStoreOf(track);
  if (!store) return ((track && track.pointsData) || []).some(hasTime);
  if (!store.hasData) return false;
  if (store.time) return true;
  if (store.kept) for (const d of store.kept.values()) if (hasTime(d)) return true;
  return false;
}

function hasTime(d) {
  return !!d && d.time !== null && d.time !== undefined && d.time !== '';
}

// The box of the positions: [south, west, north, east], null for none.
export function storeBounds(store) {
  if (store.box !== undefined) return store.box;
  let s = Infinity;
  let w = Infinity;
  let n = -Infinity;
  let e = -Infinity;
  for (let i = 0; i < store.n; i++) {
    const a = store.lat[i];
    const b = store.lng[i];
    if (a < s) s = a;
    if (a > n) n = a;
    if (b < w) w = b;
    if (b > e) e = b;
  }
  store.box = s <= n ? [s, w, n, e] : null;
  return store.box;
}

// --- a track record's lists, with or without a store ----------------------------

// A long track from a file or a session keeps its points in a store and
// has no point objects until a reader asks for them:
// then its lists are made from the store, once, and the store goes; an
// edit works on those lists as on any track's. The line, the lengths and
// the counts, the session's save and the tracks window read the store.
function trackListsMade(track) {
  const s = track.store;
  if (s) {
    track.store = null;
    const pts = new Array(s.n);
    for (let i = 0; i < s.n; i++) pts[i] = new L.LatLng(s.lat[i], s.lng[i]);
    Object.defineProperty(track, 'points', { value: pts, writable: true, enumerable: true, configurable: true });
    Object.defineProperty(track, 'pointsData', {
      value: storeDataList(s),
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }
  return track;
}

const STORED_LIST = (key) => ({
  get() {
    return trackListsMade(this)[key];
  },
  set(v) {
    trackListsMade(this)[key] = v;
  },
  enumerable: true,
  configurable: true,
});

export function keepTrackStore(track, store) {
  Object.defineProperty(track, 'store', { value: store, writable: true, configurable: true, enumerable: false });
  Object.defineProperty(track, 'points', STORED_LIST('points'));
  Object.defineProperty(track, 'pointsData', STORED_LIST('pointsData'));
}

// What the line of a track with a store draws: its positions and the starts
// of its pieces.
export function storeLineSource(store) {
  return {
    n: store.n,
    lat: store.lat,
    lng: store.lng,
    pieceStarts: storePieceStarts(store),
    bounds: storeBounds(store),
  };
}

export function trackStoreOf(track) {
  return (track && track.store) || null;
}

export function trackPointCount(track) {
  if (!track) return 0;
  const s = track.store;
  if (s) return s.n;
  return Array.isArray(track.points) ? track.points.length : 0;
}

export function trackDataCount(track) {
  if (!track) return 0;
  const s = track.store;
  if (s) return s.hasData ? s.n : 0;
  return Array.isArray(track.pointsData) ? track.pointsData.length : 0;
}

// Position i as {lat, lng} (a new object for a track with a store).
export function trackPointAt(track, i) {
  const s = track.store;
  if (s) return i >= 0 && i < s.n ? { lat: s.lat[i], lng: s.lng[i] } : undefined;
  return track.points[i];
}

// The box of a track's positions: [south, west, north, east], null for none.
export function trackBounds(track) {
  const s = trackStoreOf(track);
  if (s) return storeBounds(s);
  let south = Infinity;
  let west = Infinity;
  let north = -Infinity;
  let east = -Infinity;
  for (const p of (track && track.points) || []) {
    if (p.lat < south) south = p.lat;
    if (p.lat > north) north = p.lat;
    if (p.lng < west) west = p.lng;
    if (p.lng > east) east = p.lng;
  }
  return south <= north ? [south, west, north, east] : null;
}

// A track's point lists as a save or an export reads them, taken at one
// moment: a copy of its arrays, or its store, which never changes.
// `point(i)` answers a position, `lat(i)` and `lng(i)` its two values
// without making an object of them, `data()` a reader of the data entries
// in order (undefined past the last one of a track without a store).
export function trackLists(t) {
  const store = trackStoreOf(t);
  if (store) {
    return {
      count: store.n,
      dataCount: store.hasData ? store.n : 0,
      point: (i) => ({ lat: store.lat[i], lng: store.lng[i] }),
      lat: (i) => store.lat[i],
      lng: (i) => store.lng[i],
      data: () => storeDataReader(store),
    };
  }
  const pts = Array.isArray(t.points) ? t.points.slice() : [];
  const data = Array.isArray(t.pointsData) ? t.pointsData.slice() : [];
  return {
    count: pts.length,
    dataCount: data.length,
    point: (i) => pts[i],
    // The values point() takes.
    lat: (i) => (pts[i].lat !== undefined ? pts[i].lat : pts[i][0]),
    lng: (i) => (pts[i].lng !== undefined ? pts[i].lng : pts[i][1]),
    data() {
      let i = 0;
      return { next: () => data[i++] };
    },
  };
}

// --- a store straight from a session's points file -----------------------------

// The columns of a track's points file (session-columns.js) read straight
// into a store, without a position and a data object per point on the way:
// the very store makeTrackStore makes of the rows those columns give, kept
// as the page keeps the rows of a long track (positions the page takes,
// every position there; a course the file leaves to be worked out is the
// bearing from the point before). Null when the columns hold anything else
// (a point that would be left out or kept as an object, a member the store
// does not keep, a time the store would not write back the same, columns
// that do not add up): the rows are then read as they are.
const MIN_STORE_TIME = Date.UTC(1000, 0, 1);
const MAX_STORE_TIME = Date.UTC(10000, 0, 1);
const isColumns = (c) =>
  !!c && typeof c === 'object' && Number.isInteger(c.rows) && c.rows >= 0 && Array.isArray(c.keys);
const listOf = (v) => (Array.isArray(v) ? v : []);
const objOf = (v) => (v && typeof v === 'object' ? v : {});

// The rows of `n` that lack member k (a Uint8Array, null for none), or
// undefined when the list names no such rows.
function gapRows(c, k, n) {
  const list = listOf(objOf(c.gaps)[k]);
  if (!list.length) return null;
  const gap = new Uint8Array(n);
  for (const i of list) {
    if (!Number.isInteger(i) || i < 0 || i >= n) return undefined;
    gap[i] = 1;
  }
  return gap;
}

// Member k's values: {same} (one for every row), or {values, gap} with one
// value for each row neither in `gap` nor in `derivedRows`; null when the
// column does not add up so.
function plainColumn(c, k, n, derivedRows) {
  const gap = gapRows(c, k, n);
  if (gap === undefined) return null;
  const same = objOf(c.same);
  if (hasOwn(same, k)) return gap || derivedRows ? null : { same: same[k] };
  const values = objOf(c.cols)[k];
  if (!Array.isArray(values)) return null;
  let count = n;
  for (let i = 0; i < n; i++) if ((gap && gap[i]) || (derivedRows && derivedRows[i])) count--;
  return count === values.length ? { values, gap } : null;
}

// A member of plain numbers into a Float64Array (NaN where a row lacks it),
// the derived rows taking `derivedValues`; null for a value that is no number.
function numberColumn(col, n, derivedRows, derivedValues) {
  const out = new Float64Array(n);
  if (col.values === undefined) {
    if (typeof col.same !== 'number' || Number.isNaN(col.same)) return null;
    return out.fill(col.same);
  }
  const { values, gap } = col;
  let at = 0;
  for (let i = 0; i < n; i++) {
    if (gap && gap[i]) {
      out[i] = NaN;
    } else if (derivedRows && derivedRows[i]) {
      out[i] = derivedValues[i];
    } else {
      const v = values[at++];
      if (typeof v !== 'number' || Number.isNaN(v)) return null;
      out[i] = v;
    }
  }
  return out;
}

// The milliseconds of a column of times, one for each row not in `gap`.
function timeColumn(col, n, gap) {
  const s = col.steps;
  const out = new Float64Array(n).fill(NaN);
  let t = Number(s[0]);
  let first = s.length > 0;
  let j = 1;
  let left = 0;
  let step = 0;
  for (let i = 0; i < n; i++) {
    if (gap && gap[i]) continue;
    if (first) {
      first = false;
    } else {
      while (left === 0 && j + 1 < s.length) {
        step = Number(s[j]);
        left = Number(s[j + 1]);
        j += 2;
      }
      if (!(left >= 1)) return null;
      t += step;
      left--;
    }
    if (!Number.isFinite(t) || t < MIN_STORE_TIME || t >= MAX_STORE_TIME || (col.times === 's' && t % 1000 !== 0))
      return null;
    out[i] = t;
  }
  // Every time given is a row's.
  while (left === 0 && j + 1 < s.length && Number(s[j + 1]) === 0) j += 2;
  return first || left !== 0 || j + 1 < s.length ? null : out;
}

const anyNumber = (a) => {
  for (let i = 0; i < a.length; i++) if (!Number.isNaN(a[i])) return true;
  return false;
};

export function trackStoreFromColumns(pointsColumns, dataColumns) {
  const pc = pointsColumns;
  const dc = dataColumns;
  if (!isColumns(pc) || !isColumns(dc) || pc.rows < TRACK_STORE_MIN_POINTS) return null;
  const n = pc.rows;
  if (listOf(pc.none).length || Object.keys(objOf(pc.derived)).length) return null;
  if (pc.keys.length !== 2 || !pc.keys.includes('lat') || !pc.keys.includes('lng')) return null;
  const latCol = plainColumn(pc, 'lat', n, null);
  const lngCol = plainColumn(pc, 'lng', n, null);
  if (!latCol || !lngCol || latCol.gap || lngCol.gap) return null;
  const lat = numberColumn(latCol, n, null, null);
  const lng = numberColumn(lngCol, n, null, null);
  if (!lat || !lng) return null;
  for (let i = 0; i < n; i++) {
    const a = lat[i];
    const b = lng[i];
    if (
      !Number.isFinite(a) ||
      !Number.isFinite(b) ||
      Math.abs(a) > 90 ||
      Math.abs(b) > 180 ||
      (Math.abs(a) < 1e-12 && Math.abs(b) < 1e-12)
    )
      return null;
  }
  const store = {
    n,
    lat,
    lng,
    hasData: false,
    ele: null,
    course: null,
    time: null,
    timeForm: 1,
    segs: null,
    kept: null,
  };
  if (dc.rows === 0) return store;
  if (dc.rows !== n || listOf(dc.none).length) return null;
  if (!dc.keys.every((k) => hasOwn(STORE_FIELDS, k))) return null;
  const derived = objOf(dc.derived);
  if (Object.keys(derived).some((k) => k !== 'course')) return null;
  store.hasData = true;
  const has = (k) => dc.keys.includes(k);
  if (has('ele')) {
    const col = plainColumn(dc, 'ele', n, null);
    const ele = col && numberColumn(col, n, null, null);
    if (!ele) return null;
    if (anyNumber(ele)) store.ele = ele;
  }
  if (has('course')) {
    let rows = null;
    if (hasOwn(derived, 'course')) {
      rows = new Uint8Array(n);
      for (const r of listOf(derived.course)) {
        if (
          !Array.isArray(r) ||
          !Number.isInteger(r[0]) ||
          !Number.isInteger(r[1]) ||
          r[0] < 1 ||
          r[1] >= n ||
          r[0] > r[1]
        )
          return null;
        rows.fill(1, r[0], r[1] + 1);
      }
    }
    const col = plainColumn(dc, 'course', n, rows);
    const course = col && numberColumn(col, n, rows, rows && bearingsOfPositions(lat, lng));
    if (!course) return null;
    if (anyNumber(course)) store.course = course;
  }
  if (has('seg')) {
    const col = plainColumn(dc, 'seg', n, null);
    if (!col) return null;
    const segs = [];
    let at = 0;
    for (let i = 0; i < n; i++) {
      if (col.gap && col.gap[i]) continue;
      if ((col.values === undefined ? col.same : col.values[at++]) !== 1) return null;
      segs.push(i);
    }
    if (segs.length) store.segs = Int32Array.from(segs);
  }
  if (has('time')) {
    // Only a column of times in one form: its steps are the milliseconds.
    const col = objOf(dc.cols).time;
    const gap = gapRows(dc, 'time', n);
    if (
      hasOwn(objOf(dc.same), 'time') ||
      !col ||
      (col.times !== 'ms' && col.times !== 's') ||
      !Array.isArray(col.steps) ||
      gap === undefined
    )
      return null;
    const time = timeColumn(col, n, gap);
    if (!time) return null;
    if (anyNumber(time)) {
      store.time = time;
      store.timeForm = col.times === 'ms' ? 2 : 1;
    }
  }
  return store;
}
