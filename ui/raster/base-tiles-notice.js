import { hideNotice, showNotice } from '../shell/notices.js';

// A quiet notice over the map while the tiles of the current base layer keep
// failing (no network, a server that is down), cleared as soon as one loads.
// Without it a map that cannot load stays grey and nothing says why.

// Failed tiles of one loading cycle, with none loaded, before the notice shows.
export const FAILS_BEFORE_NOTICE = 4;
// While the notice shows, one tile of the view is asked for again, first
// after RETRY_MS, then at twice the wait each time up to RETRY_MAX_MS; the
// whole view is drawn again only once that tile comes. Drawing every tile
// of the view again on a fixed beat kept an idle program without a network
// busy for good (each round: the cache looked up, every tile fetched and
// failed, their neighbours asked for).
export const RETRY_MS = 10000;
export const RETRY_MAX_MS = 120000;

export function retryDelay(attempt) {
  return Math.min(RETRY_MAX_MS, RETRY_MS * 2 ** Math.max(0, attempt));
}

export const NOTICE_ID = 'base-tiles-notice';

export function noticeText(mapName) {
  const name = String(mapName || '').trim();
  return (
    (name ? 'Карта «' + name + '» не загружается' : 'Карта не загружается') +
    ': сервер тайлов не отвечает или нет подключения к сети. Попробуем снова.'
  );
}

// Offline files on top of the base: their tiles come from disk, so a failing
// server under them says nothing of them. Inside a file's bounds the file
// draws the place and no notice is due; outside them the file has no tiles
// here, and the notice says that, not that a server is down.
export function offlineNoticeText(fileName) {
  const name = String(fileName || '').trim();
  return (name ? 'В файле «' + name + '»' : 'В офлайн-карте') + ' нет тайлов этого места.';
}

// files: [{ name, bounds: [lat, lat, lng, lng], drawn }], `drawn` when the
// view holds tiles of the file; view: { south, north, west, east }. A file
// that draws some of the view, or whose bounds hold all of it, leaves
// nothing to say.
export function baseNoticeText(mapName, files, view) {
  const list = Array.isArray(files) ? files : [];
  if (!list.length) return noticeText(mapName);
  const covers = (b) =>
    Array.isArray(b) &&
    b.length === 4 &&
    b.every(Number.isFinite) &&
    view &&
    Math.min(b[0], b[1]) <= view.south &&
    Math.max(b[0], b[1]) >= view.north &&
    Math.min(b[2], b[3]) <= view.west &&
    Math.max(b[2], b[3]) >= view.east;
  if (list.some((f) => f.drawn || covers(f.bounds))) return null;
  return offlineNoticeText(list[list.length - 1].name);
}

// Whether a grid layer shows a tile of its own at the current zoom: a tile
// image that came from the file (a blob), not the empty stand-in of a
// place the file lacks.
export function gridShowsTiles(layer) {
  return (
    !!layer &&
    Object.values(layer._tiles || {}).some(
      (t) =>
        t &&
        t.current &&
        t.loaded &&
        t.el &&
        t.el.classList.contains('leaflet-tile-loaded') &&
        String(t.el.src || '').startsWith('blob:')
    )
  );
}

// The rule, apart from Leaflet: one watch per base layer. `loading` starts a
// cycle (after every move), `error` and `load` count its tiles. `show` is
// called once when the cycle is decided as failing, `hide` when a tile loads.
export function createTilesWatch({ show, hide, failsBeforeNotice = FAILS_BEFORE_NOTICE }) {
  let failed = 0;
  let loaded = 0;
  let shown = false;
  return {
    loading() {
      failed = 0;
      loaded = 0;
    },
    error() {
      failed += 1;
      if (!shown && loaded === 0 && failed >= failsBeforeNotice) {
        shown = true;
        show();
      }
    },
    load() {
      loaded += 1;
      if (shown) {
        shown = false;
        hide();
      }
    },
    reset() {
      failed = 0;
      loaded = 0;
      if (shown) {
        shown = false;
        hide();
      }
    },
    get shown() {
      return shown;
    },
  };
}

// ---- the page ---------------------------------------------------------------------

// The page's current base layer, its name, and the offline files shown over
// it ({ name, bounds, layer }), as the entry hands them over.
let currentBase = () => null;
let currentBaseName = () => {
  const el = document.getElementById('sb-layer');
  return el ? el.textContent : '';
};
let offlineFiles = () => [];

// Above the toast's ordinary messages in the notice column, below none.
const NOTICE_PRIORITY = 1;

// Leaflet marks a settled tile with `loaded`, and a drawn one with its class.
function seedFromTiles(watch, layer) {
  watch.loading();
  for (const t of Object.values(layer._tiles || {})) {
    if (!t || !t.loaded || !t.el) continue;
    if (t.el.classList.contains('leaflet-tile-loaded')) watch.load();
    else watch.error();
  }
}

export function watchBaseTiles(map, L) {
  const watches = new WeakMap();
  let retry = null;
  let shownFor = null;

  const stopRetry = () => {
    if (retry) clearTimeout(retry);
    retry = null;
  };
  // The tile under the view's centre, asked for on the layer's own road.
  const probe = (layer, answer) => {
    const z = Math.round(map.getZoom());
    const size = layer.getTileSize();
    const p = map.project(map.getCenter(), z).unscaleBy(size).floor();
    let coords = L.point(p.x, p.y);
    coords.z = z;
    if (typeof layer._wrapCoords === 'function') coords = layer._wrapCoords(coords);
    let answered = false;
    const once = (err) => {
      if (answered) return;
      answered = true;
      answer(!err);
    };
    try {
      // Every tile layer answers `done` once its tile has loaded or failed.
      layer.createTile(coords, once);
    } catch (e) {
      once(e);
    }
  };
  const scheduleRetry = (layer, attempt) => {
    stopRetry();
    retry = setTimeout(() => {
      retry = null;
      if (currentBase() !== layer || !map.hasLayer(layer)) return watchOf(layer).reset();
      // A hidden page draws nothing: asked again when the wait is over.
      if (document.hidden) return scheduleRetry(layer, attempt);
      probe(layer, (ok) => {
        if (shownFor !== layer) return;
        if (ok) layer.redraw();
        else scheduleRetry(layer, attempt + 1);
      });
    }, retryDelay(attempt));
  };
  const write = () => {
    const b = map.getBounds();
    const view = { south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast() };
    const files = offlineFiles().map((f) => ({ name: f.name, bounds: f.bounds, drawn: gridShowsTiles(f.layer) }));
    const text = baseNoticeText(currentBaseName(), files, view);
    if (text) showNotice(NOTICE_ID, text, { priority: NOTICE_PRIORITY });
    else hideNotice(NOTICE_ID);
  };
  // Moving into or out of an offline file changes what is true of the place,
  // and so does an offline map switched on or off (at start the library
  // links its maps after the base layer has failed).
  map.on('moveend layeradd layerremove', () => {
    if (shownFor) write();
  });
  const show = (layer) => {
    shownFor = layer;
    stopRetry();
    write();
    scheduleRetry(layer, 0);
  };
  const hide = (layer) => {
    if (shownFor !== layer) return;
    shownFor = null;
    stopRetry();
    hideNotice(NOTICE_ID);
  };
  function watchOf(layer) {
    let w = watches.get(layer);
    if (!w) {
      w = createTilesWatch({ show: () => show(layer), hide: () => hide(layer) });
      watches.set(layer, w);
    }
    return w;
  }
  // Only the base layer counts: overlays and the layers on top have their own health marks.
  const bind = (layer) => {
    if (!(layer instanceof L.GridLayer) || watches.has(layer)) return;
    const w = watchOf(layer);
    const isBase = () => currentBase() === layer;
    layer.on('loading', () => isBase() && w.loading());
    layer.on('tileerror', () => isBase() && w.error());
    layer.on('tileload', () => {
      w.load();
      // A tile of an offline file over the failing base: the view may now hold the file's tiles.
      if (shownFor && shownFor !== layer) write();
    });
    layer.on('remove', () => w.reset());
  };
  map.on('layeradd', (e) => bind(e.layer));
  // The module runs after the main script: the first tiles of the base layer
  // may have settled already, and no new cycle comes until the map moves.
  map.eachLayer((layer) => {
    bind(layer);
    if (layer instanceof L.GridLayer && currentBase() === layer) seedFromTiles(watchOf(layer), layer);
  });
  // The network is back: ask again at once rather than at the next retry.
  window.addEventListener('online', () => {
    const layer = shownFor;
    if (layer && map.hasLayer(layer)) layer.redraw();
  });
}

// Started by the entry once the map and its base layer exist.
export function initBaseTilesNotice(map, L, baseLayer, offlineMaps, baseName) {
  currentBase = baseLayer;
  if (baseName) currentBaseName = baseName;
  if (offlineMaps) offlineFiles = offlineMaps;
  if (map && L) watchBaseTiles(map, L);
}
