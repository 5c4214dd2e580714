// The places index of one map: its named points (settlements, peaks, parks,
// water names, a few kinds of points of interest) from the zoom-11 and
// zoom-12 tiles, cached beside the map as <id>.places.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"

namespace ovd::addresses {

struct Place {
  std::string n;  // name, trimmed
  std::string l;  // source layer
  std::string c;  // class, may be empty
  double lat = 0, lon = 0;
  bool operator==(const Place&) const = default;
};

struct PlacesCache {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::vector<Place> places;
};

// <map>.mbtiles -> <map>.places.json
std::filesystem::path places_cache_path(const std::filesystem::path& map_file);

void write_places_json(const std::vector<Place>& places, std::string& out);
// The reply: members in the order n, l, c, lat, lon.
ordered_json places_json(const std::vector<Place>& places);
Result<std::vector<Place>> read_places_json(const json& value);
Result<PlacesCache> read_places_cache(std::string_view bytes);
std::string write_places_cache(const PlacesCache& cache);

// The duplicate filter of one build: a name at one position rounded to
// hundredths of a degree is listed once.
struct PlacesBuild {
  std::vector<Place> places;
  std::unordered_set<std::string> seen;
};
// Adds the places of one tile (zoom z, column x, XYZ row y, inflated bytes).
void decode_places_tile(PlacesBuild& build, std::uint32_t z, double x, double y, std::span<const std::uint8_t> tile);

Result<std::vector<Place>> build_places_index(const std::filesystem::path& map_file);

}  // namespace ovd::addresses
