/* Page helpers: the maker's server address, the on-demand script loader for
   the chart and SQLite libraries, the sanitisers that stand between outside
   data and markup, the CSV helpers of the exchange files, the external-link
   opener and the catalogue of the page's local-storage keys. (The toast,
   escaping, time stamps and ids are page services: services.js.) */

import { nativeHost } from './bridge.js';
import { publish, publishBinding, reportFailure } from './services.js';

// The maker's server. The host may hand the page its configured address
// (test builds point it at the loopback stand-in); otherwise the release one.
export let API_BASE;

// The chart and SQLite libraries are page assets: nothing comes from a
// content network, so the page works offline and runs no unchecked code.
export const OVD_SQL_JS_URL = '/lib/sqljs/sql-wasm.js';
export const OVD_SQL_WASM_BASE = '/lib/sqljs/';
export const OVD_CHART_JS_URL = '/lib/chart/chart.umd.js';
export const OVD_CHART_ANNOTATION_URL = '/lib/chart/chartjs-plugin-annotation.min.js';

export const APP_STATE_VERSION = 1;

// True once the start-up has made its restore decision. Until then no save
// of the local session copy or of session.json may run: an early save would
// overwrite the user's session with the still empty page state. Savers ask
// ovdSessionRestoreDone() before writing.
export let ovdRestoreFinished = false;

export function ovdSessionRestoreDone() {
  return ovdRestoreFinished;
}

const ovdScriptLoadPromises = new Map();
const OVD_SCRIPT_LOAD_TIMEOUT_MS = 15000;

function ovdResolveUrl(url) {
  try {
    return new URL(url, document.baseURI).href;
  } catch (e) {
    return String(url);
  }
}

export function loadScriptOnce(url) {
  if (!url) return Promise.reject(new Error('Пустой URL скрипта'));
  const key = String(url);
  if (ovdScriptLoadPromises.has(key)) return ovdScriptLoadPromises.get(key);
  const wanted = ovdResolveUrl(key);
  let existing = null;
  const scripts = document.getElementsByTagName('script');
  for (let i = 0; i < scripts.length; i++) {
    const s = scripts[i];
    if (s.getAttribute('src') && ovdResolveUrl(s.getAttribute('src')) === wanted) {
      existing = s;
      break;
    }
  }
  if (existing && existing.dataset && existing.dataset.loaded === '1') return Promise.resolve();
  const promise = new Promise((resolve, reject) => {
    const el = existing || document.createElement('script');
    const timer = setTimeout(() => {
      reject(new Error('Таймаут загрузки ' + key));
    }, OVD_SCRIPT_LOAD_TIMEOUT_MS);
    el.addEventListener('load', () => {
      clearTimeout(timer);
      el.dataset.loaded = '1';
      resolve();
    });
    el.addEventListener('error', () => {
      clearTimeout(timer);
      reject(new Error('Не удалось загрузить ' + key));
    });
    if (!existing) {
      el.src = key;
      el.async = true;
      document.head.appendChild(el);
    }
  });
  ovdScriptLoadPromises.set(key, promise);
  promise.catch(() => {
    if (ovdScriptLoadPromises.get(key) === promise) ovdScriptLoadPromises.delete(key);
  });
  return promise;
}

export async function ensureSqlJsLoaded() {
  if (typeof window.initSqlJs !== 'function') await loadScriptOnce(OVD_SQL_JS_URL);
  if (typeof window.initSqlJs !== 'function') throw new Error('sql.js не загрузился');
  return window.initSqlJs;
}

let chartAnnotationLoaded = false;

export async function ensureChartJsLoaded() {
  if (typeof window.Chart === 'undefined') await loadScriptOnce(OVD_CHART_JS_URL);
  if (typeof window.Chart === 'undefined') throw new Error('Chart.js не загрузился');
  if (!chartAnnotationLoaded) {
    await loadScriptOnce(OVD_CHART_ANNOTATION_URL);
    if (window.ChartAnnotation && typeof window.Chart.register === 'function') {
      window.Chart.register(window.ChartAnnotation);
    }
    chartAnnotationLoaded = true;
  }
  return window.Chart;
}

const OVD_CSS_HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const OVD_CSS_RGB = /^rgba?\(\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*(?:,\s*(?:0|1|0?\.\d+)\s*)?\)$/i;
const OVD_CSS_NAME = /^[a-z]{3,20}$/i;

export function safeCssColor(value, fallback = '#df7a4a') {
  // theme-check: data
  const text = value === null || value === undefined ? '' : String(value).trim();
  if (OVD_CSS_HEX.test(text) || OVD_CSS_RGB.test(text) || OVD_CSS_NAME.test(text)) return text;
  return fallback;
}

export function safeNum(value, fallback = 0) {
  let n;
  try {
    n = Number(value);
    // eslint-disable-next-line page/no-silent-catch -- a value with no number in it (a symbol, an object whose valueOf throws)
  } catch (e) {
    return fallback;
  }
  return Number.isFinite(n) ? n : fallback;
}

export function liveHasPos(value) {
  if (value === null || value === undefined || value === '') return false;
  return Number.isFinite(safeNum(value, NaN));
}

export function normalizeText(value) {
  if (!value) return '';
  const text = String(value);
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

// Fields of one comma-separated line, trimmed. A field that starts with a
// double quote is quoted only when it is what a quoting writer makes: the
// quote closes right before a comma or the line's end, and quoting was needed
// (a doubled quote, a comma or a line break inside). Every other double quote
// is an ordinary character: other programs write names such as «Камень 5"»
// or «КП "1» as they are. `state.open` tells a caller that a quoted field
// runs past the end of the line (a line break inside it).
export function splitCsvLine(line, state) {
  const text = line === null || line === undefined ? '' : String(line);
  const n = text.length;
  const fields = [];
  let i = 0;
  for (;;) {
    let j = i;
    while (j < n && (text[j] === ' ' || text[j] === '\t')) j++;
    let value = null;
    if (text[j] === '"') {
      let k = j + 1;
      let out = '';
      let doubled = false;
      let close = -1;
      for (;;) {
        const q = text.indexOf('"', k);
        if (q < 0) break;
        out += text.slice(k, q);
        if (text[q + 1] === '"') {
          out += '"';
          doubled = true;
          k = q + 2;
          continue;
        }
        close = q;
        break;
      }
      if (close < 0 && state) state.open = true;
      if (close >= 0) {
        let e = close + 1;
        while (e < n && (text[e] === ' ' || text[e] === '\t')) e++;
        if ((e === n || text[e] === ',') && (doubled || /[,\r\n]/.test(out))) {
          value = out;
          i = e;
        }
      }
    }
    if (value === null) {
      const c = text.indexOf(',', i);
      const end = c < 0 ? n : c;
      value = text.slice(i, end);
      i = end;
    }
    fields.push(value.trim());
    if (i >= n) break;
    i++;
  }
  return fields;
}

export function csvField(value) {
  const text = value === null || value === undefined ? '' : String(value);
  if (/[",\r\n]/.test(text)) return '"' + text.replace(/"/g, '""') + '"';
  return text;
}

const OVD_EXTERNAL_URL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

// Addresses come from update replies and map links; only web, mail and
// telephone addresses go to the desktop, never file: or javascript: ones.
function ovdIsOpenableUrl(url) {
  let parsed;
  try {
    parsed = new URL(String(url));
    // eslint-disable-next-line page/no-silent-catch -- a text that is no address
  } catch (e) {
    return false;
  }
  return OVD_EXTERNAL_URL_SCHEMES.indexOf(parsed.protocol.toLowerCase()) >= 0;
}

export async function openExternalUrl(url) {
  if (!url) return false;
  if (!ovdIsOpenableUrl(url)) {
    console.warn('Cannot open external URL:', 'unsupported address');
    return false;
  }
  try {
    const host = nativeHost();
    const opener = host && host.opener;
    if (opener && typeof opener.openUrl === 'function') {
      await opener.openUrl(String(url));
    } else if (opener && typeof opener.open === 'function') {
      await opener.open(String(url));
    } else {
      window.open(String(url), '_blank', 'noopener');
    }
    return true;
  } catch (e) {
    console.warn('Cannot open external URL:', e);
    return false;
  }
}

// Storage access that never throws: a store that cannot be read gives null,
// a refused write is dropped.
export function ovdStorageGet(key) {
  try {
    return window.localStorage.getItem(key);
    // eslint-disable-next-line page/no-silent-catch -- storage the engine refuses (disabled, or a private window) reads as empty
  } catch (e) {
    return null;
  }
}

export function ovdStorageSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
    return true;
    // eslint-disable-next-line page/no-silent-catch -- storage full or refused: the caller hears false
  } catch (e) {
    return false;
  }
}

// A setting the user chose, written to storage: a write the engine refuses
// (storage full or disabled) is told, as the choice will not outlive this run.
export function ovdStoreSetting(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
    return true;
  } catch (e) {
    reportFailure('Настройка не сохранена', e);
    return false;
  }
}

export function ovdStorageRemove(key) {
  try {
    window.localStorage.removeItem(key);
    // eslint-disable-next-line page/no-silent-catch -- storage refused: nothing is stored to remove
  } catch (e) {}
}

export function ovdStorageGetJson(key, fallback) {
  const raw = ovdStorageGet(key);
  if (raw === null || raw === '') return fallback;
  try {
    return JSON.parse(raw);
    // eslint-disable-next-line page/no-silent-catch -- a stored text that is no JSON (written by hand, or cut off) is no value
  } catch (e) {
    return fallback;
  }
}

let restoreWaiters = [];

export function setOvdRestoreFinished(value) {
  ovdRestoreFinished = value;
  if (!value) return;
  const waiting = restoreWaiters;
  restoreWaiters = [];
  for (const fn of waiting) fn();
}

// Resolves once the start-up restore has ended (at once when it has): what
// the user opens meanwhile waits for it, as the restore replaces the page's
// objects with the session's.
export function ovdWhenRestoreFinished() {
  if (ovdRestoreFinished) return Promise.resolve();
  return new Promise((resolve) => restoreWaiters.push(resolve));
}

export function initHelpers() {
  publish({ safeCssColor });
  publish({ ensureChartJsLoaded, openExternalUrl });
  publishBinding('API_BASE', () => API_BASE);
  publishBinding('OVD_CHART_ANNOTATION_URL', () => OVD_CHART_ANNOTATION_URL);
  publishBinding('OVD_CHART_JS_URL', () => OVD_CHART_JS_URL);
  publishBinding('ovdRestoreFinished', () => ovdRestoreFinished, setOvdRestoreFinished);
  API_BASE = (function () {
    try {
      const host = nativeHost();
      const v = host && host.config && host.config.apiBase;
      if (typeof v === 'string' && /^https?:\/\/[^\s/?#]+(:\d+)?$/.test(v.replace(/\/+$/, ''))) {
        return v.replace(/\/+$/, '');
      }
      // eslint-disable-next-line page/no-silent-catch -- a host configuration that cannot be read: the release address
    } catch (e) {}
    return 'https://maps.orvanta.app';
  })();
}
