// Starts the online services of the page: the server observer and panel,
// the synchronisation window, Live with its messages and shares; publishes
// the names the toolbar, the settings and other modules call, and registers
// the features.

import { registerFeature } from '../shell/features.js';
import { registerActions } from '../shell/services.js';
import { OVServer } from '../ov-server.js';
import * as Sync from './sync.js';
import * as Live from './live.js';
import * as Groups from './live-groups.js';
import * as Msg from './live-messages.js';
import * as Share from './live-share.js';

Msg.initMessageState();
Sync.install();
Live.install();
Groups.install();
Msg.install();
Share.install();

registerFeature('server', OVServer);
// The toolbar's and the settings' controls of sync, Live and the server panel.
registerActions({
  openSyncModal: Sync.openSyncModal,
  toggleLive: Live.toggleLive,
  openServerPanel: () => OVServer.openServerPanel(),
});
registerFeature('live', {
  toggle: Live.toggleLive,
  state: Live.liveState,
  feed3d: Live.ovdLive3d,
  applyMarkerSize: Live.applyLiveMarkerSize,
  filteredDevices: Live.liveGetFilteredDevices,
  isMyDeviceId: Live.liveIsMyDeviceId,
});

// The account is read 100 ms after the page loads (the start-up asks for it
// too; the first call does the work).
function start() {
  setTimeout(() => Sync.loadSyncConfig(), 100);
}

if (document.readyState === 'complete') start();
else window.addEventListener('load', start, { once: true });
