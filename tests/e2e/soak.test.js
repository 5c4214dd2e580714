'use strict';
// The real program kept busy for minutes the way a person uses it: mixed
// calls on both IPC roads, calls that outlive their page, a native dialog
// left open, commands answered long after they were asked, idle stretches,
// reloads; and the 40 symbol buttons of the waypoint window clicked one
// after another. The program must answer throughout and its processes must
// live to the end.
//
// The engine of the UI process keeps a shared script context for replies and
// lets it go after ten idle seconds; the stretches below that wait longer are
// the scenario itself (a dialog a person reads, a program left alone), not a
// wait for a result.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, until, programProcess } = require('./lib/harness');
const { findWindow } = require('./lib/file-chooser');
const { oneTileMap, endlessMap, slowOutlineMap } = require('./lib/small-maps');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ENGINE_IDLE_MS = 10000;
const MAP_TOO_SLOW = 'Файл карты не ответил вовремя: запрос к нему прерван';

function programPid(home) {
  const p = programProcess(home);
  return p ? p.pid : 0;
}

async function ready(app) {
  await until(
    () =>
      app
        .script(
          "return document.readyState === 'complete' && typeof addWaypoint === 'function' && typeof ovdRestoreFinished !== 'undefined' && ovdRestoreFinished"
        )
        .catch(() => false),
    30000,
    'the page'
  );
  await app.script(`localStorage.setItem('ovd-onboarding-done', '1');
    const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();`);
}

// One round of mixed calls: JSON and bytes on the message road, a POST with
// a header, an event through native code, refusals, a map tile.
const MIXED = `
  const [file, map] = arguments;
  const text = (p) => p.then((v) => 'ok', (e) => 'error ' + e);
  const out = {};
  out.version = await ovdHost.invoke('get_app_version');
  const bytes = new Uint8Array(70000); for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13) & 255;
  await ovdHost.fs.writeFile(file, bytes);
  const back = new Uint8Array(await ovdHost.invoke('plugin:fs|read_file', {path: file}));
  out.bytes = back.length === bytes.length && back.every((b, i) => b === bytes[i]);
  await ovdHost.fs.writeTextFile(file + '.txt', 'Привет, ' + 'ж'.repeat(5000));
  out.text = (await ovdHost.fs.readTextFile(file + '.txt')).length;
  out.post = await ovdHost.invoke('get_app_version', {}, {headers: {'x-soak': '1'}});
  out.refused = await text(ovdHost.invoke('no_such_command', {}));
  out.tile = new Uint8Array(await ovdHost.invoke('read_offline_tile', {path: map, x: 4, y: 2, z: 3})).length;
  out.event = await new Promise(async (resolve) => {
    const un = await ovdHost.event.listen('soak', (e) => { un(); resolve(e.payload.n); });
    ovdHost.invoke('plugin:event|emit', {event: 'soak', payload: {n: 7}});
  });
  const many = await Promise.all(Array.from({length: 200}, (_, i) => ovdHost.invoke('plugin:path|join', {paths: ['/a', 'б' + i]})));
  out.many = many.every((p, i) => p === '/a/б' + i);
  return out;`;

const MIXED_EXPECTED = {
  version: '0.9.44',
  bytes: true,
  text: 5008,
  post: '0.9.44',
  refused: 'error Command no_such_command not found',
  tile: 9,
  event: 7,
  many: true,
};

test('a soak of mixed calls, dialogs, reloads and idle time: the program lives and answers', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await ready(app);
  const pid = programPid(app.home);
  assert.ok(pid > 0, 'the program process');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-soak-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const map = oneTileMap(work);
  const endless = endlessMap(work);
  const slow = slowOutlineMap(work);
  const file = path.join(app.documents, 'soak.bin');
  const alive = async (what) => {
    assert.strictEqual(programPid(app.home), pid, `${what}: the program is gone`);
    assert.deepStrictEqual(await app.script(MIXED, file, map), MIXED_EXPECTED, what);
  };

  for (let round = 0; round < 3; round++) {
    await alive(`round ${round}: mixed calls`);

    // A native dialog a person reads longer than the engine's idle time; the
    // call it answers is then answered, and the program goes on. Beside it a
    // command of the pool that the program's own time limit ends well after
    // the engine's idle time (a map whose tiles cannot be counted): its
    // answer comes back through the main loop, with no other call between.
    await app.script(
      `window.__slow = 'running'; ovdHost.invoke('offline_map_outline', {path: arguments[0]})
      .then((v) => { window.__slow = 'answered ' + JSON.stringify(v); }, (e) => { window.__slow = 'error ' + e; });
      window.__dialog = 'open'; ovdHost.dialog.open({}).then((v) => { window.__dialog = 'answered ' + JSON.stringify(v); }, (e) => { window.__dialog = 'failed ' + e; })`,
      slow
    );
    const dialog = await until(() => findWindow('Открыть'), 15000, 'the open dialog');
    await sleep(ENGINE_IDLE_MS + 2500);
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'Escape']);
    assert.strictEqual(
      await until(() => app.script("return window.__dialog !== 'open' && window.__dialog"), 15000, 'the dialog answer'),
      'answered null',
      `round ${round}: the cancelled dialog`
    );
    assert.strictEqual(
      await until(() => app.script("return window.__slow !== 'running' && window.__slow"), 60000, 'the slow command'),
      'error ' + MAP_TOO_SLOW,
      `round ${round}: the command ended by the program's time limit`
    );
    await alive(`round ${round}: after the dialog`);

    // Calls still running when the page reloads, answered into nothing; the
    // slow outline answers while the reloaded page is left alone below, past
    // the engine's idle time.
    await app.script(
      `for (let i = 0; i < 3; i++) ovdHost.invoke('inspect_offline_map', {path: arguments[0]}).catch(() => {});
      ovdHost.invoke('offline_map_outline', {path: arguments[1]}).catch(() => {});`,
      endless,
      slow
    );
    await app.driver.navigate().refresh();
    await ready(app);
    await alive(`round ${round}: after the reload`);

    // Left alone past the engine's idle time, twice.
    for (let idle = 0; idle < 2; idle++) {
      await sleep(ENGINE_IDLE_MS + 2500);
      await alive(`round ${round}: after idle time ${idle}`);
    }
  }
});

test('the 40 symbol buttons of the waypoint window, clicked one after another', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await ready(app);
  const pid = programPid(app.home);
  await app.script("addWaypoint(L.latLng(55.75, 37.62), 'Сосна'); showWptPopup(waypoints[0]);");
  const cells = await until(
    async () => {
      const found = await app.driver.findElements({ css: '#wpt-prop-icons .wpt-icon-cell' });
      return found.length >= 40 ? found : null;
    },
    10000,
    'the symbol buttons'
  );
  const picked = [];
  for (const cell of cells) {
    await cell.click();
    picked.push(
      await app.script(
        "const s = document.querySelector('#wpt-prop-icons .wpt-icon-cell.selected'); return s && s.dataset.icon"
      )
    );
  }
  const icons = [];
  for (const cell of cells) icons.push(await cell.getAttribute('data-icon'));
  assert.deepStrictEqual(picked, icons, 'each click selects its own symbol');
  assert.strictEqual(programPid(app.home), pid, 'the program is gone');
  assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
});
