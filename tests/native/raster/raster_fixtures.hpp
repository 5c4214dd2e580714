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

// How a SQLiteDB file of another program tells (or leaves to the reader) its
// zoom convention and row order in its `info` table.
struct FileLayout {
  const char* name;
  enum Info { no_table, no_row, stored_zooms, real_zooms } info;
  bool tilenumbering;      // the column, "BigPlanet" for 17 - z and "" for real zoom
  const char* inverted_y;  // nullptr: no such column; else the value's SQL
  bool bottom_up() const { return inverted_y && std::string(inverted_y) == "1"; }
};

// Every way a layout is seen in files: info table absent, empty, with the
// stored zooms or (17 - z files) the real ones; the zoom convention and the
// row order declared or not.
inline const std::vector<FileLayout>& other_program_layouts() {
  static const std::vector<FileLayout> l = {
      {"nothing declared, no info table", FileLayout::no_table, false, nullptr},
      {"info table without a row", FileLayout::no_row, false, nullptr},
      {"info row of stored zooms", FileLayout::stored_zooms, false, nullptr},
      {"info row of real zooms", FileLayout::real_zooms, false, nullptr},
      {"tilenumbering, info row", FileLayout::stored_zooms, true, nullptr},
      {"tilenumbering, no row", FileLayout::no_row, true, nullptr},
      {"tilenumbering, inverted_y 0", FileLayout::stored_zooms, true, "0"},
      {"tilenumbering, inverted_y 1", FileLayout::stored_zooms, true, "1"},
      {"inverted_y 1, zoom convention left open", FileLayout::stored_zooms, false, "1"},
  };
  return l;
}

// The SQL of the layout's info table for tiles of real zooms zmin..zmax; an
// info row of real zooms belongs to 17 - z files only (in a real-zoom file
// it is the row of stored zooms).
inline std::string info_table_sql(const FileLayout& l, bool inverted, int zmin, int zmax) {
  if (l.info == FileLayout::no_table) return "";
  std::string cols = "minzoom INTEGER, maxzoom INTEGER", vals;
  if (l.tilenumbering) cols += ", tilenumbering TEXT";
  if (l.inverted_y) cols += ", inverted_y INTEGER";
  std::string sql = "CREATE TABLE info (" + cols + ");";
  if (l.info == FileLayout::no_row) return sql;
  bool as_stored = l.info == FileLayout::stored_zooms && inverted;
  vals = std::to_string(as_stored ? 17 - zmax : zmin) + ", " + std::to_string(as_stored ? 17 - zmin : zmax);
  if (l.tilenumbering) vals += inverted ? ", 'BigPlanet'" : ", ''";
  if (l.inverted_y) vals += std::string(", ") + l.inverted_y;
  return sql + "INSERT INTO info VALUES (" + vals + ");";
}

}  // namespace ovd::test
