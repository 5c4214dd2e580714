// Offline raster maps the user keeps: description of a file, tile reads and
// the small cache of open read-only files behind them.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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
  // The file says how its rows run (a scheme, or bounds that fit one order;
  // always for SQLiteDB, whose layout stores them top-down): then a tile is
  // read at its own row only, never at the mirrored one.
  bool row_order_known = false;
  std::optional<Bounds> stated_bounds;  // MBTiles metadata "bounds"
  std::uint64_t size = 0;
  std::optional<timespec> mtime;
  std::mutex mutex;  // one thread at a time on db and tile_select
  sqlite::Db db;
  sqlite::Stmt tile_select;  // prepared at the first tile read; declared after db, finalised first
};

// At most four open files, least recently used evicted first; an entry is
// valid while its file keeps its size and modification time. The cache's
// lock covers only the table: a file is opened, described and read without
// it, so one slow file never holds up the others.
class OpenMapCache {
 public:
  static constexpr std::size_t kCapacity = 4;
  Result<std::shared_ptr<OpenMapEntry>> inspect_map_file(const std::string& path);
  std::size_t size() const;
  bool holds(const std::string& key) const;

 private:
  void touch_locked(const std::string& key);
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<OpenMapEntry>> entries_;
  std::deque<std::string> order_;  // front = least recently used
};

// Time one request may spend in SQLite on a file the user brought; an endless
// query (a view over a recursive one) is interrupted at this point.
struct MapQueryBudget {
  std::chrono::milliseconds describe{10000};
  std::chrono::milliseconds tile{3000};
  std::chrono::milliseconds outline{20000};
};
MapQueryBudget& map_query_budget();

// The shared deadline, whose interrupted queries fail with msg::kMapTooSlow.
class QueryDeadline : public sqlite::QueryDeadline {
 public:
  QueryDeadline(sqlite3* db, std::chrono::milliseconds budget);
};

OpenMapCache& open_map_cache();

// Cache key of a file: its canonical path when that is known and valid UTF-8.
std::string map_cache_key(const std::string& path);

Result<OfflineMapInfo> inspect_offline_map_blocking(const std::string& path);
// The tile at the XYZ address, or empty bytes when the file holds none.
Result<Bytes> read_offline_tile_blocking(const std::string& path, std::int32_t z, std::int64_t x, std::int64_t y);
// Same on an entry whose mutex the caller holds.
Result<Bytes> read_offline_tile_locked(OpenMapEntry& e, std::int32_t z, std::int64_t x, std::int64_t y);

}  // namespace ovd::raster
