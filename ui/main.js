// The page starts here: every part of the page is a module, and this entry
// brings them up in the page's fixed start-up order.
import './objects/waypoint-canvas/index.js';
import { initBaseTilesNotice } from './raster/base-tiles-notice.js';
import { initWindowFit } from './shell/window-fit.js';
import { initWindowBackground } from './shell/window-background.js';
import { TileCache, initTilesCache } from './raster/tiles-cache.js';
import {
  buildLayerUI,
  currentBaseLayer,
  currentBaseLayerName,
  initMapLayers,
  loadTileCatalog,
  makeBaseLayer,
  setCurrentBaseLayer,
  stripOfflineExtension,
} from './raster/map-layers.js';
import { initDialogs } from './shell/dialogs.js';
import {
  getActiveOfflineMapEntries,
  hasActiveOfflineMaps,
  initOfflineLibrary,
  offlineBaseModeActive,
  updateOnlineBaseForOfflineState,
} from './raster/offline-library.js';
import { initOfflineImport, setupOfflineMapDropzone } from './raster/offline-import.js';
import { initBridge } from './shell/bridge.js';
import { initFiles } from './files/files.js';
import { initFullscreen } from './app/fullscreen.js';
import { initGpx } from './files/gpx.js';
import { initHelpers } from './shell/helpers.js';
import { bindDialogKeysAndHelp, initKeys } from './app/keys.js';
import { initMapCustom, loadCustomLayers, renderCustomLayers } from './raster/map-custom.js';
import { initMapView, map } from './raster/map-view.js';
import { initModes } from './objects/modes.js';
import { initOfflineDownload } from './raster/offline-download.js';
import { initOfflineGeometry } from './raster/offline-geometry.js';
import { initOnboarding } from './app/onboarding.js';
import { initPinch } from './app/pinch.js';
import { initRoutes } from './objects/routes.js';
import { initRoutesModel } from './objects/routes-model.js';
import { initRoutesWindow } from './objects/routes-window.js';
import { initServices, startupMark } from './shell/services.js';
import { initSession } from './session/session.js';
import { initSettings } from './app/settings.js';
import { initStartup } from './app/startup.js';
import { initTheme } from './shell/theme.js';
import { initTilesSources } from './raster/tiles-sources.js';
import { initToolbar } from './app/toolbar.js';
import { initTrackPoints } from './objects/track-points.js';
import { initTracks } from './objects/tracks.js';
import { initTracksModel } from './objects/tracks-model.js';
import { initTracksWindow } from './objects/tracks-window.js';
import { initUndo } from './objects/undo.js';
import { initWaypoints } from './objects/waypoints.js';
import { initWaypointWindows } from './objects/waypoint-windows.js';
import { initLabelClearance } from './objects/label-clearance.js';
import { initWaypointsModel } from './objects/waypoints-model.js';
import { initWaypointsTable } from './objects/waypoints-table.js';
import { bindWindowManager, initWindows } from './shell/windows.js';

function showFirstBaseLayer() {
  /* Raster maps: the tile cache opens, the first base layer is shown, the
   * layer lists and the catalogue follow. */

  // Not awaited: the cache answers as empty until it is open.
  TileCache.open();

  // The base layer before the catalogue is asked for.
  setCurrentBaseLayer(makeBaseLayer('OpenStreetMap'));
  currentBaseLayer().addTo(map);
  document.addEventListener('ovmaps:local', function () {
    if (hasActiveOfflineMaps()) updateOnlineBaseForOfflineState();
  });

  // The lists are built once every start-up step has run.
  setTimeout(buildLayerUI, 0);
  loadTileCatalog();
}

function startUserMaps() {
  /* Raster maps, late in the start-up: the user's own maps and the drop
   * zone of the offline maps window. */
  loadCustomLayers();
  renderCustomLayers();
  setupOfflineMapDropzone();
}

// The start-up order: the page services and helpers, the bridge, theme,
// windows, dialogs and settings of the shell; the map view with its pinch,
// toolbar and keys; the user objects; the raster layers, the first base layer
// and the catalogue; the window bindings and track markers; the user's own
// maps; the exchange files and the session; the shell's late bindings; the
// start of initApp; full screen.
function startPage() {
  initServices();
  initHelpers();
  initBridge();
  initTheme();
  initWindowBackground();
  initWindows();
  initDialogs();
  initSettings();
  initOnboarding();
  initMapView();
  initPinch();
  initToolbar();
  initKeys();
  initWaypointsModel();
  initUndo();
  initRoutesModel();
  initTracksModel();
  initModes();
  initWaypoints();
  initWaypointWindows();
  initLabelClearance(map);
  initWaypointsTable();
  initTracks();
  initTracksWindow();
  initRoutes();
  initRoutesWindow();
  initTilesSources();
  initTilesCache();
  initMapLayers();
  initMapCustom();
  initOfflineGeometry();
  initOfflineDownload();
  initOfflineLibrary();
  initOfflineImport();
  showFirstBaseLayer();
  bindWindowManager();
  initWindowFit();
  initBaseTilesNotice(
    map,
    L,
    currentBaseLayer,
    () =>
      (offlineBaseModeActive() ? getActiveOfflineMapEntries() : []).map((e) => ({
        name: stripOfflineExtension(
          e.name ||
            String(e._path || '')
              .split('/')
              .pop()
        ),
        bounds: e.info && e.info.bounds,
        layer: e.layer,
      })),
    () => currentBaseLayerName
  );
  initTrackPoints();
  startUserMaps();
  initSession();
  initGpx();
  initFiles();
  bindDialogKeysAndHelp();
  initStartup();
  initFullscreen();
}

startupMark('modules-run');
startPage();
startupMark('page-started');
