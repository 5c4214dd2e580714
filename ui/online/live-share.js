// Live's shares: packages of the user's objects (waypoint sets, tracks,
// routes, the road route) offered to a device or a group, the share window,
// and the incoming packages with their offer. A share sent shows in the
// messages (live-messages.js), whose thread it is sent to.

import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';
import * as L0 from './live-model.js';
import { routes } from '../objects/routes.js';
import { tracks } from '../objects/tracks.js';
import { trackPointCount } from '../objects/track-store.js';
import { objectValue } from '../objects/object-store.js';
import { getActiveSet, waypointSets, waypoints } from '../objects/waypoints.js';
import { formatOsrmDuration } from '../routing/routing-model.js';
import { feature } from '../shell/features.js';
import * as P from './page.js';
import { escapeHtml, ovdRandomBase36, showToast } from '../shell/services.js';
import { closeModal, openModal } from '../shell/windows.js';
import {
  attachMessages,
  LIVE_KINDS,
  liveState,
  liveRequest,
  once,
  requireAccount,
  linked,
  deviceId,
  liveFetchFavorites,
  liveFetchMyDevices,
} from './live.js';
import { attachShareWindow, fetchShareText, liveMergeMessages, loadAsGpx, selectedTarget } from './live-messages.js';

const $ = (id) => document.getElementById(id);
const e = (v) => escapeHtml(v);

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
  const add = (id, title, name, meta, fn) =>
    out.push({ id, title, build: () => ({ name, type: 'gpx', gpx: fn(), meta }) });
  if (wps.length || trks.length || rtes.length) {
    const parts = [];
    if (wps.length) parts.push(countOf(wps.length, POINTS));
    if (trks.length) parts.push(countOf(trks.length, TRACKS));
    if (rtes.length) parts.push(countOf(rtes.length, ROUTES));
    add('all', 'GPX: карта целиком', 'desktop-map-' + isoMinute(), parts.join(' · ') || 'Все объекты на карте', () =>
      build(wps, trks, rtes)
    );
  }
  if (wps.length) {
    add(
      'waypoints',
      'GPX: точки (' + wps.length + ')',
      L0.liveShareSafeName(active && active.name, 'waypoints'),
      countOf(wps.length, POINTS),
      () => build(wps, [], [])
    );
  }
  if (active) {
    const own = setWaypoints(active).filter((m) => m && m.wpData);
    if (own.length && own.length < wps.length) {
      add(
        'active-set',
        'GPX: активный набор ' + active.name + ' (' + own.length + ')',
        L0.liveShareSafeName(active.name, 'active_set'),
        countOf(own.length, POINTS),
        () => build(own, [], [])
      );
    }
  }
  for (const s of sets) {
    if (!s || (active && s.id === active.id)) continue;
    const own = setWaypoints(s).filter((m) => m && m.wpData);
    if (!own.length) continue;
    add(
      'set:' + s.id,
      'GPX: набор ' + s.name + ' (' + own.length + ')',
      L0.liveShareSafeName(s.name, 'set_' + s.id),
      countOf(own.length, POINTS),
      () => build(own, [], [])
    );
  }
  const selId = objectValue('selectedTrackId');
  const sel = trks.find((t) => t.id === selId);
  if (sel) {
    add(
      'selected-track',
      'GPX: выбранный трек ' + (sel.name || ''),
      L0.liveShareSafeName(sel.name, 'track_' + sel.id),
      countOf(trackPointCount(sel), POINTS),
      () => build([], [sel], [])
    );
  }
  if (trks.length)
    add('tracks', 'GPX: все треки (' + trks.length + ')', 'tracks-' + isoDate(), countOf(trks.length, TRACKS), () =>
      build([], trks, [])
    );
  for (const t of trks) {
    if (sel && t.id === sel.id) continue;
    add(
      'track:' + t.id,
      'GPX: трек ' + (t.name || '') + ' (' + trackPointCount(t) + ')',
      L0.liveShareSafeName(t.name, 'track_' + t.id),
      countOf(trackPointCount(t), POINTS),
      () => build([], [t], [])
    );
  }
  const routing = feature('roadRouting');
  const osrm = routing && routing.state ? routing.state : null;
  // The road routes keep their list and the active id; coords are [lat, lng].
  const current = osrm && Array.isArray(osrm.items) ? osrm.items.find((r) => r && r.id === osrm.activeId) : null;
  const road =
    current && current.visible !== false && Array.isArray(current.coords)
      ? { ...current, coordinates: current.coords.map((c) => [c[1], c[0]]) }
      : osrm && osrm.activeRoute && osrm.visible !== false
        ? osrm.activeRoute
        : null;
  if (road && Array.isArray(road.coordinates) && road.coordinates.length >= 2) {
    const name = road.name || 'Маршрут по дорогам';
    const km = (Number(road.distance) / 1000 || 0).toFixed(1) + ' км';
    const dur = formatOsrmDuration(road.duration);
    const trk = {
      id: 'osrm',
      name,
      color: road.color || '#4a8adf',
      points: road.coordinates.map((c) => ({ lat: c[1], lng: c[0] })),
    };
    add(
      'osrm-active',
      'GPX: дорожный маршрут ' + name,
      L0.liveShareSafeName(name, 'osrm_' + (road.id || 1)),
      [km, dur].filter(Boolean).join(' · '),
      () => build([], [trk], [])
    );
  }
  if (rtes.length)
    add('routes', 'GPX: все маршруты (' + rtes.length + ')', 'routes-' + isoDate(), countOf(rtes.length, ROUTES), () =>
      build([], [], rtes)
    );
  for (const r of rtes) {
    add(
      'route:' + r.id,
      'GPX: маршрут ' + (r.name || '') + ' (' + (r.points || []).length + ')',
      L0.liveShareSafeName(r.name, 'route_' + r.id),
      (r.points || []).length + ' КП',
      () => build([], [], [r])
    );
  }
  return out;
}

// ---- the share window -------------------------------------------------------------------------

let share = { presets: [], targets: [], built: null };

function ensureShareWindow() {
  const overlay = P.ensureWindow('modal-live-share', {
    title: 'Отправка GPX',
    iconName: 'cloud-upload',
    body:
      '<label class="ovo-field-label">Куда <select id="live-share-mode"><option value="self">На моё устройство</option>' +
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
  $('live-share-summary').textContent =
    'GPX-пакет · ' + share.built.meta + ' · ' + L0.liveFormatBytes(L0.utf8Size(share.built.gpx));
}

export async function liveOpenShareModal() {
  if (!requireAccount()) return false;
  await Promise.all([liveFetchFavorites(true), liveFetchMyDevices(true)]);
  share.presets = liveBuildSharePresets();
  const me = String(deviceId()).toUpperCase();
  share.targets = liveState.myDevices.filter((d) => String(d.deviceId || d.uniqueId || '').toUpperCase() !== me);
  const groups = liveState.favoritesDoc.groups;
  if (!share.presets.length) {
    showToast('На карте нет данных для отправки');
    return false;
  }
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
  $('live-share-preset').innerHTML = share.presets
    .map((p) => '<option value="' + e(p.id) + '">' + e(p.title) + '</option>')
    .join('');
  $('live-share-group').innerHTML = groups
    .map((x) => '<option value="' + e(x.id) + '">' + e(x.name + ' (' + x.members.length + ')') + '</option>')
    .join('');
  const activeGroup = groups.find((x) => x.id === liveState.activeGroupId);
  if (groups.length) $('live-share-group').value = (convGroup || activeGroup || groups[0]).id;
  $('live-share-device').innerHTML = share.targets
    .map(
      (d, i) =>
        '<option value="' +
        i +
        '">' +
        e(
          (d.name || d.deviceId || d.uniqueId) +
            ' (' +
            [d.deviceType, d.online ? 'online' : 'offline'].filter(Boolean).join(' · ') +
            ')'
        ) +
        '</option>'
    )
    .join('');
  showModeFields();
  refreshPreset(true);
  openModal('modal-live-share');
  return true;
}

export async function liveSendShare() {
  if (!share.built) {
    showToast('Выберите данные для отправки');
    return false;
  }
  const group = $('live-share-mode').value === 'group';
  const name = $('live-share-name').value.trim() || share.built.name;
  const clientShareId = L0.clientId('share_', Date.now(), ovdRandomBase36);
  let body;
  let target;
  if (group) {
    target = liveState.favoritesDoc.groups.find((x) => x.id === $('live-share-group').value);
    if (!target) {
      showToast('Выберите группу');
      return false;
    }
    body = {
      groupId: target.id,
      type: share.built.type,
      name,
      data: share.built.gpx,
      clientShareId,
      senderDeviceId: deviceId(),
    };
  } else {
    target = share.targets[Number($('live-share-device').value)];
    if (!target) {
      showToast('Выберите устройство');
      return false;
    }
    body = {
      targetDeviceId: target.deviceId || target.uniqueId,
      targetDeviceName: target.name || '',
      type: share.built.type,
      name,
      data: share.built.gpx,
      clientShareId,
      senderDeviceId: deviceId(),
    };
  }
  let r = null;
  try {
    r = await liveRequest(
      'POST',
      group ? '/api/live2/group-share' : '/api/live2/self-share',
      body,
      LIVE_KINDS.shareSend
    );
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
    messageId: 'share_' + (shareId || clientShareId),
    clientMessageId: clientShareId,
    incoming: false,
    senderName: 'Вы',
    senderStatusCode: liveState.myStatusCode,
    text: preview,
    sentAt: Date.now(),
    read: true,
    delivery: 'sent',
    attachment: {
      attachmentId: shareId,
      remoteId: shareId,
      type: share.built.type,
      name,
      sizeBytes: L0.utf8Size(share.built.gpx),
      previewText: preview,
      api: group ? 'group-share' : 'self-share',
    },
  };
  if (group) Object.assign(msg, { scope: 'group', groupId: target.id, groupName: target.name });
  else
    Object.assign(msg, {
      scope: 'direct',
      targetUniqueId: String(target.deviceId || target.uniqueId).toUpperCase(),
      targetName: target.name,
    });
  liveMergeMessages([msg]);
  closeModal('modal-live-share');
  showToast(
    group
      ? 'Отправлено в «' + target.name + '» (' + (r.reply.deliveredCount ?? 0) + ')'
      : 'Отправлено на устройство «' + (target.name || '') + '»'
  );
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
    body:
      '<div id="live-inbox-text" class="ovo-inbox-text"></div><div id="live-inbox-where" class="ovo-muted"></div>' +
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
  $('live-inbox-text').textContent =
    'Поделился GPX-пакетом: «' +
    (s.name || 'Вложение') +
    '»\n' +
    L0.liveAttachmentTypeLabel(s.type) +
    ' · ' +
    Math.round((Number(s.size) || 0) / 1024) +
    ' КБ';
  $('live-inbox-where').textContent = [
    s.groupName ? 'Группа: ' + s.groupName : '',
    s.targetDeviceName ? 'Устройство: ' + s.targetDeviceName : '',
  ]
    .filter(Boolean)
    .join(' · ');
  openModal('modal-live-share-inbox');
}

async function liveAckShare(s) {
  const id = L0.safeShareId(s.shareId);
  if (!id) return;
  const q = s.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : '';
  try {
    await liveRequest('DELETE', L0.sharePath(s.api) + '/' + encodeURIComponent(id) + '/ack' + q);
    // eslint-disable-next-line page/no-silent-catch -- an acknowledgement that does not arrive is sent again with the next inbox
  } catch (err) {}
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
    text = await fetchShareText(
      s.api,
      s.shareId,
      s.api === 'self-share' ? '?deviceId=' + encodeURIComponent(deviceId()) : ''
    );
  } catch (err) {
    showToast('Ошибка загрузки вложения');
    return false;
  }
  const name = (s.name || s.shareId) + (/\.gpx$/i.test(String(s.name || '')) ? '' : '.gpx');
  loadAsGpx(text, name);
  const own = s.api === 'self-share';
  const msg = {
    messageId: 'share_' + s.api + '_' + s.shareId,
    incoming: true,
    read: false,
    senderUniqueId: s.senderUniqueId || null,
    senderName: s.senderName || (own ? 'Моё устройство' : 'Участник'),
    text: '📄 GPX: ' + (s.name || 'Вложение'),
    timestamp: s.timestamp || new Date().toISOString(),
    attachment: {
      attachmentId: s.shareId,
      remoteId: s.shareId,
      type: s.type,
      name: s.name,
      sizeBytes: s.size,
      previewText: '📄 GPX: ' + (s.name || 'Вложение'),
      api: s.api,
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

attachMessages({ liveFetchShareInbox });
attachShareWindow(liveOpenShareModal);

export function install(target = globalThis) {
  Object.assign(target, {
    liveFetchShareInbox,
    liveOpenShareModal,
    liveSendShare,
    liveAcceptIncomingShare,
    liveDeclineIncomingShare,
    liveBuildSharePresets,
  });
}
