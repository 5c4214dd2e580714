'use strict';
// A page of the program for one test: a window of its own (a happy-dom one
// with markup, or a plain one for pure logic) with the page's ES modules
// linked and run inside it. Each page is a new module graph, as a new page
// load is: its own module state, and the timers, fetch and storage of its
// own window. Needs node --experimental-vm-modules (the page tier runs so).
//
//   const page = await modulePage(['ui/shell/helpers.js'], { timers: fakeTimers() });
//   page.escapeHtml('<');                       // an export of the files given
//   page.ovdRestoreFinished;                    // a live binding, read now
//   const ns = await page.import('ui/app/keys.js');  // one more module, same page
//   page.window;                                // the page's global object
//   await modulePage(files, { start: true });   // each file's init… step run too
//
// Names not exported by the files given are read from the page's window.
// A head script (ov-layers.js and the others index.html loads as classic
// scripts) is written as a module and runs as the classic script the build
// emits from it (tools/bundle_page.mjs), linked to this page's modules:
// await page.head('ui/ov-layers.js'), or given in `files`. A page of head
// scripts alone: await headPage(files, opts) gives its window. Another file
// that is not a module runs as it is: page.run(file).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { memoryStorage } = require('./modules');
const { installTimers } = require('./timers');

const ROOT = path.join(__dirname, '..', '..', '..');

// Windows are closed once the test file's tests are done: the page's
// periodic timers would keep the process alive.
const openWindows = [];
const underTestRunner =
  !!process.env.NODE_TEST_CONTEXT || !!(require.main && /\.test\.[cm]?js$/.test(require.main.filename));
if (underTestRunner) {
  require('node:test').after(() => {
    for (const w of openWindows.splice(0)) {
      try {
        w.happyDOM.abort();
        w.close();
      } catch (e) {
        /* already closed */
      }
    }
  });
}

// A plain global object with what the page's logic reaches of a browser;
// a document that holds nothing, so that files that bind listeners as they
// start can be loaded for their pure functions.
function plainWindow(opts) {
  const ctx = {
    console: opts.console || console,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    queueMicrotask,
    Promise,
    URL,
    TextEncoder,
    TextDecoder,
    ArrayBuffer,
    Uint8Array,
    localStorage: opts.storage || memoryStorage(opts.storageData || {}),
    navigator: opts.navigator || { userAgent: 'node', platform: '' },
  };
  ctx.document = {
    readyState: 'complete',
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent() {
      return true;
    },
    getElementById: () => null,
    querySelector: () => null,
    querySelectorAll: () => [],
    getElementsByTagName: () => [],
  };
  ctx.addEventListener = () => {};
  ctx.removeEventListener = () => {};
  ctx.requestAnimationFrame = (fn) => ctx.setTimeout(() => fn(Date.now()), 0);
  ctx.cancelAnimationFrame = (id) => ctx.clearTimeout(id);
  installTimers(ctx, opts.timers);
  ctx.window = ctx;
  ctx.self = ctx;
  vm.createContext(ctx);
  return ctx;
}

// A happy-dom window (itself a vm context) holding `html`: body markup or a
// whole document.
function domWindow(opts) {
  const { Window } = require('happy-dom');
  const win = new Window({
    url: opts.url || 'ovd://localhost/index.html',
    width: opts.width || 1280,
    height: opts.height || 800,
    settings: {
      disableJavaScriptFileLoading: true,
      disableCSSFileLoading: true,
      disableIframePageLoading: true,
      navigator: { userAgent: opts.userAgent || 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' },
    },
  });
  openWindows.push(win);
  const html = opts.html || '';
  if (/<html[\s>]/i.test(html)) win.document.write(html);
  else win.document.body.innerHTML = html;
  for (const [k, v] of Object.entries(opts.storageData || {})) win.localStorage.setItem(k, v);
  if (opts.console) win.console = opts.console;
  installTimers(win, opts.timers);
  return win;
}

const full = (file) => (path.isAbsolute(file) ? file : path.join(ROOT, file));

// `opts.names`: where names not exported by `files` are looked for first,
// every module of the page in this folder order (the whole page has one
// name in more than one module: the lower layer's is the one meant).
async function modulePage(files = [], opts = {}) {
  if (typeof vm.SourceTextModule !== 'function') {
    throw new Error('page modules need node --experimental-vm-modules (as the page tier runs node --test)');
  }
  const win = opts.html !== undefined || opts.dom ? domWindow(opts) : plainWindow(opts);
  Object.assign(win, opts.globals || {});
  // The page's own global scope, its built-ins (Date, Promise) included.
  const global = vm.runInContext('globalThis', win);
  const cache = new Map();
  const load = (file) => {
    let mod = cache.get(file);
    if (!mod) {
      mod = new vm.SourceTextModule(fs.readFileSync(file, 'utf8'), { context: win, identifier: file });
      cache.set(file, mod);
    }
    return mod;
  };
  const folderRank = (file) => {
    const i = (opts.names || []).indexOf(path.relative(path.join(ROOT, 'ui'), file).split(path.sep)[0]);
    return i < 0 ? Infinity : i;
  };
  const pageNamespaces = () =>
    Array.from(cache.entries())
      .filter(([, m]) => m.status === 'evaluated')
      .sort((a, b) => folderRank(a[0]) - folderRank(b[0]))
      .map(([, m]) => m.namespace);
  const linker = (spec, ref) => load(path.resolve(path.dirname(ref.identifier), spec));
  linkRunningModules(win, (file) => cache.get(file));
  const namespaces = [];
  const importModule = async (file) => {
    const mod = load(full(file));
    if (mod.status === 'unlinked') await mod.link(linker);
    if (mod.status === 'linked') await mod.evaluate();
    if (mod.status === 'errored') throw mod.error;
    return mod.namespace;
  };
  const own = {
    window: win,
    async import(file) {
      const ns = await importModule(file);
      if (!namespaces.includes(ns)) namespaces.push(ns);
      return ns;
    },
    module(file) {
      const mod = cache.get(full(file));
      return mod ? mod.namespace : undefined;
    },
    run(file) {
      runScript(win, file);
      return page;
    },
    async head(file) {
      await runHeadScript(win, file);
      return page;
    },
    // Script text run in the page's global scope with the modules' exports
    // in view (read-only, live): page.$eval('waypoints.length'). Its `var`s
    // are the window's, as a script's are.
    $eval(code) {
      return vm.runInContext('with (__ovdModuleNames) {\n' + code + '\n}', win, { filename: 'test script' });
    },
  };
  const exporter = (name) => {
    if (typeof name !== 'string') return null;
    for (const ns of namespaces) if (name in ns) return ns;
    if (opts.names) for (const ns of pageNamespaces()) if (name in ns) return ns;
    return null;
  };
  // The exports seen by $eval. A module's binding cannot be assigned from
  // outside: a test changes it through the module's own functions, or where
  // the page publishes the binding with its setter, through that.
  Object.defineProperty(win, '__ovdModuleNames', {
    enumerable: false,
    value: new Proxy(Object.create(null), {
      has: (t, name) => !!exporter(name),
      get: (t, name) => {
        const ns = exporter(name);
        return ns ? ns[name] : undefined;
      },
      set: (t, name, value) => {
        const desc = Object.getOwnPropertyDescriptor(win, name);
        if (desc && desc.set) {
          win[name] = value;
          if (exporter(name)[name] === value) return true;
        }
        throw new TypeError(name + ' is a binding of a page module: change it through its module');
      },
    }),
  });
  const page = new Proxy(own, {
    get(target, name) {
      if (Object.prototype.hasOwnProperty.call(target, name)) return target[name];
      for (const ns of namespaces) if (name in ns) return ns[name];
      if (opts.names) {
        for (const ns of pageNamespaces()) if (name in ns) return ns[name];
      }
      return name in win ? win[name] : global[name];
    },
    // What a test sets on the page is set on its window.
    set(target, name, value) {
      win[name] = value;
      return true;
    },
  });
  const modules = [];
  for (const f of files) {
    if (isHeadScript(f)) await own.head(f);
    else if (/\.m?js$/.test(f) && isModuleFile(f)) modules.push(await own.import(f));
    else own.run(f);
  }
  // `start`: each file's start-up step (its init… function) runs in the
  // order given, as the entry runs them.
  if (opts.start) {
    for (const ns of modules) for (const name of Object.keys(ns)) if (/^init[A-Z]/.test(name)) ns[name]();
  }
  return page;
}

// The whole page as the browser runs it: index.html's markup, its inline and
// classic head scripts, then the entry module, which starts the page.
// `before(win)` runs once the markup is in place, before any script (to put
// in a stand-in host or network, say); `beforeEntry(page)` (may be async)
// once the head scripts ran, before the entry module: a test imports the
// module it stands in through there and sets its hook before the page
// starts (the entry then links that same module). Every module's exports are the page's
// names, the shell's first.
const PAGE_LIBS = { 'leaflet.js': 'node_modules/leaflet/dist/leaflet.js' };
const LAYERS = ['shell', 'raster', 'objects', 'files', 'session', 'app'];

// index.html apart: the markup without its scripts, the inline scripts and
// the classic scripts' files (paths from the root), in document order.
function indexParts() {
  const classic = [];
  const inline = [];
  const body = readIndexHtml().replace(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi, (m, attrs, code) => {
    const src = /\bsrc="([^"]+)"/.exec(attrs);
    if (/\btype="module"/.test(attrs)) return '';
    if (src) classic.push(PAGE_LIBS[src[1]] || path.join('ui', src[1]));
    else inline.push(code);
    return '';
  });
  return { body, classic, inline };
}

// The head of the page run in `win`: its inline scripts, then its classic ones.
async function runHead(win, { inline, classic }) {
  for (const code of inline) vm.runInContext(code, win, { filename: 'index.html' });
  for (const file of classic) await runHeadScript(win, file);
}

async function wholePage(opts = {}) {
  const parts = indexParts();
  const page = await modulePage([], Object.assign({}, opts, { html: parts.body, names: LAYERS }));
  const win = page.window;
  if (typeof opts.before === 'function') opts.before(win);
  await runHead(win, parts);
  if (typeof opts.beforeEntry === 'function') await opts.beforeEntry(page);
  await page.import('ui/main.js');
  return page;
}

// The timers of this test process, looked up at each call, for a page's
// globals: a test's mocked clock (t.mock.timers) then reaches the page too.
const processTimers = {
  setTimeout: (...a) => setTimeout(...a),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (...a) => setInterval(...a),
  clearInterval: (id) => clearInterval(id),
};

// A page for a feature's test: `html` in happy-dom, Leaflet run as the head
// runs it, this process's timers, and `globals` (a stand-in host, fetch).
async function featurePage(html, globals) {
  const page = await modulePage([], { html, globals: Object.assign({}, processTimers, globals) });
  page.run(PAGE_LIBS['leaflet.js']);
  return page;
}

// The page's index.html, for tests of the markup contract.
function readIndexHtml() {
  return fs.readFileSync(path.join(ROOT, 'ui', 'index.html'), 'utf8');
}

// The page's module files of the core layers and the wiring, their
// folders' included (paths under ui/).
function pageModuleFiles() {
  const out = [];
  const walk = (rel) => {
    for (const e of fs
      .readdirSync(path.join(ROOT, 'ui', rel), { withFileTypes: true })
      .sort((a, b) => (a.name < b.name ? -1 : 1))) {
      if (e.isDirectory()) walk(rel + '/' + e.name);
      // A worker's script is none of the page's modules: the build emits it alone.
      else if (e.name.endsWith('.js') && !e.name.endsWith('-worker.js')) out.push(rel + '/' + e.name);
    }
  };
  for (const d of LAYERS) walk(d);
  return out;
}

// The head's classic scripts run in a window of their own, as the browser
// runs them: their top-level declarations are the window's names.
function scriptPage(files = [], opts = {}) {
  const win = opts.html !== undefined || opts.dom ? domWindow(opts) : plainWindow(opts);
  Object.assign(win, opts.globals || {});
  for (const f of files) runScript(win, f);
  return win;
}

// A window with head scripts run in it, and no page module: a head script's
// use of a page module fails there as it would before the page's modules ran.
async function headPage(files = [], opts = {}) {
  const win = opts.html !== undefined || opts.dom ? domWindow(opts) : plainWindow(opts);
  Object.assign(win, opts.globals || {});
  for (const f of files) await runHeadScript(win, f);
  return win;
}

// The head scripts of index.html that are the page's own (paths from the root).
function headScriptFiles() {
  return indexParts().classic.filter((f) => f.startsWith('ui' + path.sep) || f.startsWith('ui/'));
}
const isHeadScript = (file) => headScriptFiles().includes(path.relative(ROOT, full(file)).split(path.sep).join('/'));

// A head script as the page runs it: the classic script the build emits from
// its module (emitted once per process), run in `win`. Its imports of page
// modules read the modules `win`'s page has imported (linkRunningModules).
const emitted = new Map();
async function runHeadScript(win, file) {
  if (!isModuleFile(file)) return runScript(win, file);
  const at = full(file);
  if (!emitted.has(at)) {
    emitted.set(
      at,
      import(path.join(ROOT, 'tools', 'bundle_page.mjs'))
        .then((b) => b.emitHeadScript(at, path.join(ROOT, 'ui')))
        .then((r) => r.text)
    );
  }
  vm.runInContext(await emitted.get(at), win, { filename: at });
  return win;
}

// Where a head script's links find the page's modules once they have run, as
// the page bundle registers them: `moduleAt(file)` is the page's module there.
function linkRunningModules(win, moduleAt) {
  const running = {
    get(key) {
      const mod = moduleAt(path.join(ROOT, 'ui', key.slice(1)));
      return mod && mod.status === 'evaluated' ? mod.namespace : undefined;
    },
  };
  Object.defineProperty(win, Symbol.for('ovd.page-modules'), { value: running, configurable: true });
}

function runScript(win, file) {
  vm.runInContext(fs.readFileSync(full(file), 'utf8'), win, { filename: full(file) });
  return win;
}

// The page's module files are those with import or export statements; the
// head scripts are classic.
function isModuleFile(file) {
  return /^\s*(?:import|export)\s/m.test(fs.readFileSync(full(file), 'utf8'));
}

module.exports = {
  ROOT,
  modulePage,
  featurePage,
  processTimers,
  wholePage,
  scriptPage,
  headPage,
  runScript,
  runHeadScript,
  linkRunningModules,
  domWindow,
  plainWindow,
  indexParts,
  runHead,
  readIndexHtml,
  pageModuleFiles,
};
