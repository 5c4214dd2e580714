// Starts the search box, the voice button and road routing, and warms the
// address indexes a while after start.

import { registerFeature } from '../shell/features.js';
import { registerActions } from '../shell/services.js';
import { OvSearch, clearSearch, mountSearchBox, scheduleAddressWarmUp } from './search-box.js';
import { OvRoadRouting, mountRouting } from '../routing/road-routing.js';
import { OvPlaces } from '../ov-voice.js';
import { OvCoords } from '../ov-coords.js';

registerFeature('search', OvSearch);
registerFeature('roadRouting', OvRoadRouting);
registerFeature('voiceSearch', OvPlaces);
registerFeature('coords', OvCoords);
// The search box's clear button.
registerActions({ clearSearch });

function start() {
  mountSearchBox();
  mountRouting();
}

scheduleAddressWarmUp(15000);
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();
