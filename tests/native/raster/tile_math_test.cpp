/*
 * Checks the pure tile arithmetic: filling URL templates, choosing a subdomain, the geographic box
 * of a tile, and whether a tile touches a polygon. None of it needs a database or a network. The
 * expected values are written out by hand, except for the polygon cases, which come from a JSON
 * fixture.
 */
#include "raster/tile_math.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "raster/polygon.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::raster;

// First row, zoom 3, x 1, y 2: the flipped row is 2^3 - 1 - 2 = 5, and the subdomain is (31 + 34 +
// 3) % 3 = 2, which is "c". For {q}, each digit is the x bit plus twice the y bit, from the
// highest bit down: 001 and 010 give 021. At zoom 0 there are no bits, so {q} is empty, and {s} is
// empty without subdomains.
TEST(TileUrl, TemplateTable) {
  const std::vector<std::string> abc = {"a", "b", "c"};
  struct Case {
    std::string tmpl;
    std::vector<std::string> subs;
    bool tms;
    int z;
    std::int64_t x, y;
    std::string expect;
  } cases[] = {
      // TMS flips the row for {y} only; {q} and {s} use the XYZ row.
      {"https://{s}.t/{z}/{x}/{y}.png?q={q}", abc, true, 3, 1, 2, "https://c.t/3/1/5.png?q=021"},
      {"https://{s}.t/{z}/{x}/{y}.png?q={q}", abc, false, 3, 1, 2, "https://c.t/3/1/2.png?q=021"},
      {"https://t/{q}", {}, false, 3, 3, 5, "https://t/213"},
      {"https://t/{z}/{q}", {}, false, 0, 0, 0, "https://t/0/"},
      {"https://t/{y}", {}, true, 0, 0, 0, "https://t/0"},
      {"https://{s}t/{x}", {}, false, 2, 1, 1, "https://t/1"},
      {"https://{s}.t/{x}{x}/{y}{y}",
       {"one", "two", "three", "four"},
       false,
       11,
       1000,
       2000,
       "https://four.t/10001000/20002000"},
      {"https://t/{z}-{x}-{y}", {}, true, 30, 5, 0, "https://t/30-5-1073741823"},
  };
  for (const auto& c : cases) {
    auto url = expand_tile_url(c.tmpl, c.subs, c.tms, c.z, c.x, c.y);
    ASSERT_TRUE(url) << c.tmpl;
    EXPECT_EQ(*url, c.expect) << c.tmpl << " z" << c.z << " x" << c.x << " y" << c.y;
  }
  // The zoom must lie in 0 to 30; a value outside is refused before a row is computed from it.
  EXPECT_EQ(expand_tile_url("{y}", {}, true, 31, 0, 0).error(), "Некорректный zoom тайла");
  EXPECT_EQ(expand_tile_url("{y}", {}, true, -1, 0, 0).error(), "Некорректный zoom тайла");
}

TEST(TileUrl, SubdomainRuleUsesAbsoluteValue) {
  // 31*x + 17*y + z can be negative only for addresses outside the world;
  // the rule still picks an element.
  EXPECT_EQ(subdomain_index(3, 1, 2, 3), 2u);
  // The sum is -31. In C++ -31 % 3 is -1, which is no usable index, so the sign is dropped first
  // and 31 % 3 = 1 is chosen.
  EXPECT_EQ(subdomain_index(0, -1, 0, 3), 31u % 3);
}

TEST(TileMath, ExtentOfOneTile) {
  TileBox b = tile_box(1, 1, 0);
  EXPECT_DOUBLE_EQ(b.west, 0);
  EXPECT_DOUBLE_EQ(b.east, 180);
  // About 85.05 degrees is where Web Mercator ends the world so that the map is square. Latitudes
  // go through trigonometric functions, hence a tolerance instead of exact equality.
  EXPECT_NEAR(b.north, 85.0511287798066, 1e-12);
  EXPECT_NEAR(b.south, 0, 1e-12);
}

TEST(TilePolygon, SharedCaseTable) {
  std::ifstream in(test::source_dir() / "tests/fixtures/tile_polygon_cases.json");
  ASSERT_TRUE(in) << "fixture missing";
  json doc = json::parse(in);
  // A lower limit on the count keeps a shortened fixture from passing with few or no cases
  // checked.
  ASSERT_GE(doc["cases"].size(), 8u);
  for (const auto& c : doc["cases"]) {
    std::vector<LatLng> poly;
    for (const auto& p : c["polygon"]) poly.push_back({p[0].get<double>(), p[1].get<double>()});
    EXPECT_EQ(tile_touches_polygon(c["z"].get<int>(), c["x"].get<std::int64_t>(), c["y"].get<std::int64_t>(), poly),
              c["touches"].get<bool>())
        << c["name"].get<std::string>();
  }
}
