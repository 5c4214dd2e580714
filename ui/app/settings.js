/* The settings window's own actions. Its inputs are the settings: every
   consumer reads an input by id when it needs it. */

import { refreshAllTrackMarkers } from '../objects/track-points.js';
import { syncTrackPointControls } from '../objects/tracks-window.js';
import { closeTrackPointHoverTooltip } from '../objects/tracks.js';
import { currentBaseLayerName, setLayer } from '../raster/map-layers.js';
import { TileCache, updateCacheUI } from '../raster/tiles-cache.js';
import { builtinBaseSource, saveTileSourceKeys, tileApiKey } from '../raster/tiles-sources.js';
import { openWorkDir, saveState } from '../session/session.js';
import { safeNum } from '../shell/helpers.js';
import { callFeature } from '../shell/features.js';
import { registerActions, showToast } from '../shell/services.js';
import { closeModal, switchTab } from '../shell/windows.js';

function ovdSettingsSave() {
  closeModal('modal-settings');
  saveState();
  showToast('Настройки сохранены');
}

function ovdSetLabel(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

// The label beside a slider: its value and unit.
function ovdSetLabelValue(id, value, unit) {
  ovdSetLabel(id, value + (unit || ''));
}

function ovdSettingTrackPointPopup() {
  closeTrackPointHoverTooltip();
  syncTrackPointControls();
}

function ovdSettingTrackEditPointSize() {
  refreshAllTrackMarkers();
  syncTrackPointControls();
}

function ovdSettingLiveSize(labelId, value) {
  ovdSetLabel(labelId, String(value));
  callFeature('live', 'applyMarkerSize', value);
}

function ovdTileCache() {
  return TileCache || null;
}

// The three cache inputs set the tile cache's members and store them at once.
function ovdCacheSettingChanged(kind, el) {
  if (kind === 'max') ovdSetLabel('cache-max-val', el.value + ' ГБ');
  const cache = ovdTileCache();
  if (!cache) return;
  if (kind === 'enabled') cache._enabled = !!el.checked;
  else if (kind === 'max') cache._maxBytes = safeNum(el.value, 3) * 1024 * 1024 * 1024;
  else if (kind === 'prefetch') cache._prefetch = !!el.checked;
  if (typeof cache.saveSettings === 'function') cache.saveSettings();
}

function ovdSettingsCacheTab(btn) {
  switchTab(btn, 'tab-cache');
  const pending = updateCacheUI();
  if (pending && typeof pending.catch === 'function') pending.catch((e) => console.warn('updateCacheUI:', e));
}

function ovdOpenWorkDir() {
  openWorkDir();
}

// The API keys of the tile sources: shown masked, stored with the tile
// source settings at every change, never written anywhere else. A shown
// base map that uses a changed key is rebuilt with it.
const OVD_TILE_KEY_INPUTS = { thunderforestA: 'setting-tile-key-a', thunderforestB: 'setting-tile-key-b' };

function ovdTileKeyInput(which) {
  return document.getElementById(OVD_TILE_KEY_INPUTS[which]);
}

function ovdTileKeysFill() {
  for (const which of Object.keys(OVD_TILE_KEY_INPUTS)) {
    const el = ovdTileKeyInput(which);
    if (el) el.value = tileApiKey(which);
  }
}

function ovdTileKeyChanged() {
  const value = (which) => {
    const el = ovdTileKeyInput(which);
    return el ? el.value : tileApiKey(which);
  };
  const before = { thunderforestA: tileApiKey('thunderforestA'), thunderforestB: tileApiKey('thunderforestB') };
  saveTileSourceKeys(value('thunderforestA'), value('thunderforestB'));
  ovdTileKeysFill();
  const src = builtinBaseSource(currentBaseLayerName);
  if (src && src.key && tileApiKey(src.key) && tileApiKey(src.key) !== before[src.key]) {
    setLayer(currentBaseLayerName, null, { quiet: true });
  }
}

export function initSettings() {
  registerActions({
    ovdCacheSettingChanged,
    ovdOpenWorkDir,
    ovdSetLabelValue,
    ovdSettingLiveSize,
    ovdSettingTrackEditPointSize,
    ovdSettingTrackPointPopup,
    ovdSettingsCacheTab,
    ovdSettingsSave,
  });
  for (const which of Object.keys(OVD_TILE_KEY_INPUTS)) {
    const el = ovdTileKeyInput(which);
    if (el) el.addEventListener('change', ovdTileKeyChanged);
  }
  // The tile sources' script comes later in the page.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ovdTileKeysFill);
  else setTimeout(ovdTileKeysFill, 0);
}
