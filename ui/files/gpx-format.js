// GPX 1.1 as the program reads it: documents of any program read into
// plain records, and OvGpxFormat, which offers them with the writer's
// documents (gpx-writer.js) and the bytes' decoding. The fields of an
// element (texts, numbers, colours, a point's data) are read by
// gpx-fields.js. Nothing here touches the map or the page; the loaders in
// gpx.js turn the records into waypoints, tracks and routes.

import { haversineMeters } from '../shell/services.js';
import { calcBearing } from '../objects/waypoints-model.js';
import { garminSymbolMap, garminToEmoji } from '../objects/waypoint-symbols.js';
import {
  GPX_NS,
  OVD_NS,
  buildMixedDocument,
  buildRoutesDocument,
  buildSyncDocument,
  buildTracksDocument,
  buildWaypointsDocument,
  xmlText,
} from './gpx-writer.js';
import {
  childText,
  clampInt,
  dashPattern,
  decimal,
  descendants,
  descText,
  directChild,
  extensionElement,
  extensionsOf,
  extensionText,
  HEX6,
  inRange,
  lineColor,
  lname,
  POINT_DECIMALS,
  POINT_TEXTS,
  pointFieldBit,
  positive,
  readPointData,
  setPointField,
  trackLatLng,
  trackRecord,
  wholeNumber,
} from './gpx-fields.js';
import {
  XML_STREAM_STOP,
  scanXml,
  scanXmlInSlices,
  stripBom,
  xIsSpace,
  xNameRest,
  xNameStart,
  xPlain,
} from './xml-tokens.js';

// ---- reading ------------------------------------------------------------

// Bytes of a GPX file → text, decoded by its byte-order mark or by the
// encoding its XML declaration names (UTF-8 when it names none or one the
// platform does not know).
function decodeXmlBytes(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let label = 'utf-8';
  let start = 0;
  if (u8[0] === 0xef && u8[1] === 0xbb && u8[2] === 0xbf) start = 3;
  else if (u8[0] === 0xff && u8[1] === 0xfe) label = 'utf-16le';
  else if (u8[0] === 0xfe && u8[1] === 0xff) label = 'utf-16be';
  else {
    let head = '';
    const n = Math.min(u8.length, 256);
    for (let i = 0; i < n; i++) head += String.fromCharCode(u8[i]);
    const m = /^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/.exec(head);
    if (m) label = m[1].toLowerCase();
  }
  let decoder;
  try {
    decoder = new TextDecoder(label);
  } catch (e) {
    decoder = new TextDecoder('utf-8');
  }
  return decoder.decode(start ? u8.subarray(start) : u8);
}

const MIB = 1024 * 1024;
// What a GPX file may weigh: a track of a million points fits.
const MAX_BYTES = 128 * MIB;

function tooBig(size) {
  return (
    'файл больше ' +
    Math.round(MAX_BYTES / MIB) +
    ' МБ (' +
    (size / MIB).toFixed(1) +
    ' МБ) — для GPX это слишком много'
  );
}

const ENTITIES_REFUSED = 'файл объявляет XML-сущности (<!ENTITY>), такие файлы не читаются';

// Whether the prolog (before the root element) has a document type that
// declares entities. Parsers expand them without bound, so such a text is
// refused before it reaches one; GPX never needs them.
function declaresEntities(text) {
  let i = 0;
  for (;;) {
    const lt = text.indexOf('<', i);
    if (lt < 0) return false;
    if (text.startsWith('<!--', lt)) {
      const e = text.indexOf('-->', lt + 4);
      if (e < 0) return false;
      i = e + 3;
    } else if (text.startsWith('<?', lt)) {
      const e = text.indexOf('?>', lt + 2);
      if (e < 0) return false;
      i = e + 2;
    } else if (text.startsWith('<!DOCTYPE', lt) || text.startsWith('<!doctype', lt)) {
      return text.indexOf('<!ENTITY', lt) >= 0;
    } else {
      return false;
    }
  }
}

// Why a text is not read at all, or null.
function refusalOf(text) {
  const s = text == null ? '' : String(text);
  if (s.length > MAX_BYTES) return tooBig(s.length);
  if (declaresEntities(s)) return ENTITIES_REFUSED;
  return null;
}

// A light document of the text (see xml-tokens.js), else the web view's
// parser's.
function parseDocument(text, stream) {
  const fast = scanXml(text, stream);
  if (fast) return fast;
  return parseDocumentWithParser(text);
}

// ---- tracks read while the text is scanned ---------------------------
// A track of 10^6 points held as a tree until it is read makes every
// collection of the engine walk millions of objects: the cost of a read
// grew faster than the file. The stream reads each point as its element
// closes (by the same rules as readTracks over the whole tree) and the
// scanner drops the element again. A point holding a waypoint, a route or
// a segment, which the other readers would look for inside it, and a point
// inside a waypoint or a route, which their readers would search, stop the
// stream: the text is then scanned into a whole tree instead.
const STREAM_STOPPERS = Object.assign(Object.create(null), { wpt: 1, rte: 1, rtept: 1, trkseg: 1 });
const STREAM_HOLDERS = Object.assign(Object.create(null), { wpt: 1, rte: 1, rtept: 1 });

function TrackStream() {
  this.reset();
}

TrackStream.prototype.reset = function () {
  this.used = false;
  this.holders = [];
  this.tracks = [];
  this.skipped = 0;
  this.startTrack();
};

TrackStream.prototype.startTrack = function () {
  this.trk = null;
  this.trkDepth = -1;
  this.segDepth = -1;
  this.ptDepth = -1;
  this.firstExt = null;
  this.hasSeg = false;
  this.segFirst = false;
  this.segPoints = [];
  this.segData = [];
  this.segSkipped = 0;
  this.loosePoints = [];
  this.looseData = [];
  this.looseSkipped = 0;
};

// The text the stream reads, with the next "&", line end and "]]>" in it
// found once for the plain points (a long text holds none of them, or few).
TrackStream.prototype.begin = function (text) {
  this.text = text;
  this.amp = new NextPlace(text, '&');
  this.cr = new NextPlace(text, '\r');
  this.cdataEnd = new NextPlace(text, ']]>');
};

// Whether s[from, to) reads as it stands, as xPlain(s, from, to, strict)
// tells for strict 0 and 1.
TrackStream.prototype.plain = function (from, to, strict) {
  if (from >= to) return true;
  if (this.amp.at(from) < to || this.cdataEnd.at(from) + 3 <= to) return false;
  return !strict || this.cr.at(from) >= to;
};

// At a start tag: a plain track point of the track being read, read
// straight from the text (see readPlainPoint).
TrackStream.prototype.element = function (s, lt, parent) {
  if (
    this.trk === null ||
    this.ptDepth >= 0 ||
    this.holders.length ||
    s.charCodeAt(lt + 1) !== 116 ||
    !s.startsWith('trkpt', lt + 1)
  )
    return -1;
  return readPlainPoint(s, lt, this, parent);
};

// The first place of `needle` at or after a place in `text` (Infinity for
// none). The reads ask at places that move on, so each needle is searched
// for once over the whole text.
function NextPlace(text, needle) {
  this.text = text;
  this.needle = needle;
  this.asked = Infinity;
  this.place = -1;
}

NextPlace.prototype.at = function (from) {
  if (this.place < from || from < this.asked) {
    const i = this.text.indexOf(this.needle, from);
    this.place = i < 0 ? Infinity : i;
    this.asked = from;
  }
  return this.place;
};

// Divisors of a decimal of at most 15 digits: its digits and the power of
// ten are exact doubles, so their quotient is the double nearest the
// decimal, as Number() reads it.
const POW10 = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];
// Where the last plain decimal read ended.
let plainNumberEnd = 0;

// The decimal at s[k…] as plainDecimal reads it ([-]digits[.[digits]]),
// up to the first other character, when it has at most 15 digits; NaN for
// anything else, which the caller reads the general way.
function plainNumberAt(s, k) {
  const neg = s.charCodeAt(k) === 45;
  if (neg) k++;
  let c = s.charCodeAt(k);
  if (!(c >= 48 && c <= 57)) return NaN;
  let m = 0;
  let digits = 0;
  let frac = -1;
  for (; ; k++) {
    c = s.charCodeAt(k);
    if (c >= 48 && c <= 57) {
      m = m * 10 + (c - 48);
      digits++;
      if (frac >= 0) frac++;
    } else if (c === 46 && frac < 0) {
      frac = 0;
    } else {
      break;
    }
  }
  if (digits > 15) return NaN;
  plainNumberEnd = k;
  const v = frac > 0 ? m / POW10[frac] : m;
  return neg ? -v : v;
}

// The usual track point, <trkpt lat="…" lon="…"> whose children hold plain
// text only, read straight from the text into the stream: a long track
// would otherwise make an element object for every point and every field.
// Returns the position after </trkpt> (and after the white space that
// follows it in a segment, which no reader takes), or -1 for anything else
// inside (extensions, another attribute, a prefix, a comment, a reference,
// a nested element, white space in a tag), which the general scanner then
// reads; nothing is changed before the point is known to be plain. The
// usual fields, <ele> with a plain decimal and <time>, are read on the
// spot; the others as readPointData reads them.
function readPlainPoint(s, lt, stream, parent) {
  const n = s.length;
  let k = lt + 6;
  // Each coordinate as a number, or as its text where it is no plain decimal.
  let la = null;
  let lo = null;
  for (;;) {
    const before = k;
    while (k < n && xIsSpace(s.charCodeAt(k))) k++;
    if (k >= n) return -1;
    if (s.charCodeAt(k) === 62) {
      k++;
      break;
    }
    if (k === before) return -1;
    // lat= or lon= and a quote.
    const q = s.charCodeAt(k + 4);
    if (s.charCodeAt(k) !== 108 || s.charCodeAt(k + 3) !== 61 || (q !== 34 && q !== 39)) return -1;
    const c1 = s.charCodeAt(k + 1);
    const c2 = s.charCodeAt(k + 2);
    const isLat = c1 === 97 && c2 === 116;
    if (!isLat && !(c1 === 111 && c2 === 110)) return -1;
    let value = plainNumberAt(s, k + 5);
    let close = plainNumberEnd;
    if (value !== value || s.charCodeAt(close) !== q) {
      close = s.indexOf(q === 34 ? '"' : "'", k + 5);
      if (close < 0 || !xPlain(s, k + 5, close, 2)) return -1;
      value = s.slice(k + 5, close);
    }
    if (isLat) {
      if (la !== null) return -1;
      la = value;
    } else {
      if (lo !== null) return -1;
      lo = value;
    }
    k = close + 1;
  }
  const d = {};
  // The fields already met, one bit each (pointFieldBit).
  let seen = 0;
  for (;;) {
    const open = s.indexOf('<', k);
    if (open < 0 || !stream.plain(k, open, 0)) return -1;
    const c = s.charCodeAt(open + 1);
    if (c === 47) {
      if (!s.startsWith('trkpt>', open + 2)) return -1;
      k = open + 8;
      break;
    }
    if (c === 101 && s.startsWith('ele>', open + 1)) {
      const v = plainNumberAt(s, open + 5);
      if (v === v && s.startsWith('</ele>', plainNumberEnd)) {
        if (!(seen & POINT_DECIMALS.ele)) {
          seen |= POINT_DECIMALS.ele;
          d.ele = v;
        }
        k = plainNumberEnd + 6;
        continue;
      }
    } else if (c === 116 && s.startsWith('time>', open + 1)) {
      const end = s.indexOf('<', open + 6);
      if (end > 0 && s.startsWith('</time>', end) && stream.plain(open + 6, end, 1)) {
        if (!(seen & POINT_TEXTS.time)) {
          seen |= POINT_TEXTS.time;
          let t = s.slice(open + 6, end);
          if (t !== '' && !(plainEdge(t.charCodeAt(0)) && plainEdge(t.charCodeAt(t.length - 1)))) t = t.trim();
          if (t) d.time = t;
        }
        k = end + 7;
        continue;
      }
    }
    let e = open + 1;
    if (!xNameStart(c)) return -1;
    while (xNameRest(s.charCodeAt(e))) e++;
    if (s.charCodeAt(e) !== 62) return -1;
    const qn = s.slice(open + 1, e);
    const end = s.indexOf('<', e + 1);
    if (
      end < 0 ||
      s.charCodeAt(end + 1) !== 47 ||
      !s.startsWith(qn, end + 2) ||
      s.charCodeAt(end + 2 + qn.length) !== 62
    )
      return -1;
    if (!stream.plain(e + 1, end, 1)) return -1;
    const lower = qn.toLowerCase();
    if (STREAM_STOPPERS[lower] === 1 || lower === 'extensions' || lower === 'parsererror') return -1;
    const bit = pointFieldBit(lower);
    if (bit && !(seen & bit)) {
      seen |= bit;
      const t = s.slice(e + 1, end).trim();
      setPointField(d, lower, t === '' ? null : t);
    }
    k = end + 3 + qn.length;
  }
  stream.point(trackLatLng(la, lo), d);
  if (parent.lower === 'trkseg') while (xIsSpace(s.charCodeAt(k))) k++;
  return k;
}

// Whether a character at the edge of a text leaves it as trim() does.
function plainEdge(c) {
  return c > 32 && c < 127;
}

TrackStream.prototype.open = function (el, name, depth) {
  if (STREAM_HOLDERS[name] === 1) this.holders.push(depth);
  if (this.trk === null) {
    if (name === 'trk') {
      this.trk = el;
      this.trkDepth = depth;
    }
    return;
  }
  if (this.ptDepth >= 0) {
    if (STREAM_STOPPERS[name] === 1) throw XML_STREAM_STOP;
  } else if (name === 'trkpt') {
    if (this.holders.length) throw XML_STREAM_STOP;
    this.ptDepth = depth;
  } else if (name === 'trkseg' && this.segDepth < 0) {
    this.segDepth = depth;
    this.hasSeg = true;
    this.segFirst = true;
  }
  if (name === 'extensions' && this.firstExt === null) this.firstExt = el;
};

// Whether the scanner drops the element just closed.
TrackStream.prototype.close = function (el, depth) {
  const h = this.holders;
  if (h.length && h[h.length - 1] === depth) h.pop();
  if (this.trk === null) return false;
  if (depth === this.ptDepth) {
    this.ptDepth = -1;
    const ll = trackLatLng(el.getAttribute('lat'), el.getAttribute('lon'));
    this.point(ll, ll ? readPointData(el) : null);
    return true;
  }
  if (depth === this.segDepth) this.segDepth = -1;
  if (depth === this.trkDepth) this.endTrack(el);
  return false;
};

// One point of the track (a null position: a point left out).
TrackStream.prototype.point = function (ll, d) {
  const inSeg = this.segDepth >= 0;
  if (!ll) {
    if (inSeg) this.segSkipped++;
    else this.looseSkipped++;
    return;
  }
  if (inSeg) {
    if (this.segFirst && this.segPoints.length) d.seg = 1;
    this.segFirst = false;
    this.segPoints.push(ll);
    this.segData.push(d);
  } else {
    this.loosePoints.push(ll);
    this.looseData.push(d);
  }
};

TrackStream.prototype.endTrack = function (trk) {
  // Points outside segments count only in a track without segments.
  const points = this.hasSeg ? this.segPoints : this.loosePoints;
  const data = this.hasSeg ? this.segData : this.looseData;
  this.skipped += this.hasSeg ? this.segSkipped : this.looseSkipped;
  const ext = directChild(trk, 'extensions') || this.firstExt;
  const t = trackRecord(trk, ext, points, data);
  if (t) this.tracks.push(t);
  this.used = true;
  this.startTrack();
};

function parseDocumentWithParser(text) {
  const Parser = globalThis.DOMParser;
  if (typeof Parser !== 'function') return null;
  let doc;
  try {
    doc = new Parser().parseFromString(stripBom(text), 'application/xml');
    // eslint-disable-next-line page/no-silent-catch -- a parser that throws on a malformed document, as one that reports it: no document
  } catch (e) {
    return null;
  }
  if (!doc || !doc.documentElement) return null;
  // Browsers report a malformed document by a parsererror element instead
  // of throwing; the part before the error must not be taken as the file.
  if (lname(doc.documentElement) === 'parsererror') return null;
  if (doc.getElementsByTagName('parsererror').length) return null;
  if (
    typeof doc.getElementsByTagNameNS === 'function' &&
    doc.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'parsererror').length
  )
    return null;
  return doc;
}

function readWaypoints(root) {
  const out = [];
  let skipped = 0;
  for (const el of descendants(root, 'wpt', true)) {
    const la = decimal(el.getAttribute('lat'));
    const lo = decimal(el.getAttribute('lon'));
    if (!inRange(la, lo)) {
      skipped++;
      continue;
    }
    const color = extensionText(el, ['color', 'displaycolor']);
    // The program writes a radius of 0 for "no circle"; only other
    // programs' missing or zero proximities mean "the default radius".
    const ownRadius = decimal(extensionText(el, ['radius']));
    const sym = descText(el, 'sym');
    const rec = {
      lat: la,
      lng: lo,
      name: descText(el, 'name'),
      desc: descText(el, 'desc') || '',
      icon: garminToEmoji(sym),
      color: color && HEX6.test(color) ? color : null,
      radius: ownRadius === 0 ? 0 : positive(extensionText(el, ['radius', 'proximity'])),
    };
    // What the program does not show but writes back as it came: the
    // height, the time and a symbol's name that became an emoji.
    const ele = decimal(childText(el, 'ele'));
    if (ele !== null) rec.ele = ele;
    const time = childText(el, 'time');
    if (time) rec.time = time;
    if (sym && rec.icon !== sym) rec.sym = sym;
    out.push(rec);
  }
  return { waypoints: out, skipped };
}

function readTracks(root) {
  const out = [];
  let skipped = 0;
  for (const trk of descendants(root, 'trk', true)) {
    let segs = descendants(trk, 'trkseg', true);
    if (!segs.length) segs = [trk];
    const points = [];
    const data = [];
    for (const seg of segs) {
      let first = true;
      for (const pt of descendants(seg, 'trkpt', true)) {
        const ll = trackLatLng(pt.getAttribute('lat'), pt.getAttribute('lon'));
        if (!ll) {
          skipped++;
          continue;
        }
        const d = readPointData(pt);
        if (first && points.length) d.seg = 1;
        first = false;
        points.push(ll);
        data.push(d);
      }
    }
    const t = trackRecord(trk, extensionsOf(trk), points, data);
    if (t) out.push(t);
  }
  return { tracks: out, skipped };
}

function readRoutes(root) {
  const out = [];
  let skipped = 0;
  for (const rte of descendants(root, 'rte', true)) {
    const points = [];
    const labels = [];
    const radii = [];
    const ids = [];
    descendants(rte, 'rtept', true).forEach((pt, i) => {
      const la = decimal(pt.getAttribute('lat'));
      const lo = decimal(pt.getAttribute('lon'));
      if (!inRange(la, lo)) {
        skipped++;
        return;
      }
      const p = { lat: la, lng: lo };
      const gpx = {};
      const ele = decimal(childText(pt, 'ele'));
      if (ele !== null) gpx.ele = ele;
      for (const n of ['time', 'desc', 'sym']) {
        const t = childText(pt, n);
        if (t) gpx[n] = t;
      }
      if (Object.keys(gpx).length) p.gpx = gpx;
      points.push(p);
      labels.push(childText(pt, 'name') || 'КП' + (i + 1));
      radii.push(positive(extensionText(pt, ['radius', 'proximity'])));
      ids.push(extensionText(pt, ['waypointId']));
    });
    if (points.length < 2) continue;
    const width = wholeNumber(extensionText(rte, ['width']));
    out.push({
      name: childText(rte, 'name'),
      color: lineColor(extensionText(rte, ['color', 'displaycolor'])),
      width: width === null || width < 1 ? 3 : clampInt(width, 1, 8),
      dashArray: dashPattern(extensionElement(rte, 'dashArray')),
      points,
      labels,
      pointRadii: radii,
      pointWaypointIds: ids,
    });
  }
  return { routes: out, skipped };
}

// Text → {ok, waypoints, tracks, routes, skipped{…}, refused}; `ok` is
// false (and the lists empty) for a text that is not well-formed XML, and
// for one refused unread (`refused` says why). `kinds.parser` reads through
// the web view's parser alone (the fast reader's yardstick).
function parseGpx(text, kinds) {
  const p = parseBegin(text, kinds);
  if (p.res.refused) return p.res;
  const doc = p.want.parser ? parseDocumentWithParser(text) : parseDocument(text, p.stream);
  return parseEnd(p, doc);
}

// parseGpx with the text scanned in slices (scanXmlInSlices; `chars` for
// their size): `pause()` is called between them. A text the light reader
// does not take goes to the web view's parser in one piece.
async function parseGpxInSlices(text, kinds, pause, chars) {
  const p = parseBegin(text, kinds);
  if (p.res.refused) return p.res;
  let doc;
  if (p.want.parser) doc = parseDocumentWithParser(text);
  else doc = (await scanXmlInSlices(text, p.stream, pause, chars)) || parseDocumentWithParser(text);
  return parseEnd(p, doc);
}

function parseBegin(text, kinds) {
  const want = kinds || { waypoints: true, tracks: true, routes: true };
  const res = {
    ok: false,
    waypoints: [],
    tracks: [],
    routes: [],
    skipped: { waypoints: 0, trackPoints: 0, routePoints: 0 },
    refused: null,
  };
  res.refused = refusalOf(text);
  const stream = want.tracks && !want.parser ? new TrackStream() : null;
  return { want, res, stream };
}

function parseEnd({ want, res, stream }, doc) {
  if (!doc) return res;
  res.ok = true;
  const top = doc;
  if (want.waypoints) {
    const w = readWaypoints(top);
    res.waypoints = w.waypoints;
    res.skipped.waypoints = w.skipped;
  }
  if (want.tracks) {
    const t = stream && stream.used ? stream : readTracks(top);
    res.tracks = t.tracks;
    res.skipped.trackPoints = t.skipped;
  }
  if (want.routes) {
    const r = readRoutes(top);
    res.routes = r.routes;
    res.skipped.routePoints = r.skipped;
  }
  return res;
}

export const OvGpxFormat = {
  GPX_NS,
  OVD_NS,
  garminSymbolMap,
  garminToEmoji,
  xmlText,
  buildWaypointsDocument,
  buildTracksDocument,
  buildRoutesDocument,
  buildMixedDocument,
  buildSyncDocument,
  decodeXmlBytes,
  parseGpx,
  parseGpxInSlices,
  haversineM: haversineMeters,
  bearingDeg: calcBearing,
  decimal,
  MAX_BYTES,
  tooBig,
  declaresEntities,
};
