// Live messages and GPX shares: group and direct conversations polled while
// the Live panel is open (the newest 250 kept in page storage), previews of
// incoming messages, GPX packages packed from the map and sent to a group or
// to one of the user's own devices, and incoming packages offered and, when
// accepted, read by the GPX reader like any file.

import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import * as L0 from './live-model.js';
import { loadGPXFile } from '../files/gpx.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { trackPointCount } from '../objects/track-store.js';
import { objectValue } from '../objects/object-store.js';
import { getActiveSet, waypointSets, waypoints } from '../objects/waypoints.js';
import { formatOsrmDuration } from '../routing/routing-model.js';
import { feature } from '../shell/features.js';
import * as P from './page.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet } from '../shell/helpers.js';
import { escapeHtml, ovdRandomBase36, showToast } from '../shell/services.js';
import { closeModal, openModal } from '../shell/windows.js';
import { attachMessages, LIVE_KINDS, liveState, liveRequest, once, requireAccount, linked, deviceId, deviceName, liveFetchFavorites, liveFetchMyDevices } from './live.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

const K = {
  cache: OVD_STORAGE_KEYS.liveMessagesCache,
  cursor: OVD_STORAGE_KEYS.liveMessageCursor,
  thread: OVD_STORAGE_KEYS.liveThread,
  preview: OVD_STORAGE_KEYS.liveLastPreview,
  status: OVD_STORAGE_KEYS.liveStatusCode,
};
const ALL_THREAD = 'group:' + L0.LIVE_GROUP_ALL_ID;
const PREVIEW_MS = 2600;

export function initMessageState() {
  const cached = ovdStorageGetJson(K.cache, null);
  Object.assign(liveState, {
    messages: Array.isArray(cached) ? cached.filter((m) => m && typeof m === 'object' && m.messageId).slice(-L0.LIVE_MESSAGES_KEEP) : [],
    messageCursor: Number(ovdStorageGet(K.cursor)) || 0,
    selectedThreadKey: ovdStorageGet(K.thread) || ALL_THREAD,
    selectedDirectTarget: null,
    pendingShares: [],
    activeShareId: null,
    activeShareEntry: null,
    shareInboxSeen: new Set(),
    previewTimer: null,
    lastPreviewMessageId: ovdStorageGet(K.preview) || null,
  });
}

function persist() {
  ovdStorageSet(K.cache, JSON.stringify(liveState.messages.slice(-L0.LIVE_MESSAGES_KEEP)));
  ovdStorageSet(K.cursor, String(liveState.messageCursor || 0));
  ovdStorageSet(K.thread, liveState.selectedThreadKey);
  if (liveState.lastPreviewMessageId) ovdStorageSet(K.preview, liveState.lastPreviewMessageId);
  ovdStorageSet(K.status, liveState.myStatusCode);
}

const $ = (id) => document.getElementById(id);
const e = (v) => escapeHtml(v);

// ---- fetching and merging -----------------------------------------------------------

export async function liveFetchMessages(silent) {
  if (!linked()) return false;
  return once('messages', async () => {
    const after = liveState.messageCursor > 0 ? '?after=' + encodeURIComponent(String(liveState.messageCursor)) : '';
    try {
      const r = await liveRequest('GET', '/api/live2/messages/inbox' + after);
      if (!r.ok || !r.reply) throw new Error('status ' + r.status);
      const items = Array.isArray(r.reply.messages) ? r.reply.messages : Array.isArray(r.reply.items) ? r.reply.items : [];
      if (items.length) liveMergeMessages(items);
      liveState.messageCursor = L0.nextCursor(r.reply, items, liveState.messageCursor);
      persist();
      return true;
    } catch (err) {
      if (!silent) showToast('Не удалось загрузить сообщения');
      return false;
    }
  });
}

export function liveMergeMessages(items) {
  const { messages, fresh } = L0.liveMergeMessages(liveState.messages, items);
  liveState.messages = messages;
  persist();
  redraw();
  for (const m of fresh) liveShowIncomingMessagePreview(m);
}

// ---- drawing ---------------------------------------------------------------------------

export function redraw() {
  if (!liveState.messages) return;
  updateBadge();
  if ($('live-thread-select')) {
    renderThreadSelect();
    if (markThreadRead()) {
      renderThreadSelect();
      updateBadge();
    }
    renderMessages();
  }
}

function updateBadge() {
  const badge = $('live-msg-badge');
  if (!badge) return;
  const n = L0.unreadCount(liveState.messages);
  badge.textContent = String(n);
  badge.hidden = n === 0;
}

// Drawing a conversation reads it: its incoming messages count as read.
function markThreadRead() {
  let changed = false;
  for (const m of L0.messagesOfThread(liveState.messages, liveState.selectedThreadKey)) {
    if (m.incoming && !m.read) {
      m.read = true;
      changed = true;
    }
  }
  if (changed) persist();
  return changed;
}

function threadOptions() {
  return L0.liveGetThreadOptions(liveState.messages, liveState.favoritesDoc, liveState.selectedDirectTarget, deviceName);
}

function renderThreadSelect() {
  const sel = $('live-thread-select');
  const opts = threadOptions();
  const keys = opts.map((o) => o.key);
  if (!keys.includes(liveState.selectedThreadKey)) {
    const g = liveState.activeGroupId;
    const groupKey = 'group:' + String(g).toLowerCase();
    liveState.selectedThreadKey = keys.includes(groupKey) ? groupKey : keys[0];
  }
  sel.innerHTML = opts.map((o) => '<option value="' + e(o.key) + '">' + e(o.label) + '</option>').join('');
  sel.value = liveState.selectedThreadKey;
  ovdStorageSet(K.thread, liveState.selectedThreadKey);
}

function statusEmoji(code) {
  return L0.liveStatusInfo(code).emoji;
}

function when(ms) {
  return new Date(ms).toLocaleString('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function attachmentBlock(m) {
  const a = m.attachment;
  const remote = a.remoteId || a.attachmentId;
  const title = a.previewText || m.text || a.name || 'Вложение';
  const detail = [L0.liveAttachmentTypeLabel(a.type), L0.liveFormatBytes(a.sizeBytes)].concat(remote ? ['доступно'] : []).join(' · ');
  return '<div class="ovo-att"><b>' + e(title) + '</b><div class="ovo-muted">' + e(detail) + '</div>' +
    (m.text && m.text !== title ? '<div>' + e(m.text) + '</div>' : '') +
    '<button type="button" class="btn-secondary btn-sm" data-import="' + e(m.messageId) + '"' + (remote ? '' : ' disabled') +
    '>Импортировать</button></div>';
}

function renderMessages() {
  const key = liveState.selectedThreadKey;
  const list = L0.messagesOfThread(liveState.messages, key);
  const atts = list.filter((m) => m.attachment);
  $('live-msg-status').textContent = list.length ? 'Сообщений: ' + list.length + ' · вложений: ' + atts.length : 'История пока пуста';
  const box = $('live-msg-list');
  box.innerHTML = list.length ? list.map((m) => {
    const head = m.incoming && m.scope === 'group'
      ? '<div class="ovo-bubble-head">' + e(statusEmoji(m.senderStatusCode) + ' ' + m.senderName) + '</div>' : '';
    const body = m.attachment ? attachmentBlock(m) : '<div class="ovo-bubble-text">' + e(m.text) + '</div>';
    const foot = when(m.sentAt) + (!m.incoming && m.delivery === 'failed' ? ' · ошибка' : '');
    return '<div class="ovo-bubble ' + (m.incoming ? 'in' : 'out') + '">' + head + body + '<div class="ovo-muted">' + e(foot) + '</div></div>';
  }).join('') : '<div class="ovo-muted">Сообщений пока нет</div>';
  box.scrollTop = box.scrollHeight;
  $('live-att-head').textContent = 'Вложения треда: ' + atts.length;
  $('live-att-list').innerHTML = atts.length ? atts.slice().reverse().map((m) => {
    const a = m.attachment;
    return '<div class="ovo-att-row"><span>' + e(a.previewText || a.name || 'Вложение') + '</span><span class="ovo-muted">' +
      e([m.incoming ? m.senderName : 'Вы', L0.liveAttachmentTypeLabel(a.type), L0.liveFormatBytes(a.sizeBytes), when(m.sentAt)].join(' · ')) +
      '</span><button type="button" class="btn-secondary btn-sm" data-import="' + e(m.messageId) + '">Импорт</button></div>';
  }).join('') : '<div class="ovo-muted">Во вложениях пока пусто</div>';
}

// ---- the messages window ------------------------------------------------------------------

function ensureMessagesWindow() {
  const overlay = P.ensureWindow('modal-live-messages', {
    title: 'Сообщения мониторинга',
    iconName: 'chat',
    body: '<label class="ovo-field-label">Диалог <select id="live-thread-select"></select></label>' +
      '<div class="ovo-note" id="live-msg-status"></div><div class="ovo-msg-list" id="live-msg-list"></div>' +
      '<div class="ovo-heading" id="live-att-head"></div><div id="live-att-list" class="ovo-att-list"></div>' +
      '<label class="ovo-field-label">Новое сообщение <textarea id="live-msg-text" rows="2" placeholder="Текст сообщения"></textarea></label>' +
      '<div class="btn-row"><button type="button" class="btn-secondary" data-msg="refresh">Обновить</button>' +
      '<button type="button" class="btn-secondary" data-msg="gpx">GPX</button>' +
      '<button type="button" class="btn-primary" data-msg="send">Отправить</button></div>',
  });
  if (!overlay.dataset.bound) {
    overlay.dataset.bound = '1';
    $('live-thread-select').addEventListener('change', (ev) => {
      liveState.selectedThreadKey = ev.target.value;
      ovdStorageSet(K.thread, liveState.selectedThreadKey);
      redraw();
    });
    overlay.querySelector('.modal-body').addEventListener('click', (ev) => {
      const imp = ev.target.closest('[data-import]');
      if (imp && !imp.disabled) return liveImportMessageAttachment(imp.dataset.import);
      const b = ev.target.closest('[data-msg]');
      if (!b) return undefined;
      if (b.dataset.msg === 'refresh') return liveFetchMessages(false);
      if (b.dataset.msg === 'gpx') return liveOpenShareModal();
      if (b.dataset.msg === 'send') return liveSendMessage();
      return undefined;
    });
  }
  return overlay;
}

export async function openLiveMessagesModal(threadKey) {
  if (!requireAccount()) return;
  ensureMessagesWindow();
  if (threadKey) liveState.selectedThreadKey = threadKey;
  liveFetchFavorites(true);
  liveFetchMyDevices(true);
  await liveFetchMessages(true);
  redraw();
  openModal('modal-live-messages');
}

export function liveOpenDeviceThread(id, name) {
  const u = String(id || '').trim().toUpperCase();
  if (!u) return showToast('У участника нет uniqueId для сообщений');
  liveState.selectedDirectTarget = { id: u, name: deviceName(u) || name || u };
  return openLiveMessagesModal('direct:' + u);
}

function selectedTarget() {
  const key = liveState.selectedThreadKey || ALL_THREAD;
  if (key.startsWith('group:')) {
    const gid = key.slice(6);
    const g = liveState.favoritesDoc.groups.find((x) => String(x.id).toLowerCase() === gid);
    return { scope: 'group', id: gid, name: gid === L0.LIVE_GROUP_ALL_ID ? 'Все групповые' : g ? g.name : 'Группа', group: g || null };
  }
  const id = key.slice(7);
  const opt = threadOptions().find((o) => o.key === key);
  return { scope: 'direct', id, name: (opt && opt.name) || deviceName(id) || id };
}

export async function liveSendMessage() {
  if (!requireAccount()) return false;
  const field = $('live-msg-text');
  const text = field ? field.value.trim() : '';
  if (!text) { showToast('Введите текст сообщения'); return false; }
  const t = selectedTarget();
  if (t.scope === 'group' && t.id === L0.LIVE_GROUP_ALL_ID) { showToast('Выберите конкретную группу для отправки'); return false; }
  const clientMessageId = L0.clientId('web_', Date.now(), ovdRandomBase36);
  const common = { clientMessageId, text, senderStatusCode: liveState.myStatusCode, senderDeviceId: deviceId() };
  const body = t.scope === 'group'
    ? Object.assign({ groupId: t.id, groupName: t.name }, common)
    : Object.assign({ targetUniqueId: t.id, targetName: t.name }, common);
  let r;
  try {
    r = await liveRequest('POST', '/api/live2/messages/' + (t.scope === 'group' ? 'group' : 'direct'), body);
  } catch (err) {
    r = null;
  }
  if (!r || !r.ok) { showToast('Не удалось отправить сообщение'); return false; }
  const own = {
    messageId: (r.reply && r.reply.messageId) || clientMessageId, clientMessageId, scope: t.scope, incoming: false,
    senderName: 'Вы', senderStatusCode: liveState.myStatusCode, text, sentAt: Date.now(), read: true, delivery: 'sent',
  };
  if (t.scope === 'group') Object.assign(own, { groupId: t.id, groupName: t.name });
  else Object.assign(own, { targetUniqueId: t.id, targetName: t.name });
  liveMergeMessages([own]);
  if (field) field.value = '';
  return true;
}

// ---- previews ----------------------------------------------------------------------------

export function liveShowIncomingMessagePreview(m) {
  if (!m || !m.incoming || m.messageId === liveState.lastPreviewMessageId) return;
  liveState.lastPreviewMessageId = m.messageId;
  persist();
  let card = $('live-msg-preview');
  if (!card) {
    card = document.createElement('div');
    card.id = 'live-msg-preview';
    card.className = 'ovo-preview';
    card.addEventListener('click', () => {
      card.classList.remove('show');
      openLiveMessagesModal(card.dataset.thread);
    });
    document.body.appendChild(card);
  }
  card.dataset.thread = m.scope === 'group' ? 'group:' + m.targetId : 'direct:' + m.targetId;
  card.innerHTML = '<b>' + e(statusEmoji(m.senderStatusCode) + ' ' + m.senderName + (m.scope === 'group' ? ' → ' + m.targetName : '')) +
    '</b><div>' + e(m.text) + '</div>';
  card.classList.remove('fade');
  card.classList.add('show');
  clearTimeout(liveState.previewTimer);
  liveState.previewTimer = setTimeout(() => {
    card.classList.add('fade');
    liveState.previewTimer = setTimeout(() => card.classList.remove('show', 'fade'), 180);
  }, PREVIEW_MS);
}

// ---- GPX data from the server --------------------------------------------------------------

async function fetchShareText(api, shareId, extraQuery) {
  const id = L0.safeShareId(shareId);
  if (!id) throw new Error('bad share id');
  const r = await liveRequest('GET', L0.sharePath(api) + '/' + encodeURIComponent(id) + '/data' + (extraQuery || ''), undefined, LIVE_KINDS.shareData, true);
  if (!r.ok || typeof r.reply !== 'string') throw new Error('status ' + r.status);
  return r.reply;
}

function loadAsGpx(text, name) {
  return loadGPXFile(text, name);
}

export async function liveImportMessageAttachment(messageId) {
  const m = liveState.messages.find((x) => x.messageId === messageId);
  const a = m && m.attachment;
  const remote = a && (a.remoteId || a.attachmentId);
  if (!remote) return showToast('Для этого сообщения нет доступного вложения');
  const name = L0.importFileName(a.name || m.text || remote);
  let text;
  try {
    text = await fetchShareText(a.api === 'self-share' ? 'self-share' : 'group-share', remote,
      a.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : '');
  } catch (err) {
    return showToast('Не удалось загрузить вложение с сервера');
  }
  loadAsGpx(text, name);
  if (m.incoming && !m.read) { m.read = true; persist(); redraw(); }
  showToast('✓ Импортировано: ' + name);
  return true;
}

// ---- packages -------------------------------------------------------------------------------

function lexical(get, fallback) {
  const v = get();
  return v === undefined || v === null ? fallback : v;
}

function setWaypoints(set) {
  const all = lexical(() => waypoints, []);
  const own = Array.isArray(set.waypoints) && set.waypoints.length ? set.waypoints : null;
  return own || all.filter((m) => m && m._setId === set.id);
}

const isoMinute = () => new Date().toISOString().slice(0, 16).replace(/[:T]/g, '-');
const isoDate = () => new Date().toISOString().slice(0, 10);

export function liveBuildSharePresets() {
  const wps = lexical(() => waypoints, []).filter((m) => m && m.wpData);
  const trks = lexical(() => tracks, []).filter((t) => t && !t.isNew);
  const rtes = lexical(() => routes, []).filter((r) => r && !r.isNew);
  const sets = lexical(() => waypointSets, []);
  const active = lexical(() => getActiveSet(), null);
  const build = (w, t, r) => P.gpxOf(w, t, r);
  const out = [];
  const add = (id, title, name, meta, fn) => out.push({ id, title, build: () => ({ name, type: 'gpx', gpx: fn(), meta }) });
  if (wps.length || trks.length || rtes.length) {
    const parts = [];
    if (wps.length) parts.push(countOf(wps.length, POINTS));
    if (trks.length) parts.push(countOf(trks.length, TRACKS));
    if (rtes.length) parts.push(countOf(rtes.length, ROUTES));
    add('all', 'GPX: карта целиком', 'desktop-map-' + isoMinute(), parts.join(' · ') || 'Все объекты на карте', () => build(wps, trks, rtes));
  }
  if (wps.length) {
    add('waypoints', 'GPX: точки (' + wps.length + ')', L0.liveShareSafeName(active && active.name, 'waypoints'), countOf(wps.length, POINTS), () => build(wps, [], []));
  }
  if (active) {
    const own = setWaypoints(active).filter((m) => m && m.wpData);
    if (own.length && own.length < wps.length) {
      add('active-set', 'GPX: активный набор ' + active.name + ' (' + own.length + ')', L0.liveShareSafeName(active.name, 'active_set'),
        countOf(own.length, POINTS), () => build(own, [], []));
    }
  }
  for (const s of sets) {
    if (!s || (active && s.id === active.id)) continue;
    const own = setWaypoints(s).filter((m) => m && m.wpData);
    if (!own.length) continue;
    add('set:' + s.id, 'GPX: набор ' + s.name + ' (' + own.length + ')', L0.liveShareSafeName(s.name, 'set_' + s.id), countOf(own.length, POINTS), () => build(own, [], []));
  }
  const selId = objectValue('selectedTrackId');
  const sel = trks.find((t) => t.id === selId);
  if (sel) {
    add('selected-track', 'GPX: выбранный трек ' + (sel.name || ''), L0.liveShareSafeName(sel.name, 'track_' + sel.id),
      countOf(trackPointCount(sel), POINTS), () => build([], [sel], []));
  }
  if (trks.length) add('tracks', 'GPX: все треки (' + trks.length + ')', 'tracks-' + isoDate(), countOf(trks.length, TRACKS), () => build([], trks, []));
  for (const t of trks) {
    if (sel && t.id === sel.id) continue;
    add('track:' + t.id, 'GPX: трек ' + (t.name || '') + ' (' + trackPointCount(t) + ')', L0.liveShareSafeName(t.name, 'track_' + t.id),
      countOf(trackPointCount(t), POINTS), () => build([], [t], []));
  }
  const routing = feature('roadRouting');
  const osrm = routing && routing.state ? routing.state : null;
  // The road routes keep their list and the active id; coords are [lat, lng].
  const current = osrm && Array.isArray(osrm.items) ? osrm.items.find((r) => r && r.id === osrm.activeId) : null;
  const road = current && current.visible !== false && Array.isArray(current.coords)
    ? { ...current, coordinates: current.coords.map((c) => [c[1], c[0]]) }
    : osrm && osrm.activeRoute && osrm.visible !== false ? osrm.activeRoute : null;
  if (road && Array.isArray(road.coordinates) && road.coordinates.length >= 2) {
    const name = road.name || 'Маршрут по дорогам';
    const km = (Number(road.distance) / 1000 || 0).toFixed(1) + ' км';
    const dur = formatOsrmDuration(road.duration);
    const trk = { id: 'osrm', name, color: road.color || '#4a8adf', points: road.coordinates.map((c) => ({ lat: c[1], lng: c[0] })) };
    add('osrm-active', 'GPX: дорожный маршрут ' + name, L0.liveShareSafeName(name, 'osrm_' + (road.id || 1)), [km, dur].filter(Boolean).join(' · '),
      () => build([], [trk], []));
  }
  if (rtes.length) add('routes', 'GPX: все маршруты (' + rtes.length + ')', 'routes-' + isoDate(), countOf(rtes.length, ROUTES), () => build([], [], rtes));
  for (const r of rtes) {
    add('route:' + r.id, 'GPX: маршрут ' + (r.name || '') + ' (' + (r.points || []).length + ')', L0.liveShareSafeName(r.name, 'route_' + r.id),
      (r.points || []).length + ' КП', () => build([], [], [r]));
  }
  return out;
}

// ---- the share window -------------------------------------------------------------------------

let share = { presets: [], targets: [], built: null };

function ensureShareWindow() {
  const overlay = P.ensureWindow('modal-live-share', {
    title: 'Отправка GPX',
    iconName: 'cloud-upload',
    body: '<label class="ovo-field-label">Куда <select id="live-share-mode"><option value="self">На моё устройство</option>' +
      '<option value="group">В группу</option></select></label>' +
      '<label class="ovo-field-label">Что упаковать в GPX <select id="live-share-preset"></select></label>' +
      '<label class="ovo-field-label" id="live-share-group-row">Группа <select id="live-share-group"></select></label>' +
      '<label class="ovo-field-label" id="live-share-device-row">Устройство <select id="live-share-device"></select></label>' +
      '<label class="ovo-field-label">Название GPX <input type="text" id="live-share-name" placeholder="Имя GPX-файла"></label>' +
      '<div class="ovo-note" id="live-share-summary"></div>' +
      '<div class="btn-row"><button type="button" class="btn-primary" data-share="send">Отправить GPX</button></div>',
  });
  if (!overlay.dataset.bound) {
    overlay.dataset.bound = '1';
    $('live-share-mode').addEventListener('change', showModeFields);
    $('live-share-preset').addEventListener('change', () => refreshPreset(true));
    overlay.querySelector('[data-share="send"]').addEventListener('click', () => liveSendShare());
  }
  return overlay;
}

function showModeFields() {
  const group = $('live-share-mode').value === 'group';
  $('live-share-group-row').hidden = !group;
  $('live-share-device-row').hidden = group;
}

function refreshPreset(rename) {
  const p = share.presets.find((x) => x.id === $('live-share-preset').value);
  share.built = p ? p.build() : null;
  if (!share.built) return;
  if (rename) $('live-share-name').value = share.built.name;
  $('live-share-summary').textContent = 'GPX-пакет · ' + share.built.meta + ' · ' + L0.liveFormatBytes(L0.utf8Size(share.built.gpx));
}

export async function liveOpenShareModal() {
  if (!requireAccount()) return false;
  await Promise.all([liveFetchFavorites(true), liveFetchMyDevices(true)]);
  share.presets = liveBuildSharePresets();
  const me = String(deviceId()).toUpperCase();
  share.targets = liveState.myDevices.filter((d) => String(d.deviceId || d.uniqueId || '').toUpperCase() !== me);
  const groups = liveState.favoritesDoc.groups;
  if (!share.presets.length) { showToast('На карте нет данных для отправки'); return false; }
  if (!groups.length && !share.targets.length) {
    showToast('Нет доступных получателей: создайте группу или подключите второе устройство');
    return false;
  }
  ensureShareWindow();
  const mode = $('live-share-mode');
  mode.querySelector('[value="self"]').disabled = !share.targets.length;
  mode.querySelector('[value="group"]').disabled = !groups.length;
  const t = selectedTarget();
  const convGroup = t.scope === 'group' && t.group ? t.group : null;
  mode.value = convGroup ? 'group' : share.targets.length ? 'self' : 'group';
  $('live-share-preset').innerHTML = share.presets.map((p) => '<option value="' + e(p.id) + '">' + e(p.title) + '</option>').join('');
  $('live-share-group').innerHTML = groups.map((x) => '<option value="' + e(x.id) + '">' + e(x.name + ' (' + x.members.length + ')') + '</option>').join('');
  const activeGroup = groups.find((x) => x.id === liveState.activeGroupId);
  if (groups.length) $('live-share-group').value = (convGroup || activeGroup || groups[0]).id;
  $('live-share-device').innerHTML = share.targets.map((d, i) => '<option value="' + i + '">' +
    e((d.name || d.deviceId || d.uniqueId) + ' (' + [d.deviceType, d.online ? 'online' : 'offline'].filter(Boolean).join(' · ') + ')') +
    '</option>').join('');
  showModeFields();
  refreshPreset(true);
  openModal('modal-live-share');
  return true;
}

export async function liveSendShare() {
  if (!share.built) { showToast('Выберите данные для отправки'); return false; }
  const group = $('live-share-mode').value === 'group';
  const name = $('live-share-name').value.trim() || share.built.name;
  const clientShareId = L0.clientId('share_', Date.now(), ovdRandomBase36);
  let body;
  let target;
  if (group) {
    target = liveState.favoritesDoc.groups.find((x) => x.id === $('live-share-group').value);
    if (!target) { showToast('Выберите группу'); return false; }
    body = { groupId: target.id, type: share.built.type, name, data: share.built.gpx, clientShareId, senderDeviceId: deviceId() };
  } else {
    target = share.targets[Number($('live-share-device').value)];
    if (!target) { showToast('Выберите устройство'); return false; }
    body = {
      targetDeviceId: target.deviceId || target.uniqueId, targetDeviceName: target.name || '', type: share.built.type, name,
      data: share.built.gpx, clientShareId, senderDeviceId: deviceId(),
    };
  }
  let r = null;
  try {
    r = await liveRequest('POST', group ? '/api/live2/group-share' : '/api/live2/self-share', body, LIVE_KINDS.shareSend);
  } catch (err) {
    console.warn('Live share not sent:', err);
  }
  if (!r || !r.ok || !r.reply || r.reply.ok === false) {
    showToast(group ? 'Не удалось отправить вложение в группу' : 'Не удалось отправить вложение на устройство');
    return false;
  }
  const shareId = r.reply.shareId;
  const preview = '📄 GPX: ' + name;
  const msg = {
    messageId: 'share_' + (shareId || clientShareId), clientMessageId: clientShareId, incoming: false, senderName: 'Вы',
    senderStatusCode: liveState.myStatusCode, text: preview, sentAt: Date.now(), read: true, delivery: 'sent',
    attachment: {
      attachmentId: shareId, remoteId: shareId, type: share.built.type, name, sizeBytes: L0.utf8Size(share.built.gpx),
      previewText: preview, api: group ? 'group-share' : 'self-share',
    },
  };
  if (group) Object.assign(msg, { scope: 'group', groupId: target.id, groupName: target.name });
  else Object.assign(msg, { scope: 'direct', targetUniqueId: String(target.deviceId || target.uniqueId).toUpperCase(), targetName: target.name });
  liveMergeMessages([msg]);
  closeModal('modal-live-share');
  showToast(group ? 'Отправлено в «' + target.name + '» (' + (r.reply.deliveredCount ?? 0) + ')' : 'Отправлено на устройство «' + (target.name || '') + '»');
  return true;
}

// ---- incoming packages -----------------------------------------------------------------------

export async function liveFetchShareInbox(silent) {
  if (!linked()) return false;
  return once('shares', async () => {
    const asks = [['group-share', '/api/live2/group-share/inbox']];
    const dev = deviceId();
    if (dev) asks.push(['self-share', '/api/live2/self-share/inbox?deviceId=' + encodeURIComponent(dev)]);
    // Both inboxes are asked at once: a server that does not answer costs
    // one request's deadline, not two.
    const replies = await Promise.all(asks.map(([, path]) => liveRequest('GET', path).catch(() => null)));
    let failed = false;
    let added = 0;
    replies.forEach((r, i) => {
      const api = asks[i][0];
      if (!r || !r.ok || !r.reply || !Array.isArray(r.reply.shares)) {
        failed = true;
        return;
      }
      for (const s of r.reply.shares) {
        if (!s || typeof s !== 'object' || !L0.safeShareId(s.shareId)) continue;
        const key = api + ':' + s.shareId;
        if (liveState.shareInboxSeen.has(key)) continue;
        liveState.shareInboxSeen.add(key);
        liveState.pendingShares.push(Object.assign({}, s, { api }));
        added++;
      }
    });
    if (failed && !silent) showToast('Не удалось проверить входящие вложения');
    if (added) liveShowNextShareInboxModal();
    return !failed;
  });
}

function ensureInboxWindow() {
  const overlay = P.ensureWindow('modal-live-share-inbox', {
    title: 'Участник',
    iconName: 'cloud-download',
    body: '<div id="live-inbox-text" class="ovo-inbox-text"></div><div id="live-inbox-where" class="ovo-muted"></div>' +
      '<div class="btn-row"><button type="button" class="btn-secondary" data-inbox="decline">Отклонить</button>' +
      '<button type="button" class="btn-primary" data-inbox="accept">Принять</button></div>',
    onClose: () => liveDeclineIncomingShare(),
  });
  if (!overlay.dataset.bound) {
    overlay.dataset.bound = '1';
    overlay.querySelector('[data-inbox="decline"]').addEventListener('click', () => liveDeclineIncomingShare());
    overlay.querySelector('[data-inbox="accept"]').addEventListener('click', () => liveAcceptIncomingShare());
  }
  return overlay;
}

export function liveShowNextShareInboxModal() {
  if (liveState.activeShareEntry || !liveState.pendingShares.length) return;
  const s = liveState.pendingShares.shift();
  liveState.activeShareEntry = s;
  liveState.activeShareId = s.shareId;
  ensureInboxWindow();
  P.setWindowTitle('modal-live-share-inbox', s.senderName || 'Участник');
  $('live-inbox-text').textContent = 'Поделился GPX-пакетом: «' + (s.name || 'Вложение') + '»\n' +
    L0.liveAttachmentTypeLabel(s.type) + ' · ' + Math.round((Number(s.size) || 0) / 1024) + ' КБ';
  $('live-inbox-where').textContent = [s.groupName ? 'Группа: ' + s.groupName : '', s.targetDeviceName ? 'Устройство: ' + s.targetDeviceName : '']
    .filter(Boolean).join(' · ');
  openModal('modal-live-share-inbox');
}

async function liveAckShare(s) {
  const id = L0.safeShareId(s.shareId);
  if (!id) return;
  const q = s.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : '';
  try {
    await liveRequest('DELETE', L0.sharePath(s.api) + '/' + encodeURIComponent(id) + '/ack' + q);
    // eslint-disable-next-line page/no-silent-catch -- an acknowledgement that does not arrive is sent again with the next inbox
  } catch (err) {
  }
}

function finishOffer() {
  liveState.activeShareEntry = null;
  liveState.activeShareId = null;
  closeModal('modal-live-share-inbox');
  liveShowNextShareInboxModal();
}

export async function liveAcceptIncomingShare() {
  const s = liveState.activeShareEntry;
  if (!s) return false;
  let text;
  try {
    text = await fetchShareText(s.api, s.shareId, s.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : '');
  } catch (err) {
    showToast('Ошибка загрузки вложения');
    return false;
  }
  const name = (s.name || s.shareId) + (/\.gpx$/i.test(String(s.name || '')) ? '' : '.gpx');
  loadAsGpx(text, name);
  const own = s.api === 'self-share';
  const msg = {
    messageId: 'share_' + s.api + '_' + s.shareId, incoming: true, read: false,
    senderUniqueId: s.senderUniqueId || null, senderName: s.senderName || (own ? 'Моё устройство' : 'Участник'),
    text: '📄 GPX: ' + (s.name || 'Вложение'), timestamp: s.timestamp || new Date().toISOString(),
    attachment: {
      attachmentId: s.shareId, remoteId: s.shareId, type: s.type, name: s.name, sizeBytes: s.size,
      previewText: '📄 GPX: ' + (s.name || 'Вложение'), api: s.api,
    },
  };
  if (own) Object.assign(msg, { scope: 'direct', senderUniqueId: s.senderUniqueId || 'SELF' });
  else Object.assign(msg, { scope: 'group', groupId: s.groupId || L0.LIVE_GROUP_ALL_ID, groupName: s.groupName });
  liveState.lastPreviewMessageId = msg.messageId;
  liveMergeMessages([msg]);
  await liveAckShare(s);
  showToast('✓ GPX загружен: ' + name);
  finishOffer();
  return true;
}

export async function liveDeclineIncomingShare() {
  const s = liveState.activeShareEntry;
  if (!s) return closeModal('modal-live-share-inbox');
  await liveAckShare(s);
  finishOffer();
  return true;
}

attachMessages({ liveOpenDeviceThread, openLiveMessagesModal, redraw, liveFetchMessages, liveFetchShareInbox });

export function install(target = globalThis) {
  Object.assign(target, {
    openLiveMessagesModal, liveOpenDeviceThread, liveFetchMessages, liveFetchShareInbox, liveOpenShareModal, liveSendShare,
    liveAcceptIncomingShare, liveDeclineIncomingShare, liveSendMessage, liveBuildSharePresets,
  });
}
