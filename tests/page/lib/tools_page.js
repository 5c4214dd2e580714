'use strict';
// The whole page under happy-dom (as the object editors' tests load it) with
// the tools' ES modules imported into this realm and pointed at that page.
const path = require('node:path');
const { shellPage, fakeTimers } = require('./load');
const { prepare, PAGE_STUBS } = require('../objects_page');

const ROOT = path.join(__dirname, '..', '..', '..');

// The tools still reach the page by name (tools/page.js): the object
// editors' page runs here in one shared scope, where every page name is in
// reach, as the editors' tests ran it before they imported their modules.
function objectsPage() {
  const timers = fakeTimers();
  const win = shellPage({ timers, before: prepare, skip: ['app/startup.js'] });
  win.$eval(PAGE_STUBS);
  win.timers = timers;
  win.toasts = () => win.$eval('__toasts.slice()');
  win.lastToast = () => win.$eval('__toasts[__toasts.length - 1]');
  return win;
}

async function toolsPage() {
  const win = objectsPage();
  globalThis.window = win;
  globalThis.document = win.document;
  globalThis.CSS = win.CSS;
  globalThis.localStorage = win.localStorage;
  const page = await import(path.join(ROOT, 'ui/tools/page.js'));
  page.setPageAccess(
    (name) => win.$eval(`typeof ${name} !== 'undefined' ? ${name} : undefined`),
    (name, value) => {
      win.__toolsValue = value;
      win.$eval(`${name} = __toolsValue`);
    });
  await import(path.join(ROOT, 'ui/tools/main.js'));
  const mods = {};
  for (const m of ['external-maps', 'context-menus', 'player', 'ruler', 'work-objects']) {
    mods[m] = await import(path.join(ROOT, `ui/tools/${m}.js`));
  }
  win.tools = mods;
  return win;
}

// A mouse event at client coordinates, for handlers that read them.
function mouse(win, type, x, y, extra) {
  return new win.MouseEvent(type, Object.assign({ clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0 }, extra || {}));
}

module.exports = { toolsPage, mouse };
