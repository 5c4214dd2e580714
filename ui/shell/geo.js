// Great-circle helpers on the sphere of radius 6,371,000 m: the metres and
// bearings of every distance the page shows (objects, files, tools, analysis,
// routing).

export const R_EARTH = 6371000;
const RAD = Math.PI / 180;

export function haversine(a, b) {
  const la1 = a.lat * RAD;
  const la2 = b.lat * RAD;
  const dLat = la2 - la1;
  const dLng = (b.lng - a.lng) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(la1) * Math.cos(la2) * Math.sin(dLng / 2) ** 2;
  return 2 * R_EARTH * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Initial bearing from a to b in degrees, 0..360.
export function bearing(a, b) {
  const la1 = a.lat * RAD;
  const la2 = b.lat * RAD;
  const dLng = (b.lng - a.lng) * RAD;
  const y = Math.sin(dLng) * Math.cos(la2);
  const x = Math.cos(la1) * Math.sin(la2) - Math.sin(la1) * Math.cos(la2) * Math.cos(dLng);
  return ((Math.atan2(y, x) / RAD) % 360 + 360) % 360;
}

// The fit padding that keeps a fitted area out of what covers the map
// (windows, panels, the widget bar): each cover that overlaps the map is cut
// off along the side that leaves the larger free part. A cover that would
// leave less than a third of the map either way is left out, so a big window
// never squeezes the fit into a sliver. Rectangles are client rectangles.
export function uncoveredPadding(mapRect, covers, margin) {
  const m = margin === undefined ? 30 : margin;
  const pad = { top: 0, right: 0, bottom: 0, left: 0 };
  const W = mapRect.right - mapRect.left;
  const H = mapRect.bottom - mapRect.top;
  for (const c of covers || []) {
    if (!c || !(c.right > c.left) || !(c.bottom > c.top)) continue;
    const l = Math.max(c.left, mapRect.left);
    const r = Math.min(c.right, mapRect.right);
    const t = Math.max(c.top, mapRect.top);
    const b = Math.min(c.bottom, mapRect.bottom);
    if (r <= l || b <= t) continue;
    const freeArea = (side, by) => {
      const q = { ...pad, [side]: Math.max(pad[side], by) };
      return Math.max(0, W - q.left - q.right) * Math.max(0, H - q.top - q.bottom);
    };
    const cuts = ['top', 'bottom', 'left', 'right'].map((side) => {
      const by = { top: b - mapRect.top, bottom: mapRect.bottom - t, left: r - mapRect.left, right: mapRect.right - l }[side];
      return { side, by, free: freeArea(side, by) };
    });
    cuts.sort((x, y) => y.free - x.free);
    const best = cuts[0];
    if (best.free < (W * H) / 3) continue;
    pad[best.side] = Math.max(pad[best.side], best.by);
  }
  return {
    paddingTopLeft: [pad.left + m, pad.top + m],
    paddingBottomRight: [pad.right + m, pad.bottom + m],
  };
}
