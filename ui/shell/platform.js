/* Platform name for the About window, and the Linux click fallback: in the
   Linux web view a click on a control can get lost between press and
   release, so controls with a click action (data-action) run it at the press and
   the click that follows is swallowed. */

import { actionDisabled, hasAction, runAction } from './services.js';

export function ovdReadablePlatformOf(userAgent, platform) {
  const ua = String(userAgent || '').toLowerCase();
  const pf = String(platform || '');
  const pfl = pf.toLowerCase();
  const has = (s, list) => list.some((w) => s.indexOf(w) >= 0);
  if (pfl.startsWith('win') || ua.indexOf('windows') >= 0) {
    return has(ua, ['wow64', 'win64', 'x64', 'amd64', 'x86_64']) ? 'Windows x64' : 'Windows';
  }
  if (pfl.indexOf('linux') >= 0 || ua.indexOf('linux') >= 0) {
    if (has(ua, ['aarch64', 'arm64'])) return 'Linux ARM64';
    if (has(ua, ['x64', 'amd64', 'x86_64'])) return 'Linux x64';
    return 'Linux';
  }
  if (pfl.indexOf('mac') >= 0 || has(ua, ['macintosh', 'mac os x'])) {
    if (has(ua, ['arm64', 'aarch64'])) return 'macOS ARM64';
    if (has(ua, ['x64', 'x86_64'])) return 'macOS x64';
    return 'macOS';
  }
  return pf || 'Unknown';
}

export function getReadablePlatform() {
  const nav = window.navigator || {};
  return ovdReadablePlatformOf(nav.userAgent, nav.platform);
}

function isLinuxPlatform() {
  const nav = window.navigator || {};
  return /linux/i.test(String(nav.platform || '')) || /linux/i.test(String(nav.userAgent || ''));
}

let clickFallbackBound = false;

// Whether the click fallback listens already.
export function linuxClickFallbackBound() {
  return clickFallbackBound;
}
const linuxClickFallbackSelector = [
  'button',
  '.tb-group-label',
  '.tb-tag',
  '.modal-close',
  '.ctx-item',
  '.save-btn',
  '.open-btn',
  '.save-btn-grid',
  '.btn-primary',
  '.btn-secondary',
  '.rr-tab',
  '.rr-close',
  '.base-layer',
  '.routing-route-btn',
  '.omc-btn',
  '.live-expand-btn',
]
  .map((sel) => sel + '[data-action]')
  .join(', ');

// A press stamp holds the click that follows for this long; a press held
// longer is still matched to its own click (see the pointerup below).
const LINUX_CLICK_FALLBACK_WINDOW_MS = 500;

// Runs the click action of a control at its press. A disabled control has no
// action: its press does nothing, as its click would.
export function runInlineClickFallback(el) {
  if (!el || actionDisabled(el)) return false;
  return runAction(el, 'click', {
    type: 'click',
    target: el,
    currentTarget: el,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    stopPropagation() {},
    stopImmediatePropagation() {},
  });
}

function ovdFallbackTarget(node) {
  let el = node;
  while (el && el.nodeType !== 1) el = el.parentNode;
  if (!el || typeof el.closest !== 'function') return null;
  const target = el.closest(linuxClickFallbackSelector);
  // Only the page's own actions: a control whose click belongs to another
  // listener keeps its ordinary click.
  return target && hasAction(target, 'click') ? target : null;
}

export function initLinuxClickFallback() {
  if (clickFallbackBound || !isLinuxPlatform()) return;
  clickFallbackBound = true;
  // The control whose press ran its action and whose release has just come:
  // the click that ends a press held longer than the stamp's window belongs
  // to that press and is swallowed too, so the action never runs twice.
  let released = null;
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (e.button !== 0) return;
      released = null;
      const el = ovdFallbackTarget(e.target);
      if (!el || actionDisabled(el)) return;
      el.dataset.linuxClickFallbackTs = String(Date.now());
      e.preventDefault();
      e.stopPropagation();
      runInlineClickFallback(el);
    },
    true
  );
  document.addEventListener(
    'pointerup',
    (e) => {
      if (e.button !== 0) return;
      const el = ovdFallbackTarget(e.target);
      if (!el || !el.dataset.linuxClickFallbackTs) return;
      released = el;
      // The click of this release is dispatched in the same task; a later
      // click (keyboard, script) must run the action again.
      setTimeout(() => {
        if (released === el) released = null;
      }, 0);
    },
    true
  );
  document.addEventListener(
    'click',
    (e) => {
      const el = ovdFallbackTarget(e.target);
      if (!el) return;
      const stamp = Number(el.dataset.linuxClickFallbackTs || '');
      const fresh = stamp > 0 && Date.now() - stamp <= LINUX_CLICK_FALLBACK_WINDOW_MS;
      if (!fresh && released !== el) return;
      el.dataset.linuxClickFallbackTs = '';
      released = null;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true
  );
}
