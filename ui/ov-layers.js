/* Layers on top of the base map ("Слои поверх"): up to three further layers
 * with their own opacity and raster adjustments, the base map's own
 * adjustments, and named sets of a base map with its layers.
 *
 * Three parts: Model (pure functions over plain data), the renderer onto the
 * Leaflet map, and the panel of the "Карта и слои" window. The main script is
 * reached only through the guarded look-ups of `host`.
 */
(function (root) {
  'use strict';

  // ===================== Model =====================
  var MAX_ITEMS = 3;
  var KINDS = ['map', 'ovmap', 'overlay', 'offline', 'custom'];
  var YANDEX = ['Яндекс Схема', 'Яндекс Гибрид', 'Яндекс Спутник'];
  var IID_RE = /^st_[a-z0-9_]{1,24}$/;

  function parseSource(source) {
    if (typeof source !== 'string') return null;
    var at = source.indexOf(':');
    if (at <= 0) return null;
    var kind = source.slice(0, at);
    var id = source.slice(at + 1);
    if (KINDS.indexOf(kind) < 0 || !id) return null;
    return { kind: kind, id: id };
  }

  function round2(x) {
    return Math.round(x * 100) / 100;
  }

  function normAdjust(a) {
    var src = a && typeof a === 'object' ? a : {};
    var out = {};
    ['brightness', 'contrast', 'saturation'].forEach(function (k) {
      var v = Number(src[k]);
      if (!isFinite(v) || src[k] === null || src[k] === '' || typeof src[k] === 'boolean') v = 0;
      out[k] = round2(Math.max(-1, Math.min(1, v)));
    });
    return out;
  }

  function isNeutral(a) {
    var n = normAdjust(a);
    return !n.brightness && !n.contrast && !n.saturation;
  }

  function normOpacity(v) {
    var n = Number(v);
    if (v === null || v === undefined || v === '' || typeof v === 'boolean' || !isFinite(n)) return 1;
    n = Math.max(0, Math.min(1, n));
    return round2(Math.round(n / 0.05) * 0.05);
  }

  function makeIid(used) {
    for (;;) {
      var t = (Date.now() % 1e9).toString(36);
      var r = Math.floor(Math.random() * 46656).toString(36);
      while (r.length < 3) r = '0' + r;
      var iid = 'st_' + t + r;
      if (!used || !used[iid]) return iid;
    }
  }

  function sourceProjection(source) {
    var p = parseSource(source);
    if (p && p.kind === 'map' && YANDEX.indexOf(p.id) >= 0) return 'EPSG3395';
    return 'EPSG3857';
  }

  function normItem(raw, used) {
    if (!raw || typeof raw !== 'object') return null;
    var p = parseSource(raw.source);
    if (!p) return null;
    var iid = typeof raw.iid === 'string' && IID_RE.test(raw.iid) && !used[raw.iid] ? raw.iid : makeIid(used);
    used[iid] = true;
    var label = typeof raw.label === 'string' ? raw.label.trim() : '';
    if (!label) label = p.id;
    var item = {
      iid: iid,
      source: raw.source,
      label: label.slice(0, 200),
      enabled: raw.enabled !== false,
      opacity: normOpacity(raw.opacity),
      raster: normAdjust(raw.raster)
    };
    if (p.kind === 'ovmap') {
      var ov = raw.ov && typeof raw.ov === 'object' ? raw.ov : {};
      item.ov = { mode: ov.mode === 'full' ? 'full' : 'roads-labels', poi: ov.poi === true };
    }
    return item;
  }

  function emptyStack() {
    return { version: 1, base: { raster: normAdjust(null) }, items: [] };
  }

  function normalizeStack(v) {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return emptyStack();
    var out = { version: 1, base: { raster: normAdjust(v.base && v.base.raster) }, items: [] };
    var used = {};
    var seen = {};
    (Array.isArray(v.items) ? v.items : []).forEach(function (raw) {
      if (out.items.length >= MAX_ITEMS) return;
      var it = normItem(raw, used);
      if (!it || seen[it.source]) return;
      seen[it.source] = true;
      out.items.push(it);
    });
    return out;
  }

  function clone(s) {
    return JSON.parse(JSON.stringify(s));
  }

  function usedIids(stack) {
    var u = {};
    stack.items.forEach(function (it) {
      u[it.iid] = true;
    });
    return u;
  }

  function defaultOpacity(kind, entryOpacity) {
    if (kind === 'ovmap') return 1;
    if (kind === 'overlay') return typeof entryOpacity === 'number' && isFinite(entryOpacity) ? entryOpacity : 0.7;
    return 0.5;
  }

  // add (stack, {source, label, opacity, enabled, ov, raster, defaultOpacity})
  function add(stack, spec) {
    var s = normalizeStack(stack);
    var sp = spec || {};
    var p = parseSource(sp.source);
    if (!p) return { stack: s, status: 'invalid', item: null };
    for (var i = 0; i < s.items.length; i++) {
      if (s.items[i].source === sp.source) return { stack: s, status: 'existed', item: s.items[i] };
    }
    if (s.items.length >= MAX_ITEMS) return { stack: s, status: 'full', item: null };
    var op = sp.opacity !== undefined && sp.opacity !== null ? sp.opacity : defaultOpacity(p.kind, sp.defaultOpacity);
    var it = normItem({ source: sp.source, label: sp.label, opacity: op, enabled: sp.enabled, ov: sp.ov, raster: sp.raster }, usedIids(s));
    s.items.push(it);
    return { stack: s, status: 'added', item: it };
  }

  function indexOfIid(s, iid) {
    for (var i = 0; i < s.items.length; i++) if (s.items[i].iid === iid) return i;
    return -1;
  }

  function remove(stack, iid) {
    var s = normalizeStack(stack);
    var at = indexOfIid(s, iid);
    if (at >= 0) s.items.splice(at, 1);
    return s;
  }

  // Up (dir > 0) is towards the user objects, that is a higher index.
  function moveBy(stack, iid, dir) {
    var s = normalizeStack(stack);
    var at = indexOfIid(s, iid);
    if (at < 0) return s;
    return moveTo(s, iid, at + (dir > 0 ? 1 : -1));
  }

  function moveTo(stack, iid, index) {
    var s = normalizeStack(stack);
    var at = indexOfIid(s, iid);
    if (at < 0) return s;
    var to = Math.max(0, Math.min(s.items.length - 1, Math.round(Number(index) || 0)));
    var it = s.items.splice(at, 1)[0];
    s.items.splice(to, 0, it);
    return s;
  }

  function update(stack, iid, patch) {
    var s = normalizeStack(stack);
    var at = indexOfIid(s, iid);
    if (at < 0 || !patch) return s;
    var it = s.items[at];
    if (patch.enabled !== undefined) it.enabled = !!patch.enabled;
    if (patch.opacity !== undefined) it.opacity = normOpacity(patch.opacity);
    if (it.ov) {
      if (patch.mode !== undefined) it.ov.mode = patch.mode === 'full' ? 'full' : 'roads-labels';
      if (patch.poi !== undefined) it.ov.poi = patch.poi === true;
    }
    return s;
  }

  function setAdjust(stack, target, patch) {
    var s = normalizeStack(stack);
    if (target === 'base') {
      s.base.raster = normAdjust(Object.assign({}, s.base.raster, patch || {}));
      return s;
    }
    var at = indexOfIid(s, target);
    if (at >= 0) s.items[at].raster = normAdjust(Object.assign({}, s.items[at].raster, patch || {}));
    return s;
  }

  function resetAdjust(stack, target) {
    return setAdjust(stack, target, { brightness: 0, contrast: 0, saturation: 0 });
  }

  function normalizePresets(list) {
    var out = [];
    var ids = {};
    (Array.isArray(list) ? list : []).forEach(function (p) {
      if (!p || typeof p !== 'object') return;
      var name = typeof p.name === 'string' ? p.name.trim().slice(0, 80) : '';
      if (!name) return;
      var id = typeof p.id === 'string' && p.id ? p.id : makeIid(ids);
      if (ids[id]) return;
      ids[id] = true;
      out.push({ id: id, name: name, baseLayer: typeof p.baseLayer === 'string' ? p.baseLayer : '', stack: normalizeStack(p.stack) });
    });
    return out;
  }

  function savePreset(list, name, baseLayer, stack) {
    var l = normalizePresets(list);
    var n = String(name == null ? '' : name).trim().slice(0, 80);
    if (!n) return l;
    var rec = { name: n, baseLayer: typeof baseLayer === 'string' ? baseLayer : '', stack: normalizeStack(stack) };
    for (var i = 0; i < l.length; i++) {
      if (l[i].name.toLowerCase() === n.toLowerCase()) {
        rec.id = l[i].id;
        l[i] = rec;
        return l;
      }
    }
    var ids = {};
    l.forEach(function (p) {
      ids[p.id] = true;
    });
    rec.id = makeIid(ids);
    l.push(rec);
    return l;
  }

  function deletePreset(list, id) {
    return normalizePresets(list).filter(function (p) {
      return p.id !== id;
    });
  }

  function num2(x) {
    return String(round2(x));
  }

  function cssFilter(adj) {
    var a = normAdjust(adj);
    function f(x) {
      return x > 0 ? 1 / (1 - Math.min(x, 0.95)) : 1 + x;
    }
    var parts = [];
    if (a.brightness) parts.push('brightness(' + num2(1 + a.brightness) + ')');
    if (a.contrast) parts.push('contrast(' + num2(f(a.contrast)) + ')');
    if (a.saturation) parts.push('saturate(' + num2(f(a.saturation)) + ')');
    return parts.join(' ');
  }

  function baseSourceOf(name) {
    var n = String(name || '');
    if (n.indexOf('ovmap:') === 0 || n.indexOf('custom:') === 0) return n;
    return 'map:' + n;
  }

  // Why an item is not shown: its status, already the base, projection, off.
  function hiddenReason(resolved, item, ctx) {
    if (!resolved || resolved.status !== 'ok') return resolved ? resolved.status : 'missing';
    if (ctx && ctx.baseSources && ctx.baseSources.indexOf(item.source) >= 0) return 'base';
    if (ctx && resolved.projection && ctx.crs && resolved.projection !== ctx.crs) return 'crs';
    if (!item.enabled) return 'off';
    return null;
  }

  function joinAlternatives(names) {
    if (!names.length) return '';
    if (names.length === 1) return names[0];
    return names.slice(0, -1).join(', ') + ' или ' + names[names.length - 1];
  }

  var TOPO_HINTS = ['ГГЦ 250м', 'ГГЦ 1км'];
  function isTopoLabel(label) {
    return /^(ГГЦ |Генштаб )/.test(String(label || ''));
  }

  // The line under a row: {text, warn} or null.
  function rowNote(view, item, extra) {
    var ex = extra || {};
    var reason = view && view.reason;
    var proj = view && view.projection;
    if (reason === 'missing') {
      return { text: 'Недоступен' + (view.detail ? ': ' + view.detail : '') + '. Настройки сохранены.', warn: true };
    }
    if (reason === 'pending') return { text: 'Ждёт загрузки каталога карт…', warn: false };
    if (reason === 'base') return { text: 'Эта карта сейчас основная — слой не дублируется.', warn: false };
    if (reason === 'crs') {
      return proj === 'EPSG3395'
        ? { text: 'Временно скрыт: карта Яндекса в своей проекции, с этой основой не совпадёт.', warn: true }
        : { text: 'Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.', warn: true };
    }
    if (reason === 'off') return null;
    if (ex.health === 'nocover') {
      var label = item.label;
      var t = 'У «' + label + '» нет карты на это место';
      var alts = ex.coverage;
      if (Array.isArray(alts)) {
        t += alts.length ? ' — попробуйте ' + joinAlternatives(alts) + '.' : '.';
      } else if (isTopoLabel(label)) {
        var hints = TOPO_HINTS.filter(function (h) {
          return h !== label;
        });
        t += ' — попробуйте ' + joinAlternatives(hints) + '.';
      } else {
        t += '.';
      }
      return { text: t, warn: true };
    }
    if (ex.health === 'error') {
      return { text: ex.error ? 'Ошибка: ' + ex.error : 'Нет тайлов (сеть или источник) — нижние карты видны.', warn: true };
    }
    return null;
  }

  function adjustLabel(v) {
    var p = Math.round(Number(v) * 100);
    if (p > 0) return '+' + p + '%';
    if (p < 0) return '-' + Math.abs(p) + '%';
    return '0%';
  }

  var Model = {
    MAX_ITEMS: MAX_ITEMS,
    parseSource: parseSource,
    normAdjust: normAdjust,
    isNeutral: isNeutral,
    normOpacity: normOpacity,
    normalizeStack: normalizeStack,
    emptyStack: emptyStack,
    sourceProjection: sourceProjection,
    defaultOpacity: defaultOpacity,
    add: add,
    remove: remove,
    moveBy: moveBy,
    moveTo: moveTo,
    update: update,
    setAdjust: setAdjust,
    resetAdjust: resetAdjust,
    normalizePresets: normalizePresets,
    savePreset: savePreset,
    deletePreset: deletePreset,
    cssFilter: cssFilter,
    baseSourceOf: baseSourceOf,
    hiddenReason: hiddenReason,
    rowNote: rowNote,
    joinAlternatives: joinAlternatives,
    adjustLabel: adjustLabel
  };

  // ===================== host look-ups =====================
  // A classic script of the head imports nothing: the raster modules publish
  // these bindings on window (publishBinding) for it, and it reads them when
  // the panel is drawn, after the modules have started.
  /* global map, currentBaseLayerName, currentCRS, tileCatalog, offlineMaps, customLayers, overlayLayers */
  function safe(fn, fallback) {
    try {
      var v = fn();
      return v === undefined ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }
  function gfn(name) {
    var f = root[name];
    return typeof f === 'function' ? f : null;
  }

  var host = {
    map: function () {
      return safe(function () { return map; }, null);
    },
    L: function () {
      return root.L || null;
    },
    baseName: function () {
      return safe(function () { return currentBaseLayerName; }, '');
    },
    crs: function () {
      return safe(function () { return currentCRS; }, 'EPSG3857');
    },
    isYandex: function (n) {
      var f = gfn('isYandexName');
      return f ? !!f(n) : YANDEX.indexOf(n) >= 0;
    },
    catalog: function () {
      return safe(function () { return tileCatalog; }, null);
    },
    offlineMaps: function () {
      return safe(function () { return offlineMaps; }, {}) || {};
    },
    customLayers: function () {
      return safe(function () { return customLayers; }, []) || [];
    },
    builtinOverlay: function (label) {
      var t = safe(function () { return overlayLayers; }, null);
      return t && Object.prototype.hasOwnProperty.call(t, label) ? t[label] : null;
    },
    builtinOverlayOpacity: function (label) {
      var f = gfn('builtinOverlaySource');
      var s = f ? f(label) : null;
      return s && typeof s.opacity === 'number' ? s.opacity : undefined;
    },
    isBuiltinBase: function (label) {
      var f = gfn('builtinBaseSource');
      return f ? !!f(label) : false;
    },
    makeBaseLayer: function (name) {
      var f = gfn('makeBaseLayer');
      return f ? f(name) : null;
    },
    makeOfflineStackLayer: function (path, opts) {
      var f = gfn('makeOfflineStackLayer');
      if (!f) return Promise.reject(new Error('офлайн-карта недоступна'));
      try {
        return Promise.resolve(f(path, opts));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    vector: function () {
      return root.OrvantaMaps || null;
    },
    toast: function (msg, type) {
      var f = gfn('showToast');
      if (f) f(msg, type);
      else if (root.console) root.console.log(msg);
    },
    prompt: function (msg, def, title) {
      var f = gfn('ovdPrompt');
      return f ? Promise.resolve(f(msg, def, title)) : Promise.resolve('');
    },
    confirmDanger: function (msg, title) {
      var f = gfn('ovdConfirmDanger');
      return f ? Promise.resolve(f(msg, title)) : Promise.resolve(true);
    },
    saveSession: function () {
      var f = gfn('saveState');
      if (f) {
        try {
          f({ fileDelay: 1000 });
        } catch (_) {
          /* the session save reports its own failures */
        }
      }
    },
    setLayer: function (name) {
      var f = gfn('setLayer');
      if (f) f(name, null, { quiet: true });
    },
    setCustomLayerByName: function (name) {
      var list = host.customLayers();
      var f = gfn('setCustomLayer');
      for (var i = 0; i < list.length; i++) {
        if (list[i].name === name && f) {
          f(list[i].id, null, { quiet: true });
          return;
        }
      }
    },
    probe: function (url) {
      var f = gfn('probeTileStatus');
      return f ? Promise.resolve(f(url)) : Promise.resolve('error');
    },
    coverage: function (label) {
      var f = gfn('coverageAlternatives');
      var m = host.map();
      if (!f || !m) return Promise.resolve(null);
      var c = m.getCenter();
      return Promise.resolve(f(label, c.lat, c.lng, m.getZoom()));
    },
    storage: function () {
      try {
        return root.localStorage || null;
      } catch (_) {
        return null;
      }
    },
    layerSections: function () {
      var f = gfn('ovLayerPickerSections');
      return f ? f() : [];
    },
    offlineActivePaths: function () {
      var f = gfn('getActiveOfflineMapEntries');
      var list = f ? f() : [];
      return list.map(function (e) {
        return e._path;
      });
    }
  };

  function vectorState(v) {
    return (v && v._state) || {};
  }
  function vectorLocalList(v) {
    var st = vectorState(v);
    return Array.isArray(st.local) ? st.local : [];
  }
  function vectorFolder(v) {
    var st = vectorState(v);
    return st.mapsDir || st.folder || st.dir || null;
  }

  // ===================== resolving =====================
  function catalogOverlay(label) {
    var c = host.catalog();
    if (!c) return null;
    for (var i = 0; i < c.overlays.length; i++) if (c.overlays[i].label === label) return c.overlays[i];
    return null;
  }
  function catalogBase(label) {
    var c = host.catalog();
    if (!c) return null;
    for (var i = 0; i < c.base.length; i++) if (c.base[i].label === label) return c.base[i];
    return null;
  }
  function stripLibraryExt(name) {
    return String(name || '').replace(/\.(sqlitedb|mbtiles|rmap|db|sqlite)$/i, '');
  }

  function resolveSource(source) {
    var p = parseSource(source);
    var res = { status: 'missing', kind: p ? p.kind : null, projection: sourceProjection(source), label: p ? p.id : String(source), entry: null, opacity: 0.5, reason: '' };
    if (!p) {
      res.reason = 'неизвестный источник';
      return res;
    }
    res.opacity = defaultOpacity(p.kind);
    var cat = host.catalog();
    if (p.kind === 'ovmap') {
      var v = host.vector();
      if (!v || typeof v.makeStackLayer !== 'function') {
        res.reason = 'нет модуля Orvanta Maps';
        return res;
      }
      if (typeof v.hasWebGL === 'function' && !v.hasWebGL()) {
        res.reason = 'нет WebGL';
        return res;
      }
      if (vectorFolder(v)) {
        var ok = vectorLocalList(v).some(function (m) {
          return m && m.id === p.id && !m.error;
        });
        if (!ok) {
          res.reason = 'область не скачана';
          return res;
        }
      }
      res.status = 'ok';
      res.label = typeof v.labelFor === 'function' ? v.labelFor('ovmap:' + p.id) : p.id;
      return res;
    }
    if (p.kind === 'overlay') {
      var e = catalogOverlay(p.id);
      var b = host.builtinOverlay(p.id);
      if (e || b) {
        res.status = 'ok';
        res.entry = e || b;
        res.opacity = defaultOpacity('overlay', e && typeof e.opacity === 'number' ? e.opacity : host.builtinOverlayOpacity(p.id));
        return res;
      }
      res.status = cat ? 'missing' : 'pending';
      if (cat) res.reason = 'нет в каталоге';
      return res;
    }
    if (p.kind === 'offline') {
      var om = host.offlineMaps()[p.id];
      if (!om || om.missing) {
        res.reason = 'нет файла';
        return res;
      }
      res.status = 'ok';
      res.entry = om;
      res.label = stripLibraryExt(om.name || p.id.split('/').pop());
      return res;
    }
    if (p.kind === 'custom') {
      var cl = host.customLayers().find(function (c) {
        return c.name === p.id;
      });
      if (!cl) {
        res.reason = 'карта удалена';
        return res;
      }
      res.status = 'ok';
      res.entry = cl;
      return res;
    }
    // map
    if (catalogBase(p.id) || host.isBuiltinBase(p.id)) {
      res.status = 'ok';
      res.entry = catalogBase(p.id);
      return res;
    }
    res.status = cat ? 'missing' : 'pending';
    if (cat) res.reason = 'нет в каталоге';
    return res;
  }

  // ===================== state =====================
  var LS_STACK = 'ovd-map-stack';
  var LS_PRESETS = 'ovd-map-stack-presets';
  var inited = false;
  var stack = emptyStack();
  var presets = [];
  var previousSet = null; // {baseLayer, stack}
  var applyingSet = false;
  var saveTimer = null;
  var render = {}; // iid -> {layer, sig, token, building, view, health, error, coverage, cycle}
  var ui = { open: {}, picker: false, pickerValue: '', preset: '', highlight: null, highlightTimer: null, lastHtml: '' };

  function readJson(key, fallback) {
    var ls = host.storage();
    if (!ls) return fallback;
    try {
      var v = JSON.parse(ls.getItem(key) || 'null');
      return v === null ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }
  function writeJson(key, value) {
    var ls = host.storage();
    if (!ls) return;
    try {
      ls.setItem(key, JSON.stringify(value));
    } catch (_) {
      /* not kept */
    }
  }

  function storeStack() {
    writeJson(LS_STACK, stack);
  }

  function scheduleSessionSave() {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(function () {
      saveTimer = null;
      host.saveSession();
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

  // ===================== renderer =====================
  function paneName(iid) {
    return 'ovst-' + iid;
  }

  function ensurePane(m, iid, index) {
    var name = paneName(iid);
    var p = m.getPane(name) || m.createPane(name);
    p.style.zIndex = String(300 + 10 * Math.max(0, Math.min(9, index)));
    p.style.pointerEvents = 'none';
    if (p.classList) p.classList.add('ovst-pane');
    return p;
  }

  function signature(item) {
    var s = item.source;
    if (item.ov) s += ':' + item.ov.mode + ':' + (item.ov.poi ? 1 : 0);
    return s;
  }

  function tileLayersOf(layer) {
    var Lr = host.L();
    var out = [];
    if (!layer || !Lr) return out;
    if (Lr.GridLayer && layer instanceof Lr.GridLayer) return [layer];
    if (typeof layer.eachLayer === 'function') {
      layer.eachLayer(function (l) {
        out = out.concat(tileLayersOf(l));
      });
    }
    return out;
  }

  function baseSources() {
    var list = [baseSourceOf(host.baseName())];
    host.offlineActivePaths().forEach(function (p) {
      list.push('offline:' + p);
    });
    return list;
  }

  function dropLayer(m, st) {
    st.token = (st.token || 0) + 1;
    st.building = false;
    if (st.layer && m && m.hasLayer(st.layer)) m.removeLayer(st.layer);
    st.layer = null;
    st.sig = null;
    st.health = null;
    st.error = '';
    st.coverage = undefined;
  }

  function buildLayer(item, resolved, pane) {
    var Lr = host.L();
    var p = parseSource(item.source);
    if (p.kind === 'ovmap') {
      var v = host.vector();
      return Promise.resolve(v.makeStackLayer(p.id, {
        pane: pane,
        mode: item.ov ? item.ov.mode : 'roads-labels',
        poi: item.ov ? item.ov.poi : false,
        onError: function (msg) {
          var st = render[item.iid];
          if (!st) return;
          st.error = String(msg && msg.message ? msg.message : msg || '');
          st.health = 'error';
          updateNotes();
        },
        onReady: function () {
          var st = render[item.iid];
          if (!st) return;
          st.health = 'ok';
          updateNotes();
        }
      }));
    }
    if (p.kind === 'overlay') {
      var e = catalogOverlay(p.id);
      if (e) {
        return Promise.resolve(Lr.tileLayer(e.proxy || e.url, { maxZoom: 22, maxNativeZoom: e.maxZoom || 18, tms: !!e.tms, pane: pane, opacity: item.opacity }));
      }
      var b = host.builtinOverlay(p.id);
      if (!b) return Promise.resolve(null);
      var Ctor = b.constructor;
      return Promise.resolve(new Ctor(b._url, Object.assign({}, b.options, { pane: pane, opacity: item.opacity })));
    }
    if (p.kind === 'custom') {
      var c = resolved.entry;
      return Promise.resolve(Lr.tileLayer(c.url, { maxZoom: 22, maxNativeZoom: c.maxZoom || 18, tms: !!c.tms, subdomains: c.subdomains || 'abc', pane: pane, opacity: item.opacity }));
    }
    if (p.kind === 'map') {
      var layer = host.makeBaseLayer(p.id);
      if (layer) {
        if (layer.options) layer.options.pane = pane;
        tileLayersOf(layer).forEach(function (t) {
          t.options.pane = pane;
        });
      }
      return Promise.resolve(layer);
    }
    if (p.kind === 'offline') {
      return host.makeOfflineStackLayer(p.id, { pane: pane, opacity: item.opacity });
    }
    return Promise.resolve(null);
  }

  function errorUrl(ev) {
    var u = ev && ev.error && ev.error.url;
    if (!u && ev && ev.tile) u = ev.tile.src;
    return /^https?:\/\//i.test(String(u || '')) ? String(u) : null;
  }

  function watchHealth(item, st, layer) {
    tileLayersOf(layer).forEach(function (t) {
      t.on('loading', function () {
        if (render[item.iid] !== st) return;
        st.cycle = { n: (st.cycle ? st.cycle.n : 0) + 1, loaded: 0, failed: 0, missing: false, firstUrl: null, decided: false };
      });
      t.on('tileload', function () {
        if (render[item.iid] !== st) return;
        if (!st.cycle) st.cycle = { n: 1, loaded: 0, failed: 0, missing: false, firstUrl: null, decided: false };
        st.cycle.loaded++;
        if (st.cycle.loaded === 1) {
          st.health = 'ok';
          st.coverage = undefined;
          updateNotes();
        }
      });
      t.on('tileerror', function (ev) {
        if (render[item.iid] !== st) return;
        if (!st.cycle) st.cycle = { n: 1, loaded: 0, failed: 0, missing: false, firstUrl: null, decided: false };
        var cy = st.cycle;
        cy.failed++;
        var e = ev && ev.error;
        var said = e && (e.status === 'missing' || e.status === 404 || e.status === 410 || e.status === 204);
        if (said) cy.missing = true;
        if (!cy.firstUrl) cy.firstUrl = errorUrl(ev);
        if (cy.failed >= 4 && cy.loaded === 0 && !cy.decided) {
          cy.decided = true;
          decideCycle(item, st, cy);
        }
      });
    });
  }

  function decideCycle(item, st, cy) {
    var probe = cy.missing ? Promise.resolve('missing') : cy.firstUrl ? host.probe(cy.firstUrl) : Promise.resolve('error');
    probe.then(function (res) {
      if (render[item.iid] !== st || st.cycle !== cy) return;
      if (res === 'missing') {
        st.health = 'nocover';
        var p = parseSource(item.source);
        if (p && p.kind === 'map' && isTopoLabel(item.label)) {
          host.coverage(p.id).then(function (alts) {
            if (render[item.iid] !== st || st.cycle !== cy) return;
            st.coverage = alts;
            updateNotes();
          }, function () {});
        }
      } else {
        st.health = 'error';
      }
      updateNotes();
    }, function () {});
  }

  function applyLook(m, item, st, resolved) {
    var pane = m.getPane(paneName(item.iid));
    if (!pane) return;
    if (resolved.kind === 'ovmap') {
      pane.style.opacity = String(item.opacity);
      pane.style.filter = '';
      return;
    }
    pane.style.opacity = '';
    pane.style.filter = cssFilter(item.raster);
    if (st.layer) {
      tileLayersOf(st.layer).forEach(function (t) {
        if (typeof t.setOpacity === 'function') t.setOpacity(item.opacity);
      });
    }
  }

  function applyBaseLook(m) {
    var f = cssFilter(stack.base.raster);
    ['tilePane', 'offlineTiles'].forEach(function (n) {
      var p = m.getPane(n);
      if (p) p.style.filter = f;
    });
  }

  function apply() {
    var m = host.map();
    if (!m) {
      drawPanel();
      return;
    }
    applyBaseLook(m);
    var ctx = { baseSources: baseSources(), crs: host.crs() };
    var live = {};
    stack.items.forEach(function (item, index) {
      live[item.iid] = true;
      var st = render[item.iid] || (render[item.iid] = { token: 0 });
      ensurePane(m, item.iid, index);
      var resolved = resolveSource(item.source);
      var reason = hiddenReason(resolved, item, ctx);
      st.view = { reason: reason, detail: resolved.reason, projection: resolved.projection, label: resolved.label };
      var sig = signature(item);
      if (st.layer && (reason || st.sig !== sig)) dropLayer(m, st);
      if (reason && st.building) {
        st.token++;
        st.building = false;
      }
      if (!reason && !st.layer && !st.building) {
        st.building = true;
        st.health = 'loading';
        var token = ++st.token;
        var built;
        try {
          built = buildLayer(item, resolved, paneName(item.iid));
        } catch (e) {
          if (root.console) root.console.warn('Слой поверх не создан:', e);
          st.building = false;
          st.health = 'error';
          st.error = String(e && e.message ? e.message : e);
          built = null;
        }
        if (built) {
          built.then(function (layer) {
            if (st.token !== token || render[item.iid] !== st) return;
            st.building = false;
            if (!layer) {
              st.view = { reason: 'missing', detail: 'карта не найдена', projection: resolved.projection };
              st.health = null;
              drawPanel();
              return;
            }
            try {
              watchHealth(item, st, layer);
              layer.addTo(m);
              st.layer = layer;
              st.sig = sig;
              var cur = findItem(item.iid);
              if (cur) applyLook(m, cur, st, resolved);
            } catch (e) {
              if (root.console) root.console.warn('Слой поверх не добавился:', e);
              st.health = 'error';
              st.error = String(e && e.message ? e.message : e);
            }
            updateNotes();
          }, function (e) {
            if (st.token !== token || render[item.iid] !== st) return;
            if (root.console) root.console.warn('Слой поверх не создан:', e);
            st.building = false;
            st.health = 'error';
            st.error = String(e && e.message ? e.message : e);
            updateNotes();
          });
        }
      }
      applyLook(m, item, st, resolved);
    });
    Object.keys(render).forEach(function (iid) {
      if (live[iid]) return;
      dropLayer(m, render[iid]);
      var p = m.getPane(paneName(iid));
      if (p && p.parentNode) p.parentNode.removeChild(p);
      if (m._panes) delete m._panes[paneName(iid)];
      delete render[iid];
    });
    drawPanel();
  }

  function findItem(iid) {
    for (var i = 0; i < stack.items.length; i++) if (stack.items[i].iid === iid) return stack.items[i];
    return null;
  }

  // ===================== panel =====================
  function esc(v) {
    if (v === null || v === undefined) return '';
    return String(v).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function icon(name) {
    var f = gfn('ovIcon');
    return f ? f(name) : '';
  }
  function kindIcon(item) {
    var p = parseSource(item.source);
    if (p.kind === 'ovmap') return 'compass';
    if (p.kind === 'offline') return 'download';
    if (p.kind === 'overlay') return 'layers';
    var l = item.label;
    if (/Спутник|Гибрид|Satellite/.test(l)) return 'satellite';
    if (/Рельеф|Topo|Генштаб/.test(l)) return 'terrain';
    return 'map';
  }
  function shownLabel(item) {
    var p = parseSource(item.source);
    var st = render[item.iid];
    var l = (st && st.view && st.view.label) || item.label;
    if (p.kind === 'ovmap') l = String(l).replace(/^Orvanta Maps · /, '');
    return l;
  }
  function baseLabel() {
    var n = host.baseName();
    var v = host.vector();
    if (v && typeof v.isLayerName === 'function' && v.isLayerName(n) && typeof v.labelFor === 'function') return v.labelFor(n);
    if (String(n).indexOf('custom:') === 0) return String(n).slice(7);
    return n;
  }

  function noteFor(item) {
    var st = render[item.iid] || {};
    return rowNote(st.view, item, { health: st.health, error: st.error, coverage: st.coverage });
  }

  function rangeRow(label, kind, target, value) {
    return '<div class="ovst-adj"><span class="ovst-adj-label">' + label + '</span>' +
      '<input type="range" min="-100" max="100" step="5" value="' + Math.round(value * 100) + '" data-range="' + kind + '" data-target="' + esc(target) + '">' +
      '<span class="ovst-adj-val" data-val="' + kind + '-' + esc(target) + '">' + adjustLabel(value) + '</span></div>';
  }

  function adjustBlock(target, adj) {
    return '<div class="ovst-settings">' +
      rangeRow('Яркость', 'brightness', target, adj.brightness) +
      rangeRow('Контраст', 'contrast', target, adj.contrast) +
      rangeRow('Насыщенность', 'saturation', target, adj.saturation) +
      '<button type="button" class="ovst-btn" data-act="reset" data-iid="' + esc(target) + '">Сбросить</button></div>';
  }

  function itemHtml(item, index, count) {
    var p = parseSource(item.source);
    var note = noteFor(item);
    var isTop = index === count - 1;
    var isLow = index === 0;
    var hl = ui.highlight === item.iid;
    var h = '<div class="ovst-row' + (item.enabled ? '' : ' ovst-off') + (hl ? ' ovst-hl' : '') + '" data-iid="' + esc(item.iid) + '">';
    h += '<div class="ovst-line">';
    h += '<span class="ovst-handle" data-drag="' + esc(item.iid) + '" title="Перетащите, чтобы поменять порядок">⋮⋮</span>';
    h += '<button type="button" class="ovst-icon-btn" data-act="toggle" data-iid="' + esc(item.iid) + '" title="' + (item.enabled ? 'Скрыть слой' : 'Показать слой') + '">' + icon(item.enabled ? 'eye' : 'eye-off') + '</button>';
    h += '<span class="ovst-kind">' + icon(kindIcon(item)) + '</span>';
    h += '<span class="ovst-label">' + esc(shownLabel(item)) + '</span>';
    if (p.kind === 'ovmap') h += '<span class="ovst-badge">OV · ' + (item.ov.mode === 'full' ? 'целиком' : 'дороги') + '</span>';
    h += '<button type="button" class="ovst-icon-btn" data-act="settings" data-iid="' + esc(item.iid) + '" title="Настроить">' + icon('settings') + '</button>';
    h += '<button type="button" class="ovst-icon-btn" data-act="remove" data-iid="' + esc(item.iid) + '" title="Убрать слой">' + icon('close') + '</button>';
    h += '</div>';
    var pct = Math.round(item.opacity * 100);
    h += '<div class="ovst-line ovst-opacity"><span>Прозрачность</span>' +
      '<input type="range" min="0" max="100" step="5" value="' + pct + '" data-range="opacity" data-target="' + esc(item.iid) + '">' +
      '<span class="ovst-pct" data-val="opacity-' + esc(item.iid) + '">' + pct + '%</span>' +
      '<button type="button" class="ovst-btn" data-act="up" data-iid="' + esc(item.iid) + '"' + (isTop ? ' disabled' : '') + '>Выше</button>' +
      '<button type="button" class="ovst-btn" data-act="down" data-iid="' + esc(item.iid) + '"' + (isLow ? ' disabled' : '') + '>Ниже</button></div>';
    h += '<div class="ovst-note' + (note && note.warn ? ' warn' : '') + '" data-note="' + esc(item.iid) + '">' + esc(note ? note.text : '') + '</div>';
    if (ui.open[item.iid]) {
      if (p.kind === 'ovmap') {
        var full = item.ov.mode === 'full';
        h += '<div class="ovst-settings"><div class="ovst-switch">' +
          '<button type="button" class="ovst-btn' + (full ? ' active' : '') + '" data-act="mode" data-mode="full" data-iid="' + esc(item.iid) + '">Целиком</button>' +
          '<button type="button" class="ovst-btn' + (!full ? ' active' : '') + '" data-act="mode" data-mode="roads-labels" data-iid="' + esc(item.iid) + '">Дороги и подписи</button></div>' +
          '<label class="ovst-poi"><input type="checkbox" data-poi="' + esc(item.iid) + '"' + (item.ov.poi ? ' checked' : '') + (full ? ' disabled' : '') + '> Значки (заправки, ночлег…)</label>' +
          '<div class="ovst-hint">Тема, рельеф и значки — как у этой области в Orvanta Maps.</div></div>';
      } else {
        h += adjustBlock(item.iid, item.raster);
      }
    }
    h += '</div>';
    return h;
  }

  function listSources() {
    var groups = [];
    var seen = {};
    var own = baseSources();
    own.forEach(function (s) {
      seen[s] = true;
    });
    function group(title, entries) {
      var list = [];
      entries.forEach(function (e) {
        if (!e || seen[e.source]) return;
        seen[e.source] = true;
        list.push(e);
      });
      if (list.length) groups.push({ title: title, sources: list });
    }
    var v = host.vector();
    if (v) {
      group('Orvanta Maps', vectorLocalList(v).filter(function (m) {
        return m && m.id && !m.error;
      }).map(function (m) {
        return { source: 'ovmap:' + m.id, label: typeof v.labelFor === 'function' ? v.labelFor('ovmap:' + m.id) : m.id };
      }));
    }
    group('Мои карты', host.customLayers().map(function (c) {
      return { source: 'custom:' + c.name, label: c.name };
    }));
    host.layerSections().forEach(function (sec) {
      group(sec.title, sec.rows.map(function (r) {
        return { source: 'map:' + r.label, label: r.text || r.label };
      }));
    });
    var cat = host.catalog();
    var overlays = [];
    if (cat && cat.overlays.length) {
      overlays = cat.overlays.map(function (e) {
        return { source: 'overlay:' + e.label, label: e.label };
      });
    } else if (root.document) {
      root.document.querySelectorAll('#overlay-layer-list input[type=checkbox][data-overlay]').forEach(function (cb) {
        overlays.push({ source: 'overlay:' + cb.dataset.overlay, label: cb.dataset.overlay });
      });
    }
    group('Оверлейные слои', overlays);
    var om = host.offlineMaps();
    group('Скачанные карты', Object.keys(om).filter(function (k) {
      return om[k] && !om[k].missing;
    }).map(function (k) {
      return { source: 'offline:' + k, label: stripLibraryExt(om[k].name || k.split('/').pop()) };
    }));
    return groups;
  }

  function pickerHtml() {
    var groups = listSources();
    var inStack = {};
    stack.items.forEach(function (it) {
      inStack[it.source] = true;
    });
    var h = '<div class="ovst-picker">';
    if (!groups.length) {
      h += '<div class="ovst-empty">Нет карт</div>';
    } else {
      h += '<select class="ovst-picker-select" data-picker="1">';
      groups.forEach(function (g) {
        h += '<optgroup label="' + esc(g.title) + '">';
        g.sources.forEach(function (s) {
          var dis = inStack[s.source];
          h += '<option value="' + esc(s.source) + '"' + (dis ? ' disabled' : '') + (ui.pickerValue === s.source ? ' selected' : '') + '>' +
            esc(s.label + (dis ? ' — уже добавлен' : '')) + '</option>';
        });
        h += '</optgroup>';
      });
      h += '</select>';
    }
    h += '<div class="ovst-picker-btns"><button type="button" class="ovst-btn primary" data-act="add-confirm">Добавить</button>' +
      '<button type="button" class="ovst-btn" data-act="add-cancel">Отмена</button></div></div>';
    return h;
  }

  function panelHtml() {
    var n = stack.items.length;
    var h = '<div class="ovst-title layer-group-title-static">Слои поверх <span class="ovst-count">' + n + ' из ' + MAX_ITEMS + '</span></div>';
    if (!n) {
      h += '<div class="ovst-empty">Сверху основной карты можно положить ещё до трёх: спутник под векторную карту, полупрозрачный топоплан, подписи.</div>';
    } else {
      h += '<div class="ovst-rows">';
      for (var i = n - 1; i >= 0; i--) h += itemHtml(stack.items[i], i, n);
      h += '</div>';
    }
    h += '<div class="ovst-base"><span>Основа: ' + esc(baseLabel()) + '</span>' +
      '<button type="button" class="ovst-icon-btn" data-act="base-settings" title="Яркость основной карты">' + icon('settings') + '</button></div>';
    if (ui.open.base) h += adjustBlock('base', stack.base.raster);
    if (n >= MAX_ITEMS) {
      h += '<button type="button" class="ovst-btn ovst-add" disabled>Не больше трёх слоёв</button>';
    } else {
      h += '<button type="button" class="ovst-btn ovst-add" data-act="add-open">Добавить слой</button>';
    }
    if (ui.picker && n < MAX_ITEMS) h += pickerHtml();
    h += '<div class="ovst-sets"><span>Наборы</span>';
    if (!presets.length) {
      h += '<select class="ovst-set-select" data-preset-select="1" disabled><option>Нет сохранённых</option></select>';
    } else {
      h += '<select class="ovst-set-select" data-preset-select="1">';
      presets.forEach(function (p) {
        h += '<option value="' + esc(p.id) + '"' + (ui.preset === p.id ? ' selected' : '') + '>' + esc(p.name) + '</option>';
      });
      h += '</select>';
    }
    var none = presets.length ? '' : ' disabled';
    h += '<button type="button" class="ovst-icon-btn" data-act="preset-apply" title="Применить набор"' + none + '>' + icon('check') + '</button>' +
      '<button type="button" class="ovst-icon-btn" data-act="preset-delete" title="Удалить набор"' + none + '>' + icon('delete') + '</button>' +
      '<button type="button" class="ovst-icon-btn" data-act="preset-save" title="Сохранить набор…">' + icon('save') + '</button></div>';
    if (previousSet) h += '<button type="button" class="ovst-link" data-act="preset-back">Вернуть прежний набор</button>';
    return h;
  }

  function panelEl() {
    return root.document ? root.document.getElementById('ov-stack-section') : null;
  }

  function drawPanel() {
    var el = panelEl();
    if (!el) return;
    var html = panelHtml();
    if (html === ui.lastHtml && el.innerHTML) return;
    var doc = el.ownerDocument;
    var a = doc.activeElement;
    var focus = null;
    if (a && el.contains(a)) focus = { act: a.dataset.act, iid: a.dataset.iid, range: a.dataset.range, target: a.dataset.target };
    el.innerHTML = html;
    ui.lastHtml = html;
    if (focus) restoreFocus(el, focus);
  }

  function restoreFocus(el, f) {
    var sel = null;
    if (f.range) sel = '[data-range="' + f.range + '"][data-target="' + cssq(f.target) + '"]';
    else if (f.act && f.iid) sel = '[data-act="' + f.act + '"][data-iid="' + cssq(f.iid) + '"]';
    else if (f.act) sel = '[data-act="' + f.act + '"]';
    var node = sel ? el.querySelector(sel) : null;
    if (node && node.disabled && f.iid && (f.act === 'up' || f.act === 'down')) {
      var other = el.querySelector('[data-act="' + (f.act === 'up' ? 'down' : 'up') + '"][data-iid="' + cssq(f.iid) + '"]');
      node = other && !other.disabled ? other : el.querySelector('[data-act="settings"][data-iid="' + cssq(f.iid) + '"]');
    }
    if (node && typeof node.focus === 'function') node.focus();
  }

  function cssq(s) {
    return String(s == null ? '' : s).replace(/["\\]/g, '\\$&');
  }

  function updateNotes() {
    var el = panelEl();
    if (!el) return;
    stack.items.forEach(function (item) {
      var node = el.querySelector('[data-note="' + cssq(item.iid) + '"]');
      if (!node) return;
      var note = noteFor(item);
      node.textContent = note ? note.text : '';
      node.classList.toggle('warn', !!(note && note.warn));
    });
    ui.lastHtml = panelHtml();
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
    host.toast('⚠ Не больше ' + MAX_ITEMS + ' слоёв поверх — уберите один' + (suffix || ''), 'warning');
  }

  function addSource(source, label) {
    var p = parseSource(source);
    if (!p) return null;
    var op;
    if (p.kind === 'overlay') {
      var r = resolveSource(source);
      op = Math.round(r.opacity / 0.05) * 0.05;
    }
    var res = add(stack, { source: source, label: label, opacity: op });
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
    if (!name || name === host.baseName()) return;
    if (name.indexOf('custom:') === 0) host.setCustomLayerByName(name.slice(7));
    else host.setLayer(name);
  }

  function applyPreset(id) {
    var p = presets.find(function (x) {
      return x.id === id;
    });
    if (!p) return false;
    previousSet = { baseLayer: host.baseName(), stack: clone(stack) };
    applyingSet = true;
    try {
      if (p.baseLayer && p.baseLayer !== host.baseName()) selectBase(p.baseLayer);
      commit(p.stack);
    } finally {
      applyingSet = false;
    }
    host.toast('Набор «' + p.name + '» применён');
    return true;
  }

  function backToPrevious() {
    if (!previousSet) return;
    var prev = previousSet;
    if (prev.baseLayer && prev.baseLayer !== host.baseName()) selectBase(prev.baseLayer);
    previousSet = null;
    commit(prev.stack);
  }

  function savePresetAction() {
    return host.prompt('Название набора (основа и слои поверх):', '', 'Сохранить набор').then(function (name) {
      var n = String(name == null ? '' : name).trim();
      if (!n) return;
      presets = savePreset(presets, n, host.baseName(), stack);
      writeJson(LS_PRESETS, presets);
      var saved = presets.find(function (x) {
        return x.name.toLowerCase() === n.slice(0, 80).toLowerCase();
      });
      if (saved) ui.preset = saved.id;
      host.toast('✓ Набор «' + n.slice(0, 80) + '» сохранён');
      drawPanel();
    });
  }

  function deletePresetAction(id) {
    var p = presets.find(function (x) {
      return x.id === id;
    });
    if (!p) return Promise.resolve();
    return host.confirmDanger('Удалить набор «' + p.name + '»?', 'Удалить').then(function (ok) {
      if (!ok) return;
      presets = deletePreset(presets, id);
      writeJson(LS_PRESETS, presets);
      if (ui.preset === id) ui.preset = presets.length ? presets[0].id : '';
      drawPanel();
    });
  }

  function currentPresetId() {
    var el = panelEl();
    var sel = el && el.querySelector('[data-preset-select]');
    return (sel && sel.value) || ui.preset || (presets[0] && presets[0].id) || '';
  }

  function onClick(ev) {
    var btn = ev.target && ev.target.closest ? ev.target.closest('[data-act]') : null;
    if (!btn || btn.disabled) return;
    var act = btn.dataset.act;
    var iid = btn.dataset.iid;
    var item = iid ? findItem(iid) : null;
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
        var el = panelEl();
        var sel = el && el.querySelector('[data-picker]');
        var val = sel ? sel.value : '';
        if (!val) break;
        var groups = listSources();
        var label = val;
        groups.forEach(function (g) {
          g.sources.forEach(function (s) {
            if (s.source === val) label = s.label;
          });
        });
        var p = parseSource(val);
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
    var t = ev.target;
    if (!t || !t.dataset || !t.dataset.range) return;
    var kind = t.dataset.range;
    var target = t.dataset.target;
    var v = Number(t.value) / 100;
    var m = host.map();
    if (kind === 'opacity') {
      stack = update(stack, target, { opacity: v });
      var item = findItem(target);
      if (item && m && render[target]) applyLook(m, item, render[target], resolveSource(item.source));
      setVal('opacity-' + target, Math.round(v * 100) + '%');
      syncOverlayControls();
    } else {
      var patch = {};
      patch[kind] = v;
      stack = setAdjust(stack, target, patch);
      if (m) {
        if (target === 'base') applyBaseLook(m);
        else {
          var it = findItem(target);
          if (it && render[target]) applyLook(m, it, render[target], resolveSource(it.source));
        }
      }
      setVal(kind + '-' + target, adjustLabel(v));
    }
    storeStack();
    scheduleSessionSave();
    ui.lastHtml = panelHtml();
  }

  function setVal(key, text) {
    var el = panelEl();
    var node = el && el.querySelector('[data-val="' + cssq(key) + '"]');
    if (node) node.textContent = text;
  }

  function onChange(ev) {
    var t = ev.target;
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
    var h = ev.target && ev.target.closest ? ev.target.closest('[data-drag]') : null;
    if (!h || ev.button !== 0) return;
    var el = panelEl();
    var iid = h.dataset.drag;
    var rows = Array.prototype.slice.call(el.querySelectorAll('.ovst-row'));
    var rowEl = h.closest('.ovst-row');
    if (!rowEl) return;
    ev.preventDefault();
    try {
      h.setPointerCapture(ev.pointerId);
    } catch (_) {
      /* capture is a nicety */
    }
    var targetIndex = null;
    rowEl.classList.add('ovst-dragging');
    function clear() {
      rows.forEach(function (r) {
        r.classList.remove('ovst-drop-before', 'ovst-drop-after');
      });
    }
    function move(e) {
      clear();
      // Rows are shown top item first: screen position k is index n-1-k.
      var n = rows.length;
      var k = n;
      for (var i = 0; i < n; i++) {
        var r = rows[i].getBoundingClientRect();
        if (e.clientY < r.top + r.height / 2) {
          k = i;
          break;
        }
      }
      var from = n - 1 - rows.indexOf(rowEl);
      var pos = k > rows.indexOf(rowEl) ? k - 1 : k;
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

  var panelBound = false;
  function bindPanel() {
    var el = panelEl();
    if (!el || panelBound) return;
    panelBound = true;
    el.addEventListener('click', onClick);
    el.addEventListener('input', onInput);
    el.addEventListener('change', onChange);
    el.addEventListener('pointerdown', onPointerDown);
  }

  // ===================== overlay controls =====================
  function syncOverlayControls() {
    if (!root.document) return;
    var list = root.document.getElementById('overlay-layer-list');
    if (!list) return;
    var bySource = {};
    stack.items.forEach(function (it) {
      bySource[it.source] = it;
    });
    list.querySelectorAll('input[type=checkbox][data-overlay]').forEach(function (cb) {
      var it = bySource['overlay:' + cb.dataset.overlay];
      cb.checked = !!it;
      if (!it) return;
      var row = cb.closest('.overlay-row');
      var rng = row && row.querySelector('input[type=range]');
      var pct = row && row.querySelector('.overlay-pct');
      var v = Math.round(it.opacity * 100);
      if (rng) rng.value = String(v);
      if (pct) pct.textContent = v + '%';
    });
  }

  function setOverlay(label, on, opacity) {
    var source = 'overlay:' + label;
    var existing = stack.items.find(function (it) {
      return it.source === source;
    });
    if (!on) {
      if (existing) commit(remove(stack, existing.iid));
      return false;
    }
    if (existing) return true;
    var r = resolveSource(source);
    var res = add(stack, { source: source, label: label, opacity: opacity !== undefined && isFinite(opacity) ? opacity : r.opacity });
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
    var it = stack.items.find(function (x) {
      return x.source === 'overlay:' + label;
    });
    if (!it) return;
    stack = update(stack, it.iid, { opacity: opacity });
    var m = host.map();
    var cur = findItem(it.iid);
    if (m && render[it.iid]) applyLook(m, cur, render[it.iid], resolveSource(cur.source));
    storeStack();
    scheduleSessionSave();
    drawPanel();
  }

  // ===================== public =====================
  function init() {
    if (inited) return;
    inited = true;
    stack = normalizeStack(readJson(LS_STACK, null));
    presets = normalizePresets(readJson(LS_PRESETS, []));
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

  root.OvLayers = {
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
    _render: render
  };
})(window);
