'use strict';
// A track of 10^5 points in the real program: loaded (created with its point
// data), drawn and reversed, against a plain Leaflet polyline of the same
// points on the same canvas renderer. Time from the page's clock; memory as
// the growth of the web process's resident set, each side in a fresh start.
const fs = require('node:fs');
const { startBenchApp, verdict } = require('../../bench/lib/verdict');

const N = 100000;
const ROUNDS = 5;
const KEPT = 3;

// The web process of this start: the one whose HOME is the start's home.
function webProcessRss(home) {
  let best = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (comm !== 'WebKitWebProces' && comm !== 'WebKitWebProcess') continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) best = Math.max(best, Number(m[1]) * 1024);
    } catch (_) {
      /* gone or not ours */
    }
  }
  return best;
}

const PAGE_SETUP = `
  closeAllModals();
  map.setView([55.75, 37.62], 11, { animate: false });
  window.__frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));
  window.__points = (n) => Array.from({ length: n }, (_, i) => ({ lat: 55.6 + 0.3 * (i / n), lng: 37.4 + 0.4 * Math.sin(i / 500) * (i / n) }));
  window.__data = (n) => Array.from({ length: n }, (_, i) => ({ ele: 150 + (i % 200), time: new Date(1700000000000 + i * 1000).toISOString() }));
  // One round: load (create with point data), draw (until painted), reverse.
  window.__round = async (side, n) => {
    const pts = __points(n);
    const data = __data(n);
    let t0 = performance.now();
    let obj;
    if (side === 'track') {
      // As the file readers do: create, then hand over the point data.
      obj = createTrackFromPoints(pts, 'bench');
      obj.pointsData = data;
    } else {
      obj = { points: pts.map((p) => L.latLng(p.lat, p.lng)), data };
      obj.line = L.polyline(obj.points, { renderer: trackCanvasRenderer, color: '#4adf7a', weight: 3, opacity: 0.85, smoothFactor: 1.5 }).addTo(map);
    }
    const t1 = performance.now();
    await __frames();
    const t2 = performance.now();
    if (side === 'track') {
      selectTrackById(obj.id);
      // The tracks window's own button.
      document.querySelector('[data-action="reverseSelectedTrack"]').click();
    } else {
      obj.points.reverse();
      obj.data.reverse();
      obj.line.setLatLngs(obj.points);
    }
    await __frames();
    return { obj, load: t1 - t0, draw: t2 - t1, reverse: performance.now() - t2 };
  };
  window.__drop = (side, obj) => {
    if (side === 'track') { removeTrackObject(obj); clearUndoStack(); } else map.removeLayer(obj.line);
  };
`;

// One side: 'track' (the editor's record) or 'plain' (a bare polyline).
async function measure(side) {
  const app = await startBenchApp();
  try {
    await app.script(PAGE_SETUP);
    await app.script('return __frames()');
    // Memory first, in the fresh page: the growth while KEPT objects are made
    // and kept (no freed memory of earlier rounds to hide it).
    await new Promise((r) => setTimeout(r, 500));
    const before = webProcessRss(app.home);
    await app.script(
      `
      window.__kept = [];
      for (let k = 0; k < arguments[2]; k++) window.__kept.push((await __round(arguments[0], arguments[1])).obj);
      await __frames();`,
      side,
      N,
      KEPT
    );
    await new Promise((r) => setTimeout(r, 500));
    const after = webProcessRss(app.home);
    await app.script('for (const o of __kept) __drop(arguments[0], o); window.__kept = [];', side);
    const times = await app.script(
      `
      const side = arguments[0], n = arguments[1], rounds = arguments[2];
      const out = { load: [], draw: [], reverse: [] };
      for (let k = 0; k <= rounds; k++) {
        const r = await __round(side, n);
        __drop(side, r.obj);
        if (k === 0) continue; // warm-up
        out.load.push(r.load);
        out.draw.push(r.draw);
        out.reverse.push(r.reverse);
      }
      return out;`,
      side,
      N,
      ROUNDS
    );
    return { times, mem: Math.max(0, after - before) / KEPT };
  } finally {
    await app.stop();
  }
}

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

(async () => {
  const plain = await measure('plain');
  const track = await measure('track');
  const fmt = (ms) => ms.toFixed(1) + ' ms';
  if (process.env.OVD_BENCH_VERBOSE) console.log(JSON.stringify({ track: track.times, plain: plain.times }));
  console.log(
    `track of ${N} points (median of ${ROUNDS}), editor track vs plain Leaflet polyline on the same renderer:`
  );
  for (const k of ['load', 'draw', 'reverse']) {
    const a = median(track.times[k]);
    const b = median(plain.times[k]);
    console.log(
      `  ${k.padEnd(8)} ${fmt(a).padStart(10)}  baseline ${fmt(b).padStart(10)}  ratio ${(a / Math.max(b, 0.01)).toFixed(2)}`
    );
  }
  const mb = (x) => (x / (1 << 20)).toFixed(1) + ' MiB';
  console.log(
    `  memory   ${mb(track.mem).padStart(10)}  baseline ${mb(plain.mem).padStart(10)}  ratio ${(track.mem / Math.max(plain.mem, 1)).toFixed(2)}  (web process resident set per track)`
  );
  for (const k of ['load', 'draw', 'reverse'])
    verdict(
      `track of ${N} points, ${k}, against a plain polyline`,
      median(track.times[k]) / Math.max(median(plain.times[k]), 0.01),
      null
    );
  verdict(`track of ${N} points, memory, against a plain polyline`, track.mem / Math.max(plain.mem, 1), null);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
