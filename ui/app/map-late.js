/* Raster maps, late in the main script: the user's own maps and the drop
 * zone of the offline maps window. */
loadCustomLayers();
renderCustomLayers();
setupOfflineMapDropzone();
