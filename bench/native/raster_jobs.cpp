// Peak memory of listing an area download's jobs: 10^6 and 10^7 jobs produced
// one at a time, against 10^6 jobs held as one list (the memory a list built
// up front would need), measured in the same run.
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "raster/area_download.hpp"
#include "verdict.hpp"

using namespace ovd::raster;

namespace {
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

DownloadRequest area(std::int64_t rows) {
  DownloadRequest r;
  r.url_template = "https://{s}.tile.example.org/{z}/{x}/{y}.png?key=0123456789abcdef";
  r.subdomains = {"a", "b", "c"};
  r.z_min = r.z_max = 16;
  r.ranges = {{16, 0, 999, 0, rows - 1}};
  return r;
}

// Peak growth in KiB while `fn` runs.
template <class F>
long growth(F fn) {
  long before = peak_kib();
  fn();
  return peak_kib() - before;
}
}  // namespace

int main() {
  std::size_t chars = 0;
  long lazy[2];
  std::uint64_t counts[2] = {1'000'000, 10'000'000};
  for (int i = 0; i < 2; ++i) {
    DownloadRequest r = area(static_cast<std::int64_t>(counts[i] / 1000));
    lazy[i] = growth([&] {
      JobSource src(r);
      if (src.count() != counts[i]) std::fprintf(stderr, "wrong count\n");
      while (auto j = src.next()) chars += j->url.size();
    });
  }
  DownloadRequest r = area(1000);
  long listed = growth([&] {
    JobSource src(r);
    std::vector<DownloadJob> all;
    while (auto j = src.next()) all.push_back(std::move(*j));
    chars += all.size();
  });
  if (listed <= 0) listed = 1;
  std::printf(
      "peak growth: 10^6 jobs %ld KiB, 10^7 jobs %ld KiB; 10^6 jobs as one list %ld KiB; "
      "ratio 10^7 lazy / 10^6 listed %.3f (goal: flat, near 0)  [%zu]\n",
      lazy[0], lazy[1], listed, static_cast<double>(lazy[1]) / listed, chars % 10);
  ovd::bench::verdict("peak growth of 10^7 lazy jobs against 10^6 listed", static_cast<double>(lazy[1]) / listed);
}
