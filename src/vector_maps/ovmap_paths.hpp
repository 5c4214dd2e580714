// The path grammar of the ovmap:// scheme:
//   vector/<id>/<z>/<x>/<y>.pbf
//   extra/<id>.<dem|slope>/<z>/<x>/<y>.png
//   assets/<relative path ending in .json, .png or .pbf>
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovd::vector_maps {

enum class OvmapRoute { vector, extra, assets };

struct TileAddress {
  std::string id;
  std::string kind;  // extra route: "dem" or "slope"
  std::uint32_t z = 0, x = 0, y = 0;
};

struct OvmapRequest {
  OvmapRoute route = OvmapRoute::vector;
  TileAddress tile;  // vector and extra
  std::string rel;   // assets
};

// Strict percent-decoding: every '%' takes two hex digits; the result must
// be valid UTF-8. '+' stays '+'.
std::optional<std::string> percent_decode_strict(std::string_view s);

// Z, X and Y: 1 to 9 digits each, z <= 24, x and y below 2^z; the last
// segment ends in `ending` and is longer than it.
std::optional<TileAddress> parse_tile_path(std::string_view z, std::string_view x, std::string_view last,
                                           std::string_view ending);

// The request path as WebKit gives it (not decoded); nullopt for a bad request.
std::optional<OvmapRequest> parse_ovmap_path(std::string_view raw_path);

}  // namespace ovd::vector_maps
