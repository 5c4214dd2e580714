/* The layers on top drawn onto the Leaflet map: one pane per item above the
 * base and below the overlays, a layer built for each item that is shown,
 * its opacity and raster look, and a watch on its tiles (loading, errors,
 * tiles missing here with the coverage family's alternatives). The state
 * of each item's drawing is `render`, by item id.
 */
import {
  baseSources,
  builtinOverlay,
  catalogOverlay,
  coverageHere,
  resolveSource,
  vectorMaps,
} from './layer-stack-sources.js';
import { cssFilter, hiddenReason, isTopoLabel, parseSource } from './layer-stack-model.js';
import { currentCRS, map } from '../raster/map-view.js';
import { makeBaseLayer } from '../raster/map-layers.js';
import { makeOfflineStackLayer } from '../raster/offline-library.js';
import { probeTileStatus } from '../raster/tile-fetch.js';

export const render = {}; // iid -> {layer, sig, token, building, view, health, error, coverage, cycle}

// What the drawing asks of its owner (ov-layers.js, which attaches itself as
// it loads): the stack now, an item of it by id, and the redrawing of the
// panel's notes or of the whole panel.
let view = null;
export function attachRenderer(owner) {
  view = owner;
}

function paneName(iid) {
  return 'ovst-' + iid;
}

function ensurePane(m, iid, index) {
  let name = paneName(iid);
  let p = m.getPane(name) || m.createPane(name);
  p.style.zIndex = String(300 + 10 * Math.max(0, Math.min(9, index)));
  p.style.pointerEvents = 'none';
  if (p.classList) p.classList.add('ovst-pane');
  return p;
}

function signature(item) {
  let s = item.source;
  if (item.ov) s += ':' + item.ov.mode + ':' + (item.ov.poi ? 1 : 0);
  return s;
}

function tileLayersOf(layer) {
  let Lr = L;
  let out = [];
  if (!layer || !Lr) return out;
  if (Lr.GridLayer && layer instanceof Lr.GridLayer) return [layer];
  if (typeof layer.eachLayer === 'function') {
    layer.eachLayer(function (l) {
      out = out.concat(tileLayersOf(l));
    });
  }
  return out;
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
  let Lr = L;
  let p = parseSource(item.source);
  if (p.kind === 'ovmap') {
    let v = vectorMaps();
    return Promise.resolve(
      v.makeStackLayer(p.id, {
        pane: pane,
        mode: item.ov ? item.ov.mode : 'roads-labels',
        poi: item.ov ? item.ov.poi : false,
        onError: function (msg) {
          let st = render[item.iid];
          if (!st) return;
          st.error = String(msg && msg.message ? msg.message : msg || '');
          st.health = 'error';
          view.redrawNotes();
        },
        onReady: function () {
          let st = render[item.iid];
          if (!st) return;
          st.health = 'ok';
          view.redrawNotes();
        },
      })
    );
  }
  if (p.kind === 'overlay') {
    let e = catalogOverlay(p.id);
    if (e) {
      return Promise.resolve(
        Lr.tileLayer(e.proxy || e.url, {
          maxZoom: 22,
          maxNativeZoom: e.maxZoom || 18,
          tms: !!e.tms,
          pane: pane,
          opacity: item.opacity,
        })
      );
    }
    let b = builtinOverlay(p.id);
    if (!b) return Promise.resolve(null);
    let Ctor = b.constructor;
    return Promise.resolve(new Ctor(b._url, Object.assign({}, b.options, { pane: pane, opacity: item.opacity })));
  }
  if (p.kind === 'custom') {
    let c = resolved.entry;
    return Promise.resolve(
      Lr.tileLayer(c.url, {
        maxZoom: 22,
        maxNativeZoom: c.maxZoom || 18,
        tms: !!c.tms,
        subdomains: c.subdomains || 'abc',
        pane: pane,
        opacity: item.opacity,
      })
    );
  }
  if (p.kind === 'map') {
    let layer = makeBaseLayer(p.id);
    if (layer) {
      if (layer.options) layer.options.pane = pane;
      tileLayersOf(layer).forEach(function (t) {
        t.options.pane = pane;
      });
    }
    return Promise.resolve(layer);
  }
  if (p.kind === 'offline') {
    return new Promise(function (resolve) {
      resolve(makeOfflineStackLayer(p.id, { pane: pane, opacity: item.opacity }));
    });
  }
  return Promise.resolve(null);
}

function errorUrl(ev) {
  let u = ev && ev.error && ev.error.url;
  if (!u && ev && ev.tile) u = ev.tile.src;
  return /^https?:\/\//i.test(String(u || '')) ? String(u) : null;
}

function watchHealth(item, st, layer) {
  tileLayersOf(layer).forEach(function (t) {
    t.on('loading', function () {
      if (render[item.iid] !== st) return;
      st.cycle = {
        n: (st.cycle ? st.cycle.n : 0) + 1,
        loaded: 0,
        failed: 0,
        missing: false,
        firstUrl: null,
        decided: false,
      };
    });
    t.on('tileload', function () {
      if (render[item.iid] !== st) return;
      if (!st.cycle) st.cycle = { n: 1, loaded: 0, failed: 0, missing: false, firstUrl: null, decided: false };
      st.cycle.loaded++;
      if (st.cycle.loaded === 1) {
        st.health = 'ok';
        st.coverage = undefined;
        view.redrawNotes();
      }
    });
    t.on('tileerror', function (ev) {
      if (render[item.iid] !== st) return;
      if (!st.cycle) st.cycle = { n: 1, loaded: 0, failed: 0, missing: false, firstUrl: null, decided: false };
      let cy = st.cycle;
      cy.failed++;
      let e = ev && ev.error;
      let said = e && (e.status === 'missing' || e.status === 404 || e.status === 410 || e.status === 204);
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
  let probe = cy.missing
    ? Promise.resolve('missing')
    : cy.firstUrl
      ? Promise.resolve(probeTileStatus(cy.firstUrl))
      : Promise.resolve('error');
  probe.then(
    function (res) {
      if (render[item.iid] !== st || st.cycle !== cy) return;
      if (res === 'missing') {
        st.health = 'nocover';
        let p = parseSource(item.source);
        if (p && p.kind === 'map' && isTopoLabel(item.label)) {
          coverageHere(p.id).then(
            function (alts) {
              if (render[item.iid] !== st || st.cycle !== cy) return;
              st.coverage = alts;
              view.redrawNotes();
            },
            function () {}
          );
        }
      } else {
        st.health = 'error';
      }
      view.redrawNotes();
    },
    function () {}
  );
}

export function applyLook(m, item, st, resolved) {
  let pane = m.getPane(paneName(item.iid));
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

export function applyBaseLook(m) {
  let f = cssFilter(view.stack().base.raster);
  ['tilePane', 'offlineTiles'].forEach(function (n) {
    let p = m.getPane(n);
    if (p) p.style.filter = f;
  });
}

export function apply() {
  let m = map || null;
  if (!m) {
    view.redrawPanel();
    return;
  }
  applyBaseLook(m);
  let ctx = { baseSources: baseSources(), crs: currentCRS };
  let live = {};
  view.stack().items.forEach(function (item, index) {
    live[item.iid] = true;
    let st = render[item.iid] || (render[item.iid] = { token: 0 });
    ensurePane(m, item.iid, index);
    let resolved = resolveSource(item.source);
    let reason = hiddenReason(resolved, item, ctx);
    st.view = { reason: reason, detail: resolved.reason, projection: resolved.projection, label: resolved.label };
    let sig = signature(item);
    if (st.layer && (reason || st.sig !== sig)) dropLayer(m, st);
    if (reason && st.building) {
      st.token++;
      st.building = false;
    }
    if (!reason && !st.layer && !st.building) {
      st.building = true;
      st.health = 'loading';
      let token = ++st.token;
      let built;
      try {
        built = buildLayer(item, resolved, paneName(item.iid));
      } catch (e) {
        if (window.console) window.console.warn('Слой поверх не создан:', e);
        st.building = false;
        st.health = 'error';
        st.error = String(e && e.message ? e.message : e);
        built = null;
      }
      if (built) {
        built.then(
          function (layer) {
            if (st.token !== token || render[item.iid] !== st) return;
            st.building = false;
            if (!layer) {
              st.view = { reason: 'missing', detail: 'карта не найдена', projection: resolved.projection };
              st.health = null;
              view.redrawPanel();
              return;
            }
            try {
              watchHealth(item, st, layer);
              layer.addTo(m);
              st.layer = layer;
              st.sig = sig;
              let cur = view.findItem(item.iid);
              if (cur) applyLook(m, cur, st, resolved);
            } catch (e) {
              if (window.console) window.console.warn('Слой поверх не добавился:', e);
              st.health = 'error';
              st.error = String(e && e.message ? e.message : e);
            }
            view.redrawNotes();
          },
          function (e) {
            if (st.token !== token || render[item.iid] !== st) return;
            if (window.console) window.console.warn('Слой поверх не создан:', e);
            st.building = false;
            st.health = 'error';
            st.error = String(e && e.message ? e.message : e);
            view.redrawNotes();
          }
        );
      }
    }
    applyLook(m, item, st, resolved);
  });
  Object.keys(render).forEach(function (iid) {
    if (live[iid]) return;
    dropLayer(m, render[iid]);
    let p = m.getPane(paneName(iid));
    if (p && p.parentNode) p.parentNode.removeChild(p);
    if (m._panes) delete m._panes[paneName(iid)];
    delete render[iid];
  });
  view.redrawPanel();
}
