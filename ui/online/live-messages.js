// Live messages and GPX shares: group and direct conversations polled while
// the Live panel is open (the newest 250 kept in page storage), previews of
// incoming messages, GPX packages packed from the map and sent to a group or
// to one of the user's own devices, and incoming packages offered and, when
// accepted, read by the GPX reader like any file.

import * as L0 from './live-model.js';
import { loadGPXFile } from '../files/gpx.js';
import * as P from './page.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet } from '../shell/helpers.js';
import { escapeHtml, ovdRandomBase36, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import {
  attachMessages,
  LIVE_KINDS,
  liveState,
  liveRequest,
  once,
  requireAccount,
  linked,
  deviceId,
  deviceName,
  liveFetchFavorites,
  liveFetchMyDevices,
} from './live.js';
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
    messages: Array.isArray(cached)
      ? cached.filter((m) => m && typeof m === 'object' && m.messageId).slice(-L0.LIVE_MESSAGES_KEEP)
      : [],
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

// The share window (live-share.js, which imports this module) plugs in here
// as it loads: the messages window's GPX button opens it.
let openShareWindow = () => undefined;
export function attachShareWindow(open) {
  openShareWindow = open;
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
      const items = Array.isArray(r.reply.messages)
        ? r.reply.messages
        : Array.isArray(r.reply.items)
          ? r.reply.items
          : [];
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
  return L0.liveGetThreadOptions(
    liveState.messages,
    liveState.favoritesDoc,
    liveState.selectedDirectTarget,
    deviceName
  );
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
  return new Date(ms).toLocaleString('ru-RU', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

function attachmentBlock(m) {
  const a = m.attachment;
  const remote = a.remoteId || a.attachmentId;
  const title = a.previewText || m.text || a.name || 'Вложение';
  const detail = [L0.liveAttachmentTypeLabel(a.type), L0.liveFormatBytes(a.sizeBytes)]
    .concat(remote ? ['доступно'] : [])
    .join(' · ');
  return (
    '<div class="ovo-att"><b>' +
    e(title) +
    '</b><div class="ovo-muted">' +
    e(detail) +
    '</div>' +
    (m.text && m.text !== title ? '<div>' + e(m.text) + '</div>' : '') +
    '<button type="button" class="btn-secondary btn-sm" data-import="' +
    e(m.messageId) +
    '"' +
    (remote ? '' : ' disabled') +
    '>Импортировать</button></div>'
  );
}

function renderMessages() {
  const key = liveState.selectedThreadKey;
  const list = L0.messagesOfThread(liveState.messages, key);
  const atts = list.filter((m) => m.attachment);
  $('live-msg-status').textContent = list.length
    ? 'Сообщений: ' + list.length + ' · вложений: ' + atts.length
    : 'История пока пуста';
  const box = $('live-msg-list');
  box.innerHTML = list.length
    ? list
        .map((m) => {
          const head =
            m.incoming && m.scope === 'group'
              ? '<div class="ovo-bubble-head">' + e(statusEmoji(m.senderStatusCode) + ' ' + m.senderName) + '</div>'
              : '';
          const body = m.attachment ? attachmentBlock(m) : '<div class="ovo-bubble-text">' + e(m.text) + '</div>';
          const foot = when(m.sentAt) + (!m.incoming && m.delivery === 'failed' ? ' · ошибка' : '');
          return (
            '<div class="ovo-bubble ' +
            (m.incoming ? 'in' : 'out') +
            '">' +
            head +
            body +
            '<div class="ovo-muted">' +
            e(foot) +
            '</div></div>'
          );
        })
        .join('')
    : '<div class="ovo-muted">Сообщений пока нет</div>';
  box.scrollTop = box.scrollHeight;
  $('live-att-head').textContent = 'Вложения треда: ' + atts.length;
  $('live-att-list').innerHTML = atts.length
    ? atts
        .slice()
        .reverse()
        .map((m) => {
          const a = m.attachment;
          return (
            '<div class="ovo-att-row"><span>' +
            e(a.previewText || a.name || 'Вложение') +
            '</span><span class="ovo-muted">' +
            e(
              [
                m.incoming ? m.senderName : 'Вы',
                L0.liveAttachmentTypeLabel(a.type),
                L0.liveFormatBytes(a.sizeBytes),
                when(m.sentAt),
              ].join(' · ')
            ) +
            '</span><button type="button" class="btn-secondary btn-sm" data-import="' +
            e(m.messageId) +
            '">Импорт</button></div>'
          );
        })
        .join('')
    : '<div class="ovo-muted">Во вложениях пока пусто</div>';
}

// ---- the messages window ------------------------------------------------------------------

function ensureMessagesWindow() {
  const overlay = P.ensureWindow('modal-live-messages', {
    title: 'Сообщения мониторинга',
    iconName: 'chat',
    body:
      '<label class="ovo-field-label">Диалог <select id="live-thread-select"></select></label>' +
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
      if (b.dataset.msg === 'gpx') return openShareWindow();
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
  const u = String(id || '')
    .trim()
    .toUpperCase();
  if (!u) return showToast('У участника нет uniqueId для сообщений');
  liveState.selectedDirectTarget = { id: u, name: deviceName(u) || name || u };
  return openLiveMessagesModal('direct:' + u);
}

export function selectedTarget() {
  const key = liveState.selectedThreadKey || ALL_THREAD;
  if (key.startsWith('group:')) {
    const gid = key.slice(6);
    const g = liveState.favoritesDoc.groups.find((x) => String(x.id).toLowerCase() === gid);
    return {
      scope: 'group',
      id: gid,
      name: gid === L0.LIVE_GROUP_ALL_ID ? 'Все групповые' : g ? g.name : 'Группа',
      group: g || null,
    };
  }
  const id = key.slice(7);
  const opt = threadOptions().find((o) => o.key === key);
  return { scope: 'direct', id, name: (opt && opt.name) || deviceName(id) || id };
}

export async function liveSendMessage() {
  if (!requireAccount()) return false;
  const field = $('live-msg-text');
  const text = field ? field.value.trim() : '';
  if (!text) {
    showToast('Введите текст сообщения');
    return false;
  }
  const t = selectedTarget();
  if (t.scope === 'group' && t.id === L0.LIVE_GROUP_ALL_ID) {
    showToast('Выберите конкретную группу для отправки');
    return false;
  }
  const clientMessageId = L0.clientId('web_', Date.now(), ovdRandomBase36);
  const common = { clientMessageId, text, senderStatusCode: liveState.myStatusCode, senderDeviceId: deviceId() };
  const body =
    t.scope === 'group'
      ? Object.assign({ groupId: t.id, groupName: t.name }, common)
      : Object.assign({ targetUniqueId: t.id, targetName: t.name }, common);
  let r;
  try {
    r = await liveRequest('POST', '/api/live2/messages/' + (t.scope === 'group' ? 'group' : 'direct'), body);
  } catch (err) {
    r = null;
  }
  if (!r || !r.ok) {
    showToast('Не удалось отправить сообщение');
    return false;
  }
  const own = {
    messageId: (r.reply && r.reply.messageId) || clientMessageId,
    clientMessageId,
    scope: t.scope,
    incoming: false,
    senderName: 'Вы',
    senderStatusCode: liveState.myStatusCode,
    text,
    sentAt: Date.now(),
    read: true,
    delivery: 'sent',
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
  card.innerHTML =
    '<b>' +
    e(statusEmoji(m.senderStatusCode) + ' ' + m.senderName + (m.scope === 'group' ? ' → ' + m.targetName : '')) +
    '</b><div>' +
    e(m.text) +
    '</div>';
  card.classList.remove('fade');
  card.classList.add('show');
  clearTimeout(liveState.previewTimer);
  liveState.previewTimer = setTimeout(() => {
    card.classList.add('fade');
    liveState.previewTimer = setTimeout(() => card.classList.remove('show', 'fade'), 180);
  }, PREVIEW_MS);
}

// ---- GPX data from the server --------------------------------------------------------------

// A share's GPX text from the server (`api`: "self-share" or "group-share").
export async function fetchShareText(api, shareId, extraQuery) {
  const id = L0.safeShareId(shareId);
  if (!id) throw new Error('bad share id');
  const r = await liveRequest(
    'GET',
    L0.sharePath(api) + '/' + encodeURIComponent(id) + '/data' + (extraQuery || ''),
    undefined,
    LIVE_KINDS.shareData,
    true
  );
  if (!r.ok || typeof r.reply !== 'string') throw new Error('status ' + r.status);
  return r.reply;
}

export function loadAsGpx(text, name) {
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
    text = await fetchShareText(
      a.api === 'self-share' ? 'self-share' : 'group-share',
      remote,
      a.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : ''
    );
  } catch (err) {
    return showToast('Не удалось загрузить вложение с сервера');
  }
  loadAsGpx(text, name);
  if (m.incoming && !m.read) {
    m.read = true;
    persist();
    redraw();
  }
  showToast('✓ Импортировано: ' + name);
  return true;
}

attachMessages({ liveOpenDeviceThread, openLiveMessagesModal, redraw, liveFetchMessages });

export function install(target = globalThis) {
  Object.assign(target, { openLiveMessagesModal, liveOpenDeviceThread, liveFetchMessages, liveSendMessage });
}
