// The address index of one downloaded vector map: its streets (one point per
// street section, with the settlement it lies in) and its houses, built from
// the map's zoom-14 tiles, kept in memory while the map file is unchanged and
// cached beside it as <id>.addr.json.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace ovd::addresses {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kIndexZoom = 14;
inline constexpr std::uint32_t kRowFlip = 16383;  // 2^14 - 1
inline constexpr std::uint32_t kAddressCacheVersion = 2;

// Great-circle distance in km (haversine, Earth diameter 12742 km).
double distance_km(double lat1, double lon1, double lat2, double lon2);

// floor(v / size) as a saturating 32-bit cell number; NaN gives 0.
std::int32_t cell_of(double v, double size);

// round(v) half away from zero as a saturating 64-bit integer; NaN gives 0.
std::int64_t round_to_i64(double v);

// Whole-second size and time of a map file (symbolic links followed).
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // 0 when the time lies before 1970
  bool time_before_epoch = false;
};
std::optional<FileStamp> file_stamp(const fs::path& path);

struct Street {
  std::string n;  // the name as the map writes it
  std::string p;  // settlement, may be empty
  double lat = 0, lon = 0;
  bool operator==(const Street&) const = default;
};

struct House {
  std::string n;  // house number as written, trimmed
  std::string s;  // street, may be empty
  std::string p;  // settlement, may be empty
  double lat = 0, lon = 0;
  bool operator==(const House&) const = default;
};

// Content of <id>.addr.json.
struct AddressCache {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint32_t version = kAddressCacheVersion;
  std::vector<Street> streets;
  std::vector<House> houses;
};

Result<AddressCache> read_address_index_cache(std::string_view bytes);
std::string write_address_index_cache(const AddressCache& cache);
// The same text handed to `sink` piece by piece; false when the sink refused
// a piece (nothing more is written).
bool write_address_index_cache(const AddressCache& cache, const std::function<bool(std::string_view)>& sink);

// <map>.mbtiles -> <map>.addr.json
fs::path address_cache_path(const fs::path& map_file);

// Texts kept once for a whole build: the names of streets and settlements
// repeat in thousands of tiles. A kept text never moves, also when the pool
// is moved; a pool cannot be copied (its texts would stay with the original).
class TextPool {
 public:
  TextPool() = default;
  TextPool(TextPool&&) = default;
  TextPool& operator=(TextPool&&) = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  std::string_view keep(std::string_view text);

 private:
  struct Hash {
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  std::deque<std::string> texts_;  // a deque: growing it never moves a text
  std::unordered_set<std::string_view, Hash> index_;
};

// The names of street points and street-city points are texts of the build's
// pool (or of the caller's own lifetime).
struct StreetPoint {
  std::string_view name;
  double lat, lon;
};
struct WeightedPlace {
  std::string name;
  double weight, lat, lon;
};
struct StreetCityPoint {
  double lat, lon;
  std::string_view city;
};

struct CellHash {
  std::size_t operator()(std::pair<std::int32_t, std::int32_t> c) const noexcept {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.first)) << 32) |
                                      static_cast<std::uint32_t>(c.second));
  }
};
using CellMap = std::unordered_map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>, CellHash>;

// A set of texts kept in one arena: the duplicate filter of a build inserts
// one key per house, and a node and a string per key cost more than the rest
// of the house's decoding.
class KeySet {
 public:
  // True when `key` was not in the set (it is now).
  bool insert(std::string_view key) { return insert(key, hash(key)); }
  // The same with the key's hash() already made.
  bool insert(std::string_view key, std::uint64_t hash);
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }
  // Asks the processor to fetch the slot a key of this hash looks at first:
  // a batch of keys then waits for memory once instead of once per key.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return count_; }

 private:
  void grow();
  // 16 bytes, so that four share a cache line; the key's length is kept in
  // front of its text.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t chunk = 0;  // chunk index + 1; 0 for a free slot
    std::uint32_t offset = 0;
  };
  std::string_view text_of(const Slot& s) const;
  std::vector<Slot> slots_;
  // Keys live in fixed chunks that never move, so growing copies nothing.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_ = 0, chunk_size_ = 0;
  std::size_t count_ = 0;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Everything one build accumulates while the tiles are decoded.
struct AddressBuildState {
  TextPool texts;  // the names the street points and street cities refer to
  std::vector<StreetPoint> street_points;
  std::deque<House> houses;  // a deque: growing it never moves the houses
  std::vector<WeightedPlace> places;
  KeySet house_keys;  // the duplicate filter of houses
  // by folded street name
  std::unordered_map<std::string, std::vector<StreetCityPoint>, StringHash, std::equal_to<>> street_cities;
  CellMap place_grid;  // filled on first use by nearest_in_grid
  // Per query cell: the places of its 5x5 neighbourhood in search order.
  CellMap place_candidates;
  std::vector<double> place_cos;  // cos of each place's latitude, made with the grid
};

// Adds what one zoom-14 tile (column x, XYZ row y, inflated bytes) holds.
void decode_address_tile(AddressBuildState& state, std::uint32_t x, std::uint32_t y,
                         std::span<const std::uint8_t> tile);

// The settlement that claims a point (distance divided by the settlement's
// weight, at most 1.5), or the empty text.
std::string nearest_in_grid(AddressBuildState& state, double lat, double lon);

std::size_t union_find_root(std::vector<std::size_t>& parents, std::size_t i);

// Streets from the collected street points: grouped by folded name, split
// into sections of nearby points, sections of one settlement merged.
std::vector<Street> cluster_streets(AddressBuildState& state);

// Streets and houses of a finished decode (houses without a settlement get
// the nearest one).
std::pair<std::vector<Street>, std::vector<House>> finish_address_build(AddressBuildState& state);

// Reuses the cache file when it matches the map file, otherwise decodes the
// map and rewrites the cache.
Result<std::pair<std::vector<Street>, std::vector<House>>> build_address_index(const fs::path& map_file);

using TokenPair = std::pair<std::vector<std::string>, std::vector<std::string>>;
std::vector<TokenPair> build_street_tokens(const std::vector<Street>& streets);

struct AddressIndex {
  std::vector<Street> streets;
  std::vector<House> houses;
  std::vector<TokenPair> street_tokens;    // (name tokens, settlement tokens) per street
  std::vector<std::string> street_folded;  // normalize_search_text of each street's name
  // The house key of every house, and the houses by the digits their key
  // begins with (ascending). A house number asked for begins with digits and
  // a house fits it only when its key begins with the same digits, so a
  // search looks at one bucket instead of every house of every map.
  std::vector<std::string> house_keys;
  std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>> houses_by_number;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// The leading ASCII digits of a house key.
std::string_view leading_digits(std::string_view key);

// An index over streets and houses, with its token pairs and house buckets.
std::shared_ptr<AddressIndex> make_address_index(std::vector<Street> streets, std::vector<House> houses,
                                                 std::uint64_t size = 0, std::uint64_t modified = 0);

// The map's index from memory, or built (one build at a time in the process;
// two callers asking for the same missing index build it once). Nothing when
// the map has no usable index.
std::shared_ptr<const AddressIndex> get_address_index(const std::string& id, const fs::path& map_file);

// Drops a map's index from memory (the map was deleted).
void forget_address_index(const std::string& id);

// Number of index builds that decoded tiles or read a cache file since start.
std::uint64_t address_index_builds();

struct SearchMap {
  std::string id;
  fs::path path;
  bool operator==(const SearchMap&) const = default;
};
// The searchable maps of the folder (not the overview map), ordered by id.
std::vector<SearchMap> list_search_maps(const fs::path& folder);
void warm_address_indexes(const fs::path& folder);

}  // namespace ovd::addresses
