/* Keyboard shortcuts of the main window, the Esc cascade and the help card.
   Letter keys are matched by the Latin letter they produce; where the layout
   gives a letter of another script (Russian), by the physical key, so the
   shortcuts act the same under both layouts. Keys typed into text fields
   stay with the fields, except Esc. */

import { showSaveGPXDialog } from '../files/files.js';
import { requestHandMode, setMode, toggleLock, toggleMode } from '../objects/modes.js';
import { cancelRouteDraw, currentRouteDraw, routes, startNewRoute } from '../objects/routes.js';
import { cancelTrackJoinPick, trackJoinPick } from '../objects/track-points.js';
import { storeBounds, trackStoreOf } from '../objects/track-store.js';
import { cancelTrackDraw, currentTrackDraw, startNewTrack, tracks } from '../objects/tracks.js';
import { undoLastAction } from '../objects/undo.js';
import { waypoints } from '../objects/waypoints.js';
import { startAreaSelect } from '../raster/offline-download.js';
import { dialogCancel, dialogOk } from '../shell/dialogs.js';
import { ACTION_FAILED, escapeHtml, runUserAction, showToast } from '../shell/services.js';
import { closeToolbarMore } from './toolbar.js';
import { closeAllModals, openModal } from '../shell/windows.js';
import { fitToLatLngs } from '../raster/map-view.js';
import { callFeature, feature } from '../shell/features.js';

// What the keys act on, in one table: a test of the keys stands in for the
// modes and the objects here.
const defaultActions = {
  toggleMode,
  setMode,
  requestHandMode,
  toggleLock,
  startNewTrack,
  startNewRoute,
  startAreaSelect,
  undoLastAction,
  showSaveGPXDialog,
  cancelTrackJoinPick,
  cancelTrackDraw,
  cancelRouteDraw,
  trackJoinPick,
  currentTrackDraw,
  currentRouteDraw: () => currentRouteDraw(),
  waypoints: () => waypoints,
  tracks: () => tracks,
  routes: () => routes,
};
let actions = defaultActions;

// Tests only: replaces some of the actions; returns the table it replaced.
export function setKeyActions(replacements) {
  const previous = actions;
  actions = Object.assign({}, defaultActions, replacements || {});
  return previous;
}

function ovdIsTextField(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// Action of a key outside text fields, or null. Space, H, Delete and Esc
// test no modifier; the letters only Ctrl; Ctrl+Z and Ctrl+S need Ctrl.
export function ovdShortcutAction(e) {
  const key = String(e.key || '');
  if (key === 'Escape' || key === 'Esc') return 'escape';
  if (key === ' ' || key === 'Spacebar') return 'hand';
  if (key === 'Delete') return 'delete';
  let letter = /^[a-z]$/i.test(key) ? key.toLowerCase() : '';
  const physical = /^Key([A-Z])$/.exec(String(e.code || ''));
  if (!letter && physical && /^\p{L}$/u.test(key)) letter = physical[1].toLowerCase();
  if (e.ctrlKey) {
    if (letter === 'z') return 'undo';
    if (letter === 's') return 'save';
    return letter === 'h' ? 'hand' : null;
  }
  const letters = {
    h: 'hand',
    w: 'waypoint',
    t: 'track',
    r: 'route',
    m: 'ruler',
    d: 'area',
    l: 'layers',
    k: 'lock',
    f: 'fit',
  };
  return letters[letter] || null;
}

// Which step of the Esc cascade applies to the page's state.
export function ovdEscStep(state) {
  if (state.trackJoinPick) return 'trackJoin';
  if (state.routePickMode) return 'routePick';
  if (state.currentTrackDraw) return 'trackDraw';
  if (state.currentRouteDraw) return 'routeDraw';
  return 'reset';
}

function ovdEscState() {
  return {
    trackJoinPick: actions.trackJoinPick(),
    routePickMode: (() => {
      const routing = feature('roadRouting');
      return routing && routing.draft ? routing.draft.pick : null;
    })(),
    currentTrackDraw: actions.currentTrackDraw(),
    currentRouteDraw: actions.currentRouteDraw(),
  };
}

function ovdEscapeCascade() {
  closeToolbarMore();
  switch (ovdEscStep(ovdEscState())) {
    case 'trackJoin':
      actions.cancelTrackJoinPick(true);
      break;
    case 'routePick':
      callFeature('roadRouting', 'cancelRoutePick', true);
      break;
    case 'trackDraw':
      actions.cancelTrackDraw();
      break;
    case 'routeDraw':
      actions.cancelRouteDraw();
      break;
    default:
      dialogCancel();
      closeAllModals();
      actions.setMode('hand');
  }
}

// The positions the F key fits: every waypoint, every point of a visible
// track and of every route that is not hidden.
export function ovdFitPoints(waypointList, trackList, routeList) {
  const pts = [];
  for (const m of waypointList || []) {
    const ll = m && typeof m.getLatLng === 'function' ? m.getLatLng() : null;
    if (ll) pts.push(ll);
  }
  for (const t of trackList || []) {
    if (!t || !t.visible) continue;
    // A long track's box is enough for the fit: its corners, not its points.
    const store = trackStoreOf(t);
    const box = store && storeBounds(store);
    if (box) pts.push({ lat: box[0], lng: box[1] }, { lat: box[2], lng: box[3] });
    else if (!store && Array.isArray(t.points)) for (const p of t.points) pts.push(p);
  }
  for (const r of routeList || []) {
    if (r && r.visible !== false && Array.isArray(r.points)) pts.push(...r.points);
  }
  return pts;
}

function ovdFitToObjects() {
  const list = (getter) => getter() || [];
  const pts = ovdFitPoints(list(actions.waypoints), list(actions.tracks), list(actions.routes));
  if (!pts.length) {
    showToast('Нет объектов на карте');
    return;
  }
  fitToLatLngs(pts);
}

// Delete acts only on a context target that is still a waypoint of the
// list: one deleted before is neither deleted nor recorded for undo again.
function ovdContextTargetAlive() {
  // The context menu is a later feature: { target(), action(name) }.
  const target = callFeature('contextMenu', 'target');
  if (!target) return false;
  const list = actions.waypoints();
  return Array.isArray(list) && list.indexOf(target) >= 0;
}

function ovdSpaceOnControl(target) {
  let el = target;
  while (el && el.nodeType !== 1) el = el.parentNode;
  if (!el || !el.closest) return false;
  const control = el.closest('button, [role="button"], [role="menuitem"]');
  if (!control || control.tagName === 'A') return false;
  try {
    return el.matches(':focus-visible');
    // eslint-disable-next-line page/no-silent-catch -- an engine that does not know :focus-visible refuses the selector
  } catch (e) {
    return false;
  }
}

function ovdMainKeydown(e) {
  const target = e.target;
  const help = document.getElementById('shortcuts-overlay');
  if (help && (e.key === 'Escape' || e.key === 'Esc')) {
    help.remove();
    return;
  }
  if (ovdIsTextField(target)) {
    if (e.key === 'Escape' || e.key === 'Esc') {
      if (typeof target.blur === 'function') target.blur();
      dialogCancel();
      closeAllModals();
    }
    return;
  }
  const action = ovdShortcutAction(e);
  if (!action) return;
  if (action === 'hand' && (e.key === ' ' || e.key === 'Spacebar') && ovdSpaceOnControl(target)) return;
  switch (action) {
    case 'escape':
      ovdEscapeCascade();
      break;
    case 'hand':
      e.preventDefault();
      actions.requestHandMode();
      break;
    case 'waypoint':
      actions.toggleMode('waypoint');
      break;
    case 'track':
      actions.startNewTrack();
      break;
    case 'route':
      actions.startNewRoute();
      break;
    case 'ruler':
      actions.toggleMode('ruler');
      break;
    case 'area':
      actions.startAreaSelect();
      break;
    case 'layers':
      openModal('modal-layers');
      break;
    case 'lock':
      actions.toggleLock();
      break;
    case 'fit':
      ovdFitToObjects();
      break;
    case 'delete':
      if (ovdContextTargetAlive()) callFeature('contextMenu', 'action', 'delete');
      break;
    case 'undo':
      e.preventDefault();
      actions.undoLastAction();
      break;
    case 'save':
      e.preventDefault();
      actions.showSaveGPXDialog();
      break;
    default:
      break;
  }
}

const OVD_SHORTCUT_HELP_ROWS = [
  ['H / Пробел', 'Обзор (двигать карту)'],
  ['W', 'Добавить точку'],
  ['T', 'Новый трек'],
  ['R', 'Новый маршрут'],
  ['M', 'Линейка'],
  ['D', 'Выделить область (скачивание)'],
  ['L', 'Слои и карты'],
  ['K', 'Блокировка объектов'],
  ['F', 'Вписать все объекты'],
  ['Delete', 'Удалить выбранный объект'],
  ['Ctrl+Z', 'Отменить'],
  ['Ctrl+S', 'Сохранить GPX'],
  ['ESC', 'Отмена / закрыть'],
  ['?', 'Эта справка'],
];

function showShortcutsHelp() {
  if (document.getElementById('shortcuts-overlay')) return;
  const overlay = document.createElement('div');
  overlay.id = 'shortcuts-overlay';
  const rows = OVD_SHORTCUT_HELP_ROWS.map(
    ([k, d]) =>
      '<div class="shortcut-row"><kbd class="shortcut-key">' +
      escapeHtml(k) +
      '</kbd>' +
      '<span class="shortcut-desc">' +
      escapeHtml(d) +
      '</span></div>'
  ).join('');
  overlay.innerHTML =
    '<div class="shortcuts-card" role="dialog" aria-label="Горячие клавиши">' +
    '<div class="shortcuts-title">Горячие клавиши</div>' +
    rows +
    '<div class="shortcuts-foot"><button type="button" class="btn-secondary btn-sm" data-close>Закрыть</button></div></div>';
  overlay.addEventListener('click', (e) => {
    const card = overlay.querySelector('.shortcuts-card');
    const closeBtn = e.target && e.target.closest ? e.target.closest('[data-close]') : null;
    if (closeBtn || !card.contains(e.target)) overlay.remove();
  });
  document.body.appendChild(overlay);
}

function ovdHelpKeydown(e) {
  if (e.key !== '?' || ovdIsTextField(e.target)) return;
  e.preventDefault();
  showShortcutsHelp();
}

export function initKeys() {
  document.addEventListener('keydown', (e) => runUserAction(ACTION_FAILED, ovdMainKeydown, e));
}

// Bindings that stand after the subsystems' own: Enter in the dialog's field
// confirms it, the version shown is asked of the native side once the
// document is parsed, and "?" outside text fields opens the shortcut help.
export function bindDialogKeysAndHelp() {
  const input = document.getElementById('modal-dialog-input');
  if (input) {
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        dialogOk();
      }
    });
  }

  document.addEventListener('keydown', ovdHelpKeydown);
}
