#include "vector_maps/ovmap_paths.hpp"

#include <vector>

#include "common/text.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::vector_maps {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

std::optional<std::uint32_t> tile_number(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

bool valid_asset_rel(std::string_view rel) {
  auto ends = [&](std::string_view e) { return rel.size() >= e.size() && rel.substr(rel.size() - e.size()) == e; };
  if (!ends(".json") && !ends(".png") && !ends(".pbf")) return false;
  if (rel.empty() || rel.size() > 200 || rel.front() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  for (std::string_view seg : split(rel)) {
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percent_decode_strict(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!ovd::text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<TileAddress> parse_tile_path(std::string_view z, std::string_view x, std::string_view last,
                                           std::string_view ending) {
  if (last.size() <= ending.size() || last.substr(last.size() - ending.size()) != ending) return std::nullopt;
  auto zz = tile_number(z), xx = tile_number(x), yy = tile_number(last.substr(0, last.size() - ending.size()));
  if (!zz || !xx || !yy || *zz > 24) return std::nullopt;
  const std::uint32_t n = std::uint32_t{1} << *zz;
  if (*xx >= n || *yy >= n) return std::nullopt;
  TileAddress t;
  t.z = *zz;
  t.x = *xx;
  t.y = *yy;
  return t;
}

std::optional<OvmapRequest> parse_ovmap_path(std::string_view raw_path) {
  auto decoded = percent_decode_strict(raw_path.empty() ? std::string_view("/") : raw_path);
  if (!decoded) return std::nullopt;
  std::string_view p = *decoded;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  auto seg = split(p);
  OvmapRequest r;
  if (seg[0] == "vector" && seg.size() == 5) {
    if (!is_valid_map_id(seg[1])) return std::nullopt;
    auto t = parse_tile_path(seg[2], seg[3], seg[4], ".pbf");
    if (!t) return std::nullopt;
    r.route = OvmapRoute::vector;
    r.tile = *t;
    r.tile.id = std::string(seg[1]);
    return r;
  }
  if (seg[0] == "extra" && seg.size() == 5) {
    auto dot = seg[1].find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view id = seg[1].substr(0, dot), kind = seg[1].substr(dot + 1);
    if (!is_valid_map_id(id) || (kind != "dem" && kind != "slope")) return std::nullopt;
    auto t = parse_tile_path(seg[2], seg[3], seg[4], ".png");
    if (!t) return std::nullopt;
    r.route = OvmapRoute::extra;
    r.tile = *t;
    r.tile.id = std::string(id);
    r.tile.kind = std::string(kind);
    return r;
  }
  if (seg[0] == "assets" && seg.size() >= 2) {
    std::string_view rel = p.substr(7);  // after "assets/"
    if (!valid_asset_rel(rel)) return std::nullopt;
    r.route = OvmapRoute::assets;
    r.rel = std::string(rel);
    return r;
  }
  return std::nullopt;
}

}  // namespace ovd::vector_maps
