// A GPX element's fields as the readers take them: children and
// descendants by local name in any case, their texts and extensions, numbers,
// colours and dash patterns checked as GPX allows them, a point's optional
// data (elevation, time, sensors) in its compact form, and a track's record.
// Shared by the whole-tree readers (gpx-format.js) and the track stream.

import { OvOziFormat } from './ozi-format.js';
import { plainDecimal } from '../objects/waypoints-model.js';
import { bearingsAlong } from '../shell/geo.js';

export function lname(el) {
  if (el.lower !== undefined) return el.lower;
  const n = el.localName || el.nodeName || '';
  const i = n.indexOf(':');
  return (i >= 0 ? n.slice(i + 1) : n).toLowerCase();
}

export function childElements(el) {
  const out = [];
  for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1) out.push(c);
  return out;
}

export function directChild(el, anyCase) {
  const name = anyCase.toLowerCase();
  for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1 && lname(c) === name) return c;
  return null;
}

// Every element below `root` with the local name (any letter case), in
// document order; the subtree of a match is not searched further when
// `stopAtMatch` is set (a trkpt inside a trkpt is not another point).
export function descendants(root, anyCase, stopAtMatch) {
  const name = anyCase.toLowerCase();
  const out = [];
  const stack = [];
  for (let c = root.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
  while (stack.length) {
    const el = stack.pop();
    const hit = lname(el) === name;
    if (hit) out.push(el);
    if (hit && stopAtMatch) continue;
    for (let c = el.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
  }
  return out;
}

function firstDescendant(root, anyCase) {
  const name = anyCase.toLowerCase();
  const stack = [];
  for (let c = root.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
  while (stack.length) {
    const el = stack.pop();
    if (lname(el) === name) return el;
    for (let c = el.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
  }
  return null;
}

function textOf(el) {
  if (!el) return null;
  const t = String(el.textContent == null ? '' : el.textContent).trim();
  return t === '' ? null : t;
}

export function descText(el, name) {
  return textOf(firstDescendant(el, name));
}
export function childText(el, name) {
  return textOf(directChild(el, name));
}

export function extensionsOf(el) {
  return directChild(el, 'extensions') || firstDescendant(el, 'extensions');
}

export function extensionText(el, names) {
  return extText(extensionsOf(el), names);
}

// A track without its own <extensions> would be searched through all its
// points once per name: its extensions are looked up once.
function extText(ext, names) {
  if (!ext) return null;
  for (const n of names) {
    const hit = firstDescendant(ext, n);
    if (hit) return textOf(hit);
  }
  return null;
}

export function extensionElement(el, name) {
  const ext = directChild(el, 'extensions') || firstDescendant(el, 'extensions');
  return ext ? firstDescendant(ext, name) : null;
}

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
export function decimal(text) {
  if (text == null) return null;
  if (typeof text === 'string') {
    const quick = plainDecimal(text);
    if (quick === quick) return quick;
  }
  const s = String(text).trim().replace(',', '.');
  if (!DECIMAL.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}
export function wholeNumber(text) {
  const n = decimal(text);
  return n === null ? null : Math.trunc(n);
}
export function positive(text) {
  const n = decimal(text);
  return n !== null && n > 0 ? n : null;
}

export function inRange(la, lo) {
  return la !== null && lo !== null && Math.abs(la) <= 90 && Math.abs(lo) <= 180;
}

// The track coordinate rule is the OziExplorer module's (one rule for the
// GPX and OziExplorer readers and the session restore).
export function trackLatLng(la, lo) {
  return OvOziFormat.parseTrackLatLng(la, lo);
}

export const HEX6 = /^#[0-9a-fA-F]{6}$/;
// Colours of lines from files: anything a style may safely take; the
// loaders fall back to the automatic colour otherwise.
export function lineColor(text) {
  if (!text) return null;
  const t = text.trim();
  if (/^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(t)) return t;
  if (/^rgba?\(\s*[\d.]+%?\s*(,\s*[\d.]+%?\s*){2}(,\s*[\d.]+%?\s*)?\)$/i.test(t)) return t;
  if (/^[a-zA-Z]{3,20}$/.test(t)) return t;
  return null;
}

const DASH = /^\d{1,3}(\.\d{1,2})?([ ,]+\d{1,3}(\.\d{1,2})?){0,7}$/;
export function dashPattern(el) {
  if (!el) return '8 4';
  const t = String(el.textContent == null ? '' : el.textContent).trim();
  if (t === '') return '';
  return DASH.test(t) ? t : '8 4';
}

export function clampInt(n, lo, hi) {
  return Math.min(hi, Math.max(lo, n));
}

// Courses from the bearing to the previous point, where the file has none.
// Speeds are left as the file gives them: one from a fix to the next would
// make a peak of every jitter of the position; the analysis works out the
// missing ones over a window of time.
function fillCourse(points, data) {
  const course = bearingsAlong(points);
  for (let i = 1; i < points.length; i++) {
    const d = data[i];
    if (d.course === undefined) d.course = course[i];
  }
}

// Without a prototype: an element named "constructor" is no point field.
export const POINT_DECIMALS = Object.assign(Object.create(null), {
  ele: 1,
  hdop: 2,
  vdop: 4,
  pdop: 8,
  speed: 16,
  course: 32,
});
export const POINT_TEXTS = Object.assign(Object.create(null), { time: 64, name: 128, desc: 256 });
const SAT_BIT = 512;
const POINT_EXTENSIONS = Object.assign(Object.create(null), {
  hr: ['hr', true],
  cad: ['cad', true],
  atemp: ['temp', false],
  power: ['power', true],
});

// The bit of a point field's name, 0 for a name that is none.
export function pointFieldBit(n) {
  return POINT_DECIMALS[n] || POINT_TEXTS[n] || (n === 'sat' ? SAT_BIT : 0);
}

// A point field from its element's trimmed text (null for none).
export function setPointField(d, n, t) {
  if (POINT_DECIMALS[n]) {
    const v = decimal(t);
    if (v !== null) d[n] = v;
  } else if (POINT_TEXTS[n]) {
    if (t) d[n] = t;
  } else {
    const v = wholeNumber(t);
    if (v !== null) d.sat = v;
  }
}

// The point data of one trkpt from its direct children (the first of each
// name counts) and its extensions; one pass over the children, since a
// file may hold hundreds of thousands of points.
export function readPointData(pt) {
  const d = {};
  // The names already met, one bit each.
  let seen = 0;
  let ext = null;
  let other = false;
  for (let c = pt.firstChild; c; c = c.nextSibling) {
    if (c.nodeType !== 1) continue;
    const n = lname(c);
    if (n === 'extensions') {
      if (!ext) ext = c;
      continue;
    }
    const bit = pointFieldBit(n);
    if (!bit) {
      other = true;
      continue;
    }
    if (seen & bit) continue;
    seen |= bit;
    setPointField(d, n, textOf(c));
  }
  if (!ext && other) ext = firstDescendant(pt, 'extensions');
  if (ext) {
    const stack = [];
    for (let c = ext.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
    const done = {};
    while (stack.length) {
      const el = stack.pop();
      const spec = POINT_EXTENSIONS[lname(el)];
      if (spec && !done[spec[0]]) {
        done[spec[0]] = 1;
        const t = textOf(el);
        const v = spec[1] ? wholeNumber(t) : decimal(t);
        if (v !== null) d[spec[0]] = v;
      }
      for (let c = el.lastChild; c; c = c.previousSibling) if (c.nodeType === 1) stack.push(c);
    }
  }
  return d;
}

// A track of at least two points, with its look from `ext`, or null.
export function trackRecord(trk, ext, points, data) {
  if (points.length < 2) return null;
  fillCourse(points, data);
  const width = wholeNumber(extText(ext, ['width']));
  const size = wholeNumber(extText(ext, ['pointSize']));
  return {
    name: childText(trk, 'name'),
    color: lineColor(extText(ext, ['color', 'displaycolor'])),
    width: width === null || width < 1 ? 3 : clampInt(width, 1, 8),
    pointSize: size === null ? 3 : clampInt(size, 0, 10),
    points,
    pointsData: data,
  };
}
