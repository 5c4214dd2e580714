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
  return ovdHostIpc() !== null;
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

// The host's event queue is bounded: events it had to drop are told as one
// "ovd-events-lost" with their count by name. The owner of a long job whose
// progress travels as events registers here what asks its state again; a
// loss of that event's name runs it.
const LOST_EVENT = 'ovd-events-lost';
const lostHandlers = new Map();
let lostListening = false;

export function onEventsLost(name, fn) {
  let set = lostHandlers.get(name);
  if (!set) lostHandlers.set(name, (set = new Set()));
  set.add(fn);
  listenForLostEvents();
  return () => set.delete(fn);
}

// Runs the handlers of each event name in `payload.events`.
export function eventsLost(payload) {
  const names = payload && payload.events && typeof payload.events === 'object' ? Object.keys(payload.events) : [];
  for (const name of names) {
    for (const fn of Array.from(lostHandlers.get(name) || [])) {
      try {
        Promise.resolve(fn(payload.events[name])).catch((e) =>
          console.warn('Состояние после потерянных событий ' + name + ' не получено:', e)
        );
      } catch (e) {
        console.warn('Состояние после потерянных событий ' + name + ' не получено:', e);
      }
    }
  }
}

function listenForLostEvents() {
  const h = nativeHost();
  if (lostListening || !h || !h.event || typeof h.event.listen !== 'function') return;
  lostListening = true;
  Promise.resolve(h.event.listen(LOST_EVENT, (e) => eventsLost(e && e.payload))).catch((e) => {
    lostListening = false;
    console.warn('Потерянные события не будут замечены:', e);
  });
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
  publish({ appInvoke, getCurrentAppVersion, isAppRuntime, normalizeVersion });
  // The host is asked for the version first of all: its answer is there
  // once the start-up's own work lets the page take it.
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', refreshDisplayedAppVersion, { once: true });
  } else {
    refreshDisplayedAppVersion();
  }
}
