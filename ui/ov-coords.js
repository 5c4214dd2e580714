// Coordinates typed into the search box: decimal degrees, degrees and
// minutes, degrees, minutes and seconds, with hemisphere letters (Latin or
// Russian) before or after the numbers, minus signs, decimal commas and
// either order of latitude and longitude. Anything that is not plainly a
// pair of coordinates gives null, so that names such as "трасса 55" stay a
// name search.

import { publish } from './shell/services.js';

function normalise(text) {
  let s = String(text === null || text === undefined ? '' : text)
    .trim()
    .toUpperCase();
  s = s.replace(/[\u00BA\u02DA]/g, '\u00B0');
  s = s.replace(/[\u2032\u2018\u2019`\u00B4]/g, "'");
  s = s.replace(/[\u2033\u201C\u201D]|''/g, '"');
  s = s
    .replace(/С\.?\s*Ш\.?/g, 'N')
    .replace(/Ю\.?\s*Ш\.?/g, 'S')
    .replace(/В\.?\s*Д\.?/g, 'E')
    .replace(/З\.?\s*Д\.?/g, 'W');
  return s.replace(/С/g, 'N').replace(/Ю/g, 'S').replace(/В/g, 'E').replace(/З/g, 'W');
}

const SEPARATOR = /[\s,;+]/;
const NUMBER = /^(\d+(?:[.,]\d+)?)\s*([\u00B0'"])?/;

// Tokens: {num, unit} | {letter} | {minus}; null when a character belongs to none.
function tokenize(s) {
  const out = [];
  let i = 0;
  while (i < s.length) {
    const ch = s[i];
    if (SEPARATOR.test(ch)) {
      i += 1;
      continue;
    }
    const m = NUMBER.exec(s.slice(i));
    if (m) {
      out.push({ num: Number(m[1].replace(',', '.')), unit: m[2] || '' });
      i += m[0].length;
    } else if ('NSEW'.includes(ch)) {
      out.push({ letter: ch });
      i += 1;
    } else if (ch === '-' || ch === '\u2212') {
      out.push({ minus: true });
      i += 1;
    } else {
      return null;
    }
  }
  return out;
}

function buildParts(tokens) {
  const parts = [];
  let cur = null;
  let pendingLetter = null;
  let pendingMinus = false;
  const close = () => {
    if (cur) parts.push(cur);
    cur = null;
  };
  const start = (deg, degMark) => {
    close();
    cur = { deg, min: null, sec: null, degMark, hemi: null, prefix: false, minus: false };
    if (pendingLetter) {
      cur.hemi = pendingLetter;
      cur.prefix = true;
      pendingLetter = null;
    }
    if (pendingMinus) {
      cur.minus = true;
      pendingMinus = false;
    }
  };
  for (const t of tokens) {
    if (t.letter) {
      if (cur && cur.hemi === null) {
        cur.hemi = t.letter;
        close();
      } else {
        close();
        if (pendingLetter) return null;
        pendingLetter = t.letter;
      }
    } else if (t.minus) {
      close();
      if (pendingMinus) return null;
      pendingMinus = true;
    } else if (t.unit === '\u00B0') {
      start(t.num, true);
    } else if (t.unit === "'") {
      if (!cur || cur.min !== null || cur.sec !== null) return null;
      cur.min = t.num;
    } else if (t.unit === '"') {
      if (!cur || cur.sec !== null) return null;
      cur.sec = t.num;
    } else if (!cur) {
      start(t.num, false);
    } else if ((cur.degMark || cur.prefix) && cur.min === null && Number.isInteger(cur.deg)) {
      cur.min = t.num;
    } else if ((cur.degMark || cur.prefix) && cur.min !== null && Number.isInteger(cur.min) && cur.sec === null) {
      cur.sec = t.num;
    } else {
      start(t.num, false);
    }
  }
  close();
  if (pendingLetter || pendingMinus || parts.length !== 2) return null;
  return parts;
}

function partValue(p) {
  if ((p.min !== null && p.min >= 60) || (p.sec !== null && p.sec >= 60)) return null;
  if (p.min !== null && !Number.isInteger(p.deg)) return null;
  if (p.sec !== null && (p.min === null || !Number.isInteger(p.min))) return null;
  if (p.hemi && p.minus) return null;
  const v = p.deg + (p.min || 0) / 60 + (p.sec || 0) / 3600;
  return p.hemi === 'S' || p.hemi === 'W' || p.minus ? -v : v;
}

function axisOf(p) {
  if (p.hemi === 'N' || p.hemi === 'S') return 'lat';
  if (p.hemi === 'E' || p.hemi === 'W') return 'lon';
  return null;
}

export function parse(text) {
  const s = normalise(text);
  if (!s || !/\d/.test(s)) return null;
  const tokens = tokenize(s);
  if (!tokens) return null;
  const parts = buildParts(tokens);
  if (!parts) return null;
  let [a, b] = parts.map((p) => ({ v: partValue(p), axis: axisOf(p) }));
  if (a.v === null || b.v === null) return null;
  if (a.axis && a.axis === b.axis) return null;
  if (a.axis === 'lon' || b.axis === 'lat') [a, b] = [b, a];
  else if (!a.axis && !b.axis && Math.abs(a.v) > 90 && Math.abs(b.v) <= 90) [a, b] = [b, a];
  if (!Number.isFinite(a.v) || !Number.isFinite(b.v) || Math.abs(a.v) > 90 || Math.abs(b.v) > 180) return null;
  return { lat: a.v, lon: b.v };
}

function formatOne(value, pos, neg) {
  const v = Number(value);
  const abs = Math.abs(v);
  let d = Math.floor(abs);
  let m = (abs - d) * 60;
  if (m >= 59.9995) {
    d += 1;
    m = 0;
  }
  return (v < 0 ? neg : pos) + ' ' + d + '\u00B0' + m.toFixed(3) + "'";
}

export function formatDM(lat, lon) {
  return formatOne(lat, 'N', 'S') + ' ' + formatOne(lon, 'E', 'W');
}

export const OvCoords = Object.freeze({ parse, formatDM });

publish({ OvCoords });
