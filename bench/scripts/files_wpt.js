'use strict';
// An OziExplorer waypoint file read in the real program's page: the reader
// alone and the whole load (waypoint set, markers, window, map fit), for N
// and 4·N waypoints, against the baseline of a plain split of the same text
// into lines and fields in the same run. A linear reader keeps its ratio
// when N grows fourfold.
const { startBenchApp, verdict } = require('../../bench/lib/verdict');

const SIZES = [2500, 10000];

(async () => {
  const app = await startBenchApp();
  try {
    await app.script(
      'return new Promise((r) => { const w = () => (ovdRestoreFinished ? r() : setTimeout(w, 50)); w(); })'
    );
    // The reader and the loader as the page's modules export them.
    await app.script(`return Promise.all([import(new URL('files/ozi-format.js', location.href).href), import(new URL('files/ozi.js', location.href).href)])
      .then(([f, o]) => { window.__ozi = f.OvOziFormat; window.__loadWpt = o.loadWPT; })`);
    const rows = [];
    for (const n of SIZES) {
      const r = await app.script(
        `
        closeAllModals();
        for (const m of waypoints.slice()) detachWaypoint(m);
        waypointSets.length = 0;
        let text = '\\ufeffOziExplorer Waypoint File Version 1.1\\r\\nWGS 84\\r\\nReserved 2\\r\\nReserved 3\\r\\n';
        for (let i = 0; i < arguments[0]; i++) {
          text += (i + 1) + ',Т' + i + '",' + (55 + i / 1e5).toFixed(6) + ',' + (37 + i / 1e5).toFixed(6) + ',1,1,0,0,255,65535,,0,0,0,-777,6,0,17\\r\\n';
        }
        let t = performance.now();
        const split = text.split(/\\r?\\n/).map((l) => l.split(','));
        const base = performance.now() - t;
        t = performance.now();
        const parsed = __ozi.parseWpt(text);
        const parse = performance.now() - t;
        t = performance.now();
        __loadWpt(text, 'bench.wpt', {});
        void document.body.offsetWidth;
        const load = performance.now() - t;
        if (parsed.waypoints.length !== arguments[0] || waypoints.length !== arguments[0] || split.length < arguments[0]) throw new Error('not all waypoints read');
        return { bytes: text.length, base, parse, load };`,
        n
      );
      rows.push([n, r]);
    }
    const f = (x) => (x.toFixed(0) + ' ms').padStart(9);
    for (const [n, r] of rows) {
      console.log(
        `${String(n).padStart(6)} waypoints (${(r.bytes / 1024).toFixed(0)} KiB): reader ${f(r.parse)} ratio ${(r.parse / r.base).toFixed(2)}` +
          `  whole load ${f(r.load)} ratio ${(r.load / r.base).toFixed(2)}  (baseline: plain split ${f(r.base)})`
      );
    }
    const [a, b] = rows.map((x) => x[1]);
    console.log(
      `growth for ${SIZES[1] / SIZES[0]}× the waypoints: reader ${(b.parse / a.parse).toFixed(2)}×, whole load ${(b.load / a.load).toFixed(2)}×, baseline ${(b.base / a.base).toFixed(2)}×`
    );
    // Linear: the ratio against the plain split keeps within 1.5x of itself
    // when the file grows fourfold.
    verdict(
      `OziExplorer reader's ratio at ${SIZES[1]} waypoints against its ratio at ${SIZES[0]}`,
      b.parse / b.base / (a.parse / a.base),
      '<=',
      1.5
    );
    verdict(
      `OziExplorer whole load's ratio at ${SIZES[1]} waypoints against its ratio at ${SIZES[0]}`,
      b.load / b.base / (a.load / a.base),
      '<=',
      1.5
    );
  } finally {
    await app.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
