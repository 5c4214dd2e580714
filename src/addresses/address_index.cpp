#include "addresses/address_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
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
constexpr double kKmPerDegree = kEarthDiameterKm / 2 * kDegToRad;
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
enum Tag : int { kNameRu, kName, kClass, kHouseNumber, kStreet, kPlace, kCity, kTagCount, kOtherTag = -1 };

int tag_of(PbSlice key) {
  std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
  if (k == "name:ru") return kNameRu;
  if (k == "name") return kName;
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

// Texts of a layer's values, decoded only for the values a wanted tag uses.
// The buffers are kept from layer to layer.
class ValueTexts {
 public:
  void reset(const std::vector<std::optional<PbSlice>>* values) {
    values_ = values;
    state_.assign(values->size(), 0);
    if (texts_.size() < values->size()) texts_.resize(values->size());
  }
  const std::string* get(std::size_t i) {
    if (state_[i] == 0) {
      auto t = vector_maps::first_string_field((*values_)[i]);
      state_[i] = t ? 1 : 2;
      if (t) texts_[i] = std::move(*t);
    }
    return state_[i] == 1 ? &texts_[i] : nullptr;
  }

 private:
  const std::vector<std::optional<PbSlice>>* values_ = nullptr;
  std::vector<std::uint8_t> state_;  // 0 not read, 1 text, 2 no text
  std::vector<std::string> texts_;
};

std::string_view trimmed_or_empty(const std::string* s) { return s ? trim_white_space(*s) : std::string_view(); }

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
  thread_local std::string key;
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
      const std::string* tag_text[kTagCount] = {};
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
          if (const std::string* v = values.get(vi)) tag_text[t] = v;
        }
      }
      auto name = [&]() -> std::optional<std::string> {
        const std::string* raw = tag_text[kNameRu] ? tag_text[kNameRu] : tag_text[kName];
        if (!raw) return std::nullopt;
        std::string_view n = trim_white_space(*raw);
        if (n.empty()) return std::nullopt;
        return std::string(n);
      };

      if (kind == LayerKind::kRoads) {
        auto n = name();
        if (!n) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty()) continue;
        const Point& mid = points[points.size() / 2];
        if (!inside(mid)) continue;
        state.street_points.push_back({std::move(*n), lat_of(mid), lon_of(mid)});
      } else if (kind == LayerKind::kPlaces) {
        if (!tag_text[kClass]) continue;
        auto weight = place_weight(*tag_text[kClass]);
        if (!weight) continue;
        auto n = name();
        if (!n) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty() || !inside(points[0])) continue;
        state.places.push_back({std::move(*n), *weight, lat_of(points[0]), lon_of(points[0])});
      } else {
        std::string_view n = trimmed_or_empty(tag_text[kHouseNumber]);
        std::string_view s = trimmed_or_empty(tag_text[kStreet]);
        std::string_view pl = trimmed_or_empty(tag_text[kPlace]);
        if (n.empty() || (s.empty() && pl.empty())) continue;
        first_part_points(geometry.value_or(PbSlice{}), points);
        if (points.empty() || !inside(points[0])) continue;
        double lat = lat_of(points[0]), lon = lon_of(points[0]);
        std::string_view city = trimmed_or_empty(tag_text[kCity]);
        key.clear();
        append_house_number(key, n);
        key += '|';
        const std::size_t street_at = key.size();
        append_search_text(key, s);
        const std::size_t street_len = key.size() - street_at;
        key += '|';
        append_search_text(key, pl);
        key += '|';
        append_search_text(key, city);
        key += '|';
        append_decimal(key, round_to_i64(lat * kHouseRounding));
        key += '|';
        append_decimal(key, round_to_i64(lon * kHouseRounding));
        if (state.house_keys.insert(key)) {
          state.houses.emplace_back(std::string(n), std::string(s), std::string(s.empty() ? pl : city), lat, lon);
        }
        if (!s.empty() && !city.empty()) {
          std::string_view street_key(key.data() + street_at, street_len);
          auto it = state.street_cities.find(street_key);
          if (it == state.street_cities.end()) it = state.street_cities.try_emplace(std::string(street_key)).first;
          it->second.push_back({lat, lon, std::string(city)});
        }
      }
    }
  }
}

bool KeySet::insert(std::string_view key) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t h = std::hash<std::string_view>()(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.used) {
      if (s.hash == h && text_of(s) == key) return false;
      continue;
    }
    constexpr std::size_t kChunk = 1 << 20;
    if (chunks_.empty() || chunk_used_ + key.size() > chunk_size_) {
      chunk_size_ = std::max(kChunk, key.size());
      chunks_.push_back(std::make_unique<char[]>(chunk_size_));
      chunk_used_ = 0;
    }
    std::memcpy(chunks_.back().get() + chunk_used_, key.data(), key.size());
    s = {h, static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk_used_),
         static_cast<std::uint32_t>(key.size()), true};
    chunk_used_ += key.size();
    ++count_;
    return true;
  }
}

void KeySet::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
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
    // The distance is at least the latitude difference along a meridian: a
    // place that cannot win on that alone needs no trigonometry. The margin
    // keeps rounding from ever skipping a place the full formula would pick.
    if (std::fabs(p.lat - lat) * kKmPerDegree / p.weight > best * (1 + 1e-9)) continue;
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

bool sections_close(const AddressBuildState& st, const Section& a, const Section& b) {
  for (std::size_t i : a.points) {
    const StreetPoint& pa = st.street_points[i];
    for (std::size_t j : b.points) {
      const StreetPoint& pb = st.street_points[j];
      if (distance_km(pa.lat, pa.lon, pb.lat, pb.lon) < kMergeKm) return true;
    }
  }
  return false;
}

void cluster_group(AddressBuildState& st, const std::string& key, const std::vector<std::size_t>& members,
                   std::vector<Street>& out) {
  const std::size_t k = members.size();
  std::vector<std::size_t> parents(k);
  for (std::size_t i = 0; i < k; ++i) parents[i] = i;

  CellMap cells;
  for (std::size_t i = 0; i < k; ++i) {
    const StreetPoint& p = st.street_points[members[i]];
    cells[{cell_of(p.lat, kStreetCellLat), cell_of(p.lon, kStreetCellLon)}].push_back(i);
  }
  for (const auto& [cell, in_cell] : cells) {
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
      for (std::int32_t dy = -1; dy <= 1; ++dy) {
        auto other = cells.find(
            {static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.first) + static_cast<std::uint32_t>(dx)),
             static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.second) + static_cast<std::uint32_t>(dy))});
        if (other == cells.end()) continue;
        for (std::size_t a : in_cell) {
          for (std::size_t b : other->second) {
            if (a >= b) continue;
            std::size_t ra = union_find_root(parents, a), rb = union_find_root(parents, b);
            if (ra == rb) continue;
            const StreetPoint& pa = st.street_points[members[a]];
            const StreetPoint& pb = st.street_points[members[b]];
            if (distance_km(pa.lat, pa.lon, pb.lat, pb.lon) < kJoinKm) parents[ra] = rb;
          }
        }
      }
    }
  }

  // Sections by root; members ascend, so each list ascends and the sections
  // sort by their lowest point.
  std::map<std::size_t, std::vector<std::size_t>> by_root;
  for (std::size_t i = 0; i < k; ++i) by_root[union_find_root(parents, i)].push_back(members[i]);
  std::vector<Section> sections;
  sections.reserve(by_root.size());
  for (auto& [root, pts] : by_root) sections.push_back({std::move(pts), {}});
  std::sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.points < b.points; });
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
          if (!sections_close(st, n, m)) continue;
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
      for (const StreetCityPoint& c : *cities) {
        double d = distance_km(rp.lat, rp.lon, c.lat, c.lon);
        if (d < kStreetCityKm && d < best_km) {
          best_km = d;
          pick = &c;
        }
      }
      if (pick) place = pick->city;
    }
    out.push_back({rp.name, std::move(place), rp.lat, rp.lon});
  }
}

}  // namespace

std::vector<Street> cluster_streets(AddressBuildState& state) {
  // Groups by folded name in byte order; inside a group the points keep
  // reading order.
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(state.street_points.size());
  for (std::size_t i = 0; i < state.street_points.size(); ++i)
    keyed.emplace_back(normalize_search_text(state.street_points[i].name), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<Street> streets;
  std::vector<std::size_t> members;
  for (std::size_t a = 0; a < keyed.size();) {
    std::size_t b = a;
    members.clear();
    while (b < keyed.size() && keyed[b].first == keyed[a].first) members.push_back(keyed[b++].second);
    cluster_group(state, keyed[a].first, members, streets);
    a = b;
  }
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

std::string write_address_index_cache(const AddressCache& cache) {
  std::string out;
  // Member names, punctuation and two numbers take under 80 bytes a record.
  std::size_t need = 128;
  for (const Street& st : cache.streets) need += 80 + st.n.size() + st.p.size();
  for (const House& h : cache.houses) need += 80 + h.n.size() + h.s.size() + h.p.size();
  out.reserve(need);
  out += "{\"size\":";
  out += std::to_string(cache.size);
  out += ",\"modified\":";
  out += std::to_string(cache.modified);
  out += ",\"version\":";
  out += std::to_string(cache.version);
  out += ",\"streets\":[";
  for (std::size_t i = 0; i < cache.streets.size(); ++i) {
    const Street& s = cache.streets[i];
    if (i) out += ',';
    out += "{\"n\":";
    append_json_string(out, s.n);
    out += ",\"p\":";
    append_json_string(out, s.p);
    out += ",\"lat\":";
    append_json_number(out, s.lat);
    out += ",\"lon\":";
    append_json_number(out, s.lon);
    out += '}';
  }
  out += "],\"houses\":[";
  for (std::size_t i = 0; i < cache.houses.size(); ++i) {
    const House& h = cache.houses[i];
    if (i) out += ',';
    out += "{\"n\":";
    append_json_string(out, h.n);
    out += ",\"s\":";
    append_json_string(out, h.s);
    out += ",\"p\":";
    append_json_string(out, h.p);
    out += ",\"lat\":";
    append_json_number(out, h.lat);
    out += ",\"lon\":";
    append_json_number(out, h.lon);
    out += '}';
  }
  out += "]}";
  return out;
}

namespace {
std::atomic<std::uint64_t> g_builds{0};
}

Result<std::pair<std::vector<Street>, std::vector<House>>> build_address_index(const fs::path& map_file) {
  auto stamp = file_stamp(map_file);
  if (!stamp) return fail("карта не найдена");
  g_builds.fetch_add(1, std::memory_order_relaxed);
  const fs::path cache_path = address_cache_path(map_file);

  if (auto text = read_cache_file(cache_path)) {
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
  (void)write_cache_file(cache_path, write_address_index_cache(cache));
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
