'use strict';
// The offline library's model: which files are map files, the names it
// creates in its folder, the linked files it keeps in local storage, the
// order of its entries and of the maps switched on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');

const KEY = 'ovd-offline-map-sources';
const model = (storageData) => modulePage(['ui/raster/offline-library-model.js'], { storageData });
const plain = (v) => JSON.parse(JSON.stringify(v));

test('map files by extension, in any case; paths and names', async () => {
  const M = await model();
  const cases = [
    ['Карта.sqlitedb', true],
    ['a.MBTILES', true],
    ['b.rmap', true],
    ['c.db', true],
    ['d.sqlite', true],
    ['e.sqlitedb.gpx', false],
    ['mbtiles', false],
    ['', false],
    [null, false],
    ['f.tar.gz', false],
  ];
  for (const [name, want] of cases) assert.equal(M.isOfflineMapFileName(name), want, String(name));
  assert.equal(M.normalizeOfflinePath('C:\\maps\\a.db\\'), 'C:/maps/a.db');
  assert.equal(M.normalizeOfflinePath(null), '');
  assert.equal(M.offlineBaseName('/home/u/maps/a.db'), 'a.db');
  assert.deepEqual(
    ['/home/u/a.db', '/a.db', 'a.db'].map((p) => M.offlineDirName(p)),
    ['/home/u', '/', '']
  );
  assert.equal(M.offlineEntryName({ _path: '/m/x.mbtiles' }), 'x.mbtiles');
  assert.equal(M.offlineEntryName({ name: 'Своя', _path: '/m/x.mbtiles' }), 'Своя');
  assert.equal(M.offlineEntryName({ _path: '' }), 'Офлайн карта');
  assert.deepEqual(
    [{ maxZoom: 9 }, { maxZoom: 14 }, { maxZoom: 19 }, null].map((i) => M.offlineFitZoom(i)),
    [12, 14, 16, 14]
  );
});

test('names created in the folder are safe and never overwrite a file there', async () => {
  const M = await model();
  const cases = [
    ['Карта области.sqlitedb', 'Карта области.sqlitedb'],
    ['a<b>:c|d?.MBTiles', 'a_b__c_d_.mbtiles'],
    ['  ..скрытая..  .db', 'скрытая.db'],
    ['схема.png', 'схема.png.sqlitedb'],
    ['../../etc/passwd', '_.._etc_passwd.sqlitedb'],
    ['', 'map.sqlitedb'],
    ['....db', 'map.db'],
  ];
  for (const [name, want] of cases) assert.equal(M.safeOfflineFileName(name), want, name);
  const taken = new Set(['a.db', 'a_2.db']);
  assert.equal(await M.uniqueOfflineName('a.db', async (n) => taken.has(n)), 'a_3.db');
  assert.equal(await M.uniqueOfflineName('b.db', async (n) => taken.has(n)), 'b.db');
});

test('the linked files: one per path, named and dated, stored and read back; a broken store is an empty list', async () => {
  const M = await model();
  const list = M.normalizeLinkedOfflineMaps([
    { path: '/d/a.db/', name: 'A', addedAt: '2024-01-01T00:00:00.000Z' },
    { path: '/d/a.db', name: 'twice' },
    { path: '/d/b.mbtiles' },
    null,
    'x',
    { name: 'no path' },
  ]);
  assert.deepEqual(plain(list.map((e) => [e.path, e.name])), [
    ['/d/a.db', 'A'],
    ['/d/b.mbtiles', 'b.mbtiles'],
  ]);
  assert.equal(list[0].addedAt, '2024-01-01T00:00:00.000Z');
  assert.match(list[1].addedAt, /^\d{4}-\d\d-\d\dT/);
  M.writeLinkedOfflineMaps(list);
  assert.deepEqual(JSON.parse(M.window.localStorage.getItem(KEY)), plain(list));
  assert.deepEqual(plain(M.readLinkedOfflineMaps()), plain(list));

  for (const stored of ['{not json', '{"path":"/a.db"}', '']) {
    const broken = await model({ [KEY]: stored });
    assert.deepEqual(plain(broken.readLinkedOfflineMaps()), [], stored);
  }
  const mixed = await model({ [KEY]: JSON.stringify([{ path: 'C:\\m\\a.db' }, { name: 'no path' }, 7]) });
  assert.deepEqual(plain(mixed.readLinkedOfflineMaps()), [{ path: 'C:/m/a.db' }]);

  const linked = M.withLinkedOfflineMap(list, '/d/a.db', 'A again', 'now');
  assert.deepEqual(plain(linked.map((e) => [e.path, e.name])), [
    ['/d/b.mbtiles', 'b.mbtiles'],
    ['/d/a.db', 'A again'],
  ]);
  assert.deepEqual(plain(M.withoutLinkedOfflineMap(linked, '/d/b.mbtiles').map((e) => e.path)), ['/d/a.db']);
  assert.equal(list.length, 2, 'the lists given are not changed');
});

test('the library lists the folder first, then the linked files it does not hold', async () => {
  const M = await model();
  const dir = '/w/maps';
  const listing = ['a.sqlitedb', { name: 'sub.db', isDirectory: true }, { name: 'b.MBTiles' }, 'notes.txt', null];
  const linked = [
    { path: '/w/maps/a.sqlitedb', name: 'a.sqlitedb' },
    { path: '/ext/c.rmap' },
    { path: '/ext/raw', name: 'Снимок.db' },
    { path: '/ext/photo.jpg', name: 'photo.jpg' },
  ];
  assert.deepEqual(plain(M.offlineLibrarySources(dir, listing, linked)), [
    { path: '/w/maps/a.sqlitedb', name: 'a.sqlitedb', external: false },
    { path: '/w/maps/b.MBTiles', name: 'b.MBTiles', external: false },
    { path: '/ext/c.rmap', name: 'c.rmap', external: true },
    { path: '/ext/raw', name: 'Снимок.db', external: true },
  ]);
  assert.deepEqual(plain(M.offlineLibrarySources(dir, null, [])), []);
});

test('the session keeps the maps switched on in the order they were switched on', async () => {
  const M = await model();
  const on = (path, seq) => ({ _path: path, layer: { _ovdSeq: seq } });
  assert.deepEqual(plain(M.offlinePathsInSwitchOrder([on('/b', 3), on('/a', 1), on('/c', undefined), on('/d', 2)])), [
    '/c',
    '/a',
    '/d',
    '/b',
  ]);
  assert.deepEqual(plain(M.sessionOfflinePaths(['/a', '', null, 5, '/b'])), ['/a', '/b']);
  assert.deepEqual(plain(M.sessionOfflinePaths('nope')), []);
});
