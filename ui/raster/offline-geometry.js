/* Area download: geometry and estimates (pure functions).
 * The tile-against-polygon rule is the same as the native download's.
 */

import { TILES, countOf } from '../shell/ru-format.js';
import {
  builtinBaseSource,
  builtinOverlaySource,
  builtinSourceTemplate,
  getCatalogEntryByLabel,
} from './tiles-sources.js';
import { publish } from '../shell/services.js';

const DL_BASE_TILE_BYTES = 25 * 1024;
const DL_OVERLAY_TILE_BYTES = 8 * 1024;
const DL_MAX_LAT = 85.0511287798066;

// Convex hull on latitude/longitude as plane coordinates, counter-clockwise.
export function grahamScan(points) {
  let pts = (points || []).map(function (p) {
    return { lat: Number(p.lat), lng: Number(p.lng) };
  });
  if (pts.length < 3) return pts;
  let pivot = pts[0];
  for (let i = 1; i < pts.length; i++) {
    let p = pts[i];
    if (p.lat < pivot.lat || (p.lat === pivot.lat && p.lng < pivot.lng)) pivot = p;
  }
  let rest = pts.filter(function (q) {
    return q !== pivot;
  });
  rest.sort(function (a, b) {
    let aa = Math.atan2(a.lat - pivot.lat, a.lng - pivot.lng);
    let ab = Math.atan2(b.lat - pivot.lat, b.lng - pivot.lng);
    if (aa !== ab) return aa - ab;
    let da = (a.lat - pivot.lat) * (a.lat - pivot.lat) + (a.lng - pivot.lng) * (a.lng - pivot.lng);
    let db = (b.lat - pivot.lat) * (b.lat - pivot.lat) + (b.lng - pivot.lng) * (b.lng - pivot.lng);
    return da - db;
  });
  let stack = [pivot, rest[0]];
  for (let k = 1; k < rest.length; k++) {
    let c = rest[k];
    while (stack.length >= 2) {
      let a = stack[stack.length - 2];
      let b = stack[stack.length - 1];
      let cross = (b.lng - a.lng) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lng - a.lng);
      if (cross <= 0) stack.pop();
      else break;
    }
    stack.push(c);
  }
  return stack;
}

export function pointInPolygon(lat, lng, polygon) {
  let inside = false;
  let n = polygon ? polygon.length : 0;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    let pi = polygon[i];
    let pj = polygon[j];
    if (pi.lat > lat !== pj.lat > lat && lng < ((pj.lng - pi.lng) * (lat - pi.lat)) / (pj.lat - pi.lat) + pi.lng) {
      inside = !inside;
    }
  }
  return inside;
}

function tileLng(x, z) {
  return (x / Math.pow(2, z)) * 360 - 180;
}

function tileLat(y, z) {
  return (180 / Math.PI) * Math.atan(Math.sinh(Math.PI - (2 * Math.PI * y) / Math.pow(2, z)));
}

function lngToTileX(lng, z) {
  return Math.floor(((lng + 180) / 360) * Math.pow(2, z));
}

function latToTileY(lat, z) {
  let phi = (lat * Math.PI) / 180;
  return Math.floor(((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * Math.pow(2, z));
}

function segOrientation(a, b, c) {
  return (b.lng - a.lng) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lng - a.lng);
}

function onSegmentBox(a, b, p) {
  return (
    p.lng >= Math.min(a.lng, b.lng) &&
    p.lng <= Math.max(a.lng, b.lng) &&
    p.lat >= Math.min(a.lat, b.lat) &&
    p.lat <= Math.max(a.lat, b.lat)
  );
}

function segmentsMeet(a, b, c, d) {
  let o1 = segOrientation(a, b, c);
  let o2 = segOrientation(a, b, d);
  let o3 = segOrientation(c, d, a);
  let o4 = segOrientation(c, d, b);
  if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
  if (o1 === 0 && onSegmentBox(a, b, c)) return true;
  if (o2 === 0 && onSegmentBox(a, b, d)) return true;
  if (o3 === 0 && onSegmentBox(c, d, a)) return true;
  if (o4 === 0 && onSegmentBox(c, d, b)) return true;
  return false;
}

export function tileTouchesPolygon(x, y, z, polygon) {
  if (!polygon || polygon.length < 3) return true;
  let west = tileLng(x, z);
  let east = tileLng(x + 1, z);
  let north = tileLat(y, z);
  let south = tileLat(y + 1, z);
  let corners = [
    { lat: north, lng: west },
    { lat: north, lng: east },
    { lat: south, lng: east },
    { lat: south, lng: west },
  ];
  for (let i = 0; i < 4; i++) if (pointInPolygon(corners[i].lat, corners[i].lng, polygon)) return true;
  for (let k = 0; k < polygon.length; k++) {
    let p = polygon[k];
    if (p.lat <= north && p.lat >= south && p.lng >= west && p.lng <= east) return true;
  }
  for (let e = 0; e < polygon.length; e++) {
    let a = polygon[e];
    let b = polygon[(e + 1) % polygon.length];
    for (let t = 0; t < 4; t++) {
      if (segmentsMeet(a, b, corners[t], corners[(t + 1) % 4])) return true;
    }
  }
  return false;
}

// Tile ranges per zoom of a box, clamped to the world (columns and rows
// 0 … 2^z − 1, latitudes ±85.0511°): a box beyond the map's edge would
// otherwise ask for tiles that do not exist.
export function estimateTiles(bounds, zMin, zMax, polygon) {
  let b = bounds || {};
  let north = Math.min(DL_MAX_LAT, Math.max(-DL_MAX_LAT, Number(b.north)));
  let south = Math.min(DL_MAX_LAT, Math.max(-DL_MAX_LAT, Number(b.south)));
  let west = Math.max(-180, Math.min(180, Number(b.west)));
  let east = Math.max(-180, Math.min(180, Number(b.east)));
  let usePoly = Array.isArray(polygon) && polygon.length >= 3;
  let ranges = [];
  let total = 0;
  let lo = Math.round(Number(zMin));
  let hi = Math.round(Number(zMax));
  if (![north, south, west, east, lo, hi].every(isFinite)) return { total: 0, ranges: [] };
  for (let z = lo; z <= hi; z++) {
    const max = Math.pow(2, z) - 1;
    let clampT = function (v) {
      return Math.max(0, Math.min(max, v));
    };
    let xMin = clampT(lngToTileX(west, z));
    let xMax = clampT(lngToTileX(east, z));
    let yMin = clampT(latToTileY(north, z));
    let yMax = clampT(latToTileY(south, z));
    if (xMax < xMin || yMax < yMin) continue;
    let count;
    if (usePoly) {
      count = 0;
      for (let x = xMin; x <= xMax; x++) {
        for (let y = yMin; y <= yMax; y++) if (tileTouchesPolygon(x, y, z, polygon)) count++;
      }
    } else {
      count = (xMax - xMin + 1) * (yMax - yMin + 1);
    }
    ranges.push({ z: z, xMin: xMin, xMax: xMax, yMin: yMin, yMax: yMax, count: count });
    total += count;
  }
  return { total: total, ranges: ranges };
}

// Bytes: total × (1 + 1 for a second base) × 25 KiB + total × overlays × 8 KiB.
export function downloadSizeBytes(total, hasSecondBase, overlayCount) {
  return (
    total * (1 + (hasSecondBase ? 1 : 0)) * DL_BASE_TILE_BYTES + total * (overlayCount || 0) * DL_OVERLAY_TILE_BYTES
  );
}

export function downloadWarning(total, bytes) {
  if (bytes > 500 * 1024 * 1024)
    return { text: '⚠️ Размер превышает 500 МБ! Уменьшите зум или область.', kind: 'error' };
  if (total > 50000) return { text: '⚠️ Много тайлов! Скачивание может занять значительное время.', kind: 'warning' };
  return null;
}

export function downloadFileName(baseName, overlayCount, zMin, zMax) {
  let n = String(baseName || 'map').replace(/\s+/g, '_');
  if (overlayCount > 0) n += '+' + overlayCount + 'ов';
  return n + '_z' + zMin + '-' + zMax + '.sqlitedb';
}

export function storedZoom(z, format) {
  return format === 'osmand' ? z : 17 - z;
}

export function normalizeNativeSubdomains(subs) {
  if (Array.isArray(subs)) {
    return subs
      .filter(function (s) {
        return s !== null && s !== undefined && String(s) !== '';
      })
      .map(String);
  }
  let t = String(subs == null ? '' : subs);
  if (!t) return [];
  if (/[,|\s]/.test(t)) {
    return t.split(/[,|\s]+/).filter(function (s) {
      return s !== '';
    });
  }
  return t.split('');
}

export function nativeLayerSource(template, tms, subdomains) {
  let t = String(template || '');
  let ok = (t.indexOf('{x}') >= 0 && t.indexOf('{y}') >= 0 && t.indexOf('{z}') >= 0) || t.indexOf('{q}') >= 0;
  if (!ok) return null;
  return { urlTemplate: t, tms: !!tms, subdomains: normalizeNativeSubdomains(subdomains) };
}

export function getNativeDownloadLayerSource(name) {
  let e = getCatalogEntryByLabel(name, true);
  if (e && e.url) return nativeLayerSource(e.url, e.tms, e.subdomains);
  let src = builtinBaseSource(name) || builtinOverlaySource(name);
  if (!src || src.wikimapia) return null;
  return nativeLayerSource(builtinSourceTemplate(src), !!src.tms, src.sub);
}

// The body of one offline_writer_put: per tile a 16-byte little-endian
// header (x, y, stored zoom as int32, length as uint32), then the bytes.
export function packTileBatch(tiles) {
  let total = 0;
  (tiles || []).forEach(function (t) {
    total += 16 + t.bytes.length;
  });
  let out = new Uint8Array(total);
  let dv = new DataView(out.buffer);
  let off = 0;
  (tiles || []).forEach(function (t) {
    dv.setInt32(off, t.x, true);
    dv.setInt32(off + 4, t.y, true);
    dv.setInt32(off + 8, t.z, true);
    dv.setUint32(off + 12, t.bytes.length, true);
    out.set(t.bytes, off + 16);
    off += 16 + t.bytes.length;
  });
  return out;
}

export function ruNumber(n) {
  return Math.round(Number(n) || 0).toLocaleString('ru-RU');
}

// The texts of the native download's progress line.
export function nativeProgressTexts(p, elapsedSec) {
  let total = Math.max(1, Number(p && p.total) || 0);
  let done = Math.max(0, Number(p && p.done) || 0);
  let saved = Math.max(0, Number(p && p.saved) || 0);
  let errors = Math.max(0, Number(p && p.errors) || 0);
  let bytes = Math.max(0, Number(p && p.bytes) || 0);
  let pct = Math.min(100, Math.round((done / total) * 100));
  let el = Number(elapsedSec) || 0;
  let speed = el > 0 ? Math.round(done / el) : 0;
  let remaining = speed > 0 ? Math.max(0, Math.round((total - done) / speed)) : 0;
  let eta = '';
  if (remaining > 0 && remaining < 60) eta = ' · ~' + remaining + ' сек';
  else if (remaining >= 60)
    eta = ' · ~' + Math.floor(remaining / 60) + 'м ' + String(remaining % 60).padStart(2, '0') + 'с';
  else if (done > 0 && done < total) eta = ' · расчет ETA...';
  return {
    percent: pct,
    status:
      ruNumber(done) +
      ' / ' +
      countOf(total, TILES, ruNumber(total)) +
      ' (' +
      pct +
      '%) · сохранено ' +
      ruNumber(saved),
    speed:
      ruNumber(speed) +
      ' т/с · ' +
      (bytes / (1024 * 1024)).toFixed(1) +
      ' МБ' +
      (errors ? ' · ошибок ' + ruNumber(errors) : '') +
      eta,
  };
}

// Tasks of the page's own download, column by column.
export function downloadTaskList(ranges, polygon) {
  let tasks = [];
  let usePoly = Array.isArray(polygon) && polygon.length >= 3;
  (ranges || []).forEach(function (r) {
    for (let x = r.xMin; x <= r.xMax; x++) {
      for (let y = r.yMin; y <= r.yMax; y++) {
        if (usePoly && !tileTouchesPolygon(x, y, r.z, polygon)) continue;
        tasks.push({ x: x, y: y, z: r.z });
      }
    }
  });
  return tasks;
}

export function isSatelliteName(name) {
  return /спутник|гибрид|satellite|imagery|clarity/i.test(String(name || ''));
}

export function initOfflineGeometry() {
  publish({ estimateTiles });
}
