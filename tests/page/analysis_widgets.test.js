'use strict';
// Values of the map widgets, their stored layout, and the bar with its menu
// and settings tab in a DOM.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const SunCalc = require('suncalc');

const ROOT = path.join(__dirname, '..', '..');
const load = () => import(path.join(ROOT, 'ui/analysis/widgets-calc.js'));
const MIN = 60000;

test('stored layout: eight places, known widgets, clamped transparency, the old hidden key', async () => {
  const w = await load();
  const cases = [
    [
      { slots: ['time', 'date', 'zoom', 'coords', 'scale'] },
      ['time', 'date', 'zoom', 'coords', 'scale', '', '', ''],
      0,
      false,
    ],
    [
      { slots: ['nope', 'time', 42, null, 'sunset', '', 'liveLast', 'trackUp', 'extra'] },
      ['', 'time', '', '', 'sunset', '', 'liveLast', 'trackUp'],
      0,
      false,
    ],
    [{ slots: 'time', opacity: 42.6, hidden: 'true' }, w.DEFAULT_SLOTS, 43, false],
    [{ opacity: 150, hidden: true }, w.DEFAULT_SLOTS, 100, true],
    [{ opacity: -5 }, w.DEFAULT_SLOTS, 0, false],
    [{ opacity: 'x' }, w.DEFAULT_SLOTS, 0, false],
  ];
  for (const [raw, slots, opacity, hidden] of cases) {
    const c = w.normalizeConfig(raw);
    assert.deepEqual(c, { v: 1, slots, opacity, hidden }, JSON.stringify(raw));
  }
  const store = (data) => (k) => (k in data ? data[k] : null);
  assert.deepEqual(w.readConfig(store({})), w.defaults());
  assert.equal(
    w.readConfig(store({ 'ovd-widgets-config': '{bad', 'ovd-widgets-hidden': '1' })).hidden,
    true,
    'old key when unreadable'
  );
  assert.equal(w.readConfig(store({ 'ovd-widgets-config': '[1,2]', 'ovd-widgets-hidden': '0' })).hidden, false);
  assert.equal(
    w.readConfig(store({ 'ovd-widgets-config': '{"hidden":false}', 'ovd-widgets-hidden': '1' })).hidden,
    false,
    'the new key wins'
  );
  assert.deepEqual(
    w.readConfig(() => {
      throw new Error('denied');
    }),
    w.defaults(),
    'storage errors give the defaults'
  );
  const s = ['a', 'b', 'c', 'd'];
  assert.deepEqual(
    [w.moveSlot(s, 0, 2), w.moveSlot(s, 3, 0), w.moveSlot(s, 1, 1), w.moveSlot(s, 1, 9)],
    [['b', 'c', 'a', 'd'], ['d', 'a', 'b', 'c'], s, s]
  );
  assert.equal(w.CATALOG.length, 33);
  assert.deepEqual(
    [...new Set(w.CATALOG.map((x) => x.group))],
    ['Курсор', 'Карта и время', 'Трек', 'Маршрут', 'По дорогам (онлайн)', 'Live']
  );
  assert.deepEqual(w.compute('nope', {}), null);
});

test('scale, coordinates in the page notations, distance and bearing', async () => {
  const w = await load();
  const nb = (t) => t.replace(/ /g, '\u00a0');
  for (const [n, want] of [
    [4260, '1:4 300'],
    [52340, '1:52 000'],
    [1234567, '1:1 200 000'],
    [40, '1:100'],
    [99990, '1:100 000'],
    [0, '—'],
    [-3, '—'],
    [NaN, '—'],
    [Infinity, '—'],
  ])
    assert.equal(w.fmtScale(n), nb(want), String(n));
  const d0 = w.scaleDenominator(0, 0);
  assert.ok(Math.abs(d0 - 591658710.91) < 0.01, String(d0));
  assert.ok(Math.abs(w.scaleDenominator(60, 10) - d0 / 2 / 1024) < 1e-6);
  assert.equal(w.compute('scale', { center: { lat: 0, lng: 0 }, zoom: 17 }).value, nb('1:4 500'));
  const coords = [
    [55.999999, 37.5, 'dms', "56°00'00.0″N  37°30'00.0″E"],
    [-33.8568, 151.2153, 'dms', "33°51'24.5″S  151°12'55.1″E"],
    [59.99999, -0.5, 'dm', "59°59.999'N  0°30.000'W"],
    [59.9999999, -0.5, 'dm', "60°0.000'N  0°30.000'W"],
    [55.75583, 37.6173, 'dm', "55°45.350'N  37°37.038'E"],
    [55.75583, -37.6173, 'dd', '55.75583, -37.61730'],
    [10.999, 20.5, 'dms', "10°59'56.4″N  20°30'00.0″E"],
  ];
  for (const [lat, lng, mode, want] of coords)
    assert.equal(w.formatCoord(lat, lng, mode), want, `${lat} ${lng} ${mode}`);
  // "dm" is the notation of the status bar.
  const page = await import(path.join(ROOT, 'ui/raster/map-helpers.js'));
  for (const [lat, lng] of [
    [55.75583, 37.6173],
    [-12.3456789, -45.9999999],
    [0, 0],
    [89.99999, 179.999999],
    [-0.0004, 0.0004],
  ]) {
    assert.equal(w.formatCoord(lat, lng, 'dm'), page.formatStatusCoords(lat, lng), `${lat} ${lng}`);
  }
  assert.equal(w.formatCoord(NaN, 1, 'dd'), '—');
  const b = [
    [{ lat: 0, lng: 0 }, { lat: 1, lng: 0 }, 0],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 90],
    [{ lat: 0, lng: 0 }, { lat: -1, lng: 0 }, 180],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: -1 }, 270],
    [{ lat: 0, lng: 0 }, { lat: 1, lng: 1 }, 44.9956],
  ];
  for (const [p, q, want] of b) assert.ok(Math.abs(w.bearing(p, q) - want) < 0.01, `${w.bearing(p, q)} vs ${want}`);
  assert.ok(Math.abs(w.haversine({ lat: 0, lng: 0 }, { lat: 0, lng: 1 }) - 111194.93) < 0.01);
  const ctx = { center: { lat: 0, lng: 0 }, cursor: { lat: 0, lng: 1 }, wp: { lat: 0, lng: 1.005, name: 'Родник' } };
  assert.deepEqual(w.compute('centerDist', ctx), { value: '111.2 км · 90°', caption: 'от центра' });
  assert.deepEqual(w.compute('wpDist', ctx), { value: '556 м · 270°', caption: 'от Родник до курсора' });
  assert.deepEqual(w.compute('elevAuto', { ...ctx, wp: { ...ctx.wp, name: '' } }).caption, 'от WP до курсора');
  assert.deepEqual(w.compute('wpDist', { cursor: ctx.cursor }), { value: '—', caption: 'до WP: выберите точку' });
  assert.deepEqual(w.compute('wpDist', { wp: ctx.wp }), { value: '—', caption: 'от Родник до курсора' });
  assert.deepEqual(w.compute('coords', { cursor: { lat: 55.5, lng: 37.25 }, coordFormat: 'dd' }), {
    value: '55.50000, 37.25000',
    caption: 'курсор',
  });
  assert.deepEqual(w.compute('zoom', { zoom: 12.6 }), { value: 'Z13', caption: 'масштаб' });
});

// Local noon at the place, in UTC ms.
const noonAt = (y, m, d, lng) => Date.UTC(y, m - 1, d, 12) - (lng / 360) * 86400000;
const PLACES = [
  ['Москва', 55.7558, 37.6173],
  ['Лондон', 51.5072, -0.1276],
  ['Нью-Йорк', 40.7128, -74.006],
  ['Сидней', -33.8688, 151.2093],
  ['Кито', -0.1807, -78.4678],
  ['Рейкьявик', 64.1466, -21.9426],
  ['Кейптаун', -33.9249, 18.4241],
  ['Токио', 35.6762, 139.6503],
  ['Анкоридж', 61.2181, -149.9003],
  ['Мурманск', 68.9585, 33.0827],
  ['Лонгйир', 78.2232, 15.6267],
  ['Мак-Мердо', -77.846, 166.676],
];
// The reference adds a fixed 78 s and uses a shorter series for the sun's
// orbit, whose declination runs apart near the equinoxes; the time that costs
// grows with the tangent of the latitude. The published times below hold to
// the minute.
const tolerance = (lat) => 2 * MIN + 1.5 * MIN * Math.abs(Math.tan((lat * Math.PI) / 180));
const DATES = [
  [2024, 3, 20],
  [2024, 6, 21],
  [2024, 9, 22],
  [2024, 12, 21],
  [2025, 2, 1],
  [2026, 5, 10],
];

test('sunrise and sunset against a reference for places and dates, polar day and night included', async () => {
  const w = await load();
  let compared = 0;
  let polar = 0;
  for (const [name, lat, lng] of PLACES) {
    for (const [y, m, d] of DATES) {
      const when = noonAt(y, m, d, lng);
      const ours = w.sunTimes(when, lat, lng);
      const ref = SunCalc.getTimes(new Date(when), lat, lng);
      const label = `${name} ${y}-${m}-${d}`;
      if (Number.isNaN(ref.sunrise.getTime())) {
        // The reference finds no rise: the sun stays up or down all day.
        const up = SunCalc.getPosition(new Date(when), lat, lng).altitude > 0;
        assert.equal(ours.polar, up ? 'day' : 'night', label);
        polar++;
        continue;
      }
      assert.equal(ours.polar, null, label);
      assert.ok(
        Math.abs(ours.sunrise - ref.sunrise.getTime()) < tolerance(lat),
        `${label} sunrise ${new Date(ours.sunrise).toISOString()} vs ${ref.sunrise.toISOString()}`
      );
      assert.ok(
        Math.abs(ours.sunset - ref.sunset.getTime()) < tolerance(lat),
        `${label} sunset ${new Date(ours.sunset).toISOString()} vs ${ref.sunset.toISOString()}`
      );
      compared++;
    }
  }
  assert.ok(compared >= 55 && polar >= 6, `${compared} compared, ${polar} polar`);
  // Published times for Moscow (UTC+3), within a minute.
  const moscow = [
    [[2024, 6, 21], '03:44', '21:18'],
    [[2024, 12, 21], '08:58', '15:58'],
  ];
  for (const [[y, m, d], rise, set] of moscow) {
    const s = w.sunTimes(noonAt(y, m, d, 37.6173), 55.7558, 37.6173);
    const at = (hm) => Date.UTC(y, m - 1, d, Number(hm.slice(0, 2)) - 3, Number(hm.slice(3)));
    assert.ok(
      Math.abs(s.sunrise - at(rise)) <= MIN,
      `Москва ${y}-${m}-${d} sunrise ${new Date(s.sunrise).toISOString()}`
    );
    assert.ok(Math.abs(s.sunset - at(set)) <= MIN, `Москва ${y}-${m}-${d} sunset ${new Date(s.sunset).toISOString()}`);
  }
});

test("sun widgets: time left, today's events, day length and the polar captions", async () => {
  const w = await load();
  const now = Date.UTC(2024, 5, 21, 12, 0);
  const moscow = { now, center: { lat: 55.7558, lng: 37.6173 } };
  const set = w.sunTimes(now, 55.7558, 37.6173).sunset;
  const sunset = w.compute('sunset', moscow);
  assert.equal(sunset.value, w.fmtDuration(set - now));
  assert.match(sunset.caption, /^до заката \d\d:\d\d$/);
  assert.match(w.compute('sunrise', moscow).caption, /^до рассвета \d\d:\d\d$/);
  assert.ok(w.nextSunEvent(now, 55.7558, 37.6173, 'sunrise').ms > now, 'the next sunrise is tomorrow');
  assert.equal(w.compute('dayLen', moscow).value, '17 ч 34 мин');
  assert.equal(w.compute('sunsetAt', moscow).caption, 'закат');
  const arctic = (lat, month) => ({ now: Date.UTC(2024, month, 21, 12), center: { lat, lng: 20 } });
  const rows = [
    ['sunset', arctic(80, 5), '—', 'полярный день'],
    ['sunrise', arctic(80, 11), '—', 'полярная ночь'],
    ['sunsetAt', arctic(80, 5), '—', 'полярный день'],
    ['sunriseAt', arctic(-80, 5), '—', 'полярная ночь'],
    ['dayLen', arctic(80, 5), '24 ч', 'полярный день'],
    ['dayLen', arctic(80, 11), '0 ч', 'полярная ночь'],
    ['sunset', { now }, '—', 'до заката'],
  ];
  for (const [id, ctx, value, caption] of rows)
    assert.deepEqual(w.compute(id, ctx), { value, caption }, `${id} ${JSON.stringify(ctx.center)}`);
});

// Terrarium RGB of an elevation.
function enc(e) {
  const v = e + 32768;
  const r = Math.floor(v / 256);
  const g = Math.floor(v - r * 256);
  const b = Math.round((v - r * 256 - g) * 256);
  return [r, g, b, 255];
}
function image(w, h, elevAt) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) data.set(elevAt(x, y) === null ? [0, 0, 0, 0] : enc(elevAt(x, y)), (y * w + x) * 4);
  return { width: w, height: h, data };
}

test('relief pixels: terrarium elevation, slope by Horn, tile position', async () => {
  const w = await load();
  for (const [rgb, want] of [
    [[128, 0, 0], 0],
    [[0, 0, 0], -32768],
    [[128, 100, 128], 100.5],
    [[127, 255, 0], -1],
    [[138, 221, 64], 2781.25],
  ]) {
    assert.equal(w.terrariumElev(...rgb), want, String(rgb));
  }
  const img = image(4, 4, (x, y) => (x === 3 && y === 3 ? null : 100 * y + x));
  assert.equal(w.elevFromImage(img, 0.6, 0.3), 102);
  assert.equal(w.elevFromImage(img, 1, 1), null, 'clamped into the tile: the transparent corner');
  assert.equal(w.elevFromImage(img, -1, 0), 0);
  // A plane rising one cell size per pixel eastwards is 45°; northwards 60°.
  const z = 12;
  const cell = (lat) => (2 * Math.PI * 6378137 * Math.cos((lat * Math.PI) / 180)) / 2 ** z / 3;
  const east = image(3, 3, (x) => x * cell(0));
  assert.ok(Math.abs(w.slopeFromImage(east, 0.5, 0.5, 0, z) - 45) < 0.01);
  const south = image(3, 3, (x, y) => y * Math.sqrt(3) * cell(60));
  assert.ok(Math.abs(w.slopeFromImage(south, 0.5, 0.5, 60, z) - 60) < 0.05);
  assert.equal(
    w.slopeFromImage(
      image(3, 3, () => 500),
      0.5,
      0.5,
      0,
      z
    ),
    0
  );
  assert.equal(
    w.slopeFromImage(
      image(3, 3, (x, y) => (x === 0 && y === 0 ? null : 1)),
      0.5,
      0.5,
      0,
      z
    ),
    null
  );
  const t = w.tileXY(55.75, 37.62, 12);
  assert.deepEqual([t.x, t.y], [2476, 1280]);
  assert.ok(t.u >= 0 && t.u < 1 && t.v >= 0 && t.v < 1);
  assert.deepEqual(
    [w.tileXY(89.9, 180, 3).x, w.tileXY(89.9, 180, 3).y, w.tileXY(-89.9, -180, 3).y],
    [7, 0, 7],
    'clamped'
  );
  assert.deepEqual(
    w.compute('elev', { relief: true, elev: { elev: null } }),
    { value: '—', caption: 'м высота' },
    'a transparent pixel'
  );
  assert.deepEqual(w.compute('elev', { relief: true, elev: { elev: 123.6 } }), { value: '124', caption: 'м высота' });
  assert.deepEqual(w.compute('elev', { relief: true, elev: 'loading' }), { value: '—', caption: 'м высота' });
  assert.deepEqual(w.compute('elev', {}), { value: '—', caption: 'высота: нет рельефа' });
  assert.deepEqual(w.compute('slope', {}), { value: '—', caption: 'уклон: нет рельефа' });
  assert.deepEqual(w.compute('slope', { relief: true, elev: { slope: 12.4 } }), { value: '12', caption: '° уклон' });
});

test('track, route, road route and Live figures', async () => {
  const w = await load();
  const M = (6371000 * Math.PI) / 180;
  const pts = [0, 1000, 2000, 3000].map((m) => ({ lat: 0, lng: m / M }));
  const t0 = Date.UTC(2024, 0, 1, 8);
  const data = [
    [0, 100],
    [360, 103],
    [540, 102, 1],
    [720, 98],
  ].map(([s, ele, seg]) => ({ time: new Date(t0 + s * 1000).toISOString(), ele, seg }));
  const s = w.trackStats(pts, data);
  assert.ok(Math.abs(s.lengthM - 2000) < 1e-6, 'the break is skipped');
  assert.equal(s.durMs, 720000);
  assert.ok(Math.abs(s.avgKmh - 10) < 1e-9);
  assert.ok(Math.abs(s.maxKmh - 20) < 1e-9, 'the leg into a new piece is not a speed');
  assert.deepEqual([s.up, s.down], [3, 5]);
  const ctx = { track: { name: 'Утро', points: pts, pointsData: data }, route: { name: 'R', points: pts.slice(0, 3) } };
  assert.deepEqual(w.compute('trackLen', ctx), { value: '2.0', caption: 'км · Утро' });
  assert.deepEqual(w.compute('trackTime', ctx), { value: '12 мин', caption: 'в пути' });
  assert.deepEqual(w.compute('trackAvg', ctx).value, '10.0');
  assert.deepEqual(w.compute('trackUp', ctx).value, '3');
  assert.deepEqual(w.compute('routeLen', ctx), { value: '2.0', caption: 'км · 3 WP' });
  assert.deepEqual(w.compute('routeWp', ctx).value, '3');
  assert.deepEqual(w.compute('trackLen', {}), { value: '—', caption: 'км трек' });
  const nt = w.trackStats(
    pts,
    pts.map(() => ({}))
  );
  assert.deepEqual([nt.durMs, nt.avgKmh, nt.maxKmh, nt.up], [null, null, null, null]);
  const line = [
    { lat: 0, lng: 0 },
    { lat: 0, lng: 0.01 },
  ];
  const pr = w.routeProgress(line, { lat: 0.001, lng: 0.005 });
  assert.ok(
    Math.abs(pr.offM - 111.19) < 0.1 && Math.abs(pr.alongM - 555.97) < 0.1 && Math.abs(pr.totalM - 1111.95) < 0.1
  );
  assert.equal(w.routeProgress([line[0]], line[0]), null);
  assert.equal(w.routeProgress(line, { lat: 0, lng: -1 }).alongM, 0, 'the foot stays on the segment');
  const along = w.pointsAlong(
    [
      { lat: 0, lng: 0 },
      { lat: 0, lng: 1000 / M },
    ],
    300
  );
  assert.deepEqual(
    along.map((p) => Math.round(p.lng * M)),
    [0, 300, 600, 900, 1000]
  );
  const osrm = { coords: line, distance: 1111.95, duration: 600 };
  const now = Date.UTC(2024, 0, 1, 8);
  assert.deepEqual(w.compute('osrmLeft', { osrm, now, cursor: { lat: 0.001, lng: 0.005 } }), {
    value: '556 м · 5 мин',
    caption: 'до финиша по дороге',
  });
  assert.deepEqual(w.compute('osrmLeft', { osrm, now }), { value: '—', caption: 'до финиша: наведите курсор' });
  assert.deepEqual(w.compute('osrmLen', {}), { value: '—', caption: 'нет маршрута по дорогам' });
  assert.deepEqual(w.compute('osrmUp', { osrm }), { value: '—', caption: 'маршрут: нет рельефа' });
  assert.deepEqual(w.compute('osrmUp', { osrm, relief: true, osrmElev: 'loading' }).value, '…');
  assert.deepEqual(w.compute('osrmDown', { osrm, relief: true, osrmElev: { up: 1, down: 12.4 } }).value, '12');
  const live = [
    { name: 'Аня', lat: 0, lng: 0.01, online: true, lastMs: now - 30000 },
    { name: '', lat: 0, lng: 0.002, online: false, lastMs: now - 600000 },
  ];
  assert.deepEqual(w.compute('liveOnline', { live }), { value: '1 / 2', caption: 'в сети' });
  assert.deepEqual(w.compute('liveNear', { live, center: { lat: 0, lng: 0 } }), {
    value: '222 м',
    caption: 'от центра: участник',
  });
  assert.deepEqual(w.compute('liveLast', { live, now }), { value: 'сейчас', caption: 'последний сигнал' });
  assert.deepEqual(w.compute('liveOnline', {}), { value: '—', caption: 'Live выключен' });
});
