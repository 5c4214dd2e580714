/*
 * Decides whether a tile and a polygon, both in degrees, share a point. Three tests run in turn
 * and the first hit answers. None is enough alone: a tile may lie within the polygon, a small
 * polygon within the tile, or a thin strip may cross the tile with no corner of either inside the
 * other.
 */
#include "raster/polygon.hpp"

#include <algorithm>

#include "raster/tile_math.hpp"

namespace ovd::raster {

namespace {

bool inside_even_odd(const LatLng& c, const std::vector<LatLng>& p) {
  bool inside = false;
  std::size_t j = p.size() - 1;
  for (std::size_t i = 0; i < p.size(); j = i++) {
    // Strict comparison on both ends counts a vertex at the point's own latitude for one side
    // only, and passes only edges whose latitudes differ, so the division below is never by zero.
    if ((c.lat < p[i].lat) != (c.lat < p[j].lat) &&
        c.lng < (c.lat - p[i].lat) * (p[j].lng - p[i].lng) / (p[j].lat - p[i].lat) + p[i].lng)
      inside = !inside;
  }
  return inside;
}

double orient(const LatLng& q, const LatLng& u, const LatLng& v) {
  return (q.lat - u.lat) * (v.lng - u.lng) - (q.lng - u.lng) * (v.lat - u.lat);
}

bool in_box(const LatLng& q, const LatLng& u, const LatLng& v) {
  return std::min(u.lat, v.lat) <= q.lat && q.lat <= std::max(u.lat, v.lat) && std::min(u.lng, v.lng) <= q.lng &&
         q.lng <= std::max(u.lng, v.lng);
}

bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

bool segments_meet(const LatLng& a, const LatLng& b, const LatLng& c, const LatLng& d) {
  // The sign tells the side of the line: (1, 0) against (0, 0) to (0, 1) gives +1. Zero means
  // collinear, where only the box check tells a touch from a point further along the line.
  double o1 = orient(a, c, d), o2 = orient(b, c, d), o3 = orient(c, a, b), o4 = orient(d, a, b);
  if (opposite(o1, o2) && opposite(o3, o4)) return true;
  return (o1 == 0 && in_box(a, c, d)) || (o2 == 0 && in_box(b, c, d)) || (o3 == 0 && in_box(c, a, b)) ||
         (o4 == 0 && in_box(d, a, b));
}

}  // namespace

bool tile_touches_polygon(std::int32_t z, std::int64_t x, std::int64_t y, const std::vector<LatLng>& polygon) {
  if (polygon.empty()) return false;
  TileBox box = tile_box(z, x, y);
  const LatLng corners[4] = {
      {box.north, box.west}, {box.north, box.east}, {box.south, box.east}, {box.south, box.west}};
  for (const auto& c : corners)
    if (inside_even_odd(c, polygon)) return true;
  for (const auto& p : polygon)
    if (box.south <= p.lat && p.lat <= box.north && box.west <= p.lng && p.lng <= box.east) return true;
  for (std::size_t k = 0; k < polygon.size(); ++k) {
    const LatLng& a = polygon[k];
    const LatLng& b = polygon[(k + 1) % polygon.size()];
    for (int l = 0; l < 4; ++l)
      if (segments_meet(a, b, corners[l], corners[(l + 1) % 4])) return true;
  }
  return false;
}

}  // namespace ovd::raster
