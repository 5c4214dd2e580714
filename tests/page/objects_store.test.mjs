// The object store (ui/objects/object-store.js): its lists, values and the
// events its subscribers hear.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../ui/objects/object-store.js';

function listen(kinds) {
  const heard = [];
  const off = S.subscribeObjects(kinds, (e) =>
    heard.push(
      e.type === 'selection' ? [e.type, e.kind, e.name, e.value, e.previous] : [e.type, e.kind, e.items.slice()]
    )
  );
  return { heard, off };
}

test('each change of a list is one event of its kind; a list stays one array', () => {
  S.replaceObjects('routes', []);
  const list = S.objectList('routes');
  const { heard, off } = listen('routes');
  const other = listen('tracks');
  S.addObject('routes', 'a');
  S.addObjects('routes', ['b', 'c', 'd']);
  S.addObjects('routes', []);
  S.objectsChanged('routes', ['b']);
  assert.equal(S.removeObject('routes', 'c'), 2);
  assert.equal(S.removeObject('routes', 'c'), -1, 'one not in the list: no event');
  assert.deepEqual(
    [...S.removeObjects('routes', ['d', 'x', 'a'])],
    [
      ['a', 0],
      ['d', 2],
    ],
    'indexes from before any left'
  );
  S.replaceObjects('routes', ['e', 'f']);
  assert.equal(S.objectList('routes'), list);
  assert.deepEqual(list, ['e', 'f']);
  assert.deepEqual(heard, [
    ['added', 'routes', ['a']],
    ['added', 'routes', ['b', 'c', 'd']],
    ['changed', 'routes', ['b']],
    ['removed', 'routes', ['c']],
    ['removed', 'routes', ['a', 'd']],
    ['replaced-all', 'routes', ['e', 'f']],
  ]);
  assert.deepEqual(other.heard, [], 'another kind hears nothing');
  off();
  other.off();
  S.addObject('routes', 'g');
  assert.equal(heard.length, 6, 'unsubscribed');
  assert.throws(() => S.objectList('nothing'), /No object list nothing/);
});

test('objects put back at their indexes land where one by one in index order would put them', () => {
  const cases = [
    [['a', 'b', 'c'], [['x', 1]], ['a', 'x', 'b', 'c']],
    [
      ['a', 'b', 'c'],
      [
        ['y', 3],
        ['x', 0],
      ],
      ['x', 'a', 'b', 'y', 'c'],
    ],
    [
      ['a'],
      [
        ['x', 9],
        ['y', null],
      ],
      ['a', 'x', 'y'],
    ],
    [
      [],
      [
        ['x', 2],
        ['y', 0],
      ],
      ['y', 'x'],
    ],
  ];
  for (const [start, back, want] of cases) {
    S.replaceObjects('tracks', start);
    const entries = back.map(([item, index]) => ({ item, index }));
    const { heard, off } = listen('tracks');
    const sorted = S.insertObjects('tracks', entries);
    off();
    assert.deepEqual(S.objectList('tracks'), want, JSON.stringify(back));
    assert.deepEqual(heard, [['added', 'tracks', sorted.map((e) => e.item)]]);
  }
});

test('counters count on; a selection is told only when it changes', () => {
  S.setObjectValue('routeIdCounter', 5);
  assert.equal(S.takeCounter('routeIdCounter'), 5);
  assert.equal(S.objectValue('routeIdCounter'), 6);
  assert.throws(() => S.takeCounter('selectedRouteId'), /No counter/);
  assert.throws(() => S.objectValue('nothing'), /No object value/);
  S.setObjectValue('selectedRouteId', null);
  const { heard, off } = listen('routes');
  S.setObjectValue('selectedRouteId', 3);
  S.setObjectValue('selectedRouteId', 3);
  S.setObjectValue('routeIdCounter', 9);
  S.setObjectValue('selectedRouteId', null);
  off();
  assert.deepEqual(heard, [
    ['selection', 'routes', 'selectedRouteId', 3, null],
    ['selection', 'routes', 'selectedRouteId', null, 3],
  ]);
});

test('a batch holds its events to its end, one of a type and kind after another as one, also when it throws', () => {
  S.replaceObjects('waypoints', []);
  S.replaceObjects('waypointSets', []);
  const { heard, off } = listen(['waypoints', 'waypointSets']);
  const result = S.batchChanges(() => {
    S.addObject('waypoints', 1);
    S.batchChanges(() => S.addObjects('waypoints', [2, 3]));
    assert.deepEqual(heard, [], 'nothing before the outer batch ends');
    S.addObject('waypointSets', 's');
    S.setObjectValue('activeSetId', 7);
    S.objectsChanged('waypoints', [1]);
    S.objectsChanged('waypoints', [2]);
    return 'done';
  });
  assert.equal(result, 'done');
  assert.deepEqual(heard, [
    ['added', 'waypoints', [1, 2, 3]],
    ['added', 'waypointSets', ['s']],
    ['selection', 'waypointSets', 'activeSetId', 7, null],
    ['changed', 'waypoints', [1, 2]],
  ]);
  heard.length = 0;
  assert.throws(
    () =>
      S.batchChanges(() => {
        S.removeObject('waypoints', 3);
        throw new Error('half way');
      }),
    /half way/
  );
  assert.deepEqual(heard, [['removed', 'waypoints', [3]]], 'what was changed before the failure is told');
  off();
});

test('a listener that fails does not keep the others from hearing; its failure reaches the caller', () => {
  const heard = [];
  const offBad = S.subscribeObjects('tracks', () => {
    throw new Error('window broke');
  });
  const offGood = S.subscribeObjects('tracks', (e) => heard.push(e.type));
  assert.throws(() => S.addObject('tracks', 't'), /window broke/);
  assert.deepEqual(heard, ['added']);
  assert.throws(() => S.batchChanges(() => S.removeObject('tracks', 't')), /window broke/);
  assert.deepEqual(heard, ['added', 'removed']);
  offBad();
  offGood();
});

test('a hold keeps the events across tasks, batches inside it too, until it lets go; letting go twice does nothing', async () => {
  S.replaceObjects('tracks', []);
  const { heard, off } = listen('tracks');
  const release = S.holdChanges();
  S.addObject('tracks', 'a');
  await new Promise((r) => setTimeout(r, 0));
  S.batchChanges(() => S.addObject('tracks', 'b'));
  S.removeObject('tracks', 'a');
  assert.deepEqual(heard, [], 'nothing while held, also after a batch inside the hold ended');
  const inner = S.holdChanges();
  release();
  assert.deepEqual(heard, [], 'another holder still holds');
  inner();
  assert.deepEqual(heard, [
    ['added', 'tracks', ['a', 'b']],
    ['removed', 'tracks', ['a']],
  ]);
  release();
  inner();
  S.addObject('tracks', 'c');
  assert.deepEqual(heard.at(-1), ['added', 'tracks', ['c']], 'told at once again');
  off();
});

test('held events of one kind and type are told as one across other kinds, but not across another change of their list', () => {
  S.replaceObjects('waypoints', []);
  S.replaceObjects('waypointSets', []);
  S.replaceObjects('tracks', []);
  S.setObjectValue('activeSetId', null);
  const { heard, off } = listen(['waypoints', 'waypointSets', 'tracks']);
  S.batchChanges(() => {
    for (const f of [1, 2, 3]) {
      S.addObject('waypointSets', 's' + f);
      S.setObjectValue('activeSetId', f);
      S.addObjects('waypoints', [f * 10, f * 10 + 1]);
      S.addObject('tracks', 't' + f);
    }
    S.removeObject('tracks', 't2');
    S.addObject('tracks', 't4');
  });
  assert.deepEqual(heard, [
    ['added', 'waypointSets', ['s1', 's2', 's3']],
    ['selection', 'waypointSets', 'activeSetId', 3, null],
    ['added', 'waypoints', [10, 11, 20, 21, 30, 31]],
    ['added', 'tracks', ['t1', 't2', 't3']],
    ['removed', 'tracks', ['t2']],
    ['added', 'tracks', ['t4']],
  ]);
  off();
});
