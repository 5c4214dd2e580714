'use strict';
// The voice button against a stand-in host: the model offer and download,
// recording, recognition, the phrase's search, cancels at every stage.
const test = require('node:test');
const assert = require('node:assert/strict');
const { featurePage } = require('./lib/page-modules');

// The page's values are of its own realm: compared as plain data.
const deq = (actual, expected, message) => assert.deepEqual(structuredClone(actual), expected, message);

const html =
  '<div id="toolbar"><div class="toolbar-search-box"><input id="search-input"><button id="search-clear" hidden></button></div>' +
  '<div id="search-results"></div></div>';
let win;
const map = { on() {}, getContainer: () => win.document.body, getCenter: () => ({ lat: 54.94, lng: 41.39 }) };

const log = [];
const waits = {};
let status = { model: false, size: 59707625, recording: false };
let stopAnswer = { text: ' Поехали в Касимове! ', ms: 900, seconds: 2, rate: 44100, peak: 0.5 };
const places = [{ n: 'Касимов', l: 'place', c: 'town', lat: 54.94, lon: 41.39 }];
let progress = null;
// Commands answer at once unless a test holds them: waits[cmd] = deferred.
const ovdHost = {
  invoke(cmd, args) {
    log.push([cmd, args]);
    if (waits[cmd]) return waits[cmd].promise;
    switch (cmd) {
      case 'voice_status':
        return Promise.resolve(status);
      case 'voice_stop':
        return Promise.resolve(stopAnswer);
      case 'ovmaps_local':
        return Promise.resolve({ dir: '/m', maps: [{ id: 'ryazan' }, { id: 'russia-overview' }], partial: {} });
      case 'ovmaps_places':
        return Promise.resolve(places);
      default:
        return Promise.resolve(null);
    }
  },
  event: { listen: async (name, fn) => ((progress = fn), () => (progress = null)) },
};
const hold = (cmd) => {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  waits[cmd] = { promise, resolve, reject };
  return waits[cmd];
};
const asked = [];
let confirmAnswer = true;
const confirm = async (...a) => (asked.push(a), confirmAnswer);
const searched = [];
const went = [];
// The search box, a feature of its own, as it registers.
const searchBox = {
  async nominatimSearch(q) {
    searched.push(q);
    win.document.getElementById('search-results').innerHTML =
      q === 'Касимов'
        ? '<div class="search-result-item" data-lat="54.94" data-lon="41.39" data-name="Касимов" data-zoom="18"></div>'
        : '';
  },
  searchResultArgs: (row) => [Number(row.dataset.lat), Number(row.dataset.lon), row.dataset.name],
  goToSearchResult: (...a) => went.push(a),
};

let V;
const ready = (async () => {
  // The page's timers are this process's: a test's mocked clock reaches the recording's limit.
  const page = await featurePage(html, { ovdHost });
  win = page.window;
  (await page.import('ui/search/page.js')).setSearchPageParts({ map: () => map, confirm });
  (await page.import('ui/shell/features.js')).registerFeature('search', searchBox);
  V = (await page.import('ui/ov-voice.js')).OvPlaces;
})();
const $ = (s) => win.document.querySelector(s);
const bar = () => $('#ovv-bar');
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((r) => setImmediate(r));
};
const cmds = () => log.map((l) => l[0]);
const key = (k) =>
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

test('the button is mounted once with its bar', async () => {
  await ready;
  assert.equal(win.document.querySelectorAll('#search-voice').length, 1);
  assert.equal(V.mount(), false);
  assert.equal($('#search-voice').getAttribute('aria-label'), 'Голосовой поиск');
  assert.equal($('#search-voice').title, 'Голосовой поиск: скажите название');
  assert.equal(bar().hidden, true);
  assert.equal(bar().getAttribute('aria-live'), 'polite');
});

test('declining the model offer downloads nothing', async () => {
  await ready;
  confirmAnswer = false;
  log.length = 0;
  $('#search-voice').click();
  await settle();
  assert.equal(
    asked.at(-1)[0],
    'Для голосового поиска нужна модель распознавания речи (57 МБ). Скачать один раз? Дальше голос работает без интернета.'
  );
  deq(asked.at(-1).slice(1), ['Голосовой поиск', 'Скачать']);
  deq(cmds(), ['voice_status']);
  assert.equal(V.voice.state, 'idle');
});

test('a cancel during the model download starts no recording afterwards', async () => {
  await ready;
  confirmAnswer = true;
  log.length = 0;
  const dl = hold('voice_download_model');
  $('#search-voice').click();
  await settle();
  assert.equal(V.voice.state, 'download');
  progress({ payload: { done: 29853812, total: 59707625 } });
  assert.match(bar().textContent, /Скачиваю модель распознавания: 50%/);
  assert.ok($('#search-voice').classList.contains('ovv-busy'));
  bar().querySelector('[data-ovv-cancel]').click();
  assert.equal(V.voice.state, 'idle');
  assert.match(bar().textContent, /^Отменено/);
  delete waits.voice_download_model;
  dl.resolve(null);
  await settle();
  deq(cmds(), ['voice_status', 'voice_download_model', 'voice_cancel']);
  assert.equal(V.voice.state, 'idle');
  assert.equal(progress, null, 'the progress listener is gone');
});

test('record, stop with Enter, recognise and fly to the place', async () => {
  await ready;
  status = { model: true, size: 59707625, recording: false };
  log.length = 0;
  $('#search-voice').click();
  await settle();
  assert.equal(V.voice.state, 'rec');
  assert.match(bar().textContent, /Слушаю… скажите название · ещё [45] с · 🎤 или Enter — готово/);
  assert.equal($('#search-voice').getAttribute('aria-pressed'), 'true');
  key('Enter');
  await settle();
  const stop = log.find((l) => l[0] === 'voice_stop');
  deq(stop[1], { prompt: 'Касимов' }, 'nearby names as the hint');
  deq(searched.at(-1), 'Касимов');
  assert.equal($('#search-input').value, 'Касимов');
  deq(went.at(-1), [54.94, 41.39, 'Касимов', 15], "zoom 15, not the row's own");
  assert.match(bar().textContent, /🎤 «Поехали в Касимове» → Касимов микрофон 44 кГц, громкость 50%/);
  assert.ok(bar().classList.contains('ovv-ok'));
  assert.ok(cmds().includes('ovmaps_places'));
  assert.ok(!log.some((l) => l[0] === 'ovmaps_places' && l[1].id === 'russia-overview'));
});

test('recording stops by itself after 4.5 s; nothing heard and nothing found', async (t) => {
  await ready;
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  stopAnswer = { text: '  ', ms: 1, seconds: 4.5, rate: 48000, peak: 0.02 };
  log.length = 0;
  $('#search-voice').click();
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
  assert.equal(V.voice.state, 'rec');
  t.mock.timers.tick(4499);
  assert.ok(!cmds().includes('voice_stop'));
  t.mock.timers.tick(1);
  for (let i = 0; i < 60; i += 1) await Promise.resolve();
  t.mock.timers.reset();
  await settle();
  assert.ok(cmds().includes('voice_stop'));
  assert.match(
    bar().textContent,
    /^Не расслышал — нажмите 🎤 и скажите название ещё раз, чуть громче микрофон 48 кГц, громкость 2%/
  );
  stopAnswer = { text: 'Тридевятое <царство>', ms: 1, seconds: 2, rate: 44100, peak: 0.3 };
  await V.start();
  await V.stop();
  await settle();
  assert.equal(searched.at(-1), 'Тридевятое Царство');
  assert.match(bar().innerHTML, /«Тридевятое &lt;царство&gt;» — ничего не нашлось/);
  assert.ok(bar().classList.contains('ovv-err'));
});

test('Esc during recognition shows "Отменено" and no error afterwards', async () => {
  await ready;
  log.length = 0;
  await V.start();
  const rec = hold('voice_stop');
  const stopping = V.stop();
  await settle();
  assert.equal(V.voice.state, 'busy');
  assert.match(bar().textContent, /Распознаю… Esc — отменить/);
  key('Escape');
  assert.equal(V.voice.state, 'idle');
  delete waits.voice_stop;
  rec.reject(new Error('распознавание отменено'));
  await stopping;
  await settle();
  assert.match(bar().textContent, /^Отменено/);
  assert.ok(cmds().includes('voice_cancel'));
});

test('a native error at start is shown and the state returns to idle', async () => {
  await ready;
  const s = hold('voice_start');
  const starting = V.start();
  await settle();
  delete waits.voice_start;
  s.reject(new Error('микрофон <занят>'));
  await starting;
  assert.equal(V.voice.state, 'idle');
  assert.equal(bar().innerHTML, '⚠ микрофон &lt;занят&gt;');
});
