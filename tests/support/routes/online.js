'use strict';
// The maker's server for synchronisation and Live: accounts bound by e-mail,
// the stored sync data, Live devices, groups, status, messages and GPX shares.
// Every account is its own world, so test files never see each other's data.
// Test controls under /__online/ put devices, incoming messages and shares in
// place and read back what the program sent.
const crypto = require('node:crypto');

const MAX_BODY = 32 * 1024 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) reject(new Error('body too large'));
      else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, value, type = 'application/json; charset=utf-8') {
  res.statusCode = status;
  res.setHeader('Content-Type', type);
  res.setHeader('Cache-Control', 'no-store');
  res.end(typeof value === 'string' ? value : JSON.stringify(value));
}

// Faults switched on per account for a list of paths ("*" for all):
//   stall: the status and headers go out with the first bytes of a JSON
//     body, then nothing more until the page gives up;
//   garbage: a 200 answer whose body is not JSON.
// Answers whether the request was taken over by a fault.
function fault(acc, path, res) {
  const on = (list) => Array.isArray(list) && (list.includes(path) || list.includes('*'));
  if (on(acc.switches.stall)) {
    acc.stalled = (acc.stalled || 0) + 1;
    acc.stalledPaths = (acc.stalledPaths || []).concat(path);
    res.statusCode = 200;
    res.setHeader('Content-Type', 'application/json; charset=utf-8');
    res.setHeader('Cache-Control', 'no-store');
    res.flushHeaders();
    res.write('{"ok":true,"devi');
    return true;
  }
  if (on(acc.switches.garbage)) {
    send(res, 200, '<html><body>502 Bad Gateway</body></html>', 'text/html; charset=utf-8');
    return true;
  }
  return false;
}

module.exports = function register(router) {
  const accounts = new Map(); // email -> account
  const account = (email) => {
    const key = String(email || '')
      .trim()
      .toLowerCase();
    if (!accounts.has(key)) {
      accounts.set(key, {
        email: key,
        syncKey: null,
        devices: new Set(),
        data: {},
        requests: [],
        pushes: [],
        live: {
          devices: [],
          myDevices: [],
          favorites: null,
          status: [],
          messages: [],
          sent: [],
          seq: 0,
          groupInbox: [],
          selfInbox: [],
          shares: new Map(),
        },
        switches: {},
      });
    }
    return accounts.get(key);
  };
  const authorised = (req) => {
    const email = req.headers['x-sync-email'];
    const key = req.headers['x-sync-key'];
    const acc = email ? accounts.get(String(email).trim().toLowerCase()) : null;
    return acc && acc.syncKey && key === acc.syncKey ? acc : null;
  };

  router.any(/^\/api\/(email|sync|live2)\//, async (req, res, m, url) => {
    if (req.method === 'OPTIONS') {
      res.statusCode = 204;
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE, OPTIONS');
      res.setHeader('Access-Control-Allow-Headers', 'Content-Type, X-Sync-Email, X-Sync-Key');
      res.setHeader('Access-Control-Max-Age', '600');
      return res.end();
    }
    const text = await readBody(req);
    let body = null;
    if (text) {
      try {
        body = JSON.parse(text);
      } catch (e) {
        return send(res, 400, { ok: false, error: 'тело не JSON' });
      }
    }
    const path = url.pathname;
    const route = req.method + ' ' + path;

    if (route === 'POST /api/email/register') {
      if (!body || typeof body.email !== 'string' || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(body.email.trim())) {
        return send(res, 200, { ok: false, error: 'некорректный email' });
      }
      const acc = account(body.email);
      if (fault(acc, path, res)) return undefined;
      if (acc.switches.registerFails) return send(res, 200, { ok: false, error: acc.switches.registerFails });
      if (!acc.syncKey) acc.syncKey = 'sk_' + crypto.randomBytes(18).toString('hex');
      if (body.deviceId) acc.devices.add(String(body.deviceId));
      return send(res, 200, { ok: true, syncKey: acc.syncKey, devices: acc.devices.size });
    }

    const acc = authorised(req);
    if (!acc) return send(res, 401, { ok: false, error: 'Неверный email или ключ' });
    acc.requests.push({
      method: req.method,
      path,
      query: url.search,
      headers: { email: req.headers['x-sync-email'], type: req.headers['content-type'] || null },
      body,
    });
    if (acc.switches.fail && acc.switches.fail.includes(path))
      return send(res, 503, { ok: false, error: 'недоступно' });
    if (fault(acc, path, res)) return undefined;
    const live = acc.live;

    if (route === 'POST /api/sync/push') {
      const data = body && body.data;
      if (!data || typeof data !== 'object') return send(res, 200, { ok: false, error: 'нет данных' });
      acc.pushes.push(body);
      const pushed = {};
      for (const kind of ['waypoints', 'tracks', 'routes', 'gpx']) {
        const doc = data[kind];
        if (!doc || !doc.replace) continue;
        acc.data[kind] = doc;
        pushed[kind] = { count: Array.isArray(doc.items) ? doc.items.length : 0 };
      }
      if (data.settings) acc.data.settings = data.settings;
      return send(res, 200, { ok: true, pushed });
    }
    if (route === 'GET /api/sync/pull') {
      return send(res, 200, {
        ok: true,
        data: Object.assign({ version: 1 }, acc.data, { gpxFiles: acc.data.gpx ? acc.data.gpx.items : [] }),
      });
    }

    if (route === 'GET /api/live2/devices') {
      if (acc.switches.devicesHang) {
        // Never answers: the page's time-out ends the request. How many hang
        // at once tells whether the page waits for one poll before the next.
        acc.hanging = (acc.hanging || 0) + 1;
        acc.maxHanging = Math.max(acc.maxHanging || 0, acc.hanging);
        acc.hung = (acc.hung || 0) + 1;
        res.on('close', () => acc.hanging--);
        return undefined;
      }
      return send(res, 200, { ok: true, devices: live.devices });
    }
    if (route === 'GET /api/live2/my-devices') return send(res, 200, { ok: true, devices: live.myDevices });
    if (route === 'GET /api/live2/favorites') {
      const fav = live.favorites || {
        schemaVersion: 1,
        version: 0,
        activeGroupId: 'all',
        updatedAt: null,
        updatedByDeviceId: null,
        groups: [],
      };
      return send(res, 200, { ok: true, favorites: fav, limits: { maxGroups: 20, maxMembersPerGroup: 50 } });
    }
    if (route === 'PUT /api/live2/favorites') {
      const have = live.favorites ? live.favorites.version : 0;
      if (!body || Number(body.version) !== have) return send(res, 409, { ok: false, error: 'stale' });
      const updatedAt = new Date().toISOString();
      live.favorites = Object.assign({}, body, { version: have + 1, updatedAt });
      return send(res, 200, { ok: true, version: have + 1, updatedAt });
    }
    if (route === 'PUT /api/live2/status') {
      live.status.push(body);
      return send(res, 200, { ok: true });
    }
    if (route === 'GET /api/live2/messages/inbox') {
      const after = Number(url.searchParams.get('after')) || 0;
      const items = live.messages.filter((x) => x.sentAt > after);
      const cursor = live.messages.reduce((n, x) => Math.max(n, x.sentAt), after);
      return send(res, 200, { messages: items, cursor });
    }
    if (req.method === 'POST' && (path === '/api/live2/messages/group' || path === '/api/live2/messages/direct')) {
      if (!body || !body.text) return send(res, 400, { error: 'пустое сообщение' });
      const messageId = 'm' + ++live.seq;
      const scope = path.endsWith('/group') ? 'group' : 'direct';
      const stored = Object.assign(
        { messageId, scope, direction: 'outgoing', incoming: false, sentAt: Date.now() },
        body
      );
      live.sent.push(stored);
      live.messages.push(stored);
      return send(res, 200, { messageId });
    }
    if (route === 'POST /api/live2/group-share' || route === 'POST /api/live2/self-share') {
      if (!body || typeof body.data !== 'string' || !body.name)
        return send(res, 200, { ok: false, error: 'нет данных' });
      const shareId = 'sh' + ++live.seq;
      live.shares.set(shareId, body.data);
      live.sent.push(Object.assign({ shareId, api: path.slice('/api/live2/'.length) }, body));
      return send(res, 200, route.includes('group') ? { ok: true, shareId, deliveredCount: 2 } : { ok: true, shareId });
    }
    if (route === 'GET /api/live2/group-share/inbox') return send(res, 200, { ok: true, shares: live.groupInbox });
    if (route === 'GET /api/live2/self-share/inbox') {
      const dev = url.searchParams.get('deviceId');
      return send(res, 200, { ok: true, shares: live.selfInbox.filter((s) => !s.forDevice || s.forDevice === dev) });
    }
    const data = /^\/api\/live2\/(group-share|self-share)\/([^/]+)\/(data|ack)$/.exec(path);
    if (data) {
      const id = decodeURIComponent(data[2]);
      if (data[3] === 'data' && req.method === 'GET') {
        if (!live.shares.has(id)) return send(res, 404, { error: 'нет такого вложения' });
        return send(res, 200, live.shares.get(id), 'application/gpx+xml; charset=utf-8');
      }
      if (data[3] === 'ack' && req.method === 'DELETE') {
        const box = data[1] === 'group-share' ? live.groupInbox : live.selfInbox;
        const at = box.findIndex((s) => s.shareId === id);
        if (at >= 0) box.splice(at, 1);
        return send(res, 200, { ok: true });
      }
    }
    return send(res, 404, { ok: false, error: 'нет такого адреса' });
  });

  // ---- test controls ------------------------------------------------------------
  router.post('/__online/set', async (req, res) => {
    const b = JSON.parse((await readBody(req)) || '{}');
    const acc = account(b.email);
    const live = acc.live;
    if (b.devices) live.devices = b.devices;
    if (b.myDevices) live.myDevices = b.myDevices;
    if (b.favorites !== undefined) live.favorites = b.favorites;
    if (b.switches) Object.assign(acc.switches, b.switches);
    if (b.data) acc.data = b.data;
    for (const msg of b.messages || [])
      live.messages.push(Object.assign({ messageId: 'm' + ++live.seq, sentAt: Date.now() }, msg));
    for (const s of b.shares || []) {
      const shareId = s.shareId || 'in' + ++live.seq;
      live.shares.set(shareId, s.gpx);
      const entry = Object.assign({ shareId, timestamp: new Date().toISOString() }, s);
      delete entry.gpx;
      (s.api === 'self-share' ? live.selfInbox : live.groupInbox).push(entry);
    }
    send(res, 200, { ok: true });
  });
  router.get('/__online/account', (req, res, m, url) => {
    const acc = account(url.searchParams.get('email'));
    send(res, 200, {
      syncKey: acc.syncKey,
      devices: [...acc.devices],
      hung: acc.hung || 0,
      stalled: acc.stalled || 0,
      stalledPaths: acc.stalledPaths || [],
      maxHanging: acc.maxHanging || 0,
      data: acc.data,
      pushes: acc.pushes.length,
      requests: acc.requests,
      status: acc.live.status,
      sent: acc.live.sent,
      favorites: acc.live.favorites,
      groupInbox: acc.live.groupInbox,
      selfInbox: acc.live.selfInbox,
    });
  });
};
