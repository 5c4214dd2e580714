import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, plain, manualClock, settle } = support;

const page = await importFiles(['ui/files/files-model.js', 'ui/files/files-export.js']);
const M = page.OvFilesModel;

const WORK = '/home/u/Documents/Orvanta';

// An in-memory host file system with a save dialog the test answers.
function makeHost(files = {}) {
  const fs = new Map(Object.entries(files));
  const dirs = new Set([WORK, WORK + '/gpx', WORK + '/tracks']);
  const host = {
    fs,
    dirs,
    dialogs: [],
    writes: [],
    exists: async (p) => fs.has(p) || dirs.has(p),
    readTextFile: async (p) => {
      if (!fs.has(p)) throw new Error('not found: ' + p);
      return fs.get(p);
    },
    writeTextFile: async (p, t) => {
      host.writes.push(p);
      fs.set(p, t);
    },
    mkdir: async (p) => {
      dirs.add(p);
    },
    join: async (a, b) => a.replace(/\/$/, '') + '/' + b,
    dirname: async (p) => p.slice(0, p.lastIndexOf('/')),
    basename: async (p) => p.slice(p.lastIndexOf('/') + 1),
    saveDialog(opts) {
      return new Promise((resolve, reject) => host.dialogs.push({ opts, resolve, reject }));
    },
  };
  return host;
}

function makeExporter(over = {}) {
  const clock = manualClock();
  const host = over.host || makeHost();
  const storage = new Map();
  const toasts = [];
  const notices = [];
  const state = { focus: true, work: WORK };
  const ex = page.OvFilesExport.create(
    Object.assign(
      {
        host: () => host,
        isHost: () => true,
        getWorkDir: () => state.work,
        initWorkDir: async () => null,
        storage: {
          getItem: (k) => (storage.has(k) ? storage.get(k) : null),
          setItem: (k, v) => storage.set(k, String(v)),
          removeItem: (k) => storage.delete(k),
        },
        toast: (m, t) => toasts.push([m, t || null]),
        notice: (m, title, button) => notices.push([m, title, button]),
        now: clock.now,
        nowIso: clock.iso,
        hasFocus: () => state.focus,
        setTimeout: clock.setTimeout,
        clearTimeout: clock.clearTimeout,
        browserDownload: () => {},
        console: { warn() {} },
      },
      over.deps || {}
    )
  );
  const phases = () =>
    (host.fs.get(WORK + '/export.log') || '')
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  return { ex, clock, host, storage, toasts, notices, state, phases };
}

test('a dialog that never answers: emergency copy after 30 s of focus, late answer still written', async () => {
  const t = makeExporter();
  const run = t.ex.downloadText('tracks.gpx', 'application/gpx+xml', () => '<gpx/>');
  await t.clock.advance(29999);
  assert.strictEqual(t.host.dialogs.length, 1);
  assert.deepStrictEqual(plain(t.host.dialogs[0].opts), {
    defaultPath: WORK + '/gpx/tracks.gpx',
    filters: [{ name: 'Файлы GPX', extensions: ['gpx'] }],
  });
  assert.ok(![...t.host.fs.keys()].some((k) => k.includes('/backup/')));
  await t.clock.advance(1);
  assert.strictEqual(await run, true);
  const copy = WORK + '/backup/export-gpx-20240501-100000-000-1.gpx';
  // The stamp is the time of writing: 30 s after the start.
  const written = [...t.host.fs.keys()].find((k) => k.includes('/backup/'));
  assert.strictEqual(written, copy.replace('100000', '100030'));
  assert.strictEqual(t.host.fs.get(written), '<gpx/>');
  assert.deepStrictEqual(t.toasts.at(-1), [
    '✓ Аварийная копия сохранена: export-gpx-20240501-100030-000-1.gpx',
    'success',
  ]);
  assert.match(
    t.notices[0][0],
    /Окно выбора файла не ответило\. Данные автоматически сохранены и проверены:\n\n.*export-gpx-.*\n\nЕсли окно появится позже/
  );
  assert.deepStrictEqual(t.notices[0].slice(1), ['Файл сохранён автоматически', 'Понятно']);

  t.host.dialogs[0].resolve('/home/u/chosen/late.gpx');
  await settle();
  assert.strictEqual(t.host.fs.get('/home/u/chosen/late.gpx'), '<gpx/>');
  assert.deepStrictEqual(t.toasts.at(-1), ['✓ Поздно выбранный файл сохранён и проверен: late.gpx', 'success']);
  assert.strictEqual(t.storage.get('ovd-last-save-dir:gpx'), '/home/u/chosen');
  assert.deepStrictEqual(
    t.phases().map((e) => e.phase),
    ['validate', 'dialog_pending', 'dialog_timeout', 'backup_success', 'dialog_late_success']
  );
  const timeoutEntry = t.phases()[2];
  assert.deepStrictEqual(
    [timeoutEntry.reason, timeoutEntry.exportType, timeoutEntry.chars],
    ['focused_deadline', 'gpx', 6]
  );
  // The log holds no paths and no contents.
  assert.ok(
    !t.host.fs.get(WORK + '/export.log').includes('/home/u') && !t.host.fs.get(WORK + '/export.log').includes('<gpx/>')
  );
});

test('a newer export makes the late answer of a timed-out dialog be ignored', async () => {
  const t = makeExporter();
  t.ex.downloadText('a.gpx', 'x', '1');
  await t.clock.advance(30000);
  const second = t.ex.downloadText('b.gpx', 'x', '2');
  await settle();
  t.host.dialogs[0].resolve('/home/u/late.gpx');
  await settle();
  assert.ok(!t.host.fs.has('/home/u/late.gpx'));
  assert.strictEqual(t.phases().at(-1).result, 'ignored_newer_operation');
  t.host.dialogs[1].resolve('/home/u/b.gpx');
  assert.strictEqual(await second, true);
  assert.strictEqual(t.host.fs.get('/home/u/b.gpx'), '2');
});

test('without the focus the export waits for the 90 s deadline', async () => {
  const t = makeExporter();
  t.state.focus = false;
  const run = t.ex.downloadText('r.rte', 'text/plain', 'x');
  await t.clock.advance(60000);
  assert.ok(![...t.host.fs.keys()].some((k) => k.includes('/backup/')));
  // Focus for 10 s does not reach 30 s; the wall clock reaches 90 s.
  t.state.focus = true;
  await t.clock.advance(10000);
  t.state.focus = false;
  await t.clock.advance(19999);
  assert.ok(![...t.host.fs.keys()].some((k) => k.includes('/backup/')));
  await t.clock.advance(1);
  await run;
  assert.strictEqual(t.phases().find((e) => e.phase === 'dialog_timeout').reason, 'hard_deadline');
  assert.ok([...t.host.fs.keys()].some((k) => /\/backup\/export-rte-.*-1\.rte$/.test(k)));
});

test('one export at a time; cancel, success, a failed check and a builder error', async () => {
  const t = makeExporter();
  const first = t.ex.downloadText('w.wpt', 'text/plain', 'abc');
  assert.strictEqual(await t.ex.downloadText('x.wpt', 'text/plain', 'abc'), false);
  assert.deepStrictEqual(t.toasts.at(-1), ['⚠ Сохранение уже выполняется', 'warning']);
  await settle();
  t.host.dialogs[0].resolve(null);
  assert.strictEqual(await first, false);
  assert.deepStrictEqual(t.toasts.at(-1), ['Сохранение отменено', null]);

  const ok = t.ex.downloadText('w.wpt', 'text/plain', 'abc');
  await settle();
  assert.strictEqual(t.host.dialogs[1].opts.defaultPath, WORK + '/w.wpt'); // no waypoints folder: the work folder
  t.host.dialogs[1].resolve({ path: '/data/w.wpt' });
  assert.strictEqual(await ok, true);
  assert.deepStrictEqual(t.toasts.at(-1), ['✓ Сохранено и проверено: w.wpt', 'success']);
  assert.strictEqual(t.storage.get('ovd-last-save-dir'), '/data');

  // The file system keeps something else than what was written.
  t.host.writeTextFile = async (p, text) => {
    t.host.fs.set(p, p.endsWith('export.log') ? text : text.slice(1));
  };
  t.host.dirs.add('/data');
  const bad = t.ex.downloadText('w.wpt', 'text/plain', 'abcde');
  await settle();
  assert.strictEqual(t.host.dialogs[2].opts.defaultPath, '/data/w.wpt');
  t.host.dialogs[2].resolve('/data/w.wpt');
  assert.strictEqual(await bad, false);
  assert.deepStrictEqual(t.toasts.at(-1), [
    'Ошибка сохранения: Проверка записанного файла не пройдена: ожидалось 5 символов, прочитано 4',
    'error',
  ]);

  await t.ex.downloadText('v.gpx', 'x', () => {
    M.validateExportCoordinates({
      tracks: [
        {
          name: 'T',
          points: [
            { lat: 1, lng: 1 },
            { lat: 2, lng: 2 },
            { lat: 'x', lng: 3 },
          ],
        },
      ],
    });
  });
  assert.deepStrictEqual(t.toasts.at(-1), [
    'Ошибка сохранения: Некорректные данные: Трек «T», точка 3: широта',
    'error',
  ]);
  await t.ex.downloadText('v.gpx', 'x', () => 5);
  assert.deepStrictEqual(t.toasts.at(-1), ['Ошибка сохранения: Генератор экспорта не вернул текст', 'error']);
  // The engine's English is not shown: the Russian words stand in for it.
  await t.ex.downloadText('v.gpx', 'x', () => JSON.parse('{"a":'));
  assert.deepStrictEqual(t.toasts.at(-1), ['Ошибка сохранения: файл не удалось записать', 'error']);
  await settle();
  const errors = t
    .phases()
    .filter((e) => e.phase === 'error')
    .map((e) => [e.step, e.errorName, e.errorCode]);
  assert.deepStrictEqual(errors, [
    ['verify', 'Error', 'verification_failed'],
    ['validate', 'ValidationError', 'validation_failed'],
    ['validate', 'Error', 'native_error'],
    ['validate', 'SyntaxError', 'native_error'],
  ]);
});

test('without a save dialog, and outside the host', async () => {
  const host = makeHost();
  delete host.saveDialog;
  const t = makeExporter({ host });
  await t.ex.downloadText('a.gpx', 'x', 'q');
  assert.deepStrictEqual(t.toasts.at(-1), ['Ошибка сохранения: Native API сохранения недоступен', 'error']);
  const got = [];
  const b = makeExporter({ deps: { isHost: () => false, browserDownload: (...a) => got.push(a) } });
  await b.ex.downloadText('a.gpx', 'application/gpx+xml', 'q');
  assert.deepStrictEqual(got, [['a.gpx', 'application/gpx+xml', 'q']]);
  assert.deepStrictEqual(b.toasts.at(-1), ['Скачивание начато: a.gpx', null]);
});

test('the export log: trimming and switching off after a time-out', async () => {
  const old = ('x'.repeat(99) + '\n').repeat(9999) + 'y'.repeat(89) + '\n';
  assert.strictEqual(old.length, 999990);
  const entry = 'e'.repeat(49) + '\n';
  const cut = M.appendToLog(old, entry);
  const tail = old.slice(-750000);
  assert.strictEqual(cut, tail.slice(tail.indexOf('\n') + 1) + entry);
  assert.ok(cut.length <= 750000 + entry.length && cut.startsWith('x'), String(cut.length));
  assert.strictEqual(M.appendToLog('a\n', entry), 'a\n' + entry);

  const host = makeHost();
  const t = makeExporter({ host });
  host.writeTextFile = () => new Promise(() => {});
  let called = false;
  const p = t.ex.appendExportLog('validate', {});
  // Queued behind the write that times out: dropped with the log, never
  // read or written.
  const queued = t.ex.appendExportLog('dialog_pending', {});
  await t.clock.advance(1499);
  assert.strictEqual(t.ex.logDisabled, false);
  host.exists = async () => {
    called = true;
    return false;
  };
  await t.clock.advance(1);
  await p;
  await queued;
  assert.strictEqual(t.ex.logDisabled, true);
  assert.strictEqual(called, false);
  await t.ex.appendExportLog('validate', {});
  assert.strictEqual(called, false);
});

test('folders of the dialogs', async () => {
  const t = makeExporter();
  const cases = [
    // remembered (kind:ext), extension, expected folder
    [null, 'gpx', WORK + '/gpx'],
    [null, 'plt', WORK + '/tracks'],
    [null, 'wpt', WORK], // the waypoints folder does not exist here
    [null, 'xyz', WORK],
    ['/gone', 'gpx', WORK + '/gpx'],
    [WORK + '/tracks', 'gpx', WORK + '/tracks'],
  ];
  for (const [remembered, ext, want] of cases) {
    t.storage.clear();
    if (remembered) t.storage.set('ovd-last-open-dir:' + ext, remembered);
    assert.strictEqual(await t.ex.dialogDir('open', ext), want, `${remembered} ${ext}`);
  }
  t.state.work = null;
  t.storage.clear();
  assert.strictEqual(await t.ex.dialogDir('open', 'gpx'), null);
  // A hanging existence check counts as absent after 2 s.
  t.host.exists = () => new Promise(() => {});
  t.storage.set('ovd-last-save-dir', '/slow');
  const pending = t.ex.exportDefaultPath('a.gpx', 'gpx');
  await t.clock.advance(4000);
  assert.strictEqual(await pending, 'a.gpx');
  assert.strictEqual(t.storage.has('ovd-last-save-dir'), false);
});

test('the coordinate check', () => {
  const ok = {
    waypoints: [{ name: 'a', lat: 1, lng: 2 }],
    tracks: [{ name: 't', points: [{ lat: 1, lng: 2 }], pointsData: [{ ele: 5 }] }],
    routes: [],
  };
  assert.doesNotThrow(() => M.validateExportCoordinates(ok));
  const cases = [
    [{ waypoints: [null] }, 'Некорректные данные: Точка «№1», точка 1: данные отсутствуют'],
    [
      { waypoints: [{ name: 'A', lat: NaN, lng: Infinity }] },
      'Некорректные данные: Точка «A», точка 1: широта; Точка «A», точка 1: долгота',
    ],
    [{ tracks: [{ name: '', points: null }] }, 'Некорректные данные: Трек «№1»: список точек отсутствует'],
    [
      { tracks: [{ name: 'T', points: [{ lat: 1, lng: 1 }], pointsData: [{ ele: 'high' }] }] },
      'Некорректные данные: Трек «T», точка 1: высота',
    ],
    [
      { routes: [{ name: 'R', points: [null, { lat: 1 }, { lat: 1, lng: 1 }, null, null, null] }] },
      'Некорректные данные: Маршрут «R», точка 1: данные отсутствуют; Маршрут «R», точка 2: долгота; Маршрут «R», точка 4: данные отсутствуют; Маршрут «R», точка 5: данные отсутствуют; ещё 1',
    ],
  ];
  for (const [data, message] of cases)
    assert.throws(() => M.validateExportCoordinates(data), { message, name: 'ValidationError' });
  assert.throws(() => M.validateExportCoordinates({ waypoints: [{ lat: 'x', lng: 1 }] }, { selectionHint: true }), {
    message:
      'Некорректные данные: Точка «№1», точка 1: широта. Исправьте данные или снимите проблемный объект в окне экспорта',
  });
});

test('error codes and names', () => {
  const v = M.validationError('x');
  const cases = [
    [v, 'validation_failed'],
    [new Error('Permission denied'), 'permission_denied'],
    [new Error('file NOT FOUND'), 'not_found'],
    [new Error('Таймаут записи export.log'), 'timeout'],
    [new Error('Проверка папки превысила 2 секунды'), 'timeout'],
    [new Error('Native API сохранения недоступен'), 'native_api_unavailable'],
    [new Error('Проверка записанного файла не пройдена'), 'verification_failed'],
    ['boom', 'native_error'],
  ];
  for (const [err, code] of cases) assert.strictEqual(M.errorCodeOf(err), code, String(err));
  assert.strictEqual(M.errorNameOf('x'), 'Error');
  assert.strictEqual(M.emergencyFileName('GPX', '2024-05-01T10:00:00.123Z', 7), 'export-gpx-20240501-100000-123-7.gpx');
  assert.strictEqual(M.emergencyFileName('a/b', '2024-05-01T10:00:00.123Z', 7), 'export-txt-20240501-100000-123-7.txt');
  assert.strictEqual(M.acceptList('tracks'), '.plt,.PLT,.gpx,.GPX');
});

test('the registry of opened files', () => {
  const list = [];
  let n = 0;
  const newId = () => 'src-' + ++n;
  const a = M.upsertSourceEntry(
    list,
    { name: 'Трек.PLT', path: '/d/Трек.PLT', entityCounts: { tracks: 1 }, entityIds: { tracks: [1, ' 1 ', ''] } },
    '2024-01-01T00:00:00.000Z',
    newId
  );
  assert.deepStrictEqual(plain(a), {
    id: 'src-1',
    key: 'plt::/d/Трек.PLT',
    name: 'Трек.PLT',
    path: '/d/Трек.PLT',
    format: 'plt',
    importedAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    source: 'desktop',
    entityCounts: { waypoints: 0, tracks: 1, routes: 0 },
    entityIds: { waypoints: [], tracks: ['1'], routes: [], gpxFiles: [] },
  });
  M.upsertSourceEntry(
    list,
    { name: 'Трек.PLT', path: '/d/Трек.PLT', entityCounts: { tracks: 2 }, entityIds: { tracks: [2] } },
    '2024-01-02T00:00:00.000Z',
    newId
  );
  assert.strictEqual(list.length, 1);
  assert.deepStrictEqual(plain(list[0].entityIds.tracks), ['1', '2']);
  assert.deepStrictEqual(
    [list[0].id, list[0].importedAt, list[0].updatedAt, list[0].entityCounts.tracks],
    ['src-1', '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z', 2]
  );
  assert.strictEqual(M.upsertSourceEntry(list, { name: '' }, 'now', newId), null);
  M.upsertSourceEntry(
    list,
    {
      name: 'p.gpx',
      entityCounts: { waypoints: 3, routes: 1 },
      entityIds: { waypoints: ['wp-1'], gpxFiles: ['gpx-1'] },
    },
    '2024-01-03T00:00:00.000Z',
    newId
  );
  M.upsertSourceEntry(list, { name: 'empty.wpt' }, '2023-01-01T00:00:00.000Z', newId);

  assert.deepStrictEqual(plain(M.registryRows(list)), [
    { id: 'src-2', name: 'p.gpx', format: 'GPX', details: '3 точки · 1 маршрут', title: 'p.gpx' },
    { id: 'src-1', name: 'Трек.PLT', format: 'PLT', details: '2 трека · /d/Трек.PLT', title: '/d/Трек.PLT' },
    { id: 'src-3', name: 'empty.wpt', format: 'WPT', details: 'без объектов', title: 'empty.wpt' },
  ]);
  const live = (o) => ({
    waypoints: new Set(o.w || []),
    tracks: new Set(o.t || []),
    routes: new Set(),
    gpxFiles: new Set(o.g || []),
  });
  assert.deepStrictEqual(plain(M.pruneSourceEntries(list, live({ t: ['2'] })).map((e) => e.id)), ['src-1', 'src-3']);
  assert.deepStrictEqual(plain(M.pruneSourceEntries(list, live({ g: ['gpx-1'] })).map((e) => e.id)), [
    'src-2',
    'src-3',
  ]);
  assert.deepStrictEqual(plain(M.pruneSourceEntries(list, live({})).map((e) => e.id)), []);
  const formats = [
    ['a.GPX', undefined, 'gpx'],
    ['a', undefined, 'file'],
    ['a.tar.gz', undefined, 'gz'],
    ['x.gpx', ' WPT ', 'wpt'],
    ['a.ü', undefined, 'file'],
  ];
  for (const [name, fmt, want] of formats) assert.strictEqual(M.normalizeFileFormat(name, fmt), want, name);
});

test('paths of a dropped uri list: local file URIs only, decoded, each once', () => {
  const cases = [
    ['file:///home/u/a.gpx', ['/home/u/a.gpx']],
    ['file://localhost/home/u/a.gpx\r\n', ['/home/u/a.gpx']],
    [
      '# comment\nfile:///tmp/%D1%82%D1%80%D0%B5%D0%BA%201.plt\nfile:///tmp/%D1%82%D1%80%D0%B5%D0%BA%201.plt',
      ['/tmp/трек 1.plt'],
    ],
    ['http://host/a.gpx\nfile://other-host/a.gpx\nfile:relative.gpx', []],
    ['file:///tmp/bad%E0.gpx\nfile:///tmp/nul%00.gpx\nfile:///tmp/ok.wpt', ['/tmp/ok.wpt']],
    ['', []],
    [null, []],
  ];
  for (const [text, want] of cases) assert.deepStrictEqual(plain(M.localPathsFromUriList(text)), want, String(text));
});
