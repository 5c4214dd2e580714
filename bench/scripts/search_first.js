'use strict';
// The first results shown after a query in the real program (the offline
// places and addresses of a tilemaker map, rendered into the list) against
// the native offline address search alone, the floor of that road; and the
// same from a typed field, which adds the box's 400 ms of quiet.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { makeHome } = require('../../tests/e2e/lib/harness');
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');
const { buildTownMap } = require('../../tests/e2e/lib/town-map');

(async () => {
  const home = makeHome();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-search-'));
  const maps = path.join(home, 'Documents/Orvanta/maps/vector');
  fs.mkdirSync(maps, { recursive: true });
  buildTownMap(work, path.join(maps, 'sosnovsk.mbtiles'));
  const app = await startApp({ home });
  try {
    const r = await app.script(`
      await ovdHost.invoke('ovmaps_address_warm');
      await OvPlaces.loadPlaces();
      const list = document.getElementById('search-results');
      const firstRow = () => new Promise((resolve) => {
        if (list.querySelector('.search-result-item')) return resolve();
        const mo = new MutationObserver(() => { if (list.querySelector('.search-result-item')) { mo.disconnect(); resolve(); } });
        mo.observe(list, { childList: true, subtree: true });
      });
      const queries = ['Ленина 12к3', 'Сосновск', 'улица Ленина', 'гора Лысая'];
      const N = 40;
      let native = 0, shown = 0, typed = 0;
      for (let i = 0; i < N; i++) {
        const q = queries[i % queries.length];
        let t0 = performance.now();
        await ovdHost.invoke('ovmaps_address_search', { query: q, lat: 55.75, lon: 37.6 });
        native += performance.now() - t0;
        clearSearch();
        t0 = performance.now();
        const seen = firstRow();
        nominatimSearch(q);
        await seen;
        shown += performance.now() - t0;
      }
      const input = document.getElementById('search-input');
      for (let i = 0; i < 8; i++) {
        clearSearch();
        const seen = firstRow();
        const t0 = performance.now();
        input.value = queries[i % queries.length];
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await seen;
        typed += performance.now() - t0;
      }
      clearSearch();
      return { native: native / N, shown: shown / N, typed: typed / 8 };`);
    console.log(`native offline address search alone: ${r.native.toFixed(1)} ms per query`);
    console.log(
      `first results shown (places, addresses, rendering): ${r.shown.toFixed(1)} ms, ratio ${(r.shown / r.native).toFixed(2)}x the native search`
    );
    verdict('first search results shown against the native search', r.shown / r.native, null);
    console.log(`first results after typing (with the 400 ms of quiet): ${r.typed.toFixed(1)} ms`);
  } finally {
    await app.stop();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
