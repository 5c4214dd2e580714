'use strict';
// The build-time bundle of the page's module scripts (tools/bundle_page.mjs),
// on a small page: the modules run once each in the order the separate
// scripts ran in, and a module imported by its path afterwards is the
// instance the page runs, with live bindings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const TOOL = path.resolve(__dirname, '../../tools/bundle_page.mjs');

const FILES = {
  'index.html': [
    '<html><head>',
    '<script src="classic.js"></script>',
    '<script src="head.js"></script>',
    '<script src="painted.js" data-first-frame></script>',
    '<script type="module" src="main.js"></script>',
    '<link rel="modulepreload" href="main.js">',
    '<link rel="modulepreload" href="shared/state.js">',
    '</head><body><p>x</p>',
    '<script type="module" async src="late/async.js"></script>',
    '<script type="module" src="late/main.js"></script>',
    '</body></html>',
    '',
  ].join('\n'),
  'classic.js': 'window.classic = 1;\n',
  'painted.js': 'window.painted = 1;\n',
  'main.js':
    "import { note } from './shared/log.js';\nimport { bump } from './shared/state.js';\nnote('main');\nbump();\n",
  'shared/log.js': "export function note(n) { (globalThis.__order ||= []).push(n); }\nnote('log');\n",
  'shared/state.js':
    "import { note } from './log.js';\nexport let count = 0;\nexport function bump() { count++; }\nexport default 'state';\nnote('state');\n",
  'late/async.js': "import { note } from '../shared/log.js';\nnote('async');\n",
  'late/main.js':
    "import { note } from '../shared/log.js';\nimport { count } from '../shared/state.js';\nnote('late:' + count);\n",
  // A head script written as a module: its own file is bundled into it, the
  // page module it imports is the page's running instance.
  'head.js':
    "import { count, bump } from './shared/state.js';\nimport { twice } from './head/own.js';\n" +
    'globalThis.Head = { count: () => twice(count), bump: () => bump() };\n',
  'head/own.js': 'export const twice = (n) => 2 * n;\n',
  'unused.js': "import { count } from './shared/state.js';\nexport const seen = count;\n",
  // A worker that uses a module the page runs too.
  'work/calc-worker.js':
    "import { note } from '../shared/log.js';\nnote('worker');\nconsole.log(JSON.stringify(globalThis.__order));\n",
};

function bundle(files = FILES) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bundle-'));
  const ui = path.join(dir, 'ui');
  const manifest = [];
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(ui, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
    manifest.push(`/${name}\t${file}\n`);
  }
  manifest.push(`/lib/other.css\t${path.join(dir, 'other.css')}\n`);
  fs.writeFileSync(path.join(dir, 'other.css'), 'p{}');
  fs.writeFileSync(path.join(dir, 'in.tsv'), manifest.join(''));
  const out = path.join(dir, 'out');
  execFileSync('node', [TOOL, path.join(dir, 'in.tsv'), out, path.join(out, 'manifest.tsv')]);
  const rows = new Map(
    fs
      .readFileSync(path.join(out, 'manifest.tsv'), 'utf8')
      .trim()
      .split('\n')
      .map((l) => l.split('\t'))
  );
  return { dir, ui, rows };
}

// Node takes the page's absolute module paths as files: point them at the
// files the manifest names, as the page scheme would.
function servedAsFiles(rows, dir) {
  const served = path.join(dir, 'served');
  const at = (key) => pathToFileURL(path.join(served, key.slice(1))).href;
  for (const [key, file] of rows) {
    if (!key.endsWith('.js')) continue;
    const target = path.join(served, key.slice(1));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(
      target,
      fs
        .readFileSync(file, 'utf8')
        .replace(/(from |import |import\()(['"])(\/[^'"]+)\2/g, (m, kw, q, p) => `${kw}'${at(p)}'`)
    );
  }
  fs.writeFileSync(path.join(served, 'package.json'), '{ "type": "module" }');
  return at;
}

test('the page paints its markup first, then loads its head scripts and one bundle, with nothing preloaded', (t) => {
  const { dir, rows } = bundle();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const page = fs.readFileSync(rows.get('/index.html'), 'utf8');
  assert.doesNotMatch(page, /<script type="module"|<script src="classic|modulepreload|late\//);
  assert.match(
    page,
    /<script src="painted.js" data-first-frame><\/script>\n<\/head>/,
    'what the first frame needs stays'
  );
  // The loader at the end of the body, after the first frame (or a second without one).
  const loader = /<script>(.*)<\/script>\n<\/body>/.exec(page);
  assert.ok(loader, page);
  const added = [];
  let frame;
  const timers = [];
  const doc = { createElement: () => ({}), head: { appendChild: (e) => added.push(e) } };
  new Function('document', 'requestAnimationFrame', 'setTimeout', loader[1])(
    doc,
    (f) => {
      frame = f;
    },
    (f, ms) => timers.push([f, ms])
  );
  assert.deepEqual(added, [], 'nothing before the first frame');
  frame();
  timers.find(([, ms]) => ms === 0)[0]();
  assert.deepEqual(
    added.map((e) => [e.src, e.type || 'classic', e.async]),
    [
      ['classic.js', 'classic', false],
      ['head.js', 'classic', false],
      ['page-bundle.js', 'module', false],
    ]
  );
  timers.find(([, ms]) => ms === 1000)[0]();
  assert.equal(added.length, 3, 'loaded once');
  assert.ok(rows.has('/page-bundle.js'));
  // Files that are not bundled modules stay as they are.
  for (const key of ['/unused.js', '/lib/other.css', '/head/own.js']) assert.ok(!rows.get(key).includes('/out/'), key);
});

test('a head script is emitted as the classic script of its name, linked to the modules the page runs', async (t) => {
  const { dir, rows } = bundle();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const head = fs.readFileSync(rows.get('/head.js'), 'utf8');
  assert.ok(rows.get('/head.js').includes('/out/'));
  assert.doesNotMatch(head, /^\s*(import|export)\s/m, 'a classic script');
  assert.match(head, /2 \* n/, 'its own file is in it');
  assert.doesNotMatch(head, /count\+\+/, 'the page module is not copied');
  assert.equal(fs.readFileSync(rows.get('/classic.js'), 'utf8').includes('window.classic = 1'), true);
  const url = servedAsFiles(rows, dir);
  const links = Symbol.for('ovd.page-modules');
  const saved = globalThis[links];
  delete globalThis[links];
  t.after(() => {
    delete globalThis.Head;
    globalThis[links] = saved;
  });
  // Run where the head runs: before any module of the page.
  new Function(head)();
  assert.throws(() => globalThis.Head.count(), /\/shared\/state\.js is not running yet/);
  globalThis.__order = [];
  await import(url('/page-bundle.js'));
  assert.equal(globalThis.Head.count(), 2, 'the live count of the running module (1), doubled');
  globalThis.Head.bump();
  const state = await import(url('/shared/state.js'));
  assert.equal(state.count, 2, 'the head called the page instance');
  assert.equal(globalThis.Head.count(), 4);
});

test('a page module that imports a head script fails the bundle', () => {
  const saved = FILES['late/main.js'];
  FILES['late/main.js'] = saved + "import '../head.js';\n";
  try {
    assert.throws(() => bundle(), /a page module imports the head script \/head\.js/);
  } finally {
    FILES['late/main.js'] = saved;
  }
});

test('the modules run once each, in the order of the separate scripts, and keep one instance', async (t) => {
  const { dir, rows } = bundle();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const url = servedAsFiles(rows, dir);
  globalThis.__order = [];
  await import(url('/page-bundle.js'));
  // Document order: main.js with what it imports, then the async and the
  // last entry; each module once.
  assert.deepEqual(globalThis.__order, ['log', 'state', 'main', 'async', 'late:1']);
  const state = await import(url('/shared/state.js'));
  assert.equal(state.count, 1);
  assert.equal(state.default, 'state');
  state.bump();
  assert.equal(state.count, 2, 'a live binding through the module path');
  const unused = await import(url('/unused.js'));
  assert.equal(unused.seen, 2, 'a module outside the bundle imports the page instance');
  assert.deepEqual(globalThis.__order, ['log', 'state', 'main', 'async', 'late:1'], 'nothing ran twice');
});

// The same page with a feature marked data-after-view: its code, and the
// modules only it imports, go into a second bundle that the first one's
// code loads when it asks, taking the first bundle's modules from it.
const WITH_LATER = Object.assign({}, FILES, {
  'index.html': FILES['index.html'].replace(
    '</body>',
    '<script type="module" src="later/feature.js" data-after-view></script>\n</body>'
  ),
  'later/feature.js':
    "import { note } from '../shared/log.js';\nimport { count, bump } from '../shared/state.js';\nimport { own } from './own.js';\n" +
    "note('feature:' + count + ':' + own);\nbump();\nexport const featureRan = true;\n",
  'later/own.js': "import { note } from '../shared/log.js';\nexport const own = 'own';\nnote('own');\n",
  // The last module of the first bundle: the loader is left after it ran.
  'late/main.js':
    "import { note } from '../shared/log.js';\nimport { count } from '../shared/state.js';\n" +
    "note('late:' + count + (typeof globalThis[Symbol.for('ovd.page-later')] === 'function' ? ':loader' : ''));\n",
});

test("a feature marked data-after-view is loaded when the first bundle asks, with the first bundle's instances", async (t) => {
  const { dir, rows } = bundle(WITH_LATER);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.doesNotMatch(fs.readFileSync(rows.get('/index.html'), 'utf8'), /later\//, 'the page names no later script');
  assert.ok(rows.has('/page-later.js'));
  const later = fs.readFileSync(rows.get('/page-later.js'), 'utf8');
  assert.doesNotMatch(later, /count\+\+/, "the first bundle's module is not copied");
  assert.match(
    fs.readFileSync(rows.get('/later/own.js'), 'utf8'),
    /from '\/page-later\.js'/,
    "a later module's path re-exports from its bundle"
  );
  assert.match(fs.readFileSync(rows.get('/shared/state.js'), 'utf8'), /from '\/page-bundle\.js'/);
  const url = servedAsFiles(rows, dir);
  const loaderKey = Symbol.for('ovd.page-later');
  const saved = globalThis[loaderKey];
  t.after(() => {
    globalThis[loaderKey] = saved;
  });
  delete globalThis[loaderKey];
  globalThis.__order = [];
  await import(url('/page-bundle.js'));
  assert.deepEqual(globalThis.__order, ['log', 'state', 'main', 'async', 'late:1'], 'the later feature has not run');
  assert.equal(typeof globalThis[loaderKey], 'function', 'the first bundle leaves the loader, once its modules ran');
  await globalThis[loaderKey]();
  assert.deepEqual(globalThis.__order, ['log', 'state', 'main', 'async', 'late:1', 'own', 'feature:1:own']);
  const state = await import(url('/shared/state.js'));
  assert.equal(state.count, 2, "the feature bumped the first bundle's instance");
  assert.equal((await import(url('/later/feature.js'))).featureRan, true, 'its module by its path');
  assert.equal(globalThis.__order.length, 7, 'nothing ran twice');
});

test('a page without later features has no second bundle and no loader', async (t) => {
  const { dir, rows } = bundle();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.ok(!rows.has('/page-later.js'));
  assert.doesNotMatch(fs.readFileSync(rows.get('/page-bundle.js'), 'utf8'), /ovd\.page-later/);
});

test('a worker is emitted as one script with what it imports, running none of the page', (t) => {
  const { dir, rows } = bundle();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = rows.get('/work/calc-worker.js');
  assert.ok(file.includes('/out/'), file);
  const text = fs.readFileSync(file, 'utf8');
  assert.doesNotMatch(text, /^\s*import\s|page-bundle/m, 'nothing left to import');
  const out = execFileSync('node', ['--input-type=module'], { input: text }).toString().trim();
  assert.deepEqual(JSON.parse(out), ['log', 'worker'], 'its own copy of the module, and no page module ran');
});
