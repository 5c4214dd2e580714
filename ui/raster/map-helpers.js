/* Map view: pure helpers shared by the map core and the code drawing into it. */

// The zoom as the user sees it everywhere (display box, status bar, lists).
export function formatZoomLevel(z) {
  let n = Number(z);
  if (!isFinite(n)) n = 0;
  return String(Math.round(n));
}

// A canvas covers the view enlarged by the padding on every side. The web
// view stops drawing canvases much above 8 million device pixels, while too
// small a margin lets lines vanish at the edges during a wheel zoom-out.
export function computeCanvasPadding(width, height, ratio) {
  let r = Number(ratio) > 0 ? Number(ratio) : 1;
  let w = Number(width) > 0 ? Number(width) : 1280;
  let h = Number(height) > 0 ? Number(height) : 800;
  let p = Math.max(1, w * h * r * r);
  let pad = (Math.sqrt(8000000 / p) - 1) / 2;
  if (!isFinite(pad)) pad = 0.1;
  return Math.min(0.5, Math.max(0.1, pad));
}

// One coordinate as degrees and minutes with three decimals: 55°45.000'N.
function formatDegMin(value, pos, neg) {
  let v = Number(value);
  if (!isFinite(v)) v = 0;
  let letter = v >= 0 ? pos : neg;
  let thousandths = Math.round(Math.abs(v) * 60000);
  let deg = Math.floor(thousandths / 60000);
  let min = (thousandths - deg * 60000) / 1000;
  return deg + '°' + min.toFixed(3) + "'" + letter;
}

export function formatStatusCoords(lat, lng) {
  return formatDegMin(lat, 'N', 'S') + '  ' + formatDegMin(lng, 'E', 'W');
}

// The south-west and north-east corners of positions ({lat, lng}) as two
// [lat, lng] pairs: what a fit of the view needs of a long line, without a
// pair for each of its points. None for no positions.
export function latLngCorners(points) {
  let s = Infinity;
  let w = Infinity;
  let n = -Infinity;
  let e = -Infinity;
  for (const p of points) {
    if (p.lat < s) s = p.lat;
    if (p.lat > n) n = p.lat;
    if (p.lng < w) w = p.lng;
    if (p.lng > e) e = p.lng;
  }
  return s <= n
    ? [
        [s, w],
        [n, e],
      ]
    : [];
}

export function isTrackSegStart(track, i) {
  if (!track || !(i > 0)) return false;
  let pd = track.pointsData;
  return !!(Array.isArray(pd) && pd[i] && pd[i].seg);
}

// The track's points as one list, or as pieces split before every point that
// starts a new segment, so that no line joins two pieces.
export function trackLatLngs(track) {
  let pts = track && Array.isArray(track.points) ? track.points : [];
  let split = false;
  for (let i = 1; i < pts.length; i++) {
    if (isTrackSegStart(track, i)) {
      split = true;
      break;
    }
  }
  if (!split) return pts.slice();
  let pieces = [];
  let cur = [];
  for (let j = 0; j < pts.length; j++) {
    if (j > 0 && isTrackSegStart(track, j) && cur.length) {
      pieces.push(cur);
      cur = [];
    }
    cur.push(pts[j]);
  }
  if (cur.length) pieces.push(cur);
  return pieces;
}
