/* The markup of the "Слои поверх" panel (ov-layers.js draws it and handles
 * its actions): a row per layer on top, with its opacity and its settings,
 * the base map's line, the source picker and the saved sets.
 */
import { adjustLabel, MAX_ITEMS, parseSource, rowNote } from './layer-stack-model.js';
import { render } from './layer-stack-render.js';
import { listSources, vectorMaps } from './layer-stack-sources.js';
import { currentBaseLayerName } from '../raster/map-layers.js';
import { escapeHtml } from '../shell/services.js';

function esc(v) {
  return escapeHtml(v);
}
function icon(name) {
  return typeof ovIcon === 'function' ? ovIcon(name) : '';
}
function kindIcon(item) {
  let p = parseSource(item.source);
  if (p.kind === 'ovmap') return 'compass';
  if (p.kind === 'offline') return 'download';
  if (p.kind === 'overlay') return 'layers';
  let l = item.label;
  if (/Спутник|Гибрид|Satellite/.test(l)) return 'satellite';
  if (/Рельеф|Topo|Генштаб/.test(l)) return 'terrain';
  return 'map';
}
function shownLabel(item) {
  let p = parseSource(item.source);
  let st = render[item.iid];
  let l = (st && st.view && st.view.label) || item.label;
  if (p.kind === 'ovmap') l = String(l).replace(/^Orvanta Maps · /, '');
  return l;
}
function baseLabel() {
  let n = currentBaseLayerName;
  let v = vectorMaps();
  if (v && typeof v.isLayerName === 'function' && v.isLayerName(n) && typeof v.labelFor === 'function')
    return v.labelFor(n);
  if (String(n).indexOf('custom:') === 0) return String(n).slice(7);
  return n;
}

// The line under an item: its state on the map now.
export function noteFor(item) {
  let st = render[item.iid] || {};
  return rowNote(st.view, item, { health: st.health, error: st.error, coverage: st.coverage });
}

function rangeRow(label, kind, target, value) {
  return (
    '<div class="ovst-adj"><span class="ovst-adj-label">' +
    label +
    '</span>' +
    '<input type="range" min="-100" max="100" step="5" value="' +
    Math.round(value * 100) +
    '" data-range="' +
    kind +
    '" data-target="' +
    esc(target) +
    '">' +
    '<span class="ovst-adj-val" data-val="' +
    kind +
    '-' +
    esc(target) +
    '">' +
    adjustLabel(value) +
    '</span></div>'
  );
}

function adjustBlock(target, adj) {
  return (
    '<div class="ovst-settings">' +
    rangeRow('Яркость', 'brightness', target, adj.brightness) +
    rangeRow('Контраст', 'contrast', target, adj.contrast) +
    rangeRow('Насыщенность', 'saturation', target, adj.saturation) +
    '<button type="button" class="ovst-btn" data-act="reset" data-iid="' +
    esc(target) +
    '">Сбросить</button></div>'
  );
}

function itemHtml(view, item, index, count) {
  let ui = view.ui;
  let p = parseSource(item.source);
  let note = noteFor(item);
  let isTop = index === count - 1;
  let isLow = index === 0;
  let hl = ui.highlight === item.iid;
  let h =
    '<div class="ovst-row' +
    (item.enabled ? '' : ' ovst-off') +
    (hl ? ' ovst-hl' : '') +
    '" data-iid="' +
    esc(item.iid) +
    '">';
  h += '<div class="ovst-line">';
  h +=
    '<span class="ovst-handle" data-drag="' + esc(item.iid) + '" title="Перетащите, чтобы поменять порядок">⋮⋮</span>';
  h +=
    '<button type="button" class="ovst-icon-btn" data-act="toggle" data-iid="' +
    esc(item.iid) +
    '" title="' +
    (item.enabled ? 'Скрыть слой' : 'Показать слой') +
    '">' +
    icon(item.enabled ? 'eye' : 'eye-off') +
    '</button>';
  h += '<span class="ovst-kind">' + icon(kindIcon(item)) + '</span>';
  h += '<span class="ovst-label">' + esc(shownLabel(item)) + '</span>';
  if (p.kind === 'ovmap')
    h += '<span class="ovst-badge">OV · ' + (item.ov.mode === 'full' ? 'целиком' : 'дороги') + '</span>';
  h +=
    '<button type="button" class="ovst-icon-btn" data-act="settings" data-iid="' +
    esc(item.iid) +
    '" title="Настроить">' +
    icon('settings') +
    '</button>';
  h +=
    '<button type="button" class="ovst-icon-btn" data-act="remove" data-iid="' +
    esc(item.iid) +
    '" title="Убрать слой">' +
    icon('close') +
    '</button>';
  h += '</div>';
  let pct = Math.round(item.opacity * 100);
  h +=
    '<div class="ovst-line ovst-opacity"><span>Прозрачность</span>' +
    '<input type="range" min="0" max="100" step="5" value="' +
    pct +
    '" data-range="opacity" data-target="' +
    esc(item.iid) +
    '">' +
    '<span class="ovst-pct" data-val="opacity-' +
    esc(item.iid) +
    '">' +
    pct +
    '%</span>' +
    '<button type="button" class="ovst-btn" data-act="up" data-iid="' +
    esc(item.iid) +
    '"' +
    (isTop ? ' disabled' : '') +
    '>Выше</button>' +
    '<button type="button" class="ovst-btn" data-act="down" data-iid="' +
    esc(item.iid) +
    '"' +
    (isLow ? ' disabled' : '') +
    '>Ниже</button></div>';
  h +=
    '<div class="ovst-note' +
    (note && note.warn ? ' warn' : '') +
    '" data-note="' +
    esc(item.iid) +
    '">' +
    esc(note ? note.text : '') +
    '</div>';
  if (ui.open[item.iid]) {
    if (p.kind === 'ovmap') {
      let full = item.ov.mode === 'full';
      h +=
        '<div class="ovst-settings"><div class="ovst-switch">' +
        '<button type="button" class="ovst-btn' +
        (full ? ' active' : '') +
        '" data-act="mode" data-mode="full" data-iid="' +
        esc(item.iid) +
        '">Целиком</button>' +
        '<button type="button" class="ovst-btn' +
        (!full ? ' active' : '') +
        '" data-act="mode" data-mode="roads-labels" data-iid="' +
        esc(item.iid) +
        '">Дороги и подписи</button></div>' +
        '<label class="ovst-poi"><input type="checkbox" data-poi="' +
        esc(item.iid) +
        '"' +
        (item.ov.poi ? ' checked' : '') +
        (full ? ' disabled' : '') +
        '> Значки (заправки, ночлег…)</label>' +
        '<div class="ovst-hint">Тема, рельеф и значки — как у этой области в Orvanta Maps.</div></div>';
    } else {
      h += adjustBlock(item.iid, item.raster);
    }
  }
  h += '</div>';
  return h;
}

function pickerHtml(view) {
  let stack = view.stack;
  let ui = view.ui;
  let groups = listSources();
  let inStack = {};
  stack.items.forEach(function (it) {
    inStack[it.source] = true;
  });
  let h = '<div class="ovst-picker">';
  if (!groups.length) {
    h += '<div class="ovst-empty">Нет карт</div>';
  } else {
    h += '<select class="ovst-picker-select" data-picker="1">';
    groups.forEach(function (g) {
      h += '<optgroup label="' + esc(g.title) + '">';
      g.sources.forEach(function (s) {
        let dis = inStack[s.source];
        h +=
          '<option value="' +
          esc(s.source) +
          '"' +
          (dis ? ' disabled' : '') +
          (ui.pickerValue === s.source ? ' selected' : '') +
          '>' +
          esc(s.label + (dis ? ' — уже добавлен' : '')) +
          '</option>';
      });
      h += '</optgroup>';
    });
    h += '</select>';
  }
  h +=
    '<div class="ovst-picker-btns"><button type="button" class="ovst-btn primary" data-act="add-confirm">Добавить</button>' +
    '<button type="button" class="ovst-btn" data-act="add-cancel">Отмена</button></div></div>';
  return h;
}

// The panel's markup for the stack, the saved sets and the panel's own
// state (`view`: stack, presets, ui, previousSet).
export function panelHtml(view) {
  let { stack, presets, ui, previousSet } = view;
  let n = stack.items.length;
  let h =
    '<div class="ovst-title layer-group-title-static">Слои поверх <span class="ovst-count">' +
    n +
    ' из ' +
    MAX_ITEMS +
    '</span></div>';
  if (!n) {
    h +=
      '<div class="ovst-empty">Сверху основной карты можно положить ещё до трёх: спутник под векторную карту, полупрозрачный топоплан, подписи.</div>';
  } else {
    h += '<div class="ovst-rows">';
    for (let i = n - 1; i >= 0; i--) h += itemHtml(view, stack.items[i], i, n);
    h += '</div>';
  }
  h +=
    '<div class="ovst-base"><span>Основа: ' +
    esc(baseLabel()) +
    '</span>' +
    '<button type="button" class="ovst-icon-btn" data-act="base-settings" title="Яркость основной карты">' +
    icon('settings') +
    '</button></div>';
  if (ui.open.base) h += adjustBlock('base', stack.base.raster);
  if (n >= MAX_ITEMS) {
    h += '<button type="button" class="ovst-btn ovst-add" disabled>Не больше трёх слоёв</button>';
  } else {
    h += '<button type="button" class="ovst-btn ovst-add" data-act="add-open">Добавить слой</button>';
  }
  if (ui.picker && n < MAX_ITEMS) h += pickerHtml(view);
  h += '<div class="ovst-sets"><span>Наборы</span>';
  if (!presets.length) {
    h += '<select class="ovst-set-select" data-preset-select="1" disabled><option>Нет сохранённых</option></select>';
  } else {
    h += '<select class="ovst-set-select" data-preset-select="1">';
    presets.forEach(function (p) {
      h +=
        '<option value="' + esc(p.id) + '"' + (ui.preset === p.id ? ' selected' : '') + '>' + esc(p.name) + '</option>';
    });
    h += '</select>';
  }
  let none = presets.length ? '' : ' disabled';
  h +=
    '<button type="button" class="ovst-icon-btn" data-act="preset-apply" title="Применить набор"' +
    none +
    '>' +
    icon('check') +
    '</button>' +
    '<button type="button" class="ovst-icon-btn" data-act="preset-delete" title="Удалить набор"' +
    none +
    '>' +
    icon('delete') +
    '</button>' +
    '<button type="button" class="ovst-icon-btn" data-act="preset-save" title="Сохранить набор…">' +
    icon('save') +
    '</button></div>';
  if (previousSet) h += '<button type="button" class="ovst-link" data-act="preset-back">Вернуть прежний набор</button>';
  return h;
}
