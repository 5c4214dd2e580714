'use strict';
// The page's road to servers outside against a server that misbehaves: a
// stall after the headers, a trickle of a byte a second, a listener that
// never answers and an oversized answer (with and without its length
// declared) each end in the road's own failure, the connection is let go,
// and the next request after the server heals is answered. A newer request
// of a lane and the caller's abort end the older one the same way.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { faultServer, MiB } = require('./lib/fault-server');

const road = () => import(pathToFileURL(path.join(__dirname, '..', '..', 'ui', 'shell', 'request.js')).href);

const DEADLINE = 1500;

test(
  'the four faults: each ends in its failure, lets the connection go, and the healed server answers next',
  { timeout: 120000 },
  async (t) => {
    const R = await road();
    const kind = R.requestKind({ service: 'Тестовый сервер', deadlineMs: DEADLINE, maxBytes: 1 * MiB });
    const s = await faultServer();
    t.after(() => s.close());
    const cases = [
      { mode: 'stall', reason: 'deadline', text: 'Тестовый сервер не ответил за 2 с' },
      { mode: 'trickle', reason: 'deadline', text: 'Тестовый сервер не ответил за 2 с' },
      { mode: 'never', reason: 'deadline', text: 'Тестовый сервер не ответил за 2 с' },
      {
        mode: 'big',
        declared: true,
        reason: 'too-big',
        text: 'Тестовый сервер прислал слишком большой ответ (больше 1 МБ)',
      },
      {
        mode: 'big',
        declared: false,
        reason: 'too-big',
        text: 'Тестовый сервер прислал слишком большой ответ (больше 1 МБ)',
      },
    ];
    for (const c of cases) {
      const name = c.mode + (c.mode === 'big' ? (c.declared ? ', length declared' : ', length not declared') : '');
      s.mode = c.mode;
      s.declared = !!c.declared;
      const started = Date.now();
      const err = await R.request(kind, s.url, { read: 'json' }).then(
        () => null,
        (e) => e
      );
      const took = Date.now() - started;
      assert.ok(err instanceof R.RequestError, name + ': ' + err);
      assert.equal(err.reason, c.reason, name);
      assert.equal(err.message, c.text, name);
      assert.equal(err.cancelled, false, name);
      if (c.reason === 'deadline')
        assert.ok(took >= DEADLINE - 20, name + ' ended at ' + took + ' ms, before its deadline');
      // Every socket of the fault is closed by the client: the road aborted.
      await s.faultsClosed();
      s.mode = 'ok';
      const next = await R.request(kind, s.url, { read: 'json' });
      assert.equal(next.ok, true, name + ': the healed server');
      assert.equal(next.reply.ok, true, name);
    }
  }
);

test(
  'an answer read as text, one that is no JSON, one nobody reads, and a server that is not there',
  { timeout: 60000 },
  async (t) => {
    const R = await road();
    const kind = R.requestKind({ service: 'Тестовый сервер', deadlineMs: DEADLINE, maxBytes: 1 * MiB });
    const s = await faultServer();
    t.after(() => s.close());
    const text = await R.request(kind, s.url, { read: 'text' });
    assert.deepEqual(text, { status: 200, ok: true, reply: '{"ok":true,"n":1}', unreadable: false });
    s.mode = 'garbage';
    const garbage = await R.request(kind, s.url, { read: 'json' });
    assert.deepEqual(garbage, { status: 200, ok: true, reply: null, unreadable: true });
    // The body of an answer nobody reads is dropped: its connection goes at once.
    s.mode = 'trickle';
    const unread = await R.request(kind, s.url);
    assert.deepEqual(unread, { status: 200, ok: true, reply: null, unreadable: false });
    await s.faultsClosed();
    s.mode = 'ok';
    const port = new URL(s.url).port;
    await s.close();
    const gone = await R.request(kind, 'http://127.0.0.1:' + port + '/', { read: 'json' }).then(
      () => null,
      (e) => e
    );
    assert.equal(gone.reason, 'network');
    assert.equal(gone.message, 'Тестовый сервер недоступен');
  }
);

test(
  "a newer request of the lane and the caller's abort end the older exchange and free its connection",
  { timeout: 60000 },
  async (t) => {
    const R = await road();
    const kind = R.requestKind({ service: 'Тестовый сервер', deadlineMs: 60000, maxBytes: 1 * MiB, lane: 'test-lane' });
    const s = await faultServer();
    t.after(() => s.close());
    s.mode = 'trickle';
    const older = R.request(kind, s.url, { read: 'json' }).then(
      () => null,
      (e) => e
    );
    while (s.requests < 1) await new Promise((r) => setTimeout(r, 10));
    s.mode = 'ok';
    const newer = await R.request(kind, s.url, { read: 'json' });
    assert.equal(newer.reply.n, 2);
    const e = await older;
    assert.equal(e.reason, 'superseded');
    assert.equal(e.cancelled, true);
    await s.faultsClosed();

    // Outside the lane the two would run side by side.
    s.mode = 'stall';
    const ctl = new AbortController();
    const other = R.request(kind, s.url, { read: 'json', lane: null, signal: ctl.signal }).then(
      () => null,
      (x) => x
    );
    let mineEnded = false;
    const mine = R.request(kind, s.url, { read: 'json', lane: null })
      .then(
        () => null,
        (x) => x
      )
      .finally(() => {
        mineEnded = true;
      });
    while (s.requests < 4) await new Promise((r) => setTimeout(r, 10));
    ctl.abort();
    assert.equal((await other).reason, 'aborted');
    while (s.faultySockets() > 1) await new Promise((r) => setTimeout(r, 10));
    assert.equal(mineEnded, false, 'the request beside it still runs');
    R.cancelLane('test-lane');
    const pre = new AbortController();
    pre.abort();
    assert.equal(
      (
        await R.request(kind, s.url, { signal: pre.signal, lane: null }).then(
          () => null,
          (x) => x
        )
      ).reason,
      'aborted'
    );
    s.mode = 'ok';
    // The stalled one is left to its own deadline; end it here.
    await s.close();
    assert.equal((await mine).reason, 'network');
  }
);
