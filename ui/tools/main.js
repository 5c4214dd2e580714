// Starts the context menus with the external-map links, the track player,
// the ruler and the work-object tools; publishes the names the classic
// scripts, the 3-D view and the tests look up, and registers the features.

import { registerFeature } from '../shell/features.js';
import { registerActions } from '../shell/services.js';
import * as maps from './external-maps.js';
import * as menus from './context-menus.js';
import * as player from './player.js';
import { playerArrowSvg, playerBearingAt } from './player-model.js';
import * as ruler from './ruler.js';
import { formatPointCount, formatRulerDistance } from './ruler-model.js';
import * as work from './work-objects.js';

// Publishes a value under a global name for the classic scripts, the 3-D
// view and the tests (a getter, so that it stays current).
function publish(name, getter) {
  Object.defineProperty(window, name, { get: getter, configurable: true, enumerable: false });
}

function publishFunctions(obj) {
  for (const [k, v] of Object.entries(obj)) window[k] = v;
}

publishFunctions({
  buildWaypointExternalMapUrl: maps.buildWaypointExternalMapUrl,
  openMapViewerUrl: maps.openMapViewerUrl,
  openWaypointMarkerMap: maps.openWaypointMarkerMap,
  openWaypointMapByIndex: maps.openWaypointMapByIndex,
  openMapAtLatLng: maps.openMapAtLatLng,
  openWaypointExternalMap: maps.openWaypointExternalMap,

  showCtxMenu: menus.showCtxMenu,
  showCtxMenuTable: menus.showCtxMenuTable,
  showMapCtxMenuAt: menus.showMapCtxMenuAt,
  closeCtxMenu: menus.closeCtxMenu,
  ctxAction: menus.ctxAction,
  ctxMapAction: menus.ctxMapAction,

  playSelectedTracks: player.playSelectedTracks,
  pauseTrackPlayer: player.pauseTrackPlayer,
  resumeTrackPlayers: player.resumeTrackPlayers,
  stopTrackPlayer: player.stopTrackPlayer,
  onTrackSpeedChange: player.onTrackSpeedChange,
  onPlayerCursorChange: player.onPlayerCursorChange,
  stopTrackPlayerForTrack: player.stopTrackPlayerForTrack,
  advancePlayer: player.advancePlayer,
  syncTrackPlayerPicks: player.syncTrackPlayerPicks,
  initPlayerCursorControls: player.initPlayerCursorControls,
  updatePlayerButtons: player.updatePlayerButtons,
  setPlayerCursorBearing: player.setPlayerCursorBearing,
  playerBearingAt,
  playerArrowSvg,

  startRulerFrom: ruler.startRulerFrom,
  clearRuler: ruler.clearRuler,
  updateRulerPanel: ruler.updateRulerPanel,
  snapRulerLatLng: ruler.snapRulerLatLng,
  saveRulerAsTrack: ruler.saveRulerAsTrack,
  formatRulerDistance,
  formatPointCount,

  hideAllWorkObjects: work.hideAllWorkObjects,
  showAllWorkObjects: work.showAllWorkObjects,
  toggleAllWorkObjectsVisible: work.toggleAllWorkObjectsVisible,
  ensureWorkObjectsVisibleForEditing: work.ensureWorkObjectsVisibleForEditing,
  resetWorkObjectsVisibilityState: work.resetWorkObjectsVisibilityState,
  getTemporaryMapObjectSummary: work.getTemporaryMapObjectSummary,
  clearTemporaryMapObjects: work.clearTemporaryMapObjects,
  removeWaypointList: work.removeWaypointList,
  showClearConfirm: work.showClearConfirm,
  clearDataCategoryConfirmed: work.clearDataCategoryConfirmed,
  clearSelectedDataConfirmed: work.clearSelectedDataConfirmed,
  setClearDataSelection: work.setClearDataSelection,
  refreshClearDataModal: work.refreshClearDataModal,
  workObjectsHidden: work.workObjectsHidden,
});
publishFunctions({ ovdPlayer3d: player.ovdPlayer3d });
publish('ctxTarget', () => menus.menuState.target);
publish('ctxLatLng', () => menus.menuState.latlng);
publish('ctxHandledByMarker', () => menus.menuState.handledByMarker);
publish('mapViewerOpen', () => maps.viewerState.open);
publish('trackPlayers', () => player.trackPlayers);
publish('rulerPoints', () => ruler.rulerPoints);
publish('rulerTotalDist', () => ruler.rulerTotal());
publish('workObjectsVisibilitySnapshot', () => work.visibility.snapshot);

// The controls of the work-objects toggle, the clearing window and the waypoints' external maps.
registerActions({
  toggleAllWorkObjectsVisible: work.toggleAllWorkObjectsVisible,
  showClearConfirm: work.showClearConfirm,
  openWaypointExternalMap: maps.openWaypointExternalMap,
});
registerFeature('mapViewer', {
  open: maps.openMapViewerUrl,
  link: maps.buildWaypointExternalMapUrl,
  openWaypoint: maps.openWaypointMapByIndex,
  openAt: maps.openMapAtLatLng,
});
registerFeature('trackPlayer', {
  play: player.playSelectedTracks,
  syncPicks: player.syncTrackPlayerPicks,
  stop: player.stopTrackPlayer,
  stopForTrack: player.stopTrackPlayerForTrack,
  feed: player.ovdPlayer3d,
});
registerFeature('contextMenu', {
  target: () => menus.menuState.target,
  action: menus.ctxAction,
  close: menus.closeCtxMenu,
  show: menus.showCtxMenu,
  showTable: menus.showCtxMenuTable,
  showMapAt: menus.showMapCtxMenuAt,
});
registerFeature('ruler', {
  startFrom: ruler.startRulerFrom,
  clear: ruler.clearRuler,
  updatePanel: ruler.updateRulerPanel,
});
registerFeature('workObjects', {
  hidden: work.workObjectsHidden,
  showForEditing: work.ensureWorkObjectsVisibleForEditing,
  hide: work.hideAllWorkObjects,
  show: work.showAllWorkObjects,
  clear: work.showClearConfirm,
  resetVisibility: work.resetWorkObjectsVisibilityState,
  clearTemporary: work.clearTemporaryMapObjects,
});

function start() {
  menus.installContextMenus();
  player.installPlayer();
  ruler.installRuler();
  work.installWorkObjects();
  document.addEventListener('keydown', maps.onEscapeKey);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();
