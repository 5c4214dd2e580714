// The search box's model: result rows from coordinates, offline addresses,
// offline places and the online geocoders, their order and merging, the
// recent places, and the geocoders' requests and answers. Pure functions
// over plain data; the geocoders are asked on the page's road (shell/request.js),
// with a fetch function the caller may give in place of the page's own.

import { formatDM } from '../ov-coords.js';
import { MiB, request, requestKind } from '../shell/request.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export const OVD_RECENT_KEY = OVD_STORAGE_KEYS.recentPlaces;
export const OVD_RECENT_MAX = 4;
export const GEOCODE_TIMEOUT_MS = 10000;
export const SEARCH_DEBOUNCE_MS = 400;
// A geocoder's answer is a few features: a cap far above any real one.
export const PHOTON = requestKind({
  service: 'Сервис поиска Photon',
  deadlineMs: GEOCODE_TIMEOUT_MS,
  maxBytes: 2 * MiB,
});
export const NOMINATIM = requestKind({
  service: 'Сервис поиска Nominatim',
  deadlineMs: GEOCODE_TIMEOUT_MS,
  maxBytes: 2 * MiB,
});
export const ADDRESS_RACE_MS = 1500;

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function distanceText(km) {
  const k = Number(km) || 0;
  return k < 1 ? Math.round(k * 1000) + ' м' : Math.round(k) + ' км';
}

export function coordRow(pt) {
  return {
    lat: pt.lat,
    lon: pt.lon,
    name: pt.lat.toFixed(6) + ', ' + pt.lon.toFixed(6),
    rest: formatDM(pt.lat, pt.lon),
    coords: true,
  };
}

export function addressRows(results) {
  return (Array.isArray(results) ? results : [])
    .filter((r) => r && finite(Number(r.lat)) && finite(Number(r.lon)))
    .slice(0, 8)
    .map((r) => ({
      lat: Number(r.lat),
      lon: Number(r.lon),
      name: String(r.name === null || r.name === undefined ? '' : r.name),
      rest: [r.kind, r.place, finite(Number(r.km)) ? distanceText(r.km) : '']
        .map((x) => (x === null || x === undefined ? '' : String(x)))
        .filter(Boolean)
        .join(' · '),
      local: true,
      zoom: r.kind === 'дом' ? 18 : 16,
    }));
}

export function placeRows(matches) {
  return (Array.isArray(matches) ? matches : []).map((p) => ({
    lat: p.lat,
    lon: p.lon,
    name: String(p.name),
    rest: p.km ? Math.round(p.km) + ' км от центра карты' : '',
    local: true,
  }));
}

// A house among the addresses puts the addresses first (the query named a
// house); otherwise settlements and tracts come before streets.
export function offlineRows(addresses, places) {
  const a = addressRows(addresses);
  const p = placeRows(places);
  const house = (Array.isArray(addresses) ? addresses : []).some((r) => r && r.kind === 'дом');
  return house ? a.concat(p) : p.concat(a);
}

export function onlineRow(r) {
  const display = String(r && r.display_name !== undefined && r.display_name !== null ? r.display_name : '');
  const parts = display.split(',');
  return {
    lat: Number(r.lat),
    lon: Number(r.lon),
    name: parts[0],
    rest: parts.slice(1, 3).join(','),
    local: false,
  };
}

// Online results after the offline rows; one that repeats a row of the same
// name close by is left out.
export function mergeOnline(rows, online) {
  const out = rows.slice();
  for (const r of Array.isArray(online) ? online : []) {
    const row = onlineRow(r);
    if (!finite(row.lat) || !finite(row.lon)) continue;
    const dup = out.some(
      (x) => x.name === row.name && Math.abs(x.lat - row.lat) <= 0.01 && Math.abs(x.lon - row.lon) <= 0.015
    );
    if (!dup) out.push(row);
  }
  return out;
}

export function readRecent(text) {
  let list;
  try {
    list = JSON.parse(text);
    // eslint-disable-next-line page/no-silent-catch -- a stored list that is no JSON is none
  } catch (e) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => e && typeof e.name === 'string' && e.name && finite(e.lat) && finite(e.lon))
    .map((e) => ({ name: e.name, lat: e.lat, lon: e.lon, zoom: finite(e.zoom) ? e.zoom : 15 }))
    .slice(0, OVD_RECENT_MAX);
}

export function withRecent(list, lat, lon, name, zoom) {
  const n = name === null || name === undefined ? '' : String(name);
  if (!n || !finite(lat) || !finite(lon)) return null;
  const rest = (list || []).filter(
    (e) => !(e.name === n && Math.abs(e.lat - lat) <= 0.001 && Math.abs(e.lon - lon) <= 0.0015)
  );
  return [{ name: n, lat, lon, zoom: finite(zoom) && zoom > 0 ? zoom : 15 }].concat(rest).slice(0, OVD_RECENT_MAX);
}

export function photonDisplayName(p) {
  const props = p || {};
  const list = [props.name, props.city !== props.name ? props.city : '', props.county, props.state, props.country];
  const out = [];
  for (const v of list) {
    const s = v === null || v === undefined ? '' : String(v);
    if (s && !out.includes(s)) out.push(s);
  }
  return out.join(', ');
}

export function photonUrl(base, q, limit, centre) {
  let url = String(base).replace(/\/$/, '') + '/api/?q=' + encodeURIComponent(q) + '&limit=' + limit + '&lang=default';
  if (centre) url += '&lat=' + centre.lat.toFixed(4) + '&lon=' + centre.lon.toFixed(4);
  return url;
}

export function nominatimUrl(base, q, limit) {
  return (
    String(base).replace(/\/$/, '') +
    '/search?q=' +
    encodeURIComponent(q) +
    '&format=json&limit=' +
    limit +
    '&accept-language=ru'
  );
}

export function photonResults(body) {
  const features = body && Array.isArray(body.features) ? body.features : null;
  if (!features) throw new Error('Photon: неожиданный ответ');
  const out = [];
  for (const f of features) {
    const c = f && f.geometry && f.geometry.coordinates;
    const props = (f && f.properties) || {};
    if (!Array.isArray(c) || c.length !== 2 || !props.name) continue;
    out.push({ lat: c[1], lon: c[0], display_name: photonDisplayName(props) });
  }
  return out;
}

// Photon first; Nominatim only when Photon failed; both failing rejects
// with the two messages and the flag geocodeFailed.
export async function geocodeWith(env, query, limit = 5) {
  // env.lane: a newer search of the same lane ends this one (Photon or Nominatim).
  const get = (kind, url) =>
    request(kind, url, {
      read: 'json',
      signal: env.signal,
      lane: env.lane || null,
      fetch: env.fetch,
      deadlineMs: env.timeoutMs || GEOCODE_TIMEOUT_MS,
    });
  // A search given up by its caller asks no fallback.
  const cancelled = (e) => (e && e.cancelled) || (env.signal && env.signal.aborted);
  const errors = [];
  try {
    const r = await get(PHOTON, photonUrl(env.photonBase, query, limit, env.centre || null));
    if (!r.ok) throw new Error('Photon ' + r.status);
    return photonResults(r.reply);
  } catch (e) {
    if (cancelled(e)) throw e;
    errors.push(e && e.message ? e.message : String(e));
  }
  try {
    const r = await get(NOMINATIM, nominatimUrl(env.nominatimBase, query, limit));
    if (!r.ok) throw new Error('Nominatim ' + r.status);
    if (!Array.isArray(r.reply)) throw new Error('Nominatim: неожиданный ответ');
    return r.reply;
  } catch (e) {
    if (cancelled(e)) throw e;
    errors.push(e && e.message ? e.message : String(e));
  }
  const err = new Error(errors.join('; '));
  err.geocodeFailed = true;
  throw err;
}
