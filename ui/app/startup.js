/* The page's start-up routine. Its synchronous head runs while the main
   script is evaluated; the rest waits for the first paint, by which time
   every script of the page has run, and then restores the session in a
   fixed order of awaited steps. */

import { map, ovdParseMapView } from '../raster/map-view.js';
import { scanOfflineMaps } from '../raster/offline-library.js';
import { TileCache } from '../raster/tiles-cache.js';
import {
  holdSavesUntilRestored,
  initWorkingDirectory,
  loadStateFromFile,
  recoverPersistedGpxIfNeeded,
  restoreNotice,
  restoreState,
  scheduleStateFileSave,
  setStatePersistenceReady,
  workDirInitError,
} from '../session/session.js';
import { appInvoke, isAppRuntime, normalizeVersion } from '../shell/bridge.js';
import { ovdConfirm } from '../shell/dialogs.js';
import { API_BASE, openExternalUrl, ovdStorageGet, ovdStorageSet, setOvdRestoreFinished } from '../shell/helpers.js';
import { showOnboarding } from './onboarding.js';
import { initLinuxClickFallback } from '../shell/platform.js';
import { afterNextPaint, reportFailure, showToast, startupMark } from '../shell/services.js';
import { callFeature, loadLaterFeatures } from '../shell/features.js';
import { getTheme, setTheme } from '../shell/theme.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// What the start-up asks of the session, the map and the later features, in
// one table: a test of the start-up order stands in for them here.
const defaultSteps = {
  holdSavesUntilRestored,
  initWorkingDirectory,
  loadStateFromFile,
  restoreState,
  restoreNotice: () => restoreNotice(),
  scheduleStateFileSave,
  recoverPersistedGpxIfNeeded,
  setStatePersistenceReady,
  workDirInitError,
  map: () => map,
  tileCache: () => TileCache,
  scanOfflineMaps,
  // The synchronisation and update screens are features of their own.
  loadSyncConfig: () => callFeature('sync', 'loadConfig'),
  installPendingUpdate: (offer) => callFeature('update', 'installPending', offer),
  loadLaterFeatures,
};

// The later features' code is loaded once the first view is on the screen
// (the restore loads it as soon as the restored view is drawn), and after
// this long in any case.
const LATER_FEATURES_WAIT_MS = 10000;
let steps = defaultSteps;

// Tests only: replaces some of the steps; returns the table it replaced.
export function setStartupSteps(replacements) {
  const previous = steps;
  steps = Object.assign({}, defaultSteps, replacements || {});
  return previous;
}

function ovdSetPersistenceReady() {
  steps.setStatePersistenceReady(true);
}

function ovdWorkDirErrorNow() {
  const error = steps.workDirInitError();
  return error ? String(error) : '';
}

function ovdMapNow() {
  return steps.map() || null;
}

function ovdApplyStoredMapView() {
  const m = ovdMapNow();
  const view = ovdParseMapView(ovdStorageGet(OVD_STORAGE_KEYS.mapView));
  if (!m || !view) return;
  try {
    m.setView([view.lat, view.lng], view.zoom);
  } catch (e) {
    console.warn('Stored map view ignored:', e);
  }
}

function ovdTrackMapView() {
  const m = ovdMapNow();
  if (!m || typeof m.on !== 'function') return;
  m.on('moveend', () => {
    const c = m.getCenter();
    ovdStorageSet(OVD_STORAGE_KEYS.mapView, JSON.stringify({ lat: c.lat, lng: c.lng, zoom: m.getZoom() }));
    try {
      steps.tileCache().clearPrefetchQueue();
    } catch (e) {
      console.warn('clearPrefetchQueue:', e);
    }
  });
}

export { ovdParseMapView };

export function ovdSameLocalDay(iso, now) {
  if (!iso) return false;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return false;
  return d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
}

// A download address from the update server is taken only as https.
function ovdHttpsAddress(value) {
  try {
    return typeof value === 'string' && new URL(value).protocol === 'https:' ? value : '';
    // eslint-disable-next-line page/no-silent-catch -- a text that is no address
  } catch (e) {
    return '';
  }
}

// The offer's dialog for an update reply: title, button and message.
function ovdUpdateOfferText(info, downloadPage) {
  const version = normalizeVersion(info.version);
  const notes = info.body ? String(info.body) : 'Улучшения и исправления';
  const head = 'Доступна новая версия ' + version + '.';
  if (info.canAutoInstall === false || info.rid === undefined || info.rid === null) {
    return {
      manual: true,
      version,
      url: ovdHttpsAddress(info.manualDownloadUrl) || downloadPage,
      ok: 'Открыть страницу',
      message:
        head +
        '\n\n' +
        notes +
        '\n\n' +
        'Для этой Linux-установки обновление ставится вручную: скачать новую версию со страницы загрузки.',
    };
  }
  return { manual: false, version, ok: 'Обновить', message: head + '\n\n' + notes };
}

async function ovdStartupUpdateOffer() {
  if (!isAppRuntime()) return;
  if (ovdSameLocalDay(ovdStorageGet(OVD_STORAGE_KEYS.updateDismissed), new Date())) return;
  try {
    const info = await appInvoke('check_app_update');
    if (!info || !info.version) return;
    const offer = ovdUpdateOfferText(info, API_BASE + '/download.html#download');
    const yes = await ovdConfirm(offer.message, 'Обновление', offer.ok);
    if (offer.manual) {
      if (yes) await openExternalUrl(offer.url);
      else ovdStorageSet(OVD_STORAGE_KEYS.updateDismissed, new Date().toISOString());
      return;
    }
    if (yes) {
      const pending = steps.installPendingUpdate({
        rid: info.rid,
        version: offer.version,
        kind: info.installKind || null,
      });
      if (pending && typeof pending.catch === 'function')
        pending.catch((e) => console.warn('installPendingUpdate:', e));
    } else {
      ovdStorageSet(OVD_STORAGE_KEYS.updateDismissed, new Date().toISOString());
    }
  } catch (e) {
    console.warn('Auto-update check:', e);
  }
}

async function initApp() {
  try {
    initLinuxClickFallback();
  } catch (e) {
    console.error('initLinuxClickFallback failed:', e);
  }
  try {
    setTheme(getTheme());
  } catch (e) {
    console.error('setTheme failed:', e);
  }
  steps.holdSavesUntilRestored();
  // The work folder's calls to the host go out at once: their answers come
  // while the first paint is made.
  const workFolder = Promise.resolve()
    .then(() => steps.initWorkingDirectory())
    .then(
      (dir) => ({ dir }),
      (error) => ({ error })
    );
  await afterNextPaint();
  startupMark('restore-start');
  setTimeout(() => steps.loadLaterFeatures(), LATER_FEATURES_WAIT_MS);

  try {
    // The layer model of the head script ov-layers.js, which runs before any module.
    OvLayers.init();
  } catch (e) {
    console.error('OvLayers.init failed:', e);
  }
  let restored = false;
  try {
    const folder = await workFolder;
    if (folder.error) throw folder.error;
    startupMark('work-folder');
    restored = (await steps.loadStateFromFile()) === true;
    startupMark('restore-done');
    if (!restored) {
      ovdSetPersistenceReady();
      steps.restoreState();
    }
    // The restore has ended once every feature can take the user's calls.
    await steps.loadLaterFeatures();
    ovdSetPersistenceReady();
    if (restored) {
      // A session mended on the way says what was mended.
      const notice = steps.restoreNotice();
      if (notice) showToast(notice, 'error');
      else showToast('✓ Сессия восстановлена');
      setOvdRestoreFinished(true);
      steps.scheduleStateFileSave(500);
    }
  } catch (e) {
    reportFailure('Не удалось восстановить сессию', e);
  } finally {
    ovdSetPersistenceReady();
    setOvdRestoreFinished(true);
  }
  // (After a restore that failed as well.)
  steps.loadLaterFeatures();
  const wdError = ovdWorkDirErrorNow();
  if (wdError) setTimeout(() => showToast('Рабочая папка: ' + wdError, 'error'), 2800);
  try {
    await steps.recoverPersistedGpxIfNeeded();
  } catch (e) {
    reportFailure('Не удалось вернуть GPX-файлы рабочей папки', e);
  }
  ovdApplyStoredMapView();
  ovdTrackMapView();
  try {
    steps.loadSyncConfig();
  } catch (e) {
    console.warn('loadSyncConfig:', e);
  }
  // The welcome card as soon as the restore has decided (a first start has
  // it from the first frame).
  try {
    showOnboarding();
  } catch (e) {
    console.warn('showOnboarding:', e);
  }
  setTimeout(() => {
    try {
      const pending = steps.scanOfflineMaps();
      if (pending && typeof pending.catch === 'function') pending.catch((e) => console.warn('scanOfflineMaps:', e));
    } catch (e) {
      console.warn('scanOfflineMaps:', e);
    }
  }, 1500);
  setTimeout(() => {
    ovdStartupUpdateOffer();
  }, 4000);
}

export function initStartup() {
  initApp();
}
