// The page's import graph tool on a small page of its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  importGraph,
  report,
  upwardImports,
  circles,
  mayImport,
  unlistedClassicScripts,
} from '../../tools/page_layers.mjs';

function page(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-layers-'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

test('which layer may import which', () => {
  const cases = [
    ['raster/a.js', 'shell/b.js', true],
    ['shell/a.js', 'raster/b.js', false],
    ['objects/a.js', 'files/b.js', false],
    ['search/a.js', 'session/b.js', true],
    ['search/a.js', 'tools/b.js', true, 'features side by side'],
    ['orvanta-maps.js', 'ovmaps/model.js', true],
    ['session/a.js', 'search/b.js', false],
    ['tools/a.js', 'app/keys.js', false, 'the wiring is for the entry'],
    ['main.js', 'app/keys.js', true],
    ['app/keys.js', 'main.js', false],
    ['shell/a.js', 'host/api.js', false, 'a classic script is no module'],
    ['raster/a.js', 'ov-layers.js', false, 'nothing imports a head script'],
    ['ov-layers.js', 'raster/a.js', true, 'a head script imports the core'],
    ['ov-layers.js', 'search/a.js', true],
    ['ov-layers.js', 'app/keys.js', false],
    ['ov-layers.js', 'head/layers-model.js', true, 'its own files'],
    ['ov-layers.js', 'ov-icons.js', false, 'another head script'],
    ['raster/a.js', 'head/layers-model.js', false, 'the head own files are the head scripts alone'],
  ];
  for (const [from, to, want, why] of cases) assert.equal(mayImport(from, to), want, `${from} -> ${to} ${why || ''}`);
});

test('upward imports, import() included, and circles are found; comments and strings are no imports', async () => {
  const dir = page({
    'main.js': "import './app/wire.js';\n",
    'app/wire.js': "import { a } from '../shell/a.js';\nexport const w = a;\n",
    'shell/a.js':
      "// import { x } from '../raster/x.js';\nexport const a = 'import(\"../files/f.js\")';\nexport const later = () => import('../objects/o.js');\n",
    'objects/o.js': "import { r } from '../raster/r.js';\nexport const o = r;\n",
    'raster/r.js': "import { s } from './s.js';\nexport const r = 1;\nexport { s };\n",
    'raster/s.js': "export { r as s } from './r.js';\n",
    'lib/vendor.js': "import '../app/wire.js';\n",
  });
  const graph = await importGraph(dir);
  assert.ok(!graph.has('lib/vendor.js'), 'the vendored libraries are left out');
  assert.deepEqual(
    upwardImports(graph).map((u) => [u.from, u.to, u.dynamic]),
    [['shell/a.js', 'objects/o.js', true]]
  );
  assert.deepEqual(circles(graph), [['raster/r.js', 'raster/s.js']]);
  const { text, ok } = report(graph);
  assert.equal(ok, false);
  assert.match(text, /shell -> objects: 1/);
  assert.match(text, /circle of 2: raster\/r.js raster\/s.js/);
});

test('a page in layers passes', async () => {
  const dir = page({
    'main.js': "import './app/wire.js';\nimport './search/box.js';\n",
    'app/wire.js': "import '../session/s.js';\n",
    'search/box.js': "import '../session/s.js';\nimport '../ov-coords.js';\n",
    'ov-coords.js': 'export const c = 1;\n',
    'session/s.js': "import '../files/f.js';\n",
    'files/f.js': "import '../objects/o.js';\nimport '../shell/features.js';\n",
    'objects/o.js': "import '../raster/r.js';\n",
    'raster/r.js': "import '../shell/features.js';\n",
    'shell/features.js': 'export const f = 1;\n',
  });
  const { text, ok } = report(await importGraph(dir));
  assert.equal(ok, true, text);
  assert.match(text, /imports from a higher layer: 0\nimport circles: 0/);
});

test('no circle is let through, not even one among the object editors', async () => {
  const dir = page({
    'main.js': "import './objects/modes.js';\n",
    'objects/modes.js': "import { undo } from './undo.js';\nexport const mode = undo;\n",
    'objects/undo.js': "import { mode } from './modes.js';\nexport const undo = () => mode;\n",
  });
  const { text, ok } = report(await importGraph(dir));
  assert.equal(ok, false, text);
  assert.match(text, /import circles: 1\n {2}circle of 2: objects\/modes.js objects\/undo.js/);
});

test('a classic script of index.html must be one the layers and the linter know as classic', () => {
  const dir = page({
    'index.html':
      '<script src="leaflet.js"></script><script src="lib/vendor.js"></script><script src="ov-icons.js"></script>' +
      '<script src="ov-new.js"></script><script type="module" src="main.js"></script>',
    'lib/vendor.js': '',
    'ov-icons.js': '',
    'ov-new.js': '',
    'main.js': '',
  });
  assert.deepEqual(unlistedClassicScripts(dir), ['ov-new.js'], 'libraries and modules apart, only the unlisted one');
  const { text, ok } = report(new Map(), unlistedClassicScripts(dir));
  assert.equal(ok, false);
  assert.match(text, /classic scripts of index.html not listed as classic or head: 1\n {2}ov-new.js/);
});
