/* The offline raster library: map files of the work folder's "maps" folder
 * and linked files, their cards, switching them on as the base, the vector
 * or online map kept under them, and their coverage outlines.
 */

const OFFLINE_MAP_EXTENSIONS = ['sqlitedb', 'mbtiles', 'rmap', 'db', 'sqlite'];
const OFFLINE_SOURCES_KEY = 'ovd-offline-map-sources';
const OFFLINE_EMPTY_TILE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

let offlineMaps = {};
let offlineBaseModeActive = false;
let offlineVectorUnderlay = null; // {id, layer}
const offlineUnderlayFailed = new Set();
const offlineOutlines = new Map(); // path -> layer group, or 'loading'
let offlinePendingSessionPaths = [];
let offlineSessionRestored = false;
let offlineActivationSeq = 0;

// ---- pure helpers ----

function offlineExt(name) {
  var m = /\.([A-Za-z0-9]+)$/.exec(String(name || ''));
  return m ? m[1].toLowerCase() : '';
}

function isOfflineMapFileName(name) {
  return OFFLINE_MAP_EXTENSIONS.indexOf(offlineExt(name)) >= 0;
}

function normalizeOfflinePath(p) {
  return String(p == null ? '' : p).replace(/\\/g, '/').replace(/\/+$/, '');
}

function offlineBaseName(path) {
  return normalizeOfflinePath(path).split('/').pop();
}

function offlineDirName(path) {
  var p = normalizeOfflinePath(path);
  var i = p.lastIndexOf('/');
  return i > 0 ? p.slice(0, i) : i === 0 ? '/' : '';
}

// A file name safe to create in the library folder.
function safeOfflineFileName(name) {
  var n = String(name || '') || 'map.sqlitedb';
  var ext = offlineExt(n);
  var base = ext ? n.slice(0, n.length - ext.length - 1) : n;
  if (OFFLINE_MAP_EXTENSIONS.indexOf(ext) < 0) {
    base = n;
    ext = 'sqlitedb';
  }
  base = base.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '_').replace(/\s+/g, ' ').trim().replace(/^\.+|\.+$/g, '');
  if (!base) base = 'map';
  return base + '.' + ext;
}

// name, name_2, name_3, … before the extension, the first one `taken` refuses.
async function uniqueOfflineName(fileName, taken) {
  var ext = offlineExt(fileName);
  var base = fileName.slice(0, fileName.length - ext.length - 1);
  var candidate = fileName;
  for (var i = 2; await taken(candidate); i++) candidate = base + '_' + i + '.' + ext;
  return candidate;
}

function normalizeLinkedOfflineMaps(list) {
  var out = [];
  var seen = {};
  (Array.isArray(list) ? list : []).forEach(function (e) {
    if (!e || typeof e !== 'object') return;
    var p = normalizeOfflinePath(e.path);
    if (!p || seen[p]) return;
    seen[p] = true;
    out.push({
      path: p,
      name: typeof e.name === 'string' && e.name ? e.name : offlineBaseName(p),
      addedAt: typeof e.addedAt === 'string' && e.addedAt ? e.addedAt : new Date().toISOString()
    });
  });
  return out;
}

function offlineFitZoom(info) {
  var hi = info && isFinite(info.maxZoom) ? Number(info.maxZoom) : 14;
  return Math.min(Math.max(hi, 12), 16);
}

// ---- host access ----

function offHost() {
  return typeof window !== 'undefined' ? window.ovdHost || null : null;
}

function offWorkDir() {
  try {
    return typeof appDataPath !== 'undefined' && appDataPath ? String(appDataPath) : '';
  } catch (_) {
    return '';
  }
}

function offlineMapsDir() {
  var w = offWorkDir();
  return w ? normalizeOfflinePath(w) + '/maps' : '';
}

async function offExists(path) {
  var h = offHost();
  try {
    return !!(h && h.fs && (await h.fs.exists(path)));
  } catch (_) {
    return false;
  }
}

function readLinkedOfflineMaps() {
  try {
    var v = JSON.parse(localStorage.getItem(OFFLINE_SOURCES_KEY) || '[]');
    return (Array.isArray(v) ? v : []).filter(function (e) {
      return e && typeof e === 'object' && e.path;
    }).map(function (e) {
      return { path: normalizeOfflinePath(e.path), name: e.name, addedAt: e.addedAt };
    });
  } catch (_) {
    return [];
  }
}

function writeLinkedOfflineMaps(list) {
  try {
    localStorage.setItem(OFFLINE_SOURCES_KEY, JSON.stringify(normalizeLinkedOfflineMaps(list)));
  } catch (_) {
    /* not kept */
  }
}

async function ensureOfflineMapsDir() {
  var h = offHost();
  if (!h || !(typeof isAppRuntime === 'function' && isAppRuntime())) throw new Error('Импорт карт доступен только в приложении');
  if (!offWorkDir() && typeof initWorkingDirectory === 'function') await initWorkingDirectory();
  var dir = offlineMapsDir();
  if (!dir) throw new Error('Рабочая папка недоступна');
  if (!(await offExists(dir))) await h.fs.mkdir(dir, { recursive: true });
  return dir;
}

async function buildUniqueOfflineMapPath(sourceName) {
  var dir = await ensureOfflineMapsDir();
  var name = await uniqueOfflineName(safeOfflineFileName(sourceName), function (n) {
    return offExists(dir + '/' + n);
  });
  return { fileName: name, path: dir + '/' + name };
}

function offEntryName(e) {
  return e.name || offlineBaseName(e._path) || 'Офлайн карта';
}

// ---- scanning and cards ----

function isOfflineMapActive(entry) {
  return !!(entry && entry.layer && map.hasLayer(entry.layer));
}

function getActiveOfflineMapEntries() {
  return Object.keys(offlineMaps).map(function (k) {
    return offlineMaps[k];
  }).filter(isOfflineMapActive);
}

function hasActiveOfflineMaps() {
  return getActiveOfflineMapEntries().length > 0;
}

function offlineCardHtml(e, sizeText) {
  var key = ovEsc(e._path);
  var meta = e.missing ? 'файл не найден' : sizeText + ' · ' + (e.external ? 'внешний файл' : 'папка приложения');
  var on = isOfflineMapActive(e);
  return '<div class="offline-card' + (on ? ' active' : '') + (e.missing ? ' missing' : '') + '" data-offline-key="' + key + '">' +
    '<span class="offline-card-icon">' + ovIconHtml('map') + '</span>' +
    '<div class="offline-card-body"><div class="offline-card-name" title="' + ovEsc(offEntryName(e)) + '">' + ovEsc(offEntryName(e)) + '</div>' +
    '<div class="offline-card-meta">' + ovEsc(meta) + '</div></div>' +
    '<button type="button" class="offline-toggle' + (on ? ' on' : '') + '" data-offline-toggle="' + key + '"' + (e.missing ? ' disabled' : '') + '>' +
    (on ? '✓ Вкл' : 'Выкл') + '</button>' +
    '<button type="button" class="offline-delete" data-offline-delete="' + key + '" title="Удалить карту">' + ovIconHtml('delete') + '</button></div>';
}

function bindOfflineList(list) {
  if (!list || list._ovdBound) return;
  list._ovdBound = true;
  list.addEventListener('click', function (ev) {
    var t = ev.target.closest('[data-offline-toggle]');
    if (t && list.contains(t)) {
      toggleOfflineMap(t.dataset.offlineToggle, t);
      return;
    }
    var d = ev.target.closest('[data-offline-delete]');
    if (d && list.contains(d)) deleteOfflineMap(d.dataset.offlineDelete);
  });
}

function showOfflineEmpty(on) {
  var el = document.getElementById('offline-empty');
  if (el) el.style.display = on ? '' : 'none';
}

async function scanOfflineMaps() {
  var h = offHost();
  if (!h || !h.fs || !offWorkDir()) {
    ovToast('Рабочая папка недоступна');
    return;
  }
  var list = document.getElementById('offline-map-list');
  try {
    if (list) list.innerHTML = '';
    var dir = offlineMapsDir();
    var sources = [];
    var entries = [];
    try {
      entries = (await h.fs.readDir(dir)) || [];
    } catch (_) {
      entries = [];
    }
    entries.forEach(function (en) {
      var name = typeof en === 'string' ? en : en && en.name;
      var isDir = en && typeof en === 'object' && (en.isDirectory === true || en.isDir === true);
      if (!name || isDir || !isOfflineMapFileName(name)) return;
      sources.push({ path: dir + '/' + name, name: name, external: false });
    });
    var known = {};
    sources.forEach(function (s) {
      known[s.path] = true;
    });
    readLinkedOfflineMaps().forEach(function (l) {
      if (known[l.path]) return;
      if (!isOfflineMapFileName(l.name || l.path) && !isOfflineMapFileName(l.path)) return;
      known[l.path] = true;
      sources.push({ path: l.path, name: l.name || offlineBaseName(l.path), external: true });
    });
    var prev = offlineMaps;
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
    var html = [];
    for (var i = 0; i < sources.length; i++) {
      var s = sources[i];
      var e = Object.assign({}, prev[s.path] || {});
      e.name = s.name;
      e._path = s.path;
      e.external = s.external;
      e.missing = !(await offExists(s.path));
      e.active = isOfflineMapActive(e);
      if (e.layer === undefined) e.layer = null;
      offlineMaps[s.path] = e;
      var sizeText = '?';
      if (!e.missing) {
        try {
          var st = await h.fs.stat(s.path);
          var size = st && typeof st === 'object' ? st.size : st;
          if (isFinite(size)) sizeText = (Number(size) / (1024 * 1024)).toFixed(1) + ' МБ';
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
  var e = offlineMaps[key];
  var list = document.getElementById('offline-map-list');
  if (!e || !list) return;
  var card = list.querySelector('[data-offline-key="' + cssEscapeAttr(key) + '"]');
  if (!card) return;
  var on = isOfflineMapActive(e);
  card.classList.toggle('active', on);
  var btn = card.querySelector('[data-offline-toggle]');
  if (btn) {
    btn.classList.toggle('on', on);
    btn.textContent = on ? '✓ Вкл' : 'Выкл';
    btn.disabled = !!e.missing || !!e._loading;
  }
}

// ---- the tile layer of a file ----

const OfflineTileLayer = L.TileLayer.extend({
  createTile: function (coords, done) {
    var tile = document.createElement('img');
    tile.alt = '';
    tile.setAttribute('role', 'presentation');
    var path = this.options._offlinePath;
    var mime = this.options._offlineMime || 'image/png';
    var z = this._getZoomForUrl();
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
      var bytes = tileReplyBytes(reply);
      if (!bytes.length) {
        empty();
        return;
      }
      var u = URL.createObjectURL(new Blob([bytes], { type: mime }));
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
    var t = this._tiles[key];
    if (t && t.el) t.el._ovdAbandoned = true;
    return L.TileLayer.prototype._removeTile.call(this, key);
  }
});

function createOfflineTileLayer(entry, info, opts) {
  var o = opts || {};
  var lo = info && isFinite(info.minZoom) ? Number(info.minZoom) : 0;
  var hi = info && isFinite(info.maxZoom) ? Number(info.maxZoom) : 18;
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

async function makeOfflineStackLayer(path, opts) {
  var key = normalizeOfflinePath(path);
  var e = offlineMaps[key];
  if (!e || e.missing) throw new Error('нет файла');
  if (!(typeof isAppRuntime === 'function' && isAppRuntime())) throw new Error('только в приложении');
  if (!e.info) e.info = await appInvoke('inspect_offline_map', { path: key });
  return createOfflineTileLayer(e, e.info, opts);
}

// ---- switching on and off ----

async function toggleOfflineMap(key, button, opts) {
  var o = opts || {};
  var e = offlineMaps[key];
  if (!e || e._loading) return;
  if (isOfflineMapActive(e)) {
    deactivateOfflineMap(key);
    ovToast('Карта ' + offEntryName(e) + ' отключена');
    return;
  }
  if (!(typeof isAppRuntime === 'function' && isAppRuntime())) {
    if (!o.quiet) ovToast('Офлайн-карты доступны только в desktop-приложении');
    return;
  }
  e._loading = true;
  e._cancelActivation = false;
  if (button) button.disabled = true;
  if (!o.quiet) ovToast('Загрузка карты...');
  try {
    var info = await appInvoke('inspect_offline_map', { path: key });
    if (e._cancelActivation || offlineMaps[key] !== e) {
      updateOfflineLayersList();
      return;
    }
    e.info = info;
    var lo = Math.min(Number(info.minZoom), Number(info.maxZoom));
    var hi = Math.max(Number(info.minZoom), Number(info.maxZoom));
    if (currentCRS !== 'EPSG3857') {
      if (typeof OvLayers !== 'undefined' && OvLayers) OvLayers.refresh();
      switchCRS(false);
    }
    var layer = createOfflineTileLayer(e, { minZoom: lo, maxZoom: hi, mime: info.mime }, { pane: 'offlineTiles', opacity: e.opacity !== undefined ? e.opacity : 1 });
    layer._ovdSeq = ++offlineActivationSeq;
    e.layer = layer;
    layer.addTo(map);
    e.active = true;
    updateOfflineMapCardState(key);
    updateOnlineBaseForOfflineState();
    if (!o.quiet) {
      ovToast('✅ Карта ' + offEntryName(e) + ' подключена (z' + lo + '-' + hi + ')');
      var b = info.bounds;
      if (Array.isArray(b) && b.length === 4 && b.every(isFinite) && b[0] > b[1] && b[2] > b[3]) {
        var bounds = L.latLngBounds([b[1], b[3]], [b[0], b[2]]).pad(0.04);
        map.fitBounds(bounds, { padding: [24, 24], maxZoom: offlineFitZoom({ maxZoom: hi }) });
      }
    }
    updateOfflineLayersList();
  } catch (err) {
    console.error('Офлайн-карта не открылась:', err);
    if (!o.quiet) ovToast('Ошибка загрузки карты: ' + (err && err.message ? err.message : err));
  } finally {
    e._loading = false;
    e._cancelActivation = false;
    if (button) button.disabled = !!e.missing;
    updateOfflineMapCardState(key);
  }
}

function deactivateOfflineMap(key) {
  var e = offlineMaps[key];
  if (!e) return;
  if (e.layer && map.hasLayer(e.layer)) map.removeLayer(e.layer);
  e.layer = null;
  e.active = false;
  updateOfflineMapCardState(key);
  updateOfflineLayersList();
  updateOnlineBaseForOfflineState();
}

function deactivateActiveOfflineMapsForOnlineBase() {
  var changed = false;
  Object.keys(offlineMaps).forEach(function (k) {
    var e = offlineMaps[k];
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
  var act = getActiveOfflineMapEntries();
  var last = act[act.length - 1];
  var b = last && last.info && last.info.bounds;
  if (!Array.isArray(b) || b.length !== 4 || !b.every(isFinite)) return null;
  return { lat: (b[0] + b[1]) / 2, lng: (b[2] + b[3]) / 2 };
}

function updateOnlineBaseForOfflineState() {
  syncOfflineOutlines();
  var shown = hasActiveOfflineMaps();
  if (!shown) {
    setOfflineUnderlay(null);
    if (offlineBaseModeActive) {
      offlineBaseModeActive = false;
      switchCRS(isYandexName(currentBaseLayerName));
      if (currentBaseLayer && !map.hasLayer(currentBaseLayer)) currentBaseLayer.addTo(map);
    }
  } else {
    offlineBaseModeActive = true;
    var underlayId = null;
    var vm = typeof OrvantaMaps !== 'undefined' ? OrvantaMaps : null;
    if (vm && typeof vm.underlayIdAt === 'function' && typeof vm.makeStackLayer === 'function' && !isVectorBaseName(currentBaseLayerName)) {
      var c = offlineLastBoundsCenter();
      if (c) {
        try {
          underlayId = vm.underlayIdAt(c.lat, c.lng) || null;
        } catch (_) {
          underlayId = null;
        }
      }
      if (underlayId && offlineUnderlayFailed.has(underlayId)) underlayId = null;
    }
    var keepOnline = !underlayId && !isYandexName(currentBaseLayerName);
    if (!keepOnline && currentBaseLayer && map.hasLayer(currentBaseLayer)) map.removeLayer(currentBaseLayer);
    if (currentCRS !== 'EPSG3857') {
      if (typeof OvLayers !== 'undefined' && OvLayers) OvLayers.refresh();
      switchCRS(false);
    }
    if (keepOnline && currentBaseLayer && !map.hasLayer(currentBaseLayer)) currentBaseLayer.addTo(map);
    setOfflineUnderlay(underlayId);
  }
  updateBaseLayerStatusText();
  if (typeof OvLayers !== 'undefined' && OvLayers) OvLayers.refresh();
}

function setOfflineUnderlay(id) {
  var cur = offlineVectorUnderlay;
  if ((cur ? cur.id : null) === (id || null)) return;
  if (cur && cur.layer && map.hasLayer(cur.layer)) map.removeLayer(cur.layer);
  offlineVectorUnderlay = null;
  if (!id) return;
  var vm = typeof OrvantaMaps !== 'undefined' ? OrvantaMaps : null;
  if (!vm || typeof vm.makeStackLayer !== 'function') return;
  var rec = { id: id, layer: null };
  offlineVectorUnderlay = rec;
  var fail = function (msg) {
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
  var shown = {};
  getActiveOfflineMapEntries().forEach(function (e) {
    shown[e._path] = true;
  });
  Array.from(offlineOutlines.keys()).forEach(function (p) {
    if (shown[p]) return;
    var g = offlineOutlines.get(p);
    if (g && g !== 'loading' && map.hasLayer(g)) map.removeLayer(g);
    offlineOutlines.delete(p);
  });
  if (typeof appInvoke !== 'function' || !(typeof isAppRuntime === 'function' && isAppRuntime())) return;
  Object.keys(shown).forEach(function (p) {
    if (offlineOutlines.has(p)) return;
    offlineOutlines.set(p, 'loading');
    appInvoke('offline_map_outline', { path: p }).then(function (pieces) {
      if (offlineOutlines.get(p) !== 'loading') return;
      if (!Array.isArray(pieces) || !pieces.length) {
        offlineOutlines.delete(p);
        return;
      }
      var common = { pane: 'offlineOutline', interactive: false, lineCap: 'square' };
      var g = L.layerGroup([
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

function queueOfflineMapsFromState(list) {
  if (offlineSessionRestored) return;
  offlinePendingSessionPaths = (Array.isArray(list) ? list : []).filter(function (p) {
    return typeof p === 'string' && p;
  });
}

async function restoreOfflineMapsFromState() {
  if (offlineSessionRestored) return;
  offlineSessionRestored = true;
  var paths = offlinePendingSessionPaths.slice();
  for (var i = 0; i < paths.length; i++) {
    var key = normalizeOfflinePath(paths[i]);
    var e = offlineMaps[key];
    if (!e || e.missing || e._loading || isOfflineMapActive(e)) continue;
    try {
      var list = document.getElementById('offline-map-list');
      var btn = list ? list.querySelector('[data-offline-toggle="' + cssEscapeAttr(key) + '"]') : null;
      await toggleOfflineMap(key, btn, { quiet: true });
    } catch (err) {
      console.warn('Офлайн-карта сессии не включилась:', err);
    }
  }
  offlinePendingSessionPaths = [];
}

function getOfflineMapPathsForState() {
  if (offlinePendingSessionPaths.length) return offlinePendingSessionPaths.slice();
  return getActiveOfflineMapEntries().slice().sort(function (a, b) {
    return (a.layer._ovdSeq || 0) - (b.layer._ovdSeq || 0);
  }).map(function (e) {
    return e._path;
  });
}

// ---- deleting ----

async function deleteOfflineMap(key) {
  var e = offlineMaps[key];
  if (!e) return;
  var name = offEntryName(e);
  var ok = typeof ovdConfirmDanger === 'function'
    ? await (e.external
      ? ovdConfirmDanger('Убрать офлайн-карту «' + name + '» из списка? Файл на диске не будет удалён.', 'Убрать')
      : ovdConfirmDanger('Удалить офлайн-карту «' + name + '»?', 'Удалить'))
    : false;
  if (!ok) return;
  if (e.layer && map.hasLayer(e.layer)) map.removeLayer(e.layer);
  e.layer = null;
  delete offlineMaps[key];
  updateOnlineBaseForOfflineState();
  if (e.external) {
    writeLinkedOfflineMaps(readLinkedOfflineMaps().filter(function (l) {
      return l.path !== key;
    }));
    ovToast('Карта ' + name + ' убрана из списка');
  } else {
    var h = offHost();
    if (h && h.fs && offWorkDir()) {
      try {
        await h.fs.remove(key);
        ovToast('🗑 Карта ' + name + ' удалена');
      } catch (err) {
        ovToast('Ошибка удаления: ' + (err && err.message ? err.message : err));
      }
    }
  }
  updateOfflineLayersList();
  scanOfflineMaps();
}

// ---- the section of the layers window ----

function updateOfflineLayersList() {
  if (typeof OvLayers !== 'undefined' && OvLayers) OvLayers.refresh();
  var sec = document.getElementById('offline-layers-section');
  var box = document.getElementById('offline-layers-list');
  var keys = Object.keys(offlineMaps);
  if (!sec || !box) return;
  if (!keys.length) {
    sec.style.display = 'none';
    box.innerHTML = '';
    return;
  }
  sec.style.display = '';
  box.innerHTML = keys.map(function (k) {
    var e = offlineMaps[k];
    var on = isOfflineMapActive(e);
    var op = Math.round((e.opacity !== undefined ? e.opacity : 1) * 100);
    return '<div class="offline-layer-row" title="' + ovEsc(k) + '">' +
      '<label><input type="checkbox" data-offline-check="' + ovEsc(k) + '"' + (on ? ' checked' : '') + (e.missing || e._loading ? ' disabled' : '') + '> ' +
      '<span>' + ovEsc(stripOfflineExtension(offEntryName(e)) + (e.missing ? ' (нет файла)' : '')) + '</span></label>' +
      '<input type="range" min="0" max="100" value="' + op + '" data-offline-opacity="' + ovEsc(k) + '"' + (e.layer ? '' : ' disabled') + '>' +
      '<span class="offline-layer-pct">' + op + '%</span></div>';
  }).join('');
  if (!box._ovdBound) {
    box._ovdBound = true;
    box.addEventListener('change', function (ev) {
      var cb = ev.target;
      if (!cb || cb.dataset.offlineCheck === undefined) return;
      var k = cb.dataset.offlineCheck;
      var e = offlineMaps[k];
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
      var r = ev.target;
      if (!r || r.dataset.offlineOpacity === undefined) return;
      var e = offlineMaps[r.dataset.offlineOpacity];
      if (!e) return;
      e.opacity = Number(r.value) / 100;
      if (e.layer) e.layer.setOpacity(e.opacity);
      var pct = r.parentNode.querySelector('.offline-layer-pct');
      if (pct) pct.textContent = Math.round(e.opacity * 100) + '%';
    });
  }
}

// ---- adding files ----

function offInApp() {
  return typeof isAppRuntime === 'function' && isAppRuntime() && !!offHost();
}

function offShowListTab() {
  var btn = document.getElementById('offline-tab-btn-list');
  if (btn && typeof switchTab === 'function') switchTab(btn, 'tab-offline-list');
}

function offRememberOpenDir(path) {
  try {
    localStorage.setItem('ovd-last-open-dir', offlineDirName(path));
  } catch (_) {
    /* not kept */
  }
}

async function registerOfflineMapPath(path, name, options) {
  var o = options || {};
  if (!offInApp()) {
    ovToast('Подключение карт доступно только в desktop-приложении');
    return false;
  }
  var nm = name || offlineBaseName(path);
  if (!isOfflineMapFileName(nm) && !isOfflineMapFileName(path)) {
    ovToast('Формат карты не поддерживается: .' + offlineExt(nm || path));
    return false;
  }
  try {
    var p = normalizeOfflinePath(path);
    if (!p) return false;
    if (!(await offExists(p))) {
      ovToast('Файл карты не найден');
      return false;
    }
    var dir = offlineMapsDir();
    if (dir && offlineDirName(p) === dir) {
      await scanOfflineMaps();
      if (!o.silent) ovToast('✓ Карта найдена в папке приложения: ' + nm);
      return true;
    }
    var list = readLinkedOfflineMaps().filter(function (l) {
      return l.path !== p;
    });
    list.push({ path: p, name: nm, addedAt: new Date().toISOString() });
    writeLinkedOfflineMaps(list);
    offRememberOpenDir(p);
    if (!o.silent) ovToast('✓ Карта подключена: ' + nm);
    await scanOfflineMaps();
    if (o.switchTab !== false) offShowListTab();
    return true;
  } catch (err) {
    console.warn('Подключение карты не удалось:', err);
    ovToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

async function chooseOfflineMapPaths() {
  if (!offInApp()) {
    ovToast('Выбор файлов карт доступен только в desktop-приложении');
    return [];
  }
  await ensureOfflineMapsDir();
  var h = offHost();
  var def = typeof ovdDialogDir === 'function' ? await ovdDialogDir('open', 'mbtiles') : undefined;
  var sel = await h.dialog.open({ multiple: true, directory: false, defaultPath: def || undefined, filters: [{ name: 'Offline maps', extensions: OFFLINE_MAP_EXTENSIONS.slice() }] });
  var list = sel == null ? [] : Array.isArray(sel) ? sel : [sel];
  list = list.map(String);
  if (list.length && typeof ovdRememberDir === 'function') {
    try {
      ovdRememberDir('open', 'mbtiles', list[0]);
    } catch (_) {
      /* folder memory is a nicety */
    }
  }
  return list;
}

async function importOfflineMapFile() {
  try {
    var paths = await chooseOfflineMapPaths();
    var ok = 0;
    for (var i = 0; i < paths.length; i++) {
      if (await registerOfflineMapPath(paths[i], offlineBaseName(paths[i]), { switchTab: false })) ok++;
    }
    if (ok === 1) offShowListTab();
    else if (ok > 1) {
      ovToast('✓ Подключено карт: ' + ok);
      offShowListTab();
    }
  } catch (err) {
    ovToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
  }
}

async function installOfflineMapBytes(bytes, sourceName, sourcePath) {
  if (!isOfflineMapFileName(sourceName)) {
    ovToast('Формат карты не поддерживается: .' + offlineExt(sourceName));
    return false;
  }
  if (!bytes || !bytes.length) {
    ovToast('Файл карты пустой');
    return false;
  }
  var target = await buildUniqueOfflineMapPath(sourceName);
  ovToast('Копируем карту ' + target.fileName + '...');
  await offHost().fs.writeFile(target.path, bytes);
  if (sourcePath) offRememberOpenDir(sourcePath);
  ovToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function installOfflineMapFromPath(sourcePath, sourceName) {
  var name = sourceName || offlineBaseName(sourcePath);
  if (!isOfflineMapFileName(name)) {
    ovToast('Формат карты не поддерживается: .' + offlineExt(name));
    return false;
  }
  var h = offHost();
  var target = await buildUniqueOfflineMapPath(name);
  ovToast('Копируем карту ' + target.fileName + '...');
  if (h.fs.copyFile) {
    await h.fs.copyFile(sourcePath, target.path);
  } else {
    var data = await h.fs.readFile(sourcePath);
    if (!data || !data.byteLength) {
      ovToast('Файл карты пустой');
      return false;
    }
    await h.fs.writeFile(target.path, data);
  }
  offRememberOpenDir(sourcePath);
  ovToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function copyOfflineMapFile() {
  try {
    var paths = await chooseOfflineMapPaths();
    var ok = 0;
    for (var i = 0; i < paths.length; i++) {
      if (await installOfflineMapFromPath(paths[i], offlineBaseName(paths[i]))) ok++;
    }
    if (ok > 1) ovToast('✓ Скопировано карт: ' + ok);
  } catch (err) {
    ovToast('Ошибка копирования карты: ' + (err && err.message ? err.message : err));
  }
}

async function installOfflineMapBrowserFile(file) {
  if (!file || !isOfflineMapFileName(file.name)) return false;
  if (!offInApp()) {
    ovToast('Перетаскивание карт доступно только в desktop-приложении');
    return false;
  }
  try {
    if (file.path) return await registerOfflineMapPath(file.path, file.name, {});
    var bytes = new Uint8Array(await file.arrayBuffer());
    return await installOfflineMapBytes(bytes, file.name, '');
  } catch (err) {
    ovToast('Ошибка загрузки карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

function setupOfflineMapDropzone() {
  var zone = document.getElementById('offline-map-dropzone');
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
  zone.addEventListener('drop', async function (ev) {
    ev.preventDefault();
    ev.stopPropagation();
    var files = Array.prototype.slice.call((ev.dataTransfer && ev.dataTransfer.files) || []).filter(function (f) {
      return isOfflineMapFileName(f.name);
    });
    if (!files.length) {
      ovToast('Перетащите .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
      return;
    }
    var ok = 0;
    for (var i = 0; i < files.length; i++) if (await installOfflineMapBrowserFile(files[i])) ok++;
    if (ok > 1) ovToast('✓ Добавлено карт: ' + ok);
  });
}
