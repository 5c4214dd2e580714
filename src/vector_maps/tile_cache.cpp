#include "vector_maps/tile_cache.hpp"

#include <algorithm>

#include "common/map_file.hpp"
#include "common/text.hpp"

namespace ovd::vector_maps {

namespace {

Result<sqlite::Db> open_tile_db(const fs::path& path) {
  auto db = open_mbtiles_readonly(path);
  if (!db) return fail("не открывается: " + db.error());
  sqlite3_busy_timeout(db->get(), 2000);
  (void)sqlite::exec(db->get(), "PRAGMA mmap_size = 268435456");
  return db;
}

Result<std::optional<Bytes>> query_tile(PooledConnection& conn, std::uint32_t z, std::uint32_t x, std::uint32_t row) {
  sqlite3* db = conn.db.get();
  if (!conn.tile_stmt) {
    auto st = sqlite::prepare(db,
                              "SELECT CASE WHEN length(tile_data) <= ?4 THEN tile_data END, length(tile_data) "
                              "FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
    if (!st) return fail("чтение тайла: " + st.error());
    conn.tile_stmt = std::move(*st);
  }
  sqlite3_stmt* st = conn.tile_stmt.get();
  if (conn.deadline)
    conn.deadline->restart(vector_query_budget().tile);
  else
    conn.deadline = std::make_unique<MapFileDeadline>(db, vector_query_budget().tile);
  const MapFileDeadline& deadline = *conn.deadline;
  sqlite3_bind_int64(st, 1, z);
  sqlite3_bind_int64(st, 2, x);
  sqlite3_bind_int64(st, 3, row);
  sqlite3_bind_int64(st, 4, kMaxTileBytes);
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{st};
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return std::optional<Bytes>{};
  if (rc != SQLITE_ROW) return fail("чтение тайла: " + deadline.error(sqlite::errmsg(db)));
  const int type = sqlite3_column_type(st, 0);
  if (sqlite3_column_type(st, 1) == SQLITE_NULL) return fail("чтение тайла: tile_data is NULL");
  if (type == SQLITE_BLOB) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
    const int n = sqlite3_column_bytes(st, 0);
    return std::optional<Bytes>(Bytes(p, p + n));
  }
  if (type == SQLITE_NULL) {
    return fail("тайл слишком большой: " + std::to_string(sqlite3_column_int64(st, 1)) + " байт");
  }
  return fail("чтение тайла: tile_data is not a blob");
}

}  // namespace

namespace {
// Each reader thread starts its search for an idle connection at its own
// slot, so that threads rarely touch the same one.
std::size_t home_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}
}  // namespace

MapConnections::MapConnections(fs::path path, FileStamp stamp, sqlite::Db first)
    : path_(std::move(path)), stamp_(stamp) {
  auto c = std::make_unique<PooledConnection>();
  c->db = std::move(first);
  give_back(std::move(c));
}

MapConnections::~MapConnections() {
  for (auto& s : slots_) delete s.idle.exchange(nullptr);
}

Result<std::unique_ptr<PooledConnection>> MapConnections::borrow() {
  const std::size_t home = home_slot();
  for (std::size_t i = 0; i < kMaxIdleConnections; ++i) {
    auto& slot = slots_[(home + i) % kMaxIdleConnections].idle;
    if (!slot.load(std::memory_order_relaxed)) continue;
    if (PooledConnection* c = slot.exchange(nullptr, std::memory_order_acquire)) {
      return std::unique_ptr<PooledConnection>(c);
    }
  }
  // Every connection is busy: one more. The path may name another file by
  // now (a download renamed its new file into place, or the map was
  // deleted): only a connection to the file this set stands for may join
  // it, so the file is examined again once it is open.
  auto db = open_tile_db(path_);
  auto now = file_size_mtime(path_);
  if (!now || !(*now == stamp_)) return std::unique_ptr<PooledConnection>{};
  if (!db) return fail(db.error());
  auto c = std::make_unique<PooledConnection>();
  c->db = std::move(*db);
  return c;
}

void MapConnections::give_back(std::unique_ptr<PooledConnection> c) {
  const std::size_t home = home_slot();
  for (std::size_t i = 0; i < kMaxIdleConnections; ++i) {
    PooledConnection* empty = nullptr;
    if (slots_[(home + i) % kMaxIdleConnections].idle.compare_exchange_strong(empty, c.get(),
                                                                              std::memory_order_release)) {
      c.release();
      return;
    }
  }
  // Every slot holds one already: this connection closes.
}

std::size_t MapConnections::idle_count() {
  std::size_t n = 0;
  for (auto& s : slots_) n += s.idle.load() != nullptr;
  return n;
}

MapConnectionCache& map_connection_cache() {
  static MapConnectionCache cache;
  return cache;
}

void MapConnectionCache::drop_locked(const std::string& key) {
  entries_.erase(key);
  order_.remove(key);
}

void MapConnectionCache::touch_locked(const std::string& key) {
  if (!order_.empty() && order_.back() == key) return;
  order_.remove(key);
  order_.push_back(key);
  while (order_.size() > kMaxOpenMaps) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

void MapConnectionCache::forget_map_state(const fs::path& dir, const std::string& id) {
  drop_locked(map_file_path(dir, id).string());
  drop_locked(layer_file_path(dir, id, "dem").string());
  drop_locked(layer_file_path(dir, id, "slope").string());
}

std::vector<std::string> MapConnectionCache::cached_paths() {
  std::lock_guard lock(mutex_);
  return {order_.begin(), order_.end()};
}

Result<MapConnectionCache::Lookup> MapConnectionCache::entry_locked(const std::string& key, const fs::path& path,
                                                                    bool vector, const std::optional<FileStamp>& seen,
                                                                    bool renew) {
  Lookup out;
  auto it = entries_.find(key);
  const bool valid = !renew && it != entries_.end() && seen && it->second.stamp == *seen;
  if (!valid) {
    if (it != entries_.end()) drop_locked(key);
    if (!seen) return fail(text::kNoFile);
    // Examined again under the lock: a deletion or a download's rename may
    // have run since the first look.
    auto stamp = file_size_mtime(path);
    if (!stamp) return fail(text::kNoFile);
    // Read under the cache's lock: a file that never answers must not hold
    // every other map's tiles, so it is cut off, and not read again.
    if (auto known = known_unreadable(path, *stamp)) return fail(*known);
    auto db = open_tile_db(path);
    if (!db) return fail(db.error());
    std::optional<std::string> format, scheme;
    {
      MapFileDeadline deadline(db->get(), vector_query_budget().describe);
      format = read_mbtiles_metadata(db->get(), "format");
      scheme = read_mbtiles_metadata(db->get(), "scheme");
      if (deadline.expired()) {
        std::string why = std::string(text::kNotReadable) + text::kQueryTooSlow;
        remember_unreadable(path, *stamp, why);
        return fail(why);
      }
    }
    const char* want = vector ? "pbf" : "png";
    if (!format || *format != want) {
      return fail("не та карта: format=" + format.value_or("") + ", нужен " + want);
    }
    MapConnectionEntry e;
    e.connections = std::make_shared<MapConnections>(path, *stamp, std::move(*db));
    e.stamp = *stamp;
    e.vector = vector;
    e.tms = !(scheme && ovd::text::iequals_ascii(*scheme, "xyz"));
    // The opening reader keeps the first connection: even while the file is
    // replaced again and again, every reader that opens an entry gets a read.
    if (auto first = e.connections->borrow(); first && *first) out.opened = std::move(*first);
    entries_[key] = std::move(e);
  }
  touch_locked(key);
  auto found = entries_.find(key);
  if (found == entries_.end()) return fail("карта не открылась");
  if (found->second.vector != vector) return fail("не та карта");
  out.entry = found->second;
  return out;
}

Result<std::optional<Bytes>> MapConnectionCache::read_tile(const fs::path& path, bool vector, std::uint32_t z,
                                                           std::uint32_t x, std::uint32_t y) {
  const std::string key = path.string();
  // A file replaced between the cache's look and the open of one more
  // connection is looked up again; the last time the entry is opened anew,
  // which hands its first connection to this reader.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Examined before the lock, so that readers do not queue behind each
    // other's file examination; a new entry examines the file again under it.
    const auto seen = file_size_mtime(path);
    Lookup found;
    bool current = false;
    if (attempt < kAttempts - 1) {
      // The common case changes nothing: the entry is valid and already the
      // most recent, so readers share the lock.
      std::shared_lock lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end() && seen && it->second.stamp == *seen && it->second.vector == vector && !order_.empty() &&
          order_.back() == key) {
        found.entry = it->second;
        current = true;
      }
    }
    if (!current) {
      std::lock_guard lock(mutex_);
      auto e = entry_locked(key, path, vector, seen, attempt == kAttempts - 1);
      if (!e) return fail(e.error());
      found = std::move(*e);
    }
    const MapConnectionEntry& entry = found.entry;
    // Rows of a TMS file count from the bottom; callers keep z <= 24, y < 2^z.
    if (z > 31) return std::optional<Bytes>{};
    const std::uint32_t row =
        entry.tms ? static_cast<std::uint32_t>(map_file::flip_row(static_cast<std::int32_t>(z), y)) : y;

    std::unique_ptr<PooledConnection> conn = std::move(found.opened);
    if (!conn) {
      auto more = entry.connections->borrow();
      if (!more) return fail(more.error());
      if (!*more) continue;
      conn = std::move(*more);
    }
    auto tile = query_tile(*conn, z, x, row);
    entry.connections->give_back(std::move(conn));
    return tile;
  }
  return fail("карта не открылась");
}

}  // namespace ovd::vector_maps
