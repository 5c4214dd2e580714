/* A tile's bytes from the network, for the tile cache and the layers on
 * top: a tile fetched to be stored (the page's fetch, the program's native
 * fetch, an image drawn onto a canvas), a tile's status asked of its server
 * (there, missing or a fault), and the other topographic sheets that have a
 * tile where one has none.
 */

import { appInvoke, isAppRuntime } from '../shell/bridge.js';
import {
  getLayerAvailableMaxZoom,
  getTileUrl,
  hiddenAliases,
  layerDisplayName,
  redactTileUrl,
  resolveBaseLayerName,
} from './tiles-sources.js';

export function guessTileMime(url) {
  let u = String(url || '')
    .split('?')[0]
    .split('#')[0]
    .toLowerCase();
  if (/\.jpe?g$/.test(u)) return 'image/jpeg';
  if (/\.webp$/.test(u)) return 'image/webp';
  if (/\.gif$/.test(u)) return 'image/gif';
  return 'image/png';
}

// Tile bytes as the native fetch replies them: a list of numbers, typed
// bytes, a buffer or {data: [...]}; anything else counts as empty.
export function tileReplyBytes(reply) {
  if (!reply) return new Uint8Array(0);
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  if (reply && Array.isArray(reply.data)) return Uint8Array.from(reply.data);
  return new Uint8Array(0);
}

// The native tile fetch ends its error text with ": status code N". Only that
// tail tells a missing tile; digits elsewhere (in the URL) say nothing.
function isMissingTileError(text) {
  let m = /: status code (\d+)\s*$/.exec(String(text || ''));
  return !!m && (m[1] === '404' || m[1] === '410' || m[1] === '204');
}

// A tile to store: null when no road gives its bytes.
export async function fetchTileBlobForCache(url) {
  try {
    let r = await fetch(url);
    if (r.ok) {
      let b = await r.blob();
      if (b && b.size > 0) return b;
    }
    // eslint-disable-next-line page/no-silent-catch -- a cross-origin refusal or the network: the other roads below
  } catch (_) {}
  if (isAppRuntime()) {
    try {
      let bytes = tileReplyBytes(await appInvoke('fetch_tile_bytes', { url: url }));
      if (bytes.length) return new Blob([bytes], { type: guessTileMime(url) });
    } catch (e) {
      console.warn('TileCache: native tile fetch failed:', redactTileUrl(String((e && e.message) || e)).slice(0, 200));
    }
  }
  return new Promise(function (resolve) {
    try {
      let img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = function () {
        try {
          let c = document.createElement('canvas');
          c.width = img.naturalWidth || 256;
          c.height = img.naturalHeight || 256;
          c.getContext('2d').drawImage(img, 0, 0);
          c.toBlob(function (b) {
            resolve(b || null);
          }, 'image/png');
        } catch (_) {
          resolve(null);
        }
      };
      img.onerror = function () {
        resolve(null);
      };
      img.src = url;
    } catch (_) {
      resolve(null);
    }
  });
}

// "ok", "missing" or "error": tells missing coverage from a network fault.
export async function probeTileStatus(url, timeoutMs) {
  let ms = timeoutMs === undefined ? 6000 : timeoutMs;
  if (!/^https?:\/\//i.test(String(url || ''))) return 'error';
  let ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
  let timer = setTimeout(function () {
    if (ctrl) ctrl.abort();
  }, ms);
  try {
    let r = await fetch(url, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
    if (r.status === 404 || r.status === 410 || r.status === 204) return 'missing';
    if (!r.ok) return 'error';
    let b = await r.arrayBuffer();
    return b.byteLength > 0 ? 'ok' : 'missing';
  } catch (_) {
    if (!isAppRuntime()) return 'error';
    try {
      let bytes = tileReplyBytes(await appInvoke('fetch_tile_bytes', { url: url }));
      return bytes.length ? 'ok' : 'missing';
    } catch (e) {
      return isMissingTileError(String((e && e.message) || e)) ? 'missing' : 'error';
    }
  } finally {
    clearTimeout(timer);
  }
}

const TILE_COVERAGE_FAMILY = ['ГГЦ 250м', 'ГГЦ 500м', 'ГГЦ 1км', 'ГГЦ 2км', 'Генштаб 250м'];

function tileAtPoint(lat, lng, z) {
  let n = Math.pow(2, z);
  let rad = (lat * Math.PI) / 180;
  let x = Math.floor(((lng + 180) / 360) * n);
  let y = Math.floor(((1 - Math.asinh(Math.tan(rad)) / Math.PI) / 2) * n);
  return { x: Math.min(n - 1, Math.max(0, x)), y: Math.min(n - 1, Math.max(0, y)) };
}

// Other topographic sheets that have a tile where this one has none.
export async function coverageAlternatives(name, lat, lng, zoom) {
  if (!isFinite(lat) || !isFinite(lng)) return null;
  let aliases = hiddenAliases(name);
  let own = TILE_COVERAGE_FAMILY.filter(function (m) {
    return hiddenAliases(m).some(function (a) {
      return aliases.indexOf(a) >= 0;
    });
  });
  if (!own.length) return null;
  let others = TILE_COVERAGE_FAMILY.filter(function (m) {
    return own.indexOf(m) < 0;
  });
  let results = await Promise.all(
    others.map(function (m) {
      let label = resolveBaseLayerName(m);
      let z = Math.round(zoom === undefined || zoom === null || !isFinite(zoom) ? 10 : zoom);
      z = Math.max(0, Math.min(getLayerAvailableMaxZoom(label), z));
      let t = tileAtPoint(lat, lng, z);
      let url = getTileUrl(label, t.x, t.y, z);
      return (url ? probeTileStatus(url, 5000) : Promise.resolve('error')).then(function (st) {
        return { name: layerDisplayName(label), st: st };
      });
    })
  );
  if (
    results.every(function (r) {
      return r.st === 'error';
    })
  )
    return null;
  return results
    .filter(function (r) {
      return r.st === 'ok';
    })
    .map(function (r) {
      return r.name;
    });
}
