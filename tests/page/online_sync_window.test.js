'use strict';
// The synchronisation window in happy-dom with a stand-in host and server:
// the key moves from an older record into the secret store (and stays put
// when the store refuses it; leaves the record when the store took it but
// answered too late), binding texts, a push that would empty the
// server asks first, and a pull that adds nothing changes nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onlinePage } = require('./lib/online_page');

const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};
const until = async (cond, what) => {
  for (let i = 0; i < 400; i++) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail('never: ' + what);
};

const STALL = Symbol('stall');

// One page: globals the module reaches, a secret store, a server answering `routes`.
const page = {
  secrets: new Map(),
  storeFails: false,
  storeLate: false,
  locked: false, // the key's keyring is locked until a read asks to unlock it
  prompt: null, // a promise the store waits for, as for a prompt of its own
  gets: [],
  toasts: [],
  confirms: [],
  confirmAnswer: true,
  applied: 0,
  saved: 0,
  state: { waypoints: [], waypointSets: [], tracks: [], routes: [], gpxFiles: [], counters: {} },
  routes: {},
  requests: [],
};
// The page's values are of its own realm: compared as plain data.
const deq = (actual, expected, message) => assert.deepEqual(structuredClone(actual), expected, message);

// Inside the program: the host answers the secret store's commands.
const ovdHost = {
  invoke: async (cmd, args) => {
    if (cmd === 'secret_store_get') {
      page.gets.push(args);
      if (page.locked && !args.unlock) throw new Error('хранилище паролей заблокировано');
      if (page.prompt) await page.prompt;
      page.locked = false;
      return page.secrets.get(args.name) ?? null;
    }
    if (cmd === 'secret_store_set') {
      if (page.prompt) await page.prompt;
      if (page.storeFails) throw new Error('хранилище паролей недоступно');
      page.secrets.set(args.name, args.secret);
      // A busy store: it takes the secret after the call has given up.
      if (page.storeLate) throw new Error('хранилище паролей недоступно: Timeout was reached');
      return null;
    }
    if (cmd === 'secret_store_delete') return page.secrets.delete(args.name);
    throw new Error('unknown ' + cmd);
  },
};
const parts = {
  confirm: async (m) => {
    page.confirms.push(m);
    return page.confirmAnswer;
  },
  confirmDanger: async () => true,
  collectState: () => JSON.parse(JSON.stringify(page.state)),
  collectPushState: () => ({ state: JSON.parse(JSON.stringify(page.state)), trackPieces: null }),
  applyState: () => {
    page.applied++;
  },
  saveState: () => {
    page.saved++;
  },
};
const fetch = async (url, init = {}) => {
  const u = new URL(url);
  page.requests.push({ path: u.pathname, init });
  const r = page.routes[(init.method || 'GET') + ' ' + u.pathname];
  if (!r) throw new TypeError('Load failed');
  const [status, body] = typeof r === 'function' ? r(init) : r;
  // A body of STALL never comes: the headers arrived, the rest stalls.
  const text =
    body === STALL ? () => new Promise(() => {}) : async () => (typeof body === 'string' ? body : JSON.stringify(body));
  return { status, text, json: async () => JSON.parse(await text()), headers: new Map() };
};
// A page of the program; `storageData` is what its storage holds at its start.
const openPage = (storageData) => onlinePage({ ovdHost, fetch, toasts: page.toasts, parts, storageData });
const first = openPage();
let win;
let document;
let localStorage;
const load = async () => {
  const p = await first;
  win = p.window;
  ({ document, localStorage } = win);
  return p.import('ui/online/sync.js');
};
const storageOf = (w) => {
  const out = {};
  for (let i = 0; i < w.localStorage.length; i++)
    out[w.localStorage.key(i)] = w.localStorage.getItem(w.localStorage.key(i));
  return out;
};

test('an older record: the key moves to the secret store, and stays when the store refuses', async () => {
  const S = await load();
  localStorage.setItem('ovd-sync-config', JSON.stringify({ email: 'old@example.org', apiKey: 'legacy-key' }));
  page.storeFails = true;
  await S.loadSyncConfig();
  deq(S.getSyncConfig(), { email: 'old@example.org', syncKey: 'legacy-key' });
  assert.match(localStorage.getItem('ovd-sync-config'), /legacy-key/, 'not lost while the store refuses it');
  // A later start whose store works moves it.
  page.storeFails = false;
  const later = await openPage(storageOf(win));
  const fresh = await later.import('ui/online/sync.js');
  await fresh.loadSyncConfig();
  assert.equal(page.secrets.get('sync-key'), 'legacy-key');
  deq(JSON.parse(later.window.localStorage.getItem('ovd-sync-config')), { email: 'old@example.org' });
  deq(fresh.syncHeaders(), { 'X-Sync-Email': 'old@example.org', 'X-Sync-Key': 'legacy-key' });
});

test('an older record whose key the store takes but answers too late for: the key still leaves the record', async () => {
  const before = new Map(page.secrets);
  page.secrets.clear();
  page.storeLate = true;
  try {
    const late = await openPage({
      'ovd-sync-config': JSON.stringify({ email: 'late@example.org', apiKey: 'late-key' }),
    });
    const S = await late.import('ui/online/sync.js');
    await S.loadSyncConfig();
    assert.equal(page.secrets.get('sync-key'), 'late-key');
    deq(JSON.parse(late.window.localStorage.getItem('ovd-sync-config')), { email: 'late@example.org' });
    deq(S.getSyncConfig(), { email: 'late@example.org', syncKey: 'late-key' });
  } finally {
    page.storeLate = false;
    page.secrets = before;
  }
});

test('binding: refused e-mail, server error, no answer, success', async () => {
  const S = await load();
  S.openSyncModal();
  const field = document.getElementById('sync-email');
  const status = () => document.getElementById('sync-email-status').textContent;
  for (const bad of ['no-at-sign', 'a@b', 'a b@c.ru']) {
    field.value = bad;
    page.toasts.length = 0;
    assert.equal(await S.registerSyncEmail(), false);
    deq(page.toasts, ['Введите корректный email'], bad);
  }
  field.value = 'user@example.org';
  page.routes['POST /api/email/register'] = [200, { ok: false, error: 'занято' }];
  assert.equal(await S.registerSyncEmail(), false);
  assert.equal(status(), 'Ошибка: занято');
  delete page.routes['POST /api/email/register'];
  assert.equal(await S.registerSyncEmail(), false);
  assert.equal(status(), 'Нет связи с 127.0.0.1');
  page.routes['POST /api/email/register'] = (init) => {
    const b = JSON.parse(init.body);
    assert.equal(b.deviceType, 'desktop');
    assert.equal(init.headers['X-Sync-Key'], undefined, 'the binding carries no key');
    return [200, { ok: true, syncKey: 'new-key', devices: 2 }];
  };
  page.routes['GET /api/sync/pull'] = [200, { waypoints: [{ name: 'w' }], tracks: [], routes: [] }];
  assert.equal(await S.registerSyncEmail(), true);
  assert.equal(status(), '✅ Привязан · 2 устройств');
  assert.equal(page.secrets.get('sync-key'), 'new-key');
  // The counts line follows the binding without reopening the window.
  await flush();
  assert.equal(document.getElementById('sync-server-info').textContent, 'На сервере: 1 точка, 0 треков, 0 маршрутов');
  assert.equal(localStorage.getItem('ovd-sync-email'), 'user@example.org');
  for (let i = 0; i < localStorage.length; i++) {
    assert.ok(
      !String(localStorage.getItem(localStorage.key(i))).includes('new-key'),
      'no page storage value holds the key'
    );
  }
});

test('binding without a secret store says the key is kept only until the program ends', async () => {
  const S = await load();
  S.openSyncModal();
  document.getElementById('sync-email').value = 'user@example.org';
  page.routes['POST /api/email/register'] = [200, { ok: true, syncKey: 'kept-in-memory', devices: 1 }];
  page.storeFails = true;
  page.secrets.clear();
  page.toasts.length = 0;
  try {
    assert.equal(await S.registerSyncEmail(), true);
  } finally {
    page.storeFails = false;
  }
  const { KEY_NOT_KEPT } = await (await first).import('ui/online/sync-model.js');
  const line = document.getElementById('sync-email-status');
  assert.equal(line.textContent, '⚠️ Привязан · 1 устройств. ' + KEY_NOT_KEPT);
  assert.equal(line.style.color, 'var(--warning-text)');
  deq(page.toasts, [KEY_NOT_KEPT]);
  assert.equal(page.secrets.size, 0);
  assert.equal(S.getSyncConfig().syncKey, 'kept-in-memory', 'this run still synchronises');
});

test('binding while the secret store prompts: bound at once, then the wait is said, then the key is kept', async () => {
  const S = await load();
  const M = await (await first).import('ui/online/sync-model.js');
  S.openSyncModal();
  document.getElementById('sync-email').value = 'user@example.org';
  const status = () => document.getElementById('sync-email-status').textContent;
  page.routes['POST /api/email/register'] = [200, { ok: true, syncKey: 'prompted-key', devices: 1 }];
  page.routes['GET /api/sync/pull'] = [200, { waypoints: [], tracks: [], routes: [] }];
  page.secrets.clear();
  let answer;
  page.prompt = new Promise((r) => (answer = r));
  S.STORE_WAIT_NOTICE_MS.value = 50;
  try {
    const binding = S.registerSyncEmail();
    await until(() => status() === '✅ Привязан · 1 устройств · ключ сохраняется…', 'bound at once');
    // The server's counts do not wait for the store.
    await until(
      () => document.getElementById('sync-server-info').textContent === 'На сервере: 0 точек, 0 треков, 0 маршрутов',
      'counts'
    );
    await until(() => status() === '⏳ Привязан · 1 устройств · ' + M.STORE_WAITING, 'the wait is said');
    answer();
    assert.equal(await binding, true);
    assert.equal(status(), '✅ Привязан · 1 устройств');
    assert.equal(page.secrets.get('sync-key'), 'prompted-key');
  } finally {
    page.prompt = null;
    S.STORE_WAIT_NOTICE_MS.value = 3000;
  }
});

test('a locked keyring at start: said as locked, never as unbound, and "Повторить" unlocks it', async () => {
  page.secrets.set('sync-key', 'locked-key');
  page.locked = true;
  page.gets.length = 0;
  const later = await openPage({ 'ovd-sync-config': JSON.stringify({ email: 'user@example.org' }) });
  const S = await later.import('ui/online/sync.js');
  const M = await later.import('ui/online/sync-model.js');
  const doc = later.window.document;
  await S.loadSyncConfig();
  S.openSyncModal();
  await flush();
  assert.equal(doc.getElementById('sync-server-info').textContent, M.KEY_LOCKED);
  assert.equal(doc.getElementById('sync-key-locked').hidden, false);
  page.toasts.length = 0;
  assert.equal(await S.syncPull(), false);
  deq(page.toasts, [M.KEY_LOCKED], 'an action is refused with the locked text');
  page.routes['GET /api/sync/pull'] = [200, { waypoints: [{ name: 'w' }], tracks: [], routes: [] }];
  doc.querySelector('[data-sync="unlock"]').click();
  await until(
    () => doc.getElementById('sync-server-info').textContent === 'На сервере: 1 точка, 0 треков, 0 маршрутов',
    'unlocked'
  );
  deq(
    page.gets.map((a) => !!a.unlock),
    [false, true]
  );
  assert.equal(doc.getElementById('sync-key-locked').hidden, true);
  deq(S.syncHeaders(), { 'X-Sync-Email': 'user@example.org', 'X-Sync-Key': 'locked-key' });
  page.secrets.clear();
});

test('answers that are not JSON are errors, and a stalled body ends at the deadline', { timeout: 20000 }, async () => {
  const S = await load();
  const info = () => document.getElementById('sync-server-info').textContent;
  const statusText = () => document.getElementById('sync-status-text').textContent;
  for (const garbage of ['<html>502 Bad Gateway</html>', '[1, 2]', 'null']) {
    page.routes['GET /api/sync/pull'] = [200, garbage];
    await S.checkSyncServerInfo();
    assert.equal(info(), 'Ответ сервера не читается', garbage);
    page.toasts.length = 0;
    assert.equal(await S.syncPull(), false, garbage);
    assert.equal(statusText(), 'Ошибка: ответ сервера не читается', garbage);
    deq(page.toasts, ['Не удалось получить данные с сервера'], garbage);
  }
  page.routes['POST /api/sync/push'] = [200, '<html>oops</html>'];
  page.routes['GET /api/sync/pull'] = [200, {}];
  page.toasts.length = 0;
  assert.equal(await S.syncPush(), false);
  assert.equal(statusText(), 'Нет связи');
  deq(page.toasts, ['Не удалось отправить данные']);

  const P = await (await first).import('ui/online/page.js');
  page.routes['GET /api/sync/pull'] = [200, STALL];
  let signal = null;
  const wrapped = win.fetch;
  win.fetch = (url, init) => {
    signal = init.signal;
    return wrapped(url, init);
  };
  try {
    const kind = (await (await first).import('ui/online/sync-model.js')).SYNC_KINDS.pull;
    await assert.rejects(P.exchange(kind, 'http://127.0.0.1:9/api/sync/pull', {}, 'json', { deadlineMs: 30 }), {
      name: 'RequestError',
      reason: 'deadline',
      message: 'Сервер синхронизации не ответил за 1 с',
    });
    assert.equal(signal.aborted, true, 'the request itself is aborted');
    // Without a body to read the same stall ends with the headers.
    assert.equal(
      (await P.exchange(kind, 'http://127.0.0.1:9/api/sync/pull', {}, null, { deadlineMs: 30 })).status,
      200
    );
  } finally {
    win.fetch = wrapped;
  }
});

test('a push that would empty kinds the server holds asks first', async () => {
  const S = await load();
  page.state = {
    waypoints: [],
    waypointSets: [],
    tracks: [{ id: 1, name: 't', points: [] }],
    routes: [],
    gpxFiles: [],
    counters: {},
  };
  page.routes['GET /api/sync/pull'] = [
    200,
    { waypoints: [{ name: 'w' }], tracks: [], routes: [{ name: 'r' }], gpxFiles: [] },
  ];
  let pushed = 0;
  page.routes['POST /api/sync/push'] = () => {
    pushed++;
    return [200, { ok: true, pushed: { tracks: { count: 1 } } }];
  };
  page.confirmAnswer = false;
  page.confirms.length = 0;
  assert.equal(await S.syncPush(), false);
  assert.equal(pushed, 0);
  assert.match(page.confirms[0], /точки, маршруты/);
  page.confirmAnswer = true;
  page.toasts.length = 0;
  document.getElementById('sync-cb-waypoints').checked = false;
  document.getElementById('sync-cb-routes').checked = false;
  page.confirms.length = 0;
  assert.equal(await S.syncPush(), true);
  assert.equal(page.confirms.length, 0, 'unticked kinds are not emptied, so nothing is asked');
  deq(page.toasts, ['✓ Сервер принял: треки: 1']);
  for (const id of ['sync-cb-waypoints', 'sync-cb-routes']) document.getElementById(id).checked = true;
});

test('a pull that adds nothing loads and saves nothing but records the exchange', async () => {
  const S = await load();
  page.state = {
    waypoints: [{ id: 'a', name: 'КП1', lat: 1, lng: 1 }],
    waypointSets: [],
    tracks: [],
    routes: [],
    gpxFiles: [],
    counters: {},
  };
  page.routes['GET /api/sync/pull'] = [
    200,
    { data: { waypoints: { items: [{ id: 's', name: ' кп1 ', lat: 2, lng: 2 }] } } },
  ];
  page.applied = 0;
  page.saved = 0;
  page.toasts.length = 0;
  assert.equal(await S.syncPull(), true);
  assert.equal(page.applied + page.saved, 0);
  deq(page.toasts, ['✓ Добавлено: 0 точек, 0 маршрутов, 0 треков. Уже было на устройстве, не тронуто: 1']);
  assert.equal(
    JSON.parse(localStorage.getItem('ovd-sync-last-pull')).text,
    'Добавлено: 0 точек, 0 маршрутов, 0 треков. Уже было на устройстве, не тронуто: 1'
  );
  page.routes['GET /api/sync/pull'] = [401, { error: 'Неверный email или ключ' }];
  page.toasts.length = 0;
  assert.equal(await S.syncPull(), false);
  assert.equal(document.getElementById('sync-status-text').textContent, 'Ошибка: 401');
  deq(page.toasts, ['Не удалось получить данные с сервера']);
  await flush();
});

test('clearing the server: an empty push of every kind, and its failure', async () => {
  (await load()).install();
  const { OVServer } = await (await first).import('ui/ov-server.js');
  let body = null;
  page.routes['POST /api/sync/push'] = (init) => {
    body = JSON.parse(init.body);
    return [200, { ok: true }];
  };
  page.toasts.length = 0;
  assert.equal(await OVServer.clearServerData(), true);
  deq(page.toasts, ['Данные на сервере очищены']);
  assert.equal(body.data.settings, undefined);
  for (const k of ['waypoints', 'tracks', 'routes', 'gpx'])
    deq([body.data[k].items, body.data[k].replace], [[], true], k);
  deq(body.data.gpxFiles, []);
  assert.equal(JSON.parse(localStorage.getItem('ovd-sync-last-push')).text, 'данные на сервере очищены');
  page.routes['POST /api/sync/push'] = [500, { ok: true }];
  page.toasts.length = 0;
  assert.equal(await OVServer.clearServerData(), false);
  deq(page.toasts, ['Не удалось очистить данные на сервере']);
  assert.equal(document.getElementById('sync-status-text').textContent, 'Ошибка очистки');
  // The observer saw the server answer with 500: the dot says it does not answer.
  assert.equal(OVServer.last.status, 500);
  assert.equal(OVServer.dotState(), 'bad');
});

test("the window's counts follow the object lists as they change", async () => {
  const S = await load();
  S.install(win);
  const O = await (await first).import('ui/objects/object-store.js');
  S.openSyncModal();
  await flush();
  const label = () => document.getElementById('sync-label-waypoints').textContent;
  O.batchChanges(() => O.addObjects('waypoints', [{ wpData: {} }, { wpData: {} }]));
  assert.equal(label(), '📍 Точки (2)');
  O.removeObject('waypoints', O.objectList('waypoints')[0]);
  assert.equal(label(), '📍 Точки (1)');
  O.replaceObjects('waypoints', []);
  assert.equal(label(), '📍 Точки (0)');
  const routeLabel = () => document.getElementById('sync-label-routes').textContent;
  O.addObject('routes', { id: 1 });
  assert.equal(routeLabel(), '⚑ Маршруты (1)');
  O.replaceObjects('routes', []);
  assert.equal(routeLabel(), '⚑ Маршруты (0)');
  // A track counts once it is drawn.
  const trackLabel = () => document.getElementById('sync-label-tracks').textContent;
  const drawn = { id: 1, isNew: true };
  O.addObject('tracks', drawn);
  assert.equal(trackLabel(), '〜 Треки (0)');
  drawn.isNew = false;
  O.objectsChanged('tracks', [drawn]);
  assert.equal(trackLabel(), '〜 Треки (1)');
  O.replaceObjects('tracks', []);
  assert.equal(trackLabel(), '〜 Треки (0)');
});
