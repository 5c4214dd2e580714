// The border of the tiles an offline map really holds, as straight segments.
#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"

namespace ovd::raster {

struct TileXY {
  std::int64_t x, y;
  bool operator==(const TileXY&) const = default;
};
struct TileXYHash {
  std::size_t operator()(const TileXY& t) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(t.x) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(t.y));
  }
};
using TileSet = std::unordered_set<TileXY, TileXYHash>;

struct TileRun {
  std::int64_t start, end;  // [start, end)
  bool operator==(const TileRun&) const = default;
};
// Sorted, deduplicated indices joined into runs of consecutive values.
std::vector<TileRun> group_tile_runs(std::vector<std::int64_t> indices);

struct Segment {
  double lat1, lon1, lat2, lon2;
};
// Free tile sides of the set, merged into runs: row lines first, then column lines.
std::vector<Segment> outline_tile_edges(const TileSet& tiles, std::int32_t z);

inline constexpr std::uint64_t kMaxOutlineTiles = 40000;

// [[[lat, lon], [lat, lon]], ...]; empty when no zoom of the file qualifies.
Result<json> offline_map_outline_blocking(const std::string& path);

}  // namespace ovd::raster
