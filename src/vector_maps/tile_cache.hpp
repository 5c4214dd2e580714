// The cache of open MBTiles connections the ovmap scheme reads tiles through:
// at most eight files, least recently used dropped first, each connection
// valid while its file keeps the size and modification time it had when it
// was opened.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "vector_maps/map_files.hpp"
#include "vector_maps/messages.hpp"

namespace ovd::vector_maps {

inline constexpr std::size_t kMaxOpenMaps = 8;
inline constexpr std::int64_t kMaxTileBytes = 8 * 1024 * 1024;
// Idle connections kept per file; more readers than this still each get one.
inline constexpr std::size_t kMaxIdleConnections = 16;

// One read-only connection to a map file, with its tile statement.
struct PooledConnection {
  sqlite::Db db;
  sqlite::Stmt tile_stmt;  // prepared on first use, kept with the connection
  // The tile reads' deadline, made on first use and restarted for each read
  // (declared after the connection: it goes first).
  std::unique_ptr<MapFileDeadline> deadline;
};

// The open connections of one map file. A reader borrows an idle one, or
// opens another to the same file when all are busy, so readers of one map
// never wait for each other. Readers hold the set by a shared handle: once
// the cache lets go of it (evicted, forgotten, the file changed), its
// connections close when the last reader has finished.
class MapConnections {
 public:
  MapConnections(fs::path path, FileStamp stamp, sqlite::Db first);
  ~MapConnections();
  MapConnections(const MapConnections&) = delete;
  MapConnections& operator=(const MapConnections&) = delete;

  // An idle connection or a new one; nullptr when the path no longer names
  // the file this set was opened on (replaced or removed since).
  Result<std::unique_ptr<PooledConnection>> borrow();
  void give_back(std::unique_ptr<PooledConnection> c);
  std::size_t idle_count();

 private:
  // One idle connection or none per slot, each slot on its own cache line:
  // taking and returning a connection never waits for another reader.
  struct alignas(64) Slot {
    std::atomic<PooledConnection*> idle{nullptr};
  };
  const fs::path path_;
  const FileStamp stamp_;
  std::array<Slot, kMaxIdleConnections> slots_;
};

struct MapConnectionEntry {
  std::shared_ptr<MapConnections> connections;
  FileStamp stamp;
  bool vector = false;
  bool tms = true;
};

class MapConnectionCache {
 public:
  // The tile at z/x/y (XYZ rows, row 0 at the top) of the file at `path`:
  // its bytes, nullopt when the file has no such tile, or an error text.
  // `vector` asks for a file whose metadata format is "pbf", else "png".
  Result<std::optional<Bytes>> read_tile(const fs::path& path, bool vector, std::uint32_t z, std::uint32_t x,
                                         std::uint32_t y);

  // Held by the deletion and the final rename of a download while they
  // remove or replace files; `forget_map_state` needs it held.
  std::shared_mutex& mutex() { return mutex_; }
  // Drops the connections of <id>.mbtiles and both companions. Caller holds mutex().
  void forget_map_state(const fs::path& dir, const std::string& id);

  // Paths in use order, least recently used first (for tests and diagnostics).
  std::vector<std::string> cached_paths();

 private:
  struct Lookup {
    MapConnectionEntry entry;
    // The connection a new entry was opened with, for the reader that opened it.
    std::unique_ptr<PooledConnection> opened;
  };
  // The entry for the file, opened or renewed as needed, or always renewed
  // with `renew` (cache lock held).
  Result<Lookup> entry_locked(const std::string& key, const fs::path& path, bool vector,
                              const std::optional<FileStamp>& seen, bool renew);
  void touch_locked(const std::string& key);
  void drop_locked(const std::string& key);

  std::shared_mutex mutex_;
  std::unordered_map<std::string, MapConnectionEntry> entries_;
  std::list<std::string> order_;
};

// The process-wide cache.
MapConnectionCache& map_connection_cache();

inline Result<std::optional<Bytes>> read_cached_tile(const fs::path& path, bool vector, std::uint32_t z,
                                                     std::uint32_t x, std::uint32_t y) {
  return map_connection_cache().read_tile(path, vector, z, x, y);
}

}  // namespace ovd::vector_maps
