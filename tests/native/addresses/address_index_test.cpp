#include "addresses/address_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <barrier>
#include <random>
#include <thread>

#include "../vector_maps/fixtures.hpp"
#include "addresses/search.hpp"
#include "addresses/tile_inflate.hpp"
#include "addresses/tile_reader.hpp"
#include "common/files.hpp"
#include "mvt_fixture.hpp"
#include "test_support.hpp"

using namespace ovd::addresses;
using ovd::test::TempDir;
namespace mvt = ovd::test::mvt;

namespace {

constexpr std::uint32_t kX = 9903, kY = 5122;  // a zoom-14 tile

double lon_at(std::int32_t px, std::uint32_t x = kX) { return ((px / 4096.0) + x) * (1.0 / 16384.0) * 360.0 - 180.0; }
double lat_at(std::int32_t py, std::uint32_t y = kY) {
  return std::atan(std::sinh((1.0 - ((py / 4096.0) + y) * (1.0 / 16384.0) * 2.0) * M_PI)) * 57.29577951308232;
}

AddressBuildState decode(const std::vector<mvt::Layer>& layers) {
  AddressBuildState st;
  auto tile = mvt::encode_tile(layers);
  decode_address_tile(st, kX, kY, tile);
  return st;
}

void set_mtime(const fs::path& p, time_t t) {
  struct utimbuf u {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &u), 0);
}

}  // namespace

TEST(DecodeAddressTile, RoadTakesTheMiddlePointInsideTheTileAndItsName) {
  using T = std::vector<std::pair<std::string, std::string>>;
  auto road = [](std::vector<mvt::Pt> pts, T tags) { return mvt::feature(2, mvt::line(pts), tags); };
  auto st = decode({{"transportation_name",
                     {
                         road({{100, 100}}, {{"name", "Одна"}}),
                         road({{100, 100}, {200, 200}}, {{"name", "Две"}}),
                         road({{100, 100}, {200, 200}, {300, 300}}, {{"name", "Три"}}),
                         road({{100, 100}, {200, 200}, {300, 300}, {400, 400}}, {{"name", "Четыре"}}),
                         road({{100, 100}, {-10, 200}, {300, 300}}, {{"name", "В буфере"}}),
                         road({{100, 100}, {200, 200}}, {{"name:ru", ""}, {"name", "Пустая ru"}}),
                         road({{100, 100}}, {{"name", "English"}, {"name:ru", "Русское"}}),
                         // The stock OpenMapTiles profiles name a street in name:latin only.
                         road({{100, 100}}, {{"name:latin", "улица Ленина"}}),
                         road({{100, 100}}, {{"name:latin", "Latin"}, {"name", "Своё"}}),
                         road({{100, 100}}, {{"name:latin", "Latin"}, {"name:ru", "Русское 2"}}),
                         road({{100, 100}}, {{"name", " \u00A0Пробелы "}}),
                         road({{100, 100}}, {{"name", "   "}}),
                         road({{100, 100}}, {{"ref", "М-10"}}),
                         road({}, {{"name", "Без точек"}}),
                     }},
                    {"transportation", {road({{5, 5}}, {{"name", "Другой слой"}})}}});
  struct Want {
    std::string name;
    std::int32_t p;
  } want[] = {{"Одна", 100},         {"Две", 200},  {"Три", 200},       {"Четыре", 300}, {"Русское", 100},
              {"улица Ленина", 100}, {"Своё", 100}, {"Русское 2", 100}, {"Пробелы", 100}};
  ASSERT_EQ(st.street_points.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(st.street_points[i].name, want[i].name);
    EXPECT_DOUBLE_EQ(st.street_points[i].lat, lat_at(want[i].p)) << want[i].name;
    EXPECT_DOUBLE_EQ(st.street_points[i].lon, lon_at(want[i].p)) << want[i].name;
  }
}

TEST(DecodeAddressTile, PlacesNeedAWeightedClassANameAndAPointInside) {
  auto place = [](std::int32_t x, std::vector<std::pair<std::string, std::string>> tags) {
    return mvt::feature(1, mvt::point(x, 10), tags);
  };
  auto st = decode({{"place",
                     {
                         place(1, {{"class", "city"}, {"name", "Город"}}),
                         place(2, {{"class", "town"}, {"name", "Городок"}}),
                         place(3, {{"class", "village"}, {"name", "Село"}}),
                         place(4, {{"class", "hamlet"}, {"name", "Хутор"}}),
                         place(5, {{"class", "isolated_dwelling"}, {"name", "Заимка"}}),
                         place(6, {{"class", "suburb"}, {"name", "Район"}}),
                         place(7, {{"class", "Town"}, {"name", "Регистр"}}),
                         place(8, {{"name", "Без класса"}}),
                         place(9, {{"class", "town"}}),
                         place(4096, {{"class", "town"}, {"name", "Снаружи"}}),
                     }}});
  std::vector<std::pair<std::string, double>> got;
  for (const auto& p : st.places) got.emplace_back(p.name, p.weight);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                     {"Город", 12}, {"Городок", 5}, {"Село", 2.5}, {"Хутор", 1.5}, {"Заимка", 0.7}}));
}

TEST(DecodeAddressTile, HousesTheirSettlementAndTheDuplicateFilter) {
  auto house = [](std::int32_t x, std::vector<std::pair<std::string, std::string>> tags) {
    return mvt::feature(1, mvt::point(x, 50), tags);
  };
  auto st = decode({{"housenumber",
                     {
                         house(100, {{"housenumber", "12"}, {"street", "Ленина"}, {"city", "Москва"}}),
                         // the same house again, written another way: one entry, but it lends its city again
                         house(100, {{"housenumber", "12 "}, {"street", "ЛЕНИНА"}, {"city", "москва"}}),
                         // 4 units (about 0.00002°) away: a second house
                         house(104, {{"housenumber", "12"}, {"street", "Ленина"}, {"city", "Москва"}}),
                         house(200, {{"housenumber", "7"}, {"street", "Ленина"}, {"place", "Петровка"}}),
                         house(300, {{"housenumber", "5"}, {"place", "Ивановка"}, {"city", "Город"}}),
                         house(400, {{"housenumber", "9"}}),
                         house(500, {{"housenumber", " "}, {"street", "Ленина"}}),
                         house(-1, {{"housenumber", "1"}, {"street", "Ленина"}}),
                     }}});
  std::vector<House> want = {
      {"12", "Ленина", "Москва", lat_at(50), lon_at(100)},
      {"12", "Ленина", "Москва", lat_at(50), lon_at(104)},
      {"7", "Ленина", "", lat_at(50), lon_at(200)},  // a house on a street keeps its city, not its place
      {"5", "", "Ивановка", lat_at(50), lon_at(300)},
  };
  EXPECT_EQ(std::vector<House>(st.houses.begin(), st.houses.end()), want);
  ASSERT_EQ(st.street_cities.count("ленина"), 1u);
  EXPECT_EQ(st.street_cities["ленина"].size(), 3u);
  EXPECT_EQ(st.street_cities["ленина"][1].city, "москва");
}

TEST(DecodeAddressTile, DamagedBytesEndTheTileButKeepWhatWasRead) {
  auto good = mvt::encode_tile({{"place", {mvt::feature(1, mvt::point(5, 5), {{"class", "town"}, {"name", "А"}})}}});
  std::vector<std::uint8_t> tile = good;
  tile.insert(tile.end(), {0x1A, 0x7F, 0x01});  // a layer announcing more bytes than remain
  AddressBuildState st;
  decode_address_tile(st, kX, kY, tile);
  EXPECT_EQ(st.places.size(), 1u);
  for (std::size_t cut = 0; cut < good.size(); ++cut) {  // every truncation stays in bounds
    AddressBuildState s2;
    decode_address_tile(s2, kX, kY, std::span(good.data(), cut));
  }
}

TEST(NearestInGrid, WeightedDistanceChoosesTheSettlement) {
  // 1° of latitude is 111.19 km on this Earth
  const double km = 1.0 / 111.19;
  struct Case {
    std::vector<WeightedPlace> places;
    double dlat_km;
    std::string want;
  } cases[] = {
      {{{"Город", 12, 55.0, 37.0}}, 17.0, "Город"},
      {{{"Город", 12, 55.0, 37.0}}, 18.5, ""},
      {{{"Городок", 5, 55.0, 37.0}}, 7.0, "Городок"},
      {{{"Городок", 5, 55.0, 37.0}}, 8.0, ""},
      {{{"Хутор", 1.5, 55.0, 37.0}}, 2.0, "Хутор"},
      {{{"Заимка", 0.7, 55.0, 37.0}}, 1.1, ""},
      // a village 2 km off (0.8) beats a town 1 km off (0.2)? no: the town's 0.2 wins
      {{{"Село", 2.5, 55.0 + 2 * km, 37.0}, {"Городок", 5, 55.0 + 1 * km, 37.0}}, 0.0, "Городок"},
      {{{"Село", 2.5, 55.0 + 1 * km, 37.0}, {"Городок", 5, 55.0 + 3 * km, 37.0}}, 0.0, "Село"},
      {{}, 0.0, ""},
  };
  for (const auto& c : cases) {
    AddressBuildState st;
    st.places = c.places;
    EXPECT_EQ(nearest_in_grid(st, 55.0 + c.dlat_km * km, 37.0), c.want) << c.dlat_km;
  }
}

TEST(UnionFindRoot, FindsTheRootAndShortensOnlyTheStart) {
  std::vector<std::size_t> parents = {0, 0, 1, 2};
  EXPECT_EQ(union_find_root(parents, 3), 0u);
  EXPECT_EQ(parents, (std::vector<std::size_t>{0, 0, 1, 0}));
}

TEST(ClusterStreets, SectionsMergeWithinFiveKmOfOneSettlement) {
  const double km = 1.0 / 111.19;
  auto pieces = [&](double gap_km) {
    // two pieces of two points 0.44 km long each, `gap_km` between them
    double a = 55.0, b = 55.0 + 0.4 * km + gap_km * km;
    return std::vector<StreetPoint>{
        {"Ленина", a, 37.0}, {"ленина", a + 0.4 * km, 37.0}, {"ЛЕНИНА", b, 37.0}, {"Ленина", b + 0.4 * km, 37.0}};
  };
  struct Case {
    double gap_km;
    std::vector<WeightedPlace> places;
    std::vector<std::string> settlements;
  } cases[] = {
      {3.0, {{"Город", 5, 55.0 + 2 * km, 37.0}}, {"Город"}},
      {6.0, {{"Город", 5, 55.0 + 3.5 * km, 37.0}}, {"Город", "Город"}},
      {3.0, {{"Альфа", 2.5, 55.0, 37.0}, {"Бета", 2.5, 55.0 + 3.6 * km, 37.0}}, {"Альфа", "Бета"}},
      {3.0, {}, {"", ""}},  // without a settlement nothing merges
      {1.0, {}, {""}},      // within the join distance the pieces are one section
  };
  for (const auto& c : cases) {
    AddressBuildState st;
    st.street_points = pieces(c.gap_km);
    st.places = c.places;
    auto streets = cluster_streets(st);
    std::vector<std::string> got;
    for (const auto& s : streets) got.push_back(s.p);
    EXPECT_EQ(got, c.settlements) << c.gap_km;
  }
  // The merged street's point is the one nearest the mean of all its points,
  // with its own spelling; on a tie the earlier one.
  AddressBuildState st;
  st.street_points = pieces(3.0);
  st.street_points.push_back({"ЛенинА", 55.0 + 2.0 * km, 37.0});  // a third section between the two
  st.places = {{"Город", 5, 55.0 + 2 * km, 37.0}};
  auto streets = cluster_streets(st);
  ASSERT_EQ(streets.size(), 1u);
  EXPECT_EQ(streets[0].n, "ЛенинА");
  st = AddressBuildState{};
  st.street_points = {{"ленина", 55.0, 37.0}, {"Ленина", 55.01, 37.0}, {"ЛЕНИНА", 55.0, 37.0}};
  streets = cluster_streets(st);
  ASSERT_EQ(streets.size(), 1u);
  EXPECT_EQ(streets[0].n, "ленина");
}

TEST(ClusterStreets, MergesChainThroughAGrownSectionBetweenOtherSettlements) {
  // Along a meridian, in reading order: A at 0 km, B at 2, A at 9, B at 6.5,
  // A at 4.5. The first A-section reaches the one at 9 km only after it has
  // taken in the one at 4.5 km; the B-sections between them merge on their own.
  const double km = 1.0 / 111.19;
  auto at = [&](double d) { return 55.0 + d * km; };
  AddressBuildState st;
  st.street_points = {{"Ленина", at(0), 37.0},
                      {"Ленина", at(2), 37.0},
                      {"Ленина", at(9), 37.0},
                      {"Ленина", at(6.5), 37.0},
                      {"Ленина", at(4.5), 37.0}};
  for (double d : {0.0, 4.5, 9.0}) st.places.push_back({"Альфа", 2.5, at(d), 37.0});
  for (double d : {2.0, 6.5}) st.places.push_back({"Бета", 2.5, at(d), 37.0});
  auto streets = cluster_streets(st);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : streets) got.emplace_back(s.n, s.p);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Ленина", "Альфа"}, {"Ленина", "Бета"}}));
  EXPECT_DOUBLE_EQ(streets.at(0).lat, at(4.5));  // nearest the mean of 0, 4.5 and 9 km
}

TEST(ClusterStreets, GroupsInByteOrderAndCityFromHousesWithinOneAndAHalfKm) {
  const double km = 1.0 / 111.19;
  AddressBuildState st;
  st.street_points = {{"Садовая", 55.0, 37.0}, {"Ленина", 55.0, 37.0}, {"Мира", 55.0, 37.0}};
  st.street_cities["ленина"] = {
      {55.0 + 2.0 * km, 37.0, "Далёкий"}, {55.0 + 1.4 * km, 37.0, "Сосновка"}, {55.0 + 1.0 * km, 37.0, "Ближний"}};
  st.street_cities["мира"] = {{55.0 + 1.6 * km, 37.0, "Далёкий"}};
  auto streets = cluster_streets(st);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : streets) got.emplace_back(s.n, s.p);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{{"Ленина", "Ближний"}, {"Мира", ""}, {"Садовая", ""}}));
}

TEST(FinishAddressBuild, HouseWithoutSettlementTakesTheWeightedPlaceAtItsPoint) {
  AddressBuildState st;
  st.places = {{"Ивановка", 2.5, 55.001, 37.0}};
  st.houses = {{"7", "Ленина", "", 55.0, 37.0}, {"8", "Ленина", "Москва", 55.0, 37.0}, {"9", "Мира", "", 60.0, 37.0}};
  auto [streets, houses] = finish_address_build(st);
  EXPECT_EQ(houses[0].p, "Ивановка");
  EXPECT_EQ(houses[1].p, "Москва");
  EXPECT_EQ(houses[2].p, "");
}

TEST(AddressCacheFile, ReaderAcceptsOnlyWellFormedCaches) {
  const std::string street = R"({"n":"Ленина","p":"","lat":55.5,"lon":37})";
  const std::string house = R"({"n":"12","s":"Ленина","p":"Москва","lat":55.5,"lon":37.25})";
  auto doc = [&](std::string head) {
    return "{" + head + R"("streets":[)" + street + R"(],"houses":[)" + house + "]}";
  };
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  std::string deep_bad = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {doc(R"("size":10,"modified":20,"version":2,)"), true},
      {doc(R"("size":10,"modified":20,"version":2,)") + " \n\t", true},
      {R"([10,20,2,[["Ленина","",55.5,37]],[["12","Ленина","Москва",55.5,37.25]]])", true},
      {doc(R"("x":{"y":[1,{"z":null}]},"size":10,"modified":20,"version":2,)"), true},
      {doc(R"("deep":)" + deep_ok + R"(,"size":10,"modified":20,"version":2,)"), true},
      {doc(R"("deep":)" + deep_bad + R"(,"size":10,"modified":20,"version":2,)"), false},
      {doc(R"("size":10,"modified":20,"version":2,)") + "x", false},
      {doc(R"("size":10,"modified":20,"version":2,)") + "{}", false},
      {doc(R"("size":10,"size":10,"modified":20,"version":2,)"), false},
      {doc(R"("size":10,"version":2,)"), false},
      {doc(R"("size":-1,"modified":20,"version":2,)"), false},
      {doc(R"("size":10.0,"modified":20,"version":2,)"), false},
      {doc(R"("size":18446744073709551616,"modified":20,"version":2,)"), false},
      {doc(R"("size":10,"modified":20,"version":4294967296,)"), false},
      {doc(R"("size":"10","modified":20,"version":2,)"), false},
      {R"({"size":10,"modified":20,"version":2,"streets":[{"n":"A","p":"","lat":null,"lon":1}],"houses":[]})", false},
      {R"({"size":10,"modified":20,"version":2,"streets":[["A","",1]],"houses":[]})", false},
      {R"({"size":10,"modified":20,"version":2,"streets":[["A","",1,2,3]],"houses":[]})", false},
      {R"({"size":10,"modified":20,"version":2,"streets":{},"houses":[]})", false},
      {R"([10,20,2,[],[],5])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = read_address_index_cache(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text.substr(0, 200);
  }
  auto r = read_address_index_cache(doc(R"("size":10,"modified":20,"version":2,)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->streets, (std::vector<Street>{{"Ленина", "", 55.5, 37}}));
  EXPECT_EQ(r->houses, (std::vector<House>{{"12", "Ленина", "Москва", 55.5, 37.25}}));
}

TEST(AddressCacheFile, WriterRoundTripsExactly) {
  AddressCache c{123,
                 456,
                 2,
                 {{"Ленина \"новая\"\\\n", "Москва", 55.123456789012345, -37.000000000000007}},
                 {{"12к3", "", "Ивановка", 1e-7, 179.99999999999997}}};
  std::string text = write_address_index_cache(c);
  EXPECT_EQ(text.find_first_of(" \n"), text.find("Ленина ") + std::string("Ленина").size());  // only inside texts
  EXPECT_EQ(text.substr(0, 39), R"({"size":123,"modified":456,"version":2,)");
  auto back = read_address_index_cache(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->streets, c.streets);
  EXPECT_EQ(back->houses, c.houses);
}

TEST(TileInflate, CapsTheInflatedSize) {
  mvt::Bytes zeros(2 << 20, 0);
  auto gz = mvt::gzip(zeros);
  EXPECT_FALSE(gunzip_capped(gz, 1 << 20).has_value());
  EXPECT_FALSE(gunzip_capped(gz, (2 << 20) - 1).has_value());
  auto exact = gunzip_capped(gz, 2 << 20);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), zeros.size());
  auto cut = std::span(gz.data(), gz.size() - 12);
  EXPECT_FALSE(gunzip_capped(cut).has_value());
  EXPECT_FALSE(gunzip_capped(std::vector<std::uint8_t>{0x1F, 0x8B, 1, 2, 3}).has_value());
}

namespace {

struct MapFixture {
  TempDir dir;
  fs::path map = dir / "town.mbtiles";

  static mvt::Bytes town_tile() {
    return mvt::encode_tile(
        {{"transportation_name", {mvt::feature(2, mvt::line({{100, 100}, {200, 100}}), {{"name", "улица Ленина"}})}},
         {"housenumber", {mvt::feature(1, mvt::point(150, 110), {{"housenumber", "12"}, {"street", "улица Ленина"}})}},
         {"place", {mvt::feature(1, mvt::point(160, 120), {{"class", "town"}, {"name", "Сосновск"}})}}});
  }
  void write(std::vector<mvt::TileRow> rows) { mvt::write_mbtiles(map, rows); }
};

}  // namespace

TEST(BuildAddressIndex, ReadsZoom14TilesAndWritesTheCache) {
  MapFixture f;
  // A gzip bomb beside the real tile is skipped; the other zooms are not read.
  mvt::Bytes bomb = mvt::gzip(mvt::Bytes(kMaxInflatedTile + 1, 0), 1);
  f.write({{14, kX, kY, MapFixture::town_tile()},
           {14, kX + 1, kY, bomb, true},
           {13, kX / 2, kY / 2, MapFixture::town_tile()}});
  auto built = build_address_index(f.map);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->first, (std::vector<Street>{{"улица Ленина", "Сосновск", lat_at(100), lon_at(200)}}));
  EXPECT_EQ(built->second, (std::vector<House>{{"12", "улица Ленина", "Сосновск", lat_at(110), lon_at(150)}}));
  auto cache = ovd::files::read_text(f.dir / "town.addr.json");
  ASSERT_TRUE(cache);
  auto parsed = read_address_index_cache(*cache);
  ASSERT_TRUE(parsed);
  auto stamp = file_stamp(f.map);
  EXPECT_EQ(parsed->size, stamp->size);
  EXPECT_EQ(parsed->modified, stamp->modified);
  EXPECT_EQ(parsed->streets, built->first);
}

TEST(BuildAddressIndex, CacheIsReusedOnlyUnderItsRules) {
  MapFixture f;
  f.write({{14, kX, kY, MapFixture::town_tile()}});
  ASSERT_TRUE(build_address_index(f.map));
  const fs::path cache_path = f.dir / "town.addr.json";
  auto stamp = *file_stamp(f.map);
  // A cache that differs from what the tiles give shows whether it was reused.
  auto marked = [&](std::uint64_t size, std::uint64_t modified, std::uint32_t version) {
    return write_address_index_cache({size, modified, version, {{"Метка", "", 1, 2}}, {}});
  };
  struct Case {
    std::string name, text;
    bool reused;
  } cases[] = {
      {"matching", marked(stamp.size, stamp.modified, 2), true},
      {"white space after", marked(stamp.size, stamp.modified, 2) + "\n ", true},
      {"other size", marked(stamp.size + 1, stamp.modified, 2), false},
      {"other time", marked(stamp.size, stamp.modified + 1, 2), false},
      {"version 1", marked(stamp.size, stamp.modified, 1), false},
      {"text after", marked(stamp.size, stamp.modified, 2) + "[]", false},
      {"duplicate member", "{\"size\":0," + marked(stamp.size, stamp.modified, 2).substr(1), false},
      {"cut off", marked(stamp.size, stamp.modified, 2).substr(0, 30), false},
      // Far bigger than anything this map holds: not even read.
      {"bigger than a cache of the map", marked(stamp.size, stamp.modified, 2) + std::string(65 << 20, ' '), false},
  };
  for (const auto& c : cases) {
    ovd::test::write_file(cache_path, c.text);
    auto built = build_address_index(f.map);
    ASSERT_TRUE(built) << c.name;
    EXPECT_EQ(built->first.at(0).n == "Метка", c.reused) << c.name;
    if (!c.reused) {  // rebuilt and rewritten
      auto again = read_address_index_cache(*ovd::files::read_text(cache_path));
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->streets.at(0).n, "улица Ленина") << c.name;
    }
  }
  // Touching the map (same size, new time) rebuilds.
  ovd::test::write_file(cache_path, marked(stamp.size, stamp.modified, 2));
  set_mtime(f.map, static_cast<time_t>(stamp.modified) + 5);
  EXPECT_EQ(build_address_index(f.map)->first.at(0).n, "улица Ленина");
}

TEST(BuildAddressIndex, EmptyMapMissingMapAndNotAMap) {
  MapFixture f;
  f.write({{13, 1, 1, MapFixture::town_tile()}});
  auto built = build_address_index(f.map);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->first.empty());
  EXPECT_TRUE(built->second.empty());
  auto cache = read_address_index_cache(*ovd::files::read_text(f.dir / "town.addr.json"));
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->streets.empty());

  EXPECT_FALSE(build_address_index(f.dir / "none.mbtiles"));
  ovd::test::write_file(f.dir / "text.mbtiles", "not a database at all, just some text of enough length......");
  EXPECT_FALSE(build_address_index(f.dir / "text.mbtiles"));
  EXPECT_FALSE(fs::exists(f.dir / "text.addr.json"));
}

TEST(GetAddressIndex, TwoThreadsAskingForAMissingIndexBuildItOnce) {
  MapFixture f;
  // Enough tiles that the build takes a while and the threads overlap.
  std::vector<mvt::TileRow> rows;
  for (std::uint32_t i = 0; i < 400; ++i) rows.push_back({14, kX + i, kY, MapFixture::town_tile()});
  f.write(rows);
  const std::string id = "get-index-once";
  forget_address_index(id);

  const std::uint64_t before = address_index_builds();
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<const AddressIndex>> got(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      got[t] = get_address_index(id, f.map);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(address_index_builds() - before, 1u);
  ASSERT_TRUE(got[0]);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0]->houses.size(), 400u);
  EXPECT_EQ(got[0]->street_tokens.size(), got[0]->streets.size());
  EXPECT_EQ(got[0]->street_tokens[0].first, (std::vector<std::string>{"ленина"}));
  EXPECT_EQ(got[0]->street_tokens[0].second, (std::vector<std::string>{"сосновск"}));

  // Held in memory while the file is unchanged; a new time or forgetting the
  // map makes the next call take the index again.
  EXPECT_EQ(get_address_index(id, f.map), got[0]);
  EXPECT_EQ(address_index_builds() - before, 1u);
  set_mtime(f.map, static_cast<time_t>(got[0]->modified) + 3);
  auto fresh = get_address_index(id, f.map);
  EXPECT_NE(fresh, got[0]);
  EXPECT_EQ(address_index_builds() - before, 2u);
  forget_address_index(id);
  EXPECT_NE(get_address_index(id, f.map), fresh);
  EXPECT_EQ(address_index_builds() - before, 3u);

  EXPECT_EQ(get_address_index("missing", f.dir / "missing.mbtiles"), nullptr);
  set_mtime(f.map, -100);  // before 1970
  EXPECT_EQ(get_address_index(id, f.map), nullptr);
}

TEST(ListSearchMaps, OnlyValidIdsAndNotTheOverviewMap) {
  TempDir dir;
  for (const char* n : {"b.mbtiles", "a-b.mbtiles", "a.mbtiles", "Moscow.mbtiles", "russia-overview.mbtiles",
                        "a.dem.mbtiles", "a.slope.mbtiles", "a.addr.json", ".mbtiles", "x.mbtiles.part"})
    ovd::test::write_file(dir / n, "x");
  ovd::test::write_file(dir / (std::string(65, 'l') + ".mbtiles"), "x");
  ovd::test::write_file(dir / (std::string(64, 'l') + ".mbtiles"), "x");
  auto maps = list_search_maps(dir.path());
  std::vector<std::string> ids;
  for (const auto& m : maps) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a-b", "b", std::string(64, 'l')}));
  EXPECT_EQ(maps[0].path, dir / "a.mbtiles");
  EXPECT_TRUE(list_search_maps(dir / "missing").empty());
}

TEST(DistanceKm, HaversineOnTheFixedDiameter) {
  EXPECT_DOUBLE_EQ(distance_km(55, 37, 55, 37), 0.0);
  EXPECT_NEAR(distance_km(0, 0, 1, 0), 111.19, 0.01);
  EXPECT_NEAR(distance_km(0, 0, 0, 180), 12742 * M_PI / 2, 1e-6);
  EXPECT_EQ(cell_of(std::nan(""), 0.1), 0);
  EXPECT_EQ(cell_of(-0.05, 0.1), -1);
  EXPECT_EQ(cell_of(1e300, 0.1), 2147483647);
  EXPECT_EQ(round_to_i64(-2.5), -3);
  EXPECT_EQ(round_to_i64(1e30), INT64_MAX);
}

TEST(KeySet, KeepsEveryKeyOnceThroughGrowth) {
  KeySet set;
  const std::string big(3 << 20, 'x');  // larger than a chunk
  EXPECT_TRUE(set.insert(big));
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(set.insert("ключ|" + std::to_string(i))) << i;
  for (int i = 0; i < 5000; ++i) EXPECT_FALSE(set.insert("ключ|" + std::to_string(i))) << i;
  EXPECT_FALSE(set.insert(big));
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(""));
  EXPECT_EQ(set.size(), 5002u);
}

TEST(NearestInGrid, AgreesWithAPlainScanOfTheNeighbourCells) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lat(55.0, 55.6), lon(37.0, 37.6), pick(0, 1);
  const double weights[] = {12, 5, 2.5, 1.5, 0.7};
  AddressBuildState st;
  for (int i = 0; i < 300; ++i) st.places.push_back({"П" + std::to_string(i), weights[i % 5], lat(rng), lon(rng)});
  for (int q = 0; q < 1000; ++q) {
    double a = lat(rng), b = lon(rng);
    double best = 1.5;
    std::string want;
    for (std::int32_t dx = -2; dx <= 2; ++dx)
      for (std::int32_t dy = -2; dy <= 2; ++dy)
        for (const auto& p : st.places)
          if (cell_of(p.lat, 0.1) == cell_of(a, 0.1) + dx && cell_of(p.lon, 0.1) == cell_of(b, 0.1) + dy) {
            double d = distance_km(a, b, p.lat, p.lon) / p.weight;
            if (d < best) {
              best = d;
              want = p.name;
            }
          }
    ASSERT_EQ(nearest_in_grid(st, a, b), want) << a << " " << b;
  }
}

TEST(HostileMapFiles, ScansAreCutOffOnceAndTheSearchGoesOnWithTheOtherMaps) {
  TempDir dir;
  const fs::path town = dir / "town.mbtiles", rows = dir / "rows.mbtiles", none = dir / "none.mbtiles";
  mvt::write_mbtiles(town, {{14, kX, kY, MapFixture::town_tile()}});
  ovd::test::endless_tile_rows(rows);
  ovd::test::endless_tiles(none);
  const std::string unreadable =
      std::string(ovd::vector_maps::text::kNotReadable) + ovd::vector_maps::text::kQueryTooSlow;
  {
    ovd::test::BudgetScope budget(std::chrono::milliseconds(400));
    // Rows without end, then none: a scan cut off fails, also where a step's
    // error would only end the scan, so a part is never cached as the whole.
    std::size_t seen = 0;
    auto cut = for_each_tile(rows, kIndexZoom, [&](auto, auto, auto) { ++seen; });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), unreadable);
    EXPECT_GT(seen, 0u);
    auto silent = for_each_tile(
        none, kIndexZoom, [](auto, auto, auto) {}, StepError::kFails);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), unreadable);
  }
  EXPECT_FALSE(fs::exists(dir / "rows.addr.json"));
  // Not scanned again while unchanged: with budgets far beyond the wait, the
  // warm-up and the search answer, from the good map.
  ovd::test::BudgetScope long_budget(std::chrono::milliseconds(60000));
  auto found = ovd::test::within(std::chrono::seconds(30), [d = dir.path()] {
    warm_address_indexes(d);
    return search_addresses(d, "Ленина 12", lat_at(110), lon_at(150));
  });
  ASSERT_TRUE(found) << "a cut-off map was scanned again";
  ASSERT_FALSE(found->empty());
  EXPECT_EQ(found->at(0).name, "улица Ленина, 12");
  EXPECT_EQ(get_address_index("rows", rows), nullptr);
}
