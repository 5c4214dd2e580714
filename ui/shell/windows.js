/* Floating windows: every window is modeless. One manager opens and closes
   them, stacks them by a counter, marks the topmost one, moves them by the
   header, resizes them by a grip, remembers user-set sizes and the state of
   spoilers, and switches tabs inside windows. */

import { ovdStorageGetJson, ovdStorageSet } from './helpers.js';
import { getReadablePlatform } from './platform.js';
import { publish, registerActions } from './services.js';
import { getTheme } from './theme.js';
import { callFeature } from './features.js';
import { OVD_STORAGE_KEYS } from './storage-keys.js';

const OVD_MODAL_BASE_Z = 4100;
// Ordinary windows live in [4101, OVD_MODAL_MAX_Z]; the toast (5000), the
// context menus (5200), the dialog (6500) and the overlays at 7000 stay above.
const OVD_MODAL_MAX_Z = 4899;
const OVD_MODAL_FIXED_Z = { 'modal-dialog': 6500, 'modal-clear-confirm': 6500 };

let topModalZ = OVD_MODAL_BASE_Z;

// The stacking order the window brought forward last took.
export function modalZCounter() {
  return topModalZ;
}
const modalReturnFocus = new WeakMap();

// First place of each window. A centred window has its left edge at half the
// viewport and is shifted back by half its own width.
const OVD_WINDOW_PLACEMENTS = {
  'modal-race-report': { top: '120px', centre: true, width: '380px' },
  'modal-wpts': { top: '60px', left: '20px', width: '460px' },
  'modal-wpt-props': { top: '80px', left: '500px', width: '340px' },
  'modal-tracks': { top: '60px', left: '500px', width: '460px' },
  'modal-routes': { top: '60px', left: '830px', width: '460px' },
  'modal-files': { top: '60px', left: '120px', width: '340px' },
  'modal-settings': { top: '60px', left: '200px', width: '760px' },
  'modal-offline': { top: '60px', left: '300px', width: '420px' },
  'modal-download-settings': { top: '60px', left: '250px', width: '540px' },
  'modal-clear-confirm': { top: '18%', centre: true, width: '430px' },
  'modal-dialog': { top: '30%', centre: true, width: '360px' },
  'modal-sync': { top: '60px', left: '350px', width: '380px' },
  'modal-layers': { top: '60px', right: '10px', width: '350px' },
  'modal-about': { top: '40px', centre: true, width: '520px' },
  'modal-save-gpx': { top: '15%', centre: true, width: '380px' },
  'modal-routing': { top: '80px', right: '20px', width: '380px' },
  'modal-live-messages': { top: '80px', centre: true, width: '540px' },
  'modal-live-groups': { top: '70px', centre: true, width: '620px' },
  'modal-live-share': { top: '90px', centre: true, width: '460px' },
  'modal-live-share-inbox': { top: '30%', centre: true, width: '380px' },
  'modal-server': { top: '60px', right: '70px', width: '440px' },
};

function ovdOverlayOf(idOrOverlay) {
  let el = idOrOverlay;
  if (typeof el === 'string') el = document.getElementById(el);
  if (!el || typeof el.closest !== 'function') return null;
  const overlay = el.closest('.modal-overlay');
  return overlay && overlay.classList.contains('modal-overlay') ? overlay : null;
}

function ovdModalZ(overlay) {
  const z = parseInt(overlay.style.zIndex, 10);
  return Number.isFinite(z) ? z : 0;
}

// Renumbers the open ordinary windows from 4101 in their current order, so
// the counter can go on for the life of the page without ever climbing over
// the toast, the menus and the dialog.
function ovdCompactModalStack() {
  const open = Array.from(document.querySelectorAll('.modal-overlay')).filter(
    (o) => !OVD_MODAL_FIXED_Z[o.id] && o.classList.contains('open')
  );
  open.sort((a, b) => ovdModalZ(a) - ovdModalZ(b));
  let z = OVD_MODAL_BASE_Z;
  for (const o of open) o.style.zIndex = String(++z);
  document.querySelectorAll('.modal-overlay').forEach((o) => {
    if (!OVD_MODAL_FIXED_Z[o.id] && !o.classList.contains('open')) o.style.zIndex = '';
  });
  topModalZ = z;
}

export function bringModalToFront(idOrOverlay) {
  const overlay = ovdOverlayOf(idOrOverlay);
  if (!overlay) return;
  document.querySelectorAll('.modal-overlay.active').forEach((o) => o.classList.remove('active'));
  if (topModalZ >= OVD_MODAL_MAX_Z) ovdCompactModalStack();
  topModalZ += 1;
  const fixed = OVD_MODAL_FIXED_Z[overlay.id];
  overlay.style.zIndex = String(fixed || topModalZ);
  overlay.classList.add('active');
}

function ovdAfterFrame(fn) {
  if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(fn);
  else setTimeout(fn, 0);
}

function ovdFocusNoScroll(el) {
  try {
    el.focus({ preventScroll: true });
  } catch (e) {
    el.focus();
  }
}

function ovdAppDataPath() {
  return callFeature('session', 'appDataPath') || null;
}

function ovdWorkDirInitError() {
  const error = callFeature('session', 'workDirInitError');
  return error ? String(error) : '';
}

export function ovdWorkDirText(path, error) {
  if (path) return error ? path + ' — ' + error : String(path);
  return error ? 'Не создана: ' + error : 'Не создана';
}

// What a window's owner does each time it opens or closes (fill its list,
// drop a preview): the owners sit above the window manager and hook in here.
const modalOpenHooks = new Map();
const modalCloseHooks = new Map();

function addModalHook(hooks, id, fn) {
  if (!hooks.has(id)) hooks.set(id, []);
  hooks.get(id).push(fn);
}

export function onModalOpen(id, fn) {
  addModalHook(modalOpenHooks, id, fn);
}

export function onModalClose(id, fn) {
  addModalHook(modalCloseHooks, id, fn);
}

const OVD_MODAL_OPEN_HOOKS = {
  'modal-about': () => {
    const pending = callFeature('update', 'check', true);
    if (pending && typeof pending.catch === 'function') pending.catch((e) => console.warn('checkForUpdates:', e));
    const platform = document.getElementById('about-platform');
    if (platform) platform.textContent = getReadablePlatform();
  },
  'modal-settings': () => {
    const select = document.getElementById('setting-theme');
    if (select) {
      try {
        select.value = getTheme() === 'light' ? 'light' : 'dark';
      } catch (e) {
        console.warn('getTheme failed:', e);
      }
    }
    const wd = document.getElementById('setting-workdir-path');
    if (wd) wd.textContent = ovdWorkDirText(ovdAppDataPath(), ovdWorkDirInitError());
  },
};

const OVD_MODAL_CLOSE_HOOKS = {
  'modal-routing': () => callFeature('roadRouting', 'cancelRoutePick'),
};

function ovdRunHook(table, hooks, id) {
  const list = (table[id] ? [table[id]] : []).concat(hooks.get(id) || []);
  for (const hook of list) {
    try {
      hook();
    } catch (e) {
      console.error('Window hook failed (' + id + '):', e);
    }
  }
}

export function openModal(id) {
  const overlay = document.getElementById(id);
  if (!overlay) return;
  if (!overlay.classList.contains('open')) {
    const focused = document.activeElement;
    if (focused && focused !== document.body) modalReturnFocus.set(overlay, focused);
  }
  // Windows a feature builds later than the page's start get their place now.
  ovdPlaceWindow(overlay);
  overlay.classList.add('open');
  bringModalToFront(overlay);
  ovdRunHook(OVD_MODAL_OPEN_HOOKS, modalOpenHooks, id);
  ovdAfterFrame(() => {
    if (!overlay.classList.contains('open')) return;
    // A frame can come late on a busy machine: focus that its owner has put
    // inside the window by then (a prompt's field) stays where it is.
    if (overlay.contains(document.activeElement) && document.activeElement !== overlay) return;
    const target = overlay.querySelector('.modal-close') || overlay.querySelector('button, input, select, textarea');
    if (target) ovdFocusNoScroll(target);
  });
}

// Of the open windows, the one with the highest stacking value (the later in
// document order on a tie).
function ovdTopmostOpenOverlay() {
  let best = null;
  let bestZ = -Infinity;
  document.querySelectorAll('.modal-overlay.open').forEach((o) => {
    const z = ovdModalZ(o);
    if (z >= bestZ) {
      best = o;
      bestZ = z;
    }
  });
  return best;
}

function ovdRestoreFocus(el) {
  if (!el || !document.contains(el)) return;
  ovdAfterFrame(() => {
    if (document.contains(el)) ovdFocusNoScroll(el);
  });
}

export function closeModal(id) {
  const overlay = document.getElementById(id);
  if (!overlay) return;
  ovdRunHook(OVD_MODAL_CLOSE_HOOKS, modalCloseHooks, id);
  overlay.classList.remove('open', 'active');
  const top = ovdTopmostOpenOverlay();
  if (top) top.classList.add('active');
  const back = modalReturnFocus.get(overlay);
  modalReturnFocus.delete(overlay);
  ovdRestoreFocus(back);
}

export function closeAllModals() {
  // Every preview is dropped, of the windows that are open or not.
  const ids = new Set([...modalCloseHooks.keys(), ...Object.keys(OVD_MODAL_CLOSE_HOOKS)]);
  for (const id of ids) ovdRunHook(OVD_MODAL_CLOSE_HOOKS, modalCloseHooks, id);
  const active = document.querySelector('.modal-overlay.active');
  const back = active ? modalReturnFocus.get(active) : null;
  document.querySelectorAll('.modal-overlay.open, .modal-overlay.active').forEach((o) => {
    o.classList.remove('open', 'active');
    modalReturnFocus.delete(o);
  });
  ovdRestoreFocus(back);
}

// Where a dragged window goes: 8 px from the left, top and right edges, and
// at least 42 px of it (its header) above the bottom edge.
export function ovdDragPosition(pointerX, pointerY, grabX, grabY, winWidth, viewW, viewH) {
  const left = Math.min(Math.max(pointerX - grabX, 8), Math.max(8, viewW - winWidth - 8));
  const top = Math.min(Math.max(pointerY - grabY, 8), Math.max(8, viewH - 42));
  return { left, top };
}

// Size under the grip: the size at the press plus the travel, held between
// the minimum and 8 px before the viewport's right and bottom edges.
export function ovdGripSize(start, dx, dy, view) {
  const maxW = Math.max(start.minW, view.w - start.left - 8);
  const maxH = Math.max(start.minH, view.h - start.top - 8);
  return {
    width: Math.min(Math.max(start.width + dx, start.minW), maxW),
    height: Math.min(Math.max(start.height + dy, start.minH), maxH),
  };
}

function ovdPinWindow(win, rect) {
  win.style.left = Math.round(rect.left) + 'px';
  win.style.top = Math.round(rect.top) + 'px';
  win.style.right = 'auto';
  win.style.translate = 'none';
}

function ovdIsControlTarget(target) {
  let el = target;
  while (el && el.nodeType !== 1) el = el.parentNode;
  return !!(el && el.closest && el.closest('button, input, select, textarea, [role="button"]'));
}

export function startDrag(e, winId) {
  if (!e || ovdIsControlTarget(e.target)) return;
  const win = document.getElementById(winId);
  if (!win) return;
  bringModalToFront(win);
  const rect = win.getBoundingClientRect();
  const grabX = e.clientX - rect.left;
  const grabY = e.clientY - rect.top;
  const width = rect.width;
  ovdPinWindow(win, rect);
  if (typeof e.preventDefault === 'function') e.preventDefault();
  const onMove = (ev) => {
    const pos = ovdDragPosition(ev.clientX, ev.clientY, grabX, grabY, width, window.innerWidth, window.innerHeight);
    win.style.left = Math.round(pos.left) + 'px';
    win.style.top = Math.round(pos.top) + 'px';
  };
  const onUp = () => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', onUp);
  };
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', onUp);
}

export function ovdAddResizeGrip(el) {
  if (!el) return;
  for (const child of Array.from(el.children)) {
    if (child.classList.contains('ovd-grip')) return;
  }
  const grip = document.createElement('div');
  grip.className = 'ovd-grip';
  grip.title = 'Потяните, чтобы изменить размер окна';
  el.appendChild(grip);
  el.classList.add('ovd-has-grip');
  el.style.resize = 'none';
  let start = null;
  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const rect = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    const minW = parseFloat(cs.minWidth);
    const minH = parseFloat(cs.minHeight);
    start = {
      x: e.clientX,
      y: e.clientY,
      left: rect.left,
      top: rect.top,
      width: rect.width,
      height: rect.height,
      minW: Number.isFinite(minW) && minW > 0 ? minW : 200,
      minH: Number.isFinite(minH) && minH > 0 ? minH : 120,
    };
    ovdPinWindow(el, rect);
    bringModalToFront(el);
    try {
      grip.setPointerCapture(e.pointerId);
      // eslint-disable-next-line page/no-silent-catch -- a pointer that is no longer down cannot be captured; the drag goes on without
    } catch (err) {}
  });
  grip.addEventListener('pointermove', (e) => {
    if (!start) return;
    const size = ovdGripSize(start, e.clientX - start.x, e.clientY - start.y, {
      w: window.innerWidth,
      h: window.innerHeight,
    });
    el.style.width = Math.round(size.width) + 'px';
    el.style.height = Math.round(size.height) + 'px';
    el.classList.add('ovd-resized');
  });
  const end = (e) => {
    if (!start) return;
    start = null;
    try {
      grip.releasePointerCapture(e.pointerId);
      // eslint-disable-next-line page/no-silent-catch -- a pointer that was never captured
    } catch (err) {}
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
}

// A window without a place of its own gets its first place from the table.
function ovdPlaceWindow(overlay) {
  const place = overlay && OVD_WINDOW_PLACEMENTS[overlay.id];
  const win = place && Array.from(overlay.children).find((c) => c.classList.contains('modal'));
  if (!win) return;
  const s = win.style;
  if (s.top || s.left || s.right) return; // placed already (by the markup, a drag or a fit)
  s.top = place.top;
  if (place.left) s.left = place.left;
  if (place.right) s.right = place.right;
  if (place.centre) {
    s.left = '50%';
    s.translate = '-50% 0';
  }
  if (!s.width) s.width = place.width;
}

export function ovdApplyWindowPlacements() {
  for (const id of Object.keys(OVD_WINDOW_PLACEMENTS)) ovdPlaceWindow(document.getElementById(id));
}

let ovdModalSizesStarted = false;

export function ovdModalSizes() {
  if (ovdModalSizesStarted) return;
  ovdModalSizesStarted = true;
  ovdApplyWindowPlacements();
  let stored = ovdStorageGetJson(OVD_STORAGE_KEYS.modalSizes, {});
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) stored = {};
  const els = Array.from(document.querySelectorAll('.modal[id]'));
  const kp = document.getElementById('route-build-kp-list');
  if (kp) els.push(kp);
  for (const el of els) {
    if (el.classList.contains('modal')) ovdAddResizeGrip(el);
    const entry = stored[el.id];
    if (!entry || typeof entry !== 'object') continue;
    const isWin = el.classList.contains('modal');
    const w = Number(entry.w);
    const h = Number(entry.h);
    if (isWin && Number.isFinite(w) && w) el.style.width = Math.round(w) + 'px';
    if (Number.isFinite(h) && h) el.style.height = Math.round(h) + 'px';
    el.classList.add('ovd-resized');
  }
  if (typeof window.ResizeObserver !== 'function') return;
  let writeTimer = null;
  const observer = new window.ResizeObserver((entries) => {
    for (const entry of entries) {
      const el = entry.target;
      if (!el.getClientRects().length || !el.style.height) continue;
      const rect = el.getBoundingClientRect();
      const w = Math.round(rect.width);
      const h = Math.round(rect.height);
      if (w < 50 || h < 30) continue;
      stored[el.id] = el.classList.contains('modal') ? { w, h } : { h };
      el.classList.add('ovd-resized');
    }
    clearTimeout(writeTimer);
    writeTimer = setTimeout(() => ovdStorageSet(OVD_STORAGE_KEYS.modalSizes, JSON.stringify(stored)), 300);
  });
  for (const el of els) observer.observe(el);
}

let ovdSpoilersStarted = false;

export function ovdSpoilers() {
  if (ovdSpoilersStarted) return;
  ovdSpoilersStarted = true;
  let stored = ovdStorageGetJson(OVD_STORAGE_KEYS.spoilers, {});
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) stored = {};
  document.querySelectorAll('details.ovd-spoiler[data-spoiler-key]').forEach((d) => {
    const key = d.getAttribute('data-spoiler-key');
    if (stored[key] === 1) d.open = true;
    d.addEventListener('toggle', () => {
      stored[key] = d.open ? 1 : 0;
      ovdStorageSet(OVD_STORAGE_KEYS.spoilers, JSON.stringify(stored));
    });
  });
}

export function switchTab(btn, tabId) {
  if (!btn) return;
  const body = btn.closest('.modal-body') || document;
  body.querySelectorAll('.tab-btn').forEach((b) => {
    b.classList.remove('active');
    b.setAttribute('aria-selected', 'false');
  });
  body.querySelectorAll('.tab-content').forEach((p) => p.classList.remove('active'));
  btn.classList.add('active');
  btn.setAttribute('aria-selected', 'true');
  const pane = document.getElementById(tabId);
  if (pane) pane.classList.add('active');
}

// Index of the tab a key moves to, or -1 for keys that do not move.
export function ovdTabKeyTarget(key, index, count) {
  if (count <= 0) return -1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key === 'ArrowRight') return (index + 1) % count;
  if (key === 'ArrowLeft') return (index - 1 + count) % count;
  return -1;
}

export function ovdTabKeyHandler(e) {
  const btn = e.target && e.target.closest ? e.target.closest('.tab-btn') : null;
  const strip = btn && btn.closest('.settings-tabs');
  if (!strip) return;
  const tabs = Array.from(strip.querySelectorAll('.tab-btn'));
  const next = ovdTabKeyTarget(e.key, tabs.indexOf(btn), tabs.length);
  if (next < 0) return;
  e.preventDefault();
  tabs[next].focus();
  tabs[next].click();
}

// Raises the open window under any press, before the press reaches it.
export function ovdRaiseOnPress(e) {
  let el = e.target;
  while (el && el.nodeType !== 1) el = el.parentNode;
  const overlay = el && el.closest ? el.closest('.modal-overlay.open') : null;
  if (overlay) bringModalToFront(overlay);
}

export function initWindows() {
  publish({ ovdApplyWindowPlacements });
  publish({ closeAllModals, closeModal, openModal, startDrag });
  registerActions({ closeModal, openModal, startDrag, switchTab });
}

function ovdWhenParsed(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
  else fn();
}

export function bindWindowManager() {
  /* Window manager bindings: a press anywhere inside an open window raises it
     first; remembered spoiler states and window sizes apply once the whole
     document is parsed, so windows declared further down are included; the
     arrow, Home and End keys move between tabs. */

  // A pointer press, not a mouse press: on Linux the click fallback cancels
  // the press on controls, and with it the mouse events that would follow.
  document.addEventListener('pointerdown', ovdRaiseOnPress, true);

  ovdWhenParsed(ovdSpoilers);
  ovdWhenParsed(ovdModalSizes);
  document.addEventListener('keydown', ovdTabKeyHandler);
}
