// The tracks window: the list, the selected track's properties with live
// preview and revert, and the two track-point settings shared with the
// settings window. Track names reach the markup escaped; rows are found by
// their data-id.

import { POINTS, countOf } from '../shell/ru-format.js';
import { objCloseModal, objEl, objIcon, objSetting, objectsLocked, setField } from './editing.js';
import { TRACK_MARKER_DETAIL_ZOOM, TRACK_MARKER_FULL_RENDER_LIMIT, clampEditPointSize } from './track-points-model.js';
import { refreshAllTrackMarkers, syncTrackMarkers, trackMarkersLoad, trackMarkersOnlyInView } from './track-points.js';
import { clampTrackPointSize, clampTrackWidth, objSafeColor, trackLen } from './tracks-model.js';
import {
  applyTrackStyle,
  attachTracksWindow,
  closeTrackPointHoverTooltip,
  deleteTrackById,
  deleteTrackObject,
  focusTrackOnMap,
  getTrackEditPointSize,
  getTrackPointPopupMode,
  isTrackInSession,
  onTrackBuildStyleInput,
  renameTrack,
  setTrackPropsPreview,
  toggleTrackVisible,
  touchTrack,
  trackById,
  trackIsListed,
  trackPropsPreview,
  tracks,
} from './tracks.js';
import { objectValue, setObjectValue, subscribeObjects } from './object-store.js';
import { trackPointCount } from './track-store.js';
import { isHexColor6, syncedTitle } from './waypoints-model.js';
import { escapeHtml, publish, registerActions, showToast } from '../shell/services.js';
import { callFeature, hasFeature } from '../shell/features.js';
import { onModalClose, onModalOpen } from '../shell/windows.js';

function trackMarkerNote(t, load) {
  if (trackMarkersOnlyInView(t, load)) {
    return (
      ' · <span class="trk-note" title="У большого трека точки показываются с z' +
      TRACK_MARKER_DETAIL_ZOOM +
      ' только в текущем экране">точки по экрану</span>'
    );
  }
  if (trackPointCount(t) > TRACK_MARKER_FULL_RENDER_LIMIT && Number(t.pointSize) > 0) {
    return (
      ' · <span class="trk-note" title="Точки появятся с z' +
      TRACK_MARKER_DETAIL_ZOOM +
      '">точки с z' +
      TRACK_MARKER_DETAIL_ZOOM +
      '</span>'
    );
  }
  return '';
}

// `load`: as trackMarkersOnlyInView takes it (the list asks it once for all rows).
export function trackRowHtml(t, load) {
  const color = objSafeColor(t.color, '#4adf7a');
  const sel = t.id === objectValue('selectedTrackId');
  const cloud = t.syncedAt ? ' <span class="trk-sync" title="' + escapeHtml(syncedTitle(t)) + '">☁</span>' : '';
  const source = t.source && t.source !== 'desktop' ? ' · ' + escapeHtml(t.source) : '';
  const building = isTrackInSession(t) ? ' · <span class="trk-tag">строится</span>' : '';
  const eye = t.visible === false ? objIcon('eye-off', '○') : objIcon('eye', '◉');
  return (
    '<div class="trk-row' +
    (sel ? ' selected' : '') +
    '" data-id="' +
    t.id +
    '">' +
    '<input type="checkbox" class="trk-player-pick" data-feature="trackPlayer"' +
    (hasFeature('trackPlayer') ? '' : ' hidden') +
    ' data-id="' +
    t.id +
    '" title="Выбрать для плеера" style="accent-color:' +
    escapeHtml(color) +
    '">' +
    '<span class="trk-swatch" style="background:' +
    escapeHtml(color) +
    '"></span>' +
    '<div class="trk-main"><input type="text" class="trk-name inline-rename" data-id="' +
    t.id +
    '" value="' +
    escapeHtml(t.name) +
    '">' +
    cloud +
    '<div class="trk-info">' +
    countOf(trackPointCount(t), POINTS) +
    ' · ' +
    trackLen(t).toFixed(1) +
    ' км' +
    source +
    building +
    trackMarkerNote(t, load) +
    '</div></div>' +
    '<button type="button" class="trk-btn trk-eye" data-id="' +
    t.id +
    '" title="Показать/скрыть">' +
    eye +
    '</button>' +
    '<button type="button" class="trk-btn trk-del" data-id="' +
    t.id +
    '" title="Удалить">' +
    objIcon('delete', '✕') +
    '</button></div>'
  );
}

export function updateTrackList() {
  const host = objEl('track-list');
  if (!host) return;
  const selected = objectValue('selectedTrackId');
  if (selected !== null && !trackById(selected)) setObjectValue('selectedTrackId', null);
  const load = tracks.length ? trackMarkersLoad() : 0;
  host.innerHTML = tracks.length
    ? tracks.map((t) => trackRowHtml(t, load)).join('')
    : '<div class="trk-empty">Треков нет. Нажмите «+ Новый трек»</div>';
  callFeature('trackPlayer', 'syncPicks');
}

export function hideTrackProps() {
  const box = objEl('track-props-block');
  if (box) box.hidden = true;
}

function fillTrackProps(t) {
  const box = objEl('track-props-block');
  if (!box) return;
  box.hidden = false;
  setField('trk-prop-name', t.name);
  setField('trk-prop-color', isHexColor6(t.color) ? t.color : '#4adf7a');
  setField('trk-prop-width', String(clampTrackWidth(t.width, 3)));
  setField('trk-prop-size', String(clampTrackPointSize(t.pointSize, 3)));
  updateTrackPropLabels();
}

function updateTrackPropLabels() {
  const w = objEl('trk-prop-width-val');
  if (w) w.textContent = clampTrackWidth(objSetting('trk-prop-width'), 3) + 'px';
  const s = objEl('trk-prop-size-val');
  if (s) {
    const n = clampTrackPointSize(objSetting('trk-prop-size'), 3);
    s.textContent = n === 0 ? 'скрыты' : n + 'px';
  }
}

export function selectTrackById(id) {
  const t = trackById(Number(id));
  const changed = objectValue('selectedTrackId') !== (t ? t.id : null);
  const pv = trackPropsPreview();
  if (pv && pv.track !== t) revertTrackPropsPreview();
  setObjectValue('selectedTrackId', t ? t.id : null);
  if (t) fillTrackProps(t);
  else hideTrackProps();
  updateTrackList();
  if (t && callFeature('trackAnalysis', 'isOpen')) {
    try {
      callFeature('trackAnalysis', 'onSelect', t);
    } catch (e) {
      console.warn('trackAnalysis.onSelect failed:', e);
    }
  }
  if (changed && !objectsLocked) refreshAllTrackMarkers();
  return t;
}

function onTrackPropsInput() {
  const t = trackById(objectValue('selectedTrackId'));
  if (!t) return;
  const color = objSetting('trk-prop-color');
  setTrackPropsPreview({
    track: t,
    color: isHexColor6(color) ? color : t.color,
    width: clampTrackWidth(objSetting('trk-prop-width'), t.width),
    pointSize: clampTrackPointSize(objSetting('trk-prop-size'), t.pointSize),
  });
  updateTrackPropLabels();
  applyTrackStyle(t);
  syncTrackMarkers(t);
}

export function revertTrackPropsPreview() {
  const pv = trackPropsPreview();
  if (!pv) return;
  setTrackPropsPreview(null);
  if (trackIsListed(pv.track)) {
    applyTrackStyle(pv.track);
    syncTrackMarkers(pv.track);
    if (pv.track.id === objectValue('selectedTrackId')) fillTrackProps(pv.track);
  }
}

function saveTrackProps() {
  const t = trackById(objectValue('selectedTrackId'));
  if (!t) return;
  const name = objSetting('trk-prop-name');
  if (name) t.name = name;
  const color = objSetting('trk-prop-color');
  if (isHexColor6(color)) t.color = color;
  t.width = clampTrackWidth(objSetting('trk-prop-width'), t.width);
  t.pointSize = clampTrackPointSize(objSetting('trk-prop-size'), t.pointSize);
  setTrackPropsPreview(null);
  applyTrackStyle(t);
  syncTrackMarkers(t);
  touchTrack(t);
  showToast('✓ Свойства трека сохранены');
}

function deleteSelectedTrack() {
  deleteTrackObject(trackById(objectValue('selectedTrackId')), false);
}

function openSelectedTrackAnalysis() {
  const t = trackById(objectValue('selectedTrackId'));
  if (!t) return;
  objCloseModal('modal-tracks');
  callFeature('trackAnalysis', 'open', t);
}

// --- track point settings ---------------------------------------------------------

export function syncTrackPointControls() {
  const mode = getTrackPointPopupMode();
  const size = getTrackEditPointSize();
  for (const id of ['setting-track-point-popup', 'tracks-point-popup']) {
    const el = objEl(id);
    if (el) el.value = mode;
  }
  for (const id of ['setting-track-edit-point-size', 'tracks-edit-point-size']) {
    const el = objEl(id);
    if (el) el.value = String(size);
  }
  for (const id of ['trk-edit-point-size-val', 'tracks-edit-point-size-val']) {
    const el = objEl(id);
    if (el) el.textContent = size + 'px';
  }
}

function setTrackPointSetting(kind, value) {
  if (kind === 'popup') {
    const el = objEl('setting-track-point-popup');
    if (el) el.value = value === 'hover' ? 'hover' : 'click';
    closeTrackPointHoverTooltip();
  } else {
    const el = objEl('setting-track-edit-point-size');
    if (el) el.value = String(clampEditPointSize(value));
    refreshAllTrackMarkers();
  }
  syncTrackPointControls();
  callFeature('session', 'saveState');
}

function bindTrackWindow() {
  const host = objEl('track-list');
  if (host && !host._ovdBound) {
    host._ovdBound = true;
    host.addEventListener('click', (e) => {
      const t = e.target;
      const eye = t.closest('.trk-eye');
      if (eye) {
        e.stopPropagation();
        toggleTrackVisible(eye.dataset.id);
        return;
      }
      const del = t.closest('.trk-del');
      if (del) {
        e.stopPropagation();
        deleteTrackById(del.dataset.id);
        return;
      }
      if (t.closest('.trk-name') || t.closest('.trk-player-pick')) return;
      const row = t.closest('.trk-row');
      if (row) focusTrackOnMap(selectTrackById(row.dataset.id));
    });
    host.addEventListener('change', (e) => {
      const name = e.target.closest('.trk-name');
      if (name) renameTrack(name.dataset.id, name.value);
    });
    host.addEventListener('keydown', (e) => {
      const name = e.target.closest('.trk-name');
      if (name && e.key === 'Enter') name.blur();
    });
  }
  for (const id of ['trk-prop-color', 'trk-prop-width', 'trk-prop-size']) {
    const el = objEl(id);
    if (el && !el._ovdBound) {
      el._ovdBound = true;
      el.addEventListener('input', onTrackPropsInput);
    }
  }
  for (const id of ['track-build-color', 'track-build-width']) {
    const el = objEl(id);
    if (el && !el._ovdBound) {
      el._ovdBound = true;
      el.addEventListener('input', onTrackBuildStyleInput);
    }
  }
  const popup = objEl('tracks-point-popup');
  if (popup && !popup._ovdBound) {
    popup._ovdBound = true;
    popup.addEventListener('change', () => setTrackPointSetting('popup', popup.value));
  }
  const size = objEl('tracks-edit-point-size');
  if (size && !size._ovdBound) {
    size._ovdBound = true;
    size.addEventListener('input', () => setTrackPointSetting('size', size.value));
  }
  updateTrackList();
}

export function initTracksWindow() {
  onModalOpen('modal-tracks', () => syncTrackPointControls());
  onModalClose('modal-tracks', () => revertTrackPropsPreview());
  publish({ selectTrackById, updateTrackList });
  registerActions({ deleteSelectedTrack, openSelectedTrackAnalysis, saveTrackProps });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindTrackWindow);
  else bindTrackWindow();
}

// What the tracks and their point editor do on the window's part: select a
// track, hide the properties of one that went.
attachTracksWindow({ hideTrackProps, selectTrackById });

// The list follows the tracks, the selected one and the one being drawn.
subscribeObjects('tracks', () => updateTrackList());
