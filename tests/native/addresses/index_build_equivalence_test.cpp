// The index build gives exactly the streets, houses and cache file it gave
// before it was made faster: goldens of whole builds over synthetic regions,
// street clustering against a plain clustering written straight from its
// rules, and the cache writer's pieces against its whole text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "../../../bench/native/addresses_fixture.hpp"
#include "addresses/address_index.hpp"
#include "addresses/cache_reader.hpp"
#include "addresses/query.hpp"
#include "addresses/strict_json.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "mvt_fixture.hpp"
#include "test_support.hpp"

using namespace ovd::addresses;
using ovd::test::TempDir;
namespace mvt = ovd::test::mvt;

namespace {

// A failed read and an empty file both come back as an empty string, so callers notice trouble
// only by comparing the content. UINT64_MAX lifts the size cap of read_cache_file.
std::string read_all(const fs::path& p) {
  auto text = read_cache_file(p, UINT64_MAX);
  return text ? *text : std::string();
}

// Tiles the benchmark region lacks: houses named only by their settlement,
// texts with the key separator "|", "name:ru" beside "name", blank names,
// repeated houses, points in the tile buffer, plain (not gzip) tiles, and
// streets far from every settlement whose houses lend them a city.
std::vector<mvt::TileRow> odd_tiles() {
  using mvt::feature;
  using mvt::line;
  using mvt::point;
  std::vector<mvt::TileRow> rows;
  // Columns run 9700, 9703, ... 9715, three apart so that no two of these tiles touch. They also
  // stay left of column 9800, where write_region starts its benchmark tiles.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t x = 9700 + i * 3, y = 4900 + (i % 2);
    const std::string street = i % 2 ? "Ленина|2" : "Заводская";
    mvt::Layer roads{"transportation_name",
                     {feature(2, line({{100, 100}, {900, 120}, {1800, 140}}), {{"name", street}}),
                      feature(2, line({{4000, 10}, {4100, 20}}), {{"name", "Буферная"}}),  // middle in the buffer
                      feature(2, line({{300, 300}, {400, 300}}), {{"name:ru", "Русская"}, {"name", "Russian"}}),
                      feature(2, line({{300, 300}}), {{"name:ru", " "}, {"name", "Пустая"}})}};
    mvt::Layer houses{"housenumber", {}};
    for (int h = 0; h < 8; ++h) {
      std::vector<std::pair<std::string, std::string>> tags = {{"housenumber", std::to_string(h + 1) + "к1"}};
      // The two conditions overlap on purpose: h = 0 and 6 have only a place, h = 3 a place and a
      // city, h = 2 and 4 only a street, and h = 1, 5 and 7 a street and a city. The tile number
      // in the place name keeps the six settlements apart.
      if (h % 3 == 0)
        tags.push_back({"place", "Выселки|" + std::to_string(i)});
      else
        tags.push_back({"street", street});
      if (h % 2) tags.push_back({"city", "Город N"});
      houses.features.push_back(feature(1, point(200 + 300 * h, 500), tags));
      if (h == 4) houses.features.push_back(feature(1, point(200 + 300 * h, 500), tags));  // the same house again
    }
    houses.features.push_back(feature(1, point(-5, 500), {{"housenumber", "9"}, {"street", street}}));  // buffer
    mvt::Layer place{"place", {}};
    if (i == 0) place.features.push_back(feature(1, point(2000, 2000), {{"class", "hamlet"}, {"name", "Хутор"}}));
    // Odd tiles set as_is, so the file mixes gzip and raw blobs and the build must cope with both.
    rows.push_back({14, x, y, mvt::encode_tile({roads, houses, place}), i % 2 == 1});
  }
  return rows;
}

void write_region(const fs::path& path, std::uint32_t side) {
  std::vector<mvt::TileRow> rows;
  // Fills a square row by row: with side 4, i = 6 gives column 9802 and row 5001.
  for (std::uint32_t i = 0; i < side * side; ++i)
    rows.push_back({14, 9800 + i % side, 5000 + i / side, ovd::bench::region_tile(i % side, i / side)});
  for (auto& r : odd_tiles()) rows.push_back(std::move(r));
  mvt::write_mbtiles(path, rows);
}

}  // namespace

// The digests were taken from the build before it was made faster; the
// cache text holds every street and house with every coordinate exactly.
TEST(IndexBuildGolden, RegionsBuildTheSameIndexAndCacheFileAsBefore) {
  TempDir dir;
  struct Case {
    std::uint32_t side;
    std::size_t streets, houses;
    const char* digest;
  } cases[] = {
      {4, 51, 205, "ab7b916df7a0e8789f9f66fb05a6f718482eaf21b21bc5e3fe94e9b0735185f3"},
      {18, 461, 3417, "b5b0398e321358d2d0272b3dcb0fd2fa2d574657cd0b276a773d7f4cffecc3a6"},
  };
  for (const auto& c : cases) {
    const fs::path map = dir / ("r" + std::to_string(c.side) + ".mbtiles");
    write_region(map, c.side);
    auto built = build_address_index(map);
    ASSERT_TRUE(built) << built.error();
    // The stamp is read after the build but must equal the one the build put in the cache, so
    // nothing may write to the map between these steps.
    auto stamp = file_stamp(map);
    ASSERT_TRUE(stamp);
    const std::string file = read_all(address_cache_path(map));
    EXPECT_EQ(file, write_address_index_cache({stamp->size, stamp->modified, 2, built->first, built->second}));
    // Size and time are zeroed because the map's modification time changes from run to run, and a
    // digest over it could never be a fixed value.
    const std::string text = write_address_index_cache({0, 0, 2, built->first, built->second});
    EXPECT_EQ(built->first.size(), c.streets) << c.side;
    EXPECT_EQ(built->second.size(), c.houses) << c.side;
    EXPECT_EQ(ovd::digest::sha256_hex(text), c.digest) << c.side;
    // Reading the cache back gives the same index.
    auto again = build_address_index(map);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, built->first);
    EXPECT_EQ(again->second, built->second);
  }
}

namespace {

// Unsigned wraparound folds the test for a difference of -1, 0 or 1 into one comparison: 5 and 6
// give 0, 6 and 5 give 2, while 5 and 7 wrap to the largest value and fail. Signed subtraction
// could overflow for far apart cells. The two ends of the int32 range count as neighbours.
bool neighbour_cells(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b) + 1u <= 2u;
}

// Street clustering as its rules read, with no shortcut: every pair of a
// name's points, the first mergeable pair of sections of the whole list.
std::vector<Street> plain_clustering(const std::vector<StreetPoint>& points, const std::vector<WeightedPlace>& places,
                                     const std::map<std::string, std::vector<StreetCityPoint>>& cities) {
  AddressBuildState grid;
  grid.places = places;
  // The ordered map fixes the output order by normalized name, and pushing indexes in rising order
  // keeps each group's members ascending. The final comparison depends on both.
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < points.size(); ++i) groups[normalize_search_text(points[i].name)].push_back(i);
  std::vector<Street> out;
  for (const auto& [key, members] : groups) {
    const std::size_t k = members.size();
    // Parents hold positions inside this group, 0 to k - 1, not indexes into points; members
    // translates between the two.
    std::vector<std::size_t> parents(k);
    for (std::size_t i = 0; i < k; ++i) parents[i] = i;
    auto at = [&](std::size_t i) -> const StreetPoint& { return points[members[i]]; };
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a + 1; b < k; ++b) {
        // The cell test is a rule of its own, not just a speedup. A cell is about 1.11 km tall, so
        // two points under 1.2 km apart can sit two rows apart, and such a pair is not joined
        // directly, only through points between them.
        if (!neighbour_cells(cell_of(at(a).lat, 0.01), cell_of(at(b).lat, 0.01)) ||
            !neighbour_cells(cell_of(at(a).lon, 0.016), cell_of(at(b).lon, 0.016)))
          continue;
        // Roots are looked up afresh for each pair because an earlier join may have changed them.
        std::size_t ra = union_find_root(parents, a), rb = union_find_root(parents, b);
        if (ra != rb && distance_km(at(a).lat, at(a).lon, at(b).lat, at(b).lon) < 1.2) parents[ra] = rb;
      }
    std::map<std::size_t, std::vector<std::size_t>> by_root;
    for (std::size_t i = 0; i < k; ++i) by_root[union_find_root(parents, i)].push_back(members[i]);
    std::vector<std::vector<std::size_t>> sections;
    for (auto& [root, list] : by_root) sections.push_back(list);
    // Which point ends up as root depends on the order of joins. Each list is ascending and no two
    // share a point, so sorting orders the sections by their lowest point index, whatever the
    // roots were.
    std::sort(sections.begin(), sections.end());
    auto mean = [&](const std::vector<std::size_t>& list, double& lat, double& lon) {
      double a = 0, b = 0;
      for (std::size_t i : list) {
        a += points[i].lat;
        b += points[i].lon;
      }
      lat = a / static_cast<double>(list.size());
      lon = b / static_cast<double>(list.size());
    };
    // Runs parallel to sections and is filled once, before merging. A merged section keeps the
    // settlement of the earlier one; it is not looked up again from the new mean.
    std::vector<std::string> settlement;
    for (const auto& s : sections) {
      double lat, lon;
      mean(s, lat, lon);
      settlement.push_back(nearest_in_grid(grid, lat, lon));
    }
    // One merge per pass, then the scan starts over from the first pair, because a grown section
    // can reach others. With A, B and C of one settlement in a row, 4 km apart, A and C are 8 km
    // apart, yet A takes B in the first pass and then C, now 4 km from its nearest point.
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t n = 0; n < sections.size() && !merged; ++n)
        for (std::size_t m = n + 1; m < sections.size() && !merged; ++m) {
          // Sections without a settlement never merge; without the empty check two of them would
          // compare as equal.
          if (settlement[n].empty() || settlement[n] != settlement[m]) continue;
          bool close = false;
          for (std::size_t a : sections[n])
            for (std::size_t b : sections[m])
              close = close || distance_km(points[a].lat, points[a].lon, points[b].lat, points[b].lon) < 5.0;
          if (!close) continue;
          // The absorbed points go to the end, so the list may no longer be ascending. That order
          // matters below: it fixes the rounding of the sums in mean and which point wins a tie.
          sections[n].insert(sections[n].end(), sections[m].begin(), sections[m].end());
          sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(m));
          // Must drop the same index as the line above, or every later section would be paired
          // with a wrong settlement.
          settlement.erase(settlement.begin() + static_cast<std::ptrdiff_t>(m));
          merged = true;
        }
    }
    for (std::size_t s = 0; s < sections.size(); ++s) {
      double mlat, mlon;
      mean(sections[s], mlat, mlon);
      // The street is placed on a real point, the one nearest the mean in squared degrees rather
      // than kilometres; the strict comparison gives ties to the first listed. Latitudes 55.0,
      // 55.1 and 55.5 on one meridian have the mean 55.2, so 55.1 wins.
      std::size_t rep = sections[s][0];
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t i : sections[s]) {
        double d = (points[i].lat - mlat) * (points[i].lat - mlat) + (points[i].lon - mlon) * (points[i].lon - mlon);
        if (d < best) {
          best = d;
          rep = i;
        }
      }
      std::string p = settlement[s];
      // Houses lend a city only when no settlement was found. The distance is taken from the
      // chosen point, not from the mean, and the nearest house under 1.5 km wins, the first listed
      // on a tie.
      if (p.empty() && cities.count(key)) {
        double best_km = std::numeric_limits<double>::infinity();
        for (const auto& c : cities.at(key)) {
          double d = distance_km(points[rep].lat, points[rep].lon, c.lat, c.lon);
          if (d < 1.5 && d < best_km) {
            best_km = d;
            p = std::string(c.city);
          }
        }
      }
      out.push_back({std::string(points[rep].name), p, points[rep].lat, points[rep].lon});
    }
  }
  return out;
}

}  // namespace

// Random streets around a few centres, some by the antimeridian and near the
// pole, with settlements of every weight and houses that lend their city.
TEST(ClusterStreets, AgreesWithAPlainClusteringOfItsRules) {
  // The fixed seed makes a failing round repeatable. Both clusterings get the same points, so the
  // check does not rest on particular random values.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  // Some names differ only in letter case or in ё against е, so both the grouping by normalized
  // name and the choice of whose spelling is output are put to the test.
  const char* names[] = {"Ленина", "ленина", "Мира", "Садовая", "Ёлочная", "Елочная"};
  const char* cities[] = {"Город", "Посёлок", "Село"};
  const double weights[] = {12, 5, 2.5, 1.5, 0.7};
  // The third and fourth centres are 0.02 degrees apart across the antimeridian, about 1.1 km. At
  // latitude 84.9 a 0.016 degree column is only some 0.16 km wide, so points well within 1.2 km
  // can be several columns apart.
  const double centres[][2] = {{55.7, 37.6}, {55.75, 37.7}, {60.0, 179.99}, {60.0, -179.99}, {84.9, 10.0}};
  for (int round = 0; round < 30; ++round) {
    std::vector<StreetPoint> points;
    std::vector<WeightedPlace> places;
    std::map<std::string, std::vector<StreetCityPoint>> by_name;
    AddressBuildState st;
    const int n = 20 + static_cast<int>(rng() % 200);
    const double spread = 0.02 + unit(rng) * 0.3;
    for (int i = 0; i < n; ++i) {
      const auto& c = centres[rng() % std::size(centres)];
      // The remainder folds longitudes back into -180 to 180: 179.99 + 0.1 becomes -179.91.
      points.push_back({names[rng() % std::size(names)], c[0] + (unit(rng) - 0.5) * spread,
                        std::remainder(c[1] + (unit(rng) - 0.5) * spread, 360.0)});
    }
    for (int i = 0; i < 12; ++i) {
      const auto& c = centres[rng() % std::size(centres)];
      places.push_back({cities[rng() % std::size(cities)], weights[rng() % std::size(weights)],
                        c[0] + (unit(rng) - 0.5) * spread, c[1] + (unit(rng) - 0.5) * spread});
    }
    for (int i = 0; i < 40; ++i) {
      const auto& c = centres[rng() % std::size(centres)];
      by_name[normalize_search_text(names[rng() % std::size(names)])].push_back(
          {c[0] + (unit(rng) - 0.5) * spread, c[1] + (unit(rng) - 0.5) * spread, cities[rng() % std::size(cities)]});
    }
    const auto want = plain_clustering(points, places, by_name);
    st.street_points = points;
    st.places = places;
    for (const auto& [k, list] : by_name) st.street_cities[k] = list;
    // Compares whole lists, so cluster_streets must also give the streets in the same order: by
    // normalized name, then by section.
    EXPECT_EQ(cluster_streets(st), want) << "round " << round;
  }
}

namespace {
std::string plain_json_string(std::string_view s) {
  std::string out = "\"";
  // Reading as unsigned char keeps bytes from 0x80 up out of the control range below; as signed
  // values they would be negative and would be escaped.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
}  // namespace

// Plain text is copied eight bytes at a time: a character that needs an
// escape must be found at every position of a word, next to any byte.
TEST(CacheJson, EscapesEveryCharacterAtEveryPosition) {
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\t", "\b", "\f", "\r"};
  // Most fillers sit right beside a character that needs an escape: space follows the control
  // range, ! and # surround the quote, [ and ] surround the backslash. The others have the top bit
  // set or lie just below it, where arithmetic on whole words could go wrong.
  const std::string fillers[] = {"a", "ж", "\x7f", "\xff", " ", "!", "#", "[", "]"};
  for (const auto& special : specials)
    for (const auto& filler : fillers)
      for (std::size_t at = 0; at < 20; ++at) {
        std::string s;
        while (s.size() < at) s += filler;
        // Cutting to exactly `at` bytes may split the two-byte ж, which is fine since only bytes
        // are compared. Positions 0 to 19 pass through more than two whole words, and the ten
        // fillers after it put a full word behind the special character.
        s = s.substr(0, at) + special;
        for (int i = 0; i < 10; ++i) s += filler;
        // The leading x shows that the call appends and leaves earlier text alone.
        std::string out = "x";
        append_json_string(out, s);
        ASSERT_EQ(out, "x" + plain_json_string(s)) << at;
      }
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string out;
  append_json_string(out, all);
  EXPECT_EQ(out, plain_json_string(all));
}

TEST(CacheJson, PiecesOfTheCacheTextMakeTheWholeText) {
  AddressCache cache{7, 8, 2, {}, {}};
  // Enough entries to make the writer hand over several pieces, with tiny coordinate steps that
  // must survive the trip through text exactly.
  for (int i = 0; i < 30000; ++i) {
    cache.streets.push_back({"Улица \"" + std::to_string(i) + "\"", i % 3 ? "Город" : "", 55 + i * 1e-6, 37.1});
    cache.houses.push_back({std::to_string(i), "Улица", "", 55.25, -37 - i * 1e-7});
  }
  const std::string whole = write_address_index_cache(cache);
  std::vector<std::string> pieces;
  EXPECT_TRUE(write_address_index_cache(cache, [&](std::string_view p) {
    pieces.emplace_back(p);
    return true;
  }));
  // Guards the test itself: with a single piece the joining would prove nothing, and the failing
  // sink below needs a second call.
  ASSERT_GT(pieces.size(), 2u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, whole);
  auto back = read_address_index_cache(whole);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->streets, cache.streets);
  EXPECT_EQ(back->houses, cache.houses);

  // A sink that fails stops the writer.
  int calls = 0;
  // The first call returns true (1 < 2) and the second false, so a count of exactly 2 shows that
  // the sink is not called again after it refuses.
  EXPECT_FALSE(write_address_index_cache(cache, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(CacheJson, AFailedPieceLeavesNoFileBehind) {
  TempDir dir;
  const fs::path target = dir / "m.addr.json";
  // The piece is handed over first and the failure reported after it, so the writer has to clean
  // up in the middle of its work. The empty folder below rules out a leftover temporary file as
  // well as the target.
  auto r = write_cache_file_from(target, [](const CacheSink& sink) { return sink("{\"size\":") && false; });
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ASSERT_TRUE(write_cache_file_from(target, [](const CacheSink& sink) { return sink("ab") && sink("cd"); }));
  EXPECT_EQ(read_all(target), "abcd");
}
