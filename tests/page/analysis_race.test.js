'use strict';
// The race report's matching of a track to the control points of a route,
// the segment figures, the timeline and the stand-alone export.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/analysis/race-report-calc.js'));

const M_PER_DEG = (6371000 * Math.PI) / 180;
const at = (m, north = 0) => ({ lat: north / M_PER_DEG, lng: m / M_PER_DEG });
const T0 = new Date(2024, 5, 1, 9, 30, 0).getTime();

// legs: [metres east to go to, seconds], one point per 10 m (the last leg may be
// shorter); a halt is [same place, seconds].
function track(legs, name = 'Трек') {
  const points = [at(legs[0][0])];
  const pointsData = [{ time: new Date(T0).toISOString(), ele: 100 }];
  let m = legs[0][0];
  let t = T0;
  for (const [to, sec] of legs.slice(1)) {
    const n = Math.max(1, Math.round(Math.abs(to - m) / 10));
    for (let k = 1; k <= n; k++) {
      points.push(at(m + ((to - m) * k) / n));
      pointsData.push({ time: new Date(t + (sec * 1000 * k) / n).toISOString(), ele: 100 + (points.length % 2) });
    }
    m = to;
    t += sec * 1000;
  }
  return { id: 1, name, points, pointsData };
}
const route = (ms, labels) => ({ id: 2, name: 'Маршрут', points: ms.map((m) => at(m, 5)), labels: labels || [] });

test('control points: taken, missed, taken twice, out of order, at the edge of the radius', async () => {
  const c = await load();
  const cases = [
    [
      'in order',
      [
        [0, 0],
        [1000, 300],
      ],
      [100, 500, 900],
      [10, 50, 90],
      [],
    ],
    [
      'a missed middle point',
      [
        [0, 0],
        [1000, 300],
      ],
      [100, at(0, 200), 900],
      [10, -1, 90],
      ['КП2'],
    ],
    // passes 2 (at 300 m) before 1 (at 600 m), then comes back over 2
    [
      '2 before 1, then 2 again',
      [
        [0, 0],
        [700, 200],
        [200, 200],
      ],
      [600, 300],
      [60, 110],
      [],
    ],
    [
      'taken twice: the first pass counts',
      [
        [0, 0],
        [500, 100],
        [0, 100],
        [500, 100],
      ],
      [250, 450],
      [25, 45],
      [],
    ],
    [
      'every point missed',
      [
        [0, 0],
        [500, 100],
      ],
      [at(0, 500), at(300, 500)],
      [-1, -1],
      ['КП1', 'КП2'],
    ],
  ];
  for (const [name, legs, cps, want, missed] of cases) {
    const t = track(legs);
    const r = { name: 'r', points: cps.map((x) => (typeof x === 'number' ? at(x, 5) : x)), labels: [] };
    const hits = c.matchTrackToRoute(t, r, 30);
    assert.deepEqual(
      hits.map((h) => h.trackIdx),
      want,
      name
    );
    assert.deepEqual(
      hits.filter((h) => !h.hit).map((h) => h.label),
      missed,
      name + ' missed'
    );
    for (const h of hits) {
      if (h.hit) assert.ok(h.dist < 30 && h.time === Date.parse(t.pointsData[h.trackIdx].time), name);
      else assert.ok(h.dist === Infinity && h.time === null, name);
    }
  }
  // Exactly at the radius is not inside it.
  const t = track([
    [0, 0],
    [100, 60],
  ]);
  const cp = at(50, 20);
  const edge = Math.min(...t.points.map((p) => c.matchTrackToRoute({ points: [p] }, { points: [cp] }, 1000)[0].dist));
  assert.equal(c.matchTrackToRoute(t, { points: [cp] }, edge)[0].hit, false, 'strictly inside');
  assert.equal(c.matchTrackToRoute(t, { points: [cp] }, edge + 0.01)[0].hit, true);
  // A point's own radius of 100 m takes it at 80 m with the dialog's 30.
  const own = c.matchTrackToRoute(t, { points: [at(50, 80)], labels: ['Мост'] }, 30, () => 100)[0];
  assert.equal(own.hit, true);
  assert.equal(own.label, 'Мост');
  assert.equal(own.radius, 100);
  assert.ok(Math.abs(own.dist - 80) < 0.01);
});

test('slice figures: distance, stops from 30 s, speeds, climbs and efficiency', async () => {
  const c = await load();
  for (const [halt, stops] of [
    [29, 0],
    [30, 1],
    [300, 1],
  ]) {
    const t = track([
      [0, 0],
      [500, 180],
      [500, halt],
      [1000, 180],
    ]);
    const s = c.analyzeSlice(t, 0, t.points.length - 1);
    assert.equal(s.stops.length, stops, `${halt} s halt`);
    assert.equal(s.stopTime, stops ? halt : 0);
    assert.ok(Math.abs(s.dist - 1000) < 1e-6);
    assert.equal(s.totalTime, 360 + halt);
    assert.equal(s.moveTime, 360 + halt - s.stopTime);
    assert.ok(Math.abs(s.maxSpeed - 10 / 3.6) < 1e-6, 'max of the legs');
    assert.ok(Math.abs(s.efficiency - 100) < 1e-6, 'a straight line');
  }
  const back = track([
    [0, 0],
    [400, 100],
    [200, 50],
  ]);
  const s = c.analyzeSlice(back, 0, back.points.length - 1);
  assert.ok(Math.abs(s.efficiency - 100 / 3) < 1e-6, 'out and half back');
  assert.ok(Math.abs(s.straightDist - 200) < 1e-6);
  assert.deepEqual([s.elevGain, s.elevLoss], [0, 0], 'a metre up and down at every point is no climb');
  const untimed = { points: back.points, pointsData: back.points.map(() => ({})) };
  const u = c.analyzeSlice(untimed, 0, 10);
  assert.deepEqual([u.totalTime, u.moveTime, u.avgSpeed, u.moveSpeed, u.stops.length], [null, null, 0, 0, 0]);
  assert.equal(c.analyzeSlice({ points: [at(0)], pointsData: [{}] }, 0, 0).efficiency, 100);
});

test('climb, descent and top speed of every segment and of the race are those of the track analysis over the same points', async () => {
  const [c, a] = await Promise.all([load(), import(path.join(ROOT, 'ui/analysis/track-analysis-calc.js'))]);
  // A one-second walk at 1.2 m/s up a hill and down again, the heights
  // wandering by a few metres, and one fix 10 m to the side.
  const t = { id: 1, name: 'Трек', points: [], pointsData: [] };
  for (let i = 0; i <= 5000; i++) {
    t.points.push(at(i * 1.2, i === 1234 ? 10 : 0));
    t.pointsData.push({
      time: new Date(T0 + i * 1000).toISOString(),
      ele: 200 + 0.02 * Math.min(i, 3000) - 0.01 * Math.max(0, i - 3000) + 3 * Math.sin(i / 11) + (i % 3),
    });
  }
  const r = c.buildReport(t, route([0, 1500, 3000, 4000, 6000]), { radius: 30 });
  assert.equal(r.segments.length, 4);
  const s = a.series(t.points, t.pointsData);
  for (const g of [...r.segments, r.overall]) {
    const from = g.fromIdx ?? r.startIdx;
    const to = g.toIdx ?? r.endIdx;
    const want = a.stats(s, from, to);
    assert.deepEqual([g.elevGain, g.elevLoss, g.maxSpeed * 3.6], [want.up, want.down, want.maxKmh], `${from}..${to}`);
  }
  assert.ok(r.overall.elevGain > 55 && r.overall.elevGain < 65, 'the climb of 60 m: ' + r.overall.elevGain);
  assert.ok(r.overall.elevLoss > 15 && r.overall.elevLoss < 25, 'the descent of 20 m: ' + r.overall.elevLoss);
  assert.ok(r.overall.maxSpeed * 3.6 < 15, 'no peak of one jittery fix: ' + r.overall.maxSpeed * 3.6);
});

test('reports: refusals, start modes, segments and their speed classes', async () => {
  const c = await load();
  const t = track([
    [0, 0],
    [1000, 360],
    [2000, 180],
    [3000, 120],
  ]);
  const r = route([0, 1000, 2000, 3000], ['Старт', '', 'Брод', 'Финиш']);
  assert.equal(c.buildReport(null, r).error, 'Выберите трек с таймштампами');
  assert.equal(c.buildReport(t, null).error, 'Выберите маршрут');
  assert.equal(
    c.buildReport(t, route([at(0, 900)].map(() => 5000))).error,
    'Трек не проходит через КП маршрута. Увеличьте радиус.'
  );
  assert.equal(
    c.buildReport(t, { points: [at(0, 5), at(0, 900)], labels: ['А'] }).error,
    'Найден только 1 КП (А). Нужно минимум 2 для анализа.'
  );
  const rep = c.buildReport(t, r, { radius: 'x' });
  assert.equal(rep.radius, 30, 'unreadable radius');
  assert.deepEqual(
    rep.segments.map((g) => [g.num, g.fromLabel, g.toLabel]),
    [
      [1, 'Старт', 'КП2'],
      [2, 'КП2', 'Брод'],
      [3, 'Брод', 'Финиш'],
    ]
  );
  // 10, 20 and 30 km/h: mean 20, the first slow, the last fast.
  assert.deepEqual(
    rep.segments.map((g) => Math.round(g.avgSpeed * 3.6)),
    [10, 20, 30]
  );
  assert.deepEqual(c.segmentClasses(rep.segments), ['slow', '', 'fast']);
  assert.equal(rep.raceTime, 660);
  assert.equal(rep.overall.totalTime, 660);
  // Manual start at 10:00:00 on a track from 09:30 that reaches the first
  // point at 09:30: the race runs from 10:00:00.
  const late = track([
    [0, 0],
    [1000, 1800],
    [2000, 600],
  ]);
  const m = c.buildReport(late, route([0, 2000]), { startMode: 'manual', hour: 10, minute: 0, second: 0 });
  assert.equal(m.startTime, new Date(2024, 5, 1, 10, 0, 0).getTime());
  assert.equal(m.raceTime, 600);
  assert.equal(m.startIdx, 100, 'first point at or after the start');
  const byTrack = c.buildReport(late, route([1000, 2000]), { startMode: 'track' });
  assert.equal(byTrack.startIdx, 0);
  assert.equal(byTrack.raceTime, 2400);
  const auto = c.buildReport(late, route([1000, 2000]));
  assert.equal(auto.raceTime, 600);
});

test('timeline pieces and chart data', async () => {
  const c = await load();
  const t = track([
    [0, 0],
    [500, 100],
    [500, 200],
    [1000, 100],
  ]);
  const rep = c.buildReport(t, route([0, 1000]));
  const tl = c.timeline(rep);
  assert.deepEqual(
    tl.pieces.map((p) => [p.kind, p.widthPct]),
    [
      ['move', 25],
      ['stop', 50],
      ['move', 25],
    ]
  );
  assert.equal(tl.pieces[1].title, 'Стоянка 3:20');
  assert.deepEqual(tl.labels, [
    { label: 'КП1', pct: 0 },
    { label: 'КП2', pct: 100 },
  ]);
  assert.equal(c.timeline({ ...rep, raceTime: null }).message, 'Недостаточно данных');
  const flat = {
    ...rep,
    track: { ...t, pointsData: t.pointsData.map((d) => ({ ...d, time: d.time && t.pointsData[0].time })) },
  };
  assert.equal(c.timeline(flat).message, 'Нет временных данных');
  const d = c.chartData(rep);
  assert.equal(d.km.length, rep.endIdx - rep.startIdx + 1);
  assert.equal(d.km[d.km.length - 1], 1);
  assert.deepEqual(d.cpLines, [
    { km: 0, label: 'КП1' },
    { km: 1, label: 'КП2' },
  ]);
  const pieces = c.speedPieces(t, rep.startIdx, rep.endIdx);
  assert.equal(pieces[0].from, 0);
  assert.equal(pieces[1].from, 5, 'a piece every 5 points, sharing one');
  assert.equal(pieces[1].color, 'rgb(74, 223, 122)', 'full speed is green');
  assert.notEqual(pieces[0].color, pieces[1].color, 'the start point has no speed');
  const stopPiece = pieces.find((p) => p.from >= 50 && p.to <= 56);
  assert.ok(stopPiece && stopPiece.color !== pieces[1].color, 'the halt is slower');
});

test('the export stands alone and escapes every name', async () => {
  const c = await load();
  const evil = '<img src=x onerror="fetch(\'http://evil\')">';
  const t = track(
    [
      [0, 0],
      [1000, 300],
      [2000, 300],
    ],
    'Гонка ёЁ #1/2 ' + evil
  );
  const r = {
    id: 3,
    name: '</script><script>alert(1)</script>',
    points: [at(0, 5), at(1000, 5), at(1500, 900), at(2000, 5)],
    labels: ['С"т', evil, 'Пропуск <b>', "Ф'"],
  };
  const rep = c.buildReport(t, r);
  const { escapeHtml: esc } = await import(path.join(ROOT, 'ui/shell/services.js'));
  const lib = 'window.Chart = function () {}; var s = "</script><script>alert(2)</script>";';
  const html = c.exportHtml(rep, esc, { chart: lib, annotation: '' }, '01.06.2024');
  assert.ok(!html.includes(evil) && !html.includes('<img') && !html.includes('<b>'), 'names are escaped');
  assert.equal((html.match(/<\/script>/gi) || []).length, 3, 'only the data, the library and the drawing code');
  assert.ok(!html.includes('</script><script>alert'), 'a library text cannot end its element');
  assert.ok(!/<script[^>]*\ssrc=/i.test(html) && !/<link/i.test(html), 'nothing loaded from outside');
  assert.match(html, /Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'/);
  assert.match(html, /<title>Race Report: Гонка ёЁ #1\/2 &lt;img/);
  assert.match(html, /Пропущенные КП: Пропуск &lt;b&gt;/);
  assert.match(html, /<tr class="(fast|slow|)"?|<tr>/);
  assert.match(html, /Orvanta Desktop · 01\.06\.2024/);
  // The embedded data parses back to the chart data.
  const json = html.match(/<script type="application\/json" id="rr-data">([\s\S]*?)<\/script>/)[1];
  assert.deepEqual(JSON.parse(json), JSON.parse(JSON.stringify(c.chartData(rep))));
  const noCharts = c.exportHtml(rep, esc, null, 'x');
  assert.equal((noCharts.match(/<\/script>/gi) || []).length, 0);
  assert.equal(c.reportFileName(t.name), 'report_Гонка_ёЁ__1_2__img_src_x_onerror__fetch__http___evil____.html');
  assert.equal(c.reportFileName(null), 'report_.html');
});
