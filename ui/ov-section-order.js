/* The user's order of the sections of the layers window.
 *
 * Each section starts with an element carrying data-sec; the module wraps a
 * section (that element and its following siblings) into one block so the
 * whole block can be dragged by its title. The default order is never stored.
 */
(function (root) {
  'use strict';

  var LS_KEY = 'ovd-section-order';
  var DEFAULT = ['ovmaps', 'osm', 'services', 'overlay', 'offline', 'custom'];
  var HOLD_MS = 250;
  var MOVE_PX = 5;
  var EDGE_PX = 24;
  var SCROLL_STEP = 12;

  function normalize(saved, all) {
    var known = Array.isArray(all) && all.length ? all : DEFAULT;
    var out = [];
    if (Array.isArray(saved)) {
      for (var i = 0; i < saved.length; i++) {
        var k = saved[i];
        if (typeof k === 'string' && known.indexOf(k) >= 0 && out.indexOf(k) < 0) out.push(k);
      }
    }
    for (var j = 0; j < known.length; j++) if (out.indexOf(known[j]) < 0) out.push(known[j]);
    return out;
  }

  function move(order, key, target, after) {
    var list = Array.isArray(order) ? order.slice() : [];
    if (key === target || list.indexOf(target) < 0) return list;
    var at = list.indexOf(key);
    if (at >= 0) list.splice(at, 1);
    var to = list.indexOf(target);
    list.splice(after ? to + 1 : to, 0, key);
    return list;
  }

  function isDefault(order) {
    return order.length === DEFAULT.length && order.every(function (k, i) {
      return k === DEFAULT[i];
    });
  }

  function storage() {
    try {
      return root.localStorage || null;
    } catch (_) {
      return null;
    }
  }

  function load() {
    var ls = storage();
    var saved = null;
    if (ls) {
      try {
        saved = JSON.parse(ls.getItem(LS_KEY) || 'null');
      } catch (_) {
        saved = null;
      }
    }
    return normalize(saved);
  }

  function save(order) {
    var norm = normalize(order);
    var ls = storage();
    if (!ls) return norm;
    try {
      if (isDefault(norm)) ls.removeItem(LS_KEY);
      else ls.setItem(LS_KEY, JSON.stringify(norm));
    } catch (_) {
      /* not kept */
    }
    return norm;
  }

  var STYLE_ID = 'ov-section-order-style';
  function addStyles(doc) {
    if (doc.getElementById(STYLE_ID)) return;
    var st = doc.createElement('style');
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

  var bodies = [];

  function titleOf(marked) {
    if (marked.classList && marked.classList.contains('layer-group-title')) return marked;
    var first = marked.firstElementChild;
    return first || marked;
  }

  function wrappers(body) {
    return Array.prototype.filter.call(body.children, function (el) {
      return el.classList && el.classList.contains('ovd-sec');
    });
  }

  function arrange(body, order) {
    var doc = body.ownerDocument;
    var map = {};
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
      var btn = doc.createElement('button');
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

  var NO_DRAG = 'button, input, select, textarea, a, option, label, [onclick], [data-click]';

  function init(modalBody) {
    var doc = root.document;
    var body = modalBody || (doc && doc.getElementById('layers-modal-body'));
    if (!body || bodies.indexOf(body) >= 0) return false;
    bodies.push(body);
    doc = body.ownerDocument;
    var win = doc.defaultView || root;
    addStyles(doc);

    var kids = Array.prototype.slice.call(body.children);
    var current = null;
    kids.forEach(function (el) {
      if (el.dataset && el.dataset.sec) {
        current = doc.createElement('div');
        current.className = 'ovd-sec';
        current.dataset.sec = el.dataset.sec;
        body.insertBefore(current, el);
        current.appendChild(el);
        var title = titleOf(el);
        if (!title.getAttribute('title')) title.setAttribute('title', 'Перетащите заголовок, чтобы переставить раздел');
        title.classList.add('ovd-sec-title');
      } else if (current) {
        current.appendChild(el);
      }
    });
    arrange(body, load());

    body.addEventListener('pointerdown', function (ev) {
      if (ev.button !== 0) return;
      var t = ev.target;
      if (!t || !t.closest || t.closest(NO_DRAG)) return;
      var title = t.closest('.ovd-sec-title');
      if (!title || !body.contains(title)) return;
      var wrap = title.closest('.ovd-sec');
      if (!wrap || wrap.parentNode !== body) return;
      startDrag(body, wrap, ev, doc, win);
    });
    return true;
  }

  function startDrag(body, wrap, ev, doc, win) {
    var x0 = ev.clientX;
    var y0 = ev.clientY;
    var dragging = false;
    var target = null;
    var hold = setTimeout(begin, HOLD_MS);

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
      var br = body.getBoundingClientRect();
      if (e.clientY < br.top + EDGE_PX) body.scrollTop -= SCROLL_STEP;
      else if (e.clientY > br.bottom - EDGE_PX) body.scrollTop += SCROLL_STEP;
      clearMarks();
      target = null;
      var vis = wrappers(body).filter(function (w) {
        return w !== wrap && w.getBoundingClientRect().height > 0;
      });
      if (!vis.length) return;
      for (var i = 0; i < vis.length; i++) {
        var r = vis[i].getBoundingClientRect();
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
        var order = wrappers(body).map(function (w) {
          return w.dataset.sec;
        });
        var next = save(move(order, wrap.dataset.sec, target.el.dataset.sec, target.after));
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
    var order = save(DEFAULT);
    bodies.forEach(function (b) {
      arrange(b, order);
    });
  }

  root.OvSectionOrder = {
    LS_KEY: LS_KEY,
    DEFAULT: DEFAULT.slice(),
    HOLD_MS: HOLD_MS,
    MOVE_PX: MOVE_PX,
    normalize: normalize,
    move: move,
    load: load,
    save: save,
    init: init,
    reset: reset
  };

  var doc = root.document;
  if (doc && typeof doc.addEventListener === 'function') {
    if (doc.readyState === 'loading') {
      doc.addEventListener('DOMContentLoaded', function () {
        init();
      });
    } else {
      init();
    }
  }
})(window);
