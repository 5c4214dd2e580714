// Short commands (the map list, a raster tile, the version) timed alone and
// while sixteen map downloads are stalled on their server and an index build
// is blocked with a dozen searches waiting on it; the ratio of the two is
// what a person feels when long jobs run (goal: close to 1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "long_jobs.hpp"
#include "verdict.hpp"

using namespace ovd;
using Clock = std::chrono::steady_clock;

namespace {
// Median time of one round of the three calls, in ms; -1 when one did not answer.
double round_ms(test::LongJobs& jobs, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!jobs.short_calls(std::chrono::seconds(60))) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "ovd-bench-command-pool";
  fs::remove_all(dir);
  fs::create_directories(dir);
  double alone, busy;
  int held;
  {
    test::LongJobs jobs(dir);
    round_ms(jobs, 20);  // warm: first opens, first thread starts
    alone = round_ms(jobs, 3000);
    jobs.start();
    held = jobs.stalled();
    busy = round_ms(jobs, 3000);
  }
  fs::remove_all(dir);
  if (alone < 0 || busy < 0) return std::fprintf(stderr, "a short command did not answer\n"), 1;
  std::printf(
      "short commands (ovmaps_local + read_offline_tile + get_app_version): alone %.2f ms, with %d stalled "
      "downloads and a blocked index build %.2f ms (medians of 3000 rounds), ratio %.2f\n",
      alone, held, busy, busy / alone);
  ovd::bench::verdict("short commands beside stalled work against alone", busy / alone);
  return 0;
}
