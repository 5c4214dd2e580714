// Features that are built later plug in here instead of being looked up as
// globals. A caller asks for a feature by name; while nothing has registered
// under that name, every call is a harmless no-op that answers `undefined`.
//
//   registerFeature('ruler', { start, stop })      // the module that owns it
//   callFeature('ruler', 'start', latlng)          // any caller
//   hasFeature('ruler')                            // show or hide its controls
//   onFeature('ruler', (api) => …)                 // run once it is there
//
// The built page loads the code of most features only once its first view
// is on the screen (loadLaterFeatures): until that code has run, a call to
// a feature not registered yet waits in a queue and is made then, in the
// order the calls came.
//
// The names are listed here once: a name not on the list is a mistake
// (a typo, or a feature that was renamed or never built) and every call
// with it throws instead of answering undefined for ever.

export const FEATURE_NAMES = Object.freeze([
  'contextMenu',
  'coords',
  'files',
  'live',
  'mapViewer',
  'modes',
  'raceReport',
  'roadRouting',
  'ruler',
  'search',
  'server',
  'session',
  'sync',
  'trackAnalysis',
  'trackPlayer',
  'update',
  'vectorMaps',
  'view3d',
  'voiceSearch',
  'widgets',
  'workObjects',
]);
const known = new Set(FEATURE_NAMES);

function listed(name) {
  if (!known.has(name)) throw new TypeError(`no feature is named ${JSON.stringify(name)}`);
  return name;
}

const features = new Map();
const waiting = new Map();

// The loader of the later features' code that the built page's first
// bundle leaves (a function answering the promise of its import), while it
// has not run.
const LATER_LOADER = Symbol.for('ovd.page-later');
let laterLoad = null;
let laterDone = false;
let queued = [];

function laterPending() {
  return !laterDone && typeof globalThis[LATER_LOADER] === 'function';
}

// Loads the later features' code (once; at once where there is none to
// load) and then makes the calls that waited for it.
export function loadLaterFeatures() {
  if (laterLoad) return laterLoad;
  const load = laterPending() ? globalThis[LATER_LOADER] : null;
  laterLoad = Promise.resolve()
    .then(() => (load ? load() : null))
    .catch((e) => console.error('The later features did not load:', e))
    .then(() => {
      laterDone = true;
      performance.mark('ovd:features-run');
      const calls = queued;
      queued = [];
      for (const c of calls) {
        try {
          callFeature(c.name, c.method, ...c.args);
        } catch (e) {
          console.error(`feature ${c.name}.${c.method}:`, e);
        }
      }
    });
  return laterLoad;
}

export function registerFeature(name, api) {
  listed(name);
  if (!api || typeof api !== 'object') throw new TypeError(`feature ${name}: api must be an object`);
  features.set(name, api);
  const cbs = waiting.get(name) || [];
  waiting.delete(name);
  for (const cb of cbs) {
    try {
      cb(api);
    } catch (e) {
      console.error(`feature ${name}:`, e);
    }
  }
  if (document.documentElement) {
    // Controls marked data-feature="name" stay hidden until their feature exists.
    for (const el of document.querySelectorAll(`[data-feature="${CSS.escape(name)}"]`)) el.hidden = false;
  }
  return api;
}

export function feature(name) {
  return features.get(listed(name));
}

export function hasFeature(name) {
  return features.has(listed(name));
}

export function callFeature(name, method, ...args) {
  const api = features.get(listed(name));
  if (!api && laterPending()) {
    queued.push({ name, method, args });
    return undefined;
  }
  const fn = api && api[method];
  if (typeof fn !== 'function') return undefined;
  return fn.apply(api, args);
}

export function onFeature(name, cb) {
  const api = features.get(listed(name));
  if (api) {
    cb(api);
    return;
  }
  if (!waiting.has(name)) waiting.set(name, []);
  waiting.get(name).push(cb);
}

// Tests only: forget every registration.
export function resetFeatures() {
  features.clear();
  waiting.clear();
  queued = [];
  laterLoad = null;
  laterDone = false;
}
