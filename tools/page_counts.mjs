// Counts on the page (ui/) of the habits that hide faults or widen its
// surface, file by file, against the checked-in baseline tools/page_counts.json:
//   silent catches       catch blocks that are empty or only return a default
//   guards on imports    `typeof X` where the module imports X (always true)
//   string-keyed calls   page.call('name', …) and the like on a facade module
//   files over 800 lines
//   window names         names published on window
//   storage-key literals 'ovd-…' storage keys typed outside the catalogue
//   mutable exports      `export let` bindings: module state any importer's
//                        setter may replace (the objects live in objects/object-store.js)
//
//   node tools/page_counts.mjs [UI_DIR]            prints the counts (--list: every case)
//   node tools/page_counts.mjs --check [UI_DIR]    exits 1 when a count grew above its baseline
//   node tools/page_counts.mjs --lower [UI_DIR]    writes the lower counts into the baseline (never raises one)
//
// A count may only go down: when one does, lower its line in the baseline.
// The first two are also ESLint rules (eslint.config.mjs) that hold each
// file to its baseline, so the editor shows where a new one is.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Linter } from 'eslint';
import { CLASSIC } from './page_layers.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const BASELINE_FILE = path.join(HERE, 'page_counts.json');
export const LONG_FILE_LINES = 800;

export const METRICS = [
  'silent catches',
  'guards on imports',
  'string-keyed calls',
  'files over 800 lines',
  'window names',
  'storage-key literals',
  'mutable exports',
];

// --- the finders, shared by the count and the ESLint rules -------------------
// Each is an ESLint rule body that calls found(node, text) for every case.

function importBinding(context, node) {
  let scope = context.sourceCode.getScope(node);
  for (; scope; scope = scope.upper) {
    const v = scope.set.get(node.name);
    if (v) return v.defs.length > 0 && v.defs[0].type === 'ImportBinding' ? v.defs[0] : null;
  }
  return null;
}

function mentions(node, name) {
  if (!node || typeof node !== 'object') return false;
  if (node.type === 'Identifier' && node.name === name) return true;
  for (const [k, v] of Object.entries(node)) {
    if (k === 'parent') continue;
    if (Array.isArray(v) ? v.some((c) => mentions(c, name)) : v && typeof v.type === 'string' && mentions(v, name))
      return true;
  }
  return false;
}

function acts(node) {
  if (!node || typeof node !== 'object') return false;
  if (
    [
      'CallExpression',
      'NewExpression',
      'AwaitExpression',
      'AssignmentExpression',
      'UpdateExpression',
      'YieldExpression',
      'ThrowStatement',
    ].includes(node.type)
  )
    return true;
  for (const [k, v] of Object.entries(node)) {
    if (k === 'parent') continue;
    if (Array.isArray(v) ? v.some(acts) : v && typeof v.type === 'string' && acts(v)) return true;
  }
  return false;
}

// A catch that says nothing: no statement, or one `return` of a value that
// neither reads the error nor does anything.
export function findSilentCatches(context, found) {
  return {
    CatchClause(node) {
      const body = node.body.body;
      if (body.length === 0) return found(node, 'an empty catch');
      if (body.length !== 1 || body[0].type !== 'ReturnStatement') return;
      const arg = body[0].argument;
      const param = node.param && node.param.type === 'Identifier' ? node.param.name : null;
      if (acts(arg) || (param && mentions(arg, param))) return;
      found(node, 'a catch that only returns a default');
    },
  };
}

// Whether an imported name is an `export let` of its module: a value that may
// be unset until its module's start, whose typeof is a test of the value.
const changingExports = new Map();
function changingExport(filename, def) {
  const spec = def.parent.source.value;
  if (!spec.startsWith('.') || def.node.type !== 'ImportSpecifier') return false;
  const file = path.resolve(path.dirname(filename), spec);
  if (!changingExports.has(file)) {
    const names = new Set();
    const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    for (const m of text.matchAll(/^export\s+let\s+([^;=\n]+)/gm)) for (const n of m[1].split(',')) names.add(n.trim());
    changingExports.set(file, names);
  }
  const imported = def.node.imported.name || def.node.imported.value;
  return changingExports.get(file).has(imported);
}

// `typeof X` (or `typeof NS.x` on a namespace import) where the module
// imports X: an import is there or the module does not load at all.
export function findImportGuards(context, found, env = {}) {
  return {
    UnaryExpression(node) {
      if (node.operator !== 'typeof') return;
      let arg = node.argument;
      if (arg.type === 'MemberExpression' && arg.object.type === 'Identifier') {
        const def = importBinding(context, arg.object);
        if (def && def.node.type === 'ImportNamespaceSpecifier')
          found(node, `typeof on ${arg.object.name}.…, imported`);
        return;
      }
      if (arg.type !== 'Identifier') return;
      const def = importBinding(context, arg);
      if (def && !changingExport(env.file || context.filename, def)) found(node, `typeof on ${arg.name}, imported`);
    },
  };
}

// The facade modules that hand out the page's functions and values by name.
const FACADE = /(^|\/)page(-access)?\.js$/;
const KEYED = new Set(['call', 'get', 'set', 'has', 'list']);

export function findStringKeyedCalls(context, found) {
  return {
    CallExpression(node) {
      const c = node.callee;
      const first = node.arguments[0];
      if (!first || first.type !== 'Literal' || typeof first.value !== 'string') return;
      let name = null;
      let imported = null;
      if (
        c.type === 'MemberExpression' &&
        !c.computed &&
        c.object.type === 'Identifier' &&
        KEYED.has(c.property.name)
      ) {
        imported = importBinding(context, c.object);
        name = c.object.name + '.' + c.property.name;
      } else if (c.type === 'Identifier' && KEYED.has(c.name)) {
        imported = importBinding(context, c);
        name = c.name;
      }
      if (imported && FACADE.test(imported.parent.source.value)) found(node, `${name}('${first.value}')`);
    },
  };
}

// Publishing helpers of the page: publish({ a, b }), publish('a', getter),
// publishBinding('a', …), publishFunctions({ … }), road routing's prop('a', …).
const PUBLISHERS = new Set(['publish', 'publishBinding', 'publishFunctions', 'prop']);

function keysOf(obj) {
  return obj.properties
    .filter((p) => p.type === 'Property')
    .map((p) =>
      p.key.type === 'Identifier' && !p.computed ? p.key.name : p.key.type === 'Literal' ? String(p.key.value) : null
    )
    .filter(Boolean);
}

// Names a module puts on window: window.X = …, root.X = … in a classic
// script's (function (root) {…})(window), Object.defineProperty(window, 'X'),
// Object.assign(window, {…}) and the publishing helpers.
export function findWindowNames(context, found) {
  const aliases = new Set(['window']);
  const isWindow = (n) => n && n.type === 'Identifier' && aliases.has(n.name);
  const names = (n, node) => {
    if (n.type === 'Literal' && typeof n.value === 'string') return [n.value];
    if (n.type === 'Identifier') {
      // for (const k of ['a', 'b']) Object.defineProperty(window, k, …)
      for (let p = node.parent; p; p = p.parent) {
        if (
          p.type === 'ForOfStatement' &&
          p.right.type === 'ArrayExpression' &&
          p.left.type === 'VariableDeclaration' &&
          p.left.declarations[0].id.name === n.name
        ) {
          return p.right.elements.filter((e) => e && e.type === 'Literal').map((e) => String(e.value));
        }
      }
    }
    return [];
  };
  return {
    CallExpression(node) {
      const c = node.callee;
      const a = node.arguments;
      if (c.type === 'FunctionExpression' || c.type === 'ArrowFunctionExpression') {
        c.params.forEach((p, i) => {
          if (p.type === 'Identifier' && isWindow(a[i])) aliases.add(p.name);
        });
        return;
      }
      if (
        c.type === 'MemberExpression' &&
        c.object.type === 'Identifier' &&
        c.object.name === 'Object' &&
        isWindow(a[0])
      ) {
        if (c.property.name === 'defineProperty' && a[1]) for (const n of names(a[1], node)) found(node, n);
        if (
          (c.property.name === 'assign' || c.property.name === 'defineProperties') &&
          a[1] &&
          a[1].type === 'ObjectExpression'
        ) {
          for (const n of keysOf(a[1])) found(node, n);
        }
        return;
      }
      if (c.type === 'Identifier' && PUBLISHERS.has(c.name) && a[0]) {
        if (a[0].type === 'ObjectExpression') for (const n of keysOf(a[0])) found(node, n);
        else if (a[0].type === 'Literal' && typeof a[0].value === 'string') found(node, a[0].value);
      }
    },
    AssignmentExpression(node) {
      const l = node.left;
      if (l.type !== 'MemberExpression' || !isWindow(l.object)) return;
      if (!l.computed) found(node, l.property.name);
      else if (l.property.type === 'Literal') found(node, String(l.property.value));
    },
  };
}

// The catalogue of storage keys and the calls that take a key first.
const STORAGE_CALLS = new Set([
  'getItem',
  'setItem',
  'removeItem',
  'ovdStorageGet',
  'ovdStorageSet',
  'ovdStorageRemove',
  'ovdStorageGetJson',
  'ovdStorageSetJson',
  'storageGet',
  'storageSet',
  'storageRemove',
  'storageJson',
]);

// The catalogue module: the one file that types the page's storage keys.
export const CATALOGUE = 'shell/storage-keys.js';

export function catalogueKeys(uiDir) {
  const file = path.join(uiDir, CATALOGUE);
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  return new Set([...text.matchAll(/'(ovd-[^']*)'/g)].map((m) => m[1]));
}

export function findStorageKeyLiterals(context, found, env) {
  const keys = env.keys;
  const inCatalogue = () =>
    context.filename
      .split(path.sep)
      .join('/')
      .endsWith('/' + CATALOGUE) || context.filename === CATALOGUE;
  const keyArgument = (node) => {
    let n = node;
    while (n.parent && (n.parent.type === 'BinaryExpression' || n.parent.type === 'TemplateLiteral')) n = n.parent;
    const call = n.parent;
    if (!call || call.type !== 'CallExpression' || call.arguments[0] !== n) return false;
    const c = call.callee;
    const name =
      c.type === 'Identifier' ? c.name : c.type === 'MemberExpression' && !c.computed ? c.property.name : null;
    return STORAGE_CALLS.has(name);
  };
  const check = (node, value) => {
    if (!value.startsWith('ovd-') || inCatalogue()) return;
    if (keys.has(value) || keyArgument(node)) found(node, `'${value}'`);
  };
  return {
    Literal(node) {
      if (typeof node.value === 'string') check(node, node.value);
    },
    TemplateElement(node) {
      if (node.parent.quasis[0] === node) check(node, node.value.cooked || '');
    },
  };
}

// `export let a, b`: each name a binding that its module's setters replace.
export function findMutableExports(context, found) {
  return {
    ExportNamedDeclaration(node) {
      const d = node.declaration;
      if (!d || d.type !== 'VariableDeclaration' || d.kind !== 'let') return;
      for (const v of d.declarations) if (v.id.type === 'Identifier') found(v, `export let ${v.id.name}`);
    },
  };
}

// --- counting -----------------------------------------------------------------

export function pageFiles(uiDir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) {
        if (path.relative(uiDir, full) !== 'lib') walk(full);
      } else if (e.name.endsWith('.js')) out.push(path.relative(uiDir, full).split(path.sep).join('/'));
    }
  };
  walk(uiDir);
  return out;
}

// The finders as ESLint rules of the plugin `page`: the two that eslint.config.mjs
// also runs have the same names here, so that a case excused with an
// `eslint-disable-next-line page/no-silent-catch -- why` comment is not counted.
const RULES = {
  'silent catches': 'no-silent-catch',
  'guards on imports': 'no-import-guard',
  'string-keyed calls': 'count-string-keyed-call',
  'window names': 'count-window-name',
  'storage-key literals': 'no-storage-key-literal',
  'mutable exports': 'count-mutable-export',
};
const FINDERS = {
  'silent catches': findSilentCatches,
  'guards on imports': findImportGuards,
  'string-keyed calls': findStringKeyedCalls,
  'window names': findWindowNames,
  'storage-key literals': findStorageKeyLiterals,
  'mutable exports': findMutableExports,
};
const countRule = (finder) => ({
  meta: { schema: false },
  create: (context) => {
    const o = context.options[0] || {};
    return finder(context, (node, message) => context.report({ node, message }), {
      keys: new Set(o.keys || []),
      file: o.file,
    });
  },
});
const countPlugin = { rules: Object.fromEntries(Object.entries(RULES).map(([m, r]) => [r, countRule(FINDERS[m])])) };
const metricOf = Object.fromEntries(Object.entries(RULES).map(([m, r]) => ['page/' + r, m]));

let shared = null;
const linter = () => shared || (shared = new Linter({ configType: 'flat' }));

// Every case in one file: { metric: [{ line, text }] }.
export function countFile(rel, text, keys, uiDir = path.join(HERE, '..', 'ui')) {
  const hits = Object.fromEntries(METRICS.map((m) => [m, []]));
  const messages = linter().verify(
    text,
    [
      {
        files: ['**/*.js'],
        languageOptions: { ecmaVersion: 2022, sourceType: CLASSIC.has(rel) ? 'script' : 'module' },
        linterOptions: { reportUnusedDisableDirectives: 'off' },
        plugins: { page: countPlugin },
        rules: Object.fromEntries(
          Object.values(RULES).map((r) => ['page/' + r, ['error', { keys: [...keys], file: path.join(uiDir, rel) }]])
        ),
      },
    ],
    { filename: rel }
  );
  for (const m of messages) {
    if (m.fatal) throw new Error(`${rel}:${m.line}: ${m.message}`);
    if (metricOf[m.ruleId]) hits[metricOf[m.ruleId]].push({ line: m.line, text: m.message });
  }
  // A name published twice by one module is one name.
  const seen = new Set();
  hits['window names'] = hits['window names'].filter((h) => !seen.has(h.text) && seen.add(h.text));
  const lines = text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
  if (lines > LONG_FILE_LINES) hits['files over 800 lines'].push({ line: lines, text: `${lines} lines` });
  return hits;
}

// The ESLint rule that holds each file to its count in the baseline: when a
// file has more cases than its line there allows, every case in it is shown
// (which one is new, the rule cannot tell).
const HINTS = {
  'silent catches':
    'let the error reach the user or the log, or rethrow it; a named, expected case may be excused with an eslint-disable comment saying which',
  'guards on imports': 'an import is there or the module does not load: call it without the guard',
  'storage-key literals': `take the key from the catalogue, ui/${CATALOGUE} (add it there, with the same string, if it is new)`,
};

export function baselineRule(metric, baseline = readBaseline(), env = {}) {
  const finder = FINDERS[metric];
  return {
    meta: { type: 'problem', schema: [] },
    create(context) {
      const rel =
        'ui/' +
        path
          .relative(path.join(HERE, '..', 'ui'), context.filename)
          .split(path.sep)
          .join('/');
      const allowed = ((baseline || {})[metric] || {})[rel] || 0;
      const cases = [];
      // Lines excused by an eslint-disable(-next)-line comment for this rule:
      // ESLint drops their reports, and the count leaves them out too.
      const name = 'page/' + RULES[metric];
      const excused = new Set();
      for (const c of context.sourceCode.getAllComments()) {
        const m = /^\s*eslint-disable-(next-)?line\s+([^]*?)(?:\s--\s|$)/.exec(c.value);
        if (
          m &&
          m[2]
            .split(',')
            .map((r) => r.trim())
            .includes(name)
        )
          excused.add(m[1] ? c.loc.end.line + 1 : c.loc.start.line);
      }
      return {
        ...finder(
          context,
          (node, what) => {
            // Reported for the comment to take: an excuse that excuses nothing is itself reported.
            if (excused.has(node.loc.start.line)) context.report({ node, message: what });
            else cases.push({ node, what });
          },
          env
        ),
        'Program:exit'() {
          if (cases.length <= allowed) return;
          for (const c of cases) {
            context.report({
              node: c.node,
              message: `${c.what} (${cases.length} ${metric} in this file, tools/page_counts.json allows ${allowed}): ${HINTS[metric]}`,
            });
          }
        },
      };
    },
  };
}

// { metric: { file: count } } over the page, with the cases behind them.
export function countPage(uiDir) {
  const keys = catalogueKeys(uiDir);
  const counts = Object.fromEntries(METRICS.map((m) => [m, {}]));
  const cases = Object.fromEntries(METRICS.map((m) => [m, []]));
  for (const rel of pageFiles(uiDir)) {
    const hits = countFile(rel, fs.readFileSync(path.join(uiDir, rel), 'utf8'), keys, uiDir);
    for (const m of METRICS) {
      if (!hits[m].length) continue;
      counts[m]['ui/' + rel] = hits[m].length;
      for (const h of hits[m]) cases[m].push(`ui/${rel}:${h.line}: ${h.text}`);
    }
  }
  return { counts, cases };
}

export const total = (perFile) => Object.values(perFile || {}).reduce((a, b) => a + b, 0);

// The counts whose total grew above the baseline's (with the files above
// theirs), and the files whose count went below theirs. A case that moves
// from one file to another is no growth here; the ESLint rules hold each
// file to its own count where they apply.
export function compare(counts, baseline) {
  const grew = [];
  const fell = [];
  for (const m of METRICS) {
    const now = counts[m] || {};
    const base = baseline[m] || {};
    const above = [];
    for (const f of [...new Set([...Object.keys(now), ...Object.keys(base)])].sort()) {
      const n = now[f] || 0;
      const b = base[f] || 0;
      if (n > b) above.push({ file: f, now: n, base: b });
      else if (n < b) fell.push({ metric: m, file: f, now: n, base: b });
    }
    if (total(now) > total(base)) grew.push({ metric: m, now: total(now), base: total(base), files: above });
  }
  return { grew, fell };
}

export function readBaseline(file = BASELINE_FILE) {
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// One file per line, so that lowering a count is a one-line edit.
export function formatBaseline(baseline) {
  const out = ['{'];
  METRICS.forEach((m, i) => {
    const files = Object.keys(baseline[m] || {}).sort();
    out.push(`  ${JSON.stringify(m)}: {`);
    files.forEach((f, j) => out.push(`    ${JSON.stringify(f)}: ${baseline[m][f]}${j < files.length - 1 ? ',' : ''}`));
    out.push(`  }${i < METRICS.length - 1 ? ',' : ''}`);
  });
  out.push('}');
  return out.join('\n') + '\n';
}

// The baseline with every count that went down lowered (none raised).
export function lowered(counts, baseline) {
  if (!baseline) return counts;
  const out = {};
  for (const m of METRICS) {
    out[m] = {};
    for (const [f, b] of Object.entries(baseline[m] || {})) {
      const n = Math.min(b, (counts[m] || {})[f] || 0);
      if (n > 0) out[m][f] = n;
    }
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const flags = new Set(args.filter((a) => a.startsWith('--')));
  const uiDir = path.resolve(args.find((a) => !a.startsWith('--')) || path.join(HERE, '..', 'ui'));
  try {
    const { counts, cases } = countPage(uiDir);
    const baseline = readBaseline();
    if (flags.has('--list')) for (const m of METRICS) for (const c of cases[m]) process.stdout.write(`${m}: ${c}\n`);
    for (const m of METRICS) {
      const b = baseline ? ` (baseline ${total(baseline[m])})` : '';
      process.stdout.write(`${m}: ${total(counts[m])}${b}\n`);
    }
    if (flags.has('--lower')) {
      fs.writeFileSync(BASELINE_FILE, formatBaseline(lowered(counts, baseline)));
      process.stdout.write(`wrote ${path.relative(process.cwd(), BASELINE_FILE)}\n`);
    }
    if (flags.has('--check')) {
      if (!baseline) throw new Error(`no baseline at ${BASELINE_FILE}`);
      const { grew, fell } = compare(counts, baseline);
      for (const g of fell)
        process.stdout.write(`  lower the baseline: ${g.metric}, ${g.file}: ${g.base} -> ${g.now}\n`);
      for (const g of grew) {
        process.stdout.write(`  GREW: ${g.metric}: ${g.now}, baseline ${g.base}\n`);
        for (const f of g.files) {
          process.stdout.write(`    ${f.file}: ${f.now}, baseline ${f.base}\n`);
          for (const c of cases[g.metric].filter((c) => c.startsWith(f.file + ':')))
            process.stdout.write(`      ${c}\n`);
        }
      }
      if (grew.length) process.exit(1);
    }
  } catch (e) {
    console.error(`page_counts: ${e.message}`);
    process.exit(2);
  }
}
