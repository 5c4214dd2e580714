// Address search latency over 1, 5 and 20 region maps (goal: p95 under
// 50 ms; the page waits 1.5 s), against a plain pass over the same records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "addresses/search.hpp"
#include "addresses_fixture.hpp"
#include "verdict.hpp"

using namespace ovd::addresses;

namespace {

// A region's index as the build leaves it: about 12,000 street sections and
// 100,000 houses (a region of 10,000 zoom-14 tiles).
std::shared_ptr<const AddressIndex> region_index(std::uint32_t seed) {
  // The seed fixes both the contents and the place of the region. Seeds 1 to 20 start at
  // longitudes 31.1 to 52.0, and as a region is less than one degree wide, no two overlap.
  std::mt19937 rng(seed);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto& names = ovd::bench::street_names();
  std::vector<Street> streets;
  std::vector<House> houses;
  const double lat0 = 50.0 + seed * 0.7, lon0 = 30.0 + seed * 1.1;
  for (int i = 0; i < 12000; ++i)
    streets.push_back({names[pick(names.size())], ovd::bench::settlement_name(pick(400)), lat0 + pick(100000) * 1e-5,
                       lon0 + pick(100000) * 1e-5});
  // Each house copies the name and settlement of a random street and lies less than 0.002 degrees
  // north and east of it. The reference into streets holds because the vector no longer grows, and
  // it is moved away only after this loop.
  for (int i = 0; i < 100000; ++i) {
    const Street& s = streets[pick(streets.size())];
    std::string number = std::to_string(1 + pick(120));
    if (pick(5) == 0) number += "к" + std::to_string(1 + pick(3));
    if (pick(9) == 0) number += "/" + std::to_string(1 + pick(4));
    houses.push_back({number, s.n, s.p, s.lat + pick(200) * 1e-5, s.lon + pick(200) * 1e-5});
  }
  return make_address_index(std::move(streets), std::move(houses));
}

// Sixteen handwritten queries cover full names, abbreviated types, beginnings of words, building
// parts and a bare street type that fits many streets. Generated ones fill the list up to 200.
std::vector<std::string> queries() {
  std::vector<std::string> q = {"Ленина",
                                "ул. Садовая 12",
                                "Мира 5к1",
                                "Центральная 3",
                                "Лесная",
                                "1-я Школьная 7",
                                "Сосн",
                                "пр-д Кирова 15/2",
                                "Гагарина 1",
                                "ул Лен",
                                "Набережная 10 к 2",
                                "Пушкина дом 4",
                                "улица",
                                "Заречная 120",
                                "Советская 7 лит А",
                                "Полевая Иванов 3"};
  // The fixed seed gives the same 184 generated queries at each map count, so the latencies can be
  // compared.
  std::mt19937 rng(11);
  const auto& names = ovd::bench::street_names();
  while (q.size() < 200) q.push_back(names[rng() % names.size()] + " " + std::to_string(1 + rng() % 60));
  return q;
}

// Only the difference between two calls on the same thread has a meaning.
double cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Times in milliseconds; a zero means that the benchmark which fills the field has not run.
struct Result {
  double p50 = 0, p95 = 0, baseline = 0;
};
// Keyed by the number of maps. BM_Search and BM_PlainPass fill different fields of the same entry.
std::map<int, Result> g_results;

// Indexes are built once and shared: the set of 20 begins with the same five that make up the set
// of 5. A std::map does not move its values, so a reference returned earlier stays valid when
// another size is added.
const std::vector<std::shared_ptr<const AddressIndex>>& maps(int n) {
  static std::vector<std::shared_ptr<const AddressIndex>> all;
  while (static_cast<int>(all.size()) < n) all.push_back(region_index(static_cast<std::uint32_t>(all.size()) + 1));
  static std::map<int, std::vector<std::shared_ptr<const AddressIndex>>> cut;
  auto& v = cut[n];
  if (v.empty()) v.assign(all.begin(), all.begin() + n);
  return v;
}

void BM_Search(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& idx = maps(n);
  const auto qs = queries();
  // One entry per query, so slow queries show up in the percentiles instead of being averaged
  // away.
  std::vector<double> lat;
  for (auto _ : state) {
    for (const auto& q : qs) {
      double t0 = cpu_ms();
      auto r = search_indexes(idx, q, 55.75, 37.6);
      lat.push_back(cpu_ms() - t0);
      benchmark::DoNotOptimize(r);
    }
  }
  std::sort(lat.begin(), lat.end());
  // With one iteration there are 200 sorted samples, so the median is entry 100 and p95 is entry
  // 190. The multiplication has to come before the division, as 95 / 100 is 0 in integers.
  g_results[n].p50 = lat[lat.size() / 2];
  g_results[n].p95 = lat[lat.size() * 95 / 100];
  state.counters["p50_ms"] = g_results[n].p50;
  state.counters["p95_ms"] = g_results[n].p95;
}

// The least a search can do: look at every street's tokens and every house's
// number once.
void BM_PlainPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& idx = maps(n);
  double total = 0;
  std::size_t passes = 0;
  for (auto _ : state) {
    double t0 = cpu_ms();
    // The hits are passed to DoNotOptimize below; without a use the compiler could drop the loops.
    std::size_t hits = 0;
    for (const auto& m : idx) {
      for (const auto& t : m->street_tokens) hits += !t.first.empty() && t.first[0].compare(0, 3, "лен") == 0;
      for (const auto& h : m->houses) hits += h.n == "12";
    }
    benchmark::DoNotOptimize(hits);
    total += cpu_ms() - t0;
    ++passes;
  }
  // A mean over the passes, while the search side reports percentiles.
  g_results[n].baseline = total / static_cast<double>(passes);
}

}  // namespace

// This runs first and builds the indexes for all three sizes, so the searches find them ready.
BENCHMARK(BM_PlainPass)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5);
// A single iteration already times each of the 200 queries.
BENCHMARK(BM_Search)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto [n, r] : g_results) {
    // BM_PlainPass alone also creates entries; without a search time there is nothing to report.
    if (r.p95 == 0) continue;
    std::printf(
        "address search over %d map(s) (CPU time): p50 %.2f ms, p95 %.2f ms (goal < 50 ms), plain pass %.2f ms, "
        "ratio p95/plain %.2f\n",
        n, r.p50, r.p95, r.baseline, r.baseline > 0 ? r.p95 / r.baseline : 0.0);
    // The value is given as a share of the 50 ms goal: a p95 of 5 ms becomes 0.1 against a limit
    // of 1.
    ovd::bench::verdict("address search p95 against 50 ms, " + std::to_string(n) + " map(s)", r.p95 / 50.0, "<=", 1.0);
  }
  return 0;
}
