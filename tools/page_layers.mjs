// The import graph of the page (ui/): every module with what it imports
// (static imports, re-exports and `import()`), the imports that point from a
// lower layer up to a higher one, and the import circles.
//   node tools/page_layers.mjs [UI_DIR]
// Exits 1 when an import points up or modules import each other in a circle.
//
// The layers, lowest first. A module may import from its own layer or any
// below it; the features sit side by side on one layer, above the core,
// and the wiring (app/) is for the entry alone.
import fs from 'node:fs';
import path from 'node:path';

export const LAYERS = ['shell', 'raster', 'objects', 'files', 'session', 'features', 'app', 'main'];

// The host API script the program injects at document start is classic: it
// imports nothing and is imported by nothing.
export const CLASSIC = new Set(['host/api.js']);

// The page's own classic scripts of the head, written as modules: the build
// emits each as the classic script of its name (tools/bundle_page.mjs). They
// may import the core and the features (linked to the instances the page
// runs) and their own files in head/; nothing imports them, and only they
// import head/.
export const HEAD = new Set([
  'ov-canvas-stack.js',
  'smooth-zoom.js',
  'ov-icons.js',
  'ov-layers.js',
  'ov-layer-order.js',
  'ov-section-order.js',
]);

export function layerOf(rel) {
  if (rel === 'main.js') return 'main';
  if (CLASSIC.has(rel)) return 'classic';
  if (HEAD.has(rel) || rel.startsWith('head/')) return 'head';
  const top = rel.includes('/') ? rel.slice(0, rel.indexOf('/')) : '';
  if (['shell', 'raster', 'objects', 'files', 'session', 'app'].includes(top)) return top;
  return 'features';
}

function pageFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) {
        if (path.relative(dir, full) !== 'lib') walk(full);
      } else if (e.name.endsWith('.js')) out.push(full);
    }
  };
  walk(dir);
  return out.sort();
}

// Every module's imports, as esbuild reads them (comments and strings cannot
// pass for an import there).
export async function importGraph(dir) {
  const files = pageFiles(dir);
  const esbuild = await import('esbuild');
  const r = await esbuild.build({
    entryPoints: files,
    bundle: true,
    format: 'esm',
    write: false,
    metafile: true,
    outdir: '/nonexistent',
    packages: 'external',
    logLevel: 'silent',
  });
  const rel = (f) => path.relative(dir, path.resolve(f)).split(path.sep).join('/');
  const graph = new Map(files.map((f) => [rel(f), []]));
  for (const [file, meta] of Object.entries(r.metafile.inputs)) {
    const from = rel(file);
    if (!graph.has(from)) graph.set(from, []);
    for (const imp of meta.imports) {
      if (imp.external) continue;
      graph.get(from).push({ to: rel(imp.path), dynamic: imp.kind === 'dynamic-import' });
    }
  }
  return graph;
}

// Whether the module at `from` may import the one at `to` (paths under ui/).
export function mayImport(from, to) {
  const lf = layerOf(from);
  const lt = layerOf(to);
  if (lf === 'classic' || lt === 'classic') return false;
  if (lt === 'head') return lf === 'head' && !HEAD.has(to);
  if (lf === 'head') return LAYERS.indexOf(lt) <= LAYERS.indexOf('features');
  return LAYERS.indexOf(lt) <= LAYERS.indexOf(lf);
}

export function upwardImports(graph) {
  const up = [];
  for (const [from, list] of graph) {
    for (const { to, dynamic } of list) {
      if (!mayImport(from, to)) up.push({ from, to, dynamic, fromLayer: layerOf(from), toLayer: layerOf(to) });
    }
  }
  return up;
}

// Strongly connected components (Tarjan): each one of more than one module,
// or a module importing itself, is a circle.
export function circles(graph) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const out = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index++;
    stack.push(v);
    on.add(v);
    for (const { to } of graph.get(v) || []) {
      if (!idx.has(to)) {
        visit(to);
        low.set(v, Math.min(low.get(v), low.get(to)));
      } else if (on.has(to)) low.set(v, Math.min(low.get(v), idx.get(to)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        comp.push(w);
      } while (w !== v);
      const self = (graph.get(v) || []).some((e) => e.to === v);
      if (comp.length > 1 || self) out.push(comp.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return out.sort((a, b) => b.length - a.length);
}

// One shortest way round a circle, from its first module back to it.
function oneLoop(graph, comp) {
  const inside = new Set(comp);
  const start = comp[0];
  const prev = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const { to } of graph.get(v) || []) {
      if (!inside.has(to)) continue;
      if (to === start) {
        const way = [start];
        for (let w = v; w !== start; w = prev.get(w)) way.splice(1, 0, w);
        return [...way, start];
      }
      if (!prev.has(to)) {
        prev.set(to, v);
        queue.push(to);
      }
    }
  }
  return [start];
}

// The classic scripts index.html loads from the page's own files (the
// vendored libraries apart) that are not listed as classic here: ESLint
// would read them as modules and the graph would take them for one.
export function unlistedClassicScripts(dir) {
  const html = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
  const out = [];
  for (const m of html.matchAll(/<script\b([^>]*)>/gi)) {
    const src = /\bsrc="([^"]+)"/.exec(m[1]);
    if (!src || /\btype="module"/.test(m[1])) continue;
    if (
      fs.existsSync(path.join(dir, src[1])) &&
      !src[1].startsWith('lib/') &&
      !CLASSIC.has(src[1]) &&
      !HEAD.has(src[1])
    )
      out.push(src[1]);
  }
  return out;
}

export function report(graph, unlisted = []) {
  const lines = [];
  const edges = [...graph.values()].reduce((n, l) => n + l.length, 0);
  lines.push(`page modules: ${graph.size}, imports: ${edges}`);
  const up = upwardImports(graph);
  const pairs = new Map();
  for (const u of up) {
    const k = `${u.fromLayer} -> ${u.toLayer}`;
    pairs.set(k, (pairs.get(k) || 0) + 1);
  }
  lines.push(`imports from a higher layer: ${up.length}`);
  for (const [k, n] of [...pairs].sort()) lines.push(`  ${k}: ${n}`);
  for (const u of up) lines.push(`  ${u.from} -> ${u.to}${u.dynamic ? ' (import())' : ''}`);
  const cs = circles(graph);
  lines.push(`import circles: ${cs.length}`);
  for (const c of cs) {
    lines.push(`  circle of ${c.length}: ${c.join(' ')}`);
    lines.push(`    e.g. ${oneLoop(graph, c).join(' -> ')}`);
  }
  lines.push(`classic scripts of index.html not listed as classic or head: ${unlisted.length}`);
  for (const f of unlisted) lines.push(`  ${f}`);
  return { text: lines.join('\n') + '\n', ok: up.length === 0 && cs.length === 0 && unlisted.length === 0 };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = path.resolve(process.argv[2] || path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'ui'));
  importGraph(dir)
    .then((graph) => {
      const { text, ok } = report(
        graph,
        fs.existsSync(path.join(dir, 'index.html')) ? unlistedClassicScripts(dir) : []
      );
      process.stdout.write(text);
      process.exit(ok ? 0 : 1);
    })
    .catch((e) => {
      console.error(`page_layers: ${e.message}`);
      process.exit(2);
    });
}
