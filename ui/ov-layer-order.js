/* The user's order of map rows inside the sections of the layers window.
 *
 * Rows are dragged within their group (between two subheadings). A short
 * press still selects the map: the drag starts only after a hold or a move.
 * The stored order names rows by key; a built-in map and its catalogue twin
 * share one place through the aliases the caller supplies. *
 * A head script: the build emits it as the classic script of its name, run
 * before the page's modules (tools/bundle_page.mjs).
 */
import { OVD_STORAGE_KEYS } from './shell/storage-keys.js';

let SECTIONS = ['osm', 'services', 'custom'];
let HOLD_MS = 250;
let MOVE_PX = 5;

function cleanKeys(list) {
  let out = [];
  let seen = Object.create(null);
  if (!Array.isArray(list)) return out;
  for (let i = 0; i < list.length; i++) {
    let v = list[i];
    if (typeof v === 'number' && isFinite(v)) v = String(v);
    if (typeof v !== 'string' || v === '' || seen[v]) continue;
    seen[v] = true;
    out.push(v);
  }
  return out;
}

function normalizeOrders(raw) {
  let v = raw;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch (_) {
      v = null;
    }
  }
  let out = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (let i = 0; i < SECTIONS.length; i++) {
    let s = SECTIONS[i];
    let keys = cleanKeys(v[s]);
    if (keys.length) out[s] = keys;
  }
  return out;
}

function isTitle(row) {
  return !!row && row.id === undefined && row.title !== undefined;
}

function applyOrder(rows, order, aliases) {
  let list = Array.isArray(rows) ? rows.slice() : [];
  if (!Array.isArray(order) || !order.length) return list;
  let pos = Object.create(null);
  for (let i = 0; i < order.length; i++) if (pos[order[i]] === undefined) pos[order[i]] = i;
  function rank(row) {
    let best = Infinity;
    let names = [row.id];
    if (typeof aliases === 'function') {
      names = names.concat(aliases(row.id) || []);
    }
    for (let j = 0; j < names.length; j++) {
      let p = pos[String(names[j])];
      if (p !== undefined && p < best) best = p;
    }
    return best;
  }
  let out = [];
  let group = [];
  function flush() {
    let ranked = group.map(function (row, idx) {
      return { row: row, r: rank(row), idx: idx };
    });
    ranked.sort(function (a, b) {
      if (a.r !== b.r) return a.r < b.r ? -1 : 1;
      return a.idx - b.idx;
    });
    for (let k = 0; k < ranked.length; k++) out.push(ranked[k].row);
    group = [];
  }
  for (let n = 0; n < list.length; n++) {
    if (isTitle(list[n])) {
      flush();
      out.push(list[n]);
    } else {
      group.push(list[n]);
    }
  }
  flush();
  return out;
}

function moveKey(keys, fromKey, toKey, after) {
  let list = Array.isArray(keys) ? keys.slice() : [];
  if (fromKey === toKey || list.indexOf(toKey) < 0) return list;
  let at = list.indexOf(fromKey);
  if (at >= 0) list.splice(at, 1);
  let to = list.indexOf(toKey);
  list.splice(after ? to + 1 : to, 0, fromKey);
  return list;
}

// ---- storage ----
function storage() {
  try {
    return window.localStorage || null;
    // eslint-disable-next-line page/no-silent-catch -- an engine that refuses storage (disabled) throws on its very name
  } catch (_) {
    return null;
  }
}

function readAll() {
  let ls = storage();
  if (!ls) return {};
  try {
    return normalizeOrders(ls.getItem(OVD_STORAGE_KEYS.layerOrder));
    // eslint-disable-next-line page/no-silent-catch -- storage refused: no order of the user's
  } catch (_) {
    return {};
  }
}

function writeAll(all) {
  let ls = storage();
  if (!ls) return;
  try {
    if (Object.keys(all).length) ls.setItem(OVD_STORAGE_KEYS.layerOrder, JSON.stringify(all));
    else ls.removeItem(OVD_STORAGE_KEYS.layerOrder);
  } catch (e) {
    console.warn('The order of the maps is not kept, storage refused it:', e);
  }
}

function getOrder(section) {
  return readAll()[section] || [];
}

function setOrder(section, keys) {
  if (SECTIONS.indexOf(section) < 0) return;
  let all = readAll();
  let clean = cleanKeys(keys);
  if (clean.length) all[section] = clean;
  else delete all[section];
  writeAll(all);
}

function hasOrder(section) {
  return getOrder(section).length > 0;
}

// ---- rendering ----
let fullKeys = Object.create(null);
let bound = []; // {container, section, rerender}
let pending = []; // rebuilds deferred while a press is held
let pressed = false;

function apply(section, rows, aliases) {
  let out = applyOrder(rows, getOrder(section), aliases);
  fullKeys[section] = out
    .filter(function (r) {
      return !isTitle(r);
    })
    .map(function (r) {
      return String(r.id);
    });
  return out;
}

function busy() {
  return pressed;
}

function whenIdle(fn) {
  if (!pressed) return false;
  if (typeof fn === 'function' && pending.indexOf(fn) < 0) pending.push(fn);
  return true;
}

function runPending(extra) {
  let list = pending.slice();
  pending = [];
  if (extra && list.indexOf(extra) < 0) list.push(extra);
  if (!list.length) return;
  setTimeout(function () {
    for (let i = 0; i < list.length; i++) {
      try {
        list[i]();
      } catch (e) {
        if (window.console) window.console.warn('OvLayerOrder rebuild failed:', e);
      }
    }
  }, 0);
}

let STYLE_ID = 'ov-layer-order-style';
function addStyles(doc) {
  if (!doc || doc.getElementById(STYLE_ID)) return;
  let st = doc.createElement('style');
  st.id = STYLE_ID;
  st.textContent =
    '.lo-drag-on{user-select:none;-webkit-user-select:none;cursor:grabbing}' +
    '.lo-drag-on *{cursor:grabbing!important}' +
    '.base-layer.lo-dragging{opacity:.55}' +
    '.base-layer.lo-drop-before{box-shadow:inset 0 2px 0 var(--accent,#df7a4a)}' +
    '.base-layer.lo-drop-after{box-shadow:inset 0 -2px 0 var(--accent,#df7a4a)}' +
    '.lo-reset{display:block;margin:4px 0 2px auto;background:none;border:0;color:var(--text-muted,#888);' +
    'font-size:var(--fs-xs,11px);cursor:pointer;text-decoration:underline}';
  (doc.head || doc.documentElement).appendChild(st);
}

let NO_DRAG = 'button, input, select, textarea, a, option, label';

function swallowNextClick(doc) {
  function guard(ev) {
    ev.stopPropagation();
    ev.preventDefault();
    doc.removeEventListener('click', guard, true);
  }
  doc.addEventListener('click', guard, true);
  setTimeout(function () {
    doc.removeEventListener('click', guard, true);
  }, 0);
}

// The rows of the pressed row's group: neighbours up to the subheadings.
function groupOf(container, row) {
  let kids = Array.prototype.slice.call(container.children);
  let at = kids.indexOf(row);
  let lo = at;
  let hi = at;
  function isRow(el) {
    return el && el.classList && el.classList.contains('base-layer');
  }
  while (lo - 1 >= 0 && isRow(kids[lo - 1])) lo--;
  while (hi + 1 < kids.length && isRow(kids[hi + 1])) hi++;
  return kids.slice(lo, hi + 1);
}

function bind(container, section, rerender) {
  if (!container) return;
  for (let i = 0; i < bound.length; i++) {
    if (bound[i].container === container) {
      bound[i].section = section;
      bound[i].rerender = rerender;
      return;
    }
  }
  let entry = { container: container, section: section, rerender: rerender };
  bound.push(entry);
  let doc = container.ownerDocument;
  addStyles(doc);
  let win = doc.defaultView || window;

  container.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    let t = ev.target;
    if (!t || !t.closest || t.closest(NO_DRAG)) return;
    let row = t.closest('.base-layer');
    if (!row || row.parentNode !== container || !row.dataset || row.dataset.orderKey === undefined) return;
    start(entry, row, ev, doc, win);
  });
}

function start(entry, row, ev, doc, win) {
  let container = entry.container;
  let x0 = ev.clientX;
  let y0 = ev.clientY;
  let dragging = false;
  let target = null; // {el, after}
  let group = null;
  pressed = true;

  let holdTimer = setTimeout(begin, HOLD_MS);

  function begin() {
    if (dragging) return;
    dragging = true;
    group = groupOf(container, row);
    row.classList.add('lo-dragging');
    container.classList.add('lo-drag-on');
  }

  function clearMarks() {
    for (let i = 0; group && i < group.length; i++) group[i].classList.remove('lo-drop-before', 'lo-drop-after');
  }

  function onMove(e) {
    if (!dragging && Math.hypot(e.clientX - x0, e.clientY - y0) > MOVE_PX) begin();
    if (!dragging) return;
    if (e.preventDefault) e.preventDefault();
    clearMarks();
    target = null;
    let cands = group.filter(function (el) {
      return el !== row;
    });
    if (!cands.length) return;
    for (let i = 0; i < cands.length; i++) {
      let r = cands[i].getBoundingClientRect();
      if (r.top + r.height / 2 > e.clientY) {
        target = { el: cands[i], after: false };
        break;
      }
    }
    if (!target) target = { el: cands[cands.length - 1], after: true };
    target.el.classList.add(target.after ? 'lo-drop-after' : 'lo-drop-before');
  }

  function end(e, cancelled) {
    clearTimeout(holdTimer);
    win.removeEventListener('pointermove', onMove, true);
    win.removeEventListener('pointerup', onUp, true);
    win.removeEventListener('pointercancel', onCancel, true);
    clearMarks();
    row.classList.remove('lo-dragging');
    container.classList.remove('lo-drag-on');
    pressed = false;
    let changed = false;
    if (!cancelled && dragging && target) {
      let keys = fullKeys[entry.section] || [];
      let next = moveKey(keys, row.dataset.orderKey, target.el.dataset.orderKey, target.after);
      if (next.join('\u0000') !== keys.join('\u0000')) {
        setOrder(entry.section, next);
        fullKeys[entry.section] = next;
        changed = true;
      }
    }
    if (!cancelled && (dragging || changed)) swallowNextClick(doc);
    runPending(changed ? entry.rerender : null);
  }

  function onUp(e) {
    end(e, false);
  }
  function onCancel(e) {
    end(e, true);
  }
  win.addEventListener('pointermove', onMove, true);
  win.addEventListener('pointerup', onUp, true);
  win.addEventListener('pointercancel', onCancel, true);
}

function resetHtml(section) {
  return (
    '<button type="button" class="lo-reset" data-lo-reset="' +
    String(section).replace(/[^a-z0-9_-]/gi, '') +
    '" title="Вернуть исходный порядок карт раздела">Сбросить порядок</button>'
  );
}

function appendReset(container, section) {
  if (!container || !hasOrder(section)) return;
  let doc = container.ownerDocument;
  let holder = doc.createElement('div');
  holder.className = 'lo-reset-row';
  holder.innerHTML = resetHtml(section);
  holder.firstChild.addEventListener('click', function (ev) {
    ev.stopPropagation();
    reset(section);
  });
  container.appendChild(holder);
}

function reset(section) {
  setOrder(section, []);
  for (let i = 0; i < bound.length; i++) {
    if (bound[i].section === section && typeof bound[i].rerender === 'function') {
      try {
        bound[i].rerender();
      } catch (e) {
        if (window.console) window.console.warn('OvLayerOrder rebuild failed:', e);
      }
    }
  }
}

export const OvLayerOrder = {
  get LS_KEY() {
    return OVD_STORAGE_KEYS.layerOrder;
  },
  SECTIONS: SECTIONS,
  HOLD_MS: HOLD_MS,
  MOVE_PX: MOVE_PX,
  normalizeOrders: normalizeOrders,
  applyOrder: applyOrder,
  moveKey: moveKey,
  getOrder: getOrder,
  setOrder: setOrder,
  hasOrder: hasOrder,
  apply: apply,
  bind: bind,
  busy: busy,
  whenIdle: whenIdle,
  resetHtml: resetHtml,
  appendReset: appendReset,
  reset: reset,
};
window.OvLayerOrder = OvLayerOrder;
