// What the online modules share beyond the core they import: the parts a
// test stands in for through setOnlinePageParts (the dialogs, the session's
// state and its GPX document), the maker's server address, the host's IPC
// (refused outside the program), one exchange with the server and the
// online windows' frame.

import { buildGPXWithData } from '../files/gpx.js';
import { applyState, collectPushState, collectState, saveState } from '../session/session.js';
import { appInvoke, isAppRuntime, nativeHost } from '../shell/bridge.js';
import { ovdConfirm, ovdConfirmDanger } from '../shell/dialogs.js';
import { API_BASE } from '../shell/helpers.js';
import { request } from '../shell/request.js';
import { escapeHtml } from '../shell/services.js';
import { closeModal as closeShellWindow, ovdApplyWindowPlacements, startDrag } from '../shell/windows.js';

// The parts a test may stand in for; everything else is the import itself.
const defaultParts = {
  confirm: ovdConfirm,
  confirmDanger: ovdConfirmDanger,
  collectState,
  collectPushState,
  applyState,
  saveState,
  buildGpx: buildGPXWithData,
};
let parts = defaultParts;

// Replaces some of the parts (the rest stay the page's own); answers the
// parts it replaced.
export function setOnlinePageParts(replacements) {
  const previous = parts;
  parts = Object.assign({}, defaultParts, replacements || {});
  return previous;
}

export function apiBase() {
  if (typeof API_BASE === 'string' && API_BASE) return API_BASE.replace(/\/+$/, '');
  return 'https://maps.orvanta.app';
}

export function confirm(msg, title, ok) {
  return parts.confirm(msg, title, ok);
}

export function confirmDanger(msg, title) {
  return parts.confirmDanger(msg, title);
}

// The session's working state: what a push sends and a pull merges into.
export function pageState() {
  return parts.collectState();
}

// What a push sends: {state, trackPieces}, the text of the state's tracks'
// list in pieces (or null: the state's own entries are written).
export function pagePushState() {
  return parts.collectPushState();
}

export function applyPageState(state) {
  parts.applyState(state);
}

export function savePageState() {
  parts.saveState();
}

// A GPX document of the waypoints, tracks and routes given.
export function gpxOf(wps, trks, rtes) {
  return parts.buildGpx(wps, trks, rtes);
}

export function host() {
  const h = nativeHost();
  return h && typeof h.invoke === 'function' ? h : null;
}

export function invoke(cmd, args) {
  if (!isAppRuntime()) return Promise.reject(new Error('Связь с программой недоступна'));
  return appInvoke(cmd, args || {});
}

export function isOpen(id) {
  const el = document.getElementById(id);
  return !!el && el.classList.contains('open');
}

// One exchange with the maker's server on the page's road (shell/request.js):
// one deadline for the whole of it, the body included, and the kind's cap on
// the body. `read` is "json", "text" or none; the reply is null when the body
// is not what was asked for. opts: deadlineMs in place of the kind's.
export async function exchange(kind, url, init, read, opts) {
  const r = await request(kind, url, Object.assign({}, init, opts, { read }));
  return { status: r.status, reply: r.reply, ok: r.ok };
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
    '<div class="modal ' +
    (cls || '') +
    '" id="' +
    id +
    '-win">' +
    '<div class="modal-header"><span class="modal-title">' +
    (iconName ? ovIcon(iconName, '') : '') +
    '<span class="ovo-title-text">' +
    escapeHtml(title) +
    '</span></span>' +
    '<button type="button" class="modal-close" aria-label="Закрыть">' +
    ovIcon('close', '') +
    '</button></div>' +
    '<div class="modal-body">' +
    (body || '') +
    '</div></div>';
  document.body.appendChild(overlay);
  const header = overlay.querySelector('.modal-header');
  header.addEventListener('mousedown', (e) => startDrag(e, id + '-win'));
  overlay.querySelector('.modal-close').addEventListener('click', () => (onClose ? onClose() : closeShellWindow(id)));
  ovdApplyWindowPlacements();
  return overlay;
}

export function setWindowTitle(id, text) {
  const el = document.querySelector('#' + id + ' .ovo-title-text');
  if (el) el.textContent = text;
}
