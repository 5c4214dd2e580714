// Address index build against the plain read-and-inflate of the same tiles
// (goal: within 2x), and loading the cache file against rebuilding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "addresses/address_index.hpp"
#include "addresses/tile_reader.hpp"
#include "addresses_fixture.hpp"
#include "verdict.hpp"

namespace fs = std::filesystem;
using namespace ovd::addresses;

namespace {

// Creates the map on the first request for a size and returns the same path afterwards, so the
// three benchmarks work on one file. They call this before their timed loops, which keeps the
// generation out of the results.
fs::path map_of(std::uint32_t tiles) {
  static std::map<std::uint32_t, fs::path> maps;
  auto it = maps.find(tiles);
  if (it != maps.end()) return it->second;
  // The process id keeps parallel runs apart. The clean-up at the end of main builds the same name
  // again, so the two must change together.
  fs::path dir = fs::temp_directory_path() / ("ovd-bench-addresses-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path p = dir / ("region" + std::to_string(tiles) + ".mbtiles");
  ovd::bench::write_region_map(p, tiles);
  return maps[tiles] = p;
}

// Mean milliseconds by tile count, filled by the benchmarks and combined in main once they have
// all run.
std::map<std::uint32_t, double> g_read_ms, g_build_ms, g_load_ms;

// Thread CPU time: the machine the benchmarks run on is shared, and waiting
// for a core says nothing about the build.
double cpu_ms() {
  // Counts the calling thread only: work handed to other threads would not show up in these
  // figures.
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double ms_since(double t0) { return cpu_ms() - t0; }

void BM_ReadAndInflate(benchmark::State& state) {
  auto tiles = static_cast<std::uint32_t>(state.range(0));
  fs::path map = map_of(tiles);
  double total = 0;
  for (auto _ : state) {
    double t0 = cpu_ms();
    // Summing the sizes gives the callback a result that DoNotOptimize can keep alive, with next
    // to no work added to the read.
    std::size_t bytes = 0;
    auto r =
        for_each_tile(map, 14, [&](std::int64_t, std::int64_t, std::span<const std::uint8_t> d) { bytes += d.size(); });
    benchmark::DoNotOptimize(bytes);
    if (!r) state.SkipWithError(r.error().c_str());
    total += ms_since(t0);
  }
  g_read_ms[tiles] = total / static_cast<double>(state.iterations());
}

void BM_BuildIndex(benchmark::State& state) {
  auto tiles = static_cast<std::uint32_t>(state.range(0));
  fs::path map = map_of(tiles);
  double total = 0;
  std::size_t houses = 0, streets = 0;
  for (auto _ : state) {
    // The same call loads the cache when there is one, as BM_LoadCache relies on, so the cache
    // file has to go before each build. This happens before the clock starts.
    fs::remove(address_cache_path(map));
    double t0 = cpu_ms();
    auto r = build_address_index(map);
    // The time is taken before the result is looked at, so the bookkeeping below is not counted.
    total += ms_since(t0);
    if (!r)
      state.SkipWithError(r.error().c_str());
    else {
      streets = r->first.size();
      houses = r->second.size();
    }
  }
  g_build_ms[tiles] = total / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(fs::file_size(map)) / 1e6;
  state.counters["streets"] = static_cast<double>(streets);
  state.counters["houses"] = static_cast<double>(houses);
}

void BM_LoadCache(benchmark::State& state) {
  auto tiles = static_cast<std::uint32_t>(state.range(0));
  fs::path map = map_of(tiles);
  // A cache is normally left by the last round of BM_BuildIndex. When a filter runs this benchmark
  // alone, the index is built here, untimed.
  if (!fs::exists(address_cache_path(map))) (void)build_address_index(map);
  double total = 0;
  for (auto _ : state) {
    double t0 = cpu_ms();
    auto r = build_address_index(map);
    total += ms_since(t0);
    benchmark::DoNotOptimize(r);
  }
  g_load_ms[tiles] = total / static_cast<double>(state.iterations());
}

}  // namespace

// Benchmarks run in the order of registration, so the cache that BM_LoadCache reads has been
// written by then.
BENCHMARK(BM_ReadAndInflate)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BuildIndex)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadCache)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Sizes without a build time are not reported. A read or load that was filtered out reads as 0
  // here, and the checks below then print 0 instead of dividing by it. A build of 300 ms against a
  // read of 200 ms gives 1.50.
  for (auto [tiles, build] : g_build_ms) {
    double read = g_read_ms[tiles], load = g_load_ms[tiles];
    std::printf(
        "address index, %u tiles (CPU time): build %.1f ms, read+inflate %.1f ms, ratio %.2f (goal <= 2.00); "
        "cache load %.1f ms, %.1fx faster than the build\n",
        tiles, build, read, read > 0 ? build / read : 0.0, load, load > 0 ? build / load : 0.0);
    ovd::bench::verdict("address index build against read+inflate, " + std::to_string(tiles) + " tiles",
                        read > 0 ? build / read : 0.0, "<=", 2.0);
  }
  // With an error code, a failed removal does not throw and the run still ends normally.
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / ("ovd-bench-addresses-" + std::to_string(::getpid())), ec);
  return 0;
}
