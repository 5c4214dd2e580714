#include "raster/offline_map.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ipc_helpers.hpp"
#include "raster/commands.hpp"
#include "raster/tile_math.hpp"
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
      // One stored zoom: inverted when the index cannot exist at that zoom; where
      // both readings exist, the lower zoom, whose place is not the Arctic.
      {"osmand zoom 12, index 2500", {{12, 2500, 100, png_tile()}}, 12, 12, false},
      {"stored zoom 5, index 20: zoom 5, not 12 by the pole", {{5, 20, 3, png_tile()}}, 5, 5, false},
      {"stored zoom 11, index 38: zoom 6, not 11 by the pole", {{11, 38, 20, png_tile()}}, 6, 6, true},
      {"stored zoom 5, index 40 (beyond 2^5)", {{5, 40, 3, png_tile()}}, 12, 12, true},
      {"stored zoom 9, index 300", {{9, 300, 3, png_tile()}}, 9, 9, false},
      // Several zooms: the index grows with the real zoom.
      {"osmand zooms 3 and 5", {{3, 7, 0, png_tile()}, {5, 31, 0, png_tile()}}, 3, 5, false},
      {"locus stored 2 and 5 (real 15 and 12)", {{2, 20000, 0, png_tile()}, {5, 3000, 0, png_tile()}}, 12, 15, true},
      {"locus stored -13 (real 30) clamps", {{-13, 5, 5, png_tile()}, {1, 1, 1, png_tile()}}, 16, 30, true},
      {"empty file", {}, 0, 16, true},
      // An info row of a file that declares no convention may hold either
      // convention's zooms: the rows decide, and only a file without rows
      // reads it as stated.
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

namespace {

struct Place {
  const char* name;
  double lat, lon;
};

// The north-western tile of the 2 x 2 block at the place, kept inside the world.
std::int64_t tile_x(double lon, int z) {
  auto x = static_cast<std::int64_t>(std::floor((lon + 180) / 360 * std::ldexp(1.0, z)));
  return std::min(x, (std::int64_t{1} << z) - 2);
}
std::int64_t tile_y(double lat, int z) {
  double r = lat * M_PI / 180;
  auto y = static_cast<std::int64_t>(
      std::floor((1 - std::log(std::tan(r) + 1 / std::cos(r)) / M_PI) / 2 * std::ldexp(1.0, z)));
  return std::min(y, (std::int64_t{1} << z) - 2);
}

// The tiles of the 2 x 2 block at the place at every zoom, stored as the layout
// and the convention say; each tile's bytes name its zoom.
void write_layout_file(const std::string& path, const FileLayout& l, bool inverted, int zmin, int zmax,
                       const Place& at) {
  FixtureDb db(path);
  db.exec("CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s))");
  std::vector<Tile> tiles;
  for (int z = zmin; z <= zmax; ++z) {
    std::int64_t n = std::int64_t{1} << z;
    for (std::int64_t dx = 0; dx < 2; ++dx)
      for (std::int64_t dy = 0; dy < 2; ++dy) {
        std::int64_t y = tile_y(at.lat, z) + dy;
        tiles.push_back({inverted ? 17 - z : z, tile_x(at.lon, z) + dx, l.bottom_up() ? n - 1 - y : y,
                         png_tile(static_cast<std::uint8_t>(z * 4 + dx * 2 + dy))});
      }
  }
  db.insert("INSERT INTO tiles VALUES (?2, ?3, ?1, 0, ?4)", tiles);
  db.exec(info_table_sql(l, inverted, zmin, zmax));
}

}  // namespace

// Files as other programs write them: each layout, in each zoom convention it
// can hold, at low, middle, high and several zooms, over places in both
// hemispheres. Whatever the file declares or leaves to the reader, it is
// described at its real zooms and place, its tiles are read at their own
// addresses (never at the mirrored row or the other convention's zoom), and
// its outline lies over the place.
TEST(InspectOfflineMap, OtherProgramsLayoutsConventionsAndZooms) {
  const Place places[] = {{"Moscow", 55.75, 37.62}, {"New York", 40.71, -74.0}, {"Sydney", -33.87, 151.21}};
  struct Zooms {
    int zmin, zmax;
  } zooms[] = {{6, 6}, {9, 9}, {12, 12}, {9, 12}, {2, 4}};
  TempDir dir;
  int files = 0;
  for (const auto& l : other_program_layouts())
    for (bool inverted : {false, true}) {
      if (l.info == FileLayout::real_zooms && !inverted) continue;
      for (const auto& at : places)
        for (const auto& zr : zooms) {
          std::string name = std::string(l.name) + (inverted ? ", 17 - z, " : ", real zoom, ") + at.name + ", z" +
                             std::to_string(zr.zmin) + ".." + std::to_string(zr.zmax);
          SCOPED_TRACE(name);
          std::string p = (dir / (std::to_string(files++) + ".sqlitedb")).string();
          write_layout_file(p, l, inverted, zr.zmin, zr.zmax, at);
          json info = inspect(p);
          EXPECT_EQ(info["minZoom"], zr.zmin);
          EXPECT_EQ(info["maxZoom"], zr.zmax);
          EXPECT_EQ(info["inverted"], inverted);
          EXPECT_EQ(info["scheme"], l.bottom_up() ? "tms" : "xyz");
          // Bounds: the block at the lowest stored zoom.
          int bz = inverted ? zr.zmax : zr.zmin;
          double n = std::ldexp(1.0, bz);
          std::int64_t x0 = tile_x(at.lon, bz), y0 = tile_y(at.lat, bz);
          if (info["bounds"].size() != 4u) {
            ADD_FAILURE() << "bounds " << info["bounds"];
            continue;
          }
          EXPECT_NEAR(info["bounds"][0].get<double>(), tile_lat(y0, n), 1e-9);
          EXPECT_NEAR(info["bounds"][1].get<double>(), tile_lat(y0 + 2, n), 1e-9);
          EXPECT_NEAR(info["bounds"][2].get<double>(), tile_lon(x0 + 2, n), 1e-9);
          EXPECT_NEAR(info["bounds"][3].get<double>(), tile_lon(x0, n), 1e-9);
          for (int z = zr.zmin; z <= zr.zmax; ++z) {
            std::int64_t x = tile_x(at.lon, z), y = tile_y(at.lat, z);
            EXPECT_EQ(read_tile(p, z, x + 1, y), png_tile(static_cast<std::uint8_t>(z * 4 + 2))) << "z" << z;
            std::int64_t mirrored = (std::int64_t{1} << z) - 1 - y;
            if (mirrored != y + 1) {
              EXPECT_EQ(read_tile(p, z, x + 1, mirrored), Bytes{}) << "mirrored, z" << z;
            }
            if (17 - z <= 30 && x + 1 < (std::int64_t{1} << (17 - z))) {
              EXPECT_EQ(read_tile(p, 17 - z, x + 1, y), Bytes{}) << "other convention, z" << z;
            }
          }
          // The outline, drawn at the highest zoom, is the block's border there.
          double nt = std::ldexp(1.0, zr.zmax);
          std::int64_t xt = tile_x(at.lon, zr.zmax), yt = tile_y(at.lat, zr.zmax);
          json outline = json_reply(cmd::offline_map_outline(json_call("offline_map_outline", {{"path", p}})));
          EXPECT_EQ(outline.size(), 4u);
          for (const auto& seg : outline)
            for (const auto& pt : seg) {
              EXPECT_TRUE(std::abs(pt[0].get<double>() - tile_lat(yt, nt)) < 1e-9 ||
                          std::abs(pt[0].get<double>() - tile_lat(yt + 2, nt)) < 1e-9)
                  << pt;
              EXPECT_TRUE(std::abs(pt[1].get<double>() - tile_lon(xt, nt)) < 1e-9 ||
                          std::abs(pt[1].get<double>() - tile_lon(xt + 2, nt)) < 1e-9)
                  << pt;
            }
        }
    }
}
