// The vector map client: downloaded region maps as base layers of the 2-D map
// ("ovmap:" + id) and as layers on top, drawn by the renderer inside Leaflet;
// the region under a point, automatic switching between regions while
// panning, and the vector-maps section of the layers window. The region
// window, downloads and the style-pack check live in ovmaps/regions.js and
// share the state record below.
import core from './orvanta-maps-core.js';
import OrvantaSymbols from './orvanta-symbols.js';
import * as M from './ovmaps/model.js';
import { createRegions } from './ovmaps/regions.js';
import { map } from './raster/map-view.js';
import { ovdStorageGet, ovdStoreSetting } from './shell/helpers.js';
import { currentBaseLayerName, pendingCatalogLayer, setLayer, updateBaseLayerStatusText } from './raster/map-layers.js';
import { hasActiveOfflineMaps, offlineBaseModeActive } from './raster/offline-library.js';
import { nativeHost } from './shell/bridge.js';
import { callFeature, registerFeature } from './shell/features.js';
import { errorText, publish, showToast } from './shell/services.js';
import { ovdConfirmDanger } from './shell/dialogs.js';
import { closeModal, openModal, startDrag } from './shell/windows.js';

const { esc } = M;
const { KEYS, STYLE_BASE } = M;

const state = {
  local: [],
  partial: {},
  dir: '',
  catalog: null,
  catalogFromCache: false,
  catalogSavedAt: 0,
  catalogError: '',
  downloads: {},
  fetched: {},
  filter: '',
  activeLayer: null,
  theme: {},
  applyingTheme: null,
};

// ---- Page and host access (every one guarded: the page works without them)

const hostObj = nativeHost;
function ipc(cmd, args) {
  const h = hostObj();
  if (!h || typeof h.invoke !== 'function') return Promise.reject(new Error('приложение недоступно'));
  try {
    return Promise.resolve(h.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}
const hasIpc = () => {
  const h = hostObj();
  return !!(h && typeof h.invoke === 'function');
};
const baseName = () => currentBaseLayerName;

function nativeOrigin() {
  const h = hostObj();
  if (h && typeof h.convertFileSrc === 'function') {
    try {
      const o = String(h.convertFileSrc('', 'ovmap')).replace(/\/$/, '');
      if (o) return o;
      // eslint-disable-next-line page/no-silent-catch -- a host that cannot convert the address: the plain scheme below
    } catch (_) {}
  }
  return STYLE_BASE;
}

// ---- Names and local entries

const nameCtx = () => ({ catalog: state.catalog, local: state.local });
const regionName = (id) => M.regionName(id, nameCtx());
const labelFor = (name) => M.labelFor(name, nameCtx());
const localEntry = (id) => M.localEntryOf(state.local, id);
const usable = (id) => {
  const l = localEntry(id);
  return !!(l && !l.error);
};
function overviewLocal() {
  const l = state.local.find((m) => m && M.isOverview(m, state.catalog));
  return l && !l.error ? l : null;
}

async function refreshLocal() {
  try {
    const r = await ipc('ovmaps_local');
    state.local = Array.isArray(r && r.maps) ? r.maps.filter((m) => m && typeof m.id === 'string') : [];
    state.partial = r && r.partial && typeof r.partial === 'object' ? r.partial : {};
    state.dir = r && typeof r.dir === 'string' ? r.dir : '';
    return state.local;
  } finally {
    document.dispatchEvent(new CustomEvent('ovmaps:local'));
  }
}

// ---- Renderer libraries and the ovmap protocol

let libsPromise = null;
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = src;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error('не загрузился ' + src));
    document.head.appendChild(s);
  });
}

class OvNoTile extends Error {
  constructor() {
    super('no tile');
    this.name = 'OvNoTile';
  }
}
// The renderer may hand the error on as a copy: its message tells it too.
const isNoTile = (e) => !!e && (e.name === 'OvNoTile' || e.message === 'no tile');

// The renderer's loader of ovmap:// URLs (its protocol handler; the 3-D view
// shares it). An error answer carries its text, so the renderer's message
// says why a tile failed.
let ovmapOrigin = null;
async function loadResource(params, abort) {
  if (ovmapOrigin === null) ovmapOrigin = nativeOrigin();
  const url = String(params.url);
  const target = url.startsWith(STYLE_BASE) ? ovmapOrigin + url.slice(STYLE_BASE.length) : url;
  const r = await fetch(target, { signal: abort && abort.signal });
  if (r.status === 204) throw new OvNoTile();
  if (!r.ok) {
    const why = await r.text().catch(() => '');
    throw new Error('ovmap ' + r.status + ': ' + url + (why ? ': ' + why : ''));
  }
  if (params.type === 'json') return { data: await r.json() };
  if (params.type === 'string') return { data: await r.text() };
  return { data: await r.arrayBuffer() };
}

function registerProtocol(gl) {
  gl.addProtocol('ovmap', loadResource);
}

function ensureLibs() {
  if (libsPromise) return libsPromise;
  libsPromise = (async () => {
    if (!document.querySelector('link[data-ovmaps-css]')) {
      const css = document.createElement('link');
      css.rel = 'stylesheet';
      css.href = 'lib/maplibre/maplibre-gl.css';
      css.setAttribute('data-ovmaps-css', '');
      document.head.appendChild(css);
    }
    if (!window.maplibregl) await loadScript('lib/maplibre/maplibre-gl.js');
    if (!L.maplibreGL) await loadScript('lib/maplibre/leaflet-maplibre-gl.js');
    if (!window.maplibregl) throw new Error('не загрузился lib/maplibre/maplibre-gl.js');
    registerProtocol(window.maplibregl);
    return window.maplibregl;
  })();
  libsPromise.catch(() => {
    libsPromise = null;
  });
  return libsPromise;
}

let webgl = null;
function hasWebGL() {
  if (webgl !== null) return webgl;
  try {
    const c = document.createElement('canvas');
    webgl = !!(c.getContext('webgl2') || c.getContext('webgl'));
  } catch (_) {
    webgl = false;
  }
  return webgl;
}

// ---- Style files and styles

const assetMemo = new Map();
async function fetchAsset(name) {
  if (assetMemo.has(name)) return assetMemo.get(name);
  const r = await fetch(nativeOrigin() + '/assets/' + name);
  if (r.status === 404) {
    assetMemo.set(name, null);
    return null;
  }
  if (!r.ok) throw new Error(name + ': HTTP ' + r.status);
  const text = await r.text();
  assetMemo.set(name, text);
  return text;
}

const themeFor = (id) => M.themeFor(id, state.theme, ovdStorageGet, core.normalizeTheme, core.DEFAULT_THEME);
function readRelief() {
  let v = null;
  try {
    v = JSON.parse(ovdStorageGet(KEYS.relief) || 'null');
  } catch (_) {
    v = null;
  }
  return core.normalizeRelief(v && typeof v === 'object' ? v : core.DEFAULT_RELIEF);
}
const readPoi = () => {
  const v = ovdStorageGet(KEYS.poi);
  return v === null ? 'all' : v;
};

async function buildStyleFor(id, options = {}) {
  // Every choice is read before the first await: the style is built for
  // exactly the choice made, whatever changes meanwhile.
  const theme = core.normalizeTheme(options.theme || themeFor(id));
  const relief = readRelief();
  const poi = readPoi();
  let entry = localEntry(id);
  if (!entry) {
    await refreshLocal().catch(() => {});
    entry = localEntry(id);
  }
  if (!entry) throw new Error('карта области не скачана');
  if (entry.error) throw new Error(entry.error);
  const template = await fetchAsset('style-liberty.json');
  if (!template) throw new Error('нет файла стиля');
  let overlay = null;
  if (theme !== 'normal') {
    const text = await fetchAsset('theme-' + theme + '.json');
    overlay = text ? JSON.parse(text) : null;
  }
  const overview = options.overview === false ? null : overviewLocal();
  return core.buildStyle({ template, map: entry, base: STYLE_BASE, theme: overlay, relief, poi, overview });
}

let topoSet = null;
function addTopoImage(glMap, imageId) {
  if (!glMap || typeof imageId !== 'string' || !imageId.startsWith('topo-')) return;
  const symbols = OrvantaSymbols;
  if (!symbols || typeof symbols.topoImages !== 'function') return;
  const r = Math.max(1, Math.round(window.devicePixelRatio || 1) || 1);
  if (!topoSet) topoSet = symbols.topoImages(r);
  const img = topoSet[imageId];
  if (img && !glMap.hasImage(imageId)) glMap.addImage(imageId, img, { pixelRatio: r });
}

// ---- The binding layer, redrawn in the same frame as the Leaflet layers

let SyncedGL = null;
function bindingClass() {
  if (SyncedGL) return SyncedGL;
  SyncedGL = L.MaplibreGL.extend({
    getEvents() {
      const ev = L.MaplibreGL.prototype.getEvents.call(this);
      ev.move = this._syncUpdate;
      ev.zoom = this._syncPinch;
      ev.moveend = this._resync;
      return ev;
    },
    // The renderer draws at once, in the frame that moved the Leaflet panes.
    // A frame it then asks for itself (unfinished label placement, mostly)
    // would be a second render in the next frame, just before the next move
    // draws again: it is put off while moves keep coming, and drawn once they
    // stop.
    _draw() {
      const gl = this._glMap;
      if (gl && typeof gl.redraw === 'function' && gl.isStyleLoaded && gl.isStyleLoaded()) {
        try {
          gl.redraw();
          // eslint-disable-next-line page/no-silent-catch -- a map between two styles refuses the redraw; the next frame draws
        } catch (_) {}
        this._drawnByMove = true;
        this._drawnView = this._viewKey();
        if (gl._frameRequest) {
          gl._frameRequest.abort();
          gl._frameRequest = null;
          this._frameOwed = true;
        }
        if (this._frameOwed && !this._owedRequest) this._owedRequest = L.Util.requestAnimFrame(this._payFrame, this);
      }
    },
    // Where the map is: a move end at the place the move already drew needs
    // no second render in the same frame.
    _viewKey() {
      const m = this._map;
      if (!m) return '';
      const c = m.getCenter();
      const size = m.getSize();
      return c.lat + ',' + c.lng + ',' + m.getZoom() + ',' + size.x + ',' + size.y;
    },
    _payFrame() {
      this._owedRequest = null;
      if (!this._glMap || !this._map) return;
      if (this._drawnByMove) {
        this._drawnByMove = false;
        this._owedRequest = L.Util.requestAnimFrame(this._payFrame, this);
        return;
      }
      this._frameOwed = false;
      this._glMap.triggerRepaint();
    },
    onRemove(map) {
      if (this._owedRequest) L.Util.cancelAnimFrame(this._owedRequest);
      this._owedRequest = null;
      this._frameOwed = false;
      return L.MaplibreGL.prototype.onRemove.call(this, map);
    },
    _syncUpdate(e) {
      if (!this._map || !this._glMap) return;
      this._update(e);
      if (!this._zooming) this._draw();
    },
    _syncPinch(e) {
      if (!this._glMap) return;
      if (this._zooming && this._map && this._map._animatingZoom) return;
      this._pinchZoom(e);
      this._draw();
    },
    // After a long fly-to the canvas may keep a pending zoom transform.
    _resync() {
      if (!this._map || !this._glMap) return;
      const zoomed = this._zooming && !this._map._animatingZoom;
      const moved = zoomed || this._drawnView !== this._viewKey();
      if (zoomed) this._zoomEnd();
      else if (moved) this._update();
      const canvas = this._glMap._actualCanvas;
      if (canvas && !this._zooming) L.DomUtil.setTransform(canvas, null, 1);
      if (moved) this._draw();
    },
  });
  return SyncedGL;
}

function createBinding(style, pane) {
  const Cls = bindingClass();
  return new Cls({
    style,
    interactive: false,
    pane: pane || 'tilePane',
    attributionControl: false,
    padding: M.CANVAS_PADDING,
    fadeDuration: 0,
  });
}

// Adds a binding layer with the hooks every vector layer shares: the page's
// own outdoor symbols, and renderer errors other than a missing relief tile
// to the console. No renderer map means no WebGL context.
function addBinding(m, style, pane, tag, noGl) {
  const binding = createBinding(style, pane);
  binding.addTo(m);
  const gl = binding.getMaplibreMap();
  if (!gl) {
    dropBinding(m, binding);
    throw new Error(noGl);
  }
  gl.on('styleimagemissing', (e) => addTopoImage(gl, e.id));
  gl.on('error', (e) => {
    if (!isNoTile(e && e.error)) console.warn(tag, errorText(e && e.error ? e.error : e));
  });
  return { binding, gl };
}

function dropBinding(m, binding) {
  if (!binding) return;
  try {
    m.removeLayer(binding);
  } catch (e) {
    console.warn('Orvanta Maps: снятие слоя', e);
  }
}

// ---- The vector base layer

let currentSection = () => {};
let regions = null;
let redrawWindow = () => {};

function fallBack(message) {
  if (M.isLayerName(baseName())) setLayer(M.FALLBACK_BASE, null, { quiet: true });
  showToast(message, 'warning');
}

function makeVectorLayerClass() {
  return L.Layer.extend({
    options: { attribution: M.ATTRIBUTION },
    initialize(id) {
      this.id = id;
      this.life = M.createLife();
      this.gl = null;
      this.lost = false;
    },
    onAdd(m) {
      this._lmap = m;
      state.activeLayer = this;
      document.dispatchEvent(new CustomEvent('ovmaps:active', { detail: { id: this.id } }));
      const token = this.life.renew();
      this._build(token);
    },
    async _build(token) {
      try {
        // The style pack's theme list first: a stored theme of the pack
        // would otherwise be taken for an unknown one and remembered so.
        await Promise.all([ensureLibs(), regions.packReady()]);
        const style = await M.buildSettled(
          this.life,
          token,
          () => buildStyleFor(this.id, { theme: themeFor(this.id) }),
          () => !!this._lmap && this._lmap.hasLayer(this)
        );
        if (!style) return;
        const { binding, gl } = addBinding(this._lmap, style, 'tilePane', 'Orvanta Maps:', 'WebGL недоступен');
        this.gl = binding;
        const canvas = gl.getCanvas();
        canvas.addEventListener(
          'webglcontextlost',
          (ev) => {
            if (this.lost || !this.life.isCurrent(token) || state.activeLayer !== this) return;
            this.lost = true;
            ev.preventDefault();
            fallBack('Видеокарта сбросила векторную карту (WebGL). Показана растровая карта.');
            currentSection();
            redrawWindow();
          },
          { once: true }
        );
      } catch (e) {
        if (!this.life.isCurrent(token)) return;
        console.warn('Orvanta Maps:', errorText(e));
        fallBack('⚠ Orvanta Maps не открылась: ' + errorText(e) + '. Показана растровая карта.');
      }
    },
    onRemove(m) {
      this.life.renew();
      dropBinding(m, this.gl);
      this.gl = null;
      this._lmap = null;
      if (state.activeLayer === this) {
        state.activeLayer = null;
        document.dispatchEvent(new CustomEvent('ovmaps:active', { detail: { id: null } }));
      }
      currentSection();
      redrawWindow();
    },
    glMap() {
      return this.gl && this.gl.getMaplibreMap ? this.gl.getMaplibreMap() : null;
    },
    async reloadStyle(theme) {
      const token = this.life.token();
      const chosen = theme || themeFor(this.id);
      const gl = this.glMap();
      if (!gl) {
        markApplied(this, this.life.next());
        return;
      }
      let seq = 0;
      try {
        const r = await M.restyle(
          this.life,
          token,
          () => buildStyleFor(this.id, { theme: chosen }),
          (style, s) => {
            seq = s;
            gl.setStyle(style, { diff: true });
          }
        );
        if (!r.applied) return;
        let done = false;
        const finish = () => {
          if (done) return;
          done = true;
          if (this.life.isNewest(token, seq)) markApplied(this, seq);
        };
        gl.once('idle', finish);
        setTimeout(finish, M.THEME_SAFETY_MS);
      } catch (e) {
        if (!this.life.isCurrent(token)) return;
        markApplied(this, this.life.seq());
        showToast('⚠ Не удалось применить настройки карты: ' + errorText(e));
      }
    },
  });
}

function markApplied(layer, seq) {
  if (seq !== layer.life.seq() || state.applyingTheme !== layer.id) return;
  state.applyingTheme = null;
  currentSection();
  redrawWindow();
}

let VectorLayer = null;
function vectorLayer(id) {
  if (!VectorLayer) VectorLayer = makeVectorLayerClass();
  return new VectorLayer(id);
}

function makeLayer(name) {
  if (!M.isLayerName(name)) return null;
  if (!hasWebGL()) {
    showToast(
      '⚠ Векторные Orvanta Maps недоступны: в этой системе нет WebGL (видеодрайвер). Остаётся растровая карта.',
      'warning'
    );
    return null;
  }
  return vectorLayer(M.layerIdOf(name));
}

function activeId() {
  const a = state.activeLayer;
  const m = map || null;
  return a && m && m.hasLayer(a) ? a.id : null;
}

// ---- The layer on top

function makeStackLayer(id, options = {}) {
  const o = options || {};
  const life = M.createLife();
  const fail = (token, msg) => {
    if (life.isCurrent(token) && typeof o.onError === 'function') o.onError(msg);
  };
  const Stack = L.Layer.extend({
    options: { attribution: M.ATTRIBUTION },
    onAdd(m) {
      const token = life.renew();
      this._lmap = m;
      if (!hasWebGL()) return fail(token, 'нет WebGL');
      (async () => {
        await ensureLibs();
        let style = await buildStyleFor(id, { theme: themeFor(id), overview: o.overview === true });
        if (o.mode === 'roads-labels') style = core.roadsLabelsStyle(style, { poi: !!o.poi });
        if (!life.isCurrent(token) || !this._lmap) return;
        const { binding, gl } = addBinding(m, style, o.pane || 'tilePane', 'Orvanta Maps (слой поверх):', 'нет WebGL');
        this.gl = binding;
        gl.getCanvas().addEventListener(
          'webglcontextlost',
          () => fail(token, 'видеокарта сбросила векторную карту (WebGL)'),
          { once: true }
        );
        gl.once('idle', () => {
          if (life.isCurrent(token) && typeof o.onReady === 'function') o.onReady();
        });
      })().catch((e) => fail(token, errorText(e)));
    },
    onRemove(m) {
      life.renew();
      dropBinding(m, this.gl);
      this.gl = null;
      this._lmap = null;
    },
  });
  return new Stack();
}

// ---- The region under a point

function regionAt(lat, lng, prefer, includeCatalog = false) {
  const candidates = M.regionCandidates({ local: state.local, catalog: state.catalog, includeCatalog });
  const active = state.activeLayer;
  const gl = active && activeId() ? active.glMap() : null;
  if (overviewLocal() && gl) {
    try {
      const source = active.id === overviewLocal().id ? 'openmaptiles' : core.OVERVIEW_SOURCE;
      if (gl.getSource(source)) {
        const feats = gl.querySourceFeatures(source, { sourceLayer: 'regions' });
        const id = core.regionFromFeatures(feats, lng, lat, { prefer });
        if (id) return M.polygonAnswer(id, candidates);
      }
      // eslint-disable-next-line page/no-silent-catch -- a style without the regions layer leaves it undecided: the bounds below
    } catch (_) {}
  }
  return M.regionByBounds(candidates, lat, lng, prefer);
}

function underlayIdAt(lat, lng) {
  if (!hasWebGL()) return null;
  if (Number.isFinite(lat) && Number.isFinite(lng)) {
    const id = regionAt(lat, lng, null, false);
    if (id) return id;
  }
  const ov = overviewLocal();
  return ov ? ov.id : null;
}

// ---- Showing a region

async function showRegion(id, element) {
  if (!localEntry(id)) await refreshLocal().catch(() => {});
  setLayer(M.LAYER_PREFIX + id, element || null);
  if (M.isOverview(localEntry(id) || { id }, state.catalog)) return;
  const c = M.catalogEntry(state.catalog, id);
  const l = localEntry(id);
  const b = (c && M.validBounds(c.bounds)) || (l && M.validBounds(l.bounds));
  const m = map || null;
  if (!b || !m) return;
  const centre = m.getCenter();
  if (M.inBounds(b, centre.lat, centre.lng)) return;
  const mid = M.boundsMiddle(b);
  m.setView([mid.lat, mid.lng], Math.max(8, Math.min(m.getZoom(), 12)));
}

// ---- Settings of the active map

function setTheme(themeId) {
  const a = state.activeLayer;
  if (!a || !activeId()) return;
  const t = core.normalizeTheme(themeId);
  state.theme[a.id] = t;
  ovdStoreSetting(KEYS.theme + ':' + a.id, t);
  ovdStoreSetting(KEYS.theme, t);
  state.applyingTheme = a.id;
  a.reloadStyle(t);
  currentSection();
  redrawWindow();
}

function setRelief(patch) {
  ovdStoreSetting(KEYS.relief, JSON.stringify(core.normalizeRelief({ ...readRelief(), ...patch })));
  if (state.activeLayer && activeId()) state.activeLayer.reloadStyle();
  currentSection();
}

function setPoi(selection) {
  ovdStoreSetting(KEYS.poi, core.formatPoi(selection));
  if (state.activeLayer && activeId()) state.activeLayer.reloadStyle();
  currentSection();
}

// ---- Automatic region switching

const auto = { timer: 0, busy: false, moving: false, retryAt: 0, dismissed: new Set(), prompt: null, promptId: null };
const autoswitchOn = () => ovdStorageGet(KEYS.autoswitch) !== 'false';

function switchCtx() {
  const m = map || null;
  const offlineBase = offlineBaseModeActive();
  let offlineActive = false;
  try {
    offlineActive = !!hasActiveOfflineMaps();
  } catch (_) {
    offlineActive = false;
  }
  return M.switchContext({
    moving: auto.moving,
    enabled: autoswitchOn(),
    hasMap: !!m,
    zoom: m ? m.getZoom() : NaN,
    baseName: baseName(),
    offlineBase,
    offlineActive,
    activeId: activeId(),
    centre: m ? m.getCenter() : null,
  });
}
const targetOf = (ctx) => regionAt(ctx.centre.lat, ctx.centre.lng, ctx.activeId, true);

function removePrompt() {
  if (auto.prompt) auto.prompt.remove();
  auto.prompt = null;
  auto.promptId = null;
}

function scheduleCheck() {
  clearTimeout(auto.timer);
  removePrompt();
  auto.timer = setTimeout(checkRegion, M.AUTOSWITCH_DELAY_MS);
}

async function checkRegion() {
  if (auto.busy) return;
  auto.busy = true;
  try {
    let ctx = switchCtx();
    if (!ctx) return removePrompt();
    const target = targetOf(ctx);
    if (target && target !== ctx.activeId && usable(target)) {
      removePrompt();
      return switchTo(target);
    }
    if (!state.catalog && Date.now() >= auto.retryAt) {
      await regions.loadCatalog();
      if (!state.catalog) {
        auto.retryAt = Date.now() + M.CATALOG_RETRY_MS;
        clearTimeout(auto.timer);
        auto.timer = setTimeout(checkRegion, M.CATALOG_RETRY_MS);
      }
    }
    ctx = switchCtx();
    if (!ctx) return removePrompt();
    const again = targetOf(ctx);
    const action = M.switchAction(again, {
      activeId: ctx.activeId,
      local: state.local,
      catalog: state.catalog,
      dismissed: auto.dismissed,
      downloads: state.downloads,
    });
    if (action === 'switch') {
      removePrompt();
      switchTo(again);
    } else if (action === 'offer') offer(again);
    // Where the server has a region here, its offer speaks (or was declined).
    else if (
      !again &&
      !regionAt(ctx.centre.lat, ctx.centre.lng, ctx.activeId, false) &&
      !M.isOverview(localEntry(ctx.activeId) || { id: ctx.activeId }, state.catalog)
    )
      notDownloaded();
    else removePrompt();
  } finally {
    auto.busy = false;
  }
}

function switchTo(id) {
  const ctx = switchCtx();
  if (!ctx || targetOf(ctx) !== id || id === activeId() || !usable(id)) return;
  setLayer(M.LAYER_PREFIX + id, null, { quiet: true });
  if (activeId() === id) {
    showToast('Карта: ' + regionName(id));
    currentSection();
    // OvLayers is a classic script of the head: its global is all it gives the page.
    OvLayers.refresh();
  }
}

// The prompt over the map (one at a time): its markup, and what a click on
// one of its buttons does.
function showPrompt(promptId, html, onButton) {
  removePrompt();
  const box = document.createElement('div');
  box.id = 'ovmaps-prompt';
  box.className = 'ovm-prompt';
  box.setAttribute('role', 'status');
  box.innerHTML = html;
  for (const t of ['click', 'dblclick', 'mousedown', 'pointerdown', 'wheel'])
    box.addEventListener(t, (e) => e.stopPropagation());
  box.addEventListener('click', (e) => {
    const b = e.target.closest('[data-prompt]');
    if (b) onButton(b.dataset.prompt);
  });
  document.body.appendChild(box);
  auto.prompt = box;
  auto.promptId = promptId;
}

function offer(id) {
  if (auto.prompt && auto.promptId === id) return;
  const c = M.catalogEntry(state.catalog, id);
  showPrompt(
    id,
    '<span>Здесь нет карты. Скачать ' +
      esc(regionName(id)) +
      ' (' +
      esc(M.formatSize(M.catalogTotal(c))) +
      ')?</span>' +
      '<button type="button" data-prompt="get">Скачать</button><button type="button" data-prompt="no">Не сейчас</button>',
    async (choice) => {
      if (choice === 'no') {
        auto.dismissed.add(id);
        return removePrompt();
      }
      const ctx = switchCtx();
      if (!ctx || targetOf(ctx) !== id) return removePrompt();
      removePrompt();
      const ok = await regions.startDownload(id);
      if (!ok) auto.dismissed.add(id);
      else switchTo(id);
    }
  );
}

// Outside every downloaded region the vector map is an empty background:
// say so, and where regions are downloaded, rather than leave it blank.
const NOT_DOWNLOADED = 'not-downloaded';
function notDownloaded() {
  if (auto.dismissed.has(NOT_DOWNLOADED)) return removePrompt();
  if (auto.prompt && auto.promptId === NOT_DOWNLOADED) return;
  showPrompt(
    NOT_DOWNLOADED,
    '<span>Эта область не скачана — карты Orvanta Maps здесь нет. Скачать её: «Карта и слои» → «Карты областей».</span>' +
      '<button type="button" data-prompt="window">Карты областей</button><button type="button" data-prompt="no">Не сейчас</button>',
    (choice) => {
      removePrompt();
      if (choice === 'no') auto.dismissed.add(NOT_DOWNLOADED);
      if (choice === 'window') regions.openWindow();
    }
  );
}

// ---- The vector-maps section of the layers window

let lastSection = '';
let poiOpen = false;
const press = { action: null, last: null };

function sectionMarkup() {
  const rows = state.local.filter((m) => m && !m.error);
  const ordered = rows
    .filter((m) => !M.isOverview(m, state.catalog))
    .concat(rows.filter((m) => M.isOverview(m, state.catalog)));
  const current = baseName();
  let html = ordered
    .map((m) => {
      const name = M.LAYER_PREFIX + m.id;
      const active = current === name ? ' active' : '';
      const icon = ovIcon('compass');
      return (
        '<div class="base-layer ovm-row' +
        active +
        '" data-layer="' +
        esc(name) +
        '" data-ovmaps-show="' +
        esc(m.id) +
        '" data-act="show:' +
        esc(m.id) +
        '" role="button" tabindex="0">' +
        icon +
        '<span class="ovm-name">' +
        esc(regionName(m.id)) +
        '</span><span class="ovm-size">' +
        esc(M.formatSize(M.localTotal(m))) +
        (M.hasRelief(m) ? ' · рельеф' : '') +
        '</span></div>'
      );
    })
    .join('');
  const id = activeId();
  if (id) html += settingsMarkup(id);
  html +=
    '<label class="ovm-check"><input type="checkbox" data-ovm="autoswitch"' +
    (autoswitchOn() ? ' checked' : '') +
    '> Автопереключение карт областей</label>';
  if (!rows.length)
    html += '<div class="ovm-note">Нет скачанных областей. Векторные карты работают без интернета.</div>';
  html += '<a href="#" id="ovmaps-open-link" class="ovm-link" data-act="window">Карты областей</a>';
  return html;
}

function settingsMarkup(id) {
  const entry = localEntry(id) || {};
  const theme = themeFor(id);
  const themeTitle = (core.THEMES.find((t) => t.id === theme) || { title: theme }).title;
  const relief = readRelief();
  const poi = core.parsePoi(readPoi());
  const slopeFile = !!entry.slope;
  const reliefFile = !!(entry.dem || entry.slope);
  const open = ovdStorageGet(KEYS.settingsOpen) === '1';
  const summary = [
    'тема «' + themeTitle + '»',
    relief.on ? 'рельеф' : 'без рельефа',
    'значки: ' + core.poiSummary(poi),
  ].join(' · ');
  const themeButtons = core.THEMES.map(
    (t) =>
      '<button type="button" class="ovm-seg' +
      (t.id === theme ? ' on' : '') +
      '" aria-pressed="' +
      (t.id === theme) +
      '" data-act="theme:' +
      esc(t.id) +
      '">' +
      esc(t.title) +
      '</button>'
  ).join('');
  let hint = '';
  if (!core.RELIEF_THEMES.has(theme)) hint = 'Отмывка, крутизна и горизонтали рисуются в темах «Топо» и «Офф».';
  else if (!reliefFile) hint = 'У этой области нет файлов рельефа — горизонтали только из самой карты.';
  const groups = core.POI_GROUPS.map(
    (g) =>
      '<label class="ovm-check"><input type="checkbox" data-poi="' +
      esc(g.id) +
      '"' +
      (poi.has(g.id) ? ' checked' : '') +
      '> ' +
      esc(g.title) +
      '</label>'
  ).join('');
  const strength = Math.round(relief.strength);
  return (
    '<details class="ovm-settings" data-ovm="settings"' +
    (open ? ' open' : '') +
    '><summary>Настройки карты<span class="ovm-sum">' +
    esc(summary) +
    '</span></summary>' +
    '<div class="ovm-grid">' +
    '<span>Тема</span><div><div class="ovm-segs" role="group">' +
    themeButtons +
    '</div>' +
    (state.applyingTheme === id ? '<div class="ovm-applying">Применяю тему…</div>' : '') +
    '</div>' +
    '<span>Рельеф</span><div>' +
    '<label class="ovm-check"><input type="checkbox" data-ovm="relief-on"' +
    (relief.on ? ' checked' : '') +
    '> вкл.</label>' +
    '<label class="ovm-check"><input type="checkbox" data-ovm="relief-contours"' +
    (relief.contours ? ' checked' : '') +
    (relief.on ? '' : ' disabled') +
    '> горизонтали</label>' +
    '<label class="ovm-check" title="' +
    (slopeFile ? 'Крутизна склонов' : 'У этой области нет файла крутизны') +
    '"><input type="checkbox" data-ovm="relief-slope"' +
    (relief.slope && slopeFile ? ' checked' : '') +
    (relief.on && slopeFile ? '' : ' disabled') +
    '> крутизна</label></div>' +
    '<span>Отмывка</span><div class="ovm-shade"><input type="range" min="0" max="15" step="1" value="' +
    strength +
    '" data-ovm="strength"' +
    (relief.on && reliefFile ? '' : ' disabled') +
    '><span class="ovm-pct">' +
    strength * 10 +
    '%</span></div>' +
    (hint ? '<span></span><div class="ovm-hint">' + esc(hint) + '</div>' : '') +
    '<span>Значки</span><div><button type="button" class="ovm-btn" data-act="poi">Значки на карте: ' +
    esc(core.poiSummary(poi)) +
    '</button>' +
    '<div class="ovm-poi"' +
    (poiOpen ? '' : ' hidden') +
    '>' +
    groups +
    '<button type="button" class="ovm-btn" data-act="poi-all">Все / ни одного</button></div></div>' +
    '<span>3D</span><div><button type="button" class="ovm-btn" data-act="3d">Открыть 3D-вид</button></div>' +
    '</div></details>'
  );
}

function renderLayerSection() {
  const el = document.getElementById('ovmaps-layers');
  if (!el) return;
  const html = sectionMarkup();
  if (html === lastSection) return;
  lastSection = html;
  el.innerHTML = html;
  if (regions) regions.drawMarks();
}
currentSection = renderLayerSection;

function runAction(action, element) {
  const [kind, arg] = String(action).split(/:(.*)/s);
  if (kind === 'show') showRegion(arg, element);
  else if (kind === 'theme') setTheme(arg);
  else if (kind === 'window') regions.openWindow();
  else if (kind === 'poi') {
    poiOpen = !poiOpen;
    const list = document.querySelector('#ovmaps-layers .ovm-poi');
    if (list) list.hidden = !poiOpen;
    lastSection = '';
    renderLayerSection();
  } else if (kind === 'poi-all') {
    const sel = core.parsePoi(readPoi());
    setPoi(sel.size === core.POI_ALL.length ? [] : core.POI_ALL);
  } else if (kind === '3d') {
    closeModal('modal-layers');
    callFeature('view3d', 'open');
  }
}

function bindSection(el) {
  const actionOf = (e) => {
    const t = e.target && e.target.closest ? e.target.closest('[data-act]') : null;
    return t && el.contains(t) ? t : null;
  };
  el.addEventListener('pointerdown', (e) => {
    const t = actionOf(e);
    press.action = t && e.button === 0 ? t.dataset.act : null;
  });
  el.addEventListener('pointerup', (e) => {
    const t = actionOf(e);
    const a = press.action;
    press.action = null;
    if (!t || e.button !== 0 || t.dataset.act !== a) return;
    press.last = { action: a, at: Date.now() };
    runAction(a, t);
  });
  el.addEventListener('click', (e) => {
    const t = actionOf(e);
    if (!t) return;
    e.preventDefault();
    if (!M.clickRuns({ detail: e.detail, action: t.dataset.act, last: press.last, now: Date.now() })) return;
    runAction(t.dataset.act, t);
  });
  el.addEventListener('keydown', (e) => {
    const t = actionOf(e);
    if (t && t.getAttribute('role') === 'button' && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      runAction(t.dataset.act, t);
    }
  });
  el.addEventListener(
    'toggle',
    (e) => {
      if (e.target && e.target.dataset && e.target.dataset.ovm === 'settings') {
        ovdStoreSetting(KEYS.settingsOpen, e.target.open ? '1' : '0');
        lastSection = '';
      }
    },
    true
  );
  el.addEventListener('input', (e) => {
    const t = e.target;
    if (t && t.dataset && t.dataset.ovm === 'strength') {
      const pct = t.parentElement.querySelector('.ovm-pct');
      if (pct) pct.textContent = Number(t.value) * 10 + '%';
    }
  });
  el.addEventListener('change', (e) => {
    const t = e.target;
    if (!t || !t.dataset) return;
    const k = t.dataset.ovm;
    if (k === 'autoswitch') {
      ovdStoreSetting(KEYS.autoswitch, t.checked ? 'true' : 'false');
      scheduleCheck();
      renderLayerSection();
    } else if (k === 'relief-on') setRelief({ on: t.checked });
    else if (k === 'relief-contours') setRelief({ contours: t.checked });
    else if (k === 'relief-slope') setRelief({ slope: t.checked });
    else if (k === 'strength') setRelief({ strength: Number(t.value) });
    else if (t.dataset.poi) {
      const boxes = el.querySelectorAll('input[data-poi]');
      setPoi(
        Array.from(boxes)
          .filter((b) => b.checked)
          .map((b) => b.dataset.poi)
      );
    }
  });
}

// ---- Style rules, built from the shell's theme tokens only

const STYLE = `
.ovm-row{display:flex;align-items:center;gap:6px}.ovm-row .ovm-name{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis}
.ovm-size{color:var(--text-muted);font-size:var(--fs-xs);white-space:nowrap}
.ovm-check{display:flex;align-items:center;gap:6px;margin:4px 0;font-size:var(--fs-s)}
.ovm-note,.ovm-hint{color:var(--text-muted);font-size:var(--fs-xs);margin:4px 0}
.ovm-link{display:inline-block;margin:4px 0;color:var(--text-link);font-size:var(--fs-s)}
.ovm-settings{margin:6px 0;padding:4px 8px;border:1px solid var(--border-subtle);border-radius:var(--radius-s)}
.ovm-settings summary{cursor:pointer;font-size:var(--fs-s)}.ovm-sum{display:block;color:var(--text-muted);font-size:var(--fs-xs)}
.ovm-grid{display:grid;grid-template-columns:auto 1fr;gap:6px 10px;align-items:start;margin-top:6px;font-size:var(--fs-s)}
.ovm-segs{display:flex;flex-wrap:wrap;border:1px solid var(--border-normal);border-radius:var(--radius-s);overflow:hidden}
.ovm-seg{flex:1;padding:3px 6px;background:var(--bg-interactive);color:var(--text);border:0;cursor:pointer}
.ovm-seg.on{background:var(--primary);color:var(--on-primary)}
.ovm-applying{color:var(--text-warning);font-size:var(--fs-xs)}
.ovm-btn{padding:3px 8px;background:var(--bg-interactive);color:var(--text);border:1px solid var(--border-normal);border-radius:var(--radius-s);cursor:pointer}
.ovm-shade{display:flex;align-items:center;gap:6px}
.ovm-prompt{position:fixed;top:112px;left:50%;transform:translateX(-50%);z-index:1200;display:flex;gap:8px;align-items:center;
  padding:8px 12px;background:var(--bg-elevated);color:var(--text);border:1px solid var(--border-normal);border-radius:var(--radius-m);box-shadow:var(--shadow-2)}
.ovm-prompt button{padding:3px 10px;background:var(--bg-interactive);color:var(--text);border:1px solid var(--border-normal);border-radius:var(--radius-s);cursor:pointer}
`;

// ---- The public object and start-up

const OrvantaMaps = {
  isLayerName: M.isLayerName,
  labelFor,
  makeLayer,
  openWindow: () => regions.openWindow(),
  showRegion,
  renderLayerSection,
  hasWebGL,
  makeStackLayer,
  underlayIdAt,
  activeId,
  regionAt,
  regionName,
  localEntry,
  refreshLocal,
  localMaps: () => state.local,
  ensureLibs,
  loadResource,
  buildStyleFor,
  addTopoImage,
  themeFor,
  setTheme,
  setRelief,
  setPoi,
  formatSize: M.formatSize,
  STYLE_BASE,
  _state: state,
};

regions = createRegions({
  state,
  ipc,
  hasIpc,
  toast: showToast,
  regionName,
  localEntry,
  refreshLocal,
  activeId,
  themeFor,
  setTheme,
  renderLayerSection: () => renderLayerSection(),
  clearAssets: () => assetMemo.clear(),
  activeLayer: () => (activeId() ? state.activeLayer : null),
  hostObj,
  showRegion,
  setLayer,
  openModal,
  closeModal,
  startDrag,
  confirmDanger: ovdConfirmDanger,
  baseStatusChanged: updateBaseLayerStatusText,
});
redrawWindow = () => regions.drawWindow();
OrvantaMaps.startDownload = regions.startDownload;
OrvantaMaps.deleteRegion = regions.deleteRegion;
OrvantaMaps.loadCatalog = regions.loadCatalog;

// Published for the tests and the native side; the raster layer below asks
// for the vector maps through the registry.
publish({ OrvantaMaps });
registerFeature('vectorMaps', OrvantaMaps);

function start() {
  const style = document.createElement('style');
  style.setAttribute('data-ovmaps-style', '');
  style.textContent = STYLE + regions.STYLE;
  document.head.appendChild(style);
  const m = map || null;
  if (m) {
    m.on('movestart', () => {
      auto.moving = true;
      clearTimeout(auto.timer);
      removePrompt();
    });
    m.on('moveend', () => {
      auto.moving = false;
      scheduleCheck();
    });
    m.on('layeradd layerremove', scheduleCheck);
  }
  const sec = document.getElementById('ovmaps-layers');
  if (sec) bindSection(sec);
  const win = document.getElementById('modal-layers');
  if (win && typeof MutationObserver === 'function') {
    let open = win.classList.contains('open');
    new MutationObserver(() => {
      const now = win.classList.contains('open');
      if (now && !open) {
        refreshLocal()
          .catch(() => {})
          .then(() => renderLayerSection());
      }
      open = now;
    }).observe(win, { attributes: true, attributeFilter: ['class'] });
  }
  renderLayerSection();
  regions.start();
  // A base layer restored before this module ran waits for it.
  const waiting = pendingCatalogLayer();
  if (waiting && M.isLayerName(waiting.name)) setLayer(waiting.name, null, { quiet: true });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

export default OrvantaMaps;
