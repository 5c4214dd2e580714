// The track player as plain data: bearings, the arrow's turn, the speed and
// its period, the cursor preferences and the texts of the player window.

import { bearing as initialBearing, haversine } from '../analysis/geo.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export { haversine, initialBearing };

export const TRACK_PLAYER_BASE_INTERVAL = 100;
export const PLAYER_CURSOR_KEY = OVD_STORAGE_KEYS.playerCursor;
export const PLAYER_DEFAULT_COLOR = '#ff6a00';
const STILL = 1e-7;
const LOOKAHEAD = 49;

// Direction of travel at point i: towards the first of the next 49 points
// that is not standing on it; else the fallback (the previous bearing) or 0.
export function playerBearingAt(points, i, fallback) {
  const p = points[i];
  if (p) {
    const end = Math.min(points.length - 1, i + LOOKAHEAD);
    for (let j = i + 1; j <= end; j++) {
      const q = points[j];
      if (Math.abs(q.lat - p.lat) < STILL && Math.abs(q.lng - p.lng) < STILL) continue;
      return initialBearing(p, q);
    }
  }
  return Number.isFinite(fallback) ? fallback : 0;
}

export function norm360(deg) {
  return ((deg % 360) + 360) % 360;
}

// The accumulated rotation after turning to `bearing` the short way.
export function turnTo(rotation, bearing) {
  let d = bearing - norm360(rotation);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return rotation + d;
}

export function clampSpeed(value) {
  const n = parseInt(value, 10);
  if (!Number.isFinite(n)) return 1;
  return Math.max(1, Math.min(50, n));
}

export function playerPeriod(speed) {
  return TRACK_PLAYER_BASE_INTERVAL / clampSpeed(speed);
}

// Whole steps due after `elapsed` ms at `period` ms a step. Timers of the
// web engine never fire more often than every 4 ms, so at high speeds one
// tick takes several points.
export function stepsDue(elapsed, period) {
  if (!(elapsed > 0) || !(period > 0)) return 0;
  return Math.floor(elapsed / period + 1e-9);
}

export function readCursorPrefs(raw) {
  let o = null;
  try {
    o = raw ? JSON.parse(raw) : null;
  } catch (e) {
    o = null;
  }
  if (!o || typeof o !== 'object') o = {};
  const color = typeof o.color === 'string' && /^#[0-9a-f]{6}$/i.test(o.color) ? o.color : PLAYER_DEFAULT_COLOR;
  const n =
    typeof o.size === 'number' ? o.size : typeof o.size === 'string' && o.size.trim() !== '' ? Number(o.size) : NaN;
  const size = Number.isFinite(n) ? Math.max(16, Math.min(64, n)) : 32;
  return { trackColor: o.trackColor !== false, color, size };
}

export function cursorColor(prefs, track) {
  if (prefs.trackColor) return track && track.color ? track.color : PLAYER_DEFAULT_COLOR;
  return prefs.color;
}

export function playerArrowSvg(color, size) {
  const s = Number(size) || 32;
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="' +
    s +
    '" height="' +
    s +
    '" viewBox="0 0 100 100"' +
    ' style="filter:drop-shadow(0 1px 2px rgba(0,0,0,0.6))">' +
    '<path d="M50 6 L81.7 94 L57.9 80.8 L50 86.1 L42.1 80.8 L18.3 94 Z" fill="' +
    color +
    '" stroke="#fff" stroke-width="7.9"' +
    ' stroke-linejoin="round" paint-order="stroke fill"/></svg>'
  );
}

function num(v) {
  const n = typeof v === 'string' && v.trim() === '' ? NaN : Number(v);
  return Number.isFinite(n) ? n : null;
}

function timeOf(d) {
  const t = d && d.time ? Date.parse(d.time) : NaN;
  return Number.isFinite(t) ? t : null;
}

// The values of the player window at point min(index, last).
export function playerPopupFields(track, index, dist) {
  const pts = track.points || [];
  const data = track.pointsData || [];
  const n = pts.length;
  const i = Math.max(0, Math.min(index, n - 1));
  const d = data[i] || {};
  let speed = null;
  const own = num(d.speed);
  if (own !== null) speed = own * 3.6;
  else if (i > 0) {
    const t1 = timeOf(d);
    const t0 = timeOf(data[i - 1]);
    if (t1 !== null && t0 !== null && t1 - t0 > 0) speed = (haversine(pts[i - 1], pts[i]) / ((t1 - t0) / 1000)) * 3.6;
  }
  const ele = num(d.ele);
  const t = timeOf(d);
  let when = '—';
  if (t !== null) {
    when = new Date(t).toLocaleString('ru-RU', {
      day: '2-digit',
      month: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
  }
  return {
    name: String(track.name || '').trim() || 'Трек',
    point: 'точка ' + (i + 1) + ' из ' + n + ' · ' + Math.round((i / Math.max(1, n - 1)) * 100) + '%',
    speed: speed === null ? '—' : Math.round(speed) + ' км/ч',
    ele: ele === null ? '—' : Math.round(ele) + ' м',
    time: when,
    passed: 'Пройдено: ' + ((Number(dist) || 0) / 1000).toFixed(2) + ' км',
    pos: pts[i] ? pts[i].lat.toFixed(5) + ', ' + pts[i].lng.toFixed(5) : '',
  };
}

export function playerPopupHtml(track, index, dist, esc, color) {
  const f = playerPopupFields(track, index, dist);
  return (
    '<div class="live-popup ovd-player-window">' +
    '<div class="live-popup-title"><span class="live-dot" style="background:' +
    esc(color) +
    '"></span><b>' +
    esc(f.name) +
    '</b></div>' +
    '<div class="live-popup-row">' +
    esc(f.point) +
    '</div>' +
    '<div class="live-popup-row">Скорость: ' +
    esc(f.speed) +
    '</div>' +
    '<div class="live-popup-row">Высота: ' +
    esc(f.ele) +
    '</div>' +
    '<div class="live-popup-row">Время: ' +
    esc(f.time) +
    '</div>' +
    '<div class="live-popup-row">' +
    esc(f.passed) +
    '</div>' +
    '<div class="live-popup-row live-popup-pos">' +
    esc(f.pos) +
    '</div></div>'
  );
}

// Labels of the start button by the players' state.
export function playerButtonState(players) {
  const running = players.some((p) => p.intervalId !== null && p.intervalId !== undefined);
  const paused = !running && players.some((p) => p.paused);
  if (running) return { running, paused, label: 'Идёт…', title: 'Воспроизведение идёт' };
  if (paused) return { running, paused, label: 'Продолжить', title: 'Продолжить воспроизведение' };
  return { running, paused, label: 'Старт', title: 'Начать воспроизведение отмеченных треков' };
}
