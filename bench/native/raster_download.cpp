// Area download throughput at 0, 20 and 100 ms of server latency from a tile
// server that keeps its connections, against eight plain fetching threads on
// the same server and, with latency, against its limit of eight workers each
// waiting the latency per tile (8 / latency).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "raster/area_download.hpp"
#include "raster/tile_fetch.hpp"
#include "verdict.hpp"

using namespace ovd;
using Clock = std::chrono::steady_clock;

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "ovd-bench-download";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Set by the main thread before each step and read by the server's handler, hence atomic.
  std::atomic<int> latency_ms{0};
  // The escape ends before the P, which is not a hex digit. The body is 4 + 8192 bytes long.
  std::string body = "\x89PNG" + std::string(8 * 1024, 'p');
  test::LoopbackServer srv([&](const test::HttpRequest&, test::Conn& c) {
    if (int ms = latency_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    test::respond(c, 200, body, {{"Content-Type", "image/png"}});
  });
  srv.keep_connections(true);
  const std::string tmpl = srv.base_url() + "/{z}/{x}/{y}.png";

  // Tile counts are multiples of 40, because the area below is always 40 rows high: 3000, 1200 and
  // 320 tiles give 75, 30 and 8 columns. Another count would make the area smaller than the number
  // fetched for the baseline.
  struct Step {
    int latency, tiles;
  } steps[] = {{0, 3000}, {20, 1200}, {100, 320}};
  for (const auto& s : steps) {
    latency_ms = s.latency;
    // Capacity: eight threads fetching as fast as the server answers.
    std::atomic<int> next{0};
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int w = 0; w < 8; ++w)
      ts.emplace_back([&] {
        // Each thread has its own session and takes tile numbers from the shared counter, so no
        // tile is fetched twice and a fast thread simply takes more.
        http::Session session;
        auto agent = raster::tile_http_agent();
        for (int i; (i = next++) < s.tiles;)
          raster::http_get_tile(agent, srv.base_url() + "/0/" + std::to_string(i) + ".png", &session);
      });
    for (auto& t : ts) t.join();
    // Includes starting and joining the threads.
    double base = s.tiles / std::chrono::duration<double>(Clock::now() - t0).count();

    raster::DownloadRequest r;
    r.path = (dir / "area.sqlitedb").string();
    r.url_template = tmpl;
    r.format = "osmand";
    r.z_min = r.z_max = 16;
    // Both ends of a range are inclusive, hence the - 1 and the 39.
    r.ranges = {{16, 0, s.tiles / 40 - 1, 0, 39}};
    r.total = 1;
    std::atomic<bool> cancel{false};
    // The options hold only a pointer to the flag, which must outlive the download.
    raster::DownloadOptions o{raster::tile_http_agent(), 8, &cancel, {}};
    // The server's counter runs on from the baseline, so only the difference belongs to the
    // download.
    int conns0 = srv.connections();
    t0 = Clock::now();
    auto res = raster::download_offline_map_blocking(r, o);
    // Counts the tiles that were saved, not those requested; a failed download gives a rate of 0.
    double rate = res ? res->saved / std::chrono::duration<double>(Clock::now() - t0).count() : 0;
    int conns = srv.connections() - conns0;
    std::printf(
        "latency %3d ms: download %.0f tiles/s over %d connections, server capacity with 8 workers %.0f tiles/s, "
        "ratio %.2f",
        s.latency, rate, conns, base, rate / base);
    if (s.latency > 0) {
      // At 20 ms eight workers can reach 400 tiles/s, at 100 ms only 80. Without latency there is
      // no such limit, so that step gets no verdict.
      double limit = 8.0 * 1000.0 / s.latency;
      std::printf(", limit 8/latency %.0f tiles/s, ratio %.2f (goal >= 0.90)", limit, rate / limit);
    }
    std::printf("%s\n", res ? "" : " [download failed]");
    if (s.latency > 0)
      ovd::bench::verdict("offline download at " + std::to_string(s.latency) + " ms latency against 8/latency",
                          rate / (8.0 * 1000.0 / s.latency), ">=", 0.9);
  }
  fs::remove_all(dir);
}
