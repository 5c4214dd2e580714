// Tile addresses: extents in degrees, quadkeys and URL templates.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ovd::raster {

inline constexpr int kMaxZoom = 30;
inline constexpr double kRadToDeg = 57.29577951308232;

// Longitude of column line c and latitude of row line r at n = 2^z tiles.
double tile_lon(double c, double n);
double tile_lat(double r, double n);

struct TileBox {
  double north, south, east, west;
};
TileBox tile_box(std::int32_t z, std::int64_t x, std::int64_t y);

// z digits '0'..'3' from the bits of x and y (XYZ row), highest bit first.
std::string quadkey(std::int32_t z, std::int64_t x, std::int64_t y);

// Index of the subdomain of tile (z, x, y) among `count` (count > 0).
std::size_t subdomain_index(std::int32_t z, std::int64_t x, std::int64_t y, std::size_t count);

// Fills {x}, {y}, {z}, {s}, {q} of a tile URL template. `y` is the XYZ row;
// with `tms` the URL gets the flipped row.
Result<std::string> expand_tile_url(const std::string& tmpl, const std::vector<std::string>& subdomains, bool tms,
                                    std::int32_t z, std::int64_t x, std::int64_t y);

}  // namespace ovd::raster
