'use strict';
// The page's modules themselves, imported as the page imports them (one
// instance in each test process): their exports together in one object.
// `globals` are set on the global object first, for what the page's
// environment gives (a DOMParser, localStorage).
//   const page = await importModules(['ui/raster/offline-geometry.js']);
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const ROOT = path.join(__dirname, '..', '..', '..');

async function importModules(files, globals = {}) {
  Object.assign(globalThis, globals);
  const page = {};
  for (const f of files) Object.assign(page, await import(pathToFileURL(path.join(ROOT, f)).href));
  return page;
}

// A fresh instance of one page module (its own module state, as a new page
// would have), with `globals` set on the global object first. The modules it
// imports are the process's one instance.
let instances = 0;
async function freshModule(file, globals = {}) {
  Object.assign(globalThis, globals);
  return import(pathToFileURL(path.join(ROOT, file)).href + '?instance=' + ++instances);
}

// The page's local storage, in memory.
function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(String(k)) ? data.get(String(k)) : null),
    setItem: (k, v) => {
      data.set(String(k), String(v));
    },
    removeItem: (k) => {
      data.delete(String(k));
    },
    clear: () => data.clear(),
    key: (i) => Array.from(data.keys())[i] ?? null,
    get length() {
      return data.size;
    },
    _data: data,
  };
}

module.exports = { ROOT, importModules, freshModule, memoryStorage };
