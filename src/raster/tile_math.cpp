#include "raster/tile_math.hpp"

#include <cmath>
#include <numbers>

#include "raster/messages.hpp"

namespace ovd::raster {

double tile_lon(double c, double n) { return c / n * 360.0 - 180.0; }

double tile_lat(double r, double n) {
  return std::atan(std::sinh(std::numbers::pi - 2.0 * std::numbers::pi * r / n)) * kRadToDeg;
}

TileBox tile_box(std::int32_t z, std::int64_t x, std::int64_t y) {
  double n = std::ldexp(1.0, z);
  auto xd = static_cast<double>(x), yd = static_cast<double>(y);
  return TileBox{tile_lat(yd, n), tile_lat(yd + 1.0, n), tile_lon(xd + 1.0, n), tile_lon(xd, n)};
}

std::string quadkey(std::int32_t z, std::int64_t x, std::int64_t y) {
  std::string out;
  out.reserve(static_cast<std::size_t>(z > 0 ? z : 0));
  for (std::int32_t i = z - 1; i >= 0; --i) {
    int digit = static_cast<int>(((y >> i) & 1) * 2 + ((x >> i) & 1));
    out.push_back(static_cast<char>('0' + digit));
  }
  return out;
}

std::size_t subdomain_index(std::int32_t z, std::int64_t x, std::int64_t y, std::size_t count) {
  // Wrapping arithmetic keeps the rule defined for any address.
  auto v = static_cast<std::uint64_t>(x) * 31u + static_cast<std::uint64_t>(y) * 17u +
           static_cast<std::uint64_t>(static_cast<std::int64_t>(z));
  auto s = static_cast<std::int64_t>(v);
  std::uint64_t mag = s < 0 ? (~static_cast<std::uint64_t>(s) + 1u) : static_cast<std::uint64_t>(s);
  return static_cast<std::size_t>(mag % count);
}

namespace {
void replace_all(std::string& s, const std::string& what, const std::string& with) {
  std::size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}
}  // namespace

Result<std::string> expand_tile_url(const std::string& tmpl, const std::vector<std::string>& subdomains, bool tms,
                                    std::int32_t z, std::int64_t x, std::int64_t y) {
  std::int64_t url_row = y;
  if (tms) {
    if (z < 0 || z > kMaxZoom) return fail(msg::kBadTileZoom);
    url_row = (std::int64_t{1} << z) - 1 - y;
  }
  std::string sub = subdomains.empty() ? std::string() : subdomains[subdomain_index(z, x, y, subdomains.size())];
  std::string q = tmpl.find("{q}") != std::string::npos ? quadkey(z, x, y) : std::string();
  std::string url = tmpl;
  replace_all(url, "{x}", std::to_string(x));
  replace_all(url, "{y}", std::to_string(url_row));
  replace_all(url, "{z}", std::to_string(z));
  replace_all(url, "{s}", sub);
  replace_all(url, "{q}", q);
  return url;
}

}  // namespace ovd::raster
