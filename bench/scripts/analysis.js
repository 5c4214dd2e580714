'use strict';
// 1. The analysis figures (series, whole-track statistics, kilometre splits,
//    colour runs) of a 10^5-point track, against a plain loop computing the
//    same distance (haversine) and climb (2 m hysteresis). Goal: within 5x.
// 2. In the real program: the panel opened by its button in the tracks
//    window, until the next frame is painted (goal: within 300 ms), and the
//    chart redrawn for a moving pointer, frames per second against clearing
//    an empty canvas of the same size (goal: at least half its rate).
const path = require('node:path');
const { startBenchApp, verdict, median } = require('../../bench/lib/verdict');

const N = 100000;
const ROOT = path.join(__dirname, '..', '..');

function track(n) {
  const points = [];
  const data = [];
  for (let i = 0; i < n; i++) {
    points.push({ lat: 55.6 + 0.3 * (i / n), lng: 37.4 + 0.4 * Math.sin(i / 500) * (i / n) });
    data.push({
      ele: 150 + 30 * Math.sin(i / 300),
      time: new Date(1700000000000 + i * 1000 + (i % 7 === 0 ? 500 : 0)).toISOString(),
    });
  }
  return { points, data };
}

async function calcBench() {
  const c = Object.assign(
    {},
    await import(path.join(ROOT, 'ui/analysis/track-analysis-calc.js')),
    await import(path.join(ROOT, 'ui/analysis/track-analysis-ramp.js'))
  );
  const t = track(N);
  const full = [];
  const base = [];
  for (let r = 0; r < 7; r++) {
    let t0 = performance.now();
    const s = c.series(t.points, t.data);
    c.stats(s, 0, s.n - 1);
    c.kmSplits(s);
    c.coloredRuns(s, 'ele');
    full.push(performance.now() - t0);
    t0 = performance.now();
    let m = 0;
    let up = 0;
    let ref = t.data[0].ele;
    for (let i = 1; i < N; i++) {
      m += c.haversine(t.points[i - 1], t.points[i]);
      const e = t.data[i].ele;
      if (e - ref >= 2) {
        up += e - ref;
        ref = e;
      } else if (ref - e >= 2) ref = e;
    }
    if (!(m > 0) || !(up > 0)) throw new Error('no distance or climb');
    base.push(performance.now() - t0);
  }
  const f = median(full);
  const b = median(base);
  console.log(
    `calc of ${N} points: ${f.toFixed(1)} ms; plain distance and climb loop ${b.toFixed(1)} ms; ratio ${(f / b).toFixed(1)}`
  );
  verdict(`analysis figures of ${N} points against a plain distance and climb loop`, f / b, '<=', 5);
}

async function chartBench() {
  const app = await startBenchApp();
  try {
    await app.script('closeAllModals()');
    const res = await app.script(`
      const n = ${N};
      const pts = [], data = [];
      for (let i = 0; i < n; i++) { pts.push({ lat: 55.6 + 0.3 * (i / n), lng: 37.4 + 0.4 * Math.sin(i / 500) * (i / n) });
        data.push({ ele: 150 + 30 * Math.sin(i / 300), time: new Date(1700000000000 + i * 1000).toISOString() }); }
      const t = createTrackFromPoints(pts, 'bench'); t.pointsData = data; t.pointSize = 0; redrawTrackLine(t);
      const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      await painted();
      // Opened as a user opens it: the track chosen, its button in the tracks window.
      const opens = [];
      for (let k = 0; k < 4; k++) {
        selectTrackById(t.id);
        const button = document.querySelector('[data-action="openSelectedTrackAnalysis"]');
        const t0 = performance.now();
        button.click();
        await painted();
        const dt = performance.now() - t0;
        if (!OvTrackAnalysis.isOpen()) throw new Error('the analysis panel did not open');
        if (k > 0) opens.push(dt);
        document.querySelector('#ov-track-analysis [data-action="close"]').click();
        await painted();
      }
      selectTrackById(t.id);
      document.querySelector('[data-action="openSelectedTrackAnalysis"]').click();
      const canvas = document.querySelector('#ov-track-analysis canvas');
      const empty = document.createElement('canvas');
      empty.width = canvas.width; empty.height = canvas.height;
      empty.style.cssText = 'position:fixed;left:0;top:0;width:' + canvas.clientWidth + 'px;height:' + canvas.clientHeight + 'px;z-index:9999';
      const run = (step) => new Promise((resolve) => {
        let frames = 0; const t0 = performance.now();
        const tick = () => { step(frames++); if (performance.now() - t0 < 3000) requestAnimationFrame(tick); else resolve(frames / ((performance.now() - t0) / 1000)); };
        requestAnimationFrame(tick);
      });
      await new Promise((r) => setTimeout(r, 500));
      const g = empty.getContext('2d');
      // Alternating, so a busy machine slows both alike.
      const chart = [], blank = [];
      for (let k = 0; k < 2; k++) {
        chart.push(await run((f) => OvTrackAnalysis.hover((f * 997) % n)));
        document.body.appendChild(empty);
        blank.push(await run(() => g.clearRect(0, 0, empty.width, empty.height)));
        empty.remove();
      }
      return { opens, chart: chart[0] + chart[1], blank: blank[0] + blank[1] };`);
    const open = median(res.opens);
    console.log(
      `analysis panel of ${N} points, button to painted: ${open.toFixed(0)} ms (median of ${res.opens.length}; goal within 300 ms)`
    );
    console.log(
      `chart redraw with a moving pointer over ${N} points: ${(res.chart / 2).toFixed(1)} fps; ` +
        `empty canvas ${(res.blank / 2).toFixed(1)} fps; ratio ${(res.chart / res.blank).toFixed(2)}`
    );
    verdict(`analysis panel of ${N} points opened and painted against 300 ms`, open / 300, '<=', 1);
    verdict(`analysis chart redraw over ${N} points against an empty canvas`, res.chart / res.blank, '>=', 0.5);
  } finally {
    await app.stop();
  }
}

(async () => {
  await calcBench();
  await chartBench();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
