'use strict';
// The whole page as index.html loads it, with every subsystem file present:
// the markup contract of the shell and a start-up that runs through.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { wholePage, readIndexHtml, pageModuleFiles, ROOT } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const quiet = { warn() {}, log() {}, error() {}, info() {}, debug() {} };
const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

test('every script and style sheet the page names exists', async () => {
  const html = readIndexHtml();
  const refs = [...html.matchAll(/<(?:script|link)\b[^>]*(?:src|href)="([^"]+)"/g)]
    .map((m) => m[1])
    .filter((r) => !r.startsWith('data:'));
  const fromNpm = {
    'leaflet.js': 'node_modules/leaflet/dist/leaflet.js',
    'leaflet.css': 'node_modules/leaflet/dist/leaflet.css',
  };
  for (const r of refs) {
    const file = fromNpm[r] || path.join('ui', r);
    assert.ok(fs.existsSync(path.join(ROOT, file)), r);
  }
  const head = html.slice(0, html.indexOf('</head>'));
  const order = [
    'leaflet.js',
    'ov-canvas-stack.js',
    'orvanta-maps-core.js',
    'smooth-zoom.js',
    'orvanta-symbols.js',
    'orvanta-maps.js',
    'orvanta-3d.js',
    'ov-icons.js',
    'ov-widgets.js',
    'ov-track-analysis.js',
    'ov-voice.js',
    'ov-coords.js',
    'ov-layers.js',
    'ov-layer-order.js',
    'ov-section-order.js',
    'ov-server.js',
  ];
  const present = [...head.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(
    present,
    order.filter((f) => present.includes(f)),
    'head modules keep their order'
  );
  assert.ok(head.lastIndexOf('<script src=') < head.indexOf('shell/shell.css'), 'the style sheet follows the modules');
});

test('the entry module and every module file are fetched from the head at once', async () => {
  const head = readIndexHtml().slice(0, readIndexHtml().indexOf('</head>'));
  assert.match(head, /<script type="module" src="main.js"><\/script>/);
  const preloaded = [...head.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]).sort();
  assert.deepEqual(preloaded, ['main.js', ...pageModuleFiles()].sort(), 'a module file is missing from the preloads');
});

test('toolbar and status bar carry the ids, labels and start states other code relies on', async () => {
  const w = await wholePage({ timers: fakeTimers(), globals: { console: quiet } });
  const $ = (id) => w.document.getElementById(id);
  for (const id of [
    'toolbar',
    'toolbar-more-menu',
    'route-pick-hint',
    'map',
    'statusbar',
    'btn-wpt',
    'btn-trk',
    'btn-rte',
    'btn-lock',
    'btn-undo',
    'btn-ruler',
    'btn-routing',
    'btn-live',
    'btn-fullscreen',
    'toolbar-search',
    'search-input',
    'search-clear',
    'search-results',
    'server-state-dot',
    'btn-toggle-work-objects',
    'btn-more-tools',
    'btn-map-layer',
    'current-layer-name',
    'sb-coords',
    'sb-zoom',
    'sb-mode',
    'sb-layer',
    'app-version-label',
    'menu-fullscreen',
    'modal-settings',
    'modal-dialog',
    'toast',
    'modal-about',
    'about-version',
    'about-platform',
    'btn-check-update',
    'update-status',
    'setting-theme',
    'setting-workdir-path',
    'ov-widgets-settings',
    'route-pick-hint-text',
  ]) {
    assert.ok($(id), id);
  }
  assert.ok($('btn-lock').classList.contains('active') && $('btn-lock').classList.contains('status-bad'));
  assert.ok($('btn-undo').classList.contains('is-empty'));
  assert.equal($('btn-undo').title, 'Нечего отменять');
  assert.equal($('btn-more-tools').getAttribute('aria-expanded'), 'false');
  assert.equal($('toolbar-more-menu').hidden, true);
  assert.equal($('sb-mode').textContent, 'Обзор');
  assert.equal($('sb-layer').textContent, 'OpenStreetMap');
  assert.equal($('server-state-dot').className, 'unknown');
  assert.equal($('search-clear').hidden, true);
  assert.equal($('search-input').placeholder, 'Место, адрес или координаты');
  const rows = [...$('toolbar-more-menu').querySelectorAll('.toolbar-more-item')].map((r) => r.textContent.trim());
  assert.deepEqual(rows, [
    'ЛинейкаM',
    'Маршрут по дорогам',
    'Офлайн-карты',
    'Синхронизация с сервером',
    'Мониторинг участников',
    'Связь с сервером',
    'Во весь экранF11',
    'О программе',
  ]);
  const overflow = [...w.document.querySelectorAll('.desktop-overflow-tool')].map((e) => e.title);
  assert.equal(overflow.length, 7);
  const captions = [...w.document.querySelectorAll('#toolbar .tb-caption')].map((c) => c.textContent);
  assert.deepEqual(captions, [
    'Точки',
    'Треки',
    'Маршруты',
    'Офлайн',
    'Синхр.',
    'Live',
    'Экран',
    'Сервер',
    'Настройки',
  ]);
  // The version text stays the last status-bar item; others insert before it.
  assert.equal($('statusbar').lastElementChild.id, 'app-version-label');
});

test('the whole page loads and its start-up runs through', async () => {
  const timers = fakeTimers();
  const w = await wholePage({ timers, globals: { console: quiet } });
  timers.flushFrames();
  timers.advance(0);
  await flush();
  timers.advance(5000);
  await flush();
  assert.equal(w.ovdRestoreFinished, true);
  assert.equal(w.document.documentElement.getAttribute('data-theme'), 'dark');
  assert.ok(w.document.getElementById('ov-icon-sprite'));
});

test('controls of features not in the page stay hidden until their feature registers', async () => {
  const w = await wholePage({ timers: fakeTimers(), globals: { console: quiet } });
  const controls = (name) => [...w.document.querySelectorAll(`[data-feature="${name}"]`)];
  const cases = [
    // feature, how many controls the markup holds for it
    ['ruler', 2],
    ['mapViewer', 6],
    ['trackAnalysis', 1],
  ];
  for (const [name, count] of cases) {
    assert.equal(controls(name).length, count, name);
    assert.ok(
      controls(name).every((el) => el.hidden),
      name + ' hidden while missing'
    );
  }
  // A track row's player tick box follows the same rule.
  const row = () => w.trackRowHtml({ id: 1, name: 'Трек', points: [], color: '#4adf7a' });
  assert.match(row(), /class="trk-player-pick" data-feature="trackPlayer" hidden/);
  w.registerFeature('ruler', { start() {} });
  assert.ok(
    controls('ruler').every((el) => !el.hidden),
    'ruler shown once registered'
  );
  assert.ok(
    controls('mapViewer').every((el) => el.hidden),
    'the others stay hidden'
  );
  w.registerFeature('trackPlayer', {});
  assert.doesNotMatch(
    row(),
    /data-feature="trackPlayer" hidden/,
    'rows drawn after the player registers show the pick'
  );
});
