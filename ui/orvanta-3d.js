// The 3-D view: the downloaded vector map under the map centre as a tilted,
// rotatable renderer map over the 2-D map, with terrain from the map's relief
// companion, extruded houses, a sky and the user's objects for viewing.
// Leaving it ("2D" or Esc) puts the 2-D map where the 3-D view was looking.
import core from './orvanta-maps-core.js';
import { feature, registerFeature } from './shell/features.js';
import { errorText, publish, showToast } from './shell/services.js';
import { esc } from './ovmaps/model.js';
import { map } from './raster/map-view.js';
import { ovdStorageGet, ovdStorageSet, ovdStoreSetting } from './shell/helpers.js';
import { OVD_STORAGE_KEYS } from './shell/storage-keys.js';

export const ENTRY_PITCH = 60;
export const ROTATE_STEP = 15;
const KEYS = {
  exaggeration: OVD_STORAGE_KEYS.ovmaps3dExaggeration,
  hintSeen: OVD_STORAGE_KEYS.ovmaps3dHintSeen,
  lock: OVD_STORAGE_KEYS.pitchLock3d,
  fixed: OVD_STORAGE_KEYS.fixedView3d,
};
const ROOT_ID = 'ov3d-root';
const AGE_COLOURS = ['match', ['get', 'age'], 'online', '#2E7D32', 'recent', '#F9A825', 'old', '#C62828', '#9E9E9E'];

const icon = (name) =>
  '<svg class="ov-ico" aria-hidden="true" focusable="false"><use href="#ov-i-' + name + '"></use></svg>';

export function readFixedView(text) {
  try {
    const v = JSON.parse(text);
    if (v && Number.isFinite(v.pitch) && Number.isFinite(v.bearing)) {
      return { pitch: Math.max(0, Math.min(core.MAX_PITCH, Math.round(v.pitch))), bearing: Math.round(v.bearing) };
    }
    // eslint-disable-next-line page/no-silent-catch -- a stored view that is no JSON is none
  } catch (_) {}
  return null;
}

const view = {
  root: null,
  ml: null,
  id: null,
  hasRelief: false,
  gesture: {},
  locked: true,
  fixed: null,
  pending: { pitch: 0, bearing: 0 },
  frame: 0,
  onKey: null,
  onResize: null,
  opening: null,
  seq: 0,
  lost: false,
  objects: 0,
};

// ---- The user's objects, as shown on the 2-D map

function collectOverlay() {
  const lines = [];
  const points = [];
  const m = map || null;
  if (!m || typeof L === 'undefined') return { lines, points };
  const flat = (ll) =>
    Array.isArray(ll)
      ? ll.flatMap(flat)
      : ll && Number.isFinite(ll.lat) && Number.isFinite(ll.lng)
        ? [[ll.lng, ll.lat]]
        : [];
  m.eachLayer((layer) => {
    if (L.Polygon && layer instanceof L.Polygon) return;
    if (layer instanceof L.Polyline) {
      const coords = flat(layer.getLatLngs());
      if (coords.length < 2) return;
      const o = layer.options || {};
      lines.push({
        type: 'Feature',
        geometry: { type: 'LineString', coordinates: coords },
        properties: {
          color: o.color || '#4adf7a',
          width: Number.isFinite(o.weight) ? o.weight : 3,
          opacity: Number.isFinite(o.opacity) ? o.opacity : 0.9,
        },
      });
    } else if (layer instanceof L.Marker) {
      if (layer.options && (layer.options.liveDevice || layer._liveId)) return;
      const p = layer.getLatLng();
      if (!p || !Number.isFinite(p.lat) || !Number.isFinite(p.lng)) return;
      const wp = layer.wpData || null;
      let name = (wp && wp.name) || layer.options.title || '';
      if (!name && layer.getTooltip && layer.getTooltip()) {
        const c = layer.getTooltip().getContent();
        name = typeof c === 'string' ? c.replace(/<[^>]*>/g, '') : '';
      }
      points.push({
        type: 'Feature',
        geometry: { type: 'Point', coordinates: [p.lng, p.lat] },
        properties: { name: String(name || ''), color: (wp && wp.color) || '#df7a4a' },
      });
    }
  });
  return { lines, points };
}

const fc = (features) => ({ type: 'FeatureCollection', features: Array.isArray(features) ? features : [] });

function addOverlayLayers(gl, overlay, gllib) {
  gl.addSource('ov-user-lines', { type: 'geojson', data: fc(overlay.lines) });
  gl.addSource('ov-user-points', { type: 'geojson', data: fc(overlay.points) });
  gl.addLayer({
    id: 'ov-user-lines-casing',
    type: 'line',
    source: 'ov-user-lines',
    layout: { 'line-cap': 'round', 'line-join': 'round' },
    paint: { 'line-color': '#ffffff', 'line-width': ['+', ['get', 'width'], 3], 'line-opacity': 0.75 },
  });
  gl.addLayer({
    id: 'ov-user-lines',
    type: 'line',
    source: 'ov-user-lines',
    layout: { 'line-cap': 'round', 'line-join': 'round' },
    paint: {
      'line-color': ['get', 'color'],
      'line-width': ['+', ['get', 'width'], 1],
      'line-opacity': ['get', 'opacity'],
    },
  });
  gl.addLayer({
    id: 'ov-user-points',
    type: 'circle',
    source: 'ov-user-points',
    paint: {
      'circle-radius': 6,
      'circle-color': ['get', 'color'],
      'circle-stroke-color': '#ffffff',
      'circle-stroke-width': 2,
      'circle-pitch-alignment': 'viewport',
    },
  });
  const label = (source, id, opacity) =>
    gl.addLayer({
      id,
      type: 'symbol',
      source,
      layout: {
        'text-field': ['get', 'name'],
        'text-font': ['Roboto Medium'],
        'text-size': 13,
        'text-offset': [0, 1.1],
        'text-anchor': 'top',
        'text-optional': true,
      },
      paint: { 'text-color': '#1a2030', 'text-halo-color': '#ffffff', 'text-halo-width': 1.6, 'text-opacity': opacity },
    });
  label('ov-user-points', 'ov-user-labels', 1);
  const live = (feature('live') || {}).feed3d;
  gl.addSource('ov-live', {
    type: 'geojson',
    data: fc(live && typeof live.features === 'function' ? live.features() : []),
  });
  const online = (a, b) => ['case', ['==', ['get', 'age'], 'online'], a, b];
  gl.addLayer({
    id: 'ov-live',
    type: 'circle',
    source: 'ov-live',
    paint: {
      'circle-radius': 7,
      'circle-color': AGE_COLOURS,
      'circle-stroke-color': '#ffffff',
      'circle-stroke-width': 2,
      'circle-opacity': online(1, 0.55),
      'circle-stroke-opacity': online(1, 0.55),
      'circle-pitch-alignment': 'viewport',
    },
  });
  label('ov-live', 'ov-live-labels', online(1, 0.7));
  gl.addSource('ov-player', { type: 'geojson', data: fc(playerFeatures(gl)) });
  gl.addLayer({
    id: 'ov-player',
    type: 'symbol',
    source: 'ov-player',
    layout: {
      'icon-image': ['get', 'ovpImage'],
      'icon-rotate': ['get', 'bearing'],
      'icon-rotation-alignment': 'map',
      'icon-pitch-alignment': 'map',
      'icon-allow-overlap': true,
      'icon-ignore-placement': true,
    },
  });
  // The popups come from Live and the track player, as they registered.
  const feeds = [
    ['ov-live', () => (feature('live') || {}).feed3d],
    ['ov-player', () => (feature('trackPlayer') || {}).feed],
  ];
  for (const [layer, owner] of feeds) {
    gl.on('click', layer, (e) => {
      const f = e.features && e.features[0];
      const o = owner();
      const html = f && o && typeof o.popupHtml === 'function' ? o.popupHtml(f.properties.id) : '';
      if (html) new gllib.Popup({ offset: 12, maxWidth: '260px' }).setLngLat(e.lngLat).setHTML(html).addTo(gl);
    });
    gl.on('mouseenter', layer, () => {
      gl.getCanvas().style.cursor = 'pointer';
    });
    gl.on('mouseleave', layer, () => {
      gl.getCanvas().style.cursor = '';
    });
  }
}

function arrowImage(colour, size) {
  const r = Math.max(1, Math.round(window.devicePixelRatio || 1) || 1);
  const px = Math.max(1, Math.round(size * r));
  const c = document.createElement('canvas');
  c.width = px;
  c.height = px;
  const g = c.getContext('2d');
  g.scale(px / 100, px / 100);
  g.beginPath();
  g.moveTo(50, 6);
  g.lineTo(81.7, 94);
  g.lineTo(57.9, 80.8);
  g.lineTo(50, 86.1);
  g.lineTo(42.1, 80.8);
  g.lineTo(18.3, 94);
  g.closePath();
  g.strokeStyle = '#ffffff';
  g.lineWidth = 7.9;
  g.lineJoin = 'round';
  g.stroke();
  g.fillStyle = colour;
  g.fill();
  return { image: g.getImageData(0, 0, px, px), ratio: r };
}

function setLive(features) {
  const gl = view.ml;
  if (!gl || !gl.getSource('ov-live')) return;
  const live = (feature('live') || {}).feed3d;
  const list = features !== undefined ? features : live && typeof live.features === 'function' ? live.features() : [];
  gl.getSource('ov-live').setData(fc(list));
}

// Player arrows with their images, drawn once per colour and size.
function playerFeatures(gl, features) {
  const pl = (feature('trackPlayer') || {}).feed;
  const list = (features !== undefined ? features : pl && typeof pl.features === 'function' ? pl.features() : []) || [];
  return list.map((f) => {
    const p = (f && f.properties) || {};
    const key = 'ovp:' + p.color + ':' + p.size;
    if (!gl.hasImage(key)) {
      const a = arrowImage(String(p.color || '#df7a4a'), Number(p.size) || 24);
      gl.addImage(key, a.image, { pixelRatio: a.ratio });
    }
    return { ...f, properties: { ...p, ovpImage: key } };
  });
}

function setPlayers(features) {
  const gl = view.ml;
  if (!gl || !gl.getSource('ov-player')) return;
  gl.getSource('ov-player').setData(fc(playerFeatures(gl, features)));
}

// ---- Panel

function panelMarkup(name) {
  const ex = normalizeStoredExaggeration();
  return (
    '<div class="ov3d-panel" data-ov3d="panel">' +
    '<div class="ov3d-head"><div><div class="ov3d-title">3D · Orvanta Maps</div><div class="ov3d-region">' +
    esc(name) +
    '</div></div>' +
    '<button type="button" class="ov3d-btn" data-ov3d="close" title="Вернуться к обычной карте (Esc)">2D</button></div>' +
    '<label class="ov3d-row"><span>Наклон</span><input type="range" min="0" max="85" step="1" value="60" data-ov3d="pitch"><span data-ov3d="pitch-val">60°</span></label>' +
    '<label class="ov3d-row"><span>Сила рельефа</span><input type="range" min="1" max="2.5" step="0.1" value="' +
    ex +
    '" data-ov3d="ex"' +
    (view.hasRelief ? '' : ' disabled') +
    '><span data-ov3d="ex-val">×' +
    ex.toFixed(1) +
    '</span></label>' +
    (view.hasRelief
      ? ''
      : '<div class="ov3d-note">Рельеф для этой области не скачан — наклон и здания работают, горы плоские.</div>') +
    '<div class="ov3d-row"><span>Поворот</span><span data-ov3d="bearing-val">0°</span>' +
    '<button type="button" class="ov3d-btn" data-ov3d="left" title="Повернуть влево" aria-label="Повернуть влево">' +
    icon('rotate-left') +
    '</button>' +
    '<button type="button" class="ov3d-btn ov3d-mirror" data-ov3d="right" title="Повернуть вправо" aria-label="Повернуть вправо">' +
    icon('rotate-left') +
    '</button></div>' +
    '<div class="ov3d-btns"><button type="button" class="ov3d-btn" data-ov3d="north">Север вверх</button><button type="button" class="ov3d-btn" data-ov3d="top">Сверху</button></div>' +
    '<div class="ov3d-btns"><button type="button" class="ov3d-btn" data-ov3d="lock" title="Жесты и колесо только двигают и масштабируют карту; наклон и поворот — ползунком, кнопками и Shift" aria-pressed="true">' +
    '<span data-ov3d="lock-icon">' +
    icon('lock') +
    '</span>Зафиксировать наклон</button>' +
    '<button type="button" class="ov3d-btn" data-ov3d="restore" title="Вернуть зафиксированные наклон и поворот">Вернуть</button></div>' +
    '<div class="ov3d-help"><div><b>Наклон зафиксирован:</b> два пальца и колесо — масштаб, щипок — масштаб, тянуть — сдвиг, Shift+два пальца или Shift+колесо — наклон.</div>' +
    '<div><b>Не зафиксирован:</b> два пальца вверх-вниз — наклон, влево-вправо — поворот; правая кнопка (или Ctrl) и тянуть — наклон и поворот.</div>' +
    '<div><b>Клавиши:</b> Shift+стрелки — наклон и поворот (без замка), Esc — обычная карта.</div>' +
    '<div>Точки и треки здесь только для просмотра' +
    (view.objects ? '' : ' (на карте их нет)') +
    '.</div></div></div>' +
    (ovdStorageGet(KEYS.hintSeen) === '1'
      ? ''
      : '<div class="ov3d-tip" data-ov3d="tip">Два пальца и щипок — масштаб, наклон — ползунком или Shift+два пальца. Снимите «Зафиксировать наклон», чтобы наклонять и поворачивать жестами <button type="button" class="ov3d-btn" data-ov3d="tip-ok">Понятно</button></div>')
  );
}

const normalizeStoredExaggeration = () => core.normalizeExaggeration(ovdStorageGet(KEYS.exaggeration));
const q = (sel) => (view.root ? view.root.querySelector(sel) : null);

function syncPanel() {
  const gl = view.ml;
  if (!gl) return;
  const pitch = Math.round(gl.getPitch());
  const slider = q('[data-ov3d="pitch"]');
  if (slider && document.activeElement !== slider) slider.value = String(pitch);
  const pv = q('[data-ov3d="pitch-val"]');
  if (pv) pv.textContent = pitch + '°';
  const bv = q('[data-ov3d="bearing-val"]');
  if (bv) bv.textContent = (((Math.round(gl.getBearing()) % 360) + 360) % 360) + '°';
}

function storeFixed() {
  const gl = view.ml;
  if (!gl) return;
  view.fixed = { pitch: Math.round(gl.getPitch()), bearing: Math.round(gl.getBearing()) };
  ovdStoreSetting(KEYS.fixed, JSON.stringify(view.fixed));
}

function applyLock() {
  const gl = view.ml;
  if (!gl) return;
  const on = !view.locked;
  for (const h of [gl.dragRotate, gl.touchPitch]) if (h) on ? h.enable() : h.disable();
  if (gl.touchZoomRotate) on ? gl.touchZoomRotate.enableRotation() : gl.touchZoomRotate.disableRotation();
  if (gl.keyboard) on ? gl.keyboard.enableRotation() : gl.keyboard.disableRotation();
  const b = q('[data-ov3d="lock"]');
  if (b) b.setAttribute('aria-pressed', String(view.locked));
  const i = q('[data-ov3d="lock-icon"]');
  if (i) i.innerHTML = icon(view.locked ? 'lock' : 'lock-open');
}

function easeAndKeep(options) {
  const gl = view.ml;
  if (!gl) return;
  if (view.locked) gl.once('moveend', storeFixed);
  gl.easeTo(options);
}

function panelClick(e) {
  const t = e.target.closest('[data-ov3d]');
  if (!t || !view.ml) return;
  const gl = view.ml;
  const k = t.dataset.ov3d;
  if (k === 'close') close();
  else if (k === 'left' || k === 'right')
    easeAndKeep({ bearing: gl.getBearing() + (k === 'left' ? -ROTATE_STEP : ROTATE_STEP), duration: 250 });
  else if (k === 'north') easeAndKeep({ bearing: 0, duration: 400 });
  else if (k === 'top') easeAndKeep({ pitch: 0, duration: 400 });
  else if (k === 'lock') {
    view.locked = !view.locked;
    ovdStoreSetting(KEYS.lock, view.locked ? '1' : '0');
    if (view.locked) storeFixed();
    applyLock();
  } else if (k === 'restore') {
    const f = view.fixed || readFixedView(ovdStorageGet(KEYS.fixed)) || { pitch: ENTRY_PITCH, bearing: 0 };
    gl.easeTo({ pitch: f.pitch, bearing: f.bearing, duration: 400 });
  } else if (k === 'tip-ok') {
    ovdStorageSet(KEYS.hintSeen, '1');
    const tip = q('[data-ov3d="tip"]');
    if (tip) tip.remove();
  }
}

function panelInput(e) {
  const t = e.target;
  if (!t || !t.dataset || !view.ml) return;
  if (t.dataset.ov3d === 'pitch') {
    view.ml.jumpTo({ pitch: Number(t.value) });
    if (view.locked) storeFixed();
    syncPanel();
  } else if (t.dataset.ov3d === 'ex') {
    const v = core.normalizeExaggeration(t.value);
    ovdStoreSetting(KEYS.exaggeration, String(v));
    const out = q('[data-ov3d="ex-val"]');
    if (out) out.textContent = '×' + v.toFixed(1);
    if (view.hasRelief && view.ml.getSource('terrain')) view.ml.setTerrain({ source: 'terrain', exaggeration: v });
  }
}

// ---- Wheel and touchpad

function onWheel(e) {
  if (e.target.closest('.ov3d-panel, .ov3d-tip, .maplibregl-popup')) {
    if (e.ctrlKey) e.preventDefault();
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  const gl = view.ml;
  if (!gl) return;
  const g = core.wheelGesture(e, view.gesture, performance.now(), { locked: view.locked });
  if (g.kind === 'zoom') {
    if (!g.dZoom) return;
    const rect = gl.getCanvas().getBoundingClientRect();
    const around = gl.unproject([e.clientX - rect.left, e.clientY - rect.top]);
    gl.easeTo({ zoom: gl.getZoom() + g.dZoom, around, duration: e.ctrlKey ? 0 : 120 });
    return;
  }
  view.pending.pitch += g.dPitch;
  view.pending.bearing += g.dBearing;
  if (!view.frame) {
    view.frame = requestAnimationFrame(() => {
      view.frame = 0;
      if (!view.ml) return;
      const p = view.pending;
      view.pending = { pitch: 0, bearing: 0 };
      view.ml.jumpTo({
        pitch: Math.max(0, Math.min(core.MAX_PITCH, view.ml.getPitch() + p.pitch)),
        bearing: view.ml.getBearing() + p.bearing,
      });
    });
  }
}

// ---- Placing

function place() {
  const root = view.root;
  const holder = document.getElementById('map');
  if (!root || !holder) return;
  const r = holder.getBoundingClientRect();
  Object.assign(root.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
  if (view.ml) view.ml.resize();
}

// ---- Opening and closing

function open(id) {
  if (view.ml) return Promise.resolve(true);
  if (view.opening) return view.opening;
  const seq = ++view.seq;
  const p = doOpen(id, seq).finally(() => {
    if (view.opening === p) view.opening = null;
  });
  view.opening = p;
  return p;
}

async function doOpen(id, seq) {
  const vm = feature('vectorMaps');
  const m = map || null;
  if (!vm || !m) return false;
  if (!vm.hasWebGL()) {
    showToast(
      '⚠ 3D-вид недоступен: в этой системе нет WebGL (видеодрайвер). Обычная карта работает как раньше.',
      'warning'
    );
    return false;
  }
  const stale = () => seq !== view.seq;
  try {
    await vm.refreshLocal().catch(() => {});
    if (stale()) return false;
    const c = m.getCenter();
    const region = id || vm.regionAt(c.lat, c.lng, vm.activeId(), false);
    if (!region) {
      showToast(
        '⚠ Для 3D нужна скачанная карта Orvanta Maps этой местности — «Карта и слои» → «Карты областей»',
        'warning'
      );
      return false;
    }
    const ex = normalizeStoredExaggeration();
    const gllib = await vm.ensureLibs();
    const style2d = await vm.buildStyleFor(region, {});
    const entry = vm.localEntry(region);
    const style = core.to3dStyle(style2d, entry, vm.STYLE_BASE, ex);
    if (stale()) return false;
    teardown();
    view.id = region;
    view.hasRelief = !!(entry && entry.dem);
    const overlay = collectOverlay();
    view.objects = overlay.lines.length + overlay.points.length;
    view.locked = ovdStorageGet(KEYS.lock) !== '0';
    view.fixed = readFixedView(ovdStorageGet(KEYS.fixed));
    const root = document.createElement('div');
    root.id = ROOT_ID;
    root.className = 'ov3d-root';
    // Inline placement: the renderer's own sheet makes its container relative.
    root.innerHTML =
      '<div class="ov3d-map" style="position:absolute;left:0;top:0;width:100%;height:100%"></div>' +
      panelMarkup(vm.regionName(region));
    document.body.appendChild(root);
    view.root = root;
    place();
    const gl = new gllib.Map({
      container: root.querySelector('.ov3d-map'),
      style,
      center: [c.lng, c.lat],
      zoom: Math.max(0, m.getZoom() - 1),
      pitch: ENTRY_PITCH,
      maxPitch: core.MAX_PITCH,
      attributionControl: false,
      scrollZoom: false,
      dragRotate: true,
      pitchWithRotate: true,
      keyboard: true,
    });
    view.ml = gl;
    view.lost = false;
    gl.on('styleimagemissing', (e) => vm.addTopoImage(gl, e.id));
    gl.on('error', (e) => {
      const err = e && e.error;
      if (!(err && (err.name === 'OvNoTile' || err.message === 'no tile')))
        console.warn('Orvanta 3D:', errorText(err || e));
    });
    gl.on('move', syncPanel);
    gl.getCanvas().addEventListener(
      'webglcontextlost',
      () => {
        if (view.lost || view.ml !== gl) return;
        view.lost = true;
        showToast('⚠ Видеокарта сбросила 3D-вид (WebGL). Возврат к обычной карте.', 'warning');
        close();
      },
      { once: true }
    );
    const addData = () => {
      if (view.ml === gl && !gl.getSource('ov-user-lines')) addOverlayLayers(gl, overlay, gllib);
    };
    if (gl.isStyleLoaded()) addData();
    else gl.once('load', addData);
    applyLock();
    if (!view.fixed) view.fixed = { pitch: ENTRY_PITCH, bearing: 0 };
    root.addEventListener('wheel', onWheel, { passive: false });
    root.addEventListener('click', panelClick);
    root.addEventListener('input', panelInput);
    root.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') e.stopPropagation();
    });
    view.onKey = (e) => {
      if (e.key === 'Escape' && view.ml) {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    };
    window.addEventListener('keydown', view.onKey, true);
    view.onResize = () => place();
    window.addEventListener('resize', view.onResize);
    gl.getCanvas().focus();
    syncPanel();
    document.dispatchEvent(new CustomEvent('ovmaps:3d', { detail: { open: true, id: region } }));
    return true;
  } catch (e) {
    if (stale()) return false;
    console.warn('Orvanta 3D: не открылся', e);
    close(true);
    showToast('⚠ 3D-вид не открылся: ' + errorText(e), 'warning');
    return false;
  }
}

function teardown() {
  if (view.frame) cancelAnimationFrame(view.frame);
  view.frame = 0;
  view.pending = { pitch: 0, bearing: 0 };
  if (view.ml) {
    try {
      view.ml.remove();
    } catch (e) {
      console.warn('Orvanta 3D: remove', e);
    }
  }
  view.ml = null;
  if (view.root) view.root.remove();
  view.root = null;
  if (view.onKey) window.removeEventListener('keydown', view.onKey, true);
  if (view.onResize) window.removeEventListener('resize', view.onResize);
  view.onKey = null;
  view.onResize = null;
  for (let el = document.getElementById(ROOT_ID); el; el = document.getElementById(ROOT_ID)) el.remove();
}

function close(silent) {
  const gl = view.ml;
  const m = map || null;
  if (!silent && gl && m) {
    const c = gl.getCenter();
    m.setView([c.lat, c.lng], Math.min(m.getMaxZoom(), gl.getZoom() + 1), { animate: false });
  }
  view.seq++;
  view.opening = null;
  teardown();
  view.id = null;
  document.dispatchEvent(new CustomEvent('ovmaps:3d', { detail: { open: false } }));
}

// ---- The "3D" control on the 2-D map

function addControl() {
  const m = map || null;
  if (!m || typeof L === 'undefined') return;
  const Ctl = L.Control.extend({
    options: { position: 'topleft' },
    onAdd() {
      const div = L.DomUtil.create('div', 'leaflet-bar ov3d-ctl');
      const a = L.DomUtil.create('a', '', div);
      a.href = '#';
      a.textContent = '3D';
      const title = '3D-вид: наклон, поворот, рельеф';
      a.title = title;
      a.setAttribute('role', 'button');
      L.DomEvent.disableClickPropagation(div);
      // The 3-D panel opens where the pointer rests: a tooltip still shown
      // from this button would stand over the panel's own buttons.
      L.DomEvent.on(a, 'mouseenter', () => {
        a.title = title;
      });
      L.DomEvent.on(a, 'click', (e) => {
        L.DomEvent.preventDefault(e);
        a.removeAttribute('title');
        open();
      });
      return div;
    },
  });
  const ctl = new Ctl();
  ctl.addTo(m);
  const show = (id) => {
    const el = ctl.getContainer();
    if (el) el.style.display = id ? '' : 'none';
  };
  const vm = feature('vectorMaps');
  show(vm && typeof vm.activeId === 'function' ? vm.activeId() : null);
  document.addEventListener('ovmaps:active', (e) => show(e.detail && e.detail.id));
}

const STYLE = `
.ov3d-root{position:fixed;z-index:4000;background:var(--bg-base)}.ov3d-map{position:absolute;inset:0}
.ov3d-panel{position:absolute;top:8px;left:8px;width:250px;box-sizing:border-box;padding:8px 10px;background:var(--bg-elevated);color:var(--text);
  border:1px solid var(--border-normal);border-radius:var(--radius-m);box-shadow:var(--shadow-2);font-size:var(--fs-s);z-index:2}
.ov3d-head{display:flex;justify-content:space-between;align-items:flex-start;gap:8px}.ov3d-title{font-weight:600}.ov3d-region{color:var(--text-muted);font-size:var(--fs-xs)}
.ov3d-row{display:flex;align-items:center;gap:6px;margin:6px 0}.ov3d-row input[type=range]{flex:1;min-width:0}
.ov3d-btns{display:flex;gap:6px;margin:6px 0;flex-wrap:wrap}
.ov3d-btn{padding:3px 8px;background:var(--bg-interactive);color:var(--text);border:1px solid var(--border-normal);border-radius:var(--radius-s);cursor:pointer}
.ov3d-btn[aria-pressed=true]{background:var(--primary);color:var(--on-primary)}.ov3d-mirror .ov-ico{transform:scaleX(-1)}
.ov3d-note,.ov3d-help{color:var(--text-muted);font-size:var(--fs-xs)}.ov3d-help div{margin:3px 0}
.ov3d-tip{position:absolute;bottom:16px;left:50%;transform:translateX(-50%);max-width:520px;padding:8px 12px;background:var(--bg-elevated);color:var(--text);
  border:1px solid var(--border-normal);border-radius:var(--radius-m);box-shadow:var(--shadow-2);font-size:var(--fs-s);z-index:2}
`;

export const Orvanta3D = { open, close, isOpen: () => !!view.ml, collectOverlay, setLive, setPlayers, _view: view };
// The end-to-end tests open and read the 3-D view by this name.
publish({ Orvanta3D });
registerFeature('view3d', Orvanta3D);

function start() {
  const style = document.createElement('style');
  style.setAttribute('data-ov3d-style', '');
  style.textContent = STYLE;
  document.head.appendChild(style);
  addControl();
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

export default Orvanta3D;
