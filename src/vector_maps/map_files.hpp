// The maps folder and the files of one vector map: id rule, file names,
// digest sidecars, file times, MBTiles metadata reads, the folder listing and
// the deletion of a map. Subsystem 5 names its index caches through these too.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "vector_maps/messages.hpp"

namespace ovd::vector_maps {

namespace fs = std::filesystem;

// The maps folder the setup hook stored, or kNoMapsDir.
Result<fs::path> vector_maps_dir();

// 1 to 64 characters of a-z, 0-9, '_' and '-'.
bool is_valid_map_id(std::string_view id);

// <dir>/<id>.mbtiles
fs::path map_file_path(const fs::path& dir, std::string_view id);
// <dir>/<id>.<kind>.mbtiles, kind "dem" or "slope".
fs::path layer_file_path(const fs::path& dir, std::string_view id, std::string_view kind);
// Appends a suffix to the whole path text: a.dem.mbtiles + ".part.meta".
fs::path concat_path(const fs::path& p, std::string_view suffix);
// <dir>/<id>.places.json and <dir>/<id>.addr.json (the address and place
// index caches of the search subsystem).
fs::path places_cache_path(const fs::path& dir, std::string_view id);
fs::path addr_cache_path(const fs::path& dir, std::string_view id);

struct FileStamp {
  std::uint64_t size = 0;
  // Modification time in nanoseconds since 1970; nullopt when unreadable.
  std::optional<std::int64_t> mtime_ns;
  bool operator==(const FileStamp&) const = default;
};
// Size and time of a regular file (links followed); nullopt when the path is
// missing, cannot be examined or is not a regular file.
std::optional<FileStamp> file_size_mtime(const fs::path& p);
// Whole seconds since 1970; 0 when unknown or before 1970.
std::uint64_t file_mtime_secs(const fs::path& p);

// The digest in F.sha256 (trimmed, lower-cased, exactly 64 hex digits), or none.
std::optional<std::string> read_sha256_sidecar(const fs::path& file);
// Writes F.sha256 atomically; a failure is only reported on standard error.
void write_sha256_sidecar(const fs::path& file, const std::string& digest);

// The one atomic writer (temporary file beside the target, fsync, rename,
// fsync of the folder). Returns the operating system's text on failure.
Result<void> write_file_atomic(const fs::path& target, std::string_view data);

// A read-only connection without SQLite's own mutex (flags 0x8001), never
// read as a URI, trusted_schema off.
Result<sqlite::Db> open_mbtiles_readonly(const fs::path& p);
// metadata.value for an exact name; no row, NULL, non-text and errors give none.
std::optional<std::string> read_mbtiles_metadata(sqlite3* db, const std::string& name);
// The metadata text trimmed and read as a decimal number, truncated toward
// zero and saturated to 32 bits.
std::optional<std::int32_t> read_metadata_int(sqlite3* db, const std::string& name);
// The "bounds" text: comma-separated numbers; exactly four that parse, else none.
std::optional<std::array<double, 4>> parse_bounds_text(std::string_view text);
// Bounds [west, south, east, north] that place a map: finite, in range and
// not empty.
bool usable_bounds(const std::array<double, 4>& b);
// The extent of the tiles at the highest zoom a file holds.
std::optional<std::array<double, 4>> bounds_from_tiles(sqlite3* db);

// Time the native side may spend in SQLite on one map file: a file built to
// hurt (its metadata or tiles a view that never ends) is cut off there
// instead of holding the list, the search warm-up or a thread for good.
struct VectorQueryBudget {
  // Everything the list, or the cache of connections on its first open,
  // reads of one file.
  std::chrono::milliseconds describe{10000};
  std::chrono::milliseconds tile{3000};
  // A scan of a whole zoom level for the search indexes: this much, and more
  // for every GiB of the file; only the time SQLite takes counts.
  std::chrono::milliseconds scan{10000};
  std::chrono::milliseconds scan_per_gib{60000};
};
VectorQueryBudget& vector_query_budget();
std::chrono::milliseconds scan_budget(std::uint64_t file_size);

// A deadline whose interrupted queries fail with kQueryTooSlow.
class MapFileDeadline : public sqlite::QueryDeadline {
 public:
  MapFileDeadline(sqlite3* db, std::chrono::milliseconds budget);
};

// Files that were cut off by a deadline, for as long as they keep the size
// and time they had then: such a file is not read again by the list, the
// tile reads or the search indexes (each would wait out the deadline again
// at every start of the page, every opening of the layers window and every
// refresh). The text is the row's error: kNotReadable and why.
std::optional<std::string> known_unreadable(const fs::path& p, const FileStamp& stamp);
void remember_unreadable(const fs::path& p, const FileStamp& stamp, std::string why);
// known_unreadable for the file as it is now.
std::optional<std::string> known_unreadable(const fs::path& p);

// Local listing (the reply of ovmaps_local): {dir, maps, partial}.
ordered_json list_local_maps(const fs::path& dir);
// The LayerFileInfo of a companion file, or null.
ordered_json local_map_info(const fs::path& p);

// Removes the 14 files of a map under the connection cache's lock. Null
// result on success, or "Не удалось удалить {}: {}" / kCacheUnavailable.
Result<void> delete_map_files(const fs::path& dir, const std::string& id);

// Called after each deletion of a map's files (also one that stopped at an
// error), outside every lock, so other subsystems can forget what they keep
// about the map, e.g. its address index.
using MapDeletedHook = std::function<void(const std::string& id)>;
void on_map_deleted(MapDeletedHook hook);

}  // namespace ovd::vector_maps
