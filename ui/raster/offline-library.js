/* The offline raster library: map files of the work folder's "maps" folder
 * and linked files, their cards, switching them on as the base, the vector
 * or online map kept under them, and their coverage outlines.
 */

import { attachOfflineMaps, cssEscapeAttr, currentBaseLayer, currentBaseLayerName, isVectorBaseName, ovEsc, ovIconHtml, stripOfflineExtension, switchCRS, updateBaseLayerStatusText } from './map-layers.js';
import { currentCRS, map } from './map-view.js';
import { tileReplyBytes } from './tiles-cache.js';
import { isYandexName } from './tiles-sources.js';
import { appInvoke, isAppRuntime, nativeHost } from '../shell/bridge.js';
import { ovdConfirmDanger } from '../shell/dialogs.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { fileSizeText } from '../shell/ru-format.js';
import { onModalOpen, switchTab } from '../shell/windows.js';
import { callFeature, feature, hasFeature } from '../shell/features.js';
import { ovdStorageSet } from '../shell/helpers.js';
import {
  OFFLINE_MAP_EXTENSIONS, isOfflineMapFileName, normalizeOfflinePath, offlineBaseName, offlineDirName, offlineEntryName, offlineExt,
  offlineFitZoom, offlineLibrarySources, offlinePathsInSwitchOrder, readLinkedOfflineMaps, safeOfflineFileName,
  sessionOfflinePaths, uniqueOfflineName, withLinkedOfflineMap, withoutLinkedOfflineMap, writeLinkedOfflineMaps,
} from './offline-library-model.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// OvLayers and OvLayerOrder are classic scripts of the head, published on the window before any module runs.
const OFFLINE_EMPTY_TILE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

let offlineMaps = {};
// The table of offline maps by path, as it is now.
export function offlineMapTable() {
  return offlineMaps;
}
export let offlineBaseModeActive = false;
export let offlineVectorUnderlay = null; // {id, layer}
const offlineUnderlayFailed = new Set();
const offlineOutlines = new Map(); // path -> layer group, or 'loading'
let offlinePendingSessionPaths = [];
let offlineSessionRestored = false;
let offlineActivationSeq = 0;

// ---- host access ----

function offHost() {
  return nativeHost();
}

function offWorkDir() {
  const dir = callFeature('session', 'appDataPath');
  return dir ? String(dir) : '';
}

function offlineMapsDir() {
  let w = offWorkDir();
  return w ? normalizeOfflinePath(w) + '/maps' : '';
}

async function offExists(path) {
  let h = offHost();
  try {
    return !!(h && h.fs && (await h.fs.exists(path)));
  } catch (_) { // eslint-disable-line page/no-silent-catch -- a path the host cannot check is taken as missing
    return false;
  }
}

async function ensureOfflineMapsDir() {
  let h = offHost();
  if (!h || !isAppRuntime()) throw new Error('Импорт карт доступен только в приложении');
  if (!offWorkDir()) await callFeature('session', 'initWorkingDirectory');
  let dir = offlineMapsDir();
  if (!dir) throw new Error('Рабочая папка недоступна');
  if (!(await offExists(dir))) await h.fs.mkdir(dir, { recursive: true });
  return dir;
}

async function buildUniqueOfflineMapPath(sourceName) {
  let dir = await ensureOfflineMapsDir();
  let name = await uniqueOfflineName(safeOfflineFileName(sourceName), function (n) {
    return offExists(dir + '/' + n);
  });
  return { fileName: name, path: dir + '/' + name };
}

// ---- scanning and cards ----

function isOfflineMapActive(entry) {
  return !!(entry && entry.layer && map.hasLayer(entry.layer));
}

export function getActiveOfflineMapEntries() {
  return Object.keys(offlineMaps).map(function (k) {
    return offlineMaps[k];
  }).filter(isOfflineMapActive);
}

export function hasActiveOfflineMaps() {
  return getActiveOfflineMapEntries().length > 0;
}

function offlineCardHtml(e, sizeText) {
  let key = ovEsc(e._path);
  let meta = e.missing ? 'файл не найден' : sizeText + ' · ' + (e.external ? 'внешний файл' : 'папка приложения');
  let on = isOfflineMapActive(e);
  return '<div class="offline-card' + (on ? ' active' : '') + (e.missing ? ' missing' : '') + '" data-offline-key="' + key + '">' +
    '<span class="offline-card-icon">' + ovIconHtml('map') + '</span>' +
    '<div class="offline-card-body"><div class="offline-card-name" title="' + ovEsc(offlineEntryName(e)) + '">' + ovEsc(offlineEntryName(e)) + '</div>' +
    '<div class="offline-card-meta">' + ovEsc(meta) + '</div></div>' +
    '<button type="button" class="offline-toggle' + (on ? ' on' : '') + '" data-offline-toggle="' + key + '"' + (e.missing ? ' disabled' : '') + '>' +
    (on ? '✓ Вкл' : 'Выкл') + '</button>' +
    '<button type="button" class="offline-delete" data-offline-delete="' + key + '" title="Удалить карту">' + ovIconHtml('delete') + '</button></div>';
}

function bindOfflineList(list) {
  if (!list || list._ovdBound) return;
  list._ovdBound = true;
  list.addEventListener('click', function (ev) {
    let t = ev.target.closest('[data-offline-toggle]');
    if (t && list.contains(t)) {
      toggleOfflineMap(t.dataset.offlineToggle, t);
      return;
    }
    let d = ev.target.closest('[data-offline-delete]');
    if (d && list.contains(d)) deleteOfflineMap(d.dataset.offlineDelete);
  });
}

function showOfflineEmpty(on) {
  let el = document.getElementById('offline-empty');
  if (el) el.style.display = on ? '' : 'none';
}

export async function scanOfflineMaps() {
  let h = offHost();
  if (!h || !h.fs || !offWorkDir()) {
    showToast('Рабочая папка недоступна');
    return;
  }
  let list = document.getElementById('offline-map-list');
  try {
    if (list) list.innerHTML = '';
    let dir = offlineMapsDir();
    let entries = [];
    try {
      entries = (await h.fs.readDir(dir)) || [];
    } catch (_) {
      entries = [];
    }
    let sources = offlineLibrarySources(dir, entries, readLinkedOfflineMaps());
    let known = {};
    sources.forEach(function (s) {
      known[s.path] = true;
    });
    let prev = offlineMaps;
    Object.keys(prev).forEach(function (k) {
      if (known[k]) return;
      if (prev[k].layer && map.hasLayer(prev[k].layer)) map.removeLayer(prev[k].layer);
      delete prev[k];
    });
    // Maps still listed keep their layers while the list is rebuilt.
    updateOnlineBaseForOfflineState();
    offlineMaps = {};
    if (!sources.length) {
      showOfflineEmpty(true);
      updateOfflineLayersList();
      updateOnlineBaseForOfflineState();
      restoreOfflineMapsFromState();
      return;
    }
    showOfflineEmpty(false);
    let html = [];
    for (let i = 0; i < sources.length; i++) {
      let s = sources[i];
      let e = Object.assign({}, prev[s.path] || {});
      e.name = s.name;
      e._path = s.path;
      e.external = s.external;
      e.missing = !(await offExists(s.path));
      e.active = isOfflineMapActive(e);
      if (e.layer === undefined) e.layer = null;
      offlineMaps[s.path] = e;
      let sizeText = '?';
      if (!e.missing) {
        try {
          let st = await h.fs.stat(s.path);
          let size = st && typeof st === 'object' ? st.size : st;
          if (isFinite(size)) sizeText = fileSizeText(size);
        } catch (_) {
          sizeText = '?';
        }
      }
      html.push(offlineCardHtml(e, sizeText));
    }
    if (list) {
      list.innerHTML = html.join('');
      bindOfflineList(list);
    }
    updateOfflineLayersList();
    updateOnlineBaseForOfflineState();
    restoreOfflineMapsFromState();
  } catch (e) {
    console.warn('scanOfflineMaps error:', e);
    showOfflineEmpty(true);
  }
}

function updateOfflineMapCardState(key) {
  let e = offlineMaps[key];
  let list = document.getElementById('offline-map-list');
  if (!e || !list) return;
  let card = list.querySelector('[data-offline-key="' + cssEscapeAttr(key) + '"]');
  if (!card) return;
  let on = isOfflineMapActive(e);
  card.classList.toggle('active', on);
  let btn = card.querySelector('[data-offline-toggle]');
  if (btn) {
    btn.classList.toggle('on', on);
    btn.textContent = on ? '✓ Вкл' : 'Выкл';
    btn.disabled = !!e.missing || !!e._loading;
  }
}

// ---- the tile layer of a file ----
let OfflineTileLayer;

function createOfflineTileLayer(entry, info, opts) {
  let o = opts || {};
  let lo = info && isFinite(info.minZoom) ? Number(info.minZoom) : 0;
  let hi = info && isFinite(info.maxZoom) ? Number(info.maxZoom) : 18;
  return new OfflineTileLayer('', {
    pane: o.pane || 'offlineTiles',
    opacity: o.opacity !== undefined ? o.opacity : 1,
    minZoom: lo,
    minNativeZoom: lo,
    maxNativeZoom: hi,
    maxZoom: 22,
    tms: false,
    errorTileUrl: '',
    _offlinePath: entry._path,
    _offlineMime: (info && info.mime) || 'image/png'
  });
}

export async function makeOfflineStackLayer(path, opts) {
  let key = normalizeOfflinePath(path);
  let e = offlineMaps[key];
  if (!e || e.missing) throw new Error('нет файла');
  if (!isAppRuntime()) throw new Error('только в приложении');
  if (!e.info) e.info = await appInvoke('inspect_offline_map', { path: key });
  return createOfflineTileLayer(e, e.info, opts);
}

// ---- switching on and off ----

async function toggleOfflineMap(key, button, opts) {
  let o = opts || {};
  let e = offlineMaps[key];
  if (!e || e._loading) return;
  if (isOfflineMapActive(e)) {
    deactivateOfflineMap(key);
    showToast('Карта ' + offlineEntryName(e) + ' отключена');
    return;
  }
  if (!isAppRuntime()) {
    if (!o.quiet) showToast('Офлайн-карты доступны только в desktop-приложении');
    return;
  }
  e._loading = true;
  e._cancelActivation = false;
  if (button) button.disabled = true;
  if (!o.quiet) showToast('Загрузка карты...');
  try {
    let info = await appInvoke('inspect_offline_map', { path: key });
    if (e._cancelActivation || offlineMaps[key] !== e) {
      updateOfflineLayersList();
      return;
    }
    e.info = info;
    let lo = Math.min(Number(info.minZoom), Number(info.maxZoom));
    let hi = Math.max(Number(info.minZoom), Number(info.maxZoom));
    if (currentCRS !== 'EPSG3857') {
      OvLayers.refresh();
      switchCRS(false);
    }
    let layer = createOfflineTileLayer(e, { minZoom: lo, maxZoom: hi, mime: info.mime }, { pane: 'offlineTiles', opacity: e.opacity !== undefined ? e.opacity : 1 });
    layer._ovdSeq = ++offlineActivationSeq;
    e.layer = layer;
    layer.addTo(map);
    e.active = true;
    updateOfflineMapCardState(key);
    updateOnlineBaseForOfflineState();
    if (!o.quiet) {
      showToast('✅ Карта ' + offlineEntryName(e) + ' подключена (z' + lo + '-' + hi + ')');
      let b = info.bounds;
      if (Array.isArray(b) && b.length === 4 && b.every(isFinite) && b[0] > b[1] && b[2] > b[3]) {
        let bounds = L.latLngBounds([b[1], b[3]], [b[0], b[2]]).pad(0.04);
        map.fitBounds(bounds, { padding: [24, 24], maxZoom: offlineFitZoom({ maxZoom: hi }) });
      }
    }
    updateOfflineLayersList();
  } catch (err) {
    console.error('Офлайн-карта не открылась:', err);
    if (!o.quiet) showToast('Ошибка загрузки карты: ' + (err && err.message ? err.message : err));
  } finally {
    e._loading = false;
    e._cancelActivation = false;
    if (button) button.disabled = !!e.missing;
    updateOfflineMapCardState(key);
  }
}

function deactivateOfflineMap(key) {
  let e = offlineMaps[key];
  if (!e) return;
  if (e.layer && map.hasLayer(e.layer)) map.removeLayer(e.layer);
  e.layer = null;
  e.active = false;
  updateOfflineMapCardState(key);
  updateOfflineLayersList();
  updateOnlineBaseForOfflineState();
}

export function deactivateActiveOfflineMapsForOnlineBase() {
  let changed = false;
  Object.keys(offlineMaps).forEach(function (k) {
    let e = offlineMaps[k];
    if (e._loading) {
      e._cancelActivation = true;
      changed = true;
    }
    if (e.layer) {
      if (map.hasLayer(e.layer)) map.removeLayer(e.layer);
      changed = true;
    }
    e.layer = null;
    e.active = false;
    updateOfflineMapCardState(k);
  });
  setOfflineUnderlay(null);
  syncOfflineOutlines();
  if (changed) {
    offlineBaseModeActive = false;
    updateOfflineLayersList();
    updateBaseLayerStatusText();
  }
  return changed;
}

function offlineLastBoundsCenter() {
  let act = getActiveOfflineMapEntries();
  let last = act[act.length - 1];
  let b = last && last.info && last.info.bounds;
  if (!Array.isArray(b) || b.length !== 4 || !b.every(isFinite)) return null;
  return { lat: (b[0] + b[1]) / 2, lng: (b[2] + b[3]) / 2 };
}

export function updateOnlineBaseForOfflineState() {
  syncOfflineOutlines();
  let shown = hasActiveOfflineMaps();
  if (!shown) {
    setOfflineUnderlay(null);
    if (offlineBaseModeActive) {
      offlineBaseModeActive = false;
      switchCRS(isYandexName(currentBaseLayerName));
      if (currentBaseLayer && !map.hasLayer(currentBaseLayer)) currentBaseLayer.addTo(map);
    }
  } else {
    offlineBaseModeActive = true;
    let underlayId = null;
    let vm = feature('vectorMaps') || null;
    if (vm && typeof vm.underlayIdAt === 'function' && typeof vm.makeStackLayer === 'function' && !isVectorBaseName(currentBaseLayerName)) {
      let c = offlineLastBoundsCenter();
      if (c) {
        try {
          underlayId = vm.underlayIdAt(c.lat, c.lng) || null;
        } catch (_) {
          underlayId = null;
        }
      }
      if (underlayId && offlineUnderlayFailed.has(underlayId)) underlayId = null;
    }
    let keepOnline = !underlayId && !isYandexName(currentBaseLayerName);
    if (!keepOnline && currentBaseLayer && map.hasLayer(currentBaseLayer)) map.removeLayer(currentBaseLayer);
    if (currentCRS !== 'EPSG3857') {
      OvLayers.refresh();
      switchCRS(false);
    }
    if (keepOnline && currentBaseLayer && !map.hasLayer(currentBaseLayer)) currentBaseLayer.addTo(map);
    setOfflineUnderlay(underlayId);
  }
  updateBaseLayerStatusText();
  OvLayers.refresh();
}

function setOfflineUnderlay(id) {
  let cur = offlineVectorUnderlay;
  if ((cur ? cur.id : null) === (id || null)) return;
  if (cur && cur.layer && map.hasLayer(cur.layer)) map.removeLayer(cur.layer);
  offlineVectorUnderlay = null;
  if (!id) return;
  let vm = feature('vectorMaps') || null;
  if (!vm || typeof vm.makeStackLayer !== 'function') return;
  let rec = { id: id, layer: null };
  offlineVectorUnderlay = rec;
  let fail = function (msg) {
    console.warn('Подложка под офлайн-картой не открылась:', id, msg && msg.message ? msg.message : msg);
    offlineUnderlayFailed.add(id);
    if (offlineVectorUnderlay === rec) {
      if (rec.layer && map.hasLayer(rec.layer)) map.removeLayer(rec.layer);
      offlineVectorUnderlay = null;
      updateOnlineBaseForOfflineState();
    }
  };
  Promise.resolve()
    .then(function () {
      return vm.makeStackLayer(id, { pane: 'tilePane', mode: 'full', overview: true, onError: fail });
    })
    .then(function (layer) {
      if (offlineVectorUnderlay !== rec) return;
      if (!layer) {
        fail('нет слоя');
        return;
      }
      rec.layer = layer;
      layer.addTo(map);
    }, fail);
}

function syncOfflineOutlines() {
  let shown = {};
  getActiveOfflineMapEntries().forEach(function (e) {
    shown[e._path] = true;
  });
  Array.from(offlineOutlines.keys()).forEach(function (p) {
    if (shown[p]) return;
    let g = offlineOutlines.get(p);
    if (g && g !== 'loading' && map.hasLayer(g)) map.removeLayer(g);
    offlineOutlines.delete(p);
  });
  if (!isAppRuntime()) return;
  Object.keys(shown).forEach(function (p) {
    if (offlineOutlines.has(p)) return;
    offlineOutlines.set(p, 'loading');
    appInvoke('offline_map_outline', { path: p }).then(function (pieces) {
      if (offlineOutlines.get(p) !== 'loading') return;
      if (!Array.isArray(pieces) || !pieces.length) {
        offlineOutlines.delete(p);
        return;
      }
      let common = { pane: 'offlineOutline', interactive: false, lineCap: 'square' };
      let g = L.layerGroup([
        L.polyline(pieces, Object.assign({ color: '#ffffff', weight: 5, opacity: 0.85 }, common)),
        L.polyline(pieces, Object.assign({ color: '#e03131', weight: 2.5, opacity: 1 }, common))
      ]).addTo(map);
      offlineOutlines.set(p, g);
    }, function (err) {
      console.warn('Граница офлайн-карты не посчиталась:', p, err);
      if (offlineOutlines.get(p) === 'loading') offlineOutlines.delete(p);
    });
  });
}

// ---- session ----

export function queueOfflineMapsFromState(list) {
  if (offlineSessionRestored) return;
  offlinePendingSessionPaths = sessionOfflinePaths(list);
}

async function restoreOfflineMapsFromState() {
  if (offlineSessionRestored) return;
  offlineSessionRestored = true;
  let paths = offlinePendingSessionPaths.slice();
  for (let i = 0; i < paths.length; i++) {
    let key = normalizeOfflinePath(paths[i]);
    let e = offlineMaps[key];
    if (!e || e.missing || e._loading || isOfflineMapActive(e)) continue;
    try {
      let list = document.getElementById('offline-map-list');
      let btn = list ? list.querySelector('[data-offline-toggle="' + cssEscapeAttr(key) + '"]') : null;
      await toggleOfflineMap(key, btn, { quiet: true });
    } catch (err) {
      console.warn('Офлайн-карта сессии не включилась:', err);
    }
  }
  offlinePendingSessionPaths = [];
}

export function getOfflineMapPathsForState() {
  if (offlinePendingSessionPaths.length) return offlinePendingSessionPaths.slice();
  return offlinePathsInSwitchOrder(getActiveOfflineMapEntries());
}

// ---- deleting ----

async function deleteOfflineMap(key) {
  let e = offlineMaps[key];
  if (!e) return;
  let name = offlineEntryName(e);
  let ok = await (e.external
    ? ovdConfirmDanger('Убрать офлайн-карту «' + name + '» из списка? Файл на диске не будет удалён.', 'Убрать')
    : ovdConfirmDanger('Удалить офлайн-карту «' + name + '»?', 'Удалить'));
  if (!ok) return;
  if (e.layer && map.hasLayer(e.layer)) map.removeLayer(e.layer);
  e.layer = null;
  delete offlineMaps[key];
  updateOnlineBaseForOfflineState();
  if (e.external) {
    writeLinkedOfflineMaps(withoutLinkedOfflineMap(readLinkedOfflineMaps(), key));
    showToast('Карта ' + name + ' убрана из списка');
  } else {
    let h = offHost();
    if (h && h.fs && offWorkDir()) {
      try {
        await h.fs.remove(key);
        showToast('🗑 Карта ' + name + ' удалена');
      } catch (err) {
        showToast('Ошибка удаления: ' + (err && err.message ? err.message : err));
      }
    }
  }
  updateOfflineLayersList();
  scanOfflineMaps();
}

// ---- the section of the layers window ----

export function updateOfflineLayersList() {
  OvLayers.refresh();
  let sec = document.getElementById('offline-layers-section');
  let box = document.getElementById('offline-layers-list');
  let keys = Object.keys(offlineMaps);
  if (!sec || !box) return;
  if (!keys.length) {
    sec.style.display = 'none';
    box.innerHTML = '';
    return;
  }
  sec.style.display = '';
  box.innerHTML = keys.map(function (k) {
    let e = offlineMaps[k];
    let on = isOfflineMapActive(e);
    let op = Math.round((e.opacity !== undefined ? e.opacity : 1) * 100);
    return '<div class="offline-layer-row" title="' + ovEsc(k) + '">' +
      '<label><input type="checkbox" data-offline-check="' + ovEsc(k) + '"' + (on ? ' checked' : '') + (e.missing || e._loading ? ' disabled' : '') + '> ' +
      '<span>' + ovEsc(stripOfflineExtension(offlineEntryName(e)) + (e.missing ? ' (нет файла)' : '')) + '</span></label>' +
      '<input type="range" min="0" max="100" value="' + op + '" data-offline-opacity="' + ovEsc(k) + '"' + (e.layer ? '' : ' disabled') + '>' +
      '<span class="offline-layer-pct">' + op + '%</span></div>';
  }).join('');
  if (!box._ovdBound) {
    box._ovdBound = true;
    box.addEventListener('change', function (ev) {
      let cb = ev.target;
      if (!cb || cb.dataset.offlineCheck === undefined) return;
      let k = cb.dataset.offlineCheck;
      let e = offlineMaps[k];
      if (!e) return;
      if (cb.checked) {
        if (e.layer && !map.hasLayer(e.layer)) {
          e.layer.addTo(map);
          e.active = true;
          updateOfflineMapCardState(k);
          updateOnlineBaseForOfflineState();
          updateOfflineLayersList();
        } else {
          cb.disabled = true;
          toggleOfflineMap(k, null, {}).then(updateOfflineLayersList);
        }
      } else {
        deactivateOfflineMap(k);
      }
    });
    box.addEventListener('input', function (ev) {
      let r = ev.target;
      if (!r || r.dataset.offlineOpacity === undefined) return;
      let e = offlineMaps[r.dataset.offlineOpacity];
      if (!e) return;
      e.opacity = Number(r.value) / 100;
      if (e.layer) e.layer.setOpacity(e.opacity);
      let pct = r.parentNode.querySelector('.offline-layer-pct');
      if (pct) pct.textContent = Math.round(e.opacity * 100) + '%';
    });
  }
}

// ---- adding files ----

function offInApp() {
  return isAppRuntime() && !!offHost();
}

function offShowListTab() {
  let btn = document.getElementById('offline-tab-btn-list');
  if (btn) switchTab(btn, 'tab-offline-list');
}

function offRememberOpenDir(path) {
  // The folder is a convenience: one that cannot be kept is not.
  ovdStorageSet(OVD_STORAGE_KEYS.lastOpenDir, offlineDirName(path));
}

export async function registerOfflineMapPath(path, name, options) {
  let o = options || {};
  if (!offInApp()) {
    showToast('Подключение карт доступно только в desktop-приложении');
    return false;
  }
  let nm = name || offlineBaseName(path);
  if (!isOfflineMapFileName(nm) && !isOfflineMapFileName(path)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(nm || path));
    return false;
  }
  try {
    let p = normalizeOfflinePath(path);
    if (!p) return false;
    if (!(await offExists(p))) {
      showToast('Файл карты не найден');
      return false;
    }
    // A vector map would only be refused when switched on: it is told at once.
    let refusal = await vectorMapRefusal(p);
    if (refusal) {
      showToast(refusal);
      return false;
    }
    let dir = offlineMapsDir();
    if (dir && offlineDirName(p) === dir) {
      await scanOfflineMaps();
      if (!o.silent) showToast('✓ Карта найдена в папке приложения: ' + nm);
      return true;
    }
    writeLinkedOfflineMaps(withLinkedOfflineMap(readLinkedOfflineMaps(), p, nm, new Date().toISOString()));
    offRememberOpenDir(p);
    if (!o.silent) showToast('✓ Карта подключена: ' + nm);
    await scanOfflineMaps();
    if (o.switchTab !== false) offShowListTab();
    return true;
  } catch (err) {
    console.warn('Подключение карты не удалось:', err);
    showToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

// The native side's refusal of a vector MBTiles (src/raster/messages.hpp).
const VECTOR_MBTILES_REFUSAL = 'Векторные MBTiles пока не поддерживаются';
// How long linking waits for the file's description: a file that takes
// longer is linked as before and tells its trouble when switched on.
const VECTOR_CHECK_MS = 5000;

// The text for a vector MBTiles given to the raster library: the program
// shows such a file as a vector map from its vector-maps folder.
export function vectorMapRefusalText(vectorFolder) {
  return '⚠ Это векторная карта MBTiles: в библиотеке растровых карт её не показать. ' +
    'Чтобы открыть её как векторную, положите файл в папку ' + (vectorFolder || 'Документы/Orvanta/maps/vector') +
    ' под именем из латинских букв, цифр, «-» и «_» (например, region.mbtiles): ' +
    'карта появится в окне «Orvanta Maps по областям».';
}

async function vectorMapRefusal(path) {
  if (!/\.mbtiles$/i.test(path)) return null;
  let answer = await Promise.race([
    appInvoke('inspect_offline_map', { path: path }).then(() => null, (e) => String((e && e.message) || e)),
    new Promise((r) => setTimeout(() => r(null), VECTOR_CHECK_MS)),
  ]);
  if (!answer || answer.indexOf(VECTOR_MBTILES_REFUSAL) < 0) return null;
  let folder = null;
  try {
    let h = offHost();
    let docs = h && h.path && typeof h.path.documentDir === 'function' ? await h.path.documentDir() : null;
    if (docs) folder = String(docs).replace(/\/+$/, '') + '/Orvanta/maps/vector';
  } catch (_) {
    folder = null;
  }
  return vectorMapRefusalText(folder);
}

async function chooseOfflineMapPaths() {
  if (!offInApp()) {
    showToast('Выбор файлов карт доступен только в desktop-приложении');
    return [];
  }
  await ensureOfflineMapsDir();
  let h = offHost();
  let def = await callFeature('files', 'dialogDir', 'open', 'mbtiles');
  let sel = await h.dialog.open({ multiple: true, directory: false, defaultPath: def || undefined, filters: [{ name: 'Офлайн-карты', extensions: OFFLINE_MAP_EXTENSIONS.slice() }] });
  let list = sel == null ? [] : Array.isArray(sel) ? sel : [sel];
  list = list.map(String);
  if (list.length && hasFeature('files')) {
    Promise.resolve(callFeature('files', 'rememberDir', 'open', 'mbtiles', list[0])).catch((e) => console.warn('The folder is not remembered:', e));
  }
  return list;
}

// Links maps where they lie and shows the list once for all of them.
async function linkOfflineMapPaths(paths) {
  let ok = 0;
  for (let i = 0; i < paths.length; i++) {
    if (await registerOfflineMapPath(paths[i], offlineBaseName(paths[i]), { switchTab: false })) ok++;
  }
  if (ok === 1) offShowListTab();
  else if (ok > 1) {
    showToast('✓ Подключено карт: ' + ok);
    offShowListTab();
  }
}

async function importOfflineMapFile() {
  try {
    await linkOfflineMapPaths(await chooseOfflineMapPaths());
  } catch (err) {
    showToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
  }
}

async function installOfflineMapBytes(bytes, sourceName, sourcePath) {
  if (!isOfflineMapFileName(sourceName)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(sourceName));
    return false;
  }
  if (!bytes || !bytes.length) {
    showToast('Файл карты пустой');
    return false;
  }
  let target = await buildUniqueOfflineMapPath(sourceName);
  showToast('Копируем карту ' + target.fileName + '...');
  await offHost().fs.writeFile(target.path, bytes);
  if (sourcePath) offRememberOpenDir(sourcePath);
  showToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function installOfflineMapFromPath(sourcePath, sourceName) {
  let name = sourceName || offlineBaseName(sourcePath);
  if (!isOfflineMapFileName(name)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(name));
    return false;
  }
  let h = offHost();
  let target = await buildUniqueOfflineMapPath(name);
  showToast('Копируем карту ' + target.fileName + '...');
  if (h.fs.copyFile) {
    await h.fs.copyFile(sourcePath, target.path);
  } else {
    let data = await h.fs.readFile(sourcePath);
    if (!data || !data.byteLength) {
      showToast('Файл карты пустой');
      return false;
    }
    await h.fs.writeFile(target.path, data);
  }
  offRememberOpenDir(sourcePath);
  showToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function copyOfflineMapFile() {
  try {
    let paths = await chooseOfflineMapPaths();
    let ok = 0;
    for (let i = 0; i < paths.length; i++) {
      if (await installOfflineMapFromPath(paths[i], offlineBaseName(paths[i]))) ok++;
    }
    if (ok > 1) showToast('✓ Скопировано карт: ' + ok);
  } catch (err) {
    showToast('Ошибка копирования карты: ' + (err && err.message ? err.message : err));
  }
}

export async function installOfflineMapBrowserFile(file) {
  if (!file || !isOfflineMapFileName(file.name)) return false;
  if (!offInApp()) {
    showToast('Перетаскивание карт доступно только в desktop-приложении');
    return false;
  }
  try {
    if (file.path) return await registerOfflineMapPath(file.path, file.name, {});
    let bytes = new Uint8Array(await file.arrayBuffer());
    return await installOfflineMapBytes(bytes, file.name, '');
  } catch (err) {
    showToast('Ошибка загрузки карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

export function setupOfflineMapDropzone() {
  let zone = document.getElementById('offline-map-dropzone');
  if (!zone || zone._ovdBound) return;
  zone._ovdBound = true;
  zone.addEventListener('click', function () {
    importOfflineMapFile();
  });
  ['dragenter', 'dragover'].forEach(function (t) {
    zone.addEventListener(t, function (ev) {
      ev.preventDefault();
      zone.classList.add('dragover');
    });
  });
  ['dragleave', 'drop'].forEach(function (t) {
    zone.addEventListener(t, function () {
      zone.classList.remove('dragover');
    });
  });
  callFeature('files', 'listenForOfferedFiles');
  zone.addEventListener('drop', async function (ev) {
    ev.preventDefault();
    ev.stopPropagation();
    // A drag from a file manager brings paths: the maps are linked where
    // they lie, as the "Подключить" dialog does.
    const paths = ev.dataTransfer ? callFeature('files', 'droppedLocalPaths', ev) || [] : [];
    if (paths.length) {
      const maps = paths.filter((p) => isOfflineMapFileName(offlineBaseName(p)));
      if (maps.length) await linkOfflineMapPaths(maps);
      else showToast('Перетащите .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
      return;
    }
    let files = Array.prototype.slice.call((ev.dataTransfer && ev.dataTransfer.files) || []).filter(function (f) {
      return isOfflineMapFileName(f.name);
    });
    if (!files.length) {
      showToast('Перетащите .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
      return;
    }
    let ok = 0;
    for (let i = 0; i < files.length; i++) if (await installOfflineMapBrowserFile(files[i])) ok++;
    if (ok > 1) showToast('✓ Добавлено карт: ' + ok);
  });
}

export function initOfflineLibrary() {
  attachOfflineMaps({
    baseModeActive: () => offlineBaseModeActive,
    activeEntries: () => getActiveOfflineMapEntries(),
    vectorUnderlay: () => offlineVectorUnderlay,
    deactivateForOnlineBase: () => deactivateActiveOfflineMapsForOnlineBase(),
  });
  onModalOpen('modal-layers', () => {
    updateOfflineLayersList();
    if (nativeHost() && offWorkDir()) scanOfflineMaps().catch((e) => console.warn('scanOfflineMaps:', e));
  });
  publish({ hasActiveOfflineMaps });
  publish({ getActiveOfflineMapEntries, getOfflineMapPathsForState, makeOfflineStackLayer, scanOfflineMaps });
  publishBinding('offlineBaseModeActive', () => offlineBaseModeActive);
  publishBinding('offlineMaps', () => offlineMaps);
  publishBinding('offlineOutlines', () => offlineOutlines);
  registerActions({ copyOfflineMapFile, importOfflineMapFile, scanOfflineMaps });
  OfflineTileLayer = L.TileLayer.extend({
    createTile: function (coords, done) {
      let tile = document.createElement('img');
      tile.alt = '';
      tile.setAttribute('role', 'presentation');
      let path = this.options._offlinePath;
      let mime = this.options._offlineMime || 'image/png';
      let z = this._getZoomForUrl();
      function empty() {
        tile.onload = function () {
          done(null, tile);
        };
        tile.onerror = function () {
          done(null, tile);
        };
        tile.src = OFFLINE_EMPTY_TILE;
      }
      appInvoke('read_offline_tile', { path: path, x: coords.x, y: coords.y, z: z }).then(function (reply) {
        if (tile._ovdAbandoned) return;
        let bytes = tileReplyBytes(reply);
        if (!bytes.length) {
          empty();
          return;
        }
        let u = URL.createObjectURL(new Blob([bytes], { type: mime }));
        tile.onload = function () {
          URL.revokeObjectURL(u);
          done(null, tile);
        };
        tile.onerror = function () {
          URL.revokeObjectURL(u);
          empty();
        };
        tile.src = u;
      }, function () {
        if (!tile._ovdAbandoned) empty();
      });
      return tile;
    },
    _removeTile: function (key) {
      let t = this._tiles[key];
      if (t && t.el) t.el._ovdAbandoned = true;
      return L.TileLayer.prototype._removeTile.call(this, key);
    }
  });
}

