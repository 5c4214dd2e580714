// Raster tile files on disk: the x/y/z/s/image layout this program writes and
// reads, and MBTiles, which it only reads. The operations work on a
// connection their caller owns and guards.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace ovd::raster {

namespace fs = std::filesystem;

enum class Layout { sqlitedb, mbtiles };

// "locus" files store zoom as 17 - z; every other format text stores z.
bool is_locus(const std::string& format);
std::int32_t stored_zoom_for(const std::string& format, std::int32_t z);

// Creates the folders of a new map file and removes an old file with its
// SQLite companions.
Result<void> prepare_map_target(const fs::path& path);
// A new, empty x/y/z/s/image file in autocommit mode. Call prepare_map_target first.
Result<sqlite::Db> create_sqlitedb_map(const std::string& path, const std::string& format, std::int32_t zmin,
                                       std::int32_t zmax);
Result<void> insert_download_tile(sqlite3* db, std::int64_t x, std::int64_t y, std::int32_t stored_z,
                                  std::span<const std::uint8_t> image);
Result<void> set_tile_db_mmap(sqlite3* db);

// Files this program writes carry its mark in the database header, and the
// header's user version says how zoom is stored, so they are read by what
// was written instead of by guessing.
inline constexpr std::int32_t kOwnMapApplicationId = 0x4F564452;  // "OVDR"
inline constexpr std::int32_t kOwnMapRealZoom = 1;
inline constexpr std::int32_t kOwnMapInvertedZoom = 2;
// The info column `tilenumbering` holds this text in a file that stores zoom
// as 17 - z (ASCII case ignored when read); any other text means real zoom.
inline constexpr const char* kTileNumberingInverted = "BigPlanet";

// Largest tile read from a map file; larger values are refused unread.
inline constexpr std::int64_t kMaxStoredTileBytes = 16 * 1024 * 1024;

// A TEXT metadata value by name (ASCII case ignored); anything else is none.
std::optional<std::string> read_metadata_value(sqlite3* db, const std::string& name);
// The first tile, for sniffing its type; a tile above kMaxStoredTileBytes
// counts as none and is not loaded.
Result<std::optional<Bytes>> read_sample_tile(sqlite3* db, Layout layout);
// The row exactly as stored (the caller flips TMS rows).
Result<std::optional<Bytes>> read_mbtiles_tile(sqlite3* db, std::int32_t z, std::int64_t column, std::int64_t row);

struct Bounds {
  double north, south, east, west;
};
struct ColumnNames {
  const char* column;
  const char* row;
  const char* zoom;
};
inline constexpr ColumnNames kSqlitedbColumns{"x", "y", "z"};
inline constexpr ColumnNames kMbtilesColumns{"tile_column", "tile_row", "zoom_level"};

// Geographic extent of the tiles stored at one zoom, or none when it has none.
Result<std::optional<Bounds>> zoom_bounds(sqlite3* db, std::int32_t stored_z, std::int32_t real_z,
                                          const ColumnNames& names, bool flip);

struct ZoomExtent {
  std::int32_t z;
  std::int64_t max_index;                   // larger of the largest column and row at that zoom
  std::int64_t min_x, max_x, min_y, max_y;  // rows as stored
};
Result<std::vector<ZoomExtent>> zoom_extent_rows(sqlite3* db);

std::string sniff_tile_mime(std::span<const std::uint8_t> bytes);
bool is_raster_tile(std::span<const std::uint8_t> bytes);

// The text under which a file being written is recognised: canonical parent
// folder joined with the file name.
std::string map_path_string(const fs::path& path);

// Error text for a column whose storage class is not the one asked for.
std::string column_type_error(sqlite3_stmt* st, int col);
// BLOB column as bytes, or the column type error.
Result<Bytes> column_blob(sqlite3_stmt* st, int col);

}  // namespace ovd::raster
