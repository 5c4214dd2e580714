'use strict';
// The whole page under happy-dom (as the object editors' tests load it) with
// the tools' entry module imported into the same page, as the page's own
// module script loads it after the entry.
const { objectsPage } = require('../objects_page');

async function toolsPage() {
  const win = await objectsPage();
  await win.import('ui/tools/main.js');
  const mods = {};
  for (const m of ['external-maps', 'context-menus', 'player', 'ruler', 'work-objects']) {
    mods[m] = await win.import(`ui/tools/${m}.js`);
  }
  win.tools = mods;
  // Search and road routing, features of their own module script: a test
  // that needs them loads them (once; the map menu offers road-route ends
  // only once routing is there).
  win.withSearchAndRouting = () => win.import('ui/search/main.js');
  return win;
}

// A mouse event at client coordinates, for handlers that read them.
function mouse(win, type, x, y, extra) {
  return new win.MouseEvent(
    type,
    Object.assign({ clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0 }, extra || {})
  );
}

module.exports = { toolsPage, mouse };
