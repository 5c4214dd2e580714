'use strict';
// The page API script the host injects (ui/host/api.js), run in a context of
// its own with the marks filled in as the host fills them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../ui/host/api.js'), 'utf8');
const MARKS = {
  '@IPC_KEY@': 'k'.repeat(32),
  '@API_BASE@': 'http://127.0.0.1:9/api',
  '@PHOTON_BASE@': 'http://127.0.0.1:9/photon',
  '@NOMINATIM_BASE@': 'http://127.0.0.1:9/nominatim',
  '@OSRM_BASE@': 'http://127.0.0.1:9/osrm',
  '@YANDEX_MAPS_BASE@': 'http://127.0.0.2:9/yandex',
  '@GOOGLE_MAPS_BASE@': 'http://127.0.0.2:9/google',
};

function reply(status, type, body) {
  return {
    ok: status < 400,
    headers: { get: (n) => (n.toLowerCase() === 'content-type' ? type : null) },
    text: async () => (typeof body === 'string' ? body : ''),
    arrayBuffer: async () => body,
  };
}

// Loads the script; `answer(url, init)` plays the host's IPC side, and
// `message(value)`, when given, the host's message handler.
function load(answer, { frame = false, message = null, bodyMax = null } = {}) {
  let script = SOURCE;
  if (bodyMax !== null) {
    // The host's cap, made small enough for a test to reach.
    const cap = 'const BODY_MAX = 512 * 1024 * 1024;';
    assert.ok(script.includes(cap));
    script = script.replace(cap, 'const BODY_MAX = ' + bodyMax + ';');
  }
  for (const [mark, value] of Object.entries(MARKS)) script = script.split(mark).join(value);
  const calls = [];
  const window = {
    fetch: async (url, init) => {
      calls.push({ url, init });
      return answer(url, init);
    },
  };
  window.top = frame ? {} : window;
  const posted = [];
  if (message) {
    window.webkit = {
      messageHandlers: { ovdipc: { postMessage: async (value) => (posted.push(value), message(value)) } },
    };
  }
  const context = vm.createContext({ window, document: { addEventListener() {} }, console, URL, atob });
  context.TextEncoder = TextEncoder;
  for (const name of ['ArrayBuffer', 'Uint8Array', 'DataView', 'Object', 'JSON', 'Reflect', 'String', 'Map', 'Array'])
    context[name] = vm.runInContext(name, context);
  vm.runInContext(script, context);
  return { window, calls, context, posted };
}

test('every mark is filled and the host API is frozen with the build addresses', () => {
  for (const mark of Object.keys(MARKS)) assert.ok(SOURCE.includes(mark), mark);
  const { window } = load(() => reply(200, 'application/json', 'null'));
  assert.ok(Object.isFrozen(window.ovdHost));
  assert.deepEqual(
    { ...window.ovdHost.config },
    {
      apiBase: MARKS['@API_BASE@'],
      photonBase: MARKS['@PHOTON_BASE@'],
      nominatimBase: MARKS['@NOMINATIM_BASE@'],
      osrmBase: MARKS['@OSRM_BASE@'],
      yandexMapsBase: MARKS['@YANDEX_MAPS_BASE@'],
      googleMapsBase: MARKS['@GOOGLE_MAPS_BASE@'],
    }
  );
  assert.throws(() => {
    window.ovdHost = null;
  }, TypeError);
});

test('a frame gets no host API', () => {
  const { window } = load(() => reply(200, 'application/json', 'null'), { frame: true });
  assert.equal(window.ovdHost, undefined);
});

test('calls: JSON and bytes go out with the key, replies and errors come back', async () => {
  const { window, calls, context } = load((url) => {
    if (url.endsWith('/get_app_version')) return reply(200, 'application/json; charset=utf-8', '"1.2.3"');
    if (url.endsWith('/read_offline_tile')) return reply(200, 'application/octet-stream', new ArrayBuffer(3));
    return reply(400, 'application/json', '"нет такой карты"');
  });
  assert.equal(await window.ovdHost.invoke('get_app_version'), '1.2.3');
  const sent = calls[0];
  assert.equal(sent.url, 'ovd://localhost/ipc/get_app_version');
  assert.equal(sent.init.method, 'POST');
  assert.equal(sent.init.headers['x-ovd-ipc'], MARKS['@IPC_KEY@']);
  assert.equal(sent.init.headers['content-type'], 'application/json');
  assert.equal(sent.init.body, '{}');

  const bytes = new context.Uint8Array([1, 2, 3]);
  const got = await window.ovdHost.invoke('read_offline_tile', bytes);
  assert.equal(got.byteLength, 3);
  assert.equal(calls[1].init.headers['content-type'], 'application/octet-stream');
  assert.deepEqual([...calls[1].init.body], [1, 2, 3]);

  await assert.rejects(window.ovdHost.invoke('ovmaps_delete', { id: 'x' }), (e) => e === 'нет такой карты');
  assert.equal(calls[2].url, 'ovd://localhost/ipc/ovmaps_delete');
  assert.equal(calls[2].init.body, '{"id":"x"}');
});

test('events that arrive before a listener are handed to the first one', async () => {
  const { window, calls } = load(() => reply(200, 'application/json', '1'));
  window.__ovdHostDeliver([
    ['ovmaps-download', { done: 1 }],
    ['ovmaps-download', { done: 2 }],
  ]);
  const seen = [];
  const stop = await window.ovdHost.event.listen('ovmaps-download', (e) => seen.push(e.payload.done));
  assert.deepEqual(seen, [1, 2]);
  assert.ok(calls[0].url.endsWith('/plugin%3Aevent%7Clisten'));
  window.__ovdHostDeliver([
    ['ovmaps-download', { done: 3 }],
    ['other', {}],
  ]);
  assert.deepEqual(seen, [1, 2, 3]);
  stop();
  window.__ovdHostDeliver([['ovmaps-download', { done: 4 }]]);
  assert.deepEqual(seen, [1, 2, 3]);
});

test('JSON calls go as one message with the key; bytes, headers and large arguments keep the POST', async () => {
  const replies = {
    get_app_version: 'j"1.2.3"',
    ovmaps_local: 'j{"b":1,"a":[2]}',
    voice_status: 'jnull',
    read_offline_tile: 'biVBOR/8=',
    empty_tile: 'b',
    ovmaps_delete: 'e"нет такой карты"',
  };
  const { window, calls, context, posted } = load(() => reply(200, 'application/json', '7'), {
    // The host's reply text travels as the error message of the engine's promise.
    message: ([, cmd]) => Promise.reject(new Error('ovd:' + replies[cmd])),
  });
  assert.equal(await window.ovdHost.invoke('get_app_version'), '1.2.3');
  assert.deepEqual([...posted[0]], [MARKS['@IPC_KEY@'], 'get_app_version', '{}']);
  assert.equal(JSON.stringify(await window.ovdHost.invoke('ovmaps_local', { id: 'x' })), '{"b":1,"a":[2]}');
  assert.equal(posted[1][2], '{"id":"x"}');
  assert.equal(await window.ovdHost.invoke('voice_status', null), null);
  assert.equal(posted[2][2], 'null');
  const tile = await window.ovdHost.invoke('read_offline_tile', { path: '/m', x: 1, y: 2, z: 3 });
  assert.ok(tile instanceof context.ArrayBuffer);
  assert.deepEqual([...new Uint8Array(tile)], [0x89, 0x50, 0x4e, 0x47, 0xff]);
  assert.equal((await window.ovdHost.invoke('empty_tile', {})).byteLength, 0);
  await assert.rejects(window.ovdHost.invoke('ovmaps_delete', { id: 'x' }), (e) => e === 'нет такой карты');
  assert.equal(calls.length, 0);

  // Bytes, headers and arguments past the message size go as a POST.
  assert.equal(
    await window.ovdHost.invoke('offline_writer_put', new context.Uint8Array([1]), { headers: { 'x-ov-writer': '3' } }),
    7
  );
  assert.equal(calls[0].init.headers['x-ov-writer'], '3');
  assert.equal(await window.ovdHost.invoke('plugin:fs|write_file', new context.Uint8Array([1, 2])), 7);
  assert.equal(await window.ovdHost.invoke('get_app_version', {}, { headers: { 'x-any': '1' } }), 7);
  const big = 'x'.repeat((64 * 1024 * 1024) / 3);
  assert.equal(await window.ovdHost.invoke('save_state_atomic', { path: '/s', data: big }), 7);
  assert.equal(calls.length, 4);
  assert.equal(calls[3].url, 'ovd://localhost/ipc/save_state_atomic');
  // Files are read as a POST whatever their size.
  await window.ovdHost.fs.readFile('/f');
  assert.equal(calls[4].url, 'ovd://localhost/ipc/plugin%3Afs%7Cread_file');
  assert.equal(calls[4].init.body, '{"path":"/f"}');
  assert.equal(posted.length, 6);
  // Arguments the caller made as JSON text go as they are, by either road.
  assert.equal(await window.ovdHost.invoke('voice_status', null, { argsJson: '{"a":"\\n"}' }), null);
  assert.equal(posted.at(-1)[2], '{"a":"\\n"}');
  const bigJson = '{"path":"/s","data":"' + big + '"}';
  assert.equal(await window.ovdHost.invoke('save_state_atomic', null, { argsJson: bigJson }), 7);
  assert.equal(calls[5].init.body, bigJson);
  // Or as its UTF-8 bytes, which always go as a POST, as they are.
  const made = new context.Uint8Array([123, 34, 97, 34, 58, 49, 125]);
  assert.equal(await window.ovdHost.invoke('save_state_atomic', null, { argsJson: made.subarray(0, 7) }), 7);
  assert.equal(calls[6].init.headers['content-type'], 'application/json');
  assert.deepEqual([...calls[6].init.body], [...made]);
  await assert.rejects(
    window.ovdHost.invoke('save_state_atomic', null, { argsJson: { a: 1 } }),
    (e) => e.message === 'argsJson must be a text or bytes'
  );
  assert.equal(calls.length, 7);
});

test('a message road that fails or answers nonsense rejects with a text', async () => {
  const answers = [
    () => Promise.reject(new Error('page closed')),
    () => 42,
    () => '',
    () => Promise.reject(new Error('ovd:')),
  ];
  const { window } = load(() => reply(200, 'application/json', 'null'), { message: () => answers.shift()() });
  await assert.rejects(window.ovdHost.invoke('get_app_version'), (e) => e === 'IPC недоступен: page closed');
  await assert.rejects(window.ovdHost.invoke('get_app_version'), (e) => e === 'IPC недоступен: ответ неверного вида');
  await assert.rejects(window.ovdHost.invoke('get_app_version'), (e) => e === 'IPC недоступен: ответ неверного вида');
  await assert.rejects(window.ovdHost.invoke('get_app_version'), (e) => e === 'IPC недоступен: ответ неверного вида');
});

test('events the host dropped are told once, in all and by name', async () => {
  const { window } = load(() => reply(200, 'application/json', '1'));
  const seen = [],
    told = [];
  await window.ovdHost.event.listen('big', (e) => seen.push(e.payload));
  await window.ovdHost.event.listen('ovd-events-lost', (e) => told.push(JSON.stringify(e.payload)));
  const warn = console.warn;
  console.warn = () => {};
  try {
    window.__ovdHostDeliver(
      [
        ['big', 1],
        ['big', 2],
      ],
      { big: 5, other: 1 }
    );
    window.__ovdHostDeliver([['big', 3]]);
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(seen, [1, 2, 3]);
  assert.deepEqual(told, ['{"lost":6,"events":{"big":5,"other":1}}']);
});

// A name cut inside an emoji keeps half of it: a lone surrogate, which has no
// UTF-8 form. The host refuses a \udXXX escape with the whole call, so it
// arrives as U+FFFD by either road, and a path with one can still be written.
test('the emoji-cut case: a lone surrogate reaches the host as U+FFFD by every road', async () => {
  const cut = 'Лагерь 🏕'.slice(0, -1);
  const strict = (text) => {
    // As the host's parser reads it: an escape is a backslash not itself escaped.
    for (const m of text.matchAll(/\\(?:\\|u([dD][89a-fA-F][0-9a-fA-F]{2}))/g)) assert.ok(!m[1], text);
    return JSON.parse(text);
  };
  const { window, calls, posted } = load(() => reply(200, 'application/json', 'null'), {
    message: () => Promise.reject(new Error('ovd:jnull')),
  });
  const args = { name: cut, low: '\udc00x', pair: '🏕', backslash: '\\ud83d', [cut]: 1 };
  await window.ovdHost.invoke('save_user_file', args);
  await window.ovdHost.invoke('save_user_file', args, { headers: { 'x-any': '1' } });
  await window.ovdHost.invoke('save_user_file', null, { argsJson: JSON.stringify(args) });
  await window.ovdHost.fs.writeTextFile('/tmp/' + cut + '.gpx', '<name>' + cut + '</name>');
  await window.ovdHost.fs.writeFile('/tmp/' + cut + '.bin', new Uint8Array([1]));
  const want = { name: 'Лагерь \ufffd', low: '\ufffdx', pair: '🏕', backslash: '\\ud83d', 'Лагерь \ufffd': 1 };
  assert.deepEqual(strict(posted[0][2]), want);
  assert.deepEqual(strict(calls[0].init.body), want);
  assert.deepEqual(strict(posted[1][2]), want);
  assert.deepEqual(strict(posted[2][2]), {
    path: '/tmp/Лагерь \ufffd.gpx',
    data: '<name>Лагерь \ufffd</name>',
    options: {},
  });
  assert.equal(decodeURIComponent(calls[1].init.headers['x-ovd-path']), '/tmp/Лагерь \ufffd.bin');
});

test('the body cap counts UTF-8 bytes, not UTF-16 units', async () => {
  const { window, calls } = load(() => reply(200, 'application/json', 'null'), { bodyMax: 3000 });
  const sent = (text) =>
    window.ovdHost.invoke('save_user_file', { data: text }).then(
      () => true,
      (e) => {
        assert.equal(e, 'тело запроса слишком велико');
        return false;
      }
    );
  // {"data":"…"} adds 11 bytes.
  const rows = [
    ['ASCII under the cap', 'x'.repeat(2989), true],
    ['ASCII over it', 'x'.repeat(2990), false],
    ['Cyrillic: 1,400 units, 2,800 bytes', 'ж'.repeat(1400), true],
    ['Cyrillic: 1,500 units, 3,000 bytes', 'ж'.repeat(1500), false],
    ['pairs: 700 units, 1,400 bytes', '🏕'.repeat(350), true],
    ['pairs: 1,496 units, 2,992 bytes', '🏕'.repeat(748), false],
    ['three-byte letters: 997 units', '中'.repeat(996) + 'x', true],
  ];
  for (const [what, text, ok] of rows) assert.equal(await sent(text), ok, what);
  assert.equal(calls.length, rows.filter((r) => r[2]).length);
});
