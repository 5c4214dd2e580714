// Where the online modules reach the rest of the page: the shell's toasts,
// dialogs and windows, the sanitisers, local storage, the host and the
// maker's server address. Every look-up is guarded, so a missing part of the
// page gives a harmless default instead of an exception.

/* global API_BASE */

import { map } from '../raster/map-view.js';
import { closeModal as closeShellWindow, openModal as openShellWindow, ovdApplyWindowPlacements, startDrag } from '../shell/windows.js';

const g = globalThis;

function fn(name) {
  const f = g[name];
  return typeof f === 'function' ? f : null;
}

// Guarded calls of page functions by name, shared with the analysis modules.
export { call, has } from '../analysis/page-access.js';

export function apiBase() {
  try {
    if (typeof API_BASE === 'string' && API_BASE) return API_BASE.replace(/\/+$/, '');
  } catch (e) { /* not loaded */ }
  return 'https://maps.orvanta.app';
}

export function toast(msg, type) {
  if (fn('showToast')) g.showToast(msg, type);
}

export function confirm(msg, title, ok) {
  return fn('ovdConfirm') ? g.ovdConfirm(msg, title, ok) : Promise.resolve(false);
}

export function confirmDanger(msg, title) {
  return fn('ovdConfirmDanger') ? g.ovdConfirmDanger(msg, title) : Promise.resolve(false);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  if (fn('escapeHtml')) return g.escapeHtml(value);
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

export function safeColor(value, fallback) {
  if (fn('safeCssColor')) return g.safeCssColor(value, fallback);
  return /^#[0-9a-f]{3,8}$/i.test(String(value || '').trim()) ? String(value).trim() : fallback;
}

export function icon(name, extra) {
  return fn('ovIcon') ? g.ovIcon(name, extra || '') : '';
}

export function storageGet(key) {
  try {
    return g.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    g.localStorage.setItem(key, String(value));
  } catch (e) { /* storage refused: kept in memory only */ }
}

export function storageRemove(key) {
  try {
    g.localStorage.removeItem(key);
  } catch (e) { /* nothing stored */ }
}

export function storageJson(key, fallback) {
  const raw = storageGet(key);
  if (raw === null || raw === '') return fallback;
  try {
    return JSON.parse(raw);
  } catch (e) {
    return fallback;
  }
}

export function host() {
  return g.ovdHost && typeof g.ovdHost.invoke === 'function' ? g.ovdHost : null;
}

export function isApp() {
  return fn('isAppRuntime') ? !!g.isAppRuntime() : !!host();
}

export function invoke(cmd, args) {
  if (fn('appInvoke')) return g.appInvoke(cmd, args || {});
  const h = host();
  if (!h) return Promise.reject(new Error('Связь с программой недоступна'));
  return h.invoke(cmd, args || {});
}

export function openModal(id) {
  openShellWindow(id);
}

export function closeModal(id) {
  closeShellWindow(id);
}

export { startDrag };

export function isOpen(id) {
  const el = document.getElementById(id);
  return !!el && el.classList.contains('open');
}

export function getMap() {
  return map && typeof map.on === 'function' ? map : null;
}

export function randomBase36(n) {
  if (fn('ovdRandomBase36')) return g.ovdRandomBase36(n);
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function entityId(prefix) {
  if (fn('makeEntityId')) return g.makeEntityId(prefix);
  return prefix + '-' + Date.now().toString(36) + '-' + randomBase36(8);
}

// Thrown when an exchange ran out of its time.
export class DeadlineError extends Error {
  constructor(ms) {
    super('Сервер не ответил за ' + Math.round(ms / 1000) + ' с');
    this.name = 'DeadlineError';
  }
}

// One exchange with the server under one deadline for the whole of it, the
// body included: a server that sends its headers and then stalls is given up
// on like one that never answers. `read` is "json", "text" or none; the reply
// is null when the body is not what was asked for. No limit when ms is 0.
export async function exchange(url, init, ms, read) {
  const ctl = new AbortController();
  let timer = null;
  const deadline = new Promise((resolve, reject) => {
    if (ms) {
      timer = setTimeout(() => {
        reject(new DeadlineError(ms));
        ctl.abort();
      }, ms);
    }
  });
  deadline.catch(() => { /* raced below */ });
  const within = (p) => (ms ? Promise.race([p, deadline]) : p);
  try {
    const res = await within(g.fetch(url, Object.assign({}, init, { signal: ctl.signal })));
    let reply = null;
    if (read) {
      // A body cut off by the deadline is a failure, one that does not parse is not.
      const body = await within(res.text());
      if (read === 'text') reply = body;
      else {
        try {
          reply = JSON.parse(body);
        } catch (e) { /* not JSON */ }
      }
    }
    return { res, reply, ok: res.status >= 200 && res.status < 300 };
  } finally {
    clearTimeout(timer);
  }
}

// A floating window of the shell, made once: the overlay holder with its
// window, a draggable header with a title and a close button, and the body.
export function ensureWindow(id, { title, iconName, body, cls, onClose }) {
  let overlay = document.getElementById(id);
  if (overlay) return overlay;
  overlay = document.createElement('div');
  overlay.className = 'modal-overlay';
  overlay.id = id;
  overlay.innerHTML =
    '<div class="modal ' + (cls || '') + '" id="' + id + '-win">' +
    '<div class="modal-header"><span class="modal-title">' + (iconName ? icon(iconName) : '') +
    '<span class="ovo-title-text">' + esc(title) + '</span></span>' +
    '<button type="button" class="modal-close" aria-label="Закрыть">' + icon('close') + '</button></div>' +
    '<div class="modal-body">' + (body || '') + '</div></div>';
  document.body.appendChild(overlay);
  const header = overlay.querySelector('.modal-header');
  header.addEventListener('mousedown', (e) => startDrag(e, id + '-win'));
  overlay.querySelector('.modal-close').addEventListener('click', () => (onClose ? onClose() : closeModal(id)));
  ovdApplyWindowPlacements();
  return overlay;
}

export function setWindowTitle(id, text) {
  const el = document.querySelector('#' + id + ' .ovo-title-text');
  if (el) el.textContent = text;
}
