'use strict';
// Online services in the real program against the loopback maker's server,
// with a real Secret Service (gnome-keyring on a private session bus):
// binding an e-mail puts the sync key in the secret store and nowhere else;
// a push, then a pull into a fresh session on a second home whose older
// record still held the key; Live devices polled and drawn by status and
// freshness; a group message sent and one received; a GPX share sent, and
// an incoming one offered, accepted and shown; the server panel.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, STAND_IN, until, reloadPage } = require('./lib/harness');
const { startKeyring } = require('./lib/keyring');

const EMAIL = `e2e-${Date.now()}@example.org`;
const SCHEMA = { 'xdg:schema': 'app.orvanta.desktop', entry: 'sync-key' };

const SEED_GPX = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="e2e" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.75" lon="37.61"><name>Старт</name></wpt>
  <wpt lat="55.76" lon="37.63"><name>Финиш</name></wpt>
  <trk><name>Утренний</name><trkseg><trkpt lat="55.75" lon="37.61"/><trkpt lat="55.755" lon="37.62"/><trkpt lat="55.76" lon="37.63"/></trkseg></trk>
  <rte><name>Кольцо</name><rtept lat="55.75" lon="37.61"><name>Старт</name></rtept><rtept lat="55.76" lon="37.63"><name>Финиш</name></rtept></rte>
</gpx>`;

const GIFT_GPX = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="peer" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.7" lon="37.5"><name>Подарок</name></wpt>
</gpx>`;

async function control(body) {
  const r = await fetch(STAND_IN + '/__online/set', {
    method: 'POST',
    body: JSON.stringify(Object.assign({ email: EMAIL }, body)),
  });
  assert.equal(r.status, 200);
}

async function account() {
  return (await fetch(STAND_IN + '/__online/account?email=' + encodeURIComponent(EMAIL))).json();
}

// Clicks a control once it is shown (windows fade in; a preview card may pass over it).
async function click(app, css) {
  let last;
  for (let i = 0; i < 20; i++) {
    try {
      const el = await app.driver.findElement({ css });
      await app.script((e) => e.scrollIntoView({ block: 'nearest' }), el);
      if (await el.isDisplayed()) return await el.click();
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  throw last || new Error('not shown: ' + css);
}

// A toolbar control: its own button when the toolbar shows it, else its row
// in the overflow menu.
async function toolbar(app, css, label) {
  const btn = await app.driver.findElement({ css });
  if (await btn.isDisplayed()) return btn.click();
  await click(app, '#btn-more-tools');
  const rows = await app.driver.findElements({ css: '#toolbar-more-menu .toolbar-more-item' });
  for (const r of rows) if ((await r.getText()).trim() === label) return r.click();
  throw new Error('no menu row ' + label);
}
const text = (app, id) =>
  app.script((i) => {
    const e = document.getElementById(i);
    return e ? e.textContent : null;
  }, id);
const toastHas = (app, part) =>
  until(
    () =>
      app.script((p) => {
        const t = document.getElementById('toast');
        return t && t.textContent.includes(p) ? t.textContent : null;
      }, part),
    15000,
    'toast ' + part
  );

// Every file under `dir` (session, page storage, logs the program wrote) that holds `needle`.
function filesHolding(dir, needle) {
  const hits = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) {
        try {
          const buf = fs.readFileSync(p);
          if (buf.includes(needle) || buf.includes(Buffer.from(needle, 'utf16le'))) hits.push(p);
        } catch (_) {
          /* gone */
        }
      }
    }
  };
  walk(dir);
  return hits;
}

// The welcome card of a first start and the windows a GPX load opens would
// cover the toolbar.
async function quiet(app) {
  await new Promise((r) => setTimeout(r, 700));
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();`);
}

async function storageValues(app) {
  return app.script(() =>
    Object.keys(localStorage)
      .map((k) => k + '=' + localStorage.getItem(k))
      .join('\n')
  );
}

test('synchronisation, Live, messages and shares with the key in the secret store', { timeout: 280000 }, async () => {
  const keyring = await startKeyring();
  let a = null;
  let b = null;
  try {
    a = await startApp({ env: keyring.env });
    await until(
      () => a.script(() => typeof window.openSyncModal === 'function' && typeof window.toggleLive === 'function'),
      15000,
      'online module'
    );
    await a.script((gpx) => loadGPXFile(gpx, 'seed.gpx'), SEED_GPX);
    await quiet(a);

    // Binding through the toolbar button.
    await toolbar(a, 'button.sync-btn', 'Синхронизация с сервером');
    // Opening a window moves the focus to its close button a frame later: type after that.
    await until(
      () => a.script(() => document.activeElement && document.activeElement.matches('#modal-sync .modal-close')),
      5000,
      'sync window'
    );
    assert.equal(await text(a, 'sync-server-info'), 'Привяжите email для синхронизации');
    await a.driver.findElement({ id: 'sync-email' }).sendKeys(EMAIL);
    await click(a, '[data-sync="register"]');
    // Bound at once, then the key is kept in the secret store.
    await until(
      async () => /Привязан(?!.*ключ сохраняется)/.test(await text(a, 'sync-email-status')),
      20000,
      'bound'
    ).catch(async (e) => {
      throw new Error(
        e.message + '; status: ' + (await text(a, 'sync-email-status')) + '; toast: ' + (await text(a, 'toast'))
      );
    });
    assert.equal(await text(a, 'sync-email-status'), '✅ Привязан · 1 устройств');
    const key = (await account()).syncKey;
    assert.match(key, /^sk_[0-9a-f]{36}$/);
    await until(() => keyring.lookup(SCHEMA) === key, 5000, 'the key in the secret store');
    assert.ok(!(await storageValues(a)).includes(key), 'page storage never holds the key');

    // Push: the toast names what the server accepted.
    await a.script(() => updateSyncCounts());
    assert.equal(await text(a, 'sync-label-waypoints'), '📍 Точки (2)');
    await click(a, '[data-sync="push"]');
    await toastHas(a, '✓ Сервер принял: точки: 2, треки: 1, маршруты: 1, GPX: 1');
    const pushed = await account();
    assert.deepEqual(pushed.data.waypoints.items.map((w) => w.name).sort(), ['Старт', 'Финиш']);
    const req = pushed.requests.find((r) => r.path === '/api/sync/push');
    assert.equal(req.headers.email, EMAIL);
    assert.equal(req.body.deviceType, 'desktop');
    assert.match(req.body.deviceId, /^desktop-[0-9a-z]{16}$/);
    await a.screenshot('online-sync-window');
    await a.script(() => closeModal('modal-sync'));

    // Live: three devices, one without a position; a group on the server.
    const now = Date.now();
    await control({
      devices: [
        {
          uniqueId: 'dev1',
          name: 'Альфа',
          lat: 55.751,
          lon: 37.615,
          lastUpdate: new Date(now).toISOString(),
          status: 'online',
          monitorStatusCode: 'race',
          speed: 42,
        },
        { uniqueId: 'DEV2', name: 'Бета', lat: 0, lon: 37.6, lastUpdate: new Date(now - 10 * 60000).toISOString() },
        { uniqueId: 'DEV3', name: 'Без места', lastUpdate: new Date(now).toISOString() },
      ],
      myDevices: [{ deviceId: 'PHONE1', name: 'Мой телефон', online: true, deviceType: 'android' }],
      favorites: {
        schemaVersion: 1,
        version: 1,
        activeGroupId: 'all',
        groups: [{ id: 'crew', name: 'Экипаж', color: '#4CAF50', members: ['DEV1'] }],
      },
    });
    await toolbar(a, '#btn-live', 'Мониторинг участников');
    await until(() => a.script(() => liveState.markers.size === 2), 15000, 'two markers');
    await until(async () => (await text(a, 'live-title')) === 'Участники (2/3)', 10000, 'the panel title');
    const look = await a.script(() =>
      [...liveState.markers.values()]
        .map((m) => ({
          name: m.options.liveDevice.name,
          opacity: m.options.opacity,
          fill: m.getElement().querySelector('.ovo-live-diamond').style.background,
          speed: (m.getElement().querySelector('.ovo-live-speed') || {}).textContent || null,
        }))
        .sort((x, y) => x.name.localeCompare(y.name))
    );
    assert.deepEqual(look, [
      { name: 'Альфа', opacity: 1, fill: 'rgb(171, 71, 188)', speed: '42 км/ч' },
      { name: 'Бета', opacity: 0.5, fill: 'rgb(255, 152, 0)', speed: null },
    ]);
    assert.ok(await a.script(() => document.getElementById('btn-live').classList.contains('status-good')));
    const status = await until(async () => (await account()).status.at(-1), 10000, 'own status sent');
    assert.equal(status.statusCode, 'none');
    // Each diamond is drawn on the map and lies on top of the user's own markers.
    await a.script(() => {
      map.setView([55.751, 37.615], 14, { animate: false });
    });
    const onTop = await until(
      () =>
        a.script(() => {
          const m = [...liveState.markers.values()].find((x) => x.options.liveDevice.name === 'Альфа');
          const el = m.getElement().querySelector('.ovo-live-diamond');
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.width > 10 && hit && hit.closest('.ovo-live-marker') ? [el.offsetWidth, el.offsetHeight] : null;
        }),
      5000,
      'the diamond on top'
    );
    assert.deepEqual(onTop, [17, 17], 'a square of the default size');
    await a.screenshot('online-live-panel');

    // A group message sent, and one received and shown.
    await a.script(() => openLiveMessagesModal('group:crew'));
    await until(
      () =>
        a.script(() => document.activeElement && document.activeElement.matches('#modal-live-messages .modal-close')),
      10000,
      'messages window'
    );
    await a.driver.findElement({ id: 'live-msg-text' }).sendKeys('Выезжаем в 9');
    await click(a, '[data-msg="send"]');
    await until(
      async () => (await account()).sent.some((m) => m.text === 'Выезжаем в 9' && m.groupId === 'crew'),
      10000,
      'message sent'
    );
    await control({
      messages: [
        {
          type: 'group',
          groupId: 'crew',
          groupName: 'Экипаж',
          senderUniqueId: 'DEV1',
          senderName: 'Альфа',
          text: 'Принято <b>!</b>',
        },
      ],
    });
    await until(
      async () => ((await text(a, 'live-msg-list')) || '').includes('Принято <b>!</b>'),
      15000,
      'message received'
    );
    assert.equal(
      await a.script(() => document.querySelectorAll('#live-msg-list b').length),
      0,
      'message text enters markup escaped'
    );
    assert.doesNotMatch(
      await a.script(() => document.getElementById('live-thread-select').selectedOptions[0].textContent),
      /new/,
      'the open conversation is read'
    );
    await until(
      () =>
        a.script(() => {
          const card = document.getElementById('live-msg-preview');
          return card && !card.classList.contains('show');
        }),
      10000,
      'the preview card fades out'
    );
    await a.screenshot('online-live-messages');

    // A GPX share to the group of the conversation.
    await click(a, '[data-msg="gpx"]');
    await until(
      () =>
        a.script(() => {
          const w = document.getElementById('modal-live-share');
          return w && w.classList.contains('open');
        }),
      10000,
      'share window'
    ).catch(async (e) => {
      throw new Error(e.message + '; toast: ' + (await text(a, 'toast')));
    });
    assert.equal(await a.script(() => document.getElementById('live-share-mode').value), 'group');
    await click(a, '[data-share="send"]');
    await toastHas(a, 'Отправлено в «Экипаж» (2)');
    const sentShare = (await account()).sent.find((s) => s.api === 'group-share');
    assert.match(sentShare.data, /<gpx[\s\S]*Старт/);
    assert.equal(sentShare.groupId, 'crew');

    // An incoming share: offered when polling starts, accepted, read as GPX.
    await control({
      shares: [
        {
          name: 'Подарок',
          type: 'gpx',
          size: GIFT_GPX.length,
          senderName: 'Альфа',
          groupId: 'crew',
          groupName: 'Экипаж',
          gpx: GIFT_GPX,
        },
      ],
    });
    await a.script(() => liveFetchShareInbox(false));
    await until(
      () => a.script(() => document.getElementById('modal-live-share-inbox').classList.contains('open')),
      10000,
      'share offered'
    );
    assert.match(await text(a, 'live-inbox-text'), /Поделился GPX-пакетом: «Подарок»/);
    await a.screenshot('online-share-offer');
    await click(a, '[data-inbox="accept"]');
    await until(
      () => a.script(() => waypoints.some((m) => m.wpData && m.wpData.name === 'Подарок')),
      10000,
      'the shared waypoint on the map'
    );
    await until(async () => (await account()).groupInbox.length === 0, 5000, 'the share acknowledged');
    await a.screenshot('online-share-accepted');

    // The server panel through its toolbar button.
    await toolbar(a, 'button.server-btn', 'Связь с сервером');
    await until(
      () => a.script(() => document.getElementById('modal-server').classList.contains('open')),
      5000,
      'server panel'
    );
    const panel = await a.script(() => document.querySelector('#modal-server .modal-body').textContent);
    assert.match(panel, /Доступен/);
    assert.match(panel, /подключено/);
    assert.match(panel, new RegExp(EMAIL.replace(/[.@]/g, '.')));
    assert.equal(await a.script(() => document.getElementById('server-state-dot').className), 'ok');
    await until(
      () => a.script(() => getComputedStyle(document.getElementById('modal-server-win')).opacity === '1'),
      5000,
      'panel shown'
    );
    await a.screenshot('online-server-panel');

    await click(a, '#modal-server [data-panel="close"]');
    await a.script(() => closeAllModals());

    // A server that stops answering: every poll gives up after its time-out
    // of 5 s while the next runs at its 4 s interval, so at most two hang at
    // a time, and three failures in a row turn the link red.
    await control({ switches: { devicesHang: true } });
    await until(
      () => a.script(() => document.getElementById('btn-live').classList.contains('status-bad')),
      40000,
      'the red link'
    );
    assert.deepEqual(await a.script(() => [...liveState.markers.values()].map((m) => m.options.opacity)), [0.3, 0.3]);
    const hung = await account();
    assert.ok(hung.hung >= 3, 'three polls failed: ' + hung.hung);
    assert.ok(hung.maxHanging <= 2, 'never more than two device polls at once: ' + hung.maxHanging);
    await control({ switches: { devicesHang: false } });
    await until(
      () => a.script(() => document.getElementById('btn-live').classList.contains('status-good')),
      15000,
      'green again'
    );

    // Closing Live stops the polls and removes the markers.
    await toolbar(a, '#btn-live', 'Мониторинг участников');
    assert.equal(await a.script(() => liveState.markers.size + (liveState.timer ? 1 : 0)), 0);

    // A second home: an older record holds the key in page storage.
    b = await startApp({ env: keyring.env });
    await until(() => b.script(() => typeof window.loadSyncConfig === 'function'), 15000, 'online module');
    // The secret store is the desktop's, shared by both homes: empty it, so
    // the key can only come from the older record.
    keyring.clear(SCHEMA);
    assert.equal(keyring.lookup(SCHEMA), null);
    // The new page moves the key: its account is read (the e-mail from page
    // storage, the key from the older record) once the move has ended,
    // however long the secret store takes to answer.
    await reloadPage(
      b,
      'localStorage.setItem("ovd-sync-config", JSON.stringify({ email: arguments[0], apiKey: arguments[1] }))',
      EMAIL,
      key
    );
    await until(() => b.script(() => typeof window.loadSyncConfig === 'function'), 15000, 'online module');
    assert.deepEqual(await b.script('return loadSyncConfig().then(() => getSyncConfig())'), {
      email: EMAIL,
      syncKey: key,
    });
    assert.equal(keyring.lookup(SCHEMA), key, 'the key moved to the secret store');
    const record = await b.script(() => localStorage.getItem('ovd-sync-config'));
    assert.deepEqual(JSON.parse(record), { email: EMAIL });

    await quiet(b);
    await b.script(() => openSyncModal());
    await until(
      async () => /^На сервере: 2 точки, 1 трек, 1 маршрут, 1 GPX$/.test(await text(b, 'sync-server-info')),
      10000,
      'server counts'
    );
    await click(b, '[data-sync="pull"]');
    await until(
      () => b.script(() => document.getElementById('modal-dialog').classList.contains('open')),
      5000,
      'pull question'
    );
    await b.driver.findElement({ id: 'modal-dialog-ok' }).click();
    await toastHas(b, 'Добавлено: 2 точки, 1 маршрут, 1 трек, 1 GPX-файл');
    const got = await b.script(() => ({
      wps: waypoints.map((m) => m.wpData.name).sort(),
      tracks: tracks.map((t) => t.name),
      routes: routes.map((r) => r.name),
      dir: appDataPath,
    }));
    assert.deepEqual(got.wps, ['Старт', 'Финиш']);
    assert.deepEqual(got.tracks, ['Утренний']);
    assert.deepEqual(got.routes, ['Кольцо']);
    await until(
      () =>
        fs.existsSync(path.join(got.dir, 'tracks', 'Утренний.gpx')) &&
        fs.existsSync(path.join(got.dir, 'gpx', 'seed.gpx')),
      10000,
      'GPX files written'
    );
    assert.match(fs.readFileSync(path.join(got.dir, 'tracks', 'Утренний.gpx'), 'utf8'), /<trk>/);
    await b.screenshot('online-pull-second-home');

    // A push that would empty kinds the server holds asks first; declined, nothing is sent.
    const pushesBefore = (await account()).pushes;
    await b.script(() => {
      clearCurrentData();
      updateSyncCounts();
    });
    await click(b, '[data-sync="push"]');
    await until(
      () => b.script(() => document.getElementById('modal-dialog').classList.contains('open')),
      10000,
      'emptying question'
    );
    assert.match(await text(b, 'modal-dialog-message'), /точки, треки, маршруты/);
    await b.script(() => document.querySelector('#modal-dialog .btn-text[data-action="dialogCancel"]').click());
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await account()).pushes, pushesBefore, 'a declined push sends nothing');

    // The key is in no file of the first home (the second one had it planted
    // in its page storage by this test) and in no log line of either.
    // Written now, after any save still running, so the files below hold
    // the latest state.
    await a.script(() => saveStateToFile({ atOnce: true }));
    assert.deepEqual(filesHolding(a.home, key), [], 'no file of the first home holds the key');
    for (const app of [a, b]) {
      assert.ok(!app.stderr().includes(key), 'the program output never names the key');
      assert.ok(!(await storageValues(app)).includes(key));
    }
  } finally {
    if (a) await a.stop();
    if (b) await b.stop();
    await keyring.stop();
  }
});
