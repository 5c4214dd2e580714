// The one place where the context menus, the player, the ruler and the
// work-object tools reach the rest of the page: the map, the object lists
// and their functions, toasts and dialogs. Page state that the classic
// scripts keep in script-level bindings is read by name from the global
// scope; a missing part answers undefined or a harmless default.

let readGlobal = (name) => {
  if (Object.prototype.hasOwnProperty.call(globalThis, name)) return globalThis[name];
  // Script-level let/const bindings are not on the global object, but a
  // function made by the Function constructor runs in the global scope.
  return Function('return typeof ' + name + " !== 'undefined' ? " + name + ' : undefined;')();
};
let writeGlobal = (name, value) => {
  if (Object.prototype.hasOwnProperty.call(globalThis, name)) {
    globalThis[name] = value;
    return;
  }
  Function('v', name + ' = v;')(value);
};

const NAME = /^[A-Za-z_$][\w$]*$/;

// Tests only: read and write page globals of another realm.
export function setPageAccess(read, write) {
  readGlobal = read;
  writeGlobal = write;
}

export function get(name) {
  if (!NAME.test(name)) return undefined;
  try {
    return readGlobal(name);
  } catch (e) {
    return undefined;
  }
}

export function set(name, value) {
  if (!NAME.test(name)) return false;
  try {
    writeGlobal(name, value);
    return true;
  } catch (e) {
    return false;
  }
}

export function has(name) {
  return typeof get(name) === 'function';
}

// Calls a page function by name; undefined when it is not there or fails.
export function call(name, ...args) {
  const f = get(name);
  if (typeof f !== 'function') return undefined;
  try {
    return f(...args);
  } catch (e) {
    console.warn(name + ' failed:', e);
    return undefined;
  }
}

export function doc() {
  const w = win();
  return w && w.document ? w.document : typeof document !== 'undefined' ? document : null;
}

export function win() {
  return typeof window !== 'undefined' ? window : globalThis;
}

export function el(id) {
  const d = doc();
  return d ? d.getElementById(id) : null;
}

export function leaflet() {
  const L = get('L');
  return L && typeof L.marker === 'function' ? L : null;
}

export function getMap() {
  const m = get('map');
  return m && typeof m.on === 'function' && typeof m.getContainer === 'function' ? m : null;
}

export function list(name) {
  const v = get(name);
  return Array.isArray(v) ? v : [];
}

export function toast(message, type) {
  if (has('showToast')) call('showToast', message, type);
  else console.log('[toast]', message);
}

export function esc(value) {
  const f = get('escapeHtml');
  if (typeof f === 'function') return f(value);
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function safeColor(value, fallback) {
  const f = get('safeCssColor');
  if (typeof f === 'function') return f(value, fallback);
  const v = String(value === null || value === undefined ? '' : value).trim();
  return /^#[0-9a-f]{3,8}$/i.test(v) ? v : fallback;
}

export function icon(name, fallback) {
  const f = get('ovIcon');
  return typeof f === 'function' ? f(name) : esc(fallback || '');
}

export async function confirmDanger(message, title) {
  const f = get('ovdConfirmDanger');
  if (typeof f !== 'function') return false;
  return !!(await f(message, title));
}

export function openModal(id) {
  if (has('openModal')) call('openModal', id);
  else {
    const e = el(id);
    if (e) e.classList.add('open');
  }
}

export function closeModal(id) {
  if (has('closeModal')) call('closeModal', id);
  else {
    const e = el(id);
    if (e) e.classList.remove('open', 'active');
  }
}

export function currentMode() {
  return get('currentMode') || 'hand';
}

export function objectsLocked() {
  return get('objectsLocked') !== false;
}

// The host's build-time addresses (the loopback stand-in in a test build).
export function hostConfig() {
  const h = win().ovdHost;
  return h && h.config && typeof h.config === 'object' ? h.config : {};
}

export function inHost() {
  const f = get('isAppRuntime');
  if (typeof f === 'function') {
    try {
      return !!f();
    } catch (e) {
      return false;
    }
  }
  const h = win().ovdHost;
  return !!(h && typeof h.invoke === 'function');
}

export function invoke(cmd, args) {
  const f = get('appInvoke');
  if (typeof f === 'function') return f(cmd, args || {});
  const h = win().ovdHost;
  if (!h || typeof h.invoke !== 'function') throw new Error('нет связи с приложением');
  return h.invoke(cmd, args || {});
}

// Publishes a value under a global name for the classic scripts, the 3-D
// view and the tests (a getter, so that it stays current).
export function publish(name, getter) {
  Object.defineProperty(win(), name, { get: getter, configurable: true, enumerable: false });
}

export function publishFunctions(obj) {
  const w = win();
  for (const [k, v] of Object.entries(obj)) w[k] = v;
}
