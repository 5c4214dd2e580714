// Map files that other programs made, files left behind by a killed writer,
// and files built to hurt: each gets a clear refusal or a bounded answer, and
// the other maps keep answering meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ipc_helpers.hpp"
#include "loopback_server.hpp"
#include "raster/commands.hpp"
#include "raster/messages.hpp"
#include "raster/offline_map.hpp"
#include "raster/tile_math.hpp"
#include "raster/writer_sessions.hpp"
#include "raster_fixtures.hpp"
#include "test_support.hpp"

extern char** environ;

using namespace ovd;
using namespace ovd::test;
using namespace ovd::raster;
namespace cmd = ovd::raster;

namespace {

CommandResult inspect_call(const std::string& path) {
  return cmd::inspect_offline_map(json_call("inspect_offline_map", {{"path", path}}));
}

CommandResult tile_call(const std::string& path, int z, std::int64_t x, std::int64_t y) {
  return cmd::read_offline_tile(json_call("read_offline_tile", {{"path", path}, {"x", x}, {"y", y}, {"z", z}}));
}

Bytes tile_bytes(const std::string& path, int z, std::int64_t x, std::int64_t y) {
  auto r = tile_call(path, z, x, y);
  if (!r || !std::holds_alternative<Bytes>(*r)) {
    ADD_FAILURE() << "no tile reply for " << z << "/" << x << "/" << y << ": " << (r ? "JSON" : r.error());
    return {};
  }
  return std::get<Bytes>(*r);
}

std::string shell(const std::string& cmdline) {
  std::string out;
  if (FILE* p = popen((cmdline + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

Bytes from_hex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// The tiles of an MBTiles file as sqlite3 lists them, each with its XYZ row.
struct ListedTile {
  int z;
  std::int64_t x, y, stored_row;
  Bytes data;
};
std::vector<ListedTile> listed_tiles(const std::string& mb) {
  std::istringstream rows(sqlite3_cli(mb, "SELECT zoom_level, tile_column, tile_row, hex(tile_data) FROM tiles"));
  std::vector<ListedTile> out;
  std::string line;
  while (std::getline(rows, line)) {
    ListedTile t;
    char bar;
    std::string hex;
    std::istringstream f(line);
    f >> t.z >> bar >> t.x >> bar >> t.stored_row >> bar >> hex;
    t.y = (std::int64_t{1} << t.z) - 1 - t.stored_row;
    t.data = from_hex(hex);
    out.push_back(std::move(t));
  }
  return out;
}

// Restores the query budgets a test shortened.
struct BudgetScope {
  MapQueryBudget saved = map_query_budget();
  explicit BudgetScope(std::chrono::milliseconds ms) {
    map_query_budget().describe = ms;
    map_query_budget().tile = ms;
    map_query_budget().outline = ms;
  }
  ~BudgetScope() { map_query_budget() = saved; }
};

// An MBTiles file whose `tiles` is a view over a recursive query that never
// yields a row.
void endless_mbtiles(const std::string& path) {
  FixtureDb(path).exec(
      "CREATE TABLE metadata (name TEXT, value);"
      "CREATE VIEW tiles AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
      "SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'89504E47' AS tile_data FROM r WHERE n < 0;");
}

}  // namespace

TEST(HostileMapFiles, RefusedOrBoundedWhileOtherMapsAnswer) {
  BudgetScope budget(std::chrono::milliseconds(1500));
  TempDir dir;
  std::string good = (dir / "good.mbtiles").string();
  FixtureDb(good).mbtiles({{"scheme", "xyz"}}, {{3, 4, 2, png_tile(5)}});
  std::string endless = (dir / "endless.mbtiles").string();
  endless_mbtiles(endless);
  std::string huge = (dir / "huge.mbtiles").string();
  FixtureDb(huge).mbtiles({{"scheme", "xyz"}}, {{3, 4, 2, png_tile(1)}});
  // 17 MiB behind a PNG signature, above the 16 MiB a tile may have.
  FixtureDb(huge).exec("INSERT INTO tiles VALUES (3, 5, 2, CAST(x'89504E470D0A1A0A' || zeroblob(17825784) AS BLOB));");

  struct Case {
    const char* name;
    std::function<CommandResult()> call;
    std::string error;  // empty: the call succeeds
  } cases[] = {
      {"endless view, inspection", [&] { return inspect_call(endless); }, msg::kMapTooSlow},
      {"endless view, tile", [&] { return tile_call(endless, 1, 0, 0); }, msg::kMapTooSlow},
      {"17 MiB tile", [&] { return tile_call(huge, 3, 5, 2); }, std::string(msg::kStoredTileTooBig) + "17825792 байт"},
      {"small tile beside it", [&] { return tile_call(huge, 3, 4, 2); }, ""},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    CommandResult result = fail("not run");
    std::thread hostile([&] {
      result = c.call();
      done = true;
    });
    // Meanwhile another map is described and read, and answers before the
    // hostile call has finished where that one is slow.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tile_bytes(good, 3, 4, 2), png_tile(5)) << c.name;
    bool answered_first = !done;
    hostile.join();
    auto took = std::chrono::steady_clock::now() - t0;
    if (c.error == msg::kMapTooSlow) {
      EXPECT_TRUE(answered_first) << c.name;
      EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
    }
    if (c.error.empty())
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    else
      EXPECT_EQ(result ? std::string("success") : result.error(), c.error) << c.name;
  }
  // The huge tile never stands in for the file's sample either.
  std::string huge_only = (dir / "huge-only.mbtiles").string();
  FixtureDb(huge_only).mbtiles({}, {});
  FixtureDb(huge_only).exec(
      "INSERT INTO tiles VALUES (3, 5, 2, CAST(x'89504E470D0A1A0A' || zeroblob(17825784) AS BLOB));");
  EXPECT_TRUE(inspect_call(huge_only));
}

TEST(HostileMapFiles, AViewComputingAHugeBlobIsNeverBuilt) {
  TempDir dir;
  std::string good = (dir / "good.mbtiles").string();
  FixtureDb(good).mbtiles({{"scheme", "xyz"}}, {{3, 4, 2, png_tile(5)}});
  // Every row of `tiles` and the metadata value compute 400 MB on reading.
  std::string blob = (dir / "blob.mbtiles").string();
  FixtureDb(blob).exec(
      "CREATE VIEW metadata AS SELECT 'format' AS name, 'png' AS value UNION ALL "
      "SELECT 'bounds', CAST(zeroblob(400000000) AS TEXT) UNION ALL SELECT 'minzoom', '1' UNION ALL "
      "SELECT 'maxzoom', '1';"
      "CREATE VIEW tiles AS SELECT 1 AS zoom_level, c AS tile_column, 0 AS tile_row, "
      "CAST(x'89504E470D0A1A0A' || zeroblob(400000000) AS BLOB) AS tile_data "
      "FROM (SELECT 0 AS c UNION ALL SELECT 1);");
  auto peak_kib = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  };
  const long peak0 = peak_kib();
  struct Case {
    const char* name;
    std::function<CommandResult()> call;
  } cases[] = {
      {"inspection", [&] { return inspect_call(blob); }},
      {"tile read", [&] { return tile_call(blob, 1, 0, 1); }},
      {"outline",
       [&] {
         return cmd::offline_map_outline(json_call("offline_map_outline", {{"path", blob}}));
       }},
  };
  for (const auto& c : cases) {
    CommandResult result = fail("not run");
    std::thread hostile([&] { result = c.call(); });
    EXPECT_EQ(tile_bytes(good, 3, 4, 2), png_tile(5)) << c.name;
    hostile.join();
    // Refused at once: the value is never built.
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find("значение в файле больше 64 МБ, файл не читается"), std::string::npos)
        << c.name << ": " << result.error();
  }
  EXPECT_LT(peak_kib() - peak0, 200 * 1024) << "KiB of peak memory grown";
}

TEST(GdalMbtiles, ReadAsSqliteSaysAndNeverMirrored) {
  TempDir dir;
  std::string tif = (dir / "moscow.tif").string(), mb = (dir / "moscow.mbtiles").string();
  ASSERT_EQ(shell("gdal_create -of GTiff -outsize 200 160 -bands 3 -burn 180 -burn 90 -burn 40 -a_srs EPSG:4326 "
                  "-a_ullr 37.3 56.0 37.9 55.5 '" +
                  tif + "' >/dev/null && gdal_translate -q -of MBTILES '" + tif + "' '" + mb +
                  "' && gdaladdo -q -r average '" + mb + "' 2 4 && echo ok"),
            "ok\n");
  json info = json_reply(inspect_call(mb));
  EXPECT_EQ(info["format"], "mbtiles");
  EXPECT_EQ(std::to_string(info["minZoom"].get<int>()) + "|" + std::to_string(info["maxZoom"].get<int>()) + "\n",
            sqlite3_cli(mb,
                        "SELECT (SELECT value FROM metadata WHERE name='minzoom') || '|' || "
                        "(SELECT value FROM metadata WHERE name='maxzoom')"));
  EXPECT_EQ(info["scheme"], "tms");
  EXPECT_EQ(info["inverted"], false);
  EXPECT_EQ(info["mime"], "image/" + sqlite3_cli(mb, "SELECT value FROM metadata WHERE name='format'").substr(0, 3));
  std::istringstream stated(sqlite3_cli(mb, "SELECT value FROM metadata WHERE name='bounds'"));
  double w, s, e, n;
  char comma;
  stated >> w >> comma >> s >> comma >> e >> comma >> n;
  ASSERT_EQ(info["bounds"].size(), 4u);
  EXPECT_NEAR(info["bounds"][0].get<double>(), n, 1e-9);
  EXPECT_NEAR(info["bounds"][1].get<double>(), s, 1e-9);
  EXPECT_NEAR(info["bounds"][2].get<double>(), e, 1e-9);
  EXPECT_NEAR(info["bounds"][3].get<double>(), w, 1e-9);

  auto tiles = listed_tiles(mb);
  for (const auto& t : tiles) {
    SCOPED_TRACE(std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y));
    EXPECT_EQ(tile_bytes(mb, t.z, t.x, t.y), t.data);
    // The mirrored row (the same tile south of the equator) and the tiles
    // beside the coverage read empty.
    EXPECT_EQ(tile_bytes(mb, t.z, t.x, t.stored_row), Bytes{});
    EXPECT_EQ(tile_bytes(mb, t.z, t.x + 1, t.y), Bytes{});
    EXPECT_EQ(tile_bytes(mb, t.z, t.x - 1, t.y), Bytes{});
  }
  int count = static_cast<int>(tiles.size());
  EXPECT_EQ(std::to_string(count) + "\n", sqlite3_cli(mb, "SELECT COUNT(*) FROM tiles"));
  EXPECT_GE(count, 4);
  // The address of the report: z12/2476/2815 mirrors Moscow's z12/2476/1280.
  EXPECT_EQ(tile_bytes(mb, 12, 2476, 2815), Bytes{});
}

TEST(MbtilesRowOrder, StatedBoundsSettleWhichRowsAreMeant) {
  TempDir dir;
  // Moscow at zoom 8: column 154, XYZ row 80 (TMS row 175).
  const char* moscow = "37.3,55.5,37.9,56.0";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> meta;
    std::int64_t stored_row;
    std::string scheme;
    Bytes at_moscow, mirrored;
  } cases[] = {
      {"no scheme, bounds, TMS rows", {{"bounds", moscow}}, 175, "tms", png_tile(1), {}},
      {"no scheme, bounds, XYZ rows", {{"bounds", moscow}}, 80, "xyz", png_tile(1), {}},
      {"scheme tms, XYZ rows stored", {{"scheme", "tms"}, {"bounds", moscow}}, 80, "tms", {}, png_tile(1)},
      // Neither the scheme nor bounds say: the other row is still tried.
      {"nothing stated, XYZ rows", {}, 80, "tms", png_tile(1), png_tile(1)},
  };
  for (const auto& c : cases) {
    std::string p = (dir / (std::string(c.name) + ".mbtiles")).string();
    FixtureDb(p).mbtiles(c.meta, {{8, 154, c.stored_row, png_tile(1)}});
    EXPECT_EQ(json_reply(inspect_call(p))["scheme"], c.scheme) << c.name;
    EXPECT_EQ(tile_bytes(p, 8, 154, 80), c.at_moscow) << c.name;
    EXPECT_EQ(tile_bytes(p, 8, 154, 175), c.mirrored) << c.name;
  }
}

namespace {

// GDAL's tiles of a patterned raster (no two tiles alike) over a place,
// at the zoom GDAL picks for the raster's resolution, with overview zooms
// where asked.
void gdal_mbtiles(const fs::path& dir, const std::string& mb, const char* ullr, int w, int h, const char* overviews) {
  std::string ppm = (dir / "src.ppm").string(), tif = (dir / "src.tif").string();
  {
    std::string img = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        img += static_cast<char>(x * 255 / w);
        img += static_cast<char>(y * 255 / h);
        img += static_cast<char>((x * 7 + y * 13) % 256);
      }
    std::ofstream(ppm, std::ios::binary) << img;
  }
  std::string addo = *overviews ? " && gdaladdo -q -r average '" + mb + "' " + overviews : "";
  ASSERT_EQ(shell("rm -f '" + mb + "' && gdal_translate -q -a_srs EPSG:4326 -a_ullr " + ullr + " '" + ppm + "' '" +
                  tif + "' && gdal_translate -q -of MBTILES -co ZOOM_LEVEL_STRATEGY=UPPER '" + tif + "' '" + mb + "'" +
                  addo + " && echo ok"),
            "ok\n");
}

// The tiles of an MBTiles file repacked into the x/y/z/s/image layout as other
// programs write it: zoom as stored (17 - zoom when inverted), rows top-down
// unless the layout declares them bottom-up, and the layout's info table.
void repack_as_sqlitedb(const std::string& mb, const std::string& out, const FileLayout& l, bool inverted, int zmin,
                        int zmax) {
  std::string z = inverted ? "17 - zoom_level" : "zoom_level";
  std::string row = l.bottom_up() ? "tile_row" : "(1 << zoom_level) - 1 - tile_row";
  std::string sql = "ATTACH '" + mb +
                    "' AS m; CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, "
                    "PRIMARY KEY (x, y, z, s)); INSERT INTO tiles SELECT tile_column, " +
                    row + ", " + z + ", 0, tile_data FROM m.tiles;" + info_table_sql(l, inverted, zmin, zmax);
  ASSERT_EQ(sqlite3_cli(out, sql), "");
}

std::int64_t cli_int(const std::string& path, const std::string& sql) { return std::stoll(sqlite3_cli(path, sql)); }

}  // namespace

// GDAL's tiles of Moscow and New York at a low, a middle and a high zoom and
// at several zooms, repacked in every layout and zoom convention other
// programs use: each file is described at its real zooms and place, every
// tile reads back at its own address byte for byte and nowhere else (not at
// the mirrored row, not beside the coverage, not at the other convention's
// zoom), and the outline runs along the coverage's border.
TEST(GdalSqlitedb, EveryLayoutAtItsRealPlaceAndZoom) {
  TempDir dir;
  struct Source {
    const char* name;
    const char* ullr;
    int w, h;
    const char* overviews;
    int zmin, zmax;
    int kz;  // a tile of the place that must be read, at its XYZ address
    std::int64_t kx, ky;
  } sources[] = {
      {"Moscow z6", "34 58 39 54", 228, 182, "", 6, 6, 6, 38, 19},
      {"Moscow z9", "37.5 55.85 37.7 55.65", 73, 44, "", 9, 9, 9, 309, 160},
      {"Moscow z12", "37.5 55.85 37.7 55.65", 582, 349, "", 12, 12, 12, 2476, 1280},
      {"Moscow z9..12", "37.5 55.85 37.7 55.65", 582, 349, "2 4 8", 9, 12, 12, 2476, 1280},
      {"New York z6", "-77 43 -72 39", 228, 182, "", 6, 6, 6, 18, 24},
      {"New York z9", "-74.1 40.8 -73.9 40.6", 73, 55, "", 9, 9, 9, 150, 192},
  };
  int files = 0;
  for (const auto& src : sources) {
    std::string mb = (dir / "src.mbtiles").string();
    gdal_mbtiles(dir.path(), mb, src.ullr, src.w, src.h, src.overviews);
    ASSERT_EQ(sqlite3_cli(mb, "SELECT MIN(zoom_level) || '..' || MAX(zoom_level) FROM tiles"),
              std::to_string(src.zmin) + ".." + std::to_string(src.zmax) + "\n")
        << src.name;
    for (const auto& l : other_program_layouts())
      for (bool inverted : {false, true}) {
        if (l.info == FileLayout::real_zooms && !inverted) continue;
        SCOPED_TRACE(std::string(src.name) + ", " + l.name + (inverted ? ", 17 - z" : ", real zoom"));
        std::string p = (dir / (std::to_string(files++) + ".sqlitedb")).string();
        repack_as_sqlitedb(mb, p, l, inverted, src.zmin, src.zmax);

        json info = json_reply(inspect_call(p));
        EXPECT_EQ(info["format"], "rmaps");
        EXPECT_EQ(info["inverted"], inverted);
        EXPECT_EQ(info["scheme"], l.bottom_up() ? "tms" : "xyz");
        EXPECT_EQ(info["minZoom"], src.zmin);
        EXPECT_EQ(info["maxZoom"], src.zmax);
        EXPECT_EQ(info["mime"], "image/png");
        // Bounds: the extent of the lowest stored zoom, from GDAL's own rows.
        auto extent = [&](int z, const char* what) {
          return cli_int(mb, std::string("SELECT ") + what + " FROM tiles WHERE zoom_level = " + std::to_string(z));
        };
        int bz = inverted ? src.zmax : src.zmin;
        double n = std::ldexp(1.0, bz);
        auto top_row = [&](int z) { return (std::int64_t{1} << z) - 1 - extent(z, "MAX(tile_row)"); };
        auto bottom_row = [&](int z) { return (std::int64_t{1} << z) - extent(z, "MIN(tile_row)"); };
        if (info["bounds"].size() != 4u) {
          ADD_FAILURE() << "bounds " << info["bounds"];
          continue;
        }
        EXPECT_NEAR(info["bounds"][0].get<double>(), tile_lat(top_row(bz), n), 1e-9);
        EXPECT_NEAR(info["bounds"][1].get<double>(), tile_lat(bottom_row(bz), n), 1e-9);
        EXPECT_NEAR(info["bounds"][2].get<double>(), tile_lon(extent(bz, "MAX(tile_column) + 1"), n), 1e-9);
        EXPECT_NEAR(info["bounds"][3].get<double>(), tile_lon(extent(bz, "MIN(tile_column)"), n), 1e-9);

        auto tiles = listed_tiles(mb);
        for (const auto& t : tiles) {
          SCOPED_TRACE(std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y));
          EXPECT_EQ(tile_bytes(p, t.z, t.x, t.y), t.data);
          EXPECT_EQ(tile_bytes(p, t.z, t.x, t.stored_row), Bytes{});
          EXPECT_EQ(tile_bytes(p, t.z, extent(t.z, "MAX(tile_column) + 1"), t.y), Bytes{});
          EXPECT_EQ(tile_bytes(p, 17 - t.z, t.x, t.y), Bytes{});
        }
        EXPECT_EQ(std::to_string(tiles.size()) + "\n", sqlite3_cli(p, "SELECT COUNT(*) FROM tiles"));
        std::string known = "SELECT hex(tile_data) FROM tiles WHERE zoom_level = " + std::to_string(src.kz) +
                            " AND tile_column = " + std::to_string(src.kx) +
                            " AND tile_row = " + std::to_string((std::int64_t{1} << src.kz) - 1 - src.ky);
        EXPECT_EQ(tile_bytes(p, src.kz, src.kx, src.ky), from_hex(sqlite3_cli(mb, known)));
        EXPECT_FALSE(tile_bytes(p, src.kz, src.kx, src.ky).empty());

        // The outline at the highest zoom lies on the border of its tiles.
        int oz = src.zmax;
        double on = std::ldexp(1.0, oz);
        double north = tile_lat(top_row(oz), on), south = tile_lat(bottom_row(oz), on);
        double east = tile_lon(extent(oz, "MAX(tile_column) + 1"), on),
               west = tile_lon(extent(oz, "MIN(tile_column)"), on);
        json outline = json_reply(cmd::offline_map_outline(json_call("offline_map_outline", {{"path", p}})));
        EXPECT_GE(outline.size(), 4u);
        double seen_n = -90, seen_s = 90, seen_e = -180, seen_w = 180;
        for (const auto& seg : outline)
          for (const auto& pt : seg) {
            seen_n = std::max(seen_n, pt[0].get<double>());
            seen_s = std::min(seen_s, pt[0].get<double>());
            seen_e = std::max(seen_e, pt[1].get<double>());
            seen_w = std::min(seen_w, pt[1].get<double>());
          }
        EXPECT_NEAR(seen_n, north, 1e-9);
        EXPECT_NEAR(seen_s, south, 1e-9);
        EXPECT_NEAR(seen_e, east, 1e-9);
        EXPECT_NEAR(seen_w, west, 1e-9);
      }
  }
}

TEST(OwnMapFiles, SingleZoomSixReadsBackAsZoomSixInEachLayout) {
  // Moscow at zoom 6: column 38, rows 19 and 20.
  LoopbackServer srv{[](const HttpRequest& r, Conn& c) {
    respond(c, 200, "\x89PNG" + r.target, {{"Content-Type", "image/png"}});
  }};
  TempDir dir;
  for (const char* format : {"osmand", "locus"}) {
    for (const char* way : {"area download", "writer session"}) {
      SCOPED_TRACE(std::string(format) + ", " + way);
      std::string p = (dir / (std::string(format) + "-" + way + ".sqlitedb")).string();
      if (std::string(way) == "area download") {
        json req = {{"path", p},
                    {"urlTemplate", srv.base_url() + "/{z}/{x}/{y}.png"},
                    {"subdomains", json::array()},
                    {"tms", false},
                    {"format", format},
                    {"zMin", 6},
                    {"zMax", 6},
                    {"ranges", json::array({{{"z", 6}, {"xMin", 38}, {"xMax", 38}, {"yMin", 19}, {"yMax", 20}}})},
                    {"polygon", nullptr},
                    {"total", 2}};
        auto res = json_reply(cmd::download_offline_map(json_call("download_offline_map", {{"request", req}})));
        ASSERT_EQ(res["saved"], 2) << res.dump();
      } else {
        auto h = offline_writer_open_blocking(p, format, 6, 6);
        ASSERT_TRUE(h) << h.error();
        Bytes batch;
        for (std::int32_t y : {19, 20}) {
          Bytes img = png_tile(static_cast<std::uint8_t>(y));
          std::int32_t hdr[4] = {38, y, std::string(format) == "locus" ? 11 : 6, static_cast<std::int32_t>(img.size())};
          auto* raw = reinterpret_cast<const std::uint8_t*>(hdr);
          batch.insert(batch.end(), raw, raw + sizeof hdr);
          batch.insert(batch.end(), img.begin(), img.end());
        }
        ASSERT_TRUE(offline_writer_put_blocking(*h, batch));
        ASSERT_TRUE(offline_writer_close_blocking(*h, true));
      }
      json info = json_reply(inspect_call(p));
      EXPECT_EQ(info["minZoom"], 6);
      EXPECT_EQ(info["maxZoom"], 6);
      EXPECT_EQ(info["inverted"], std::string(format) == "locus");
      ASSERT_EQ(info["bounds"].size(), 4u);
      EXPECT_NEAR(info["bounds"][0].get<double>(), tile_lat(19, 64), 1e-9);
      EXPECT_NEAR(info["bounds"][1].get<double>(), tile_lat(21, 64), 1e-9);
      EXPECT_NEAR(info["bounds"][2].get<double>(), tile_lon(39, 64), 1e-9);
      EXPECT_NEAR(info["bounds"][3].get<double>(), tile_lon(38, 64), 1e-9);
      EXPECT_EQ(tile_bytes(p, 6, 38, 19).size() > 0, true);
      EXPECT_EQ(tile_bytes(p, 6, 38, 64 - 1 - 19), Bytes{});  // never the mirrored row
      EXPECT_EQ(tile_bytes(p, 11, 38, 19), Bytes{});          // nor the other zoom convention
    }
  }
}

// Children for the kill tests: one writes through writer sessions, one runs an
// area download, each until it is killed. Run only by KilledWriters below.
TEST(KilledWritersChild, DISABLED_WriteUntilKilled) {
  const char* path = std::getenv("OVD_KILL_PATH");
  const char* kind = std::getenv("OVD_KILL_KIND");
  ASSERT_TRUE(path && kind);
  if (std::string(kind) == "writer") {
    auto h = offline_writer_open_blocking(path, "osmand", 10, 10);
    ASSERT_TRUE(h);
    for (std::int32_t batch_no = 0;; ++batch_no) {
      Bytes batch;
      for (std::int32_t i = 0; i < 64; ++i) {
        Bytes img = png_tile(static_cast<std::uint8_t>(i));
        img.resize(4096, 7);
        std::int32_t hdr[4] = {batch_no, i, 10, static_cast<std::int32_t>(img.size())};
        auto* raw = reinterpret_cast<const std::uint8_t*>(hdr);
        batch.insert(batch.end(), raw, raw + sizeof hdr);
        batch.insert(batch.end(), img.begin(), img.end());
      }
      ASSERT_TRUE(offline_writer_put_blocking(*h, batch));
    }
  }
  LoopbackServer srv{[](const HttpRequest& r, Conn& c) {
    std::string body = "\x89PNG" + r.target;
    body.resize(4096, 'x');
    respond(c, 200, body, {{"Content-Type", "image/png"}});
  }};
  json req = {{"path", path},
              {"urlTemplate", srv.base_url() + "/{z}/{x}/{y}.png"},
              {"subdomains", json::array()},
              {"tms", false},
              {"format", "osmand"},
              {"zMin", 12},
              {"zMax", 12},
              {"ranges", json::array({{{"z", 12}, {"xMin", 0}, {"xMax", 999}, {"yMin", 0}, {"yMax", 999}}})},
              {"polygon", nullptr},
              {"total", 1000000}};
  auto res = cmd::download_offline_map(json_call("download_offline_map", {{"request", req}}));
  // Not expected to end; if it does, say why and wait for the kill.
  std::cerr << "download ended: " << (res ? json_reply(std::move(res)).dump() : res.error()) << std::endl;
  pause();
}

TEST(KilledWriters, EveryFileOpensAfterKill9) {
  TempDir dir;
  int hot = 0;
  for (const char* kind : {"writer", "download"}) {
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(std::string(kind) + " run " + std::to_string(i));
      std::string p = (dir / (std::string(kind) + std::to_string(i) + ".sqlitedb")).string();
      std::string env_path = "OVD_KILL_PATH=" + p, env_kind = std::string("OVD_KILL_KIND=") + kind;
      std::vector<char*> envp;
      for (char** e = environ; *e; ++e) envp.push_back(*e);
      envp.push_back(env_path.data());
      envp.push_back(env_kind.data());
      envp.push_back(nullptr);
      std::string filter = "--gtest_filter=KilledWritersChild.DISABLED_WriteUntilKilled";
      std::string also = "--gtest_also_run_disabled_tests";
      char self[] = "/proc/self/exe";
      char* argv[] = {self, filter.data(), also.data(), nullptr};
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, self, &fa, nullptr, argv, envp.data()), 0);
      posix_spawn_file_actions_destroy(&fa);
      // Wait until tiles are being written, then kill at a different moment each run.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Polled read-only, and only once the writer made the file: a read-write
      // open could create it first, racing the writer's own creation.
      auto written = [&] {
        std::error_code ec;
        if (std::filesystem::file_size(p, ec) == 0 || ec) return false;
        return shell("sqlite3 -readonly '" + p + "' 'SELECT COUNT(*) > 0 FROM tiles' 2>/dev/null").rfind("1", 0) == 0;
      };
      while (std::chrono::steady_clock::now() < until && !written())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + 37 * i));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
      // A read-only open of a file left mid-transaction fails until the
      // journal is rolled back.
      hot += shell("sqlite3 -readonly '" + p + "' 'SELECT COUNT(*) FROM tiles'").find("readonly") != std::string::npos;
      auto info = inspect_call(p);
      ASSERT_TRUE(info) << info.error();
      std::istringstream first(sqlite3_cli(p, "SELECT z, x, y FROM tiles LIMIT 1"));
      int z = -1;
      std::int64_t x = 0, y = 0;
      char bar;
      first >> z >> bar >> x >> bar >> y;
      EXPECT_FALSE(tile_bytes(p, z, x, y).empty());
    }
  }
  // Some kills do land inside a transaction (a download's are short, so not
  // every run of each kind leaves a hot journal).
  EXPECT_GT(hot, 0);
}
