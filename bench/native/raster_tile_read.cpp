// read_offline_tile latency (cache lookup, file check, up to four indexed
// lookups) against a raw read of the same tiles on a prepared statement.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "raster/offline_map.hpp"
#include "raster/tile_file.hpp"
#include "verdict.hpp"

using namespace ovd;
using Clock = std::chrono::steady_clock;

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "ovd-bench-tile-read";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "map.sqlitedb").string();
  const int side = 100;  // 10,000 tiles at zoom 14
  {
    // The writing connection lives in this block only, so it is gone before the reads below open
    // the file.
    auto db = raster::create_sqlitedb_map(path, "osmand", 14, 14);
    if (!db) return std::fprintf(stderr, "%s\n", db.error().c_str()), 1;
    // All tiles are 4 KiB and begin with the first two bytes of a PNG signature.
    Bytes tile(4096, 7);
    tile[0] = 0x89, tile[1] = 0x50;
    // One transaction for all 10,000 rows; otherwise SQLite would commit each insert on its own.
    sqlite::exec(db->get(), "BEGIN");
    for (int x = 0; x < side; ++x)
      for (int y = 0; y < side; ++y) raster::insert_download_tile(db->get(), 8000 + x, 5000 + y, 14, tile);
    sqlite::exec(db->get(), "COMMIT");
  }
  // The order is drawn once, so both loops read the same tiles in the same sequence. All
  // coordinates lie inside the square written above, and 50,000 reads over 10,000 tiles visit each
  // about five times on average.
  std::mt19937 rng(42);
  std::vector<std::pair<int, int>> order(50000);
  for (auto& p : order) p = {8000 + static_cast<int>(rng() % side), 5000 + static_cast<int>(rng() % side)};

  // Baseline: the same tiles through one prepared statement.
  auto raw = sqlite::open(path, true);
  raster::set_tile_db_mmap(raw->get());
  auto st = sqlite::prepare(raw->get(), "SELECT image FROM tiles WHERE x=? AND y=? AND z=? LIMIT 1");
  std::size_t sink = 0;
  auto t0 = Clock::now();
  for (auto [x, y] : order) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(st->get());
    sqlite3_bind_int64(st->get(), 1, x);
    sqlite3_bind_int64(st->get(), 2, y);
    sqlite3_bind_int(st->get(), 3, 14);
    if (sqlite3_step(st->get()) == SQLITE_ROW) {
      const void* b = sqlite3_column_blob(st->get(), 0);
      int n = sqlite3_column_bytes(st->get(), 0);
      // The blob's memory belongs to the statement and is valid only until its next step or reset.
      // Copying it also gives the baseline the cost of handing out owned bytes.
      Bytes copy(static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
      sink += copy.size();
    }
  }
  double raw_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / order.size();

  // Kept outside the clock, so the loop below measures repeated reads and not the first opening.
  raster::read_offline_tile_blocking(path, 14, 8000, 5000);  // opens and describes the file once
  t0 = Clock::now();
  for (auto [x, y] : order) sink += raster::read_offline_tile_blocking(path, 14, x, y)->size();
  // Mean per tile: 250 ms for the 50,000 reads would be 5 us.
  double cmd_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / order.size();

  // Printing a digit of the sink makes the result of the reads used, so they cannot be optimized
  // away.
  std::printf("read_offline_tile: %.2f us/tile; raw SQLite read %.2f us/tile; ratio %.2f (goal <= 1.5)  [%zu]\n",
              cmd_us, raw_us, cmd_us / raw_us, sink % 10);
  ovd::bench::verdict("read_offline_tile against the raw SQLite read", cmd_us / raw_us, "<=", 1.5);
  fs::remove_all(dir);
}
