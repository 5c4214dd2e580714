'use strict';
// The vector map client in the real program against a plain renderer map
// with the same style whose tiles come from a loopback HTTP server, all in
// the same run: time from choosing the map to the renderer's first idle
// (library load + style + tiles, each in a fresh program), a theme switch to
// idle, and frames per second while panning (software rendering under Xvfb),
// with the renders per displayed frame and the renderer's canvas against the
// map's own area.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { makeHome } = require('../../tests/e2e/lib/harness');
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');
const { buildVectorMap } = require('../../tests/support/vector-fixture');

const ROUNDS = 3;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// Every tile of the map file, inflated, by "z/x/y" (XYZ rows).
function readTiles(file) {
  const out = execFileSync(
    'sqlite3',
    ['-separator', ' ', file, 'SELECT zoom_level, tile_column, tile_row, hex(tile_data) FROM tiles'],
    { maxBuffer: 1 << 28 }
  ).toString();
  const tiles = new Map();
  for (const line of out.split('\n')) {
    if (!line) continue;
    const [z, x, row, hex] = line.split(' ');
    const y = 2 ** Number(z) - 1 - Number(row);
    const raw = Buffer.from(hex, 'hex');
    tiles.set(`${z}/${x}/${y}`, raw[0] === 0x1f ? zlib.gunzipSync(raw) : raw);
  }
  return tiles;
}

function serveTiles(tiles) {
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const m = /^\/tiles\/(\d+\/\d+\/\d+)\.pbf/.exec(req.url);
    const body = m ? tiles.get(m[1]) : null;
    res.setHeader('Content-Type', 'application/x-protobuf');
    res.end(body || Buffer.alloc(0));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A plain renderer map over the map area, with the client's own style for
// the map but tiles from the loopback server.
const PLAIN = `
  const [tilesUrl, theme, centre, zoom] = arguments;
  const t0 = performance.now();
  if (!window.maplibregl) {
    await new Promise((res, rej) => { const s = document.createElement('script'); s.src = 'lib/maplibre/maplibre-gl.js'; s.onload = res; s.onerror = rej; document.head.appendChild(s); });
  }
  const style = await OrvantaMaps.buildStyleFor('town', { theme });
  style.sources.openmaptiles.tiles = [tilesUrl];
  const holder = document.createElement('div');
  const r = document.getElementById('map').getBoundingClientRect();
  holder.style.cssText = 'position:fixed;z-index:5000;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
  document.body.appendChild(holder);
  const gl = new maplibregl.Map({ container: holder, style, center: centre, zoom: zoom - 1, attributionControl: false, fadeDuration: 0 });
  gl.on('styleimagemissing', (e) => OrvantaMaps.addTopoImage(gl, e.id));
  window.__plain = gl;
  await new Promise((res) => gl.once('idle', res));
  return performance.now() - t0;`;

const CLIENT = `
  const [centre, zoom] = arguments;
  map.setView([centre[1], centre[0]], zoom, { animate: false });
  const t0 = performance.now();
  setLayer('ovmap:town', null, { quiet: true });
  for (;;) {
    const a = OrvantaMaps._state.activeLayer;
    const gl = a && a.glMap();
    if (gl) { await new Promise((res) => gl.once('idle', res)); break; }
    await new Promise((res) => setTimeout(res, 5));
  }
  return performance.now() - t0;`;

const THEMES = `
  const [plain, rounds] = arguments;
  const list = ['normal', 'topo', 'contrast', 'offroad'];
  const times = [];
  const styles = {};
  if (plain) for (const t of list) { styles[t] = await OrvantaMaps.buildStyleFor('town', { theme: t }); styles[t].sources.openmaptiles.tiles = window.__plain.getStyle().sources.openmaptiles.tiles; }
  for (let i = 0; i < rounds; i++) {
    for (const t of list) {
      const t0 = performance.now();
      if (plain) {
        const gl = window.__plain;
        gl.setStyle(styles[t], { diff: true });
        await new Promise((res) => gl.once('idle', res));
      } else {
        OrvantaMaps.setTheme(t);
        while (OrvantaMaps._state.applyingTheme) await new Promise((res) => setTimeout(res, 2));
      }
      times.push(performance.now() - t0);
    }
  }
  return times;`;

const PAN = `
  const [plain, ms] = arguments;
  const gl = plain ? window.__plain : OrvantaMaps._state.activeLayer.glMap();
  let renders = 0;
  const counted = () => renders++;
  gl.on('render', counted);
  let frames = 0;
  const t0 = performance.now();
  let dir = 1;
  await new Promise((res) => {
    const step = () => {
      frames++;
      if (frames % 60 === 0) dir = -dir;
      if (plain) gl.panBy([4 * dir, 2 * dir], { animate: false });
      else map.panBy([4 * dir, 2 * dir], { animate: false });
      if (performance.now() - t0 < ms) requestAnimationFrame(step); else res();
    };
    requestAnimationFrame(step);
  });
  const fps = frames / ((performance.now() - t0) / 1000);
  gl.off('render', counted);
  const canvas = gl.getCanvas();
  const box = document.getElementById('map').getBoundingClientRect();
  return { fps, rendersPerFrame: renders / frames, surface: (canvas.width * canvas.height) / (box.width * box.height * (window.devicePixelRatio || 1) ** 2) };`;

(async () => {
  const home = makeHome();
  const dir = path.join(home, 'Documents/Orvanta/maps/vector');
  const fx = buildVectorMap(dir, 'town');
  const tiles = readTiles(fx.mbtiles);
  const server = await serveTiles(tiles);
  const tilesUrl = `http://127.0.0.1:${server.address().port}/tiles/{z}/{x}/{y}.pbf`;
  const centre = [fx.centre[0], fx.centre[1]];
  const first = { client: [], plain: [] };
  let themes = null;
  let pan = null;
  try {
    for (let i = 0; i < ROUNDS; i++) {
      for (const kind of ['client', 'plain']) {
        const app = await startApp({ home });
        try {
          await app.script(
            "localStorage.setItem('ovd-ovmaps-theme', 'contrast'); localStorage.removeItem('ovd-ovmaps-theme:town')"
          );
          await app.script(
            'for (let i = 0; i < 200 && !OrvantaMaps._state.local.length; i++) await new Promise((r) => setTimeout(r, 50));'
          );
          if (kind === 'client') first.client.push(await app.script(CLIENT, centre, 15));
          else first.plain.push(await app.script(PLAIN, tilesUrl, 'contrast', centre, 15));
          if (i === ROUNDS - 1) {
            themes = themes || {};
            themes[kind] = await app.script(THEMES, kind === 'plain', 3);
          }
          pan = pan || { client: [], plain: [] };
          pan[kind].push(await app.script(PAN, kind === 'plain', 4000));
        } finally {
          await app.stop();
        }
      }
    }
  } finally {
    server.close();
    // A web process that is still closing may write its shader cache meanwhile.
    try {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch (e) {
      console.error('home left behind: ' + e.message);
    }
  }
  const fc = median(first.client),
    fp = median(first.plain);
  console.log(
    `choose a vector map to first idle: ${fc.toFixed(0)} ms (plain renderer map, loopback HTTP tiles: ${fp.toFixed(0)} ms), ratio ${(fc / fp).toFixed(2)} (goal ≤ 1.2)`
  );
  const tc = median(themes.client),
    tp = median(themes.plain);
  console.log(
    `theme switch to idle: ${tc.toFixed(0)} ms (plain: ${tp.toFixed(0)} ms), ratio ${(tc / tp).toFixed(2)} (goal ≤ 1.2)`
  );
  // The rounds alternate the two programs: each round's ratio, then their median.
  const panRatios = pan.client.map((c, k) => c.fps / pan.plain[k].fps);
  const fpsC = median(pan.client.map((x) => x.fps)),
    fpsP = median(pan.plain.map((x) => x.fps));
  console.log(
    `panning: ${fpsC.toFixed(1)} frames/s (plain: ${fpsP.toFixed(1)} frames/s), ratio per round ${panRatios.map((r) => r.toFixed(2)).join(' ')}`
  );
  console.log(
    `  renders per displayed frame: client ${median(pan.client.map((x) => x.rendersPerFrame)).toFixed(2)}, plain ${median(pan.plain.map((x) => x.rendersPerFrame)).toFixed(2)};` +
      ` canvas area against the map's: client ${median(pan.client.map((x) => x.surface)).toFixed(2)}, plain ${median(pan.plain.map((x) => x.surface)).toFixed(2)}`
  );
  verdict('vector map, choose a map to first idle, against a plain renderer map', fc / fp, '<=', 1.2);
  verdict('vector map, theme switch to idle, against a plain renderer map', tc / tp, '<=', 1.2);
  verdict('vector map panning against a plain renderer map', median(panRatios), '>=', 0.8);
  verdict(
    'vector map renders per displayed frame while panning',
    median(pan.client.map((x) => x.rendersPerFrame)),
    '<=',
    1.1
  );
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
