// The track player on the map: one arrow cursor per ticked track, moving one
// recorded point per step; the buttons, speed and cursor controls of the
// tracks window; the feed of the 3-D view.

import { TRACKS_GEN, countOf } from '../shell/ru-format.js';
import { feature } from '../shell/features.js';
import { objMap } from '../objects/editing.js';
import { tracks } from '../objects/tracks.js';
import { ovdStorageGet, ovdStoreSetting, safeCssColor } from '../shell/helpers.js';
import { escapeHtml, showToast } from '../shell/services.js';
import {
  PLAYER_CURSOR_KEY,
  PLAYER_DEFAULT_COLOR,
  clampSpeed,
  cursorColor,
  haversine,
  norm360,
  playerArrowSvg,
  playerBearingAt,
  playerButtonState,
  playerPeriod,
  playerPopupHtml,
  readCursorPrefs,
  stepsDue,
  turnTo,
} from './player-model.js';

export const trackPlayers = [];
// Ticked tracks by record, so that a new track never inherits the tick of
// a removed one that had the same id.
let ticked = new WeakSet();
let prefs = readCursorPrefs(null);

const clock = () => window.Date.now();

function trackById(id) {
  return tracks.find((t) => t.id === id) || null;
}

function speedNow() {
  const el = document.getElementById('track-speed');
  return clampSpeed(el ? el.value : 1);
}

function colorOf(track) {
  return safeCssColor(cursorColor(prefs, track), PLAYER_DEFAULT_COLOR);
}

function tell3d() {
  const v = feature('view3d');
  if (!v || typeof v.setPlayers !== 'function') return;
  try {
    if (typeof v.isOpen !== 'function' || v.isOpen()) v.setPlayers();
  } catch (e) {
    console.warn('Orvanta3D.setPlayers failed:', e);
  }
}

// --- ticks ----------------------------------------------------------------------

export function syncTrackPlayerPicks() {
  const d = document;
  if (!d) return;
  d.querySelectorAll('.trk-player-pick').forEach((box) => {
    const t = trackById(Number(box.dataset.id));
    box.checked = !!t && ticked.has(t);
  });
}

function onPickChange(e) {
  const box = e.target && e.target.closest ? e.target.closest('.trk-player-pick') : null;
  if (!box) return;
  const t = trackById(Number(box.dataset.id));
  if (!t) return;
  if (box.checked) ticked.add(t);
  else ticked.delete(t);
}

export function tickedTrackIds() {
  return tracks.filter((t) => ticked.has(t)).map((t) => t.id);
}

// --- the cursor -------------------------------------------------------------------

// The cursor is drawn over the waypoints' own pane (the map's pane for it).
function overWaypoints() {
  const m = objMap();
  return m && m.getPane && m.getPane('aboveWaypoints') ? 'aboveWaypoints' : 'markerPane';
}

function cursorIcon(track) {
  const s = prefs.size;
  return L.divIcon({
    className: 'ovd-player-cursor-icon',
    html: '<div class="ovd-player-cursor">' + playerArrowSvg(colorOf(track), s) + '</div>',
    iconSize: [s, s],
    iconAnchor: [s / 2, s / 2],
  });
}

function applyRotation(p) {
  const el = p.marker && typeof p.marker.getElement === 'function' ? p.marker.getElement() : null;
  const arrow = el ? el.querySelector('.ovd-player-cursor') : null;
  if (arrow) arrow.style.transform = 'rotate(' + p.bearing + 'deg)';
}

export function setPlayerCursorBearing(p, bearing) {
  p.bearing = turnTo(p.bearing, bearing);
  applyRotation(p);
}

function popupFor(p) {
  const t = trackById(p.trackId);
  if (!t) return '';
  return playerPopupHtml(t, p.pointIdx, p.dist, escapeHtml, colorOf(t));
}

function refreshPopup(p) {
  if (p.marker && typeof p.marker.isPopupOpen === 'function' && p.marker.isPopupOpen())
    p.marker.setPopupContent(popupFor(p));
}

// --- timers -------------------------------------------------------------------------

function startTimer(p) {
  const w = window;
  p.period = playerPeriod(speedNow());
  p.lastAt = clock();
  // The engine clamps short timers, so each tick takes every step that is
  // due by the time elapsed.
  p.intervalId = w.setInterval(() => tick(p), Math.max(1, p.period));
}

function stopTimer(p) {
  if (p.intervalId !== null && p.intervalId !== undefined) window.clearInterval(p.intervalId);
  p.intervalId = null;
}

function tick(p) {
  const now = clock();
  const n = stepsDue(now - p.lastAt, p.period);
  if (n < 1) return;
  p.lastAt += n * p.period;
  advancePlayer(p, n);
}

function removePlayer(p) {
  stopTimer(p);
  const m = objMap();
  if (m && p.marker) m.removeLayer(p.marker);
  const i = trackPlayers.indexOf(p);
  if (i >= 0) trackPlayers.splice(i, 1);
}

// One step (or `count` steps at once, drawn once).
export function advancePlayer(p, count) {
  const t = trackById(p.trackId);
  if (!t) {
    removePlayer(p);
    updatePlayerButtons();
    tell3d();
    return;
  }
  const last = t.points.length - 1;
  let steps = Math.max(1, count || 1);
  let moved = false;
  let finished = false;
  while (steps-- > 0) {
    if (p.pointIdx + 1 > last) {
      finished = true;
      break;
    }
    p.pointIdx += 1;
    p.dist += haversine(t.points[p.pointIdx - 1], t.points[p.pointIdx]);
    moved = true;
  }
  if (moved) {
    const pt = t.points[p.pointIdx];
    p.marker.setLatLng([pt.lat, pt.lng]);
    setPlayerCursorBearing(p, playerBearingAt(t.points, p.pointIdx, norm360(p.bearing)));
    refreshPopup(p);
  }
  if (finished) {
    stopTimer(p);
    showToast('✓ Трек "' + t.name + '" завершён');
    updatePlayerButtons();
  }
  tell3d();
}

// --- the buttons ------------------------------------------------------------------------

export function updatePlayerButtons() {
  const st = playerButtonState(trackPlayers);
  const start = document.getElementById('btn-player-start');
  if (start) {
    start.textContent = st.label;
    start.title = st.title;
    start.classList.toggle('running', st.running);
  }
  const pause = document.getElementById('btn-player-pause');
  if (pause) pause.classList.toggle('active', st.paused);
}

export function resumeTrackPlayers() {
  for (const p of trackPlayers) {
    if (p.paused && (p.intervalId === null || p.intervalId === undefined)) {
      p.paused = false;
      startTimer(p);
    }
  }
  updatePlayerButtons();
}

export function stopTrackPlayer() {
  for (const p of trackPlayers.slice()) removePlayer(p);
  updatePlayerButtons();
  tell3d();
}

export function pauseTrackPlayer() {
  for (const p of trackPlayers) {
    if (p.intervalId !== null && p.intervalId !== undefined) {
      stopTimer(p);
      p.paused = true;
    }
  }
  updatePlayerButtons();
  showToast('⏸ Пауза');
}

export function playSelectedTracks() {
  if (trackPlayers.some((p) => p.paused)) {
    resumeTrackPlayers();
    showToast('▶ Продолжение');
    return;
  }
  stopTrackPlayer();
  syncTrackPlayerPicks();
  const ids = tickedTrackIds();
  if (!ids.length) {
    showToast('Отметьте треки для воспроизведения');
    return;
  }
  const m = objMap();
  if (!L || !m) return;
  const all = [];
  for (const id of ids) {
    const t = trackById(id);
    if (!t || !Array.isArray(t.points) || t.points.length < 2) continue;
    const first = t.points[0];
    const marker = L.marker([first.lat, first.lng], {
      icon: cursorIcon(t),
      interactive: true,
      zIndexOffset: 2000,
      pane: overWaypoints(),
      keyboard: false,
      title: String(t.name || ''),
    });
    const p = {
      trackId: t.id,
      marker,
      pointIdx: 0,
      intervalId: null,
      paused: false,
      bearing: 0,
      dist: 0,
      period: 0,
      lastAt: 0,
    };
    marker.bindPopup(() => popupFor(p), { autoPan: false, closeButton: true, className: 'ovd-player-popup' });
    marker.addTo(m);
    setPlayerCursorBearing(p, playerBearingAt(t.points, 0, 0));
    window.setTimeout(() => applyRotation(p), 0);
    trackPlayers.push(p);
    startTimer(p);
    all.push(...t.points);
  }
  showToast('▶ Воспроизведение ' + countOf(trackPlayers.length, TRACKS_GEN));
  if (all.length) m.fitBounds(L.latLngBounds(all.map((q) => [q.lat, q.lng])), { padding: [60, 60], animate: false });
  updatePlayerButtons();
  tell3d();
}

export function stopTrackPlayerForTrack(id) {
  for (const p of trackPlayers.slice()) if (String(p.trackId) === String(id)) removePlayer(p);
  updatePlayerButtons();
  tell3d();
}

export function onTrackSpeedChange(value) {
  const v = clampSpeed(value);
  const label = document.getElementById('track-speed-val');
  if (label) label.textContent = v + 'x';
  for (const p of trackPlayers) {
    if (p.intervalId !== null && p.intervalId !== undefined) {
      stopTimer(p);
      startTimer(p);
    }
  }
}

// --- cursor preferences -------------------------------------------------------------------

function writePrefs() {
  ovdStoreSetting(PLAYER_CURSOR_KEY, JSON.stringify(prefs));
}

function fillCursorControls() {
  const tc = document.getElementById('player-cursor-track-color');
  const col = document.getElementById('player-cursor-color');
  const size = document.getElementById('player-cursor-size');
  const label = document.getElementById('player-cursor-size-val');
  if (tc) tc.checked = prefs.trackColor;
  if (col) {
    col.value = prefs.color;
    col.disabled = prefs.trackColor;
  }
  if (size) size.value = String(prefs.size);
  if (label) label.textContent = prefs.size + ' px';
}

export function onPlayerCursorChange() {
  const tc = document.getElementById('player-cursor-track-color');
  const col = document.getElementById('player-cursor-color');
  const size = document.getElementById('player-cursor-size');
  prefs = readCursorPrefs(
    JSON.stringify({
      trackColor: tc ? !!tc.checked : prefs.trackColor,
      color: col ? col.value : prefs.color,
      size: size ? Number(size.value) : prefs.size,
    })
  );
  writePrefs();
  fillCursorControls();
  for (const p of trackPlayers) {
    const t = trackById(p.trackId);
    if (t && p.marker) p.marker.setIcon(cursorIcon(t));
    applyRotation(p);
  }
  tell3d();
}

export function initPlayerCursorControls() {
  prefs = readCursorPrefs(ovdStorageGet(PLAYER_CURSOR_KEY));
  fillCursorControls();
}

export function playerPrefs() {
  return Object.assign({}, prefs);
}

// --- the 3-D view's feed ----------------------------------------------------------------------

export const ovdPlayer3d = {
  features() {
    const out = [];
    for (const p of trackPlayers) {
      const t = trackById(p.trackId);
      if (!t || !t.points.length) continue;
      const pt = t.points[Math.min(p.pointIdx, t.points.length - 1)];
      out.push({
        type: 'Feature',
        geometry: { type: 'Point', coordinates: [pt.lng, pt.lat] },
        properties: { id: t.id, bearing: norm360(p.bearing), size: prefs.size, color: colorOf(t) },
      });
    }
    return out;
  },
  popupHtml(id) {
    const p = trackPlayers.find((q) => String(q.trackId) === String(id));
    return p ? popupFor(p) : '';
  },
};

export function installPlayer() {
  const list = document.getElementById('track-list');
  if (list && !list._ovdPlayerPicks) {
    list._ovdPlayerPicks = true;
    list.addEventListener('change', onPickChange);
  }
  const bind = (id, ev, fn) => {
    const el = document.getElementById(id);
    if (el && !el['_ovd' + ev]) {
      el['_ovd' + ev] = true;
      el.addEventListener(ev, fn);
    }
  };
  bind('btn-player-start', 'click', () => playSelectedTracks());
  bind('btn-player-pause', 'click', () => pauseTrackPlayer());
  bind('btn-player-stop', 'click', () => stopTrackPlayer());
  bind('track-speed', 'input', (e) => onTrackSpeedChange(e.target.value));
  for (const id of ['player-cursor-track-color', 'player-cursor-color', 'player-cursor-size'])
    bind(id, 'input', () => onPlayerCursorChange());
  bind('player-cursor-track-color', 'change', () => onPlayerCursorChange());
  initPlayerCursorControls();
  syncTrackPlayerPicks();
  updatePlayerButtons();
}
