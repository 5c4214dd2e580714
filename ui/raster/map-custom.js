/* The user's own maps ("Мои карты"): URL templates kept in local storage. */

import {
  attachCustomMaps,
  cssEscapeAttr,
  currentBaseLayer,
  currentBaseLayerName,
  ovEsc,
  ovIconHtml,
  setCurrentBaseLayer,
  setCurrentBaseLayerName,
  switchCRS,
  updateBaseLayerStatusText,
} from './map-layers.js';
import { map } from './map-view.js';
import { deactivateActiveOfflineMapsForOnlineBase } from './offline-library.js';
import { isYandexName } from './tiles-sources.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { closeModal } from '../shell/windows.js';
import { ovdStoreSetting } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// OvLayers and OvLayerOrder are classic scripts of the head, published on the window before any module runs.
const CUSTOM_LAYERS_KEY = OVD_STORAGE_KEYS.customLayers;
export let customLayers = [];

function normalizeCustomLayer(c) {
  if (!c || typeof c !== 'object') return null;
  let name = typeof c.name === 'string' ? c.name.trim() : '';
  let url = typeof c.url === 'string' ? c.url.trim() : '';
  if (!name || !url) return null;
  let mz = parseInt(c.maxZoom, 10);
  return {
    name: name,
    url: url,
    maxZoom: isFinite(mz) ? Math.max(1, Math.min(22, mz)) : 18,
    tms: c.tms === true,
    subdomains: typeof c.subdomains === 'string' && c.subdomains.trim() ? c.subdomains.trim() : 'abc',
    id: c.id != null && c.id !== '' ? c.id : Date.now(),
  };
}

export function loadCustomLayers() {
  let list = [];
  try {
    let raw = JSON.parse(localStorage.getItem(CUSTOM_LAYERS_KEY) || '[]');
    if (Array.isArray(raw)) list = raw;
  } catch (_) {
    list = [];
  }
  customLayers = list.map(normalizeCustomLayer).filter(Boolean);
  return customLayers;
}

function saveCustomLayers() {
  ovdStoreSetting(CUSTOM_LAYERS_KEY, JSON.stringify(customLayers));
}

function hasTilePlaceholders(url) {
  return url.indexOf('{z}') >= 0 && url.indexOf('{x}') >= 0 && url.indexOf('{y}') >= 0;
}

// Checks the form values; gives the new map or the refusal text.
function validateCustomLayer(name, url, maxZoom, tms, subdomains) {
  let n = String(name || '').trim();
  let u = String(url || '').trim();
  if (!n || !u) return { error: '⚠ Укажите название и URL' };
  if (!hasTilePlaceholders(u)) return { error: '⚠ URL должен содержать {x}, {y}, {z}' };
  let mz = parseInt(maxZoom, 10);
  let s = String(subdomains || '').trim();
  return {
    layer: {
      name: n,
      url: u,
      maxZoom: isFinite(mz) ? Math.max(1, Math.min(22, mz)) : 18,
      tms: !!tms,
      subdomains: s || 'abc',
      id: Date.now(),
    },
  };
}

function showAddCustomLayer() {
  let f = document.getElementById('custom-layer-form');
  if (f) f.style.display = '';
}

function hideAddCustomLayer() {
  let f = document.getElementById('custom-layer-form');
  if (f) f.style.display = 'none';
}

function fieldValue(id) {
  let el = document.getElementById(id);
  return el ? el.value : '';
}

export function addCustomLayer() {
  let r = validateCustomLayer(
    fieldValue('custom-layer-name'),
    fieldValue('custom-layer-url'),
    fieldValue('custom-layer-maxzoom'),
    fieldValue('custom-layer-tms') === 'true',
    fieldValue('custom-layer-subdomains')
  );
  if (r.error) {
    showToast(r.error);
    return;
  }
  customLayers.push(r.layer);
  saveCustomLayers();
  renderCustomLayers();
  hideAddCustomLayer();
  ['custom-layer-name', 'custom-layer-url'].forEach(function (id) {
    let el = document.getElementById(id);
    if (el) el.value = '';
  });
  showToast('✓ Карта добавлена: ' + r.layer.name);
}

function deleteCustomLayer(id) {
  customLayers = customLayers.filter(function (c) {
    return String(c.id) !== String(id);
  });
  saveCustomLayers();
  renderCustomLayers();
  showToast('Карта удалена');
}

export function renderCustomLayers() {
  if (OvLayerOrder.whenIdle(renderCustomLayers)) return;
  let title = document.querySelector('#modal-layers [data-sec="custom"]');
  if (title) title.classList.toggle('custom-layers-empty', !customLayers.length);
  let box = document.getElementById('custom-layers-list');
  if (!box) return;
  let rows = customLayers.map(function (c) {
    return { id: String(c.id), layer: c };
  });
  rows = OvLayerOrder.apply('custom', rows);
  let active = String(currentBaseLayerName).indexOf('custom:') === 0 ? currentBaseLayerName.slice(7) : null;
  box.innerHTML = rows
    .map(function (r) {
      let c = r.layer;
      return (
        '<div class="base-layer custom-layer' +
        (active === c.name ? ' active' : '') +
        '" data-layer="custom:' +
        ovEsc(c.name) +
        '" data-order-key="' +
        ovEsc(r.id) +
        '" data-custom-id="' +
        ovEsc(r.id) +
        '">' +
        '<span class="base-layer-icon">' +
        ovIconHtml('map') +
        '</span>' +
        '<span class="base-layer-name">' +
        ovEsc(c.name) +
        '</span>' +
        '<span class="custom-layer-meta">' +
        (c.tms ? 'TMS' : 'XYZ') +
        ' z' +
        ovEsc(c.maxZoom) +
        '</span>' +
        '<button type="button" class="custom-layer-del" data-custom-del="' +
        ovEsc(r.id) +
        '" title="Удалить карту">' +
        ovIconHtml('delete') +
        '</button></div>'
      );
    })
    .join('');
  if (!box._ovdBound) {
    box._ovdBound = true;
    box.addEventListener('click', function (ev) {
      let del = ev.target.closest('[data-custom-del]');
      if (del && box.contains(del)) {
        ev.stopPropagation();
        deleteCustomLayer(del.dataset.customDel);
        return;
      }
      let row = ev.target.closest('[data-custom-id]');
      if (row && box.contains(row)) setCustomLayer(row.dataset.customId, row);
    });
  }
  OvLayerOrder.bind(box, 'custom', renderCustomLayers);
  OvLayerOrder.appendReset(box, 'custom');
}

export function setCustomLayer(id, element, opts) {
  let o = opts || {};
  let c = customLayers.find(function (x) {
    return String(x.id) === String(id);
  });
  if (!c) return;
  deactivateActiveOfflineMapsForOnlineBase();
  let layer = L.tileLayer(c.url, { maxZoom: c.maxZoom, tms: !!c.tms, subdomains: c.subdomains || 'abc' });
  const base = currentBaseLayer();
  if (base && map.hasLayer(base)) map.removeLayer(base);
  if (isYandexName(currentBaseLayerName)) OvLayers.refresh();
  switchCRS(false);
  setCurrentBaseLayer(layer);
  setCurrentBaseLayerName('custom:' + c.name);
  layer.addTo(map);
  updateBaseLayerStatusText();
  let rows = document.querySelectorAll('#modal-layers .base-layer');
  let target =
    element || document.querySelector('#custom-layers-list [data-custom-id="' + cssEscapeAttr(String(c.id)) + '"]');
  rows.forEach(function (r) {
    r.classList.toggle('active', r === target);
  });
  if (!o.quiet) {
    closeModal('modal-layers');
    showToast('Карта: ' + c.name);
  }
  OvLayers.refresh();
}

// A Locus map description (.xml): name, url with {$x}-style placeholders,
// highest zoom and TMS flag. Gives the map or the refusal text.
function parseLocusXml(text, fileName) {
  let doc;
  try {
    doc = new DOMParser().parseFromString(String(text || ''), 'application/xml');
  } catch (e) {
    return { error: '⚠ Ошибка разбора XML: ' + (e && e.message ? e.message : e) };
  }
  let perr = doc.getElementsByTagName('parsererror')[0];
  if (perr)
    return {
      error:
        '⚠ Ошибка разбора XML: ' +
        String(perr.textContent || '')
          .trim()
          .split('\n')[0],
    };
  function first(tag) {
    let el = doc.getElementsByTagName(tag)[0];
    return el ? String(el.textContent || '').trim() : '';
  }
  let name = first('name') || String(fileName || '').replace(/\.[^.]*$/, '');
  let url = first('url')
    .replace(/\{\$z\}/g, '{z}')
    .replace(/\{\$x\}/g, '{x}')
    .replace(/\{\$y\}/g, '{y}')
    .replace(/\{\$zoom\}/g, '{z}');
  let mzText = first('maxZoom') || first('max_zoom');
  let mz = parseInt(mzText, 10);
  let tms = first('tms').toLowerCase() === 'true';
  if (!url || !hasTilePlaceholders(url)) return { error: '⚠ URL в XML не содержит {x}, {y}, {z}' };
  return {
    layer: {
      name: name,
      url: url,
      maxZoom: isFinite(mz) ? Math.max(1, Math.min(22, mz)) : 18,
      tms: tms,
      subdomains: 'abc',
      id: Date.now(),
    },
  };
}

export function importLocusXml(text, fileName) {
  let r = parseLocusXml(text, fileName);
  if (r.error) {
    showToast(r.error);
    return false;
  }
  customLayers.push(r.layer);
  saveCustomLayers();
  renderCustomLayers();
  hideAddCustomLayer();
  showToast('✓ Импортирована карта: ' + r.layer.name);
  return true;
}

function pickLocusXmlFile() {
  let inp = document.createElement('input');
  inp.type = 'file';
  inp.accept = '.xml,.XML';
  inp.onchange = function () {
    let f = inp.files && inp.files[0];
    if (!f) return;
    f.text().then(
      function (t) {
        importLocusXml(t, f.name);
      },
      function (e) {
        showToast('⚠ Ошибка разбора XML: ' + (e && e.message ? e.message : e));
      }
    );
  };
  inp.click();
}

export function initMapCustom() {
  attachCustomMaps({
    restore(name, element, opts) {
      const cm = customLayers.find((c) => c.name === name);
      if (cm) setCustomLayer(cm.id, element, opts);
    },
  });
  publish({ setCustomLayer });
  publishBinding('customLayers', () => customLayers);
  registerActions({ addCustomLayer, hideAddCustomLayer, pickLocusXmlFile, showAddCustomLayer });
}
