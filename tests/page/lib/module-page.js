'use strict';
// The page as the browser runs it: index.html's markup and head scripts in a
// happy-dom window, then the entry module with its imports linked as real
// ES modules inside that window (node --experimental-vm-modules). Prints
// one JSON line: the names the start-up left on the window that a fresh
// window does not have, and the names the page published.
//   node --experimental-vm-modules tests/page/lib/module-page.js
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { domWindow, indexParts, linkRunningModules, runHead, ROOT } = require('./page-modules');

async function main() {
  const parts = indexParts();
  const quiet = { log() {}, info() {}, debug() {}, warn() {}, error: (...a) => errors.push(a.map(String).join(' ')) };
  const errors = [];
  // The bare window: happy-dom's own globals, before any page code.
  // No network: a test talks to loopback only, and the page must start without it.
  const offline = () => Promise.reject(new TypeError('no network in the page tests'));
  const win = domWindow({ html: parts.body });
  Object.assign(win, { console: quiet, fetch: offline });
  const fresh = new Set(Object.getOwnPropertyNames(win));
  const cache = new Map();
  linkRunningModules(win, (file) => cache.get(file));
  await runHead(win, parts);
  const afterHead = new Set(Object.getOwnPropertyNames(win));
  const load = (file) => {
    if (cache.has(file)) return cache.get(file);
    const mod = new vm.SourceTextModule(fs.readFileSync(file, 'utf8'), { context: win, identifier: file });
    cache.set(file, mod);
    return mod;
  };
  const entry = load(path.join(ROOT, 'ui', 'main.js'));
  await entry.link((spec, ref) => load(path.resolve(path.dirname(ref.identifier), spec)));
  await entry.evaluate();
  await new Promise((r) => setTimeout(r, 50));
  const services = cache.get(path.join(ROOT, 'ui', 'shell', 'services.js')).namespace;
  // Elements with an id show on the window as names, and Leaflet stamps its
  // own listeners there: neither is a name the page's code made.
  const domName = (n) => !!win.document.getElementById(n) || n.startsWith('_leaflet_');
  const created = Object.getOwnPropertyNames(win).filter((n) => !afterHead.has(n) && !domName(n));
  const head = [...afterHead].filter((n) => !fresh.has(n) && !domName(n));
  process.stdout.write(JSON.stringify({ created, head, published: services.publishedGlobals(), errors }) + '\n');
  win.happyDOM.abort();
  win.close();
  process.exit(0);
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ failed: String(e && e.stack ? e.stack : e) }) + '\n');
  process.exit(0);
});
