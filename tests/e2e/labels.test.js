'use strict';
// 200 named waypoints close together, drawn as elements: no two labels the
// map shows overlap, at the zoom they were made at and after a zoom out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp, until } = require('./lib/harness');

// Runs in the page: the shown waypoint labels, and the pairs of them that overlap.
const OVERLAPS = `
  const els = [...document.querySelectorAll('.leaflet-waypointMarkers-pane .ovd-wp-label')]
    .filter((el) => getComputedStyle(el).visibility !== 'hidden');
  const r = els.map((el) => el.getBoundingClientRect());
  let pairs = 0;
  for (let i = 0; i < r.length; i++) for (let j = i + 1; j < r.length; j++) {
    if (r[i].left < r[j].right && r[j].left < r[i].right && r[i].top < r[j].bottom && r[j].top < r[i].bottom) pairs++;
  }
  return { shown: els.length, pairs };`;

const frames = 'return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))';

test('200 labelled waypoints close together: no two shown labels overlap', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await until(() => app.script('return !!window.ovdRestoreFinished'), 60000, 'the start-up restore');
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();
    map.setView([55.75, 37.62], 13, { animate: false });
    for (let i = 0; i < 200; i++) addWaypoint(L.latLng(55.745 + Math.floor(i / 20) * 0.001, 37.605 + (i % 20) * 0.0015), 'Стоянка ' + (i + 1));
    return 1`);
  await until(
    () => app.script("return document.querySelectorAll('.leaflet-waypointMarkers-pane .ovd-wp-label').length"),
    30000,
    'the labels drawn'
  );
  for (const zoom of [13, 12]) {
    await app.script(`map.setView([55.75, 37.62], ${zoom}, { animate: false }); return 1`);
    await app.script(frames);
    const got = await app.script(OVERLAPS);
    assert.ok(got.shown > 0, `zoom ${zoom}: some labels shown`);
    assert.equal(got.pairs, 0, `zoom ${zoom}: ${JSON.stringify(got)}`);
  }
  await app.screenshot('labels-200-waypoints');
});
