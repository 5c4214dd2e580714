'use strict';
// Loads page files of the object editors into one vm context, the way the
// page's classic scripts share one global scope. `run(expr)` evaluates in
// that scope, so tests reach top-level let/const bindings too.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.join(__dirname, '../../ui');

function loadPage(files, extra) {
  const sandbox = Object.assign({ console }, extra || {});
  sandbox.window = sandbox;
  const ctx = vm.createContext(sandbox);
  for (const f of files) {
    const file = path.join(UI, f);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return {
    ctx,
    run: (code) => vm.runInContext(code, ctx),
  };
}

const MODEL_FILES = [
  'app/waypoints-model.js',
  'app/undo.js',
  'app/routes-model.js',
  'app/tracks-model.js',
  'app/track-points-model.js',
];

module.exports = { loadPage, MODEL_FILES };
