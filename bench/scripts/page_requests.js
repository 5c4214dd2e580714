'use strict';
// The page's road (ui/shell/request.js) in the real program against the
// faults of a server outside: a stall after the headers, a trickle of a byte
// a second, a listener that never answers, and a valid 200 MiB answer with
// and without its length. For each: when it ended against its deadline, the
// longest time the page's timers were held while it ran (against 200 ms),
// the web process's growth (against 100 MiB), and whether the healed server
// answered the next request. The kind is the Live device poll's: 5 s, 8 MiB.
const { faultServer, MiB } = require('../../tests/page/lib/fault-server');
const { webProcessRss } = require('../../tests/e2e/lib/harness');
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');

const DEADLINE = 5000;
const CAP = 8 * MiB;

(async () => {
  const s = await faultServer();
  const app = await startApp({});
  let good = true;
  try {
    // The page's own start-up (map, tiles, the start-up timers) is done first,
    // so the web process's growth below is the exchange's.
    await app.script('return new Promise((r) => setTimeout(r, 8000))');
    const cases = [['stall'], ['trickle'], ['never'], ['big', true], ['big', false]];
    for (const [mode, declared] of cases) {
      s.mode = mode;
      s.declared = !!declared;
      const rssBefore = webProcessRss(app.home);
      const r = await app.script(
        `
        const R = await import('ovd://localhost/shell/request.js');
        const kind = R.requestKind({ service: 'Сервер для замера', deadlineMs: ${DEADLINE}, maxBytes: ${CAP} });
        let last = performance.now();
        let held = 0;
        const tick = setInterval(() => { const now = performance.now(); held = Math.max(held, now - last - 20); last = now; }, 20);
        const t0 = performance.now();
        let failure = null;
        try { await R.request(kind, arguments[0], { read: 'json' }); } catch (e) { failure = e.reason + ': ' + e.message; }
        const ms = performance.now() - t0;
        clearInterval(tick);
        return { ms, held, failure };
      `,
        s.url
      );
      const rssAfter = webProcessRss(app.home);
      await s.faultsClosed();
      s.mode = 'ok';
      const next = await app.script(
        `const R = await import('ovd://localhost/shell/request.js');
        const kind = R.requestKind({ service: 'Сервер для замера', deadlineMs: ${DEADLINE}, maxBytes: ${CAP} });
        return (await R.request(kind, arguments[0], { read: 'json' })).reply.ok === true`,
        s.url
      );
      const name = mode + (mode === 'big' ? (declared ? ' (length declared)' : ' (length not declared)') : '');
      const grew = Math.max(0, rssAfter - rssBefore);
      console.log(
        `${name}: ended at ${(r.ms / 1000).toFixed(2)} s (${r.failure}); page timers held at most ${Math.round(r.held)} ms; ` +
          `web process +${(grew / MiB).toFixed(1)} MiB; next request after healing ${next ? 'answered' : 'FAILED'}`
      );
      if (mode !== 'big') good = verdict(name + ': end / deadline', r.ms / DEADLINE, '<=', 1.1) && good;
      good = verdict(name + ': longest held timer / 200 ms', r.held / 200, '<=', 1) && good;
      good = verdict(name + ': web process growth / 100 MiB', grew / (100 * MiB), '<=', 1) && good;
      good = next && !!r.failure && good;
    }
  } finally {
    await app.stop();
    await s.close();
  }
  process.exit(good ? 0 : 1);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
