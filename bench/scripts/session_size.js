'use strict';
// What the session's files on the disk weigh for two real trips, opened as
// GPX files in the real program and saved: a three-day hike (2.5×10^5
// one-second track points with heights and times, 200 waypoints with
// Russian names) and a mass session (10^5 waypoints, a 10^6-point track).
// The baseline is the GPX file itself; beside the total, where the bytes go:
// session.json and each kind of part in session-data/, and inside the JSON
// the share of member names, of white space outside strings, of the rest.
//   ORVANTA_BINARY: the program; BEFORE_BINARY: another build's program,
//   measured first (before/after in one run)
const fs = require('node:fs');
const path = require('node:path');
const { verdict } = require('../lib/verdict');
const { benchPrograms, withBenchApp } = require('../lib/programs');

// The GPX of a trip: `points` track points a second apart and `waypoints`
// named waypoints, heights and times where a device writes them.
function tripGpx(points, waypoints, withData) {
  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n',
  ];
  const t0 = Date.UTC(2026, 6, 1, 6, 0, 0);
  for (let i = 0; i < waypoints; i++) {
    const lat = (55 + (i % 1000) * 1e-3).toFixed(6);
    const lon = (37 + Math.floor(i / 1000) * 1e-3).toFixed(6);
    out.push(
      withData
        ? `<wpt lat="${lat}" lon="${lon}"><ele>${(180 + (i % 90)).toFixed(1)}</ele><time>${new Date(t0 + i * 600000).toISOString()}</time><name>Стоянка у ручья ${i + 1}</name><sym>Campground</sym></wpt>\n`
        : `<wpt lat="${lat}" lon="${lon}"><name>Т${i}</name></wpt>\n`
    );
  }
  out.push('<trk><name>Поход</name><trkseg>\n');
  for (let i = 0; i < points; i++) {
    const lat = (54 + i * 1e-6).toFixed(6);
    const lon = (36 + (i % 5000) * 1e-5).toFixed(6);
    out.push(
      withData
        ? `<trkpt lat="${lat}" lon="${lon}"><ele>${(150 + (i % 400) / 4).toFixed(1)}</ele><time>${new Date(t0 + i * 1000).toISOString()}</time></trkpt>\n`
        : `<trkpt lat="${lat}" lon="${lon}"/>\n`
    );
  }
  out.push('</trkseg></trk>\n</gpx>\n');
  return out.join('');
}

// Bytes of a JSON text by what they are: member names (with their quotes
// and colon), white space outside strings, and everything else.
function jsonShares(text) {
  let names = 0;
  let space = 0;
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      let j = i + 1;
      while (j < n && text.charCodeAt(j) !== 34) j += text.charCodeAt(j) === 92 ? 2 : 1;
      let k = j + 1;
      while (k < n && /\s/.test(text[k])) k++;
      if (text[k] === ':') names += Buffer.byteLength(text.slice(i, k + 1));
      i = j + 1;
    } else {
      if (c === 32 || c === 10 || c === 13 || c === 9) space++;
      i++;
    }
  }
  const bytes = Buffer.byteLength(text);
  return { bytes, names, space };
}

// Bytes of a parsed JSON value by the member it stands under, as paths
// ("points[].lat"): each leaf's text with its member name.
function memberShares(value, at, out) {
  if (Array.isArray(value)) {
    out[at + '[]:'] = (out[at + '[]:'] || 0) + 2 + Math.max(0, value.length - 1);
    for (const v of value) memberShares(v, at + '[]', out);
  } else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      const p = at ? at + '.' + k : k;
      out[p + ':'] = (out[p + ':'] || 0) + Buffer.byteLength(JSON.stringify(k)) + 2;
      memberShares(v, p, out);
    }
  } else {
    out[at] = (out[at] || 0) + Buffer.byteLength(JSON.stringify(value === undefined ? null : value));
  }
  return out;
}

// The members that weigh most: a name's bytes with its values'.
function heaviest(shares, n) {
  const byPath = {};
  for (const [k, v] of Object.entries(shares)) {
    const p = k.replace(/:$/, '').replace(/\[\]$/, '');
    byPath[p] = (byPath[p] || 0) + v;
  }
  const total = Object.entries(shares).reduce((a, [, v]) => a + v, 0);
  return Object.entries(byPath)
    .filter(([p]) => p)
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([p, v]) => `${p} ${pct(v, total)}`)
    .join(', ');
}

const MB = (b) => (b / 1e6).toFixed(2) + ' MB';
const pct = (a, b) => (b ? ((100 * a) / b).toFixed(0) : '0') + ' %';

function breakdown(work) {
  const rows = {};
  const add = (kind, file) => {
    const text = fs.readFileSync(file, 'utf8');
    const r = rows[kind] || (rows[kind] = { files: 0, bytes: 0, names: 0, space: 0, members: {} });
    r.files++;
    if (/\.json$/.test(file)) {
      const s = jsonShares(text);
      r.bytes += s.bytes;
      r.names += s.names;
      r.space += s.space;
      memberShares(JSON.parse(text), '', r.members);
    } else {
      r.bytes += Buffer.byteLength(text);
    }
  };
  add('session.json', path.join(work, 'session.json'));
  const dir = path.join(work, 'session-data');
  for (const name of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
    const kind =
      {
        wpt: 'waypoints',
        wpc: 'waypoints',
        trk: 'track points',
        trc: 'track points',
        gpx: 'GPX texts',
        src: 'file registry',
      }[name.slice(0, 3)] || name;
    add(kind, path.join(dir, name));
  }
  return rows;
}

const TRIPS = [
  {
    name: 'hike: 2.5×10^5 points with heights and times, 200 waypoints',
    points: 250000,
    waypoints: 200,
    withData: true,
  },
  { name: 'mass: 10^6 points, 10^5 waypoints', points: 1000000, waypoints: 100000, withData: false },
];

function measure(label, binary, trip) {
  return withBenchApp(binary, async (app) => {
    const gpx = tripGpx(trip.points, trip.waypoints, trip.withData);
    const file = path.join(app.documents, 'trip.gpx');
    fs.writeFileSync(file, gpx);
    await app.script(
      `const text = new TextDecoder().decode(new Uint8Array(await ovdHost.fs.readFile(arguments[0])));
      loadGPXFile(text, 'trip.gpx', { path: arguments[0], format: 'gpx' });`,
      file
    );
    const saved = await app.script('return saveStateToFile({ atOnce: true })');
    if (saved !== true) throw new Error(`${label}: the session was not saved (${saved})`);
    const rows = breakdown(path.join(app.documents, 'Orvanta'));
    const total = Object.values(rows).reduce((a, r) => a + r.bytes, 0);
    const gpxBytes = Buffer.byteLength(gpx);
    console.log(
      `${label}, ${trip.name}: GPX ${MB(gpxBytes)}, session ${MB(total)} (${(total / gpxBytes).toFixed(2)}× the GPX)`
    );
    for (const [kind, r] of Object.entries(rows)) {
      const json =
        r.names || r.space ? `: member names ${pct(r.names, r.bytes)}, white space ${pct(r.space, r.bytes)}` : '';
      console.log(
        `  ${kind.padEnd(14)} ${String(r.files).padStart(3)} file(s) ${MB(r.bytes).padStart(10)} (${pct(r.bytes, total)} of the session)${json}`
      );
      if (json) console.log(`    heaviest members: ${heaviest(r.members, 8)}`);
    }
    return total / gpxBytes;
  });
}

(async () => {
  const programs = benchPrograms();
  for (const trip of TRIPS) {
    for (const [label, binary] of programs) {
      const ratio = await measure(label, binary, trip);
      verdict(`${label}: session files against the GPX, ${trip.name}`, ratio, null);
    }
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
