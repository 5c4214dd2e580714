// The catalogue of the page's storage keys: every local-storage key and the
// tile cache's database name, each typed here once (names only; each owner
// reads and writes its own values). The strings are what stored data is
// found by: a key changed here loses what users have stored under it.
// Imports nothing, so that pure modules and the node tests can take it alone.
export const OVD_STORAGE_KEYS = Object.freeze({
  theme: 'ovd-theme',
  onboardingDone: 'ovd-onboarding-done',
  modalSizes: 'ovd-modal-sizes',
  spoilers: 'ovd-spoilers',
  fullscreen: 'ovd-fullscreen',
  fullscreenHint: 'ovd-fullscreen-hint',
  mapView: 'ovd-map-view',
  updateDismissed: 'ovd-update-dismissed',
  cacheSettings: 'ovd-cache-settings',
  hiddenLayers: 'ovd-hidden-layers',
  customLayers: 'ovd-custom-layers',
  layerOrder: 'ovd-layer-order',
  sectionOrder: 'ovd-section-order',
  mapStack: 'ovd-map-stack',
  mapStackPresets: 'ovd-map-stack-presets',
  offlineMapSources: 'ovd-offline-map-sources',
  tileSources: 'ovd-tile-sources',
  state: 'ovd-state',
  sessionPresent: 'ovd-session-present',
  lastOpenDir: 'ovd-last-open-dir',
  lastSaveDir: 'ovd-last-save-dir',
  playerCursor: 'ovd-player-cursor',
  widgetsConfig: 'ovd-widgets-config',
  widgetsHidden: 'ovd-widgets-hidden',
  ovmapsTheme: 'ovd-ovmaps-theme',
  ovmapsRelief: 'ovd-ovmaps-relief',
  ovmapsPoi: 'ovd-ovmaps-poi',
  ovmapsAutoswitch: 'ovd-ovmaps-autoswitch',
  ovmapsSettingsOpen: 'ovd-ovmaps-settings-open',
  ovmaps3dExaggeration: 'ovd-ovmaps-3d-exaggeration',
  ovmaps3dHintSeen: 'ovd-ovmaps-3d-hint-seen',
  pitchLock3d: 'ovd-3d-pitch-lock',
  fixedView3d: 'ovd-3d-fixed-view',
  recentPlaces: 'ovd-recent-places',
  syncConfig: 'ovd-sync-config',
  syncEmail: 'ovd-sync-email',
  syncLast: 'ovd-sync-last',
  syncLastPush: 'ovd-sync-last-push',
  syncLastPull: 'ovd-sync-last-pull',
  syncDeviceId: 'ovd-sync-device-id',
  liveActiveGroup: 'ovd-live-active-group',
  liveMessageCursor: 'ovd-live-message-cursor',
  liveThread: 'ovd-live-thread',
  liveMyTrails: 'ovd-live-my-trails',
  liveStatusCode: 'ovd-live-status-code',
  liveLastPreview: 'ovd-live-last-preview',
  liveFavoritesCache: 'ovd-live-favorites-cache',
  liveMessagesCache: 'ovd-live-messages-cache',
});
// The tile cache's IndexedDB database.
export const OVD_TILE_CACHE_DB = 'ovd-tile-cache';

// The folder a file dialog last showed, for opening or saving ('open' or
// 'save'), by itself or for one file extension ("ovd-last-save-dir:gpx").
export function lastDirKey(kind, ext) {
  const key = kind === 'save' ? OVD_STORAGE_KEYS.lastSaveDir : OVD_STORAGE_KEYS.lastOpenDir;
  return key + (ext ? ':' + String(ext).toLowerCase() : '');
}
