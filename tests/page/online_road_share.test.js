'use strict';
// The Live share offers the active visible road route as a track, read from
// the road routes' own state.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Window } = require('happy-dom');
const { runScript } = require('./lib/page-modules');

const ROOT = path.join(__dirname, '..', '..');
const win = new Window({ url: 'ovd://localhost/index.html' });
// Leaflet, a head script of the page, run in the document as the page runs it.
runScript(win, 'node_modules/leaflet/dist/leaflet.js');
for (const k of ['document', 'localStorage', 'L']) globalThis[k] = win[k];
globalThis.window = win;
Object.assign(globalThis, { waypoints: [], tracks: [], routes: [], waypointSets: [], getActiveSet: () => null });
let packed = null;
globalThis.buildGPXWithData = (w, t) => ((packed = t), '<gpx/>');

test('the active visible road route is offered as a track in its colour', async () => {
  const M = await import(path.join(ROOT, 'ui/online/live-messages.js'));
  const { formatOsrmDuration } = await import(path.join(ROOT, 'ui/routing/routing-model.js'));
  globalThis.formatOsrmDuration = formatOsrmDuration;
  const route = (id, visible) => ({ id, name: 'Ржев → Тверь', color: '#123456', visible, distance: 125300, duration: 3599, coords: [[56.26, 34.33], [56.86, 35.9]] });
  globalThis.osrmState = { items: [route(2, true), route(1, true)], activeId: 2, nextId: 3 };
  const offer = M.liveBuildSharePresets().find((p) => p.id === 'osrm-active');
  assert.ok(offer);
  assert.equal(offer.title, 'GPX: дорожный маршрут Ржев → Тверь');
  const built = offer.build();
  assert.equal(built.meta, '125.3 км · 1 ч 0 мин');
  assert.deepEqual(packed[0].points, [{ lat: 56.26, lng: 34.33 }, { lat: 56.86, lng: 35.9 }]);
  assert.equal(packed[0].color, '#123456');
  globalThis.osrmState = { items: [route(2, false)], activeId: 2, nextId: 3 };
  assert.equal(M.liveBuildSharePresets().find((p) => p.id === 'osrm-active'), undefined, 'a hidden route is not offered');
});
