#include "vector_maps/tile_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fixtures.hpp"

using namespace ovd;
using namespace ovd::vector_maps;
using ovd::test::make_mbtiles;
using ovd::test::TempDir;
using ovd::test::TileRow;
using ovd::test::vector_meta;

namespace {
std::string as_text(const Result<std::optional<Bytes>>& r) {
  if (!r) return "error: " + r.error();
  if (!*r) return "no tile";
  return std::string((*r)->begin(), (*r)->end());
}
}  // namespace

TEST(ConnectionCache, EvictsLeastRecentlyUsedAndReopensChangedFiles) {
  TempDir t;
  MapConnectionCache cache;
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i) {
    fs::path p = t / ("m" + std::to_string(i) + ".mbtiles");
    make_mbtiles(p, vector_meta(), {{0, 0, 0, "tile" + std::to_string(i)}});
    paths.push_back(p.string());
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(as_text(cache.read_tile(paths[i], true, 0, 0, 0)), "tile" + std::to_string(i));
  EXPECT_EQ(cache.cached_paths().size(), 8u);
  // Reading m0 again makes it the most recent, so the ninth file evicts m1.
  EXPECT_EQ(as_text(cache.read_tile(paths[0], true, 0, 0, 0)), "tile0");
  EXPECT_EQ(as_text(cache.read_tile(paths[8], true, 0, 0, 0)), "tile8");
  auto order = cache.cached_paths();
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order.front(), paths[2]);
  EXPECT_EQ(order.back(), paths[8]);
  EXPECT_EQ(std::count(order.begin(), order.end(), paths[1]), 0);
  EXPECT_EQ(order[order.size() - 2], paths[0]);

  // A file replaced on disk is reopened on the next read.
  fs::path fresh = t / "fresh.mbtiles";
  make_mbtiles(fresh, vector_meta(), {{0, 0, 0, "new bytes of a replaced file"}});
  fs::last_write_time(fresh, fs::last_write_time(paths[0]) + std::chrono::seconds(5));
  fs::rename(fresh, paths[0]);
  EXPECT_EQ(as_text(cache.read_tile(paths[0], true, 0, 0, 0)), "new bytes of a replaced file");

  // A deleted file is "нет файла" and loses its entry.
  fs::remove(paths[8]);
  EXPECT_EQ(as_text(cache.read_tile(paths[8], true, 0, 0, 0)), "error: нет файла");
  order = cache.cached_paths();
  EXPECT_EQ(std::count(order.begin(), order.end(), paths[8]), 0);
}

TEST(ConnectionCache, ForgetDropsTheMapAndBothCompanions) {
  TempDir t;
  MapConnectionCache cache;
  make_mbtiles(t / "x.mbtiles", vector_meta(), {{0, 0, 0, "v"}});
  make_mbtiles(t / "x.dem.mbtiles", {{"format", "png"}}, {{0, 0, 0, "d"}});
  make_mbtiles(t / "xx.mbtiles", vector_meta(), {{0, 0, 0, "o"}});
  cache.read_tile(t / "x.mbtiles", true, 0, 0, 0);
  cache.read_tile(t / "x.dem.mbtiles", false, 0, 0, 0);
  cache.read_tile(t / "xx.mbtiles", true, 0, 0, 0);
  {
    std::lock_guard lock(cache.mutex());
    cache.forget_map_state(t.path(), "x");
  }
  EXPECT_EQ(cache.cached_paths(), std::vector<std::string>{(t / "xx.mbtiles").string()});
}

TEST(ConnectionCache, ReadOutcomes) {
  TempDir t;
  MapConnectionCache cache;
  make_mbtiles(t / "tms.mbtiles", vector_meta(), {{3, 1, 7, "row7"}, {3, 1, 0, "row0"}});
  make_mbtiles(t / "xyz.mbtiles", vector_meta({{"scheme", "XYZ"}}), {{3, 1, 7, "row7"}, {3, 1, 0, "row0"}});
  make_mbtiles(t / "tms2.mbtiles", vector_meta({{"scheme", "tms"}}), {{3, 1, 7, "row7"}});
  make_mbtiles(t / "png.mbtiles", {{"format", "png"}}, {{0, 0, 0, "png"}});
  make_mbtiles(t / "none.mbtiles", {}, {});
  make_mbtiles(t / "big.mbtiles", vector_meta(),
               {{1, 0, 1, "", 9437184}, {1, 1, 1, "", kMaxTileBytes}, {1, 0, 0, "", 0}, {1, 1, 0, "", -1, true}});
  ovd::test::write_file(t / "text.mbtiles", "this is not a database");

  struct Case {
    const char* file;
    bool vector;
    std::uint32_t z, x, y;
    std::string expect;
  } cases[] = {
      {"tms.mbtiles", true, 3, 1, 0, "row7"},  // no scheme: TMS rows
      {"tms2.mbtiles", true, 3, 1, 0, "row7"},
      {"xyz.mbtiles", true, 3, 1, 0, "row0"},
      {"xyz.mbtiles", true, 3, 1, 5, "no tile"},
      {"png.mbtiles", true, 0, 0, 0, "error: не та карта: format=png, нужен pbf"},
      {"tms.mbtiles", false, 3, 1, 0, "error: не та карта"},  // opened as vector above
      {"xyz.mbtiles", false, 0, 0, 0, "error: не та карта"},
      {"none.mbtiles", true, 0, 0, 0, "error: не та карта: format=, нужен pbf"},
      {"png.mbtiles", false, 0, 0, 0, "png"},
      {"missing.mbtiles", true, 0, 0, 0, "error: нет файла"},
      {"big.mbtiles", true, 1, 0, 0, "error: тайл слишком большой: 9437184 байт"},
      {"big.mbtiles", true, 1, 0, 1, ""},  // zero-length blob: an empty tile
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_text(cache.read_tile(t / c.file, c.vector, c.z, c.x, c.y)), c.expect) << c.file;
  }
  auto exact = cache.read_tile(t / "big.mbtiles", true, 1, 1, 0);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->size(), static_cast<std::size_t>(kMaxTileBytes));
  auto null_tile = cache.read_tile(t / "big.mbtiles", true, 1, 1, 1);
  ASSERT_FALSE(null_tile);
  EXPECT_EQ(null_tile.error().rfind("чтение тайла: ", 0), 0u);
  auto garbage = cache.read_tile(t / "text.mbtiles", true, 0, 0, 0);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "не та карта: format=, нужен pbf");
  // Failed opens leave no entry behind.
  auto paths = cache.cached_paths();
  for (const char* bad : {"png.mbtiles", "none.mbtiles", "text.mbtiles"}) {
    bool wrong_kind_png = std::string(bad) == "png.mbtiles";  // later opened as png successfully
    EXPECT_EQ(std::count(paths.begin(), paths.end(), (t / bad).string()), wrong_kind_png ? 1 : 0) << bad;
  }
}

TEST(ConnectionCache, ParallelReadersOfManyFiles) {
  TempDir t;
  MapConnectionCache cache;
  for (int i = 0; i < 10; ++i)
    make_mbtiles(t / ("p" + std::to_string(i) + ".mbtiles"), vector_meta(), {{0, 0, 0, "t" + std::to_string(i)}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int n = 0; n < 60; ++n) {
        int i = (n * 7 + k) % 10;
        if (as_text(cache.read_tile(t / ("p" + std::to_string(i) + ".mbtiles"), true, 0, 0, 0)) !=
            "t" + std::to_string(i))
          ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.cached_paths().size(), kMaxOpenMaps);
}

// Readers of one map never wait for each other: each borrows its own
// connection, and the connections come back to the map's set afterwards.
TEST(ConnectionCache, ReadersOfOneFileGetTheirOwnConnections) {
  TempDir t;
  MapConnectionCache cache;
  const fs::path p = t / "one.mbtiles";
  make_mbtiles(p, vector_meta(), {{0, 0, 0, "tile"}});
  ASSERT_EQ(as_text(cache.read_tile(p, true, 0, 0, 0)), "tile");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 12; ++k) {
    threads.emplace_back([&] {
      for (int n = 0; n < 300; ++n)
        if (as_text(cache.read_tile(p, true, 0, 0, 0)) != "tile") ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  auto direct = MapConnections(p, *file_size_mtime(p), *open_mbtiles_readonly(p));
  EXPECT_EQ(direct.idle_count(), 1u);
  // Two borrowers at once: the second gets a new connection to the same file.
  auto a = direct.borrow();
  auto b = direct.borrow();
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_NE(a->get(), b->get());
  direct.give_back(std::move(*a));
  direct.give_back(std::move(*b));
  EXPECT_EQ(direct.idle_count(), 2u);
}

// A set opened on one file never takes a connection to another: once the
// path names a new file (a download's rename) or none (a deletion), a new
// connection is refused, and the cache reads the new file instead.
TEST(ConnectionCache, ConnectionsOfAReplacedFileAreNotReused) {
  TempDir t;
  const fs::path p = t / "r.mbtiles";
  make_mbtiles(p, vector_meta(), {{0, 0, 0, "old"}});
  MapConnections set(p, *file_size_mtime(p), *open_mbtiles_readonly(p));
  auto held = set.borrow();
  ASSERT_TRUE(held && *held);
  const fs::path fresh = t / "fresh.mbtiles";
  make_mbtiles(fresh, vector_meta(), {{0, 0, 0, "new"}});
  fs::last_write_time(fresh, fs::last_write_time(p) + std::chrono::seconds(5));
  fs::rename(fresh, p);
  auto more = set.borrow();
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, nullptr);
  fs::remove(p);
  auto none = set.borrow();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  set.give_back(std::move(*held));

  MapConnectionCache cache;
  make_mbtiles(p, vector_meta(), {{0, 0, 0, "again"}});
  EXPECT_EQ(as_text(cache.read_tile(p, true, 0, 0, 0)), "again");
}

// Many readers while the map is replaced (as a finished download does:
// forget under the cache lock, rename) and deleted (forget, unlink) and
// made again: every read gives a whole tile of one version or "нет файла".
TEST(ConnectionCache, ReadsWhileTheMapIsReplacedAndDeleted) {
  TempDir t;
  MapConnectionCache cache;
  const fs::path p = t / "live.mbtiles";
  auto version = [](int v) {
    std::vector<TileRow> rows;
    for (std::uint32_t x = 0; x < 4; ++x)
      rows.push_back({2, x, 0, "v" + std::to_string(v) + "-" + std::to_string(x) + std::string(3000 + v * 10, 'x')});
    return rows;
  };
  make_mbtiles(p, vector_meta({{"scheme", "xyz"}}), version(0));
  std::atomic<bool> stop{false};
  std::atomic<int> tiles{0}, missing{0};
  std::mutex bad_mutex;
  std::vector<std::string> bad;
  std::vector<std::thread> readers;
  for (int k = 0; k < 16; ++k) {
    readers.emplace_back([&, k] {
      for (std::uint32_t n = 0; !stop; ++n) {
        const std::uint32_t x = (n + static_cast<std::uint32_t>(k)) % 4;
        auto r = cache.read_tile(p, true, 2, x, 0);
        const std::string got = as_text(r);
        const bool whole = r && *r && got.size() > 3 && got[0] == 'v' &&
                           got.find("-" + std::to_string(x) + "x") != std::string::npos &&
                           got.size() == got.find('x') + 3000 + 10 * std::stoul(got.substr(1, got.find('-') - 1));
        if (whole)
          ++tiles;
        else if (got == "error: нет файла")
          ++missing;
        else {
          std::lock_guard lock(bad_mutex);
          bad.push_back(got.substr(0, 80));
        }
      }
    });
  }
  for (int v = 1; v <= 30; ++v) {
    const fs::path next = t / ("next" + std::to_string(v) + ".mbtiles");
    make_mbtiles(next, vector_meta({{"scheme", "xyz"}}), version(v));
    fs::last_write_time(next, fs::file_time_type::clock::now() + std::chrono::seconds(v));
    {
      std::lock_guard lock(cache.mutex());
      cache.forget_map_state(t.path(), "live");
      if (v % 5 == 0) {
        fs::remove(p);
      } else {
        fs::rename(next, p);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (v % 5 == 0) fs::rename(next, p);
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad reads, first: " << bad.front();
  EXPECT_GT(tiles.load(), 100);
  EXPECT_EQ(as_text(cache.read_tile(p, true, 2, 1, 0)).substr(0, 5), "v30-1");
}
