/* The welcome card of a first start without any data, and its dismissal. */

import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { waypoints } from '../objects/waypoints.js';
import { importedGpxFiles, startupStateHadUserData } from '../session/session.js';
import { ovdStorageGet, ovdStorageSet } from '../shell/helpers.js';
import { publish } from '../shell/services.js';
import { loadedSourceFiles } from '../files/source-files.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

const OVD_ONBOARDING_DATA_KEYS = [
  OVD_STORAGE_KEYS.state, OVD_STORAGE_KEYS.sessionPresent, OVD_STORAGE_KEYS.mapView, OVD_STORAGE_KEYS.syncEmail,
  OVD_STORAGE_KEYS.lastOpenDir, OVD_STORAGE_KEYS.lastSaveDir, OVD_STORAGE_KEYS.customLayers,
];

// Whether the card is due, from the stored values (get returns null for a
// missing key), the restore's finding and the objects the page holds.
export function ovdOnboardingDue(get, hadUserData, objectCount) {
  if (get(OVD_STORAGE_KEYS.onboardingDone)) return false;
  if (hadUserData || get(OVD_STORAGE_KEYS.sessionPresent)) return false;
  if (objectCount > 0) return false;
  for (const key of OVD_ONBOARDING_DATA_KEYS) {
    const v = get(key);
    if (v && v !== '{}' && v !== '[]') return false;
  }
  return true;
}

function ovdPageObjectCount() {
  const len = (getter) => {
    const v = getter();
    return Array.isArray(v) ? v.length : 0;
  };
  return len(() => waypoints) +
    len(() => tracks) +
    len(() => routes) +
    len(() => importedGpxFiles) +
    len(() => loadedSourceFiles);
}

function ovdStartupHadUserData() {
  return !!startupStateHadUserData;
}

function shouldShowOnboarding() {
  return ovdOnboardingDue(ovdStorageGet, ovdStartupHadUserData(), ovdPageObjectCount());
}

const OVD_WELCOME_TIPS = [
  ['pin', '<b>W</b> — добавить точку на карту'],
  ['track', '<b>T</b> — нарисовать трек'],
  ['route', '<b>R</b> — создать маршрут по точкам'],
  ['open', 'Перетащите GPX-файл на карту — он загрузится'],
  ['layers', 'Карту выбирают кнопкой «Карта и слои» на панели'],
  ['info', 'Клавиша <kbd>?</kbd> — все горячие клавиши'],
];

function ovdBrandHeaderHtml() {
  return '<div class="ovd-brand">' +
    '<img class="ovd-logo" src="img/logo-compass-96.png" srcset="img/logo-compass-96.png 1x, img/logo-compass-192.png 2x"' +
    ' width="72" height="72" alt="">' +
    '<div class="ovd-brand-name">Orvanta Desktop</div>' +
    '<div class="ovd-brand-tagline">Карты, треки и маршруты для бездорожья</div></div>';
}

export function showOnboarding() {
  if (!shouldShowOnboarding() || document.getElementById('onboarding-overlay')) return;
  const icon = (n) => ovIcon(n);
  const overlay = document.createElement('div');
  overlay.id = 'onboarding-overlay';
  overlay.innerHTML = '<div class="ovd-welcome" role="dialog" aria-label="Добро пожаловать">' +
    '<div class="ovd-welcome-close"><button type="button" class="ov-icon-btn" data-dismiss title="Закрыть" aria-label="Закрыть">' +
    icon('close') + '</button></div>' + ovdBrandHeaderHtml() +
    '<div class="ovd-welcome-tips">' +
    OVD_WELCOME_TIPS.map(([i, t]) => '<div class="ovd-welcome-tip">' + icon(i) + '<span>' + t + '</span></div>').join('') +
    '</div><button type="button" class="btn-primary ovd-welcome-start" data-dismiss>Начать работу</button></div>';
  overlay.addEventListener('click', (e) => {
    const card = overlay.querySelector('.ovd-welcome');
    if (!card.contains(e.target) || (e.target.closest && e.target.closest('[data-dismiss]'))) dismissOnboarding();
  });
  document.body.appendChild(overlay);
}

function dismissOnboarding() {
  const overlay = document.getElementById('onboarding-overlay');
  if (overlay) overlay.remove();
  ovdStorageSet(OVD_STORAGE_KEYS.onboardingDone, '1');
}

export function initOnboarding() {
  publish({ dismissOnboarding });}

