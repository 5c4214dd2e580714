'use strict';
// Frame times of the real program's map under Xvfb (software rendering),
// each against the empty map measured in the same program start:
//   zoom step:   from the zoom-in or zoom-out call (the zoom buttons' road)
//                until the second frame after the zoom ended, at every zoom
//                from 5 to 16 (the mean of the step into and out of it);
//                the limit is 1.5x the empty map at every zoom;
//   drag, animated pan and wheel zoom come from the X server as a mouse's
//   input does (xdotool), on the middle of the map, frames per second
//   while it comes, the median of five:
//   drag:        a mouse drag to and fro, a move of 6 by 3 px every 16 ms;
//   animated pan: a flick, the pointer let go while it moves, and the map's
//                glide until it stops (Leaflet's inertia), there and back;
//   wheel zoom:  mouse-wheel notches in and out, 80 ms apart, through the
//                page's smooth zoom;
//                the limit of all three is 0.8x the empty map's frame rate
//                and no frame over 100 ms.
//   Real input takes the road a user's does: the engine's hit test of each
//   event, hover and cursor updates, mouseover and mouseout of the markers
//   the pointer crosses, the handlers of whatever element is under it, an
//   event for every move of the pointer (several a frame when frames are
//   slow) rather than one a frame, and the frames the engine composes
//   meanwhile. Events a script makes and sends to the map's element, or
//   panBy called from one, skip all of that and measure far too kindly.
// Cases (BENCH_CASES, comma-separated; all by default):
//   tracks    10^4 waypoints (default 30 m circles) and two timed tracks of
//             10^5 points;
//   million   one timed track of 10^6 points: loaded within 2x the GPX
//             reader's time for the same file, then the frames (limits on
//             the zoom steps and the drag's rate; the pan's and the wheel's
//             figures and the longest frames are shown), then the frames
//             again after the track is deleted (every limit, as for the
//             empty map: 1.1x and 0.9x, the zoom steps of all zooms
//             together);
//   waypoints 10^5 waypoints: loaded within 3x the reader's time, the web
//             process's peak under 1 GB above the empty page, then the frames;
//   season    300 GPX files of one day's timed track each (3,000-20,000
//             points, 3.45 x 10^6 points and some 1,050 waypoints in all,
//             generated the same each run; BENCH_SEASON_FILES takes fewer),
//             opened together by the open dialog's road: all drawn within 2x
//             the page reader's time for the same texts, the first track
//             within 1 s, no frame over 200 ms while they load (the map
//             pans meanwhile), the web process's peak under 1.5 GB above
//             the empty page; then the frames.
// Each case runs in its own start of the program. With BENCH_BEFORE set to
// another build's program the same case runs there first, in the same run.
// The map shows a raster base map from a loopback tile server, added as the
// user's own map ("Мои карты") and chosen before the empty map is measured;
// each measurement starts once the tiles of the view are loaded.
// BENCH_TILES=0 measures without a base map. BENCH_ATTRIBUTE=1 adds to each
// gesture's longest frame the time the page's own scripts took in it.
// The software renderer compiles its shaders the first time each kind of
// drawing appears (about a second more at the first file load) and keeps
// them in its disk cache, which the user's home keeps between starts; each
// start of the harness has a home of its own. The benchmark gives every start one shader
// cache and fills it first with an untimed start of each build that loads a
// small file and moves the map, as a user's second start of the program
// finds it. BENCH_SHADERS=cold measures each start with an empty cache (the
// first start after installing).
const { startApp, webProcessRss } = require('../../tests/e2e/lib/harness');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startTileServer } = require('../lib/tile_server');

const CASES = (process.env.BENCH_CASES || 'tracks,million,waypoints,season')
  .split(',')
  .map((s) => s.trim())
  .filter(Boolean);
const BEFORE = process.env.BENCH_BEFORE || '';
const AFTER = process.env.ORVANTA_BINARY;
const ZOOMS = [5, 16];
const CENTER = [55.75, 37.6];
const FRAME_MAX_MS = 100;
const TILES = process.env.BENCH_TILES !== '0';
const ATTRIBUTE = process.env.BENCH_ATTRIBUTE === '1';
const WARM_SHADERS = process.env.BENCH_SHADERS !== 'cold';
const shaderCache = WARM_SHADERS ? fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-shaders-')) : null;
const BASE_MAP_NAME = 'Подложка';

const PAGE_HELPERS = `
  // BENCH_ATTRIBUTE=1: the time the page's own scripts took in each frame
  // (animation-frame callbacks, timers and the gestures' input events), to
  // tell a long frame of the page's work from one of the engine's own
  // rendering. Off by default: the wrappers cost each frame a little.
  if (arguments[0] && !window.__benchScript) {
    const acc = (window.__benchScript = { ms: 0, depth: 0 });
    // Counted once where one runs inside another (an event sent by a timer).
    const timed = (fn) => function (...a) {
      const outer = acc.depth++ === 0;
      const t0 = outer ? performance.now() : 0;
      try {
        return fn.apply(this, a);
      } finally {
        acc.depth--;
        if (outer) acc.ms += performance.now() - t0;
      }
    };
    const raf0 = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => raf0(timed(fn));
    const timeout0 = window.setTimeout.bind(window);
    window.setTimeout = (fn, ...a) => timeout0(typeof fn === 'function' ? timed(fn) : fn, ...a);
    // The input the X server sends: from the window's capturing listener,
    // the first to run, to its bubbling one, the last.
    for (const type of ['mousedown', 'mousemove', 'mouseup', 'wheel', 'pointerdown', 'pointermove', 'pointerup']) {
      window.addEventListener(type, () => {
        if (acc.depth++ === 0) acc.t0 = performance.now();
      }, true);
      window.addEventListener(type, () => {
        if (acc.depth > 0 && --acc.depth === 0) acc.ms += performance.now() - acc.t0;
      });
    }
  }
  const script = window.__benchScript || null;
  const raf = () => new Promise((r) => requestAnimationFrame(() => r()));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // Until the base map has the tiles of the view (none without a base map).
  const tilesLoaded = async () => {
    const l = window.__benchBaseLayer;
    while (l && l.isLoading()) await new Promise((r) => l.once('load', r));
  };
  // The frames between now and fn's promise settling.
  // (With the attribution, out.script holds each frame's script time.)
  const frames = async (fn) => {
    const out = [];
    out.script = [];
    let last = performance.now();
    let done = false;
    if (script) script.ms = 0;
    const p = Promise.resolve(fn()).finally(() => { done = true; });
    while (!done) {
      await raf();
      const now = performance.now();
      out.push(now - last);
      last = now;
      if (script) {
        out.script.push(script.ms);
        script.ms = 0;
      }
    }
    await p;
    return out;
  };
  const rate = (f) => {
    const total = f.reduce((a, b) => a + b, 0);
    const longest = Math.max(0, ...f);
    const r = { fps: (f.length * 1000) / Math.max(total, 1), longest, frames: f.length };
    if (f.script && f.script.length) r.longestScript = f.script[f.indexOf(longest)];
    return r;
  };
  window.__zoomSteps = async (from, to, center) => {
    map.setView(center, from, { animate: false });
    await pause(1500);
    await tilesLoaded();
    const step = async (zin) => {
      const t0 = performance.now();
      await new Promise((r) => { map.once('zoomend', () => r()); zin ? map.zoomIn(1) : map.zoomOut(1); });
      await raf();
      await raf();
      const ms = performance.now() - t0;
      await pause(200);
      await tilesLoaded();
      return ms;
    };
    const ins = {}, outs = {};
    for (let z = from; z < to; z++) ins[z + 1] = await step(true);
    for (let z = to; z > from; z--) outs[z - 1] = await step(false);
    const out = {};
    for (let z = from; z <= to; z++) {
      const v = [ins[z], outs[z]].filter((x) => x !== undefined);
      out[z] = v.reduce((a, b) => a + b, 0) / v.length;
    }
    return out;
  };
  // Frames recorded while the X server sends a gesture's input; the mouse
  // and wheel events the map's element received meanwhile are counted.
  window.__recordFrames = () => {
    const el = map.getContainer();
    const rec = { out: [], last: performance.now(), on: true, moves: 0, wheels: 0, overs: 0 };
    rec.out.script = [];
    rec.onMove = () => rec.moves++;
    rec.onWheel = () => rec.wheels++;
    rec.onOver = () => rec.overs++;
    el.addEventListener('mousemove', rec.onMove, true);
    el.addEventListener('mouseover', rec.onOver, true);
    el.addEventListener('wheel', rec.onWheel, true);
    rec.moveEnd = new Promise((r) => map.once('moveend', () => r()));
    window.__rec = rec;
    return tilesLoaded().then(() => {
      rec.last = performance.now();
      if (script) script.ms = 0;
      const tick = () => {
        if (!rec.on) return;
        const now = performance.now();
        rec.out.push(now - rec.last);
        rec.last = now;
        if (script) {
          rec.out.script.push(script.ms);
          script.ms = 0;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return true;
    });
  };
  // The recording's rate, once the map has stopped (the glide after a
  // flick ends with its moveend).
  window.__stopFrames = async (untilMoveEnd) => {
    const rec = window.__rec;
    if (untilMoveEnd) await rec.moveEnd;
    await raf();
    rec.on = false;
    const el = map.getContainer();
    el.removeEventListener('mousemove', rec.onMove, true);
    el.removeEventListener('wheel', rec.onWheel, true);
    el.removeEventListener('mouseover', rec.onOver, true);
    const r = rate(rec.out);
    r.overs = rec.overs;
    r.moves = rec.moves;
    r.wheels = rec.wheels;
    await pause(400);
    return r;
  };
  // The middle of the map in the page's coordinates, and what is there: a
  // gesture there must reach the map itself, not a window or a notice over it.
  window.__mapMiddle = () => {
    const el = map.getContainer();
    const b = el.getBoundingClientRect();
    const x = Math.round(b.left + b.width / 2), y = Math.round(b.top + b.height / 2);
    const hit = document.elementFromPoint(x, y);
    const over = !hit || !el.contains(hit) || hit.closest('.leaflet-control') ? (hit ? hit.outerHTML.slice(0, 120) : 'nothing') : null;
    return { x, y, over };
  };
  // Where the last mouse event of the X server's pointer was, in the page.
  if (!window.__pointerAt) {
    window.__pointerAt = { x: null, y: null };
    document.addEventListener('mousemove', (e) => { window.__pointerAt = { x: e.clientX, y: e.clientY }; }, true);
  }
  return true;
`;

// One GPX file, made in the page (no bytes travel through the driver):
// waypoints spread over the area, tracks of one point a second.
const MAKE_GPX = `
  const nw = arguments[0], nt = arguments[1], ntracks = arguments[2];
  const parts = ['<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">'];
  for (let i = 0; i < nw; i++) {
    const lat = (55.55 + 0.4 * ((i * 7919) % nw) / nw).toFixed(6), lon = (37.3 + 0.6 * ((i * 104729) % nw) / nw).toFixed(6);
    parts.push('<wpt lat="' + lat + '" lon="' + lon + '"><name>КП ' + i + '</name></wpt>');
  }
  const t0 = Date.UTC(2024, 5, 1, 6, 0, 0);
  for (let t = 0; t < ntracks; t++) {
    parts.push('<trk><name>bench ' + t + '</name><trkseg>');
    for (let i = 0; i < nt; i++) {
      const lat = (55.55 + 0.4 * i / nt).toFixed(6), lon = (37.3 + 0.3 * t + 0.3 * Math.sin(i / 700) * i / nt).toFixed(6);
      parts.push('<trkpt lat="' + lat + '" lon="' + lon + '"><ele>' + (150 + i % 200) + '</ele><time>' + new Date(t0 + i * 1000).toISOString() + '</time></trkpt>');
    }
    parts.push('</trkseg></trk>');
  }
  parts.push('</gpx>');
  window.__gpx = parts.join('');
  return window.__gpx.length;
`;

// The GPX reader alone on the same text, then the whole load until painted.
const LOAD_GPX = `
  const center = arguments[0];
  return (async () => {
    const raf = () => new Promise((r) => requestAnimationFrame(() => r()));
    closeAllModals();
    // The reader's result is let go before the load: kept, its objects
    // would weigh on every collection of garbage during the load.
    const reader = (() => {
      const t0 = performance.now();
      const ok = OvGpxFormat.parseGpx(window.__gpx).ok;
      return { ok, ms: performance.now() - t0 };
    })();
    const readerMs = reader.ms;
    if (!reader.ok) throw new Error('the reader refused the file');
    await new Promise((r) => setTimeout(r, 500));
    const t = performance.now();
    const r = loadGPXFile(window.__gpx, 'bench.gpx', {});
    await raf();
    // A line drawn on map tiles is drawn once its tiles are.
    const tiled = [];
    map.eachLayer((l) => { if (l._tiledLines) tiled.push(l); });
    while (tiled.some((l) => l.isLoading())) await raf();
    await raf();
    const loadMs = performance.now() - t;
    window.__gpx = null;
    closeAllModals();
    map.setView(center, 12, { animate: false });
    return { readerMs, loadMs, loaded: r };
  })();
`;

// The tile server's map added in the layers window's form as a user adds
// it, then chosen in the list of the user's maps.
const USE_BASE_MAP = `
  const name = arguments[0], url = arguments[1];
  return (async () => {
    const raf = () => new Promise((r) => requestAnimationFrame(() => r()));
    document.querySelector('[data-action="showAddCustomLayer"]').click();
    document.getElementById('custom-layer-name').value = name;
    document.getElementById('custom-layer-url').value = url;
    document.querySelector('#custom-layer-form [data-action="addCustomLayer"]').click();
    let row;
    while (!(row = document.querySelector('#custom-layers-list [data-layer="custom:' + name + '"]'))) await raf();
    row.click();
    if (currentBaseLayerName !== 'custom:' + name) throw new Error('the base map was not chosen: ' + currentBaseLayerName);
    map.eachLayer((l) => { if (l instanceof L.TileLayer && l._url === url) window.__benchBaseLayer = l; });
    if (!window.__benchBaseLayer) throw new Error('the base map has no tile layer on the map');
    return true;
  })();
`;

// The season's files, written once per run: file i holds one day's track of
// one point a second (its length from a fixed sequence, 3,000-20,000
// points), with heights and times, and 0-7 waypoints.
const SEASON_FILES = Number(process.env.BENCH_SEASON_FILES || 300);
let seasonDir = null;
function seasonFiles() {
  if (seasonDir)
    return fs
      .readdirSync(seasonDir)
      .sort()
      .map((f) => path.join(seasonDir, f));
  seasonDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-season-'));
  for (let f = 0; f < SEASON_FILES; f++) {
    const n = 3000 + ((f * 7919) % 17001);
    const nw = f % 8;
    const lat0 = 55.2 + (0.8 * ((f * 37) % 100)) / 100;
    const lon0 = 36.8 + (1.6 * ((f * 61) % 100)) / 100;
    const t0 = Date.UTC(2024, 4, 1, 6, 0, 0) + f * 86400000;
    const parts = [
      '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n',
    ];
    for (let i = 0; i < nw; i++) {
      parts.push(
        `<wpt lat="${(lat0 + 0.01 * i).toFixed(6)}" lon="${(lon0 + 0.01 * i).toFixed(6)}"><name>Стоянка ${f}-${i}</name></wpt>\n`
      );
    }
    parts.push(`<trk><name>День ${f + 1}</name><trkseg>\n`);
    for (let i = 0; i < n; i++) {
      const a = i / 900;
      const lat = lat0 + 0.05 * Math.sin(a) + (0.1 * i) / n;
      const lon = lon0 + 0.08 * Math.cos(a * 0.7) + (0.1 * i) / n;
      parts.push(
        `<trkpt lat="${lat.toFixed(6)}" lon="${lon.toFixed(6)}"><ele>${(150 + (i % 300) / 3).toFixed(1)}</ele><time>${new Date(t0 + i * 1000).toISOString().replace('.000', '')}</time></trkpt>\n`
      );
    }
    parts.push('</trkseg></trk>\n</gpx>\n');
    fs.writeFileSync(path.join(seasonDir, `day-${String(f + 1).padStart(3, '0')}.gpx`), parts.join(''));
  }
  return seasonFiles();
}

// The page's reader alone on each of the files (read through the host and
// decoded first, untimed), then its time in all.
const READ_SEASON = `
  const paths = arguments[0];
  return (async () => {
    let readerMs = 0, points = 0, bytes = 0;
    for (const p of paths) {
      const raw = await ovdHost.fs.readFile(p);
      bytes += raw.byteLength;
      const text = OvGpxFormat.decodeXmlBytes(new Uint8Array(raw));
      const t0 = performance.now();
      const r = OvGpxFormat.parseGpx(text);
      readerMs += performance.now() - t0;
      if (!r.ok) throw new Error('the reader refused ' + p);
      for (const t of r.tracks) points += t.points.length;
    }
    return { readerMs, points, bytes };
  })();
`;

// The files opened together as the open dialog's answer hands them on (a
// build without that road: one by one, as its dialog's loop did), the map
// panned every second meanwhile; every frame until all are drawn.
const LOAD_SEASON = `
  const paths = arguments[0], center = arguments[1];
  return (async () => {
    closeAllModals();
    map.setView(center, 9, { animate: false });
    const gpx = (t, n, m) => loadGPXFile(t, n, m);
    // ovdLoadPath takes the list in a build that loads files together.
    const together = String(ovdLoadPath).includes('Array.isArray');
    const open = together ? () => ovdLoadPath(paths, gpx)
      : async () => {
        for (const p of paths) await ovdLoadPath(p, gpx);
      };
    const t = performance.now();
    let done = false, first = null, panned = t, dir = 1;
    const frames = [];
    const p = Promise.resolve(open()).finally(() => { done = true; });
    let last = performance.now();
    while (!done) {
      await new Promise((r) => requestAnimationFrame(() => r()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
      if (first === null && tracks.length) first = now - t;
      if (now - panned > 1000) {
        panned = now;
        dir = -dir;
        map.panBy([160 * dir, 90 * dir], { animate: true, duration: 0.4 });
      }
    }
    await p;
    // Lines drawn on map tiles are drawn once their tiles are (the frames
    // meanwhile count too).
    const tiled = [];
    map.eachLayer((l) => { if (l._tiledLines) tiled.push(l); });
    while (tiled.some((l) => l.isLoading())) {
      await new Promise((r) => requestAnimationFrame(() => r()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    await new Promise((r) => requestAnimationFrame(() => r()));
    await new Promise((r) => requestAnimationFrame(() => r()));
    const ms = performance.now() - t;
    let points = 0;
    // A long track's points in its store are counted there: asking for its
    // point list would make every point's objects.
    for (const tr of tracks) points += tr.store ? tr.store.n : tr.points.length;
    const over = (lim) => frames.filter((f) => f > lim);
    const sum = (a) => a.reduce((x, y) => x + y, 0);
    const res = { ms, first, tracks: tracks.length, waypoints: waypoints.length, points, frames: frames.length,
      longest: Math.max(0, ...frames), over200: over(200).length, over100: over(100).length, msOver100: sum(over(100)),
      undo: document.getElementById('btn-undo').title };
    closeAllModals();
    map.setView(center, 12, { animate: false });
    return res;
  })();
`;

// Real pointer input from the X server (xdotool, as the end-to-end tests
// answer the file dialogs): the events take the road a mouse's do, through
// GTK, the engine's hit tests, hover and cursor updates and the page's
// handlers on whatever element is under the pointer, and the engine
// composes its frames while they come. (The web driver's own actions reach
// the page too, but its wheel sends only the first turn of a session.)
function xdotool(args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args.map(String), (e, out, err) =>
      e ? reject(new Error(`xdotool ${args.slice(0, 6).join(' ')}…: ${err || e.message}`)) : resolve(out)
    );
  });
}

// The screen position of the map's middle, once nothing covers it. The
// window's place on the screen is found from where a pointer move lands.
async function pointerMiddle(app) {
  const m = await app.script('return __mapMiddle()');
  if (m.over) throw new Error("the map's middle is covered by " + m.over);
  if (!app.screenOffset) {
    await xdotool(['mousemove', 400, 300]);
    let at = null;
    for (let i = 0; i < 100 && !(at && at.x !== null); i++) {
      await new Promise((r) => setTimeout(r, 50));
      at = await app.script('return window.__pointerAt');
    }
    if (!at || at.x === null) throw new Error('the pointer moved by xdotool never reached the page');
    app.screenOffset = { x: 400 - at.x, y: 300 - at.y };
  }
  return { x: m.x + app.screenOffset.x, y: m.y + app.screenOffset.y };
}

// A drag to and fro from the map's middle, a move of 6 by 3 px every
// 16 ms (about 400 px a second), turning every 60 moves.
async function pointerDrag(app, ms) {
  const c = await pointerMiddle(app);
  await app.script('return __recordFrames()');
  const args = ['mousemove', c.x, c.y, 'sleep', 0.05, 'mousedown', 1];
  for (let k = 1; k <= Math.round(ms / 16); k++) {
    const dir = Math.floor(k / 60) % 2 === 0 ? 1 : -1;
    args.push('mousemove_relative', '--', 6 * dir, 3 * dir, 'sleep', 0.016);
  }
  args.push('mouseup', 1);
  await xdotool(args);
  return reached(await app.script('return __stopFrames(false)'), 'moves', 5, 'the drag');
}

// A gesture's rate, once its input is known to have reached the map. (The
// engine folds the moves that come while the page is busy into one, so a
// slow map gets fewer of them: the least asked is far below what any map
// that answers at all receives.)
function reached(r, what, least, gesture) {
  if (r[what] < least) throw new Error(`${gesture}: only ${r[what]} ${what} reached the map`);
  return r;
}

// The animated pan a pointer makes: a short fast drag let go, the map
// gliding on (Leaflet's inertia, an animated pan of some 300 px in about a
// second) until it stops; this way, then back.
async function pointerFlick(app, n) {
  const all = [];
  for (let i = 0; i < n; i++) {
    const c = await pointerMiddle(app);
    const dir = i % 2 === 0 ? -1 : 1;
    await app.script('return __recordFrames()');
    const args = ['mousemove', c.x, c.y, 'sleep', 0.05, 'mousedown', 1];
    for (let k = 0; k < 5; k++) args.push('mousemove_relative', '--', 9 * dir, 5 * dir, 'sleep', 0.016);
    args.push('mouseup', 1);
    await xdotool(args);
    all.push(reached(await app.script('return __stopFrames(true)'), 'moves', 1, 'the flick'));
  }
  const frames = all.reduce((sum, r) => sum + r.frames, 0);
  const ms = all.reduce((sum, r) => sum + (r.frames * 1000) / r.fps, 0);
  const longest = Math.max(...all.map((r) => r.longest));
  const worst = all.find((r) => r.longest === longest);
  const r = {
    fps: (frames * 1000) / ms,
    longest,
    frames,
    moves: all.reduce((sum, x) => sum + x.moves, 0),
    wheels: 0,
    overs: all.reduce((sum, x) => sum + x.overs, 0),
    longestScript: worst.longestScript,
  };
  return r;
}

// Mouse-wheel turns over the map's middle: six notches in, six out (half a
// zoom level each, the page's smooth zoom), 80 ms apart, twice.
async function pointerWheel(app) {
  const c = await pointerMiddle(app);
  await app.script('return __recordFrames()');
  const args = ['mousemove', c.x, c.y, 'sleep', 0.05];
  for (let k = 0; k < 2; k++)
    args.push(
      'click',
      '--repeat',
      6,
      '--delay',
      80,
      4,
      'sleep',
      0.08,
      'click',
      '--repeat',
      6,
      '--delay',
      80,
      5,
      'sleep',
      0.08
    );
  await xdotool(args);
  await new Promise((r) => setTimeout(r, 500));
  return reached(await app.script('return __stopFrames(false)'), 'wheels', 6, 'the wheel');
}

async function measure(app) {
  const zoom = await app.script(`return __zoomSteps(${ZOOMS[0]}, ${ZOOMS[1]}, arguments[0])`, CENTER);
  await app.script(
    'map.setView(arguments[0], 12, { animate: false }); return new Promise((r) => setTimeout(r, 1500))',
    CENTER
  );
  // The machine is shared: five of each from the same view, the median one counts.
  const pick = async (gesture) => {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      await app.script(
        'map.setView(arguments[0], 12, { animate: false }); return new Promise((r) => setTimeout(r, 300))',
        CENTER
      );
      runs.push(await gesture());
    }
    runs.sort((a, b) => a.fps - b.fps);
    return runs[2];
  };
  const drag = await pick(() => pointerDrag(app, 1500));
  const pan = await pick(() => pointerFlick(app, 2));
  const wheel = await pick(() => pointerWheel(app));
  return { zoom, drag, pan, wheel };
}

const f1 = (x) => x.toFixed(1).padStart(8);
const f2 = (x) => x.toFixed(2);
let failed = false;
function verdict(ok) {
  if (!ok) failed = true;
  return ok ? 'ok' : 'FAILED';
}

// The gestures a case is judged on: each gets a verdict on its rate and,
// with `frames`, on its longest frame; the others are shown.
const EVERY_GESTURE = { drag: { frames: true }, pan: { frames: true }, wheel: { frames: true } };

// Lines of one measurement against the empty one; `slack` loosens the limits
// for the empty map measured again (its own noise), whose zoom steps are
// judged on all of them together: a step at one zoom differs from the same
// step measured again by up to a tenth either way, so the worst of twelve
// such ratios passes a limit of 1.1 about as often as it fails with nothing
// on the map. `judged`: as EVERY_GESTURE (the million-point track's goal is
// the drag's rate alone).
function report(label, full, empty, slack, judged = EVERY_GESTURE) {
  const zoomLimit = slack ? 1.1 : 1.5;
  const rateLimit = slack ? 0.9 : 0.8;
  const lines = [`  ${label}`];
  let worst = 0;
  let sumFull = 0;
  let sumEmpty = 0;
  const per = [];
  for (const z of Object.keys(full.zoom)) {
    const r = full.zoom[z] / Math.max(empty.zoom[z], 1);
    worst = Math.max(worst, r);
    sumFull += full.zoom[z];
    sumEmpty += empty.zoom[z];
    per.push(`${z}:${f2(r)}`);
  }
  if (slack) {
    const all = sumFull / Math.max(sumEmpty, 1);
    lines.push(
      `    zoom steps at zooms ${ZOOMS[0]}-${ZOOMS[1]} together: ${f2(all)}x the empty map (limit ${zoomLimit}x; worst zoom ${f2(worst)}x) ${verdict(all <= zoomLimit)}`
    );
  } else {
    lines.push(
      `    zoom step at every zoom ${ZOOMS[0]}-${ZOOMS[1]}: worst ${f2(worst)}x the empty map (limit ${zoomLimit}x) ${verdict(worst <= zoomLimit)}`
    );
  }
  lines.push(
    `      per zoom (ms, empty in brackets): ${Object.keys(full.zoom)
      .map((z) => `${z}:${full.zoom[z].toFixed(0)}(${empty.zoom[z].toFixed(0)})`)
      .join(' ')}`
  );
  lines.push(`      ratios: ${per.join(' ')}`);
  for (const k of ['drag', 'pan', 'wheel']) {
    const r = full[k].fps / Math.max(empty[k].fps, 0.01);
    const scripts =
      full[k].longestScript === undefined ? '' : `; page scripts ${full[k].longestScript.toFixed(0)} ms of it`;
    const rule = judged[k];
    const events =
      (k === 'wheel' ? `${full[k].wheels} notches` : `${full[k].moves} moves`) + `, ${full[k].overs} mouseovers`;
    const head = `    ${k.padEnd(6)} ${f1(full[k].fps)} fps (${full[k].frames} frames, ${events}), empty ${f1(empty[k].fps)} fps: ${f2(r)}x`;
    if (!rule) {
      lines.push(
        `${head}; longest frame ${f1(full[k].longest)} ms (empty ${empty[k].longest.toFixed(0)} ms${scripts}) (no limit in this case)`
      );
      continue;
    }
    const ok = r >= rateLimit && (!rule.frames || full[k].longest <= FRAME_MAX_MS);
    const frameLimit = rule.frames ? `limit ${FRAME_MAX_MS} ms; ` : 'no limit; ';
    lines.push(
      `${head} (limit ${rateLimit}x); longest frame ${f1(full[k].longest)} ms (${frameLimit}empty ${empty[k].longest.toFixed(0)} ms${scripts}) ${verdict(ok)}`
    );
  }
  return lines.join('\n');
}

let tileServer = null;

// The zoom steps and each gesture once, untimed.
async function moveEachWayOnce(app) {
  await app.script(`return __zoomSteps(${ZOOMS[0]}, ${ZOOMS[1]}, arguments[0])`, CENTER);
  for (const gesture of [() => pointerDrag(app, 1500), () => pointerFlick(app, 2), () => pointerWheel(app)]) {
    await app.script('map.setView(arguments[0], 12, { animate: false }); return true', CENTER);
    await gesture();
  }
}

async function withApp(binary, fn) {
  const dir = shaderCache || fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-bench-shaders-'));
  const app = await startApp({ binary, env: { MESA_SHADER_CACHE_DIR: dir } });
  await app.driver.manage().setTimeouts({ script: 1800000 });
  try {
    await app.script(
      'return new Promise((r) => { const w = () => (ovdRestoreFinished ? r() : setTimeout(w, 50)); w(); })'
    );
    await app.script(PAGE_HELPERS, ATTRIBUTE);
    // The welcome card of a fresh home stands over the map's middle.
    await app.script(
      'closeAllModals(); dismissOnboarding(); map.setView(arguments[0], 12, { animate: false }); return true',
      CENTER
    );
    if (tileServer) {
      await app.script(USE_BASE_MAP, BASE_MAP_NAME, tileServer.url);
      // Each movement once, untimed: the measurements draw tiles from the
      // cache, as a user's map does after the first look.
      await moveEachWayOnce(app);
      await app.script('map.setView(arguments[0], 12, { animate: false }); return true', CENTER);
    }
    return await fn(app);
  } finally {
    await app.stop();
    if (!shaderCache) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The untimed start that fills the shader cache: waypoints as elements and
// on the canvas, a timed track, each movement once, the track deleted.
async function fillShaderCache(binary) {
  await withApp(binary, async (app) => {
    for (const [nw, nt, ntracks] of [
      [100, 0, 0],
      [2000, 20000, 1],
    ]) {
      await loadCase(app, nw, nt, ntracks);
      await moveEachWayOnce(app);
    }
    await app.script('deleteTrackObject(tracks[0]); return true');
  });
}

async function loadCase(app, nw, nt, ntracks) {
  await app.script(MAKE_GPX, nw, nt, ntracks);
  const r = await app.script(LOAD_GPX, CENTER);
  if (r.loaded.waypoints !== nw || r.loaded.tracks !== ntracks)
    throw new Error('the loader kept ' + JSON.stringify(r.loaded));
  return r;
}

const RUNS = {
  async season(binary) {
    const paths = seasonFiles();
    return withApp(binary, async (app) => {
      const empty = await measure(app);
      const read = await app.script(READ_SEASON, paths);
      await app.script('return new Promise((r) => setTimeout(r, 2000))');
      const base = webProcessRss(app.home);
      const load = await app.script(LOAD_SEASON, paths, CENTER);
      const peak = webProcessRss(app.home, 'VmHWM') - base;
      const after = webProcessRss(app.home) - base;
      if (load.tracks !== paths.length || load.points !== read.points)
        throw new Error('the load kept ' + JSON.stringify(load));
      const lr = load.ms / read.readerMs;
      const full = await measure(app);
      const mib = (b) => (b / 1048576).toFixed(0);
      return (
        `  ${paths.length} files, ${(read.bytes / 1048576).toFixed(0)} MiB, ${read.points} track points, ${load.waypoints} waypoints\n` +
        `  all drawn in ${load.ms.toFixed(0)} ms, reader ${read.readerMs.toFixed(0)} ms: ${f2(lr)}x (limit 2x) ${verdict(lr <= 2)}\n` +
        `  first track after ${(load.first || 0).toFixed(0)} ms (limit 1000 ms) ${verdict(load.first !== null && load.first <= 1000)}\n` +
        `  frames while loading: ${load.frames}, longest ${load.longest.toFixed(0)} ms (limit 200 ms), ${load.over200} over 200 ms, ${load.over100} over 100 ms (${(load.msOver100 / 1000).toFixed(1)} s in them) ${verdict(load.longest <= 200)}\n` +
        `  web process peak ${mib(peak)} MiB above the empty page (${mib(base)} MiB; limit 1536 MiB), ${mib(after)} MiB after the load: ${(peak / read.points).toFixed(0)} bytes a track point at the peak, ${(after / read.points).toFixed(0)} after ${verdict(peak < 1536 * 1048576)}\n` +
        `  undo button: ${load.undo}\n` +
        report('the season on the map', full, empty)
      );
    });
  },
  async tracks(binary) {
    return withApp(binary, async (app) => {
      const empty = await measure(app);
      const load = await loadCase(app, 10000, 100000, 2);
      const full = await measure(app);
      return (
        `  loaded in ${load.loadMs.toFixed(0)} ms (reader ${load.readerMs.toFixed(0)} ms)\n` +
        report('10^4 waypoints and two timed 10^5-point tracks', full, empty)
      );
    });
  },
  async million(binary) {
    return withApp(binary, async (app) => {
      const empty = await measure(app);
      const load = await loadCase(app, 0, 1000000, 1);
      const lr = load.loadMs / load.readerMs;
      const full = await measure(app);
      await app.script('deleteTrackObject(tracks[0]); return new Promise((r) => setTimeout(r, 1500))');
      const after = await measure(app);
      return (
        `  loaded in ${load.loadMs.toFixed(0)} ms, reader ${load.readerMs.toFixed(0)} ms: ${f2(lr)}x (limit 2x) ${verdict(lr <= 2)}\n` +
        report('one timed 10^6-point track', full, empty, false, { drag: { frames: false } }) +
        '\n' +
        report('after the track is deleted', after, empty, true)
      );
    });
  },
  async waypoints(binary) {
    return withApp(binary, async (app) => {
      const empty = await measure(app);
      const base = webProcessRss(app.home);
      let load;
      try {
        load = await loadCase(app, 100000, 0, 0);
      } catch (e) {
        failed = true;
        return `  10^5 waypoints: the load did not finish (${String(e.message || e).split('\n')[0]}) FAILED`;
      }
      const peak = webProcessRss(app.home, 'VmHWM') - base;
      const lr = load.loadMs / load.readerMs;
      let full;
      try {
        full = await measure(app);
      } catch (e) {
        failed = true;
        return `  loaded in ${load.loadMs.toFixed(0)} ms; the map did not answer afterwards (${String(e.message || e).split('\n')[0]}) FAILED`;
      }
      return (
        `  loaded in ${load.loadMs.toFixed(0)} ms, reader ${load.readerMs.toFixed(0)} ms: ${f2(lr)}x (limit 3x) ${verdict(lr <= 3)}\n` +
        `  web process peak ${(peak / 1048576).toFixed(0)} MiB above the empty page (${(base / 1048576).toFixed(0)} MiB; limit 1024 MiB) ${verdict(peak < 1073741824)}\n` +
        report('10^5 waypoints', full, empty)
      );
    });
  },
};

(async () => {
  if (TILES) tileServer = await startTileServer();
  const baseMap = tileServer ? `raster base map from ${tileServer.url} (256x256 PNG)` : 'no base map (BENCH_TILES=0)';
  const builds = BEFORE
    ? [
        ['before', BEFORE],
        ['after', AFTER],
      ]
    : [['', AFTER]];
  if (shaderCache) {
    for (const [, binary] of builds) await fillShaderCache(binary);
  }
  const shaders = shaderCache
    ? 'shader cache filled by an untimed start of each build'
    : 'an empty shader cache in each start (BENCH_SHADERS=cold)';
  for (const c of CASES) {
    if (!RUNS[c]) throw new Error('no such case: ' + c);
    for (const [name, binary] of builds) {
      const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
      console.log(
        `== map frames: ${c}${name ? ' (' + name + ': ' + binary + ')' : ''}, ${baseMap}, ${shaders}, load average ${load}`
      );
      console.log(await RUNS[c](binary));
    }
  }
  if (shaderCache) fs.rmSync(shaderCache, { recursive: true, force: true });
  if (seasonDir) fs.rmSync(seasonDir, { recursive: true, force: true });
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
