'use strict';
// Every road of the page to a server outside, in the real program, against a
// server that sends its headers and then one byte a second for ever: the
// search with Photon trickling (Nominatim answers), the search with Nominatim
// trickling (Photon refuses), road routing, the raster catalogue's refresh,
// the synchronisation's check and Live's device poll. Each ends and tells the
// user in Russian; the table of their end times is printed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp, STAND_IN, until } = require('./lib/harness');
const { startKeyring } = require('./lib/keyring');

const EMAIL = `e2e-slow-${Date.now()}@example.org`;

const standIn = async (body) =>
  (await fetch(`${STAND_IN}/__state`, { method: 'POST', body: JSON.stringify(body) })).json();
const online = async (body) => {
  const r = await fetch(STAND_IN + '/__online/set', {
    method: 'POST',
    body: JSON.stringify(Object.assign({ email: EMAIL }, body)),
  });
  assert.equal(r.status, 200);
};
const searchStatus =
  "const s = document.querySelector('#search-results .search-status'); return s ? s.textContent : null";
const searchNames =
  "return [...document.querySelectorAll('#search-results .search-result-item')].map((r) => r.dataset.name)";
const toastSeen = (want) => `return window.__toasts.includes(${JSON.stringify(want)}) ? ${JSON.stringify(want)} : null`;

// Status and headers (a JSON answer of 1 MiB declared), then a byte a second.
const TRICKLE = { fault: 'trickle', contentType: 'application/json' };

// One row a road: the faults and switches it runs under, what starts it, and
// the script that answers the user's text once it is there.
const ROADS = [
  {
    road: 'поиск: Photon',
    state: { faultAnswers: { '/photon/api/': TRICKLE }, geo: {} },
    start: "clearSearch(); setTimeout(() => nominatimSearch('Ржев'), 0)",
    told: `const n = (function () { ${searchNames} })(); return n.includes('Ржев') ? 'найдено: ' + n.join(', ') : null`,
  },
  {
    road: 'поиск: Nominatim',
    state: { faultAnswers: { '/nominatim/search': TRICKLE }, geo: { photon: 503 } },
    start: "clearSearch(); setTimeout(() => nominatimSearch('Торжок'), 0)",
    told: `const t = (function () { ${searchStatus} })(); return t && t !== 'Поиск...' ? t : null`,
    want: 'Нет связи с сервисом поиска, а на скачанных картах такого названия нет.',
  },
  {
    road: 'маршрут',
    state: { faultAnswers: { '/osrm/route/v1/driving/*': TRICKLE }, geo: {} },
    start: "clearOsrmRoute(); setRoutePoint('A', 55.7, 37.6, 'Старт'); setRoutePoint('B', 56.2626, 34.3289, 'Ржев')",
    told: toastSeen('Ошибка запроса маршрута'),
  },
  {
    road: 'каталог карт',
    state: { faultAnswers: { '/api/tiles-catalog.json': TRICKLE }, geo: {} },
    // The cloud button of the "Карта и слои" window.
    start: "openModal('modal-layers'); document.querySelector('[data-action=\"refreshTileCatalog\"]').click()",
    told: "return window.__toasts.find((t) => t.startsWith('Ошибка обновления каталога')) || null",
    want: 'Ошибка обновления каталога: сервер каталога карт не ответил за 15 с',
  },
  {
    road: 'синхронизация',
    state: { faultAnswers: { '/api/sync/pull': TRICKLE }, geo: {} },
    start: 'setTimeout(() => testSync(), 0)',
    told: "return window.__toasts.find((t) => t.startsWith('Не удалось подключиться')) || null",
    want: 'Не удалось подключиться к 127.0.0.1',
  },
  {
    road: 'Live',
    state: { faultAnswers: { '/api/live2/devices': TRICKLE }, geo: {} },
    start: '',
    // The red link, and the server panel's word for it.
    told:
      "if (!document.getElementById('btn-live').classList.contains('status-bad')) return null; openServerPanel();" +
      "const p = document.getElementById('modal-server'); return p && /Подключение\\s*нет связи/.test(p.textContent) ? 'Live: нет связи' : null",
    want: 'Live: нет связи',
  },
];

test('every road of the page ends under a trickling server and says so in Russian', { timeout: 900000 }, async () => {
  const bus = await startKeyring({ keyring: false });
  let a = null;
  const table = [];
  try {
    await standIn({ faultAnswers: {}, geo: {} });
    a = await startApp({ env: bus.env });
    await until(
      () =>
        a.script(
          () =>
            typeof window.openSyncModal === 'function' &&
            typeof window.toggleLive === 'function' &&
            typeof window.nominatimSearch === 'function'
        ),
      15000,
      'the page'
    );
    await new Promise((r) => setTimeout(r, 700));
    await a.script(`localStorage.setItem('ovd-onboarding-done', '1');
      const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();
      window.__toasts = [];
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });`);
    // An account for synchronisation and Live (kept for this run only: the bus has no secret store).
    await a.script(() => openSyncModal());
    await a.script((e) => {
      document.getElementById('sync-email').value = e;
    }, EMAIL);
    await a.script(() => registerSyncEmail());
    await until(() => a.script(() => !!getSyncConfig().syncKey), 40000, 'the binding');
    await a.script(() => closeAllModals());
    await online({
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
    });

    for (const r of ROADS) {
      if (r.road === 'Live') {
        await a.script(() => toggleLive());
        await until(
          () => a.script(() => document.getElementById('btn-live').classList.contains('status-good')),
          20000,
          'Live green'
        );
      }
      await a.script(() => {
        window.__toasts.length = 0;
      });
      await standIn(r.state);
      const started = Date.now();
      if (r.start) await a.script(r.start);
      let told = null;
      try {
        told = await until(() => a.script(r.told), 60000, r.road);
      } catch (e) {
        told = null;
      }
      table.push({
        road: r.road,
        seconds: told ? ((Date.now() - started) / 1000).toFixed(1) : 'не закончилась',
        told: told || '—',
        want: r.want || null,
      });
      await standIn({ faultAnswers: {}, geo: {} });
      if (r.road === 'Live')
        await a.script(() => {
          closeModal('modal-server');
          toggleLive();
        });
    }
    await a.screenshot('slow-servers');
  } finally {
    console.log("the page's roads against a server trickling a byte a second");
    for (const row of table) console.log(`${row.road.padEnd(18)} ${String(row.seconds).padStart(14)} s  ${row.told}`);
    await standIn({ faultAnswers: {}, geo: {} }).catch(() => {});
    if (a) await a.stop();
    await bus.stop();
  }
  assert.equal(table.length, ROADS.length);
  for (const row of table) {
    assert.notEqual(row.seconds, 'не закончилась', row.road + ' did not end');
    if (row.want) assert.equal(row.told, row.want, row.road);
  }
});
