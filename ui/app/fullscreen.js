/* Full screen through the host window (the document's full-screen interface
   outside the program), remembered across starts; a strip along the top
   edge brings a small window bar, and a hint offers full screen to a user
   who maximised the window. Part of the page's second script. */

import { map } from '../raster/map-view.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet } from '../shell/helpers.js';
import { nativeHost } from '../shell/bridge.js';
import { publish, registerActions, showToast } from '../shell/services.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

function ovdAppWindow() {
  const host = nativeHost();
  const w = host && host.window;
  if (!w || typeof w.getCurrentWindow !== 'function') return null;
  return w.getCurrentWindow() || null;
}

async function ovdIsFullscreen() {
  const w = ovdAppWindow();
  if (w && typeof w.isFullscreen === 'function') {
    try {
      return !!(await w.isFullscreen());
    } catch (e) {
      console.warn('The window could not say whether it is full screen; the document decides:', e);
    }
  }
  return !!document.fullscreenElement;
}

let ovdFsBarHideTimer = null;
let ovdFsHintTimer = null;

const OVD_FS_ICON = (d) =>
  '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="' +
  d +
  '" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';

async function ovdFsBarAction(kind) {
  const w = ovdAppWindow();
  try {
    if (kind === 'min') {
      hideFsBar();
      if (w && typeof w.minimize === 'function') await w.minimize();
    } else if (kind === 'exit') {
      hideFsBar();
      await setFullscreen(false);
    } else if (kind === 'close') {
      if (w && typeof w.close === 'function') await w.close();
      else window.close();
    }
  } catch (e) {
    console.warn('Window operation failed:', e);
  }
}

function fsBarEl() {
  let bar = document.getElementById('fs-bar');
  if (bar) return bar;
  const edge = document.createElement('div');
  edge.id = 'fs-edge';
  edge.title = 'Свернуть, выйти из полного экрана или закрыть';
  edge.addEventListener('pointerenter', () => showFsBar());
  bar = document.createElement('div');
  bar.id = 'fs-bar';
  bar.setAttribute('role', 'toolbar');
  bar.setAttribute('aria-label', 'Окно');
  bar.innerHTML =
    '<button type="button" data-fs-min title="Свернуть">' +
    OVD_FS_ICON('M5 18h14') +
    'Свернуть</button>' +
    '<button type="button" data-fs-exit title="Выйти из полного экрана (F11)">' +
    OVD_FS_ICON('M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5') +
    'Выйти из полного экрана</button>' +
    '<button type="button" data-fs-close title="Закрыть программу">' +
    OVD_FS_ICON('M6 6l12 12M18 6L6 18') +
    'Закрыть</button>';
  bar.addEventListener('pointerenter', () => clearTimeout(ovdFsBarHideTimer));
  bar.addEventListener('pointerleave', () => {
    clearTimeout(ovdFsBarHideTimer);
    ovdFsBarHideTimer = setTimeout(hideFsBar, 1200);
  });
  bar.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.hasAttribute('data-fs-min')) ovdFsBarAction('min');
    else if (b.hasAttribute('data-fs-exit')) ovdFsBarAction('exit');
    else if (b.hasAttribute('data-fs-close')) ovdFsBarAction('close');
  });
  document.body.appendChild(edge);
  document.body.appendChild(bar);
  return bar;
}

function showFsBar(ms = 0) {
  const bar = fsBarEl();
  bar.classList.add('show');
  clearTimeout(ovdFsBarHideTimer);
  if (ms > 0) ovdFsBarHideTimer = setTimeout(hideFsBar, ms);
}

function hideFsBar() {
  const bar = document.getElementById('fs-bar');
  if (bar) bar.classList.remove('show');
}

function applyFsUi(on) {
  const had = document.body.classList.contains('ovd-fs');
  fsBarEl();
  document.body.classList.toggle('ovd-fs', !!on);
  if (on && !had) showFsBar(1000);
  if (!on) hideFsBar();
}

function fsHintState() {
  const v = ovdStorageGetJson(OVD_STORAGE_KEYS.fullscreenHint, {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function fsHintSave(state) {
  ovdStorageSet(OVD_STORAGE_KEYS.fullscreenHint, JSON.stringify(state));
}

async function setFullscreen(on, options = {}) {
  const remember = options.remember !== false;
  try {
    const w = ovdAppWindow();
    if (w && typeof w.setFullscreen === 'function') {
      await w.setFullscreen(!!on);
    } else if (on) {
      if (!document.documentElement.requestFullscreen) throw new Error('no full-screen interface');
      await document.documentElement.requestFullscreen();
    } else if (document.fullscreenElement && document.exitFullscreen) {
      await document.exitFullscreen();
    }
  } catch (e) {
    console.warn('Full screen failed:', e);
    showToast('Полноэкранный режим недоступен');
    return;
  }
  if (remember) ovdStorageSet(OVD_STORAGE_KEYS.fullscreen, on ? '1' : '0');
  if (on) fsHintSave(Object.assign(fsHintState(), { used: true }));
  applyFsUi(!!on);
  const btn = document.getElementById('btn-fullscreen');
  if (btn) {
    const label = on ? 'Выйти из полного экрана (F11)' : 'Во весь экран (F11)';
    btn.title = label;
    btn.setAttribute('aria-label', label);
    btn.classList.toggle('active', !!on);
  }
  const item = document.querySelector('#menu-fullscreen [data-fs-label]');
  if (item) item.textContent = on ? 'Выйти из полного экрана' : 'Во весь экран';
  setTimeout(() => {
    const m = ovdMap2dForFs();
    if (m && typeof m.invalidateSize === 'function') m.invalidateSize();
  }, 150);
}

function ovdMap2dForFs() {
  return map || null;
}

export async function toggleFullscreen() {
  await setFullscreen(!(await ovdIsFullscreen()));
}

function hideFsHint() {
  const el = document.getElementById('fs-hint');
  if (el) el.hidden = true;
  clearTimeout(ovdFsHintTimer);
}

function showFsHint() {
  let el = document.getElementById('fs-hint');
  if (!el) {
    el = document.createElement('div');
    el.id = 'fs-hint';
    el.setAttribute('role', 'status');
    el.innerHTML =
      '<span>Хотите совсем во весь экран, без панели задач?</span>' +
      '<button type="button" class="btn-primary btn-sm" data-fs-go>Во весь экран</button>' +
      '<span class="fs-hint-or">или</span><kbd>F11</kbd>' +
      '<button type="button" class="btn-secondary btn-sm" data-fs-never>Больше не показывать</button>';
    el.querySelector('[data-fs-go]').addEventListener('click', () => {
      hideFsHint();
      setFullscreen(true);
    });
    el.querySelector('[data-fs-never]').addEventListener('click', () => {
      hideFsHint();
      fsHintSave(Object.assign(fsHintState(), { never: true }));
    });
    document.body.appendChild(el);
  }
  el.hidden = false;
  clearTimeout(ovdFsHintTimer);
  ovdFsHintTimer = setTimeout(hideFsHint, 8000);
}

// The hint decision after a resize: 'none' (stop), 'used' (full screen is
// on: remember that, hide the hint) or 'show'.
export function ovdFsHintDecision(state, isFullscreen, win) {
  if (state.never || state.used || (Number(state.shown) || 0) >= 3) return 'none';
  if (isFullscreen) return 'used';
  const maximised = win.outerWidth >= win.availWidth - 16 && win.outerHeight >= win.availHeight - 16;
  if (!maximised || win.outerWidth === state.lastW) return 'none';
  return 'show';
}

async function ovdFsHintCheck() {
  const state = fsHintState();
  const fs = await ovdIsFullscreen();
  const scr = window.screen || {};
  const decision = ovdFsHintDecision(state, fs, {
    outerWidth: window.outerWidth,
    outerHeight: window.outerHeight,
    availWidth: scr.availWidth || 0,
    availHeight: scr.availHeight || 0,
  });
  if (decision === 'used') {
    fsHintSave(Object.assign(state, { used: true }));
    hideFsHint();
  } else if (decision === 'show') {
    fsHintSave(Object.assign(state, { shown: (Number(state.shown) || 0) + 1, lastW: window.outerWidth }));
    showFsHint();
  }
}

let ovdFsResyncTimer = null;
let ovdFsHintCheckTimer = null;

export function initFullscreen() {
  publish({ setFullscreen });
  registerActions({ toggleFullscreen });
  window.addEventListener('resize', () => {
    clearTimeout(ovdFsResyncTimer);
    clearTimeout(ovdFsHintCheckTimer);
    ovdFsResyncTimer = setTimeout(async () => applyFsUi(await ovdIsFullscreen()), 250);
    ovdFsHintCheckTimer = setTimeout(() => {
      ovdFsHintCheck().catch((e) => console.warn('Full-screen hint:', e));
    }, 600);
  });

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F11' || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    toggleFullscreen().catch((err) => console.warn('Full screen failed:', err));
  });

  if (ovdStorageGet(OVD_STORAGE_KEYS.fullscreen) === '1') {
    setTimeout(() => {
      setFullscreen(true, { remember: false }).catch((e) => console.warn('Full screen failed:', e));
    }, 300);
  }
}
