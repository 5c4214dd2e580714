// The fast GPX reader against the strict XML parser: every document it takes
// reads exactly as through the parser, and what it cannot tell well-formed
// goes to the parser (so a malformed file is still refused).
import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, plain } = support;

const page = await importFiles([
  'ui/shell/helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/files/ozi-format.js',
  'ui/files/gpx-format.js',
  'ui/files/xml-tokens.js',
]);
const G = page.OvGpxFormat;
const { scanXml } = page;

const ALL = { waypoints: true, tracks: true, routes: true };
const viaParser = (t) => plain(G.parseGpx(t, Object.assign({ parser: true }, ALL)));
const viaReader = (t) => plain(G.parseGpx(t, ALL));

const NS = 'xmlns="http://www.topografix.com/GPX/1/1"';
const wrap = (body, extra = '') =>
  `<?xml version="1.0" encoding="UTF-8"?>\r\n<gpx version="1.1" ${NS} ${extra}>${body}</gpx>`;

// Documents the fast reader must take (not hand to the parser) and read as the parser does.
const TAKEN = [
  [
    'plain points',
    wrap(
      '<wpt lat="55.5" lon="37.5"><name>a</name></wpt><trk><trkseg><trkpt lat="1" lon="2"><ele>3</ele></trkpt><trkpt lat="2" lon="3"/></trkseg></trk>'
    ),
  ],
  [
    'entities and char refs',
    wrap(
      '<wpt lat="1" lon="2"><name>A &amp; B &lt;c&gt; &#1046;&#x416; &quot;q&apos;</name><desc>x&amp;y</desc></wpt>'
    ),
  ],
  ['entity in an attribute', wrap('<wpt lat="1&#46;5" lon=\'2\'><name>n</name></wpt>')],
  [
    'CDATA, comments and processing instructions',
    wrap('<!-- c --><wpt lat="1" lon="2"><?pi x?><name><![CDATA[<b> & ]]></name><desc>a<!-- x -->b</desc></wpt>'),
  ],
  [
    'mixed content keeps inner white space',
    wrap('<wpt lat="1" lon="2"><name>n</name><desc><b>a</b> <i>b</i>\r\n c</desc></wpt>'),
  ],
  [
    'prefixed extensions',
    wrap(
      '<trk><name>t</name><extensions><ovd:color>#ff0000</ovd:color><ovd:width>5</ovd:width></extensions><trkseg>' +
        '<trkpt lat="1" lon="2"><time>2024-05-01T10:00:00Z</time><extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>' +
        '<trkpt lat="1.1" lon="2.1"><time>2024-05-01T10:01:00Z</time></trkpt></trkseg></trk>',
      'xmlns:ovd="https://orvanta.app/gpx/ext" xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1"'
    ),
  ],
  [
    'a prefix declared below the root',
    wrap('<wpt lat="1" lon="2" xmlns:q="urn:q"><name>n</name><extensions><q:radius>40</q:radius></extensions></wpt>'),
  ],
  [
    'attribute white space and line ends',
    wrap('<rte><name>r</name><rtept lat="\t1" lon="2 "><name>x\r\ny</name></rtept><rtept lat="3" lon="4"/></rte>'),
  ],
  [
    'white space around the root and in tags',
    '\uFEFF<?xml version=\'1.0\' standalone="yes"?>\n<!-- head -->\n<gpx ' +
      NS +
      ' >\n  <wpt lat = "1"  lon="2" ><name >n</name ></wpt >\n</gpx >\n<!-- tail -->\n',
  ],
  ['no declaration', `<gpx ${NS}><wpt lat="1" lon="2"/></gpx>`],
];

// Texts the fast reader hands on; the result is the parser's either way.
const HANDED_ON = [
  ['document type', `<?xml version="1.0"?><!DOCTYPE gpx><gpx ${NS}><wpt lat="1" lon="2"/></gpx>`],
  ['unknown entity', wrap('<wpt lat="1" lon="2"><name>&nbsp;</name></wpt>')],
  ['undeclared prefix', wrap('<wpt lat="1" lon="2"><x:name>n</x:name></wpt>')],
  ['mismatched end tag', wrap('<wpt lat="1" lon="2"><name>n</nam></wpt>')],
  ['unclosed element', wrap('<wpt lat="1" lon="2"><name>n</name>')],
  ['two roots', `<gpx ${NS}/><gpx ${NS}/>`],
  ['text outside the root', `<gpx ${NS}/>x`],
  ['duplicate attribute', wrap('<wpt lat="1" lat="1" lon="2"/>')],
  ['attributes without space', wrap('<wpt lat="1"lon="2"/>')],
  ['unquoted attribute', wrap('<wpt lat=1 lon="2"/>')],
  ['"<" in an attribute', wrap('<wpt lat="<1" lon="2"/>')],
  ['bare "&"', wrap('<wpt lat="1" lon="2"><name>a & b</name></wpt>')],
  ['"]]>" in text', wrap('<wpt lat="1" lon="2"><name>a ]]> b</name></wpt>')],
  [
    'bare "&" between the fields of a track point',
    wrap('<trk><trkseg><trkpt lat="1" lon="2"> & <ele>1</ele></trkpt><trkpt lat="1.1" lon="2.1"/></trkseg></trk>'),
  ],
  [
    '"]]>" in a track point field',
    wrap('<trk><trkseg><trkpt lat="1" lon="2"><name>a]]>b</name></trkpt><trkpt lat="1.1" lon="2.1"/></trkseg></trk>'),
  ],
  [
    '"<" in a track point attribute',
    wrap('<trk><trkseg><trkpt lat="1<" lon="2"></trkpt><trkpt lat="1.1" lon="2.1"/></trkseg></trk>'),
  ],
  ['"--" in a comment', wrap('<!-- a -- b --><wpt lat="1" lon="2"/>')],
  ['declaration not at the start', ` <?xml version="1.0"?><gpx ${NS}/>`],
  ['control character', wrap('<wpt lat="1" lon="2"><name>a\u0001</name></wpt>')],
  ['char ref to NUL', wrap('<wpt lat="1" lon="2"><name>&#0;</name></wpt>')],
  ['non-ASCII element name', wrap('<wpt lat="1" lon="2"><имя>n</имя></wpt>')],
  [
    'non-ASCII element name after a track read point by point',
    wrap(
      '<trk><name>a</name><trkseg><trkpt lat="1" lon="2"/><trkpt lat="1.1" lon="2.1"/></trkseg></trk><имя/><trk><name>b</name><trkseg><trkpt lat="1" lon="2"/><trkpt lat="1.1" lon="2.1"/></trkseg></trk>'
    ),
  ],
  ['empty', ''],
  ['not XML', 'not xml'],
  ['a parser error element', wrap('<parsererror/>')],
  [
    'a parser error element in a track point',
    wrap(
      '<trk><trkseg><trkpt lat="1" lon="2"><parsererror>x</parsererror></trkpt><trkpt lat="1.1" lon="2.1"/></trkseg></trk>'
    ),
  ],
];

test('the fast reader takes well-formed GPX and reads it exactly as the parser', () => {
  for (const [what, text] of TAKEN) {
    assert.ok(scanXml(text), `taken: ${what}`);
    const fast = viaReader(text);
    assert.strictEqual(fast.ok, true, what);
    assert.deepStrictEqual(fast, viaParser(text), what);
  }
  const r = viaReader(TAKEN[1][1]);
  assert.strictEqual(r.waypoints[0].name, 'A & B <c> ЖЖ "q\'');
  const mixed = viaReader(TAKEN[4][1]);
  assert.strictEqual(mixed.waypoints[0].desc, 'a b\n c');
  const ext = viaReader(TAKEN[5][1]).tracks[0];
  assert.deepStrictEqual([ext.color, ext.width, ext.pointsData[0].hr], ['#ff0000', 5, 120]);
});

test('what it cannot tell well-formed goes to the parser: malformed files are still refused', () => {
  for (const [what, text] of HANDED_ON) {
    assert.strictEqual(scanXml(text), null, `handed on: ${what}`);
    assert.deepStrictEqual(viaReader(text), viaParser(text), what);
  }
  // With the parser refusing everything, none of them is read: neither
  // the scanner nor the track points read on the way take any.
  const strict = globalThis.DOMParser;
  globalThis.DOMParser = class {
    parseFromString() {
      return new strict().parseFromString('<', 'application/xml');
    }
  };
  try {
    for (const [what, text] of HANDED_ON)
      assert.strictEqual(G.parseGpx(text, ALL).ok, false, `read without the parser: ${what}`);
  } finally {
    globalThis.DOMParser = strict;
  }
  for (const what of ['mismatched end tag', 'unclosed element', 'two roots', 'duplicate attribute', 'empty']) {
    const text = HANDED_ON.find((c) => c[0] === what)[1];
    assert.strictEqual(viaReader(text).ok, false, what);
  }
});

// Track layouts the reader reads point by point as the text is scanned;
// each must read as the whole document does through the parser.
const P = (lat, lon, body = '') => `<trkpt lat="${lat}" lon="${lon}">${body}</trkpt>`;
const TRACK_LAYOUTS = [
  [
    'points outside segments are left out when there are segments',
    wrap(
      `<trk><name>t</name>${P(9, 9)}<trkseg>${P(1, 2)}${P('x', 2)}${P(1.1, 2.1)}</trkseg>${P(8, 8)}<trkseg>${P(1.2, 2.2)}<trkpt lat="1.3" lon="2.3"/></trkseg></trk>`
    ),
  ],
  [
    'a track without segments takes its points at any depth',
    wrap(`<trk><name>t</name>${P(1, 2)}<b>${P(1.1, 2.1)}${P(99, 999)}</b>${P(1.2, 2.2, '<ele>5</ele>')}</trk>`),
  ],
  [
    'a point inside a point is no point of its own',
    wrap(`<trk><trkseg>${P(1, 2, P(5, 5) + '<ele>3</ele>')}${P(1.1, 2.1)}</trkseg></trk>`),
  ],
  [
    'a segment inside a segment is one segment',
    wrap(
      `<trk><trkseg>${P(1, 2)}<trkseg>${P(1.1, 2.1)}</trkseg>${P(1.2, 2.2)}</trkseg><trkseg>${P(1.3, 2.3)}</trkseg></trk>`
    ),
  ],
  [
    'a track without extensions of its own takes those of its points',
    wrap(
      `<trk><trkseg>${P(1, 2)}${P(1.1, 2.1, '<extensions><ovd:color>#00ff00</ovd:color><ovd:width>6</ovd:width></extensions>')}</trkseg></trk>`,
      'xmlns:ovd="https://orvanta.app/gpx/ext"'
    ),
  ],
  [
    "the track's own extensions win over earlier ones of its points",
    wrap(
      `<trk><trkseg>${P(1, 2, '<extensions><color>#00ff00</color></extensions>')}${P(1.1, 2.1)}</trkseg><extensions><color>#0000ff</color></extensions></trk>`
    ),
  ],
  [
    'a segment inside a point',
    wrap(
      `<trk>${P(1, 2, `<trkseg>${P(3, 3)}</trkseg>`)}${P(1.1, 2.1)}<trkseg>${P(1.2, 2.2)}${P(1.3, 2.3)}</trkseg></trk>`
    ),
  ],
  [
    'a waypoint inside a point',
    wrap(`<trk><trkseg>${P(1, 2, '<wpt lat="4" lon="5"><name>w</name></wpt>')}${P(1.1, 2.1)}</trkseg></trk>`),
  ],
  [
    'a track inside a waypoint, its point names searched by the waypoint',
    wrap(`<wpt lat="4" lon="5"><trk><trkseg>${P(1, 2, '<name>p</name>')}${P(1.1, 2.1)}</trkseg></trk></wpt>`),
  ],
  [
    'tracks of one point are left out, their bad points still counted',
    wrap(
      `<trk><trkseg>${P(1, 2)}${P(100, 2)}</trkseg></trk><trk><name>b</name><trkseg>${P(1, 2)}${P(1.1, 2.1)}</trkseg></trk>`
    ),
  ],
  [
    'fields of any letter case, repeated, empty, untrimmed or unreadable',
    wrap(
      `<trk><trkseg>${P(1, 2, '<ELE> 5 </ELE><ele>6</ele><Time>2024-05-01T10:00:00Z</Time><sat>7.9</sat><name></name><hdop>x</hdop><cmt>c</cmt>')}${P(1.1, 2.1, '<desc>a\tb\nc</desc><constructor>1</constructor>')}</trkseg></trk>`
    ),
  ],
  [
    'indented points, attributes in either order and quote',
    wrap(
      `<trk><trkseg>\r\n  <trkpt lon='2' lat="1">\r\n    <ele>3</ele>\r\n  </trkpt>\n  <trkpt lat='1.1'\tlon='2.1'><time>2024-05-01T10:00:01Z</time></trkpt>\n</trkseg></trk>`
    ),
  ],
  [
    'points with a comment, a reference, a line end in a field, another attribute, a prefix or white space in a tag',
    wrap(
      `<trk><trkseg>${P(1, 2, '<!-- c --><ele>1</ele>')}${P(1.1, 2.1, '<name>a &amp; b</name>')}${P(1.2, 2.2, '<desc>a\r\nb</desc>')}` +
        `<trkpt lat="1.3" lon="2.3" x:q="1"><ele>2</ele></trkpt>${P(1.4, 2.4, '<x:ele>4</x:ele><ele>5</ele>')}<trkpt lat="1.5" lon="2.5" ><ele >6</ele ></trkpt >` +
        `<trkpt lat="1.6" lon="2.6"><ele>7</ele><b><ele>8</ele></b></trkpt><trkpt lat="1&#46;7" lon="2.7"/></trkseg></trk>`,
      'xmlns:x="urn:x"'
    ),
  ],
];

test('tracks read point by point read as the whole document does', () => {
  for (const [what, text] of TRACK_LAYOUTS) {
    assert.ok(scanXml(text), `taken: ${what}`);
    assert.deepStrictEqual(viaReader(text), viaParser(text), what);
  }
  const first = viaReader(TRACK_LAYOUTS[0][1]);
  assert.deepStrictEqual(
    first.tracks[0].points.map((p) => p.lat),
    [1, 1.1, 1.2, 1.3]
  );
  assert.deepStrictEqual(
    first.tracks[0].pointsData.map((d) => d.seg || 0),
    [0, 0, 1, 0]
  );
  assert.strictEqual(first.skipped.trackPoints, 1);
  assert.strictEqual(viaReader(TRACK_LAYOUTS[4][1]).tracks[0].color, '#00ff00');
  assert.strictEqual(viaReader(TRACK_LAYOUTS[5][1]).tracks[0].color, '#0000ff');
  const fields = viaReader(TRACK_LAYOUTS.find((c) => c[0].startsWith('fields of any'))[1]).tracks[0].pointsData;
  assert.deepStrictEqual(
    [fields[0].ele, fields[0].time, fields[0].sat, fields[0].hdop, fields[1].desc, fields[1].constructor],
    [5, '2024-05-01T10:00:00Z', 7, undefined, 'a\tb\nc', Object.prototype.constructor]
  );
  const odd = viaReader(TRACK_LAYOUTS[TRACK_LAYOUTS.length - 1][1]);
  assert.deepStrictEqual(
    odd.tracks[0].pointsData.map((d) => d.ele),
    [1, undefined, undefined, 2, 4, 6, 7, undefined]
  );
});

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// Decimals of every length and form: the plain ones the fast track points
// read on the spot (up to 15 digits), and the others they read the general
// way, as the parser's road reads all of them.
function decimalText(r, whole) {
  const digits = (n) => Array.from({ length: n }, () => Math.floor(r() * 10)).join('');
  const int = String(Math.floor(r() * whole));
  const plainForms = [
    int,
    `${int}.`,
    `${int}.${digits(1 + Math.floor(r() * 14))}`,
    `-${int}.${digits(1 + Math.floor(r() * 9))}`,
    `00${int}.5`,
    '-0',
    '-0.000000',
    `${int}.${digits(13)}`,
    `${int}.${digits(16)}`,
  ];
  const others = [`+${int}`, `${int},5`, '.5', `${int}e1`, ` ${int}`, `${int}.${digits(20)}`, `${int}.5.5`, '-', ''];
  return r() < 0.85 ? plainForms[Math.floor(r() * plainForms.length)] : others[Math.floor(r() * others.length)];
}

test('track points read on the spot give the numbers, times and courses of the general rules', () => {
  const r = rng(7);
  const src = [];
  for (let i = 0; i < 3000; i++) {
    const la = decimalText(r, 90);
    const lo = decimalText(r, 180);
    const ele = decimalText(r, 9000);
    const time = ['2024-05-01T10:00:00Z', ' 2024-05-01T10:00:01Z\t', '', ' ', '\u00a02024\u00a0'][Math.floor(r() * 5)];
    src.push({
      la,
      lo,
      ele,
      time,
      text: `<trkpt lat="${la}" lon="${lo}"><ele>${ele}</ele><time>${time}</time></trkpt>`,
    });
  }
  const text = wrap(`<trk><trkseg>${src.map((p) => p.text).join('')}</trkseg></trk>`);
  const got = G.parseGpx(text, ALL);
  assert.deepStrictEqual(plain(got), viaParser(text));
  // Each value to its last bit and its sign (-0), which plain copies lose.
  const kept = src.filter((p) => page.parseTrackLatLng(p.la, p.lo));
  const t = got.tracks[0];
  assert.strictEqual(t.points.length, kept.length);
  assert.ok(kept.length > 2300, `kept ${kept.length}`);
  kept.forEach((p, i) => {
    const want = page.parseTrackLatLng(p.la, p.lo);
    assert.ok(
      Object.is(t.points[i].lat, want.lat) && Object.is(t.points[i].lng, want.lng),
      `${p.la} ${p.lo}: ${t.points[i].lat} ${t.points[i].lng}`
    );
    const ele = G.decimal(p.ele);
    assert.ok(Object.is(t.pointsData[i].ele, ele === null ? undefined : ele), `ele ${p.ele}: ${t.pointsData[i].ele}`);
    assert.strictEqual(t.pointsData[i].time, p.time.trim() || undefined);
    if (i > 0)
      assert.ok(Object.is(t.pointsData[i].course, page.calcBearing(t.points[i - 1], t.points[i])), `course ${i}`);
  });
});

const PIECES = [
  '<',
  '>',
  '/',
  '"',
  "'",
  '=',
  '&',
  '&amp;',
  '&#65;',
  '&#0;',
  '\r\n',
  ' ',
  ':',
  'x:',
  '<![CDATA[',
  ']]>',
  '<!--',
  '-->',
  '<?p?>',
  '<b>',
  '</b>',
  '<trkpt lat="1" lon="2">',
  '</trkpt>',
  '</trkseg>',
  '<extensions>',
  '</extensions>',
  'xmlns:x="u"',
  '\u0001',
];

test('mutated documents read the same through the fast reader and the parser', () => {
  const seed = G.buildMixedDocument(
    [{ lat: 55.7, lng: 37.6, name: 'К & П', desc: 'd', icon: '🏠', color: '#112233', radius: 45 }],
    [
      {
        name: 't',
        color: '#4adf7a',
        width: 5,
        pointSize: 2,
        points: [
          { lat: 55.1, lng: 37.1 },
          { lat: 55.2, lng: 37.2 },
          { lat: 55.3, lng: 37.3 },
        ],
        pointsData: [{ ele: 100, time: '2024-05-01T10:00:00Z', hr: 120 }, { seg: 1, time: '2024-05-01T10:01:00Z' }, {}],
      },
    ],
    [
      {
        name: 'r',
        color: '#df4a4a',
        width: 2,
        dashArray: '4 2',
        points: [
          { lat: 55.5, lng: 37.5 },
          { lat: 55.6, lng: 37.6 },
        ],
        labels: ['A', 'B'],
        pointRadii: [30, 0],
        pointWaypointIds: ['wp-a', null],
      },
    ]
  );
  const r = rng(20261215);
  let taken = 0;
  for (let round = 0; round < 600; round++) {
    let s = seed;
    for (let i = 0, n = 1 + Math.floor(r() * 2); i < n; i++) {
      const at = Math.floor(r() * (s.length + 1));
      const op = r();
      if (op < 0.5) s = s.slice(0, at) + PIECES[Math.floor(r() * PIECES.length)] + s.slice(at);
      else s = s.slice(0, at) + s.slice(at + 1 + Math.floor(r() * 6));
    }
    if (scanXml(s)) taken++;
    assert.deepStrictEqual(viaReader(s), viaParser(s), `round ${round}: ${JSON.stringify(s)}`);
  }
  // Most mutations break the document; enough of them must still go the fast way.
  assert.ok(taken > 60, `taken ${taken}`);
});

// Read in slices, a document reads as in one piece: stopped and taken up
// again at every few characters, between any two constructs.
test('read in slices, every document reads as read at once', async () => {
  const cases = [...TAKEN, ...HANDED_ON, ...TRACK_LAYOUTS];
  for (const chars of [1, 7, 64]) {
    for (const [what, text] of cases) {
      let pauses = 0;
      const pause = () => {
        pauses++;
        return pauses % 2 ? Promise.resolve() : undefined;
      };
      const sliced = plain(await G.parseGpxInSlices(text, ALL, pause, chars));
      assert.deepStrictEqual(sliced, viaReader(text), `${what}, slices of ${chars}`);
      if (chars === 1 && scanXml(text)) assert.ok(pauses > 1, `${what}: paused ${pauses} times`);
    }
  }
  // The kinds asked for, as parseGpx reads them.
  const text = TAKEN[0][1];
  for (const kinds of [{ tracks: true }, { waypoints: true }, { routes: true }]) {
    assert.deepStrictEqual(
      plain(await G.parseGpxInSlices(text, kinds, () => {}, 5)),
      plain(G.parseGpx(text, kinds)),
      JSON.stringify(kinds)
    );
  }
  const refused = await G.parseGpxInSlices('<?xml version="1.0"?><!DOCTYPE g [<!ENTITY a "b">]><g/>', ALL, () => {}, 5);
  assert.strictEqual(refused.ok, false);
  assert.ok(refused.refused);
});
