'use strict';
// The feature registry: its names are listed once, every name the page asks
// for is registered by some module, and a name off the list is refused.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { modulePage, ROOT } = require('./lib/page-modules');

function pageSources() {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) {
        if (e.name !== 'lib') walk(full);
      } else if (/\.(js|html)$/.test(e.name)) out.push(full);
    }
  };
  walk(path.join(ROOT, 'ui'));
  return out;
}

// Where each name is asked for and where each is registered, file:line.
function registryUses() {
  const asked = new Map();
  const registered = new Map();
  const note = (map, name, where) => map.set(name, (map.get(name) || []).concat(where));
  for (const file of pageSources()) {
    if (file.endsWith(path.join('shell', 'features.js'))) continue;
    const text = fs.readFileSync(file, 'utf8');
    const rel = path.relative(ROOT, file);
    const at = (i) => `${rel}:${text.slice(0, i).split('\n').length}`;
    for (const m of text.matchAll(/\bregisterFeature\(\s*'([^']*)'/g)) note(registered, m[1], at(m.index));
    // feature('x'), hasFeature('x'), callFeature('x', …), onFeature('x', …)
    // and data-feature="x" controls.
    for (const m of text.matchAll(/\b(?:feature|hasFeature|callFeature|onFeature)\(\s*'([^']*)'/g))
      note(asked, m[1], at(m.index));
    for (const m of text.matchAll(/\bdata-feature="([^"]*)"/g)) note(asked, m[1], at(m.index));
  }
  return { asked, registered };
}

test('every feature name the page asks for is on the list and registered by one module', async () => {
  const p = await modulePage(['ui/shell/features.js']);
  const names = [...p.FEATURE_NAMES];
  const { asked, registered } = registryUses();
  assert.ok(asked.size > 10 && registered.size > 10, "the scan finds the page's uses");
  assert.equal(new Set(names).size, names.length, 'each name listed once');
  for (const [name, where] of asked) {
    assert.ok(registered.has(name), `${name}, asked for at ${where.join(', ')}, is registered nowhere`);
  }
  for (const [name, where] of registered) {
    assert.ok(names.includes(name), `${name}, registered at ${where[0]}, is not on the list`);
    assert.equal(where.length, 1, `${name} registered more than once: ${where.join(', ')}`);
  }
  assert.deepEqual(
    names.filter((n) => !registered.has(n)),
    [],
    'every listed name is registered by some module'
  );
});

test('a listed name answers nothing until it registers; a name off the list throws', async () => {
  const p = await modulePage(['ui/shell/features.js'], { dom: true });
  assert.equal(p.feature('ruler'), undefined);
  assert.equal(p.hasFeature('ruler'), false);
  assert.equal(p.callFeature('ruler', 'clear'), undefined);
  const seen = [];
  p.onFeature('ruler', (api) => seen.push(api));
  const api = { clear: () => 'cleared' };
  p.registerFeature('ruler', api);
  assert.deepEqual(seen, [api]);
  assert.equal(p.callFeature('ruler', 'clear'), 'cleared');
  assert.equal(p.callFeature('ruler', 'missing'), undefined, 'a method the feature lacks');
  for (const call of [
    () => p.feature('trackEdit'),
    () => p.hasFeature('Ruler'),
    () => p.callFeature('trackEdit', 'cancel'),
    () => p.onFeature('rulers', () => {}),
    () => p.registerFeature('trackEdit', {}),
    () => p.registerFeature(undefined, {}),
  ])
    assert.throws(call, /no feature is named/);
});

test('calls to features whose code loads after the first view wait for it and are made in their order', async () => {
  const errors = [];
  const console = { error: (...a) => errors.push(a.join(' ')), log() {}, warn() {} };
  const made = [];
  let loads = 0;
  let p;
  // The loader the built page's first bundle leaves: the later code registers its features.
  const loader = async () => {
    loads++;
    p.registerFeature('ruler', {
      start: (at) => made.push('ruler ' + at),
      fail: () => {
        throw new Error('broken');
      },
    });
  };
  p = await modulePage(['ui/shell/features.js'], {
    dom: true,
    globals: { console, [Symbol.for('ovd.page-later')]: loader },
  });
  p.registerFeature('modes', { now: () => 'hand' });
  assert.equal(p.callFeature('modes', 'now'), 'hand', 'a feature already there answers at once');
  assert.equal(p.callFeature('ruler', 'start', 1), undefined);
  assert.equal(p.callFeature('ruler', 'fail'), undefined);
  assert.equal(p.callFeature('trackPlayer', 'stopForTrack', 7), undefined, 'a feature the later code lacks');
  p.callFeature('ruler', 'start', 2);
  assert.equal(p.hasFeature('ruler'), false);
  assert.deepEqual(made, [], 'nothing is made before the code runs');
  await Promise.all([p.loadLaterFeatures(), p.loadLaterFeatures()]);
  assert.equal(loads, 1, 'loaded once');
  assert.deepEqual(made, ['ruler 1', 'ruler 2']);
  assert.match(errors.join('\n'), /ruler\.fail:.*broken/, 'a call that throws is logged, the others are made');
  p.callFeature('ruler', 'start', 3);
  p.callFeature('trackPlayer', 'stopForTrack', 8);
  assert.deepEqual(made, ['ruler 1', 'ruler 2', 'ruler 3'], 'at once after the load');

  // A load that fails is logged; the calls that waited answer nothing, as for a feature never built.
  errors.length = 0;
  const q = await modulePage(['ui/shell/features.js'], {
    dom: true,
    globals: { console, [Symbol.for('ovd.page-later')]: () => Promise.reject(new Error('gone')) },
  });
  q.callFeature('ruler', 'start', 1);
  await q.loadLaterFeatures();
  assert.match(errors.join('\n'), /later features did not load.*gone/);
  assert.equal(q.callFeature('ruler', 'start', 2), undefined, 'no queue once the load has ended');
});
