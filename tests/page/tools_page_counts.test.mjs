// The page's habit counts (tools/page_counts.mjs) on small sources of their own.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Linter } from 'eslint';
import {
  baselineRule,
  countFile,
  countPage,
  compare,
  lowered,
  formatBaseline,
  METRICS,
  total,
} from '../../tools/page_counts.mjs';

const KEYS = new Set(['ovd-theme', 'ovd-sync-email']);
const found = (metric, text, rel = 'objects/a.js') => countFile(rel, text, KEYS)[metric].map((h) => h.text);

test('silent catches: empty ones and those that only return a default, not those that act or read the error', () => {
  const cases = [
    ['try { f(); } catch (e) {}', 1],
    ['try { f(); } catch { /* a comment is no handling */ }', 1],
    ['function g() { try { return f(); } catch (e) { return null; } }', 1],
    ['function g() { try { return f(); } catch (e) { return { ok: false, items: [] }; } }', 1],
    ['function g() { try { return f(); } catch (e) { return e.message; } }', 0],
    ['function g() { try { return f(); } catch (e) { return fallback(); } }', 0],
    ['try { f(); } catch (e) { console.warn(e); }', 0],
    ['try { f(); } catch (e) { throw new Error("x"); }', 0],
  ];
  for (const [src, n] of cases) assert.equal(found('silent catches', src).length, n, src);
});

test('guards on imports: typeof of an imported name or namespace member, not of a local or a global', () => {
  const src = [
    "import { a } from './a.js';",
    "import * as M from './m.js';",
    "import D from './d.js';",
    "if (typeof a === 'function') a();",
    "if (typeof M.f === 'function') M.f();",
    "if (typeof D !== 'undefined') D();",
    "if (typeof L !== 'undefined') L.map();",
    'function h(a) { return typeof a; }',
    "const b = 1; if (typeof b === 'number') h(b);",
  ].join('\n');
  assert.deepEqual(found('guards on imports', src), [
    'typeof on a, imported',
    'typeof on M.…, imported',
    'typeof on D, imported',
  ]);
});

test('string-keyed calls: on a facade module only', () => {
  const src = [
    "import * as page from './page.js';",
    "import { call } from '../analysis/page-access.js';",
    "import * as model from './model.js';",
    "page.call('addWaypoint', 1); page.list('tracks'); page.get(name); call('x');",
    "model.get('a'); new URLSearchParams('').get('q'); page.toast('Готово');",
  ].join('\n');
  assert.deepEqual(found('string-keyed calls', src), ["page.call('addWaypoint')", "page.list('tracks')", "call('x')"]);
});

test('window names: every way the page publishes one, each name once per module', () => {
  const module = [
    "import { publish, publishBinding } from '../shell/services.js';",
    'window.a = 1; window["b"] = 2; window.a = 3;',
    "Object.defineProperty(window, 'c', { get: () => 1 });",
    'Object.assign(window, { d, e: 1 });',
    "publish({ f, g: 2 }); publishBinding('h', () => 1);",
    "for (const k of ['i', 'j']) Object.defineProperty(window, k, { get: () => 1 });",
    'const w = {}; w.z = 1; window.x === 1;',
  ].join('\n');
  assert.deepEqual(found('window names', module).sort(), ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j']);
  const classic = '(function (root) { root.OvThing = {}; var x = root.L; })(window);\n';
  assert.deepEqual(found('window names', classic, 'ov-layers.js'), ['OvThing']);
});

test('storage-key literals: catalogue keys and keys given to storage, not other ovd- names', () => {
  const src = [
    "localStorage.getItem('ovd-theme');",
    "const k = 'ovd-sync-email';",
    "ovdStorageSet('ovd-not-listed', '1');",
    'ovdStorageGet(`ovd-last-${kind}-dir`);',
    "localStorage.removeItem('ovd-last-' + kind);",
    "el.classList.add('ovd-brand'); const id = 'ovd-welcome';",
  ].join('\n');
  assert.deepEqual(found('storage-key literals', src), [
    "'ovd-theme'",
    "'ovd-sync-email'",
    "'ovd-not-listed'",
    "'ovd-last-'",
    "'ovd-last-'",
  ]);
});

test('mutable exports: each name of an `export let`, not consts, functions or locals', () => {
  const src = [
    'export let a = 1, b;',
    'export const c = [];',
    'export function d() {}',
    'let e = 1; export { e };',
    'export let { f } = {};',
  ].join('\n');
  assert.deepEqual(found('mutable exports', src), ['export let a', 'export let b']);
});

test('a page: counts by file, the catalogue itself left out, long files, and the baseline only lowered', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-counts-'));
  const files = {
    'shell/storage-keys.js': "export const OVD_STORAGE_KEYS = Object.freeze({\n  theme: 'ovd-theme',\n});\n",
    'shell/helpers.js': 'export let API_BASE;\nexport function f() {}\n',
    'shell/theme.js':
      "export const t = () => { try { return localStorage.getItem('ovd-theme'); } catch (e) { return null; } };\n",
    // A value set at its module's start may be tested; a function is there or the module did not load.
    'shell/base.js':
      "import { API_BASE, f } from './helpers.js';\nexport const b = typeof API_BASE === 'string' && typeof f === 'function';\n",
    'objects/big.js': 'f();\n'.repeat(801),
    'lib/vendor.js': 'try { f(); } catch (e) {}\n',
  };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  const { counts, cases } = countPage(dir);
  assert.deepEqual(counts['storage-key literals'], { 'ui/shell/theme.js': 1 });
  assert.deepEqual(counts['silent catches'], { 'ui/shell/theme.js': 1 }, 'the vendored libraries are left out');
  assert.deepEqual(counts['files over 800 lines'], { 'ui/objects/big.js': 1 });
  assert.deepEqual(counts['mutable exports'], { 'ui/shell/helpers.js': 1 });
  assert.deepEqual(
    cases['guards on imports'],
    ['ui/shell/base.js:2: typeof on f, imported'],
    'an export let is a value to test'
  );
  assert.deepEqual(cases['files over 800 lines'], ['ui/objects/big.js:801: 801 lines']);

  const baseline = {
    'silent catches': { 'ui/shell/theme.js': 2, 'ui/gone.js': 1 },
    'storage-key literals': { 'ui/shell/storage-keys.js': 1 },
    'mutable exports': { 'ui/shell/helpers.js': 1 },
  };
  const { grew, fell } = compare(counts, baseline);
  assert.deepEqual(
    grew.map((g) => [g.metric, g.now, g.base, g.files.map((f) => f.file)]),
    [
      ['guards on imports', 1, 0, ['ui/shell/base.js']],
      ['files over 800 lines', 1, 0, ['ui/objects/big.js']],
    ],
    'a case moved to another file is no growth'
  );
  assert.deepEqual(
    fell.map((g) => [g.file, g.now]),
    [
      ['ui/gone.js', 0],
      ['ui/shell/theme.js', 1],
      ['ui/shell/storage-keys.js', 0],
    ]
  );
  const low = lowered(counts, baseline);
  assert.deepEqual(
    low['silent catches'],
    { 'ui/shell/theme.js': 1 },
    'lowered, the file that lost its last case dropped'
  );
  assert.deepEqual(low['storage-key literals'], {}, 'lowered to none, the file that moved its case not raised');
  assert.deepEqual(low['files over 800 lines'], {}, 'never raised');
  const text = formatBaseline(low);
  assert.deepEqual(Object.keys(JSON.parse(text)), METRICS);
  assert.match(text, /\n {4}"ui\/shell\/theme.js": 1\n/, 'one file a line');
  assert.equal(total(low['silent catches']), 1);
});

test('the ESLint rules hold each file to its baseline, and an excused case is not counted', () => {
  const src = [
    'try { f(); } catch (e) {}',
    '// eslint-disable-next-line page/no-silent-catch -- a missing file is the expected case',
    'try { f(); } catch (e) {}',
  ].join('\n');
  assert.equal(found('silent catches', src).length, 1, 'the excused one is left out');
  const lint = (allowed) => {
    const baseline = { 'silent catches': allowed ? { 'ui/objects/a.js': allowed } : {} };
    const rule = baselineRule('silent catches', baseline);
    return new Linter({ configType: 'flat' }).verify(
      src,
      [
        {
          files: ['**/*.js'],
          plugins: { page: { rules: { 'no-silent-catch': rule } } },
          rules: { 'page/no-silent-catch': 'error' },
        },
      ],
      { filename: path.resolve('ui/objects/a.js') }
    );
  };
  assert.deepEqual(lint(1), [], "within the file's count");
  const over = lint(0);
  assert.equal(over.length, 1);
  assert.equal(over[0].line, 1);
  assert.match(over[0].message, /tools\/page_counts.json allows 0/);
});

test('the storage-key rule: a key typed outside the catalogue is reported, the catalogue itself is not', () => {
  const lint = (src, rel) =>
    new Linter({ configType: 'flat' }).verify(
      src,
      [
        {
          files: ['**/*.js'],
          plugins: {
            page: { rules: { 'no-storage-key-literal': baselineRule('storage-key literals', {}, { keys: KEYS }) } },
          },
          rules: { 'page/no-storage-key-literal': 'error' },
        },
      ],
      { filename: path.resolve(rel) }
    );
  const use = "export const get = () => localStorage.getItem('ovd-theme');\n";
  assert.equal(lint(use, 'ui/objects/a.js').length, 1);
  assert.match(lint(use, 'ui/objects/a.js')[0].message, /catalogue, ui\/shell\/storage-keys\.js/);
  assert.deepEqual(lint("export const K = { theme: 'ovd-theme' };\n", 'ui/shell/storage-keys.js'), []);
  assert.deepEqual(lint("import { K } from './k.js';\nlocalStorage.getItem(K.theme);\n", 'ui/objects/a.js'), []);
});
