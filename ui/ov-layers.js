/* Layers on top of the base map ("Слои поверх"): up to three further layers
 * with their own opacity and raster adjustments, the base map's own
 * adjustments, and named sets of a base map with its layers.
 *
 * The model (pure functions over plain data) is head/layer-stack-model.js,
 * the sources the items are built from head/layer-stack-sources.js, their
 * drawing onto the Leaflet map head/layer-stack-render.js; here are the
 * stack the user keeps, the panel of the "Карта и слои" window and its
 * actions, and the overlay check boxes. A head script: the build emits it as the classic
 * ov-layers.js, run before the page's modules (tools/bundle_page.mjs), and
 * what it imports from them is read when the panel is drawn or the stack
 * applied, after they have started.
 */
import {
  add,
  adjustLabel,
  clone,
  deletePreset,
  emptyStack,
  MAX_ITEMS,
  Model,
  moveBy,
  moveTo,
  normalizePresets,
  normalizeStack,
  parseSource,
  remove,
  resetAdjust,
  savePreset,
  setAdjust,
  update,
} from './head/layer-stack-model.js';
import { OVD_STORAGE_KEYS } from './shell/storage-keys.js';
import { apply, applyBaseLook, applyLook, attachRenderer, render } from './head/layer-stack-render.js';
import { noteFor, panelHtml } from './head/layer-stack-panel.js';
import {
  confirmDanger,
  listSources,
  promptText,
  resolveSource,
  setCustomLayerByName,
} from './head/layer-stack-sources.js';
import { currentBaseLayerName, setLayer } from './raster/map-layers.js';
import { showToast } from './shell/services.js';
import { map } from './raster/map-view.js';
import { ovdStorageGetJson, ovdStorageSet } from './shell/helpers.js';
import { saveState } from './session/session.js';

// ===================== state =====================
let inited = false;
let stack = emptyStack();
let presets = [];
let previousSet = null; // {baseLayer, stack}
let applyingSet = false;
let saveTimer = null;
let ui = { open: {}, picker: false, pickerValue: '', preset: '', highlight: null, highlightTimer: null, lastHtml: '' };

function readJson(key, fallback) {
  const v = ovdStorageGetJson(key, fallback);
  return v === null ? fallback : v;
}
function writeJson(key, value) {
  ovdStorageSet(key, JSON.stringify(value));
}

function storeStack() {
  writeJson(OVD_STORAGE_KEYS.mapStack, stack);
}

function scheduleSessionSave() {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(function () {
    saveTimer = null;
    saveState({ fileDelay: 1000 });
  }, 600);
}

function commit(next) {
  stack = normalizeStack(next);
  if (!applyingSet) previousSet = null;
  storeStack();
  scheduleSessionSave();
  apply();
  syncOverlayControls();
}

function findItem(iid) {
  for (let i = 0; i < stack.items.length; i++) if (stack.items[i].iid === iid) return stack.items[i];
  return null;
}

attachRenderer({
  stack: () => stack,
  findItem: findItem,
  redrawNotes: () => updateNotes(),
  redrawPanel: () => drawPanel(),
});

// ===================== panel =====================
const view = () => ({ stack, presets, ui, previousSet });

function panelEl() {
  return window.document ? window.document.getElementById('ov-stack-section') : null;
}

function drawPanel() {
  let el = panelEl();
  if (!el) return;
  let html = panelHtml(view());
  if (html === ui.lastHtml && el.innerHTML) return;
  let doc = el.ownerDocument;
  let a = doc.activeElement;
  let focus = null;
  if (a && el.contains(a))
    focus = { act: a.dataset.act, iid: a.dataset.iid, range: a.dataset.range, target: a.dataset.target };
  el.innerHTML = html;
  ui.lastHtml = html;
  if (focus) restoreFocus(el, focus);
}

function restoreFocus(el, f) {
  let sel = null;
  if (f.range) sel = '[data-range="' + f.range + '"][data-target="' + cssq(f.target) + '"]';
  else if (f.act && f.iid) sel = '[data-act="' + f.act + '"][data-iid="' + cssq(f.iid) + '"]';
  else if (f.act) sel = '[data-act="' + f.act + '"]';
  let node = sel ? el.querySelector(sel) : null;
  if (node && node.disabled && f.iid && (f.act === 'up' || f.act === 'down')) {
    let other = el.querySelector(
      '[data-act="' + (f.act === 'up' ? 'down' : 'up') + '"][data-iid="' + cssq(f.iid) + '"]'
    );
    node = other && !other.disabled ? other : el.querySelector('[data-act="settings"][data-iid="' + cssq(f.iid) + '"]');
  }
  if (node && typeof node.focus === 'function') node.focus();
}

function cssq(s) {
  return String(s == null ? '' : s).replace(/["\\]/g, '\\$&');
}

function updateNotes() {
  let el = panelEl();
  if (!el) return;
  stack.items.forEach(function (item) {
    let node = el.querySelector('[data-note="' + cssq(item.iid) + '"]');
    if (!node) return;
    let note = noteFor(item);
    node.textContent = note ? note.text : '';
    node.classList.toggle('warn', !!(note && note.warn));
  });
  ui.lastHtml = panelHtml(view());
}

function highlight(iid) {
  ui.highlight = iid;
  if (ui.highlightTimer) clearTimeout(ui.highlightTimer);
  ui.highlightTimer = setTimeout(function () {
    ui.highlight = null;
    ui.highlightTimer = null;
    drawPanel();
  }, 1200);
}

// ===================== actions =====================
function fullToast(suffix) {
  showToast('⚠ Не больше ' + MAX_ITEMS + ' слоёв поверх — уберите один' + (suffix || ''), 'warning');
}

function addSource(source, label) {
  let p = parseSource(source);
  if (!p) return null;
  let op;
  if (p.kind === 'overlay') {
    let r = resolveSource(source);
    op = Math.round(r.opacity / 0.05) * 0.05;
  }
  let res = add(stack, { source: source, label: label, opacity: op });
  if (res.status === 'full') {
    fullToast();
    return null;
  }
  if (res.status === 'existed') {
    highlight(res.item.iid);
    drawPanel();
    return res.item;
  }
  if (res.status !== 'added') return null;
  ui.picker = false;
  highlight(res.item.iid);
  commit(res.stack);
  return res.item;
}

function selectBase(name) {
  if (!name || name === currentBaseLayerName) return;
  if (name.indexOf('custom:') === 0) setCustomLayerByName(name.slice(7));
  else setLayer(name, null, { quiet: true });
}

function applyPreset(id) {
  let p = presets.find(function (x) {
    return x.id === id;
  });
  if (!p) return false;
  previousSet = { baseLayer: currentBaseLayerName, stack: clone(stack) };
  applyingSet = true;
  try {
    if (p.baseLayer && p.baseLayer !== currentBaseLayerName) selectBase(p.baseLayer);
    commit(p.stack);
  } finally {
    applyingSet = false;
  }
  showToast('Набор «' + p.name + '» применён');
  return true;
}

function backToPrevious() {
  if (!previousSet) return;
  let prev = previousSet;
  if (prev.baseLayer && prev.baseLayer !== currentBaseLayerName) selectBase(prev.baseLayer);
  previousSet = null;
  commit(prev.stack);
}

function savePresetAction() {
  return promptText('Название набора (основа и слои поверх):', '', 'Сохранить набор').then(function (name) {
    let n = String(name == null ? '' : name).trim();
    if (!n) return;
    presets = savePreset(presets, n, currentBaseLayerName, stack);
    writeJson(OVD_STORAGE_KEYS.mapStackPresets, presets);
    let saved = presets.find(function (x) {
      return x.name.toLowerCase() === n.slice(0, 80).toLowerCase();
    });
    if (saved) ui.preset = saved.id;
    showToast('✓ Набор «' + n.slice(0, 80) + '» сохранён');
    drawPanel();
  });
}

function deletePresetAction(id) {
  let p = presets.find(function (x) {
    return x.id === id;
  });
  if (!p) return Promise.resolve();
  return confirmDanger('Удалить набор «' + p.name + '»?', 'Удалить').then(function (ok) {
    if (!ok) return;
    presets = deletePreset(presets, id);
    writeJson(OVD_STORAGE_KEYS.mapStackPresets, presets);
    if (ui.preset === id) ui.preset = presets.length ? presets[0].id : '';
    drawPanel();
  });
}

function currentPresetId() {
  let el = panelEl();
  let sel = el && el.querySelector('[data-preset-select]');
  return (sel && sel.value) || ui.preset || (presets[0] && presets[0].id) || '';
}

function onClick(ev) {
  let btn = ev.target && ev.target.closest ? ev.target.closest('[data-act]') : null;
  if (!btn || btn.disabled) return;
  let act = btn.dataset.act;
  let iid = btn.dataset.iid;
  let item = iid ? findItem(iid) : null;
  switch (act) {
    case 'toggle':
      if (item) commit(update(stack, iid, { enabled: !item.enabled }));
      break;
    case 'up':
      commit(moveBy(stack, iid, 1));
      break;
    case 'down':
      commit(moveBy(stack, iid, -1));
      break;
    case 'remove':
      delete ui.open[iid];
      commit(remove(stack, iid));
      break;
    case 'settings':
      ui.open[iid] = !ui.open[iid];
      drawPanel();
      break;
    case 'base-settings':
      ui.open.base = !ui.open.base;
      drawPanel();
      break;
    case 'reset':
      commit(resetAdjust(stack, iid));
      break;
    case 'mode':
      commit(update(stack, iid, { mode: btn.dataset.mode }));
      break;
    case 'add-open':
      ui.picker = !ui.picker;
      drawPanel();
      break;
    case 'add-cancel':
      ui.picker = false;
      drawPanel();
      break;
    case 'add-confirm': {
      let el = panelEl();
      let sel = el && el.querySelector('[data-picker]');
      let val = sel ? sel.value : '';
      if (!val) break;
      let groups = listSources();
      let label = val;
      groups.forEach(function (g) {
        g.sources.forEach(function (s) {
          if (s.source === val) label = s.label;
        });
      });
      let p = parseSource(val);
      addSource(val, p && (p.kind === 'map' || p.kind === 'overlay' || p.kind === 'custom') ? p.id : label);
      break;
    }
    case 'preset-apply':
      applyPreset(currentPresetId());
      break;
    case 'preset-delete':
      deletePresetAction(currentPresetId());
      break;
    case 'preset-save':
      savePresetAction();
      break;
    case 'preset-back':
      backToPrevious();
      break;
    default:
      break;
  }
}

function onInput(ev) {
  let t = ev.target;
  if (!t || !t.dataset || !t.dataset.range) return;
  let kind = t.dataset.range;
  let target = t.dataset.target;
  let v = Number(t.value) / 100;
  let m = map || null;
  if (kind === 'opacity') {
    stack = update(stack, target, { opacity: v });
    let item = findItem(target);
    if (item && m && render[target]) applyLook(m, item, render[target], resolveSource(item.source));
    setVal('opacity-' + target, Math.round(v * 100) + '%');
    syncOverlayControls();
  } else {
    let patch = {};
    patch[kind] = v;
    stack = setAdjust(stack, target, patch);
    if (m) {
      if (target === 'base') applyBaseLook(m);
      else {
        let it = findItem(target);
        if (it && render[target]) applyLook(m, it, render[target], resolveSource(it.source));
      }
    }
    setVal(kind + '-' + target, adjustLabel(v));
  }
  storeStack();
  scheduleSessionSave();
  ui.lastHtml = panelHtml(view());
}

function setVal(key, text) {
  let el = panelEl();
  let node = el && el.querySelector('[data-val="' + cssq(key) + '"]');
  if (node) node.textContent = text;
}

function onChange(ev) {
  let t = ev.target;
  if (!t || !t.dataset) return;
  if (t.dataset.poi) {
    commit(update(stack, t.dataset.poi, { poi: !!t.checked }));
  } else if (t.dataset.presetSelect) {
    ui.preset = t.value;
  } else if (t.dataset.picker) {
    ui.pickerValue = t.value;
  } else if (t.dataset.range) {
    ui.lastHtml = '';
    drawPanel();
  }
}

// Drag of a row by its handle (pointer events; the window takes file drops).
function onPointerDown(ev) {
  let h = ev.target && ev.target.closest ? ev.target.closest('[data-drag]') : null;
  if (!h || ev.button !== 0) return;
  let el = panelEl();
  let iid = h.dataset.drag;
  let rows = Array.prototype.slice.call(el.querySelectorAll('.ovst-row'));
  let rowEl = h.closest('.ovst-row');
  if (!rowEl) return;
  ev.preventDefault();
  try {
    h.setPointerCapture(ev.pointerId);
    // eslint-disable-next-line page/no-silent-catch -- a pointer that is no longer down cannot be captured; the drag goes on without
  } catch (_) {}
  let targetIndex = null;
  rowEl.classList.add('ovst-dragging');
  function clear() {
    rows.forEach(function (r) {
      r.classList.remove('ovst-drop-before', 'ovst-drop-after');
    });
  }
  function move(e) {
    clear();
    // Rows are shown top item first: screen position k is index n-1-k.
    let n = rows.length;
    let k = n;
    for (let i = 0; i < n; i++) {
      let r = rows[i].getBoundingClientRect();
      if (e.clientY < r.top + r.height / 2) {
        k = i;
        break;
      }
    }
    let from = n - 1 - rows.indexOf(rowEl);
    let pos = k > rows.indexOf(rowEl) ? k - 1 : k;
    targetIndex = n - 1 - Math.max(0, Math.min(n - 1, pos));
    if (k < n) rows[k].classList.add('ovst-drop-before');
    else rows[n - 1].classList.add('ovst-drop-after');
    if (targetIndex === from) targetIndex = null;
  }
  function up() {
    h.removeEventListener('pointermove', move);
    h.removeEventListener('pointerup', up);
    h.removeEventListener('pointercancel', cancel);
    clear();
    rowEl.classList.remove('ovst-dragging');
    if (targetIndex !== null) commit(moveTo(stack, iid, targetIndex));
  }
  function cancel() {
    targetIndex = null;
    up();
  }
  h.addEventListener('pointermove', move);
  h.addEventListener('pointerup', up);
  h.addEventListener('pointercancel', cancel);
}

let panelBound = false;
function bindPanel() {
  let el = panelEl();
  if (!el || panelBound) return;
  panelBound = true;
  el.addEventListener('click', onClick);
  el.addEventListener('input', onInput);
  el.addEventListener('change', onChange);
  el.addEventListener('pointerdown', onPointerDown);
}

// ===================== overlay controls =====================
function syncOverlayControls() {
  if (!window.document) return;
  let list = window.document.getElementById('overlay-layer-list');
  if (!list) return;
  let bySource = {};
  stack.items.forEach(function (it) {
    bySource[it.source] = it;
  });
  list.querySelectorAll('input[type=checkbox][data-overlay]').forEach(function (cb) {
    let it = bySource['overlay:' + cb.dataset.overlay];
    cb.checked = !!it;
    if (!it) return;
    let row = cb.closest('.overlay-row');
    let rng = row && row.querySelector('input[type=range]');
    let pct = row && row.querySelector('.overlay-pct');
    let v = Math.round(it.opacity * 100);
    if (rng) rng.value = String(v);
    if (pct) pct.textContent = v + '%';
  });
}

function setOverlay(label, on, opacity) {
  let source = 'overlay:' + label;
  let existing = stack.items.find(function (it) {
    return it.source === source;
  });
  if (!on) {
    if (existing) commit(remove(stack, existing.iid));
    return false;
  }
  if (existing) return true;
  let r = resolveSource(source);
  let res = add(stack, {
    source: source,
    label: label,
    opacity: opacity !== undefined && isFinite(opacity) ? opacity : r.opacity,
  });
  if (res.status === 'full') {
    fullToast(' в «Слои поверх»');
    return false;
  }
  if (res.status !== 'added') return false;
  highlight(res.item.iid);
  commit(res.stack);
  return true;
}

function setOverlayOpacity(label, opacity) {
  let it = stack.items.find(function (x) {
    return x.source === 'overlay:' + label;
  });
  if (!it) return;
  stack = update(stack, it.iid, { opacity: opacity });
  let m = map || null;
  let cur = findItem(it.iid);
  if (m && render[it.iid]) applyLook(m, cur, render[it.iid], resolveSource(cur.source));
  storeStack();
  scheduleSessionSave();
  drawPanel();
}

// ===================== public =====================
function init() {
  if (inited) return;
  inited = true;
  stack = normalizeStack(readJson(OVD_STORAGE_KEYS.mapStack, null));
  presets = normalizePresets(readJson(OVD_STORAGE_KEYS.mapStackPresets, []));
  bindPanel();
  apply();
  syncOverlayControls();
}

function restore(s) {
  init();
  if (!s || typeof s !== 'object') return;
  previousSet = null;
  stack = normalizeStack(s);
  storeStack();
  apply();
  syncOverlayControls();
}

function refresh() {
  if (!inited) return;
  bindPanel();
  apply();
  syncOverlayControls();
}

export const OvLayers = {
  init: init,
  restore: restore,
  refresh: refresh,
  serialize: function () {
    return clone(stack);
  },
  getStack: function () {
    return clone(stack);
  },
  setStack: function (s) {
    commit(s);
  },
  getPresets: function () {
    return clone(presets);
  },
  applyPreset: applyPreset,
  addSource: addSource,
  setOverlay: setOverlay,
  setOverlayOpacity: setOverlayOpacity,
  syncOverlayControls: syncOverlayControls,
  listSources: listSources,
  resolveSource: resolveSource,
  Model: Model,
  _render: render,
};
window.OvLayers = OvLayers;
