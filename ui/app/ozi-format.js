// OziExplorer waypoint (.wpt), track (.plt) and route (.rte) files as the
// program writes and reads them, over plain records. The loaders in ozi.js
// turn the records into waypoints, tracks and routes.
(function (global) {
  'use strict';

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
  function parseTrackLatLng(latText, lonText) { return global.parseTrackLatLng(latText, lonText); }
  function hexToOziColor(hex) { return global.hexToOziColor(hex); }
  function oziColorToHex(text) { return global.oziColorToHex(text); }

  // Route and waypoint positions: finite and in range; 0, 0 is allowed.
  function parseLatLngInRange(latText, lonText) {
    const la = decimal(latText);
    const lo = decimal(lonText);
    if (la === null || lo === null || Math.abs(la) > 90 || Math.abs(lo) > 180) return null;
    return { lat: la, lng: lo };
  }

  function splitCsv(line) {
    if (typeof global.splitCsvLine === 'function') return global.splitCsvLine(line);
    const out = [];
    let cur = '';
    let quoted = false;
    for (let i = 0; i < line.length; i++) {
      const ch = line[i];
      if (ch === '"') {
        if (quoted && line[i + 1] === '"') { cur += '"'; i++; } else quoted = !quoted;
      } else if (ch === ',' && !quoted) {
        out.push(cur.trim());
        cur = '';
      } else cur += ch;
    }
    out.push(cur.trim());
    return out;
  }

  function csv(value) {
    if (typeof global.csvField === 'function') return global.csvField(value);
    const s = value == null ? '' : String(value);
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function endsQuoted(line, quoted) {
    for (let i = 0; i < line.length; i++) {
      if (line[i] === '"') {
        if (quoted && line[i + 1] === '"') i++; else quoted = !quoted;
      }
    }
    return quoted;
  }

  const MAX_JOINED_LINES = 20;
  // The file's records: lines split at LF (CR before it dropped), a leading
  // byte-order mark removed. A quoted field may hold a line break (the
  // writers quote descriptions with one), so a line whose quote stays open is
  // joined with the next ones until it closes, if it does so soon.
  function records(text) {
    let s = text == null ? '' : String(text);
    if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
    const lines = s.split(/\r?\n/);
    const out = [];
    for (let i = 0; i < lines.length; i++) {
      let rec = lines[i];
      if (endsQuoted(rec, false)) {
        let joined = rec;
        let j = i + 1;
        let open = true;
        while (open && j < lines.length && j - i <= MAX_JOINED_LINES) {
          joined += '\n' + lines[j];
          open = endsQuoted(joined, false);
          j++;
        }
        if (!open) { rec = joined; i = j - 1; }
      }
      out.push(rec);
    }
    return out;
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
    return pad(date.getFullYear(), 4) + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + 'T' +
      pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds()) +
      (ms ? '.' + pad(ms, 3) : '') + offsetText(date);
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
    if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d ||
        date.getHours() !== h || date.getMinutes() !== mi || date.getSeconds() !== s) return null;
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
    return localIso(wallDate(u.getUTCFullYear(), u.getUTCMonth() + 1, u.getUTCDate(),
      u.getUTCHours(), u.getUTCMinutes(), u.getUTCSeconds(), 0));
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
    return localIso(wallDate(u.getUTCFullYear(), u.getUTCMonth() + 1, u.getUTCDate(),
      u.getUTCHours(), u.getUTCMinutes(), u.getUTCSeconds(), 0));
  }

  // A stored point time → the three .plt fields (days, date, time).
  function pltTimeFields(timeText) {
    const t = timeText ? Date.parse(timeText) : NaN;
    if (!Number.isFinite(t)) return ['0.00000000', '', ''];
    const d = new Date(t);
    const wall = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(),
      d.getSeconds(), d.getMilliseconds());
    return [
      (wall / DAY_MS + DAYS_TO_1970).toFixed(8),
      pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + '.' + pad(d.getFullYear(), 4),
      pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()),
    ];
  }

  // ---- writers ------------------------------------------------------------

  const pLat = (p) => (p.lat !== undefined ? p.lat : p[0]);
  const pLng = (p) => (p.lng !== undefined ? p.lng : p.lon !== undefined ? p.lon : p[1]);

  function buildWpt(waypoints) {
    const lines = ['OziExplorer Waypoint File Version 1.1', 'WGS 84', 'Reserved 2', 'Reserved 3'];
    for (const w of waypoints || []) {
      const r = Number(w.radius);
      lines.push([
        w.num, csv(w.name), Number(w.lat).toFixed(6), Number(w.lng).toFixed(6), 1, 1, 0, 0,
        hexToOziColor(w.color ? w.color : '#df7a4a'), csv(w.desc || ''), 0, 0, '',
        Number.isFinite(r) ? Math.max(0, r) : 0, NO_ALT, '', '', '', '', '', '',
      ].join(','));
    }
    return lines.join(CRLF);
  }

  const NO_VALID_TRACKS = 'Нет корректных треков для сохранения';

  function buildPlt(tracks) {
    const kept = [];
    for (const t of tracks || []) {
      const pts = [];
      const data = t.pointsData || [];
      (t.points || []).forEach((p, i) => {
        const ll = parseTrackLatLng(pLat(p), pLng(p));
        if (ll) pts.push({ ll, d: data[i] || {} });
      });
      if (pts.length >= 2) kept.push({ t, pts });
    }
    if (!kept.length) throw new Error(NO_VALID_TRACKS);
    const first = kept[0].t;
    const name = kept.length === 1 ? first.name : (first.name || 'Треки') + ' + ' + (kept.length - 1);
    const lines = ['OziExplorer Track Point File Version 2.1', 'WGS 84', 'Altitude is in Feet', 'Reserved 3'];
    lines.push('0,2,' + hexToOziColor(first.color) + ',' + csv(name == null ? '' : name) + ',1,0,2,8421376');
    lines.push(String(kept.reduce((n, k) => n + k.pts.length, 0)));
    kept.forEach((k, ti) => {
      k.pts.forEach(({ ll, d }, i) => {
        const ele = d.ele === null || d.ele === undefined || d.ele === '' ? NaN : Number(d.ele);
        lines.push([
          ll.lat.toFixed(8), ll.lng.toFixed(8), ti > 0 && i === 0 ? 1 : 0,
          (Number.isFinite(ele) ? ele * FEET_PER_M : NO_ALT).toFixed(8),
          ...pltTimeFields(d.time),
        ].join(','));
      });
    });
    return lines.join(CRLF);
  }

  function buildRte(routes) {
    const lines = ['OziExplorer Route File Version 1.0', 'WGS 84', 'Reserved 1', 'Reserved 2'];
    (routes || []).forEach((r, n) => {
      lines.push('R,' + n + ',' + csv(r.name == null ? '' : r.name) + ',,' + hexToOziColor(r.color));
      (r.points || []).forEach((p, i) => {
        const label = r.labels && r.labels[i] ? r.labels[i] : 'КП' + (i + 1);
        lines.push('W,' + n + ',' + (i + 1) + ',' + (i + 1) + ',' + csv(label) + ',' +
          Number(pLat(p)).toFixed(6) + ',' + Number(pLng(p)).toFixed(6));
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

  // Waypoint lines → records; `radius` null means "the default radius".
  function parseWpt(text) {
    const out = [];
    let skipped = 0;
    const lines = records(text).slice(4);
    for (const line of lines) {
      if (!line.trim()) continue;
      const f = splitCsv(line);
      if (f.length < 4) { skipped++; continue; }
      const ll = parseLatLngInRange(f[2], f[3]);
      if (!ll) { skipped++; continue; }
      let radius = radiusField(f[13]);
      if (radius === null && [12, 13, 14, 15].every((i) => isBlank(f[i]))) radius = radiusField(f[16]);
      // The published layout has the background colour in field 10 and the
      // description in field 11; this program writes the description into
      // field 10 and "0" into field 11.
      let desc = f[9] || '';
      if (/^\d+$/.test(desc) && f.length > 10 && f[10] !== '0') desc = f[10] || '';
      out.push({ lat: ll.lat, lng: ll.lng, name: f[1] || null, desc: desc.trim(), color: oziColorToHex(f[8]), radius });
    }
    return { waypoints: out, skipped };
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

  function parsePlt(text, baseName) {
    const base = baseName || 'Трек';
    const lines = records(text);
    const start = lines.length && lines[0].includes('OziExplorer Track Point File Version') ? 4 : 0;
    const out = [];
    let skipped = 0;
    let cur = null;
    const finish = () => {
      if (cur && cur.points.length >= 2) out.push(cur);
      cur = null;
    };
    const open = (name, color) => ({ name: name || base + ' ' + (out.length + 1), color, points: [], pointsData: [] });
    for (let i = start; i < lines.length; i++) {
      if (!lines[i].trim()) continue;
      const f = splitCsv(lines[i]);
      if (isTrackHeaderRow(f)) {
        finish();
        cur = open(f[3], oziColorToHex(f[2]));
        continue;
      }
      if (cur && f.length === 1 && /^\d+$/.test(f[0])) continue;
      const ll = f.length >= 2 ? parseTrackLatLng(f[0], f[1]) : null;
      if (!ll) { if (f.length >= 2) skipped++; continue; }
      if (!cur) cur = open(null, null);
      const d = {};
      const feet = decimal(f[3]);
      if (feet !== null && feet !== NO_ALT) d.ele = feet / FEET_PER_M;
      const time = pointTime(f);
      if (time) d.time = time;
      // The break flag starts a new piece of the same track.
      if (cur.points.length && String(f[2]).trim() === '1') d.seg = 1;
      cur.points.push(ll);
      cur.pointsData.push(d);
    }
    finish();
    return { tracks: out, skipped };
  }

  function parseRte(text) {
    const out = [];
    let cur = null;
    const finish = () => {
      if (cur && cur.points.length >= 2) out.push(cur);
      cur = null;
    };
    for (const line of records(text)) {
      const f = splitCsv(line);
      if (f[0] === 'R') {
        finish();
        cur = { name: f[2] || null, color: oziColorToHex(f[4]), points: [], labels: [] };
      } else if (f[0] === 'W' && cur) {
        let label = f[4];
        let ll = parseLatLngInRange(f[5], f[6]);
        if (!ll) { label = f[3]; ll = parseLatLngInRange(f[4], f[5]); }
        if (!ll) continue;
        cur.labels.push(label ? label : 'КП' + (cur.points.length + 1));
        cur.points.push(ll);
      }
    }
    finish();
    return { routes: out };
  }

  global.OvOziFormat = {
    decimal, parseTrackLatLng, parseLatLngInRange, hexToOziColor, oziColorToHex, records, decodeOziBytes,
    localIso, isoFromWallClock, isoFromDays, parseDateText, parseTimeText, pltTimeFields, normalizeLegacyTime,
    buildWpt, buildPlt, buildRte, parseWpt, parsePlt, parseRte, isTrackHeaderRow, NO_VALID_TRACKS,
  };
})(typeof window !== 'undefined' ? window : globalThis);
