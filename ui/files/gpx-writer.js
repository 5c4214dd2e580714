// GPX 1.1 documents as the program writes them, built from plain records
// (waypoints, tracks, routes): the files the user saves, the mixes the
// export chooses and the synchronisation's files. The readers are in
// gpx-format.js.

import { DEFAULT_ICON, garminToEmoji } from '../objects/waypoint-symbols.js';
import { trackLists } from '../objects/track-store.js';

export const GPX_NS = 'http://www.topografix.com/GPX/1/1';
export const OVD_NS = 'https://orvanta.app/gpx/ext';
const XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>';
const DEFAULT_WPT_COLOR = '#df7a4a';
const DEFAULT_LINE_COLOR = '#4a8adf';

// Characters XML 1.0 does not allow anywhere (control characters, lone
// surrogates, U+FFFE/U+FFFF): a document holding one does not parse again.
const XML_FORBIDDEN = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

export function xmlText(value, fourOnly) {
  const s = (value == null ? '' : String(value)).replace(XML_FORBIDDEN, '');
  const out = s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  return fourOnly ? out : out.replace(/'/g, '&apos;');
}

function coord(v) {
  return Number(v).toFixed(6);
}
// A height or a precision: one decimal as the program writes them (1.0),
// more only where the value has them (a device's 152.38), to the millimetre.
function fineDecimal(v) {
  const n = Number(v);
  const one = n.toFixed(1);
  return Number(one) === n ? one : String(Math.round(n * 1000) / 1000);
}
function finite(v) {
  return typeof v === 'number'
    ? Number.isFinite(v)
    : v !== null && v !== '' && v !== undefined && Number.isFinite(Number(v));
}
function numOr(v, fallback) {
  return finite(v) ? Number(v) : fallback;
}
function widthOf(v) {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : 3;
}
function pointSizeOf(v) {
  return v == null || v === '' || !Number.isFinite(Number(v)) ? 3 : Number(v);
}
function lat(p) {
  return p && (p.lat !== undefined ? p.lat : p[0]);
}
function lng(p) {
  return p && (p.lng !== undefined ? p.lng : p.lon !== undefined ? p.lon : p[1]);
}

function rootStart(creator) {
  return '<gpx version="1.1" creator="' + creator + '" xmlns="' + GPX_NS + '" xmlns:ovd="' + OVD_NS + '">';
}

// A waypoint's height and time as GPX 1.1 orders them, before its name.
function wptHead(w, esc) {
  const parts = [];
  if (finite(w.ele)) parts.push('<ele>' + fineDecimal(w.ele) + '</ele>');
  if (w.time != null && String(w.time) !== '') parts.push('<time>' + esc(w.time) + '</time>');
  return parts;
}

// The symbol for the file: the name it came with while the marker still
// shows that name's emoji, else the symbol itself.
function wptSymbol(w) {
  const icon = w.icon ? w.icon : DEFAULT_ICON;
  const sym = w.sym == null ? '' : String(w.sym);
  return sym && garminToEmoji(sym) === icon ? sym : icon;
}

function wptParts(w) {
  const parts = wptHead(w, xmlText);
  parts.push('<name>' + xmlText(w.name) + '</name>');
  if (w.desc != null && String(w.desc) !== '') parts.push('<desc>' + xmlText(w.desc) + '</desc>');
  parts.push('<sym>' + xmlText(wptSymbol(w)) + '</sym>');
  const ext = [
    '<ovd:color>' + xmlText(w.color ? w.color : DEFAULT_WPT_COLOR) + '</ovd:color>',
    '<ovd:radius>' + numOr(w.radius, 0) + '</ovd:radius>',
  ];
  return { open: '<wpt lat="' + coord(w.lat) + '" lon="' + coord(w.lng) + '">', parts, ext };
}

const DOPS = ['hdop', 'vdop', 'pdop'];
// The GPX 1.1 fields of a track point the reader keeps, in the schema's
// order (speeds and courses it fills in are not the file's).
function trkptFields(d, esc) {
  let s = '';
  if (d.ele !== null && d.ele !== undefined && d.ele !== '' && Number.isFinite(Number(d.ele)))
    s += '<ele>' + fineDecimal(d.ele) + '</ele>';
  if (d.time) s += '<time>' + esc(d.time) + '</time>';
  if (d.name) s += '<name>' + esc(d.name) + '</name>';
  if (d.desc) s += '<desc>' + esc(d.desc) + '</desc>';
  if (Number.isInteger(d.sat) && d.sat >= 0) s += '<sat>' + d.sat + '</sat>';
  for (let i = 0; i < DOPS.length; i++) {
    const v = d[DOPS[i]];
    if (typeof v === 'number' && Number.isFinite(v)) s += '<' + DOPS[i] + '>' + fineDecimal(v) + '</' + DOPS[i] + '>';
  }
  return s;
}

function trkXml(t) {
  let s =
    '<trk><name>' +
    xmlText(t.name) +
    '</name><extensions>' +
    '<ovd:color>' +
    xmlText(t.color ? t.color : DEFAULT_LINE_COLOR) +
    '</ovd:color>' +
    '<ovd:width>' +
    widthOf(t.width) +
    '</ovd:width>' +
    '<ovd:pointSize>' +
    pointSizeOf(t.pointSize) +
    '</ovd:pointSize></extensions>';
  const lists = trackLists(t);
  if (lists.count) {
    const data = lists.data();
    s += '<trkseg>';
    for (let i = 0; i < lists.count; i++) {
      const p = lists.point(i);
      const d = data.next() || {};
      if (i > 0 && d.seg) s += '</trkseg><trkseg>';
      s += '<trkpt lat="' + coord(lat(p)) + '" lon="' + coord(lng(p)) + '">' + trkptFields(d, xmlText) + '</trkpt>';
    }
    s += '</trkseg>';
  }
  return s + '</trk>';
}

// What a route point brought from a file and keeps while it stays where it
// was (`gpx` on the point: a point moved or made anew has none): its height
// and time before the name, its description and symbol after, as GPX 1.1
// orders them.
function rteptFields(p, esc) {
  const f = p && p.gpx;
  if (!f) return { head: '', tail: '' };
  let head = '';
  let tail = '';
  if (finite(f.ele)) head += '<ele>' + fineDecimal(f.ele) + '</ele>';
  if (f.time) head += '<time>' + esc(f.time) + '</time>';
  if (f.desc) tail += '<desc>' + esc(f.desc) + '</desc>';
  if (f.sym) tail += '<sym>' + esc(f.sym) + '</sym>';
  return { head, tail };
}

function rteXml(r) {
  const dash = r.dashArray == null ? '8 4' : r.dashArray;
  let s =
    '<rte><name>' +
    xmlText(r.name) +
    '</name><extensions>' +
    '<ovd:color>' +
    xmlText(r.color ? r.color : DEFAULT_LINE_COLOR) +
    '</ovd:color>' +
    '<ovd:width>' +
    widthOf(r.width) +
    '</ovd:width>' +
    '<ovd:dashArray>' +
    xmlText(dash) +
    '</ovd:dashArray></extensions>';
  const pts = r.points || [];
  for (let i = 0; i < pts.length; i++) {
    const label = r.labels && r.labels[i] ? r.labels[i] : 'КП' + (i + 1);
    const radius = r.pointRadii ? Number(r.pointRadii[i]) : 0;
    const wid = r.pointWaypointIds ? r.pointWaypointIds[i] : null;
    const f = rteptFields(pts[i], xmlText);
    s +=
      '<rtept lat="' +
      coord(lat(pts[i])) +
      '" lon="' +
      coord(lng(pts[i])) +
      '">' +
      f.head +
      '<name>' +
      xmlText(label) +
      '</name>' +
      f.tail;
    if ((Number.isFinite(radius) && radius > 0) || wid) {
      s += '<extensions>';
      if (Number.isFinite(radius) && radius > 0) s += '<ovd:radius>' + radius + '</ovd:radius>';
      if (wid) s += '<ovd:waypointId>' + xmlText(wid) + '</ovd:waypointId>';
      s += '</extensions>';
    }
    s += '</rtept>';
  }
  return s + '</rte>';
}

// The waypoint file: one element per line, indented two spaces a level.
export function buildWaypointsDocument(waypoints) {
  let s = XML_DECL + '\n' + rootStart('OVD') + '\n';
  for (const w of waypoints || []) {
    const p = wptParts(w);
    s += '  ' + p.open + '\n';
    for (const part of p.parts) s += '    ' + part + '\n';
    s += '    <extensions>\n';
    for (const e of p.ext) s += '      ' + e + '\n';
    s += '    </extensions>\n  </wpt>\n';
  }
  return s + '</gpx>';
}

export function buildTracksDocument(tracks) {
  return XML_DECL + rootStart('OVD') + (tracks || []).map(trkXml).join('') + '</gpx>';
}

export function buildRoutesDocument(routes) {
  return XML_DECL + rootStart('OVD') + (routes || []).map(rteXml).join('') + '</gpx>';
}

// A chosen mix: each waypoint on a line of its own, tracks and routes after.
export function buildMixedDocument(waypoints, tracks, routes) {
  let s = XML_DECL + '\n' + rootStart('OVD') + '\n';
  for (const w of waypoints || []) {
    const p = wptParts(w);
    s += p.open + p.parts.join('') + '<extensions>' + p.ext.join('') + '</extensions></wpt>\n';
  }
  // GPX 1.1 keeps routes before tracks.
  s += (routes || []).map(rteXml).join('') + (tracks || []).map(trkXml).join('');
  return s + '</gpx>';
}

// The files the synchronisation writes: its own extension set, first four
// entities escaped only, one element per line.
export function buildSyncDocument(waypoints, tracks, routes) {
  const esc = (v) => xmlText(v, true);
  const L = [XML_DECL, rootStart('OVD-Sync')];
  const metaExt = (o, pad) => {
    if (o.source) L.push(pad + '<ovd:source>' + esc(o.source) + '</ovd:source>');
    if (o.syncedAt) L.push(pad + '<ovd:syncedAt>' + esc(o.syncedAt) + '</ovd:syncedAt>');
  };
  for (const w of waypoints || []) {
    L.push('  <wpt lat="' + coord(w.lat) + '" lon="' + coord(w.lng) + '">');
    for (const part of wptHead(w, esc)) L.push('    ' + part);
    L.push('    <name>' + esc(w.name) + '</name>');
    if (w.desc != null && String(w.desc) !== '') L.push('    <desc>' + esc(w.desc) + '</desc>');
    L.push('    <sym>' + esc(wptSymbol(w)) + '</sym>');
    L.push('    <extensions>');
    L.push('      <ovd:color>' + esc(w.color == null ? '' : w.color) + '</ovd:color>');
    if (numOr(w.radius, 0) !== 0) L.push('      <ovd:radius>' + Number(w.radius) + '</ovd:radius>');
    metaExt(w, '      ');
    L.push('    </extensions>');
    L.push('  </wpt>');
  }
  const lineExt = (o) => {
    L.push('    <extensions>');
    L.push('      <ovd:color>' + esc(o.color ? o.color : DEFAULT_LINE_COLOR) + '</ovd:color>');
    metaExt(o, '      ');
    L.push('    </extensions>');
  };
  for (const r of routes || []) {
    L.push('  <rte>');
    L.push('    <name>' + esc(r.name) + '</name>');
    lineExt(r);
    const pts = r.points || [];
    for (let i = 0; i < pts.length; i++) {
      const label = r.labels ? r.labels[i] : '';
      const f = rteptFields(pts[i], esc);
      let line = '    <rtept lat="' + coord(lat(pts[i])) + '" lon="' + coord(lng(pts[i])) + '">' + f.head;
      if (label) line += '<name>' + esc(label) + '</name>';
      L.push(line + f.tail + '</rtept>');
    }
    L.push('  </rte>');
  }
  for (const t of tracks || []) {
    L.push('  <trk>');
    L.push('    <name>' + esc(t.name) + '</name>');
    lineExt(t);
    const lists = trackLists(t);
    if (lists.count) {
      const data = lists.data();
      L.push('    <trkseg>');
      for (let i = 0; i < lists.count; i++) {
        const p = lists.point(i);
        const d = data.next() || {};
        if (i > 0 && d.seg) {
          L.push('    </trkseg>');
          L.push('    <trkseg>');
        }
        L.push(
          '      <trkpt lat="' + coord(lat(p)) + '" lon="' + coord(lng(p)) + '">' + trkptFields(d, esc) + '</trkpt>'
        );
      }
      L.push('    </trkseg>');
    }
    L.push('  </trk>');
  }
  L.push('</gpx>');
  return L.join('\n');
}
