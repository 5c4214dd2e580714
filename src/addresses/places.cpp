#include "addresses/places.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "addresses/address_index.hpp"
#include "addresses/cache_reader.hpp"
#include "addresses/query.hpp"
#include "addresses/strict_json.hpp"
#include "addresses/tile_reader.hpp"
#include "common/args.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "vector_maps/pb_reader.hpp"

namespace ovd::addresses {

namespace {

using vector_maps::PbReader;
using vector_maps::PbSlice;

bool is_places_layer(std::string_view n) {
  return n == "place" || n == "outdoor" || n == "mountain_peak" || n == "park" || n == "water_name" || n == "poi";
}

bool is_kept_poi_class(std::string_view c) {
  return c == "fuel" || c == "railway" || c == "shelter" || c == "campsite" || c == "attraction" ||
         c == "place_of_worship";
}

std::string_view as_text(PbSlice s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

}  // namespace

std::filesystem::path places_cache_path(const std::filesystem::path& map_file) {
  std::filesystem::path c = map_file;
  c.replace_extension("places.json");
  return c;
}

void decode_places_tile(PlacesBuild& build, std::uint32_t z, double x, double y, std::span<const std::uint8_t> tile) {
  const double n = std::ldexp(1.0, static_cast<int>(z));
  PbReader r(tile);
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return;
    if (!(field == 3 && wire == 2)) {
      if (!r.skip_field(wire)) return;
      continue;
    }
    auto bytes = r.read_bytes();
    if (!bytes) return;

    // A layer counts only when every one of its fields reads.
    std::string_view name;
    std::vector<PbSlice> features;
    std::vector<std::string_view> keys;
    std::vector<std::optional<std::string>> values;
    std::uint32_t extent = 4096;
    bool broken = false;
    PbReader lr(*bytes);
    while (lr.position < lr.length && !broken) {
      std::uint32_t f, w;
      if (!lr.read_key(f, w)) {
        broken = true;
      } else if ((f == 1 || f == 2 || f == 3 || f == 4) && w == 2) {
        auto s = lr.read_bytes();
        if (!s) {
          broken = true;
        } else if (f == 1) {
          name = text::is_valid_utf8(as_text(*s)) ? as_text(*s) : std::string_view();
        } else if (f == 2) {
          features.push_back(*s);
        } else if (f == 3) {
          keys.push_back(text::is_valid_utf8(as_text(*s)) ? as_text(*s) : std::string_view());
        } else {
          values.push_back(vector_maps::first_string_field(*s));
        }
      } else if (f == 5 && w == 0) {
        std::uint64_t v;
        extent = lr.read_varint(v) ? static_cast<std::uint32_t>(v) : 4096;
      } else if (!lr.skip_field(w)) {
        broken = true;
      }
    }
    if (broken || !is_places_layer(name)) continue;
    const bool poi = name == "poi";

    for (PbSlice feature : features) {
      std::vector<std::uint32_t> tags, geometry;
      std::uint64_t geom_type = 0;
      PbReader fr(feature);
      auto read_packed = [](PbSlice s, std::vector<std::uint32_t>& out) {
        out.clear();
        PbReader pr(s);
        std::uint64_t v;
        while (pr.position < pr.length && pr.read_varint(v)) out.push_back(static_cast<std::uint32_t>(v));
      };
      while (fr.position < fr.length) {
        std::uint32_t f, w;
        if (!fr.read_key(f, w)) break;
        if ((f == 2 || f == 4) && w == 2) {
          auto s = fr.read_bytes();
          if (!s) break;
          read_packed(*s, f == 2 ? tags : geometry);
        } else if (f == 3 && w == 0) {
          if (!fr.read_varint(geom_type)) break;
        } else if (!fr.skip_field(w)) {
          break;
        }
      }
      if (geom_type != 1 || geometry.size() < 3 || (geometry[0] & 7) != 1 || tags.empty()) continue;

      const std::string* name_ru = nullptr;
      const std::string* plain_name = nullptr;
      const std::string* latin_name = nullptr;
      const std::string* cls = nullptr;
      for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
        std::uint32_t ki = tags[i], vi = tags[i + 1];
        if (ki >= keys.size() || vi >= values.size() || !values[vi]) continue;
        std::string_view k = keys[ki];
        if (k == "name:ru" && !name_ru)
          name_ru = &*values[vi];
        else if (k == "name" && !plain_name)
          plain_name = &*values[vi];
        else if (k == "name:latin" && !latin_name)
          latin_name = &*values[vi];
        else if (k == "class" && !cls)
          cls = &*values[vi];
      }
      // Tiles in the OpenMapTiles schema may carry a name only in "name:latin".
      const std::string* raw = name_ru ? name_ru : plain_name ? plain_name : latin_name;
      if (!raw) continue;
      std::string trimmed(trim_white_space(*raw));
      if (trimmed.empty()) continue;
      std::string c = cls ? *cls : std::string();
      if (poi && !is_kept_poi_class(c)) continue;

      double dx = static_cast<double>(static_cast<std::int32_t>(zigzag32(geometry[1])));
      double dy = static_cast<double>(static_cast<std::int32_t>(zigzag32(geometry[2])));
      double ext = static_cast<double>(extent);
      double lon = ((dx / ext) + x) / n * 360.0 - 180.0;
      double lat = std::atan(std::sinh((1.0 - 2.0 * ((dy / ext) + y) / n) * M_PI)) * 57.29577951308232;

      std::string key = trimmed;
      key += '\x1F';
      key += std::to_string(round_to_i64(lat * 100.0));
      key += '\x1F';
      key += std::to_string(round_to_i64(lon * 100.0));
      if (!build.seen.insert(std::move(key)).second) continue;
      build.places.push_back({std::move(trimmed), std::string(name), std::move(c), lat, lon});
    }
  }
}

void write_places_json(const std::vector<Place>& places, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    if (i) out += ',';
    out += "{\"n\":";
    append_json_string(out, p.n);
    out += ",\"l\":";
    append_json_string(out, p.l);
    out += ",\"c\":";
    append_json_string(out, p.c);
    out += ",\"lat\":";
    append_json_number(out, p.lat);
    out += ",\"lon\":";
    append_json_number(out, p.lon);
    out += '}';
  }
  out += ']';
}

ordered_json places_json(const std::vector<Place>& places) {
  ordered_json arr = ordered_json::array();
  for (const Place& p : places) {
    ordered_json o;
    o["n"] = p.n;
    o["l"] = p.l;
    o["c"] = p.c;
    o["lat"] = p.lat;
    o["lon"] = p.lon;
    arr.push_back(std::move(o));
  }
  return arr;
}

Result<std::vector<Place>> read_places_json(const json& value) {
  if (!value.is_array()) return fail("expected a sequence");
  using namespace cachejson;
  std::vector<Place> out;
  out.reserve(value.size());
  for (const json& rec : value) {
    Place p;
    if (!check_record(rec, 5) || !field_text(rec, "n", 0, p.n) || !field_text(rec, "l", 1, p.l) ||
        !field_text(rec, "c", 2, p.c) || !field_number(rec, "lat", 3, p.lat) || !field_number(rec, "lon", 4, p.lon))
      return fail("bad place record");
    out.push_back(std::move(p));
  }
  return out;
}

Result<PlacesCache> read_places_cache(std::string_view bytes) { return parse_places_cache(bytes); }

std::string write_places_cache(const PlacesCache& cache) {
  std::string out =
      "{\"size\":" + std::to_string(cache.size) + ",\"modified\":" + std::to_string(cache.modified) + ",\"places\":";
  write_places_json(cache.places, out);
  out += '}';
  return out;
}

Result<std::vector<Place>> build_places_index(const std::filesystem::path& map_file) {
  struct stat st;
  if (::stat(map_file.c_str(), &st) != 0) return fail(std::string("карта не найдена: ") + std::strerror(errno));
  auto stamp = file_stamp(map_file);
  if (!stamp) return fail(std::string("карта не найдена: ") + std::strerror(errno));
  const auto cache_path = places_cache_path(map_file);
  if (auto text = read_cache_file(cache_path, cache_size_cap(stamp->size))) {
    auto cache = read_places_cache(*text);
    if (cache && cache->size == stamp->size && cache->modified == stamp->modified) return std::move(cache->places);
  }

  PlacesBuild build;
  for (std::uint32_t z : {11u, 12u}) {
    auto scan = for_each_tile(
        map_file, z,
        [&](std::int64_t x, std::int64_t y, std::span<const std::uint8_t> t) {
          decode_places_tile(build, z, static_cast<double>(x), static_cast<double>(y), t);
        },
        StepError::kFails);
    if (!scan) return fail(scan.error());
  }
  (void)write_cache_file(cache_path, write_places_cache({stamp->size, stamp->modified, build.places}));
  return std::move(build.places);
}

}  // namespace ovd::addresses
