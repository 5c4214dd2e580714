// The page services the search box, voice search and road routing use: the
// page's names read from the global scope (the search, routing and voice
// tests stand in for the page by defining those names), and the map centre
// as the searches want it. A missing part answers undefined or a harmless
// default.

const NAME = /^[A-Za-z_$][\w$]*$/;

function get(name) {
  if (!NAME.test(name)) return undefined;
  try {
    return globalThis[name];
  } catch (e) {
    return undefined;
  }
}

function call(name, ...args) {
  const f = get(name);
  if (typeof f !== 'function') return undefined;
  try {
    return f(...args);
  } catch (e) {
    console.warn(name + ' failed:', e);
    return undefined;
  }
}

function getMap() {
  const m = get('map');
  return m && typeof m.on === 'function' && typeof m.getContainer === 'function' ? m : null;
}

export function toast(message, type) {
  if (typeof get('showToast') === 'function') call('showToast', message, type);
  else console.log('[toast]', message);
}

export function esc(value) {
  const f = get('escapeHtml');
  if (typeof f === 'function') return f(value);
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function hostConfig() {
  const h = window.ovdHost;
  return h && h.config && typeof h.config === 'object' ? h.config : {};
}

export { call as callPage, get as getPage };

// The Leaflet map of the map view, or null until it exists.
export const pageMap = getMap;

export function mapCentre() {
  const m = getMap();
  if (!m || typeof m.getCenter !== 'function') return null;
  const c = m.getCenter();
  return { lat: c.lat, lon: c.lng };
}
