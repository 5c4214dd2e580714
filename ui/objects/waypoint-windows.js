// A waypoint's own windows: the quick-rename popup of a double click and the
// properties window with its symbol picker. The waypoints (waypoints.js)
// open the popup through what this module attaches there.

import { objCloseModal, objEl, objMap, objOpenModal, objSetting, setField } from './editing.js';
import { attachWaypointWindows, refreshWaypoint, waypointIsListed, waypoints } from './waypoints.js';
import { syncWaypointReferences } from './waypoint-routes.js';
import {
  WP_DEFAULT_COLOR,
  WP_DEFAULT_ICON,
  WP_NAME_MAX,
  editedWaypointName,
  formatDm,
  isHexColor6,
  parseCoordinateInput,
  parseRadiusInput,
} from './waypoints-model.js';
import { objectValue, objectsChanged, setObjectValue } from './object-store.js';
import { publish, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

const WP_SYMBOL_ROWS = [
  [
    'Основные',
    [
      ['⬤', 'Кружок'],
      ['◆', 'Ромб'],
      ['▲', 'Треугольник'],
      ['■', 'Квадрат'],
      ['★', 'Звезда'],
      ['✚', 'Крест'],
      ['✕', 'Х-метка'],
      ['🚩', 'Флажок'],
      ['🏁', 'Финиш'],
      ['🟢', 'Старт'],
    ],
  ],
  [
    'Навигация',
    [
      ['📍', 'Метка'],
      ['🎯', 'Цель'],
      ['⚠', 'Опасность'],
      ['🚧', 'Преграда'],
      ['↗', 'Поворот'],
      ['⬆', 'Прямо'],
      ['🔄', 'Разворот'],
      ['🅿', 'Парковка'],
      ['🛤', 'Брод'],
      ['🌊', 'Река'],
    ],
  ],
  [
    'Объекты',
    [
      ['🏠', 'Дом'],
      ['🏢', 'Здание'],
      ['⛺', 'Палатка'],
      ['🏕', 'Лагерь'],
      ['⛽', 'Топливо'],
      ['💧', 'Вода'],
      ['🍽', 'Еда'],
      ['🏥', 'Медпункт'],
      ['🔧', 'Сервис'],
      ['📷', 'Фото'],
    ],
  ],
  [
    'Транспорт и природа',
    [
      ['🚗', 'Машина'],
      ['🚙', 'Внедорожник'],
      ['🏍', 'Мотоцикл'],
      ['🚤', 'Лодка'],
      ['⚓', 'Якорь'],
      ['🌲', 'Лес'],
      ['⛰', 'Гора'],
      ['🏔', 'Перевал'],
      ['🪨', 'Камень'],
      ['🔥', 'Костёр'],
    ],
  ],
];

// --- quick rename -------------------------------------------------------------

function selectWaypointForWidgets(marker) {
  try {
    callFeature('widgets', 'selectWp', marker);
  } catch (e) {
    console.warn('widgets.selectWp failed:', e);
  }
}

function openQuickRename(marker) {
  const m = objMap();
  if (!m || !marker) return;
  selectWaypointForWidgets(marker);
  m.closePopup();
  const d = marker.wpData;
  const box = document.createElement('div');
  box.className = 'wp-rename';
  const cap = document.createElement('div');
  cap.className = 'wp-rename-caption';
  cap.textContent = 'Быстрое переименование';
  const input = document.createElement('input');
  input.type = 'text';
  input.id = 'wp-rename-' + d.num;
  input.maxLength = WP_NAME_MAX;
  input.value = d.name;
  input.dataset.shown = input.value;
  const row = document.createElement('div');
  row.className = 'wp-rename-buttons';
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'btn-primary';
  save.textContent = 'Сохранить';
  const props = document.createElement('button');
  props.type = 'button';
  props.className = 'btn-secondary';
  props.textContent = 'Свойства';
  row.append(save, props);
  box.append(cap, input, row);
  let done = false;
  const apply = () => {
    if (done) return;
    done = true;
    applyQuickRename(d.num);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      apply();
    }
    e.stopPropagation();
  });
  save.addEventListener('click', apply);
  props.addEventListener('click', () => {
    m.closePopup();
    showWptPopup(marker);
  });
  L.popup({ closeButton: false, offset: [0, -12], autoClose: true, closeOnClick: true, className: 'wp-rename-popup' })
    .setLatLng(marker.getLatLng())
    .setContent(box)
    .openOn(m);
  setTimeout(() => {
    input.focus();
    input.select();
  }, 0);
}

export function applyQuickRename(num) {
  const marker = waypoints.find((mk) => mk.wpData.num === num);
  const input = objEl('wp-rename-' + num);
  const m = objMap();
  if (!marker) {
    if (m) m.closePopup();
    return;
  }
  const oldName = marker.wpData.name;
  marker.wpData.name = editedWaypointName(input ? input.value : '', input ? input.dataset.shown : '', oldName);
  refreshWaypoint(marker, { touch: true });
  syncWaypointReferences(marker, { oldName, syncRadius: false });
  objectsChanged('waypoints', [marker]);
  if (m) m.closePopup();
  showToast('Название точки обновлено');
}

// --- properties window --------------------------------------------------------

function buildWaypointSymbolPicker() {
  const host = objEl('wpt-prop-icons');
  if (!host || host.childElementCount) return;
  for (const [title, cells] of WP_SYMBOL_ROWS) {
    const row = document.createElement('div');
    row.className = 'wpt-icon-row';
    row.title = title;
    for (const [sym, name] of cells) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'wpt-icon-cell';
      b.textContent = sym;
      b.title = name;
      b.dataset.icon = sym;
      row.appendChild(b);
    }
    host.appendChild(row);
  }
  host.addEventListener('click', (e) => {
    const cell = e.target.closest ? e.target.closest('.wpt-icon-cell') : null;
    if (!cell) return;
    host.querySelectorAll('.wpt-icon-cell.selected').forEach((c) => c.classList.remove('selected'));
    cell.classList.add('selected');
    if (wptPropsShown) wptPropsShown.iconPicked = true;
  });
}

function selectWaypointSymbol(icon) {
  const host = objEl('wpt-prop-icons');
  if (!host) return;
  const want = String(icon || '').trim() || WP_DEFAULT_ICON;
  let found = null;
  host.querySelectorAll('.wpt-icon-cell').forEach((c) => {
    c.classList.remove('selected');
    if (!found && c.dataset.icon === want) found = c;
  });
  if (!found) found = host.querySelector('.wpt-icon-cell[data-icon="' + WP_DEFAULT_ICON + '"]');
  if (found) found.classList.add('selected');
}

// The texts the properties window showed, as its fields hold them, and
// whether a symbol was picked: a field left as it was changes nothing, so a
// name longer than the field's limit, a position finer than the shown
// minutes or a symbol the picker has no cell for are kept exactly.
let wptPropsShown = null;
const WPT_PROP_FIELDS = ['name', 'desc', 'color', 'radius', 'lat', 'lng'];

function wptPropText(field) {
  const el = objEl('wpt-prop-' + field);
  return el && el.value !== undefined && el.value !== null ? String(el.value) : '';
}

function wptPropChanged(field) {
  return !wptPropsShown || wptPropText(field) !== wptPropsShown[field];
}

export function showWptPopup(marker) {
  if (!marker) return;
  setObjectValue('activeWaypoint', marker);
  selectWaypointForWidgets(marker);
  buildWaypointSymbolPicker();
  const d = marker.wpData;
  setField('wpt-prop-name', d.name);
  setField('wpt-prop-desc', d.desc || '');
  setField('wpt-prop-color', isHexColor6(d.color) ? d.color : WP_DEFAULT_COLOR);
  setField('wpt-prop-radius', Number.isFinite(Number(d.radius)) ? String(d.radius) : '0');
  setField('wpt-prop-lat', formatDm(d.lat, 'N', 'S'));
  setField('wpt-prop-lng', formatDm(d.lng, 'E', 'W'));
  selectWaypointSymbol(d.icon);
  wptPropsShown = { marker, iconPicked: false };
  for (const f of WPT_PROP_FIELDS) wptPropsShown[f] = wptPropText(f);
  objOpenModal('modal-wpt-props');
}

// The position the window leaves: a coordinate whose text is unchanged keeps
// its value.
function readWaypointPropsCoords(d) {
  const latText = objSetting('wpt-prop-lat');
  const lngText = objSetting('wpt-prop-lng');
  const latKept = !wptPropChanged('lat') && Number.isFinite(d.lat);
  const lngKept = !wptPropChanged('lng') && Number.isFinite(d.lng);
  if ((!latKept && !latText) || (!lngKept && !lngText)) return { error: 'blank' };
  const lat = latKept ? d.lat : parseCoordinateInput(latText, 'N', 'S');
  const lng = lngKept ? d.lng : parseCoordinateInput(lngText, 'E', 'W');
  if (lat === null || lng === null || Math.abs(lat) > 90 || Math.abs(lng) > 180) return { error: 'bad' };
  return { lat, lng, moved: !latKept || !lngKept };
}

export function applyWaypointProps() {
  const marker = objectValue('activeWaypoint');
  if (!marker || !waypointIsListed(marker)) {
    objCloseModal('modal-wpt-props');
    return;
  }
  const d = marker.wpData;
  if (wptPropsShown && wptPropsShown.marker !== marker) wptPropsShown = null;
  const c = readWaypointPropsCoords(d);
  if (c.error === 'blank') {
    showToast('⚠ Укажите широту и долготу — точка не сохранена');
    return;
  }
  if (c.error) {
    showToast('⚠ Некорректные координаты точки — точка не сохранена');
    return;
  }
  const look = () => JSON.stringify([d.name, d.desc, d.color, d.radius, d.icon, marker.getLatLng()]);
  const before = look();
  const oldName = d.name;
  d.name = editedWaypointName(wptPropText('name'), wptPropsShown ? wptPropsShown.name : null, oldName);
  const descEl = objEl('wpt-prop-desc');
  if (descEl && wptPropChanged('desc')) d.desc = String(descEl.value || '').trim();
  const color = objSetting('wpt-prop-color');
  if (isHexColor6(color) && wptPropChanged('color')) d.color = color;
  if (wptPropChanged('radius')) d.radius = parseRadiusInput(objSetting('wpt-prop-radius'), 0);
  if (!wptPropsShown || wptPropsShown.iconPicked) {
    const sel = objEl('wpt-prop-icons') && objEl('wpt-prop-icons').querySelector('.wpt-icon-cell.selected');
    d.icon = sel ? sel.dataset.icon : WP_DEFAULT_ICON;
  }
  if (c.moved) marker.setLatLng([c.lat, c.lng]);
  const changed = look() !== before;
  wptPropsShown = null;
  if (changed) {
    refreshWaypoint(marker, { touch: true });
    syncWaypointReferences(marker, { oldName, syncRadius: true });
    objectsChanged('waypoints', [marker]);
  }
  objCloseModal('modal-wpt-props');
  showToast('Точка сохранена');
}

export function initWaypointWindows() {
  publish({ showWptPopup });
  registerActions({ applyWaypointProps });
}

// The waypoints open the quick rename on a double click through this.
attachWaypointWindows({ openQuickRename });
