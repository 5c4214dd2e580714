'use strict';
// The groups of Live in happy-dom against a stand-in server: access needs a
// bound account, a colour that is not #RRGGBB is refused on saving, a stale
// document (409) is reloaded and the user asked to repeat, a saved group
// takes the server's version; messages are refused without a group.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onlinePage } = require('./lib/online_page');

const page = { toasts: [], server: null, puts: [] };

function server() {
  let doc = {
    schemaVersion: 1,
    version: 4,
    activeGroupId: 'all',
    groups: [{ id: 'crew-ab12', name: 'Экипаж', color: '#4CAF50', members: ['DEV1'] }],
  };
  return {
    set(d) {
      doc = d;
    },
    async fetch(url, init = {}) {
      const u = new URL(url);
      const method = init.method || 'GET';
      const json = (status, body) => ({
        status,
        json: async () => body,
        text: async () => JSON.stringify(body),
        headers: new Map(),
      });
      // The account is bound through the synchronisation window.
      if (u.pathname === '/api/email/register' && method === 'POST')
        return json(200, { ok: true, syncKey: 'k', devices: 1 });
      if (u.pathname === '/api/live2/favorites' && method === 'GET')
        return json(200, { ok: true, favorites: doc, limits: { maxGroups: 5 } });
      if (u.pathname === '/api/live2/favorites' && method === 'PUT') {
        const body = JSON.parse(init.body);
        page.puts.push(body);
        if (body.version !== doc.version) return json(409, { ok: false });
        doc = Object.assign({}, body, { version: doc.version + 1 });
        return json(200, { ok: true, version: doc.version, updatedAt: '2026-12-15T10:00:00Z' });
      }
      return json(404, { ok: false });
    },
  };
}
page.server = server();

const ready = onlinePage({
  toasts: page.toasts,
  parts: { confirmDanger: async () => true },
  fetch: (url, init) => page.server.fetch(url, init),
  processTimers: true,
});
let w;
let document;
let localStorage;
const load = async () => {
  const p = await ready;
  w = p.window;
  ({ document, localStorage } = w);
  return p.import('ui/online/live.js');
};
const $ = (id) => document.getElementById(id);
const type = (id, value) => {
  $(id).value = value;
  $(id).dispatchEvent(new w.Event('input', { bubbles: true }));
};
const click = (css) => document.querySelector(css).dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
const settle = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

test('the groups window needs a bound account', async () => {
  await load();
  const G = await (await ready).import('ui/online/live-groups.js');
  await G.openLiveGroupsModal();
  assert.deepEqual(page.toasts, ['Сначала привяжите email и синхронизацию']);
  assert.ok($('modal-sync').classList.contains('open'), 'the synchronisation window is opened');
});

test('saving groups: colour checked, names escaped, 409 reloaded, version taken from the reply', async () => {
  const L = await load();
  const G = await (await ready).import('ui/online/live-groups.js');
  const S = await (await ready).import('ui/online/sync.js');
  $('sync-email').value = 'a@b.ru';
  assert.equal(await S.registerSyncEmail(), true, 'the account is bound');
  page.toasts.length = 0;
  await G.openLiveGroupsModal();
  assert.ok($('live-group-name'), 'the editor is drawn');
  assert.match($('live-groups-body').textContent, /Экипаж/);
  assert.equal($('live-group-color').value, '#FF6B00');

  type('live-group-name', '<img src=x onerror=alert(1)>');
  type('live-group-color', 'red;background:url(x)');
  click('[data-group="save"]');
  await settle();
  assert.equal(page.puts.length, 0, 'an unsafe colour never reaches the server');
  assert.deepEqual(page.toasts, ['Цвет группы: # и шесть шестнадцатеричных цифр']);

  // Another client saved meanwhile: the server holds version 5.
  page.server.set({ schemaVersion: 1, version: 5, activeGroupId: 'all', groups: [] });
  page.toasts.length = 0;
  type('live-group-color', ' #2196f3 ');
  click('[data-group="save"]');
  await settle();
  assert.equal(page.puts.length, 1);
  assert.deepEqual(page.toasts, ['Группы изменились на сервере. Повторите действие.']);
  assert.equal(L.liveState.favoritesDoc.version, 5, 'the server document was reloaded');
  assert.equal($('live-group-name').value, '<img src=x onerror=alert(1)>', 'the typed name survives the redraw');

  page.toasts.length = 0;
  click('[data-group="save"]');
  await settle();
  assert.deepEqual(page.toasts, ['Группа создана']);
  const saved = page.puts.at(-1);
  assert.equal(saved.version, 5);
  const g = saved.groups.at(-1);
  assert.equal(g.color, '#2196F3');
  assert.match(g.id, /^img-src-x-onerror-alert--[0-9a-z]{4}$/, 'cut to 24 characters after the dashes are trimmed');
  assert.equal(L.liveState.favoritesDoc.version, 6);
  assert.equal(document.querySelectorAll('#live-groups-body img').length, 0, 'a group name enters markup as text');
  assert.match($('live-groups-body').textContent, /<img src=x onerror=alert\(1\)>/);
  assert.equal($('live-group-name').value, '', 'the editor is cleared');
  assert.deepEqual(JSON.parse(localStorage.getItem('ovd-live-favorites-cache')).version, 6);
});

test('messages: empty text and the pseudo group are refused', async () => {
  await load();
  const M = await (await ready).import('ui/online/live-messages.js');
  M.initMessageState();
  const area = document.createElement('textarea');
  area.id = 'live-msg-text';
  document.body.appendChild(area);
  page.toasts.length = 0;
  assert.equal(await M.liveSendMessage(), false);
  area.value = 'привет';
  assert.equal(await M.liveSendMessage(), false);
  assert.deepEqual(page.toasts, ['Введите текст сообщения', 'Выберите конкретную группу для отправки']);
  assert.equal(area.value, 'привет', 'the text stays for another try');
});

test('a stalled device poll turns the link red at the third failed poll of its interval; both share inboxes end at one deadline', async (t) => {
  const L = await load();
  const M = await (await ready).import('ui/online/live-share.js');
  const S = await (await ready).import('ui/online/sync.js');
  await S.loadSyncConfig();
  $('sync-email').value = 'a@b.ru';
  assert.equal(await S.registerSyncEmail(), true);
  // The device poll and both inboxes never answer; the rest answers at once.
  const stalled = new Set(['/api/live2/devices', '/api/live2/group-share/inbox', '/api/live2/self-share/inbox']);
  const asked = [];
  const own = page.server;
  page.server = {
    fetch(url, init) {
      const p = new URL(url).pathname;
      asked.push(p);
      return stalled.has(p) ? new Promise(() => {}) : own.fetch(url, init);
    },
  };
  t.after(() => {
    page.server = own;
  });
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const red = () => $('live-indicator').className === 'ovo-dot bad';
  assert.equal(await L.toggleLive(), true);
  // The clock moves on in steps of 100 ms, each with the page's work done.
  const at = async (ms) => {
    for (let left = ms; left > 0; left -= 100) {
      t.mock.timers.tick(Math.min(100, left));
      await settle();
    }
  };
  // Polls at 0, 4 and 8 s, each given up at 5 s: failures at 5, 9 and 13 s.
  await at(12900);
  assert.equal(red(), false, 'two failed polls only');
  assert.equal(
    asked.filter((p) => p === '/api/live2/devices').length,
    4,
    'the polls of 0, 4, 8 and 12 s ran side by side with the stalled ones'
  );
  await at(100);
  assert.equal(red(), true, 'the third failed poll, 13 s into the stall');
  await L.toggleLive();

  page.toasts.length = 0;
  const inbox = M.liveFetchShareInbox(false);
  await at(10000);
  assert.equal(await inbox, false);
  assert.deepEqual(
    page.toasts,
    ['Не удалось проверить входящие вложения'],
    'both inboxes given up after one deadline of 10 s'
  );
});
