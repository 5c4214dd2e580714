// OziExplorer waypoint (.wpt), track (.plt) and route (.rte) files as the
// program writes and reads them, over plain records. The loaders in ozi.js
// turn the records into waypoints, tracks and routes.

import { hexToOziColor, oziColorToHex, parseTrackLatLng } from '../objects/waypoints-model.js';
import { csvField, splitCsvLine } from '../shell/helpers.js';
import { trackLists } from '../objects/track-store.js';

const CRLF = '\r\n';
const FEET_PER_M = 3.28084;
const NO_ALT = -777;
const DAY_MS = 86400000;
const DAYS_TO_1970 = 25569;

// ---- shared helpers -----------------------------------------------------

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
// A decimal text with its first "," read as "."; null for anything else
// (an empty text is not 0).
function decimal(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (value == null) return null;
  const s = String(value).trim().replace(',', '.');
  if (!DECIMAL.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

// The track coordinate rule and the colour numbers are the objects
// module's (waypoints-model.js), shared with the editors and the session.

// Route and waypoint positions: finite and in range; 0, 0 is allowed.
function parseLatLngInRange(latText, lonText) {
  const la = decimal(latText);
  const lo = decimal(lonText);
  if (la === null || lo === null || Math.abs(la) > 90 || Math.abs(lo) > 180) return null;
  return { lat: la, lng: lo };
}

// Fields of a line: the page's comma-separated splitter, whose quotes
// also read files of earlier versions of the program (quoted fields).
function splitCsv(line, state) {
  return splitCsvLine(line, state);
}

const MIB = 1024 * 1024;
// What a file of each kind may weigh (bytes; its text is read only below
// that) and how long one line may be: a track of a million points fits,
// a line no writer makes does not.
const MAX_BYTES = { wpt: 8 * MIB, rte: 8 * MIB, plt: 64 * MIB };
const MAX_LINE_CHARS = 65536;
const MAX_JOINED_LINES = 20;

function tooBig(kind, size) {
  return (
    'файл больше ' +
    Math.round(MAX_BYTES[kind] / MIB) +
    ' МБ (' +
    (size / MIB).toFixed(1) +
    ' МБ) — для файла .' +
    kind +
    ' это слишком много'
  );
}

// The file's records, each with the number of its first line: lines split
// at LF (CR before it dropped), a leading byte-order mark removed, lines
// longer than the cap kept out (`long`). A quoted field of the program's
// earlier writer may hold a line break, so a line whose quoted field stays
// open is joined with the next ones, if they close it soon and none of
// them is a record on its own (`isRecord`).
function records(text, isRecord) {
  let s = text == null ? '' : String(text);
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  const lines = s.split(/\r?\n/);
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const rec = { text: lines[i], line: i + 1, long: lines[i].length > MAX_LINE_CHARS };
    out.push(rec);
    if (rec.long) continue;
    const state = {};
    splitCsv(rec.text, state);
    if (!state.open) continue;
    let joined = rec.text;
    for (let j = i + 1; j < lines.length && j - i <= MAX_JOINED_LINES; j++) {
      if (lines[j].length > MAX_LINE_CHARS || (isRecord && isRecord(splitCsv(lines[j])))) break;
      joined += '\n' + lines[j];
      const st = {};
      const f = splitCsv(joined, st);
      if (!st.open) {
        if (!isRecord || isRecord(f)) {
          rec.text = joined;
          i = j;
        }
        break;
      }
    }
  }
  return out;
}

// A text field as written: the format has no quoting that other programs
// read (gpsbabel splits a quoted field at its comma and shifts every field
// after it), and no reader turns a substitute back into a comma, so a comma
// becomes the plainest look-alike, "‚" (U+201A, in both windows-1251 and
// windows-1252), and a line break U+2028, both turned back on reading;
// double quotes stay as they are. A text our own
// reader would take differently (a leading quote that looks like quoting)
// is quoted the old way.
const COMMA_SIGN = '\u201a';
const BREAK_SIGN = '\u2028';
function oziText(value) {
  const s = (value == null ? '' : String(value)).replace(/\r\n?|\n/g, BREAK_SIGN).replace(/,/g, COMMA_SIGN);
  const back = splitCsv(s);
  return back.length === 1 && back[0] === s.trim() ? s : csvField(s);
}
function readText(field) {
  const s = field == null ? '' : String(field);
  return s.indexOf(COMMA_SIGN) < 0 && s.indexOf(BREAK_SIGN) < 0
    ? s
    : s.split(COMMA_SIGN).join(',').split(BREAK_SIGN).join('\n');
}

// Bytes of an OziExplorer file → text: UTF-8 when the bytes are valid
// UTF-8, else windows-1251 (what Russian OziExplorer installations write).
function decodeOziBytes(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(u8);
  } catch (e) {
    text = new TextDecoder('windows-1251').decode(u8);
  }
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

// ---- times --------------------------------------------------------------

const pad = (n, w) => String(n).padStart(w || 2, '0');

function offsetText(date) {
  const off = -date.getTimezoneOffset();
  const a = Math.abs(off);
  return (off < 0 ? '-' : '+') + pad(Math.floor(a / 60)) + ':' + pad(a % 60);
}

// A local Date → "YYYY-MM-DDTHH:MM:SS[.mmm]±HH:MM".
function localIso(date) {
  const ms = date.getMilliseconds();
  return (
    pad(date.getFullYear(), 4) +
    '-' +
    pad(date.getMonth() + 1) +
    '-' +
    pad(date.getDate()) +
    'T' +
    pad(date.getHours()) +
    ':' +
    pad(date.getMinutes()) +
    ':' +
    pad(date.getSeconds()) +
    (ms ? '.' + pad(ms, 3) : '') +
    offsetText(date)
  );
}

function wallDate(y, mo, d, h, mi, s, ms) {
  const date = new Date(2000, 0, 1, 0, 0, 0, 0);
  date.setFullYear(y, mo - 1, d);
  date.setHours(h, mi, s, ms);
  return date;
}

// Local wall-clock values → the ISO text with the local offset, or null
// when they name no real local time (31 February, a skipped DST hour).
function isoFromWallClock(y, mo, d, h, mi, s, ms) {
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  const date = wallDate(y, mo, d, h, mi, s, ms);
  if (
    date.getFullYear() !== y ||
    date.getMonth() !== mo - 1 ||
    date.getDate() !== d ||
    date.getHours() !== h ||
    date.getMinutes() !== mi ||
    date.getSeconds() !== s
  )
    return null;
  return localIso(date);
}

function parseDateText(text) {
  const t = String(text == null ? '' : text).trim();
  let m = /^(\d{4})[.\-/](\d{1,2})[.\-/](\d{1,2})$/.exec(t);
  if (m) return { y: +m[1], mo: +m[2], d: +m[3] };
  m = /^(\d{1,2})[.\-/](\d{1,2})[.\-/](\d{2,4})$/.exec(t);
  if (!m) return null;
  let y = +m[3];
  if (m[3].length === 2) y += y >= 70 ? 1900 : 2000;
  return { y, mo: +m[2], d: +m[1] };
}

function parseTimeText(text) {
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?$/.exec(String(text == null ? '' : text).trim());
  if (!m) return null;
  return { h: +m[1], mi: +m[2], s: m[3] ? +m[3] : 0, ms: m[4] ? +m[4].padEnd(3, '0') : 0 };
}

// OziExplorer day numbers count local wall-clock days since 30 Dec 1899.
function isoFromDays(days) {
  const secs = Math.round((days - DAYS_TO_1970) * 86400);
  const u = new Date(secs * 1000);
  if (!Number.isFinite(u.getTime())) return null;
  return localIso(
    wallDate(
      u.getUTCFullYear(),
      u.getUTCMonth() + 1,
      u.getUTCDate(),
      u.getUTCHours(),
      u.getUTCMinutes(),
      u.getUTCSeconds(),
      0
    )
  );
}

function pointTime(f) {
  const date = parseDateText(f[5]);
  const time = parseTimeText(f[6]);
  if (date && time) {
    const iso = isoFromWallClock(date.y, date.mo, date.d, time.h, time.mi, time.s, time.ms);
    if (iso) return iso;
  }
  const days = decimal(f[4]);
  if (days !== null && days > 0) return isoFromDays(days);
  return null;
}

// Point times of tracks read by earlier versions, which kept the local
// times of .plt files as if they were UTC: moved to local time with offset.
function normalizeLegacyTime(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,3}))?Z$/.exec(String(text == null ? '' : text));
  if (!m) return text;
  const ms = m[7] ? +m[7].padEnd(3, '0') : 0;
  const u = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) + (ms >= 500 ? 1000 : 0));
  if (!Number.isFinite(u.getTime())) return text;
  return localIso(
    wallDate(
      u.getUTCFullYear(),
      u.getUTCMonth() + 1,
      u.getUTCDate(),
      u.getUTCHours(),
      u.getUTCMinutes(),
      u.getUTCSeconds(),
      0
    )
  );
}

// A stored point time → the three .plt fields (days, date, time).
function pltTimeFields(timeText) {
  const t = timeText ? Date.parse(timeText) : NaN;
  if (!Number.isFinite(t)) return ['0.00000000', '', ''];
  const d = new Date(t);
  const wall = Date.UTC(
    d.getFullYear(),
    d.getMonth(),
    d.getDate(),
    d.getHours(),
    d.getMinutes(),
    d.getSeconds(),
    d.getMilliseconds()
  );
  return [
    (wall / DAY_MS + DAYS_TO_1970).toFixed(8),
    pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + '.' + pad(d.getFullYear(), 4),
    pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()),
  ];
}

// ---- writers ------------------------------------------------------------

const pLat = (p) => (p.lat !== undefined ? p.lat : p[0]);
const pLng = (p) => (p.lng !== undefined ? p.lng : p.lon !== undefined ? p.lon : p[1]);

// Proximity radii stand in field 14 in miles, as other programs read and
// write them (files of earlier versions of the program, told apart by
// their empty field 13, hold metres).
const M_PER_MILE = 1609.344;
function milesText(metres) {
  return (metres / M_PER_MILE).toFixed(12).replace(/\.?0+$/, '');
}

// A UTF-8 byte-order mark before the first line: without it other programs
// take the bytes for their own code page.
const BOM = '\ufeff';

// The published layout: colour in field 9, background colour in field 10,
// description in field 11, proximity in field 14, font and symbol sizes.
function buildWpt(waypoints) {
  const lines = [BOM + 'OziExplorer Waypoint File Version 1.1', 'WGS 84', 'Reserved 2', 'Reserved 3'];
  for (const w of waypoints || []) {
    const r = Number(w.radius);
    lines.push(
      [
        w.num,
        oziText(w.name),
        Number(w.lat).toFixed(6),
        Number(w.lng).toFixed(6),
        1,
        1,
        0,
        0,
        hexToOziColor(w.color ? w.color : '#df7a4a'),
        65535,
        oziText(w.desc || ''),
        0,
        0,
        milesText(Number.isFinite(r) ? Math.max(0, r) : 0),
        NO_ALT,
        6,
        0,
        17,
        '',
        '',
        '',
      ].join(',')
    );
  }
  return lines.join(CRLF);
}

const NO_VALID_TRACKS = 'Нет корректных треков для сохранения';

function buildPlt(tracks) {
  const kept = [];
  for (const t of tracks || []) {
    const pts = [];
    const lists = trackLists(t);
    const data = lists.data();
    for (let i = 0; i < lists.count; i++) {
      const p = lists.point(i);
      const d = data.next();
      const ll = parseTrackLatLng(pLat(p), pLng(p));
      if (ll) pts.push({ ll, d: d || {} });
    }
    if (pts.length >= 2) kept.push({ t, pts });
  }
  if (!kept.length) throw new Error(NO_VALID_TRACKS);
  const first = kept[0].t;
  const name = kept.length === 1 ? first.name : (first.name || 'Треки') + ' + ' + (kept.length - 1);
  const lines = [BOM + 'OziExplorer Track Point File Version 2.1', 'WGS 84', 'Altitude is in Feet', 'Reserved 3'];
  lines.push('0,2,' + hexToOziColor(first.color) + ',' + oziText(name == null ? '' : name) + ',1,0,2,8421376');
  lines.push(String(kept.reduce((n, k) => n + k.pts.length, 0)));
  kept.forEach((k, ti) => {
    k.pts.forEach(({ ll, d }, i) => {
      const ele = d.ele === null || d.ele === undefined || d.ele === '' ? NaN : Number(d.ele);
      lines.push(
        [
          ll.lat.toFixed(8),
          ll.lng.toFixed(8),
          ti > 0 && i === 0 ? 1 : 0,
          (Number.isFinite(ele) ? ele * FEET_PER_M : NO_ALT).toFixed(8),
          ...pltTimeFields(d.time),
        ].join(',')
      );
    });
  });
  return lines.join(CRLF);
}

function buildRte(routes) {
  const lines = [BOM + 'OziExplorer Route File Version 1.0', 'WGS 84', 'Reserved 1', 'Reserved 2'];
  (routes || []).forEach((r, n) => {
    lines.push('R,' + n + ',' + oziText(r.name == null ? '' : r.name) + ',,' + hexToOziColor(r.color));
    (r.points || []).forEach((p, i) => {
      const label = r.labels && r.labels[i] ? r.labels[i] : 'КП' + (i + 1);
      lines.push(
        'W,' +
          n +
          ',' +
          (i + 1) +
          ',' +
          (i + 1) +
          ',' +
          oziText(label) +
          ',' +
          Number(pLat(p)).toFixed(6) +
          ',' +
          Number(pLng(p)).toFixed(6)
      );
    });
  });
  return lines.join(CRLF);
}

// ---- readers ------------------------------------------------------------

const isBlank = (v) => v === undefined || v === null || String(v).trim() === '';

function radiusField(v) {
  const n = decimal(v);
  return n !== null && n >= 0 ? n : null;
}

// A result with the file refused before any line was read.
function refusal(kind, text) {
  const size = text == null ? 0 : String(text).length;
  return size > MAX_BYTES[kind] ? tooBig(kind, size) : null;
}

// Lines that gave nothing: counted and named by number in the load's
// message; a line over the length cap is one of them, never split.
function badLines() {
  const list = [];
  return { list, add: (rec) => list.push(rec.line) };
}

const wptLine = (f) => f.length >= 4 && parseLatLngInRange(f[2], f[3]) !== null;

// Waypoint lines → records; `radius` null means "the default radius".
function parseWpt(text) {
  const refused = refusal('wpt', text);
  if (refused) return { waypoints: [], skipped: 0, badLines: [], refused };
  const out = [];
  const bad = badLines();
  for (const rec of records(text, wptLine).slice(4)) {
    if (rec.long) {
      bad.add(rec);
      continue;
    }
    if (!rec.text.trim()) continue;
    const f = splitCsv(rec.text);
    const ll = f.length >= 4 ? parseLatLngInRange(f[2], f[3]) : null;
    if (!ll) {
      bad.add(rec);
      continue;
    }
    // Files of earlier versions of the program leave field 13 empty and
    // hold the description in field 10 and the radius in metres; the
    // published layout (other programs, and ours now) has a number in
    // field 13, the description in field 11 and the radius in miles.
    const published = !isBlank(f[12]) || (/^\d+$/.test(f[9] || '') && f.length > 10 && f[10] !== '0');
    let radius = radiusField(f[13]);
    if (radius === null && [12, 13, 14, 15].every((i) => isBlank(f[i]))) radius = radiusField(f[16]);
    else if (radius !== null && radius !== 0 && !isBlank(f[12])) radius = Math.round(radius * M_PER_MILE * 1000) / 1000;
    const desc = readText(published ? f[10] || '' : f[9] || '');
    out.push({
      lat: ll.lat,
      lng: ll.lng,
      name: readText(f[1]) || null,
      desc: desc.trim(),
      color: oziColorToHex(f[8]),
      radius,
    });
  }
  return { waypoints: out, skipped: bad.list.length, badLines: bad.list, refused: null };
}

function isTrackHeaderRow(f) {
  if (!f || f.length < 4) return false;
  const whole = (s) => /^-?\d+$/.test(s);
  if (!whole(f[0]) || !whole(f[1]) || !/^\d+$/.test(f[2])) return false;
  const textual = f[3] !== '' && !/^\d+([.,]\d+)?$/.test(f[3]);
  const tail = f.length >= 7 && [4, 5, 6].every((i) => f[i] === '' || whole(f[i]));
  if (!textual && Number(f[2]) <= 1) return false;
  return textual || tail;
}

const pltLine = (f) => isTrackHeaderRow(f) || (f.length >= 2 && parseTrackLatLng(f[0], f[1]) !== null);

function parsePlt(text, baseName) {
  const refused = refusal('plt', text);
  if (refused) return { tracks: [], skipped: 0, badLines: [], refused };
  const base = baseName || 'Трек';
  const recs = records(text, pltLine);
  const start = recs.length && recs[0].text.includes('OziExplorer Track Point File Version') ? 4 : 0;
  const out = [];
  const bad = badLines();
  let cur = null;
  // A track of fewer than two points is no track: its header (or first
  // point) line is named among the lines that gave nothing.
  const finish = () => {
    if (cur && cur.points.length >= 2) out.push(cur.track);
    else if (cur && cur.rec) bad.add(cur.rec);
    cur = null;
  };
  const open = (name, color, rec) => ({
    rec,
    points: [],
    track: { name: name || base + ' ' + (out.length + 1), color, points: [], pointsData: [] },
  });
  for (let i = start; i < recs.length; i++) {
    const rec = recs[i];
    if (rec.long) {
      bad.add(rec);
      continue;
    }
    if (!rec.text.trim()) continue;
    const f = splitCsv(rec.text);
    if (isTrackHeaderRow(f)) {
      finish();
      cur = open(readText(f[3]), oziColorToHex(f[2]), rec);
      continue;
    }
    if (cur && f.length === 1 && /^\d+$/.test(f[0])) continue;
    const ll = f.length >= 2 ? parseTrackLatLng(f[0], f[1]) : null;
    if (!ll) {
      bad.add(rec);
      continue;
    }
    if (!cur) cur = open(null, null, rec);
    const d = {};
    const feet = decimal(f[3]);
    if (feet !== null && feet !== NO_ALT) d.ele = feet / FEET_PER_M;
    const time = pointTime(f);
    if (time) d.time = time;
    // The break flag starts a new piece of the same track.
    if (cur.points.length && String(f[2]).trim() === '1') d.seg = 1;
    cur.points.push(ll);
    cur.track.points.push(ll);
    cur.track.pointsData.push(d);
  }
  finish();
  return { tracks: out, skipped: bad.list.length, badLines: bad.list, refused: null };
}

const rteLine = (f) => f[0] === 'R' || f[0] === 'W';

function parseRte(text) {
  const refused = refusal('rte', text);
  if (refused) return { routes: [], skipped: 0, badLines: [], refused };
  const out = [];
  const bad = badLines();
  let cur = null;
  const finish = () => {
    if (cur && cur.route.points.length >= 2) out.push(cur.route);
    else if (cur) bad.add(cur.rec);
    cur = null;
  };
  const recs = records(text, rteLine);
  for (let i = 0; i < recs.length; i++) {
    const rec = recs[i];
    if (rec.long) {
      bad.add(rec);
      continue;
    }
    const f = splitCsv(rec.text);
    if (f[0] === 'R') {
      finish();
      cur = { rec, route: { name: readText(f[2]) || null, color: oziColorToHex(f[4]), points: [], labels: [] } };
    } else if (f[0] === 'W' && cur) {
      let label = f[4];
      let ll = parseLatLngInRange(f[5], f[6]);
      if (!ll) {
        label = f[3];
        ll = parseLatLngInRange(f[4], f[5]);
      }
      if (!ll) {
        bad.add(rec);
        continue;
      }
      const r = cur.route;
      r.labels.push(label ? readText(label) : 'КП' + (r.points.length + 1));
      r.points.push(ll);
    } else if (i >= 4 && rec.text.trim()) {
      // The four header lines and blank lines aside, nothing else belongs.
      bad.add(rec);
    }
  }
  finish();
  return { routes: out, skipped: bad.list.length, badLines: bad.list, refused: null };
}

// The tail of a load's message naming the lines that gave nothing.
function badLinesNote(list) {
  if (!list || !list.length) return '';
  const shown = list.slice(0, 8).join(', ') + (list.length > 8 ? ', …' : '');
  return ' · не прочитано строк: ' + list.length + ' (№ ' + shown + ')';
}

export const OvOziFormat = {
  decimal,
  parseTrackLatLng,
  parseLatLngInRange,
  hexToOziColor,
  oziColorToHex,
  records,
  decodeOziBytes,
  localIso,
  isoFromWallClock,
  isoFromDays,
  parseDateText,
  parseTimeText,
  pltTimeFields,
  normalizeLegacyTime,
  buildWpt,
  buildPlt,
  buildRte,
  parseWpt,
  parsePlt,
  parseRte,
  isTrackHeaderRow,
  NO_VALID_TRACKS,
  MAX_BYTES,
  MAX_LINE_CHARS,
  tooBig,
  badLinesNote,
};
