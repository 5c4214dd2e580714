/* The toolbar's overflow menu: opened under its button at narrow widths,
   closed by any outside click, a resize, the choice of a row or Esc, and
   walked with the arrow, Home and End keys. */

import { registerActions } from '../shell/services.js';

export function closeToolbarMore() {
  const menu = document.getElementById('toolbar-more-menu');
  const btn = document.getElementById('btn-more-tools');
  if (!menu || !btn) return;
  menu.hidden = true;
  btn.setAttribute('aria-expanded', 'false');
}

// Place of the menu under its button: 6 px below, right edge aligned with
// the button's and at least 6 px inside the window.
export function ovdMoreMenuPlace(rect, innerWidth) {
  return {
    top: Math.round(rect.bottom + 6),
    right: Math.max(6, Math.round(innerWidth - rect.right)),
  };
}

export function toggleToolbarMore(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const menu = document.getElementById('toolbar-more-menu');
  const btn = document.getElementById('btn-more-tools');
  if (!menu || !btn) return;
  const opening = menu.hidden;
  closeToolbarMore();
  if (!opening) return;
  const place = ovdMoreMenuPlace(btn.getBoundingClientRect(), window.innerWidth);
  menu.style.top = place.top + 'px';
  menu.style.right = place.right + 'px';
  menu.hidden = false;
  btn.setAttribute('aria-expanded', 'true');
  const first = menu.querySelector('.toolbar-more-item:not([hidden])');
  if (first) first.focus();
}

// Index a key moves the focus to among the rows, or -1 for other keys.
export function ovdMenuKeyTarget(key, index, count) {
  if (count <= 0) return -1;
  if (key === 'ArrowDown') return (index + 1) % count;
  if (key === 'ArrowUp') return (index - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return -1;
}

// Runs a row: the menu closes first, then the action.
export function ovdMoreMenuRun(action) {
  closeToolbarMore();
  if (typeof action === 'function') action();
}

function ovdMoreMenuKeydown(e) {
  const row = e.target && e.target.closest ? e.target.closest('.toolbar-more-item') : null;
  const menu = row && row.closest('#toolbar-more-menu');
  if (!menu) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    closeToolbarMore();
    const btn = document.getElementById('btn-more-tools');
    if (btn) btn.focus();
    return;
  }
  const rows = Array.from(menu.querySelectorAll('.toolbar-more-item:not([hidden])'));
  const next = ovdMenuKeyTarget(e.key, rows.indexOf(row), rows.length);
  if (next < 0) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  rows[next].focus();
}

function ovdMoreMenuOutsideClick(e) {
  const menu = document.getElementById('toolbar-more-menu');
  const btn = document.getElementById('btn-more-tools');
  if (!menu || menu.hidden) return;
  const t = e.target;
  if ((t && menu.contains(t)) || (btn && t && btn.contains(t))) return;
  closeToolbarMore();
}

export function initToolbar() {
  registerActions({ closeToolbarMore, toggleToolbarMore });
  document.addEventListener('click', ovdMoreMenuOutsideClick);
  // The Linux click fallback swallows clicks on controls; a press outside the
  // menu is seen here first, in the capture phase on the window.
  window.addEventListener('pointerdown', ovdMoreMenuOutsideClick, true);
  document.addEventListener('keydown', ovdMoreMenuKeydown);
  window.addEventListener('resize', closeToolbarMore);
}
