// Does a tile touch the user's selection outline? Tested in the plane of
// degrees, without projection, exactly as the page estimates its tile count.
#pragma once
#include <cstdint>
#include <vector>

namespace ovd::raster {

struct LatLng {
  double lat = 0, lng = 0;
};

// True when a tile corner lies inside the polygon (even-odd rule), a polygon
// point lies inside the tile box (edges included), or an edge of the polygon
// meets an edge of the tile.
bool tile_touches_polygon(std::int32_t z, std::int64_t x, std::int64_t y, const std::vector<LatLng>& polygon);

}  // namespace ovd::raster
