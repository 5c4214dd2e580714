// The widget bar along the bottom of the map, its right-click menu, the
// "Виджеты" tab of the settings window and the relief reads under the cursor.

import * as wc from './widgets-calc.js';
import * as page from './page-state.js';
import { escapeHtml } from '../shell/services.js';
import { objMap } from '../objects/editing.js';
import { trackLen } from '../objects/tracks-model.js';
import { waypoints } from '../objects/waypoints.js';
import { ovdStorageGet, ovdStoreSetting } from '../shell/helpers.js';

const esc = escapeHtml;
const FIT_MAX = 18;
const FIT_MIN = 13;
const CAPTION_BASE = 10.5;
const CAPTION_MIN = 10;
const RELIEF_CACHE = 24;
const RELIEF_THROTTLE_MS = 150;
const ROUTE_ELEV_Z = 11;
const ROUTE_ELEV_MAX_POINTS = 400;
const ROUTE_ELEV_MAX_TILES = 120;

const st = {
  config: wc.defaults(),
  bar: null,
  toggle: null,
  menu: null,
  cursor: null,
  wp: null,
  cards: [],
  frame: 0,
  fitFrame: 0,
  widths: '',
  barWidth: 0,
  timer: null,
  tiles: new Map(),
  reliefBusy: false,
  reliefNext: null,
  reliefLast: 0,
  routeElev: { key: '', result: null },
};

function storageGet(k) {
  return ovdStorageGet(k);
}

// The widgets' layout is the user's choice: a write storage refuses is told.
function storageSet(k, v) {
  ovdStoreSetting(k, v);
}

export function loadConfig() {
  st.config = wc.readConfig(storageGet);
  return getConfig();
}

export function getConfig() {
  return { ...st.config, slots: st.config.slots.slice() };
}

function save() {
  storageSet(wc.LS_KEY, JSON.stringify(st.config));
  storageSet(wc.LS_HIDDEN_KEY, st.config.hidden ? '1' : '0');
}

export function setConfig(cfg, opts = {}) {
  st.config = wc.normalizeConfig(cfg);
  save();
  renderBar();
  applyVisibility();
  if (!opts.keepSettings) renderSettings();
  return getConfig();
}

export function moveSlot(from, to) {
  return setConfig({ ...st.config, slots: wc.moveSlot(st.config.slots, from, to) });
}

export function reset() {
  return setConfig(wc.defaults());
}

export function selectWp(marker) {
  st.wp = marker || null;
  scheduleRefresh();
}

// --- context ------------------------------------------------------------------------

function placed(ids) {
  return st.config.slots.some((s) => ids.includes(s));
}

export function gather() {
  const m = objMap();
  const ctx = { now: Date.now(), zoom: null, center: null, cursor: st.cursor, coordFormat: page.coordFormat() };
  if (m) {
    ctx.zoom = m.getZoom();
    const c = m.getCenter();
    ctx.center = { lat: c.lat, lng: c.lng };
  }
  const t = page.drawingTrack() || page.selectedTrack();
  // The bar refreshes at every frame the pointer moves the map: the length
  // is the one the track keeps until an edit, not a walk over its points.
  ctx.track = t ? { name: t.name, points: t.points || [], pointsData: t.pointsData || [], km: trackLen(t) } : null;
  const r = page.buildingRoute() || page.selectedRoute();
  ctx.route = r && Array.isArray(r.points) ? { name: r.name, points: r.points } : null;
  if (st.wp && waypoints.includes(st.wp)) {
    const ll = st.wp.getLatLng();
    ctx.wp = { lat: ll.lat, lng: ll.lng, name: st.wp.wpData ? String(st.wp.wpData.name || '') : '' };
  } else ctx.wp = null;
  const relief = page.activeRelief();
  ctx.relief = !!relief;
  if (relief && st.cursor) ctx.elev = reliefAt(relief, st.cursor);
  ctx.osrm = page.activeRoadRoute();
  if (ctx.osrm && placed(['osrmUp', 'osrmDown'])) ctx.osrmElev = routeElevation(ctx.osrm, relief);
  ctx.live = page.liveParticipants();
  return ctx;
}

export function compute(id, ctx) {
  return wc.compute(id, ctx);
}

// --- relief -------------------------------------------------------------------------------

function tileUrl(relief, z, x, y) {
  return (
    page.ovmapBase() +
    '/extra/' +
    encodeURIComponent(relief.id) +
    '.dem/' +
    z +
    '/' +
    x +
    '/' +
    y +
    '.png?v=' +
    relief.modified
  );
}

async function decodeTile(url) {
  try {
    const res = await fetch(url);
    if (!res.ok || res.status === 204) return null;
    const bmp = await createImageBitmap(await res.blob());
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(bmp, 0, 0);
    const img = g.getImageData(0, 0, bmp.width, bmp.height);
    return { width: img.width, height: img.height, data: img.data };
    // eslint-disable-next-line page/no-silent-catch -- a relief tile the engine cannot decode has no heights
  } catch (e) {
    return null;
  }
}

function cachePut(key, img) {
  st.tiles.delete(key);
  st.tiles.set(key, img);
  while (st.tiles.size > RELIEF_CACHE) st.tiles.delete(st.tiles.keys().next().value);
}

function reliefAt(relief, p) {
  const tile = wc.tileXY(p.lat, p.lng, Math.min(relief.maxZoom, 15));
  const key = relief.id + '/' + relief.modified + '/' + tile.z + '/' + tile.x + '/' + tile.y;
  if (!st.tiles.has(key)) return 'loading';
  const img = st.tiles.get(key);
  if (img === 'loading' || !img) return { elev: null, slope: null };
  return { elev: wc.elevFromImage(img, tile.u, tile.v), slope: wc.slopeFromImage(img, tile.u, tile.v, p.lat, tile.z) };
}

function requestRelief(p) {
  const relief = page.activeRelief();
  if (!relief || !placed(['elev', 'elevAuto', 'slope'])) return;
  st.reliefNext = p;
  if (st.reliefBusy || Date.now() - st.reliefLast < RELIEF_THROTTLE_MS) {
    if (!st.reliefBusy) setTimeout(() => st.reliefNext && requestRelief(st.reliefNext), RELIEF_THROTTLE_MS);
    return;
  }
  st.reliefNext = null;
  const tile = wc.tileXY(p.lat, p.lng, Math.min(relief.maxZoom, 15));
  const key = relief.id + '/' + relief.modified + '/' + tile.z + '/' + tile.x + '/' + tile.y;
  if (st.tiles.has(key)) return;
  st.reliefBusy = true;
  st.reliefLast = Date.now();
  st.tiles.set(key, 'loading');
  decodeTile(tileUrl(relief, tile.z, tile.x, tile.y)).then((img) => {
    cachePut(key, img);
    st.reliefBusy = false;
    scheduleRefresh();
    if (st.reliefNext) requestRelief(st.reliefNext);
  });
}

function routeElevation(o, relief) {
  if (!relief) return null;
  const key = [o.id, o.coords.length, o.distance, relief.id, relief.modified].join('/');
  if (st.routeElev.key === key) return st.routeElev.result;
  st.routeElev = { key, result: 'loading' };
  (async () => {
    const len = o.coords.reduce((s, p, i) => (i ? s + wc.haversine(o.coords[i - 1], p) : 0), 0);
    const samples = wc.pointsAlong(o.coords, Math.max(30, len / ROUTE_ELEV_MAX_POINTS));
    const z = Math.min(ROUTE_ELEV_Z, relief.maxZoom);
    const tiles = new Map();
    for (const p of samples) {
      const t = wc.tileXY(p.lat, p.lng, z);
      const k = t.x + '/' + t.y;
      if (!tiles.has(k)) tiles.set(k, { t, img: undefined });
      p.tile = k;
      p.uv = t;
    }
    let result = null;
    if (tiles.size <= ROUTE_ELEV_MAX_TILES) {
      for (const entry of tiles.values()) {
        if (st.routeElev.key !== key) return;
        entry.img = await decodeTile(tileUrl(relief, z, entry.t.x, entry.t.y));
      }
      const known = samples
        .map((p) => ({ p, ele: wc.elevFromImage(tiles.get(p.tile).img, p.uv.u, p.uv.v) }))
        .filter((x) => x.ele !== null);
      const eles = known.map((x) => x.ele);
      if (eles.length >= 2) {
        const s = wc.trackStats(
          known.map((x) => x.p),
          known.map((x) => ({ ele: x.ele }))
        );
        result = { up: s.up, down: s.down, min: Math.min(...eles), max: Math.max(...eles) };
      }
    }
    if (st.routeElev.key === key) {
      st.routeElev.result = result;
      scheduleRefresh();
    }
  })();
  return 'loading';
}

// --- the bar -------------------------------------------------------------------------------

function stopMapEvents(el) {
  if (L) {
    L.DomEvent.disableClickPropagation(el);
    L.DomEvent.disableScrollPropagation(el);
  }
  for (const type of ['click', 'dblclick', 'mousedown', 'pointerdown', 'wheel', 'contextmenu'])
    el.addEventListener(type, (e) => e.stopPropagation());
}

function buildBar() {
  if (st.bar) return;
  const m = objMap();
  const host = (m && m.getContainer()) || document.body;
  st.bar = document.createElement('div');
  st.bar.id = 'ov-widgets';
  st.bar.className = 'ov-widgets';
  st.toggle = document.createElement('button');
  st.toggle.type = 'button';
  st.toggle.id = 'ov-widgets-toggle';
  st.toggle.className = 'ov-widgets-toggle';
  st.toggle.textContent = '▦';
  host.appendChild(st.bar);
  host.appendChild(st.toggle);
  stopMapEvents(st.bar);
  stopMapEvents(st.toggle);
  st.toggle.addEventListener('click', () => setConfig({ ...st.config, hidden: !st.config.hidden }));
  st.bar.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const card = e.target.closest('[data-slot]');
    openMenu(e.clientX, e.clientY, card ? Number(card.dataset.slot) : -1);
  });
  new ResizeObserver(() => scheduleFit()).observe(st.bar);
}

function renderBar() {
  if (!st.bar) return;
  st.cards = [];
  let html = '';
  st.config.slots.forEach((id, i) => {
    const w = wc.widgetById(id);
    if (!w) return;
    html +=
      '<div class="ovw-card' +
      (w.wide ? ' ovw-wide' : '') +
      '" data-slot="' +
      i +
      '" data-widget="' +
      esc(id) +
      '" title="Правый клик — заменить или убрать"><div class="ovw-value">—</div><div class="ovw-caption">' +
      esc(w.caption) +
      '</div></div>';
  });
  st.bar.innerHTML = html;
  for (const el of st.bar.querySelectorAll('[data-slot]')) {
    st.cards.push({
      el,
      id: el.dataset.widget,
      value: el.firstChild,
      caption: el.lastChild,
      v: '—',
      c: el.lastChild.textContent,
    });
  }
  st.widths = '';
  const alpha = (100 - st.config.opacity) / 100;
  st.bar.style.setProperty('--ovw-alpha', String(alpha));
  st.bar.classList.toggle('ov-widgets-clear', st.config.opacity > 0);
  refresh();
}

function applyVisibility() {
  if (!st.bar) return;
  const shown = !st.config.hidden && st.config.slots.some((s) => s);
  const was = !st.bar.hidden;
  st.bar.hidden = !shown;
  document.body.classList.toggle('ov-widgets-on', shown);
  st.toggle.title = st.config.hidden ? 'Показать виджеты' : 'Скрыть виджеты';
  st.toggle.classList.toggle('off', !!st.config.hidden);
  if (was !== shown) globalThis.dispatchEvent?.(new Event('resize'));
  // A hidden bar is not refreshed: shown again, it shows the values of now.
  if (shown && !was) refresh();
  scheduleFit();
}

export function refresh() {
  if (!st.bar || st.bar.hidden || !st.cards.length) return;
  const ctx = gather();
  let changed = false;
  for (const card of st.cards) {
    const r = wc.compute(card.id, ctx) || { value: '—', caption: '' };
    if (r.value !== card.v) {
      card.v = r.value;
      card.value.textContent = r.value;
      changed = true;
    }
    if (r.caption !== card.c) {
      card.c = r.caption;
      card.caption.textContent = r.caption;
      card.caption.title = r.caption;
    }
  }
  if (changed) scheduleFit();
}

function scheduleRefresh() {
  if (st.frame) return;
  st.frame = requestAnimationFrame(() => {
    st.frame = 0;
    refresh();
  });
}

function scheduleFit() {
  if (st.fitFrame) return;
  st.fitFrame = requestAnimationFrame(() => {
    st.fitFrame = 0;
    fit();
  });
}

let measureCtx = null;

function fit() {
  if (!st.bar || st.bar.hidden || !st.cards.length) return;
  if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
  if (!measureCtx) return;
  const font = getComputedStyle(st.cards[0].value).fontFamily || 'sans-serif';
  measureCtx.font = '600 ' + FIT_MAX + 'px ' + font;
  const widths = st.cards.map((c) => Math.ceil(measureCtx.measureText(c.v).width) + 1);
  const cs = getComputedStyle(st.bar);
  const inner = st.bar.clientWidth - parseFloat(cs.paddingLeft || 0) - parseFloat(cs.paddingRight || 0);
  const key = widths.join(',');
  if (key === st.widths && inner === st.barWidth) return;
  st.widths = key;
  st.barWidth = inner;
  const cardPad = 20;
  const gap = parseFloat(cs.columnGap || cs.gap || 0) || 6;
  const need = (size) => widths.reduce((s, w) => s + (w * size) / FIT_MAX + cardPad, 0) + gap * (widths.length - 1);
  let size = FIT_MAX;
  while (size > FIT_MIN && need(size) > inner) size--;
  const wraps = need(size) > inner;
  const caption = Math.max(CAPTION_MIN, Math.round(((CAPTION_BASE * size) / FIT_MAX) * 2) / 2);
  st.bar.style.setProperty('--ovw-value-fs', size + 'px');
  st.bar.style.setProperty('--ovw-caption-fs', caption + 'px');
  st.bar.classList.toggle('ovw-wrap', wraps);
  st.cards.forEach((c, i) => {
    c.el.style.minWidth = Math.ceil((widths[i] * size) / FIT_MAX + cardPad) + 'px';
  });
  document.body.style.setProperty('--ov-widgets-lift', wraps ? st.bar.offsetHeight + 4 + 'px' : '');
}

// --- menu ------------------------------------------------------------------------------------

function closeMenu() {
  if (st.menu) st.menu.remove();
  st.menu = null;
  document.removeEventListener('pointerdown', onOutside, true);
  document.removeEventListener('keydown', onMenuKey, true);
}

function onOutside(e) {
  if (st.menu && !st.menu.contains(e.target)) closeMenu();
}

function onMenuKey(e) {
  if (e.key === 'Escape') {
    e.stopPropagation();
    closeMenu();
  }
}

function catalogueItems(current) {
  return wc
    .groups()
    .map(
      (g) =>
        '<div class="ovw-menu-group">' +
        esc(g.group) +
        '</div>' +
        g.items
          .map(
            (w) =>
              '<button type="button" class="ovw-menu-item' +
              (w.id === current ? ' current' : '') +
              '" data-pick="' +
              esc(w.id) +
              '">' +
              esc(w.title) +
              '</button>'
          )
          .join('')
    )
    .join('');
}

export function openMenu(x, y, slot) {
  closeMenu();
  const m = document.createElement('div');
  m.id = 'ov-widgets-menu';
  m.className = 'ovw-menu';
  let target = slot;
  let html;
  if (slot >= 0) {
    const w = wc.widgetById(st.config.slots[slot]);
    html =
      '<div class="ovw-menu-title">' +
      esc(w ? w.title : 'Виджет') +
      '</div><button type="button" class="ovw-menu-item" data-pick="">Убрать</button>' +
      '<div class="ovw-menu-title">Заменить на…</div>' +
      catalogueItems(st.config.slots[slot]);
  } else {
    target = st.config.slots.indexOf('');
    html =
      target < 0
        ? '<div class="ovw-menu-note">Все 8 мест заняты — правый клик по виджету, чтобы заменить</div>'
        : '<div class="ovw-menu-title">Добавить виджет</div>' + catalogueItems(null);
  }
  m.innerHTML = html;
  document.body.appendChild(m);
  st.menu = m;
  stopMapEvents(m);
  m.addEventListener('click', (e) => {
    const b = e.target.closest('[data-pick]');
    if (!b || target < 0) return;
    const slots = st.config.slots.slice();
    slots[target] = b.dataset.pick;
    closeMenu();
    setConfig({ ...st.config, slots });
  });
  const r = m.getBoundingClientRect();
  m.style.left = Math.max(8, Math.min(window.innerWidth - r.width - 8, x)) + 'px';
  m.style.top = Math.max(8, Math.min(window.innerHeight - r.height - 8, y - r.height)) + 'px';
  setTimeout(() => {
    document.addEventListener('pointerdown', onOutside, true);
    document.addEventListener('keydown', onMenuKey, true);
  }, 0);
  return m;
}

// --- settings tab ----------------------------------------------------------------------------

function slotOptions(current) {
  return (
    '<option value="">Пусто</option>' +
    wc
      .groups()
      .map(
        (g) =>
          '<optgroup label="' +
          esc(g.group) +
          '">' +
          g.items
            .map(
              (w) =>
                '<option value="' +
                esc(w.id) +
                '"' +
                (w.id === current ? ' selected' : '') +
                '>' +
                esc(w.title) +
                '</option>'
            )
            .join('') +
          '</optgroup>'
      )
      .join('')
  );
}

export function renderSettings(focusSlot) {
  const host = document.getElementById('ov-widgets-settings');
  if (!host) return;
  const c = st.config;
  let html =
    '<h4 class="ovw-set-title">Нижние виджеты</h4><label class="ovw-set-show"><input type="checkbox" data-set="show"' +
    (c.hidden ? '' : ' checked') +
    '> Показывать полосу виджетов</label><div class="ovw-set-rows">';
  for (let i = 0; i < wc.SLOTS; i++) {
    html +=
      '<div class="ovw-set-row" data-row="' +
      i +
      '"><span class="ovw-handle" title="Перетащите, чтобы поменять порядок">⋮⋮</span>' +
      '<span class="ovw-set-label">Место ' +
      (i + 1) +
      '</span><select data-slot-select="' +
      i +
      '">' +
      slotOptions(c.slots[i]) +
      '</select>' +
      '<button type="button" data-move="' +
      i +
      ':-1" title="Левее (выше в списке)" aria-label="Левее (выше в списке)"' +
      (i === 0 ? ' disabled' : '') +
      '>▲</button>' +
      '<button type="button" data-move="' +
      i +
      ':1" title="Правее (ниже в списке)" aria-label="Правее (ниже в списке)"' +
      (i === wc.SLOTS - 1 ? ' disabled' : '') +
      '>▼</button></div>';
  }
  html +=
    '</div><label class="ovw-set-opacity">Прозрачность полосы <input type="range" min="0" max="100" step="5" data-set="opacity" value="' +
    c.opacity +
    '"> <span data-set="opacity-val">' +
    c.opacity +
    '%</span></label>' +
    '<p class="ovw-set-note">Место 1 — слева. Высота под курсором — по рельефу активной карты Orvanta Maps; ' +
    'без рельефа первый виджет по умолчанию показывает расстояние и азимут от выбранной точки (клик по WP) до курсора. ' +
    'Закат и рассвет — для центра карты. Изменения применяются сразу.</p>' +
    '<button type="button" class="btn-secondary btn-sm" data-set="reset">По умолчанию</button>';
  host.innerHTML = html;
  if (Number.isInteger(focusSlot)) {
    const sel = host.querySelector('[data-slot-select="' + focusSlot + '"]');
    if (sel) sel.focus();
  }
}

function bindSettings() {
  const host = document.getElementById('ov-widgets-settings');
  if (!host || host.dataset.bound) return;
  host.dataset.bound = '1';
  host.addEventListener('change', (e) => {
    const el = e.target;
    if (el.dataset.set === 'show') setConfig({ ...st.config, hidden: !el.checked });
    else if (el.dataset.slotSelect !== undefined) {
      const slots = st.config.slots.slice();
      slots[Number(el.dataset.slotSelect)] = el.value;
      setConfig({ ...st.config, slots });
    } else if (el.dataset.set === 'opacity')
      setConfig({ ...st.config, opacity: Number(el.value) }, { keepSettings: true });
  });
  host.addEventListener('input', (e) => {
    const el = e.target;
    if (el.dataset.set !== 'opacity') return;
    const val = host.querySelector('[data-set="opacity-val"]');
    if (val) val.textContent = el.value + '%';
    setConfig({ ...st.config, opacity: Number(el.value) }, { keepSettings: true });
  });
  host.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.dataset.set === 'reset') reset();
    else if (b.dataset.move) {
      const [i, d] = b.dataset.move.split(':').map(Number);
      const to = i + d;
      if (to < 0 || to >= wc.SLOTS) return;
      setConfig({ ...st.config, slots: wc.moveSlot(st.config.slots, i, to) }, { keepSettings: true });
      renderSettings();
      const btn = host.querySelector('[data-move="' + to + ':' + d + '"]');
      (btn && !btn.disabled ? btn : host.querySelector('[data-slot-select="' + to + '"]'))?.focus();
    }
  });
  // Rows move by pointer drags: the host window keeps the browser's own drag
  // and drop for dropping files.
  host.addEventListener('pointerdown', (e) => {
    const handle = e.target.closest('.ovw-handle');
    if (!handle) return;
    e.preventDefault();
    const from = Number(handle.closest('[data-row]').dataset.row);
    let over = null;
    const move = (ev) => {
      const row = document.elementFromPoint(ev.clientX, ev.clientY)?.closest?.('#ov-widgets-settings [data-row]');
      if (over) over.classList.remove('ovw-drop');
      over = row || null;
      if (over) over.classList.add('ovw-drop');
    };
    const up = () => {
      document.removeEventListener('pointermove', move, true);
      document.removeEventListener('pointerup', up, true);
      if (over) {
        over.classList.remove('ovw-drop');
        const to = Number(over.dataset.row);
        if (to !== from) moveSlot(from, to);
      }
    };
    document.addEventListener('pointermove', move, true);
    document.addEventListener('pointerup', up, true);
  });
}

// --- start --------------------------------------------------------------------------------------

export function init() {
  loadConfig();
  bindSettings();
  renderSettings();
  buildBar();
  renderBar();
  applyVisibility();
  const m = objMap();
  if (m) {
    m.on('mousemove', (e) => {
      st.cursor = { lat: e.latlng.lat, lng: e.latlng.lng };
      requestRelief(st.cursor);
      scheduleRefresh();
    });
    m.on('zoomend moveend', scheduleRefresh);
  }
  if (!st.timer) {
    st.timer = setInterval(refresh, 1000);
    // Under node the timer must not hold the process.
    st.timer.unref?.();
  }
}

export const OvWidgets = {
  CATALOG: wc.CATALOG,
  DEFAULT_SLOTS: wc.DEFAULT_SLOTS,
  SLOTS: wc.SLOTS,
  LS_KEY: wc.LS_KEY,
  SCHEMA: wc.SCHEMA,
  getConfig,
  setConfig,
  loadConfig,
  defaults: wc.defaults,
  moveSlot,
  reset,
  selectWp,
  compute,
  refresh,
  gather,
  renderSettings,
  openMenu,
  init,
  util: {
    haversine: wc.haversine,
    bearing: wc.bearing,
    trackStats: wc.trackStats,
    sunTimes: wc.sunTimes,
    nextSunEvent: wc.nextSunEvent,
    terrariumElev: wc.terrariumElev,
    tileXY: wc.tileXY,
    elevFromImage: wc.elevFromImage,
    formatCoord: wc.formatCoord,
    fmtDist: wc.fmtDist,
    fmtDuration: wc.fmtDuration,
    slopeFromImage: wc.slopeFromImage,
    scaleDenominator: wc.scaleDenominator,
    fmtScale: wc.fmtScale,
    routeProgress: wc.routeProgress,
    pointsAlong: wc.pointsAlong,
  },
};
