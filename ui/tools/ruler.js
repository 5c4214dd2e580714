// The ruler on the map: clicks add points (snapped to waypoints and track
// lines unless Alt is held), legs are labelled, a panel shows the total, a
// dotted preview follows the mouse, and the measurement can become a track.

import { closeCtxMenu } from './context-menus.js';
import { callFeature, feature } from '../shell/features.js';
import { currentMode, objMap } from '../objects/editing.js';
import { focusActiveGeometrySession, setMode } from '../objects/modes.js';
import { trackJoinPick } from '../objects/track-points.js';
import { findTrackNearPoint, latLngProbeBox } from '../objects/track-hits.js';
import { createTrackFromPoints, tracks } from '../objects/tracks.js';
import { objectValue } from '../objects/object-store.js';
import { trackPointAt } from '../objects/track-store.js';
import { selectTrackById } from '../objects/tracks-window.js';
import { waypoints } from '../objects/waypoints.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import {
  RULER_COLOR,
  RULER_SNAP_PX,
  addToast,
  formatPointCount,
  formatRulerDistance,
  legLabel,
  legOf,
  nearestWithin,
  previewText,
  projectOnSegment,
  rulerTrackName,
  rulerTrackToast,
  totalOf,
} from './ruler-model.js';

export const rulerPoints = [];
export const rulerLines = [];
export const rulerMarkers = [];
let rulerTotalDist = 0;
let preview = { line: null, tip: null, snap: null };
let pressAt = null;
let framePending = false;
let lastMove = null;

const IGNORE =
  '.leaflet-control, .leaflet-popup, .modal, .modal-overlay, .ctx-menu, #ctx-menu, #ctx-menu-map, #ctx-menu-track, #ruler-panel, #ov-widgets, .ov-widgets';

function hidden() {
  return !!callFeature('workObjects', 'hidden');
}

export function rulerTotal() {
  return rulerTotalDist;
}

export function rulerLayers() {
  return [...rulerLines, ...rulerMarkers];
}

// --- snapping -------------------------------------------------------------------

export function snapRulerLatLng(latlng, free) {
  const m = objMap();
  const ll = { lat: latlng.lat, lng: latlng.lng };
  if (free || hidden() || !m || !L) return { latlng: ll, kind: null };
  const cursor = m.latLngToContainerPoint(latlng);
  const probe = latLngProbeBox(latlng, RULER_SNAP_PX);
  const box = probe && probe.box;
  const candidates = [];
  for (const mk of waypoints) {
    if (!m.hasLayer(mk)) continue;
    const p = mk.getLatLng();
    if (box && (p.lat < box.south || p.lat > box.north || p.lng < box.west || p.lng > box.east)) continue;
    const q = m.latLngToContainerPoint(p);
    candidates.push({ pos: { lat: p.lat, lng: p.lng }, x: q.x, y: q.y });
  }
  const wp = nearestWithin(cursor, candidates, RULER_SNAP_PX);
  if (wp) return { latlng: wp.pos, kind: 'point' };
  const hit = findTrackNearPoint(latlng, RULER_SNAP_PX);
  if (hit && hit.track && Number.isInteger(hit.segmentIndex)) {
    // Read from a long track's store: the snap makes no point objects of it.
    const a = trackPointAt(hit.track, hit.segmentIndex);
    const b = trackPointAt(hit.track, hit.segmentIndex + 1);
    if (a && b) {
      // At zoom 22 the foot lies on the line at every zoom the map shows.
      const f = projectOnSegment(m.project(latlng, 22), m.project(a, 22), m.project(b, 22));
      const on = m.unproject(L.point(f.x, f.y), 22);
      return { latlng: { lat: on.lat, lng: on.lng }, kind: 'track' };
    }
  }
  return { latlng: ll, kind: null };
}

// --- layers ---------------------------------------------------------------------

function addLayer(layer) {
  const m = objMap();
  if (m) layer.addTo(m);
  return layer;
}

export function addRulerPoint(pos, opts) {
  const o = opts || {};
  if (!L) return;
  const p = { lat: pos.lat, lng: pos.lng };
  rulerPoints.push(p);
  rulerMarkers.push(
    addLayer(
      L.circleMarker([p.lat, p.lng], {
        radius: 5,
        color: RULER_COLOR,
        weight: 2,
        fillColor: RULER_COLOR,
        fillOpacity: 0.9,
        interactive: false,
      })
    )
  );
  if (rulerPoints.length >= 2) {
    const a = rulerPoints[rulerPoints.length - 2];
    const leg = legOf(a, p);
    rulerTotalDist += leg.dist;
    rulerLines.push(
      addLayer(
        L.polyline(
          [
            [a.lat, a.lng],
            [p.lat, p.lng],
          ],
          {
            color: RULER_COLOR,
            weight: 2,
            dashArray: '6 4',
            opacity: 0.8,
            interactive: false,
          }
        )
      )
    );
    rulerMarkers.push(
      addLayer(
        L.marker([leg.mid.lat, leg.mid.lng], {
          icon: L.divIcon({ className: 'ruler-label', html: escapeHtml(legLabel(leg)), iconSize: null }),
          interactive: false,
          keyboard: false,
        })
      )
    );
  }
  updateRulerPanel();
  if (!o.silent) showToast(addToast(rulerTotalDist, rulerPoints.length, o.kind));
  if (lastMove) updateRulerPreview(lastMove.latlng, lastMove.free);
}

function clearPreview() {
  const m = objMap();
  for (const k of ['line', 'tip', 'snap']) {
    if (preview[k] && m) m.removeLayer(preview[k]);
    preview[k] = null;
  }
}

export function clearRulerPreview() {
  clearPreview();
}

export function clearRuler() {
  const m = objMap();
  for (const l of [...rulerLines, ...rulerMarkers]) if (m) m.removeLayer(l);
  rulerLines.length = 0;
  rulerMarkers.length = 0;
  rulerPoints.length = 0;
  rulerTotalDist = 0;
  clearPreview();
  updateRulerPanel();
}

function rebuild(points) {
  clearRuler();
  for (const p of points) addRulerPoint(p, { silent: true });
}

export function undoRulerPoint() {
  const keep = rulerPoints.slice(0, -1);
  rebuild(keep);
  showToast(keep.length ? 'Убрана последняя точка линейки' : 'Линейка очищена');
}

// --- the preview ------------------------------------------------------------------

export function updateRulerPreview(latlng, free) {
  const m = objMap();
  if (!m || !L || currentMode !== 'ruler' || hidden()) {
    clearPreview();
    return;
  }
  const s = snapRulerLatLng(latlng, free);
  const at = [s.latlng.lat, s.latlng.lng];
  if (s.kind) {
    if (!preview.snap)
      preview.snap = L.circleMarker(at, {
        radius: 8,
        color: RULER_COLOR,
        weight: 2,
        fill: false,
        interactive: false,
      }).addTo(m);
    else preview.snap.setLatLng(at);
  } else if (preview.snap) {
    m.removeLayer(preview.snap);
    preview.snap = null;
  }
  if (!rulerPoints.length) {
    for (const k of ['line', 'tip'])
      if (preview[k]) {
        m.removeLayer(preview[k]);
        preview[k] = null;
      }
    return;
  }
  const last = rulerPoints[rulerPoints.length - 1];
  const lls = [[last.lat, last.lng], at];
  if (!preview.line) {
    preview.line = L.polyline(lls, {
      color: RULER_COLOR,
      weight: 2,
      dashArray: '2 5',
      opacity: 0.7,
      interactive: false,
    }).addTo(m);
  } else preview.line.setLatLngs(lls);
  const text = previewText(rulerPoints, s.latlng, s.kind);
  if (!preview.tip) {
    preview.tip = L.tooltip({
      permanent: true,
      direction: 'right',
      offset: [14, 0],
      className: 'ruler-tip',
      interactive: false,
    });
    preview.tip.setLatLng(at).setContent(escapeHtml(text)).addTo(m);
  } else preview.tip.setLatLng(at).setContent(escapeHtml(text));
}

function overRulerUi(target) {
  return !!(target && target.closest && target.closest(IGNORE));
}

function onMove(e) {
  const m = objMap();
  if (!m || currentMode !== 'ruler') return;
  if (overRulerUi(e.target)) {
    clearPreview();
    return;
  }
  lastMove = { latlng: m.mouseEventToLatLng(e), free: !!e.altKey };
  if (framePending) return;
  framePending = true;
  const raf = window.requestAnimationFrame || ((fn) => window.setTimeout(fn, 16));
  raf(() => {
    framePending = false;
    if (lastMove) updateRulerPreview(lastMove.latlng, lastMove.free);
  });
}

function onLeave() {
  lastMove = null;
  clearPreview();
}

// --- clicks ------------------------------------------------------------------------

function onPress(e) {
  if (e.button === 0) pressAt = { x: e.clientX, y: e.clientY };
}

function onClickCapture(e) {
  if (currentMode !== 'ruler' || e.button !== 0) return;
  const routing = feature('roadRouting');
  if (trackJoinPick() || (routing && routing.draft && routing.draft.pick)) return;
  if (pressAt && Math.hypot(e.clientX - pressAt.x, e.clientY - pressAt.y) > 5) return;
  if (overRulerUi(e.target)) return;
  const m = objMap();
  if (!m) return;
  e.preventDefault();
  e.stopPropagation();
  closeCtxMenu();
  const s = snapRulerLatLng(m.mouseEventToLatLng(e), !!e.altKey);
  addRulerPoint(s.latlng, { kind: s.kind });
}

export function startRulerFrom(pos) {
  if (focusActiveGeometrySession()) return false;
  clearRuler();
  setMode('ruler');
  if (currentMode !== 'ruler') return false;
  const s = snapRulerLatLng(pos, false);
  addRulerPoint(s.latlng, { kind: s.kind });
  return true;
}

// --- to a track ----------------------------------------------------------------------

function nextTrackId() {
  let next = Number(objectValue('trackIdCounter')) || 1;
  for (const t of tracks) if (Number.isInteger(t.id) && t.id >= next) next = t.id + 1;
  return next;
}

export function saveRulerAsTrack() {
  if (rulerPoints.length < 2) {
    showToast('Нужно минимум 2 точки линейки');
    return null;
  }
  const id = nextTrackId();
  const name = rulerTrackName(id);
  const now = new window.Date().toISOString();
  const pts = rulerPoints.map((p) => ({ lat: p.lat, lng: p.lng }));
  const meters = totalOf(pts);
  const t = createTrackFromPoints(pts, name, {
    id,
    color: RULER_COLOR,
    width: 3,
    pointSize: 3,
    source: 'ruler',
    createdAt: now,
    updatedAt: now,
    pointsData: pts.map(() => ({})),
  });
  if (!t) return null;
  selectTrackById(t.id);
  clearRuler();
  setMode('hand', { quiet: true });
  openModal('modal-tracks');
  showToast(rulerTrackToast(t.name, meters));
  return t;
}

// --- the panel -------------------------------------------------------------------------

function panel() {
  let p = document.getElementById('ruler-panel');
  const d = document;
  if (p || !d || !d.body) return p;
  p = d.createElement('div');
  p.id = 'ruler-panel';
  p.hidden = true;
  p.innerHTML =
    '<span class="ruler-panel-icon">📐</span><b class="ruler-panel-total"></b><span class="ruler-panel-count"></span>' +
    '<button type="button" class="btn-secondary btn-sm" data-ruler="track">В трек</button>' +
    '<button type="button" class="row-act" data-ruler="undo" title="Отменить последнюю точку" aria-label="Отменить последнюю точку">' +
    ovIcon('undo', '↶') +
    '</button>' +
    '<button type="button" class="btn-secondary btn-sm" data-ruler="clear" title="Очистить линейку">Очистить</button>' +
    '<button type="button" class="row-act" data-ruler="close" title="Закрыть линейку" aria-label="Закрыть линейку">' +
    ovIcon('close', '✕') +
    '</button>';
  p.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('[data-ruler]') : null;
    if (!b) return;
    const what = b.getAttribute('data-ruler');
    if (what === 'track') saveRulerAsTrack();
    else if (what === 'undo') undoRulerPoint();
    else if (what === 'clear') clearRuler();
    else if (what === 'close') setMode('hand');
  });
  d.body.appendChild(p);
  return p;
}

export function updateRulerPanel() {
  const p = panel();
  if (!p) return;
  p.hidden = !(currentMode === 'ruler' || rulerPoints.length > 0);
  p.querySelector('.ruler-panel-total').textContent = formatRulerDistance(rulerTotalDist) || formatRulerDistance(0);
  p.querySelector('.ruler-panel-count').textContent = formatPointCount(rulerPoints.length);
  p.querySelector('[data-ruler="track"]').disabled = rulerPoints.length < 2;
}

export function installRuler() {
  const m = objMap();
  if (!m || m._ovdRuler) return;
  m._ovdRuler = true;
  const c = m.getContainer();
  c.addEventListener('mousedown', onPress, true);
  c.addEventListener('click', onClickCapture, true);
  c.addEventListener('mousemove', onMove);
  c.addEventListener('mouseleave', onLeave);
  updateRulerPanel();
}
