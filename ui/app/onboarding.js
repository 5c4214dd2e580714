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
  OVD_STORAGE_KEYS.state,
  OVD_STORAGE_KEYS.sessionPresent,
  OVD_STORAGE_KEYS.mapView,
  OVD_STORAGE_KEYS.syncEmail,
  OVD_STORAGE_KEYS.lastOpenDir,
  OVD_STORAGE_KEYS.lastSaveDir,
  OVD_STORAGE_KEYS.customLayers,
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
  return (
    len(() => waypoints) +
    len(() => tracks) +
    len(() => routes) +
    len(() => importedGpxFiles) +
    len(() => loadedSourceFiles)
  );
}

function ovdStartupHadUserData() {
  return startupStateHadUserData();
}

function shouldShowOnboarding() {
  return ovdOnboardingDue(ovdStorageGet, ovdStartupHadUserData(), ovdPageObjectCount());
}

// The card, from its template in the page (a first start has it drawn
// before the page's code runs); clicks on its buttons or beside it dismiss it.
function bindOnboarding(overlay) {
  if (overlay.dataset.bound) return;
  overlay.dataset.bound = '1';
  overlay.addEventListener('click', (e) => {
    const card = overlay.querySelector('.ovd-welcome');
    if (!card.contains(e.target) || (e.target.closest && e.target.closest('[data-dismiss]'))) dismissOnboarding();
  });
}

// Shows the card when it is due; a card drawn early on a storage that held
// nothing goes when the restore found data after all.
export function showOnboarding() {
  const shown = document.getElementById('onboarding-overlay');
  if (!shouldShowOnboarding()) {
    if (shown) shown.remove();
    return;
  }
  if (shown) {
    bindOnboarding(shown);
    return;
  }
  const template = document.getElementById('onboarding-template');
  if (!template) return;
  document.body.appendChild(template.content.cloneNode(true));
  bindOnboarding(document.getElementById('onboarding-overlay'));
}

function dismissOnboarding() {
  const overlay = document.getElementById('onboarding-overlay');
  if (overlay) overlay.remove();
  ovdStorageSet(OVD_STORAGE_KEYS.onboardingDone, '1');
}

export function initOnboarding() {
  publish({ dismissOnboarding });
  const early = document.getElementById('onboarding-overlay');
  if (early) bindOnboarding(early);
}
