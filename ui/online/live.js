// Live: the side panel of participants, their diamond markers on the map,
// the groups kept on the server, the user's own devices with trails, the own
// monitoring status, the polling while the panel is open and the feed of the
// 3-D view. Messages are in live-messages.js, shares in live-share.js, the
// groups window in live-groups.js.
//
// Every poll has a time-out, never runs twice at once, and a reply that
// arrives after the panel closed is dropped.

import * as L0 from './live-model.js';
import { feature } from '../shell/features.js';
import * as P from './page.js';
import { objMap } from '../objects/editing.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet, safeCssColor } from '../shell/helpers.js';
import { escapeHtml, ovdRandomBase36, showToast } from '../shell/services.js';
import { startDrag } from '../shell/windows.js';
import { MiB, requestKind } from '../shell/request.js';
import {
  deviceId as syncDeviceId,
  getSyncConfig,
  isKeyLocked,
  loadSyncConfig,
  openSyncModal,
  syncHeaders,
} from './sync.js';
import { KEY_LOCKED } from './sync-model.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

// The messages and shares sit above Live and plug in here (live-messages.js
// and live-share.js attach them as they load): Live polls and redraws them without importing them.
const Msg = {
  liveOpenDeviceThread() {},
  openLiveMessagesModal() {},
  redraw() {},
  liveFetchMessages() {},
  liveFetchShareInbox() {},
};

export function attachMessages(api) {
  Object.assign(Msg, api);
}

// The groups window (live-groups.js) plugs in here as it loads: Live opens
// it from the panel and redraws it when the groups change.
const Groups = { open() {}, render() {} };

export function attachGroupsWindow(api) {
  Object.assign(Groups, api);
}

const K = {
  activeGroup: OVD_STORAGE_KEYS.liveActiveGroup,
  favorites: OVD_STORAGE_KEYS.liveFavoritesCache,
  trails: OVD_STORAGE_KEYS.liveMyTrails,
  status: OVD_STORAGE_KEYS.liveStatusCode,
};
// The Live requests' kinds on the page's road. The device poll has its own
// deadline; a share's GPX text may be a long track; other answers are small.
const LIVE_SERVICE = 'Сервер Live';
export const LIVE_KINDS = {
  devices: requestKind({ service: LIVE_SERVICE, deadlineMs: L0.LIVE_DEVICE_TIMEOUT_MS, maxBytes: 8 * MiB }),
  request: requestKind({ service: LIVE_SERVICE, deadlineMs: 10000, maxBytes: 4 * MiB }),
  shareData: requestKind({ service: LIVE_SERVICE, deadlineMs: 30000, maxBytes: L0.SHARE_MAX_BYTES }),
  shareSend: requestKind({ service: LIVE_SERVICE, deadlineMs: 30000, maxBytes: 1 * MiB }),
};

const cachedDoc = ovdStorageGetJson(K.favorites, null);

export const liveState = {
  timer: null,
  messagesTimer: null,
  sharesTimer: null,
  markers: new Map(),
  devices: [],
  myDevices: [],
  myDeviceIds: new Set(),
  isOpen: false,
  isPolling: false,
  consecutiveErrors: 0,
  favoritesDoc: L0.normalizeFavorites(cachedDoc && typeof cachedDoc === 'object' ? cachedDoc : null),
  favoritesLimits: null,
  activeGroupId: ovdStorageGet(K.activeGroup) || L0.LIVE_GROUP_ALL_ID,
  trails: new Map(),
  myTrailsEnabled: ovdStorageGet(K.trails) === '1',
  myStatusCode: L0.liveStatusInfo(ovdStorageGet(K.status) || 'none').code,
  editingGroupId: null,
  fitted: false,
  generation: 0,
  inflight: {},
  pollSeq: 0,
  shownSeq: 0,
};
// The widget bar asks for the device poll's timer under this name.
Object.defineProperty(liveState, 'pollTimer', { get: () => liveState.timer, enumerable: false });

// ---- requests -----------------------------------------------------------------------

function sync() {
  return {
    cfg: getSyncConfig(),
    headers: syncHeaders(),
  };
}

export function linked() {
  const c = sync().cfg;
  return !!(c.email && c.syncKey);
}

// Refuses an action without a linked account.
export function requireAccount() {
  if (linked()) return true;
  showToast(isKeyLocked() ? KEY_LOCKED : 'Сначала привяжите email и синхронизацию');
  openSyncModal();
  return false;
}

export function deviceId() {
  return syncDeviceId();
}

// One request to the server's Live API: {status, reply, ok} (reply null
// when not JSON), ended with an error when the whole exchange outlasts the
// kind's deadline or its answer the kind's cap.
export async function liveRequest(method, path, body, kind = LIVE_KINDS.request, asText = false) {
  const headers = Object.assign({}, sync().headers);
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return P.exchange(kind, P.apiBase() + path, init, asText ? 'text' : 'json');
}

// Runs `fn` unless a call of the same kind of this polling run is still
// running; answers `undefined` when it did not run. A call left over from
// before the panel was closed does not hold back the new run's calls.
export async function once(kind, fn) {
  const run = liveState.generation;
  if (liveState.inflight[kind] === run) return undefined;
  liveState.inflight[kind] = run;
  try {
    return await fn();
  } finally {
    if (liveState.inflight[kind] === run) liveState.inflight[kind] = null;
  }
}

// ---- devices -----------------------------------------------------------------------------

export function liveIsMyDeviceId(id) {
  return liveState.myDeviceIds.has(
    String(id || '')
      .trim()
      .toUpperCase()
  );
}

export function liveGetFilteredDevices(devices = liveState.devices) {
  return L0.filterDevices(devices, liveState.activeGroupId, liveState.favoritesDoc, liveState.myDeviceIds);
}

export function deviceName(id) {
  const u = String(id || '').toUpperCase();
  const d =
    liveState.devices.find((x) => L0.liveDeviceUniqueId(x) === u) ||
    liveState.myDevices.find((x) => L0.liveDeviceUniqueId(x) === u);
  return d && d.name ? String(d.name) : '';
}

// The device poll runs at its interval whatever the last one does: with a
// deadline of 5 s and polls every 4 s at most two are in flight, and three
// polls that fail one after the other turn the link red about 13 s into a
// stall. An answer older than one already shown is dropped.
async function liveFetch() {
  const gen = liveState.generation;
  const seq = ++liveState.pollSeq;
  let good = false;
  let reply = null;
  try {
    const r = await liveRequest('GET', '/api/live2/devices', undefined, LIVE_KINDS.devices);
    reply = r.reply;
    good = !!(reply && reply.ok && Array.isArray(reply.devices));
  } catch (e) {
    good = false;
  }
  if (gen !== liveState.generation || !liveState.isOpen) return;
  if (good) {
    if (seq < liveState.shownSeq) return;
    liveState.shownSeq = seq;
    liveState.consecutiveErrors = 0;
    liveProcessDevices(reply.devices);
    setIndicator('good');
  } else {
    liveState.consecutiveErrors++;
    if (liveState.consecutiveErrors >= 3) {
      setIndicator('bad');
      for (const m of liveState.markers.values()) m.setOpacity(0.3);
    }
  }
}

export function liveProcessDevices(devices) {
  liveState.devices = Array.isArray(devices) ? devices.filter((d) => d && typeof d === 'object') : [];
  if (!liveState.isOpen) return;
  const now = Date.now();
  const filtered = liveGetFilteredDevices();
  const keep = new Set();
  for (const d of filtered) {
    if (!L0.liveHasPos(d.lat) || !L0.liveHasPos(d.lon)) continue;
    const key = L0.liveDeviceMarkerId(d, ovdRandomBase36);
    keep.add(key);
    liveUpdateMarker(key, d, now);
  }
  for (const [key, m] of liveState.markers) {
    if (keep.has(key)) continue;
    m.remove();
    liveState.markers.delete(key);
  }
  if (!liveState.fitted && liveState.markers.size) {
    liveState.fitted = true;
    liveFitAll();
  }
  renderSidebar();
  Groups.render();
  feed3d();
}

function markerHtml(d, now) {
  const g = L0.markerGeometry(sliderValue('setting-live-marker-size'), sliderValue('setting-live-label-size'));
  const status = L0.liveStatusInfo(d.monitorStatusCode);
  const fill = safeCssColor(L0.markerFill(d, now), '#888888');
  const glyph = L0.markerGlyph(d.monitorStatusCode);
  const glyphPx = status.code === 'sos' ? g.sos : g.glyph;
  const speed = Number(d.speed);
  const speedHtml =
    Number.isFinite(speed) && Math.round(speed) > 1
      ? '<div class="ovo-live-speed" style="font-size:' + g.speed + 'px">' + Math.round(speed) + ' км/ч</div>'
      : '';
  return {
    g,
    html:
      '<div class="ovo-live-marker" style="width:' +
      g.width +
      'px;height:' +
      g.height +
      'px">' +
      '<div class="ovo-live-diamond" style="width:' +
      g.d +
      'px;height:' +
      g.d +
      'px;background:' +
      fill +
      '">' +
      '<span class="ovo-live-glyph" style="font-size:' +
      glyphPx +
      'px">' +
      escapeHtml(glyph) +
      '</span></div>' +
      '<div class="ovo-live-name" style="font-size:' +
      g.name +
      'px">' +
      escapeHtml(L0.markerName(d.name)) +
      '</div>' +
      speedHtml +
      '</div>',
  };
}

function sliderValue(id) {
  const el = document.getElementById(id);
  return el && el.value !== '' ? Number(el.value) : 3;
}

function liveIcon(d, now) {
  const { g, html } = markerHtml(d, now);
  return L.divIcon({
    className: 'ovo-live-icon',
    html,
    iconSize: [g.width, g.height],
    iconAnchor: [g.anchorX, g.anchorY],
  });
}

export function liveUpdateMarker(key, d, now = Date.now()) {
  const map = objMap();
  if (!map) return null;
  const pos = [Number(d.lat), Number(d.lon)];
  let m = liveState.markers.get(key);
  if (!m) {
    m = L.marker(pos, { icon: liveIcon(d, now), zIndexOffset: 1000, keyboard: false });
    m.on('click', () => {
      const cur = m.options.liveDevice || d;
      L.popup({ offset: [0, -15] })
        .setLatLng(m.getLatLng())
        .setContent(livePopupHtml(cur))
        .openOn(map);
    });
    m.addTo(map);
    liveState.markers.set(key, m);
  } else {
    m.setLatLng(pos);
    m.setIcon(liveIcon(d, now));
  }
  m.options.liveDevice = d;
  m.setOpacity(L0.liveIsOnline(d, now) ? 1 : 0.5);
  if (liveState.myTrailsEnabled && liveIsMyDeviceId(L0.liveDeviceUniqueId(d))) extendTrail(d, now);
  return m;
}

export function applyLiveMarkerSize() {
  const now = Date.now();
  for (const m of liveState.markers.values()) {
    const d = m.options.liveDevice;
    if (!d) continue;
    const opacity = m.options.opacity;
    m.setIcon(liveIcon(d, now));
    m.setOpacity(opacity);
  }
}

function extendTrail(d, now) {
  const map = objMap();
  const id = L0.liveDeviceUniqueId(d);
  const color = L0.freshnessColor(d, now);
  const p = { lat: Number(d.lat), lng: Number(d.lon) };
  let t = liveState.trails.get(id);
  if (!t) {
    t = { points: [p], line: L.polyline([[p.lat, p.lng]], { color, weight: 3, opacity: 0.55, interactive: false }) };
    if (map) t.line.addTo(map);
    liveState.trails.set(id, t);
    return;
  }
  if (L0.extendTrail(t.points, p) === 'append') t.line.setLatLngs(t.points.map((x) => [x.lat, x.lng]));
  t.line.setStyle({ color });
}

function clearTrails() {
  for (const t of liveState.trails.values()) t.line.remove();
  liveState.trails.clear();
}

export function liveFitAll() {
  const map = objMap();
  if (!map || !liveState.markers.size) return;
  const b = L.latLngBounds([...liveState.markers.values()].map((m) => m.getLatLng()));
  map.fitBounds(b.pad(0.1));
}

export function livePopupHtml(d) {
  const e = escapeHtml;
  const s = L0.liveStatusInfo(d.monitorStatusCode);
  const speed = Number(d.speed);
  const alt = Number(d.altitude);
  const bat = d.battery;
  const id = L0.liveDeviceUniqueId(d);
  const cls = L0.liveAgeClass(d);
  return (
    '<div class="ovo-live-popup"><b>' +
    e(d.name || 'Unknown') +
    '</b>' +
    '<div>' +
    e(s.emoji) +
    ' ' +
    e(s.label) +
    '</div>' +
    '<div class="ovo-live-popup-row"><span>' +
    (Number.isFinite(speed) && d.speed !== null && d.speed !== '' ? e(Math.round(speed) + ' км/ч') : '—') +
    '</span><span>' +
    (Number.isFinite(alt) && alt !== 0 ? e(Math.round(alt) + ' м') : '—') +
    '</span><span>' +
    (L0.liveHasPos(bat) ? e(Math.round(Number(bat)) + '%') : '—') +
    '</span><span class="ovo-age-' +
    cls +
    '" title="Последняя точка">' +
    e(L0.liveTimeLabel(d)) +
    '</span></div>' +
    (id ? '<button type="button" class="btn-secondary btn-sm" data-live-write="' + e(id) + '">Написать</button>' : '') +
    '<div class="ovo-muted">' +
    e(Number(d.lat).toFixed(5)) +
    ', ' +
    e(Number(d.lon).toFixed(5)) +
    '</div></div>'
  );
}

// ---- the 3-D feed -------------------------------------------------------------------------

export const ovdLive3d = {
  features() {
    if (!liveState.isOpen || !liveState.markers.size) return [];
    const now = Date.now();
    return liveGetFilteredDevices()
      .filter((d) => L0.liveHasPos(d.lat) && L0.liveHasPos(d.lon))
      .map((d) => ({
        type: 'Feature',
        geometry: { type: 'Point', coordinates: [Number(d.lon), Number(d.lat)] },
        properties: {
          id: L0.liveDeviceMarkerId(d, ovdRandomBase36),
          name: d.name || 'Unknown',
          age: L0.liveAgeClass(d, now),
        },
      }));
  },
  popupHtml(id) {
    const m = liveState.markers.get(String(id));
    return m && m.options.liveDevice ? livePopupHtml(m.options.liveDevice) : '';
  },
};

function feed3d() {
  const v = feature('view3d');
  try {
    if (v && typeof v.isOpen === 'function' && v.isOpen() && typeof v.setLive === 'function')
      v.setLive(ovdLive3d.features());
  } catch (e) {
    console.warn('3-D Live feed:', e);
  }
}

// ---- the side panel -----------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function ensureSidebar() {
  let el = $('live-sidebar');
  if (el) return el;
  el = document.createElement('div');
  el.id = 'live-sidebar';
  el.className = 'ovo-live-sidebar';
  el.hidden = true;
  const btn = (act, title, iconName, extra) =>
    '<button type="button" class="modal-tool" data-live="' +
    act +
    '" title="' +
    title +
    '" aria-label="' +
    title +
    '">' +
    ovIcon(iconName) +
    (extra || '') +
    '</button>';
  el.innerHTML =
    '<div class="ovo-live-header"><span class="ovo-dot off" id="live-indicator"></span><span id="live-title">Участники</span>' +
    '<span class="ovo-live-tools">' +
    btn('messages', 'Сообщения', 'chat', '<span class="ovo-badge" id="live-msg-badge" hidden>0</span>') +
    btn('groups', 'Группы', 'group') +
    btn('trails', 'Хвост моих устройств', 'track') +
    btn('fit', 'Показать всех', 'map') +
    btn('collapse', 'Свернуть', 'chevron-down') +
    btn('close', 'Закрыть', 'close') +
    '</span></div>' +
    '<div class="ovo-live-body"><select id="live-status-select" aria-label="Мой статус"></select>' +
    '<select id="live-group-select" aria-label="Группа"></select><div id="live-device-list" class="ovo-live-list"></div></div>';
  document.body.appendChild(el);
  // The shell's window drag: kept inside the page, never started on a button.
  el.querySelector('.ovo-live-header').addEventListener('mousedown', (ev) => startDrag(ev, 'live-sidebar'));
  el.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-live]');
    if (b) return sidebarAction(b.dataset.live);
    const w = ev.target.closest('[data-live-msg]');
    if (w) return Msg.liveOpenDeviceThread(w.dataset.liveMsg, deviceName(w.dataset.liveMsg));
    const row = ev.target.closest('[data-live-row]');
    if (row) centreOn(row.dataset.liveRow);
  });
  $('live-status-select').innerHTML = L0.LIVE_STATUS_OPTIONS.map(
    (o) => '<option value="' + o.code + '">' + escapeHtml(o.emoji + ' ' + o.label) + '</option>'
  ).join('');
  $('live-status-select').addEventListener('change', (ev) => {
    liveState.myStatusCode = L0.liveStatusInfo(ev.target.value).code;
    ovdStorageSet(K.status, liveState.myStatusCode);
    livePushStatus(false);
  });
  $('live-group-select').addEventListener('change', (ev) => liveHandleGroupChange(ev.target.value));
  return el;
}

function sidebarAction(act) {
  const el = $('live-sidebar');
  if (act === 'close') return toggleLive();
  if (act === 'collapse') return el.classList.toggle('collapsed');
  if (act === 'fit') return liveFitAll();
  if (act === 'trails') return toggleLiveMyTrails();
  if (act === 'groups') return Groups.open();
  if (act === 'messages') return Msg.openLiveMessagesModal();
  return undefined;
}

function centreOn(key) {
  const m = liveState.markers.get(key);
  const map = objMap();
  if (!m || !map) return;
  map.setView(m.getLatLng(), Math.max(map.getZoom(), 14), { animate: true });
}

function setIndicator(kind) {
  const dot = $('live-indicator');
  if (dot) dot.className = 'ovo-dot ' + (kind === 'good' ? 'ok' : kind === 'bad' ? 'bad' : 'off');
  const b = $('btn-live');
  if (b) {
    b.classList.toggle('status-good', kind === 'good');
    b.classList.toggle('status-bad', kind === 'bad');
  }
}

export function renderGroupSelect() {
  const sel = $('live-group-select');
  if (!sel) return;
  liveState.activeGroupId = L0.resolveActiveGroup(liveState.activeGroupId, liveState.favoritesDoc);
  const opts = [
    ['all', 'Все участники'],
    ['self', 'Мои устройства'],
  ].concat(liveState.favoritesDoc.groups.map((g) => [g.id, g.name + ' (' + g.members.length + ')']));
  sel.innerHTML = opts.map(([v, t]) => '<option value="' + escapeHtml(v) + '">' + escapeHtml(t) + '</option>').join('');
  sel.value = liveState.activeGroupId;
}

export function renderSidebar() {
  if (!$('live-sidebar')) return;
  const now = Date.now();
  const filtered = liveGetFilteredDevices();
  const online = filtered.filter((d) => L0.liveIsOnline(d, now)).length;
  $('live-title').textContent =
    (liveState.activeGroupId === L0.LIVE_GROUP_SELF_ID ? 'Мои устройства' : 'Участники') +
    ' (' +
    online +
    '/' +
    filtered.length +
    ')';
  $('live-status-select').value = liveState.myStatusCode;
  const rows = L0.sortForList(
    filtered.filter((d) => L0.liveHasPos(d.lat) && L0.liveHasPos(d.lon)),
    now
  ).map((d) => {
    const on = L0.liveIsOnline(d, now);
    const s = L0.liveStatusInfo(d.monitorStatusCode);
    const id = L0.liveDeviceUniqueId(d);
    const parts = [s.emoji + ' ' + s.label];
    const t = L0.liveTimeLabel(d, new Date(now));
    if (t !== '—') parts.push(t);
    if (L0.liveHasPos(d.battery)) parts.push('🔋' + Math.round(Number(d.battery)) + '%');
    const speed = Number(d.speed);
    return (
      '<div class="ovo-live-row' +
      (on ? '' : ' off') +
      '" data-live-row="' +
      escapeHtml(L0.liveDeviceMarkerId(d, ovdRandomBase36)) +
      '">' +
      '<span class="ovo-dot ' +
      (on ? 'ok' : 'off') +
      '"></span><div class="ovo-live-row-main"><div class="ovo-live-row-name">' +
      escapeHtml(d.name || 'Unknown') +
      '</div><div class="ovo-muted">' +
      escapeHtml(parts.join(' · ')) +
      '</div></div>' +
      (d.speed !== undefined && d.speed !== null && Number.isFinite(speed)
        ? '<span class="ovo-muted">' + Math.round(speed) + ' км/ч</span>'
        : '') +
      (id
        ? '<button type="button" class="modal-tool" data-live-msg="' +
          escapeHtml(id) +
          '" title="Сообщение">' +
          ovIcon('chat') +
          '</button>'
        : '') +
      '</div>'
    );
  });
  $('live-device-list').innerHTML = rows.join('');
}

export function liveHandleGroupChange(id) {
  liveState.activeGroupId = L0.resolveActiveGroup(String(id), liveState.favoritesDoc);
  ovdStorageSet(K.activeGroup, liveState.activeGroupId);
  liveProcessDevices(liveState.devices);
  Msg.redraw();
}

// ---- opening, closing and polling ---------------------------------------------------------

export async function toggleLive() {
  if (liveState.isOpen) return closeLive();
  await loadSyncConfig();
  if (!requireAccount()) return false;
  const el = ensureSidebar();
  el.hidden = false;
  el.classList.remove('collapsed');
  Object.assign(el.style, { top: '60px', right: '16px', left: 'auto', width: '260px' });
  liveState.isOpen = true;
  renderGroupSelect();
  renderSidebar();
  Msg.redraw();
  startPolling();
  return true;
}

function startPolling() {
  if (liveState.isPolling) return;
  liveState.isPolling = true;
  liveState.consecutiveErrors = 0;
  liveState.generation++;
  liveFetchFavorites(true);
  liveFetchMyDevices(true);
  Msg.liveFetchMessages(true);
  Msg.liveFetchShareInbox(true);
  livePushStatus(true);
  liveFetch();
  liveState.timer = setInterval(liveFetch, L0.LIVE_POLL_MS);
  liveState.messagesTimer = setInterval(() => Msg.liveFetchMessages(true), L0.LIVE_MESSAGES_POLL_MS);
  liveState.sharesTimer = setInterval(() => Msg.liveFetchShareInbox(true), L0.LIVE_SHARES_POLL_MS);
}

function closeLive() {
  for (const k of ['timer', 'messagesTimer', 'sharesTimer']) {
    clearInterval(liveState[k]);
    liveState[k] = null;
  }
  liveState.isOpen = false;
  liveState.isPolling = false;
  liveState.generation++;
  for (const m of liveState.markers.values()) m.remove();
  liveState.markers.clear();
  clearTrails();
  liveState.fitted = false;
  setIndicator('off');
  const el = $('live-sidebar');
  if (el) el.hidden = true;
  return false;
}

// ---- own devices, trails and status --------------------------------------------------------

export async function liveFetchMyDevices(silent) {
  if (!linked()) return;
  return once('myDevices', async () => {
    try {
      const { reply } = await liveRequest('GET', '/api/live2/my-devices');
      if (!reply || !reply.ok || !Array.isArray(reply.devices)) throw new Error('bad reply');
      liveState.myDevices = reply.devices.filter((d) => d && typeof d === 'object');
      liveState.myDeviceIds = new Set(
        liveState.myDevices
          .map((d) =>
            String(d.deviceId || d.uniqueId || '')
              .trim()
              .toUpperCase()
          )
          .filter(Boolean)
      );
      liveProcessDevices(liveState.devices);
    } catch (e) {
      if (!silent) showToast('Не удалось получить список своих устройств');
    }
  });
}

export function toggleLiveMyTrails() {
  liveState.myTrailsEnabled = !liveState.myTrailsEnabled;
  ovdStorageSet(K.trails, liveState.myTrailsEnabled ? '1' : '0');
  if (!liveState.myTrailsEnabled) clearTrails();
  else liveProcessDevices(liveState.devices);
  showToast(liveState.myTrailsEnabled ? 'Хвост моих устройств включён' : 'Хвост моих устройств выключен');
}

export async function livePushStatus(silent) {
  if (!linked()) return false;
  const s = L0.liveStatusInfo(liveState.myStatusCode);
  try {
    const r = await liveRequest('PUT', '/api/live2/status', {
      senderDeviceId: deviceId(),
      statusCode: s.code,
      emoji: s.emoji,
      label: s.label,
      timestamp: new Date().toISOString(),
    });
    if (r.ok && r.reply && r.reply.ok) return true;
  } catch (e) {
    console.warn('Live status not sent:', e);
  }
  if (!silent) showToast('Не удалось обновить monitoring-статус');
  return false;
}

// ---- groups ------------------------------------------------------------------------------

export async function liveFetchFavorites(silent) {
  if (!linked()) return false;
  return once('favorites', async () => {
    let r;
    try {
      r = await liveRequest('GET', '/api/live2/favorites');
    } catch (e) {
      if (!silent) showToast('Нет связи с группами мониторинга');
      return false;
    }
    if (!r.ok || !r.reply || !r.reply.ok) {
      if (!silent) showToast('Не удалось загрузить группы мониторинга');
      return false;
    }
    setFavorites(r.reply.favorites);
    liveState.favoritesLimits = r.reply.limits || null;
    return true;
  });
}

function setFavorites(doc) {
  liveState.favoritesDoc = L0.normalizeFavorites(doc);
  liveState.activeGroupId = L0.resolveActiveGroup(liveState.activeGroupId, liveState.favoritesDoc);
  ovdStorageSet(K.favorites, JSON.stringify(liveState.favoritesDoc));
  renderGroupSelect();
  Msg.redraw();
  Groups.render();
}

export async function liveSaveFavoritesDocument(doc, silent) {
  let r;
  try {
    r = await liveRequest('PUT', '/api/live2/favorites', doc);
  } catch (e) {
    if (!silent) showToast('Ошибка сохранения групп');
    return false;
  }
  if (r.status === 409) {
    await liveFetchFavorites(true);
    if (!silent) showToast('Группы изменились на сервере. Повторите действие.');
    return false;
  }
  if (!r.ok || !r.reply || !r.reply.ok) {
    if (!silent) showToast('Не удалось сохранить группы');
    return false;
  }
  const saved = Object.assign({}, doc, {
    version: Number.isFinite(Number(r.reply.version)) ? Number(r.reply.version) : (Number(doc.version) || 0) + 1,
    updatedAt: r.reply.updatedAt || new Date().toISOString(),
  });
  setFavorites(saved);
  liveProcessDevices(liveState.devices);
  return true;
}

// ---- what other parts of the page call ------------------------------------------------------

export function install(target = globalThis) {
  Object.assign(target, {
    liveState,
    toggleLive,
    liveGetFilteredDevices,
    liveIsMyDeviceId,
    applyLiveMarkerSize,
    ovdLive3d,
    livePopupHtml,
    liveDeviceUniqueId: L0.liveDeviceUniqueId,
    liveLastUpdateMs: L0.liveLastUpdateMs,
    liveAgeClass: L0.liveAgeClass,
    liveIsOnline: L0.liveIsOnline,
    LIVE_OFFLINE_TIMEOUT: L0.LIVE_OFFLINE_TIMEOUT,
    toggleLiveMyTrails,
    liveFetchFavorites,
    liveFetchMyDevices,
    livePushStatus,
    liveHandleGroupChange,
  });
  if (typeof target.liveHasPos !== 'function') target.liveHasPos = L0.liveHasPos;
  // The popup's "Написать" button lives in a Leaflet popup outside the panel.
  document.addEventListener('click', (ev) => {
    const w = ev.target.closest && ev.target.closest('[data-live-write]');
    if (w) Msg.liveOpenDeviceThread(w.dataset.liveWrite, deviceName(w.dataset.liveWrite));
  });
}
