// Build-time bundle of the page's start-up scripts.
//   node tools/bundle_page.mjs MANIFEST_IN OUT_DIR MANIFEST_OUT
//
// The page's module scripts (the entries index.html names, with every module
// they import) are joined into one file, "/page-bundle.js", which the page
// loads in place of them: a start then asks the page scheme for one script
// instead of about a hundred. The modules run in the order the separate
// scripts ran in (document order, each entry after what it imports), so the
// page starts the same way.
//
// Every bundled module keeps its own path in the asset table, served as a
// small module that re-exports its bindings from the bundle: whatever imports
// a page module by its path (a test, a module loaded later) gets the very
// instance the page runs, with its live bindings, and never a second copy
// with a state of its own.
//
// The page's own classic scripts of the head (index.html's plain <script
// src> tags that name a page file, the vendored libraries apart) are written
// as modules. Each is emitted here as the classic script of its name, run
// in the same place of the head: its own files are bundled into it, and an
// import of a module the page runs is linked to that very instance, read at
// each use, never copied (the page's modules register themselves for this
// as they run, under a symbol and not a name on window). A head script that
// uses a page module before the page's modules ran fails loudly.
//
// MANIFEST_IN is the asset packer's list ("/key<TAB>file" lines) with the
// page's own files; MANIFEST_OUT is the same list with index.html, the
// bundled modules and the bundle pointing at the files written to OUT_DIR.
//
// The module scripts index.html marks data-after-view (features the page's
// first view does not need) are joined into a second file,
// "/page-later.js", which the page's code loads once its first view is on
// the screen (shell/features.js: loadLaterFeatures): it imports the modules
// of the first bundle from it, never a copy of them, and its own modules'
// paths re-export from it.
//
// The page the program serves paints its markup before any of its code
// runs: the classic scripts of the head (but those marked
// data-first-frame, which the first frame needs) and the bundle are loaded
// by a small script at the end of the body once the first frame is drawn,
// in their document order. A first frame otherwise waited for every
// script of the page, the whole start-up's work.
import fs from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';

export const BUNDLE_KEY = '/page-bundle.js';
export const LATER_KEY = '/page-later.js';
// Where the first bundle leaves the loader of the second (a function that
// answers the promise of its import).
export const LATER_LOADER = 'ovd.page-later';
const WORKER_FILE = /-worker\.js$/;

const MODULE_TAG = /<script type="module"( async)? src="([^"]+)"( data-after-view)?><\/script>\n?/g;
const PRELOAD_TAG = /<link rel="modulepreload" href="[^"]+">\n?/g;
const CLASSIC_TAG = /<script src="([^"]+)"><\/script>\n?/g;

function readManifest(file) {
  const rows = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (!line) continue;
    const tab = line.indexOf('\t');
    rows.push({ key: line.slice(0, tab), file: line.slice(tab + 1) });
  }
  return rows;
}

// The script that loads the page's code after its first frame: the
// classic scripts, then the bundle, in this order. A window that draws no
// frame (hidden at its start) gets them after a second.
export function loaderScript(classic) {
  const list = JSON.stringify(classic.concat(BUNDLE_KEY.slice(1)));
  return (
    '<script>(function(){var s=' +
    list +
    ',done=false;function go(){if(done)return;done=true;performance.mark("ovd:code-requested");' +
    'for(var i=0;i<s.length;i++){var e=document.createElement("script");if(i===s.length-1)e.type="module";' +
    'e.src=s[i];e.async=false;document.head.appendChild(e)}}' +
    'requestAnimationFrame(function(){setTimeout(go,0)});setTimeout(go,1000)})()</script>\n'
  );
}

// The module scripts of the page in document order (`later`: those marked
// data-after-view), the classic scripts of its head, and the page without
// them and without preload links, loading them all through the loader at
// the end of its body.
export function splitPage(html) {
  const entries = [];
  const later = [];
  const classic = [];
  const headEnd = html.indexOf('</head>');
  const head = html.slice(0, headEnd).replace(CLASSIC_TAG, (tag, src) => {
    classic.push(src);
    return '';
  });
  const page = (head + html.slice(headEnd))
    .replace(MODULE_TAG, (tag, async, src, after) => {
      (after ? later : entries).push(src);
      return '';
    })
    .replace(PRELOAD_TAG, '')
    .replace('</body>', loaderScript(classic) + '</body>');
  return { entries, later, classic, page };
}

// The page's own classic scripts of the head, in document order.
export function headScripts(html) {
  const out = [];
  for (const m of html.matchAll(/<script\b([^>]*)>/gi)) {
    const src = /\bsrc="([^"]+)"/.exec(m[1]);
    if (src && !/\btype="module"/.test(m[1])) out.push(src[1]);
  }
  return out;
}

// Where the page's modules are found once each has run (a head script's
// links read them there).
export const RUNNING_MODULES = 'ovd.page-modules';

// The lines a linked module ends with in the page bundle: its namespace,
// registered once the module has run.
export function registrationSource(file, key) {
  return (
    `\nimport * as __ovdRunning from './${path.basename(file)}';\n` +
    `(globalThis[Symbol.for('${RUNNING_MODULES}')] ||= new Map()).set(${JSON.stringify(key)}, __ovdRunning);\n`
  );
}

// The stand-in a head script imports for a page module: each binding a
// getter that reads the running module's binding at the time of use.
const LINK_RUNTIME = `export function running(key) {
  return function (name) {
    const all = globalThis[Symbol.for('${RUNNING_MODULES}')];
    const ns = all && all.get(key);
    if (!ns) throw new Error(key + ' is not running yet: a head script used it before the page modules ran');
    return ns[name];
  };
}
`;
export function linkSource(key, names) {
  const lines = [
    `var read = require('ovd-link-runtime').running(${JSON.stringify(key)});`,
    "Object.defineProperty(exports, '__esModule', { value: true });",
  ];
  for (const n of names) {
    lines.push(
      `Object.defineProperty(exports, ${JSON.stringify(n)}, { enumerable: true, get: function () { return read(${JSON.stringify(n)}); } });`
    );
  }
  return lines.join('\n') + '\n';
}

// A head script's own files are in head/ (and nothing but head scripts
// imports them); whatever else it imports is a module the page runs.
export const HEAD_DIR = 'head';
export const isHeadOwn = (uiRoot, file) => path.resolve(file).startsWith(path.join(uiRoot, HEAD_DIR) + path.sep);

// One head script (a module under `uiRoot`), emitted as a classic script.
// Resolves to { text, linked: [files of the page modules it imports] }.
export async function emitHeadScript(file, uiRoot) {
  const root = path.resolve(uiRoot);
  const linked = new Set();
  const plugin = {
    name: 'ovd-head-links',
    setup(b) {
      b.onResolve({ filter: /^ovd-link-runtime$/ }, () => ({ path: 'ovd-link-runtime', namespace: 'ovd-link' }));
      b.onResolve({ filter: /^\./ }, (a) => {
        if (a.namespace !== 'file' || a.kind === 'entry-point') return undefined;
        const target = path.resolve(a.resolveDir, a.path);
        if (isHeadOwn(root, target)) return undefined;
        linked.add(target);
        return { path: target, namespace: 'ovd-linked' };
      });
      b.onLoad({ filter: /.*/, namespace: 'ovd-link' }, () => ({ contents: LINK_RUNTIME, loader: 'js' }));
      b.onLoad({ filter: /.*/, namespace: 'ovd-linked' }, async (a) => {
        const names = (await exportsOf([a.path])).get(a.path) || [];
        const key = '/' + path.relative(root, a.path).split(path.sep).join('/');
        return { contents: linkSource(key, names), loader: 'js', resolveDir: path.dirname(a.path) };
      });
    },
  };
  const r = await esbuild.build({
    entryPoints: [file],
    bundle: true,
    format: 'iife',
    target: 'esnext',
    charset: 'utf8',
    legalComments: 'inline',
    write: false,
    plugins: [plugin],
    logLevel: 'silent',
  });
  return { text: r.outputFiles[0].text, linked: [...linked] };
}

const exportName = (index, name) => `m${index}$${name}`;

// The module served at a bundled module's path: its bindings, re-exported
// under their own names from the bundle that holds it.
export function facadeSource(index, names, bundleKey = BUNDLE_KEY) {
  if (!names.length) return `import '${bundleKey}';\n`;
  const list = names.map((n) => `${exportName(index, n)} as ${n}`).join(', ');
  return `export { ${list} } from '${bundleKey}';\n`;
}

// The end of the first bundle: the loader of the second, left once every
// module of the first has run (a feature they register is there by then,
// and a call to one not there yet waits for the second: shell/features.js).
export function laterLoaderSource() {
  return `globalThis[Symbol.for('${LATER_LOADER}')] = () => import('${LATER_KEY}');\n`;
}

// The graph of modules the entries reach, by their files.
async function graphOf(root, entryText) {
  const graph = await esbuild.build({
    stdin: { contents: entryText, resolveDir: root, sourcefile: 'page-entry.js' },
    bundle: true,
    format: 'esm',
    write: false,
    metafile: true,
    outfile: path.join(root, 'graph.js'),
    logLevel: 'silent',
  });
  const entryFile = path.join(root, 'page-entry.js');
  return Object.keys(graph.metafile.inputs)
    .map((f) => path.resolve(f))
    .filter((f) => f !== entryFile);
}

// The exports of each module under names of its own, after the entries'
// imports (the modules have all run by then: the exports change no order).
function entryText(root, entries, modules, names, indexOf) {
  let text = entries.map((e) => `import './${e}';\n`).join('');
  for (const f of modules) {
    const list = names.get(f) || [];
    if (!list.length) continue;
    const rel = './' + path.relative(root, f).split(path.sep).join('/');
    text += `export { ${list.map((n) => `${n} as ${exportName(indexOf.get(f), n)}`).join(', ')} } from '${rel}';\n`;
  }
  return text;
}

// The export names of each module, as esbuild reads them.
export async function exportsOf(files) {
  const r = await esbuild.build({
    entryPoints: files,
    bundle: false,
    format: 'esm',
    write: false,
    metafile: true,
    outdir: '/nonexistent',
    outbase: '/',
    logLevel: 'silent',
  });
  const out = new Map();
  for (const [, meta] of Object.entries(r.metafile.outputs)) {
    if (meta.entryPoint) out.set(path.resolve(meta.entryPoint), meta.exports || []);
  }
  return out;
}

async function main() {
  const [manifestIn, outDir, manifestOut] = process.argv.slice(2);
  if (!manifestOut) throw new Error('usage: bundle_page.mjs MANIFEST_IN OUT_DIR MANIFEST_OUT');
  const rows = readManifest(manifestIn);
  const byKey = new Map(rows.map((r) => [r.key, r.file]));
  const indexFile = byKey.get('/index.html');
  if (!indexFile) throw new Error('the manifest has no /index.html');
  const root = path.resolve(path.dirname(indexFile));
  const keyOf = new Map(rows.map((r) => [path.resolve(r.file), r.key]));

  const html = fs.readFileSync(indexFile, 'utf8');
  const { entries, later, page } = splitPage(html);
  if (!entries.length) throw new Error('index.html names no module script');
  const importsOf = (list) => list.map((e) => `import './${e}';\n`).join('');

  // The graphs the entries reach: every module, by its file; a module the
  // later entries share with the first ones is the first bundle's.
  const first = (await graphOf(root, importsOf(entries))).sort();
  const firstSet = new Set(first);
  const second = later.length ? (await graphOf(root, importsOf(later))).filter((f) => !firstSet.has(f)).sort() : [];
  const modules = first.concat(second);
  const indexOf = new Map(modules.map((f, i) => [f, i]));
  for (const f of modules) if (!keyOf.has(f)) throw new Error(`bundled module outside the asset table: ${f}`);
  const names = await exportsOf(modules);

  // The head's own classic scripts, each emitted from its module.
  const moduleSet = new Set(modules);
  // (Read from the page as written: the served page loads them from its loader.)
  const heads = headScripts(html)
    .map((src) => ({ key: '/' + src, file: byKey.get('/' + src) }))
    .filter((h) => h.file && path.resolve(h.file).startsWith(root + path.sep));
  const linked = new Set();
  const headOut = new Map();
  for (const h of heads) {
    const file = path.resolve(h.file);
    if (moduleSet.has(file))
      throw new Error(`a page module imports the head script ${h.key}: the page would run it twice`);
    const r = await emitHeadScript(file, root);
    for (const f of r.linked) {
      if (!moduleSet.has(f))
        throw new Error(`the head script ${h.key} imports ${keyOf.get(f) || f}, which the page does not run`);
      linked.add(f);
    }
    headOut.set(h.key, r.text);
  }
  const register = {
    name: 'ovd-register-linked',
    setup(b) {
      b.onLoad({ filter: /\.js$/, namespace: 'file' }, (a) => {
        const file = path.resolve(a.path);
        if (!linked.has(file)) return undefined;
        return { contents: fs.readFileSync(file, 'utf8') + registrationSource(file, keyOf.get(file)), loader: 'js' };
      });
    },
  };
  // The first bundle ends with the loader of the second; the second takes
  // the first bundle's modules from it.
  const laterLoader = {
    name: 'ovd-later-loader',
    setup(b) {
      b.onResolve({ filter: /^\/page-later\.js$/ }, (a) => ({ path: a.path, external: true }));
    },
  };
  const firstLinks = {
    name: 'ovd-first-bundle-links',
    setup(b) {
      b.onResolve({ filter: /^\/page-bundle\.js$/ }, (a) => ({ path: a.path, external: true }));
      b.onResolve({ filter: /^\./ }, (a) => {
        if (a.namespace !== 'file' || a.kind === 'entry-point') return undefined;
        const target = path.resolve(a.resolveDir, a.path);
        return firstSet.has(target) ? { path: target, namespace: 'ovd-first' } : undefined;
      });
      b.onLoad({ filter: /.*/, namespace: 'ovd-first' }, (a) => ({
        contents: facadeSource(indexOf.get(a.path), names.get(a.path) || []),
        loader: 'js',
      }));
    },
  };
  const build = (contents, file, plugins) =>
    esbuild.build({
      stdin: { contents, resolveDir: root, sourcefile: 'page-entry.js' },
      bundle: true,
      format: 'esm',
      // The engine the program ships with runs the sources as they are.
      target: 'esnext',
      charset: 'utf8',
      legalComments: 'inline',
      outfile: file,
      plugins,
      logLevel: 'warning',
    });

  fs.mkdirSync(outDir, { recursive: true });
  const bundleFile = path.join(outDir, BUNDLE_KEY.slice(1));
  const laterFile = path.join(outDir, LATER_KEY.slice(1));
  await build(
    entryText(root, entries, first, names, indexOf) + (second.length ? laterLoaderSource() : ''),
    bundleFile,
    [register, laterLoader]
  );
  if (second.length) await build(entryText(root, later, second, names, indexOf), laterFile, [register, firstLinks]);
  const bundleOf = (f) => (firstSet.has(f) ? BUNDLE_KEY : LATER_KEY);

  const replaced = new Map([
    ['/index.html', path.join(outDir, 'index.html')],
    [BUNDLE_KEY, bundleFile],
  ]);
  fs.writeFileSync(replaced.get('/index.html'), page);
  modules.forEach((f, i) => {
    const key = keyOf.get(f);
    const out = path.join(outDir, 'modules', key.slice(1));
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, facadeSource(i, names.get(f) || [], bundleOf(f)));
    replaced.set(key, out);
  });
  // The page's workers (the files named "*-worker.js"), each one script with
  // everything it imports: a worker has no page whose modules it could share,
  // and a page module's facade would run the whole bundle in it.
  for (const r of rows) {
    if (!WORKER_FILE.test(r.key)) continue;
    const file = path.resolve(r.file);
    if (moduleSet.has(file)) throw new Error(`a page module imports the worker ${r.key}`);
    const out = path.join(outDir, 'workers', r.key.slice(1));
    await esbuild.build({
      entryPoints: [file],
      bundle: true,
      format: 'esm',
      target: 'esnext',
      charset: 'utf8',
      legalComments: 'inline',
      outfile: out,
      logLevel: 'warning',
    });
    replaced.set(r.key, out);
  }
  for (const [key, text] of headOut) {
    const out = path.join(outDir, 'head', key.slice(1));
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, text);
    replaced.set(key, out);
  }
  for (const key of [BUNDLE_KEY, LATER_KEY])
    if (byKey.has(key)) throw new Error(`the page has a file of its own at ${key}`);
  const outRows = rows.map((r) => `${r.key}\t${replaced.get(r.key) || r.file}\n`);
  outRows.push(`${BUNDLE_KEY}\t${bundleFile}\n`);
  if (second.length) outRows.push(`${LATER_KEY}\t${laterFile}\n`);
  fs.writeFileSync(manifestOut, outRows.join(''));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((e) => {
    console.error(`bundle_page: ${e.message}`);
    process.exit(1);
  });
}
