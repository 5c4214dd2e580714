'use strict';
// The sync key in a real gnome-keyring whose login keyring gets locked: a
// start finds the key locked and says so (never "unbound"), with a way to
// try again whose prompt, left unanswered, is said to wait; binding while
// the keyring is locked says at once that the account is bound and then that
// the secret store waits for an answer, and the server's counts come anyway.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startApp, makeHome, until } = require('./lib/harness');
const { startKeyring } = require('./lib/keyring');

const EMAIL = `e2e-locked-${Date.now()}@example.org`;
const KEY_LOCKED =
  'Хранилище паролей заблокировано: ключ синхронизации не прочитан. Разблокируйте его и нажмите «Повторить».';

const text = (app, id) =>
  app.script((i) => {
    const e = document.getElementById(i);
    return e ? e.textContent : null;
  }, id);
const click = (app, css) => app.script((c) => document.querySelector(c).click(), css);

// Locks the login keyring the way the desktop's "lock" does; only a prompt
// (which nobody here answers) unlocks it again.
function lockKeyring(bus) {
  execFileSync(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.secrets',
      '--object-path',
      '/org/freedesktop/secrets',
      '--method',
      'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']",
    ],
    { env: { ...process.env, ...bus.env }, stdio: 'ignore' }
  );
}

async function openSync(app) {
  await until(() => app.script(() => typeof window.openSyncModal === 'function'), 15000, 'online module');
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click(); closeAllModals();`);
  await app.script(() => openSyncModal());
}

async function bind(app) {
  await app.script((e) => {
    document.getElementById('sync-email').value = e;
  }, EMAIL);
  await click(app, '[data-sync="register"]');
}

test('a locked keyring: read as locked at start, binding not held by its prompt', { timeout: 300000 }, async () => {
  const bus = await startKeyring();
  const home = makeHome();
  let app = null;
  try {
    // Bound while the keyring is open: the key is kept there.
    console.log('step: bind while open');
    app = await startApp({ home, env: bus.env });
    await openSync(app);
    await bind(app);
    await until(async () => (await text(app, 'sync-email-status')) === '✅ Привязан · 1 устройств', 30000, 'bound');
    assert.ok(bus.lookup({ entry: 'sync-key' }), 'the key is in the keyring');
    await app.stop();
    app = null;

    // A start with the keyring locked: the key is there but unread.
    lockKeyring(bus);
    console.log('step: locked, start again');
    app = await startApp({ home, env: bus.env });
    await until(() => app.script(() => typeof window.loadSyncConfig === 'function'), 15000, 'online module');
    await app.script(() => loadSyncConfig());
    await openSync(app);
    await until(async () => (await text(app, 'sync-server-info')) === KEY_LOCKED, 15000, 'the locked text');
    assert.equal(
      await app.script(() => document.getElementById('sync-key-locked').hidden),
      false,
      'a way to try again'
    );
    await app.script(() => {
      window.__toasts = [];
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await app.script(() => {
      closeAllModals();
      toggleLive();
    });
    await until(
      () => app.script((w) => window.__toasts.includes(w), KEY_LOCKED),
      10000,
      'Live says the keyring is locked'
    );
    await app.screenshot('keyring-locked-start');

    console.log('step: try again');
    // Trying again asks the store to unlock; its prompt is left unanswered.
    await app.script(() => {
      closeAllModals();
      openSyncModal();
    });
    await click(app, '[data-sync="unlock"]');
    await until(
      async () => (await text(app, 'sync-server-info')) === 'Открываю хранилище паролей: хранилище паролей ждёт ответа',
      20000,
      'the prompt is said to wait'
    );

    console.log('step: bind while locked');
    // Binding again meanwhile: bound at once, then the store's wait is said.
    await bind(app);
    await until(
      async () => /^✅ Привязан · \d+ устройств · ключ сохраняется…$/.test(await text(app, 'sync-email-status')),
      20000,
      'bound at once'
    );
    await until(
      async () =>
        /^⏳ Привязан · \d+ устройств · хранилище паролей ждёт ответа$/.test(await text(app, 'sync-email-status')),
      20000,
      'the store is said to wait'
    );
    await until(
      async () => /^На сервере: /.test(await text(app, 'sync-server-info')),
      20000,
      'the counts come without the store'
    );
    await app.screenshot('keyring-locked-binding');
  } finally {
    if (app) await app.stop();
    await bus.stop();
  }
});
