'use strict';
// A loopback server whose answer is switched between a good JSON reply and
// the faults a server outside can show the page:
//   ok        {"ok":true,"n":<request number>}
//   garbage   a 200 answer that is no JSON
//   stall     status and headers, the first byte of the body, then nothing
//   trickle   status and headers, then one byte a second for ever
//   big       a valid JSON answer of `bigBytes` (200 MiB by default), sent
//             as fast as the peer reads; `declared` sends its length too
//   never     the connection is taken by the kernel and never answered (the
//             same, seen from the client, as a listener that never accepts)
// It keeps the sockets that carried a fault, so a test can wait until the
// client has let go of every one (a kept-alive idle socket of a good answer
// is no fault).
//   const s = await faultServer(); s.mode = 'trickle'; … await s.faultsClosed(); await s.close();
const net = require('node:net');
const http = require('node:http');

const MiB = 1024 * 1024;

async function faultServer() {
  const open = new Set();
  // The sockets that carried a fault: the client must close each of them.
  const faulty = new Set();
  let waiters = [];
  const settle = () => {
    if (faulty.size) return;
    const w = waiters;
    waiters = [];
    for (const f of w) f();
  };
  const timers = new Set();
  const s = { mode: 'ok', bigBytes: 200 * MiB, declared: false, requests: 0, bytesSent: 0 };
  const web = http.createServer((req, res) => {
    s.requests += 1;
    const n = s.requests;
    const mode = s.mode;
    // The program's page (another origin) may read every answer.
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (mode === 'ok') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ ok: true, n }));
      return;
    }
    if (mode !== 'garbage') faulty.add(req.socket);
    const headers = { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' };
    if (mode === 'big' && s.declared) headers['Content-Length'] = String(s.bigBytes);
    res.writeHead(200, headers);
    if (mode === 'garbage') {
      res.end('<html>Bad Gateway</html>');
      return;
    }
    if (mode === 'stall') {
      res.write('{');
      return;
    }
    if (mode === 'trickle') {
      const body = '{"ok":true,"pad":"' + 'x'.repeat(100000);
      let i = 0;
      const t = setInterval(() => {
        if (res.destroyed) return clearInterval(t);
        res.write(body[i++ % body.length]);
        s.bytesSent += 1;
      }, 1000);
      timers.add(t);
      res.write(body[i++]);
      return;
    }
    if (mode === 'big') {
      // {"ok":true,"pad":"xxx…"} of exactly bigBytes.
      const head = '{"ok":true,"pad":"';
      const tail = '"}';
      let left = s.bigBytes - head.length - tail.length;
      const chunk = Buffer.alloc(64 * 1024, 'x');
      res.write(head);
      const pump = () => {
        while (left > 0) {
          const part = left >= chunk.length ? chunk : chunk.subarray(0, left);
          left -= part.length;
          s.bytesSent += part.length;
          if (!res.write(part)) return res.once('drain', pump);
        }
        res.end(tail);
      };
      res.on('error', () => {});
      pump();
    }
  });
  const server = net.createServer((sock) => {
    open.add(sock);
    sock.on('close', () => {
      open.delete(sock);
      faulty.delete(sock);
      settle();
    });
    sock.on('error', () => {});
    if (s.mode === 'never') {
      faulty.add(sock);
      sock.resume(); // read and drop what comes, so the peer's close is seen
      return;
    }
    web.emit('connection', sock);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  s.url = 'http://127.0.0.1:' + server.address().port + '/';
  s.faultySockets = () => faulty.size;
  // Resolves once every socket that carried a fault is closed.
  s.faultsClosed = () =>
    new Promise((resolve) => {
      waiters.push(resolve);
      settle();
    });
  s.close = async () => {
    for (const t of timers) clearInterval(t);
    for (const sock of open) sock.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  return s;
}

module.exports = { faultServer, MiB };
