// The analysis panel's chart on its canvas: the value and distance or time
// axes, the selected stretch, the line of the chosen value, and the
// pointer's mark with its figures. `view` is the panel's state: the series
// `s`, each point's x (`xs`), `metric`, `axis`, `sel`, `hover`, and `range`,
// the value range kept between frames.

import * as calc from './track-analysis-calc.js';
import * as chart from './track-analysis-chart.js';
import { fmtDist, fmtSpeed, fmtSlope, fmtClock } from './format.js';
import { cssVar } from '../shell/theme.js';

// The plot's margins inside the canvas (CSS pixels).
export const M = { left: 52, right: 12, top: 10, bottom: 22 };

const METRIC_EMPTY = {
  ele: 'В треке нет высот',
  speed: 'В треке нет времени точек — скорость не посчитать',
  slope: 'Нет высот — уклон не посчитать',
};

// Draws the chart; answers the plot's scales and colours for the pointer's
// mark, or null when the value has too few points to draw.
export function drawChart(ctx, w, h, dpr, view) {
  const s = view.s;
  const text = cssVar('--text-muted') || '#888';
  const grid = cssVar('--border') || '#444';
  const data = cssVar('--primary') || '#4a8adf';
  const vals = s[view.metric];
  const xs = view.xs;
  if (!view.range || view.range.s !== s || view.range.metric !== view.metric) {
    let c = 0;
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = 0; i < s.n; i++) {
      const v = vals[i];
      if (v === null || !Number.isFinite(v)) continue;
      c++;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    view.range = { s, metric: view.metric, count: c, lo, hi };
  }
  const count = view.range.count;
  let ymin = view.range.lo;
  let ymax = view.range.hi;
  ctx.font = '11px sans-serif';
  if (count < 2) {
    ctx.fillStyle = text;
    ctx.textAlign = 'center';
    ctx.fillText(METRIC_EMPTY[view.metric], w / 2, h / 2);
    return null;
  }
  if (view.metric === 'speed') ymin = Math.min(0, ymin);
  if (ymax - ymin < 1) {
    ymin -= 0.5;
    ymax += 0.5;
  }
  const pad = (ymax - ymin) * 0.06;
  if (!(view.metric === 'speed' && ymin === 0)) ymin -= pad;
  ymax += pad;
  const x0 = xs[0];
  let x1 = xs[s.n - 1];
  if (!(x1 > x0)) x1 = x0 + 1;
  const pw = Math.max(1, w - M.left - M.right);
  const ph = Math.max(1, h - M.top - M.bottom);
  const X = (x) => M.left + ((x - x0) / (x1 - x0)) * pw;
  const Y = (y) => M.top + (1 - (y - ymin) / (ymax - ymin)) * ph;
  // y grid and labels
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const v of chart.niceTicks(ymin, ymax, 4)) {
    const y = Y(v);
    ctx.globalAlpha = 0.5;
    ctx.strokeStyle = grid;
    ctx.beginPath();
    ctx.moveTo(M.left, y);
    ctx.lineTo(M.left + pw, y);
    ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.fillStyle = text;
    const label =
      view.metric === 'ele'
        ? String(Math.round(v))
        : String(Number(v.toFixed(1))) + (view.metric === 'slope' ? '%' : '');
    ctx.fillText(label, M.left - 6, y);
  }
  // x labels
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const timeAxis = view.axis === 'time' && s.hasTime;
  const ticks = timeAxis ? chart.timeTicks(x0, x1) : chart.niceTicks(x0 / 1000, x1 / 1000, 6).map((k) => k * 1000);
  for (const v of ticks) {
    const x = X(v);
    if (x < M.left - 0.5 || x > M.left + pw + 0.5) continue;
    ctx.fillText(timeAxis ? fmtClock(v) : String(Number((v / 1000).toFixed(2))) + ' км', x, M.top + ph + 5);
  }
  // selection band
  if (view.sel) {
    const a = X(xs[view.sel[0]]);
    const b = X(xs[view.sel[1]]);
    ctx.globalAlpha = 0.14;
    ctx.fillStyle = data;
    ctx.fillRect(Math.min(a, b), M.top, Math.max(1, Math.abs(b - a)), ph);
    ctx.globalAlpha = 1;
  }
  // the line, four points per pixel column at most, pieces broken at gaps
  const base = Y(Math.max(ymin, Math.min(ymax, 0 >= ymin && 0 <= ymax ? 0 : ymin)));
  ctx.lineWidth = 1.6;
  ctx.strokeStyle = data;
  ctx.fillStyle = data;
  for (const piece of chart.columnPoints(xs, vals, x0, x1, Math.round(pw * (dpr || 1)))) {
    const first = piece[0];
    const end = piece[piece.length - 1];
    ctx.beginPath();
    ctx.moveTo(X(xs[first]), Y(vals[first]));
    for (let k = 1; k < piece.length; k++) ctx.lineTo(X(xs[piece[k]]), Y(vals[piece[k]]));
    ctx.stroke();
    ctx.globalAlpha = 0.12;
    ctx.lineTo(X(xs[end]), base);
    ctx.lineTo(X(xs[first]), base);
    ctx.closePath();
    ctx.fill();
    ctx.globalAlpha = 1;
  }
  if (view.metric === 'slope' && ymin < 0 && ymax > 0) {
    ctx.globalAlpha = 0.6;
    ctx.strokeStyle = text;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(M.left, Y(0));
    ctx.lineTo(M.left + pw, Y(0));
    ctx.stroke();
    ctx.globalAlpha = 1;
  }
  return { X, Y, ph, text, data, background: cssVar('--background') || '#222', fg: cssVar('--text') || '#eee' };
}

export function drawHover(ctx, w, geom, view) {
  const { X, Y, ph, text, data } = geom;
  const s = view.s;
  const i = view.hover;
  const x = X(view.xs[i]);
  ctx.strokeStyle = text;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, M.top);
  ctx.lineTo(x, M.top + ph);
  ctx.stroke();
  const v = s[view.metric][i];
  if (v !== null && Number.isFinite(v)) {
    ctx.fillStyle = data;
    ctx.beginPath();
    ctx.arc(x, Y(v), 3.5, 0, Math.PI * 2);
    ctx.fill();
  }
  const head = fmtDist(s.dist[i]);
  const rest = [];
  if (s.hasTime) rest.push(fmtClock(calc.timeAtIndex(s, i)));
  if (calc.valueAt(s.ele, i) !== null) rest.push(Math.round(s.ele[i]) + ' м');
  if (calc.valueAt(s.speed, i) !== null) rest.push(fmtSpeed(s.speed[i]));
  if (calc.valueAt(s.slope, i) !== null) rest.push(fmtSlope(s.slope[i]));
  const tail = rest.length ? ' · ' + rest.join(' · ') : '';
  ctx.font = 'bold 11px sans-serif';
  const hw = ctx.measureText(head).width;
  ctx.font = '11px sans-serif';
  const tw = hw + ctx.measureText(tail).width + 10;
  const tx = Math.max(4, Math.min(w - tw - 4, x + 10));
  ctx.fillStyle = geom.background;
  ctx.globalAlpha = 0.9;
  ctx.fillRect(tx, M.top, tw, 18);
  ctx.globalAlpha = 1;
  ctx.fillStyle = geom.fg;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.font = 'bold 11px sans-serif';
  ctx.fillText(head, tx + 5, M.top + 9);
  ctx.font = '11px sans-serif';
  ctx.fillText(tail, tx + 5 + hw, M.top + 9);
}
