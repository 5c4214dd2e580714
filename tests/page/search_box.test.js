'use strict';
// The search box in a DOM: the three searches at once, their order, stale
// answers dropped, the geocoders' fallback and time-outs, recent places and
// the row actions. The network is a stub; nothing leaves the process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { featurePage } = require('./lib/page-modules');

// The page's values are of its own realm: compared as plain data.
const plain = (v) => structuredClone(v);
const deq = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);

const html =
  '<div class="toolbar-search-box"><input id="search-input"><button id="search-clear" hidden></button></div>' +
  '<div id="search-results"></div>';
const calls = { fly: [], toasts: [], waypoints: [], route: [], invoke: [] };
let win;
const map = {
  on() {},
  getContainer: () => win.document.body,
  getCenter: () => ({ lat: 55.75, lng: 37.6 }),
  removeLayer() {},
  flyTo: (ll, z) => calls.fly.push([ll, z]),
};
// Leaflet's factories the search box uses, kept plain.
const leafletStandIns = {
  divIcon: (o) => o,
  latLng: (lat, lng) => ({ lat, lng }),
  marker: () => ({
    addTo() {
      return this;
    },
    bindPopup(h) {
      this.html = h;
      return this;
    },
    openPopup() {
      return this;
    },
  }),
};
// Inside the program the host answers commands; outside it has no invoke.
let inApp = false;
let addressAnswer = () => Promise.resolve([]);
const invoke = (cmd, args) => {
  calls.invoke.push([cmd, args]);
  return addressAnswer(args);
};
const ovdHost = {
  config: { photonBase: 'http://127.0.0.1:9/photon', nominatimBase: 'http://127.0.0.1:9/nominatim' },
  get invoke() {
    return inApp ? invoke : undefined;
  },
};
let placesAnswer = async () => [];

// fetch: handler(url, opts) gives {status, body} or a promise of it.
let handler = () => ({ status: 200, body: { features: [] } });
const fetched = [];
const fetch = (url, opts) => {
  fetched.push({ url, signal: opts && opts.signal });
  return Promise.resolve(handler(url, opts)).then((r) => ({
    ok: r.status >= 200 && r.status < 300,
    status: r.status,
    json: async () => r.body,
  }));
};
const feature = (name, lat, lon, extra) => ({ geometry: { coordinates: [lon, lat] }, properties: { name, ...extra } });

let B;
let M;
const ready = (async () => {
  // The page's timers are this process's: a test's mocked clock reaches the search's deadlines.
  const page = await featurePage(html, { ovdHost, fetch });
  win = page.window;
  M = await page.import('ui/search/search-model.js');
  B = await page.import('ui/search/search-box.js');
  Object.assign(win.L, leafletStandIns);
  (await page.import('ui/shell/services.js')).setToastSink((m) => calls.toasts.push(m));
  (await page.import('ui/search/page.js')).setSearchPageParts({
    map: () => map,
    addWaypoint: (ll, name) => calls.waypoints.push([ll.lat, ll.lng, name]),
  });
  const F = await page.import('ui/shell/features.js');
  // The voice search's places, a feature of its own, as it registers.
  F.registerFeature('voiceSearch', { searchLocal: (q, o) => placesAnswer(q, o) });
  // Road routing takes the ends the rows' A and B give.
  F.registerFeature('roadRouting', { setRoutePoint: (...a) => calls.route.push(a) });
  B.mountSearchBox();
})();

const $ = (s) => win.document.querySelector(s);
const rows = () => [...win.document.querySelectorAll('#search-results .search-result-item')].map((r) => r.dataset.name);
const listText = () => $('#search-results').textContent;
const flush = async (n = 10) => {
  for (let i = 0; i < n; i += 1) await Promise.resolve();
};

test('geocoders: Photon, Nominatim only when Photon failed, one joined failure', async () => {
  await ready;
  const answers = (photon, nominatim) => (url) => (url.includes('/photon/') ? photon(url) : nominatim(url));
  const throws = (msg) => () => {
    throw new Error(msg);
  };
  const cases = [
    {
      what: 'Photon features, bad geometry and nameless dropped',
      photon: () => ({
        status: 200,
        body: {
          features: [
            feature('Тверь', 56.86, 35.9, { state: 'Тверская область', country: 'Россия' }),
            { geometry: { coordinates: [1, 2, 3] }, properties: { name: 'x' } },
            feature('', 1, 2),
          ],
        },
      }),
      nominatim: throws('not asked'),
      want: [{ lat: 56.86, lon: 35.9, display_name: 'Тверь, Тверская область, Россия' }],
      asked: 1,
    },
    {
      what: 'Photon empty ends the search',
      photon: () => ({ status: 200, body: { features: [] } }),
      nominatim: throws('not asked'),
      want: [],
      asked: 1,
    },
    {
      what: 'Photon status falls back',
      photon: () => ({ status: 503, body: null }),
      nominatim: () => ({ status: 200, body: [{ lat: '56.1', lon: '35.2', display_name: 'Ржев, Тверская область' }] }),
      want: [{ lat: '56.1', lon: '35.2', display_name: 'Ржев, Тверская область' }],
      asked: 2,
    },
    {
      what: 'both fail',
      photon: throws('network down'),
      nominatim: () => ({ status: 500 }),
      error: 'Сервис поиска Photon недоступен; Nominatim 500',
      asked: 2,
    },
    {
      what: 'odd Nominatim answer',
      photon: () => ({ status: 502 }),
      nominatim: () => ({ status: 200, body: { error: 1 } }),
      error: 'Photon 502; Nominatim: неожиданный ответ',
      asked: 2,
    },
  ];
  for (const c of cases) {
    const seen = [];
    const env = {
      photonBase: 'http://127.0.0.1:9/photon',
      nominatimBase: 'http://127.0.0.1:9/nominatim',
      centre: { lat: 55.123456, lon: 37.98765 },
      fetch: async (url) => {
        seen.push(url);
        const r = answers(c.photon, c.nominatim)(url);
        return { ok: r.status === 200, status: r.status, json: async () => r.body };
      },
    };
    if (c.error) {
      await assert.rejects(
        M.geocodeWith(env, 'Ржев улица', 5),
        (e) => e.message === c.error && e.geocodeFailed === true,
        c.what
      );
    } else {
      deq(await M.geocodeWith(env, 'Ржев улица', 5), c.want, c.what);
    }
    assert.equal(seen.length, c.asked, c.what);
    assert.equal(
      seen[0],
      'http://127.0.0.1:9/photon/api/?q=%D0%A0%D0%B6%D0%B5%D0%B2%20%D1%83%D0%BB%D0%B8%D1%86%D0%B0&limit=5&lang=default&lat=55.1235&lon=37.9877'
    );
    if (seen[1])
      assert.equal(
        seen[1],
        'http://127.0.0.1:9/nominatim/search?q=%D0%A0%D0%B6%D0%B5%D0%B2%20%D1%83%D0%BB%D0%B8%D1%86%D0%B0&format=json&limit=5&accept-language=ru'
      );
  }
});

test('a stalled geocoder times out and the other is asked, also when it stalls after its headers', async () => {
  await ready;
  const stall = (url, opts) =>
    new Promise((resolve, reject) => opts.signal.addEventListener('abort', () => reject(opts.signal.reason)));
  // The headers come, the body never does.
  const stallBody = async () => ({ ok: true, status: 200, headers: new Map(), text: () => new Promise(() => {}) });
  for (const photon of [stall, stallBody]) {
    let n = 0;
    const env = {
      photonBase: 'p',
      nominatimBase: 'n',
      timeoutMs: 30,
      fetch: (url, opts) => {
        n += 1;
        return url.startsWith('p')
          ? photon(url, opts)
          : Promise.resolve({ ok: true, status: 200, json: async () => [] });
      },
    };
    deq(await M.geocodeWith(env, 'x', 1), []);
    assert.equal(n, 2);
  }
  const env = { photonBase: 'p', nominatimBase: 'n', timeoutMs: 30 };
  await assert.rejects(
    M.geocodeWith({ ...env, fetch: stall }, 'x', 1),
    (e) =>
      e.geocodeFailed &&
      e.message === 'Сервис поиска Photon не ответил за 1 с; Сервис поиска Nominatim не ответил за 1 с'
  );
});

test('rows: order by house, texts, near duplicates of online results', async () => {
  await ready;
  const addr = [
    { name: 'улица Ленина, 12к3', kind: 'дом', place: 'Сосновск', lat: 55.7491, lon: 37.599, km: 0.1234 },
    { name: 'улица Ленина', kind: 'улица', place: '', lat: 55.749, lon: 37.6, km: 12.6 },
  ];
  const places = [
    { name: 'Сосновск', lat: 55.75, lon: 37.6, km: 0 },
    { name: 'Лысая', lat: 55.77, lon: 37.58, km: 2.4 },
  ];
  const withHouse = M.offlineRows(addr, places);
  deq(
    withHouse.map((r) => [r.name, r.rest, r.zoom]),
    [
      ['улица Ленина, 12к3', 'дом · Сосновск · 123 м', 18],
      ['улица Ленина', 'улица · 13 км', 16],
      ['Сосновск', '', undefined],
      ['Лысая', '2 км от центра карты', undefined],
    ]
  );
  deq(
    M.offlineRows(addr.slice(1), places).map((r) => r.name),
    ['Сосновск', 'Лысая', 'улица Ленина']
  );
  assert.equal(
    M.addressRows(Array.from({ length: 12 }, (_, i) => ({ name: 'д' + i, kind: 'дом', lat: 1, lon: 1, km: 1 }))).length,
    8
  );
  const online = [
    { lat: '55.755', lon: '37.61', display_name: 'Сосновск, Московская область, Россия' },
    { lat: '55.77', lon: '37.6', display_name: 'Сосновск, Тверская область' },
    { lat: '55.75', lon: '37.6', display_name: 'Сосновка' },
    { lat: 'x', lon: '1', display_name: 'Битый' },
  ];
  const merged = M.mergeOnline(M.placeRows(places.slice(0, 1)), online);
  deq(
    merged.map((r) => [r.name, r.rest, r.local]),
    [
      ['Сосновск', '', true],
      ['Сосновск', ' Тверская область', false],
      ['Сосновка', '', false],
    ]
  );
  assert.equal(M.onlineRow({ lat: 1, lon: 2, display_name: 'А, Б, В, Г' }).rest, ' Б, В');
  assert.equal(
    M.photonDisplayName({ name: 'Ржев', city: 'Ржев', county: 'Ржевский округ', state: 'Тверская', country: 'Россия' }),
    'Ржев, Ржевский округ, Тверская, Россия'
  );
  assert.equal(M.photonDisplayName({ name: 'Школа', city: 'Ржев', state: 'Ржев' }), 'Школа, Ржев');
  assert.equal(M.distanceText(0.9996), '1000 м');
  assert.equal(M.distanceText(1.4), '1 км');
});

test('recent places: newest first, one per place, at most four, bad entries ignored', async () => {
  await ready;
  let list = [];
  for (const [name, lat] of [
    ['А', 1],
    ['Б', 2],
    ['В', 3],
    ['А', 1.0005],
    ['Г', 4],
    ['Д', 5],
  ])
    list = M.withRecent(list, lat, 10, name, 12);
  deq(
    list.map((e) => e.name),
    ['Д', 'Г', 'А', 'В']
  );
  assert.equal(M.withRecent(list, NaN, 1, 'x'), null);
  assert.equal(M.withRecent(list, 1, 1, ''), null);
  assert.equal(M.withRecent([], 1, 1, 'x').at(0).zoom, 15);
  deq(M.readRecent('[{"name":"А","lat":1,"lon":2},{"name":"","lat":1,"lon":2},{"name":"Б","lat":"1","lon":2},7]'), [
    { name: 'А', lat: 1, lon: 2, zoom: 15 },
  ]);
  deq(M.readRecent('{oops'), []);

  win.localStorage.removeItem('ovd-recent-places');
  assert.equal(B.showRecentPlaces(), false);
  B.goToSearchResult(55.8, 37.7, 'Сосновск', 16);
  B.goToSearchResult(55.8, 37.7, 'Сосновск', 16);
  deq(JSON.parse(win.localStorage.getItem('ovd-recent-places')), [
    { name: 'Сосновск', lat: 55.8, lon: 37.7, zoom: 16 },
  ]);
  deq(calls.fly.at(-1), [[55.8, 37.7], 16]);
  assert.equal(calls.toasts.at(-1), '✓ Сосновск');
  $('#search-input').value = '';
  $('#search-input').dispatchEvent(new win.Event('focus'));
  assert.ok($('#search-results').classList.contains('has-results'));
  assert.equal($('#search-results .search-heading').textContent, 'Недавние');
  assert.match($('#search-results .search-result-rest').textContent, /^\d+ км от центра карты$/);
  assert.equal($('#search-results .search-result-item').dataset.zoom, '16');
});

test('a late answer never overwrites a newer list, and its request is aborted', async () => {
  await ready;
  let release;
  handler = (url) => {
    if (url.includes('q=%D0%A2%D0%B2%D0%B5%D1%80%D1%8C')) return new Promise((r) => (release = r));
    return { status: 200, body: { features: [feature('Ржев', 56.26, 34.33)] } };
  };
  fetched.length = 0;
  const first = B.nominatimSearch('Тверь');
  await flush();
  const firstSignal = fetched[0].signal;
  await B.nominatimSearch('Ржев');
  deq(rows(), ['Ржев']);
  assert.equal(firstSignal.aborted, true, 'the superseded request is aborted');
  release({ status: 200, body: { features: [feature('Тверь', 56.86, 35.9)] } });
  await first;
  await flush();
  deq(rows(), ['Ржев']);
});

test('offline rows first, online ones added after them, markup escaped', async () => {
  await ready;
  let release;
  handler = () => new Promise((r) => (release = r));
  placesAnswer = async () => [{ name: '<img src=x onerror=alert(1)>Сосновск', lat: 55.75, lon: 37.6, km: 3 }];
  const done = B.nominatimSearch('Сосновск');
  await flush(20);
  deq(rows(), ['<img src=x onerror=alert(1)>Сосновск']);
  assert.equal(win.document.querySelector('#search-results img'), null);
  assert.match(listText(), /на карте/);
  assert.match(listText(), /Ищу в интернете…/);
  release({ status: 200, body: { features: [feature('Сосновск', 55.9, 37.6, { state: 'Московская' })] } });
  await done;
  deq(rows(), ['<img src=x onerror=alert(1)>Сосновск', 'Сосновск']);
  assert.doesNotMatch(listText(), /Ищу в интернете/);
  placesAnswer = async () => [];
});

test('inside the program the address search is asked and cut off at 1.5 s', async (t) => {
  await ready;
  inApp = true;
  t.after(() => {
    inApp = false;
    addressAnswer = () => Promise.resolve([]);
  });
  handler = () => ({ status: 200, body: { features: [] } });
  addressAnswer = () => new Promise(() => {});
  t.mock.timers.enable({ apis: ['setTimeout'] });
  calls.invoke.length = 0;
  const done = B.nominatimSearch('Ленина 12');
  await flush(20);
  deq(calls.invoke.at(-1), ['ovmaps_address_search', { query: 'Ленина 12', lat: 55.75, lon: 37.6 }]);
  assert.match(listText(), /Поиск\.\.\./);
  t.mock.timers.tick(1500);
  await done;
  assert.equal(listText(), 'Ничего не найдено');
  t.mock.timers.reset();
  addressAnswer = () =>
    Promise.resolve([{ name: 'улица Ленина, 12', kind: 'дом', place: 'Сосновск', lat: 55.7491, lon: 37.599, km: 0.2 }]);
  placesAnswer = async () => [{ name: 'Ленинское', lat: 55.7, lon: 37.5, km: 7 }];
  await B.nominatimSearch('Ленина 12');
  deq(rows(), ['улица Ленина, 12', 'Ленинское']);
  assert.equal($('#search-results .search-result-item').dataset.zoom, '18');
  placesAnswer = async () => [];
});

test('coordinates are one row and nothing else is searched; failures show their lines', async () => {
  await ready;
  fetched.length = 0;
  await B.nominatimSearch("N 55°45.353' E 37°37.039'");
  deq(rows(), ['55.755883, 37.617317']);
  assert.match(listText(), /координаты/);
  assert.match(listText(), /N 55°45\.353' E 37°37\.039'/);
  assert.equal(fetched.length, 0);
  handler = () => ({ status: 500 });
  await B.nominatimSearch('Нигде');
  assert.equal(listText(), 'Нет связи с сервисом поиска, а на скачанных картах такого названия нет.');
  assert.ok($('#search-results .search-status-err'));
});

test('typing: two characters do nothing, the third searches after 400 ms of quiet', async (t) => {
  await ready;
  handler = () => ({ status: 200, body: { features: [feature('Ржев', 56.26, 34.33)] } });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const input = $('#search-input');
  const type = (v) => {
    input.value = v;
    input.dispatchEvent(new win.Event('input'));
  };
  fetched.length = 0;
  type('Рж');
  t.mock.timers.tick(1000);
  assert.equal(fetched.length, 0);
  assert.equal($('#search-clear').hidden, false);
  type('Рже');
  t.mock.timers.tick(300);
  type('Ржев');
  t.mock.timers.tick(300);
  assert.equal(fetched.length, 0, 'typing restarts the wait');
  t.mock.timers.tick(100);
  await flush(20);
  assert.equal(fetched.length, 1);
  assert.match(fetched[0].url, /q=%D0%A0%D0%B6%D0%B5%D0%B2&/);
  t.mock.timers.reset();
  await flush(20);
  deq(rows(), ['Ржев']);
  B.clearSearch();
  assert.equal(input.value, '');
  assert.equal($('#search-clear').hidden, true);
  assert.equal($('#search-results').classList.contains('has-results'), false);
});

test('row actions: the row flies at its zoom, A and B route, + adds a waypoint; Enter takes the first row', async () => {
  await ready;
  B.renderSearchItems($('#search-results'), [
    { lat: 55.1, lon: 37.2, name: 'Дом "5"', rest: 'дом', local: true, zoom: 18 },
  ]);
  const row = $('#search-results .search-result-item');
  deq(B.searchResultArgs(row.querySelector('.search-result-name')), [55.1, 37.2, 'Дом "5"']);
  row.querySelector('[data-act="A"]').click();
  row.querySelector('[data-act="B"]').click();
  deq(calls.route.slice(-2), [
    ['A', 55.1, 37.2, 'Дом "5"'],
    ['B', 55.1, 37.2, 'Дом "5"'],
  ]);
  row.querySelector('[data-act="wpt"]').click();
  deq(calls.waypoints.at(-1), [55.1, 37.2, 'Дом "5"']);
  assert.equal(calls.toasts.at(-1), 'Точка добавлена: Дом "5"');
  const flights = calls.fly.length;
  B.renderSearchItems($('#search-results'), [
    { lat: 55.1, lon: 37.2, name: 'Дом "5"', rest: 'дом', local: true, zoom: 18 },
  ]);
  $('#search-results .search-result-rest').click();
  assert.equal(calls.fly.length, flights + 1, 'only the row body flies');
  deq(calls.fly.at(-1), [[55.1, 37.2], 18]);

  B.clearSearch();
  handler = () => ({ status: 200, body: { features: [feature('Торжок', 57.04, 34.96)] } });
  const input = $('#search-input');
  input.value = 'Торжок';
  input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  for (let i = 0; i < 50 && !(calls.fly.at(-1)[0][0] === 57.04); i += 1) await new Promise((r) => setTimeout(r, 5));
  deq(calls.fly.at(-1), [[57.04, 34.96], 15]);
});
