'use strict';
// A big session's GPX: `waypoints` named waypoints on a grid and one track of
// `points` track points (the end-to-end session test and the close benchmark
// read the same file).
function bigGpx(waypoints, points, creator = 'test') {
  const out = [
    `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="${creator}" xmlns="http://www.topografix.com/GPX/1/1">\n`,
  ];
  for (let i = 0; i < waypoints; i++) {
    out.push(
      `<wpt lat="${(55 + (i % 1000) * 1e-3).toFixed(6)}" lon="${(37 + Math.floor(i / 1000) * 1e-3).toFixed(6)}"><name>Т${i}</name></wpt>\n`
    );
  }
  out.push('<trk><name>Большой</name><trkseg>\n');
  for (let i = 0; i < points; i++) {
    out.push(`<trkpt lat="${(54 + i * 1e-6).toFixed(6)}" lon="${(36 + (i % 5000) * 1e-5).toFixed(6)}"/>\n`);
  }
  out.push('</trkseg></trk>\n</gpx>\n');
  return out.join('');
}

module.exports = { bigGpx };
