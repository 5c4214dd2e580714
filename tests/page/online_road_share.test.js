'use strict';
// The Live share offers the active visible road route as a track, read from
// the road routes' own state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onlinePage } = require('./lib/online_page');

test('the active visible road route is offered as a track in its colour', async () => {
  let packed = null;
  const page = await onlinePage({ parts: { buildGpx: (w, t) => ((packed = t), '<gpx/>') } });
  const M = await page.import('ui/online/live-share.js');
  const F = await page.import('ui/shell/features.js');
  const route = (id, visible) => ({
    id,
    name: 'Ржев → Тверь',
    color: '#123456',
    visible,
    distance: 125300,
    duration: 3599,
    coords: [
      [56.26, 34.33],
      [56.86, 35.9],
    ],
  });
  // Road routing, a feature of its own, as it registers its state.
  F.registerFeature('roadRouting', { state: { items: [route(2, true), route(1, true)], activeId: 2, nextId: 3 } });
  const offer = M.liveBuildSharePresets().find((p) => p.id === 'osrm-active');
  assert.ok(offer);
  assert.equal(offer.title, 'GPX: дорожный маршрут Ржев → Тверь');
  const built = offer.build();
  assert.equal(built.meta, '125.3 км · 1 ч 0 мин');
  assert.deepEqual(structuredClone(packed[0].points), [
    { lat: 56.26, lng: 34.33 },
    { lat: 56.86, lng: 35.9 },
  ]);
  assert.equal(packed[0].color, '#123456');
  F.registerFeature('roadRouting', { state: { items: [route(2, false)], activeId: 2, nextId: 3 } });
  assert.equal(
    M.liveBuildSharePresets().find((p) => p.id === 'osrm-active'),
    undefined,
    'a hidden route is not offered'
  );
});
