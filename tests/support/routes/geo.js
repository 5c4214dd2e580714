'use strict';
// The public geocoders and the road router, as the test build names them:
// /photon/api/, /nominatim/search and /osrm/route/v1/driving/. Answers come
// from a small gazetteer and from the two ends of the asked route.
// Switches (POST /__state): geo = { photon, nominatim, osrm } each one of
// "ok" (default), "stall" (never answers) or an HTTP status to answer with;
// osrmRoutes = how many routes the router gives (default 2). Counters:
// photonHits, nominatimHits, osrmHits; osrmLast is the last asked path.

const PLACES = [
  { name: 'Сосновск', state: 'Московская область', country: 'Россия', lat: 56.1, lon: 38.2 },
  { name: 'Ржев', state: 'Тверская область', country: 'Россия', lat: 56.2626, lon: 34.3289 },
  { name: 'Торжок', state: 'Тверская область', country: 'Россия', lat: 57.0413, lon: 34.9603 },
];

function found(q) {
  const s = String(q || '')
    .trim()
    .toLowerCase();
  return s ? PLACES.filter((p) => p.name.toLowerCase().includes(s) || s.includes(p.name.toLowerCase())) : [];
}

function switchOf(state, name) {
  return (state.geo && state.geo[name]) || 'ok';
}

// true when the switch answered for the route.
function faulted(state, name, res) {
  const sw = switchOf(state, name);
  if (sw === 'ok') return false;
  if (sw === 'stall') return true;
  res.statusCode = Number(sw) || 500;
  res.end('stand-in fault');
  return true;
}

function json(res, body) {
  res.setHeader('Content-Type', 'application/json; charset=utf-8');
  res.end(JSON.stringify(body));
}

function km(a, b) {
  const r = Math.PI / 180;
  const h =
    Math.sin(((b[1] - a[1]) * r) / 2) ** 2 +
    Math.cos(a[1] * r) * Math.cos(b[1] * r) * Math.sin(((b[0] - a[0]) * r) / 2) ** 2;
  return 12742 * Math.asin(Math.min(1, Math.sqrt(h)));
}

// A bent line from a to b through a midpoint pushed aside by `bend`.
function routeLine(a, b, bend) {
  const mid = [(a[0] + b[0]) / 2 + bend * (b[1] - a[1]), (a[1] + b[1]) / 2 - bend * (b[0] - a[0])];
  const pts = [];
  for (let i = 0; i <= 10; i += 1) {
    const t = i / 10;
    const u = 1 - t;
    pts.push([u * u * a[0] + 2 * u * t * mid[0] + t * t * b[0], u * u * a[1] + 2 * u * t * mid[1] + t * t * b[1]]);
  }
  return pts;
}

module.exports = function register(router, state) {
  router.get('/photon/api/', (req, res, m, url) => {
    state.photonHits = (state.photonHits || 0) + 1;
    if (faulted(state, 'photon', res)) return;
    const list = found(url.searchParams.get('q')).slice(0, Number(url.searchParams.get('limit')) || 5);
    json(res, {
      type: 'FeatureCollection',
      features: list.map((p) => ({
        type: 'Feature',
        geometry: { type: 'Point', coordinates: [p.lon, p.lat] },
        properties: { name: p.name, state: p.state, country: p.country },
      })),
    });
  });
  router.get('/nominatim/search', (req, res, m, url) => {
    state.nominatimHits = (state.nominatimHits || 0) + 1;
    if (faulted(state, 'nominatim', res)) return;
    const list = found(url.searchParams.get('q')).slice(0, Number(url.searchParams.get('limit')) || 5);
    json(
      res,
      list.map((p) => ({ lat: String(p.lat), lon: String(p.lon), display_name: `${p.name}, ${p.state}, ${p.country}` }))
    );
  });
  router.get(/^\/osrm\/route\/v1\/driving\/(-?[\d.]+),(-?[\d.]+);(-?[\d.]+),(-?[\d.]+)$/, (req, res, m) => {
    state.osrmHits = (state.osrmHits || 0) + 1;
    state.osrmLast = m[0];
    if (faulted(state, 'osrm', res)) return;
    const a = [Number(m[1]), Number(m[2])];
    const b = [Number(m[3]), Number(m[4])];
    const n = state.osrmRoutes === undefined ? 2 : Number(state.osrmRoutes);
    const routes = [];
    for (let i = 0; i < n; i += 1) {
      const coordinates = routeLine(a, b, i === 0 ? 0.05 : (i % 2 ? -1 : 1) * (0.1 + 0.1 * i));
      let dist = 0;
      for (let j = 1; j < coordinates.length; j += 1) dist += km(coordinates[j - 1], coordinates[j]) * 1000;
      routes.push({
        distance: Math.round(dist),
        duration: Math.round(dist / (60 / 3.6)),
        geometry: { type: 'LineString', coordinates },
      });
    }
    json(res, n ? { code: 'Ok', routes } : { code: 'NoRoute', message: 'no route', routes: [] });
  });
};
