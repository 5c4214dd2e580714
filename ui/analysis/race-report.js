// The race report on the page: the settings dialog, the report panel with its
// tables, charts and timeline, the overlays on the map and the export.

import * as rc from './race-report-calc.js';
import { fmtRaceTime } from './format.js';
import * as page from './page-state.js';
import { ensureChartJsLoaded, OVD_CHART_ANNOTATION_URL, OVD_CHART_JS_URL } from '../shell/helpers.js';
import { cssVar } from '../shell/theme.js';
import { escapeHtml, showToast } from '../shell/services.js';
import { objMap } from '../objects/editing.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { trackLen } from '../objects/tracks-model.js';
import { trackHasTimes } from '../objects/track-store.js';
import { downloadText } from '../files/files-exporter.js';
import { closeModal, openModal, startDrag } from '../shell/windows.js';
import { MARGIN, fitWindow } from '../shell/window-fit.js';

const esc = escapeHtml;
let rrData = null;
let seq = 0;
let dialogEl = null;
let panelEl = null;
let overlays = null;
let cursorDot = null;
let charts = [];

export const getReport = () => rrData;

const km2 = (m) => (m / 1000).toFixed(2);
const kmh1 = (ms) => (ms * 3.6).toFixed(1);

// The checkpoints' labels are drawn over the waypoints' own pane.
function overWaypoints(m) {
  return m && m.getPane && m.getPane('aboveWaypoints') ? 'aboveWaypoints' : 'markerPane';
}

// --- dialog ------------------------------------------------------------------------

function buildDialog() {
  if (dialogEl) return dialogEl;
  const o = document.createElement('div');
  o.className = 'modal-overlay';
  o.id = 'modal-race-report';
  o.innerHTML =
    '<div class="modal rr-dialog" id="modal-race-report-win"><div class="modal-header"><span class="modal-title">Race Report</span>' +
    '<button type="button" class="modal-close" aria-label="Закрыть" data-rr="cancel">✕</button></div><div class="modal-body">' +
    '<div class="prop-field"><label for="rr-track">Трек</label><select id="rr-track"></select></div>' +
    '<div class="prop-field"><label for="rr-route">Маршрут</label><select id="rr-route"></select></div>' +
    '<div class="prop-field"><label>Время старта</label>' +
    '<label class="rr-radio"><input type="radio" name="rr-start" value="auto" checked> Авто (по первому КП)</label>' +
    '<label class="rr-radio"><input type="radio" name="rr-start" value="manual"> Ручное:</label>' +
    '<span class="rr-clock"><input type="number" id="rr-h" min="0" max="23" value="10"> : <input type="number" id="rr-m" min="0" max="59" value="0">' +
    ' : <input type="number" id="rr-s" min="0" max="59" value="0"></span>' +
    '<label class="rr-radio"><input type="radio" name="rr-start" value="track"> По треку (от начала до конца)</label></div>' +
    '<div class="prop-field"><label for="rr-radius">Радиус взятия КП (м)</label><input type="number" id="rr-radius" min="10" max="1000" value="30"></div>' +
    '<div class="btn-row"><button type="button" class="btn-secondary" data-rr="cancel">Отмена</button>' +
    '<button type="button" class="btn-primary" data-rr="generate">Сформировать</button></div></div></div>';
  document.body.appendChild(o);
  o.addEventListener('click', (e) => {
    const b = e.target.closest('[data-rr]');
    if (!b) return;
    if (b.dataset.rr === 'cancel') closeModal('modal-race-report');
    else if (b.dataset.rr === 'generate') rrGenerate();
  });
  o.querySelector('.modal-header').addEventListener('mousedown', (e) => startDrag(e, 'modal-race-report-win'));
  dialogEl = o;
  return o;
}

export function rrOpenDialog() {
  const o = buildDialog();
  const tsel = o.querySelector('#rr-track');
  const list = tracks.filter(trackHasTimes);
  tsel.innerHTML = list.length
    ? list
        .map(
          (t) => '<option value="' + t.id + '">' + esc(t.name + ' (' + trackLen(t).toFixed(1) + ' км)') + '</option>'
        )
        .join('')
    : '<option value="">Нет треков с таймштампами</option>';
  const sel = page.selectedTrack();
  if (sel && list.includes(sel)) tsel.value = String(sel.id);
  const rsel = o.querySelector('#rr-route');
  rsel.innerHTML = routes.length
    ? routes
        .map(
          (r) => '<option value="' + r.id + '">' + esc(r.name + ' (' + (r.points || []).length + ' КП)') + '</option>'
        )
        .join('')
    : '<option value="">Нет маршрутов</option>';
  const sr = page.selectedRoute();
  if (sr) rsel.value = String(sr.id);
  o.querySelector('#rr-radius').value = '30';
  openModal('modal-race-report');
}

export function rrGenerate() {
  const o = buildDialog();
  const track = page.findTrack(o.querySelector('#rr-track').value);
  const route = page.findRoute(o.querySelector('#rr-route').value);
  const radius = parseInt(o.querySelector('#rr-radius').value, 10) || rc.DEFAULT_RADIUS_M;
  const mode = (o.querySelector('input[name="rr-start"]:checked') || {}).value || 'auto';
  const res = rc.buildReport(track && trackHasTimes(track) ? track : null, route, {
    radius,
    startMode: mode,
    hour: o.querySelector('#rr-h').value,
    minute: o.querySelector('#rr-m').value,
    second: o.querySelector('#rr-s').value,
    radiusOf: (i) => page.routePointRadius(route, i, radius),
  });
  if (res.error) {
    showToast(res.error, 'warning');
    return false;
  }
  closeModal('modal-race-report');
  rrClose();
  rrData = res;
  seq++;
  render();
  return true;
}

// --- panel --------------------------------------------------------------------------

function buildPanel() {
  if (panelEl) return panelEl;
  const p = document.createElement('div');
  p.id = 'race-report-panel';
  p.hidden = true;
  p.innerHTML =
    '<div class="rr-grip" title="Потяните, чтобы изменить высоту"></div><div class="rr-head"><b>Race Report</b><span class="rr-info"></span>' +
    '<button type="button" data-rr="export" title="Сохранить как HTML">Экспорт</button>' +
    '<span class="rr-tabs"><button type="button" data-tab="segments">Сегменты</button><button type="button" data-tab="charts">Графики</button>' +
    '<button type="button" data-tab="timeline">Timeline</button></span>' +
    '<button type="button" class="rr-close" data-rr="close" title="Закрыть отчёт" aria-label="Закрыть отчёт">✕</button></div>' +
    '<div class="rr-cards"></div><div class="rr-body"><div class="rr-tab" data-pane="segments"></div>' +
    '<div class="rr-tab" data-pane="charts"><div class="rr-chart-msg" hidden></div><div class="rr-chart"><canvas id="rr-chart-speed"></canvas></div>' +
    '<div class="rr-chart"><canvas id="rr-chart-bars"></canvas></div></div><div class="rr-tab" data-pane="timeline"></div></div>';
  const status = document.getElementById('statusbar');
  if (status && status.parentNode) status.parentNode.insertBefore(p, status);
  else document.body.appendChild(p);
  p.addEventListener('click', (e) => {
    const b = e.target.closest('[data-rr], [data-tab], [data-zoom]');
    if (!b) return;
    if (b.dataset.rr === 'close') rrClose();
    else if (b.dataset.rr === 'export') rrExportHTML();
    else if (b.dataset.tab) rrSwitchTab(b.dataset.tab);
    else if (b.dataset.zoom) {
      const [a, z] = b.dataset.zoom.split(':').map(Number);
      rrZoomSegment(a, z);
    }
  });
  bindGrip(p);
  document.addEventListener('ov-theme-change', () => {
    if (rrData && panelEl && !panelEl.hidden && activeTab() === 'charts') drawCharts();
  });
  panelEl = p;
  return p;
}

function bindGrip(p) {
  const grip = p.querySelector('.rr-grip');
  grip.addEventListener('pointerdown', (e) => {
    const startY = e.clientY;
    const startH = p.offsetHeight;
    grip.setPointerCapture?.(e.pointerId);
    const move = (ev) => {
      const h = Math.max(150, Math.min(window.innerHeight * 0.7, startH + startY - ev.clientY));
      p.style.height = Math.round(h) + 'px';
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      objMap()?.invalidateSize();
      for (const c of charts) c.resize();
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  });
}

function activeTab() {
  const b = panelEl && panelEl.querySelector('[data-tab].active');
  return b ? b.dataset.tab : 'segments';
}

function card(label, value, cls) {
  return (
    '<div class="rr-card' + (cls ? ' ' + cls : '') + '"><span>' + esc(label) + '</span><b>' + esc(value) + '</b></div>'
  );
}

function render() {
  const p = buildPanel();
  const r = rrData;
  const o = r.overall;
  p.querySelector('.rr-info').textContent =
    r.track.name + ' × ' + r.route.name + ' · ' + r.taken.length + '/' + r.hits.length + ' КП';
  p.querySelector('.rr-cards').innerHTML =
    card('Дистанция', km2(o.dist) + ' км') +
    card('Время гонки', fmtRaceTime(r.raceTime), 'hl') +
    card('В движении', fmtRaceTime(o.moveTime)) +
    card('Стоянки', fmtRaceTime(o.stopTime)) +
    card('Ср. скорость', kmh1(o.avgSpeed) + ' км/ч') +
    card('Ср. в движении', kmh1(o.moveSpeed) + ' км/ч') +
    card('Макс. скорость', kmh1(o.maxSpeed) + ' км/ч') +
    card('Набор ↑', Math.round(o.elevGain) + ' м') +
    card('Сброс ↓', Math.round(o.elevLoss) + ' м') +
    card('Пропущено КП', r.missed.length ? r.missed.join(', ') : '—');
  const classes = rc.segmentClasses(r.segments);
  p.querySelector('[data-pane="segments"]').innerHTML =
    '<table class="rr-table"><thead><tr><th>#</th><th>Участок</th><th>Расст.</th>' +
    '<th>Время</th><th>Ср.V</th><th>Стоянки</th><th>Набор↑</th><th>Эфф.</th></tr></thead><tbody>' +
    r.segments
      .map(
        (g, i) =>
          '<tr class="' +
          classes[i] +
          '" data-zoom="' +
          g.fromIdx +
          ':' +
          g.toIdx +
          '" title="Клик — показать на карте"><td>' +
          g.num +
          '</td><td>' +
          esc(g.fromLabel + ' → ' + g.toLabel) +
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
      .join('') +
    '</tbody></table>';
  renderTimeline();
  p.hidden = false;
  p.classList.add('rr-open');
  document.body.classList.add('rr-open');
  drawOverlays();
  rrSwitchTab('segments');
  objMap()?.invalidateSize();
  clearWindowsOffPanel(p);
}

// The report is what the user just asked for: open windows that reach down
// over it move up into the view above it, so its cards and buttons show. A
// window higher than the room there (a small screen) is shortened to it, its
// body scrolling, while the report is open.
let shortenedWindows = [];

function clearWindowsOffPanel(p) {
  const top = p.getBoundingClientRect().top;
  if (!(top > 0)) return;
  // The room between the toolbar and the report: a moved window keeps the
  // toolbar in sight too.
  const bar = document.getElementById('toolbar');
  const ceiling = bar ? Math.max(0, bar.getBoundingClientRect().bottom) : 0;
  const room = Math.floor(top - ceiling - 2 * MARGIN);
  for (const win of document.querySelectorAll('.modal-overlay.open > .modal')) {
    if (win.offsetHeight > room) {
      shortenedWindows.push([win, win.style.maxHeight]);
      win.style.maxHeight = Math.max(0, room) + 'px';
    }
    if (!fitWindow(win, window.innerWidth, top)) continue;
    // Measured as laid out: an opening window's appear animation scales it.
    if (win.offsetTop < ceiling + MARGIN && ceiling + MARGIN + win.offsetHeight <= top - MARGIN)
      win.style.top = Math.round(ceiling + MARGIN) + 'px';
  }
}

function restoreShortenedWindows() {
  for (const [win, maxHeight] of shortenedWindows) win.style.maxHeight = maxHeight;
  shortenedWindows = [];
}

function renderTimeline() {
  const pane = panelEl.querySelector('[data-pane="timeline"]');
  const tl = rc.timeline(rrData);
  if (tl.message) {
    pane.innerHTML = '<div class="rr-empty">' + esc(tl.message) + '</div>';
    return;
  }
  pane.innerHTML =
    '<div class="rr-tl">' +
    tl.pieces
      .map(
        (x) =>
          '<span class="rr-tl-' +
          x.kind +
          '" style="width:' +
          x.widthPct +
          '%" title="' +
          esc(x.title) +
          '" data-zoom="' +
          x.fromIdx +
          ':' +
          x.toIdx +
          '"></span>'
      )
      .join('') +
    '</div><div class="rr-tl-labels">' +
    tl.labels
      .map(
        (l) =>
          '<span' +
          (l.pct < 5 ? ' class="rr-tl-start"' : l.pct > 95 ? ' class="rr-tl-end"' : '') +
          ' style="left:' +
          l.pct +
          '%">' +
          esc(l.label) +
          '</span>'
      )
      .join('') +
    '</div>';
}

export function rrSwitchTab(name) {
  if (!panelEl) return;
  const tab = ['segments', 'charts', 'timeline'].includes(name) ? name : 'segments';
  for (const b of panelEl.querySelectorAll('[data-tab]')) b.classList.toggle('active', b.dataset.tab === tab);
  for (const pane of panelEl.querySelectorAll('[data-pane]')) pane.hidden = pane.dataset.pane !== tab;
  if (tab === 'charts') setTimeout(drawCharts, 50);
}

function destroyCharts() {
  for (const c of charts) {
    try {
      c.destroy();
      // eslint-disable-next-line page/no-silent-catch -- a chart whose canvas went with its window is gone already
    } catch (e) {}
  }
  charts = [];
}

async function drawCharts() {
  const mySeq = seq;
  const msg = panelEl.querySelector('.rr-chart-msg');
  let Chart;
  try {
    Chart = await ensureChartJsLoaded();
  } catch (e) {
    msg.hidden = false;
    msg.textContent = 'Графики временно недоступны: не загрузился Chart.js';
    return;
  }
  if (mySeq !== seq || !rrData) return;
  msg.hidden = true;
  destroyCharts();
  const d = rc.chartData(rrData);
  const color = (n, fb) => cssVar(n) || fb;
  const text = color('--text-muted', '#888');
  const grid = color('--chart-grid', '#333');
  const tick = { color: text, font: { size: 9 } };
  const title = (t) => ({ display: true, text: t, color: text, font: { size: 10 } });
  const annotations = {};
  d.cpLines.forEach((c, i) => {
    annotations['cp' + i] = {
      type: 'line',
      xMin: c.km,
      xMax: c.km,
      borderColor: color('--border-normal', '#666'),
      borderWidth: 1,
      borderDash: [4, 4],
      label: {
        display: true,
        content: c.label,
        position: 'start',
        font: { size: 9 },
        color: color('--text-secondary', '#aaa'),
        backgroundColor: 'transparent',
      },
    };
  });
  const r = rrData;
  const speed = new Chart(panelEl.querySelector('#rr-chart-speed'), {
    type: 'line',
    data: {
      labels: d.km,
      datasets: [
        {
          data: d.kmh,
          borderColor: color('--success', '#4adf7a'),
          borderWidth: 1.5,
          pointRadius: 0,
          fill: false,
          tension: 0.3,
        },
      ],
    },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      interaction: { mode: 'index', intersect: false },
      onHover: (ev, els) => {
        if (els && els.length) moveCursor(r.startIdx + els[0].index);
      },
      plugins: {
        legend: { display: false },
        annotation: { annotations },
        tooltip: {
          callbacks: {
            title: (items) => items[0].label + ' км',
            label: (it) => 'Скорость: ' + Number(it.raw).toFixed(1) + ' км/ч',
          },
        },
      },
      scales: {
        x: { type: 'linear', title: title('км'), ticks: { ...tick, maxTicksLimit: 15 }, grid: { color: grid } },
        y: { title: title('км/ч'), ticks: tick, grid: { color: grid } },
      },
    },
  });
  charts.push(speed);
  const barsCanvas = panelEl.querySelector('#rr-chart-bars');
  barsCanvas.parentNode.hidden = !d.bars.length;
  if (d.bars.length) {
    const cls = {
      fast: color('--success', '#4adf7a'),
      slow: color('--error', '#e07070'),
      '': color('--warning', '#dfb74a'),
    };
    charts.push(
      new Chart(barsCanvas, {
        type: 'bar',
        data: {
          labels: d.bars.map((b) => b.label),
          datasets: [
            { data: d.bars.map((b) => b.kmh), backgroundColor: d.bars.map((b) => cls[b.cls]), borderRadius: 4 },
          ],
        },
        options: {
          animation: false,
          responsive: true,
          maintainAspectRatio: false,
          onClick: (ev, els) => {
            if (els && els.length) {
              const g = r.segments[els[0].index];
              rrZoomSegment(g.fromIdx, g.toIdx);
            }
          },
          plugins: { legend: { display: false }, tooltip: { callbacks: { label: (it) => it.raw + ' км/ч' } } },
          scales: {
            x: { grid: { display: false }, ticks: tick },
            y: { title: title('км/ч'), ticks: tick, grid: { color: grid } },
          },
        },
      })
    );
  }
  panelEl.dataset.charts = String(charts.length);
}

function moveCursor(i) {
  const m = objMap();
  const p = rrData && rrData.track.points[i];
  if (!m || !L || !p) return;
  if (!cursorDot) {
    cursorDot = L.circleMarker([p.lat, p.lng], {
      radius: 6,
      color: '#fff',
      weight: 2,
      fillColor: '#4a8adf',
      fillOpacity: 1,
      pane: 'markerPane',
      interactive: false,
    }).addTo(m); // theme-check: data
  } else cursorDot.setLatLng([p.lat, p.lng]);
}

export function rrZoomSegment(i0, i1) {
  const m = objMap();
  if (!m || !L || !rrData) return;
  const pts = rrData.track.points.slice(Math.min(i0, i1), Math.max(i0, i1) + 1);
  if (!pts.length) return;
  m.fitBounds(L.latLngBounds(pts.map((p) => [p.lat, p.lng])).pad(0.15));
}

// --- overlays ---------------------------------------------------------------------------

function removeOverlays() {
  const m = objMap();
  if (overlays && m) m.removeLayer(overlays);
  overlays = null;
  if (cursorDot && m) m.removeLayer(cursorDot);
  cursorDot = null;
}

function drawOverlays() {
  removeOverlays();
  const m = objMap();
  if (!m || !L) return;
  const r = rrData;
  const pts = r.track.points;
  const layers = [];
  for (const piece of rc.speedPieces(r.track, r.startIdx, r.endIdx)) {
    const ll = pts.slice(piece.from, piece.to + 1).map((p) => [p.lat, p.lng]);
    if (ll.length > 1)
      layers.push(L.polyline(ll, { color: piece.color, weight: 5, opacity: 0.85, interactive: false }));
  }
  for (const s of r.overall.stops) {
    layers.push(
      L.circleMarker([s.lat, s.lng], { radius: 8, color: '#e07070', weight: 2, fillOpacity: 0.7 }) // theme-check: data
        .bindPopup('<b>Стоянка</b><br>' + esc(fmtRaceTime(s.duration)))
    );
  }
  for (const h of r.taken) {
    const p = pts[h.trackIdx];
    const when = h.time !== null ? new Date(h.time).toLocaleTimeString('ru-RU') : '';
    layers.push(
      L.marker([p.lat, p.lng], {
        interactive: false,
        pane: overWaypoints(m),
        icon: L.divIcon({
          className: 'rr-cp-label',
          html: '<span>' + esc(h.label) + (when ? ' ' + esc(when) : '') + '</span>',
          iconSize: null,
          iconAnchor: [-8, 12],
        }),
      })
    );
  }
  for (const h of r.hits) {
    if (h.hit) continue;
    const c = r.route.points[h.cpIdx];
    layers.push(
      L.marker([c.lat, c.lng], {
        interactive: false,
        pane: overWaypoints(m),
        icon: L.divIcon({
          className: 'rr-cp-missed',
          html: '<span>' + esc('✕ ' + h.label) + '</span>',
          iconSize: null,
          iconAnchor: [-8, 12],
        }),
      })
    );
  }
  overlays = L.layerGroup(layers).addTo(m);
}

// --- export and closing -------------------------------------------------------------------

export async function rrExportHTML() {
  if (!rrData) return false;
  const r = rrData;
  const urls = { chart: OVD_CHART_JS_URL, annotation: OVD_CHART_ANNOTATION_URL };
  let libs = null;
  try {
    libs = {
      chart: await page.assetText(urls.chart),
      annotation: await page.assetText(urls.annotation).catch(() => ''),
    };
  } catch (e) {
    console.warn('chart library for the export:', e);
  }
  const html = rc.exportHtml(r, esc, libs, new Date().toLocaleDateString('ru-RU'));
  return downloadText(rc.reportFileName(r.track.name), 'text/html', html);
}

export function rrClose() {
  restoreShortenedWindows();
  removeOverlays();
  destroyCharts();
  rrData = null;
  seq++;
  if (panelEl && !panelEl.hidden) {
    panelEl.hidden = true;
    panelEl.classList.remove('rr-open');
    document.body.classList.remove('rr-open');
    objMap()?.invalidateSize();
  }
}

export const OvRaceReport = {
  rrOpenDialog,
  rrGenerate,
  rrClose,
  rrExportHTML,
  rrSwitchTab,
  rrZoomSegment,
  getReport,
  rrMatchTrackToRoute: rc.matchTrackToRoute,
  rrAnalyzeSlice: rc.analyzeSlice,
};
