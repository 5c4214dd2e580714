'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

// The helpers with the page services they stand on, started as the entry
// starts them.
async function helpersPage(opts) {
  const p = await modulePage(['ui/shell/services.js', 'ui/shell/helpers.js'], opts);
  p.initHelpers();
  return p;
}
const pure = () => helpersPage();

test('escapeHtml and escapeXml', async () => {
  const p = await pure();
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    [`&<>"'`, '&amp;&lt;&gt;&quot;&#39;'],
    ['&amp;', '&amp;amp;'],
    ['plain текст', 'plain текст'],
  ];
  for (const [input, want] of cases) assert.equal(p.escapeHtml(input), want, String(input));
  assert.equal(p.escapeXml("it's <b>"), 'it&apos;s &lt;b&gt;');
});

test('safeCssColor accepts the three colour forms and nothing else', async () => {
  const p = await pure();
  const ok = [
    '#abc',
    '#AABBCCDD',
    '#a1b2',
    '#a1b2c3',
    'rgb(1, 2, 3)',
    'rgb(255,0,10)',
    'rgba(10%, 20%, 30%, .5)',
    'rgba(1,2,3,0.25)',
    'RGBA(1,2,3,1)',
    'red',
    'rebeccapurple',
    '  #fff  ',
  ];
  for (const v of ok) assert.equal(p.safeCssColor(v, 'FB'), v.trim(), v);
  const bad = [
    '#abcde',
    'rgba(1,2,3,1.5)',
    'red;',
    'url(x)',
    'rgb(1,2)',
    'rgb(1234,1,1)',
    're',
    'averyveryverylongcolorname',
    '#ff0000;background:url(x)',
    '"red"',
    '',
    null,
    undefined,
    12,
  ];
  for (const v of bad) assert.equal(p.safeCssColor(v, 'FB'), 'FB', String(v));
  assert.equal(p.safeCssColor('nope;'), '#df7a4a'); // theme-check: data
});

test('safeNum and liveHasPos', async () => {
  const p = await pure();
  const nums = [
    ['', 7, 0],
    [null, 7, 0],
    ['abc', 7, 7],
    ['1e3', 7, 1000],
    [' 42 ', 7, 42],
    [Infinity, 7, 7],
    [NaN, 7, 7],
    [undefined, 7, 7],
    [{}, 7, 7],
    [Symbol('x'), 7, 7],
  ];
  for (const [v, fb, want] of nums) assert.equal(p.safeNum(v, fb), want, String(v));
  assert.equal(p.safeNum('x'), 0);
  const pos = [
    [0, true],
    ['0', true],
    ['12.5', true],
    ['', false],
    [null, false],
    [undefined, false],
    ['abc', false],
    [Infinity, false],
  ];
  for (const [v, want] of pos) assert.equal(p.liveHasPos(v), want, String(v));
});

test('splitCsvLine, csvField and normalizeText', async () => {
  const p = await pure();
  const lines = [
    ['a,b,c', ['a', 'b', 'c']],
    ['"a,b",c', ['a,b', 'c']],
    ['"say ""hi""",x', ['say "hi"', 'x']],
    ['  a ,  b  ', ['a', 'b']],
    ['', ['']],
    ['a,', ['a', '']],
    // A quote that does not open a field, or opens one that needed no
    // quoting, is an ordinary character.
    ['ab"c,d"e', ['ab"c', 'd"e']],
    ['1,Камень 5",55.1', ['1', 'Камень 5"', '55.1']],
    ['"два" кавычки,x', ['"два" кавычки', 'x']],
    ['"x",y', ['"x"', 'y']],
    ['"открыта,x', ['"открыта', 'x']],
    ['"a\nb",c', ['a\nb', 'c']],
    [' "a,b" ,c', ['a,b', 'c']],
  ];
  for (const [line, want] of lines) assert.deepEqual(Array.from(p.splitCsvLine(line)), want, line);
  for (const [line, open] of [
    ['"a,b', true],
    ['x,"a""', true],
    ['"a,b"', false],
    ['a"b', false],
  ]) {
    const state = {};
    p.splitCsvLine(line, state);
    assert.equal(!!state.open, open, line);
  }
  const fields = [
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['q"q', '"q""q"'],
    ['l\nf', '"l\nf"'],
    ['c\rr', '"c\rr"'],
    [null, ''],
    [5, '5'],
  ];
  for (const [v, want] of fields) assert.equal(p.csvField(v), want);
  assert.equal(p.normalizeText('\uFEFF\uFEFFx'), '\uFEFFx');
  assert.equal(p.normalizeText(0), '');
  assert.equal(p.normalizeText(null), '');
});

// With the system's random numbers (as the page has them), and without them.
for (const [name, crypto] of [
  ['crypto', require('node:crypto').webcrypto],
  ['Math.random', undefined],
]) {
  test('makeEntityId ends in exactly eight random base-36 characters (' + name + ')', async () => {
    const p = await helpersPage({ globals: { crypto } });
    const ids = new Set();
    for (let i = 0; i < 500; i++) {
      const id = p.makeEntityId('wp');
      assert.match(id, /^wp-[0-9a-z]+-[0-9a-z]{8}$/);
      ids.add(id);
    }
    assert.equal(ids.size, 500);
    // Prefixes taking turns within one millisecond each keep their own.
    for (let i = 0; i < 50; i++) {
      assert.match(p.makeEntityId('gpx'), /^gpx-[0-9a-z]+-[0-9a-z]{8}$/);
      assert.match(p.makeEntityId('src'), /^src-[0-9a-z]+-[0-9a-z]{8}$/);
    }
    // Every character can stand at every place of the random part.
    const seen = Array.from({ length: 8 }, () => new Set());
    for (let i = 0; i < 3000; i++) [...p.makeEntityId('wp').slice(-8)].forEach((ch, k) => seen[k].add(ch));
    assert.deepEqual(
      seen.map((x) => x.size),
      Array(8).fill(36)
    );
    for (const n of [0, 1, 5, 8]) assert.match(p.ovdRandomBase36(n), new RegExp('^[0-9a-z]{' + n + '}$'));
    const stamp = p.makeEntityId('gpx').split('-')[1];
    assert.ok(Math.abs(parseInt(stamp, 36) - Date.now()) < 5000);
    assert.match(p.getIsoNow(), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
}

test('openExternalUrl opens only web, mail and telephone addresses', async () => {
  const opened = [];
  const p = await helpersPage({
    console: { warn() {}, log() {}, error() {} },
    globals: {
      ovdHost: {
        opener: {
          openUrl: async (u) => {
            opened.push(u);
          },
        },
      },
    },
  });
  const cases = [
    ['https://example.org/x', true],
    ['http://a.b', true],
    ['mailto:a@b.c', true],
    ['tel:+100', true],
    ['', false],
    [null, false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['ovd://localhost/index.html', false],
    ['not a url', false],
  ];
  for (const [url, want] of cases) assert.equal(await p.openExternalUrl(url), want, String(url));
  assert.deepEqual(opened, ['https://example.org/x', 'http://a.b', 'mailto:a@b.c', 'tel:+100']);

  const failing = await helpersPage({
    console: { warn() {}, log() {}, error() {} },
    globals: {
      ovdHost: {
        opener: {
          open: async () => {
            throw new Error('denied');
          },
        },
      },
    },
  });
  assert.equal(await failing.openExternalUrl('https://x.y'), false);

  const windows = [];
  const browser = await helpersPage({ globals: { open: (...a) => windows.push(a) } });
  assert.equal(await browser.openExternalUrl('https://x.y/'), true);
  assert.deepEqual(windows, [['https://x.y/', '_blank', 'noopener']]);
});

test('storage keys follow the ovd- naming rule', async () => {
  const catalogue = await modulePage(['ui/shell/storage-keys.js']);
  const keys = [...Object.values(catalogue.OVD_STORAGE_KEYS), catalogue.OVD_TILE_CACHE_DB];
  assert.ok(keys.length >= 40);
  for (const k of keys) assert.match(k, /^ovd-[a-z0-9]+(-[a-z0-9]+)*$/, k);
  assert.equal(new Set(keys).size, keys.length);
  assert.equal(catalogue.lastDirKey('open'), 'ovd-last-open-dir');
  assert.equal(catalogue.lastDirKey('save', 'GPX'), 'ovd-last-save-dir:gpx');
  const failing = await helpersPage({
    storage: {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('full');
      },
    },
  });
  assert.equal(failing.ovdStorageGet('ovd-theme'), null);
  assert.equal(failing.ovdStorageSet('ovd-theme', 'x'), false);
  assert.deepEqual(failing.ovdStorageGetJson('ovd-spoilers', { a: 1 }), { a: 1 });
  // A setting the user chose that cannot be kept is said so, once.
  const told = [];
  failing.setToastSink((m, t) => told.push([m, t]));
  assert.equal(failing.ovdStoreSetting('ovd-hidden-layers', '[]'), false);
  assert.deepEqual(told, [['Настройка не сохранена: full', 'error']]);
});

test('the page libraries are addressed as page assets', async () => {
  const p = await pure();
  for (const name of ['OVD_SQL_JS_URL', 'OVD_SQL_WASM_BASE', 'OVD_CHART_JS_URL', 'OVD_CHART_ANNOTATION_URL']) {
    assert.match(p[name], /^\/lib\//, name);
  }
  assert.equal(p.API_BASE, 'https://maps.orvanta.app');
  const configured = await helpersPage({ globals: { ovdHost: { config: { apiBase: 'http://127.0.0.1:18765/' } } } });
  assert.equal(configured.API_BASE, 'http://127.0.0.1:18765');
  const odd = await helpersPage({ globals: { ovdHost: { config: { apiBase: 'javascript:alert(1)' } } } });
  assert.equal(odd.API_BASE, 'https://maps.orvanta.app');
});

// A document that only keeps script elements: loads happen when the test
// fires their load or error event.
async function scriptPage() {
  const timers = fakeTimers();
  const scripts = [];
  class FakeScript {
    constructor() {
      this.attrs = {};
      this.dataset = {};
      this.listeners = {};
      this.async = false;
    }
    set src(v) {
      this.attrs.src = String(v);
    }
    get src() {
      return this.attrs.src;
    }
    getAttribute(n) {
      return n in this.attrs ? this.attrs[n] : null;
    }
    addEventListener(t, fn) {
      (this.listeners[t] = this.listeners[t] || []).push(fn);
    }
    fire(t) {
      for (const fn of this.listeners[t] || []) fn({ type: t });
    }
  }
  const document = {
    baseURI: 'ovd://localhost/index.html',
    getElementsByTagName: (t) => (t === 'script' ? scripts : []),
    createElement: () => new FakeScript(),
    head: {
      appendChild: (el) => {
        scripts.push(el);
        return el;
      },
    },
  };
  const win = await helpersPage({ timers, globals: { document } });
  const find = (src) => scripts.filter((s) => s.getAttribute('src') === src);
  return { win, timers, scripts, find, FakeScript };
}

const flush = () => new Promise((r) => setImmediate(r));

test('loadScriptOnce: one request per address, retried after a failure or a time-out', async () => {
  const { win, timers, find, scripts, FakeScript } = await scriptPage();
  await assert.rejects(win.loadScriptOnce(''), /Пустой URL скрипта/);
  const a = win.loadScriptOnce('/lib/x.js');
  assert.equal(win.loadScriptOnce('/lib/x.js'), a);
  assert.equal(find('/lib/x.js').length, 1);
  assert.equal(find('/lib/x.js')[0].async, true);
  find('/lib/x.js')[0].fire('load');
  await a;
  assert.equal(find('/lib/x.js')[0].dataset.loaded, '1');
  await win.loadScriptOnce('/lib/x.js');
  assert.equal(find('/lib/x.js').length, 1);

  const c = win.loadScriptOnce('/lib/bad.js');
  find('/lib/bad.js')[0].fire('error');
  await assert.rejects(c, /^Error: Не удалось загрузить \/lib\/bad\.js$/);
  const retry = win.loadScriptOnce('/lib/bad.js');
  assert.notEqual(retry, c);
  retry.catch(() => {});

  const slow = win.loadScriptOnce('/lib/slow.js');
  let settled = false;
  slow.catch(() => {
    settled = true;
  });
  timers.advance(14999);
  await flush();
  assert.equal(settled, false);
  timers.advance(1);
  await assert.rejects(slow, /Таймаут загрузки \/lib\/slow\.js/);
  const again = win.loadScriptOnce('/lib/slow.js');
  assert.equal(find('/lib/slow.js').length, 1, 'the timed-out element is taken over, not added again');
  find('/lib/slow.js')[0].fire('load');
  await again;

  // A tag already in the page that finished loading counts as loaded.
  const pre = new FakeScript();
  pre.src = 'ovd://localhost/lib/pre.js';
  pre.dataset.loaded = '1';
  scripts.push(pre);
  await win.loadScriptOnce('/lib/pre.js');
  assert.equal(scripts.length, 4);
});

test('ensureChartJsLoaded registers the annotation plug-in once and retries it after a failure', async () => {
  const { win, find } = await scriptPage();
  const registered = [];
  win.Chart = { register: (p) => registered.push(p) };
  const annotation = '/lib/chart/chartjs-plugin-annotation.min.js';
  const first = win.ensureChartJsLoaded();
  await flush();
  find(annotation)[0].fire('error');
  await assert.rejects(first, /Не удалось загрузить/);
  assert.deepEqual(registered, [], 'a plug-in that failed to load is not registered');
  const second = win.ensureChartJsLoaded();
  await flush();
  win.ChartAnnotation = { id: 'annotation' };
  find(annotation)[0].fire('load');
  assert.equal(await second, win.Chart);
  assert.deepEqual(registered, [win.ChartAnnotation], 'the retry loads and registers it');
  await win.ensureChartJsLoaded();
  assert.equal(registered.length, 1);

  const other = await scriptPage();
  const chart = other.win.ensureChartJsLoaded();
  await flush();
  other.find('/lib/chart/chart.umd.js')[0].fire('load');
  await assert.rejects(chart, /^Error: Chart\.js не загрузился$/);
  const sql = other.win.ensureSqlJsLoaded();
  await flush();
  other.find('/lib/sqljs/sql-wasm.js')[0].fire('load');
  await assert.rejects(sql, /^Error: sql\.js не загрузился$/);
  other.win.initSqlJs = () => 'db';
  assert.equal(await other.win.ensureSqlJsLoaded(), other.win.initSqlJs);
});
