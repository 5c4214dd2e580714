// Links of a place in the external web maps, and opening them: inside the
// desktop host in the map-viewer window the native side keeps, else (or
// when the viewer fails) in the system browser.

import { waypoints } from '../objects/waypoints.js';
import { parseCoordinateInput } from '../objects/waypoints-model.js';
import { appInvoke, hostConfig, isAppRuntime } from '../shell/bridge.js';
import { showToast } from '../shell/services.js';

export const EXTERNAL_MAP_TITLES = Object.freeze({
  'yandex-map': 'Яндекс Карты',
  'yandex-panorama': 'Яндекс Панорама',
  'google-map': 'Google Maps',
  'google-streetview': 'Google Street View',
});

export const DEFAULT_MAP_HOSTS = Object.freeze({ yandex: 'https://yandex.ru', google: 'https://www.google.com' });

export function externalMapTitle(kind) {
  return Object.prototype.hasOwnProperty.call(EXTERNAL_MAP_TITLES, kind) ? EXTERNAL_MAP_TITLES[kind] : 'Карта точки';
}

export function validLatLng(lat, lng) {
  return Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180;
}

const fix7 = (v) => Number(v).toFixed(7);
const enc = encodeURIComponent;

function base(url, fallback) {
  const s = String(url || '')
    .trim()
    .replace(/\/+$/, '');
  return /^https?:\/\//i.test(s) ? s : fallback;
}

// The web hosts of the two services: the build's setting when the host
// gives one, else the public ones.
export function mapHosts(config) {
  const c = config || {};
  return {
    yandex: base(c.yandexMapsBase, DEFAULT_MAP_HOSTS.yandex),
    google: base(c.googleMapsBase, DEFAULT_MAP_HOSTS.google),
  };
}

// A coordinate as a number; null, empty text and the like are no number.
function coord(v) {
  return v === null || v === undefined || (typeof v === 'string' && v.trim() === '') ? NaN : Number(v);
}

function posOf(pos) {
  if (!pos || typeof pos !== 'object') return { lat: NaN, lng: NaN };
  return { lat: coord(pos.lat), lng: coord(pos.lng !== undefined ? pos.lng : pos.lon) };
}

export function buildWaypointExternalMapUrl(kind, pos, hosts) {
  const { lat, lng } = posOf(pos);
  if (!validLatLng(lat, lng)) return null;
  const h = hosts || mapHosts(hostConfig());
  const ll = enc(fix7(lng) + ',' + fix7(lat));
  const pt = enc(fix7(lng) + ',' + fix7(lat) + ',pm2rdm');
  switch (kind) {
    case 'yandex-map':
      return h.yandex + '/maps/?ll=' + ll + '&z=17&pt=' + pt;
    case 'yandex-panorama':
      return h.yandex + '/maps/?ll=' + ll + '&z=18&l=stv%2Csta&panorama%5Bpoint%5D=' + ll + '&pt=' + pt;
    case 'google-map':
      return h.google + '/maps/search/?api=1&query=' + enc(fix7(lat) + ',' + fix7(lng));
    case 'google-streetview':
      return h.google + '/maps/@?api=1&map_action=pano&viewpoint=' + enc(fix7(lat) + ',' + fix7(lng));
    default:
      return null;
  }
}

export function placeTitle(kind, label, lat, lng) {
  const name = label === null || label === undefined ? '' : String(label);
  return externalMapTitle(kind) + (name ? ' · ' + name : '') + ' · ' + fix7(lat) + ', ' + fix7(lng);
}

// A hint only: true after a link opened in the viewer, false once Escape
// asked it to close.
let viewerOpen = false;
export const viewerState = {
  get open() {
    return viewerOpen;
  },
};

export const OPEN_TOASTS = Object.freeze({
  viewer: 'Открываю окно карты',
  browser: 'Открываю карту во внешнем браузере',
  failed: 'Не удалось открыть карту',
});

export async function openMapViewerUrl(link, title) {
  if (isAppRuntime()) {
    try {
      await appInvoke('open_map_viewer', { url: String(link), title: String(title || '') });
      viewerOpen = true;
      return 'viewer';
    } catch (e) {
      console.warn('open_map_viewer:', e);
    }
  }
  try {
    const h = window.ovdHost;
    const opener = h && h.opener;
    if (opener && typeof opener.openUrl === 'function') await opener.openUrl(String(link));
    else if (opener && typeof opener.open === 'function') await opener.open(String(link));
    else window.open(String(link), '_blank', 'noopener');
    return 'browser';
  } catch (e) {
    console.warn('open map link:', e);
    return 'failed';
  }
}

async function openAndTell(kind, lat, lng, title) {
  const link = buildWaypointExternalMapUrl(kind, { lat, lng });
  if (!link) {
    showToast(OPEN_TOASTS.failed);
    return 'failed';
  }
  const result = await openMapViewerUrl(link, title);
  showToast(OPEN_TOASTS[result]);
  return result;
}

function markerPosition(marker) {
  let p = posOf(marker && marker.wpData);
  if (!Number.isFinite(p.lat) || !Number.isFinite(p.lng)) {
    p = posOf(marker && typeof marker.getLatLng === 'function' ? marker.getLatLng() : null);
  }
  return p;
}

export function openWaypointMarkerMap(marker, kind) {
  const { lat, lng } = markerPosition(marker);
  if (!validLatLng(lat, lng)) {
    showToast('Некорректные координаты точки');
    return Promise.resolve('failed');
  }
  const name = marker && marker.wpData && marker.wpData.name ? marker.wpData.name : '';
  return openAndTell(kind, lat, lng, placeTitle(kind, name, lat, lng));
}

export function openWaypointMapByIndex(index, kind) {
  const marker = waypoints[Number(index)];
  if (!marker) {
    showToast('Точка уже недоступна');
    return Promise.resolve('failed');
  }
  return openWaypointMarkerMap(marker, kind);
}

export function openMapAtLatLng(pos, kind, label) {
  const { lat, lng } = posOf(pos);
  if (!validLatLng(lat, lng)) {
    showToast('Некорректные координаты');
    return Promise.resolve('failed');
  }
  return openAndTell(kind, lat, lng, placeTitle(kind, label, lat, lng));
}

// The coordinates typed in the properties window.
export function openWaypointExternalMap(kind) {
  const parse = parseCoordinateInput;
  const latText = String((document.getElementById('wpt-prop-lat') || {}).value || '').trim();
  const lngText = String((document.getElementById('wpt-prop-lng') || {}).value || '').trim();
  const lat = typeof parse === 'function' && latText ? parse(latText, 'N', 'S') : null;
  const lng = typeof parse === 'function' && lngText ? parse(lngText, 'E', 'W') : null;
  if (lat === null || lng === null || !validLatLng(Number(lat), Number(lng))) {
    showToast('Некорректные координаты точки');
    return Promise.resolve('failed');
  }
  return openAndTell(kind, Number(lat), Number(lng), placeTitle(kind, '', Number(lat), Number(lng)));
}

// Escape in the main window closes the viewer that a link opened.
export function onEscapeKey(e) {
  if (!e || (e.key !== 'Escape' && e.key !== 'Esc') || !viewerOpen || !isAppRuntime()) return;
  viewerOpen = false;
  Promise.resolve(appInvoke('close_map_viewer', {})).catch((err) => console.warn('The map viewer did not close:', err));
}
