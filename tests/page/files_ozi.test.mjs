// OziExplorer times are local wall-clock times: the cases run under fixed
// zones, one with daylight saving (Europe/Berlin) and one without (UTC).
process.env.TZ = 'Europe/Berlin';
import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, plain } = support;

const page = await importFiles(['ui/shell/helpers.js', 'ui/objects/waypoints-model.js', 'ui/files/ozi-format.js']);
const O = page.OvOziFormat;

function inZone(tz, fn) {
  const old = process.env.TZ;
  process.env.TZ = tz;
  try {
    return fn();
  } finally {
    process.env.TZ = old;
  }
}

const HEAD_WPT = 'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n';

test('colour numbers', () => {
  const toOzi = [
    ['#4a8adf', 14649930],
    ['#FF0000', 255],
    ['#000000', 0],
    ['red', 255],
    ['#4a8ad', 255],
    [null, 255],
  ];
  for (const [hex, n] of toOzi) assert.strictEqual(O.hexToOziColor(hex), n, String(hex));
  const fromOzi = [
    ['14649930', '#4a8adf'],
    [' 255 ', '#ff0000'],
    ['0', '#000000'],
    ['16777216', '#000000'],
    ['65535', '#ffff00'],
    ['-1', null],
    ['12.5', null],
    ['', null],
    ['abc', null],
  ];
  for (const [text, hex] of fromOzi) assert.strictEqual(O.oziColorToHex(text), hex, text);
});

test('the track coordinate rule', () => {
  const cases = [
    [['55,5', '37.5'], { lat: 55.5, lng: 37.5 }],
    [[' -90 ', '180'], { lat: -90, lng: 180 }],
    [['0', '0'], null],
    [['1e-13', '0'], null],
    [['90.1', '0'], null],
    [['1', '-180.5'], null],
    [['', '1'], null],
    [['abc', '1'], null],
    [['0x10', '1'], null],
    [['1,5,5', '1'], null],
    [[55.1, 37.2], { lat: 55.1, lng: 37.2 }],
  ];
  for (const [[a, b], want] of cases) assert.deepStrictEqual(plain(O.parseTrackLatLng(a, b)), want, `${a} ${b}`);
});

test('times: written and read as local wall-clock time, with and without daylight saving', () => {
  const cases = [
    // zone, stored time, days field, date field, time field, read back
    ['Europe/Berlin', '2024-01-31T22:59:59Z', '45322.99998843', '31.01.2024', '23:59:59', '2024-01-31T23:59:59+01:00'],
    [
      'Europe/Berlin',
      '2024-07-15T10:00:00.000Z',
      '45488.50000000',
      '15.07.2024',
      '12:00:00',
      '2024-07-15T12:00:00+02:00',
    ],
    ['UTC', '2024-07-15T10:00:00Z', '45488.41666667', '15.07.2024', '10:00:00', '2024-07-15T10:00:00+00:00'],
  ];
  for (const [tz, stored, days, date, time, back] of cases) {
    inZone(tz, () => {
      assert.deepStrictEqual(plain(O.pltTimeFields(stored)), [days, date, time], `${tz} ${stored}`);
      const text = O.buildPlt([
        {
          name: 't',
          points: [
            { lat: 1, lng: 1 },
            { lat: 2, lng: 2 },
          ],
          pointsData: [{ time: stored }, {}],
        },
      ]);
      const row = text.split('\r\n')[6];
      assert.strictEqual(row, `1.00000000,1.00000000,0,-777.00000000,${days},${date},${time}`);
      const read = O.parsePlt(text, 'f').tracks[0].pointsData[0];
      assert.strictEqual(read.time, back);
      assert.strictEqual(Date.parse(read.time), Date.parse(stored));
      // The days field alone gives the same time.
      assert.strictEqual(
        O.parsePlt(row.replace(/,[^,]*,[^,]*$/, ',,') + '\r\n2,2,0', 'f').tracks[0].pointsData[0].time,
        back
      );
    });
  }
  assert.deepStrictEqual(plain(O.pltTimeFields(undefined)), ['0.00000000', '', '']);
});

test('date and time texts', () => {
  const cases = [
    ['01.02.69', '10:00', '2069-02-01T10:00:00+01:00'],
    ['01.02.70', '10:00', '1970-02-01T10:00:00+01:00'],
    ['2024-07-01', '"8:05:09,5"', '2024-07-01T08:05:09.500+02:00'],
    ['2024/7/1', '08:05:09.123', '2024-07-01T08:05:09.123+02:00'],
    ['31.02.2024', '10:00:00', null],
    ['29.02.2024', '10:00:00', '2024-02-29T10:00:00+01:00'],
    ['31.03.2024', '02:30:00', null], // the hour daylight saving skips
    ['01.01.2024', '24:00:00', null],
  ];
  for (const [date, time, want] of cases) {
    const row = `1.5,1.5,0,-777,0,${date},${time}\r\n2.5,2.5,0,-777,0,,`;
    const got = O.parsePlt(row, 'f').tracks[0].pointsData[0].time;
    assert.strictEqual(got, want === null ? undefined : want, `${date} ${time}`);
  }
});

test('old track times kept as UTC are moved to local time', () => {
  const cases = [
    ['2024-05-01T10:00:00.600Z', '2024-05-01T10:00:01+02:00'],
    ['2024-01-01T23:59:59Z', '2024-01-01T23:59:59+01:00'],
    ['2024-05-01T10:00:00+02:00', '2024-05-01T10:00:00+02:00'],
    ['2024-05-01T10:00:00.1234Z', '2024-05-01T10:00:00.1234Z'],
  ];
  for (const [old, want] of cases) assert.strictEqual(O.normalizeLegacyTime(old), want, old);
});

test('track files: pieces, elevations and headers', () => {
  const tracks = [
    {
      name: 'Первый',
      color: '#4a8adf',
      points: [
        [1, 1],
        [1.1, 1],
        [1.2, 1],
      ].map(([a, b]) => ({ lat: a, lng: b })),
      pointsData: [{ ele: 100 }, {}, {}],
    },
    {
      name: 'Второй',
      color: '#ff0000',
      points: [
        [2, 2],
        [2.1, 2],
        [2.2, 2],
        [2.3, 2],
      ].map(([a, b]) => ({ lat: a, lng: b })),
      pointsData: [],
    },
    {
      name: 'bad',
      points: [
        { lat: 0, lng: 0 },
        { lat: 1, lng: 500 },
        { lat: 3, lng: 3 },
      ],
    },
  ];
  const text = O.buildPlt(tracks);
  const lines = text.split('\r\n');
  assert.ok(!text.endsWith('\r\n'));
  assert.strictEqual(lines[4], '0,2,14649930,Первый + 1,1,0,2,8421376');
  assert.strictEqual(lines[5], '7');
  assert.strictEqual(lines[6], '1.00000000,1.00000000,0,328.08400000,0.00000000,,');
  assert.deepStrictEqual(
    lines.slice(6).map((l) => l.split(',')[2]),
    ['0', '0', '0', '1', '0', '0', '0']
  );
  const read = O.parsePlt(text, 'tracks').tracks;
  assert.strictEqual(read.length, 1);
  assert.strictEqual(read[0].name, 'Первый + 1');
  assert.strictEqual(read[0].color, '#4a8adf');
  assert.strictEqual(read[0].points.length, 7);
  assert.deepStrictEqual(plain(read[0].pointsData.map((d) => d.seg || 0)), [0, 0, 0, 1, 0, 0, 0]);
  assert.ok(Math.abs(read[0].pointsData[0].ele - 100) < 1e-9);
  assert.strictEqual(read[0].pointsData[1].ele, undefined);

  assert.throws(() => O.buildPlt([tracks[2]]), { message: 'Нет корректных треков для сохранения' });
  // Without the header lines: one track named after the file.
  const bare = O.parsePlt('55.1,37.1,0,-777\n55.2,37.2,0,-777\n', 'Поход');
  assert.deepStrictEqual(plain(bare.tracks.map((t) => [t.name, t.points.length])), [['Поход 1', 2]]);
  // Several header rows, a count line, a bad row and a one-point track.
  const multi = O.parsePlt('0,2,255,A,1,0,2,8421376\n2\n1,1,0\n2,2,0\nfoo,bar\n0,2,65280,,1,0,2,8421376\n3,3,0\n', 'x');
  assert.deepStrictEqual(plain(multi.tracks.map((t) => [t.name, t.color, t.points.length])), [['A', '#ff0000', 2]]);
});

test('track header rows', () => {
  const cases = [
    ['0,2,255,Name,1,0,2,8421376', true],
    ['0,2,255,123,1,0,2,8421376', true],
    ['0,2,1,123', false],
    ['0,2,5,123', false],
    ['0,2,0,Name', true],
    ['55,37,0,328,0,,', false],
    ['55.1,37.1,0,328.1,45413.41,,', false],
    ['a,2,255,Name', false],
    ['0,2,-1,Name', false],
    ['0,2,255', false],
    ['-1,2,0,x', true],
  ];
  for (const [line, want] of cases) assert.strictEqual(O.isTrackHeaderRow(line.split(',')), want, line);
});

test('waypoint files: fields, radii and descriptions', () => {
  const wps = [
    { num: 3, name: 'A, "b"', lat: 55.5, lng: 37.25, color: '#4a8adf', desc: 'строка 1\nстрока 2, ещё', radius: 45 },
    { num: 4, name: 'B', lat: -1, lng: -2, color: '', desc: '', radius: -5 },
  ];
  const text = O.buildWpt(wps);
  const lines = text.split('\r\n');
  // The published layout, after a UTF-8 byte-order mark; no field quoted.
  assert.strictEqual(lines[0], '\uFEFFOziExplorer Waypoint File Version 1.1');
  assert.strictEqual(
    lines[4],
    '3,A‚ "b",55.500000,37.250000,1,1,0,0,14649930,65535,строка 1\u2028строка 2‚ ещё,0,0,0.027961703651,-777,6,0,17,,,'
  );
  assert.strictEqual(lines[5], '4,B,-1.000000,-2.000000,1,1,0,0,4881119,65535,,0,0,0,-777,6,0,17,,,');
  assert.strictEqual(lines[5].split(',').length, 21);
  const back = plain(O.parseWpt(text).waypoints);
  assert.deepStrictEqual(back[0], {
    lat: 55.5,
    lng: 37.25,
    name: 'A, "b"',
    desc: 'строка 1\nстрока 2, ещё',
    color: '#4a8adf',
    radius: 45,
  });
  assert.deepStrictEqual(back[1].radius, 0);
  // A text our reader would take for quoting is written quoted.
  const odd = O.buildWpt([{ num: 1, name: '"a""b"', lat: 1, lng: 2 }]);
  assert.strictEqual(O.parseWpt(odd).waypoints[0].name, '"a""b"');

  const line = (fields) => HEAD_WPT + fields.join(',');
  const f21 = (over) => {
    const f = Array(21).fill('');
    f[0] = '1';
    f[1] = 'n';
    f[2] = '1';
    f[3] = '2';
    for (const k in over) f[k] = over[k];
    return f;
  };
  const cases = [
    // fields (0-based index → value), expected radius, expected description
    [{ 13: '-777', 14: '5' }, null, ''],
    [{ 16: '45' }, 45, ''],
    [{ 13: '0' }, 0, ''],
    [{ 13: '12.5' }, 12.5, ''],
    [{ 12: 'x', 16: '45' }, null, ''],
    [{ 9: '65535', 10: 'Описание' }, null, 'Описание'],
    [{ 9: '65535', 10: '' }, null, ''],
    [{ 9: '12', 10: '0' }, null, '12'],
    [{ 9: 'своё', 10: '0' }, null, 'своё'],
    // Published layout (a number in field 13): description in field 11,
    // radius in miles.
    [{ 9: '65535', 10: '0', 12: '0' }, null, '0'],
    [{ 9: '65535', 10: 'Д', 12: '0', 13: '0.1' }, 160.934, 'Д'],
    [{ 9: '', 10: 'Д', 12: '0', 13: '0' }, 0, 'Д'],
  ];
  for (const [over, radius, desc] of cases) {
    const [w] = O.parseWpt(line(f21(over))).waypoints;
    assert.deepStrictEqual([w.radius, w.desc], [radius, desc], JSON.stringify(over));
  }
  const bad = O.parseWpt(HEAD_WPT + '1,a,91,2\n2,b,1\n3,c,,2\n4,d,1,2\n');
  assert.deepStrictEqual(plain(bad.waypoints.map((w) => w.name)), ['d']);
  assert.deepStrictEqual(plain(bad.badLines), [5, 6, 7]);
  assert.strictEqual(O.badLinesNote(bad.badLines), ' · не прочитано строк: 3 (№ 5, 6, 7)');
  assert.strictEqual(O.badLinesNote([]), '');
});

test('double quotes in names: ordinary characters unless they quote a field', () => {
  const tail = ',0,1,3,0,65535,Описание,0,0,0,-777,6,0,17';
  const cases = [
    // line(s) after the header → names read
    [`1,Камень 5",55.1,37.1${tail}`, ['Камень 5"']],
    [`1,«Ёлки» "два" кавычки,55.1,37.1${tail}`, ['«Ёлки» "два" кавычки']],
    [`1,"два" кавычки,55.1,37.1${tail}`, ['"два" кавычки']],
    [`1,"x",55.1,37.1${tail}`, ['"x"']],
    [`1,"A, ""b""",55.1,37.1${tail}`, ['A, "b"']],
    // An open quote is not joined with a following line that is a record.
    [`1,"Камень,55.1,37.1${tail}\r\n2,Б 5",55.2,37.2${tail}`, ['"Камень', 'Б 5"']],
    // A quoted field of the earlier writer spanning two lines.
    ['1,n,55.1,37.1,1,1,0,0,255,"строка 1\r\nстрока 2",0,0,,30,-777,,,,,,', ['n']],
  ];
  for (const [lines, names] of cases) {
    const r = O.parseWpt(HEAD_WPT + lines);
    assert.deepStrictEqual(plain(r.waypoints.map((w) => w.name)), names, lines);
    assert.deepStrictEqual(plain(r.badLines), [], lines);
  }
  const joined = O.parseWpt(HEAD_WPT + cases[6][0]).waypoints[0];
  assert.deepStrictEqual([joined.desc, joined.radius], ['строка 1\nстрока 2', 30]);
  const rte = O.parseRte(
    'R,1,Маршрут "А",,\r\nW,1,,1,КП "1,55.100000,37.100000,,0,1,3,0,65535,,0,0\r\nW,1,,2,Б,55.2,37.2'
  );
  assert.deepStrictEqual(plain(rte.routes.map((r) => [r.name, r.labels])), [['Маршрут "А"', ['КП "1', 'Б']]]);
  const plt = O.parsePlt(
    '0,2,255,Трек "А",0,0,2,8421376\r\n0\r\n55.1,37.1,1,328.1,45413.4166667,,\r\n55.2,37.2,0,-777.0,,,',
    'f'
  );
  assert.deepStrictEqual(plain(plt.tracks.map((t) => [t.name, t.color, t.points.length])), [
    ['Трек "А"', '#ff0000', 2],
  ]);
});

test('lines that give nothing are named; files and lines over the caps are refused', () => {
  const plt = O.parsePlt('0,2,255,A,1,0,2,8421376\n1,1,0\nfoo,bar\n2,2,0\n0,2,255,B,1,0,2,8421376\n3,3,0\n', 'x');
  assert.deepStrictEqual(plain([plt.tracks.length, plt.badLines]), [1, [3, 5]]);
  const rte = O.parseRte(
    'H\nH\nH\nH\nR,0,A,,\nW,0,1,1,a,1,1\nW,0,2,2,b,x,y\nзачем\nW,0,3,3,c,2,2\nR,1,B,,\nW,1,1,1,a,1,1'
  );
  assert.deepStrictEqual(plain([rte.routes.length, rte.badLines]), [1, [7, 8, 10]]);
  const long = 'x'.repeat(O.MAX_LINE_CHARS + 1);
  const wpt = O.parseWpt(HEAD_WPT + '1,a,1,2\n' + long + '\n2,b,3,4');
  assert.deepStrictEqual(plain([wpt.waypoints.length, wpt.badLines]), [2, [6]]);
  for (const [kind, parse] of [
    ['wpt', O.parseWpt],
    ['plt', O.parsePlt],
    ['rte', O.parseRte],
  ]) {
    const r = parse(' '.repeat(O.MAX_BYTES[kind] + 1));
    assert.match(
      r.refused,
      new RegExp(`^файл больше \\d+ МБ \\(.+\\) — для файла \\.${kind} это слишком много$`),
      kind
    );
    assert.strictEqual(parse(' '.repeat(1000)).refused, null, kind);
  }
});

test('route files, both layouts', () => {
  const text = O.buildRte([
    {
      name: 'Гонка',
      color: '#00ff00',
      points: [
        { lat: 1, lng: 2 },
        { lat: 0, lng: 0 },
      ],
      labels: ['Старт', ''],
    },
  ]);
  assert.deepStrictEqual(text.split('\r\n').slice(4), [
    'R,0,Гонка,,65280',
    'W,0,1,1,Старт,1.000000,2.000000',
    'W,0,2,2,КП2,0.000000,0.000000',
  ]);
  assert.deepStrictEqual(plain(O.parseRte(text).routes), [
    {
      name: 'Гонка',
      color: '#00ff00',
      points: [
        { lat: 1, lng: 2 },
        { lat: 0, lng: 0 },
      ],
      labels: ['Старт', 'КП2'],
    },
  ]);
  const old =
    'x\nW,0,1,ignored,1,1\nR,0,,,\nW,0,1,A,55.1,37.1\nW,0,2,,55.2,37.2\nW,0,3,C,95,1\nR,1,single,,\nW,1,1,1,Z,1,1\n';
  assert.deepStrictEqual(plain(O.parseRte(old).routes), [
    {
      name: null,
      color: null,
      points: [
        { lat: 55.1, lng: 37.1 },
        { lat: 55.2, lng: 37.2 },
      ],
      labels: ['A', 'КП2'],
    },
  ]);
});

test('bytes that are not UTF-8 are read as windows-1251', () => {
  assert.strictEqual(O.decodeOziBytes(new Uint8Array([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2])), 'Привет');
  assert.strictEqual(O.decodeOziBytes(new Uint8Array(Buffer.from('\ufeffПривет', 'utf8'))), 'Привет');
});
