'use strict';
// The page as the browser runs it (real ES modules inside happy-dom): the
// start-up runs through, and the only names it leaves on the window are the
// ones the page publishes for code outside its modules (the native side, the
// analysis modules, the end-to-end tests). Every other name is shared
// through import and export.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// The page's published names: the page API that other code calls, and the
// state it reads. A new name here is a new contract with code outside the
// page's modules.
const PUBLISHED = [
  'API_BASE', 'OVD_CHART_ANNOTATION_URL', 'OVD_CHART_JS_URL', 'OvGpxFormat', 'OvWaypointCanvas', 'TRACK_GRAB_RADIUS_PX', 'TileCache',
  '_dlHull', '_dlPicking', '_dlPolygon', 'activeSetId', 'addTrackPoint', 'addWaypoint', 'appDataPath', 'appInvoke',
  'appendExportLog', 'applyState', 'buildGPXWithData',
  'cancelAreaSelect', 'cancelRouteDraw', 'cancelTrackDraw', 'clearCurrentData', 'clearUndoStack', 'closeAllModals',
  'closeModal', 'collectState', 'coverageAlternatives', 'createRouteFromPoints', 'createTrackFromPoints',
  'createWaypointSet', 'cssVar', 'currentBaseLayerName', 'currentCRS', 'currentMode', 'currentRouteDraw',
  'currentTrackDraw', 'customLayers', 'deleteTrackObject', 'deleteWaypoint', 'detachWaypoint', 'detachWaypoints', 'dismissOnboarding',
  'dlAskSavePath', 'dlBoundsBox', 'dlClearSelection', 'downloadText', 'ensureChartJsLoaded', 'ensureWorkSubdir',
  'escapeHtml', 'estimateTiles', 'findTrackNearPoint', 'focusActiveGeometrySession', 'focusTrackOnMap', 'formatDm',
  'getActiveOfflineMapEntries', 'getActiveSet', 'getCurrentAppVersion', 'getOfflineMapPathsForState',
  'getRoutePointRadius', 'hasActiveOfflineMaps', 'hideTrackCtxMenu', 'importedGpxFiles', 'initWorkingDirectory',
  'isAppRuntime', 'latLngProbeBox', 'loadGPXFile', 'loadedSourceFiles', 'makeBaseLayer',
  'makeEntityId', 'makeOfflineStackLayer', 'map', 'normalizeVersion', 'objTrackLineRenderer', 'objectsLocked',
  'offlineBaseModeActive', 'offlineMaps', 'offlineOutlines', 'onDlZoomMaxChange', 'onDlZoomMinChange',
  'openDownloadSettings', 'openExternalUrl', 'openModal', 'ovdApplyWindowPlacements',
  'ovdAsk', 'ovdConfirm', 'ovdConfirmDanger', 'ovdLoadPath', 'ovdPinch', 'ovdPrompt', 'ovdRandomBase36',
  'ovdRestoreFinished', 'overlayLayers', 'parseCoordinateInput', 'pendingCatalogLayer', 'probeTileStatus',
  'pruneLoadedSourceFiles', 'pushUndo', 'redactTileUrl', 'redrawTrackLine', 'removeLastRouteBuildPoint',
  'removeRouteObject', 'removeTrackMarkers', 'removeTrackObject', 'renderLoadedSourceFiles',
  'resetWaypointCounterIfEmpty', 'routeIdCounter', 'routeLen', 'routes', 'safeCssColor', 'saveState',
  'saveStateToFile', 'scanOfflineMaps', 'selectTrackById', 'selectedRouteId', 'selectedTrackId', 'setCustomLayer',
  'setFullscreen', 'setLayer', 'setMode', 'setOverlayOpacity', 'setTheme', 'showSaveGPXDialog', 'showToast',
  'showTrackCtxMenuAt', 'showWptPopup', 'snapshotTrackFullState', 'snapshotTrackGeometry', 'startAreaSelect',
  'startDrag', 'startNewTrack', 'startRouteEdit', 'syncTrackMarkers', 'tileCatalog', 'touchTrack',
  'trackCanvasRenderer', 'trackIdCounter', 'trackJoinPick', 'trackLen', 'tracks', 'updateBaseLayerStatusText',
  'updateRouteList', 'updateSetSelector', 'updateTrackList', 'updateUndoButton', 'updateWptTable', 'waypointSets',
  'waypoints', 'wpCounter',
];

function runPage() {
  const out = execFileSync(process.execPath, ['--experimental-vm-modules', '--no-warnings',
    path.join(__dirname, 'lib', 'module-page.js')], { encoding: 'utf8', timeout: 60000 });
  return JSON.parse(out.trim().split('\n').pop());
}

test('the page starts as modules and leaves on the window only the names it publishes', () => {
  const r = runPage();
  assert.equal(r.failed, undefined, r.failed);
  assert.deepEqual(r.errors, [], 'the start-up logs no error');
  assert.deepEqual(r.published.slice().sort(), PUBLISHED, 'the published set');
  const stray = r.created.filter((n) => !r.published.includes(n));
  assert.deepEqual(stray, [], 'names on the window that the page did not publish');
  assert.ok(r.created.includes('setLayer') && r.created.includes('tracks'), 'published names are on the window');
  // The head's classic scripts publish the libraries the modules use.
  for (const n of ['L', 'OvLayers', 'ovIcon', 'OvdSmoothZoom']) assert.ok(r.head.includes(n), n);
});
