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
