// Offline raster maps the user keeps: description of a file, tile reads and
// the small cache of open read-only files behind them.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "raster/tile_file.hpp"

namespace ovd::raster {

struct OfflineMapInfo {
  std::string format;  // "mbtiles" or "rmaps"
  std::int32_t min_zoom = 0, max_zoom = 0;
  std::string mime;
  std::optional<Bounds> bounds;
  bool inverted = false;
  std::string scheme;  // "tms" or "xyz"
};

json offline_map_info_json(const OfflineMapInfo& info);
// Writes member "bounds": null, or [north, south, east, west] with non-finite
// numbers as null.
void write_bounds_field(json& obj, const std::optional<Bounds>& bounds);

struct OpenMapEntry {
  OfflineMapInfo info;
  Layout layout = Layout::sqlitedb;
  bool tms = false;
  bool inverted = false;
  std::uint64_t size = 0;
  std::optional<timespec> mtime;
  sqlite::Db db;
  sqlite::Stmt tile_select;  // prepared at the first tile read; declared after db, finalised first
};

// At most four open files, least recently used evicted first; an entry is
// valid while its file keeps its size and modification time.
class OpenMapCache {
 public:
  static constexpr std::size_t kCapacity = 4;
  std::mutex& mutex() { return mutex_; }
  // Call with mutex() held.
  Result<OpenMapEntry*> inspect_map_file(const std::string& path);
  std::size_t size() const { return entries_.size(); }
  bool holds(const std::string& key) const { return entries_.count(key) != 0; }

 private:
  void touch(const std::string& key);
  std::mutex mutex_;
  std::map<std::string, OpenMapEntry> entries_;
  std::deque<std::string> order_;  // front = least recently used
};

OpenMapCache& open_map_cache();

// Cache key of a file: its canonical path when that is known and valid UTF-8.
std::string map_cache_key(const std::string& path);

Result<OfflineMapInfo> inspect_offline_map_blocking(const std::string& path);
// The tile at the XYZ address, or empty bytes when the file holds none.
Result<Bytes> read_offline_tile_blocking(const std::string& path, std::int32_t z, std::int64_t x, std::int64_t y);
// Same with the cache lock already held.
Result<Bytes> read_offline_tile_locked(OpenMapEntry& e, std::int32_t z, std::int64_t x, std::int64_t y);

}  // namespace ovd::raster
