// Small builders shared by the vector-map tests.
#pragma once
#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "common/result.hpp"
#include "test_support.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::test {

struct TileRow {
  std::uint32_t z, x, row;  // row as stored in the file
  std::string data;         // empty with `size` > 0: a zero blob of that size
  std::int64_t size = -1;
  bool null_data = false;
};

inline void sql(sqlite3* db, const std::string& s) {
  char* err = nullptr;
  if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(e);
  }
}

// An MBTiles file with the given metadata rows and tiles.
inline void make_mbtiles(const fs::path& p, const std::map<std::string, std::string>& metadata,
                         const std::vector<TileRow>& tiles = {}) {
  fs::create_directories(p.parent_path());
  fs::remove(p);
  sqlite3* db = nullptr;
  if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
  sql(db, "CREATE TABLE metadata (name TEXT, value TEXT)");
  sql(db, "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "INSERT INTO metadata VALUES (?1, ?2)", -1, &st, nullptr);
  for (const auto& [k, v] : metadata) {
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr);
  for (const auto& t : tiles) {
    sqlite3_bind_int64(st, 1, t.z);
    sqlite3_bind_int64(st, 2, t.x);
    sqlite3_bind_int64(st, 3, t.row);
    if (t.null_data)
      sqlite3_bind_null(st, 4);
    else if (t.size >= 0)
      sqlite3_bind_zeroblob64(st, 4, static_cast<sqlite3_uint64>(t.size));
    else
      sqlite3_bind_blob(st, 4, t.data.data(), static_cast<int>(t.data.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sql(db, "COMMIT");
  sqlite3_close(db);
}

inline std::map<std::string, std::string> vector_meta(std::map<std::string, std::string> extra = {}) {
  extra.emplace("format", "pbf");
  return extra;
}

inline std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The maps folder of this test process: set once (the global keeps its first
// value), shared by every test that needs it; tests use distinct map ids.
inline const fs::path& process_maps_folder() {
  static TempDir dir;
  static bool set = [] {
    paths::set_vector_maps_folder(dir.path());
    return true;
  }();
  (void)set;
  return dir.path();
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores the query budgets of the maps a test shortened or lengthened.
struct BudgetScope {
  vector_maps::VectorQueryBudget saved = vector_maps::vector_query_budget();
  explicit BudgetScope(std::chrono::milliseconds ms) {
    auto& b = vector_maps::vector_query_budget();
    b.describe = b.tile = b.scan = ms;
    b.scan_per_gib = std::chrono::milliseconds(0);
  }
  ~BudgetScope() { vector_maps::vector_query_budget() = saved; }
};

inline void exec_sql(const fs::path& p, const std::string& text) {
  sqlite3* db = nullptr;
  if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sql(db, text);
  sqlite3_close(db);
}

// Maps whose `metadata` or `tiles` is a view over a recursive query that
// never ends and never yields a row, whatever is asked of it. (Its columns
// are sums of the counter: a constant, or the counter itself, would let
// SQLite see at once that a lookup cannot match.)
inline constexpr const char* kEndless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
inline void endless_metadata(const fs::path& p) {
  make_mbtiles(p, vector_meta(), {{0, 0, 0, "tile"}});
  exec_sql(p, std::string("DROP TABLE metadata; CREATE VIEW metadata AS ") + kEndless +
                  "SELECT 'name' || n AS name, 'value' || n AS value FROM r WHERE n < 0");
}
inline void endless_tiles(const fs::path& p) {
  make_mbtiles(p, vector_meta({{"name", "Бесконечная"}, {"bounds", "37,55,38,56"}}));
  exec_sql(p, std::string("DROP TABLE tiles; CREATE VIEW tiles AS ") + kEndless +
                  "SELECT n + 0 AS zoom_level, n + 1 AS tile_column, n + 2 AS tile_row, x'00' AS tile_data FROM r "
                  "WHERE n < 0");
}
// One whose tiles are rows of zoom 14 one after another for good.
inline void endless_tile_rows(const fs::path& p) {
  make_mbtiles(p, vector_meta());
  exec_sql(p,
           std::string("DROP TABLE tiles; CREATE VIEW tiles AS ") + kEndless +
               "SELECT 14 + (n < 0) AS zoom_level, n AS tile_column, (n < 0) AS tile_row, x'00' AS tile_data FROM r");
}

}  // namespace ovd::test
