#include "addresses/tile_reader.hpp"

#include <limits>

#include "addresses/tile_inflate.hpp"
#include "common/map_file.hpp"
#include "common/sqlite.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::addresses {

namespace {
bool read_i32(sqlite3_stmt* s, int col, std::int64_t& out) {
  if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
  sqlite3_int64 v = sqlite3_column_int64(s, col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  out = v;
  return true;
}
}  // namespace

Result<void> for_each_tile(const std::filesystem::path& map_file, std::uint32_t zoom, const TileFn& tile,
                           StepError on_step_error) {
  auto stamp = vector_maps::file_size_mtime(map_file);
  if (stamp)
    if (auto known = vector_maps::known_unreadable(map_file, *stamp)) return fail(*known);
  OVD_TRY(db, ::ovd::map_file::open_read_only(map_file));
  // The decoding of each tile is not SQLite's time: paused around the callback.
  vector_maps::MapFileDeadline deadline(db.get(), vector_maps::scan_budget(stamp ? stamp->size : 0));
  auto cut_off = [&] {
    std::string why = std::string(vector_maps::text::kNotReadable) + vector_maps::text::kQueryTooSlow;
    if (stamp) vector_maps::remember_unreadable(map_file, *stamp, why);
    return fail(why);
  };
  auto stmt = sqlite::prepare(db.get(), "select tile_column, tile_row, tile_data from tiles where zoom_level = ?1");
  if (!stmt) return fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (sqlite3_bind_int64(s, 1, zoom) != SQLITE_OK) return fail(sqlite::errmsg(db.get()));
  Bytes inflated;
  while (true) {
    deadline.resume();
    int rc = sqlite3_step(s);
    deadline.pause();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // A scan cut off is never taken for the whole file's content.
      if (deadline.expired()) return cut_off();
      if (on_step_error == StepError::kEndsScan) break;
      return fail(sqlite::errmsg(db.get()));
    }
    std::int64_t col, row;
    if (!read_i32(s, 0, col) || !read_i32(s, 1, row) || sqlite3_column_type(s, 2) != SQLITE_BLOB) continue;
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 2));
    std::span<const std::uint8_t> data(blob, static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
    if (is_gzip(data)) {
      if (!gunzip_capped_into(data, inflated)) continue;
      tile(col, ::ovd::map_file::flip_row(static_cast<std::int32_t>(zoom), row), inflated);
    } else {
      tile(col, ::ovd::map_file::flip_row(static_cast<std::int32_t>(zoom), row), data);
    }
  }
  return ok();
}

}  // namespace ovd::addresses
