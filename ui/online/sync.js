// The synchronisation window ("Синхронизация с сервером"): binding an e-mail
// address, sending the chosen kinds, receiving with the add-only merge,
// clearing the account's data, and the account configuration that Live uses
// too. The sync key is a credential: it lives in the desktop's secret store
// (through the host) and in this module's memory, never in page storage, a
// log or the markup.

import * as M from './sync-model.js';
import { OvGpxFormat } from '../files/gpx-format.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { waypoints } from '../objects/waypoints.js';
import { subscribeObjects } from '../objects/object-store.js';
import { importedGpxFiles } from '../session/session.js';
import * as P from './page.js';
import { isAppRuntime } from '../shell/bridge.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet } from '../shell/helpers.js';
import { escapeHtml, makeEntityId, ovdRandomBase36, showToast } from '../shell/services.js';
import { openModal } from '../shell/windows.js';
import { OVServer } from '../ov-server.js';
import { callFeature, registerFeature } from '../shell/features.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

const K = {
  config: OVD_STORAGE_KEYS.syncConfig,
  email: OVD_STORAGE_KEYS.syncEmail,
  last: OVD_STORAGE_KEYS.syncLast,
  device: OVD_STORAGE_KEYS.syncDeviceId,
};
const KEY_ENTRY = 'sync-key';
const base = () => OVServer.apiBase;

// A push gets more time for a large body, as if sent at no less than 64 KiB/s.
const PUSH_PER_64_KIB_MS = 1000;
const KINDS = M.SYNC_KINDS;

export function pushDeadline(bodyLength) {
  return KINDS.push.deadlineMs + Math.ceil((Number(bodyLength) || 0) / 65536) * PUSH_PER_64_KIB_MS;
}

// A pull answer the page can read: a JSON object.
const readable = (reply) => !!reply && typeof reply === 'object' && !Array.isArray(reply);

const cfg = { email: '', syncKey: '' };
// The key was there but its keyring locked at the last read.
let keyLocked = false;
// A secret-store call still running after this long is said to wait for its prompt.
export const STORE_WAIT_NOTICE_MS = { value: 3000 };
let lastServerCounts = null;
let loaded = null;

// ---- the key in the secret store -------------------------------------------------

async function storeKey(key) {
  if (!isAppRuntime()) return false;
  try {
    if (key) await P.invoke('secret_store_set', { name: KEY_ENTRY, secret: key });
    else await P.invoke('secret_store_delete', { name: KEY_ENTRY });
    return true;
  } catch (e) {
    console.warn('Ключ синхронизации не сохранён в хранилище паролей:', String(e && e.message ? e.message : e));
    return false;
  }
}

// `unlock`: ask the store to unlock a locked keyring (it may prompt).
async function readKey(unlock = false) {
  if (!isAppRuntime()) return '';
  try {
    const v = await P.invoke('secret_store_get', unlock ? { name: KEY_ENTRY, unlock: true } : { name: KEY_ENTRY });
    keyLocked = false;
    return typeof v === 'string' ? v : '';
  } catch (e) {
    const why = String(e && e.message ? e.message : e);
    keyLocked = why.includes(M.STORE_LOCKED);
    console.warn('Хранилище паролей недоступно:', why);
    return '';
  }
}

// Runs a secret-store call; while it is still running after a while (the
// store shows a prompt of its own), `waiting` is called once.
async function whileStoreWaits(call, waiting) {
  const timer = setTimeout(waiting, STORE_WAIT_NOTICE_MS.value);
  try {
    return await call;
  } finally {
    clearTimeout(timer);
  }
}

export const isKeyLocked = () => keyLocked && !cfg.syncKey;

// ---- configuration ---------------------------------------------------------------------

export function deviceId() {
  let id = ovdStorageGet(K.device);
  if (!id || !/^[a-z0-9-]{8,64}$/.test(id)) {
    id = 'desktop-' + ovdRandomBase36(16);
    ovdStorageSet(K.device, id);
  }
  return id;
}

export function getSyncConfig() {
  return { email: cfg.email, syncKey: cfg.syncKey };
}

export function saveSyncConfig() {
  const field = document.getElementById('sync-email');
  if (field) cfg.email = field.value.trim();
  ovdStorageSet(K.config, JSON.stringify({ email: cfg.email }));
}

// Reads the e-mail from page storage and the key from the secret store; a key
// an older run left in page storage moves to the secret store, and leaves
// page storage only once the secret store holds it. A busy store can take the
// key and answer the call too late: it is asked again before the key stays.
// The promise settles when the move has ended.
export function loadSyncConfig() {
  if (loaded) return loaded;
  loaded = (async () => {
    const raw = ovdStorageGetJson(K.config, null);
    const { record, legacyKey, hadKey } = M.splitStoredConfig(raw);
    cfg.email = record.email || ovdStorageGet(K.email) || '';
    const stored = await readKey();
    cfg.syncKey = stored || legacyKey || '';
    if (hadKey) {
      let moved = stored ? true : legacyKey ? await storeKey(legacyKey) : true;
      if (!moved) moved = (await readKey()) === legacyKey;
      if (moved) ovdStorageSet(K.config, JSON.stringify(record));
    }
    const field = document.getElementById('sync-email');
    if (field && !field.value) field.value = cfg.email;
    const last = ovdStorageGet(K.last);
    if (last) showLast(last);
  })();
  return loaded;
}

export function syncHeaders() {
  return { 'X-Sync-Email': cfg.email, 'X-Sync-Key': cfg.syncKey };
}

export function syncApiUrl(path) {
  return base() + path;
}

const linked = () => !!(cfg.email && cfg.syncKey);

// ---- the window ------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function windowBody() {
  const box = (kind, label) =>
    '<label class="ovo-check"><input type="checkbox" id="sync-cb-' +
    kind +
    '" checked> <span id="sync-label-' +
    kind +
    '">' +
    escapeHtml(label) +
    ' (0)</span></label>';
  return (
    '<div class="ovo-status"><span class="ovo-dot" id="sync-status-dot"></span>Статус: <b id="sync-status-text">Не подключено</b>' +
    '<span class="ovo-sep"></span>Последняя: <span id="sync-last-time">никогда</span>' +
    '<button type="button" class="btn-secondary btn-sm" data-sync="test">Проверить</button></div>' +
    '<div class="ovo-note">Сервер: ' +
    escapeHtml(M.hostName(base())) +
    '</div>' +
    '<div class="ovo-field"><input type="email" id="sync-email" placeholder="email@example.com" autocomplete="email">' +
    '<button type="button" class="btn-primary btn-sm" data-sync="register">Привязать</button></div>' +
    '<div class="ovo-note" id="sync-email-status"></div>' +
    '<div class="btn-row" id="sync-key-locked" hidden><button type="button" class="btn-secondary btn-sm" data-sync="unlock">Повторить</button></div>' +
    '<div class="ovo-heading">Отправить на сервер</div>' +
    box('waypoints', '📍 Точки') +
    box('tracks', '〜 Треки') +
    box('routes', '⚑ Маршруты') +
    box('gpx', '📄 GPX файлы') +
    '<div class="btn-row"><button type="button" class="btn-primary" data-sync="push">Отправить на сервер</button></div>' +
    '<div class="ovo-heading">Получить с сервера</div>' +
    '<div class="ovo-note">Добавляются только объекты с новыми названиями — то, что уже есть на компьютере, не меняется и не удаляется.</div>' +
    '<div class="ovo-note" id="sync-server-info">Нажмите «Проверить» для просмотра данных</div>' +
    '<div class="btn-row"><button type="button" class="btn-primary" data-sync="pull">Получить с сервера</button></div>' +
    '<div class="ovo-heading">Очистить данные на сервере</div>' +
    '<div class="btn-row"><button type="button" class="btn-danger" data-sync="clear">Очистить данные на сервере</button></div>'
  );
}

function ensureSyncWindow() {
  const overlay = P.ensureWindow('modal-sync', {
    title: 'Синхронизация с сервером',
    iconName: 'cloud-sync',
    body: windowBody(),
  });
  if (!overlay.dataset.bound) {
    overlay.dataset.bound = '1';
    overlay.querySelector('.modal-body').addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-sync]');
      if (!b) return;
      const act = {
        test: testSync,
        register: registerSyncEmail,
        push: syncPush,
        pull: syncPull,
        unlock: unlockSyncKey,
        clear: () => OVServer.clearServerData(),
      };
      const f = act[b.dataset.sync];
      if (f) Promise.resolve(f()).catch((e) => console.warn('sync:', e));
    });
    $('sync-email').value = cfg.email;
  }
  return overlay;
}

function ticks() {
  const t = (k) => {
    const el = $('sync-cb-' + k);
    return el ? el.checked : true;
  };
  return { waypoints: t('waypoints'), tracks: t('tracks'), routes: t('routes'), gpx: t('gpx') };
}

function info(text, color) {
  const el = $('sync-server-info');
  if (!el) return;
  el.textContent = text;
  el.style.color = color || '';
}

function showKeyLocked(on) {
  const row = $('sync-key-locked');
  if (row) row.hidden = !on;
}

// "Повторить" after a locked keyring: the store is asked to unlock it.
export async function unlockSyncKey() {
  info('Открываю хранилище паролей…', 'var(--text-muted)');
  const key = await whileStoreWaits(readKey(true), () =>
    info('Открываю хранилище паролей: ' + M.STORE_WAITING, 'var(--warning-text)')
  );
  if (key) cfg.syncKey = key;
  await checkSyncServerInfo();
  return !!key;
}

// A cleared account: the counts last read from the server are no longer true.
export function forgetServerCounts() {
  lastServerCounts = null;
}

export function showLast(iso) {
  const el = $('sync-last-time');
  if (el) el.textContent = new Date(iso).toLocaleString('ru-RU');
}

export function updateSyncStatus(text, online) {
  const t = $('sync-status-text');
  if (t) t.textContent = text;
  const dot = $('sync-status-dot');
  if (dot) dot.className = 'ovo-dot ' + (online ? 'ok' : 'off');
}

export function updateSyncCounts() {
  const n = {
    waypoints: safeLen(() => waypoints),
    tracks: safeLen(() => tracks.filter((t) => t && !t.isNew)),
    routes: safeLen(() => routes),
    gpx: safeLen(() => importedGpxFiles),
  };
  const labels = { waypoints: '📍 Точки', tracks: '〜 Треки', routes: '⚑ Маршруты', gpx: '📄 GPX файлы' };
  for (const k of Object.keys(n)) {
    const el = $('sync-label-' + k);
    if (el) el.textContent = labels[k] + ' (' + n[k] + ')';
  }
  return n;
}

function safeLen(get) {
  const v = get();
  return Array.isArray(v) ? v.length : 0;
}

export function openSyncModal() {
  ensureSyncWindow();
  updateSyncCounts();
  openModal('modal-sync');
  const field = $('sync-email');
  const stored = ovdStorageGet(K.email);
  if (field && !field.value && stored) field.value = stored;
  checkSyncServerInfo();
}

function refuse(text) {
  saveSyncConfig();
  if (linked()) return false;
  showToast(isKeyLocked() ? M.KEY_LOCKED : text);
  return true;
}

export async function testSync() {
  if (refuse('Введите email и привяжите аккаунт')) return;
  updateSyncStatus('Подключение...', false);
  try {
    const { status, ok, reply } = await P.exchange(
      KINDS.test,
      syncApiUrl('/api/sync/pull'),
      { headers: syncHeaders() },
      'json'
    );
    if (ok) {
      updateSyncStatus('Подключено', true);
      showToast('Соединение установлено');
      return;
    }
    updateSyncStatus('Ошибка: ' + ((reply && reply.error) || status), false);
  } catch (e) {
    updateSyncStatus('Нет связи', false);
    showToast('Не удалось подключиться к ' + M.hostName(base()));
  }
}

export async function registerSyncEmail() {
  ensureSyncWindow();
  const field = $('sync-email');
  const email = field ? field.value.trim() : cfg.email;
  saveSyncConfig();
  if (!M.validEmail(email)) {
    showToast('Введите корректный email');
    return false;
  }
  const status = $('sync-email-status');
  const say = (text, color) => {
    if (!status) return;
    status.textContent = text;
    status.style.color = color || '';
  };
  say('Регистрация...');
  try {
    const { reply } = await P.exchange(
      KINDS.register,
      syncApiUrl('/api/email/register'),
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, deviceId: deviceId(), deviceType: 'desktop' }),
      },
      'json'
    );
    if (reply && reply.ok && typeof reply.syncKey === 'string' && reply.syncKey) {
      cfg.email = email;
      cfg.syncKey = reply.syncKey;
      keyLocked = false;
      const bound = 'Привязан · ' + (reply.devices ?? 0) + ' устройств';
      saveSyncConfig();
      ovdStorageSet(K.email, email);
      // Bound now; the secret store may take its time (a prompt to unlock).
      say('✅ ' + bound + ' · ключ сохраняется…', 'var(--success-text)');
      showKeyLocked(false);
      checkSyncServerInfo();
      const kept = await whileStoreWaits(storeKey(reply.syncKey), () =>
        say('⏳ ' + bound + ' · ' + M.STORE_WAITING, 'var(--warning-text)')
      );
      if (kept) {
        say('✅ ' + bound, 'var(--success-text)');
        showToast('Email привязан: ' + email);
      } else {
        // The key works until the program ends; the next start finds none.
        say('⚠️ ' + bound + '. ' + M.KEY_NOT_KEPT, 'var(--warning-text)');
        showToast(M.KEY_NOT_KEPT, 'warning');
      }
      return true;
    }
    say('Ошибка: ' + ((reply && reply.error) || ''), 'var(--error-text)');
  } catch (e) {
    say('Нет связи с ' + M.hostName(base()));
  }
  return false;
}

function fetchPull(kind, deadlineMs) {
  return P.exchange(kind, syncApiUrl('/api/sync/pull'), { headers: syncHeaders(), cache: 'no-store' }, 'json', {
    deadlineMs,
  });
}

export async function checkSyncServerInfo() {
  saveSyncConfig();
  showKeyLocked(isKeyLocked());
  if (!linked()) {
    if (isKeyLocked()) info(M.KEY_LOCKED, 'var(--warning-text)');
    else info('Привяжите email для синхронизации', 'var(--text-muted)');
    return;
  }
  try {
    const { ok, reply } = await fetchPull(KINDS.info);
    if (!ok) return info('Ключ не найден', 'var(--error-text)');
    if (!readable(reply)) return info(M.UNREADABLE_ANSWER, 'var(--error-text)');
    if (reply.error) return info(String(reply.error));
    const pulled = M.normalizeSyncPullState(reply);
    lastServerCounts = M.serverCounts(pulled);
    info(M.serverInfoText(pulled));
  } catch (e) {
    info('Нет связи с ' + M.hostName(base()));
  }
}

export function buildSyncPayload(state, t, now) {
  return M.buildSyncPayload(state, t || ticks(), now || new Date().toISOString());
}

export function normalizeSyncPullState(answer) {
  return M.normalizeSyncPullState(answer);
}

// Whether the user agrees to a push that empties kinds the server still holds.
async function confirmEmptying(payload) {
  const kinds = ['waypoints', 'tracks', 'routes', 'gpx'].filter((k) => payload[k] && payload[k].items.length === 0);
  if (!kinds.length) return true;
  let counts = lastServerCounts;
  try {
    const { ok, reply } = await fetchPull(KINDS.pull, 5000);
    if (ok && readable(reply) && !reply.error) counts = M.serverCounts(M.normalizeSyncPullState(reply));
  } catch (e) {
    console.warn('Server counts not read, the last known ones decide:', e);
  }
  const emptied = M.kindsEmptiedByPush(payload, counts);
  if (!emptied.length) return true;
  return P.confirm(
    'На этом компьютере нет данных вида: ' + emptied.join(', ') + '. Отправка удалит их и с сервера. Отправить?',
    'Отправить на сервер',
    'Отправить'
  );
}

export async function syncPush() {
  if (refuse('Привяжите email для синхронизации')) return false;
  const t = ticks();
  const now = new Date().toISOString();
  let payload;
  let trackPieces;
  try {
    const pushed = P.pagePushState();
    payload = M.buildSyncPayload(pushed.state, t, now);
    trackPieces = pushed.trackPieces;
  } catch (e) {
    console.warn('collectState failed:', e);
    showToast('Не удалось отправить данные');
    return false;
  }
  if (!(await confirmEmptying(payload))) return false;
  updateSyncStatus('Отправка...', false);
  try {
    // A body of many pieces (the tracks' text) goes as a blob, its text
    // never joined in one string: the page keeps its UTF-8 bytes instead.
    const pieces = M.pushRequestPieces(payload, deviceId(), now, trackPieces);
    const body = pieces.length === 1 ? pieces[0] : new Blob(pieces, { type: 'application/json' });
    const { reply } = await P.exchange(
      KINDS.push,
      syncApiUrl('/api/sync/push'),
      {
        method: 'POST',
        headers: Object.assign({ 'Content-Type': 'application/json' }, syncHeaders()),
        body,
      },
      'json',
      { deadlineMs: pushDeadline(typeof body === 'string' ? body.length : body.size) }
    );
    if (!readable(reply)) throw new Error('unreadable answer');
    if (reply.ok) {
      updateSyncStatus('Подключено', true);
      const at = new Date().toISOString();
      showLast(at);
      ovdStorageSet(K.last, at);
      const counts = M.pushedCountsText(reply, t);
      OVServer.rememberExchange('push', counts || 'данные отправлены');
      if (counts) {
        info('Принято сервером: ' + counts);
        showToast('✓ Сервер принял: ' + counts);
      } else {
        showToast('✓ Данные отправлены на ' + M.hostName(base()));
      }
      lastServerCounts = null;
      return true;
    }
    updateSyncStatus('Ошибка: ' + (reply.error || ''), false);
    showToast('Ошибка отправки');
  } catch (e) {
    updateSyncStatus('Нет связи', false);
    showToast('Не удалось отправить данные');
  }
  return false;
}

export async function syncPull() {
  if (refuse('Привяжите email для синхронизации')) return false;
  const ok = await P.confirm(
    'Получить данные с сервера? Добавятся только точки, маршруты и треки с новыми названиями — то, что уже есть на компьютере, не изменится и не удалится.',
    'Получить с сервера',
    'Получить'
  );
  if (!ok) return false;
  const t = ticks();
  updateSyncStatus('Получение...', false);
  try {
    const { status, ok, reply } = await fetchPull(KINDS.pull);
    if (!ok) {
      updateSyncStatus('Ошибка: ' + status, false);
      showToast('Не удалось получить данные с сервера');
      return false;
    }
    if (!readable(reply) || reply.error) {
      updateSyncStatus('Ошибка: ' + (readable(reply) ? reply.error : M.UNREADABLE_ANSWER.toLowerCase()), false);
      showToast('Не удалось получить данные с сервера');
      return false;
    }
    const local = P.pageState();
    const server = M.normalizeSyncPullState(reply);
    lastServerCounts = M.serverCounts(server);
    const syncTime = new Date().toISOString();
    const result = M.mergeAddOnly(local, server, t, {
      syncTime,
      source: server._source || 'sync',
      makeWaypointId: () => makeEntityId('wp'),
      makeGpxId: () => makeEntityId('gpx'),
    });
    if (M.addedTotal(result.added) > 0) {
      P.applyPageState(result.state);
      P.savePageState();
      saveSyncedGPXFiles(result.state, result.added, t);
    }
    const summary = M.formatPullSummary(result.stats);
    updateSyncStatus('Подключено', true);
    showLast(syncTime);
    ovdStorageSet(K.last, syncTime);
    OVServer.rememberExchange('pull', summary);
    info(summary);
    showToast('✓ ' + summary, 'success');
    updateSyncCounts();
    return true;
  } catch (e) {
    console.warn('syncPull:', e);
    updateSyncStatus('Нет связи', false);
    showToast('Не удалось получить данные с сервера');
    return false;
  }
}

// The received objects as new GPX files in the work folder (not awaited by
// the pull; any failure is logged and ends the writing).
export async function saveSyncedGPXFiles(merged, added, t) {
  const root = callFeature('session', 'appDataPath') || null;
  if (!isAppRuntime() || !root) return 0;
  let written = 0;
  try {
    const plan = M.syncedFilePlan(merged, added, t);
    const dirs = {};
    for (const folder of new Set(plan.map((p) => p.folder)))
      dirs[folder] = await callFeature('session', 'ensureWorkSubdir', folder);
    for (const item of plan) {
      const dir = dirs[item.folder];
      if (!dir) continue;
      const text =
        item.text !== undefined
          ? item.text
          : OvGpxFormat.buildSyncDocument(item.waypoints || [], item.tracks || [], item.routes || []);
      if (await OVServer.writeNewTextFile(dir, item.base, text)) written++;
    }
  } catch (e) {
    console.error('Synced GPX files not written:', e);
  }
  return written;
}

// What the server panel, the settings and the start-up ask of sync.
export function install(target = globalThis) {
  // The window's counts follow the lists (a track counts once it is drawn).
  subscribeObjects(['waypoints', 'routes', 'tracks'], (e) => {
    if (e.type !== 'selection' && $('sync-label-waypoints')) updateSyncCounts();
  });
  registerFeature('sync', {
    open: openSyncModal,
    push: syncPush,
    pull: syncPull,
    loadConfig: loadSyncConfig,
    updateCounts: updateSyncCounts,
    config: getSyncConfig,
    saveConfig: saveSyncConfig,
    setStatus: updateSyncStatus,
    deviceId,
    headers: syncHeaders,
    showLast,
    forgetServerCounts,
  });
  Object.assign(target, {
    getSyncConfig,
    saveSyncConfig,
    loadSyncConfig,
    syncHeaders,
    syncApiUrl,
    openSyncModal,
    updateSyncCounts,
    updateSyncStatus,
    testSync,
    registerSyncEmail,
    checkSyncServerInfo,
    syncPush,
    syncPull,
    buildSyncPayload,
    normalizeSyncPullState,
    saveSyncedGPXFiles,
    ovdSyncDeviceId: deviceId,
    ovdSyncShowLast: showLast,
    ovdSyncForgetServerCounts: forgetServerCounts,
  });
}
