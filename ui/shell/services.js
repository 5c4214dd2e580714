/* The page services every part of the page shares: the toast, HTML escaping,
   the report of a user's action that failed, the distance between two points, the
   time and id stamps of user objects, and the actions of controls (one
   listener per kind of event, controls name their action in data-action). */

import { haversine } from './geo.js';

let toastTimer = null;
let toastHideTimer = null;

const OVD_TOAST_SHOW_MS = 2500;
const OVD_TOAST_SLIDE_OUT_MS = 180;

// Kind of a toast from the first character of its text.
export function toastKindOf(msg) {
  const text = msg === null || msg === undefined ? '' : String(msg);
  if (text.startsWith('✓') || text.startsWith('✅')) return 'success';
  if (text.startsWith('⚠')) return 'warning';
  if (text.startsWith('❌') || text.startsWith('✗') || text.toLowerCase().startsWith('ошибка')) return 'error';
  return '';
}

// Where toasts go: the page's toast strip, unless a part of the page (or a
// test standing in for the user) routes them elsewhere. Returns the sink it
// replaced, so a wrapper can pass messages on.
let toastSink = paintToast;

export function setToastSink(sink) {
  const previous = toastSink;
  toastSink = typeof sink === 'function' ? sink : paintToast;
  return previous;
}

export function showToast(msg, type) {
  toastSink(msg, type);
}

function paintToast(msg, type) {
  const el = document.getElementById('toast');
  if (!el) {
    console.log('toast:', msg);
    return;
  }
  const kind = type ? String(type) : toastKindOf(msg);
  el.className = kind ? 'toast-' + kind : '';
  el.textContent = msg === null || msg === undefined ? '' : String(msg);
  el.style.display = 'block';
  // Restart the slide-in even while a message is showing.
  el.style.animation = 'none';
  void el.offsetWidth;
  el.style.animation = '';
  clearTimeout(toastTimer);
  clearTimeout(toastHideTimer);
  toastTimer = setTimeout(() => {
    el.classList.add('toast-hiding');
    toastHideTimer = setTimeout(() => {
      el.style.display = 'none';
      el.classList.remove('toast-hiding');
    }, OVD_TOAST_SLIDE_OUT_MS);
  }, OVD_TOAST_SHOW_MS);
}

// A named moment of the start-up on the page's performance timeline (what
// the start-up benchmark reads); nothing else sees it.
export function startupMark(name) {
  performance.mark('ovd:' + name);
}

// Resolves once the page has painted what it shows now, so a notice is on
// screen before long synchronous work (reading a big file) holds the page.
// A hidden page paints no frames: then the next turn; a frame that has not
// come within `maxWaitMs` (100 by default) is not waited for any longer.
export function afterNextPaint(maxWaitMs) {
  return new Promise((resolve) => {
    const doc = document;
    let done = false;
    let limit = null;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(limit);
      doc.removeEventListener('visibilitychange', hidden);
      resolve();
    };
    const hidden = () => {
      if (doc.hidden) finish();
    };
    if (typeof window.requestAnimationFrame !== 'function' || doc.hidden) {
      setTimeout(finish, 0);
      return;
    }
    window.requestAnimationFrame(() => setTimeout(finish, 0));
    limit = setTimeout(finish, maxWaitMs === undefined ? 100 : maxWaitMs);
    doc.addEventListener('visibilitychange', hidden);
  });
}

const OVD_HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => OVD_HTML_ESCAPES[c]);
}

export function escapeXml(value) {
  return escapeHtml(value).replace(/&#39;/g, '&apos;');
}

export function getIsoNow() {
  return new Date().toISOString();
}

// Random numbers are drawn a few kilobytes at a time: a file of a hundred
// thousand waypoints makes as many ids, and one draw per id took seconds.
const RANDOM_POOL_WORDS = 2048;
let randomPool = null;
let randomPoolAt = 0;

function nextRandomWord(c) {
  if (!randomPool || randomPoolAt >= randomPool.length) {
    randomPool = c.getRandomValues(new Uint16Array(RANDOM_POOL_WORDS));
    randomPoolAt = 0;
  }
  return randomPool[randomPoolAt++];
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';
// Every two-character string of the alphabet, made once: an id is joined
// from four of them rather than built a character at a time, which leaves
// the script engine a chain of eight pieces per id until it is first read.
const BASE36_PAIRS = [];
for (const a of BASE36) for (const b of BASE36) BASE36_PAIRS.push(a + b);
// The largest multiple of 1296 (36 * 36) within 16 bits: rejecting words at
// or above it (one in ninety) keeps every pair equally likely.
const PAIR_WORD_LIMIT = 65536 - (65536 % 1296);

function randomBase36Pair(c) {
  if (c) {
    let w;
    do w = nextRandomWord(c);
    while (w >= PAIR_WORD_LIMIT);
    return BASE36_PAIRS[w % 1296];
  }
  return BASE36_PAIRS[Math.floor(Math.random() * 1296)];
}

function cryptoSource() {
  const c = window.crypto;
  return c && typeof c.getRandomValues === 'function' ? c : null;
}

export function ovdRandomBase36(count) {
  const c = cryptoSource();
  let out = '';
  for (let i = 0; i + 1 < count; i += 2) out += randomBase36Pair(c);
  if (count % 2 === 1) out += randomBase36Pair(c)[0];
  return out;
}

// Entity ids end in exactly eight random characters, so ids made in the same
// millisecond stay distinct and all have one length. The prefix and the time
// are joined once per millisecond.
let idStampAt = -1;
let idStampPrefix = null;
let idStart = '';

export function makeEntityId(prefix) {
  const now = Date.now();
  const p = String(prefix);
  if (now !== idStampAt || p !== idStampPrefix) {
    idStampAt = now;
    idStampPrefix = p;
    idStart = p + '-' + now.toString(36) + '-';
  }
  return idStart + ovdRandomBase36(8);
}

// The text of a failure for the user: an Error's message, a host's error
// text as it came, or what was thrown.
export function errorText(e) {
  if (e && typeof e === 'object' && e.message !== undefined) return String(e.message);
  return String(e);
}

// How the page owns a failure at its boundaries (a user's action, a start-up
// step): the user is told in a toast, "<what>: <cause>", and the log gets
// the cause itself. Everywhere else a failure goes on to its boundary.
export function reportFailure(what, e) {
  console.error(what + ':', e);
  showToast(what + ': ' + errorText(e), 'error');
}

// Runs a user's action (`fn` with `args`); a failure, thrown or a rejected
// promise, is reported as reportFailure does. Answers what the action answered.
export function runUserAction(what, fn, ...args) {
  let result;
  try {
    result = fn(...args);
  } catch (e) {
    reportFailure(what, e);
    return undefined;
  }
  if (result && typeof result.then === 'function') {
    return result.then(undefined, (e) => {
      reportFailure(what, e);
      return undefined;
    });
  }
  return result;
}

// Values shared by the waypoint, track and route editors and by the file
// readers: coordinate texts, OziExplorer colour numbers, the track coordinate
// rule, object metadata and distances. Pure functions over plain data; no
// DOM, storage or map access, so node tests can load this file by itself.

// --- distances --------------------------------------------------------------

export function haversineMeters(a, b) {
  return haversine(a, b);
}

// --- actions of controls ------------------------------------------------------
// A control names its action in data-action (a click) or data-action-<event>
// (input, change, mousedown, mouseenter), with its arguments as a JSON list in
// data-args; "$event", "$this", "$value" and "$checked" there stand for the
// event, the control and its value and state. The module that owns an action
// registers it; a name nobody registered is left to whoever else listens.
const ovdActions = new Map();
// What the user is told when an action of a control fails.
export const ACTION_FAILED = 'Действие не выполнено';
const OVD_ACTION_EVENTS = ['click', 'input', 'change', 'mousedown', 'mouseenter'];
let ovdActionsBound = false;

export function registerActions(table) {
  for (const [name, fn] of Object.entries(table)) {
    if (typeof fn === 'function') ovdActions.set(name, fn);
  }
}

function actionAttr(type) {
  return type === 'click' ? 'data-action' : 'data-action-' + type;
}

function actionArgs(el, event) {
  const raw = el.getAttribute('data-args');
  if (!raw) return [];
  let list;
  try {
    list = JSON.parse(raw);
  } catch (e) {
    console.error('bad data-args on', el, e);
    return [];
  }
  return actionArgsOf(Array.isArray(list) ? list : [list], el, event);
}

function actionArgsOf(list, el, event) {
  return list.map((a) => {
    if (a === '$event') return event;
    if (a === '$this') return el;
    if (a === '$value') return el.value;
    if (a === '$checked') return el.checked;
    return a;
  });
}

// A disabled control (or one inside a disabled fieldset) has no action.
export function actionDisabled(el) {
  return !!(el.disabled || (el.closest && el.closest('[disabled]')) || el.getAttribute('aria-disabled') === 'true');
}

function actionFunction(name) {
  return ovdActions.get(name);
}

// The page's own actions only: other modules (the analysis panels) use
// data-action inside their own markup for their own listeners.
export function hasAction(el, type) {
  const spec = el && el.getAttribute ? el.getAttribute(actionAttr(type)) : null;
  if (!spec) return false;
  if (spec.charAt(0) !== '[') return ovdActions.has(spec);
  try {
    return JSON.parse(spec).some((step) => ovdActions.has(step[0]));
    // eslint-disable-next-line page/no-silent-catch -- a list that is no JSON is reported when it is run (runAction)
  } catch (e) {
    return false;
  }
}

// Runs the action that `el` names for events of `type`; answers whether one
// ran. A name is one action with data-args; a JSON list holds several steps,
// each [name, ...arguments], run in order.
export function runAction(el, type, event) {
  const spec = el && el.getAttribute ? el.getAttribute(actionAttr(type)) : null;
  if (!spec || actionDisabled(el)) return false;
  let steps;
  if (spec.charAt(0) === '[') {
    try {
      steps = JSON.parse(spec).map((s) => ({ name: s[0], args: actionArgsOf(s.slice(1), el, event) }));
    } catch (e) {
      console.error('bad action list on', el, e);
      return false;
    }
  } else {
    steps = [{ name: spec, args: actionArgs(el, event) }];
  }
  let ran = false;
  for (const step of steps) {
    const fn = actionFunction(step.name);
    if (typeof fn !== 'function') continue;
    ran = true;
    const failed = (e) => {
      console.error('action ' + step.name + ' failed:', e);
      showToast(ACTION_FAILED + ': ' + errorText(e), 'error');
    };
    try {
      const result = fn.apply(el, step.args);
      if (result && typeof result.then === 'function') result.then(undefined, failed);
    } catch (e) {
      failed(e);
    }
  }
  return ran;
}

export function bindActions(root) {
  const doc = root || document;
  if (ovdActionsBound && !root) return;
  if (!root) ovdActionsBound = true;
  for (const type of OVD_ACTION_EVENTS) {
    const attr = actionAttr(type);
    // Every kind but the click is caught on its way down, so events that do
    // not bubble (mouseenter, a change dispatched by script) still reach
    // their control; the click waits for the bubbling phase, where the Linux
    // click fallback may already have taken it at the press.
    doc.addEventListener(
      type,
      (e) => {
        const t = e.target;
        if (!t || t.nodeType !== 1) return;
        const el = type === 'mouseenter' ? (t.hasAttribute(attr) ? t : null) : t.closest('[' + attr + ']');
        if (el) runAction(el, type, e);
      },
      type !== 'click'
    );
  }
}

export function initServices() {
  publish({ escapeHtml, makeEntityId, ovdRandomBase36, showToast });
  bindActions();
}

// --- names published on window ------------------------------------------------
// The page's own code imports; code outside the page's modules (the native
// side, the analysis modules, the tests) finds these names on window.
const publishedNames = new Set();

export function publish(table) {
  for (const [name, value] of Object.entries(table)) {
    publishedNames.add(name);
    try {
      window[name] = value;
    } catch (e) {
      console.warn('cannot publish ' + name, e);
    }
  }
}

// A binding that changes while the page runs is published as a live view of
// the module's variable (and written through its setter when it has one).
export function publishBinding(name, get, set) {
  publishedNames.add(name);
  const desc = Object.getOwnPropertyDescriptor(window, name);
  if (desc && !desc.configurable) return;
  Object.defineProperty(window, name, {
    configurable: true,
    enumerable: true,
    get,
    set:
      set ||
      (() => {
        console.warn(name + ' is read-only');
      }),
  });
}

export function publishedGlobals() {
  return Array.from(publishedNames).sort();
}
