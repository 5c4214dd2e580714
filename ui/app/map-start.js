/* Raster maps at the main script's top level: the tile cache opens, the
 * first base layer is shown, the layer lists and the catalogue follow. */

// M7: not awaited; the cache answers as empty until it is open.
TileCache.open();

// M8: the base layer before the catalogue is asked for.
currentBaseLayer = makeBaseLayer('OpenStreetMap');
currentBaseLayer.addTo(map);
document.addEventListener('ovmaps:local', function () {
  if (hasActiveOfflineMaps()) updateOnlineBaseForOfflineState();
});

// M9: the lists read declarations further down the page's scripts.
setTimeout(buildLayerUI, 0);
loadTileCatalog();
