'use strict';
// The region window and downloads with a stand-in host on happy-dom: names
// from the catalogue and files reach markup escaped, a download started
// twice runs once, a cancellation toasts once from its event, progress rows
// are patched in place, deleting the active map switches the base away
// before the file goes, the status line without a host or with a cached list.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { modulePage } = require('./lib/page-modules');

const ROOT = path.join(__dirname, '..', '..');
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

async function setup({ catalog, local = [], ipcReply, hasIpc = true, active = null, host = null } = {}) {
  // A page of its own with the head's icons; the windows, dialogs and base
  // layer of the page are the stand-ins handed to the regions below.
  const page = await modulePage(['ui/ov-icons.js', 'ui/ovmaps/regions.js'], {
    html: '<div id="statusbar"><span id="app-version-label">v</span></div><button id="btn-map-layer"></button><div id="toast"></div>',
  });
  const { window } = page;
  if (host) window.ovdHost = host;
  const M = await page.import('ui/ovmaps/model.js');
  const { createRegions } = page;
  const state = {
    local,
    partial: {},
    dir: '/maps',
    catalog: null,
    catalogFromCache: false,
    catalogSavedAt: 0,
    catalogError: '',
    downloads: {},
    fetched: {},
    filter: '',
    activeLayer: null,
    theme: {},
    applyingTheme: null,
  };
  const calls = [];
  const toasts = [];
  const order = [];
  const pending = {};
  const ipc = (cmd, args) => {
    calls.push([cmd, args]);
    order.push(cmd);
    if (!hasIpc) return Promise.reject(new Error('приложение недоступно'));
    if (cmd === 'ovmaps_catalog') return catalog instanceof Error ? Promise.reject(catalog) : Promise.resolve(catalog);
    if (cmd === 'ovmaps_download') return new Promise((resolve, reject) => (pending[args.id] = { resolve, reject }));
    if (ipcReply) return ipcReply(cmd, args);
    return Promise.resolve(null);
  };
  let base = active ? 'ovmap:' + active : 'OpenStreetMap';
  const ctx = {
    setLayer: (name) => {
      order.push('setLayer ' + name);
      base = name;
    },
    confirmDanger: async (msg, title) => {
      calls.push(['confirm', msg, title]);
      return true;
    },
    openModal: (id) => window.document.getElementById(id).classList.add('open'),
    closeModal: (id) => window.document.getElementById(id).classList.remove('open'),
    startDrag: () => {},
    showRegion: () => {},
    baseStatusChanged: () => {},
    state,
    ipc,
    hasIpc: () => hasIpc,
    toast: (m) => toasts.push(m),
    regionName: (id) => M.regionName(id, { catalog: state.catalog, local: state.local }),
    localEntry: (id) => M.localEntryOf(state.local, id),
    refreshLocal: async () => state.local,
    activeId: () => (M.isLayerName(base) ? base.slice(6) : null),
    themeFor: () => 'contrast',
    setTheme: () => {},
    renderLayerSection: () => {},
    clearAssets: () => {},
    activeLayer: () => null,
    hostObj: () => host,
  };
  const r = createRegions(ctx);
  return { window, r, state, calls, toasts, order, pending, M };
}

const settle = () => new Promise((res) => setImmediate(res));

test('catalogue and file names reach markup escaped; bad bounds are ignored', async () => {
  const catalog = {
    catalog: {
      maps: [
        {
          id: 'evil',
          name: HOSTILE,
          size: 10,
          sha256: 'a'.repeat(64),
          terrain: [],
          built: '<b>x</b>',
          bounds: [NaN, 1, 2, 3],
        },
      ],
    },
    fromCache: false,
    savedAt: 0,
  };
  const local = [
    { id: 'own', name: '<script>alert(1)</script>', size: 5, error: null },
    { id: 'broken', name: 'x', size: 1, error: '<i>плохо</i>' },
  ];
  const { window, r } = await setup({ catalog, local });
  await r.openWindow();
  const html = window.document.getElementById('ovmaps-list').innerHTML;
  assert.strictEqual(
    window.document.querySelector('#ovmaps-list img, #ovmaps-list script, #ovmaps-list b, #ovmaps-list i'),
    null,
    html
  );
  const text = window.document.getElementById('ovmaps-list').textContent;
  assert.ok(
    text.includes(HOSTILE) &&
      text.includes('<script>alert(1)</script>') &&
      text.includes('сборка <b>x</b>') &&
      text.includes('<i>плохо</i>'),
    text
  );
  assert.strictEqual(window.__pwned, undefined);
  const M = await import(path.join(ROOT, 'ui/ovmaps/model.js'));
  assert.strictEqual(
    M.regionByBounds(M.regionCandidates({ local: [], catalog: catalog.catalog, includeCatalog: true }), 2, 1.5, null),
    null
  );
});

test('a download started twice runs once; success, check-only and cancellation texts', async () => {
  const catalog = {
    catalog: { maps: [{ id: 'tver', name: 'Тверская область', size: 100, sha256: 'a'.repeat(64), terrain: [] }] },
    fromCache: false,
    savedAt: 0,
  };
  const { r, calls, toasts, pending, state, window } = await setup({ catalog });
  await r.loadCatalog();
  const a = r.startDownload('tver');
  const b = r.startDownload('tver');
  assert.strictEqual(a, b);
  await settle();
  assert.strictEqual(calls.filter((c) => c[0] === 'ovmaps_download').length, 1);
  assert.ok(!window.document.getElementById('sb-download').hidden);
  assert.match(window.document.getElementById('sb-download').textContent, /⬇ Тверская обл\.: подключение…/);
  r.onDownloadEvent({ id: 'tver', phase: 'download', done: 50, total: 100, message: null });
  pending.tver.resolve(null);
  assert.strictEqual(await a, true);
  assert.deepStrictEqual(toasts, ['✓ Тверская обл.: карта скачана']);
  assert.deepStrictEqual(state.downloads, {});

  const c = r.startDownload('tver');
  await settle();
  pending.tver.resolve(null);
  assert.strictEqual(await c, true);
  assert.strictEqual(toasts[1], '✓ Тверская обл.: карта проверена, совпадает с сервером');

  const d = r.startDownload('tver');
  await settle();
  r.onDownloadEvent({ id: 'tver', phase: 'cancelled', done: 10, total: 100, message: null });
  pending.tver.reject('Загрузка остановлена');
  assert.strictEqual(await d, false);
  assert.deepStrictEqual(
    toasts.slice(2),
    ['Загрузка «Тверская обл.» остановлена — её можно докачать'],
    'no second toast for the cancelled command'
  );

  const e = r.startDownload('tver');
  await settle();
  r.onDownloadEvent({ id: 'tver', phase: 'error', done: 0, total: 0, message: 'нет связи' });
  pending.tver.reject('нет связи');
  assert.strictEqual(await e, false);
  assert.strictEqual(toasts[3], '⚠ Тверская обл.: нет связи');
  assert.strictEqual(state.downloads.tver.phase, 'error', 'an error stays visible');
});

test('progress events patch the row in place while the phase stays', async () => {
  const catalog = {
    catalog: { maps: [{ id: 'tver', name: 'Тверь', size: 2 * 1024 * 1024, sha256: 'a'.repeat(64), terrain: [] }] },
    fromCache: false,
    savedAt: 0,
  };
  const { r, window } = await setup({ catalog });
  await r.openWindow();
  r.startDownload('tver');
  await settle();
  r.onDownloadEvent({ id: 'tver', phase: 'download', done: 0, total: 2 * 1024 * 1024, message: null });
  const row = window.document.querySelector('[data-progress-id="tver"]');
  r.onDownloadEvent({ id: 'tver', phase: 'download', done: 1024 * 1024, total: 2 * 1024 * 1024, message: null });
  const same = window.document.querySelector('[data-progress-id="tver"]');
  assert.strictEqual(same, row, 'the row was not rebuilt');
  assert.strictEqual(row.querySelector('[data-part="text"]').textContent, 'Скачивание 50% · 1 МБ из 2 МБ');
  assert.strictEqual(row.querySelector('[data-part="bar"]').style.width, '50%');
  r.onDownloadEvent({ id: 'tver', phase: 'verify', done: 0, total: 0, message: null });
  const verifying = window.document.querySelector('[data-progress-id="tver"]');
  assert.notStrictEqual(verifying, row, 'a new phase redraws');
  assert.strictEqual(verifying.querySelector('[data-part="text"]').textContent, 'Проверка контрольной суммы…');
});

// The host had to drop events: a download no call of this page waits for
// (begun before a reload) whose map is on disk now has ended, and a style
// pack update note of a check that ended goes; a download of this page's own
// call stays until its call ends.
test('lost download and style-pack events: the state is asked again and shown', async () => {
  const listeners = {};
  const host = {
    event: {
      listen: async (name, fn) => {
        listeners[name] = fn;
        return () => {};
      },
    },
  };
  const catalog = {
    catalog: {
      maps: [
        { id: 'tver', name: 'Тверь', size: 10, sha256: 'a'.repeat(64), terrain: [] },
        { id: 'pskov', name: 'Псков', size: 10, sha256: 'a'.repeat(64), terrain: [] },
      ],
    },
    fromCache: false,
    savedAt: 0,
  };
  const s = await setup({
    catalog,
    host,
    ipcReply: (cmd) => Promise.resolve(cmd === 'ovmaps_stylepack_info' ? { version: 3, themes: [] } : null),
  });
  const { r, state, window, calls } = s;
  r.start();
  await settle();
  await r.packReady();
  const listen = (name) => {
    assert.strictEqual(typeof listeners[name], 'function', name);
    return listeners[name];
  };
  r.startDownload('pskov');
  await settle();
  listen('ovmaps-download')({ payload: { id: 'tver', phase: 'download', done: 5, total: 10 } });
  listen('ovmaps-download')({ payload: { id: 'pskov', phase: 'download', done: 2, total: 10 } });
  listen('ovmaps-stylepack')({ payload: { phase: 'start' } });
  const sb = window.document.getElementById('sb-stylepack');
  assert.strictEqual(sb.hidden, false);
  // Both maps are on disk; the events that said so were dropped.
  state.local = [
    { id: 'tver', name: 'Тверь', size: 10 },
    { id: 'pskov', name: 'Псков', size: 10 },
  ];
  const asked = calls.length;
  listen('ovd-events-lost')({ payload: { lost: 2, events: { 'ovmaps-download': 1, 'ovmaps-stylepack': 1 } } });
  for (let i = 0; i < 5; i++) await settle();
  assert.deepStrictEqual(Object.keys(state.downloads), ['pskov']);
  assert.strictEqual(sb.hidden, true);
  assert.ok(calls.slice(asked).some((c) => c[0] === 'ovmaps_stylepack_info'));
  s.pending.pskov.resolve(null);
  for (let i = 0; i < 5; i++) await settle();
  assert.deepStrictEqual(Object.keys(state.downloads), []);
});

test('deleting the active map switches the base away before the file goes', async () => {
  const local = [
    { id: 'tver', name: 'Тверь', size: 5 },
    { id: 'russia-overview', size: 5 },
  ];
  const { r, order, calls, toasts } = await setup({ catalog: { catalog: { maps: [] } }, local, active: 'tver' });
  assert.strictEqual(await r.deleteRegion('tver'), true);
  assert.deepStrictEqual(
    order.filter((o) => o !== 'ovmaps_catalog'),
    ['setLayer OpenStreetMap', 'ovmaps_delete']
  );
  const ask = calls.find((c) => c[0] === 'confirm');
  assert.deepStrictEqual(ask.slice(1), [
    'Удалить карту «Тверь» с этого компьютера? Вместе с ней удалятся файлы рельефа этой области.',
    'Удаление карты',
  ]);
  assert.deepStrictEqual(toasts, ['Карта «Тверь» удалена']);
  assert.strictEqual(await r.deleteRegion('russia-overview'), false, 'the overview is never deleted');
});

test('status line: no host, cached list, server list; update marks', async () => {
  const none = await setup({ hasIpc: false });
  await none.r.openWindow();
  assert.strictEqual(
    none.window.document.getElementById('ovmaps-status').textContent,
    'Список карт недоступен: приложение недоступно'
  );
  assert.strictEqual(none.window.document.getElementById('ovmaps-list').textContent, 'Ничего не найдено');

  const cached = await setup({
    catalog: { catalog: { maps: [{ id: 'a', size: 1 }] }, fromCache: true, savedAt: 1700000000 },
  });
  await cached.r.openWindow();
  assert.match(
    cached.window.document.getElementById('ovmaps-status').textContent,
    /^Нет связи с сервером — список от .+\. Скачанные карты работают без интернета\.$/
  );

  const catalog = {
    catalog: {
      maps: [
        { id: 'russia-overview', kind: 'overview', size: 1 },
        { id: 'a', name: 'Первая', size: 10, sha256: 'a'.repeat(64) },
        { id: 'b', name: 'Вторая', size: 10, sha256: 'a'.repeat(64) },
      ],
    },
    fromCache: false,
    savedAt: 0,
  };
  const s = await setup({
    catalog,
    local: [
      { id: 'a', size: 11, sha256: 'a'.repeat(64) },
      { id: 'b', size: 10, sha256: null },
    ],
  });
  await s.r.openWindow();
  const doc = s.window.document;
  assert.strictEqual(
    doc.getElementById('ovmaps-status').textContent,
    '2 области на сервере. Карта области работает без интернета.'
  );
  const upd = doc.querySelector('#sb-maps-upd button');
  assert.strictEqual(upd.textContent, '⟳ Новая версия карты: Первая');
  assert.strictEqual(upd.title, 'Новая версия карты: Первая — открыть «Карты областей»');
  assert.ok(doc.querySelector('#btn-map-layer > .ov-upd-dot'));
  const text = doc.getElementById('ovmaps-list').textContent;
  assert.ok(
    text.includes('есть новая версия') &&
      text.includes('Обновить') &&
      text.includes('версия не подтверждена') &&
      text.includes('Проверить'),
    text
  );
});
