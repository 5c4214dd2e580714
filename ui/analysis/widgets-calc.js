// The widget bar as plain data: the catalogue, the stored layout, the value
// of every widget from one gathered context, and the helpers behind them
// (sun times, scale, coordinates, relief pixels). Pure functions.

import { R_EARTH, haversine, bearing } from './geo.js';
import { series, stats } from './track-analysis-calc.js';
import { fmtDist, fmtDuration, fmtClock, DASH } from './format.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export const LS_KEY = OVD_STORAGE_KEYS.widgetsConfig;
export const LS_HIDDEN_KEY = OVD_STORAGE_KEYS.widgetsHidden;
export const SCHEMA = 1;
export const SLOTS = 8;
export const DEFAULT_SLOTS = ['elevAuto', 'scale', 'trackLen', 'routeLen', 'time', '', '', ''];

const G_CUR = 'Курсор';
const G_MAP = 'Карта и время';
const G_TRK = 'Трек';
const G_RTE = 'Маршрут';
const G_OSRM = 'По дорогам (онлайн)';
const G_LIVE = 'Live';

const row = (id, group, title, caption, wide) => Object.freeze({ id, group, title, caption, wide: !!wide });

export const CATALOG = Object.freeze([
  row('elevAuto', G_CUR, 'Высота под курсором (без рельефа — до WP)', 'м высота', true),
  row('elev', G_CUR, 'Высота под курсором', 'м высота'),
  row('wpDist', G_CUR, 'Расстояние и азимут от WP до курсора', 'до WP', true),
  row('coords', G_CUR, 'Координаты курсора', 'курсор', true),
  row('slope', G_CUR, 'Уклон под курсором (по рельефу)', '° уклон'),
  row('centerDist', G_CUR, 'Расстояние и азимут от центра карты до курсора', 'от центра', true),
  row('zoom', G_MAP, 'Масштаб (зум)', 'масштаб'),
  row('scale', G_MAP, 'Масштаб 1:N (центр карты)', 'масштаб', true),
  row('time', G_MAP, 'Время', 'время'),
  row('date', G_MAP, 'Дата', 'дата'),
  row('sunset', G_MAP, 'До заката (центр карты)', 'до заката'),
  row('sunrise', G_MAP, 'До рассвета (центр карты)', 'до рассвета'),
  row('sunsetAt', G_MAP, 'Время заката сегодня (центр карты)', 'закат'),
  row('sunriseAt', G_MAP, 'Время рассвета сегодня (центр карты)', 'рассвет'),
  row('dayLen', G_MAP, 'Длина светового дня (центр карты)', 'световой день'),
  row('trackLen', G_TRK, 'Трек — длина', 'км трек'),
  row('trackTime', G_TRK, 'Трек — время в пути', 'в пути'),
  row('trackAvg', G_TRK, 'Трек — средняя скорость', 'км/ч ср.'),
  row('trackMax', G_TRK, 'Трек — максимальная скорость', 'км/ч макс.'),
  row('trackUp', G_TRK, 'Трек — набор высоты', 'м набор'),
  row('trackDown', G_TRK, 'Трек — сброс высоты', 'м сброс'),
  row('routeLen', G_RTE, 'Маршрут — длина', 'км маршрут'),
  row('routeWp', G_RTE, 'Маршрут — число WP', 'WP маршрут'),
  row('osrmLen', G_OSRM, 'По дорогам — длина', 'км по дорогам'),
  row('osrmTime', G_OSRM, 'По дорогам — время в пути', 'в пути по дорогам'),
  row('osrmEta', G_OSRM, 'По дорогам — прибытие, если выехать сейчас', 'прибытие'),
  row('osrmLeft', G_OSRM, 'По дорогам — от курсора до финиша (расстояние · время)', 'до финиша по дороге', true),
  row('osrmOff', G_OSRM, 'По дорогам — курсор в стороне от маршрута', 'от маршрута'),
  row('osrmUp', G_OSRM, 'По дорогам — набор высоты (по рельефу)', 'м набор (маршрут)'),
  row('osrmDown', G_OSRM, 'По дорогам — сброс высоты (по рельефу)', 'м сброс (маршрут)'),
  row('liveOnline', G_LIVE, 'Live — участников в сети', 'в сети'),
  row('liveNear', G_LIVE, 'Live — расстояние до ближайшего участника', 'ближайший участник', true),
  row('liveLast', G_LIVE, 'Live — давность последнего сигнала', 'последний сигнал'),
]);

const BY_ID = new Map(CATALOG.map((w) => [w.id, w]));
export const widgetById = (id) => BY_ID.get(id) || null;

export function groups() {
  const out = [];
  for (const w of CATALOG) {
    let g = out.find((x) => x.group === w.group);
    if (!g) out.push((g = { group: w.group, items: [] }));
    g.items.push(w);
  }
  return out;
}

// --- layout -------------------------------------------------------------------

export function defaults() {
  return { v: SCHEMA, slots: DEFAULT_SLOTS.slice(), opacity: 0, hidden: false };
}

export function normalizeConfig(raw) {
  const c = defaults();
  if (!raw || typeof raw !== 'object') return c;
  const slots = Array.isArray(raw.slots) ? raw.slots : c.slots;
  for (let i = 0; i < SLOTS; i++) c.slots[i] = typeof slots[i] === 'string' && BY_ID.has(slots[i]) ? slots[i] : '';
  const op = Number(raw.opacity);
  if (raw.opacity !== null && raw.opacity !== '' && Number.isFinite(op))
    c.opacity = Math.max(0, Math.min(100, Math.round(op)));
  c.hidden = raw.hidden === true;
  return c;
}

// get(key) reads local storage (null when missing).
export function readConfig(get) {
  let raw = null;
  try {
    raw = JSON.parse(get(LS_KEY));
  } catch (e) {
    raw = null;
  }
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) return normalizeConfig(raw);
  const c = defaults();
  let old = null;
  try {
    old = get(LS_HIDDEN_KEY);
  } catch (e) {
    old = null;
  }
  c.hidden = old === '1';
  return c;
}

// Takes the widget out of place `from` and inserts it at `to`.
export function moveSlot(slots, from, to) {
  const out = slots.slice();
  if (!(from >= 0 && from < out.length && to >= 0 && to < out.length) || from === to) return out;
  const [w] = out.splice(from, 1);
  out.splice(to, 0, w);
  return out;
}

// --- helpers --------------------------------------------------------------------

// Length (no distance into a point that starts a piece), duration, speeds
// and climbs of a track, by the track analysis's rules, so that the widgets
// read what its panel reads.
export function trackStats(points, data) {
  const pts = points || [];
  const s = series(pts, data || []);
  const n = s.n;
  const len = n ? s.dist[n - 1] : 0;
  let first = 0;
  while (first < n && !(s.t[first] === s.t[first])) first++;
  let last = n - 1;
  while (last > first && !(s.t[last] === s.t[last])) last--;
  const durMs = first < n && s.t[last] > s.t[first] ? s.t[last] - s.t[first] : null;
  const st = stats(s, 0, n - 1);
  return {
    lengthM: len,
    durMs,
    avgKmh: durMs ? (len / (durMs / 1000)) * 3.6 : null,
    maxKmh: durMs === null ? null : st.maxKmh,
    up: st.up,
    down: st.down,
  };
}

const RAD = Math.PI / 180;
const DAY_MS = 86400000;

function sunPosition(ms) {
  const T = (ms / DAY_MS + 2440587.5 - 2451545) / 36525;
  const L0 = (((280.46646 + T * (36000.76983 + T * 0.0003032)) % 360) + 360) % 360;
  const M = 357.52911 + T * (35999.05029 - 0.0001537 * T);
  const e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
  const C =
    Math.sin(M * RAD) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
    Math.sin(2 * M * RAD) * (0.019993 - 0.000101 * T) +
    Math.sin(3 * M * RAD) * 0.000289;
  const omega = 125.04 - 1934.136 * T;
  const lambda = L0 + C - 0.00569 - 0.00478 * Math.sin(omega * RAD);
  const eps0 = 23 + (26 + (21.448 - T * (46.815 + T * (0.00059 - T * 0.001813))) / 60) / 60;
  const eps = eps0 + 0.00256 * Math.cos(omega * RAD);
  const decl = Math.asin(Math.sin(eps * RAD) * Math.sin(lambda * RAD));
  const y = Math.tan((eps / 2) * RAD) ** 2;
  const eqTime =
    (4 / RAD) *
    (y * Math.sin(2 * L0 * RAD) -
      2 * e * Math.sin(M * RAD) +
      4 * e * y * Math.sin(M * RAD) * Math.cos(2 * L0 * RAD) -
      0.5 * y * y * Math.sin(4 * L0 * RAD) -
      1.25 * e * e * Math.sin(2 * M * RAD));
  return { decl, eqTime };
}

// Sunrise and sunset of the calendar day at the place's local mean time:
// {sunrise, sunset} in epoch ms, or {polar: 'day' | 'night'}.
export function sunTimes(date, lat, lng) {
  const ms = date instanceof Date ? date.getTime() : Number(date);
  const midnight = Math.floor(ms / DAY_MS + lng / 360) * DAY_MS;
  const event = (sign) => {
    let t = 720 - 4 * lng;
    for (let k = 0; k < 3; k++) {
      const { decl, eqTime } = sunPosition(midnight + t * 60000);
      const cosH =
        Math.cos(90.833 * RAD) / (Math.cos(lat * RAD) * Math.cos(decl)) - Math.tan(lat * RAD) * Math.tan(decl);
      if (cosH > 1) return { polar: 'night' };
      if (cosH < -1) return { polar: 'day' };
      const h = Math.acos(cosH) / RAD;
      t = 720 - 4 * lng - eqTime + sign * 4 * h;
    }
    return { ms: midnight + t * 60000 };
  };
  const rise = event(-1);
  const set = event(1);
  if (rise.polar || set.polar) return { polar: rise.polar || set.polar, sunrise: null, sunset: null };
  return { polar: null, sunrise: rise.ms, sunset: set.ms };
}

// The first sunrise or sunset after now within three days, or the polar state.
export function nextSunEvent(now, lat, lng, kind) {
  let polar = null;
  for (let d = 0; d < 3; d++) {
    const s = sunTimes(now + d * DAY_MS, lat, lng);
    if (s.polar) {
      if (d === 0) polar = s.polar;
      continue;
    }
    const t = s[kind];
    if (t > now) return { ms: t, polar: null };
  }
  return { ms: null, polar };
}

export function terrariumElev(r, g, b) {
  return r * 256 + g + b / 256 - 32768;
}

export function tileXY(lat, lng, z) {
  const n = 2 ** z;
  const la = Math.max(-85.05112878, Math.min(85.05112878, lat)) * RAD;
  const fx = ((lng + 180) / 360) * n;
  const fy = (0.5 - Math.log((1 + Math.sin(la)) / (1 - Math.sin(la))) / (4 * Math.PI)) * n;
  const x = Math.max(0, Math.min(n - 1, Math.floor(fx)));
  const y = Math.max(0, Math.min(n - 1, Math.floor(fy)));
  return { z, x, y, u: Math.max(0, Math.min(1, fx - x)), v: Math.max(0, Math.min(1, fy - y)) };
}

// img: {width, height, data (RGBA bytes)}; null where the pixel is transparent.
function pixelElev(img, px, py) {
  const o = (py * img.width + px) * 4;
  if (img.data[o + 3] === 0) return null;
  return terrariumElev(img.data[o], img.data[o + 1], img.data[o + 2]);
}

export function elevFromImage(img, u, v) {
  if (!img || !img.width || !img.height) return null;
  const px = Math.max(0, Math.min(img.width - 1, Math.floor(u * img.width)));
  const py = Math.max(0, Math.min(img.height - 1, Math.floor(v * img.height)));
  return pixelElev(img, px, py);
}

// Slope in degrees by Horn's method over the 3 × 3 pixels around (u, v).
export function slopeFromImage(img, u, v, lat, z) {
  if (!img || img.width < 3 || img.height < 3) return null;
  const px = Math.max(1, Math.min(img.width - 2, Math.floor(u * img.width)));
  const py = Math.max(1, Math.min(img.height - 2, Math.floor(v * img.height)));
  const e = [];
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const h = pixelElev(img, px + dx, py + dy);
      if (h === null) return null;
      e.push(h);
    }
  }
  const cell = (2 * Math.PI * 6378137 * Math.cos(lat * RAD)) / 2 ** z / img.width;
  const [e1, e2, e3, e4, , e6, e7, e8, e9] = e;
  const gx = (e3 + 2 * e6 + e9 - (e1 + 2 * e4 + e7)) / (8 * cell);
  const gy = (e7 + 2 * e8 + e9 - (e1 + 2 * e2 + e3)) / (8 * cell);
  return Math.atan(Math.sqrt(gx * gx + gy * gy)) / RAD;
}

export function scaleDenominator(lat, zoom) {
  const mpp = (2 * Math.PI * 6378137 * Math.cos(lat * RAD)) / (256 * 2 ** zoom);
  return (mpp * 96) / 0.0254;
}

export function fmtScale(n) {
  if (!Number.isFinite(n) || !(n > 0)) return DASH;
  const step = n < 10000 ? 100 : 10 ** (Math.floor(Math.log10(n)) - 1);
  const r = Math.max(step, Math.round(n / step) * step);
  return '1:' + String(r).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
}

function dmsPart(value, pos, neg, mode) {
  const letter = value >= 0 ? pos : neg;
  const a = Math.abs(value);
  let deg = Math.floor(a);
  if (mode === 'dms') {
    const totalMin = (a - deg) * 60;
    let min = Math.floor(totalMin);
    let sec = (totalMin - min) * 60;
    if (sec >= 59.95) {
      sec = 0;
      min += 1;
    }
    if (min >= 60) {
      min = 0;
      deg += 1;
    }
    return deg + '°' + String(min).padStart(2, '0') + "'" + sec.toFixed(1).padStart(4, '0') + '″' + letter;
  }
  let min = Number(((a - deg) * 60).toFixed(3));
  if (min >= 60) {
    min = 0;
    deg += 1;
  }
  return deg + '°' + min.toFixed(3) + "'" + letter;
}

export function formatCoord(lat, lng, mode) {
  if (!Number.isFinite(lat) || !Number.isFinite(lng)) return DASH;
  if (mode === 'dd') return lat.toFixed(5) + ', ' + lng.toFixed(5);
  const m = mode === 'dms' ? 'dms' : 'dm';
  return dmsPart(lat, 'N', 'S', m) + '  ' + dmsPart(lng, 'E', 'W', m);
}

// Nearest place of a line to a point: {offM, alongM, totalM}, null under 2 points.
export function routeProgress(line, p) {
  if (!line || line.length < 2 || !p) return null;
  let total = 0;
  const lens = [];
  for (let i = 1; i < line.length; i++) {
    lens.push(haversine(line[i - 1], line[i]));
    total += lens[i - 1];
  }
  let best = null;
  let before = 0;
  for (let i = 1; i < line.length; i++) {
    const a = line[i - 1];
    const b = line[i];
    const k = Math.cos(((a.lat + b.lat) / 2) * RAD);
    const bx = (b.lng - a.lng) * k;
    const by = b.lat - a.lat;
    const px = (p.lng - a.lng) * k;
    const py = p.lat - a.lat;
    const len2 = bx * bx + by * by;
    const f = len2 > 0 ? Math.max(0, Math.min(1, (px * bx + py * by) / len2)) : 0;
    const foot = { lat: a.lat + by * f, lng: a.lng + (b.lng - a.lng) * f };
    const off = haversine(p, foot);
    if (!best || off < best.offM) best = { offM: off, alongM: before + lens[i - 1] * f, totalM: total };
    before += lens[i - 1];
  }
  return best;
}

// Points every `stepM` along a line, both ends included.
export function pointsAlong(line, stepM) {
  if (!line || !line.length) return [];
  const out = [{ lat: line[0].lat, lng: line[0].lng }];
  if (line.length < 2 || !(stepM > 0)) return out;
  let carry = 0;
  for (let i = 1; i < line.length; i++) {
    const a = line[i - 1];
    const b = line[i];
    const len = haversine(a, b);
    let at = stepM - carry;
    while (at <= len) {
      const f = at / len;
      out.push({ lat: a.lat + (b.lat - a.lat) * f, lng: a.lng + (b.lng - a.lng) * f });
      at += stepM;
    }
    carry = len - (at - stepM);
  }
  const last = line[line.length - 1];
  const tail = out[out.length - 1];
  if (tail.lat !== last.lat || tail.lng !== last.lng) out.push({ lat: last.lat, lng: last.lng });
  return out;
}

// --- values -----------------------------------------------------------------------

const oneDec = (v) => (Number.isFinite(v) ? v.toFixed(1) : DASH);
const rounded = (v) => (Number.isFinite(v) ? String(Math.round(v)) : DASH);
const distBearing = (from, to) => fmtDist(haversine(from, to)) + ' · ' + (Math.round(bearing(from, to)) % 360) + '°';

function sunWidget(ctx, kind, def) {
  const c = ctx.center;
  if (!c) return { value: DASH, caption: def };
  const ev = nextSunEvent(ctx.now, c.lat, c.lng, kind);
  if (ev.ms === null) {
    const caption = ev.polar === 'day' ? 'полярный день' : ev.polar === 'night' ? 'полярная ночь' : def;
    return { value: DASH, caption };
  }
  return { value: fmtDuration(ev.ms - ctx.now), caption: def + ' ' + fmtClock(ev.ms) };
}

function sunAt(ctx, kind, def) {
  const c = ctx.center;
  if (!c) return { value: DASH, caption: def };
  const s = sunTimes(ctx.now, c.lat, c.lng);
  if (s.polar) return { value: DASH, caption: s.polar === 'day' ? 'полярный день' : 'полярная ночь' };
  return { value: fmtClock(s[kind]), caption: def };
}

function wpDistance(ctx) {
  if (!ctx.wp) return { value: DASH, caption: 'до WP: выберите точку' };
  const caption = 'от ' + (ctx.wp.name || 'WP') + ' до курсора';
  if (!ctx.cursor) return { value: DASH, caption };
  return { value: distBearing(ctx.wp, ctx.cursor), caption };
}

function elevation(ctx, def) {
  if (!ctx.relief) return { value: DASH, caption: 'высота: нет рельефа' };
  const e = ctx.elev;
  return { value: e && Number.isFinite(e.elev) ? String(Math.round(e.elev)) : DASH, caption: def };
}

// A line's length in km, no distance into a point that starts a piece.
export function lineLenKm(pts, data) {
  let m = 0;
  for (let i = 1; i < pts.length; i++) if (!(data && data[i] && data[i].seg)) m += haversine(pts[i - 1], pts[i]);
  return m / 1000;
}

function trackFigure(ctx, def, pick) {
  if (!ctx.track) return { value: DASH, caption: def };
  if (!ctx.trackStats) ctx.trackStats = trackStats(ctx.track.points, ctx.track.pointsData);
  return { value: pick(ctx.trackStats), caption: def };
}

function osrm(ctx, def, fn) {
  if (!ctx.osrm) return { value: DASH, caption: 'нет маршрута по дорогам' };
  return fn(ctx.osrm, def);
}

function osrmClimb(ctx, def, key) {
  return osrm(ctx, def, () => {
    if (!ctx.relief) return { value: DASH, caption: 'маршрут: нет рельефа' };
    const r = ctx.osrmElev;
    if (r === 'loading') return { value: '…', caption: def };
    return { value: r && Number.isFinite(r[key]) ? String(Math.round(r[key])) : DASH, caption: def };
  });
}

function live(ctx, def, fn) {
  if (!ctx.live) return { value: DASH, caption: 'Live выключен' };
  return fn(ctx.live, def);
}

const VALUES = {
  elevAuto: (ctx, def) => (ctx.relief ? elevation(ctx, def) : wpDistance(ctx)),
  elev: elevation,
  wpDist: wpDistance,
  slope: (ctx, def) => {
    if (!ctx.relief) return { value: DASH, caption: 'уклон: нет рельефа' };
    return {
      value: ctx.elev && Number.isFinite(ctx.elev.slope) ? String(Math.round(ctx.elev.slope)) : DASH,
      caption: def,
    };
  },
  coords: (ctx, def) => ({
    value: ctx.cursor ? formatCoord(ctx.cursor.lat, ctx.cursor.lng, ctx.coordFormat) : DASH,
    caption: def,
  }),
  centerDist: (ctx, def) => ({
    value: ctx.cursor && ctx.center ? distBearing(ctx.center, ctx.cursor) : DASH,
    caption: def,
  }),
  zoom: (ctx, def) => ({ value: Number.isFinite(ctx.zoom) ? 'Z' + Math.round(ctx.zoom) : DASH, caption: def }),
  scale: (ctx, def) => ({
    value: ctx.center ? fmtScale(scaleDenominator(ctx.center.lat, ctx.zoom)) : DASH,
    caption: def,
  }),
  time: (ctx, def) => ({ value: fmtClock(ctx.now), caption: def }),
  date: (ctx, def) => ({
    value: new Date(ctx.now)
      .toLocaleDateString('ru-RU', { weekday: 'short', day: '2-digit', month: '2-digit' })
      .replace(/,/g, ''),
    caption: def,
  }),
  sunset: (ctx, def) => sunWidget(ctx, 'sunset', def),
  sunrise: (ctx, def) => sunWidget(ctx, 'sunrise', def),
  sunsetAt: (ctx, def) => sunAt(ctx, 'sunset', def),
  sunriseAt: (ctx, def) => sunAt(ctx, 'sunrise', def),
  dayLen: (ctx, def) => {
    if (!ctx.center) return { value: DASH, caption: def };
    const s = sunTimes(ctx.now, ctx.center.lat, ctx.center.lng);
    if (s.polar === 'day') return { value: '24 ч', caption: 'полярный день' };
    if (s.polar === 'night') return { value: '0 ч', caption: 'полярная ночь' };
    return { value: fmtDuration(s.sunset - s.sunrise), caption: def };
  },
  trackLen: (ctx, def) => {
    if (!ctx.track) return { value: DASH, caption: def };
    const name = String(ctx.track.name || '').trim();
    const km =
      typeof ctx.track.km === 'number' ? ctx.track.km : lineLenKm(ctx.track.points || [], ctx.track.pointsData);
    return { value: km.toFixed(1), caption: name ? 'км · ' + name : 'км трек' };
  },
  trackTime: (ctx, def) => trackFigure(ctx, def, (s) => fmtDuration(s.durMs)),
  trackAvg: (ctx, def) => trackFigure(ctx, def, (s) => oneDec(s.avgKmh)),
  trackMax: (ctx, def) => trackFigure(ctx, def, (s) => oneDec(s.maxKmh)),
  trackUp: (ctx, def) => trackFigure(ctx, def, (s) => rounded(s.up)),
  trackDown: (ctx, def) => trackFigure(ctx, def, (s) => rounded(s.down)),
  routeLen: (ctx, def) => {
    if (!ctx.route) return { value: DASH, caption: def };
    const pts = ctx.route.points || [];
    return { value: lineLenKm(pts).toFixed(1), caption: 'км · ' + pts.length + ' WP' };
  },
  routeWp: (ctx, def) => ({ value: ctx.route ? String((ctx.route.points || []).length) : DASH, caption: def }),
  osrmLen: (ctx, def) => osrm(ctx, def, (o) => ({ value: oneDec(o.distance / 1000), caption: def })),
  osrmTime: (ctx, def) => osrm(ctx, def, (o) => ({ value: fmtDuration(o.duration * 1000), caption: def })),
  osrmEta: (ctx, def) =>
    osrm(ctx, def, (o) => ({
      value: Number.isFinite(o.duration) ? fmtClock(ctx.now + o.duration * 1000) : DASH,
      caption: def,
    })),
  osrmLeft: (ctx, def) =>
    osrm(ctx, def, (o) => {
      if (!ctx.cursor) return { value: DASH, caption: 'до финиша: наведите курсор' };
      const pr = routeProgress(o.coords, ctx.cursor);
      if (!pr) return { value: DASH, caption: def };
      const left = Math.max(0, pr.totalM - pr.alongM);
      const value =
        Number.isFinite(o.duration) && pr.totalM > 0
          ? fmtDist(left) + ' · ' + fmtDuration((o.duration * 1000 * left) / pr.totalM)
          : fmtDist(left);
      return { value, caption: def };
    }),
  osrmOff: (ctx, def) =>
    osrm(ctx, def, (o) => {
      const pr = ctx.cursor ? routeProgress(o.coords, ctx.cursor) : null;
      return { value: pr ? fmtDist(pr.offM) : DASH, caption: def };
    }),
  osrmUp: (ctx, def) => osrmClimb(ctx, def, 'up'),
  osrmDown: (ctx, def) => osrmClimb(ctx, def, 'down'),
  liveOnline: (ctx, def) =>
    live(ctx, def, (l) => ({ value: l.filter((d) => d.online).length + ' / ' + l.length, caption: def })),
  liveNear: (ctx, def) =>
    live(ctx, def, (l) => {
      const from = ctx.cursor || ctx.center;
      const withPos = l.filter((d) => Number.isFinite(d.lat) && Number.isFinite(d.lng));
      if (!withPos.length || !from) return { value: DASH, caption: def };
      let best = null;
      for (const d of withPos) {
        const m = haversine(from, d);
        if (!best || m < best.m) best = { m, d };
      }
      return {
        value: fmtDist(best.m),
        caption: (ctx.cursor ? 'от курсора' : 'от центра') + ': ' + (best.d.name || 'участник'),
      };
    }),
  liveLast: (ctx, def) =>
    live(ctx, def, (l) => {
      const times = l.map((d) => d.lastMs).filter((t) => Number.isFinite(t));
      if (!times.length) return { value: DASH, caption: def };
      const age = ctx.now - Math.max(...times);
      return { value: age < 60000 ? 'сейчас' : fmtDuration(age), caption: def };
    }),
};

// {value, caption} of one widget; null for an unknown id; a widget that
// fails shows "—" with its caption.
export function compute(id, ctx) {
  const w = BY_ID.get(id);
  if (!w) return null;
  try {
    const r = VALUES[id](ctx || {}, w.caption);
    return { value: String(r.value), caption: String(r.caption) };
    // eslint-disable-next-line page/no-silent-catch -- a figure whose data is not there yet (no fix, no track) shows a dash
  } catch (e) {
    return { value: DASH, caption: w.caption };
  }
}

export { R_EARTH, haversine, bearing, fmtDist, fmtDuration };
