/* The sources the layers on top can be built from, as the page has them
 * now: resolving a stored source ("map:…", "ovmap:…", "overlay:…",
 * "offline:…", "custom:…") against the catalogue, the vector maps, the
 * offline library and the user's maps, the base map's own sources, the
 * sources the picker offers, and the page's dialogs and base-map switching
 * the panel uses.
 */
import { baseSourceOf, defaultOpacity, parseSource, sourceProjection } from './layer-stack-model.js';
import { builtinBaseSource, builtinOverlaySource, tileCatalog } from '../raster/tiles-sources.js';
import { coverageAlternatives } from '../raster/tile-fetch.js';
import { currentBaseLayerName, overlayLayers, ovLayerPickerSections } from '../raster/map-layers.js';
import { customLayers, setCustomLayer } from '../raster/map-custom.js';
import { getActiveOfflineMapEntries, offlineMapTable } from '../raster/offline-library.js';
import { map } from '../raster/map-view.js';
import { ovdConfirmDanger, ovdPrompt } from '../shell/dialogs.js';

// The vector maps' client, when its module has run (it loads after the
// page's first modules).
export function vectorMaps() {
  return window.OrvantaMaps || null;
}

export function builtinOverlay(label) {
  return overlayLayers && Object.prototype.hasOwnProperty.call(overlayLayers, label) ? overlayLayers[label] : null;
}

function builtinOverlayOpacity(label) {
  const s = builtinOverlaySource(label);
  return s && typeof s.opacity === 'number' ? s.opacity : undefined;
}

function offlineActivePaths() {
  return getActiveOfflineMapEntries().map(function (e) {
    return e._path;
  });
}

// The alternatives to a layer without tiles here, at the map's centre.
export function coverageHere(label) {
  if (!map) return Promise.resolve(null);
  const c = map.getCenter();
  return Promise.resolve(coverageAlternatives(label, c.lat, c.lng, map.getZoom()));
}

export function promptText(msg, def, title) {
  return Promise.resolve(ovdPrompt(msg, def, title));
}

export function confirmDanger(msg, title) {
  return Promise.resolve(ovdConfirmDanger(msg, title));
}

export function setCustomLayerByName(name) {
  const found = (customLayers || []).find(function (c) {
    return c.name === name;
  });
  if (found) setCustomLayer(found.id, null, { quiet: true });
}

function vectorState(v) {
  return (v && v._state) || {};
}
function vectorLocalList(v) {
  let st = vectorState(v);
  return Array.isArray(st.local) ? st.local : [];
}
function vectorFolder(v) {
  let st = vectorState(v);
  return st.mapsDir || st.folder || st.dir || null;
}

// ===================== resolving =====================
export function catalogOverlay(label) {
  let c = tileCatalog;
  if (!c) return null;
  for (let i = 0; i < c.overlays.length; i++) if (c.overlays[i].label === label) return c.overlays[i];
  return null;
}
function catalogBase(label) {
  let c = tileCatalog;
  if (!c) return null;
  for (let i = 0; i < c.base.length; i++) if (c.base[i].label === label) return c.base[i];
  return null;
}
function stripLibraryExt(name) {
  return String(name || '').replace(/\.(sqlitedb|mbtiles|rmap|db|sqlite)$/i, '');
}

export function resolveSource(source) {
  let p = parseSource(source);
  let res = {
    status: 'missing',
    kind: p ? p.kind : null,
    projection: sourceProjection(source),
    label: p ? p.id : String(source),
    entry: null,
    opacity: 0.5,
    reason: '',
  };
  if (!p) {
    res.reason = 'неизвестный источник';
    return res;
  }
  res.opacity = defaultOpacity(p.kind);
  let cat = tileCatalog;
  if (p.kind === 'ovmap') {
    let v = vectorMaps();
    if (!v || typeof v.makeStackLayer !== 'function') {
      res.reason = 'нет модуля Orvanta Maps';
      return res;
    }
    if (typeof v.hasWebGL === 'function' && !v.hasWebGL()) {
      res.reason = 'нет WebGL';
      return res;
    }
    if (vectorFolder(v)) {
      let ok = vectorLocalList(v).some(function (m) {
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
    let e = catalogOverlay(p.id);
    let b = builtinOverlay(p.id);
    if (e || b) {
      res.status = 'ok';
      res.entry = e || b;
      res.opacity = defaultOpacity(
        'overlay',
        e && typeof e.opacity === 'number' ? e.opacity : builtinOverlayOpacity(p.id)
      );
      return res;
    }
    res.status = cat ? 'missing' : 'pending';
    if (cat) res.reason = 'нет в каталоге';
    return res;
  }
  if (p.kind === 'offline') {
    let om = offlineMapTable()[p.id];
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
    let cl = (customLayers || []).find(function (c) {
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
  if (catalogBase(p.id) || !!builtinBaseSource(p.id)) {
    res.status = 'ok';
    res.entry = catalogBase(p.id);
    return res;
  }
  res.status = cat ? 'missing' : 'pending';
  if (cat) res.reason = 'нет в каталоге';
  return res;
}

export function baseSources() {
  let list = [baseSourceOf(currentBaseLayerName)];
  offlineActivePaths().forEach(function (p) {
    list.push('offline:' + p);
  });
  return list;
}

export function listSources() {
  let groups = [];
  let seen = {};
  let own = baseSources();
  own.forEach(function (s) {
    seen[s] = true;
  });
  function group(title, entries) {
    let list = [];
    entries.forEach(function (e) {
      if (!e || seen[e.source]) return;
      seen[e.source] = true;
      list.push(e);
    });
    if (list.length) groups.push({ title: title, sources: list });
  }
  let v = vectorMaps();
  if (v) {
    group(
      'Orvanta Maps',
      vectorLocalList(v)
        .filter(function (m) {
          return m && m.id && !m.error;
        })
        .map(function (m) {
          return {
            source: 'ovmap:' + m.id,
            label: typeof v.labelFor === 'function' ? v.labelFor('ovmap:' + m.id) : m.id,
          };
        })
    );
  }
  group(
    'Мои карты',
    (customLayers || []).map(function (c) {
      return { source: 'custom:' + c.name, label: c.name };
    })
  );
  ovLayerPickerSections().forEach(function (sec) {
    group(
      sec.title,
      sec.rows.map(function (r) {
        return { source: 'map:' + r.label, label: r.text || r.label };
      })
    );
  });
  let cat = tileCatalog;
  let overlays = [];
  if (cat && cat.overlays.length) {
    overlays = cat.overlays.map(function (e) {
      return { source: 'overlay:' + e.label, label: e.label };
    });
  } else if (window.document) {
    window.document.querySelectorAll('#overlay-layer-list input[type=checkbox][data-overlay]').forEach(function (cb) {
      overlays.push({ source: 'overlay:' + cb.dataset.overlay, label: cb.dataset.overlay });
    });
  }
  group('Оверлейные слои', overlays);
  let om = offlineMapTable();
  group(
    'Скачанные карты',
    Object.keys(om)
      .filter(function (k) {
        return om[k] && !om[k].missing;
      })
      .map(function (k) {
        return { source: 'offline:' + k, label: stripLibraryExt(om[k].name || k.split('/').pop()) };
      })
  );
  return groups;
}
