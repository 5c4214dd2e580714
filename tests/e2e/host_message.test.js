'use strict';
// The message road of IPC in the real program: who may post to the host's
// handler, what a bad message gets back, and calls that outlive their page.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp } = require('./lib/harness');
const { endlessMap } = require('./lib/small-maps');

// The host's reply text, which the engine hands over as the error message of
// the posting script's promise.
const NOT_THROUGH_API = 'ovd:e"IPC принимает запросы только через ovdHost"';
const MALFORMED = 'ovd:e"сообщение IPC неверного вида"';

test('IPC message road', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());

  await t.test(
    'messages posted past the page API are refused with a text, the program answering meanwhile',
    async () => {
      const rows = [
        { name: 'no key', message: ['', 'get_app_version', '{}'], expect: NOT_THROUGH_API },
        {
          name: 'a guessed key',
          message: ['0'.repeat(32), 'plugin:fs|read_file', '{"path":"/etc/passwd"}'],
          expect: NOT_THROUGH_API,
        },
        { name: 'malformed JSON without the key', message: ['x', 'get_app_version', '{"a":'], expect: NOT_THROUGH_API },
        { name: 'not an array', message: { key: 'x', cmd: 'get_app_version' }, expect: MALFORMED },
        { name: 'a bare text', message: 'get_app_version', expect: MALFORMED },
        { name: 'two members', message: ['x', 'get_app_version'], expect: MALFORMED },
        { name: 'four members', message: ['x', 'get_app_version', '{}', ''], expect: MALFORMED },
        { name: 'a number for the command', message: ['x', 7, '{}'], expect: MALFORMED },
        { name: 'nothing', message: null, expect: MALFORMED },
      ];
      for (const row of rows) {
        const r = await app.script(
          `return window.webkit.messageHandlers.ovdipc.postMessage(arguments[0]).then(v => 'resolved ' + v, e => e.message)`,
          row.message
        );
        assert.strictEqual(r, row.expect, row.name);
      }
      const big = await app.script(
        `return window.webkit.messageHandlers.ovdipc.postMessage(['x', 'get_app_version', ' '.repeat(64 * 1024 * 1024 + 1)]).then(v => 'resolved ' + v, e => e.message)`
      );
      assert.strictEqual(big, 'ovd:e"тело запроса слишком велико"');
      assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
    }
  );

  await t.test('frames: a same-origin frame and a sandboxed one get a refusal, never a command', async () => {
    const r = await app.script(`
      const frame = (attrs, srcdoc) => new Promise((resolve) => {
        const f = document.createElement('iframe');
        Object.assign(f, attrs);
        f.srcdoc = srcdoc;
        f.onload = () => resolve(f);
        document.body.appendChild(f);
      });
      const same = await frame({}, '<p>same</p>');
      const own = await same.contentWindow.webkit.messageHandlers.ovdipc.postMessage(['', 'get_app_version', '{}']).then(v => 'resolved ' + v, e => e.message);
      const noApi = typeof same.contentWindow.ovdHost;
      // An opaque origin: the frame reports what its own post got back.
      const got = new Promise((resolve) => addEventListener('message', (e) => { if (e.data && e.data.sandboxed) resolve(e.data.sandboxed); }));
      const sandboxed = await frame({sandbox: 'allow-scripts'}, \`<script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovdipc;
        (h ? h.postMessage(['', 'plugin:fs|read_text_file', '{"path":"/etc/hostname"}']) : Promise.resolve('no handler'))
          .then((v) => parent.postMessage({sandboxed: 'resolved ' + v}, '*'),
            (e) => parent.postMessage({sandboxed: (e && e.message) + ' from ' + location.origin}, '*'));
      <\\/script>\`);
      const fromSandbox = await got;
      same.remove(); sandboxed.remove();
      return {own, noApi, fromSandbox, origin: location.origin};`);
    assert.strictEqual(r.own, NOT_THROUGH_API);
    assert.strictEqual(r.noApi, 'undefined');
    assert.strictEqual(r.fromSandbox, `${NOT_THROUGH_API} from null`);
    assert.strictEqual(r.origin, 'ovd://localhost');
  });

  await t.test(
    'through the page API: unknown command, a lone surrogate, failing command, bad arguments, the gate',
    async () => {
      const r = await app.script(`
      const text = (p) => p.then((v) => 'ok ' + JSON.stringify(v), (e) => String(e));
      return {
        unknown: await text(ovdHost.invoke('no_such_command', {})),
        surrogate: await text(ovdHost.invoke('get_app_version', {s: '\\ud800'})),
        // The host's reader still refuses the escape of one posted past the API's mending.
        raw: await text(ovdHost.invoke('get_app_version', null, {argsJson: new TextEncoder().encode('{"s":"\\\\ud800"}')})),
        failing: await text(ovdHost.invoke('read_offline_tile', {path: '/nonexistent/map.mbtiles', x: 0, y: 0, z: 0})),
        args: await text(ovdHost.invoke('read_offline_tile', {path: '/x', x: 1.5, y: 0, z: 0})),
        denied: await text(ovdHost.invoke('plugin:window|create', {})),
      };`);
      assert.strictEqual(r.unknown, 'Command no_such_command not found');
      assert.strictEqual(r.surrogate, 'ok "0.9.44"');
      assert.strictEqual(r.raw, 'тело запроса IPC не является JSON');
      assert.doesNotMatch(r.failing, /^ok /);
      assert.match(r.args, /^invalid args `x` for command `read_offline_tile`/);
      assert.match(r.denied, /plugin:window\|create/);
    }
  );

  // A name cut inside an emoji keeps half of it, a lone surrogate: the file
  // it goes into is written with U+FFFD there, by the message road and the
  // POST alike, instead of the call being refused.
  await t.test('the emoji-cut case: a text with half an emoji is written, by either road', async () => {
    const r = await app.script(
      `
      const cut = 'Лагерь 🏕'.slice(0, -1);
      const dir = arguments[0];
      await ovdHost.fs.writeTextFile(dir + '/' + cut + '.txt', '<name>' + cut + '</name>');
      await ovdHost.invoke('plugin:fs|write_text_file', {path: dir + '/post.txt', data: cut, options: {}}, {headers: {'x-road': 'post'}});
      return [await ovdHost.fs.readTextFile(dir + '/Лагерь \ufffd.txt'), await ovdHost.fs.readTextFile(dir + '/post.txt')];`,
      app.documents
    );
    assert.deepStrictEqual(r, ['<name>Лагерь \ufffd</name>', 'Лагерь \ufffd']);
    assert.strictEqual(
      fs.readFileSync(path.join(app.documents, 'Лагерь \ufffd.txt'), 'utf8'),
      '<name>Лагерь \ufffd</name>'
    );
  });

  await t.test('raw bytes come back whole on the message road, every tail length', async () => {
    const r = await app.script(
      `
      const out = [];
      for (const n of [0, 1, 2, 3, (1 << 20) + 1]) {
        const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 131 + 7) & 255;
        const file = arguments[0] + '/tail' + n + '.bin';
        await ovdHost.fs.writeFile(file, b);
        const back = await ovdHost.invoke('plugin:fs|read_file', {path: file});
        const u = new Uint8Array(back);
        out.push(back instanceof ArrayBuffer && u.length === n && u.every((v, i) => v === b[i]) ? 'same' : 'differs ' + n);
      }
      return out;`,
      app.documents
    );
    assert.deepStrictEqual(r, ['same', 'same', 'same', 'same', 'same']);
  });

  await t.test(
    'calls still running when the page reloads are answered into nothing; the new page calls at once',
    async () => {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-message-'));
      t.after(() => fs.rmSync(work, { recursive: true, force: true }));
      const endless = endlessMap(work);
      await app.script(
        `window.__pending = 0;
      for (let i = 0; i < 4; i++) ovdHost.invoke('inspect_offline_map', {path: arguments[0]}).finally(() => window.__pending++);`,
        endless
      );
      // WebDriver's refresh returns once the new page has loaded.
      await app.driver.navigate().refresh();
      assert.strictEqual(await app.script('return window.__pending'), null);
      assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
      // The same slow call from the new page ends as the old ones do, with its
      // own error; the program keeps answering after their replies went nowhere.
      const again = await app.invoke('inspect_offline_map', { path: endless });
      assert.deepStrictEqual(again, { ok: false, e: 'Файл карты не ответил вовремя: запрос к нему прерван' });
      assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
    }
  );
});
