/*
 * Turns the tiles stored in an offline map into border lines in degrees. The entry point takes the
 * open file from the shared cache, holds its mutex throughout and picks the deepest zoom whose row
 * count fits the limit. That zoom's tiles become a set in XYZ rows, whose free sides are gathered
 * per grid line, merged and converted to coordinates. One deadline spans counting and reading.
 */
#include "raster/outline.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "raster/messages.hpp"
#include "raster/offline_map.hpp"
#include "raster/tile_math.hpp"

namespace ovd::raster {

std::vector<TileRun> group_tile_runs(std::vector<std::int64_t> idx) {
  std::sort(idx.begin(), idx.end());
  idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
  std::vector<TileRun> runs;
  for (std::int64_t v : idx) {
    // Duplicates must be gone by now, or a repeated value would miss the run's end and open
    // another. {5, 3, 4, 4, 8} gives [3, 6) and [8, 9).
    if (!runs.empty() && runs.back().end == v)
      runs.back().end = v + 1;
    else
      runs.push_back({v, v + 1});
  }
  return runs;
}

std::vector<Segment> outline_tile_edges(const TileSet& tiles, std::int32_t z) {
  double n = std::ldexp(1.0, z);
  // Ordered maps make the reply the same from run to run.
  std::map<std::int64_t, std::vector<std::int64_t>> row_lines, col_lines;
  for (const auto& t : tiles) {
    if (!tiles.count({t.x, t.y - 1})) row_lines[t.y].push_back(t.x);
    if (!tiles.count({t.x, t.y + 1})) row_lines[t.y + 1].push_back(t.x);
    if (!tiles.count({t.x - 1, t.y})) col_lines[t.x].push_back(t.y);
    if (!tiles.count({t.x + 1, t.y})) col_lines[t.x + 1].push_back(t.y);
  }
  std::vector<Segment> out;
  auto d = [](std::int64_t v) { return static_cast<double>(v); };
  for (auto& [line, xs] : row_lines) {
    double lat = tile_lat(d(line), n);
    for (const TileRun& r : group_tile_runs(std::move(xs)))
      out.push_back({lat, tile_lon(d(r.start), n), lat, tile_lon(d(r.end), n)});
  }
  for (auto& [line, ys] : col_lines) {
    double lon = tile_lon(d(line), n);
    for (const TileRun& r : group_tile_runs(std::move(ys)))
      out.push_back({tile_lat(d(r.start), n), lon, tile_lat(d(r.end), n), lon});
  }
  return out;
}

namespace {

Result<std::uint64_t> count_zoom(sqlite3* db, const OpenMapEntry& e, std::int32_t z) {
  bool mb = e.layout == Layout::mbtiles;
  auto st = sqlite::prepare(
      db, mb ? "SELECT COUNT(*) FROM tiles WHERE zoom_level=?" : "SELECT COUNT(*) FROM tiles WHERE z=?");
  if (!st) return fail(st.error());
  // Inverted files outside the MBTiles layout are asked for 17 - z: zoom 12 is looked up as 5.
  sqlite3_bind_int(st->get(), 1, (!mb && e.inverted) ? 17 - z : z);
  if (sqlite3_step(st->get()) != SQLITE_ROW) return fail(sqlite::errmsg(db));
  return static_cast<std::uint64_t>(sqlite3_column_int64(st->get(), 0));
}

Result<TileSet> read_zoom_tiles(sqlite3* db, const OpenMapEntry& e, std::int32_t z) {
  if (z < 0 || z > kMaxZoom) return fail(msg::kBadMapZoom);
  bool mb = e.layout == Layout::mbtiles;
  auto st = sqlite::prepare(
      db, mb ? "SELECT tile_column, tile_row FROM tiles WHERE zoom_level=?" : "SELECT x, y FROM tiles WHERE z=?");
  if (!st) return fail(st.error());
  sqlite3_bind_int(st->get(), 1, (!mb && e.inverted) ? 17 - z : z);
  std::int64_t n = std::int64_t{1} << z;
  bool flip = e.tms;
  TileSet set;
  int rc;
  while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
    // SQLite would convert text or NULL to a number, which could mark a wrong tile.
    for (int i = 0; i < 2; ++i)
      if (sqlite3_column_type(st->get(), i) != SQLITE_INTEGER) return fail(column_type_error(st->get(), i));
    std::int64_t x = sqlite3_column_int64(st->get(), 0), y = sqlite3_column_int64(st->get(), 1);
    // Rows outside the world are no part of the map's coverage.
    if (x < 0 || x >= n || y < 0 || y >= n) continue;
    // At zoom 3, n is 8 and a stored TMS row 1 becomes row 6.
    set.insert({x, flip ? n - 1 - y : y});
  }
  // An interrupted query also ends the loop and must not pass for a complete set.
  if (rc != SQLITE_DONE) return fail(sqlite::errmsg(db));
  return set;
}

}  // namespace

Result<json> offline_map_outline_blocking(const std::string& path) {
  OVD_TRY(entry, open_map_cache().inspect_map_file(path));
  OpenMapEntry& e = *entry;
  std::lock_guard lock(e.mutex);
  sqlite3* db = e.db.get();
  // Declared after the lock, so it is destroyed before another thread can take the connection.
  QueryDeadline deadline(db, map_query_budget().outline);

  // MBTiles zooms come from metadata unchecked: the walk stays within the
  // zooms a tile address can have.
  std::int32_t hi = std::min(std::max(e.info.min_zoom, e.info.max_zoom), kMaxZoom);
  std::int32_t lo = std::max(std::min(e.info.min_zoom, e.info.max_zoom), 0);
  std::optional<std::int32_t> chosen;
  for (std::int32_t z = hi; z >= lo; --z) {
    auto c = count_zoom(db, e, z);
    if (!c) return fail(deadline.error(c.error()));
    // The count includes rows later dropped as outside the world, so a chosen zoom can still give
    // an empty outline.
    if (*c >= 1 && *c <= kMaxOutlineTiles) {
      chosen = z;
      break;
    }
  }
  json out = json::array();
  if (!chosen) return out;
  auto tiles = read_zoom_tiles(db, e, *chosen);
  if (!tiles) return fail(deadline.error(tiles.error()));
  auto num = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  for (const Segment& s : outline_tile_edges(*tiles, *chosen))
    out.push_back(json::array({json::array({num(s.lat1), num(s.lon1)}), json::array({num(s.lat2), num(s.lon2)})}));
  return out;
}

}  // namespace ovd::raster
