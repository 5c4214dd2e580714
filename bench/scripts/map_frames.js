'use strict';
// Frame times of the real program's map under Xvfb (software rendering):
//   zoom step: from the zoom-in or zoom-out call (the zoom buttons' road)
//              until the second frame after the zoom ended, median of the
//              steps, against the same steps on the empty map of the same
//              start; the limit is 2x the empty map;
//   pan:       a mouse drag across the map (synthetic mouse events, one per
//              frame, through Leaflet's own drag handler), frames per second
//              and the longest frame, the median of three drags; the limit
//              is 30 frames per second.
// The objects come from one GPX file read by the page's file loader:
// 10^4 waypoints with the default 30 m circles and two tracks of 10^5 points.
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');

const WAYPOINTS = Number(process.env.BENCH_WAYPOINTS || 10000);
const TRACK_POINTS = Number(process.env.BENCH_TRACK_POINTS || 100000);

const PAGE_HELPERS = `
  const raf = () => new Promise((r) => requestAnimationFrame(() => r()));
  window.__zoomSteps = async (steps) => {
    const out = [];
    for (let i = 0; i < steps; i++) {
      const zin = i % 2 === 0;
      const t0 = performance.now();
      await new Promise((r) => { map.once('zoomend', () => r()); zin ? map.zoomIn(1) : map.zoomOut(1); });
      await raf();
      await raf();
      out.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 150));
    }
    return out;
  };
  window.__pan = async (ms) => {
    const el = map.getContainer();
    const box = el.getBoundingClientRect();
    let x = box.left + box.width / 2, y = box.top + box.height / 2;
    const ev = (type, target) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, view: window }));
    ev('mousedown', map.getPane('mapPane'));
    const frames = [];
    let last = performance.now();
    const end = last + ms;
    let dir = 1, k = 0;
    while (performance.now() < end) {
      if (++k % 60 === 0) dir = -dir;
      x += 6 * dir;
      y += 3 * dir;
      ev('mousemove', document);
      await raf();
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    ev('mouseup', document);
    await new Promise((r) => setTimeout(r, 400));
    const total = frames.reduce((a, b) => a + b, 0);
    return { fps: (frames.length * 1000) / total, longest: Math.max(...frames), frames: frames.length };
  };
  return true;
`;

const MAKE_GPX = `
  const nw = arguments[0], nt = arguments[1];
  const parts = ['<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">'];
  for (let i = 0; i < nw; i++) {
    const lat = (55.55 + 0.4 * ((i * 7919) % nw) / nw).toFixed(6), lon = (37.3 + 0.6 * ((i * 104729) % nw) / nw).toFixed(6);
    parts.push('<wpt lat="' + lat + '" lon="' + lon + '"><name>КП ' + i + '</name></wpt>');
  }
  for (const t of nt ? [0, 1] : []) {
    parts.push('<trk><name>bench ' + t + '</name><trkseg>');
    for (let i = 0; i < nt; i++) {
      const lat = (55.55 + 0.4 * i / nt).toFixed(6), lon = (37.3 + 0.3 * t + 0.3 * Math.sin(i / 700) * i / nt).toFixed(6);
      parts.push('<trkpt lat="' + lat + '" lon="' + lon + '"><ele>' + (150 + i % 200) + '</ele></trkpt>');
    }
    parts.push('</trkseg></trk>');
  }
  parts.push('</gpx>');
  closeAllModals();
  const r = loadGPXFile(parts.join(''), 'bench.gpx', {});
  closeAllModals();
  map.setView([55.75, 37.6], 12, { animate: false });
  return r;
`;

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function measure(app) {
  await app.script('return new Promise((r) => setTimeout(r, 1500))');
  const zoom = await app.script('return __zoomSteps(6)');
  // The machine is shared: three drags, the median one counts.
  const pans = [];
  for (let i = 0; i < 3; i++) pans.push(await app.script('return __pan(1500)'));
  pans.sort((a, b) => a.fps - b.fps);
  return { zoom, pan: pans[1] };
}

(async () => {
  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 900000 });
  try {
    await app.script('return new Promise((r) => { const w = () => (ovdRestoreFinished ? r() : setTimeout(w, 50)); w(); })');
    await app.script(PAGE_HELPERS);
    await app.script("closeAllModals(); map.setView([55.75, 37.6], 12, { animate: false }); return true");
    const empty = await measure(app);
    const loaded = await app.script(MAKE_GPX, WAYPOINTS, TRACK_POINTS);
    if (loaded.waypoints !== WAYPOINTS || loaded.tracks !== (TRACK_POINTS ? 2 : 0)) throw new Error('the loader kept ' + JSON.stringify(loaded));
    const full = await measure(app);
    const f = (x) => x.toFixed(1).padStart(7);
    const zr = median(full.zoom) / Math.max(median(empty.zoom), 0.01);
    console.log(`Map with ${WAYPOINTS} waypoints and two ${TRACK_POINTS}-point tracks, against the empty map (same start):`);
    console.log(`  zoom step (median of ${full.zoom.length})  ${f(median(full.zoom))} ms  empty ${f(median(empty.zoom))} ms  longest ${f(Math.max(...full.zoom))} ms  ratio ${(zr / 2).toFixed(2)} of the limit (2x the empty map: ${zr.toFixed(2)}x)`);
    console.log(`  pan                        ${f(full.pan.fps)} fps empty ${f(empty.pan.fps)} fps longest frame ${f(full.pan.longest)} ms  ratio ${(30 / full.pan.fps).toFixed(2)} of the limit (30 fps)`);
    verdict('map zoom step with objects against the empty map', zr, '<=', 2);
    verdict('map pan with objects against 30 frames/s', full.pan.fps / 30, '>=', 1);
  } finally {
    await app.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
