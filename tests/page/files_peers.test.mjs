// gpsbabel as the other program: files it writes from our objects read into
// the same objects, and files we write read by it without loss.
process.env.TZ = 'UTC';
import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import support from './lib/files_support.js';

const { importFiles, plain, tmpDir, gpsbabel, xmldom } = support;

const page = await importFiles([
  'ui/shell/helpers.js',
  'ui/objects/waypoints-model.js',
  'ui/files/ozi-format.js',
  'ui/files/gpx-format.js',
]);
const G = page.OvGpxFormat;
const O = page.OvOziFormat;

const WAYPOINTS = [
  {
    lat: 55.751244,
    lng: 37.618423,
    name: 'Кремль',
    desc: 'Красная площадь',
    icon: '🚩',
    color: '#df7a4a',
    radius: 0,
    num: 1,
  },
  {
    lat: 59.939095,
    lng: 30.315868,
    name: 'Дворцовая',
    desc: 'Санкт-Петербург',
    icon: '⬤',
    color: '#4a8adf',
    radius: 0,
    num: 2,
  },
];
const TRACK = {
  name: 'Трек Альфа',
  color: '#4adf7a',
  width: 3,
  pointSize: 3,
  points: [
    [55.1, 37.1],
    [55.2, 37.2],
    [55.3, 37.3],
    [55.4, 37.4],
    [55.5, 37.5],
  ].map(([a, b]) => ({ lat: a, lng: b })),
  pointsData: [
    { ele: 100, time: '2024-05-01T10:00:00Z' },
    { ele: 110.5, time: '2024-05-01T10:01:00Z' },
    { ele: 120, time: '2024-05-01T10:05:00Z', seg: 1 },
    { ele: 130, time: '2024-05-01T10:06:30Z' },
    { ele: 140, time: '2024-05-01T10:07:00Z' },
  ],
};
const ROUTE = {
  name: 'Маршрут Бета',
  color: '#df4a4a',
  width: 3,
  dashArray: '8 4',
  points: [
    { lat: 56.1, lng: 38.1 },
    { lat: 56.2, lng: 38.2 },
    { lat: 56.3, lng: 38.3 },
  ],
  labels: ['Старт', 'КП2', 'Финиш'],
};

const near = (a, b, eps) => Math.abs(a - b) <= eps;

function assertWaypoints(got, { desc = true } = {}) {
  assert.strictEqual(got.length, WAYPOINTS.length);
  got.forEach((w, i) => {
    const want = WAYPOINTS[i];
    assert.strictEqual(w.name, want.name);
    assert.ok(near(w.lat, want.lat, 1e-6) && near(w.lng, want.lng, 1e-6), JSON.stringify(w));
    if (desc) assert.strictEqual(w.desc, want.desc);
  });
}

function assertTrack(t, { eleEps = 1e-6, pieces = true } = {}) {
  assert.strictEqual(t.name, TRACK.name);
  assert.strictEqual(t.points.length, TRACK.points.length);
  t.points.forEach((p, i) => {
    assert.ok(near(p.lat, TRACK.points[i].lat, 1e-6) && near(p.lng, TRACK.points[i].lng, 1e-6));
    const d = t.pointsData[i];
    assert.ok(near(d.ele, TRACK.pointsData[i].ele, eleEps), `ele ${d.ele}`);
    assert.ok(near(Date.parse(d.time), Date.parse(TRACK.pointsData[i].time), 1000), `time ${d.time}`);
  });
  if (pieces) assert.deepStrictEqual(plain(t.pointsData.map((d) => d.seg || 0)), [0, 0, 1, 0, 0]);
}

function assertRoute(r) {
  assert.strictEqual(r.name, ROUTE.name);
  assert.deepStrictEqual(plain(r.labels), ROUTE.labels);
  r.points.forEach((p, i) =>
    assert.ok(near(p.lat, ROUTE.points[i].lat, 1e-6) && near(p.lng, ROUTE.points[i].lng, 1e-6))
  );
}

test('files gpsbabel writes from our objects read into the same objects', () => {
  const dir = tmpDir();
  const src = path.join(dir, 'src.gpx');
  fs.writeFileSync(src, G.buildMixedDocument(WAYPOINTS, [TRACK], [ROUTE]));

  for (const ver of ['1.0', '1.1']) {
    const out = path.join(dir, `out-${ver}.gpx`);
    gpsbabel(['-w', '-r', '-t', '-i', 'gpx', '-f', src, '-o', `gpx,gpxver=${ver}`, '-F', out]);
    const text = G.decodeXmlBytes(new Uint8Array(fs.readFileSync(out)));
    assert.match(text, new RegExp(`version="${ver}"`));
    const r = G.parseGpx(text);
    assertWaypoints(r.waypoints);
    assert.strictEqual(r.waypoints[0].icon, '🚩');
    assert.strictEqual(r.tracks.length, 1);
    assertTrack(r.tracks[0]);
    assert.strictEqual(r.routes.length, 1);
    assertRoute(r.routes[0]);
  }

  // OziExplorer files in the code page Russian installations use.
  const base = path.join(dir, 'ozi.wpt');
  gpsbabel(['-w', '-r', '-t', '-i', 'gpx', '-f', src, '-o', 'ozi,codec=windows-1251', '-F', base]);
  const read = (ext) => O.decodeOziBytes(new Uint8Array(fs.readFileSync(base.replace(/\.wpt$/, ext))));
  assert.ok(!Buffer.from(read('.wpt')).equals(fs.readFileSync(base)), 'gpsbabel wrote windows-1251, not UTF-8');
  assertWaypoints(O.parseWpt(read('.wpt')).waypoints);
  const plt = O.parsePlt(read('.plt'), 'ozi').tracks;
  assert.strictEqual(plt.length, 1);
  // gpsbabel writes no break flag inside a track and altitude in tenths of feet.
  assertTrack(plt[0], { eleEps: 0.05, pieces: false });
  const rte = O.parseRte(read('.rte')).routes;
  assert.strictEqual(rte.length, 1);
  assertRoute(rte[0]);
});

// gpsbabel's own GPX, read without our reader.
function readBabelGpx(file) {
  const doc = new xmldom.DOMParser().parseFromString(fs.readFileSync(file, 'utf8'), 'application/xml');
  const text = (el, name) => {
    const c = Array.from(el.childNodes).find((n) => n.localName === name);
    return c ? c.textContent : undefined;
  };
  const pt = (el) => ({
    lat: Number(el.getAttribute('lat')),
    lng: Number(el.getAttribute('lon')),
    name: text(el, 'name'),
    ele: text(el, 'ele'),
    time: text(el, 'time'),
  });
  const all = (el, name) => Array.from(el.getElementsByTagName(name));
  return {
    waypoints: all(doc, 'wpt').map(pt),
    tracks: all(doc, 'trk').map((t) => ({
      name: text(t, 'name'),
      points: all(t, 'trkpt').map(pt),
      segs: all(t, 'trkseg').length,
    })),
    routes: all(doc, 'rte').map((r) => ({ name: text(r, 'name'), points: all(r, 'rtept').map(pt) })),
  };
}

function assertBabelTrack(t, eleEps) {
  assert.strictEqual(t.name, TRACK.name);
  assert.strictEqual(t.points.length, TRACK.points.length);
  t.points.forEach((p, i) => {
    assert.ok(near(p.lat, TRACK.points[i].lat, 1e-6) && near(p.lng, TRACK.points[i].lng, 1e-6));
    assert.ok(near(Number(p.ele), TRACK.pointsData[i].ele, eleEps), `ele ${p.ele}`);
    assert.ok(near(Date.parse(p.time), Date.parse(TRACK.pointsData[i].time), 1000), `time ${p.time}`);
  });
}

test('files we write are read by gpsbabel without loss', () => {
  const dir = tmpDir();
  const toGpx = (file, fmt) => {
    const out = file + '.babel.gpx';
    gpsbabel(['-w', '-r', '-t', '-i', fmt, '-f', file, '-o', 'gpx', '-F', out]);
    return readBabelGpx(out);
  };
  const write = (name, text) => {
    const f = path.join(dir, name);
    fs.writeFileSync(f, text);
    return f;
  };

  for (const [name, text] of [
    ['mix.gpx', G.buildMixedDocument(WAYPOINTS, [TRACK], [ROUTE])],
    ['wpts.gpx', G.buildWaypointsDocument(WAYPOINTS)],
  ]) {
    const b = toGpx(write(name, text), 'gpx');
    assert.deepStrictEqual(
      b.waypoints.map((w) => w.name),
      WAYPOINTS.map((w) => w.name)
    );
    b.waypoints.forEach((w, i) =>
      assert.ok(near(w.lat, WAYPOINTS[i].lat, 1e-6) && near(w.lng, WAYPOINTS[i].lng, 1e-6))
    );
    if (name === 'mix.gpx') {
      assertBabelTrack(b.tracks[0], 1e-6);
      assert.strictEqual(b.tracks[0].segs, 2);
      assert.strictEqual(b.routes[0].name, ROUTE.name);
      assert.deepStrictEqual(
        b.routes[0].points.map((p) => p.name),
        ROUTE.labels
      );
    }
  }
  const tracksOnly = toGpx(write('tracks.gpx', G.buildTracksDocument([TRACK])), 'gpx');
  assertBabelTrack(tracksOnly.tracks[0], 1e-6);
  const routesOnly = toGpx(write('routes.gpx', G.buildRoutesDocument([ROUTE])), 'gpx');
  assert.deepStrictEqual(
    routesOnly.routes[0].points.map((p) => p.name),
    ROUTE.labels
  );

  const wpt = toGpx(write('points.wpt', O.buildWpt(WAYPOINTS)), 'ozi,codec=UTF-8');
  assert.deepStrictEqual(
    wpt.waypoints.map((w) => w.name),
    WAYPOINTS.map((w) => w.name)
  );
  wpt.waypoints.forEach((w, i) =>
    assert.ok(near(w.lat, WAYPOINTS[i].lat, 1e-6) && near(w.lng, WAYPOINTS[i].lng, 1e-6))
  );

  const plt = toGpx(write('tracks.plt', O.buildPlt([TRACK])), 'ozi,codec=UTF-8');
  assert.strictEqual(plt.tracks.length, 1);
  assertBabelTrack(plt.tracks[0], 1e-3);

  const rte = toGpx(write('routes.rte', O.buildRte([ROUTE])), 'ozi,codec=UTF-8');
  assert.strictEqual(rte.routes[0].name, ROUTE.name);
  assert.deepStrictEqual(
    rte.routes[0].points.map((p) => p.name),
    ROUTE.labels
  );
  rte.routes[0].points.forEach((p, i) => assert.ok(near(p.lat, ROUTE.points[i].lat, 1e-6)));
});

// OziExplorer exchange with gpsbabel, one row a case, both ways, under its
// default options and with the code page of Russian installations. Us →
// gpsbabel: it reads from our file what we wrote (a comma, which its reader
// cannot take inside a field, stands as "‚"), and we read our file back
// whole. gpsbabel → us: we read from its file what it reads from it itself
// (its own writer drops a waypoint name's commas, writes a route's raw, and
// Cyrillic as "?" under its default code page), every record and position.
const MILE = 1609.344;
const PEER_ROWS = [
  // case, kind, objects
  ['имя с кавычкой на конце', 'wpt', { waypoints: [{ name: 'Камень 5"' }] }],
  ['имя с запятой', 'wpt', { waypoints: [{ name: 'Точка, с запятой' }] }],
  ['имя в ёлочках с двумя кавычками', 'wpt', { waypoints: [{ name: '«Ёлки» "два" кавычки' }] }],
  ['имя, начатое кавычкой', 'wpt', { waypoints: [{ name: '"Кордон" у реки' }] }],
  ['латиница с кавычками и запятой', 'wpt', { waypoints: [{ name: 'Camp "B", north' }] }],
  ['описание с запятой и кавычками', 'wpt', { waypoints: [{ name: 'Брод', desc: 'Брод, глубина "по колено"' }] }],
  ['радиус 30 м', 'wpt', { waypoints: [{ name: 'Р30', radius: 30 }] }],
  ['радиус в милю', 'wpt', { waypoints: [{ name: 'Р1', radius: MILE }] }],
  ['метка КП с кавычкой', 'rte', { routes: [{ name: 'Гонка', labels: ['КП "1', 'Финиш'] }] }],
  ['маршрут с запятой в имени', 'rte', { routes: [{ name: 'Маршрут, день 1', labels: ['А', 'Б'] }] }],
  ['трек с кавычками в имени', 'plt', { tracks: [{ name: 'Трек "А"', pieces: [3] }] }],
  [
    'два трека, у первого два куска',
    'plt',
    {
      tracks: [
        { name: 'Первый', pieces: [3, 2] },
        { name: 'Второй', pieces: [4] },
      ],
    },
  ],
];

// Objects of a row with positions to the 1e-6th degree.
function rowObjects(row, seed) {
  let k = seed * 7;
  const pos = () => {
    k++;
    return { lat: Number((55 + k * 0.0123457).toFixed(6)), lng: Number((37 + k * 0.0234561).toFixed(6)) };
  };
  const waypoints = (row.waypoints || []).map((w, i) => ({
    num: i + 1,
    desc: '',
    radius: 0,
    color: '#df7a4a',
    ...pos(),
    ...w,
  }));
  const routes = (row.routes || []).map((r) => ({ color: '#4a8adf', ...r, points: r.labels.map(pos) }));
  const tracks = (row.tracks || []).map((t) => {
    const points = [];
    const pointsData = [];
    t.pieces.forEach((n, p) => {
      for (let i = 0; i < n; i++) {
        points.push(pos());
        pointsData.push(p > 0 && i === 0 ? { seg: 1 } : {});
      }
    });
    return { name: t.name, color: '#4adf7a', points, pointsData };
  });
  return { waypoints, routes, tracks };
}

// What gpsbabel reads from a file of its own GPX, with proximities.
function babelView(file, fmt) {
  const out = file + '.view.gpx';
  gpsbabel(['-w', '-r', '-t', '-i', fmt, '-f', file, '-o', 'gpx,gpxver=1.1,garminextensions', '-F', out]);
  const b = readBabelGpx(out);
  const doc = new xmldom.DOMParser().parseFromString(fs.readFileSync(out, 'utf8'), 'application/xml');
  Array.from(doc.getElementsByTagName('wpt')).forEach((el, i) => {
    const desc = Array.from(el.childNodes).find((n) => n.localName === 'desc');
    const prox = el.getElementsByTagName('gpxx:Proximity')[0];
    b.waypoints[i].desc = desc ? desc.textContent : '';
    b.waypoints[i].radius = prox ? Number(prox.textContent) : 0;
  });
  return b;
}

// A GPX gpsbabel reads with every field of the row (proximity as its own
// extension).
function gpxForBabel(o) {
  const x = (s) => page.OvGpxFormat.xmlText(s);
  let s =
    '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1" ' +
    'xmlns:gpxx="http://www.garmin.com/xmlschemas/GpxExtensions/v3">\n';
  for (const w of o.waypoints) {
    s +=
      `<wpt lat="${w.lat.toFixed(6)}" lon="${w.lng.toFixed(6)}"><name>${x(w.name)}</name>` +
      (w.desc ? `<desc>${x(w.desc)}</desc>` : '') +
      (w.radius
        ? `<extensions><gpxx:WaypointExtension><gpxx:Proximity>${w.radius}</gpxx:Proximity></gpxx:WaypointExtension></extensions>`
        : '') +
      '</wpt>\n';
  }
  for (const r of o.routes) {
    s +=
      `<rte><name>${x(r.name)}</name>` +
      r.points
        .map(
          (p, i) => `<rtept lat="${p.lat.toFixed(6)}" lon="${p.lng.toFixed(6)}"><name>${x(r.labels[i])}</name></rtept>`
        )
        .join('') +
      '</rte>\n';
  }
  for (const t of o.tracks) {
    s +=
      `<trk><name>${x(t.name)}</name><trkseg>` +
      t.points
        .map(
          (p, i) =>
            (t.pointsData[i].seg ? '</trkseg><trkseg>' : '') +
            `<trkpt lat="${p.lat.toFixed(6)}" lon="${p.lng.toFixed(6)}"/>`
        )
        .join('') +
      '</trkseg></trk>\n';
  }
  return s + '</gpx>';
}

const BABEL_COMMA = (s) => String(s).replace(/,/g, '‚');
const samePlace = (a, b, what) =>
  assert.ok(near(a.lat, b.lat, 1e-6) && near(a.lng, b.lng, 1e-6), `${what}: ${JSON.stringify([a, b])}`);

test('OziExplorer files with gpsbabel, both ways, a row a case', () => {
  const dir = tmpDir();
  const ext = { wpt: '.wpt', rte: '.rte', plt: '.plt' };
  PEER_ROWS.forEach(([what, kind, objects], n) => {
    const o = rowObjects(objects, n);
    for (const codec of [null, 'windows-1251']) {
      const fmt = codec ? `ozi,codec=${codec}` : 'ozi';
      const label = `${what} (${codec || 'по умолчанию'})`;

      // Us → gpsbabel.
      const ours = path.join(dir, `ours-${n}-${codec ? 1 : 0}${ext[kind]}`);
      const text =
        kind === 'wpt' ? O.buildWpt(o.waypoints) : kind === 'rte' ? O.buildRte(o.routes) : O.buildPlt(o.tracks);
      fs.writeFileSync(ours, text);
      const seen = babelView(ours, fmt);
      const back = O.decodeOziBytes(new Uint8Array(fs.readFileSync(ours)));
      if (kind === 'wpt') {
        const self = O.parseWpt(back).waypoints;
        assert.strictEqual(seen.waypoints.length, o.waypoints.length, label);
        o.waypoints.forEach((w, i) => {
          // gpsbabel shows the name as the description of a waypoint without one.
          assert.deepStrictEqual(
            [seen.waypoints[i].name, seen.waypoints[i].desc],
            [BABEL_COMMA(w.name), BABEL_COMMA(w.desc || w.name)],
            label
          );
          assert.ok(near(seen.waypoints[i].radius, w.radius, 1e-3), `${label}: radius ${seen.waypoints[i].radius}`);
          samePlace(seen.waypoints[i], w, label);
          assert.deepStrictEqual(
            plain([self[i].name, self[i].desc, self[i].radius]),
            [w.name, w.desc, w.radius],
            label
          );
          samePlace(self[i], w, label);
        });
      } else if (kind === 'rte') {
        const self = O.parseRte(back).routes;
        o.routes.forEach((r, i) => {
          assert.deepStrictEqual(
            [seen.routes[i].name, seen.routes[i].points.map((p) => p.name)],
            [BABEL_COMMA(r.name), r.labels.map(BABEL_COMMA)],
            label
          );
          assert.deepStrictEqual(plain([self[i].name, self[i].labels]), [r.name, r.labels], label);
          r.points.forEach((p, j) => {
            samePlace(seen.routes[i].points[j], p, label);
            samePlace(self[i].points[j], p, label);
          });
        });
      } else {
        // One header holds every track written: the first one's name and
        // " + " the rest; a break flag starts each later track, where
        // gpsbabel starts a new track and we a new piece of the one.
        const self = O.parsePlt(back, 'f').tracks;
        const all = o.tracks.flatMap((t) => t.points);
        const name = o.tracks.length > 1 ? `${o.tracks[0].name} + ${o.tracks.length - 1}` : o.tracks[0].name;
        assert.deepStrictEqual([seen.tracks.length, seen.tracks[0].name], [o.tracks.length, BABEL_COMMA(name)], label);
        assert.deepStrictEqual([self.length, self[0].name], [1, name], label);
        const starts = o.tracks.map((t, i) => o.tracks.slice(0, i).reduce((m, x) => m + x.points.length, 0));
        assert.deepStrictEqual(
          plain(self[0].pointsData.map((d, j) => (d.seg ? j : -1)).filter((j) => j >= 0)),
          starts.slice(1),
          label
        );
        const babelAll = seen.tracks.flatMap((t) => t.points);
        assert.strictEqual(babelAll.length, all.length, label);
        all.forEach((p, j) => {
          samePlace(babelAll[j], p, label);
          samePlace(self[0].points[j], p, label);
        });
      }

      // gpsbabel → us.
      const src = path.join(dir, `babel-${n}-${codec ? 1 : 0}.gpx`);
      fs.writeFileSync(src, gpxForBabel(o));
      const theirs = path.join(dir, `babel-${n}-${codec ? 1 : 0}.wpt`);
      gpsbabel(['-w', '-r', '-t', '-i', 'gpx', '-f', src, '-o', fmt, '-F', theirs]);
      const made = fs
        .readdirSync(dir)
        .filter(
          (f) =>
            f.startsWith(`babel-${n}-${codec ? 1 : 0}`) &&
            /\.(wpt|rte|plt)$/.test(f) &&
            fs.statSync(path.join(dir, f)).size > 0
        );
      // x.plt, then x-1.plt, x-2.plt … in the order gpsbabel wrote them.
      const file = (e) =>
        made
          .filter((f) => f.endsWith(e))
          .sort((a, b) => a.length - b.length || a.localeCompare(b))
          .map((f) => path.join(dir, f));
      const read = (f) => O.decodeOziBytes(new Uint8Array(fs.readFileSync(f)));
      if (kind === 'wpt') {
        const [f] = file('.wpt');
        const view = babelView(f, fmt).waypoints;
        const got = O.parseWpt(read(f));
        assert.deepStrictEqual(plain(got.badLines), [], label);
        assert.strictEqual(got.waypoints.length, o.waypoints.length, label);
        got.waypoints.forEach((w, i) => {
          assert.deepStrictEqual([w.name, w.desc], [view[i].name, view[i].desc], label);
          assert.ok(near(w.radius || 0, view[i].radius, 1e-3), `${label}: radius ${w.radius} / ${view[i].radius}`);
          samePlace(w, o.waypoints[i], label);
          // gpsbabel writes proximities to the tenth of a mile.
          assert.ok(near(w.radius || 0, o.waypoints[i].radius, 0.05 * MILE), `${label}: radius ${w.radius}`);
          if (codec) assert.strictEqual(w.name, o.waypoints[i].name.replace(/,/g, ''), label);
        });
      } else if (kind === 'rte') {
        const [f] = file('.rte');
        const view = babelView(f, fmt).routes;
        const got = O.parseRte(read(f));
        assert.strictEqual(got.routes.length, o.routes.length, label);
        got.routes.forEach((r, i) => {
          assert.deepStrictEqual(plain([r.name, r.labels]), [view[i].name, view[i].points.map((p) => p.name)], label);
          r.points.forEach((p, j) => samePlace(p, o.routes[i].points[j], label));
          if (codec) assert.deepStrictEqual(plain(r.labels), o.routes[i].labels, label);
        });
      } else {
        // gpsbabel writes a file per track and no break inside one.
        const files = file('.plt');
        assert.strictEqual(files.length, o.tracks.length, label);
        files.forEach((f, i) => {
          const view = babelView(f, fmt).tracks;
          const got = O.parsePlt(read(f), 'f');
          assert.deepStrictEqual(plain(got.badLines), [], label);
          assert.deepStrictEqual([got.tracks.length, got.tracks[0].name], [1, view[0].name], label);
          if (codec) assert.strictEqual(got.tracks[0].name, o.tracks[i].name, label);
          assert.strictEqual(got.tracks[0].points.length, o.tracks[i].points.length, label);
          got.tracks[0].points.forEach((p, j) => samePlace(p, o.tracks[i].points[j], label));
        });
      }
    }
  });
});
