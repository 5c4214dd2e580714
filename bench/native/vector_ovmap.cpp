// The native serve path of ovmap vector tiles (serve_ovmap_request) against
// raw SQLite reads of the same tiles, with 1, 8 and 16 concurrent requests:
// tiles per second and p99 latency (medians of alternating rounds), and the
// ratio of the two rates (goal at 8 and 16: ovmap at least 80 % of the raw
// reads).
// Tiles are real vector tiles (the mvt-fixtures "real-world" set), stored
// plain; a second map stores them gzip-compressed, as tilemaker writes them,
// and is compared with raw reads followed by the same inflate.
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.hpp"
#include "vector_maps/ovmap.hpp"
#include "verdict.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compresses in a single deflate call, which works because the output is sized with deflateBound
// first. That bound depends on the parameters, so it is asked for after the initialization.
std::string gzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one; gunzip has to
  // use the same.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  // zlib's input pointer is not const, but the input is only read.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates into a buffer of four times the input, growing, like the route.
std::size_t gunzip(const void* p, int n) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  // A 1000-byte tile starts with 8096 bytes of room.
  std::vector<unsigned char> out(static_cast<std::size_t>(n) * 4 + 4096);
  z.next_in = static_cast<Bytef*>(const_cast<void*>(p));
  z.avail_in = static_cast<uInt>(n);
  std::size_t produced = 0;
  int rc;
  // Goes on while inflate makes progress or has stopped only for lack of room. The end of the
  // stream, damaged data, or input that ends early with room left all leave the loop.
  do {
    if (produced == out.size()) out.resize(out.size() * 2);
    // Set anew on each turn, as the resize may have moved the buffer.
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
  } while (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0));
  inflateEnd(&z);
  // Only the length is returned; the inflated bytes go away with the buffer.
  return produced;
}

struct Tile {
  unsigned x, y;
};

// Writes one zoom-14 tile per input, in rows of 64, and returns the cells in input order. Input
// 130 goes to column 9002, row 5002. The position does not depend on compression, so one list of
// cells serves both maps.
std::vector<Tile> make_map(const fs::path& file, const std::vector<std::string>& tiles, bool compress) {
  fs::remove(file);
  sqlite3* db;
  sqlite3_open(file.c_str(), &db);
  // The rows keep the y that the requests use, which the scheme entry declares; MBTiles otherwise
  // counts rows from the south. The transaction opened here stays open until the COMMIT after the
  // inserts.
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; BEGIN; CREATE TABLE metadata (name TEXT, value TEXT);"
               "INSERT INTO metadata VALUES ('format','pbf'),('scheme','xyz');"
               "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
               "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (14, ?1, ?2, ?3)", -1, &st, nullptr);
  std::vector<Tile> out;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    Tile t{static_cast<unsigned>(9000 + i % 64), static_cast<unsigned>(5000 + i / 64)};
    std::string data = compress ? gzip(tiles[i]) : tiles[i];
    sqlite3_bind_int(st, 1, static_cast<int>(t.x));
    sqlite3_bind_int(st, 2, static_cast<int>(t.y));
    // SQLite must take its own copy, since the string ends with this turn of the loop.
    sqlite3_bind_blob(st, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    out.push_back(t);
  }
  // A connection with an open statement is not closed by sqlite3_close, so this comes first.
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return out;
}

struct Rate {
  double per_second;
  double p99_us;
};

// `threads` workers, each making `per_thread` requests through `one`.
template <class F>
Rate measure(int threads, int per_thread, F one) {
  // One list per worker, so no lock is needed while timing. The outer vector keeps its size, which
  // keeps the workers' references valid.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
  // Holds the workers until all have been created, so that they start together and the cost of
  // creating them is not measured.
  std::atomic<bool> go{false};
  std::vector<std::thread> ws;
  for (int w = 0; w < threads; ++w) {
    ws.emplace_back([&, w] {
      auto& l = lat[static_cast<std::size_t>(w)];
      // Reserved up front so that growing the list does not disturb the timings.
      l.reserve(static_cast<std::size_t>(per_thread));
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_thread; ++i) {
        auto t0 = Clock::now();
        one(w, i);
        l.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  // Taken before the release, so no request can begin ahead of the clock.
  auto start = Clock::now();
  go = true;
  for (auto& t : ws) t.join();
  // Wall time up to the end of the slowest worker.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Eight threads with 1050 requests each give 8400 samples, and p99 is then entry 8316 of the
  // sorted list.
  return {static_cast<double>(all.size()) / secs, all[all.size() * 99 / 100]};
}

}  // namespace

int main() {
  const char* root = std::getenv("OVD_SOURCE_DIR");
  fs::path fixtures = fs::path(root ? root : ".") / "node_modules/@mapbox/mvt-fixtures/real-world";
  std::vector<std::string> tiles;
  std::error_code ec;
  // An absent folder sets the error code and the loop does not run, which leads to the message
  // below. At most 512 tiles are taken.
  for (fs::recursive_directory_iterator it(fixtures, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".mvt") continue;
    std::ifstream in(it->path(), std::ios::binary);
    tiles.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (tiles.size() == 512) break;
  }
  if (tiles.empty()) {
    std::fprintf(stderr, "no fixtures under %s (run npm ci, or run from the source folder)\n", fixtures.c_str());
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("ovd-bench-ovmap-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Must come before the first request, which names a map only by its id.
  ovd::paths::set_vector_maps_folder(dir);
  // The file names without their extension are the ids used in the request paths and for the raw
  // connections.
  auto cells = make_map(dir / "plain.mbtiles", tiles, false);
  make_map(dir / "gz.mbtiles", tiles, true);

  std::printf("%zu real vector tiles\n", tiles.size());
  std::printf("%-8s %-28s %12s %10s %8s\n", "threads", "case", "tiles/s", "p99 us", "ratio");
  bool goal_met = true;
  // Raw reads and the route take turns, kRounds times each; the medians are
  // compared, so that a burst of other work on the machine hits both.
  constexpr int kRounds = 5;
  // Sorts a copy by rate and returns the middle round whole, so the p99 shown comes from that
  // round and is not a median of its own.
  auto median = [](std::vector<Rate> v) {
    std::sort(v.begin(), v.end(), [](const Rate& a, const Rate& b) { return a.per_second < b.per_second; });
    return v[v.size() / 2];
  };
  for (int threads : {1, 8, 16}) {
    for (bool gz : {false, true}) {
      // The total work stays about the same as threads are added: plain tiles take 8050 requests
      // on one thread and 550 each on sixteen, gzip ones 1650 and 150.
      const int per_thread = (gz ? 1600 : 8000) / threads + 50;
      const std::string id = gz ? "gz" : "plain";
      // Baseline: one connection per worker, a prepared statement, the bytes
      // copied out (and inflated for the gzip map), nothing else.
      std::vector<sqlite3*> dbs(static_cast<std::size_t>(threads));
      std::vector<sqlite3_stmt*> sts(dbs.size());
      for (std::size_t w = 0; w < dbs.size(); ++w) {
        // SQLite's own locking can be left out because each connection is used by one worker at a
        // time.
        sqlite3_open_v2((dir / (id + ".mbtiles")).c_str(), &dbs[w], SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_exec(dbs[w], "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(dbs[w],
                           "SELECT tile_data FROM tiles WHERE zoom_level = 14 AND tile_column = ?1 AND tile_row = ?2",
                           -1, &sts[w], nullptr);
      }
      // Added to by all workers, hence atomic; it gives the bytes read a use.
      std::atomic<std::size_t> sink{0};
      std::vector<Rate> raws, ovs;
      for (int round = 0; round < kRounds; ++round) {
        raws.push_back(measure(threads, per_thread, [&](int w, int i) {
          // The same formula is used for the route below, so both sides ask for the same tiles in
          // the same order. Worker 2 at request 3 takes cell 23, wrapped to the number of cells.
          const Tile& t = cells[static_cast<std::size_t>(i * 7 + w) % cells.size()];
          sqlite3_stmt* st = sts[static_cast<std::size_t>(w)];
          sqlite3_bind_int(st, 1, static_cast<int>(t.x));
          sqlite3_bind_int(st, 2, static_cast<int>(t.y));
          if (sqlite3_step(st) == SQLITE_ROW) {
            int n = sqlite3_column_bytes(st, 0);
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
            // Copied before the reset, which ends the life of the blob's memory.
            std::string copy(p, p + n);
            sink += gz ? gunzip(copy.data(), n) : copy.size();
          }
          sqlite3_reset(st);
        }));
        ovs.push_back(measure(threads, per_thread, [&](int w, int i) {
          const Tile& t = cells[static_cast<std::size_t>(i * 7 + w) % cells.size()];
          auto r = ovd::ovmap::serve_ovmap_request("/vector/" + id + "/14/" + std::to_string(t.x) + "/" +
                                                   std::to_string(t.y) + ".pbf");
          sink += r.body.size();
        }));
      }
      // The workers of the last round have been joined by now, so no statement is still in use.
      for (std::size_t w = 0; w < dbs.size(); ++w) {
        sqlite3_finalize(sts[w]);
        sqlite3_close(dbs[w]);
      }
      const Rate raw = median(raws), ov = median(ovs);
      double ratio = ov.per_second / raw.per_second;
      // One thread is shown for comparison only and does not count towards the goal.
      if (threads > 1 && ratio < 0.8) goal_met = false;
      if (threads > 1)
        ovd::bench::verdict(std::string(gz ? "ovmap (gzip stored)" : "ovmap") + " against the raw reads, " +
                                std::to_string(threads) + " threads",
                            ratio, ">=", 0.8);
      std::printf("%-8d %-28s %12.0f %10.1f\n", threads, gz ? "raw read + inflate (gzip)" : "raw SQLite read",
                  raw.per_second, raw.p99_us);
      std::printf("%-8d %-28s %12.0f %10.1f %7.0f%%\n", threads, gz ? "ovmap (gzip stored)" : "ovmap", ov.per_second,
                  ov.p99_us, ratio * 100);
    }
  }
  std::printf("goal (ovmap at least 80%% of the raw reads at 8 and 16 threads): %s\n", goal_met ? "met" : "NOT met");
  fs::remove_all(dir, ec);
  // A missed goal does not change the exit code.
  return 0;
}
