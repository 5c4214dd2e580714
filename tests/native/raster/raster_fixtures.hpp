// Small tile files built in the test, in either layout, and tile bytes that
// sniff as the wanted image type.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ovd::test {

inline Bytes png_tile(std::uint8_t tag = 0) { return Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, tag}; }
inline Bytes jpeg_tile() { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2}; }
inline Bytes gzip_tile() { return Bytes{0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0}; }

struct Tile {
  std::int64_t z, x, y;  // as stored
  Bytes image;
};

// An SQLite file built statement by statement; asserts nothing, callers check.
class FixtureDb {
 public:
  explicit FixtureDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~FixtureDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  void sqlitedb(const std::vector<Tile>& tiles) {
    exec(
        "CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));"
        "CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER);");
    insert("INSERT INTO tiles VALUES (?2, ?3, ?1, 0, ?4)", tiles);
  }
  void mbtiles(const std::vector<std::pair<std::string, std::string>>& meta, const std::vector<Tile>& tiles) {
    exec(
        "CREATE TABLE metadata (name TEXT, value);"
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);");
    for (const auto& [k, v] : meta) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, "INSERT INTO metadata VALUES (?, ?)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    insert("INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", tiles);
  }
  void insert(const char* sql, const std::vector<Tile>& tiles) {
    exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    for (const auto& t : tiles) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, t.z);
      sqlite3_bind_int64(st, 2, t.x);
      sqlite3_bind_int64(st, 3, t.y);
      sqlite3_bind_blob(st, 4, t.image.data(), static_cast<int>(t.image.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
    exec("COMMIT");
  }

 private:
  sqlite3* db_ = nullptr;
};

// Output of the sqlite3 command line for one SQL text on a file.
inline std::string sqlite3_cli(const std::string& path, const std::string& sql) {
  std::string cmd = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace ovd::test
