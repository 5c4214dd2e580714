// The race report as plain data: which track point took each control point
// of a route, the figures of the stretches between them, the timeline and the
// stand-alone HTML export. Pure functions; the panel is race-report.js.

import { haversine, timeMs, numOrNull } from './geo.js';
import { series, stats } from './track-analysis-calc.js';
import { fmtRaceTime } from './format.js';

export const STOP_SPEED_MS = 1 / 3.6;
export const STOP_MIN_S = 30;
export const DEFAULT_RADIUS_M = 30;
export const FAST_RATIO = 1.15;
export const SLOW_RATIO = 0.85;

const pointTime = (track, i) => timeMs(((track.pointsData || [])[i] || {}).time);

function cpLabel(route, i) {
  const l = (route.labels || [])[i];
  const text = l === null || l === undefined ? '' : String(l).trim();
  return text || 'КП' + (i + 1);
}

// radiusOf(index) gives a control point's radius in metres (its own, its
// waypoint's or the fallback); without it every point uses `radius`.
export function matchTrackToRoute(track, route, radius, radiusOf) {
  const pts = (track && track.points) || [];
  const cps = (route && route.points) || [];
  const fallback = Number(radius) > 0 ? Number(radius) : DEFAULT_RADIUS_M;
  const hits = [];
  let from = 0;
  for (let c = 0; c < cps.length; c++) {
    let r = typeof radiusOf === 'function' ? Number(radiusOf(c)) : fallback;
    if (!(r > 0)) r = fallback;
    const cp = cps[c];
    const hit = { cpIdx: c, label: cpLabel(route, c), trackIdx: -1, dist: Infinity, radius: r, time: null, hit: false };
    let entry = -1;
    for (let i = from; i < pts.length; i++) {
      if (haversine(pts[i], cp) < r) {
        entry = i;
        break;
      }
    }
    if (entry >= 0) {
      let best = entry;
      let bestD = haversine(pts[entry], cp);
      for (let i = entry + 1; i < pts.length; i++) {
        const d = haversine(pts[i], cp);
        if (!(d < r)) break;
        if (d < bestD) {
          best = i;
          bestD = d;
        }
      }
      hit.trackIdx = best;
      hit.dist = bestD;
      hit.time = pointTime(track, best);
      hit.hit = true;
      from = best + 1;
    }
    hits.push(hit);
  }
  return hits;
}

// Speed of the leg into point i (m/s): the recorded speed, else distance over
// time, else 0.
function legSpeed(track, i, legM) {
  const d = (track.pointsData || [])[i] || {};
  const rec = numOrNull(d.speed);
  if (rec !== null) return rec;
  const t0 = pointTime(track, i - 1);
  const t1 = pointTime(track, i);
  if (t0 !== null && t1 !== null) return t1 > t0 ? legM / ((t1 - t0) / 1000) : 0;
  return 0;
}

// The figures of the track analysis (climbSeries: its series of the track,
// made here when not given), so that climb, descent and top speed of a
// stretch read the same in the report as in the analysis panel.
export function climbSeries(track) {
  return series((track && track.points) || [], (track && track.pointsData) || []);
}

export function analyzeSlice(track, i0, i1, figures) {
  const pts = (track && track.points) || [];
  const n = pts.length;
  const a = Math.max(0, Math.min(n - 1, i0 | 0));
  const b = Math.max(0, Math.min(n - 1, i1 | 0));
  const out = {
    dist: 0,
    totalTime: null,
    moveTime: null,
    stopTime: 0,
    stops: [],
    avgSpeed: 0,
    moveSpeed: 0,
    maxSpeed: 0,
    elevGain: 0,
    elevLoss: 0,
    efficiency: 100,
    straightDist: 0,
  };
  if (!n) return out;
  let open = -1;
  const close = (end) => {
    const ts = pointTime(track, open);
    const te = pointTime(track, end);
    if (ts !== null && te !== null && (te - ts) / 1000 >= STOP_MIN_S) {
      const duration = (te - ts) / 1000;
      out.stops.push({ fromIdx: open, toIdx: end, duration, lat: pts[open].lat, lng: pts[open].lng });
      out.stopTime += duration;
    }
    open = -1;
  };
  for (let i = a + 1; i <= b; i++) {
    const leg = haversine(pts[i - 1], pts[i]);
    out.dist += leg;
    const v = legSpeed(track, i, leg);
    if (v < STOP_SPEED_MS) {
      if (open < 0) open = i - 1;
    } else if (open >= 0) close(i - 1);
  }
  if (open >= 0) close(b);
  if (b > a) {
    const st = stats(figures || climbSeries(track), a, b);
    out.elevGain = st.up || 0;
    out.elevLoss = st.down || 0;
    out.maxSpeed = st.maxKmh > 0 ? st.maxKmh / 3.6 : 0;
  }
  const ta = pointTime(track, a);
  const tb = pointTime(track, b);
  if (ta !== null && tb !== null) {
    out.totalTime = (tb - ta) / 1000;
    out.moveTime = out.totalTime - out.stopTime;
  }
  out.avgSpeed = out.totalTime > 0 ? out.dist / out.totalTime : 0;
  out.moveSpeed = out.moveTime > 0 ? out.dist / out.moveTime : 0;
  out.straightDist = haversine(pts[a], pts[b]);
  out.efficiency = out.dist > 0 ? (out.straightDist / out.dist) * 100 : 100;
  return out;
}

// opts: {radius, startMode ('auto' | 'manual' | 'track'), hour, minute,
// second, radiusOf}. Answers {error} or the report.
export function buildReport(track, route, opts = {}) {
  if (!track) return { error: 'Выберите трек с таймштампами' };
  if (!route) return { error: 'Выберите маршрут' };
  const radius = parseInt(opts.radius, 10) || DEFAULT_RADIUS_M;
  const hits = matchTrackToRoute(track, route, radius, opts.radiusOf);
  const taken = hits.filter((h) => h.hit);
  if (!taken.length) return { error: 'Трек не проходит через КП маршрута. Увеличьте радиус.' };
  if (taken.length === 1) return { error: 'Найден только 1 КП (' + taken[0].label + '). Нужно минимум 2 для анализа.' };
  const last = taken[taken.length - 1];
  const endIdx = last.trackIdx;
  const endTime = last.time;
  let startIdx = taken[0].trackIdx;
  let startTime = taken[0].time;
  if (opts.startMode === 'track') {
    startIdx = 0;
    startTime = pointTime(track, 0);
  } else if (opts.startMode === 'manual') {
    const n = (track.points || []).length;
    let firstT = null;
    for (let i = 0; i < n && firstT === null; i++) firstT = pointTime(track, i);
    startIdx = 0;
    startTime = null;
    if (firstT !== null) {
      const d = new Date(firstT);
      const part = (v) => (Number.isFinite(parseInt(v, 10)) ? parseInt(v, 10) : 0);
      d.setHours(part(opts.hour), part(opts.minute), part(opts.second), 0);
      startTime = d.getTime();
      for (let i = 0; i < n; i++) {
        const t = pointTime(track, i);
        if (t !== null && t >= startTime) {
          startIdx = i;
          break;
        }
      }
    }
  }
  const figures = climbSeries(track);
  const segments = [];
  for (let k = 1; k < taken.length; k++) {
    const from = taken[k - 1];
    const to = taken[k];
    segments.push({
      num: k,
      fromLabel: from.label,
      toLabel: to.label,
      fromIdx: from.trackIdx,
      toIdx: to.trackIdx,
      ...analyzeSlice(track, from.trackIdx, to.trackIdx, figures),
    });
  }
  const overall = analyzeSlice(track, startIdx, endIdx, figures);
  const raceTime = startTime !== null && endTime !== null ? (endTime - startTime) / 1000 : overall.totalTime;
  return {
    track,
    route,
    hits,
    segments,
    overall,
    raceTime,
    missed: hits.filter((h) => !h.hit).map((h) => h.label),
    taken,
    startIdx,
    endIdx,
    startTime,
    radius,
  };
}

// 'fast', 'slow' or '' for each segment against the mean segment speed.
export function segmentClasses(segments) {
  if (!segments.length) return [];
  const mean = segments.reduce((s, g) => s + g.avgSpeed, 0) / segments.length;
  return segments.map((g) => (g.avgSpeed > FAST_RATIO * mean ? 'fast' : g.avgSpeed < SLOW_RATIO * mean ? 'slow' : ''));
}

// Distance from the start index (km) and speed (km/h) of every race point.
export function speedProfile(track, i0, i1) {
  const pts = track.points || [];
  const km = [];
  const kmh = [];
  let m = 0;
  for (let i = i0; i <= i1 && i < pts.length; i++) {
    let v = 0;
    if (i > i0) {
      const leg = haversine(pts[i - 1], pts[i]);
      m += leg;
      v = legSpeed(track, i, leg);
    } else {
      const rec = numOrNull(((track.pointsData || [])[i] || {}).speed);
      v = rec !== null ? rec : 0;
    }
    km.push(Number((m / 1000).toFixed(3)));
    kmh.push(v * 3.6);
  }
  return { km, kmh };
}

// Moving and standing pieces of the race with their share of the whole.
export function timeline(rr) {
  if (rr.raceTime === null || rr.raceTime === undefined || !rr.segments.length)
    return { message: 'Недостаточно данных' };
  const tOf = (i) => pointTime(rr.track, i) || 0;
  const t0 = tOf(rr.startIdx);
  const total = tOf(rr.endIdx) - t0;
  if (!(total > 0)) return { message: 'Нет временных данных' };
  const pieces = [];
  const add = (kind, fromIdx, toIdx, span, title) => {
    pieces.push({ kind, fromIdx, toIdx, title, widthPct: Number(((Math.max(0, span) / total) * 100).toFixed(2)) });
  };
  for (const g of rr.segments) {
    let pos = g.fromIdx;
    const stops = g.stops.slice().sort((x, y) => x.fromIdx - y.fromIdx);
    for (const st of stops) {
      if (st.fromIdx > pos) add('move', pos, st.fromIdx, tOf(st.fromIdx) - tOf(pos), g.fromLabel + '→' + g.toLabel);
      add('stop', st.fromIdx, st.toIdx, st.duration * 1000, 'Стоянка ' + fmtRaceTime(st.duration));
      pos = st.toIdx;
    }
    add('move', pos, g.toIdx, tOf(g.toIdx) - tOf(pos), g.fromLabel + '→' + g.toLabel);
  }
  const labels = rr.taken.map((h) => ({
    label: h.label,
    pct: Number((((tOf(h.trackIdx) - t0) / total) * 100).toFixed(2)),
  }));
  return { total, pieces, labels };
}

// Lines of the race part coloured by speed: pieces of 6 points every 5.
export function speedPieces(track, i0, i1) {
  const { kmh } = speedProfile(track, i0, i1);
  const max = Math.max(1, ...kmh);
  const out = [];
  for (let k = 0; k < kmh.length - 1; k += 5) {
    const part = kmh.slice(k, k + 6);
    const mean = part.reduce((s, v) => s + v, 0) / part.length;
    const r = Math.min(mean / max, 1);
    const ch = (slow, fast) => Math.round((1 - r) * slow + r * fast);
    out.push({
      from: i0 + k,
      to: Math.min(i1, i0 + k + 5),
      color: 'rgb(' + ch(224, 74) + ', ' + ch(112, 223) + ', ' + ch(112, 122) + ')',
    });
  }
  return out;
}

export function reportFileName(trackName) {
  return (
    'report_' +
    String(trackName === null || trackName === undefined ? '' : trackName).replace(/[^A-Za-zА-Яа-яЁё0-9]/g, '_') +
    '.html'
  );
}

const km2 = (m) => (m / 1000).toFixed(2);
const kmh1 = (ms) => (ms * 3.6).toFixed(1);

// Data of the two charts, shared by the panel and the export.
export function chartData(rr) {
  const prof = speedProfile(rr.track, rr.startIdx, rr.endIdx);
  const cpLines = [];
  for (const h of rr.taken) {
    if (h.trackIdx < rr.startIdx || h.trackIdx > rr.endIdx) continue;
    cpLines.push({ km: prof.km[h.trackIdx - rr.startIdx], label: h.label });
  }
  const classes = segmentClasses(rr.segments);
  return {
    km: prof.km,
    kmh: prof.kmh.map((v) => Number(v.toFixed(2))),
    cpLines,
    bars: rr.segments.map((g, i) => ({
      label: g.fromLabel + '→' + g.toLabel,
      kmh: Number(kmh1(g.avgSpeed)),
      cls: classes[i],
    })),
  };
}

// Inside a <script> block only "</" and "<!--" could end or bend it.
function scriptSafeJson(value) {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

function scriptSafeCode(code) {
  return String(code)
    .replace(/<\/(script)/gi, '<\\/$1')
    .replace(/<!--/g, '<\\!--');
}

// Draws the export's charts from the embedded data; runs only inside the file.
const EXPORT_CHART_CODE = `(function () {
  var data = JSON.parse(document.getElementById('rr-data').textContent);
  if (typeof Chart === 'undefined') return;
  if (window.ChartAnnotation) Chart.register(window.ChartAnnotation);
  var ann = {};
  data.cpLines.forEach(function (c, i) {
    ann['cp' + i] = { type: 'line', xMin: c.km, xMax: c.km, borderColor: '#666', borderWidth: 1, borderDash: [4, 4],
      label: { display: true, content: c.label, position: 'start', font: { size: 9 }, color: '#aaa', backgroundColor: 'transparent' } };
  });
  var grid = { color: '#333' };
  var tick = { color: '#888', font: { size: 9 } };
  new Chart(document.getElementById('rr-speed'), {
    type: 'line',
    data: { labels: data.km, datasets: [{ data: data.kmh, borderColor: '#4adf7a', borderWidth: 1.5, pointRadius: 0, fill: false, tension: 0.3 }] },
    options: { animation: false, plugins: { legend: { display: false }, annotation: { annotations: ann } },
      scales: { x: { type: 'linear', title: { display: true, text: 'км', color: '#888', font: { size: 10 } }, ticks: Object.assign({ maxTicksLimit: 15 }, tick), grid: grid },
        y: { title: { display: true, text: 'км/ч', color: '#888', font: { size: 10 } }, ticks: tick, grid: grid } } }
  });
  if (data.bars.length) {
    new Chart(document.getElementById('rr-bars'), {
      type: 'bar',
      data: { labels: data.bars.map(function (b) { return b.label; }), datasets: [{ data: data.bars.map(function (b) { return b.kmh; }),
        backgroundColor: data.bars.map(function (b) { return b.cls === 'fast' ? '#4adf7a' : b.cls === 'slow' ? '#e07070' : '#dfb74a'; }), borderRadius: 4 }] },
      options: { animation: false, plugins: { legend: { display: false } },
        scales: { x: { grid: { display: false }, ticks: tick }, y: { title: { display: true, text: 'км/ч', color: '#888', font: { size: 10 } }, ticks: tick, grid: grid } } }
    });
  }
  document.body.setAttribute('data-charts', 'drawn');
})();`;

// One stand-alone HTML document. `esc` is the page's escapeHtml; `libs` the
// text of the chart library and its annotation plug-in (charts are left out
// without them). The document loads nothing: its policy forbids every
// outside address.
export function exportHtml(rr, esc, libs, today) {
  const o = rr.overall;
  const trackName = rr.track.name;
  const routeName = rr.route.name;
  const card = (label, value) =>
    '<div class="card"><div class="l">' + esc(label) + '</div><div class="v">' + esc(value) + '</div></div>';
  const classes = segmentClasses(rr.segments);
  const rows = rr.segments
    .map(
      (g, i) =>
        '<tr' +
        (classes[i] ? ' class="' + classes[i] + '"' : '') +
        '><td>' +
        g.num +
        '</td><td>' +
        esc(g.fromLabel + '→' + g.toLabel) +
        '</td><td>' +
        km2(g.dist) +
        ' км</td><td>' +
        esc(fmtRaceTime(g.totalTime)) +
        '</td><td>' +
        kmh1(g.avgSpeed) +
        '</td><td>' +
        (g.stopTime > 0 ? esc(fmtRaceTime(g.stopTime)) : '—') +
        '</td><td>+' +
        Math.round(g.elevGain) +
        'м</td><td>' +
        Math.round(g.efficiency) +
        '%</td></tr>'
    )
    .join('');
  const withCharts = !!(libs && libs.chart);
  const charts = withCharts
    ? '<h3>Скорость по дистанции</h3><div class="chart"><canvas id="rr-speed"></canvas></div>' +
      (rr.segments.length
        ? '<h3>Средняя скорость сегментов</h3><div class="chart"><canvas id="rr-bars"></canvas></div>'
        : '') +
      '<script type="application/json" id="rr-data">' +
      scriptSafeJson(chartData(rr)) +
      '</script>' +
      '<script>' +
      scriptSafeCode(libs.chart) +
      '</script>' +
      (libs.annotation ? '<script>' + scriptSafeCode(libs.annotation) + '</script>' : '') +
      '<script>' +
      EXPORT_CHART_CODE +
      '</script>'
    : '';
  return (
    '<!DOCTYPE html>\n<html lang="ru"><head><meta charset="UTF-8">' +
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">" +
    '<title>' +
    esc('Race Report: ' + trackName) +
    '</title><style>' +
    'body{font-family:sans-serif;background:#1a1a2e;color:#e0e0e0;padding:20px;max-width:900px;margin:0 auto}' +
    'table{width:100%;border-collapse:collapse}td,th{padding:6px 10px;border:1px solid #333;text-align:left;font-size:13px}' +
    'th{background:#2a2a4a}tr.fast td:first-child{border-left:3px solid #4adf7a}tr.slow td:first-child{border-left:3px solid #e07070}' +
    '.card{display:inline-block;background:#2a2a4a;border-radius:6px;padding:8px 16px;margin:4px;text-align:center}' +
    '.card .l{font-size:10px;color:#888;text-transform:uppercase}.card .v{font-size:18px;font-weight:bold;margin-top:4px}' +
    '.chart{position:relative;height:240px}.foot{color:#888;font-size:11px;margin-top:20px}' +
    '</style></head><body>' +
    '<h1>Race Report</h1><h2>' +
    esc(trackName + ' × ' + routeName) +
    '</h2><div>' +
    card('Дистанция', km2(o.dist) + ' км') +
    card('Время', fmtRaceTime(rr.raceTime)) +
    card('В движении', fmtRaceTime(o.moveTime)) +
    card('Стоянки', fmtRaceTime(o.stopTime)) +
    card('Ср. скорость', kmh1(o.avgSpeed) + ' км/ч') +
    card('Макс. скорость', kmh1(o.maxSpeed) + ' км/ч') +
    card('Набор ↑', Math.round(o.elevGain) + ' м') +
    '</div><table><thead><tr><th>#</th><th>Участок</th><th>Расст.</th><th>Время</th><th>Ср.V</th><th>Стоянки</th><th>Набор↑</th><th>Эфф.</th></tr></thead><tbody>' +
    rows +
    '</tbody></table>' +
    (rr.missed.length ? '<p>Пропущенные КП: ' + esc(rr.missed.join(', ')) + '</p>' : '') +
    charts +
    '<div class="foot">Orvanta Desktop · ' +
    esc(today) +
    '</div></body></html>\n'
  );
}
