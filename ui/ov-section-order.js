/* The user's order of the sections of the layers window.
 *
 * Each section starts with an element carrying data-sec; the module wraps a
 * section (that element and its following siblings) into one block so the
 * whole block can be dragged by its title. The default order is never stored. *
 * A head script: the build emits it as the classic script of its name, run
 * before the page's modules (tools/bundle_page.mjs).
 */
import { OVD_STORAGE_KEYS } from './shell/storage-keys.js';

let DEFAULT = ['ovmaps', 'osm', 'services', 'overlay', 'offline', 'custom'];
let HOLD_MS = 250;
let MOVE_PX = 5;
let EDGE_PX = 24;
let SCROLL_STEP = 12;

function normalize(saved, all) {
  let known = Array.isArray(all) && all.length ? all : DEFAULT;
  let out = [];
  if (Array.isArray(saved)) {
    for (let i = 0; i < saved.length; i++) {
      let k = saved[i];
      if (typeof k === 'string' && known.indexOf(k) >= 0 && out.indexOf(k) < 0) out.push(k);
    }
  }
  for (let j = 0; j < known.length; j++) if (out.indexOf(known[j]) < 0) out.push(known[j]);
  return out;
}

function move(order, key, target, after) {
  let list = Array.isArray(order) ? order.slice() : [];
  if (key === target || list.indexOf(target) < 0) return list;
  let at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  let to = list.indexOf(target);
  list.splice(after ? to + 1 : to, 0, key);
  return list;
}

function isDefault(order) {
  return (
    order.length === DEFAULT.length &&
    order.every(function (k, i) {
      return k === DEFAULT[i];
    })
  );
}

function storage() {
  try {
    return window.localStorage || null;
    // eslint-disable-next-line page/no-silent-catch -- an engine that refuses storage (disabled) throws on its very name
  } catch (_) {
    return null;
  }
}

function load() {
  let ls = storage();
  let saved = null;
  if (ls) {
    try {
      saved = JSON.parse(ls.getItem(OVD_STORAGE_KEYS.sectionOrder) || 'null');
    } catch (_) {
      saved = null;
    }
  }
  return normalize(saved);
}

function save(order) {
  let norm = normalize(order);
  let ls = storage();
  if (!ls) return norm;
  try {
    if (isDefault(norm)) ls.removeItem(OVD_STORAGE_KEYS.sectionOrder);
    else ls.setItem(OVD_STORAGE_KEYS.sectionOrder, JSON.stringify(norm));
  } catch (e) {
    console.warn('The order of the sections is not kept, storage refused it:', e);
  }
  return norm;
}

let STYLE_ID = 'ov-section-order-style';
function addStyles(doc) {
  if (doc.getElementById(STYLE_ID)) return;
  let st = doc.createElement('style');
  st.id = STYLE_ID;
  st.textContent =
    '.ovd-sec-drag-on{user-select:none;-webkit-user-select:none;cursor:grabbing}' +
    '.ovd-sec.ovd-sec-dragging{opacity:.55}' +
    '.ovd-sec.ovd-sec-before{box-shadow:0 -2px 0 var(--accent,#df7a4a)}' +
    '.ovd-sec.ovd-sec-after{box-shadow:0 2px 0 var(--accent,#df7a4a)}' +
    '.ovd-sec-reset{display:block;margin:8px auto 2px;background:none;border:0;color:var(--text-muted,#888);' +
    'font-size:var(--fs-xs,11px);cursor:pointer;text-decoration:underline}';
  (doc.head || doc.documentElement).appendChild(st);
}

let bodies = [];

function titleOf(marked) {
  if (marked.classList && marked.classList.contains('layer-group-title')) return marked;
  let first = marked.firstElementChild;
  return first || marked;
}

function wrappers(body) {
  return Array.prototype.filter.call(body.children, function (el) {
    return el.classList && el.classList.contains('ovd-sec');
  });
}

function arrange(body, order) {
  let doc = body.ownerDocument;
  let map = {};
  wrappers(body).forEach(function (w) {
    map[w.dataset.sec] = w;
  });
  order.forEach(function (k) {
    if (map[k]) body.appendChild(map[k]);
  });
  wrappers(body).forEach(function (w) {
    if (order.indexOf(w.dataset.sec) < 0) body.appendChild(w);
  });
  Array.prototype.slice.call(body.children).forEach(function (el) {
    if (el.classList && el.classList.contains('ovd-sec-reset')) body.removeChild(el);
  });
  if (!isDefault(order)) {
    let btn = doc.createElement('button');
    btn.type = 'button';
    btn.className = 'ovd-sec-reset';
    btn.title = 'Вернуть исходный порядок разделов';
    btn.textContent = 'Вернуть порядок разделов';
    btn.addEventListener('click', function () {
      arrange(body, save(DEFAULT));
    });
    body.appendChild(btn);
  }
}

let NO_DRAG = 'button, input, select, textarea, a, option, label, [onclick], [data-click]';

function init(modalBody) {
  let doc = window.document;
  let body = modalBody || (doc && doc.getElementById('layers-modal-body'));
  if (!body || bodies.indexOf(body) >= 0) return false;
  bodies.push(body);
  doc = body.ownerDocument;
  let win = doc.defaultView || window;
  addStyles(doc);

  let kids = Array.prototype.slice.call(body.children);
  let current = null;
  kids.forEach(function (el) {
    if (el.dataset && el.dataset.sec) {
      current = doc.createElement('div');
      current.className = 'ovd-sec';
      current.dataset.sec = el.dataset.sec;
      body.insertBefore(current, el);
      current.appendChild(el);
      let title = titleOf(el);
      if (!title.getAttribute('title')) title.setAttribute('title', 'Перетащите заголовок, чтобы переставить раздел');
      title.classList.add('ovd-sec-title');
    } else if (current) {
      current.appendChild(el);
    }
  });
  arrange(body, load());

  body.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    let t = ev.target;
    if (!t || !t.closest || t.closest(NO_DRAG)) return;
    let title = t.closest('.ovd-sec-title');
    if (!title || !body.contains(title)) return;
    let wrap = title.closest('.ovd-sec');
    if (!wrap || wrap.parentNode !== body) return;
    startDrag(body, wrap, ev, doc, win);
  });
  return true;
}

function startDrag(body, wrap, ev, doc, win) {
  let x0 = ev.clientX;
  let y0 = ev.clientY;
  let dragging = false;
  let target = null;
  let hold = setTimeout(begin, HOLD_MS);

  function begin() {
    if (dragging) return;
    dragging = true;
    wrap.classList.add('ovd-sec-dragging');
    body.classList.add('ovd-sec-drag-on');
  }
  function clearMarks() {
    wrappers(body).forEach(function (w) {
      w.classList.remove('ovd-sec-before', 'ovd-sec-after');
    });
  }
  function onMove(e) {
    if (!dragging && Math.hypot(e.clientX - x0, e.clientY - y0) > MOVE_PX) begin();
    if (!dragging) return;
    if (e.preventDefault) e.preventDefault();
    let br = body.getBoundingClientRect();
    if (e.clientY < br.top + EDGE_PX) body.scrollTop -= SCROLL_STEP;
    else if (e.clientY > br.bottom - EDGE_PX) body.scrollTop += SCROLL_STEP;
    clearMarks();
    target = null;
    let vis = wrappers(body).filter(function (w) {
      return w !== wrap && w.getBoundingClientRect().height > 0;
    });
    if (!vis.length) return;
    for (let i = 0; i < vis.length; i++) {
      let r = vis[i].getBoundingClientRect();
      if (r.top + r.height / 2 > e.clientY) {
        target = { el: vis[i], after: false };
        break;
      }
    }
    if (!target) target = { el: vis[vis.length - 1], after: true };
    target.el.classList.add(target.after ? 'ovd-sec-after' : 'ovd-sec-before');
  }
  function finish(cancelled) {
    clearTimeout(hold);
    win.removeEventListener('pointermove', onMove, true);
    win.removeEventListener('pointerup', onUp, true);
    win.removeEventListener('pointercancel', onCancel, true);
    clearMarks();
    wrap.classList.remove('ovd-sec-dragging');
    body.classList.remove('ovd-sec-drag-on');
    if (cancelled || !dragging) return;
    if (target) {
      let order = wrappers(body).map(function (w) {
        return w.dataset.sec;
      });
      let next = save(move(order, wrap.dataset.sec, target.el.dataset.sec, target.after));
      arrange(body, next);
    }
    function guard(e) {
      e.stopPropagation();
      e.preventDefault();
      doc.removeEventListener('click', guard, true);
    }
    doc.addEventListener('click', guard, true);
    setTimeout(function () {
      doc.removeEventListener('click', guard, true);
    }, 0);
  }
  function onUp() {
    finish(false);
  }
  function onCancel() {
    finish(true);
  }
  win.addEventListener('pointermove', onMove, true);
  win.addEventListener('pointerup', onUp, true);
  win.addEventListener('pointercancel', onCancel, true);
}

function reset() {
  let order = save(DEFAULT);
  bodies.forEach(function (b) {
    arrange(b, order);
  });
}

export const OvSectionOrder = {
  get LS_KEY() {
    return OVD_STORAGE_KEYS.sectionOrder;
  },
  DEFAULT: DEFAULT.slice(),
  HOLD_MS: HOLD_MS,
  MOVE_PX: MOVE_PX,
  normalize: normalize,
  move: move,
  load: load,
  save: save,
  init: init,
  reset: reset,
};
window.OvSectionOrder = OvSectionOrder;

let doc = window.document;
if (doc && typeof doc.addEventListener === 'function') {
  if (doc.readyState === 'loading') {
    doc.addEventListener('DOMContentLoaded', function () {
      init();
    });
  } else {
    init();
  }
}
