/* The settings window's own actions. Its inputs are the settings: every
   consumer reads an input by id when it needs it. */

function ovdSettingsSave() {
  closeModal('modal-settings');
  ovdCallIf('saveState');
  showToast('Настройки сохранены');
}

function ovdSetLabel(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function ovdSettingTrackPointPopup() {
  ovdCallIf('closeTrackPointHoverTooltip');
  ovdCallIf('syncTrackPointControls');
}

function ovdSettingTrackEditPointSize() {
  ovdCallIf('refreshAllTrackMarkers');
  ovdCallIf('syncTrackPointControls');
}

function ovdSettingLiveSize(labelId, value) {
  ovdSetLabel(labelId, String(value));
  ovdCallIf('applyLiveMarkerSize', value);
}

function ovdTileCache() {
  try {
    return typeof TileCache !== 'undefined' && TileCache ? TileCache : null;
  } catch (e) {
    return null;
  }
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
  const pending = ovdCallIf('updateCacheUI');
  if (pending && typeof pending.catch === 'function') pending.catch((e) => console.warn('updateCacheUI:', e));
}

function ovdOpenWorkDir() {
  if (typeof window.openWorkDir === 'function') window.openWorkDir();
  else showToast('Папка недоступна');
}
