import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, plain } = support;

const page = await importFiles([
  'ui/shell/helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/files/ozi-format.js',
  'ui/files/gpx-format.js',
]);
const G = page.OvGpxFormat;

const NS = 'xmlns="http://www.topografix.com/GPX/1/1"';
const wrap = (body, extra = '') => `<?xml version="1.0"?><gpx version="1.1" ${NS} ${extra}>${body}</gpx>`;

test('a mix written and read again keeps segments, route radii and ids, times with "&"', () => {
  const waypoints = [
    {
      lat: 55.751244,
      lng: 37.618423,
      name: 'Кремль & <ворота>',
      desc: 'it\'s "here"',
      icon: '🏠',
      color: '#112233',
      radius: 45,
    },
    { lat: -33.5, lng: 151.25, name: 'wp2', desc: '', icon: '', color: '', radius: 0 },
  ];
  const tracks = [
    {
      name: 'Трек 1',
      color: '#4adf7a',
      width: 5,
      pointSize: 0,
      points: [
        { lat: 55.1, lng: 37.1 },
        { lat: 55.2, lng: 37.2 },
        { lat: 55.3, lng: 37.3 },
        { lat: 55.4, lng: 37.4 },
      ],
      pointsData: [
        { ele: 100, time: '2024-05-01T10:00:00Z' },
        { ele: 110.26, time: '2024-05-01T10:01:00Z&x' },
        { seg: 1, time: '2024-05-01T10:05:00Z' },
        {},
      ],
    },
  ];
  const routes = [
    {
      name: 'Маршрут',
      color: '#df4a4a',
      width: 2,
      dashArray: '',
      points: [
        { lat: 55.5, lng: 37.5 },
        { lat: 55.6, lng: 37.6 },
        { lat: 55.7, lng: 37.7 },
      ],
      labels: ['Старт', '', 'Финиш'],
      pointRadii: [30, 0, 'x'],
      pointWaypointIds: ['wp-a-1', null, null],
    },
  ];
  const text = G.buildMixedDocument(waypoints, tracks, routes);
  assert.match(text, /<time>2024-05-01T10:01:00Z&amp;x<\/time>/);
  assert.match(text, /<name>Кремль &amp; &lt;ворота&gt;<\/name><desc>it&apos;s &quot;here&quot;<\/desc>/);

  const r = plain(G.parseGpx(text));
  assert.strictEqual(r.ok, true);
  assert.deepStrictEqual(
    r.waypoints.map((w) => [w.lat, w.lng, w.name, w.desc, w.icon, w.color, w.radius]),
    [
      [55.751244, 37.618423, 'Кремль & <ворота>', 'it\'s "here"', '🏠', '#112233', 45],
      [-33.5, 151.25, 'wp2', '', '⬤', '#df7a4a', 0],
    ]
  );
  const t = r.tracks[0];
  assert.deepStrictEqual([t.name, t.color, t.width, t.pointSize], ['Трек 1', '#4adf7a', 5, 0]);
  assert.strictEqual(t.points.length, 4);
  assert.deepStrictEqual(
    t.pointsData.map((d) => [d.ele, d.time, d.seg]),
    [
      // A height is written to the millimetre it has, not cut to a decimetre.
      [100, '2024-05-01T10:00:00Z', undefined],
      [110.26, '2024-05-01T10:01:00Z&x', undefined],
      [undefined, '2024-05-01T10:05:00Z', 1],
      [undefined, undefined, undefined],
    ]
  );
  const rt = r.routes[0];
  assert.deepStrictEqual([rt.name, rt.color, rt.width, rt.dashArray], ['Маршрут', '#df4a4a', 2, '']);
  assert.deepStrictEqual(rt.labels, ['Старт', 'КП2', 'Финиш']);
  assert.deepStrictEqual(rt.pointRadii, [30, null, null]);
  assert.deepStrictEqual(rt.pointWaypointIds, ['wp-a-1', null, null]);

  // Written again, the pieces come back as two trkseg elements.
  const again = G.buildTracksDocument(r.tracks);
  assert.strictEqual((again.match(/<trkseg>/g) || []).length, 2);

  // A device's height, time and symbol name come back from every writer,
  // the name only while the marker shows its emoji.
  const device = [
    { lat: 1, lng: 2, name: 'Лагерь', icon: '⛺', sym: 'Campground', ele: 152.38, time: '2024-06-01T06:12:40Z' },
    { lat: 1, lng: 2, name: 'Сменил символ', icon: '🏠', sym: 'Campground', ele: -3 },
    { lat: 1, lng: 2, name: 'Без таблицы', icon: 'Scenic Area' },
  ];
  for (const doc of [
    G.buildMixedDocument(device, [], []),
    G.buildWaypointsDocument(device),
    G.buildSyncDocument(device, [], []),
  ]) {
    assert.match(
      doc,
      /<ele>152\.38<\/ele>\s*<time>2024-06-01T06:12:40Z<\/time>\s*<name>Лагерь<\/name>\s*<sym>Campground<\/sym>/
    );
    assert.deepStrictEqual(plain(G.parseGpx(doc).waypoints.map((w) => [w.icon, w.sym, w.ele, w.time])), [
      ['⛺', 'Campground', 152.38, '2024-06-01T06:12:40Z'],
      ['🏠', null, -3, null],
      ['Scenic Area', null, null, null],
    ]);
  }
  // A route point's own fields, from every writer of routes.
  const rte = [
    {
      name: 'R',
      points: [
        { lat: 1, lng: 2, gpx: { ele: 5.25, time: '2024-06-01T06:12:40Z', desc: 'брод', sym: 'Crossing' } },
        { lat: 1.1, lng: 2 },
      ],
      labels: ['A', 'B'],
    },
  ];
  for (const doc of [G.buildRoutesDocument(rte), G.buildMixedDocument([], [], rte), G.buildSyncDocument([], [], rte)]) {
    assert.match(
      doc,
      /<rtept lat="1.000000" lon="2.000000"><ele>5.25<\/ele><time>2024-06-01T06:12:40Z<\/time><name>A<\/name><desc>брод<\/desc><sym>Crossing<\/sym>/
    );
    assert.deepStrictEqual(plain(G.parseGpx(doc).routes[0].points.map((p) => p.gpx || null)), [
      rte[0].points[0].gpx,
      null,
    ]);
  }
});

test('layouts of the three writers', () => {
  const wpt = G.buildWaypointsDocument([{ lat: 1, lng: 2, name: 'a', desc: 'd', icon: '', color: '', radius: 7 }]);
  assert.strictEqual(
    wpt,
    [
      '<?xml version="1.0" encoding="UTF-8"?>',
      `<gpx version="1.1" creator="OVD" ${NS} xmlns:ovd="${G.OVD_NS}">`,
      '  <wpt lat="1.000000" lon="2.000000">',
      '    <name>a</name>',
      '    <desc>d</desc>',
      '    <sym>⬤</sym>',
      '    <extensions>',
      '      <ovd:color>#df7a4a</ovd:color>',
      '      <ovd:radius>7</ovd:radius>',
      '    </extensions>',
      '  </wpt>',
      '</gpx>',
    ].join('\n')
  );
  const trk = G.buildTracksDocument([
    {
      name: 't',
      color: '',
      width: 0,
      points: [
        { lat: 1, lng: 2 },
        { lat: 3, lng: 4 },
      ],
      pointsData: [],
    },
  ]);
  assert.ok(!trk.includes('\n'));
  assert.match(trk, /<ovd:color>#4a8adf<\/ovd:color><ovd:width>3<\/ovd:width><ovd:pointSize>3<\/ovd:pointSize>/);
  assert.match(
    trk,
    /<trkseg><trkpt lat="1.000000" lon="2.000000"><\/trkpt><trkpt lat="3.000000" lon="4.000000"><\/trkpt><\/trkseg>/
  );
  const rte = G.buildRoutesDocument([
    {
      name: 'r',
      points: [
        { lat: 1, lng: 2 },
        { lat: 3, lng: 4 },
      ],
    },
  ]);
  assert.ok(!rte.includes('\n'));
  assert.match(
    rte,
    /<ovd:dashArray>8 4<\/ovd:dashArray><\/extensions><rtept lat="1.000000" lon="2.000000"><name>КП1<\/name><\/rtept>/
  );
  const mix = G.buildMixedDocument(
    [
      { lat: 1, lng: 2, name: 'a' },
      { lat: 3, lng: 4, name: 'b' },
    ],
    [],
    []
  );
  assert.strictEqual(mix.split('\n').length, 5);
  assert.match(
    mix.split('\n')[2],
    /^<wpt lat="1.000000" lon="2.000000"><name>a<\/name><sym>⬤<\/sym><extensions>.*<\/wpt>$/
  );
});

test('characters XML 1.0 forbids are stripped, so the export reads back', () => {
  const bad = 'a\u0001b\u0008c\u000bd\u001fe\ufffe\ud800f';
  const text = G.buildMixedDocument([{ lat: 1, lng: 2, name: bad, desc: 'tab\there\nline' }], [], []);
  const r = G.parseGpx(text);
  assert.strictEqual(r.ok, true);
  assert.strictEqual(r.waypoints[0].name, 'abcdef');
  assert.strictEqual(r.waypoints[0].desc, 'tab\there\nline');
});

test('reading accepts any prefix and letter case, and finds extension values', () => {
  const text = `<?xml version="1.0"?><g:GPX xmlns:g="http://www.topografix.com/GPX/1/0" xmlns:x="urn:x">
    <g:WPT lat="10.5" lon="20,5"><g:Name> P </g:Name><g:SYM>Flag, Blue</g:SYM>
      <g:extensions><x:DisplayColor>#AABBCC</x:DisplayColor><x:Proximity>12,5</x:Proximity></g:extensions></g:WPT>
    <TRK><NAME>T</NAME><extensions><x:color>red</x:color><x:width>99</x:width><x:pointSize>-4</x:pointSize></extensions>
      <trkseg><TRKPT lat="1" lon="1"><ele>5</ele><time>2024-01-01T00:00:00Z</time><sat>7.9</sat><hdop>1,5</hdop>
        <extensions><gpxtpx:TrackPointExtension xmlns:gpxtpx="urn:tpx"><gpxtpx:hr>141</gpxtpx:hr><gpxtpx:cad>80</gpxtpx:cad><gpxtpx:atemp>21.5</gpxtpx:atemp></gpxtpx:TrackPointExtension><power>250</power></extensions></TRKPT>
      <trkpt lat="1.001" lon="1"><time>2024-01-01T00:00:10Z</time></trkpt></trkseg></TRK>
  </g:GPX>`;
  const r = plain(G.parseGpx(text));
  // The device's symbol name is kept beside its emoji, for writing back.
  assert.deepStrictEqual(r.waypoints, [
    { lat: 10.5, lng: 20.5, name: 'P', desc: '', icon: '🔵', color: '#AABBCC', radius: 12.5, sym: 'Flag, Blue' },
  ]);
  const t = r.tracks[0];
  assert.deepStrictEqual([t.color, t.width, t.pointSize], ['red', 8, 0]);
  const d0 = t.pointsData[0];
  assert.deepStrictEqual([d0.ele, d0.sat, d0.hdop, d0.hr, d0.cad, d0.temp, d0.power], [5, 7, 1.5, 141, 80, 21.5, 250]);
  // 111.2 m in 10 s, due north: the course is filled in, no speed is made
  // up from one fix to the next.
  assert.strictEqual(t.pointsData[1].speed, undefined);
  assert.ok(Math.abs(t.pointsData[1].course) < 1e-6);
  const given = G.parseGpx(
    wrap(
      '<trk><trkseg><trkpt lat="1" lon="1"><time>2024-01-01T00:00:00Z</time><speed>1,5</speed></trkpt>' +
        '<trkpt lat="1.001" lon="1"><time>2024-01-01T00:00:10Z</time><speed>2.25</speed></trkpt></trkseg></trk>'
    )
  ).tracks[0];
  assert.deepStrictEqual(
    given.pointsData.map((d) => d.speed),
    [1.5, 2.25],
    'speeds the file carries, as given'
  );
});

test('colours, widths, sizes and dash patterns from files are checked', () => {
  const trk = (ext) =>
    wrap(`<trk><extensions>${ext}</extensions><trkseg><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/></trkseg></trk>`);
  const rte = (ext) =>
    wrap(`<rte><extensions>${ext}</extensions><rtept lat="1" lon="1"/><rtept lat="2" lon="2"/></rte>`);
  const cases = [
    // [document, pick, expected]
    [trk('<color>url(javascript:x)</color>'), (r) => r.tracks[0].color, null],
    [trk('<color>#12345</color>'), (r) => r.tracks[0].color, null],
    [trk('<color>rgb(1, 2, 3)</color>'), (r) => r.tracks[0].color, 'rgb(1, 2, 3)'],
    [trk('<width>abc</width><pointSize>x</pointSize>'), (r) => [r.tracks[0].width, r.tracks[0].pointSize], [3, 3]],
    [trk('<width>0</width><pointSize>14</pointSize>'), (r) => [r.tracks[0].width, r.tracks[0].pointSize], [3, 10]],
    [rte('<dashArray></dashArray>'), (r) => r.routes[0].dashArray, ''],
    [rte(''), (r) => r.routes[0].dashArray, '8 4'],
    [rte('<dashArray>3 6</dashArray>'), (r) => r.routes[0].dashArray, '3 6'],
    [
      rte('<dashArray>"><script></dashArray>'.replace('<script>', '&lt;script&gt;')),
      (r) => r.routes[0].dashArray,
      '8 4',
    ],
    [wrap('<wpt lat="1" lon="1"><extensions><color>red</color></extensions></wpt>'), (r) => r.waypoints[0].color, null],
  ];
  for (const [doc, pick, want] of cases) assert.deepStrictEqual(plain(pick(G.parseGpx(doc))), want, doc);
});

test('bad coordinates are skipped and counted; malformed XML yields nothing', () => {
  const text = wrap(`
    <wpt lat="91" lon="0"/><wpt lat="1"/><wpt lat="NaN" lon="1"/><wpt lat="0" lon="0"><name>zero</name></wpt>
    <trk><trkseg><trkpt lat="0" lon="0"/><trkpt lat="1" lon="1"/><trkpt lat="1" lon="200"/><trkpt lat="2" lon="2"/></trkseg></trk>
    <trk><trkseg><trkpt lat="1" lon="1"/></trkseg></trk>
    <rte><rtept lat="1" lon="1"/><rtept lat="x" lon="1"/><rtept lat="0" lon="0"/></rte>`);
  const r = plain(G.parseGpx(text));
  assert.deepStrictEqual(
    r.waypoints.map((w) => w.name),
    ['zero']
  );
  assert.strictEqual(r.skipped.waypoints, 3);
  assert.strictEqual(r.tracks.length, 1);
  assert.strictEqual(r.tracks[0].points.length, 2);
  assert.strictEqual(r.skipped.trackPoints, 2);
  assert.deepStrictEqual(r.routes[0].labels, ['КП1', 'КП3']);

  for (const bad of ['', 'not xml', wrap('<wpt lat="1" lon="2"><name>a</name>'), '<gpx><wpt lat="1" lon="2"></gpx>']) {
    const res = plain(G.parseGpx(bad));
    assert.deepStrictEqual([res.ok, res.waypoints.length, res.tracks.length], [false, 0, 0], bad);
  }
});

test('a track without trkseg reads its points directly; segments join with breaks', () => {
  const one = wrap('<trk><name>n</name><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/></trk>');
  assert.strictEqual(G.parseGpx(one).tracks[0].points.length, 2);
  const seg = (n, base) =>
    '<trkseg>' + Array.from({ length: n }, (_, i) => `<trkpt lat="${base + i}" lon="1"/>`).join('') + '</trkseg>';
  const two = G.parseGpx(wrap(`<trk>${seg(3, 1)}<trkseg></trkseg>${seg(3, 10)}</trk>`)).tracks[0];
  assert.strictEqual(two.points.length, 6);
  assert.deepStrictEqual(plain(two.pointsData.map((d) => d.seg || 0)), [0, 0, 0, 1, 0, 0]);
  // Courses everywhere after the first point.
  assert.strictEqual(two.pointsData[0].course, undefined);
  assert.ok(two.pointsData.slice(1).every((d) => typeof d.course === 'number'));
});

test('the symbol table', () => {
  const cases = [
    ['Flag, Blue', '🔵'],
    ['  SUMMIT ', '🏔'],
    ['Scenic Area', 'Scenic Area'],
    ['', '⬤'],
    [null, '⬤'],
    ['dot', '⬤'],
  ];
  for (const [name, want] of cases) assert.strictEqual(G.garminToEmoji(name), want, String(name));
  assert.strictEqual(Object.keys(G.garminSymbolMap).length, 79);
});

test('bytes are decoded by the declared encoding', () => {
  const body = '<gpx><wpt lat="1" lon="2"><name>Привет é</name></wpt></gpx>';
  const cp1251 = Buffer.from(
    [...'<?xml version="1.0" encoding="windows-1251"?><gpx><wpt lat="1" lon="2"><name>']
      .map((c) => c.charCodeAt(0))
      .concat([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2])
      .concat([...'</name></wpt></gpx>'].map((c) => c.charCodeAt(0)))
  );
  const latin1 = Buffer.from(
    '<?xml version="1.0" encoding="ISO-8859-1"?><gpx><wpt lat="1" lon="2"><name>caf\xe9</name></wpt></gpx>',
    'latin1'
  );
  const cases = [
    [Buffer.from('\ufeff' + body, 'utf8'), 'Привет é'],
    [Buffer.from(body, 'utf8'), 'Привет é'],
    [cp1251, 'Привет'],
    [latin1, 'café'],
    [Buffer.from('<?xml version="1.0" encoding="no-such"?>' + body, 'utf8'), 'Привет é'],
  ];
  for (const [bytes, name] of cases) {
    const text = G.decodeXmlBytes(new Uint8Array(bytes));
    assert.strictEqual(G.parseGpx(text).waypoints[0].name, name);
  }
});

test('the synchronisation variant', () => {
  const text = G.buildSyncDocument(
    [
      {
        lat: 1,
        lng: 2,
        name: "a'b",
        color: '#010203',
        radius: 0,
        source: 'android',
        syncedAt: '2024-01-01T00:00:00.000Z',
      },
    ],
    [
      {
        name: 't',
        points: [
          { lat: 1, lng: 1 },
          { lat: 2, lng: 2 },
        ],
        pointsData: [{ ele: 1 }, {}],
        source: 'desktop',
      },
    ],
    [
      {
        name: 'r',
        points: [
          { lat: 1, lng: 1 },
          { lat: 2, lng: 2 },
        ],
        labels: ['', 'B'],
      },
    ]
  );
  const lines = text.split('\n');
  assert.match(lines[1], /creator="OVD-Sync"/);
  assert.ok(lines.includes("    <name>a'b</name>"));
  assert.ok(!text.includes('<ovd:radius>'));
  assert.ok(lines.includes('      <ovd:source>android</ovd:source>'));
  assert.ok(lines.includes('      <trkpt lat="1.000000" lon="1.000000"><ele>1.0</ele></trkpt>'));
  assert.ok(lines.includes('    <rtept lat="1.000000" lon="1.000000"></rtept>'));
  assert.ok(!/ovd:width|ovd:pointSize|ovd:dashArray/.test(text));
  const r = G.parseGpx(text);
  assert.deepStrictEqual([r.waypoints.length, r.tracks.length, r.routes.length], [1, 1, 1]);
});

// The children of <gpx> in the order the GPX 1.1 schema's sequence has them.
const SCHEMA_ORDER = /^(metadata )?(wpt )*(rte )*(trk )*(extensions )?$/;
function topLevelOrder(text) {
  const doc = new page.DOMParser().parseFromString(text, 'application/xml');
  return Array.from(doc.documentElement.childNodes)
    .filter((n) => n.nodeType === 1)
    .map((n) => n.localName + ' ')
    .join('');
}

test('every writer keeps the schema order of the children of gpx', () => {
  const w = { lat: 1, lng: 2, name: 'w' };
  const t = {
    name: 't',
    points: [
      { lat: 1, lng: 1 },
      { lat: 2, lng: 2 },
    ],
    pointsData: [{}, {}],
  };
  const r = {
    name: 'r',
    points: [
      { lat: 1, lng: 1 },
      { lat: 2, lng: 2 },
    ],
    labels: ['a', 'b'],
  };
  const cases = [
    ['mix', G.buildMixedDocument([w, w], [t, t], [r, r]), 'wpt wpt rte rte trk trk '],
    ['sync', G.buildSyncDocument([w], [t], [r]), 'wpt rte trk '],
    ['waypoints', G.buildWaypointsDocument([w]), 'wpt '],
    ['tracks', G.buildTracksDocument([t]), 'trk '],
    ['routes', G.buildRoutesDocument([r]), 'rte '],
  ];
  for (const [what, text, want] of cases) {
    const order = topLevelOrder(text);
    assert.strictEqual(order, want, what);
    assert.match(order, SCHEMA_ORDER, what);
  }
  assert.doesNotMatch('wpt trk rte ', SCHEMA_ORDER);
});

test('named colours: kept for tracks and routes, ignored for waypoints', () => {
  const ext = (c) => `<extensions><ovd:color>${c}</ovd:color></extensions>`;
  const pts = (tag) => `<${tag} lat="1" lon="1"/><${tag} lat="2" lon="2"/>`;
  const r = G.parseGpx(
    wrap(
      `<wpt lat="1" lon="2"><name>w</name>${ext('red')}</wpt>` +
        `<rte><name>r</name>${ext('red')}${pts('rtept')}</rte><trk><name>t</name>${ext('Red')}<trkseg>${pts('trkpt')}</trkseg></trk>`,
      'xmlns:ovd="https://orvanta.app/gpx/ext"'
    )
  );
  assert.deepStrictEqual(plain([r.waypoints[0].color, r.routes[0].color, r.tracks[0].color]), [null, 'red', 'Red']);
});

test('documents that declare entities are refused before parsing', () => {
  // Seven levels of ten: a name of ten million characters if expanded.
  let dtd = '<!ENTITY a0 "xxxxxxxxxx">';
  for (let i = 1; i < 7; i++) dtd += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
  const bomb = `<?xml version="1.0"?><!DOCTYPE gpx [${dtd}]><gpx version="1.1" ${NS}><wpt lat="1" lon="2"><name>&a6;</name></wpt></gpx>`;
  const cases = [
    [bomb, true],
    [
      '\uFEFF<?xml version="1.0"?>\n<!-- note -->\n<!DOCTYPE gpx [\n<!ENTITY x "y">\n]>' +
        wrap('').replace(/^<\?xml[^>]*>/, ''),
      true,
    ],
    [
      `<?xml version="1.0"?><!DOCTYPE gpx SYSTEM "gpx.dtd">${wrap('<wpt lat="1" lon="2"><name>&lt;!ENTITY&gt;</name></wpt>').replace(/^<\?xml[^>]*>/, '')}`,
      false,
    ],
    [wrap('<wpt lat="1" lon="2"><name>x</name><desc><![CDATA[<!ENTITY a "b">]]></desc></wpt>'), false],
    ['<!-- <!DOCTYPE x [<!ENTITY a "b">]> -->' + wrap(''), false],
  ];
  for (const [text, refused] of cases) {
    assert.strictEqual(G.declaresEntities(text.replace(/^\uFEFF/, '')), refused, text.slice(0, 80));
    const res = G.parseGpx(text);
    if (refused) {
      assert.deepStrictEqual(
        [res.ok, res.waypoints.length, res.refused],
        [false, 0, 'файл объявляет XML-сущности (<!ENTITY>), такие файлы не читаются']
      );
    } else {
      assert.strictEqual(res.refused, null);
    }
  }
  const big = G.parseGpx(' '.repeat(G.MAX_BYTES + 1));
  assert.match(big.refused, /^файл больше 128 МБ \(128\.0 МБ\) — для GPX это слишком много$/);
});
