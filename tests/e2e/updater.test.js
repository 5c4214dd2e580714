'use strict';
// The application update in the real program: a copy of the program marked
// as an AppImage finds a newer version on the stand-in's https update
// server, offers it at start, downloads it with a moving progress bar, and
// refuses a package whose signature does not match, showing why. The
// AppImage file stays as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, STAND_IN, until, reloadPage } = require('./lib/harness');
const { appImageProgram } = require('./lib/appimage');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KEYS = process.env.OVD_TEST_KEYS;

async function standIn(pathname, body) {
  const r = await fetch(STAND_IN + pathname, { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}

function sign(file, comment) {
  execFileSync('minisign', ['-S', '-s', path.join(KEYS, 'update.key'), '-m', file, '-t', comment], { stdio: 'ignore' });
  return fs.readFileSync(file + '.minisig', 'utf8');
}

test(
  'update offer at start, progress, and a refused signature',
  { skip: !KEYS && 'the build made no test keys' },
  async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-e2e-update-'));
    const { program, appimage } = appImageProgram(work);

    // The published package: 2 MiB sent in 16 pieces; the signature is of other bytes.
    const pkg = Buffer.alloc(2 << 20, 7);
    pkg.write('\x7fELF', 0, 'latin1');
    fs.writeFileSync(path.join(work, 'signed'), Buffer.concat([pkg, Buffer.from('x')]));
    const signature = sign(path.join(work, 'signed'), 'orvanta-desktop 0.9.50');
    await standIn('/__state', {
      update: {
        version: '0.9.50',
        notes: 'Новые карты',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64-appimage': { path: '/pkg/update.AppImage', signature } },
      },
      updatePackage: { path: '/pkg/update.AppImage', base64: pkg.toString('base64'), chunks: 16, pauseMs: 150 },
    });

    const app = await startApp({ binary: program, env: { APPIMAGE: appimage } });
    try {
      await reloadPage(app, "localStorage.setItem('ovd-onboarding-done', '1')");
      const dialog = () =>
        app.script(`const d = document.getElementById('modal-dialog');
      return d && d.classList.contains('open') ? { title: document.getElementById('modal-dialog-title').textContent,
        message: document.getElementById('modal-dialog-message').textContent,
        ok: document.getElementById('modal-dialog-ok').textContent } : null`);
      const offer = await until(dialog, 20000, 'the update offer');
      assert.deepEqual(offer, {
        title: 'Обновление',
        message: 'Доступна новая версия 0.9.50.\n\nНовые карты',
        ok: 'Обновить',
      });
      await app.driver.findElement({ id: 'modal-dialog-ok' }).click();
      const confirm = await until(
        async () => {
          const d = await dialog();
          return d && d.ok === 'Установить' ? d : null;
        },
        10000,
        'the install confirmation'
      );
      assert.equal(confirm.message, 'Установить обновление 0.9.50?');
      // Watch the bar from inside the page while the package comes in.
      await app.script(`window.__widths = [];
      new MutationObserver(() => {
        const bar = document.getElementById('update-progress-bar');
        if (bar) window.__widths.push(bar.style.width);
      }).observe(document.getElementById('update-status'), { subtree: true, childList: true, attributes: true, characterData: true });`);
      await app.driver.findElement({ id: 'modal-dialog-ok' }).click();
      // The About window shows the progress; opening it starts no check while one runs.
      await until(
        () => app.script("return document.getElementById('update-status').textContent.startsWith('Скачиваем')"),
        10000,
        'the download'
      );
      await app.script("openModal('modal-about')");
      const status = await until(
        async () => {
          const s = await app.script("return document.getElementById('update-status').textContent");
          return s && !s.startsWith('Скачиваем') ? s : null;
        },
        60000,
        'the end of the installation'
      );
      await sleep(300);
      await app.screenshot('update-refused');
      assert.equal(status, 'Подпись не совпадает с пакетом обновления: файл изменён или повреждён');
      const widths = (await app.script('return window.__widths')).map((w) => parseFloat(w)).filter((w) => w > 0);
      assert.ok(new Set(widths).size >= 3, `the bar moved: ${widths.join(' ')}`);
      assert.ok(widths.some((w) => w < 100) && widths.includes(100), widths.join(' '));
      assert.equal(
        await app.script("return document.getElementById('btn-check-update').textContent"),
        'Проверить обновление'
      );
      assert.equal(fs.readFileSync(appimage, 'utf8'), 'the installed AppImage');
      assert.deepEqual(fs.readdirSync(work).sort(), [
        'Orvanta-Desktop.AppImage',
        'orvanta-desktop',
        'signed',
        'signed.minisig',
      ]);
    } finally {
      await app.stop();
      await standIn('/__state', { update: null, updatePackage: null });
      fs.rmSync(work, { recursive: true, force: true });
    }
  }
);
