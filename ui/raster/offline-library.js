/* The offline raster library: map files of the work folder's "maps" folder
 * and linked files, their cards, switching them on as the base, the vector
 * or online map kept under them, and their coverage outlines. Adding files
 * to it is offline-import.js; its data and rules offline-library-model.js.
 */

import {
  attachOfflineMaps,
  cssEscapeAttr,
  currentBaseLayer,
  currentBaseLayerName,
  isVectorBaseName,
  ovEsc,
  ovIconHtml,
  stripOfflineExtension,
  switchCRS,
  updateBaseLayerStatusText,
} from './map-layers.js';
import { currentCRS, map } from './map-view.js';
import { tileReplyBytes } from './tile-fetch.js';
import { isYandexName } from './tiles-sources.js';
import { appInvoke, isAppRuntime, nativeHost } from '../shell/bridge.js';
import { ovdConfirmDanger } from '../shell/dialogs.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { fileSizeText } from '../shell/ru-format.js';
import { onModalOpen } from '../shell/windows.js';
import { callFeature, feature } from '../shell/features.js';
import {
  normalizeOfflinePath,
  offlineEntryName,
  offlineFitZoom,
  offlineLibrarySources,
  offlinePathsInSwitchOrder,
  readLinkedOfflineMaps,
  sessionOfflinePaths,
  withoutLinkedOfflineMap,
  writeLinkedOfflineMaps,
} from './offline-library-model.js';

// OvLayers and OvLayerOrder are classic scripts of the head, published on the window before any module runs.
const OFFLINE_EMPTY_TILE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

let offlineMaps = {};
// The table of offline maps by path, as it is now.
export function offlineMapTable() {
  return offlineMaps;
}

let baseModeActive = false;
let offlineVectorUnderlay = null; // {id, layer}

// Whether an offline map is the base now, in place of the online layer.
export function offlineBaseModeActive() {
  return baseModeActive;
}

const offlineUnderlayFailed = new Set();
const offlineOutlines = new Map(); // path -> layer group, or 'loading'
let offlinePendingSessionPaths = [];
let offlineSessionRestored = false;
let offlineActivationSeq = 0;

// ---- host access ----

export function offHost() {
  return nativeHost();
}

export function offWorkDir() {
  const dir = callFeature('session', 'appDataPath');
  return dir ? String(dir) : '';
}

export function offlineMapsDir() {
  let w = offWorkDir();
  return w ? normalizeOfflinePath(w) + '/maps' : '';
}

export async function offExists(path) {
  let h = offHost();
  try {
    return !!(h && h.fs && (await h.fs.exists(path)));
    // eslint-disable-next-line page/no-silent-catch -- a path the host cannot check is taken as missing
  } catch (_) {
    return false;
  }
}

// ---- scanning and cards ----

function isOfflineMapActive(entry) {
  return !!(entry && entry.layer && map.hasLayer(entry.layer));
}

export function getActiveOfflineMapEntries() {
  return Object.keys(offlineMaps)
    .map(function (k) {
      return offlineMaps[k];
    })
    .filter(isOfflineMapActive);
}

export function hasActiveOfflineMaps() {
  return getActiveOfflineMapEntries().length > 0;
}

function offlineCardHtml(e, sizeText) {
  let key = ovEsc(e._path);
  let meta = e.missing ? 'файл не найден' : sizeText + ' · ' + (e.external ? 'внешний файл' : 'папка приложения');
  let on = isOfflineMapActive(e);
  return (
    '<div class="offline-card' +
    (on ? ' active' : '') +
    (e.missing ? ' missing' : '') +
    '" data-offline-key="' +
    key +
    '">' +
    '<span class="offline-card-icon">' +
    ovIconHtml('map') +
    '</span>' +
    '<div class="offline-card-body"><div class="offline-card-name" title="' +
    ovEsc(offlineEntryName(e)) +
    '">' +
    ovEsc(offlineEntryName(e)) +
    '</div>' +
    '<div class="offline-card-meta">' +
    ovEsc(meta) +
    '</div></div>' +
    '<button type="button" class="offline-toggle' +
    (on ? ' on' : '') +
    '" data-offline-toggle="' +
    key +
    '"' +
    (e.missing ? ' disabled' : '') +
    '>' +
    (on ? '✓ Вкл' : 'Выкл') +
    '</button>' +
    '<button type="button" class="offline-delete" data-offline-delete="' +
    key +
    '" title="Удалить карту">' +
    ovIconHtml('delete') +
    '</button></div>'
  );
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
    _offlineMime: (info && info.mime) || 'image/png',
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
    let layer = createOfflineTileLayer(
      e,
      { minZoom: lo, maxZoom: hi, mime: info.mime },
      { pane: 'offlineTiles', opacity: e.opacity !== undefined ? e.opacity : 1 }
    );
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
    baseModeActive = false;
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
    if (baseModeActive) {
      baseModeActive = false;
      switchCRS(isYandexName(currentBaseLayerName));
      const base = currentBaseLayer();
      if (base && !map.hasLayer(base)) base.addTo(map);
    }
  } else {
    baseModeActive = true;
    let underlayId = null;
    let vm = feature('vectorMaps') || null;
    if (
      vm &&
      typeof vm.underlayIdAt === 'function' &&
      typeof vm.makeStackLayer === 'function' &&
      !isVectorBaseName(currentBaseLayerName)
    ) {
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
    const base = currentBaseLayer();
    if (!keepOnline && base && map.hasLayer(base)) map.removeLayer(base);
    if (currentCRS !== 'EPSG3857') {
      OvLayers.refresh();
      switchCRS(false);
    }
    const online = currentBaseLayer();
    if (keepOnline && online && !map.hasLayer(online)) online.addTo(map);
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
    appInvoke('offline_map_outline', { path: p }).then(
      function (pieces) {
        if (offlineOutlines.get(p) !== 'loading') return;
        if (!Array.isArray(pieces) || !pieces.length) {
          offlineOutlines.delete(p);
          return;
        }
        let common = { pane: 'offlineOutline', interactive: false, lineCap: 'square' };
        let g = L.layerGroup([
          L.polyline(pieces, Object.assign({ color: '#ffffff', weight: 5, opacity: 0.85 }, common)),
          L.polyline(pieces, Object.assign({ color: '#e03131', weight: 2.5, opacity: 1 }, common)),
        ]).addTo(map);
        offlineOutlines.set(p, g);
      },
      function (err) {
        console.warn('Граница офлайн-карты не посчиталась:', p, err);
        if (offlineOutlines.get(p) === 'loading') offlineOutlines.delete(p);
      }
    );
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
  box.innerHTML = keys
    .map(function (k) {
      let e = offlineMaps[k];
      let on = isOfflineMapActive(e);
      let op = Math.round((e.opacity !== undefined ? e.opacity : 1) * 100);
      return (
        '<div class="offline-layer-row" title="' +
        ovEsc(k) +
        '">' +
        '<label><input type="checkbox" data-offline-check="' +
        ovEsc(k) +
        '"' +
        (on ? ' checked' : '') +
        (e.missing || e._loading ? ' disabled' : '') +
        '> ' +
        '<span>' +
        ovEsc(stripOfflineExtension(offlineEntryName(e)) + (e.missing ? ' (нет файла)' : '')) +
        '</span></label>' +
        '<input type="range" min="0" max="100" value="' +
        op +
        '" data-offline-opacity="' +
        ovEsc(k) +
        '"' +
        (e.layer ? '' : ' disabled') +
        '>' +
        '<span class="offline-layer-pct">' +
        op +
        '%</span></div>'
      );
    })
    .join('');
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

export function initOfflineLibrary() {
  attachOfflineMaps({
    baseModeActive: offlineBaseModeActive,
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
  publishBinding('offlineBaseModeActive', offlineBaseModeActive);
  publishBinding('offlineMaps', () => offlineMaps);
  publishBinding('offlineOutlines', () => offlineOutlines);
  registerActions({ scanOfflineMaps });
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
      appInvoke('read_offline_tile', { path: path, x: coords.x, y: coords.y, z: z }).then(
        function (reply) {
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
        },
        function () {
          if (!tile._ovdAbandoned) empty();
        }
      );
      return tile;
    },
    _removeTile: function (key) {
      let t = this._tiles[key];
      if (t && t.el) t.el._ovdAbandoned = true;
      return L.TileLayer.prototype._removeTile.call(this, key);
    },
  });
}
