/* The model of the layers on top of the base map: pure functions over plain
 * data (the stack of up to three layers with their opacity and raster
 * adjustments, the base map's adjustments, the named sets), no page around.
 * The head script ov-layers.js draws and keeps them.
 */
export const MAX_ITEMS = 3;
const KINDS = ['map', 'ovmap', 'overlay', 'offline', 'custom'];
export const YANDEX = ['Яндекс Схема', 'Яндекс Гибрид', 'Яндекс Спутник'];
const IID_RE = /^st_[a-z0-9_]{1,24}$/;

export function parseSource(source) {
  if (typeof source !== 'string') return null;
  let at = source.indexOf(':');
  if (at <= 0) return null;
  let kind = source.slice(0, at);
  let id = source.slice(at + 1);
  if (KINDS.indexOf(kind) < 0 || !id) return null;
  return { kind: kind, id: id };
}

export function round2(x) {
  return Math.round(x * 100) / 100;
}

export function normAdjust(a) {
  let src = a && typeof a === 'object' ? a : {};
  let out = {};
  ['brightness', 'contrast', 'saturation'].forEach(function (k) {
    let v = Number(src[k]);
    if (!isFinite(v) || src[k] === null || src[k] === '' || typeof src[k] === 'boolean') v = 0;
    out[k] = round2(Math.max(-1, Math.min(1, v)));
  });
  return out;
}

export function isNeutral(a) {
  let n = normAdjust(a);
  return !n.brightness && !n.contrast && !n.saturation;
}

export function normOpacity(v) {
  let n = Number(v);
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || !isFinite(n)) return 1;
  n = Math.max(0, Math.min(1, n));
  return round2(Math.round(n / 0.05) * 0.05);
}

export function makeIid(used) {
  for (;;) {
    let t = (Date.now() % 1e9).toString(36);
    let r = Math.floor(Math.random() * 46656).toString(36);
    while (r.length < 3) r = '0' + r;
    let iid = 'st_' + t + r;
    if (!used || !used[iid]) return iid;
  }
}

export function sourceProjection(source) {
  let p = parseSource(source);
  if (p && p.kind === 'map' && YANDEX.indexOf(p.id) >= 0) return 'EPSG3395';
  return 'EPSG3857';
}

export function normItem(raw, used) {
  if (!raw || typeof raw !== 'object') return null;
  let p = parseSource(raw.source);
  if (!p) return null;
  let iid = typeof raw.iid === 'string' && IID_RE.test(raw.iid) && !used[raw.iid] ? raw.iid : makeIid(used);
  used[iid] = true;
  let label = typeof raw.label === 'string' ? raw.label.trim() : '';
  if (!label) label = p.id;
  let item = {
    iid: iid,
    source: raw.source,
    label: label.slice(0, 200),
    enabled: raw.enabled !== false,
    opacity: normOpacity(raw.opacity),
    raster: normAdjust(raw.raster),
  };
  if (p.kind === 'ovmap') {
    let ov = raw.ov && typeof raw.ov === 'object' ? raw.ov : {};
    item.ov = { mode: ov.mode === 'full' ? 'full' : 'roads-labels', poi: ov.poi === true };
  }
  return item;
}

export function emptyStack() {
  return { version: 1, base: { raster: normAdjust(null) }, items: [] };
}

export function normalizeStack(v) {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return emptyStack();
  let out = { version: 1, base: { raster: normAdjust(v.base && v.base.raster) }, items: [] };
  let used = {};
  let seen = {};
  (Array.isArray(v.items) ? v.items : []).forEach(function (raw) {
    if (out.items.length >= MAX_ITEMS) return;
    let it = normItem(raw, used);
    if (!it || seen[it.source]) return;
    seen[it.source] = true;
    out.items.push(it);
  });
  return out;
}

export function clone(s) {
  return JSON.parse(JSON.stringify(s));
}

export function usedIids(stack) {
  let u = {};
  stack.items.forEach(function (it) {
    u[it.iid] = true;
  });
  return u;
}

export function defaultOpacity(kind, entryOpacity) {
  if (kind === 'ovmap') return 1;
  if (kind === 'overlay') return typeof entryOpacity === 'number' && isFinite(entryOpacity) ? entryOpacity : 0.7;
  return 0.5;
}

// add (stack, {source, label, opacity, enabled, ov, raster, defaultOpacity})
export function add(stack, spec) {
  let s = normalizeStack(stack);
  let sp = spec || {};
  let p = parseSource(sp.source);
  if (!p) return { stack: s, status: 'invalid', item: null };
  for (let i = 0; i < s.items.length; i++) {
    if (s.items[i].source === sp.source) return { stack: s, status: 'existed', item: s.items[i] };
  }
  if (s.items.length >= MAX_ITEMS) return { stack: s, status: 'full', item: null };
  let op = sp.opacity !== undefined && sp.opacity !== null ? sp.opacity : defaultOpacity(p.kind, sp.defaultOpacity);
  let it = normItem(
    { source: sp.source, label: sp.label, opacity: op, enabled: sp.enabled, ov: sp.ov, raster: sp.raster },
    usedIids(s)
  );
  s.items.push(it);
  return { stack: s, status: 'added', item: it };
}

export function indexOfIid(s, iid) {
  for (let i = 0; i < s.items.length; i++) if (s.items[i].iid === iid) return i;
  return -1;
}

export function remove(stack, iid) {
  let s = normalizeStack(stack);
  let at = indexOfIid(s, iid);
  if (at >= 0) s.items.splice(at, 1);
  return s;
}

// Up (dir > 0) is towards the user objects, that is a higher index.
export function moveBy(stack, iid, dir) {
  let s = normalizeStack(stack);
  let at = indexOfIid(s, iid);
  if (at < 0) return s;
  return moveTo(s, iid, at + (dir > 0 ? 1 : -1));
}

export function moveTo(stack, iid, index) {
  let s = normalizeStack(stack);
  let at = indexOfIid(s, iid);
  if (at < 0) return s;
  let to = Math.max(0, Math.min(s.items.length - 1, Math.round(Number(index) || 0)));
  let it = s.items.splice(at, 1)[0];
  s.items.splice(to, 0, it);
  return s;
}

export function update(stack, iid, patch) {
  let s = normalizeStack(stack);
  let at = indexOfIid(s, iid);
  if (at < 0 || !patch) return s;
  let it = s.items[at];
  if (patch.enabled !== undefined) it.enabled = !!patch.enabled;
  if (patch.opacity !== undefined) it.opacity = normOpacity(patch.opacity);
  if (it.ov) {
    if (patch.mode !== undefined) it.ov.mode = patch.mode === 'full' ? 'full' : 'roads-labels';
    if (patch.poi !== undefined) it.ov.poi = patch.poi === true;
  }
  return s;
}

export function setAdjust(stack, target, patch) {
  let s = normalizeStack(stack);
  if (target === 'base') {
    s.base.raster = normAdjust(Object.assign({}, s.base.raster, patch || {}));
    return s;
  }
  let at = indexOfIid(s, target);
  if (at >= 0) s.items[at].raster = normAdjust(Object.assign({}, s.items[at].raster, patch || {}));
  return s;
}

export function resetAdjust(stack, target) {
  return setAdjust(stack, target, { brightness: 0, contrast: 0, saturation: 0 });
}

export function normalizePresets(list) {
  let out = [];
  let ids = {};
  (Array.isArray(list) ? list : []).forEach(function (p) {
    if (!p || typeof p !== 'object') return;
    let name = typeof p.name === 'string' ? p.name.trim().slice(0, 80) : '';
    if (!name) return;
    let id = typeof p.id === 'string' && p.id ? p.id : makeIid(ids);
    if (ids[id]) return;
    ids[id] = true;
    out.push({
      id: id,
      name: name,
      baseLayer: typeof p.baseLayer === 'string' ? p.baseLayer : '',
      stack: normalizeStack(p.stack),
    });
  });
  return out;
}

export function savePreset(list, name, baseLayer, stack) {
  let l = normalizePresets(list);
  let n = String(name == null ? '' : name)
    .trim()
    .slice(0, 80);
  if (!n) return l;
  let rec = { name: n, baseLayer: typeof baseLayer === 'string' ? baseLayer : '', stack: normalizeStack(stack) };
  for (let i = 0; i < l.length; i++) {
    if (l[i].name.toLowerCase() === n.toLowerCase()) {
      rec.id = l[i].id;
      l[i] = rec;
      return l;
    }
  }
  let ids = {};
  l.forEach(function (p) {
    ids[p.id] = true;
  });
  rec.id = makeIid(ids);
  l.push(rec);
  return l;
}

export function deletePreset(list, id) {
  return normalizePresets(list).filter(function (p) {
    return p.id !== id;
  });
}

export function num2(x) {
  return String(round2(x));
}

export function cssFilter(adj) {
  let a = normAdjust(adj);
  function f(x) {
    return x > 0 ? 1 / (1 - Math.min(x, 0.95)) : 1 + x;
  }
  let parts = [];
  if (a.brightness) parts.push('brightness(' + num2(1 + a.brightness) + ')');
  if (a.contrast) parts.push('contrast(' + num2(f(a.contrast)) + ')');
  if (a.saturation) parts.push('saturate(' + num2(f(a.saturation)) + ')');
  return parts.join(' ');
}

export function baseSourceOf(name) {
  let n = String(name || '');
  if (n.indexOf('ovmap:') === 0 || n.indexOf('custom:') === 0) return n;
  return 'map:' + n;
}

// Why an item is not shown: its status, already the base, projection, off.
export function hiddenReason(resolved, item, ctx) {
  if (!resolved || resolved.status !== 'ok') return resolved ? resolved.status : 'missing';
  if (ctx && ctx.baseSources && ctx.baseSources.indexOf(item.source) >= 0) return 'base';
  if (ctx && resolved.projection && ctx.crs && resolved.projection !== ctx.crs) return 'crs';
  if (!item.enabled) return 'off';
  return null;
}

export function joinAlternatives(names) {
  if (!names.length) return '';
  if (names.length === 1) return names[0];
  return names.slice(0, -1).join(', ') + ' или ' + names[names.length - 1];
}

export const TOPO_HINTS = ['ГГЦ 250м', 'ГГЦ 1км'];
export function isTopoLabel(label) {
  return /^(ГГЦ |Генштаб )/.test(String(label || ''));
}

// The line under a row: {text, warn} or null.
export function rowNote(view, item, extra) {
  let ex = extra || {};
  let reason = view && view.reason;
  let proj = view && view.projection;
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
    let label = item.label;
    let t = 'У «' + label + '» нет карты на это место';
    let alts = ex.coverage;
    if (Array.isArray(alts)) {
      t += alts.length ? ' — попробуйте ' + joinAlternatives(alts) + '.' : '.';
    } else if (isTopoLabel(label)) {
      let hints = TOPO_HINTS.filter(function (h) {
        return h !== label;
      });
      t += ' — попробуйте ' + joinAlternatives(hints) + '.';
    } else {
      t += '.';
    }
    return { text: t, warn: true };
  }
  if (ex.health === 'error') {
    return {
      text: ex.error ? 'Ошибка: ' + ex.error : 'Нет тайлов (сеть или источник) — нижние карты видны.',
      warn: true,
    };
  }
  return null;
}

export function adjustLabel(v) {
  let p = Math.round(Number(v) * 100);
  if (p > 0) return '+' + p + '%';
  if (p < 0) return '-' + Math.abs(p) + '%';
  return '0%';
}

export const Model = {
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
  adjustLabel: adjustLabel,
};
