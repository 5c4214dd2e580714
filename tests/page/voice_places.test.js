'use strict';
// The sound-based place search of voice input: phrase cleaning, case
// endings, sound keys, the banded distance against the full one, scores,
// weights and the place store.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/voice/places-model.js'));

test('command and kind words leave the name', async () => {
  const P = await load();
  const cases = [
    ['поехали в Касимов!', 'касимов'],
    ['найди деревню у шмор', 'у шмор'],
    ['деревня', 'деревня'],
    ['Покажи, пожалуйста, Ёлкино', 'елкино'],
    ['маршрут до города Спас-Клепики', 'спас-клепики'],
    ['село Константиново село', 'константиново'],
    ['поехали в', 'в'],
    ['  ', ''],
  ];
  for (const [said, want] of cases) assert.equal(P.cleanPhrase(said), want, said);
});

test('case endings give the nominative forms', async () => {
  const P = await load();
  const has = (q, list) => {
    const got = P.caseVariants(q);
    assert.equal(got[0], q);
    for (const w of list) assert.ok(got.includes(w), `${q}: ${got.join(', ')}`);
  };
  has('касимове', ['касимова', 'касимов', 'касимово']);
  has('солотчу', ['солотча']);
  has('землю', ['земля']);
  has('касимовом', ['касимов', 'касимова']);
  has('спас клепиках', ['спас клепиках']);
  assert.deepEqual(P.caseVariants('ржеву'), ['ржеву', 'ржева']);
  assert.deepEqual(P.caseVariants('уе'), ['уе'], 'variants under three letters are dropped');
  assert.deepEqual(P.caseVariants('m7'), ['m7']);
});

test('sound keys join words that sound alike', async () => {
  const P = await load();
  const same = [
    ['Солотча', 'солоча'],
    ['Ёлкино', 'елкина'],
    ['Жуково', 'шукава'],
    ['Вязьма', 'фязма'],
    ['Гжатск', 'кшацк'],
    ['Подъячево', 'потичефа'],
  ];
  for (const [a, b] of same) assert.equal(P.soundKey(a), P.soundKey(b), `${a} ~ ${b}`);
  assert.notEqual(P.soundKey('Рязань'), P.soundKey('Казань'));
  assert.equal(P.soundKey('Ааа-ббб'), 'ап');
});

test('the prefix bonus and the threshold', async () => {
  const P = await load();
  const k = P.soundKey;
  const spas = P.similarityKeys(k('Спас'), k('Спас-Клепики'), 0.72);
  assert.ok(Math.abs(spas - (0.85 + (0.15 * k('Спас').length) / k('Спас-Клепики').length)) < 1e-12, String(spas));
  assert.equal(P.similarityKeys(k('Рим'), k('Римское'), 0.72), 0, 'keys under four characters get no bonus');
  // one edit in ten characters scores 0.9; three in eight are below 0.72
  assert.equal(P.similarityKeys('абвгдежзик', 'абвгдежзиу', 0.72), 0.9);
  assert.equal(P.similarityKeys('абвгдежз', 'абвгдxyz', 0.72), 0);
  assert.ok(Math.abs(P.similarityKeys('абвгдежз', 'абвгдxyz') - 0.625) < 1e-12);
  assert.equal(P.similarityKeys('', 'абв'), 0);
});

test('banded distance agrees with the full one on random pairs', async () => {
  const P = await load();
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const word = (alpha) => {
    const n = Math.floor(rnd() * 14);
    let s = '';
    for (let i = 0; i < n; i += 1) s += alpha[Math.floor(rnd() * alpha.length)];
    return s;
  };
  for (let i = 0; i < 5000; i += 1) {
    const alpha = i % 2 ? 'абв' : 'каслитупр';
    const a = word(alpha);
    const b = rnd() < 0.3 ? a.slice(0, Math.max(0, a.length - 2)) + word(alpha).slice(0, 2) : word(alpha);
    const full = P.levenshtein(a, b);
    const maxD = Math.floor(rnd() * 6);
    const banded = P.bandedLevenshtein(a, b, maxD);
    if (full <= maxD) assert.equal(banded, full, `${a} / ${b} / ${maxD}`);
    else assert.ok(banded > maxD, `${a} / ${b} / ${maxD}: ${banded} (full ${full})`);
  }
});

const place = (n, l, c, lat, lon) => ({ n, l, c, lat, lon });

test('matches are weighted, dropped as twins and ranked', async () => {
  const P = await load();
  const list = [
    place('Касимов', 'place', 'town', 54.94, 41.39),
    place('Касимов', 'place', 'town', 54.941, 41.391),
    place('Касимово', 'place', 'village', 60.1, 30.0),
    place('Касимовский', 'water_name', 'lake', 54.9, 41.3),
    place('Рязань', 'place', 'city', 54.63, 39.73),
  ].map(P.keyedPlace);
  const got = P.searchPlaces([list], 'поехали в Касимове', { center: { lat: 54.94, lon: 41.39 } });
  assert.deepEqual(
    got.map((g) => g.name),
    ['Касимов', 'Касимово', 'Касимовский']
  );
  assert.equal(got[0].sim, 1);
  assert.ok(Math.abs(got[0].score - 0.97) < 1e-3, String(got[0].score));
  assert.equal(got[2].layer, 'water_name');
  assert.ok(got[2].sim > 0.85 && got[2].sim < 1, 'the prefix bonus');
  // A place 900 km away loses 0.1, as one 500 km away would
  assert.ok(got[1].km > 800);
  assert.ok(Math.abs(got[1].score - (got[1].sim * 0.95 - 0.1)) < 1e-9, 'capped at 500 km');
  assert.equal(P.searchPlaces([list], 'касимов', { limit: 1 }).length, 1);
  assert.deepEqual(P.searchPlaces([list], '', {}), []);
  assert.equal(P.classWeight('place', 'isolated_dwelling'), 0.8);
  assert.equal(P.classWeight('place', 'farm'), 0.85);
  assert.equal(P.classWeight('natural', 'city'), 0.8);
});

test('distance in kilometres', async () => {
  const P = await load();
  assert.ok(Math.abs(P.km(0, 0, 0, 1) - 111.19) < 0.01);
  assert.equal(P.km(10, 10, 10, 10), 0);
});

test('the store loads each map once, a failing map stays empty', async () => {
  const P = await load();
  const asked = [];
  const store = P.createPlaceStore(async (id) => {
    asked.push(id);
    if (id === 'bad') throw new Error('нет файла');
    return [place('Ржев', 'place', 'town', 56.26, 34.33), { n: '', lat: 1, lon: 2 }, { n: 'Х', lat: 'x', lon: 1 }];
  });
  const first = store.load(['tver', 'russia-overview', 'bad']);
  assert.equal(store.load(['tver', 'bad']), first, 'a load in progress is shared');
  await first;
  await store.load(['tver', 'bad']);
  assert.deepEqual(asked, ['tver', 'bad']);
  assert.equal(store.byId.get('tver').length, 1);
  assert.deepEqual(store.byId.get('bad'), []);
  assert.equal(store.loading, null);
  assert.deepEqual(P.nearbyPlaceNames(store.byId.values(), { lat: 56, lon: 34 }, 5), ['Ржев']);
  assert.deepEqual(P.nearbyPlaceNames(store.byId.values(), null, 5), []);
});

test('the letter-bit bound dismisses no name that the full comparison keeps', async () => {
  const P = await load();
  let seed = 99;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const syl = ['ка', 'си', 'мов', 'ро', 'ле', 'но', 'ва', 'ски', 'тч', 'жо'];
  const list = Array.from({ length: 3000 }, () => {
    let w = '';
    for (let j = 0, k = 1 + Math.floor(rnd() * 4); j < k; j += 1) w += syl[Math.floor(rnd() * syl.length)];
    return P.keyedPlace({ n: w, l: 'place', c: 'village', lat: 55, lon: 37 });
  });
  for (const q of ['касимов', 'каси', 'носки', 'ровале', 'жокати', 'ка']) {
    for (const min of [0.5, 0.72, 0.8]) {
      const keys = P.queryKeys(q);
      const want = list.filter((p) => Math.max(...keys.map((k) => P.similarityKeys(k, p.k, 0))) >= min).length;
      const got = P.searchPlaces([list], q, { min, limit: 1e9 });
      const names = new Set(
        list.filter((p) => Math.max(...keys.map((k) => P.similarityKeys(k, p.k, 0))) >= min).map((p) => p.n)
      );
      assert.equal(got.length, names.size, `${q} at ${min} (${want} before twins)`);
      for (const g of got) assert.ok(names.has(g.name), `${q}: ${g.name}`);
    }
  }
});
