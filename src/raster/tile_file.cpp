#include "raster/tile_file.hpp"

#include <cmath>

#include "common/map_file.hpp"
#include "common/text.hpp"
#include "raster/messages.hpp"
#include "raster/tile_math.hpp"

namespace ovd::raster {

bool is_locus(const std::string& format) { return format == "locus"; }

std::int32_t stored_zoom_for(const std::string& format, std::int32_t z) { return is_locus(format) ? 17 - z : z; }

Result<void> prepare_map_target(const fs::path& path) {
  std::error_code ec;
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(msg::kCreateFolder + ec.message());
  }
  // A folder at the path is refused rather than removed with its content.
  if (fs::is_directory(fs::symlink_status(path, ec)))
    return fail(msg::kReplaceOld + std::make_error_code(std::errc::is_a_directory).message());
  fs::remove(path, ec);
  if (ec) return fail(msg::kReplaceOld + ec.message());
  std::error_code ignored;
  fs::remove(fs::path(path.string() + "-wal"), ignored);
  fs::remove(fs::path(path.string() + "-shm"), ignored);
  // An old rollback journal would be taken as hot and played into the new file.
  fs::remove(fs::path(path.string() + "-journal"), ignored);
  return ok();
}

Result<sqlite::Db> create_sqlitedb_map(const std::string& path, const std::string& format, std::int32_t zmin,
                                       std::int32_t zmax) {
  if (path.find('\0') != std::string::npos) return fail(std::string(msg::kCreateDb) + msg::kPathHasNul);
  // Opened as a plain path, never as a file: URI.
  auto db = sqlite::open(path, false, true);
  if (!db) return fail(msg::kCreateDb + db.error());
  sqlite3* raw = db->get();
  sqlite3_busy_timeout(raw, 5000);
  auto r = sqlite::exec(raw,
                        "PRAGMA journal_mode=DELETE;"
                        "PRAGMA synchronous=NORMAL;"
                        "PRAGMA temp_store=MEMORY;"
                        "CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, "
                        "PRIMARY KEY (x,y,z,s));"
                        "CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER, tilenumbering TEXT);");
  if (!r) return fail(r.error());
  std::string mark = "PRAGMA application_id=" + std::to_string(kOwnMapApplicationId) + ";PRAGMA user_version=" +
                     std::to_string(is_locus(format) ? kOwnMapInvertedZoom : kOwnMapRealZoom) + ";";
  OVD_CHECK(sqlite::exec(raw, mark));
  OVD_TRY(st, sqlite::prepare(raw, "INSERT INTO info VALUES (?, ?, ?)"));
  bool locus = is_locus(format);
  sqlite3_bind_int(st.get(), 1, locus ? 17 - zmax : zmin);
  sqlite3_bind_int(st.get(), 2, locus ? 17 - zmin : zmax);
  // Readers that know the column read the zoom convention from it; without
  // it some take every file as 17 - z.
  sqlite3_bind_text(st.get(), 3, locus ? kTileNumberingInverted : "", -1, SQLITE_STATIC);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return fail(sqlite::errmsg(raw));
  return std::move(*db);
}

Result<void> insert_download_tile(sqlite3* db, std::int64_t x, std::int64_t y, std::int32_t stored_z,
                                  std::span<const std::uint8_t> image) {
  OVD_TRY(st, sqlite::prepare(db, "INSERT OR IGNORE INTO tiles VALUES (?,?,?,?,?)"));
  sqlite3_bind_int64(st.get(), 1, x);
  sqlite3_bind_int64(st.get(), 2, y);
  sqlite3_bind_int(st.get(), 3, stored_z);
  sqlite3_bind_int(st.get(), 4, 0);
  sqlite3_bind_blob64(st.get(), 5, image.data(), image.size(), SQLITE_STATIC);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return fail(sqlite::errmsg(db));
  return ok();
}

Result<void> set_tile_db_mmap(sqlite3* db) { return sqlite::exec(db, "PRAGMA mmap_size=268435456;"); }

std::string column_type_error(sqlite3_stmt* st, int col) {
  const char* kind = "Null";
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      kind = "Integer";
      break;
    case SQLITE_FLOAT:
      kind = "Real";
      break;
    case SQLITE_TEXT:
      kind = "Text";
      break;
    case SQLITE_BLOB:
      kind = "Blob";
      break;
    default:
      break;
  }
  const char* name = sqlite3_column_name(st, col);
  return std::string("Invalid column type ") + kind + " at index: " + std::to_string(col) +
         ", name: " + (name ? name : "");
}

Result<Bytes> column_blob(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_BLOB) return fail(column_type_error(st, col));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
  int n = sqlite3_column_bytes(st, col);
  return p ? Bytes(p, p + n) : Bytes{};
}

std::optional<std::string> read_metadata_value(sqlite3* db, const std::string& name) {
  return map_file::read_metadata(db, name, map_file::Names::any_ascii_case);
}

namespace {
// Runs a one-column tile query: none for no row, the blob, or an error text.
Result<std::optional<Bytes>> step_tile(sqlite3* db, sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return std::optional<Bytes>{};
  if (rc != SQLITE_ROW) return fail(sqlite::errmsg(db));
  OVD_TRY(b, column_blob(st, 0));
  return std::optional<Bytes>{std::move(b)};
}
}  // namespace

Result<std::optional<Bytes>> read_sample_tile(sqlite3* db, Layout layout) {
  // length() of a blob is read from its header: an oversized value is never loaded.
  auto st = sqlite::prepare(db, layout == Layout::sqlitedb
                                    ? "SELECT CASE WHEN length(image) <= ?1 THEN image END, length(image) "
                                      "FROM tiles LIMIT 1"
                                    : "SELECT CASE WHEN length(tile_data) <= ?1 THEN tile_data END, "
                                      "length(tile_data) FROM tiles LIMIT 1");
  if (!st) return fail(st.error());
  sqlite3_bind_int64(st->get(), 1, kMaxStoredTileBytes);
  int rc = sqlite3_step(st->get());
  if (rc == SQLITE_DONE) return std::optional<Bytes>{};
  if (rc != SQLITE_ROW) return fail(sqlite::errmsg(db));
  if (sqlite3_column_int64(st->get(), 1) > kMaxStoredTileBytes) return std::optional<Bytes>{};
  OVD_TRY(b, column_blob(st->get(), 0));
  return std::optional<Bytes>{std::move(b)};
}

Result<std::optional<Bytes>> read_mbtiles_tile(sqlite3* db, std::int32_t z, std::int64_t column, std::int64_t row) {
  auto st =
      sqlite::prepare(db, "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=? LIMIT 1");
  if (!st) return fail(st.error());
  sqlite3_bind_int(st->get(), 1, z);
  sqlite3_bind_int64(st->get(), 2, column);
  sqlite3_bind_int64(st->get(), 3, row);
  return step_tile(db, st->get());
}

Result<std::optional<Bounds>> zoom_bounds(sqlite3* db, std::int32_t stored_z, std::int32_t real_z,
                                          const ColumnNames& names, bool flip) {
  if (real_z < 0 || real_z > kMaxZoom) return fail(msg::kBadMapZoom);
  // The names are fixed by the two layouts, never taken from input.
  std::string sql = std::string("SELECT MIN(") + names.column + "), MAX(" + names.column + "), MIN(" + names.row +
                    "), MAX(" + names.row + ") FROM tiles WHERE " + names.zoom + "=?";
  OVD_TRY(st, sqlite::prepare(db, sql));
  sqlite3_bind_int(st.get(), 1, stored_z);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return fail(sqlite::errmsg(db));
  std::int64_t v[4];
  for (int i = 0; i < 4; ++i)
    if (sqlite3_column_type(st.get(), i) == SQLITE_NULL) return std::optional<Bounds>{};
  for (int i = 0; i < 4; ++i) {
    if (sqlite3_column_type(st.get(), i) != SQLITE_INTEGER) return fail(column_type_error(st.get(), i));
    v[i] = sqlite3_column_int64(st.get(), i);
  }
  double n = std::ldexp(1.0, real_z);
  auto d = [](std::int64_t x) { return static_cast<double>(x); };
  Bounds b;
  b.west = tile_lon(d(v[0]), n);
  b.east = tile_lon(d(v[1]) + 1.0, n);
  if (flip) {
    b.north = tile_lat(n - 1.0 - d(v[3]), n);
    b.south = tile_lat(n - d(v[2]), n);
  } else {
    b.north = tile_lat(d(v[2]), n);
    b.south = tile_lat(d(v[3]) + 1.0, n);
  }
  return std::optional<Bounds>{b};
}

Result<std::vector<ZoomExtent>> zoom_extent_rows(sqlite3* db) {
  OVD_TRY(st, sqlite::prepare(db, "SELECT z, MAX(x), MAX(y), MIN(x), MIN(y) FROM tiles GROUP BY z ORDER BY z"));
  std::vector<ZoomExtent> rows;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i)
      if (sqlite3_column_type(st.get(), i) != SQLITE_INTEGER) return fail(column_type_error(st.get(), i));
    std::int64_t z = sqlite3_column_int64(st.get(), 0);
    if (z < INT32_MIN || z > INT32_MAX) return fail("Integral value out of range at index 0: " + std::to_string(z));
    auto v = [&](int i) { return sqlite3_column_int64(st.get(), i); };
    rows.push_back({static_cast<std::int32_t>(z), std::max(v(1), v(2)), v(3), v(1), v(4), v(2)});
  }
  if (rc != SQLITE_DONE) return fail(sqlite::errmsg(db));
  return rows;
}

std::string sniff_tile_mime(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return "application/octet-stream";
  if (b[0] == 0xFF) {
    if (b[1] == 0xD8) return "image/jpeg";
  } else {
    if (b.size() < 4) return "application/octet-stream";
    if (b[0] == 0x89 && b[1] == 0x50) return "image/png";
  }
  if (b.size() >= 12 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[8] == 'W' && b[9] == 'E' &&
      b[10] == 'B' && b[11] == 'P')
    return "image/webp";
  return "application/octet-stream";
}

bool is_raster_tile(std::span<const std::uint8_t> bytes) {
  auto m = sniff_tile_mime(bytes);
  return m == "image/png" || m == "image/jpeg" || m == "image/webp";
}

std::string map_path_string(const fs::path& path) {
  std::string given = text::utf8_lossy(path.string());
  if (!path.has_filename()) return given;
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path canon = fs::canonical(parent, ec);
  if (ec) return given;
  return text::utf8_lossy((canon / path.filename()).string());
}

}  // namespace ovd::raster
