// Track records as plain data: lengths across pieces, reversing,
// geometry snapshots, the colour for new objects and the point window text.
// Pure functions; the drawing code is in tracks.js.

import { storePieceStarts, storeTimeAt, trackDataCount, trackStoreOf } from './track-store.js';
import { isTrackSegStart } from '../raster/map-helpers.js';
import { safeCssColor } from '../shell/helpers.js';
import { escapeHtml, haversineMeters, publish } from '../shell/services.js';

export const TRACK_PALETTE = ['#df4a4a', '#4adf7a', '#4a8adf', '#dfdf4a', '#df7a4a', '#df4adf', '#4adfe0', '#7a4adf'];
const TRACK_WIDTH_MIN = 1;
const TRACK_WIDTH_MAX = 8;
const TRACK_POINT_SIZE_MAX = 10;

export function objSafeColor(value, fallback) {
  return safeCssColor(value, fallback === undefined ? '#df7a4a' : fallback);
}

function clampInt(value, min, max, fallback) {
  const n =
    typeof value === 'number' ? value : parseInt(String(value === null || value === undefined ? '' : value), 10);
  if (!Number.isFinite(n)) return fallback;
  return Math.max(min, Math.min(max, Math.round(n)));
}

export function clampTrackWidth(v, fallback) {
  return clampInt(v, TRACK_WIDTH_MIN, TRACK_WIDTH_MAX, fallback === undefined ? 3 : fallback);
}

export function clampTrackPointSize(v, fallback) {
  return clampInt(v, 0, TRACK_POINT_SIZE_MAX, fallback === undefined ? 3 : fallback);
}

// isTrackSegStart and trackLatLngs (the pieces of the line) come with the
// map view's helpers, map-helpers.js.
export function trackHasBreaks(track) {
  const store = trackStoreOf(track);
  if (store) return storePieceStarts(store).length > 0;
  const data = (track && track.pointsData) || [];
  for (let i = 1; i < data.length; i++) if (data[i] && data[i].seg) return true;
  return false;
}

function measureStoreLen(store) {
  const starts = storePieceStarts(store);
  const a = { lat: 0, lng: 0 };
  const b = { lat: 0, lng: 0 };
  let m = 0;
  let s = 0;
  for (let i = 1; i < store.n; i++) {
    if (s < starts.length && starts[s] === i) {
      s++;
      continue;
    }
    a.lat = store.lat[i - 1];
    a.lng = store.lng[i - 1];
    b.lat = store.lat[i];
    b.lng = store.lng[i];
    m += haversineMeters(a, b);
  }
  return m / 1000;
}

function measureTrackLen(track) {
  const store = trackStoreOf(track);
  if (store) return measureStoreLen(store);
  const pts = (track && track.points) || [];
  let m = 0;
  for (let i = 1; i < pts.length; i++) {
    if (isTrackSegStart(track, i)) continue;
    m += haversineMeters(pts[i - 1], pts[i]);
  }
  return m / 1000;
}

// The tracks window asks every track's length at every refresh (a million
// points take most of a tenth of a second): it is kept with the track for
// the point lists it was measured on, and every edit forgets it
// (forgetTrackLength), as an edit in place leaves the lists as they were.
const keptLengths = new WeakMap();

function keptLengthHolds(k, track) {
  const store = trackStoreOf(track);
  if (store || k.store) return k.store === store;
  const pts = track.points;
  const data = track.pointsData;
  return (
    k.points === pts &&
    k.count === (pts ? pts.length : 0) &&
    k.data === data &&
    k.dataCount === (data ? data.length : 0)
  );
}

// Length in km; no distance is counted across a piece break.
export function trackLen(track) {
  if (!track || typeof track !== 'object') return 0;
  const k = keptLengths.get(track);
  if (k && keptLengthHolds(k, track)) return k.km;
  const km = measureTrackLen(track);
  const store = trackStoreOf(track);
  if (store) {
    keptLengths.set(track, { km, store });
    return km;
  }
  const pts = track.points;
  const data = track.pointsData;
  keptLengths.set(track, { km, points: pts, count: pts ? pts.length : 0, data, dataCount: data ? data.length : 0 });
  return km;
}

export function forgetTrackLength(track) {
  if (track && typeof track === 'object') keptLengths.delete(track);
}

// Straight distance along all points up to `idx`, breaks included (km).
export function trackDistanceToPoint(track, idx) {
  const pts = (track && track.points) || [];
  let m = 0;
  for (let i = 1; i <= idx && i < pts.length; i++) m += haversineMeters(pts[i - 1], pts[i]);
  return m / 1000;
}

export function cloneTrackPointData(d) {
  if (!d || typeof d !== 'object') return {};
  return Object.assign({}, d);
}

export function cloneTrackPointsData(list, count) {
  if (!Array.isArray(list) || list.length === 0) return [];
  const n = Number.isInteger(count) ? count : list.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = cloneTrackPointData(list[i]);
  return out;
}

export function copyLatLngs(points) {
  const out = new Array(points.length);
  for (let i = 0; i < points.length; i++) out[i] = { lat: points[i].lat, lng: points[i].lng };
  return out;
}

export function snapshotTrackGeometry(track) {
  const pts = track.points || [];
  return {
    points: copyLatLngs(pts),
    pointsData: cloneTrackPointsData(track.pointsData, (track.pointsData || []).length ? pts.length : 0),
    updatedAt: track.updatedAt,
    source: track.source || 'desktop',
    syncedAt: track.syncedAt === undefined ? null : track.syncedAt,
  };
}

export function snapshotTrackFullState(track) {
  const s = snapshotTrackGeometry(track);
  s.color = track.color;
  s.width = track.width;
  s.pointSize = track.pointSize;
  return s;
}

// Puts a snapshot's data back into the record (the line is redrawn by the
// caller).
export function restoreTrackGeometryData(track, snap) {
  track.points = copyLatLngs(snap.points || []);
  track.pointsData = cloneTrackPointsData(snap.pointsData);
  track.updatedAt = snap.updatedAt;
  track.source = snap.source || 'desktop';
  track.syncedAt = snap.syncedAt === undefined ? null : snap.syncedAt;
  if (typeof snap.color === 'string' && snap.color) track.color = snap.color;
  if (typeof snap.width === 'number' && Number.isFinite(snap.width)) track.width = snap.width;
  if (typeof snap.pointSize === 'number' && Number.isFinite(snap.pointSize)) track.pointSize = snap.pointSize;
  return track;
}

// --- undo records of geometry edits ---------------------------------------------

// An edit's undo record keeps what the edit changed, never a copy of the
// track: at a million points a copy per edit costs more than the edit, and
// the stack holds many. A record is applied to the track as the edit left
// it (the newer edits taken back first); its mark, the list lengths and a
// few positions after the edit, tells when the track has changed since in
// a way no entry takes back, and the record is then not applied.

export function trackEditMark(track, idxs) {
  const pts = track.points || [];
  const marks = [];
  for (const i of idxs) if (i >= 0 && i < pts.length) marks.push([i, pts[i].lat, pts[i].lng]);
  return { n: pts.length, m: (track.pointsData || []).length, marks };
}

export function trackEditMarkHolds(track, mark) {
  const pts = track.points || [];
  if (!mark || pts.length !== mark.n || (track.pointsData || []).length !== mark.m) return false;
  for (const [i, lat, lng] of mark.marks) {
    const p = pts[i];
    if (!p || p.lat !== lat || p.lng !== lng) return false;
  }
  return true;
}

export function trackMetaOf(track) {
  return { updatedAt: track.updatedAt, source: track.source, syncedAt: track.syncedAt };
}

export function restoreTrackMeta(track, meta) {
  track.updatedAt = meta.updatedAt;
  track.source = meta.source;
  track.syncedAt = meta.syncedAt;
}

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// Reverses the track into new lists of the same point and data objects;
// only a data entry whose break mark has to change is replaced by a copy
// (the break before point i moves to before point n − i), so the record
// keeps the lengths and the entries replaced, and nothing per point.
export function reverseTrackLists(track) {
  const pts = track.points;
  const n = pts.length;
  const data = Array.isArray(track.pointsData) ? track.pointsData : [];
  const m = data.length;
  const outPts = new Array(n);
  for (let i = 0; i < n; i++) outPts[i] = pts[n - 1 - i];
  const rec = { n, m, replaced: [], extra: m > n ? data.slice(n) : null };
  track.points = outPts;
  if (!m) return rec;
  const outData = new Array(n);
  for (let j = 0; j < n; j++) {
    const d = j < m ? data[j] : undefined;
    const next = j + 1 < m ? data[j + 1] : null;
    const brk = !!(next && next.seg);
    let e = d;
    if (!d || typeof d !== 'object' || (brk ? d.seg !== 1 : hasOwn(d, 'seg'))) {
      e = cloneTrackPointData(d);
      delete e.seg;
      if (brk) e.seg = 1;
      if (j < m) rec.replaced.push([j, d]);
    }
    outData[n - 1 - j] = e;
  }
  track.pointsData = outData;
  return rec;
}

export function unreverseTrackLists(track, rec) {
  const pts = track.points;
  const n = pts.length;
  const outPts = new Array(n);
  for (let i = 0; i < n; i++) outPts[i] = pts[n - 1 - i];
  track.points = outPts;
  if (!rec.m) return;
  const data = track.pointsData;
  const outData = new Array(n);
  for (let k = 0; k < n; k++) outData[n - 1 - k] = data[k];
  for (const [j, d] of rec.replaced) outData[j] = d;
  if (rec.m < n) outData.length = rec.m;
  else if (rec.extra) for (const d of rec.extra) outData.push(d);
  track.pointsData = outData;
}

// Keeps the stretch a..b of the track: its own objects, but for the first
// data entry, which loses its break mark in a copy. The record keeps what
// was cut off and that first entry.
export function trimTrackLists(track, a, b) {
  const pts = track.points;
  const data = Array.isArray(track.pointsData) ? track.pointsData : [];
  const rec = { headPoints: pts.slice(0, a), tailPoints: pts.slice(b + 1), m: data.length };
  track.points = pts.slice(a, b + 1);
  if (!rec.m) return rec;
  rec.headData = data.slice(0, a);
  rec.tailData = data.slice(b + 1);
  const kept = data.slice(a, b + 1);
  if (kept.length) {
    rec.first = kept[0];
    kept[0] = cloneTrackPointData(kept[0]);
    delete kept[0].seg;
  }
  track.pointsData = kept;
  return rec;
}

export function untrimTrackLists(track, rec) {
  track.points = rec.headPoints.concat(track.points, rec.tailPoints);
  if (!rec.m) return;
  const kept = track.pointsData.slice();
  if (kept.length) kept[0] = rec.first;
  track.pointsData = rec.headData.concat(kept, rec.tailData);
}

// Reverses points and their data; a break before point i moves to before
// point n − i.
export function reverseTrackPart(points, data) {
  const n = points.length;
  const outPts = new Array(n);
  for (let i = 0; i < n; i++) outPts[i] = points[n - 1 - i];
  if (!Array.isArray(data) || data.length === 0) return { points: outPts, data: [] };
  const outData = new Array(n);
  for (let i = 0; i < n; i++) {
    const d = cloneTrackPointData(data[n - 1 - i]);
    delete d.seg;
    outData[i] = d;
  }
  for (let i = 1; i < n; i++) {
    if (data[i] && data[i].seg) outData[n - i].seg = 1;
  }
  return { points: outPts, data: outData };
}

// Colour of a new track or route: the palette in "palette" mode, else the
// fixed colour input (or the palette entry while that is empty).
export function pickNewObjectColor(id, palette, mode, fixedColor) {
  const list = palette && palette.length ? palette : TRACK_PALETTE;
  const n = Math.max(1, Number.isFinite(Number(id)) ? Math.floor(Number(id)) : 1);
  const fromPalette = list[(n - 1) % list.length];
  if (mode === 'palette') return fromPalette;
  const fixed = String(fixedColor === null || fixedColor === undefined ? '' : fixedColor).trim();
  return fixed || fromPalette;
}

export function formatTrackDuration(ms) {
  const min = Math.round(ms / 60000);
  if (min >= 60) return Math.floor(min / 60) + 'ч ' + (min % 60) + 'мин';
  return min + ' мин';
}

export function trackTimeOf(d) {
  if (!d || d.time === null || d.time === undefined || d.time === '') return NaN;
  return new Date(d.time).getTime();
}

// "⏱ 1ч 5мин  ·  ⚡ 12.3 км/ч" of the drawing panel, or '' when the first and
// last point data carry no usable times.
export function trackDurationLine(track) {
  const store = trackStoreOf(track);
  const n = store ? trackDataCount(track) : ((track && track.pointsData) || []).length;
  if (n < 2) return '';
  const t0 = store ? storeTimeAt(store, 0) : trackTimeOf(track.pointsData[0]);
  const t1 = store ? storeTimeAt(store, n - 1) : trackTimeOf(track.pointsData[n - 1]);
  if (!Number.isFinite(t0) || !Number.isFinite(t1) || t1 - t0 <= 0) return '';
  const hours = (t1 - t0) / 3600000;
  const speed = trackLen(track) / hours;
  return '⏱ ' + formatTrackDuration(t1 - t0) + '  ·  ⚡ ' + speed.toFixed(1) + ' км/ч';
}

export function finiteNum(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

// The point window and hover window of a track point.
export function formatTrackPointTooltip(track, idx) {
  const pts = track.points || [];
  const p = pts[idx];
  if (!p) return '';
  const d = (track.pointsData && track.pointsData[idx]) || {};
  const lines = [];
  const name = String(track.name === null || track.name === undefined ? '' : track.name).trim();
  lines.push('<b>' + escapeHtml(name || 'Трек #' + track.id) + '</b>');
  lines.push('<b>Точка:</b> ' + (idx + 1) + ' из ' + pts.length);
  lines.push('Lat: ' + Number(p.lat).toFixed(6));
  lines.push('Lon: ' + Number(p.lng).toFixed(6));
  const ele = finiteNum(d.ele);
  if (ele !== null) lines.push('Высота: ' + ele.toFixed(1) + ' м');
  if (d.time !== null && d.time !== undefined && d.time !== '') {
    const t = new Date(d.time);
    const text = Number.isFinite(t.getTime()) ? t.toLocaleString('ru-RU') : String(d.time);
    lines.push('Время: ' + escapeHtml(text));
  } else {
    lines.push('Время: нет данных в треке');
  }
  const speed = finiteNum(d.speed);
  if (speed !== null) lines.push('Скорость: ' + (speed * 3.6).toFixed(1) + ' км/ч');
  const course = finiteNum(d.course);
  if (course !== null) lines.push('Курс: ' + course.toFixed(1) + '°');
  const sat = finiteNum(d.sat);
  if (sat !== null) lines.push('Спутники: ' + sat);
  for (const k of ['hdop', 'vdop', 'pdop']) {
    const v = finiteNum(d[k]);
    if (v !== null) lines.push(k.toUpperCase() + ': ' + v.toFixed(1));
  }
  const hr = finiteNum(d.hr);
  if (hr !== null) lines.push('Пульс: ' + hr + ' уд/мин');
  const cad = finiteNum(d.cad);
  if (cad !== null) lines.push('Каденс: ' + cad);
  const temp = finiteNum(d.temp);
  if (temp !== null) lines.push('Температура: ' + temp.toFixed(1) + '°C');
  const power = finiteNum(d.power);
  if (power !== null) lines.push('Мощность: ' + power + ' Вт');
  if (d.name !== null && d.name !== undefined && String(d.name) !== '') lines.push('Имя: ' + escapeHtml(d.name));
  if (d.desc !== null && d.desc !== undefined && String(d.desc) !== '') lines.push('Описание: ' + escapeHtml(d.desc));
  if (idx > 0) lines.push('От старта: ' + trackDistanceToPoint(track, idx).toFixed(2) + ' км');
  return '<div class="track-point-info" style="min-width:160px">' + lines.join('<br>') + '</div>';
}

export function initTracksModel() {
  publish({ snapshotTrackFullState, snapshotTrackGeometry, trackLen });
}
