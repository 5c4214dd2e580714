'use strict';
// The native shell in the real program: start-up line, window, page origin,
// IPC with JSON and raw bodies, events from a worker thread, isolation.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, STAND_IN, WIRE_SCRIPT, programProcess } = require('./lib/harness');
const { oneTileMap, endlessMap, ONE_TILE } = require('./lib/small-maps');

test('native shell end to end', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());

  await t.test('one [ovd gpu] line, the window title and the page origin', async () => {
    const lines = app
      .stderr()
      .split('\n')
      .filter((l) => l.startsWith('[ovd gpu] '));
    assert.strictEqual(lines.length, 1, app.stderr());
    const title = await app.script('return ovdHost.invoke("plugin:window|title", {label: "main"})');
    assert.strictEqual(title, 'Orvanta Desktop');
    const origin = await app.script('return location.origin + "|" + location.href');
    assert.match(origin, /^ovd:\/\/localhost\|ovd:\/\/localhost\//);
  });

  await t.test('own commands: version, unknown name, argument error', async () => {
    assert.deepStrictEqual(await app.invoke('get_app_version', { anything: 1 }), { ok: true, v: '0.9.44' });
    for (const name of ['GET_APP_VERSION', 'get_app_version ', 'get_app_versio']) {
      assert.deepStrictEqual(await app.invoke(name), { ok: false, e: `Command ${name} not found` });
    }
    const r = await app.invoke('open_map_viewer', { url: 'https://yandex.ru/maps/' });
    assert.deepStrictEqual(r, {
      ok: false,
      e: 'invalid args `title` for command `open_map_viewer`: command open_map_viewer missing required key title',
    });
    const raw = await app.script(
      'return ovdHost.invoke("open_map_viewer", new Uint8Array([1,2,3])).then(v => "ok", e => String(e))'
    );
    assert.strictEqual(
      raw,
      'invalid args `url` for command `open_map_viewer`: command open_map_viewer expected a value for key url but the IPC call used a bytes payload'
    );
  });

  await t.test('style-pack info answers the built-in pack', async () => {
    const r = await app.invoke('ovmaps_stylepack_info');
    assert.strictEqual(r.ok, true, r.e);
    // Member order is part of the reply: read the wire text, not a re-serialised object.
    const text = await app.script(WIRE_SCRIPT, 'ovmaps_stylepack_info', {});
    assert.deepStrictEqual(Object.keys(JSON.parse(text)), ['version', 'fromServer', 'themes', 'activated']);
    assert.strictEqual(r.v.fromServer, false);
    assert.strictEqual(r.v.activated, false);
  });

  await t.test('1 MiB raw body in with its header, 1 MiB raw bytes back', async () => {
    // plugin:fs|write_file carries a raw body and its path in a header; read_file answers raw bytes.
    const file = app.documents + '/roundtrip.bin';
    const r = await app.script(
      `const n = 1 << 20; const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 255;
       return ovdHost.fs.writeFile(arguments[0], b)
         .then(() => ovdHost.fs.readFile(arguments[0]))
         .then(back => { if (back.length !== n) return 'length ' + back.length;
           for (let i = 0; i < n; i++) if (back[i] !== b[i]) return 'differs at ' + i; return 'same'; },
           e => 'error ' + e)`,
      file
    );
    assert.strictEqual(r, 'same');
  });

  await t.test('a Blob body does not crash the program and FormData is refused', async () => {
    const r = await app.script(
      `return ovdHost.invoke('plugin:fs|write_file', new Blob([new Uint8Array([9,8,7])]), {headers: {'x-ovd-path': encodeURIComponent(arguments[0])}})
        .then(() => ovdHost.fs.readFile(arguments[0])).then(b => Array.from(b).join(','), e => 'error ' + e)`,
      app.documents + '/blob.bin'
    );
    assert.strictEqual(r, '9,8,7');
    const f = await app.script(
      'return ovdHost.invoke("get_app_version", new FormData()).then(() => "ok", e => String(e))'
    );
    assert.match(f, /FormData/);
    // A typed Blob sent straight to fetch is refused before its body is read.
    const direct = await app.script(
      `return fetch('ovd://localhost/ipc/get_app_version', {method: 'POST', body: new Blob(['x'], {type: 'image/png'}), headers: {'content-type': 'image/png'}})
        .then(r => r.status + ' ' + r.statusText, e => 'error ' + e)`
    );
    assert.match(direct, /^400/);
    assert.deepStrictEqual(await app.invoke('get_app_version'), { ok: true, v: '0.9.44' });
  });

  await t.test('an event emitted by native code reaches a listener in order', async () => {
    const r = await app.script(`
      return new Promise(async (resolve) => {
        const got = [];
        const un = await ovdHost.event.listen('e2e-order', (e) => {
          got.push(e.payload.n);
          if (got.length === 200) { un(); resolve(got); }
        });
        // Events the host had to drop are told: the order then ends short.
        await ovdHost.event.listen('ovd-events-lost', () => resolve(got));
        for (let i = 0; i < 200; i++) ovdHost.invoke('plugin:event|emit', {event: 'e2e-order', payload: {n: i}});
      });`);
    assert.deepStrictEqual(
      r,
      Array.from({ length: 200 }, (_, i) => i)
    );
  });

  await t.test('paths from the page are absolute and never URIs', async () => {
    for (const p of ['relative.txt', 'file:///etc/hostname', '~/x']) {
      const r = await app.script('return ovdHost.fs.exists(arguments[0]).then(v => "ok " + v, e => String(e))', p);
      assert.match(r, /абсолютным/);
    }
    const enc = await app.script(
      "return fetch('ovd://localhost/%2e%2e/%2e%2e/etc/passwd').then(r => r.text()).then(t => t.slice(0, 15))"
    );
    assert.doesNotMatch(enc, /root:/);
  });

  await t.test('the gate: open_path and open_url scopes, unknown plug-in operations', async () => {
    const refused = await app.invoke('plugin:window|create', {});
    assert.strictEqual(refused.ok, false);
    assert.match(refused.e, /plugin:window\|create/);
    const p = await app.invoke('plugin:opener|open_path', { path: app.documents + '/Orvanta/maps' });
    assert.strictEqual(p.ok, false);
    assert.match(p.e, /не разрешён/);
    const u = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.strictEqual(u.ok, false);
  });

  await t.test('a frame of another origin gets no IPC and no host API', async () => {
    const r = await app.script(
      `return new Promise((resolve) => {
        const msgs = [];
        addEventListener('message', (e) => { if (e.data && e.data.foreign) msgs.push(e.data); });
        const f = document.createElement('iframe');
        f.src = arguments[0] + '/foreign.html';
        document.body.appendChild(f);
        setTimeout(() => resolve({msgs, src: f.contentWindow ? 'window' : 'none'}), 2500);
      })`,
      STAND_IN
    );
    // The navigation policy keeps the frame off the other origin: it never loads.
    assert.deepStrictEqual(r.msgs, []);
    const nav = await app.script(
      `const w = window.open(arguments[0] + '/foreign.html'); return new Promise(r => setTimeout(() => r(location.href), 800));`,
      STAND_IN
    );
    assert.match(nav, /^ovd:\/\/localhost\//);
  });

  await t.test('hostile page calls and files: each refused or bounded, the program answering meanwhile', async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-hostile-'));
    t.after(() => fs.rmSync(work, { recursive: true, force: true }));
    const good = oneTileMap(work);
    const endless = endlessMap(work);
    const fifo = path.join(work, 'pipe');
    execFileSync('mkfifo', [fifo]);
    const MIB = 1024 * 1024;
    // The program's peak resident set, measured from the start of one row.
    let base = null;
    const startPeak = () => {
      base = programProcess(app.home);
      fs.writeFileSync(`/proc/${base.pid}/clear_refs`, '5');
    };
    // Rows that move hundreds of megabytes take their time on a busy machine.
    await app.driver.manage().setTimeouts({ script: 180000 });
    const post = (body, type) => `return fetch('ovd://localhost/ipc/get_app_version', {method: 'POST', body: ${body},
      headers: {'content-type': '${type}'}}).then(r => r.status + ' ' + r.statusText, e => 'error ' + e)`;
    const nested = (depth) => `let p = 1; for (let i = 0; i < ${depth}; i++) p = {p};
      return ovdHost.invoke('plugin:event|emit', {event: 'deep', payload: p}).then(() => 'ok', e => String(e))`;
    const rows = [
      {
        name: 'Blob body under a forced JSON type',
        script: post("new Blob(['{}'])", 'application/json'),
        expect: /^403/,
      },
      {
        name: 'File body under a forced byte type',
        script: post("new File([new Uint8Array(8)], 'a.bin')", 'application/octet-stream'),
        expect: /^403/,
      },
      {
        name: 'FormData with a File under a forced JSON type',
        script: post(
          "(() => { const f = new FormData(); f.append('f', new File(['x'], 'x')); return f; })()",
          'application/json'
        ),
        expect: /^403/,
      },
      { name: 'event payload nested 1000 deep', script: nested(1000), expect: /вложено слишком глубоко/ },
      {
        name: 'event payload nested 100000 deep',
        script: nested(100000),
        expect: /вложено слишком глубоко|RangeError|call stack/,
      },
      {
        name: '100 events of 1 MiB at once: each delivered or told lost, a larger one refused to its sender',
        script: `return (async () => { const big = 'x'.repeat(1 << 20); const N = 100; let got = 0, lost = 0;
          const unBig = await ovdHost.event.listen('big', () => { got++; });
          const unLost = await ovdHost.event.listen('ovd-events-lost', (e) => { lost += e.payload.events.big || 0; });
          const sent = await Promise.all(Array.from({length: N}, () => ovdHost.invoke('plugin:event|emit', {event: 'big', payload: big})
            .then(() => 'sent', (e) => String(e))));
          const huge = await ovdHost.invoke('plugin:event|emit', {event: 'big', payload: 'y'.repeat(65 << 20)}, {headers: {'x-huge': '1'}})
            .then(() => 'sent', (e) => String(e));
          // Every event of the burst is delivered or counted lost, the huge one too.
          const end = Date.now() + 60000;
          while (got + lost < N + 1 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
          unBig(); unLost();
          return [sent.every((v) => v === 'sent') ? 'all sent' : 'refused: ' + sent.find((v) => v !== 'sent'), huge,
            got + lost === N + 1 ? 'all accounted' : 'got ' + got + ', lost ' + lost].join(' | '); })()`,
        expect: /^all sent \| событие больше очереди событий \(64 МБ\) и не отправлено \| all accounted$/,
      },
      {
        name: 'a 513 MiB body',
        script: `const b = new Uint8Array(513 * 1024 * 1024);
          return ovdHost.invoke('plugin:fs|write_file', b, {headers: {'x-ovd-path': encodeURIComponent(${JSON.stringify(path.join(work, 'big.bin'))})}})
            .then(() => 'written', (e) => String(e))`,
        expect: /^тело запроса слишком велико$/,
        before: startPeak,
        after: () => {
          assert.ok(!fs.existsSync(path.join(work, 'big.bin')), 'nothing written');
          const grown = programProcess(app.home).peak - base.rss;
          assert.ok(grown < 256 * MIB, `the program's peak grew by ${(grown / MIB).toFixed(0)} MiB`);
        },
      },
      {
        name: 'a sandboxed frame asks for a map asset and the page itself',
        script: `return (async () => { const asset = 'ovmap://localhost/assets/style-liberty.json', page = 'ovd://localhost/index.html';
          const got = new Promise((resolve) => addEventListener('message', function on(e) {
            if (e.data && e.data.sandboxed) { removeEventListener('message', on); resolve(e.data.sandboxed); } }));
          const f = document.createElement('iframe');
          f.sandbox = 'allow-scripts';
          f.srcdoc = \`<script>
            const read = (u) => fetch(u).then((r) => r.text().then((t) => r.status + ' ' + t.length), () => 'refused');
            Promise.all([read('\${asset}'), read('\${page}')]).then((v) => parent.postMessage({sandboxed: v.join(', ')}, '*'));
          <\\/script>\`;
          document.body.appendChild(f);
          const frame = await got;
          f.remove();
          // The page's own reads of both still answer.
          const own = await Promise.all([asset, page].map((u) => fetch(u).then((r) => r.status)));
          return frame + ' | page ' + own.join(', '); })()`,
        expect: /^refused, refused \| page 200, 200$/,
      },
      {
        name: 'fs read of /dev/zero',
        script: "return ovdHost.fs.readFile('/dev/zero').then(() => 'read', e => String(e))",
        expect: /не обычный файл/,
      },
      {
        name: 'fs text read of a FIFO',
        script: `return ovdHost.fs.readTextFile(${JSON.stringify(fifo)}).then(() => 'read', e => String(e))`,
        expect: /не обычный файл/,
      },
      {
        name: 'viewer address with a backslash before @',
        script: `return ovdHost.invoke('open_map_viewer', {url: 'http://127.0.0.1:${STAND_IN.split(':').pop()}\\\\@google.com/viewer', title: 'x'})
          .then(() => 'opened', e => String(e))`,
        expect: /Можно открыть только Google\/Yandex карты/,
      },
      {
        name: 'MBTiles whose tiles view never ends',
        script: `return ovdHost.invoke('inspect_offline_map', {path: ${JSON.stringify(endless)}}).then(v => JSON.stringify(v), e => String(e))`,
        expect: /Файл карты не ответил вовремя/,
        slow: true,
      },
    ];
    for (const row of rows) {
      if (row.before) row.before();
      // The hostile call and, meanwhile, a tile of another map and another
      // command, all in the page at once.
      const r = await app.script(`
        let hostileDone = false;
        const hostile = Promise.resolve((() => { ${row.script} })()).then((v) => { hostileDone = true; return v; });
        const tile = await ovdHost.invoke('read_offline_tile', {path: ${JSON.stringify(good)}, x: 4, y: 2, z: 3})
          .then(b => Array.from(new Uint8Array(b)).join(','), e => 'error ' + e);
        const tileFirst = !hostileDone;
        const result = String(await hostile);
        const version = await ovdHost.invoke('get_app_version', {});
        return {result, tile, tileFirst, version};`);
      assert.match(r.result, row.expect, row.name);
      assert.strictEqual(r.tile, ONE_TILE, row.name);
      if (row.slow) assert.strictEqual(r.tileFirst, true, `${row.name}: the other map waited`);
      assert.strictEqual(r.version, '0.9.44', row.name);
      if (row.after) row.after();
    }
  });

  await t.test('a screenshot of the window', async () => {
    await app.screenshot('host-window');
  });
});
