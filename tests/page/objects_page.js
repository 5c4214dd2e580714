'use strict';
// The object editors in the whole page under happy-dom (pure models alone
// imported into a plain window for the table tests).
const { modulePage, wholePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const MODEL_FILES = [
  'ui/raster/map-helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/objects/undo.js',
  'ui/objects/routes-model.js',
  'ui/objects/tracks-model.js',
  'ui/objects/track-points-model.js',
];

// The object models imported into a page of their own, over the page
// services and the feature registry, each started as the entry starts it.
function modelPage(opts) {
  return modulePage(
    ['ui/shell/services.js', 'ui/shell/features.js'].concat(MODEL_FILES),
    Object.assign({ start: true }, opts)
  );
}

// Canvas drawing is stubbed (happy-dom has none) and the map element gets a
// size; the rest is the real page: its markup and every script but the
// start-up routine, whose restore steps would only get in the way.
function prepare(win) {
  const el = win.document.getElementById('map');
  Object.defineProperty(el, 'clientWidth', { get: () => 1000 });
  Object.defineProperty(el, 'clientHeight', { get: () => 700 });
  win.HTMLCanvasElement.prototype.getContext = function () {
    return new Proxy(
      {},
      {
        get: (t, k) => (k in t ? t[k] : () => {}),
        set: (t, k, v) => {
          t[k] = v;
          return true;
        },
      }
    );
  };
}

const PAGE_STUBS = `
  map.setView([55.75, 37.62], 15, { animate: false });
  var __toasts = [];
  const __paintToast = setToastSink(function (m, t) { __toasts.push(String(m)); return __paintToast(m, t); });
  // The user's answers: yes to every deletion, the offered text to every prompt
  // (or __promptAnswer once a test sets it), the last deletion asked kept in
  // __asked; other questions go to the dialog.
  var __confirmAnswer = true;
  var __asked = null;
  const __askInDialog = setDialogAnswerer(function (q) {
    if (q.kind === 'confirm' && q.danger) {
      __asked = q.message;
      return __confirmAnswer;
    }
    if (q.kind === 'prompt') return typeof __promptAnswer === 'undefined' ? q.initial : __promptAnswer;
    return __askInDialog(q);
  });
  var __saves = 0;
  registerFeature('session', Object.assign({}, feature('session'), { saveState() { __saves++; } }));
  // The later features still save through the name the session publishes.
  window.saveState = function () { __saves++; };
`;

async function objectsPage() {
  const timers = fakeTimers();
  const win = await wholePage({ timers, before: prepare });
  win.$eval(PAGE_STUBS);
  win.timers = timers;
  win.toasts = () => win.$eval('__toasts.slice()');
  win.lastToast = () => win.$eval('__toasts[__toasts.length - 1]');
  return win;
}

// Values from a page are of another realm: compare them as JSON.
function plain(v) {
  return JSON.parse(JSON.stringify(v));
}

module.exports = { MODEL_FILES, modelPage, objectsPage, plain, prepare, PAGE_STUBS };
