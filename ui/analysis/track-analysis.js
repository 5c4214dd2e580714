// The analysis panel below the map: a canvas chart of elevation, speed or
// slope, the statistics of the track and of a selected stretch, the stretch
// actions, colouring of the line and the pointer linked between chart and map.

import * as calc from './track-analysis-calc.js';
import * as chart from './track-analysis-chart.js';
import * as ramp from './track-analysis-ramp.js';
import { M, drawChart, drawHover } from './track-analysis-canvas.js';
import { fmtDist, fmtDuration, fmtSpeed, fmtSlope, fmtClock, DASH } from './format.js';
import * as page from './page-state.js';
import { cssVar } from '../shell/theme.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { objMap } from '../objects/editing.js';
import { selectTrackById } from '../objects/tracks-window.js';
import { cutAtStretch, saveStretchAsTrack, trimToStretch } from './track-analysis-edits.js';

export const MAP_HIT_PX = 24;
export const PANEL_H = 260;

const LEGEND = { ele: 'ниже … выше', speed: 'медленно … быстро', slope: 'спуск … подъём' };

const st = {
  trackId: null,
  s: null,
  sig: '',
  metric: 'ele',
  axis: 'dist',
  color: 'none',
  hover: -1,
  sel: null,
  drag: null,
  dot: null,
  layer: null,
  timer: null,
  el: null,
  xs: null,
  frame: 0,
  pendingMove: null,
  chartBox: null,
  plot: null,
  themeGen: 0,
  lists: null,
};

const esc = escapeHtml;

function signature(t) {
  const p = t.points || [];
  return [t.id, p.length, t.updatedAt, p.length ? p[0].lat : '', p.length ? p[p.length - 1].lng : ''].join('|');
}

function track() {
  return st.trackId === null ? null : page.findTrack(st.trackId);
}

// --- markup -----------------------------------------------------------------------

function build() {
  if (st.el) return st.el;
  const m = objMap();
  const host = (m && m.getContainer()) || document.body;
  const el = document.createElement('div');
  el.id = 'ov-track-analysis';
  el.className = 'tna-panel';
  el.hidden = true;
  el.innerHTML =
    '<div class="tna-head"><span class="tna-title"></span>' +
    '<span class="tna-group" data-group="metric"><button type="button" data-metric="ele">Высота</button>' +
    '<button type="button" data-metric="speed">Скорость</button><button type="button" data-metric="slope">Уклон</button></span>' +
    '<span class="tna-group" data-group="axis"><button type="button" data-axis="dist">Расстояние</button>' +
    '<button type="button" data-axis="time">Время</button></span>' +
    '<label class="tna-color">Раскраска <select data-role="color"><option value="none">нет</option>' +
    '<option value="speed">по скорости</option><option value="ele">по высоте</option><option value="slope">по уклону</option></select></label>' +
    '<span class="tna-legend" hidden></span>' +
    '<button type="button" class="tna-close" data-action="close" title="Закрыть анализ" aria-label="Закрыть анализ">✕</button></div>' +
    '<div class="tna-body"><div class="tna-chart-col"><div class="tna-selbar" hidden><span class="tna-seltext"></span>' +
    '<button type="button" data-action="trim" title="Оставить в треке только этот участок">Обрезать по участку</button>' +
    '<button type="button" data-action="cut" title="Разрезать трек по краям участка">Разрезать</button>' +
    '<button type="button" data-action="save" title="Новый трек из участка, исходный не меняется">Сохранить отдельно</button>' +
    '<button type="button" data-action="clear" title="Снять выделение" aria-label="Снять выделение">✕</button></div>' +
    '<div class="tna-chart"><canvas></canvas></div></div><div class="tna-stats"></div></div>';
  host.appendChild(el);
  st.el = el;
  if (L) {
    L.DomEvent.disableClickPropagation(el);
    L.DomEvent.disableScrollPropagation(el);
  }
  for (const type of ['mousedown', 'pointerdown', 'dblclick', 'contextmenu', 'wheel', 'click', 'mousemove']) {
    el.addEventListener(type, (e) => e.stopPropagation());
  }
  el.addEventListener('contextmenu', (e) => e.preventDefault());
  el.addEventListener('click', onClick);
  // Unfolded otherwise (the keyboard, a script): 'toggle' does not bubble.
  el.addEventListener(
    'toggle',
    (e) => {
      if (e.target.open) fillList(e.target);
    },
    true
  );
  el.querySelector('[data-role="color"]').addEventListener('change', (e) => setColouring(e.target.value));
  const canvas = el.querySelector('canvas');
  canvas.addEventListener('pointermove', onChartMove);
  canvas.addEventListener('pointerdown', onChartDown);
  canvas.addEventListener('pointerup', onChartUp);
  canvas.addEventListener('pointerleave', () => {
    if (!st.drag) setHover(-1);
  });
  st.chartBox = el.querySelector('.tna-chart');
  new ResizeObserver(() => draw()).observe(st.chartBox);
  document.addEventListener('ov-theme-change', () => {
    st.themeGen++;
    draw();
  });
  return el;
}

function onClick(e) {
  // Before the list unfolds, so that it unfolds with its rows.
  const summary = e.target.closest('summary');
  if (summary) fillList(summary.parentElement);
  const b = e.target.closest('button, [data-stop], [data-split]');
  if (!b) return;
  if (b.dataset.metric && !b.disabled) {
    st.metric = b.dataset.metric;
    renderHead();
    draw();
  } else if (b.dataset.axis && !b.disabled) {
    st.axis = b.dataset.axis;
    computeXs();
    renderHead();
    draw();
  } else if (b.dataset.action === 'close') close();
  else if (b.dataset.action === 'clear') setSelection(null);
  else if (b.dataset.action === 'trim') trim();
  else if (b.dataset.action === 'cut') cut();
  else if (b.dataset.action === 'save') saveSeparately();
  else if (b.dataset.stop !== undefined) {
    const stop = calc.stats(st.s, 0, st.s.n - 1).stops[Number(b.dataset.stop)];
    if (stop) {
      setSelection([stop.i0, stop.i1]);
      panTo(stop.i0);
    }
  } else if (b.dataset.split !== undefined) {
    const sp = calc.kmSplits(st.s)[Number(b.dataset.split)];
    if (sp) {
      setSelection([sp.i0, sp.i1]);
      panTo(sp.i0);
    }
  }
}

function renderHead() {
  const t = track();
  const s = st.s;
  const el = st.el;
  const name = t ? String(t.name || '').trim() || 'трек' : null;
  el.querySelector('.tna-title').textContent = name ? 'Анализ: ' + name : 'Анализ трека';
  const speedOk = s.hasTime || s.hasSpeed;
  for (const b of el.querySelectorAll('[data-metric]')) {
    const m = b.dataset.metric;
    const ok = m === 'speed' ? speedOk : s.hasEle;
    b.disabled = !ok;
    b.title = ok ? '' : m === 'speed' ? 'В треке нет времени точек' : 'В треке нет высот';
    b.classList.toggle('active', m === st.metric);
  }
  for (const b of el.querySelectorAll('[data-axis]')) {
    b.disabled = b.dataset.axis === 'time' && !s.hasTime;
    b.classList.toggle('active', b.dataset.axis === st.axis);
  }
  el.querySelector('[data-role="color"]').value = st.color;
  const lg = el.querySelector('.tna-legend');
  lg.hidden = st.color === 'none' || !st.layer;
  if (!lg.hidden) {
    const g = [0, 0.33, 0.66, 1].map(ramp.rampColor).join(', ');
    const [lo, hi] = LEGEND[st.color].split(' … ');
    lg.innerHTML =
      esc(lo) + ' <span class="tna-ramp" style="background:linear-gradient(to right, ' + g + ')"></span> ' + esc(hi);
  }
}

function statRow(label, value) {
  return '<div class="tna-row"><span>' + esc(label) + '</span><b>' + esc(value) + '</b></div>';
}

// A folded list of the statistics. A long one (a kilometre a row of a long
// trip: thousands) is filled in when it is first unfolded: its markup would
// cost more than the rest of the panel.
const LIST_ROWS_NOW = 100;

function list(name, title, rows) {
  const body = rows <= LIST_ROWS_NOW ? st.lists[name]() : '';
  return (
    '<details class="tna-list" data-list="' +
    name +
    '"' +
    (body ? '' : ' data-pending=""') +
    '><summary>' +
    esc(title) +
    '</summary>' +
    body +
    '</details>'
  );
}

function fillList(details) {
  if (!details || !details.hasAttribute('data-pending') || !st.lists) return;
  const make = st.lists[details.dataset.list];
  details.removeAttribute('data-pending');
  if (make) details.insertAdjacentHTML('beforeend', make());
}

function renderStats() {
  const s = st.s;
  const a = calc.stats(s, 0, s.n - 1);
  const t0 = calc.timeAtIndex(s, 0);
  const t1 = calc.timeAtIndex(s, s.n - 1);
  const round = (v) => (v === null ? DASH : String(Math.round(v)));
  let html =
    '<div class="tna-sec">Время</div>' +
    statRow('Всего', fmtDuration(a.totalMs)) +
    statRow('В движении', fmtDuration(a.movingMs)) +
    statRow('На стоянках', fmtDuration(a.stoppedMs)) +
    statRow('Старт — финиш', s.hasTime ? fmtClock(t0) + ' — ' + fmtClock(t1) : DASH) +
    '<div class="tna-sec">Расстояние и скорость</div>' +
    statRow('Длина', fmtDist(a.distM)) +
    statRow('Средняя', fmtSpeed(a.avgKmh)) +
    statRow('Средняя в движении', fmtSpeed(a.movingKmh)) +
    statRow('Максимальная', fmtSpeed(a.maxKmh)) +
    '<div class="tna-sec">Высота</div>' +
    statRow('Мин. / макс.', a.eleMin === null ? DASH : round(a.eleMin) + ' / ' + round(a.eleMax) + ' м') +
    statRow('Набор / сброс', a.up === null ? DASH : '+' + round(a.up) + ' / −' + round(a.down) + ' м') +
    statRow('Круче всего вверх', fmtSlope(a.climbPct)) +
    statRow('Круче всего вниз', fmtSlope(a.descentPct));
  const stops = a.stops;
  const splits = calc.kmSplits(s);
  st.lists = {
    stops: () =>
      stops
        .map(
          (x, i) =>
            '<div class="tna-item" data-stop="' +
            i +
            '">' +
            esc(fmtClock(x.startMs)) +
            ' · ' +
            esc(fmtDuration(x.durMs)) +
            '</div>'
        )
        .join(''),
    splits: () =>
      '<table class="tna-splits"><tr><th>км</th><th>время</th><th>скорость</th><th>±высота</th></tr>' +
      splits
        .map(
          (x, i) =>
            '<tr data-split="' +
            i +
            '"><td>' +
            x.km +
            (x.toM - x.fromM < 999 ? '*' : '') +
            '</td><td>' +
            esc(fmtDuration(x.durMs)) +
            '</td><td>' +
            esc(fmtSpeed(x.avgKmh)) +
            '</td><td>' +
            (x.up === null ? DASH : '+' + Math.round(x.up) + ' / −' + Math.round(x.down)) +
            '</td></tr>'
        )
        .join('') +
      '</table>',
  };
  if (stops.length) html += list('stops', 'Остановки: ' + stops.length, stops.length);
  if (splits.length >= 2) html += list('splits', 'По километрам: ' + splits.length, splits.length);
  st.el.querySelector('.tna-stats').innerHTML = html;
}

export function selectionText(s, sel) {
  const a = calc.stats(s, sel[0], sel[1]);
  const parts = [fmtDist(a.distM)];
  if (a.totalMs !== null) parts.push(fmtDuration(a.totalMs));
  if (a.avgKmh !== null) parts.push('ср. ' + fmtSpeed(a.avgKmh));
  if (a.up !== null) parts.push('+' + Math.round(a.up) + ' / −' + Math.round(a.down) + ' м');
  if (a.avgSlopePct !== null) parts.push('уклон ' + fmtSlope(a.avgSlopePct));
  return 'Участок: ' + parts.join(' · ');
}

function renderSelection() {
  const bar = st.el.querySelector('.tna-selbar');
  bar.hidden = !st.sel;
  if (st.sel) bar.querySelector('.tna-seltext').textContent = selectionText(st.s, st.sel);
}

// --- chart ---------------------------------------------------------------------------

function computeXs() {
  const s = st.s;
  if (st.axis === 'time' && s.hasTime) {
    st.xs = new Array(s.n);
    for (let i = 0; i < s.n; i++) st.xs[i] = calc.timeAtIndex(s, i);
    // A time going backwards keeps the list ascending for the lookup.
    for (let i = 1; i < s.n; i++) if (!(st.xs[i] >= st.xs[i - 1])) st.xs[i] = st.xs[i - 1];
  } else st.xs = s.dist;
}

function plotGeom(canvas) {
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  return { w, h, pw: Math.max(1, w - M.left - M.right), ph: Math.max(1, h - M.top - M.bottom) };
}

// The chart without the pointer line, drawn once for each size, track,
// metric, axis, selection and theme and copied for every move of the
// pointer: a move over a long track costs a copy, not a new plot.
function plotKey(w, h, dpr) {
  return [st.s, st.metric, st.axis, st.xs, st.sel ? st.sel[0] : -1, st.sel ? st.sel[1] : -1, w, h, dpr, st.themeGen];
}

function sameKey(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function draw() {
  if (!st.el || st.el.hidden || !st.s) return;
  const canvas = st.el.querySelector('canvas');
  const box = st.chartBox;
  const dpr = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, box.clientWidth);
  const h = Math.max(1, box.clientHeight);
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
  }
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const key = plotKey(w, h, dpr);
  if (!st.plot || !sameKey(st.plot.key, key)) {
    const layer = st.plot ? st.plot.canvas : document.createElement('canvas');
    layer.width = canvas.width;
    layer.height = canvas.height;
    const lc = layer.getContext('2d');
    if (!lc) return;
    lc.setTransform(dpr, 0, 0, dpr, 0, 0);
    lc.clearRect(0, 0, w, h);
    st.plot = { key, canvas: layer, geom: drawChart(lc, w, h, dpr, st) };
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(st.plot.canvas, 0, 0);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  if (st.plot.geom && st.hover >= 0) drawHover(ctx, w, st.plot.geom, st);
}

// The plot into ctx; its geometry and colours for the pointer line, or null
// when there is nothing to plot.
function indexAtClientX(canvas, clientX) {
  const r = canvas.getBoundingClientRect();
  const g = plotGeom(canvas);
  const px = Math.max(0, Math.min(g.pw, clientX - r.left - M.left));
  const x0 = st.xs[0];
  let x1 = st.xs[st.s.n - 1];
  if (!(x1 > x0)) x1 = x0 + 1;
  return chart.nearestIndex(st.xs, x0 + (px / g.pw) * (x1 - x0));
}

function onChartMove(e) {
  if (!st.s) return;
  const i = indexAtClientX(e.currentTarget, e.clientX);
  if (st.drag) {
    if (Math.abs(e.clientX - st.drag.x) > 3) st.drag.moved = true;
    if (st.drag.moved) {
      st.sel = [Math.min(st.drag.i, i), Math.max(st.drag.i, i)];
      renderSelection();
    }
  }
  setHover(i);
}

function onChartDown(e) {
  if (e.button !== 0 || !st.s) return;
  e.currentTarget.setPointerCapture?.(e.pointerId);
  st.drag = { x: e.clientX, i: indexAtClientX(e.currentTarget, e.clientX), moved: false };
}

function onChartUp(e) {
  const d = st.drag;
  st.drag = null;
  if (!d) return;
  e.currentTarget.releasePointerCapture?.(e.pointerId);
  if (!d.moved) {
    panTo(d.i);
    return;
  }
  const i = indexAtClientX(e.currentTarget, e.clientX);
  setSelection([Math.min(d.i, i), Math.max(d.i, i)]);
}

// --- map link ---------------------------------------------------------------------------

function setHover(i) {
  st.hover = i;
  const m = objMap();
  if (i < 0 || !st.s) {
    if (st.dot && m) m.removeLayer(st.dot);
    st.dot = null;
  } else if (m && L) {
    const ll = [st.s.lat[i], st.s.lng[i]];
    if (!st.dot) {
      // Its own small layer, so that moving it never repaints the track canvas.
      if (!st.dotRenderer) st.dotRenderer = L.svg({ padding: 0.1 });
      st.dot = L.circleMarker(ll, {
        renderer: st.dotRenderer,
        radius: 6,
        weight: 2,
        color: cssVar('--background') || '#fff',
        fillColor: cssVar('--primary') || '#4a8adf',
        fillOpacity: 1,
        interactive: false,
      }).addTo(m);
    } else st.dot.setLatLng(ll);
  }
  draw();
}

function panTo(i) {
  const m = objMap();
  if (m && st.s && i >= 0) m.panTo([st.s.lat[i], st.s.lng[i]]);
}

function onMapMove(e) {
  st.pendingMove = e;
  if (st.frame) return;
  st.frame = requestAnimationFrame(() => {
    st.frame = 0;
    const ev = st.pendingMove;
    if (!ev || !st.s || st.drag) return;
    const m = objMap();
    const p = ev.containerPoint || m.latLngToContainerPoint(ev.latlng);
    let best = -1;
    let bestD = MAP_HIT_PX * MAP_HIT_PX;
    const size = m.getSize();
    for (let i = 0; i < st.s.n; i++) {
      const q = m.latLngToContainerPoint([st.s.lat[i], st.s.lng[i]]);
      if (q.x < -MAP_HIT_PX || q.y < -MAP_HIT_PX || q.x > size.x + MAP_HIT_PX || q.y > size.y + MAP_HIT_PX) continue;
      const d = (q.x - p.x) ** 2 + (q.y - p.y) ** 2;
      if (d <= bestD && (best < 0 || d < bestD)) {
        best = i;
        bestD = d;
      }
    }
    if (best !== st.hover) setHover(best);
  });
}

// --- colouring ------------------------------------------------------------------------------

function removeColouring() {
  const m = objMap();
  if (st.layer && m) m.removeLayer(st.layer);
  st.layer = null;
  const t = track();
  if (t && t.line && t.line.setStyle) t.line.setStyle({ opacity: 0.85 });
}

function applyColouring() {
  removeColouring();
  if (st.color === 'none' || !st.s) return;
  const runs = ramp.coloredRuns(st.s, st.color);
  if (!runs.length) {
    showToast(
      st.color === 'speed' ? 'Нет времени точек — раскрасить по скорости нельзя' : 'Нет высот — раскрасить нельзя'
    );
    return;
  }
  const m = objMap();
  const t = track();
  if (!m || !L || !t) return;
  const weight = page.trackWidth(t) + 2;
  const renderer = page.trackRenderer();
  const lines = runs.map((r) => {
    const ll = [];
    for (let i = r.i0; i <= r.i1; i++) ll.push([st.s.lat[i], st.s.lng[i]]);
    return L.polyline(ll, {
      color: r.color,
      weight,
      opacity: 0.95,
      interactive: false,
      ...(renderer ? { renderer } : {}),
    });
  });
  st.layer = L.layerGroup(lines).addTo(m);
  if (t.line && t.line.setStyle) t.line.setStyle({ opacity: 0.25 });
}

function setColouring(mode) {
  st.color = ['speed', 'ele', 'slope'].includes(mode) ? mode : 'none';
  applyColouring();
  renderHead();
}

// --- selection and actions -------------------------------------------------------------------

function setSelection(sel) {
  if (sel && st.s) {
    const a = Math.max(0, Math.min(st.s.n - 1, Math.round(Math.min(sel[0], sel[1]))));
    const b = Math.max(0, Math.min(st.s.n - 1, Math.round(Math.max(sel[0], sel[1]))));
    st.sel = b > a ? [a, b] : null;
  } else st.sel = null;
  renderSelection();
  draw();
}

function finishAction(message) {
  st.sel = null;
  reload(true);
  showToast('✓ ' + message);
}

// One of the stretch edits on the selected stretch, told to the user; the
// part a cut leaves selected becomes the panel's track.
function editStretch(edit) {
  const t = track();
  if (!t || !st.sel || st.sel[1] - st.sel[0] < 1) {
    showToast('Участок слишком короткий');
    return;
  }
  const r = edit(t, st.sel[0], st.sel[1]);
  if (r.error) {
    showToast(r.error);
    return;
  }
  if (r.selected) {
    st.trackId = r.selected.id;
    selectTrackById(r.selected.id);
  }
  finishAction(r.message);
}

const trim = () => editStretch(trimToStretch);
const cut = () => editStretch(cutAtStretch);
const saveSeparately = () => editStretch(saveStretchAsTrack);

// --- lifecycle ---------------------------------------------------------------------------------

function reload(keepColour) {
  const t = track();
  if (!t || (t.points || []).length < 2) {
    close();
    return;
  }
  st.s = calc.series(t.points, t.pointsData);
  st.sig = signature(t);
  if (st.axis === 'time' && !st.s.hasTime) st.axis = 'dist';
  if (st.metric === 'ele' && !st.s.hasEle && st.s.hasTime) st.metric = 'speed';
  if (st.hover >= st.s.n) st.hover = -1;
  st.sel = null;
  computeXs();
  renderHead();
  renderStats();
  renderSelection();
  if (keepColour) applyColouring();
  renderHead();
  draw();
}

function announceResize() {
  const m = objMap();
  if (m) m.invalidateSize();
  globalThis.dispatchEvent?.(new Event('resize'));
}

function check() {
  const t = track();
  if (!t || (t.points || []).length < 2) {
    close();
    return;
  }
  if (signature(t) !== st.sig) reload(true);
}

export function open(idOrTrack) {
  let t = null;
  if (idOrTrack && typeof idOrTrack === 'object') t = idOrTrack;
  else if (idOrTrack !== undefined && idOrTrack !== null) t = page.findTrack(idOrTrack);
  else t = page.selectedTrack();
  if (!t || (t.points || []).length < 2) {
    showToast('Выберите трек минимум из двух точек');
    return false;
  }
  build();
  if (st.trackId !== t.id) {
    removeColouring();
    st.color = 'none';
    st.sel = null;
    setHover(-1);
  }
  st.trackId = t.id;
  const wasOpen = !st.el.hidden;
  st.el.hidden = false;
  document.body.classList.add('tna-open');
  reload(true);
  if (!st.timer) st.timer = setInterval(check, 1000);
  const m = objMap();
  if (m && !wasOpen) m.on('mousemove', onMapMove);
  if (!wasOpen) announceResize();
  draw();
  return true;
}

export function close() {
  removeColouring();
  const m = objMap();
  if (st.dot && m) m.removeLayer(st.dot);
  st.dot = null;
  if (m) m.off('mousemove', onMapMove);
  if (st.timer) clearInterval(st.timer);
  st.timer = null;
  const was = st.el && !st.el.hidden;
  if (st.el) st.el.hidden = true;
  st.trackId = null;
  st.s = null;
  st.sel = null;
  st.hover = -1;
  st.drag = null;
  document.body.classList.remove('tna-open');
  if (was) announceResize();
}

export function isOpen() {
  return !!(st.el && !st.el.hidden && st.trackId !== null);
}

export function onSelect(idOrTrack) {
  const id = idOrTrack && typeof idOrTrack === 'object' ? idOrTrack.id : idOrTrack;
  if (!isOpen() || id === st.trackId || !page.findTrack(id)) return;
  open(id);
}

// Tests and the benchmark read the panel's state through this.
export function state() {
  return {
    trackId: st.trackId,
    metric: st.metric,
    axis: st.axis,
    colouring: st.color,
    hover: st.hover,
    selection: st.sel ? st.sel.slice() : null,
    coloredLines: st.layer ? st.layer.getLayers().length : 0,
  };
}

export const OvTrackAnalysis = {
  open,
  close,
  onSelect,
  isOpen,
  draw,
  state,
  select: (a, b) => setSelection([a, b]),
  hover: (i) => setHover(i),
  colouring: setColouring,
  calc: {
    haversine: calc.haversine,
    series: calc.series,
    stats: calc.stats,
    kmSplits: calc.kmSplits,
    timeAtIndex: calc.timeAtIndex,
    nearestIndex: chart.nearestIndex,
    niceTicks: chart.niceTicks,
    timeTicks: chart.timeTicks,
    rampColor: ramp.rampColor,
    rampRange: ramp.rampRange,
    coloredRuns: ramp.coloredRuns,
  },
};
