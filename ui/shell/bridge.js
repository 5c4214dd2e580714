/* Bridge to the native side: whether the page runs inside the program, the
   one wrapper of the host IPC that page code calls, and the version shown
   in the title, the status bar and the About window. */

import { publish } from './services.js';

let appDisplayVersion = '0.9.44';
const OVD_BUILTIN_VERSION = '0.9.44';

// The host API the native side injects into the top frame (null in a page
// opened without the program): the one place the page reads it.
export function nativeHost() {
  return window.ovdHost || null;
}

// The host's build-time addresses (the loopback stand-in in a test build).
export function hostConfig() {
  const h = nativeHost();
  return h && h.config && typeof h.config === 'object' ? h.config : {};
}

function ovdHostIpc() {
  const host = nativeHost();
  return host && typeof host.invoke === 'function' ? host : null;
}

export function isAppRuntime() {
  try {
    return ovdHostIpc() !== null;
  } catch (e) {
    return false;
  }
}

// Adds nothing to the call: no time-out, no retry, no rewriting of errors.
// Without the host it throws at once, so callers test isAppRuntime first.
export function appInvoke(cmd, args = {}) {
  const host = ovdHostIpc();
  if (!host) throw new Error('Связь с программой недоступна: страница открыта без приложения');
  return host.invoke(cmd, args);
}

// The same with the arguments as JSON made by the caller: a text, or its
// UTF-8 bytes (sent as they are).
export function appInvokeJson(cmd, argsJson) {
  const host = ovdHostIpc();
  if (!host) throw new Error('Связь с программой недоступна: страница открыта без приложения');
  return host.invoke(cmd, null, { argsJson: ArrayBuffer.isView(argsJson) ? argsJson : String(argsJson) });
}

export function normalizeVersion(value) {
  const text = value ? String(value) : '';
  const trimmed = text.trim().replace(/^[vV]/, '');
  const first = trimmed.split(/\s+/)[0];
  return first || '';
}

export function getCurrentAppVersion() {
  let v = normalizeVersion(appDisplayVersion);
  if (v) return v;
  const el = document.getElementById('about-version');
  v = normalizeVersion(el ? el.textContent : '');
  return v || normalizeVersion(OVD_BUILTIN_VERSION);
}

function setDisplayedAppVersion(version) {
  const normalised = normalizeVersion(version);
  if (!normalised) return;
  appDisplayVersion = normalised;
  document.title = '🧭 Orvanta Desktop v' + normalised;
  const label = document.getElementById('app-version-label');
  if (label) label.textContent = 'Orvanta · v' + normalised;
  const about = document.getElementById('about-version');
  if (about) about.textContent = normalised;
}

export async function refreshDisplayedAppVersion() {
  if (!isAppRuntime()) {
    setDisplayedAppVersion(appDisplayVersion);
    return;
  }
  try {
    const v = await appInvoke('get_app_version');
    setDisplayedAppVersion(v);
  } catch (e) {
    console.warn('App version lookup failed:', e);
    setDisplayedAppVersion(appDisplayVersion);
  }
}

export function initBridge() {
  publish({ appInvoke, getCurrentAppVersion, isAppRuntime, normalizeVersion });}

