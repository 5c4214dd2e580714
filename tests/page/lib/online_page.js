'use strict';
// A page for the online modules: a happy-dom window with the head scripts
// they lean on (Leaflet, the icon sprite), the shell's helpers started with
// the maker's server on loopback, toasts caught, and the page parts a test
// stands in for set through the online modules' own hook.
//   const page = await onlinePage({ fetch, toasts, parts: { confirm }, processTimers: true });
//   const S = await page.import('ui/online/sync.js');
const { modulePage, processTimers } = require('./page-modules');

// processTimers: the page runs on this process's timers, so a test's mocked
// clock (t.mock.timers) reaches the page's polls and deadlines.
async function onlinePage({ fetch, ovdHost, toasts, parts, storageData, processTimers: ownTimers } = {}) {
  const host = Object.assign({}, ovdHost);
  host.config = Object.assign({ apiBase: 'http://127.0.0.1:9' }, host.config);
  const page = await modulePage([], {
    html: '',
    storageData,
    globals: Object.assign({ ovdHost: host, fetch }, ownTimers ? processTimers : {}),
  });
  page.run('node_modules/leaflet/dist/leaflet.js');
  await page.head('ui/ov-icons.js');
  (await page.import('ui/shell/helpers.js')).initHelpers();
  if (toasts) (await page.import('ui/shell/services.js')).setToastSink((m) => toasts.push(m));
  if (parts) (await page.import('ui/online/page.js')).setOnlinePageParts(parts);
  return page;
}

module.exports = { onlinePage };
