'use strict';
// The loopback stand-in for the maker's server and the public services, used
// by the end-to-end tier. Every module in routes/ registers its own routes:
//   module.exports = function register(router, state) { router.get('/path', (req, res, m) => ...) }
// Paths are strings (exact) or RegExps (m is the match). state is one shared
// object for switches that tests flip through POST /__state.
const http = require('node:http');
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

function start(port = 18765, host = '127.0.0.1') {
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
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
    require(path.join(dir, f))(router, state);
  }
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://${host}:${port}`);
    res.setHeader('Access-Control-Allow-Origin', '*');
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
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve({ server, router, state, port }));
  });
}

module.exports = { start, createRouter };

if (require.main === module) {
  const port = Number(process.argv[2] || 18765);
  start(port).then(() => console.log(`stand-in listening on 127.0.0.1:${port}`));
}
