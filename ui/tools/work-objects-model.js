// The clear window's contents as plain data.

import { POINTS, RECORDS, countOf } from '../shell/ru-format.js';

function km1(m) {
  return (Number(m) / 1000).toFixed(1);
}

function ruDateTime(iso) {
  const t = Date.parse(iso || '');
  if (!Number.isFinite(t)) return '';
  return new Date(t).toLocaleString('ru-RU');
}

// input: { sets: [{id, name, count, visible}], orphans, tracks: [{id, name, points, meters, visible}],
//   routes: [{id, name, points, meters, visible}], osrm: [{id, name, meters, visible}],
//   temporary: [labels], gpx: [{id, name, importedAt}], registry }
export function clearItems(input) {
  const x = input || {};
  const hiddenNote = (v) => (v === false ? ' · скрыт' : '');
  const items = [];
  for (const s of x.sets || []) {
    if (!(s.count > 0)) continue;
    items.push({
      key: 'wptset:' + s.id,
      title: 'Точки: ' + (s.name || 'Набор'),
      details: countOf(s.count, POINTS) + hiddenNote(s.visible),
    });
  }
  if (x.orphans > 0) items.push({ key: 'wpt-orphan', title: 'Точки без набора', details: countOf(x.orphans, POINTS) });
  for (const t of x.tracks || []) {
    items.push({
      key: 'track:' + t.id,
      title: 'Трек: ' + (t.name || '#' + t.id),
      details: countOf(t.points, POINTS) + ' · ' + km1(t.meters) + ' км' + hiddenNote(t.visible),
    });
  }
  for (const r of x.routes || []) {
    items.push({
      key: 'route:' + r.id,
      title: 'Маршрут по КП: ' + (r.name || '#' + r.id),
      details: r.points + ' КП · ' + km1(r.meters) + ' км' + hiddenNote(r.visible),
    });
  }
  for (const r of x.osrm || []) {
    items.push({
      key: 'osrm:' + r.id,
      title: 'По дорогам: ' + (r.name || '#' + r.id),
      details: km1(r.meters) + ' км' + hiddenNote(r.visible),
    });
  }
  if ((x.temporary || []).length)
    items.push({ key: 'temporary', title: 'Временные построения', details: x.temporary.join(' · ') });
  for (const g of x.gpx || []) {
    const when = ruDateTime(g.importedAt);
    items.push({
      key: 'gpx:' + g.id,
      title: 'GPX пакет: ' + (g.name || g.id),
      details: when ? 'импортирован ' + when : 'синхронизация/обмен',
    });
  }
  if (x.registry > 0)
    items.push({
      key: 'source-registry',
      title: 'Список загруженных файлов',
      details: countOf(x.registry, RECORDS) + ' в меню «Файлы»',
    });
  return items;
}

export function temporaryLabels(t) {
  const x = t || {};
  const out = [];
  if (x.rulerPoints > 0) out.push('линейка: ' + countOf(x.rulerPoints, POINTS));
  if (x.search) out.push('результат поиска');
  if (x.draft) out.push('черновик маршрута по дорогам');
  if (x.area) out.push('область загрузки');
  return out;
}

export const CATEGORIES = Object.freeze({
  waypoints: { button: 'Точки', label: 'Точки' },
  tracks: { button: 'Треки', label: 'Треки' },
  routes: { button: 'Маршруты по КП', label: 'Маршруты по КП' },
  osrm: { button: 'По дорогам', label: 'Маршруты по дорогам' },
});

export function categoryQuestion(label, count) {
  return 'Удалить все ' + label.toLowerCase() + ' (' + count + ')?\n\nЭто действие нельзя отменить.';
}

export function summaryHtml(counts, esc) {
  const b = (n) => '<b>' + esc(String(n)) + '</b>';
  return (
    'Точек: ' +
    b(counts.waypoints) +
    ' · Треков: ' +
    b(counts.tracks) +
    ' · По КП: ' +
    b(counts.routes) +
    ' · По дорогам: ' +
    b(counts.osrm) +
    ' · GPX: ' +
    b(counts.gpx)
  );
}
