'use strict';
// The shared-scope loader, kept for the few tests that still stand in for a
// neighbour by defining its name (the shell's start-up, keys and pinch tests,
// and the tools, which reach the page by name). Page tests import their
// modules through ./page-modules.js.
//
// Loads page files into a vm context the way the page's classic scripts run:
// one global object shared by every file, top-level function declarations on
// it, top-level let/const bindings shared between files but not on it.
//
//   const { loadPage, domPage } = require('./lib/load');
//   const page = loadPage(['ui/shell/helpers.js']);           // stub window
//   page.escapeHtml('<');                                   // a global function
//   page.$eval('appDisplayVersion');                        // a let/const binding
//   const dom = domPage(['ui/ov-icons.js'], { html, url }); // happy-dom window
//
// Timers are the context's own (Node's by default); tests that need control
// over time pass `timers: fakeTimers()` and advance it themselves.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { memoryStorage } = require('./modules');
const { fakeTimers } = require('./timers');
const { domWindow, plainWindow } = require('./page-modules');

const ROOT = path.join(__dirname, '..', '..', '..');

function readPageFile(file) {
  const full = path.isAbsolute(file) ? file : path.join(ROOT, file);
  return { full, code: fs.readFileSync(full, 'utf8') };
}

// The page's modules run here as the classic scripts they were written from:
// the import lines go, `export` goes, and each file's start-up step
// (its `init…` function, which the entry module calls in the page) runs right
// after the file, as its top-level code did. One shared global scope, so a
// test can still stand in for a function by defining it on the window.
//   'ui/app/keys.js'             a module file, then its start-up step
//   'ui/main.js#bindWindowManager'   one start-up step of the entry module
const MODULE_RE = /^(?:ui\/)?(?:shell|raster|objects|files|session|app)\/|^(?:ui\/)?main\.js/;
const SERVICES = 'ui/shell/services.js';
const GEO = 'ui/shell/geo.js';
// Every layer reaches the ones above it through the registry.
const FEATURES = 'ui/shell/features.js';
const SELF_CONTAINED = /(files\/(gpx-format|ozi-format|files-model|files-export)|session\/session-model)\.js$/;

function isModuleFile(file) {
  const rel = path.isAbsolute(file) ? path.relative(ROOT, file) : file;
  return MODULE_RE.test(rel);
}

function moduleAsScript(code) {
  const exported = [];
  const out = code
    .replace(/^import\s[^;]*?from\s*'[^']*';[ \t]*$/gms, '')
    .replace(/^import\s*'[^']*';[ \t]*$/gm, '')
    .replace(/^export\s+((?:async\s+)?function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm, (m, kind, name) => {
      if (kind === 'const' || kind === 'let' || kind === 'class') exported.push(name);
      return kind + ' ' + name;
    })
    .replace(/^export\s+(let|const)\s+/gm, '$1 ')
    // A guarded call of an imported function skips it when a test left its
    // file out, as the guarded call by name did.
    .replace(/(?<!function )\b(ovdCallIf|ovdAwaitIf)\(([A-Za-z_$][\w$]*)(?=\s*[,)])/g,
      (m, call, name) => `${call}(typeof ${name} === 'undefined' ? undefined : ${name}`);
  const init = /^export\s+function\s+(init[A-Z][\w$]*)\s*\(/m.exec(code);
  return { out, exported, init: init ? init[1] : null };
}

// Exported let/const/class bindings are not properties of the global object:
// they are made visible on it (read-only views) for tests that look them up.
function exposeBindings(ctx, names, filename) {
  const missing = names.filter((n) => !Object.prototype.hasOwnProperty.call(ctx, n));
  if (!missing.length) return;
  const code = missing.map((n) => `Object.defineProperty(globalThis, ${JSON.stringify(n)}, ` +
    `{ configurable: true, enumerable: false, get: () => ${n} });`).join('\n');
  vm.runInContext(code, ctx, { filename: filename + ' (bindings)' });
}

function runModuleFile(ctx, file, opts = {}) {
  const [name, step] = String(file).split('#');
  const { full, code } = readPageFile(name);
  ctx.$loaded = ctx.$loaded || new Set();
  if (!ctx.$loaded.has(full)) {
    ctx.$loaded.add(full);
    let { out, exported, init } = moduleAsScript(code);
    // The entry's own start call is left to the loader.
    if (/main\.js$/.test(full)) { out = out.replace(/^startPage\(\);\s*$/m, ''); init = null; }
    if (SELF_CONTAINED.test(full)) {
      // A pure model or format file keeps its own names to itself, as its
      // module scope does; only what it exports reaches the window.
      out = '(function () {\n' + out + '\n' + exported.map((n) => `globalThis.${n} = ${n};`).join('\n') + '\n})();';
      exported = [];
    }
    vm.runInContext(out, ctx, { filename: full });
    exposeBindings(ctx, exported, full);
    if (init && !step && opts.init !== false) vm.runInContext(init + '();', ctx, { filename: full + ' (start)' });
  }
  if (step) vm.runInContext(step + '();', ctx, { filename: full + ' (start)' });
}

// The page services hold what every other page file uses (toast, escaping,
// ids, distances from the geometry file): they are in place before a test's
// own stand-ins and files.
function loadServices(ctx) {
  runModuleFile(ctx, GEO, { init: false });
  runModuleFile(ctx, SERVICES, { init: false });
  runModuleFile(ctx, FEATURES, { init: false });
}

function makeStorage(initial) {
  return memoryStorage(initial || {});
}

function attachHelpers(ctx) {
  Object.defineProperty(ctx, '$eval', {
    value: (expr) => vm.runInContext(String(expr), ctx),
    enumerable: false,
  });
  Object.defineProperty(ctx, '$load', {
    value: (files) => { for (const f of [].concat(files)) runFile(ctx, f); return ctx; },
    enumerable: false,
  });
}

function runFile(ctx, file) {
  if (isModuleFile(String(file).split('#')[0])) {
    runModuleFile(ctx, file);
    return;
  }
  const { full, code } = readPageFile(file);
  vm.runInContext(code, ctx, { filename: full });
}

// A plain context with a minimal window: for pure logic.
function loadPage(files = [], opts = {}) {
  const ctx = plainWindow(opts);
  ctx.globalThis = ctx;
  loadServices(ctx);
  Object.assign(ctx, opts.globals || {});
  attachHelpers(ctx);
  for (const f of files) runFile(ctx, f);
  return ctx;
}

// A happy-dom window (itself a vm context) with the given markup, then the
// files run in it. `html` is the body markup or a whole document.
function domPage(files = [], opts = {}) {
  const win = domWindow(Object.assign({}, opts, { console: undefined }));
  if (opts.services !== false) loadServices(win);
  Object.assign(win, opts.globals || {});
  attachHelpers(win);
  for (const f of files) runFile(win, f);
  return win;
}

// Reads the page's index.html (for tests that check the markup contract).
function readIndexHtml() {
  return fs.readFileSync(path.join(ROOT, 'ui', 'index.html'), 'utf8');
}

// Fires DOMContentLoaded on a happy-dom document whose scripts were run by
// the loader (happy-dom fired it already while parsing, before they ran).
function fireDomContentLoaded(win) {
  win.document.dispatchEvent(new win.Event('DOMContentLoaded'));
}

// Where the page's script addresses come from in the source tree.
const PAGE_LIBS = {
  'leaflet.js': 'node_modules/leaflet/dist/leaflet.js',
};

function pageScriptFile(src) {
  const clean = String(src).replace(/^\.?\//, '');
  return PAGE_LIBS[clean] || path.join('ui', clean);
}

// The whole page in happy-dom: index.html's markup, its pre-paint script,
// then every script tag's file in document order (head modules included).
// `skip` names script addresses to leave out, `only` the ones to keep; `before` runs after the markup
// is in place and before any script (to install a stub host, say).
function shellPage(opts = {}) {
  const html = readIndexHtml();
  const srcs = [];
  const modules = [];
  const inline = [];
  const stripped = html.replace(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi, (m, attrs, body) => {
    const src = /\bsrc="([^"]+)"/.exec(attrs);
    // Module scripts do not run in a classic context; tests import them.
    if (/\btype="module"/.test(attrs)) modules.push(src ? src[1] : '');
    else if (src) srcs.push(src[1]);
    else inline.push(body);
    return '';
  });
  const win = domPage([], Object.assign({}, opts, { html: stripped }));
  if (typeof opts.before === 'function') opts.before(win);
  for (const code of inline) vm.runInContext(code, win, { filename: 'index.html' });
  const skip = new Set(opts.skip || []);
  const only = opts.only ? new Set(opts.only) : null;
  const wanted = (id) => !skip.has(id) && (!only || only.has(id));
  for (const src of srcs) {
    if (wanted(src)) runFile(win, pageScriptFile(src));
  }
  if (modules.includes('main.js')) {
    // The entry module: every wanted module file is read first (as the
    // browser links the modules before any of them runs), then the start-up
    // steps run in the entry's order.
    const steps = pageSteps();
    const files = new Set(pageModuleFiles().filter(wanted));
    for (const st of steps) if (wanted(st.id)) files.add(st.file);
    for (const f of linkOrder(files)) runModuleFile(win, path.join('ui', f), { init: false });
    for (const st of steps) {
      if (wanted(st.id)) vm.runInContext(st.init + '();', win, { filename: st.id + ' (start)' });
    }
  }
  win.$scripts = srcs;
  win.$modules = modules;
  return win;
}

// The order the browser runs linked modules in: each file after the files
// it imports (those among `files`; paths under ui/), otherwise as given.
function linkOrder(files) {
  const wanted = new Set(files);
  const done = new Set();
  const out = [];
  const visit = (f) => {
    if (done.has(f)) return;
    done.add(f);
    const code = fs.readFileSync(path.join(ROOT, 'ui', f), 'utf8');
    for (const m of code.matchAll(/^(?:import|export)\s(?:[^;]*?\sfrom\s*)?'([^']+)';/gms)) {
      const dep = path.posix.normalize(path.posix.join(path.posix.dirname(f), m[1]));
      if (wanted.has(dep)) visit(dep);
    }
    out.push(f);
  };
  for (const f of files) visit(f);
  return out;
}

// The page's module files by folder (paths under ui/), and the start-up
// steps of the entry module in its order: { id, file, init }, where id is the
// module file or, for a step the entry holds itself, main.js#step.
const MODULE_DIRS = ['shell', 'raster', 'objects', 'files', 'session', 'app'];

function pageModuleFiles() {
  const out = [];
  for (const d of MODULE_DIRS) {
    for (const f of fs.readdirSync(path.join(ROOT, 'ui', d)).sort()) if (f.endsWith('.js')) out.push(d + '/' + f);
  }
  return out;
}

function pageSteps() {
  const main = fs.readFileSync(path.join(ROOT, 'ui', 'main.js'), 'utf8');
  const body = /function startPage\(\) \{([\s\S]*?)\n\}/.exec(main)[1];
  const owners = new Map();
  for (const f of pageModuleFiles()) {
    const code = fs.readFileSync(path.join(ROOT, 'ui', f), 'utf8');
    for (const m of code.matchAll(/^export function (init[A-Z][\w$]*)\(/gm)) owners.set(m[1], f);
  }
  return Array.from(body.matchAll(/(\w+)\(\);/g), (m) => {
    const init = m[1];
    const file = owners.get(init);
    return file ? { id: file, file, init } : { id: 'main.js#' + init, file: 'main.js', init };
  });
}

// The shell's own files: tests of the shell alone load the page with these,
// so that they do not depend on the subsystems' files.
const SHELL_SCRIPTS = ['leaflet.js', 'ov-icons.js', 'shell/services.js', 'shell/helpers.js', 'shell/platform.js',
  'shell/bridge.js', 'shell/theme.js', 'shell/windows.js', 'shell/dialogs.js', 'app/settings.js',
  'app/onboarding.js', 'app/pinch.js', 'app/toolbar.js', 'app/keys.js', 'shell/features.js',
  'main.js#registerLateControls', 'main.js#bindWindowManager', 'main.js#bindDialogKeysAndHelp', 'app/startup.js', 'app/fullscreen.js'];

module.exports = {
  ROOT, SHELL_SCRIPTS, pageSteps, pageModuleFiles, moduleAsScript, loadPage, domPage, shellPage, makeStorage, fakeTimers, readIndexHtml, fireDomContentLoaded,
};
