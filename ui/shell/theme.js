/* Theme switching. The active theme is the root element's data-theme; the
   tokens of theme.css do the rest. Drawings made outside the style sheets
   listen to the "ov-theme-change" event or read tokens through cssVar. */

import { publish, registerActions } from './services.js';
import { OVD_STORAGE_KEYS } from './storage-keys.js';

export function getTheme() {
  const stored = window.localStorage.getItem(OVD_STORAGE_KEYS.theme);
  return stored ? stored : 'dark';
}

export function setTheme(theme) {
  const normalised = theme === 'light' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', normalised);
  // A store that refuses the write must not leave the select and the
  // listeners behind the theme already shown.
  try {
    window.localStorage.setItem(OVD_STORAGE_KEYS.theme, normalised);
  } catch (e) {
    console.warn('Theme not stored:', e);
  }
  const select = document.getElementById('setting-theme');
  if (select && select.value !== normalised) select.value = normalised;
  document.dispatchEvent(new CustomEvent('ov-theme-change', { detail: { theme: normalised } }));
}

export function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export function initTheme() {
  publish({ cssVar, setTheme });
  registerActions({ setTheme });
}
