// What the GPX reader's worker hands the loader (ui/files/gpx-reader-model.js):
// the reader's result, a long track's points in the very store the page makes
// of them, and the arrays it hands over.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readGpxForLoad } from '../../ui/files/gpx-reader-model.js';
import { OvGpxFormat } from '../../ui/files/gpx-format.js';
import { TRACK_STORE_MIN_POINTS, makeTrackStore } from '../../ui/objects/track-store.js';

const doc = (body, head = '') =>
  `<?xml version="1.0" encoding="UTF-8"?>${head}<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">${body}</gpx>`;

function track(name, n, extra = () => '') {
  const pts = [];
  for (let i = 0; i < n; i++) {
    const t = new Date(Date.UTC(2024, 4, 1, 6) + i * 1000).toISOString().replace('.000', '');
    pts.push(
      `<trkpt lat="${(55 + i * 1e-4).toFixed(6)}" lon="${(37 - i * 2e-4).toFixed(6)}"><ele>${100 + (i % 7)}</ele><time>${t}</time>${extra(i)}</trkpt>`
    );
  }
  return `<trk><name>${name}</name><trkseg>${pts.join('')}</trkseg></trk>`;
}

test('a long track comes in the store the page makes of its points, a short one as its points, the rest as the reader reads it', () => {
  const n = TRACK_STORE_MIN_POINTS + 5;
  const text = doc(
    '<wpt lat="55.5" lon="37.5"><name>Стоянка</name></wpt>' +
      track('Долгий', n, (i) => (i === 7 ? '<hdop>3</hdop>' : '')) +
      track('Короткий', 3) +
      '<rte><name>М</name><rtept lat="55" lon="37"></rtept><rtept lat="55.1" lon="37.1"></rtept></rte>'
  );
  const plain = OvGpxFormat.parseGpx(text);
  const { parsed, transfer } = readGpxForLoad(text);
  assert.equal(parsed.ok, true);
  assert.deepEqual(parsed.waypoints, plain.waypoints);
  assert.deepEqual(parsed.routes, plain.routes);
  assert.deepEqual(parsed.skipped, plain.skipped);
  const [long, short] = parsed.tracks;
  const want = makeTrackStore(plain.tracks[0].points, plain.tracks[0].pointsData);
  assert.deepEqual(long.store, want);
  assert.ok(long.store.kept.has(7), 'a point with more than the store keeps keeps its data');
  assert.equal(long.points, null);
  assert.equal(long.pointsData, null);
  assert.deepEqual(
    long.corners,
    [
      [55, 37 - (n - 1) * 2e-4],
      [55 + (n - 1) * 1e-4, 37],
    ].map(([a, b]) => [Number(a.toFixed(6)), Number(b.toFixed(6))])
  );
  assert.deepEqual(
    [long.name, long.width, long.pointSize],
    [plain.tracks[0].name, plain.tracks[0].width, plain.tracks[0].pointSize]
  );
  assert.deepEqual(short, plain.tracks[1], 'a short track as the reader reads it');
  const arrays = ['lat', 'lng', 'ele', 'course', 'time'].map((k) => long.store[k].buffer);
  assert.deepEqual(transfer, arrays, "the store's arrays are handed over");
});

test("a text the light scanner leaves to the engine's parser comes back unread; a refused one with its refusal", () => {
  for (const text of [doc('<wpt lat="1" lon="2"></wpt>', '<!DOCTYPE gpx>'), '<gpx><trk>']) {
    assert.deepEqual(readGpxForLoad(text), { parsed: null, transfer: [] }, text);
  }
  const refused = readGpxForLoad(doc('', '<!DOCTYPE gpx [<!ENTITY a "b">]>'));
  assert.equal(refused.parsed.ok, false);
  assert.ok(refused.parsed.refused, 'the refusal is told, not left to the page');
});
