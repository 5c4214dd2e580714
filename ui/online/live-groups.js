// Live's groups window: the groups kept on the server (a name, a colour and
// the members), one edited at a time in a draft, saved or deleted through
// Live's favourites document (live.js), and shown on the map as Live's
// active group.

import * as L0 from './live-model.js';
import * as P from './page.js';
import { safeCssColor } from '../shell/helpers.js';
import { escapeHtml, ovdRandomBase36, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import {
  attachGroupsWindow,
  deviceId,
  liveFetchFavorites,
  liveHandleGroupChange,
  liveSaveFavoritesDocument,
  liveState,
  renderGroupSelect,
  requireAccount,
} from './live.js';

const $ = (id) => document.getElementById(id);

const draft = { name: '', color: L0.DEFAULT_GROUP_COLOR, members: new Set(), forId: undefined };

function resetDraft(group) {
  liveState.editingGroupId = group ? group.id : null;
  draft.forId = liveState.editingGroupId;
  draft.name = group ? group.name : '';
  draft.color = group ? group.color : L0.DEFAULT_GROUP_COLOR;
  draft.members = new Set(group ? group.members : []);
}

function ensureGroupsWindow() {
  const overlay = P.ensureWindow('modal-live-groups', {
    title: 'Группы мониторинга',
    iconName: 'group',
    body: '<div id="live-groups-body"></div>',
  });
  if (!overlay.dataset.bound) {
    overlay.dataset.bound = '1';
    const body = overlay.querySelector('.modal-body');
    body.addEventListener('input', (ev) => {
      if (ev.target.id === 'live-group-name') draft.name = ev.target.value;
      if (ev.target.id === 'live-group-color') draft.color = ev.target.value;
    });
    body.addEventListener('change', (ev) => {
      const cb = ev.target.closest('[data-member]');
      if (!cb) return;
      if (cb.checked) draft.members.add(cb.dataset.member);
      else draft.members.delete(cb.dataset.member);
    });
    body.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-group]');
      if (!b) return;
      const [act, id] = [b.dataset.group, b.dataset.id];
      const group = liveState.favoritesDoc.groups.find((g) => g.id === id);
      if (act === 'new' || act === 'reset') {
        resetDraft(null);
        renderGroupsWindow();
      }
      if (act === 'edit' && group) {
        resetDraft(group);
        renderGroupsWindow();
      }
      if (act === 'show' && group) {
        liveHandleGroupChange(group.id);
        renderGroupSelect();
      }
      if (act === 'delete' && group) liveDeleteGroup(group);
      if (act === 'color') {
        draft.color = b.dataset.color;
        renderGroupsWindow();
      }
      if (act === 'save') liveSaveGroup();
    });
  }
  return overlay;
}

export async function openLiveGroupsModal() {
  if (!requireAccount()) return;
  ensureGroupsWindow();
  await liveFetchFavorites(false);
  resetDraft(null);
  renderGroupsWindow();
  openModal('modal-live-groups');
}

function knownMembers() {
  const byId = new Map();
  for (const d of liveState.devices) {
    const id = L0.liveDeviceUniqueId(d);
    if (id) byId.set(id, { id, name: d.name || id, note: 'online' });
  }
  for (const g of liveState.favoritesDoc.groups)
    for (const m of g.members) if (!byId.has(m)) byId.set(m, { id: m, name: m, note: m });
  for (const d of liveState.myDevices) {
    const id = L0.liveDeviceUniqueId(d);
    if (id && !byId.has(id)) byId.set(id, { id, name: d.name || id, note: d.online ? 'online' : id });
  }
  return [...byId.values()].sort((a, b) => String(a.name).localeCompare(String(b.name), 'ru'));
}

export function renderGroupsWindow() {
  const body = $('live-groups-body');
  if (!body) return;
  const e = escapeHtml;
  if (draft.forId !== liveState.editingGroupId) resetDraft(null);
  const groups = liveState.favoritesDoc.groups;
  const list = groups.length
    ? groups
        .map(
          (g) =>
            '<div class="ovo-group-row"><span class="ovo-dot" style="background:' +
            safeCssColor(g.color, L0.DEFAULT_GROUP_COLOR) +
            '"></span>' +
            '<b>' +
            e(g.name) +
            '</b><span class="ovo-muted">' +
            g.members.length +
            ' участников</span>' +
            '<button type="button" class="btn-secondary btn-sm" data-group="show" data-id="' +
            e(g.id) +
            '">Показать</button>' +
            '<button type="button" class="btn-secondary btn-sm" data-group="edit" data-id="' +
            e(g.id) +
            '">Изм.</button>' +
            '<button type="button" class="modal-tool" data-group="delete" data-id="' +
            e(g.id) +
            '" title="Удалить группу">' +
            ovIcon('delete') +
            '</button></div>'
        )
        .join('')
    : '<div class="ovo-muted">Групп пока нет</div>';
  const members = knownMembers();
  const memberHtml = members.length
    ? members
        .map(
          (m) =>
            '<label class="ovo-check"><input type="checkbox" data-member="' +
            e(m.id) +
            '"' +
            (draft.members.has(m.id) ? ' checked' : '') +
            '> ' +
            e(m.name) +
            '<span class="ovo-muted">' +
            e(m.note) +
            '</span></label>'
        )
        .join('')
    : '<div class="ovo-muted">Участники появятся после загрузки live-устройств</div>';
  const palette = L0.GROUP_PALETTE.map(
    (c) =>
      '<button type="button" class="ovo-swatch' +
      (c === String(draft.color).trim().toUpperCase() ? ' current' : '') +
      '" data-group="color" data-color="' +
      c +
      '" style="background:' +
      c +
      '" aria-label="' +
      c +
      '"></button>'
  ).join('');
  const focused = document.activeElement && document.activeElement.id;
  body.innerHTML =
    '<div class="ovo-heading">Сохранённые группы <button type="button" class="btn-secondary btn-sm" data-group="new">+ Новая</button></div>' +
    list +
    '<div class="ovo-heading">' +
    (liveState.editingGroupId ? 'Редактирование группы' : 'Новая группа') +
    '</div>' +
    '<label class="ovo-field-label">Название <input type="text" id="live-group-name" placeholder="Например: Экипажи" value="' +
    e(draft.name) +
    '"></label>' +
    '<label class="ovo-field-label">Цвет <input type="text" id="live-group-color" value="' +
    e(draft.color) +
    '"></label>' +
    '<div class="ovo-palette">' +
    palette +
    '</div>' +
    '<div class="ovo-heading">Участники</div><div class="ovo-members">' +
    memberHtml +
    '</div>' +
    '<div class="btn-row"><button type="button" class="btn-secondary" data-group="reset">Сброс</button>' +
    '<button type="button" class="btn-primary" data-group="save">Сохранить</button></div>';
  if (focused && $(focused)) $(focused).focus();
}

export async function liveSaveGroup() {
  const name = String(draft.name || '').trim();
  if (!name) return showToast('Введите название группы');
  const typed =
    String(draft.color || '')
      .trim()
      .toUpperCase() || L0.DEFAULT_GROUP_COLOR;
  const color = L0.validGroupColor(typed);
  if (!color) return showToast('Цвет группы: # и шесть шестнадцатеричных цифр');
  const doc = L0.normalizeFavorites(liveState.favoritesDoc);
  const editing = liveState.editingGroupId;
  const group = {
    id: editing || L0.liveSlugifyGroupId(name, ovdRandomBase36),
    name,
    color,
    members: [...new Set([...draft.members].map((m) => String(m).trim().toUpperCase()).filter(Boolean))],
    updatedAt: new Date().toISOString(),
  };
  const at = doc.groups.findIndex((g) => g.id === group.id);
  if (at >= 0) doc.groups[at] = group;
  else doc.groups.push(group);
  doc.activeGroupId = liveState.activeGroupId;
  doc.updatedByDeviceId = deviceId();
  if (await liveSaveFavoritesDocument(doc, false)) {
    resetDraft(null);
    renderGroupsWindow();
    showToast(editing ? 'Группа обновлена' : 'Группа создана');
  }
}

export async function liveDeleteGroup(group) {
  const ok = await P.confirmDanger('Удалить группу «' + group.name + '»?');
  if (!ok) return;
  const doc = L0.normalizeFavorites(liveState.favoritesDoc);
  doc.groups = doc.groups.filter((g) => g.id !== group.id);
  const wasActive = liveState.activeGroupId === group.id;
  if (wasActive || doc.activeGroupId === group.id) doc.activeGroupId = L0.LIVE_GROUP_ALL_ID;
  if ((await liveSaveFavoritesDocument(doc, false)) && wasActive) liveHandleGroupChange(L0.LIVE_GROUP_ALL_ID);
}

attachGroupsWindow({ open: openLiveGroupsModal, render: renderGroupsWindow });

export function install(target = globalThis) {
  Object.assign(target, { openLiveGroupsModal, liveSaveGroup, liveDeleteGroup });
}
