/*
 * Checks how map files in a folder are named, read, listed and deleted. The first tests call the
 * small readers directly: ids, paths, checksum sidecars, metadata numbers and file stamps. The
 * later ones fill a temporary folder with small databases, run list_local_maps or
 * delete_map_files, and compare the JSON or the files left behind. The last two use databases
 * whose queries never end, and expect a time budget to cut them off. A file marked unreadable
 * stays marked after the call that found it, so the steps of that test depend on their order.
 */
#include "vector_maps/map_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "fixtures.hpp"
#include "vector_maps/tile_cache.hpp"

using namespace ovd;
using namespace ovd::vector_maps;
using ovd::test::TempDir;
using ovd::test::write_file;

// By these cases an id has 1 to 64 characters: lower-case Latin letters, digits, '-' and '_'. The
// last case passes its length of 3 explicitly, because a std::string built from the bare literal
// would end at the NUL and become the valid id "a".
TEST(MapFiles, IdRule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"russia-overview", true},
      {"ural_2024-v1", true},
      {std::string(64, 'z'), true},
      {"", false},
      {std::string(65, 'z'), false},
      {"Map", false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"карта", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_map_id(c.id), c.ok) << c.id;
}

// concat_path joins text straight onto the file name, where operator/ would start a new path
// component. That is how a.dem.mbtiles gains .part.meta and stays in the same folder.
TEST(MapFiles, FileNames) {
  const fs::path d = "/m";
  EXPECT_EQ(map_file_path(d, "x"), "/m/x.mbtiles");
  EXPECT_EQ(layer_file_path(d, "x", "dem"), "/m/x.dem.mbtiles");
  EXPECT_EQ(layer_file_path(d, "x", "slope"), "/m/x.slope.mbtiles");
  EXPECT_EQ(concat_path(layer_file_path(d, "a", "dem"), ".part.meta"), "/m/a.dem.mbtiles.part.meta");
  EXPECT_EQ(concat_path(map_file_path(d, "x"), ".sha256"), "/m/x.mbtiles.sha256");
  EXPECT_EQ(places_cache_path(d, "x"), "/m/x.places.json");
  EXPECT_EQ(addr_cache_path(d, "x"), "/m/x.addr.json");
}

// A sidecar counts when 64 hex digits remain after the surrounding white space is dropped, and the
// digits come back in lower case. A wrong length, a non-hex character and a missing file give the
// same nullopt, so a caller cannot tell them apart.
TEST(MapFiles, Sidecars) {
  TempDir t;
  const fs::path f = t / "x.mbtiles";
  const std::string hex(64, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string> expect;
  } cases[] = {
      {"plain", hex, hex},
      {"upper case with line end", std::string(64, 'F') + "\n", std::string(64, 'f')},
      {"surrounding blanks", "  " + hex + " \r\n", hex},
      {"63 digits", std::string(63, 'a'), std::nullopt},
      {"65 digits", std::string(65, 'a'), std::nullopt},
      {"not hex", std::string(63, 'a') + "g", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one sidecar path. Without this the "missing" case would read the text left
    // by the case before it.
    fs::remove(t / "x.mbtiles.sha256");
    if (c.content) write_file(t / "x.mbtiles.sha256", *c.content);
    EXPECT_EQ(read_sha256_sidecar(f), c.expect) << c.name;
  }
  // The digest is written bare: the file holds exactly the 64 digits, with no line end.
  write_sha256_sidecar(f, std::string(64, 'b'));
  EXPECT_EQ(ovd::test::read_file(t / "x.mbtiles.sha256"), std::string(64, 'b'));
}

// Metadata numbers are stored as text and read leniently: fractions are cut toward zero and the
// result is clamped to 32 bits. So 7.9 gives 7, -3.7 gives -3, and 1e400, too large even for a
// double, ends at 2147483647. Text with something left over, such as "7 8", gives nothing, while
// "nan" gives 0.
TEST(MapFiles, MetadataReadings) {
  TempDir t;
  const fs::path p = t / "m.mbtiles";
  struct Case {
    const char* text;
    std::optional<std::int32_t> expect;
  } ints[] = {
      {"7.9", 7},  {" 12 ", 12}, {"-3.7", -3}, {"1e12", 2147483647},  {"-1e12", -2147483648}, {"x", {}}, {"", {}},
      {"7 8", {}}, {"nan", 0},   {"+4", 4},    {"1e400", 2147483647}, {"1e-400", 0},
  };
  for (const auto& c : ints) {
    ovd::test::make_mbtiles(p, {{"minzoom", c.text}});
    auto db = open_mbtiles_readonly(p);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(read_metadata_int(db->get(), "minzoom"), c.expect) << "'" << c.text << "'";
    // A key that was never written reads as nullopt, the same answer as for text that is no
    // number.
    EXPECT_EQ(read_metadata_int(db->get(), "maxzoom"), std::nullopt);
  }
  // Names are exact; a non-text value is absent.
  ovd::test::make_mbtiles(p, {{"Format", "pbf"}});
  {
    auto db = open_mbtiles_readonly(p);
    ASSERT_TRUE(db);
    EXPECT_EQ(read_mbtiles_metadata(db->get(), "format"), std::nullopt);
    EXPECT_EQ(read_mbtiles_metadata(db->get(), "Format"), "pbf");
    ovd::test::sql(db->get(), "SELECT 1");  // still usable
  }

  // Pieces that are no numbers are dropped before the count is checked. " 1 , 2 ,x, 3 ,4" has five
  // pieces, loses the x and passes with four, while five real numbers fail.
  struct BCase {
    const char* text;
    std::optional<std::array<double, 4>> expect;
  } bounds[] = {
      {"30.1,59.8,30.6,60.1", std::array<double, 4>{30.1, 59.8, 30.6, 60.1}},
      {" 1 , 2 ,x, 3 ,4", std::array<double, 4>{1, 2, 3, 4}},
      {"1,2,3", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : bounds) EXPECT_EQ(parse_bounds_text(c.text), c.expect) << c.text;
}

// A directory and a missing path have no stamp. file_mtime_secs has no empty answer, so it returns
// 0 for a missing file.
TEST(MapFiles, StampsOfFiles) {
  TempDir t;
  write_file(t / "f", "12345");
  auto s = file_size_mtime(t / "f");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 5u);
  // The bound holds for a time counted from the Unix epoch. The filesystem clock may have another
  // epoch, so a raw count from it could fail here.
  EXPECT_GT(file_mtime_secs(t / "f"), 1600000000u);
  fs::create_directory(t / "d");
  EXPECT_FALSE(file_size_mtime(t / "d"));
  EXPECT_FALSE(file_size_mtime(t / "missing"));
  EXPECT_EQ(file_mtime_secs(t / "missing"), 0u);
  fs::create_symlink(t / "f", t / "link");
  EXPECT_EQ(file_size_mtime(t / "link"), s);  // links are followed
}

// One scan of a mixed folder is compared field by field. The upper-case, dotted and 65-character
// names break the id rule and x.mbtiles is a directory, so none of these four becomes a row. The
// dem and slope files appear inside the row of their map, not as maps of their own.
TEST(LocalMaps, FolderScan) {
  TempDir t;
  const fs::path d = t.path();
  using ovd::test::make_mbtiles;
  make_mbtiles(
      d / "a.mbtiles",
      {{"format", "png"}, {"name", "Растр"}, {"bounds", "1,2,x,3,4"}, {"minzoom", "7.9"}, {"maxzoom", "1e12"}});
  make_mbtiles(d / "a-b.mbtiles", ovd::test::vector_meta({{"name", "Вектор"}, {"bounds", "1,2,3"}}));
  make_mbtiles(d / "russia-overview.mbtiles", ovd::test::vector_meta());
  make_mbtiles(d / "Map.mbtiles", ovd::test::vector_meta());
  make_mbtiles(d / "a.b.mbtiles", ovd::test::vector_meta());
  make_mbtiles(d / (std::string(65, 'q') + ".mbtiles"), ovd::test::vector_meta());
  fs::create_directory(d / "x.mbtiles");
  write_file(d / "a-b.mbtiles.sha256", std::string(64, 'C') + "\n");
  make_mbtiles(d / "a-b.dem.mbtiles", {{"format", "png"}, {"minzoom", "5"}, {"maxzoom", "12"}});
  write_file(d / "a-b.dem.mbtiles.sha256", std::string(64, 'd'));
  // These 42 bytes are no database, yet the companion is still listed below: its size is known and
  // its zooms are null.
  write_file(d / "a-b.slope.mbtiles", "not a database at all, just bytes to count");
  write_file(d / "fmt.mbtiles", "garbage");
  // Partial sizes are added up per map id: 100 bytes of p and 20 of its dem file give the 120
  // expected below. "Bad" and the empty id break the id rule and are left out.
  write_file(d / "p.mbtiles.part", std::string(100, 'x'));
  write_file(d / "p.dem.mbtiles.part", std::string(20, 'x'));
  write_file(d / "a-b.slope.mbtiles.part", std::string(7, 'x'));
  write_file(d / "Bad.mbtiles.part", "xx");
  write_file(d / ".mbtiles.part", "xx");
  write_file(d / "notes.txt", "ignored");

  ordered_json out = list_local_maps(d);
  EXPECT_EQ(out["dir"], d.string());
  std::vector<std::string> ids;
  for (const auto& m : out["maps"]) ids.push_back(m["id"]);
  // "a-b" comes before "a", which matches the byte order of the file names: after the common "a",
  // '-' (0x2D) is below the '.' (0x2E) of "a.mbtiles".
  EXPECT_EQ(ids, (std::vector<std::string>{"a-b", "a", "fmt", "russia-overview"}));
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they were added, so this checks the order of the fields
  // as well as their presence.
  for (auto it = out["maps"][0].begin(); it != out["maps"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "modified", "sha256", "bounds", "minZoom", "maxZoom",
                                            "dem", "slope", "error"}));

  const auto& ab = out["maps"][0];
  EXPECT_EQ(ab["name"], "Вектор");
  EXPECT_TRUE(ab["bounds"].is_null());
  EXPECT_EQ(ab["sha256"], std::string(64, 'c'));
  EXPECT_TRUE(ab["error"].is_null());
  EXPECT_EQ(ab["size"], fs::file_size(d / "a-b.mbtiles"));
  EXPECT_EQ(ab["dem"]["sha256"], std::string(64, 'd'));
  EXPECT_EQ(ab["dem"]["minZoom"], 5);
  EXPECT_EQ(ab["dem"]["maxZoom"], 12);
  EXPECT_EQ(ab["slope"]["size"], 42u);
  EXPECT_TRUE(ab["slope"]["minZoom"].is_null());
  std::vector<std::string> dem_keys;
  for (auto it = ab["dem"].begin(); it != ab["dem"].end(); ++it) dem_keys.push_back(it.key());
  EXPECT_EQ(dem_keys, (std::vector<std::string>{"size", "sha256", "minZoom", "maxZoom", "modified"}));

  // A raster file is reported as no vector map, but its row still carries what was read: the name,
  // the bounds without the stray x, and zooms cut from 7.9 to 7 and clamped from 1e12.
  const auto& a = out["maps"][1];
  EXPECT_EQ(a["error"], "это не векторная карта");
  EXPECT_EQ(a["name"], "Растр");
  EXPECT_EQ(a["bounds"], ordered_json::parse("[1.0,2.0,3.0,4.0]"));
  EXPECT_EQ(a["minZoom"], 7);
  EXPECT_EQ(a["maxZoom"], 2147483647);
  EXPECT_TRUE(a["dem"].is_null());
  EXPECT_TRUE(a["sha256"].is_null());

  // SQLite opens any file; one that is no database fails at its first read.
  EXPECT_EQ(out["maps"][2]["error"], "файл не открывается");
  EXPECT_TRUE(out["maps"][2]["bounds"].is_null());

  EXPECT_EQ(out["partial"], ordered_json::parse(R"({"a-b":7,"p":120})"));
}

// When the bounds text is absent, malformed, out of range, upside down or without width, the box
// comes from the tiles. The zoom 0 tile alone would give the whole world, so the expected box
// shows that the tiles of zoom 12 decide. With neither usable text nor tiles the bounds are null.
TEST(LocalMaps, BoundsFromTheTilesWhereTheMetadataGivesNone) {
  TempDir t;
  // Zoom 0 (the whole world) and two tiles of zoom 12 at Moscow: columns
  // 2475-2476, XYZ row 1280 (TMS row 2815).
  std::vector<ovd::test::TileRow> tms = {{0, 0, 0, "a"}, {12, 2475, 2815, "b"}, {12, 2476, 2815, "c"}};
  // The same tiles with rows counted from the north: 4095 - 2815 = 1280. Both lists must therefore
  // lead to the same box.
  std::vector<ovd::test::TileRow> xyz = {{0, 0, 0, "a"}, {12, 2475, 1280, "b"}, {12, 2476, 1280, "c"}};
  const double n = 4096, pi = 3.141592653589793;
  // Latitude of the upper edge of XYZ row r in Web Mercator. Row 1280 runs from lat(1281) in the
  // south to lat(1280) in the north. The east edge is that of column 2477, one past the last tile,
  // so the box spans about 37.53 to 37.71 degrees of longitude.
  auto lat = [&](double r) { return std::atan(std::sinh(pi - 2 * pi * r / n)) * 180 / pi; };
  const std::string moscow =
      ordered_json::array({2475 / n * 360 - 180, lat(1281), 2477 / n * 360 - 180, lat(1280)}).dump();
  struct Case {
    const char* name;
    std::map<std::string, std::string> meta;
    std::vector<ovd::test::TileRow> tiles;
    std::string bounds;
  } cases[] = {
      {"tilemaker without bounds", {{"bounds", "0.000000,0.000000,0.000000,0.000000"}}, tms, moscow},
      {"no bounds", {}, tms, moscow},
      {"three numbers", {{"bounds", "1,2,3"}}, tms, moscow},
      {"not finite", {{"bounds", "nan,1,2,3"}}, tms, moscow},
      {"out of range", {{"bounds", "-200,10,20,30"}}, tms, moscow},
      {"south above north", {{"bounds", "10,40,20,30"}}, tms, moscow},
      {"scheme xyz", {{"scheme", "xyz"}}, xyz, moscow},
      {"usable bounds are kept", {{"bounds", "37,55,38,56"}}, tms, "[37.0,55.0,38.0,56.0]"},
      {"no width", {{"bounds", "37,55,37,56"}}, tms, moscow},
      {"no tiles", {{"bounds", "0,0,0,0"}}, {}, "null"},
  };
  for (const auto& c : cases) {
    // A folder per case keeps row 0 of the list the case's own map.
    fs::path dir = t.path() / c.name;
    ovd::test::make_mbtiles(dir / "m.mbtiles", ovd::test::vector_meta(c.meta), c.tiles);
    // The value is copied out, because the list is a temporary and a reference into it would
    // dangle after this statement.
    ordered_json b = list_local_maps(dir)["maps"][0]["bounds"];
    // A JSON null has size 0. Comparing the text here shows a wrong shape as a readable failure
    // and keeps the loop below from indexing elements that are not there.
    if (c.bounds == "null" || b.size() != 4) {
      EXPECT_EQ(b.dump(), c.bounds) << c.name;
      continue;
    }
    auto want = ordered_json::parse(c.bounds);
    // The tolerance allows for the last bits of the trigonometry, which may round differently in
    // another form of the same formula.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i].get<double>(), want[i].get<double>(), 1e-9) << c.name << " " << i;
  }
}

TEST(LocalMaps, EmptyAndMissingFolder) {
  TempDir t;
  // A missing folder is no error: it gives the same empty list and empty partial object as a
  // folder without files.
  for (const fs::path& d : {t.path(), t.path() / "missing"}) {
    ordered_json out = list_local_maps(d);
    EXPECT_EQ(out.dump(),
              ordered_json({{"dir", d.string()}, {"maps", ordered_json::array()}, {"partial", ordered_json::object()}})
                  .dump());
  }
}

TEST(DeleteMap, RemovesEveryFileOfTheMapOnly) {
  TempDir t;
  const fs::path d = t.path();
  std::vector<std::string> mine = {
      "x.mbtiles",       "x.mbtiles.sha256",       "x.mbtiles.part", "x.dem.mbtiles.part.meta",
      "x.slope.mbtiles", "x.slope.mbtiles.sha256", "x.places.json",  "x.addr.json"};
  // Near misses that must survive: xy and x-2 merely begin with the same letter, and x.other shows
  // that matching goes by known endings rather than by the prefix "x.".
  std::vector<std::string> others = {"xy.mbtiles", "x-2.mbtiles", "catalog.json", "x.other"};
  for (const auto& n : mine) write_file(d / n, "1");
  for (const auto& n : others) write_file(d / n, "1");
  // Hooks stay registered for the whole process: keep what they touch alive.
  auto forgotten = std::make_shared<std::vector<std::string>>();
  on_map_deleted([forgotten](const std::string& id) { forgotten->push_back(id); });

  ASSERT_TRUE(delete_map_files(d, "x"));
  for (const auto& n : mine) EXPECT_FALSE(fs::exists(d / n)) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(d / n)) << n;
  // A map without any file deletes fine too.
  EXPECT_TRUE(delete_map_files(d, "nothing-here"));
  // The hook has run by the time delete_map_files returns, once per call, including the call for
  // an id that had no files.
  EXPECT_EQ(*forgotten, (std::vector<std::string>{"x", "nothing-here"}));
}

// The map file goes first, then dem, then slope. The dem path is a directory with content, so
// removing it fails: by then the map file is gone, and the slope file is never reached. A failed
// deletion thus leaves the folder partly cleared.
TEST(DeleteMap, StopsAtTheFirstFailure) {
  TempDir t;
  const fs::path d = t.path();
  write_file(d / "x.mbtiles", "1");
  fs::create_directories(d / "x.dem.mbtiles" / "inner");  // cannot be unlinked
  write_file(d / "x.slope.mbtiles", "1");
  auto r = delete_map_files(d, "x");
  ASSERT_FALSE(r);
  // rfind with position 0 is a starts-with test. The reason after the colon is left open.
  EXPECT_EQ(r.error().rfind("Не удалось удалить " + (d / "x.dem.mbtiles").string() + ": ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(d / "x.mbtiles"));
  EXPECT_TRUE(fs::exists(d / "x.slope.mbtiles"));
}

using ovd::test::BudgetScope;
using ovd::test::endless_metadata;
using ovd::test::endless_tiles;
using ovd::test::within;

// Works in three passes. A short budget makes the scan give up on the endless files and mark them.
// A very long budget then shows that the marks are used, since a fresh read would outlast the
// wait. Last, a changed modification time makes a mark lapse.
TEST(HostileMapFiles, EndlessViewsAreCutOffMarkedOnTheirRowAndNotReadAgain) {
  TempDir t;
  const fs::path d = t.path();
  ovd::test::make_mbtiles(d / "good.mbtiles", ovd::test::vector_meta({{"name", "Хорошая"}, {"bounds", "1,2,3,4"}}),
                          {{3, 4, 5, "good tile"}});
  endless_metadata(d / "meta.mbtiles");
  endless_tiles(d / "tiles.mbtiles");
  ovd::test::make_mbtiles(d / "with-dem.mbtiles", ovd::test::vector_meta({{"name", "С рельефом"}}));
  endless_metadata(d / "with-dem.dem.mbtiles");
  const std::string unreadable = std::string(text::kNotReadable) + text::kQueryTooSlow;

  ordered_json first;
  {
    BudgetScope budget(std::chrono::milliseconds(400));
    first = list_local_maps(d);
  }
  // Keyed by id, so the checks below do not depend on the order of the rows.
  std::map<std::string, ordered_json> rows;
  for (const auto& m : first["maps"]) rows[m["id"]] = m;
  ASSERT_EQ(rows.size(), 4u) << first.dump();
  EXPECT_TRUE(rows["good"]["error"].is_null());
  EXPECT_EQ(rows["good"]["name"], "Хорошая");
  EXPECT_EQ(rows["good"]["bounds"], ordered_json::parse("[1.0,2.0,3.0,4.0]"));
  for (const char* bad : {"meta", "tiles"}) {
    EXPECT_EQ(rows[bad]["error"], unreadable) << bad;
    // Nothing read before the cut stands for the file.
    EXPECT_TRUE(rows[bad]["name"].is_null()) << bad;
    EXPECT_TRUE(rows[bad]["bounds"].is_null()) << bad;
    EXPECT_EQ(rows[bad]["size"], fs::file_size(d / (std::string(bad) + ".mbtiles"))) << bad;
  }
  // A companion cut off leaves its map usable, its zooms unknown.
  EXPECT_TRUE(rows["with-dem"]["error"].is_null());
  EXPECT_EQ(rows["with-dem"]["dem"]["size"], fs::file_size(d / "with-dem.dem.mbtiles"));
  EXPECT_TRUE(rows["with-dem"]["dem"]["minZoom"].is_null());

  {
    // With budgets far beyond the wait below, only files that are not read
    // again let the list, and the tile reads of the cut-off files, answer.
    BudgetScope long_budget(std::chrono::milliseconds(60000));
    // The folder is captured by value, so a call still running after the wait does not refer to a
    // local of this test.
    auto again = within(std::chrono::seconds(30), [d] { return list_local_maps(d).dump(); });
    ASSERT_TRUE(again) << "a cut-off file was read again";
    EXPECT_EQ(*again, first.dump());
    for (const char* bad : {"meta", "tiles"}) {
      auto tile = within(std::chrono::seconds(30),
                         [p = d / (std::string(bad) + ".mbtiles")] { return read_cached_tile(p, true, 3, 4, 2); });
      // The outer value says whether the call answered in time, the inner one whether the read
      // succeeded. Both have to be checked before error() is used.
      ASSERT_TRUE(tile) << bad;
      ASSERT_FALSE(*tile) << bad;
      EXPECT_EQ(tile->error(), unreadable) << bad;
    }
    // The tile was stored as TMS row 5. At zoom 3 that is XYZ row 7 - 5 = 2, the row asked for
    // here.
    auto good = read_cached_tile(d / "good.mbtiles", true, 3, 4, 2);
    ASSERT_TRUE(good && *good) << (good ? "no tile" : good.error());
    EXPECT_EQ(std::string((*good)->begin(), (*good)->end()), "good tile");
  }

  // A file that changed is read again, and cut off again.
  auto stamp = *file_size_mtime(d / "meta.mbtiles");
  // Only the time changes and the size stays, so the time alone must be enough to make the mark
  // lapse. Whole seconds are added so that a stamp kept in seconds changes too.
  fs::last_write_time(d / "meta.mbtiles", fs::last_write_time(d / "meta.mbtiles") + std::chrono::seconds(5));
  EXPECT_FALSE(known_unreadable(d / "meta.mbtiles"));
  EXPECT_EQ(known_unreadable(d / "tiles.mbtiles"), unreadable);
  // The stamp from before the change does not bring the mark back either.
  EXPECT_FALSE(known_unreadable(d / "meta.mbtiles", stamp));
  BudgetScope budget(std::chrono::milliseconds(400));
  // Row 1 is "meta": the rows come as good, meta, tiles, with-dem.
  EXPECT_EQ(list_local_maps(d)["maps"][1]["error"], unreadable);
}

// A second thread reads the endless file while this one asks for a tile of a good map. The two
// cases hang at different stages, which shows in the error text: one fails on the file as a whole,
// the other on the single tile lookup.
TEST(HostileMapFiles, TileReadsOfAnEndlessFileAreCutOffWhileOtherMapsAnswer) {
  BudgetScope budget(std::chrono::milliseconds(1500));
  TempDir t;
  const fs::path good = t.path() / "good.mbtiles";
  ovd::test::make_mbtiles(good, ovd::test::vector_meta(), {{3, 4, 5, "good tile"}});
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    std::string error;
  } cases[] = {
      // Read under the cache's lock: cut off, and the file not opened again.
      {"endless metadata", endless_metadata, std::string(text::kNotReadable) + text::kQueryTooSlow},
      // The metadata answers, the tile lookup never ends.
      {"endless tiles", endless_tiles, std::string("чтение тайла: ") + text::kQueryTooSlow},
  };
  for (const auto& c : cases) {
    const fs::path hostile = t.path() / (std::string(c.name) + ".mbtiles");
    c.make(hostile);
    std::atomic<bool> done{false};
    // Starts as an error, so a read that never stored its answer would fail the comparison below
    // with a telling text.
    Result<std::optional<Bytes>> result = fail("not run");
    std::thread reader([&] {
      result = read_cached_tile(hostile, true, 3, 4, 2);
      done = true;
    });
    // The other map answers meanwhile, at the latest when the hostile read
    // is cut off.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto other = read_cached_tile(good, true, 3, 4, 2);
    // The join must come before the ASSERT lines. They return from the test on failure, and
    // destroying a thread that was not joined ends the process. It also makes reading result here
    // free of a race.
    reader.join();
    ASSERT_TRUE(other && *other) << c.name;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}
