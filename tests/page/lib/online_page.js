'use strict';
// The page globals the online modules reach, on Node's own global object
// (the modules are imported as they are, so they see globalThis): a
// happy-dom document and storage, the maker's server address, and the
// page functions a test stands in for.
const { Window } = require('happy-dom');
const { runScript } = require('./page-modules');

function installOnlinePage(extra) {
  const w = new Window({ url: 'ovd://localhost/index.html' });
  // Leaflet, a head script of the page, run in the document as the page runs it.
  runScript(w, 'node_modules/leaflet/dist/leaflet.js');
  Object.assign(globalThis, {
    window: globalThis,
    document: w.document,
    localStorage: w.localStorage,
    CSS: w.CSS,
    L: w.L,
    API_BASE: 'http://127.0.0.1:9',
  }, extra);
  return w;
}

module.exports = { installOnlinePage };
