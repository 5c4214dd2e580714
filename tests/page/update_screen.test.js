'use strict';
// The update screen: its rules as plain functions, and the screen itself in
// happy-dom with a stand-in host (the check, the installation with its
// progress bar, the failures and the relaunch).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { Window } = require('happy-dom');
const { modulePage } = require('./lib/page-modules');

const ROOT = path.join(__dirname, '..', '..');
const load = (f) => import(pathToFileURL(path.join(ROOT, f)).href);
const flush = async (n = 10) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

test('versions, dates and hints', async () => {
  const m = await load('ui/update/update-model.js');
  for (const [a, b, want] of [
    ['v0.9.50 с исправлениями', '0.9.50', 0],
    ['0.9.44-rc1', '0.9.44', 0],
    ['1.10', '1.9', 1],
    ['1.9', '1.10', -1],
    ['0.9', '0.9.0', 0],
    ['0.9.x', '0.9.0', 0],
    ['2', '1.99.99', 1],
  ])
    assert.equal(m.compareVersions(a, b), want, `${a} vs ${b}`);
  assert.equal(m.normalizeVersion('  V1.2.3 beta'), '1.2.3');
  assert.equal(m.normalizeVersion(null), '');
  assert.equal(m.formatPublishedDate(''), null);
  assert.equal(m.formatPublishedDate('not a date'), null);
  assert.equal(
    m.formatPublishedDate('2026-12-01T10:00:00Z'),
    new Date('2026-12-01T10:00:00Z').toLocaleDateString('ru-RU')
  );
  assert.match(m.getUpdatePasswordHint('deb'), /пароль администратора/);
  assert.equal(m.getUpdatePasswordHint('appimage'), '');
  assert.equal(m.getErrorMessage('  '), 'Ошибка обновления');
  assert.equal(m.getErrorMessage({ message: 'сбой' }), 'сбой');
  assert.equal(m.getErrorMessage(null, 'запасной'), 'запасной');
  const base = 'https://maps.orvanta.app';
  assert.equal(m.manualDownloadUrl('https://example.org/get', base), 'https://example.org/get');
  for (const bad of ['http://example.org/get', 'javascript:alert(1)', 'file:///etc/passwd', '', null]) {
    assert.equal(m.manualDownloadUrl(bad, base), base + '/download.html#download', String(bad));
  }
});

test('progress texts', async () => {
  const m = await load('ui/update/update-model.js');
  const MiB = 1048576;
  for (const [payload, want] of [
    [
      { downloaded: 0, total: 10 * MiB },
      { width: 0, text: '0% (0.0 / 10.0 МБ)' },
    ],
    [
      { downloaded: 5 * MiB, total: 10 * MiB },
      { width: 50, text: '50% (5.0 / 10.0 МБ)' },
    ],
    [
      { downloaded: 1234567, total: 7654321 },
      { width: 16, text: '16% (1.2 / 7.3 МБ)' },
    ],
    [
      { downloaded: 11 * MiB, total: 10 * MiB },
      { width: 100, text: '100% (11.0 / 10.0 МБ)' },
    ],
    [
      { downloaded: 3 * MiB, total: null },
      { width: 50, text: '3.0 МБ' },
    ],
    [{ downloaded: 3 * MiB }, { width: 50, text: '3.0 МБ' }],
  ])
    assert.deepEqual(m.progressView(payload), want, JSON.stringify(payload));
});

test('what a check reply shows', async () => {
  const m = await load('ui/update/update-model.js');
  const base = 'https://maps.orvanta.app';
  const date = new Date('2026-12-01T10:00:00Z').toLocaleDateString('ru-RU');
  const cases = [
    [null, 'ok', 'Установлена последняя версия 0.9.44', { state: 'check' }],
    [
      {
        rid: 4,
        version: '0.9.45',
        installKind: 'deb',
        date: '2026-12-01T10:00:00Z',
        body: 'Новые карты',
        canAutoInstall: true,
      },
      'new',
      `Доступна версия 0.9.45 от ${date}. Новые карты Обновление ставится как системный пакет .deb — будет запрошен пароль администратора.`,
      { state: 'install', version: '0.9.45' },
    ],
    [
      { rid: 5, version: 'v1.0.0', installKind: 'appimage', date: null, body: null, canAutoInstall: true },
      'new',
      'Доступна версия 1.0.0',
      { state: 'install', version: '1.0.0' },
    ],
    [
      {
        rid: null,
        version: '1.0.0',
        installKind: 'manual',
        body: 'Ещё',
        canAutoInstall: false,
        manualDownloadUrl: 'https://x.test/d',
      },
      'new',
      'Доступна версия 1.0.0. Ещё Для этой Linux-установки обновление ставится вручную.',
      { state: 'manual', url: 'https://x.test/d' },
    ],
    [
      { rid: null, version: '1.0.0', canAutoInstall: false, manualDownloadUrl: 'http://x.test/d' },
      'new',
      'Доступна версия 1.0.0 Для этой Linux-установки обновление ставится вручную.',
      { state: 'manual', url: base + '/download.html#download' },
    ],
  ];
  for (const [info, kind, text, button] of cases) {
    const o = m.checkOutcome(info, '0.9.44', base);
    assert.deepEqual(o.status, { kind, text }, JSON.stringify(info));
    assert.deepEqual(m.buttonState(o.pending), button, JSON.stringify(info));
  }
  assert.deepEqual(m.fallbackOutcome({ version: '0.9.44' }, '0.9.44'), {
    kind: 'ok',
    text: 'Установлена последняя версия 0.9.44',
  });
  assert.deepEqual(m.fallbackOutcome({ version: 'v0.9.50', pub_date: '2026-12-01T10:00:00Z' }, '0.9.44'), {
    kind: 'new',
    text: `Доступна версия 0.9.50 от ${date}`,
  });
  assert.deepEqual(m.fallbackOutcome({ version: '0.9.1' }, '0.9.44'), {
    kind: 'info',
    text: 'Установлена версия 0.9.44, она новее опубликованной 0.9.1',
  });
  assert.deepEqual(m.installFailure('Обновление отменено: окно пароля администратора закрыто, пакет не установлен.'), {
    kind: 'warning',
    text: 'Обновление отменено — пакет не установлен. Чтобы повторить, нажмите «Проверить обновление».',
    keepRid: false,
  });
  assert.deepEqual(m.installFailure(''), { kind: 'error', text: 'Не удалось установить обновление', keepRid: false });
  assert.deepEqual(m.installFailure('Обновление уже устанавливается, дождитесь окончания.'), {
    kind: 'warning',
    text: 'Обновление уже устанавливается, дождитесь окончания.',
    keepRid: true,
  });
});

// The About window's button and status line with a stand-in host.
async function screenPage({ reply, install, confirm = true, relaunch } = {}) {
  const window = new Window({ url: 'ovd://localhost/index.html' });
  window.document.body.innerHTML =
    '<button id="btn-check-update">Проверить обновление</button><div id="update-status"></div>';
  const { createUpdateScreen } = await load('ui/update/update-screen.js');
  const calls = [];
  const listeners = new Map();
  const timers = [];
  const host = {
    event: {
      listen: async (name, fn) => {
        listeners.set(name, fn);
        return () => listeners.delete(name);
      },
    },
    process: relaunch === undefined ? { relaunch: async () => calls.push(['relaunch']) } : relaunch,
  };
  const env = {
    document: window.document,
    isApp: () => true,
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'check_app_update') return typeof reply === 'function' ? reply() : reply;
      if (cmd === 'install_app_update') return install ? install({ listeners, window }) : null;
      if (cmd === 'plugin:process|restart') return calls.push(['restart-command']);
      throw new Error('unknown ' + cmd);
    },
    confirm: async (...a) => {
      calls.push(['confirm', ...a]);
      return confirm;
    },
    openUrl: async (u) => calls.push(['open', u]),
    currentVersion: () => '0.9.44',
    apiBase: () => 'https://maps.orvanta.app',
    host: () => host,
    icon: (name) => `<svg class="ov-ico" data-icon="${name}"></svg>`,
    fetch: async () => {
      throw new Error('no fetch in the app');
    },
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    console: { warn: () => {} },
  };
  const screen = createUpdateScreen(env);
  screen.bind();
  const $ = (id) => window.document.getElementById(id);
  return {
    window,
    screen,
    calls,
    listeners,
    timers,
    $,
    button: () => $('btn-check-update'),
    status: () => $('update-status'),
  };
}

test('a check and a Debian installation with its progress bar and relaunch', async () => {
  const bars = [];
  const p = await screenPage({
    reply: { rid: 9, version: '0.9.45', installKind: 'deb', body: null, canAutoInstall: true, date: null },
    install: async ({ listeners, window }) => {
      const emit = listeners.get('update-progress');
      for (const d of [100, 300, 350]) {
        emit({ payload: { downloaded: d, total: 350 } });
        bars.push([
          window.document.getElementById('update-progress-bar').style.width,
          window.document.getElementById('update-progress-text').textContent,
        ]);
      }
      return null;
    },
  });
  await p.screen.checkForUpdates(true);
  assert.equal(p.button().textContent, 'Установить 0.9.45');
  assert.equal(p.button().querySelector('svg').dataset.icon, 'download');
  assert.equal(p.status().querySelector('svg').dataset.icon, 'cloud-download');
  assert.match(p.status().textContent, /^Доступна версия 0\.9\.45 Обновление ставится как системный пакет \.deb/);
  p.button().click();
  await flush();
  const confirm = p.calls.find((c) => c[0] === 'confirm');
  assert.deepEqual(confirm.slice(1), [
    'Установить обновление 0.9.45?\n\nОбновление ставится как системный пакет .deb — будет запрошен пароль администратора.',
    'Обновление',
    'Установить',
  ]);
  assert.deepEqual(
    p.calls.find((c) => c[0] === 'install_app_update'),
    ['install_app_update', { rid: 9 }]
  );
  assert.deepEqual(bars, [
    ['29%', '29% (0.0 / 0.0 МБ)'],
    ['86%', '86% (0.0 / 0.0 МБ)'],
    ['100%', '100% (0.0 / 0.0 МБ)'],
  ]);
  assert.equal(p.listeners.size, 0, 'the subscription ended');
  assert.equal(p.status().textContent, '✓ Обновление установлено. Перезапускаем приложение...');
  assert.equal(p.button().textContent, 'Проверить обновление');
  assert.equal(p.screen.state.rid, null);
  assert.equal(p.timers[0].ms, 700);
  await p.timers[0].fn();
  await flush();
  assert.deepEqual(p.calls.at(-1), ['relaunch']);
});

test('installation failures and the relaunch fallbacks', async (t) => {
  const deb = { rid: 3, version: '0.9.45', installKind: 'deb', canAutoInstall: true };
  await t.test('the password window closed: a warning, a new check offered', async () => {
    const p = await screenPage({
      reply: deb,
      install: () => Promise.reject('Обновление отменено: окно пароля администратора закрыто, пакет не установлен.'),
    });
    await p.screen.checkForUpdates(false);
    await p.screen.installPendingUpdate();
    assert.equal(
      p.status().textContent,
      'Обновление отменено — пакет не установлен. Чтобы повторить, нажмите «Проверить обновление».'
    );
    assert.equal(p.status().style.color, 'var(--warning-text)');
    assert.equal(p.button().textContent, 'Проверить обновление');
    assert.equal(p.screen.state.rid, null);
  });
  await t.test('refused as busy: the same update stays offered', async () => {
    let busy = true;
    const p = await screenPage({
      reply: deb,
      install: () => (busy ? Promise.reject('Обновление уже устанавливается, дождитесь окончания.') : null),
    });
    await p.screen.checkForUpdates(false);
    await p.screen.installPendingUpdate();
    assert.equal(p.status().textContent, 'Обновление уже устанавливается, дождитесь окончания.');
    assert.equal(p.status().style.color, 'var(--warning-text)');
    assert.equal(p.button().textContent, 'Установить 0.9.45');
    assert.equal(p.screen.state.rid, 3);
    busy = false;
    await p.screen.installPendingUpdate();
    assert.deepEqual(
      p.calls.filter((c) => c[0] === 'install_app_update').map((c) => c[1]),
      [{ rid: 3 }, { rid: 3 }]
    );
    assert.equal(p.status().textContent, '✓ Обновление установлено. Перезапускаем приложение...');
  });
  await t.test('a refused signature shows its text', async () => {
    const text = 'Подпись не совпадает с пакетом обновления: файл изменён или повреждён';
    const p = await screenPage({ reply: deb, install: () => Promise.reject(text) });
    await p.screen.checkForUpdates(false);
    await p.screen.installPendingUpdate();
    assert.equal(p.status().textContent, text);
    assert.equal(p.status().querySelector('svg').dataset.icon, 'close');
    assert.equal(p.button().disabled, false);
  });
  await t.test('declined confirmation: nothing installed', async () => {
    const p = await screenPage({ reply: deb, confirm: false });
    await p.screen.checkForUpdates(false);
    await p.screen.installPendingUpdate();
    assert.equal(
      p.calls.some((c) => c[0] === 'install_app_update'),
      false
    );
    assert.equal(p.button().textContent, 'Установить 0.9.45');
  });
  await t.test('a manual install: its button opens the download page', async () => {
    const p = await screenPage({
      reply: {
        rid: null,
        version: '1.0.0',
        canAutoInstall: false,
        manualDownloadUrl: 'https://maps.orvanta.app/download.html#download',
      },
    });
    await p.screen.checkForUpdates(false);
    assert.match(p.status().textContent, / Для этой Linux-установки обновление ставится вручную\.$/);
    assert.equal(p.button().textContent, 'Скачать обновление вручную');
    p.button().click();
    await flush();
    assert.deepEqual(p.calls.at(-1), ['open', 'https://maps.orvanta.app/download.html#download']);
  });
  await t.test('the relaunch: restart, then the plain command, and a failure tells to restart by hand', async () => {
    const a = await screenPage({ relaunch: { restart: async () => 'restarted' } });
    assert.equal(await a.screen.relaunchAppAfterUpdate(), 'restarted');
    const b = await screenPage({ relaunch: null });
    await b.screen.relaunchAppAfterUpdate();
    assert.deepEqual(b.calls.at(-1), ['restart-command']);
    const c = await screenPage({
      reply: deb,
      relaunch: {
        relaunch: async () => {
          throw new Error('no');
        },
      },
    });
    await c.screen.checkForUpdates(false);
    await c.screen.installPendingUpdate();
    await c.timers[0].fn();
    await flush();
    assert.equal(c.status().textContent, '✓ Обновление установлено. Закройте приложение и запустите его снова.');
  });
  await t.test('busy: a second check while one runs does nothing', async () => {
    let release;
    const p = await screenPage({
      reply: () =>
        new Promise((r) => {
          release = r;
        }),
    });
    const first = p.screen.checkForUpdates(false);
    assert.equal(p.button().textContent, 'Проверяем…');
    assert.equal(p.button().disabled, true);
    await p.screen.checkForUpdates(false);
    release(null);
    await first;
    assert.equal(p.calls.filter((c) => c[0] === 'check_app_update').length, 1);
    assert.equal(p.status().textContent, 'Установлена последняя версия 0.9.44');
  });
});

test('published under the page names the start-up offer uses, and as the update feature', async () => {
  const page = await modulePage(['ui/update/update-screen.js'], {
    html: '<button id="btn-check-update"></button><div id="update-status"></div>',
  });
  const { installUpdateScreen } = page;
  const { feature } = await page.import('ui/shell/features.js');
  const target = {};
  const screen = installUpdateScreen(target, { document: page.window.document, console });
  assert.equal(feature('update').pending(), false);
  target.pendingUpdateRid = 7;
  target.pendingUpdateVersion = '1.0.0';
  target.pendingUpdateKind = undefined;
  assert.deepEqual([screen.state.rid, screen.state.version, screen.state.kind], [7, '1.0.0', null]);
  assert.equal(typeof target.checkForUpdates, 'function');
  assert.equal(typeof target.installPendingUpdate, 'function');
  assert.equal(target.updateCheckBusy, false);
  assert.equal(feature('update').pending(), true);
  assert.equal(feature('update').check, target.checkForUpdates);
});
