#include "addresses/address_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "addresses/cache_reader.hpp"
#include "addresses/query.hpp"
#include "addresses/strict_json.hpp"
#include "addresses/tile_reader.hpp"
#include "common/args.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "vector_maps/map_files.hpp"
#include "vector_maps/pb_reader.hpp"

namespace ovd::addresses {

namespace {

using vector_maps::PbReader;
using vector_maps::PbSlice;

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kEarthDiameterKm = 12742.0;
constexpr double kStreetCellLat = 0.01;
constexpr double kStreetCellLon = 0.016;
constexpr double kJoinKm = 1.2;
constexpr double kMergeKm = 5.0;
constexpr double kPlaceCell = 0.1;
constexpr double kPlaceLimit = 1.5;
constexpr double kStreetCityKm = 1.5;
constexpr double kHouseRounding = 100000.0;

std::optional<double> place_weight(std::string_view cls) {
  if (cls == "city") return 12.0;
  if (cls == "town") return 5.0;
  if (cls == "village") return 2.5;
  if (cls == "hamlet") return 1.5;
  if (cls == "isolated_dwelling") return 0.7;
  return std::nullopt;
}

// The tags a layer of this index reads; every other key is ignored.
enum Tag : int { kNameRu, kName, kNameLatin, kClass, kHouseNumber, kStreet, kPlace, kCity, kTagCount, kOtherTag = -1 };

int tag_of(PbSlice key) {
  std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
  if (k == "name:ru") return kNameRu;
  if (k == "name") return kName;
  if (k == "name:latin") return kNameLatin;
  if (k == "class") return kClass;
  if (k == "housenumber") return kHouseNumber;
  if (k == "street") return kStreet;
  if (k == "place") return kPlace;
  if (k == "city") return kCity;
  return kOtherTag;
}

enum class LayerKind { kOther, kRoads, kHouses, kPlaces };

LayerKind layer_kind(PbSlice name) {
  std::string_view n(reinterpret_cast<const char*>(name.data()), name.size());
  if (n == "transportation_name") return LayerKind::kRoads;
  if (n == "housenumber") return LayerKind::kHouses;
  if (n == "place") return LayerKind::kPlaces;
  return LayerKind::kOther;
}

struct Point {
  std::int32_t x, y;
};

// Points of the first part of a feature's geometry (the first line string,
// the first ring or the points of the first MoveTo).
void first_part_points(PbSlice geometry, std::vector<Point>& out) {
  out.clear();
  PbReader r(geometry);
  auto next = [&](std::uint32_t& v) {
    std::uint64_t raw;
    if (r.position >= r.length || !r.read_varint(raw)) return false;
    v = static_cast<std::uint32_t>(raw);
    return true;
  };
  std::int32_t cx = 0, cy = 0;
  std::uint32_t cmd;
  while (next(cmd)) {
    std::uint32_t id = cmd & 7, count = cmd >> 3;
    if (id == 7) return;
    if (id == 1 && !out.empty()) return;
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint32_t dx, dy;
      if (!next(dx) || !next(dy)) return;
      cx = static_cast<std::int32_t>(static_cast<std::uint32_t>(cx) + zigzag32(dx));
      cy = static_cast<std::int32_t>(static_cast<std::uint32_t>(cy) + zigzag32(dy));
      out.push_back({cx, cy});
    }
  }
}

struct LayerFields {
  PbSlice name;
  bool name_ok = false;
  std::vector<PbSlice> features;
  std::vector<PbSlice> keys;
  std::vector<std::optional<PbSlice>> values;
  std::uint32_t extent = 4096;
};

void read_layer_fields(PbSlice bytes, LayerFields& l) {
  PbReader r(bytes);
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return;
    if (field == 1 && wire == 2) {
      auto s = r.read_bytes();
      l.name_ok = s.has_value();
      if (s) l.name = *s;
    } else if (field == 2 && wire == 2) {
      auto s = r.read_bytes();
      if (!s) return;
      l.features.push_back(*s);
    } else if (field == 3 && wire == 2) {
      auto s = r.read_bytes();
      l.keys.push_back(s ? *s : PbSlice{});
    } else if (field == 4 && wire == 2) {
      l.values.push_back(r.read_bytes());
    } else if (field == 5 && wire == 0) {
      std::uint64_t v;
      l.extent = r.read_varint(v) ? static_cast<std::uint32_t>(v) : 4096;
    } else if (!r.skip_field(wire)) {
      return;
    }
  }
}

// What the features of one layer need of its values, made only for the
// values a wanted tag uses and at most once a layer: a tile's houses share a
// few street, settlement and number values, so each is folded once instead of
// once per house. The buffers are kept from layer to layer.
class ValueTexts {
 public:
  void reset(const std::vector<std::optional<PbSlice>>* values) {
    values_ = values;
    state_.assign(values->size(), 0);
    if (slots_.size() < values->size()) slots_.resize(values->size());
  }
  // The value's text (a view of the tile's bytes), or nothing when it has none.
  const std::string_view* get(std::size_t i) {
    if (state_[i] == 0) {
      auto t = vector_maps::first_string_view((*values_)[i]);
      state_[i] = t ? kText : kNoText;
      if (t) slots_[i].text = *t;
    }
    return state_[i] & kText ? &slots_[i].text : nullptr;
  }
  // normalize_search_text of a value that has a text.
  const std::string& folded(std::size_t i) {
    Slot& s = slots_[i];
    if (!(state_[i] & kFolded)) {
      s.folded.clear();
      append_search_text(s.folded, s.text);
      state_[i] |= kFolded;
    }
    return s.folded;
  }
  // normalize_house_number of a value that has a text.
  const std::string& house_key(std::size_t i) {
    Slot& s = slots_[i];
    if (!(state_[i] & kHouseKey)) {
      s.house_key.clear();
      append_house_number(s.house_key, trim_white_space(s.text));
      state_[i] |= kHouseKey;
    }
    return s.house_key;
  }
  // The trimmed text of a value that has one, kept in `pool`.
  std::string_view kept(std::size_t i, TextPool& pool) {
    if (!(state_[i] & kKept)) {
      slots_[i].kept = pool.keep(trim_white_space(slots_[i].text));
      state_[i] |= kKept;
    }
    return slots_[i].kept;
  }
  // The street-city list a street value files its houses under (null until set).
  std::vector<StreetCityPoint>*& cities(std::size_t i) {
    if (!(state_[i] & kCities)) {
      slots_[i].cities = nullptr;
      state_[i] |= kCities;
    }
    return slots_[i].cities;
  }

 private:
  enum : std::uint8_t { kText = 1, kNoText = 2, kFolded = 4, kHouseKey = 8, kCities = 16, kKept = 32 };
  struct Slot {
    std::string_view text, kept;
    std::string folded, house_key;
    std::vector<StreetCityPoint>* cities = nullptr;
  };
  const std::vector<std::optional<PbSlice>>* values_ = nullptr;
  std::vector<std::uint8_t> state_;
  std::vector<Slot> slots_;
};

// A house of the layer being read; its texts are views of the tile.
struct PendingHouse {
  std::size_t key_at, key_length;  // its duplicate key in the layer's key text
  std::uint64_t hash;
  std::string_view n, s, p;
  double lat, lon;
  std::vector<StreetCityPoint>* cities;  // where it lends its city, or null
  std::string_view city;
};

std::string_view trimmed_or_empty(const std::string_view* s) { return s ? trim_white_space(*s) : std::string_view(); }

void append_decimal(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

namespace {
// distance_km with the two latitude cosines given (the same operations in
// the same order, so the same result).
double distance_with_cos(double lat1, double lon1, double cos1, double lat2, double lon2, double cos2) {
  double dlat = (lat2 - lat1) * kDegToRad;
  double dlon = (lon2 - lon1) * kDegToRad;
  double s1 = std::sin(dlat / 2), s2 = std::sin(dlon / 2);
  double h = s1 * s1 + cos1 * cos2 * s2 * s2;
  return kEarthDiameterKm * std::asin(std::min(std::sqrt(h), 1.0));
}
}  // namespace

namespace {
// A lower bound of distance_km that needs no trigonometry beyond the two
// cosines: asin x >= x and |sin x| >= 2|x|/pi on [0, pi/2] give
// 12742/pi * sqrt(dlat^2 + cos1 cos2 dlon^2) (radians), and the distance is
// never below the meridian distance of the latitude difference. Latitudes
// beyond the poles (no tile gives them) bound nothing.
double distance_floor_km(double lat1, double lon1, double cos1, double lat2, double lon2, double cos2) {
  if (!(std::fabs(lat1) <= 90 && std::fabs(lat2) <= 90)) return 0;
  const double dlat = std::fabs(lat1 - lat2) * kDegToRad;
  const double meridian = dlat * (kEarthDiameterKm / 2);
  const double dlon = std::fabs(lon1 - lon2) * kDegToRad;
  if (!(dlon <= M_PI)) return meridian;
  const double x = std::sqrt(dlat * dlat + cos1 * cos2 * dlon * dlon) / M_PI;
  return std::max(meridian, kEarthDiameterKm * std::min(x, 1.0));
}

// False only when the two points are surely `km` or more apart. The margin
// keeps rounding from ever ruling out a pair the full formula would accept.
bool may_be_within(double lat1, double lon1, double cos1, double lat2, double lon2, double cos2, double km) {
  return distance_floor_km(lat1, lon1, cos1, lat2, lon2, cos2) <= km * (1 + 1e-9);
}
}  // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  return distance_with_cos(lat1, lon1, std::cos(lat1 * kDegToRad), lat2, lon2, std::cos(lat2 * kDegToRad));
}

std::int32_t cell_of(double v, double size) {
  double f = std::floor(v / size);
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

std::int64_t round_to_i64(double v) {
  double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.time_before_epoch = st.st_mtim.tv_sec < 0;
  s.modified = s.time_before_epoch ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return s;
}

fs::path address_cache_path(const fs::path& map_file) {
  fs::path c = map_file;
  c.replace_extension("addr.json");
  return c;
}

void decode_address_tile(AddressBuildState& state, std::uint32_t x, std::uint32_t y,
                         std::span<const std::uint8_t> tile) {
  thread_local std::vector<Point> points;
  thread_local LayerFields layer;
  thread_local ValueTexts values;
  thread_local std::vector<int> key_tags;
  // The layer's houses wait here until the layer is read, then go through
  // the duplicate filter together.
  thread_local std::string keys;
  thread_local std::vector<PendingHouse> pending;
  auto add_pending_houses = [&](AddressBuildState& st) {
    for (PendingHouse& h : pending) {
      h.hash = KeySet::hash(std::string_view(keys).substr(h.key_at, h.key_length));
      st.house_keys.prefetch(h.hash);
    }
    for (const PendingHouse& h : pending) {
      if (st.house_keys.insert(std::string_view(keys).substr(h.key_at, h.key_length), h.hash))
        st.houses.emplace_back(std::string(h.n), std::string(h.s), std::string(h.p), h.lat, h.lon);
      if (h.cities) h.cities->push_back({h.lat, h.lon, h.city});
    }
    pending.clear();
    keys.clear();
  };
  const double tx = static_cast<double>(x), ty = static_cast<double>(y);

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

    layer.name = {};
    layer.name_ok = false;
    layer.features.clear();
    layer.keys.clear();
    layer.values.clear();
    layer.extent = 4096;
    read_layer_fields(*bytes, layer);
    // An unreadable or non-UTF-8 name is the empty name, which is no layer
    // of this index; a wanted name is plain ASCII, so comparing bytes is enough.
    LayerKind kind = layer.name_ok ? layer_kind(layer.name) : LayerKind::kOther;
    if (kind == LayerKind::kOther) continue;

    key_tags.resize(layer.keys.size());
    for (std::size_t k = 0; k < layer.keys.size(); ++k) key_tags[k] = tag_of(layer.keys[k]);
    values.reset(&layer.values);
    const double extent = static_cast<double>(layer.extent);
    const std::int32_t extent_i = static_cast<std::int32_t>(layer.extent);
    auto inside = [&](const Point& p) { return p.x >= 0 && p.x < extent_i && p.y >= 0 && p.y < extent_i; };
    auto lon_of = [&](const Point& p) { return ((p.x / extent) + tx) * (1.0 / 16384.0) * 360.0 - 180.0; };
    auto lat_of = [&](const Point& p) {
      return std::atan(std::sinh((1.0 - ((p.y / extent) + ty) * (1.0 / 16384.0) * 2.0) * M_PI)) * 57.29577951308232;
    };

    pending.clear();
    keys.clear();
    for (PbSlice feature : layer.features) {
      std::optional<PbSlice> tags, geometry;
      PbReader fr(feature);
      while (fr.position < fr.length) {
        std::uint32_t ff, fw;
        if (!fr.read_key(ff, fw)) break;
        if ((ff == 2 || ff == 4) && fw == 2) {
          auto s = fr.read_bytes();
          if (!s) break;
          (ff == 2 ? tags : geometry) = *s;
        } else if (!fr.skip_field(fw)) {
          break;
        }
      }

      // Value index of the last counting pair of every wanted tag.
      std::int64_t tag_value[kTagCount];
      std::fill(std::begin(tag_value), std::end(tag_value), -1);
      if (tags) {
        PbReader tr(*tags);
        while (tr.position < tr.length) {
          std::uint64_t kv, vv;
          if (!tr.read_varint(kv)) break;
          if (tr.position >= tr.length || !tr.read_varint(vv)) break;
          auto ki = static_cast<std::uint32_t>(kv), vi = static_cast<std::uint32_t>(vv);
          if (ki >= layer.keys.size() || vi >= layer.values.size()) continue;
          int t = key_tags[ki];
          if (t == kOtherTag) continue;
          if (values.get(vi)) tag_value[t] = vi;
        }
      }
      auto text = [&](int tag) -> const std::string_view* {
        return tag_value[tag] < 0 ? nullptr : values.get(static_cast<std::size_t>(tag_value[tag]));
      };
      // The value of "name:ru" when present, else of "name", else of
      // "name:latin" (the only name some OpenMapTiles profiles give a
      // street), as the labels and the places index read it; -1 for none.
      auto name_value = [&]() {
        for (int t : {kNameRu, kName, kNameLatin})
          if (tag_value[t] >= 0) return tag_value[t];
        return std::int64_t{-1};
      };
      auto name = [&]() -> std::string_view {
        const std::int64_t v = name_value();
        return v < 0 ? std::string_view() : trim_white_space(*values.get(static_cast<std::size_t>(v)));
      };
      // Folded text of a tag, empty when the tag is absent.
      static const std::string kNone;
      auto folded = [&](int tag) -> const std::string& {
        return tag_value[tag] < 0 ? kNone : values.folded(static_cast<std::size_t>(tag_value[tag]));
      };

      if (kind == LayerKind::kRoads) {
        std::string_view n = name();
        if (n.empty()) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty()) continue;
        const Point& mid = points[points.size() / 2];
        if (!inside(mid)) continue;
        state.street_points.push_back(
            {values.kept(static_cast<std::size_t>(name_value()), state.texts), lat_of(mid), lon_of(mid)});
      } else if (kind == LayerKind::kPlaces) {
        if (!text(kClass)) continue;
        auto weight = place_weight(*text(kClass));
        if (!weight) continue;
        std::string_view n = name();
        if (n.empty()) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty() || !inside(points[0])) continue;
        state.places.push_back({std::string(n), *weight, lat_of(points[0]), lon_of(points[0])});
      } else {
        std::string_view n = trimmed_or_empty(text(kHouseNumber));
        std::string_view s = trimmed_or_empty(text(kStreet));
        std::string_view pl = trimmed_or_empty(text(kPlace));
        if (n.empty() || (s.empty() && pl.empty())) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty() || !inside(points[0])) continue;
        double lat = lat_of(points[0]), lon = lon_of(points[0]);
        std::string_view city = trimmed_or_empty(text(kCity));
        const std::size_t key_at = keys.size();
        keys += values.house_key(static_cast<std::size_t>(tag_value[kHouseNumber]));
        keys += '|';
        keys += folded(kStreet);
        keys += '|';
        keys += folded(kPlace);
        keys += '|';
        keys += folded(kCity);
        keys += '|';
        append_decimal(keys, round_to_i64(lat * kHouseRounding));
        keys += '|';
        append_decimal(keys, round_to_i64(lon * kHouseRounding));
        PendingHouse& h = pending.emplace_back();
        h.key_at = key_at;
        h.key_length = keys.size() - key_at;
        h.n = n;
        h.s = s;
        h.p = s.empty() ? pl : city;
        h.lat = lat;
        h.lon = lon;
        h.cities = nullptr;
        if (!s.empty() && !city.empty()) {
          std::vector<StreetCityPoint>*& list = values.cities(static_cast<std::size_t>(tag_value[kStreet]));
          if (!list) {
            const std::string& street_key = folded(kStreet);
            auto it = state.street_cities.find(street_key);
            if (it == state.street_cities.end()) it = state.street_cities.try_emplace(street_key).first;
            list = &it->second;
          }
          h.cities = list;
          h.city = values.kept(static_cast<std::size_t>(tag_value[kCity]), state.texts);
        }
      }
    }
    if (kind == LayerKind::kHouses) add_pending_houses(state);
  }
}

std::string_view TextPool::keep(std::string_view text) {
  auto it = index_.find(text);
  if (it != index_.end()) return *it;
  return *index_.insert(texts_.emplace_back(text)).first;
}

std::string_view KeySet::text_of(const Slot& s) const {
  const char* at = chunks_[s.chunk - 1].get() + s.offset;
  std::uint32_t length;
  std::memcpy(&length, at, sizeof length);
  return {at + sizeof length, length};
}

bool KeySet::insert(std::string_view key, std::uint64_t h) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.chunk) {
      if (s.hash == h && text_of(s) == key) return false;
      continue;
    }
    constexpr std::size_t kChunk = 1 << 20;
    const auto length = static_cast<std::uint32_t>(key.size());
    const std::size_t need = sizeof length + key.size();
    if (chunks_.empty() || chunk_used_ + need > chunk_size_) {
      chunk_size_ = std::max(kChunk, need);
      chunks_.push_back(std::make_unique<char[]>(chunk_size_));
      chunk_used_ = 0;
    }
    char* at = chunks_.back().get() + chunk_used_;
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, key.data(), key.size());
    s = {h, static_cast<std::uint32_t>(chunks_.size()), static_cast<std::uint32_t>(chunk_used_)};
    chunk_used_ += need;
    ++count_;
    return true;
  }
}

void KeySet::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.chunk) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].chunk) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::string nearest_in_grid(AddressBuildState& state, double lat, double lon) {
  if (state.place_grid.empty()) {
    state.place_cos.resize(state.places.size());
    for (std::size_t g = 0; g < state.places.size(); ++g)
      state.place_cos[g] = std::cos(state.places[g].lat * kDegToRad);
    for (std::size_t g = 0; g < state.places.size(); ++g)
      state.place_grid[{cell_of(state.places[g].lat, kPlaceCell), cell_of(state.places[g].lon, kPlaceCell)}].push_back(
          g);
  }
  if (state.place_grid.empty()) return {};
  const std::int32_t cx = cell_of(lat, kPlaceCell), cy = cell_of(lon, kPlaceCell);
  auto [cand, fresh] = state.place_candidates.try_emplace({cx, cy});
  if (fresh) {
    for (std::int32_t dx = -2; dx <= 2; ++dx) {
      for (std::int32_t dy = -2; dy <= 2; ++dy) {
        auto it = state.place_grid.find(
            {static_cast<std::int32_t>(static_cast<std::uint32_t>(cx) + static_cast<std::uint32_t>(dx)),
             static_cast<std::int32_t>(static_cast<std::uint32_t>(cy) + static_cast<std::uint32_t>(dy))});
        if (it != state.place_grid.end()) cand->second.insert(cand->second.end(), it->second.begin(), it->second.end());
      }
    }
  }
  double best = kPlaceLimit;
  std::optional<std::size_t> chosen;
  const double cos_lat = std::cos(lat * kDegToRad);
  for (std::size_t g : cand->second) {
    const WeightedPlace& p = state.places[g];
    // A place whose distance floor already loses needs no trigonometry; most
    // of the 25 cells' places lie far beyond any settlement's reach.
    if (!may_be_within(lat, lon, cos_lat, p.lat, p.lon, state.place_cos[g], best * p.weight)) continue;
    double d = distance_with_cos(lat, lon, cos_lat, p.lat, p.lon, state.place_cos[g]) / p.weight;
    if (d < best) {
      best = d;
      chosen = g;
    }
  }
  return chosen ? state.places[*chosen].name : std::string();
}

std::size_t union_find_root(std::vector<std::size_t>& parents, std::size_t i) {
  std::size_t root = i;
  while (parents[root] != root) root = parents[root];
  parents[i] = root;
  return root;
}

namespace {

struct Section {
  std::vector<std::size_t> points;  // indexes into the state's street points
  std::string place;
};

void mean_of(const AddressBuildState& st, const std::vector<std::size_t>& pts, double& lat, double& lon) {
  double sl = 0, so = 0;
  for (std::size_t i : pts) {
    sl += st.street_points[i].lat;
    so += st.street_points[i].lon;
  }
  lat = sl / static_cast<double>(pts.size());
  lon = so / static_cast<double>(pts.size());
}

struct ClusterBuffers {
  std::vector<std::size_t> parents;
  // Latitude cosine of every street point, made when the point is first
  // measured: most points of a name have no neighbour in the grid at all.
  std::vector<double> cos_lat;
  // (cell, member) sorted by cell; runs of one cell are the cell's members.
  std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, std::size_t>> by_cell;
  std::vector<std::size_t> run_start;  // start of each cell's run in by_cell, then its end
  std::vector<std::size_t> section_of;

  double cos_of(const AddressBuildState& st, std::size_t point) {
    double& c = cos_lat[point];
    if (std::isnan(c)) c = std::cos(st.street_points[point].lat * kDegToRad);
    return c;
  }
  double distance(const AddressBuildState& st, std::size_t a, std::size_t b) {
    const StreetPoint& pa = st.street_points[a];
    const StreetPoint& pb = st.street_points[b];
    return distance_with_cos(pa.lat, pa.lon, cos_of(st, a), pb.lat, pb.lon, cos_of(st, b));
  }
};

bool sections_close(const AddressBuildState& st, const Section& a, const Section& b, ClusterBuffers& buf) {
  for (std::size_t i : a.points) {
    const StreetPoint& pa = st.street_points[i];
    const double cos_a = buf.cos_of(st, i);
    for (std::size_t j : b.points) {
      const StreetPoint& pb = st.street_points[j];
      if (!may_be_within(pa.lat, pa.lon, cos_a, pb.lat, pb.lon, buf.cos_of(st, j), kMergeKm)) continue;
      if (buf.distance(st, i, j) < kMergeKm) return true;
    }
  }
  return false;
}

void cluster_group(AddressBuildState& st, const std::string& key, const std::vector<std::size_t>& members,
                   std::vector<Street>& out, ClusterBuffers& buf) {
  const std::size_t k = members.size();
  std::vector<std::size_t>& parents = buf.parents;
  parents.resize(k);
  for (std::size_t i = 0; i < k; ++i) parents[i] = i;

  // Points join when they lie in the same or neighbouring cells and closer
  // than the join distance; the sections are the connected parts, so the
  // order in which pairs are looked at does not matter.
  auto& by_cell = buf.by_cell;
  by_cell.clear();
  for (std::size_t i = 0; i < k; ++i) {
    const StreetPoint& p = st.street_points[members[i]];
    by_cell.push_back({{cell_of(p.lat, kStreetCellLat), cell_of(p.lon, kStreetCellLon)}, i});
  }
  std::sort(by_cell.begin(), by_cell.end());
  auto& runs = buf.run_start;
  runs.clear();
  for (std::size_t i = 0; i < k; ++i)
    if (i == 0 || by_cell[i].first != by_cell[i - 1].first) runs.push_back(i);
  runs.push_back(k);
  auto join = [&](std::size_t a, std::size_t b) {
    if (a > b) std::swap(a, b);
    std::size_t ra = union_find_root(parents, a), rb = union_find_root(parents, b);
    if (ra == rb) return;
    const std::size_t ga = members[a], gb = members[b];
    const StreetPoint& pa = st.street_points[ga];
    const StreetPoint& pb = st.street_points[gb];
    if (!may_be_within(pa.lat, pa.lon, buf.cos_of(st, ga), pb.lat, pb.lon, buf.cos_of(st, gb), kJoinKm)) return;
    if (buf.distance(st, ga, gb) < kJoinKm) parents[ra] = rb;
  };
  const std::size_t cell_count = runs.size() - 1;
  auto find_cell = [&](std::pair<std::int32_t, std::int32_t> cell) -> std::size_t {
    std::size_t lo = 0, hi = cell_count;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (by_cell[runs[mid]].first < cell)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < cell_count && by_cell[runs[lo]].first == cell ? lo : cell_count;
  };
  for (std::size_t c = 0; c < cell_count; ++c) {
    const auto cell = by_cell[runs[c]].first;
    for (std::size_t i = runs[c]; i < runs[c + 1]; ++i)
      for (std::size_t j = i + 1; j < runs[c + 1]; ++j) join(by_cell[i].second, by_cell[j].second);
    // Each pair of neighbouring cells once: from the one that sorts first.
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
      for (std::int32_t dy = -1; dy <= 1; ++dy) {
        if (dx == 0 && dy == 0) continue;
        std::pair<std::int32_t, std::int32_t> near{
            static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.first) + static_cast<std::uint32_t>(dx)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.second) + static_cast<std::uint32_t>(dy))};
        if (!(cell < near)) continue;
        std::size_t d = find_cell(near);
        if (d == cell_count) continue;
        for (std::size_t i = runs[c]; i < runs[c + 1]; ++i)
          for (std::size_t j = runs[d]; j < runs[d + 1]; ++j) join(by_cell[i].second, by_cell[j].second);
      }
    }
  }

  // Sections in order of their lowest point: members ascend, so a section
  // starts where its first member is met.
  std::vector<Section> sections;
  buf.section_of.assign(k, static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < k; ++i) {
    std::size_t& at = buf.section_of[union_find_root(parents, i)];
    if (at == static_cast<std::size_t>(-1)) {
      at = sections.size();
      sections.emplace_back();
    }
    sections[at].points.push_back(members[i]);
  }
  for (Section& s : sections) {
    double lat, lon;
    mean_of(st, s.points, lat, lon);
    s.place = nearest_in_grid(st, lat, lon);
  }

  // Merge sections of one settlement that come within 5 km, always taking
  // the first such pair and starting over: a grown section may now reach one
  // it did not reach before. Sections of other settlements never take part,
  // so each settlement's sections are merged on their own, in list order; a
  // common street name found in hundreds of villages then costs no more than
  // each village's few sections.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_place;
  if (sections.size() > 1)
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (!sections[i].place.empty()) by_place[sections[i].place].push_back(i);
  std::vector<bool> removed(sections.size(), false);
  for (auto& [place, list] : by_place) {
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t a = 0; a < list.size() && !merged; ++a) {
        for (std::size_t b = a + 1; b < list.size(); ++b) {
          Section& n = sections[list[a]];
          Section& m = sections[list[b]];
          if (!sections_close(st, n, m, buf)) continue;
          n.points.insert(n.points.end(), m.points.begin(), m.points.end());
          removed[list[b]] = true;
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(b));
          merged = true;
          break;
        }
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (!removed[i]) {
      if (kept != i) sections[kept] = std::move(sections[i]);
      ++kept;
    }
  sections.resize(kept);

  const std::vector<StreetCityPoint>* cities = nullptr;
  if (auto it = st.street_cities.find(key); it != st.street_cities.end()) cities = &it->second;
  for (Section& s : sections) {
    double mlat, mlon;
    mean_of(st, s.points, mlat, mlon);
    std::size_t rep = s.points[0];
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i : s.points) {
      const StreetPoint& p = st.street_points[i];
      double d = (p.lat - mlat) * (p.lat - mlat) + (p.lon - mlon) * (p.lon - mlon);
      if (d < best) {
        best = d;
        rep = i;
      }
    }
    const StreetPoint& rp = st.street_points[rep];
    std::string place = s.place;
    if (place.empty() && cities) {
      double best_km = std::numeric_limits<double>::infinity();
      const StreetCityPoint* pick = nullptr;
      // A name's houses lie all over the map: only those whose distance
      // floor is within the limit are measured, the floor along the meridian
      // first (it needs not even the house's cosine).
      const double cos_rep = std::cos(rp.lat * kDegToRad);
      for (const StreetCityPoint& c : *cities) {
        const double limit = std::min(kStreetCityKm, best_km);
        if (!may_be_within(rp.lat, rp.lon, 0, c.lat, c.lon, 0, limit)) continue;
        const double cos_c = std::cos(c.lat * kDegToRad);
        if (!may_be_within(rp.lat, rp.lon, cos_rep, c.lat, c.lon, cos_c, limit)) continue;
        double d = distance_with_cos(rp.lat, rp.lon, cos_rep, c.lat, c.lon, cos_c);
        if (d < kStreetCityKm && d < best_km) {
          best_km = d;
          pick = &c;
        }
      }
      if (pick) place = pick->city;
    }
    out.push_back({std::string(rp.name), std::move(place), rp.lat, rp.lon});
  }
}

}  // namespace

std::vector<Street> cluster_streets(AddressBuildState& state) {
  // Groups by folded name in byte order; inside a group the points keep
  // reading order. A map repeats each name in many tiles: each distinct name
  // is folded once, and only the distinct folded names are sorted.
  std::unordered_map<std::string_view, std::uint32_t> group_of_name;
  std::unordered_map<std::string_view, std::uint32_t> group_of_key;
  std::deque<std::string> keys;  // a deque: the views above stay valid
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < state.street_points.size(); ++i) {
    const std::string_view name = state.street_points[i].name;
    auto [it, fresh] = group_of_name.try_emplace(name, 0);
    if (fresh) {
      std::string key = normalize_search_text(name);
      auto k = group_of_key.find(key);
      if (k == group_of_key.end()) {
        keys.push_back(std::move(key));
        k = group_of_key.try_emplace(keys.back(), static_cast<std::uint32_t>(groups.size())).first;
        groups.emplace_back();
      }
      it->second = k->second;
    }
    groups[it->second].push_back(i);
  }
  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<Street> streets;
  ClusterBuffers buf;
  buf.cos_lat.assign(state.street_points.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::uint32_t g : order) cluster_group(state, keys[g], groups[g], streets, buf);
  return streets;
}

std::pair<std::vector<Street>, std::vector<House>> finish_address_build(AddressBuildState& state) {
  std::vector<Street> streets = cluster_streets(state);
  std::vector<House> houses;
  houses.reserve(state.houses.size());
  for (House& h : state.houses) {
    if (h.p.empty()) h.p = nearest_in_grid(state, h.lat, h.lon);
    houses.push_back(std::move(h));
  }
  state.houses.clear();
  return {std::move(streets), std::move(houses)};
}

Result<AddressCache> read_address_index_cache(std::string_view bytes) { return parse_address_cache(bytes); }

bool write_address_index_cache(const AddressCache& cache, const std::function<bool(std::string_view)>& sink) {
  // Records go through a buffer of about a megabyte that stays in the
  // processor's cache, instead of one string as large as the file.
  constexpr std::size_t kFlushAt = 1u << 20;
  std::string out;
  out.reserve(kFlushAt + 4096);
  auto flush_if_full = [&] {
    if (out.size() < kFlushAt) return true;
    bool ok = sink(out);
    out.clear();
    return ok;
  };
  out += "{\"size\":";
  out += std::to_string(cache.size);
  out += ",\"modified\":";
  out += std::to_string(cache.modified);
  out += ",\"version\":";
  out += std::to_string(cache.version);
  out += ",\"streets\":[";
  // Each record is written through a pointer into room reserved for its
  // longest form (punctuation, member names and two numbers take under 128
  // bytes), instead of a capacity check per character.
  auto record = [&](std::size_t texts, auto&& put) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 128 + 3 * max_json_string(0) + 6 * texts,
                             [&](char* buf, std::size_t) { return static_cast<std::size_t>(put(buf + at) - buf); });
  };
  auto lit = [](char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  };
  for (std::size_t i = 0; i < cache.streets.size(); ++i) {
    const Street& s = cache.streets[i];
    record(s.n.size() + s.p.size(), [&](char* p) {
      if (i) *p++ = ',';
      p = put_json_string(lit(p, "{\"n\":"), s.n);
      p = put_json_string(lit(p, ",\"p\":"), s.p);
      p = put_json_number(lit(p, ",\"lat\":"), s.lat);
      p = put_json_number(lit(p, ",\"lon\":"), s.lon);
      *p++ = '}';
      return p;
    });
    if (!flush_if_full()) return false;
  }
  out += "],\"houses\":[";
  for (std::size_t i = 0; i < cache.houses.size(); ++i) {
    const House& h = cache.houses[i];
    record(h.n.size() + h.s.size() + h.p.size(), [&](char* p) {
      if (i) *p++ = ',';
      p = put_json_string(lit(p, "{\"n\":"), h.n);
      p = put_json_string(lit(p, ",\"s\":"), h.s);
      p = put_json_string(lit(p, ",\"p\":"), h.p);
      p = put_json_number(lit(p, ",\"lat\":"), h.lat);
      p = put_json_number(lit(p, ",\"lon\":"), h.lon);
      *p++ = '}';
      return p;
    });
    if (!flush_if_full()) return false;
  }
  out += "]}";
  return sink(out);
}

std::string write_address_index_cache(const AddressCache& cache) {
  std::string text;
  write_address_index_cache(cache, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

namespace {
std::atomic<std::uint64_t> g_builds{0};
}

Result<std::pair<std::vector<Street>, std::vector<House>>> build_address_index(const fs::path& map_file) {
  auto stamp = file_stamp(map_file);
  if (!stamp) return fail("карта не найдена");
  g_builds.fetch_add(1, std::memory_order_relaxed);
  const fs::path cache_path = address_cache_path(map_file);

  if (auto text = read_cache_file(cache_path, cache_size_cap(stamp->size))) {
    auto cache = read_address_index_cache(*text);
    if (cache && cache->size == stamp->size && cache->modified == stamp->modified &&
        cache->version == kAddressCacheVersion)
      return std::make_pair(std::move(cache->streets), std::move(cache->houses));
  }

  AddressBuildState state;
  auto scan = for_each_tile(map_file, kIndexZoom, [&](std::int64_t x, std::int64_t y, std::span<const std::uint8_t> t) {
    decode_address_tile(state, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), t);
  });
  if (!scan) return fail(scan.error());
  auto [streets, houses] = finish_address_build(state);

  AddressCache cache{stamp->size, stamp->modified, kAddressCacheVersion, std::move(streets), std::move(houses)};
  (void)write_cache_file_from(cache_path,
                              [&](const CacheSink& sink) { return write_address_index_cache(cache, sink); });
  return std::make_pair(std::move(cache.streets), std::move(cache.houses));
}

std::vector<TokenPair> build_street_tokens(const std::vector<Street>& streets) {
  std::vector<TokenPair> out;
  out.reserve(streets.size());
  for (const Street& s : streets) out.emplace_back(tokenize_query(s.n), tokenize_query(s.p));
  return out;
}

std::string_view leading_digits(std::string_view key) {
  std::size_t n = 0;
  while (n < key.size() && key[n] >= '0' && key[n] <= '9') ++n;
  return key.substr(0, n);
}

std::shared_ptr<AddressIndex> make_address_index(std::vector<Street> streets, std::vector<House> houses,
                                                 std::uint64_t size, std::uint64_t modified) {
  auto index = std::make_shared<AddressIndex>();
  index->streets = std::move(streets);
  index->houses = std::move(houses);
  index->street_tokens = build_street_tokens(index->streets);
  index->street_folded.reserve(index->streets.size());
  for (const Street& s : index->streets) index->street_folded.push_back(normalize_search_text(s.n));
  index->house_keys.reserve(index->houses.size());
  for (std::size_t i = 0; i < index->houses.size(); ++i) {
    index->house_keys.push_back(normalize_house_number(index->houses[i].n));
    std::string_view digits = leading_digits(index->house_keys.back());
    if (digits.empty()) continue;  // no number asked for can fit it
    auto it = index->houses_by_number.find(digits);
    if (it == index->houses_by_number.end()) it = index->houses_by_number.try_emplace(std::string(digits)).first;
    it->second.push_back(static_cast<std::uint32_t>(i));
  }
  index->size = size;
  index->modified = modified;
  return index;
}

namespace {

std::mutex g_cache_mutex;
std::unordered_map<std::string, std::shared_ptr<const AddressIndex>>& index_cache() {
  static std::unordered_map<std::string, std::shared_ptr<const AddressIndex>> cache;
  return cache;
}
std::mutex g_build_mutex;

std::shared_ptr<const AddressIndex> cached(const std::string& id, const FileStamp& stamp) {
  std::lock_guard lock(g_cache_mutex);
  auto it = index_cache().find(id);
  if (it != index_cache().end() && it->second->size == stamp.size && it->second->modified == stamp.modified)
    return it->second;
  return nullptr;
}

}  // namespace

std::shared_ptr<const AddressIndex> get_address_index(const std::string& id, const fs::path& map_file) {
  auto stamp = file_stamp(map_file);
  if (!stamp || stamp->time_before_epoch) return nullptr;
  if (auto hit = cached(id, *stamp)) return hit;

  std::lock_guard build_lock(g_build_mutex);
  if (auto hit = cached(id, *stamp)) return hit;  // built by another thread meanwhile
  auto built = build_address_index(map_file);
  if (!built) return nullptr;
  std::shared_ptr<const AddressIndex> index =
      make_address_index(std::move(built->first), std::move(built->second), stamp->size, stamp->modified);
  std::lock_guard lock(g_cache_mutex);
  index_cache()[id] = index;
  return index;
}

void forget_address_index(const std::string& id) {
  std::lock_guard lock(g_cache_mutex);
  index_cache().erase(id);
}

std::uint64_t address_index_builds() { return g_builds.load(std::memory_order_relaxed); }

std::vector<SearchMap> list_search_maps(const fs::path& folder) {
  std::vector<SearchMap> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    constexpr std::string_view kExt = ".mbtiles";
    if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0) continue;
    std::string id = name.substr(0, name.size() - kExt.size());
    if (!vector_maps::is_valid_map_id(id) || id == "russia-overview") continue;
    out.push_back({id, vector_maps::map_file_path(folder, id)});
  }
  std::sort(out.begin(), out.end(),
            [](const SearchMap& a, const SearchMap& b) { return a.id != b.id ? a.id < b.id : a.path < b.path; });
  return out;
}

void warm_address_indexes(const fs::path& folder) {
  for (const SearchMap& m : list_search_maps(folder)) (void)get_address_index(m.id, m.path);
}

}  // namespace ovd::addresses
