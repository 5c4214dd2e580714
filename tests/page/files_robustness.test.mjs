// The readers of outside text never throw and never yield a coordinate out
// of range, whatever the bytes: seeded mutations of valid files and noise.
import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles } = support;

const page = await importFiles([
  'ui/shell/helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/files/ozi-format.js',
  'ui/files/gpx-format.js',
]);
const G = page.OvGpxFormat;
const O = page.OvOziFormat;

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const PIECES = [
  '<',
  '>',
  '/',
  '"',
  "'",
  '=',
  '&',
  '&amp;',
  ',',
  '\r\n',
  '\n',
  ' ',
  '-777',
  '0',
  '1e999',
  'NaN',
  '-',
  '.',
  ':',
  '<trkpt lat="1" lon="2">',
  '</trkseg>',
  '<extensions>',
  '<ovd:radius>',
  'R,',
  'W,',
  '0,2,255,x,1,0,2,8421376',
  '\uFEFF',
  '\u0000',
  'Ж',
  '<!DOCTYPE gpx [<!ENTITY a "&b;&b;&b;"><!ENTITY b "bbbbbbbbbb">]>',
  '&a;',
  '""',
  '‚',
  '\u2028',
];

function mutate(text, r, n) {
  let s = text;
  for (let i = 0; i < n; i++) {
    const at = Math.floor(r() * (s.length + 1));
    const op = r();
    if (op < 0.4) s = s.slice(0, at) + PIECES[Math.floor(r() * PIECES.length)] + s.slice(at);
    else if (op < 0.7) s = s.slice(0, at) + s.slice(at + 1 + Math.floor(r() * 8));
    else s = s.slice(0, at) + String.fromCharCode(Math.floor(r() * 0x500)) + s.slice(at);
  }
  return s;
}

const inRange = (p) =>
  Number.isFinite(p.lat) && Number.isFinite(p.lng) && Math.abs(p.lat) <= 90 && Math.abs(p.lng) <= 180;

test('mutated and random inputs: no exception, only coordinates in range, nothing past the caps', () => {
  const track = {
    name: 't',
    color: '#ff0000',
    points: [
      { lat: 55.1, lng: 37.1 },
      { lat: 55.2, lng: 37.2 },
      { lat: 55.3, lng: 37.3 },
    ],
    pointsData: [{ ele: 1, time: '2024-01-01T00:00:00Z' }, { seg: 1 }, {}],
  };
  const route = {
    name: 'r',
    points: [
      { lat: 1, lng: 2 },
      { lat: 3, lng: 4 },
    ],
    labels: ['a', 'b'],
    pointRadii: [5, 0],
    pointWaypointIds: ['x', null],
  };
  const wpt = { lat: 55, lng: 37, name: 'w, "q"', desc: 'a\nb', color: '#00ff00', radius: 10, num: 1 };
  const seeds = {
    gpx: G.buildMixedDocument([wpt], [track], [route]),
    wpt: O.buildWpt([wpt, wpt]),
    plt: O.buildPlt([track, track]),
    rte: O.buildRte([route, route]),
  };
  const r = rng(20240501);
  for (let round = 0; round < 400; round++) {
    for (const [kind, text] of Object.entries(seeds)) {
      const input =
        round % 10 === 9
          ? Array.from({ length: Math.floor(r() * 300) }, () => PIECES[Math.floor(r() * PIECES.length)]).join('')
          : mutate(text, r, 1 + Math.floor(r() * 12));
      let out;
      try {
        if (kind === 'gpx') {
          const g = G.parseGpx(input);
          out = [...g.waypoints, ...g.routes.flatMap((x) => x.points), ...g.tracks.flatMap((x) => x.points)];
          for (const t of g.tracks) assert.strictEqual(t.points.length, t.pointsData.length);
        } else if (kind === 'wpt') out = O.parseWpt(input).waypoints;
        else if (kind === 'plt') out = O.parsePlt(input, 'f').tracks.flatMap((x) => x.points);
        else out = O.parseRte(input).routes.flatMap((x) => x.points);
      } catch (e) {
        assert.fail(`${kind} reader threw on round ${round}: ${e && e.stack}\n${JSON.stringify(input)}`);
      }
      for (const p of out) assert.ok(inRange(p), `${kind} round ${round}: ${JSON.stringify(p)}`);
      // No text grows past its input: entities are never expanded.
      for (const p of out)
        assert.ok(!p.name || p.name.length <= input.length, `${kind} round ${round}: name of ${String(p.name).length}`);
    }
  }
  // Inputs at the caps: a line over the line cap is named, never split; a
  // text over a format's size cap is refused unread.
  const long = 'x,'.repeat(O.MAX_LINE_CHARS);
  for (const [kind, parse, seed] of [
    ['wpt', O.parseWpt, seeds.wpt],
    ['plt', (t) => O.parsePlt(t, 'f'), seeds.plt],
    ['rte', O.parseRte, seeds.rte],
  ]) {
    const lines = seed.split('\r\n');
    const at = 5;
    const res = parse([...lines.slice(0, at), long, ...lines.slice(at)].join('\r\n'));
    assert.ok(res.badLines.includes(at + 1), `${kind}: ${JSON.stringify(res.badLines)}`);
    assert.strictEqual(res.refused, null, kind);
    const over = parse(seed + '\r\n' + ' '.repeat(O.MAX_BYTES[kind] - seed.length));
    assert.ok(over.refused && over.badLines.length === 0, kind);
  }
  assert.ok(G.parseGpx(seeds.gpx + ' '.repeat(G.MAX_BYTES)).refused);
  for (const bytes of [new Uint8Array([0xff, 0xfe, 0x00]), new Uint8Array([0xc3]), new Uint8Array(0)]) {
    assert.strictEqual(typeof G.decodeXmlBytes(bytes), 'string');
    assert.strictEqual(typeof O.decodeOziBytes(bytes), 'string');
  }
});
