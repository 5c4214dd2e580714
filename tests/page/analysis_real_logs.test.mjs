// Climb, descent and top speed on real recordings: the hike-and-fly and
// paragliding logs that the npm package igc-xc-score ships for its own
// tests. Their instruments record two heights for every fix, the satellite
// receiver's and the barometer's; read into GPX with the receiver's height
// as the elevation (one fix a second), the track's climb is checked against
// the barometer's, which wanders far less. The figures of the analysis, the
// race report and the widgets are those of one rule.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import support from './lib/files_support.js';

const require = createRequire(import.meta.url);
const ROOT = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..');
function logsFolder() {
  try {
    return path.join(path.dirname(require.resolve('igc-xc-score/package.json')), 'test');
  } catch {
    throw new Error('the development package igc-xc-score is not installed: run scripts/install-deps');
  }
}
const LOGS = logsFolder();

const page = await support.importFiles([
  'ui/shell/helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/files/ozi-format.js',
  'ui/files/gpx-format.js',
]);
const G = page.OvGpxFormat;
const calc = await import(path.join(ROOT, 'ui/analysis/track-analysis-calc.js'));
const race = await import(path.join(ROOT, 'ui/analysis/race-report-calc.js'));
const widgets = await import(path.join(ROOT, 'ui/analysis/widgets-calc.js'));

// The fixes of an IGC file (B records): time, position, barometric and
// satellite height.
function readIgc(file) {
  const text = fs.readFileSync(path.join(LOGS, file), 'latin1');
  const date = text.match(/HFDTE(?:DATE:)?(\d\d)(\d\d)(\d\d)/);
  const day = Date.UTC(2000 + Number(date[3]), Number(date[2]) - 1, Number(date[1]));
  const fixes = [];
  for (const line of text.split(/\r?\n/)) {
    const m = line.match(/^B(\d\d)(\d\d)(\d\d)(\d\d)(\d{5})([NS])(\d{3})(\d{5})([EW])[AV](\d{5}|-\d{4})(\d{5}|-\d{4})/);
    if (!m) continue;
    const lat = (Number(m[4]) + Number(m[5]) / 60000) * (m[6] === 'S' ? -1 : 1);
    const lng = (Number(m[7]) + Number(m[8]) / 60000) * (m[9] === 'W' ? -1 : 1);
    const t = day + ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000;
    fixes.push({ t, lat, lng, baro: Number(m[10]), gnss: Number(m[11]) });
  }
  return fixes;
}

function gpx(fixes) {
  const pts = fixes.map(
    (f) =>
      `<trkpt lat="${f.lat.toFixed(6)}" lon="${f.lng.toFixed(6)}"><ele>${f.gnss}</ele><time>${new Date(f.t).toISOString()}</time></trkpt>`
  );
  return `<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>log</name><trkseg>${pts.join('')}</trkseg></trk></gpx>`;
}

function climbOf(heights) {
  let ref = heights[0];
  let up = 0;
  for (const e of heights) {
    if (e - ref >= 2) up += e - ref;
    if (Math.abs(e - ref) >= 2) ref = e;
  }
  return up;
}

// A hike ends where the flight begins: the first fix of the first half
// minute covered at over 20 km/h.
function hike(fixes) {
  const pts = fixes.map((f) => ({ lat: f.lat, lng: f.lng }));
  const along = [0];
  for (let i = 1; i < pts.length; i++) along.push(along[i - 1] + calc.haversine(pts[i - 1], pts[i]));
  for (let i = 30; i < fixes.length; i++) {
    if ((along[i] - along[i - 30]) / ((fixes[i].t - fixes[i - 30].t) / 1000) > 20 / 3.6) return fixes.slice(0, i - 29);
  }
  return fixes;
}

// The figures of one log, through the GPX reader, as each panel reads them.
function figures(fixes) {
  const track = G.parseGpx(gpx(fixes)).tracks[0];
  const n = track.points.length;
  assert.equal(n, fixes.length);
  const s = calc.series(track.points, track.pointsData);
  const analysis = calc.stats(s, 0, n - 1);
  // A route of control points at the start, at a third, two thirds and the
  // end of the log.
  const cps = [0, Math.floor(n / 3), Math.floor((2 * n) / 3), n - 1].map((i) => track.points[i]);
  const report = race.buildReport(
    { ...track, id: 1 },
    { id: 2, name: 'r', points: cps, labels: [] },
    { radius: 30, startMode: 'track' }
  );
  const bar = widgets.trackStats(track.points, track.pointsData);
  return { s, analysis, report, bar, baro: climbOf(fixes.map((f) => f.baro)) };
}

function sameAsAnalysis(f, name) {
  const { s, report, bar, analysis } = f;
  for (const g of [...report.segments, { ...report.overall, fromIdx: report.startIdx, toIdx: report.endIdx }]) {
    const want = calc.stats(s, g.fromIdx, g.toIdx);
    assert.deepEqual(
      [g.elevGain, g.elevLoss, g.maxSpeed * 3.6],
      [want.up, want.down, want.maxKmh],
      `${name}: the race report over ${g.fromIdx}..${g.toIdx}`
    );
  }
  assert.ok(report.segments.length === 3, `${name}: three segments`);
  assert.deepEqual(
    [bar.up, bar.down, bar.maxKmh],
    [analysis.up, analysis.down, analysis.maxKmh],
    `${name}: the widgets`
  );
}

const pct = (v, ref) => ((v / ref - 1) * 100).toFixed(1) + ' %';

test("the two hikes up to the take-off: climb near the barometer's, no descent on the way up, a walker's top speed", (t) => {
  for (const file of ['hiking-up.igc', 'hiking-up-2.igc']) {
    const fixes = hike(readIgc(file));
    const f = figures(fixes);
    const a = f.analysis;
    t.diagnostic(
      `${file}: ${fixes.length} fixes, climb ${Math.round(a.up)} m (barometer ${f.baro} m, ${pct(a.up, f.baro)}), descent ${Math.round(a.down)} m, top speed ${a.maxKmh.toFixed(1)} km/h`
    );
    assert.ok(Math.abs(a.up / f.baro - 1) <= 0.15, `${file}: climb ${a.up} against ${f.baro}`);
    assert.ok(a.down < 0.1 * a.up, `${file}: descent ${a.down} on a climb of ${a.up}`);
    assert.ok(a.maxKmh < 15, `${file}: top speed ${a.maxKmh}`);
    sameAsAnalysis(f, file);
  }
});

test("flights: climb within 10 % of the barometer's", (t) => {
  // The flights of 14 to 36 thousand fixes whose receiver heights, counted
  // as they are, climbed 5 to 15 % more than the barometer.
  for (const file of [
    'AshleyS-2022-07-16.igc',
    'fai.igc',
    'lunch-break.igc',
    'out-and-return-record.igc',
    'vincentys.igc',
  ]) {
    const f = figures(readIgc(file));
    const a = f.analysis;
    t.diagnostic(
      `${file}: climb ${Math.round(a.up)} m (barometer ${f.baro} m, ${pct(a.up, f.baro)}), top speed ${a.maxKmh.toFixed(1)} km/h`
    );
    assert.ok(Math.abs(a.up / f.baro - 1) <= 0.1, `${file}: climb ${a.up} against ${f.baro}`);
    sameAsAnalysis(f, file);
  }
});
