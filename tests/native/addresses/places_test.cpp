/*
 * Checks how named places are picked out of vector tiles, written as JSON and cached beside the
 * map. Tiles are built in memory and either decoded directly or stored in an MBTiles file for
 * build_places_index to read. The cache test plants a file with a marked place that no tile holds,
 * so the mark in the result tells reuse from a rebuild. Tests that touch files work in a TempDir
 * of their own. The last test feeds damaged bytes to the address readers as well and looks at no
 * result, only at whether they get through.
 */
#include "addresses/places.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include <memory>
#include <random>

#include "addresses/address_index.hpp"
#include "addresses/cache_reader.hpp"
#include "common/files.hpp"
#include "mvt_fixture.hpp"
#include "test_support.hpp"

using namespace ovd::addresses;
using ovd::test::TempDir;
namespace mvt = ovd::test::mvt;

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

mvt::Feature pt(std::int32_t x, std::int32_t y, Tags tags) { return mvt::feature(1, mvt::point(x, y), tags); }

// Gives layer, name and class in the order found and leaves the position out. A place without a
// class ends in a bare colon, as in "outdoor:Родник:".
std::vector<std::string> names_of(const std::vector<Place>& p) {
  std::vector<std::string> out;
  for (const auto& x : p) out.push_back(x.l + ":" + x.n + ":" + x.c);
  return out;
}

// Starts from an empty PlacesBuild each time, so no duplicates carry over between calls; a test of
// duplicates across tiles has to keep its own.
std::vector<Place> decode(std::uint32_t z, double x, double y, const std::vector<mvt::Layer>& layers) {
  PlacesBuild b;
  decode_places_tile(b, z, x, y, mvt::encode_tile(layers));
  return b.places;
}

}  // namespace

TEST(DecodePlacesTile, LayersNamesClassesAndPoiFilter) {
  auto places = decode(
      12, 2475, 1280,
      {
          {"place",
           {pt(10, 10, {{"class", "town"}, {"name", "  Сосновск\u00A0"}}), pt(20, 10, {{"name", "Без класса"}}),
            pt(30, 10, {{"class", "village"}, {"name:ru", " "}, {"name", "Blank ru"}}),
            pt(40, 10, {{"class", "village"}, {"name", "Ivanovka"}, {"name:ru", "Ивановка"}}),
            pt(50, 10, {{"class", "town"}}),
            // OpenMapTiles-schema tiles may carry the name only in name:latin
            pt(60, 10, {{"class", "village"}, {"name:latin", "Zarechye"}}),
            pt(70, 10, {{"class", "village"}, {"name:latin", "Zarechye"}, {"name", "Заречье"}}),
            pt(80, 10, {{"class", "village"}, {"name:latin", "Zarechnoe"}, {"name:ru", "Заречное"}})}},
          {"poi",
           {pt(10, 20, {{"class", "fuel"}, {"name", "АЗС"}}), pt(20, 20, {{"class", "bar"}, {"name", "Бар"}}),
            pt(30, 20, {{"name", "Без класса"}}), pt(40, 20, {{"class", "place_of_worship"}, {"name", "Храм"}})}},
          {"mountain_peak", {pt(10, 30, {{"class", "peak"}, {"name", "гора Лысая"}})}},
          {"water_name",
           {pt(10, 40, {{"class", "lake"}, {"name", "озеро Круглое"}}),
            mvt::feature(2, mvt::line({{1, 1}, {2, 2}}), {{"name", "Линия"}}),
            mvt::feature(3, mvt::line({{1, 1}, {2, 2}, {3, 1}}), {{"name", "Полигон"}})}},
          {"park", {mvt::feature(1, {(2u << 3) | 1, 20, 20, 40, 40}, {{"name", "Мультиточка"}})}},
          {"outdoor", {pt(10, 50, {{"name", "Родник"}})}},
          {"transportation_name", {pt(10, 60, {{"name", "улица Ленина"}})}},
          {"Place", {pt(10, 70, {{"name", "Регистр"}})}},
      });
  // The list fixes several rules at once. name:ru comes before name, and name before name:latin,
  // but a blank name:ru drops the place instead of falling back to name. Names are trimmed,
  // no-break space included. A missing class is fine except in the poi layer, where the bar is
  // dropped too. Lines, polygons, street names and the wrongly capitalized "Place" layer give
  // nothing.
  EXPECT_EQ(names_of(places),
            (std::vector<std::string>{"place:Сосновск:town", "place:Без класса:", "place:Ивановка:village",
                                      "place:Zarechye:village", "place:Заречье:village", "place:Заречное:village",
                                      "poi:АЗС:fuel", "poi:Храм:place_of_worship", "mountain_peak:гора Лысая:peak",
                                      "water_name:озеро Круглое:lake", "park:Мультиточка:", "outdoor:Родник:"}));
  // the multi-point gives its first point: (10, 10) in the tile
  const Place& multi = places[10];
  // The geometry has one MoveTo for two points: 20, 20 unpacks to (10, 10) and 40, 40 to a step of
  // 20 each way. In the formula the first 4096 is the tile's extent and the second the number of
  // columns at zoom 12, which gives a longitude of about 37.53.
  EXPECT_DOUBLE_EQ(multi.lon, ((10 / 4096.0) + 2475) / 4096 * 360.0 - 180.0);
  EXPECT_DOUBLE_EQ(multi.lat,
                   std::atan(std::sinh((1.0 - 2.0 * ((10 / 4096.0) + 1280) / 4096) * M_PI)) * 57.29577951308232);
}

TEST(DecodePlacesTile, DuplicatesByNameAndHundredthsOfADegree) {
  PlacesBuild b;
  // At zoom 11 a tile is 0.176° wide: 4096 units are 0.176°, so 24 units are 0.001° and 233 units 0.01°.
  decode_places_tile(b, 11, 1237, 640,
                     mvt::encode_tile({{"place",
                                        {pt(100, 100, {{"class", "town"}, {"name", "Сосновск"}}),
                                         pt(101, 101, {{"class", "town"}, {"name", "Сосновск"}}),
                                         pt(100, 100, {{"class", "town"}, {"name", "Другой"}}),
                                         pt(100 + 233, 100, {{"class", "town"}, {"name", "Сосновск"}})}}}));
  // Tile 2474, 1280 is the upper left quarter of the zoom 11 tile. Its units are half as wide, so
  // (200, 200) there is the very spot of (100, 100) here.
  const double lon11 = b.places[0].lon;
  // the same place in the zoom-12 tile that covers it: listed once, at its zoom-11 position
  decode_places_tile(b, 12, 2474, 1280,
                     mvt::encode_tile({{"place", {pt(200, 200, {{"class", "town"}, {"name", "Сосновск"}})}}}));
  EXPECT_EQ(names_of(b.places),
            (std::vector<std::string>{"place:Сосновск:town", "place:Другой:town", "place:Сосновск:town"}));
  EXPECT_EQ(b.places[0].lon, lon11);
}

TEST(DecodePlacesTile, ALayerWithAnUnreadableFieldIsDropped) {
  auto good = mvt::encode_layer({"place", {pt(1, 1, {{"class", "town"}, {"name", "Хороший"}})}});
  auto bad = mvt::encode_layer({"place", {pt(1, 1, {{"class", "town"}, {"name", "Плохой"}})}});
  bad.insert(bad.end(), {0x33});  // field 6 with wire type 3: cannot be skipped
  mvt::Bytes tile;
  // The bad layer holds a complete place before its unreadable byte, and that place must vanish
  // too. It goes first, so the decoder also has to carry on to the next layer.
  mvt::bytes_field(tile, 3, bad);
  mvt::bytes_field(tile, 3, good);
  PlacesBuild b;
  decode_places_tile(b, 12, 0, 0, tile);
  EXPECT_EQ(names_of(b.places), (std::vector<std::string>{"place:Хороший:town"}));
}

TEST(PlacesJson, WriterAndReader) {
  // The second place covers the awkward values: quotes in the name, an empty class, a tiny number
  // and the edge of the longitude range.
  std::vector<Place> p = {{"Сосновск", "place", "town", 55.75, 37.6}, {"\"Q\"", "poi", "", 1e-9, -180}};
  std::string text;
  write_places_json(p, text);
  const std::string head = R"([{"n":"Сосновск","l":"place","c":"town","lat":55.75,"lon":37.6},)";
  // Pins the order of the keys and the short form of the numbers.
  EXPECT_EQ(text.substr(0, head.size()), head);
  auto back = read_places_json(ovd::json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // A place may also be a bare array of name, layer, class, latitude and longitude. In the object
  // form the class must be present even when empty, and a coordinate given as text is refused.
  EXPECT_TRUE(read_places_json(ovd::json::parse(R"([["A","place","",1,2]])")));
  EXPECT_FALSE(read_places_json(ovd::json::parse(R"([{"n":"A","l":"place","lat":1,"lon":2}])")));
  EXPECT_FALSE(read_places_json(ovd::json::parse(R"([{"n":"A","l":"place","c":"","lat":"1","lon":2}])")));
  std::string nan_text;
  // JSON has no NaN, so it is written as null.
  write_places_json({{"A", "place", "", std::nan(""), 1}}, nan_text);
  EXPECT_EQ(nan_text, R"([{"n":"A","l":"place","c":"","lat":null,"lon":1}])");
}

namespace {

// Sets the access and the modification time alike, in whole seconds. A failed assertion here ends
// only this helper; the calling test runs on.
void touch(const std::filesystem::path& p, time_t t) {
  struct utimbuf u {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &u), 0);
}

}  // namespace

TEST(BuildPlacesIndex, ReadsZoomsElevenAndTwelveAndKeepsTheCacheUnderItsRules) {
  TempDir dir;
  auto map = dir / "region.mbtiles";
  auto cache_path = dir / "region.places.json";
  auto tile = [](const char* name) {
    return mvt::encode_tile({{"place", {pt(5, 5, {{"class", "town"}, {"name", name}})}}});
  };
  // The four tiles lie over one another, each inside the one a zoom lower. Their different names
  // keep the duplicate rule from hiding a place, so the zoom alone decides what is listed.
  mvt::write_mbtiles(map, {{11, 1237, 640, tile("Одиннадцать")},
                           {12, 2474, 1280, tile("Двенадцать")},
                           {13, 4948, 2560, tile("Тринадцать")},
                           {10, 618, 320, tile("Десять")}});
  auto built = build_places_index(map);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(names_of(*built), (std::vector<std::string>{"place:Одиннадцать:town", "place:Двенадцать:town"}));
  auto cache = read_places_cache(*ovd::files::read_text(cache_path));
  ASSERT_TRUE(cache);
  auto stamp = *file_stamp(map);
  EXPECT_EQ(cache->size, stamp.size);
  EXPECT_EQ(cache->modified, stamp.modified);
  EXPECT_EQ(cache->places, *built);

  // The name occurs in no tile, so it can reach a result only through the cache.
  auto marked = [&](std::uint64_t size, std::uint64_t modified) {
    return write_places_cache({size, modified, {{"Метка", "place", "", 1, 2}}});
  };
  struct Case {
    std::string name, text;
    bool reused;
  } cases[] = {
      {"matching", marked(stamp.size, stamp.modified), true},
      {"array form",
       R"([)" + std::to_string(stamp.size) + "," + std::to_string(stamp.modified) + R"(,[["Метка","place","",1,2]]])",
       true},
      {"other size", marked(stamp.size - 1, stamp.modified), false},
      {"other time", marked(stamp.size, stamp.modified - 1), false},
      {"text after", marked(stamp.size, stamp.modified) + " x", false},
      {"size twice", "{\"size\":1," + marked(stamp.size, stamp.modified).substr(1), false},
      {"broken", "{", false},
  };
  for (const auto& c : cases) {
    ovd::test::write_file(cache_path, c.text);
    auto got = build_places_index(map);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(!got->empty() && got->front().n == "Метка", c.reused) << c.name;
    if (!c.reused) {
      // A refused cache must also be replaced on disk by the places just read, not merely ignored.
      EXPECT_EQ(read_places_cache(*ovd::files::read_text(cache_path))->places, *built) << c.name;
    }
  }
  ovd::test::write_file(cache_path, marked(stamp.size, stamp.modified));
  // The map keeps its size and only its time moves, so the time alone has to make the cache stale.
  touch(map, static_cast<time_t>(stamp.modified) + 7);
  EXPECT_EQ(*build_places_index(map), *built);
}

TEST(BuildPlacesIndex, EmptyMapMissingMapAndBrokenDatabase) {
  TempDir dir;
  auto map = dir / "empty.mbtiles";
  // The only tile is at zoom 14, which the places index does not read. Finding nothing is still a
  // success, and the empty list is cached like any other.
  mvt::write_mbtiles(map, {{14, 1, 1, mvt::encode_tile({{"place", {pt(5, 5, {{"class", "town"}, {"name", "А"}})}}})}});
  auto built = build_places_index(map);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->empty());
  auto cache = read_places_cache(*ovd::files::read_text(dir / "empty.places.json"));
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->places.empty());

  auto missing = build_places_index(dir / "none.mbtiles");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "карта не найдена: No such file or directory");

  // Long enough to be opened, but without the header of a SQLite file. The error is SQLite's own
  // text, and a failed build must not leave a cache behind.
  ovd::test::write_file(dir / "junk.mbtiles", std::string(4096, 'j'));
  auto junk = build_places_index(dir / "junk.mbtiles");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "file is not a database");
  EXPECT_FALSE(std::filesystem::exists(dir / "junk.places.json"));
}

TEST(CacheFiles, WriteReplacesWholeAndLeavesNoTemporaryBehind) {
  TempDir dir;
  auto path = dir / "m.places.json";
  // The first text is the longer one, so overwriting in place without cutting the file would leave
  // its tail after "second".
  ASSERT_TRUE(write_cache_file(path, "first, longer content"));
  ASSERT_TRUE(write_cache_file(path, "second"));
  // The cap is inclusive: six bytes are read with a cap of 6 and refused with a cap of 5.
  EXPECT_EQ(read_cache_file(path, 6), "second");
  EXPECT_FALSE(read_cache_file(path, 5));  // bigger than the cap: not read
  // Exactly one entry, the cache itself, so neither write left a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The missing folder is not created; the write fails with the system's own message.
  auto bad = write_cache_file(dir / "missing" / "m.places.json", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No such file or directory");
  EXPECT_FALSE(read_cache_file(dir / "none.json", 100));
  EXPECT_FALSE(read_cache_file(dir.path(), 100));  // a folder is no cache
}

TEST(DamagedInput, MutatedTilesAndCachesNeverReadOutOfBounds) {
  // Random byte flips, cuts and insertions in a real tile and a real cache:
  // every one decodes to something or to nothing, never past its bytes.
  auto tile = mvt::encode_tile(
      {{"place", {pt(5, 5, {{"class", "town"}, {"name", "Сосновск"}})}},
       {"housenumber", {pt(6, 6, {{"housenumber", "12к3"}, {"street", "Ленина"}, {"city", "Сосновск"}})}},
       {"transportation_name", {mvt::feature(2, mvt::line({{1, 1}, {9, 9}, {20, 3}}), {{"name", "Ленина"}})}},
       {"poi", {pt(7, 7, {{"class", "fuel"}, {"name", "АЗС"}})}}});
  std::string cache = write_address_index_cache(
      {1, 2, 2, {{"Ленина", "Сосновск", 55.5, 37.5}}, {{"12к3", "Ленина", "Сосновск", 55.5, 37.5}}});
  // A fixed seed, so a round that fails can be run again with the same damage.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    mvt::Bytes t = tile;
    std::string c = cache;
    // One to four changes per round, applied to the tile and the cache text together so that both
    // stay in step within the loop.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
      switch (rng() % 3) {
        case 0:
          t[rng() % t.size()] = static_cast<std::uint8_t>(rng());
          c[rng() % c.size()] = static_cast<char>(rng());
          break;
        case 1:
          // The new length is always shorter than the old one and may be zero.
          t.resize(rng() % t.size());
          c.resize(rng() % c.size());
          break;
        default:
          // The added 1 allows an insertion after the last byte as well.
          t.insert(t.begin() + static_cast<long>(rng() % (t.size() + 1)), static_cast<std::uint8_t>(rng()));
          c.insert(c.begin() + static_cast<long>(rng() % (c.size() + 1)), static_cast<char>(rng()));
      }
      // Leaves the loop of changes, not the round: another pass would take a remainder by zero.
      // The empty input is still decoded below.
      if (t.empty() || c.empty()) break;
    }
    // Copies of exactly their size, so a read past the end is a read past the allocation.
    auto exact = std::make_unique<std::uint8_t[]>(t.size());
    std::copy(t.begin(), t.end(), exact.get());
    // Fresh states each round, so nothing left by one damaged tile can affect the next.
    AddressBuildState st;
    decode_address_tile(st, 9903, 5122, std::span(exact.get(), t.size()));
    PlacesBuild pb;
    decode_places_tile(pb, 12, 2475, 1280, std::span(exact.get(), t.size()));
    (void)read_address_index_cache(c);
    (void)read_places_cache(c);
  }
}
