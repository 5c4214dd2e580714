#include "vector_maps/map_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "common/files.hpp"
#include "common/map_file.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "raster/tile_file.hpp"
#include "vector_maps/tile_cache.hpp"

namespace ovd::vector_maps {

Result<fs::path> vector_maps_dir() {
  if (auto p = paths::vector_maps_folder()) return *p;
  return fail(text::kNoMapsDir);
}

bool is_valid_map_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

fs::path map_file_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".mbtiles"); }

fs::path layer_file_path(const fs::path& dir, std::string_view id, std::string_view kind) {
  return dir / (std::string(id) + "." + std::string(kind) + ".mbtiles");
}

fs::path concat_path(const fs::path& p, std::string_view suffix) { return fs::path(p.string() + std::string(suffix)); }

fs::path places_cache_path(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".places.json");
}

fs::path addr_cache_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".addr.json"); }

std::optional<FileStamp> file_size_mtime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

std::uint64_t file_mtime_secs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<std::string> read_sha256_sidecar(const fs::path& file) {
  auto t = files::read_text(concat_path(file, ".sha256"));
  if (!t) return std::nullopt;
  std::string s = ovd::text::trim_unicode(*t);
  if (s.size() != 64) return std::nullopt;
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return s;
}

void write_sha256_sidecar(const fs::path& file, const std::string& digest) {
  if (auto r = write_file_atomic(concat_path(file, ".sha256"), digest); !r) {
    std::cerr << "Orvanta Maps: не записан " << file.string() << ".sha256: " << r.error() << "\n";
  }
}

Result<void> write_file_atomic(const fs::path& target, std::string_view data) {
  return files::write_atomic(target, data);
}

Result<sqlite::Db> open_mbtiles_readonly(const fs::path& p) { return map_file::open_read_only(p); }

std::optional<std::string> read_mbtiles_metadata(sqlite3* db, const std::string& name) {
  return map_file::read_metadata(db, name);
}

VectorQueryBudget& vector_query_budget() {
  static VectorQueryBudget budget;
  return budget;
}

std::chrono::milliseconds scan_budget(std::uint64_t file_size) {
  const VectorQueryBudget& b = vector_query_budget();
  const double gib = static_cast<double>(file_size) / (1024.0 * 1024 * 1024);
  return b.scan +
         std::chrono::milliseconds(static_cast<std::int64_t>(gib * static_cast<double>(b.scan_per_gib.count())));
}

MapFileDeadline::MapFileDeadline(sqlite3* db, std::chrono::milliseconds budget)
    : sqlite::QueryDeadline(db, budget, text::kQueryTooSlow) {}

namespace {
struct Unreadable {
  FileStamp stamp;
  std::string why;
};
std::mutex g_unreadable_mutex;
std::map<std::string, Unreadable> g_unreadable;
}  // namespace

std::optional<std::string> known_unreadable(const fs::path& p, const FileStamp& stamp) {
  std::lock_guard lock(g_unreadable_mutex);
  auto it = g_unreadable.find(p.string());
  if (it == g_unreadable.end()) return std::nullopt;
  if (!(it->second.stamp == stamp)) {
    g_unreadable.erase(it);  // the file changed: it gets another chance
    return std::nullopt;
  }
  return it->second.why;
}

std::optional<std::string> known_unreadable(const fs::path& p) {
  auto stamp = file_size_mtime(p);
  if (!stamp) return std::nullopt;
  return known_unreadable(p, *stamp);
}

void remember_unreadable(const fs::path& p, const FileStamp& stamp, std::string why) {
  std::cerr << "Orvanta Maps: " << p.string() << ": " << why << "\n";
  std::lock_guard lock(g_unreadable_mutex);
  g_unreadable.insert_or_assign(p.string(), Unreadable{stamp, std::move(why)});
}

namespace {

// A decimal floating-point number (optional sign, "inf", "nan" as well), the
// whole text or nothing.
std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range && p == s.data() + s.size()) {
    // Magnitudes beyond double's range: a negative exponent underflows to 0,
    // anything else overflows to infinity.
    const bool neg = s.front() == '-';
    const auto e = s.find_first_of("eE");
    const bool underflow = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return underflow ? 0.0 : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int32_t> read_metadata_int(sqlite3* db, const std::string& name) {
  auto t = read_mbtiles_metadata(db, name);
  if (!t) return std::nullopt;
  auto v = parse_double(ovd::text::trim_unicode(*t));
  if (!v) return std::nullopt;
  double d = *v;
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

std::optional<std::array<double, 4>> parse_bounds_text(std::string_view text) {
  std::vector<double> nums;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto v = parse_double(ovd::text::trim_unicode(piece))) nums.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (nums.size() != 4) return std::nullopt;
  return std::array<double, 4>{nums[0], nums[1], nums[2], nums[3]};
}

bool usable_bounds(const std::array<double, 4>& b) {
  auto [w, s, e, n] = b;
  if (!std::isfinite(w) || !std::isfinite(s) || !std::isfinite(e) || !std::isfinite(n)) return false;
  if (w < -180 || w > 180 || e < -180 || e > 180 || s < -90 || s > 90 || n < -90 || n > 90) return false;
  // tilemaker writes "0,0,0,0" for an OSM file that states no bounds.
  return s < n && w != e;
}

std::optional<std::array<double, 4>> bounds_from_tiles(sqlite3* db) {
  // The highest zoom gives the closest extent: the lowest is often zoom 0,
  // one tile that covers the whole world.
  auto st = sqlite::prepare(db, "SELECT MAX(zoom_level) FROM tiles");
  if (!st || sqlite3_step(st->get()) != SQLITE_ROW || sqlite3_column_type(st->get(), 0) != SQLITE_INTEGER)
    return std::nullopt;
  std::int64_t z = sqlite3_column_int64(st->get(), 0);
  if (z < 0 || z > 30) return std::nullopt;
  auto scheme = read_mbtiles_metadata(db, "scheme");
  bool tms = !(scheme && ovd::text::iequals_ascii(*scheme, "xyz"));
  auto zi = static_cast<std::int32_t>(z);
  auto b = raster::zoom_bounds(db, zi, zi, raster::kMbtilesColumns, tms);
  if (!b || !*b) return std::nullopt;
  return std::array<double, 4>{(*b)->west, (*b)->south, (*b)->east, (*b)->north};
}

namespace {

// The metadata bounds where they are usable, else those of the tiles.
std::optional<std::array<double, 4>> map_bounds(sqlite3* db, const fs::path& p, const FileStamp& stamp,
                                                const sqlite::QueryDeadline& deadline) {
  if (auto text = read_mbtiles_metadata(db, "bounds"))
    if (auto b = parse_bounds_text(*text); b && usable_bounds(*b)) return b;
  // Measuring reads every tile of the top zoom: once per version of a file.
  struct Measured {
    FileStamp stamp;
    std::optional<std::array<double, 4>> bounds;
  };
  static std::mutex mutex;
  static std::map<std::string, Measured> measured;
  {
    std::lock_guard lock(mutex);
    if (auto it = measured.find(p.string()); it != measured.end() && it->second.stamp == stamp)
      return it->second.bounds;
  }
  auto b = bounds_from_tiles(db);
  if (deadline.expired()) return std::nullopt;  // not measured, only cut off
  std::lock_guard lock(mutex);
  measured.insert_or_assign(p.string(), Measured{stamp, b});
  return b;
}

// SQLite opens a file lazily: a file that is no database fails only at its
// first read.
bool reads_as_database(sqlite3* db) {
  return sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One lookup of the shape every tile read has: on a file whose tiles are a
// view that never ends, the list finds it out under its own deadline instead
// of each tile read of the map view and each search scan doing so.
void probe_tile_lookup(sqlite3* db) {
  sqlite3_exec(db, "SELECT 1 FROM tiles WHERE zoom_level = -1 AND tile_column = -1 AND tile_row = -1 LIMIT 1", nullptr,
               nullptr, nullptr);
}

ordered_json opt_int(std::optional<std::int32_t> v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json opt_text(const std::optional<std::string>& v) {
  return v ? ordered_json(ovd::text::utf8_lossy(*v)) : ordered_json(nullptr);
}

ordered_json bounds_json(const std::optional<std::array<double, 4>>& b) {
  if (!b) return nullptr;
  ordered_json a = ordered_json::array();
  for (double v : *b) a.push_back(std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr));
  return a;
}

// Entry names of a folder that are valid UTF-8, in byte order.
std::vector<std::string> sorted_entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!ovd::text::is_valid_utf8(n)) continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

ordered_json local_map_info(const fs::path& p) {
  auto stamp = file_size_mtime(p);
  if (!stamp) return nullptr;
  ordered_json j;
  j["size"] = stamp->size;
  j["sha256"] = opt_text(read_sha256_sidecar(p));
  std::optional<std::int32_t> minz, maxz;
  if (known_unreadable(p, *stamp)) {
    // read no more: its zooms stay unknown
  } else if (auto db = open_mbtiles_readonly(p)) {
    MapFileDeadline deadline(db->get(), vector_query_budget().describe);
    minz = read_metadata_int(db->get(), "minzoom");
    maxz = read_metadata_int(db->get(), "maxzoom");
    if (deadline.expired()) {
      minz = maxz = std::nullopt;
      remember_unreadable(p, *stamp, std::string(text::kNotReadable) + text::kQueryTooSlow);
    }
  }
  j["minZoom"] = opt_int(minz);
  j["maxZoom"] = opt_int(maxz);
  j["modified"] = file_mtime_secs(p);
  return j;
}

ordered_json list_local_maps(const fs::path& dir) {
  ordered_json maps = ordered_json::array();
  ordered_json partial = ordered_json::object();
  files::remove_stale_temporaries(dir);
  for (const std::string& name : sorted_entry_names(dir)) {
    if (ends_with(name, ".mbtiles")) {
      std::string id = name.substr(0, name.size() - 8);
      if (!is_valid_map_id(id)) continue;
      fs::path p = map_file_path(dir, id);
      auto stamp = file_size_mtime(p);
      if (!stamp) continue;
      std::optional<std::string> title, error;
      std::optional<std::array<double, 4>> bounds;
      std::optional<std::int32_t> minz, maxz;
      if (auto known = known_unreadable(p, *stamp)) {
        error = std::move(*known);
      } else if (auto db = open_mbtiles_readonly(p)) {
        // Every read of the file shares one deadline.
        MapFileDeadline deadline(db->get(), vector_query_budget().describe);
        if (reads_as_database(db->get())) {
          auto format = read_mbtiles_metadata(db->get(), "format");
          if (!format || *format != "pbf") error = text::kNotVector;
          bounds = map_bounds(db->get(), p, *stamp, deadline);
          title = read_mbtiles_metadata(db->get(), "name");
          minz = read_metadata_int(db->get(), "minzoom");
          maxz = read_metadata_int(db->get(), "maxzoom");
          probe_tile_lookup(db->get());
        } else if (!deadline.expired()) {
          error = text::kNotOpening;
        }
        if (deadline.expired()) {
          // What was read before the cut may be any part of the truth.
          title = std::nullopt;
          bounds = std::nullopt;
          minz = maxz = std::nullopt;
          error = std::string(text::kNotReadable) + text::kQueryTooSlow;
          remember_unreadable(p, *stamp, *error);
        }
      } else {
        error = text::kNotOpening;
      }
      ordered_json m;
      m["id"] = id;
      m["name"] = opt_text(title);
      m["size"] = stamp->size;
      m["modified"] = file_mtime_secs(p);
      m["sha256"] = opt_text(read_sha256_sidecar(p));
      m["bounds"] = bounds_json(bounds);
      m["minZoom"] = opt_int(minz);
      m["maxZoom"] = opt_int(maxz);
      m["dem"] = local_map_info(layer_file_path(dir, id, "dem"));
      m["slope"] = local_map_info(layer_file_path(dir, id, "slope"));
      m["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
      maps.push_back(std::move(m));
    } else if (name.size() >= 13 && ends_with(name, ".mbtiles.part")) {
      std::string stem = name.substr(0, name.size() - 13);
      std::string id = stem.substr(0, stem.find('.'));
      if (!is_valid_map_id(id)) continue;
      std::uint64_t size = 0;
      struct stat st {};
      if (::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      if (!partial.contains(id)) partial[id] = std::uint64_t{0};
      partial[id] = partial[id].get<std::uint64_t>() + size;
    }
  }
  ordered_json out;
  out["dir"] = ovd::text::utf8_lossy(dir.string());
  out["maps"] = std::move(maps);
  out["partial"] = std::move(partial);
  return out;
}

namespace {
std::mutex g_hooks_mutex;
std::vector<MapDeletedHook> g_hooks;
}  // namespace

void on_map_deleted(MapDeletedHook hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.push_back(std::move(hook));
}

Result<void> delete_map_files(const fs::path& dir, const std::string& id) {
  Result<void> result = ok();
  {
    MapConnectionCache& cache = map_connection_cache();
    std::lock_guard lock(cache.mutex());
    cache.forget_map_state(dir, id);
    std::vector<fs::path> targets;
    for (const fs::path& f :
         {map_file_path(dir, id), layer_file_path(dir, id, "dem"), layer_file_path(dir, id, "slope")}) {
      for (const char* suffix : {"", ".sha256", ".part", ".part.meta"}) targets.push_back(concat_path(f, suffix));
    }
    targets.push_back(places_cache_path(dir, id));
    targets.push_back(addr_cache_path(dir, id));
    for (const auto& t : targets) {
      if (::unlink(t.c_str()) != 0 && errno != ENOENT) {
        result = fail("Не удалось удалить " + t.string() + ": " + std::strerror(errno));
        break;
      }
    }
  }
  // Outside the cache lock: a hook may read map files itself.
  std::vector<MapDeletedHook> hooks;
  {
    std::lock_guard lock(g_hooks_mutex);
    hooks = g_hooks;
  }
  for (const auto& h : hooks) h(id);
  return result;
}

}  // namespace ovd::vector_maps
