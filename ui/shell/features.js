// Features that are built later plug in here instead of being looked up as
// globals. A caller asks for a feature by name; while nothing has registered
// under that name, every call is a harmless no-op that answers `undefined`.
//
//   registerFeature('ruler', { start, stop })      // the module that owns it
//   callFeature('ruler', 'start', latlng)          // any caller
//   hasFeature('ruler')                            // show or hide its controls
//   onFeature('ruler', (api) => …)                 // run once it is there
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
}
