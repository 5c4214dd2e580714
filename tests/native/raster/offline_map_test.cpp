#include "raster/offline_map.hpp"

#include <gtest/gtest.h>

#include "ipc_helpers.hpp"
#include "raster_fixtures.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::test;
using namespace ovd::raster;
namespace cmd = ovd::raster;

namespace {

json inspect(const std::string& path) {
  return json_reply(cmd::inspect_offline_map(json_call("inspect_offline_map", {{"path", path}})));
}

std::string inspect_error(const std::string& path) {
  return error_of(cmd::inspect_offline_map(json_call("inspect_offline_map", {{"path", path}})));
}

Bytes read_tile(const std::string& path, int z, std::int64_t x, std::int64_t y) {
  auto r = cmd::read_offline_tile(json_call("read_offline_tile", {{"path", path}, {"x", x}, {"y", y}, {"z", z}}));
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  if (!std::holds_alternative<Bytes>(*r)) {
    ADD_FAILURE() << "JSON reply for a tile";
    return {};
  }
  return std::get<Bytes>(*r);
}

std::vector<Tile> block(std::int64_t z, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h) {
  std::vector<Tile> t;
  for (std::int64_t x = x0; x < x0 + w; ++x)
    for (std::int64_t y = y0; y < y0 + h; ++y) t.push_back({z, x, y, png_tile()});
  return t;
}

}  // namespace

TEST(InspectOfflineMap, SqlitedbZoomConventionsAndInvertedHeuristic) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<Tile> tiles;
    int min_zoom, max_zoom;
    bool inverted;
    const char* info_row = nullptr;  // stored zooms an info row states
  } cases[] = {
      // One stored zoom: inverted when the index cannot exist at that zoom or is
      // too small for the zoom 17 - s.
      {"osmand zoom 12, index 2500", {{12, 2500, 100, png_tile()}}, 12, 12, false},
      {"locus stored 5, index 20", {{5, 20, 3, png_tile()}}, 12, 12, true},
      {"stored zoom 5, index 40 (beyond 2^5)", {{5, 40, 3, png_tile()}}, 12, 12, true},
      {"stored zoom 9, index 300", {{9, 300, 3, png_tile()}}, 9, 9, false},
      // Several zooms: the index grows with the real zoom.
      {"osmand zooms 3 and 5", {{3, 7, 0, png_tile()}, {5, 31, 0, png_tile()}}, 3, 5, false},
      {"locus stored 2 and 5 (real 15 and 12)", {{2, 20000, 0, png_tile()}, {5, 3000, 0, png_tile()}}, 12, 15, true},
      {"locus stored -13 (real 30) clamps", {{-13, 5, 5, png_tile()}, {1, 1, 1, png_tile()}}, 16, 30, true},
      {"empty file", {}, 0, 16, true},
      // An info row holds stored zooms, the same in either convention: the
      // rows still decide, and only a file without rows reads it as stated.
      {"info row 11-11, stored 11, index 20", {{11, 38, 20, png_tile()}}, 6, 6, true, "11, 11"},
      {"info row 12-12, stored 12, index 2500", {{12, 2500, 100, png_tile()}}, 12, 12, false, "12, 12"},
      {"info row 9-9, stored 9, index 300", {{9, 300, 3, png_tile()}}, 9, 9, false, "9, 9"},
      {"info row 5-5, stored 5, index 40", {{5, 40, 3, png_tile()}}, 12, 12, true, "5, 5"},
      {"info row 3-10, no rows", {}, 3, 10, false, "3, 10"},
  };
  for (const auto& c : cases) {
    std::string p = (dir / (std::string(c.name) + ".sqlitedb")).string();
    FixtureDb(p).sqlitedb(c.tiles);
    if (c.info_row) FixtureDb(p).exec(std::string("INSERT INTO info VALUES (") + c.info_row + ")");
    json info = inspect(p);
    EXPECT_EQ(info["format"], "rmaps") << c.name;
    EXPECT_EQ(info["minZoom"], c.min_zoom) << c.name;
    EXPECT_EQ(info["maxZoom"], c.max_zoom) << c.name;
    EXPECT_EQ(info["inverted"], c.inverted) << c.name;
    EXPECT_EQ(info["scheme"], "xyz") << c.name;
    EXPECT_EQ(info["mime"], "image/png") << c.name;
  }
  std::string empty = (dir / "empty file.sqlitedb").string();
  EXPECT_EQ(
      inspect(empty).dump(),
      R"({"bounds":null,"format":"rmaps","inverted":true,"maxZoom":16,"mime":"image/png","minZoom":0,"scheme":"xyz"})");
}

TEST(InspectOfflineMap, SqlitedbBoundsComeFromTheLowestStoredZoom) {
  TempDir dir;
  std::string osm = (dir / "osmand.sqlitedb").string();
  FixtureDb(osm).sqlitedb({{1, 1, 0, png_tile()}, {2, 3, 1, png_tile()}});
  json b = inspect(osm)["bounds"];
  ASSERT_EQ(b.size(), 4u);
  EXPECT_NEAR(b[0].get<double>(), 85.0511287798066, 1e-12);  // north
  EXPECT_NEAR(b[1].get<double>(), 0, 1e-12);                 // south
  EXPECT_DOUBLE_EQ(b[2].get<double>(), 180);                 // east
  EXPECT_DOUBLE_EQ(b[3].get<double>(), 0);                   // west
  // A locus file stores its highest real zoom lowest: zoom 16 here.
  std::string locus = (dir / "locus.sqlitedb").string();
  FixtureDb(locus).sqlitedb({{1, 65535, 0, jpeg_tile()}, {2, 32767, 0, jpeg_tile()}});
  json li = inspect(locus);
  EXPECT_EQ(li["inverted"], true);
  EXPECT_EQ(li["mime"], "image/jpeg");
  EXPECT_DOUBLE_EQ(li["bounds"][2].get<double>(), 180);
  EXPECT_DOUBLE_EQ(li["bounds"][3].get<double>(), 65535.0 / 65536 * 360 - 180);
}

TEST(InspectOfflineMap, MbtilesTable) {
  TempDir dir;
  using Meta = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Meta meta;
    std::vector<Tile> tiles;
    std::string scheme, mime;
    int min_zoom, max_zoom;
    std::string bounds;
  } cases[] = {
      {"scheme XYZ",
       {{"scheme", "XYZ"}},
       {{1, 1, 0, png_tile()}},
       "xyz",
       "image/png",
       1,
       1,
       "[85.0511287798066,0.0,180.0,0.0]"},
      {"scheme with a blank",
       {{"scheme", "xyz "}},
       {{1, 1, 0, png_tile()}},
       "tms",
       "image/png",
       1,
       1,
       "[0.0,-85.0511287798066,180.0,0.0]"},
      {"no scheme",
       {},
       {{2, 0, 0, png_tile()}, {4, 0, 0, png_tile()}},
       "tms",
       "image/png",
       2,
       4,
       "[-82.67628497834903,-85.0511287798066,-157.5,-180.0]"},
      {"format jpg, png tiles",
       {{"format", "jpg"}},
       {{1, 0, 0, png_tile()}},
       "tms",
       "image/png",
       1,
       1,
       "[0.0,-85.0511287798066,0.0,-180.0]"},
      {"format JPEG, no tiles", {{"format", "JPEG"}}, {}, "tms", "image/jpeg", 1, 18, "null"},
      {"format webp, no tiles", {{"format", "webp"}}, {}, "tms", "image/webp", 1, 18, "null"},
      {"bounds with blanks",
       {{"bounds", " 10, 20 ,30 ,40"}, {"minzoom", "+3"}, {"maxzoom", "-2"}},
       {{7, 0, 0, png_tile()}},
       "tms",
       "image/png",
       3,
       -2,
       "[40.0,20.0,30.0,10.0]"},
      {"three bounds fall back",
       {{"bounds", "1,2,3"}, {"minzoom", " 3"}},
       {{1, 1, 1, png_tile()}},
       "tms",
       "image/png",
       1,
       1,
       "[85.0511287798066,0.0,180.0,0.0]"},
      {"bounds piece skipped", {{"bounds", "1,x,2,3,4"}}, {}, "tms", "image/png", 1, 18, "[4.0,2.0,3.0,1.0]"},
      {"not finite bound", {{"bounds", "10,20,inf,40"}}, {}, "tms", "image/png", 1, 18, "[40.0,20.0,null,10.0]"},
  };
  for (const auto& c : cases) {
    std::string p = (dir / (std::string(c.name) + ".mbtiles")).string();
    FixtureDb(p).mbtiles(c.meta, c.tiles);
    json info = inspect(p);
    EXPECT_EQ(info["format"], "mbtiles") << c.name;
    EXPECT_EQ(info["scheme"], c.scheme) << c.name;
    EXPECT_EQ(info["mime"], c.mime) << c.name;
    EXPECT_EQ(info["minZoom"], c.min_zoom) << c.name;
    EXPECT_EQ(info["maxZoom"], c.max_zoom) << c.name;
    EXPECT_EQ(info["inverted"], false) << c.name;
    EXPECT_EQ(info["bounds"].dump(), c.bounds) << c.name;
  }
}

TEST(InspectOfflineMap, RefusalsTable) {
  TempDir dir;
  std::string vec_mb = (dir / "vector.mbtiles").string();
  FixtureDb(vec_mb).mbtiles({}, {{0, 0, 0, gzip_tile()}});
  std::string vec_db = (dir / "vector.sqlitedb").string();
  FixtureDb(vec_db).sqlitedb({{0, 0, 0, gzip_tile()}});
  std::string other = (dir / "other.db").string();
  FixtureDb(other).exec("CREATE TABLE tiles (a, b); CREATE TABLE x (y);");
  std::string text = (dir / "text.sqlitedb").string();
  write_file(text, std::string(2000, 'x'));
  struct Case {
    std::string path, expect;
  } cases[] = {
      {vec_mb, "Векторные MBTiles пока не поддерживаются"},
      {vec_db, "Файл не похож на растровую SQLite-карту"},
      {other, "Неизвестная структура SQLite/MBTiles"},
      {text, "file is not a database"},
      {(dir / "absent.mbtiles").string(), "Не удалось прочитать файл карты: No such file or directory"},
      {"relative.mbtiles", "Не удалось открыть SQLite карту: путь к файлу должен быть абсолютным"},
      {"file:" + vec_mb, "Не удалось открыть SQLite карту: путь к файлу должен быть абсолютным"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect_error(c.path), c.expect) << c.path;
  EXPECT_EQ(error_of(cmd::inspect_offline_map(json_call("inspect_offline_map", json::object()))),
            "invalid args `path` for command `inspect_offline_map`: command inspect_offline_map missing required key "
            "path");
}

TEST(InspectOfflineMap, CacheFollowsChangesAndEvictsLeastRecentlyUsed) {
  TempDir dir;
  std::string p = (dir / "m.sqlitedb").string();
  FixtureDb(p).sqlitedb({{12, 2500, 0, png_tile()}});
  EXPECT_EQ(inspect(p)["maxZoom"], 12);
  {
    FixtureDb f(p);
    f.insert("INSERT INTO tiles VALUES (?2, ?3, ?1, 0, ?4)", block(13, 5000, 0, 30, 30));
  }
  EXPECT_EQ(inspect(p)["maxZoom"], 13);  // a rewritten file is described afresh

  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back((dir / ("f" + std::to_string(i) + ".sqlitedb")).string());
    FixtureDb(files.back()).sqlitedb({{i + 1, 0, 0, png_tile()}});
  }
  for (int i = 0; i < 4; ++i) inspect(files[i]);
  inspect(files[0]);  // f0 is now the most recently used
  inspect(files[4]);
  auto& cache = open_map_cache();
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_TRUE(cache.holds(map_cache_key(files[0])));
  EXPECT_FALSE(cache.holds(map_cache_key(files[1])));
  EXPECT_TRUE(cache.holds(map_cache_key(files[4])));
}

TEST(ReadOfflineTile, LookupOrderOfBothLayouts) {
  TempDir dir;
  std::string osm = (dir / "osmand.sqlitedb").string();
  // Zoom 3: row 1 stored as is, row 5 stored only flipped (7 - 5 = 2).
  FixtureDb(osm).sqlitedb(
      {{3, 4, 1, png_tile(1)}, {3, 4, 2, png_tile(2)}, {3, 6, 6, gzip_tile()}, {5, 9, 9, png_tile(3)}});
  std::string locus = (dir / "locus.sqlitedb").string();
  FixtureDb(locus).sqlitedb({{17 - 12, 100, 200, png_tile(4)}, {17 - 10, 20, 30, png_tile(5)}});
  std::string tms = (dir / "tms.mbtiles").string();
  FixtureDb(tms).mbtiles({}, {{2, 1, 3, png_tile(6)}, {2, 2, 2, png_tile(7)}});
  std::string xyz = (dir / "xyz.mbtiles").string();
  FixtureDb(xyz).mbtiles({{"scheme", "xyz"}}, {{2, 1, 3, png_tile(8)}});
  struct Case {
    std::string path;
    int z;
    std::int64_t x, y;
    Bytes expect;
  } cases[] = {
      {osm, 3, 4, 1, png_tile(1)},
      {osm, 3, 4, 2, png_tile(2)},
      {osm, 3, 4, 5, {}},  // the layout stores rows top-down: the mirrored row is never read
      {osm, 3, 4, 3, {}},
      {osm, 3, 6, 6, {}},  // not a raster tile
      {osm, 5, 9, 9, png_tile(3)},
      {osm, 12, 9, 9, {}},  // the zoom convention is settled: stored zoom 17 - 12 is never read
      {locus, 12, 100, 200, png_tile(4)},
      {locus, 10, 20, 30, png_tile(5)},
      {locus, 5, 100, 200, {}},
      {tms, 2, 1, 0, png_tile(6)},  // TMS row 3 is XYZ row 0
      {tms, 2, 2, 2, png_tile(7)},  // not found flipped, found as given
      {xyz, 2, 1, 3, png_tile(8)},
      {xyz, 2, 1, 0, {}},  // the scheme is stated: the mirrored row is never read
      {osm, 31, 0, 0, {}},
      {osm, -1, 0, 0, {}},
      {osm, 2147483647, 0, 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_tile(c.path, c.z, c.x, c.y), c.expect) << c.path << " " << c.z << "/" << c.x << "/" << c.y;
}
