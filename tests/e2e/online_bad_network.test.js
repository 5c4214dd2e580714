'use strict';
// Online services in the real program against a server that misbehaves, on a
// private session bus without any Secret Service: binding keeps the key for
// this run only and says so; answers that are not JSON are shown as errors;
// a server that sends its headers and then stalls ends every exchange at its
// deadline (Live polls, groups, own devices, messages and shares, push and
// pull) with its failure text, and Live turns green again once it heals.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp, STAND_IN, until } = require('./lib/harness');
const { startKeyring } = require('./lib/keyring');

const EMAIL = `e2e-bad-${Date.now()}@example.org`;
const KEY_NOT_KEPT =
  'Ключ синхронизации не сохранён: хранилище паролей недоступно. Синхронизация работает до закрытия программы, после перезапуска привяжите email снова.';

const SEED_GPX = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="e2e" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.75" lon="37.61"><name>Старт</name></wpt>
  <trk><name>Утренний</name><trkseg><trkpt lat="55.75" lon="37.61"/><trkpt lat="55.76" lon="37.63"/></trkseg></trk>
</gpx>`;

async function control(body) {
  const r = await fetch(STAND_IN + '/__online/set', {
    method: 'POST',
    body: JSON.stringify(Object.assign({ email: EMAIL }, body)),
  });
  assert.equal(r.status, 200);
}
const faults = (switches) => control({ switches: Object.assign({ stall: [], garbage: [] }, switches) });
async function account() {
  return (await fetch(STAND_IN + '/__online/account?email=' + encodeURIComponent(EMAIL))).json();
}

const text = (app, id) =>
  app.script((i) => {
    const e = document.getElementById(i);
    return e ? e.textContent : null;
  }, id);
// Every toast the page shows from now on (one replaces the other on screen).
const recordToasts = (app) =>
  app.script(() => {
    window.__toasts = [];
    const t = document.getElementById('toast');
    new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
const toastSeen = (app, want, ms, what) =>
  until(() => app.script((w) => window.__toasts.includes(w), want), ms, what || 'toast ' + want);
const click = (app, css) => app.script((c) => document.querySelector(c).click(), css);
const dialogOk = async (app) => {
  await until(
    () => app.script(() => document.getElementById('modal-dialog').classList.contains('open')),
    10000,
    'the question'
  );
  await app.driver.findElement({ id: 'modal-dialog-ok' }).click();
};

test('bad network: deadlines, garbage answers and no secret store', { timeout: 400000 }, async () => {
  const bus = await startKeyring({ keyring: false });
  let a = null;
  try {
    a = await startApp({ env: bus.env });
    await until(
      () => a.script(() => typeof window.openSyncModal === 'function' && typeof window.toggleLive === 'function'),
      15000,
      'online module'
    );
    await a.script((gpx) => loadGPXFile(gpx, 'seed.gpx'), SEED_GPX);
    await new Promise((r) => setTimeout(r, 700));
    await a.script(`localStorage.setItem('ovd-onboarding-done', '1');
      const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();`);
    await recordToasts(a);

    // Binding without a secret store: bound for this run, and the user is told.
    await a.script(() => openSyncModal());
    await until(
      async () => (await text(a, 'sync-server-info')) === 'Привяжите email для синхронизации',
      10000,
      'unbound window'
    );
    await a.script((e) => {
      document.getElementById('sync-email').value = e;
    }, EMAIL);
    await click(a, '[data-sync="register"]');
    const bound = await until(
      async () => {
        const s = await text(a, 'sync-email-status');
        return s && s !== 'Регистрация...' && !s.includes('ключ сохраняется') ? s : null;
      },
      40000,
      'the binding ends'
    );
    assert.equal(bound, '⚠️ Привязан · 1 устройств. ' + KEY_NOT_KEPT);
    await toastSeen(a, KEY_NOT_KEPT, 5000);
    assert.equal(await a.script(() => getSyncConfig().syncKey), (await account()).syncKey, 'this run holds the key');
    // The counts line follows the binding without reopening the window.
    await until(
      async () => (await text(a, 'sync-server-info')) === 'На сервере: 0 точек, 0 треков, 0 маршрутов',
      15000,
      'counts after binding'
    );
    await a.screenshot('online-bad-no-keyring');

    // A 200 answer that is not JSON is no empty account.
    await faults({ garbage: ['/api/sync/pull'] });
    await a.script(() => checkSyncServerInfo());
    assert.equal(await text(a, 'sync-server-info'), 'Ответ сервера не читается');
    await click(a, '[data-sync="pull"]');
    await dialogOk(a);
    await toastSeen(a, 'Не удалось получить данные с сервера', 15000);
    assert.equal(await text(a, 'sync-status-text'), 'Ошибка: ответ сервера не читается');

    // Push and pull against a server that stalls after its headers: both end
    // with their texts, and the server panel's buttons come back.
    await faults({ stall: ['/api/sync/push', '/api/sync/pull'] });
    await a.script(() => {
      window.__toasts.length = 0;
    });
    await click(a, '[data-sync="pull"]');
    await dialogOk(a);
    await until(async () => (await text(a, 'sync-status-text')) === 'Получение...', 5000, 'pulling');
    await a.script(() => openServerPanel());
    await click(a, '#modal-server [data-panel="push"]');
    await until(async () => (await text(a, 'sync-status-text')) === 'Отправка...', 10000, 'pushing');
    assert.equal(await a.script(() => document.querySelector('#modal-server [data-panel="pull"]').disabled), true);
    await toastSeen(a, 'Не удалось отправить данные', 90000, 'the push ends');
    assert.equal(await text(a, 'sync-status-text'), 'Нет связи');
    await until(
      () => a.script(() => !document.querySelector('#modal-server [data-panel="pull"]').disabled),
      5000,
      'panel buttons back'
    );
    await toastSeen(a, 'Не удалось получить данные с сервера', 90000, 'the pull ends');
    assert.equal(await text(a, 'sync-status-text'), 'Нет связи');
    const stalled = await account();
    assert.ok(
      stalled.stalledPaths.includes('/api/sync/push') && stalled.stalledPaths.includes('/api/sync/pull'),
      stalled.stalledPaths.join(' ')
    );
    await a.script(() => {
      closeModal('modal-server');
      closeAllModals();
    });

    // Live: a device drawn, then the device reply stalls after its headers.
    await faults({});
    await control({
      devices: [
        {
          uniqueId: 'DEV1',
          name: 'Альфа',
          lat: 55.751,
          lon: 37.615,
          lastUpdate: new Date().toISOString(),
          status: 'online',
        },
      ],
      favorites: {
        schemaVersion: 1,
        version: 1,
        activeGroupId: 'all',
        groups: [{ id: 'crew', name: 'Экипаж', color: '#4CAF50', members: ['DEV1'] }],
      },
    });
    await a.script(() => toggleLive());
    await until(
      () =>
        a.script(
          () => liveState.markers.size === 1 && document.getElementById('btn-live').classList.contains('status-good')
        ),
      20000,
      'Live green'
    );
    await faults({ stall: ['/api/live2/devices'] });
    await until(
      () => a.script(() => document.getElementById('btn-live').classList.contains('status-bad')),
      60000,
      'the red link'
    );
    assert.deepEqual(await a.script(() => [...liveState.markers.values()].map((m) => m.options.opacity)), [0.3]);
    assert.equal(await a.script(() => document.getElementById('live-indicator').className), 'ovo-dot bad');
    assert.ok(
      (await account()).stalledPaths.filter((p) => p === '/api/live2/devices').length >= 3,
      'every poll ran and ended'
    );
    await a.screenshot('online-bad-live-stalled');
    await faults({});
    const healedAt = Date.now();
    await until(
      () => a.script(() => document.getElementById('btn-live').classList.contains('status-good')),
      30000,
      'green again'
    );
    const recovery = Date.now() - healedAt;
    console.log(`# Live green again ${recovery} ms after the server healed`);
    assert.deepEqual(await a.script(() => [...liveState.markers.values()].map((m) => m.options.opacity)), [1]);

    // Groups, own devices, messages and shares: each stalled request ends
    // with its failure text. Live is closed first, so no silent poll of the
    // panel is what runs (and fails quietly) in their place.
    await a.script(() => toggleLive());
    await faults({
      stall: [
        '/api/live2/favorites',
        '/api/live2/my-devices',
        '/api/live2/messages/inbox',
        '/api/live2/group-share/inbox',
      ],
    });
    await a.script(() => {
      window.__toasts.length = 0;
    });
    const ends = await a.script(() =>
      Promise.all([
        liveFetchFavorites(false),
        liveFetchMyDevices(false),
        liveFetchMessages(false),
        liveFetchShareInbox(false),
      ]).then((v) => v.map((x) => x === true))
    );
    assert.deepEqual(ends, [false, false, false, false]);
    for (const t of [
      'Нет связи с группами мониторинга',
      'Не удалось получить список своих устройств',
      'Не удалось загрузить сообщения',
      'Не удалось проверить входящие вложения',
    ]) {
      assert.ok(await a.script((w) => window.__toasts.includes(w), t), t);
    }
    // Sending a message and a share to the group.
    await faults({});
    await a.script(() => openLiveMessagesModal('group:crew'));
    await until(
      () => a.script(() => document.getElementById('modal-live-messages').classList.contains('open')),
      15000,
      'messages window'
    );
    await faults({ stall: ['/api/live2/messages/group', '/api/live2/group-share'] });
    await a.script(() => {
      document.getElementById('live-msg-text').value = 'Выезжаем';
    });
    await click(a, '[data-msg="send"]');
    await toastSeen(a, 'Не удалось отправить сообщение', 40000);
    await click(a, '[data-msg="gpx"]');
    await until(
      () =>
        a.script(() => {
          const w = document.getElementById('modal-live-share');
          return w && w.classList.contains('open');
        }),
      30000,
      'share window'
    ).catch(async (e) => {
      throw new Error(e.message + '; toasts: ' + (await a.script(() => window.__toasts.join(' | '))));
    });
    await click(a, '[data-share="send"]');
    await toastSeen(a, 'Не удалось отправить вложение в группу', 60000);
    assert.equal(
      await a.script(() => document.getElementById('modal-live-share').classList.contains('open')),
      true,
      'the share stays to retry'
    );
    const last = await account();
    for (const p of ['/api/live2/messages/group', '/api/live2/group-share'])
      assert.ok(last.stalledPaths.includes(p), p);
    await faults({});
  } finally {
    if (a) await a.stop();
    await bus.stop();
  }
});
