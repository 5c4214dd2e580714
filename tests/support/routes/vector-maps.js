'use strict';
// The maker's map catalogue, map files with range requests and fault
// switches, and the style pack. Tests publish through POST /__state:
//   vectorMaps: [{id, name, path (a file on disk), terrain: [{kind, path}], bounds}]
//   vectorFault: {file: <server file name>, fault: 'drop'|'corrupt'|'status500'|..., times: n}
//   stylePack: {version, files: {relPath: text}, minDesktopVersion}
//   vectorThrottle: {bytesPerSec, holdAt} sends map files slowly and, with holdAt
//   (a fraction of the file), holds each there until the throttle is lifted
const crypto = require('node:crypto');
const fs = require('node:fs');

function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

function published(state) {
  const files = new Map();
  const maps = [];
  for (const m of state.vectorMaps || []) {
    const main = fs.readFileSync(m.path);
    const file = `${m.id}-v1.mbtiles`;
    files.set(file, main);
    const terrain = [];
    for (const t of m.terrain || []) {
      const bytes = fs.readFileSync(t.path);
      const name = `${m.id}-v1.${t.kind}.mbtiles`;
      files.set(name, bytes);
      terrain.push({ kind: t.kind, file: name, size: bytes.length, sha256: sha256(bytes) });
    }
    maps.push({
      id: m.id,
      name: m.name || m.id,
      ...(m.kind ? { kind: m.kind } : {}),
      built: '2024-05-01',
      bounds: m.bounds || [37.6, 55.74, 37.63, 55.76],
      file,
      size: main.length,
      sha256: sha256(main),
      terrain,
    });
  }
  return { files, catalog: { version: 1, maps } };
}

function takeFault(state, file) {
  const f = state.vectorFault;
  if (!f || f.file !== file || !(f.times > 0)) return null;
  f.times -= 1;
  return f.fault;
}

// Ten pieces a second until the body is sent or the client goes away.
function trickle(res, body, rate, state) {
  const piece = Math.max(1, Math.round(rate / 10));
  let at = 0;
  let closed = false;
  res.on('close', () => (closed = true));
  const step = () => {
    if (closed) return;
    // Past holdAt a byte a second, until the test lifts the throttle or the
    // client goes: a download to stop part-way stays there however slow the
    // machine is, and the client's read time-out never fires.
    const t = state.vectorThrottle;
    const held = t && Number(t.holdAt) > 0 && at >= Math.floor(body.length * Number(t.holdAt));
    const next = Math.min(body.length - (held ? 1 : 0), at + (held ? 1 : t ? piece : body.length));
    if (next > at) res.write(body.subarray(at, next));
    at = next;
    if (at >= body.length) res.end();
    else setTimeout(step, held ? 1000 : 100);
  };
  step();
}

module.exports = function register(router, state) {
  router.get('/maps/v1/maps.json', (req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(published(state).catalog));
  });

  router.get('/maps/v1/style/manifest.json', (req, res) => {
    const p = state.stylePack || { version: 0, files: {} };
    const files = {};
    for (const [rel, text] of Object.entries(p.files || {})) {
      files[rel] = { size: Buffer.byteLength(text), sha256: sha256(Buffer.from(text)) };
    }
    const m = { version: p.version, files, themes: p.themes || [] };
    if (p.minDesktopVersion) m.minDesktopVersion = p.minDesktopVersion;
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(m));
  });

  router.get(/^\/maps\/v1\/style\/(.+)$/, (req, res, m) => {
    const p = state.stylePack || { files: {} };
    const text = (p.files || {})[m[1]];
    if (text === undefined) {
      res.statusCode = 404;
      return res.end();
    }
    res.end(text);
  });

  router.get(/^\/maps\/v1\/([A-Za-z0-9._-]+\.mbtiles)$/, (req, res, m) => {
    const body = published(state).files.get(m[1]);
    if (!body) {
      res.statusCode = 404;
      return res.end();
    }
    const fault = takeFault(state, m[1]);
    if (fault === 'status500') {
      res.statusCode = 500;
      return res.end('down');
    }
    const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
    let from = range ? Number(range[1]) : 0;
    if (from >= body.length) {
      res.statusCode = 416;
      return res.end();
    }
    let out = body.subarray(from);
    if (fault === 'corrupt') {
      out = Buffer.from(out);
      out[out.length >> 1] ^= 0x5a;
    }
    if (range) {
      res.statusCode = 206;
      res.setHeader('Content-Range', `bytes ${from}-${body.length - 1}/${body.length}`);
    }
    res.setHeader('Content-Length', out.length);
    if (fault === 'drop') {
      res.write(out.subarray(0, out.length >> 1));
      return setTimeout(() => res.destroy(), 20);
    }
    const rate = state.vectorThrottle && Number(state.vectorThrottle.bytesPerSec);
    if (rate > 0) return trickle(res, out, rate, state);
    res.end(out);
  });
};
