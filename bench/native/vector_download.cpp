// Map download throughput (streaming SHA-256, part file, verification,
// rename) against a plain copy of the same file from the same loopback
// server into a file (goal: at least 80 %).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "common/digest.hpp"
#include "common/http.hpp"
#include "loopback_server.hpp"
#include "vector_maps/download.hpp"
#include "vector_maps/map_files.hpp"
#include "verdict.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ovd;

int main() {
  // 64 MiB, a multiple of 8, so the loop below fills the body to its last byte.
  const std::size_t size = 64u << 20;
  std::string body(size, '\0');
  // The fixed seed gives the same body, and so the same digest, in each run.
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&body[i], &v, 8);
  }
  const std::string digest = digest::sha256_hex(body);
  // Size and digest must describe exactly the body served below, as the download is verified
  // against them.
  const std::string catalog = "{\"maps\":[{\"id\":\"b\",\"file\":\"b.mbtiles\",\"size\":" + std::to_string(size) +
                              ",\"sha256\":\"" + digest + "\"}]}";
  // Any path other than the catalog gets the body, so the plain copy and the map download receive
  // the same bytes.
  test::LoopbackServer srv([&](const test::HttpRequest& req, test::Conn& c) {
    if (req.path == "/maps/v1/maps.json") return test::respond(c, 200, catalog);
    test::respond(c, 200, body);
  });
  fs::path dir = fs::temp_directory_path() / ("ovd-bench-download-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The baseline also ends with an fsync, so its time includes getting the file to the disk. A
  // short write makes the callback return false.
  auto plain_copy = [&] {
    int fd = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    http::Options o;
    auto r = http::get(srv.base_url() + "/maps/v1/b.mbtiles", o, [&](const std::uint8_t* p, std::size_t n) {
      return ::write(fd, p, n) == static_cast<ssize_t>(n);
    });
    ::fsync(fd);
    ::close(fd);
    return r.has_value();
  };
  auto map_download = [&] {
    std::error_code ec;
    // Both files are removed before each round, so that an earlier result cannot shorten the
    // download. In the first round there is nothing to remove, which the error code overload
    // accepts.
    for (const char* f : {"b.mbtiles", "b.mbtiles.sha256"}) fs::remove(dir / f, ec);
    vector_maps::DownloadSettings s;
    s.base_url = srv.base_url();
    s.dir = dir;
    s.id = "b";
    s.cancel = std::make_shared<std::atomic<bool>>(false);
    // A value in the result stands for a failure, hence the negation.
    return !vector_maps::download_map_files(s).has_value();
  };
  // Runs the job four times and keeps the fastest, which leaves out rounds slowed by other work.
  // The first failure ends it with -1. A round of 0.2 s counts as 64 / 0.2 = 320 MiB/s.
  auto best_mib_s = [&](auto fn) {
    double best = 0;
    for (int i = 0; i < 4; ++i) {
      auto t0 = Clock::now();
      if (!fn()) return -1.0;
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      best = std::max(best, static_cast<double>(size) / (1 << 20) / s);
    }
    return best;
  };
  double base = best_mib_s(plain_copy);
  double ours = best_mib_s(map_download);
  std::printf("plain loopback copy        %8.1f MiB/s\n", base);
  std::printf("verified map download      %8.1f MiB/s  %5.0f%%\n", ours, ours / base * 100);
  std::printf("goal (at least 80%% of the plain copy): %s\n", ours >= 0.8 * base ? "met" : "NOT met");
  ovd::bench::verdict("verified map download against a plain loopback copy", ours / base, ">=", 0.8);
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The exit code tells only whether both jobs ran; a missed goal still gives 0.
  return base > 0 && ours > 0 ? 0 : 1;
}
