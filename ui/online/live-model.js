// The rules of Live as plain functions: statuses, device ids, ages and
// colours, marker geometry, the filter by group, the groups document, the
// normalised messages with their merge and cap, conversations, share names
// and sizes. No DOM, no network: live.js and live-messages.js call these.

export const LIVE_POLL_MS = 4000;
export const LIVE_DEVICE_TIMEOUT_MS = 5000;
export const LIVE_OFFLINE_TIMEOUT = 300000;
export const LIVE_RECENT_MS = 3600000;
export const LIVE_GROUP_ALL_ID = 'all';
export const LIVE_GROUP_SELF_ID = 'self';
export const LIVE_MESSAGES_POLL_MS = 5000;
export const LIVE_SHARES_POLL_MS = 60000;
export const LIVE_MESSAGES_KEEP = 250;
export const TRAIL_MIN_STEP_M = 8;
export const TRAIL_MAX_POINTS = 600;
export const DEFAULT_GROUP_COLOR = '#FF6B00';
export const GROUP_PALETTE = ['#FF6B00', '#4CAF50', '#F44336', '#2196F3', '#9C27B0', '#FFEB3B', '#FFFFFF'];
// A shared package larger than this is refused before it reaches the GPX reader.
export const SHARE_MAX_BYTES = 16 * 1024 * 1024;

export const LIVE_STATUS_OPTIONS = [
  { code: 'none', emoji: '🙂', label: 'Без статуса', glyph: '✴', color: '#888888' },
  { code: 'looking_company', emoji: '🤝', label: 'Ищу компанию', glyph: '🤝', color: '#42A5F5' },
  { code: 'take_with_me', emoji: '🚙', label: 'Возьму в компанию', glyph: '🚙', color: '#66BB6A' },
  { code: 'tourism', emoji: '🏕️', label: 'Туризм', glyph: '🏕', color: '#FFB300' },
  { code: 'race', emoji: '🏁', label: 'Гонка', glyph: '🏁', color: '#AB47BC' },
  { code: 'sos', emoji: '🆘', label: 'SOS', glyph: 'SOS', color: '#E53935' },
];

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (v === null || v === undefined ? '' : String(v));

export function liveStatusInfo(code) {
  const c = text(code).trim().toLowerCase();
  return LIVE_STATUS_OPTIONS.find((o) => o.code === c) || LIVE_STATUS_OPTIONS[0];
}

export function liveHasPos(value) {
  if (value === null || value === undefined || value === '') return false;
  const n = Number(value);
  return Number.isFinite(n);
}

export function liveDeviceUniqueId(device) {
  if (!isObj(device)) return '';
  const id = text(device.uniqueId || device.deviceId)
    .trim()
    .toUpperCase();
  return id;
}

export function liveDeviceMarkerId(device, random) {
  const id = liveDeviceUniqueId(device);
  if (id) return id;
  const other = text(device && (device.deviceId || device.name)).trim();
  return other || 'live_' + (random ? random(6) : Math.random().toString(36).slice(2, 8));
}

export function liveLastUpdateMs(device) {
  const v = device && device.lastUpdate;
  if (v === null || v === undefined || v === '') return null;
  const t = Date.parse(v);
  return Number.isFinite(t) && t > 0 ? t : null;
}

export function liveAgeClass(device, now = Date.now()) {
  const t = liveLastUpdateMs(device);
  if (t === null) return 'none';
  const age = now - t;
  if (age <= LIVE_OFFLINE_TIMEOUT) return 'online';
  if (age <= LIVE_RECENT_MS) return 'recent';
  return 'old';
}

export const liveIsOnline = (device, now = Date.now()) => liveAgeClass(device, now) === 'online';

export function freshnessColor(device, now = Date.now()) {
  if (device && device.status === 'online') return '#22C55E';
  const t = liveLastUpdateMs(device);
  if (t === null) return '#888888';
  const min = (now - t) / 60000;
  if (min <= 5) return '#FFD600';
  if (min <= 30) return '#FF9800';
  return '#888888';
}

export function markerFill(device, now = Date.now()) {
  const s = liveStatusInfo(device && device.monitorStatusCode);
  if (s.code !== 'none' && s.code !== 'sos') return s.color;
  return freshnessColor(device, now);
}

const clampSize = (v) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(10, Math.max(1, n)) : 3;
};

export function markerGeometry(markerSize, labelSize) {
  const s = clampSize(markerSize);
  const l = clampSize(labelSize);
  const d = 3 * s + 8;
  const glyph = Math.round(0.44 * d);
  return {
    d,
    glyph,
    sos: Math.max(8, Math.round(0.68 * glyph)),
    name: Math.round(1.2 * l + 7),
    speed: Math.max(l - 2, 8),
    width: Math.max(d + 8, 100),
    height: d + l + 20,
    anchorX: Math.max(d + 8, 100) / 2,
    anchorY: d / 2 + 4,
  };
}

export function markerName(name) {
  const n = text(name).trim() || 'Unknown';
  return n.length > 14 ? n.slice(0, 13) + '…' : n;
}

// The glyph drawn in the diamond: the emoji when the glyph is long.
export function markerGlyph(code) {
  const s = liveStatusInfo(code);
  return [...s.glyph].length > 3 ? s.emoji : s.glyph;
}

export function liveTimeLabel(device, now = new Date()) {
  const t = liveLastUpdateMs(device);
  if (t === null) return '—';
  const d = new Date(t);
  const two = (n) => String(n).padStart(2, '0');
  const hm = two(d.getHours()) + ':' + two(d.getMinutes());
  const today =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? hm : two(d.getDate()) + '.' + two(d.getMonth() + 1) + ' ' + hm;
}

// The devices of the active group. myIds: Set of upper-case own ids.
export function filterDevices(devices, groupId, doc, myIds) {
  const list = Array.isArray(devices) ? devices.filter(isObj) : [];
  if (groupId === LIVE_GROUP_SELF_ID) return list.filter((d) => myIds && myIds.has(liveDeviceUniqueId(d)));
  const group =
    groupId !== LIVE_GROUP_ALL_ID && doc && Array.isArray(doc.groups)
      ? doc.groups.find((x) => x && x.id === groupId)
      : null;
  if (!group) return list;
  const members = new Set((group.members || []).map((m) => text(m).trim().toUpperCase()));
  return list.filter((d) => members.has(liveDeviceUniqueId(d)));
}

export function sortForList(devices, now = Date.now()) {
  return devices.slice().sort((a, b) => {
    const oa = liveIsOnline(a, now) ? 0 : 1;
    const ob = liveIsOnline(b, now) ? 0 : 1;
    if (oa !== ob) return oa - ob;
    return text(a.name).localeCompare(text(b.name), 'ru');
  });
}

// ---- groups -----------------------------------------------------------------------

export function emptyFavorites() {
  return {
    schemaVersion: 1,
    version: 0,
    activeGroupId: LIVE_GROUP_ALL_ID,
    updatedAt: null,
    updatedByDeviceId: null,
    groups: [],
  };
}

export function validGroupColor(value) {
  const c = text(value).trim().toUpperCase();
  return /^#[0-9A-F]{6}$/.test(c) ? c : null;
}

export function normalizeFavorites(doc) {
  if (!isObj(doc)) return emptyFavorites();
  const out = Object.assign(emptyFavorites(), doc);
  out.groups = (Array.isArray(doc.groups) ? doc.groups : [])
    .filter((g) => isObj(g) && g.id)
    .map((g) => ({
      id: text(g.id),
      name: text(g.name),
      color: validGroupColor(g.color) || DEFAULT_GROUP_COLOR,
      members: [
        ...new Set(
          (Array.isArray(g.members) ? g.members : []).map((m) => text(m).trim().toUpperCase()).filter(Boolean)
        ),
      ],
      updatedAt: g.updatedAt || null,
    }));
  out.version = Number.isFinite(Number(doc.version)) ? Number(doc.version) : 0;
  return out;
}

export function resolveActiveGroup(active, doc) {
  if (active === LIVE_GROUP_ALL_ID || active === LIVE_GROUP_SELF_ID) return active;
  const groups = doc && Array.isArray(doc.groups) ? doc.groups : [];
  if (groups.some((g) => g.id === active)) return active;
  if (doc && groups.some((g) => g.id === doc.activeGroupId)) return doc.activeGroupId;
  return LIVE_GROUP_ALL_ID;
}

export function liveSlugifyGroupId(name, random) {
  let s = text(name)
    .trim()
    .toLowerCase()
    .replace(/ё/g, 'e')
    .replace(/[^a-z0-9а-я_-]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 24);
  if (!s) s = 'group';
  return s + '-' + (random ? random(4) : Math.random().toString(36).slice(2, 6));
}

// ---- messages -------------------------------------------------------------------------

const firstText = (...vals) => {
  for (const v of vals) if (v !== null && v !== undefined && text(v).trim() !== '') return text(v).trim();
  return '';
};

export function liveNormalizeMessage(raw, now = Date.now(), random) {
  if (!isObj(raw)) return null;
  const scopeWord = firstText(raw.scope, raw.type).toLowerCase();
  const scope = scopeWord === 'group' ? 'group' : 'direct';
  const incoming = typeof raw.incoming === 'boolean' ? raw.incoming : raw.direction !== 'outgoing';
  const senderUniqueId = firstText(raw.senderUniqueId, raw.fromUniqueId).toUpperCase() || null;
  const senderName = firstText(raw.senderName, raw.fromName) || 'Участник';
  let targetId;
  let targetName;
  if (scope === 'group') {
    targetId = (firstText(raw.groupId, raw.targetId) || 'group').toLowerCase();
    targetName = firstText(raw.groupName, raw.targetName) || 'Группа';
  } else if (incoming) {
    targetId = (
      senderUniqueId ||
      firstText(raw.targetUniqueId, raw.peerUniqueId, raw.targetId) ||
      'direct'
    ).toUpperCase();
    targetName = senderName;
  } else {
    targetId = (
      firstText(raw.targetUniqueId, raw.peerUniqueId, raw.targetId) ||
      senderUniqueId ||
      'direct'
    ).toUpperCase();
    targetName = firstText(raw.targetName, raw.peerName, raw.senderName, raw.fromName) || 'Участник';
  }
  const attachment = isObj(raw.attachment) ? Object.assign({}, raw.attachment) : null;
  const body = firstText(raw.text) || (attachment ? firstText(attachment.previewText, attachment.name) : '');
  if (!body && !attachment) return null;
  let sentAt = Number(raw.sentAt);
  if (!(Number.isFinite(sentAt) && sentAt > 0)) {
    const t = Date.parse(raw.timestamp || raw.createdAt || '');
    sentAt = Number.isFinite(t) ? t : now;
  }
  const rnd =
    random ||
    ((n) =>
      Math.random()
        .toString(36)
        .slice(2, 2 + n));
  return {
    messageId: firstText(raw.messageId, raw.id, raw.clientMessageId) || 'msg_' + now + '_' + rnd(6),
    clientMessageId: raw.clientMessageId ?? null,
    scope,
    incoming,
    senderUniqueId,
    senderName,
    targetId,
    targetName,
    attachment,
    text: body,
    sentAt,
    senderStatusCode: raw.senderStatusCode ?? raw.statusCode ?? null,
    kind: raw.kind || (attachment ? 'attachment' : 'text'),
    read: raw.read === true,
    delivery: raw.delivery || 'sent',
  };
}

export const messageKey = (m) => (m && (m.messageId || m.clientMessageId)) || null;
export const threadKey = (m) => (m.scope === 'group' ? 'group:' : 'direct:') + m.targetId;

// Merges raw items into the kept list: known keys are updated in place, new
// ones added; sorted by time and cut to the newest `keep`. Answers the list
// and the new incoming messages.
export function liveMergeMessages(kept, items, now = Date.now(), keep = LIVE_MESSAGES_KEEP) {
  const byKey = new Map();
  const out = [];
  for (const m of Array.isArray(kept) ? kept : []) {
    if (!isObj(m)) continue;
    const k = messageKey(m);
    if (k && byKey.has(k)) continue;
    const copy = Object.assign({}, m);
    if (k) byKey.set(k, copy);
    out.push(copy);
  }
  const fresh = [];
  for (const raw of Array.isArray(items) ? items : []) {
    const m = liveNormalizeMessage(raw, now);
    if (!m) continue;
    const k = messageKey(m);
    const old = (k && byKey.get(k)) || (m.clientMessageId && byKey.get(m.clientMessageId)) || null;
    if (old) {
      const wasRead = old.read;
      Object.assign(old, m);
      if (wasRead) old.read = true;
      if (k) byKey.set(k, old);
      continue;
    }
    byKey.set(k, m);
    out.push(m);
    if (m.incoming) fresh.push(m);
  }
  out.sort((a, b) => a.sentAt - b.sentAt);
  const trimmed = out.slice(-keep);
  const alive = new Set(trimmed);
  return { messages: trimmed, fresh: fresh.filter((m) => alive.has(m)) };
}

export function nextCursor(reply, items, oldCursor) {
  const c = Number(reply && reply.cursor);
  if (Number.isFinite(c) && c > 0) return c;
  let best = Number(oldCursor) || 0;
  for (const it of Array.isArray(items) ? items : []) {
    if (!isObj(it)) continue;
    let t = Number(it.sentAt);
    if (!(Number.isFinite(t) && t > 0)) t = Date.parse(it.timestamp || it.createdAt || '');
    if (Number.isFinite(t) && t > best) best = t;
  }
  return best;
}

export function messagesOfThread(messages, key) {
  if (key === 'group:' + LIVE_GROUP_ALL_ID) return messages.filter((m) => m.scope === 'group');
  return messages.filter((m) => threadKey(m) === key);
}

export const unreadCount = (messages) => messages.filter((m) => m.incoming && !m.read).length;

// The conversation choice. names(id) gives a device name known from the polls.
export function liveGetThreadOptions(messages, doc, selectedDirect, names) {
  const opts = [];
  const label = (base, list) => {
    const unread = unreadCount(list);
    const att = list.filter((m) => m.attachment).length;
    let s = base;
    if (unread) s += ' • ' + unread + ' new';
    if (att) s += ' • 📦 ' + att;
    return s;
  };
  opts.push({
    key: 'group:' + LIVE_GROUP_ALL_ID,
    label: label('📣 Все групповые', messagesOfThread(messages, 'group:all')),
  });
  for (const g of (doc && doc.groups) || []) {
    const key = 'group:' + text(g.id).toLowerCase();
    opts.push({ key, label: label('👥 ' + g.name, messagesOfThread(messages, key)), groupId: g.id, name: g.name });
  }
  const seen = new Set();
  for (const m of messages) {
    if (m.scope !== 'direct' || seen.has(m.targetId)) continue;
    seen.add(m.targetId);
    const key = 'direct:' + m.targetId;
    const name = (names && names(m.targetId)) || m.targetName || m.senderName || m.targetId;
    opts.push({ key, label: label('💬 ' + name, messagesOfThread(messages, key)), directId: m.targetId, name });
  }
  if (selectedDirect && selectedDirect.id && !seen.has(selectedDirect.id)) {
    opts.push({
      key: 'direct:' + selectedDirect.id,
      label: '💬 ' + selectedDirect.name,
      directId: selectedDirect.id,
      name: selectedDirect.name,
    });
  }
  return opts;
}

export function liveAttachmentTypeLabel(type) {
  const t = text(type).trim();
  if (!t) return 'Вложение';
  if (['gpx', 'route', 'track', 'waypoints'].includes(t.toLowerCase())) return 'GPX-пакет';
  return t.toUpperCase();
}

export function liveFormatBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v <= 0) return '0 КБ';
  if (v < 1024) return Math.round(v) + ' Б';
  if (v < 1048576) {
    const k = v / 1024;
    return (k < 10 ? k.toFixed(1) : String(Math.round(k))) + ' КБ';
  }
  return (v / 1048576).toFixed(1) + ' МБ';
}

// A name ends in an extension when it has a point followed by non-points.
export function importFileName(name) {
  const n = text(name).trim();
  return /\.[^.]+$/.test(n) ? n : n + '.gpx';
}

export function liveShareSafeName(name, fallback) {
  const s = text(name)
    .trim()
    .replace(/[^A-Za-z0-9_\-а-яА-Я]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return s || fallback;
}

export function clientId(prefix, now = Date.now(), random) {
  return prefix + now.toString(36) + '_' + (random ? random(4) : Math.random().toString(36).slice(2, 6));
}

export function utf8Size(s) {
  return new TextEncoder().encode(text(s)).length;
}

// Share ids go into paths: only what a server id plausibly is.
export function safeShareId(id) {
  const s = text(id).trim();
  return /^[A-Za-z0-9_.:-]{1,128}$/.test(s) ? s : null;
}

// The share path of an api name: only the two share endpoints.
export function sharePath(api) {
  return api === 'self-share' ? '/api/live2/self-share' : '/api/live2/group-share';
}

export function haversineM(a, b) {
  const R = 6371000;
  const r = Math.PI / 180;
  const dLat = (b.lat - a.lat) * r;
  const dLng = (b.lng - a.lng) * r;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * r) * Math.cos(b.lat * r) * Math.sin(dLng / 2) ** 2;
  return 2 * R * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Extends a trail: answers 'recolour' when the point is too close, else
// 'append' after adding it (dropping the oldest beyond the cap).
export function extendTrail(points, p) {
  if (points.length && haversineM(points[points.length - 1], p) < TRAIL_MIN_STEP_M) return 'recolour';
  points.push({ lat: p.lat, lng: p.lng });
  while (points.length > TRAIL_MAX_POINTS) points.shift();
  return 'append';
}
