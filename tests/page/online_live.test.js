'use strict';
// Live rules: statuses, ages and colours, marker sizes, the group filter and
// ids, trails, message normalisation with the merge and its cap,
// conversations, share names, sizes and the share endpoints.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(pathToFileURL(path.join(ROOT, 'ui/online/live-model.js')).href);

const NOW = Date.parse('2026-12-15T12:00:00.000Z');
const ago = (ms) => new Date(NOW - ms).toISOString();

test('ages, online test and marker colours', async () => {
  const L = await load();
  const cases = [
    [{ lastUpdate: ago(300000) }, 'online', '#FFD600'],
    [{ lastUpdate: ago(300001) }, 'recent', '#FF9800'],
    [{ lastUpdate: ago(30 * 60000) }, 'recent', '#FF9800'],
    [{ lastUpdate: ago(30 * 60000 + 1) }, 'recent', '#888888'],
    [{ lastUpdate: ago(3600001) }, 'old', '#888888'],
    [{ lastUpdate: 'never' }, 'none', '#888888'],
    [{}, 'none', '#888888'],
    [{ lastUpdate: ago(3600001), status: 'online' }, 'old', '#22C55E'],
  ];
  for (const [d, age, colour] of cases) {
    assert.equal(L.liveAgeClass(d, NOW), age, JSON.stringify(d));
    assert.equal(L.liveIsOnline(d, NOW), age === 'online');
    assert.equal(L.freshnessColor(d, NOW), colour, JSON.stringify(d));
  }
  assert.equal(L.liveLastUpdateMs({ lastUpdate: '1970-01-01T00:00:00Z' }), null, 'a time that is not positive is none');
  assert.equal(
    L.markerFill({ monitorStatusCode: ' RACE ', lastUpdate: ago(0) }, NOW),
    '#AB47BC',
    'a status colours the marker'
  );
  assert.equal(
    L.markerFill({ monitorStatusCode: 'sos', lastUpdate: ago(0) }, NOW),
    '#FFD600',
    'SOS keeps the freshness colour'
  );
  assert.equal(L.liveStatusInfo('nonsense').code, 'none');
  assert.equal(L.markerGlyph('sos'), 'SOS');
  assert.equal(L.markerGlyph('tourism'), '🏕');
});

test('marker and label sizes', async () => {
  const L = await load();
  for (const [s, l, d, name, width, height] of [
    [1, 1, 11, 8, 100, 32],
    [3, 3, 17, 11, 100, 40],
    [10, 10, 38, 19, 100, 68],
    [99, 0, 38, 8, 100, 59],
  ]) {
    const g = L.markerGeometry(s, l);
    assert.deepEqual([g.d, g.name, g.width, g.height], [d, name, width, height], `${s}/${l}`);
    assert.equal(g.anchorY, d / 2 + 4);
  }
  assert.equal(L.markerGeometry(10, 10).sos, Math.max(8, Math.round(0.68 * Math.round(0.44 * 38))));
  assert.equal(L.markerName('Четырнадцать14'), 'Четырнадцать14');
  assert.equal(L.markerName('Пятнадцать букв'), 'Пятнадцать бу…');
  assert.equal(L.markerName('  '), 'Unknown');
});

test('positions, ids and the group filter', async () => {
  const L = await load();
  for (const [v, want] of [
    [0, true],
    ['0', true],
    [-12.5, true],
    [null, false],
    [undefined, false],
    ['', false],
    ['abc', false],
    [NaN, false],
  ]) {
    assert.equal(L.liveHasPos(v), want, String(v));
  }
  const devices = [
    { uniqueId: ' ab1 ', name: 'A', lat: 0, lon: 0 },
    { deviceId: 'cd2', name: 'C' },
    { name: 'Nameless' },
  ];
  assert.equal(L.liveDeviceUniqueId(devices[0]), 'AB1');
  assert.equal(L.liveDeviceUniqueId(devices[1]), 'CD2');
  assert.equal(L.liveDeviceMarkerId(devices[2]), 'Nameless');
  assert.match(
    L.liveDeviceMarkerId({}, () => 'abcdef'),
    /^live_abcdef$/
  );
  const doc = L.normalizeFavorites({
    version: 3,
    groups: [{ id: 'g1', name: 'Экипаж', color: 'red;x', members: ['cd2', 'CD2', ' zz '] }],
  });
  assert.equal(doc.groups[0].color, '#FF6B00', 'a colour that is not #RRGGBB is replaced on read');
  assert.deepEqual(doc.groups[0].members, ['CD2', 'ZZ']);
  const names = (list) => list.map((d) => d.name);
  assert.deepEqual(names(L.filterDevices(devices, 'all', doc, new Set())), ['A', 'C', 'Nameless']);
  assert.deepEqual(names(L.filterDevices(devices, 'g1', doc, new Set())), ['C']);
  assert.deepEqual(
    names(L.filterDevices(devices, 'gone', doc, new Set())),
    ['A', 'C', 'Nameless'],
    'a missing group shows all'
  );
  assert.deepEqual(names(L.filterDevices(devices, 'self', doc, new Set(['AB1']))), ['A']);
  assert.equal(L.resolveActiveGroup('self', doc), 'self');
  assert.equal(L.resolveActiveGroup('gone', doc), 'all');
  assert.equal(L.resolveActiveGroup('gone', Object.assign({}, doc, { activeGroupId: 'g1' })), 'g1');
  assert.equal(L.validGroupColor(' #ff6b00 '), '#FF6B00');
  for (const bad of ['#FFF', 'red', '#GGGGGG', '#FF6B00;background:url(x)'])
    assert.equal(L.validGroupColor(bad), null, bad);
  assert.equal(
    L.liveSlugifyGroupId('  Ёжики в Тумане!! ', () => 'abcd'),
    'eжики-в-тумане-abcd',
    'ё becomes the Latin e'
  );
  assert.equal(
    L.liveSlugifyGroupId('***', () => 'abcd'),
    'group-abcd'
  );
  assert.equal(
    L.liveSlugifyGroupId('a'.repeat(40), () => 'abcd'),
    'a'.repeat(24) + '-abcd'
  );
});

test('a trail grows only when the device moves 8 m or more, and keeps 600 points', async () => {
  const L = await load();
  const pts = [];
  assert.equal(L.extendTrail(pts, { lat: 55, lng: 37 }), 'append');
  assert.equal(L.extendTrail(pts, { lat: 55.00005, lng: 37 }), 'recolour', 'about 5.6 m: standing still');
  assert.equal(pts.length, 1);
  assert.equal(L.extendTrail(pts, { lat: 55.0001, lng: 37 }), 'append', 'about 11 m');
  for (let i = 0; i < 700; i++) L.extendTrail(pts, { lat: 56 + i * 0.001, lng: 37 });
  assert.equal(pts.length, 600);
  assert.equal(pts[599].lat, 56 + 699 * 0.001);
});

test('message normalisation', async () => {
  const L = await load();
  const n = (raw) => L.liveNormalizeMessage(raw, NOW, () => 'rnd');
  const cases = [
    [
      { id: 'x1', type: ' GROUP ', groupId: 'Crew', text: ' привет ', fromName: ' Петя ', fromUniqueId: 'ab' },
      {
        messageId: 'x1',
        scope: 'group',
        incoming: true,
        targetId: 'crew',
        targetName: 'Группа',
        senderName: 'Петя',
        senderUniqueId: 'AB',
        text: 'привет',
      },
    ],
    [
      {
        clientMessageId: 'c1',
        direction: 'outgoing',
        targetUniqueId: 'zz9',
        peerName: 'Вася',
        text: 'ok',
        timestamp: '2026-12-15T11:00:00Z',
      },
      {
        messageId: 'c1',
        scope: 'direct',
        incoming: false,
        targetId: 'ZZ9',
        targetName: 'Вася',
        senderName: 'Участник',
        sentAt: Date.parse('2026-12-15T11:00:00Z'),
      },
    ],
    [
      { senderUniqueId: 'q1', senderName: 'Q', text: 'in' },
      {
        messageId: 'msg_' + NOW + '_rnd',
        scope: 'direct',
        incoming: true,
        targetId: 'Q1',
        targetName: 'Q',
        sentAt: NOW,
        delivery: 'sent',
        kind: 'text',
      },
    ],
    [
      { id: 'a1', text: '  ', attachment: { previewText: '📄 GPX: Поход', name: 'p.gpx' } },
      { text: '📄 GPX: Поход', kind: 'attachment' },
    ],
    [{ id: 'a2', attachment: { name: 'p.gpx' } }, { text: 'p.gpx' }],
  ];
  for (const [raw, want] of cases) {
    const m = n(raw);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(m[k], v, JSON.stringify(raw) + ' ' + k);
  }
  for (const bad of [null, 'x', { id: 'e', text: '' }, { id: 'e' }]) assert.equal(n(bad), null, JSON.stringify(bad));
});

test('merging messages: updates in place without a preview, sorts, keeps the newest 250', async () => {
  const L = await load();
  const first = L.liveMergeMessages(
    [],
    [
      { id: 'm2', text: 'второе', sentAt: 2000, senderUniqueId: 'A' },
      { id: 'm1', text: 'первое', sentAt: 1000, senderUniqueId: 'A' },
      { id: 'own', text: 'моё', sentAt: 1500, incoming: false, targetUniqueId: 'A' },
    ],
    NOW
  );
  assert.deepEqual(
    first.messages.map((m) => m.messageId),
    ['m1', 'own', 'm2']
  );
  assert.deepEqual(
    first.fresh.map((m) => m.messageId),
    ['m2', 'm1'],
    'only incoming messages are new'
  );
  first.messages[0].read = true;
  const again = L.liveMergeMessages(
    first.messages,
    [{ id: 'm1', text: 'исправлено', sentAt: 1000, senderUniqueId: 'A' }],
    NOW
  );
  assert.equal(again.fresh.length, 0, 'a repeated id shows no preview');
  assert.equal(again.messages.length, 3);
  assert.equal(again.messages[0].text, 'исправлено');
  assert.equal(again.messages[0].read, true, 'a message read stays read');
  const many = Array.from({ length: 260 }, (_, i) => ({
    id: 'n' + i,
    text: 't',
    sentAt: 10000 + i,
    senderUniqueId: 'B',
  }));
  const capped = L.liveMergeMessages(again.messages, many, NOW);
  assert.equal(capped.messages.length, 250);
  assert.equal(capped.messages[0].messageId, 'n10');
  assert.equal(capped.fresh.length, 250, 'messages cut by the cap get no preview');
  assert.equal(L.nextCursor({ cursor: 77 }, many, 5), 77);
  assert.equal(L.nextCursor({}, many, 5), 10259);
  assert.equal(L.nextCursor({}, [{ timestamp: '1970-01-01T00:00:01Z' }], 5), 1000);
  assert.equal(L.unreadCount(capped.messages), 250);
});

test('conversations: all group messages, groups, partners, the chosen target', async () => {
  const L = await load();
  const { messages } = L.liveMergeMessages(
    [],
    [
      { id: 'g1', type: 'group', groupId: 'crew', text: 'x', sentAt: 1 },
      { id: 'g2', type: 'group', groupId: 'other', text: 'y', sentAt: 2, attachment: { name: 'a.gpx' } },
      { id: 'd1', senderUniqueId: 'P1', senderName: 'Петя', text: 'z', sentAt: 3 },
    ],
    NOW
  );
  const opts = L.liveGetThreadOptions(
    messages,
    { groups: [{ id: 'crew', name: 'Экипаж' }] },
    { id: 'NEW', name: 'Новый' },
    (id) => (id === 'P1' ? 'Пётр' : '')
  );
  assert.deepEqual(
    opts.map((o) => o.key),
    ['group:all', 'group:crew', 'direct:P1', 'direct:NEW']
  );
  assert.deepEqual(
    opts.map((o) => o.label),
    ['📣 Все групповые • 2 new • 📦 1', '👥 Экипаж • 1 new', '💬 Пётр • 1 new', '💬 Новый']
  );
  assert.equal(L.messagesOfThread(messages, 'group:all').length, 2);
});

test('share names, file names, sizes, type labels and endpoints', async () => {
  const L = await load();
  assert.equal(L.liveShareSafeName('  Маршрут №3 / Север  ', 'route_1'), 'Маршрут_3_Север');
  assert.equal(L.liveShareSafeName('Ёлка', 'x'), 'лка', 'Ё is outside а–я and becomes a dropped leading _');
  assert.equal(L.liveShareSafeName('№№', 'route_7'), 'route_7');
  for (const [name, want] of [
    ['поход', 'поход.gpx'],
    ['поход.gpx', 'поход.gpx'],
    ['track.PLT', 'track.PLT'],
    ['a.', 'a..gpx'],
    ['v1.2.kml', 'v1.2.kml'],
  ]) {
    assert.equal(L.importFileName(name), want, name);
  }
  for (const [n, want] of [
    [0, '0 КБ'],
    [-5, '0 КБ'],
    [512, '512 Б'],
    [1536, '1.5 КБ'],
    [20480, '20 КБ'],
    [1048576 * 2.5, '2.5 МБ'],
  ]) {
    assert.equal(L.liveFormatBytes(n), want, String(n));
  }
  for (const [t, want] of [
    ['gpx', 'GPX-пакет'],
    ['Route', 'GPX-пакет'],
    ['kml', 'KML'],
    ['', 'Вложение'],
    [null, 'Вложение'],
  ]) {
    assert.equal(L.liveAttachmentTypeLabel(t), want, String(t));
  }
  assert.equal(L.sharePath('self-share'), '/api/live2/self-share');
  for (const other of ['group-share', '../../admin', 'x', undefined])
    assert.equal(L.sharePath(other), '/api/live2/group-share', String(other));
  for (const [id, ok] of [
    ['sh12', true],
    ['a:b.c-d_e', true],
    ['../x', false],
    ['a/b', false],
    ['', false],
    ['x'.repeat(129), false],
  ]) {
    assert.equal(L.safeShareId(id) !== null, ok, id);
  }
  assert.match(
    L.clientId('web_', 36 ** 3, () => 'abcd'),
    /^web_1000_abcd$/
  );
  assert.equal(L.utf8Size('ё'), 2);
});
