'use strict';
// The loopback stand-in for the maker's server and the public services, used
// by the end-to-end tier. Every module in routes/ registers its own routes:
//   module.exports = function register(router, state) { router.get('/path', (req, res, m) => ...) }
// Paths are strings (exact) or RegExps (m is the match). state is one shared
// object for switches that tests flip through POST /__state.
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');

function createRouter() {
  const routes = [];
  const add = (method) => (pattern, handler) => routes.push({ method, pattern, handler });
  return {
    get: add('GET'),
    post: add('POST'),
    any: add('*'),
    match(method, pathname) {
      for (const r of routes) {
        if (r.method !== '*' && r.method !== method && !(r.method === 'GET' && method === 'HEAD')) continue;
        if (typeof r.pattern === 'string') {
          if (r.pattern === pathname) return { handler: r.handler, m: null };
        } else {
          const m = r.pattern.exec(pathname);
          if (m) return { handler: r.handler, m };
        }
      }
      return null;
    },
  };
}

// Hostile answers in place of a path's own, built here so that a test need
// not send megabytes: POST /__state {rawAnswers: {"/path": {status, prefix,
// depth, suffix, pad}}} answers prefix + depth × "[" + depth × "]" + suffix
// + pad spaces; {rawAnswers: {}} ends them.
function rawAnswer(res, raw) {
  const depth = raw.depth || 0;
  res.statusCode = raw.status || 200;
  res.setHeader('Content-Type', 'application/json');
  res.end((raw.prefix || '') + '['.repeat(depth) + ']'.repeat(depth) + (raw.suffix || '') + ' '.repeat(raw.pad || 0));
}

// Slow or silent servers in place of a path's own answer: POST /__state
// {faultAnswers: {"/path": {fault, length, contentType}}} answers 200 with
// Content-Length `length` (default 1 MiB) and then, for fault 'stall',
// nothing more, or for 'trickle' one byte a second, until the client goes;
// {faultAnswers: {}} ends them; a key that ends in "*" takes every path it
// begins. A fault's requests are counted in state.faultHits[path].
function faultOf(faults, pathname) {
  if (faults[pathname]) return faults[pathname];
  const key = Object.keys(faults).find((k) => k.endsWith('*') && pathname.startsWith(k.slice(0, -1)));
  return key ? faults[key] : null;
}

function faultAnswer(req, res, pathname, f, state) {
  state.faultHits = state.faultHits || {};
  state.faultHits[pathname] = (state.faultHits[pathname] || 0) + 1;
  res.writeHead(200, {
    'Content-Type': f.contentType || 'application/octet-stream',
    'Content-Length': String(f.length || 1 << 20),
  });
  res.flushHeaders();
  if (f.fault !== 'trickle') return;
  const timer = setInterval(() => res.write(' '), 1000);
  res.on('close', () => clearInterval(timer));
}

// tls: { port, cert, key } adds an https side with the same routes and state
// (the update server of a test build lives there).
function start(port = 18765, host = '127.0.0.1', tls = null) {
  const router = createRouter();
  const state = {};
  router.get('/__health', (req, res) => res.end('ok'));
  router.post('/__state', (req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      try {
        Object.assign(state, JSON.parse(body || '{}'));
        res.end(JSON.stringify(state));
      } catch (e) {
        res.statusCode = 400;
        res.end(String(e));
      }
    });
  });
  const dir = path.join(__dirname, 'routes');
  for (const f of fs
    .readdirSync(dir)
    .filter((n) => n.endsWith('.js'))
    .sort()) {
    require(path.join(dir, f))(router, state);
  }
  // The port a side really listens on (a port of 0 takes a free one).
  const handle = (scheme, listenPort) => (req, res) => {
    const url = new URL(req.url, `${scheme}://${host}:${req.socket.localPort || listenPort}`);
    res.setHeader('Access-Control-Allow-Origin', '*');
    const raw = state.rawAnswers && state.rawAnswers[url.pathname];
    if (raw) return rawAnswer(res, raw);
    const fault = state.faultAnswers && faultOf(state.faultAnswers, url.pathname);
    if (fault) return faultAnswer(req, res, url.pathname, fault, state);
    const hit = router.match(req.method, url.pathname);
    if (!hit) {
      res.statusCode = 404;
      res.end('not found');
      return;
    }
    Promise.resolve()
      .then(() => hit.handler(req, res, hit.m, url))
      .catch((e) => {
        if (!res.headersSent) res.statusCode = 500;
        res.end(String(e && e.stack ? e.stack : e));
      });
  };
  const server = http.createServer(handle('http', port));
  const listen = (srv, p) =>
    new Promise((resolve, reject) => {
      srv.once('error', reject);
      srv.listen(p, host, resolve);
    });
  // The external map hosts of a test build live on an address of their own,
  // at the port the main side got (a port of 0 takes a free one).
  let mapHostServer = null;
  const main = listen(server, port).then(() => {
    if (host !== '127.0.0.1') return;
    mapHostServer = http.createServer(handle('http', server.address().port));
    return new Promise((resolve) => {
      mapHostServer.once('error', (e) => {
        console.error('map host stand-in not started: ' + e.message);
        resolve();
      });
      mapHostServer.listen(server.address().port, '127.0.0.2', resolve);
    });
  });
  const servers = [main];
  let tlsServer = null;
  if (tls) {
    tlsServer = https.createServer(
      { cert: fs.readFileSync(tls.cert), key: fs.readFileSync(tls.key) },
      handle('https', tls.port)
    );
    servers.push(listen(tlsServer, tls.port));
  }
  return Promise.all(servers).then(() => ({
    server,
    tlsServer,
    mapHostServer,
    router,
    state,
    port: server.address().port,
    tlsPort: tlsServer ? tlsServer.address().port : null,
  }));
}

module.exports = { start, createRouter };

if (require.main === module) {
  // stand-in.js <port> [<https port> <folder with server.pem and server.key>]
  // A port of 0 takes a free one; the last line printed names the ports.
  const port = Number(process.argv[2] || 18765);
  const tls =
    process.argv[3] && process.argv[4]
      ? {
          port: Number(process.argv[3]),
          cert: path.join(process.argv[4], 'server.pem'),
          key: path.join(process.argv[4], 'server.key'),
        }
      : null;
  start(port, '127.0.0.1', tls).then((s) =>
    console.log(`stand-in listening on 127.0.0.1:${s.port}` + (tls ? ` and https 127.0.0.1:${s.tlsPort}` : ''))
  );
}
