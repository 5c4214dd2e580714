'use strict';
// The notice over the map while the base layer's tiles keep failing.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const load = () => import(path.join(__dirname, '..', '..', 'ui/raster/base-tiles-notice.js'));

test('the notice shows once when a cycle fails with nothing loaded, and clears at the first tile', async () => {
  const m = await load();
  // Events of one layer, and the calls they must lead to.
  const cases = [
    ['eeee', 'S'],
    ['eee', ''],
    ['leeee', ''], // a tile of this cycle loaded: the map works, some tiles are missing
    ['eeeeeeee', 'S'], // shown once, not per failed tile
    ['eeeel', 'SH'],
    ['eeeelLeeee', 'SHS'], // a new cycle (L: loading) that fails again
    ['eeLeeeee', 'S'], // the count starts again with each cycle
    ['eeeeReeee', 'SHS'], // R: the layer left the map
  ];
  for (const [events, want] of cases) {
    let calls = '';
    const w = m.createTilesWatch({ show: () => (calls += 'S'), hide: () => (calls += 'H') });
    for (const e of events) ({ e: w.error, l: w.load, L: w.loading, R: w.reset })[e]();
    assert.equal(calls, want, events);
  }
});

test('the notice names the map and says what to check', async () => {
  const m = await load();
  assert.equal(
    m.noticeText('OpenStreetMap'),
    'Карта «OpenStreetMap» не загружается: сервер тайлов не отвечает или нет подключения к сети. Попробуем снова.'
  );
  assert.equal(
    m.noticeText(''),
    'Карта не загружается: сервер тайлов не отвечает или нет подключения к сети. Попробуем снова.'
  );
});

test('over an offline file the notice speaks of the file, and not at all where the file draws the place', async () => {
  const m = await load();
  const karelia = { name: 'karelia-osm', bounds: [60, 66, 29, 37] };
  const view = (south, north, west, east) => ({ south, north, west, east });
  const rows = [
    // files shown over the base, the view, the notice
    ['no file: the server', [], view(61, 62, 30, 31), m.noticeText('OSM')],
    ['inside the file: none', [karelia], view(61, 62, 30, 31), null],
    ['outside the file', [karelia], view(55, 56, 37, 38), 'В файле «karelia-osm» нет тайлов этого места.'],
    ['partly outside the file', [karelia], view(65, 67, 30, 31), 'В файле «karelia-osm» нет тайлов этого места.'],
    ["partly outside, the file's tiles drawn in the view", [{ ...karelia, drawn: true }], view(65, 67, 30, 31), null],
    ['outside the bounds it states, its tiles drawn', [{ ...karelia, drawn: true }], view(55, 56, 37, 38), null],
    ['inside the second of two', [{ name: 'a', bounds: [0, 1, 0, 1] }, karelia], view(61, 62, 30, 31), null],
    ['a file without bounds', [{ name: 'b' }], view(61, 62, 30, 31), 'В файле «b» нет тайлов этого места.'],
  ];
  for (const [name, files, v, want] of rows) assert.equal(m.baseNoticeText('OSM', files, v), want, name);
});

test('while the notice shows, the retries wait twice as long each time, up to a cap', async () => {
  const m = await load();
  const waits = [0, 1, 2, 3, 4, 10].map(m.retryDelay);
  assert.deepEqual(waits, [
    m.RETRY_MS,
    2 * m.RETRY_MS,
    4 * m.RETRY_MS,
    8 * m.RETRY_MS,
    Math.min(m.RETRY_MAX_MS, 16 * m.RETRY_MS),
    m.RETRY_MAX_MS,
  ]);
  // An idle program without a network asks at most once a minute or so in the long run.
  assert.ok(m.RETRY_MAX_MS >= 60000);
});
