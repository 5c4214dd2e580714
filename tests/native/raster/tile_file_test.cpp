/*
 * Exercises the code that creates, fills and reads SQLite map files in the sqlitedb and mbtiles
 * layouts. New files go through prepare_map_target, create_sqlitedb_map and insert_download_tile,
 * and are then inspected with the separate sqlite3 command line, so the check does not depend on
 * the code under test. Reading tests build their input with FixtureDb and open it again through
 * sqlite::open. Many calls return a result holding an optional: the outer layer reports failure,
 * the inner one says whether anything was found.
 */
#include "raster/tile_file.hpp"

#include <gtest/gtest.h>

#include "raster_fixtures.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::raster;
using test::TempDir;

TEST(TileFile, SniffTable) {
  // The boundaries matter here: a PNG needs 4 bytes although two are compared, a JPEG is known
  // from 2, and a WebP needs the full 12 bytes with WEBP at offset 8. Gzip data is not an image.
  struct Case {
    Bytes bytes;
    const char* mime;
  } cases[] = {
      {{}, "application/octet-stream"},
      {{0x89}, "application/octet-stream"},
      {{0x89, 0x50, 0x4E}, "application/octet-stream"},  // PNG needs 4 bytes
      {{0x89, 0x50, 0x00, 0x00}, "image/png"},           // only two bytes compared
      {{0xFF, 0xD8}, "image/jpeg"},
      {{0xFF, 0x00, 0x00, 0x00}, "application/octet-stream"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "image/webp"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "application/octet-stream"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, "application/octet-stream"},
      {{0x1F, 0x8B, 0x08, 0x00}, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_tile_mime(c.bytes), c.mime) << c.bytes.size() << " bytes";
    // Both functions must agree: whatever has a known image type is a raster tile, and the generic
    // type is not.
    EXPECT_EQ(is_raster_tile(c.bytes), std::string(c.mime) != "application/octet-stream");
  }
}

TEST(TileFile, CreatedFilesHaveExactlyTheLayout) {
  TempDir dir;
  // For "locus" the stored zoom is 17 minus the real one, so 5..15 becomes 12..2 and the ends swap
  // to min 2, max 12. The other formats store the zoom unchanged.
  struct Case {
    const char* format;
    int zmin, zmax;
    const char* info;
  } cases[] = {
      {"locus", 5, 15, "2|12|BigPlanet"},
      {"osmand", 5, 15, "5|15|"},
      {"Locus", 5, 15, "5|15|"},  // only the exact text selects the inverted zoom
      {"rmaps", 0, 3, "0|3|"},
  };
  for (const auto& c : cases) {
    std::string path = (dir / (std::string(c.format) + ".sqlitedb")).string();
    ASSERT_TRUE(prepare_map_target(path));
    auto db = create_sqlitedb_map(path, c.format, c.zmin, c.zmax);
    ASSERT_TRUE(db) << db.error();
    // The insert takes a zoom that is already converted, so the caller has to apply
    // stored_zoom_for first: 15 becomes 2 for "locus" and stays 15 elsewhere.
    ASSERT_TRUE(insert_download_tile(db->get(), 3, 4, stored_zoom_for(c.format, 15), test::png_tile()));
    // Closes the database before another process reads the file.
    db->reset();
    EXPECT_EQ(test::sqlite3_cli(path, ".tables"), "info   tiles\n");
    // The pk numbers are positions in a combined key, so a tile is identified by x, y, z and s
    // together.
    EXPECT_EQ(test::sqlite3_cli(path, "SELECT name, type, pk FROM pragma_table_info('tiles')"),
              "x|INTEGER|1\ny|INTEGER|2\nz|INTEGER|3\ns|INTEGER|4\nimage|BLOB|0\n");
    EXPECT_EQ(test::sqlite3_cli(path, "SELECT name, type FROM pragma_table_info('info')"),
              "minzoom|INTEGER\nmaxzoom|INTEGER\ntilenumbering|TEXT\n");
    EXPECT_EQ(test::sqlite3_cli(path, "SELECT * FROM info"), std::string(c.info) + "\n") << c.format;
    EXPECT_EQ(test::sqlite3_cli(path, "SELECT x, y, z, s, length(image) FROM tiles"),
              std::string("3|4|") + (std::string(c.format) == "locus" ? "2" : "15") + "|0|9\n");
    // The map must stay a single file; in WAL mode SQLite would keep recent data in a -wal file
    // beside it.
    EXPECT_EQ(test::sqlite3_cli(path, "PRAGMA journal_mode"), "delete\n");
  }
}

TEST(TileFile, CreateRefusesPathsItCannotUse) {
  TempDir dir;
  // The name holds a NUL byte. Passed on as a C string it would end at "a" and create a different
  // file from the one asked for.
  auto nul = create_sqlitedb_map((dir / "a").string() + std::string(1, '\0') + "b", "osmand", 1, 2);
  ASSERT_FALSE(nul);
  // rfind with position 0 tests for a prefix; the rest of the message depends on the cause and is
  // not compared.
  EXPECT_EQ(nul.error().rfind("Не удалось создать SQLite карту: ", 0), 0u);
  auto rel = create_sqlitedb_map("relative.sqlitedb", "osmand", 1, 2);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().rfind("Не удалось создать SQLite карту: ", 0), 0u);
  EXPECT_FALSE(fs::exists("relative.sqlitedb"));
  // A "file:" text is a file name, never a URI with options.
  std::string uri = "file:" + (dir / "u.db").string() + "?mode=ro";
  EXPECT_FALSE(create_sqlitedb_map(uri, "osmand", 1, 2));
}

TEST(TileFile, PrepareTargetCreatesFoldersAndRemovesOldFiles) {
  TempDir dir;
  fs::path p = dir / "a/b/map.sqlitedb";
  ASSERT_TRUE(prepare_map_target(p));
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  // SQLite ties these side files to the database by name. A leftover journal or WAL beside a new
  // map could be taken for its own, so they must go along with the old file.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) test::write_file(p.string() + suffix, "old");
  ASSERT_TRUE(prepare_map_target(p));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(p.string() + suffix)) << suffix;

  // A plain file stands where the parent folder should be, so the folder cannot be created.
  test::write_file(dir / "blocker", "file");
  auto r = prepare_map_target(dir / "blocker/map.sqlitedb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось создать папку карты: ", 0), 0u);
  // A folder at the target is refused, not removed.
  fs::create_directories(dir / "folder.sqlitedb");
  auto f = prepare_map_target(dir / "folder.sqlitedb");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().rfind("Не удалось заменить старый файл карты: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "folder.sqlitedb"));
}

// A repeated key is not an error: the second insert succeeds and changes nothing. The stored image
// still ends in 01, the byte given to the first png_tile call.
TEST(TileFile, InsertTwiceKeepsFirstImage) {
  TempDir dir;
  std::string path = (dir / "m.sqlitedb").string();
  auto db = create_sqlitedb_map(path, "osmand", 1, 5);
  ASSERT_TRUE(db);
  EXPECT_TRUE(insert_download_tile(db->get(), 1, 1, 3, test::png_tile(1)));
  EXPECT_TRUE(insert_download_tile(db->get(), 1, 1, 3, test::png_tile(2)));
  db->reset();
  EXPECT_EQ(test::sqlite3_cli(path, "SELECT COUNT(*), hex(image) FROM tiles"), "1|89504E470D0A1A0A01\n");
}

TEST(TileFile, MetadataAndTileReads) {
  TempDir dir;
  std::string path = (dir / "m.mbtiles").string();
  {
    // The inner block closes the fixture's connection before the file is opened for reading.
    test::FixtureDb f(path);
    f.mbtiles({{"Format", "png"}, {"name", "x"}}, {{3, 1, 2, test::png_tile(7)}, {4, 0, 0, {}}});
    f.exec("INSERT INTO metadata VALUES ('minzoom', 3)");  // an integer, not text
  }
  auto db = sqlite::open(path, true);
  ASSERT_TRUE(db);
  // The key was stored as "Format", so both lookups show that case is ignored.
  EXPECT_EQ(read_metadata_value(db->get(), "format"), "png");
  EXPECT_EQ(read_metadata_value(db->get(), "FORMAT"), "png");
  // A value that is not text is reported like an absent key, so callers cannot tell the two apart.
  EXPECT_EQ(read_metadata_value(db->get(), "minzoom"), std::nullopt);
  EXPECT_EQ(read_metadata_value(db->get(), "absent"), std::nullopt);

  auto t = read_mbtiles_tile(db->get(), 3, 1, 2);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, test::png_tile(7));
  auto none = read_mbtiles_tile(db->get(), 3, 1, 3);
  // A tile that is not in the file is a success with an empty optional; failure is kept for errors
  // such as the missing column below.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto sample = read_sample_tile(db->get(), Layout::mbtiles);
  ASSERT_TRUE(sample && *sample);

  auto nodb = read_sample_tile(db->get(), Layout::sqlitedb);  // no column "image" here
  EXPECT_FALSE(nodb);
}

TEST(TileFile, NonBlobTileIsAnError) {
  TempDir dir;
  std::string path = (dir / "m.sqlitedb").string();
  {
    test::FixtureDb f(path);
    f.sqlitedb({});
    f.exec("INSERT INTO tiles VALUES (0, 0, 1, 0, 'text')");
  }
  auto db = sqlite::open(path, true);
  auto s = read_sample_tile(db->get(), Layout::sqlitedb);
  ASSERT_FALSE(s);
  // The message names the type that was found, so a damaged map can be told from an empty one.
  EXPECT_NE(s.error().find("Text"), std::string::npos);
}

TEST(TileFile, ZoomBoundsAndExtents) {
  TempDir dir;
  std::string path = (dir / "m.sqlitedb").string();
  {
    test::FixtureDb f(path);
    // The rows give zoom, x, y and image. The two tiles at zoom 4 have their largest x and largest
    // y in different rows, so the extents must be worked out per column.
    f.sqlitedb({{1, 1, 0, test::png_tile()}, {4, 3, 9, test::png_tile()}, {4, 12, 2, test::png_tile()}});
  }
  auto db = sqlite::open(path, true);
  // Zoom 1 has 2 x 2 tiles, and x 1, y 0 is the north-eastern one: longitude 0 to 180, latitude 0
  // to about 85.05.
  auto b = zoom_bounds(db->get(), 1, 1, kSqlitedbColumns, false);
  ASSERT_TRUE(b && *b);
  EXPECT_NEAR((*b)->north, 85.0511287798066, 1e-12);
  EXPECT_NEAR((*b)->south, 0, 1e-12);
  EXPECT_DOUBLE_EQ((*b)->east, 180);
  EXPECT_DOUBLE_EQ((*b)->west, 0);
  // Flipped rows: stored row 0 of zoom 1 is the southern half.
  auto f = zoom_bounds(db->get(), 1, 1, kSqlitedbColumns, true);
  EXPECT_NEAR((*f)->north, 0, 1e-12);
  EXPECT_NEAR((*f)->south, -85.0511287798066, 1e-12);
  // No tiles at this zoom is a success without bounds, not an error.
  auto empty = zoom_bounds(db->get(), 7, 7, kSqlitedbColumns, false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // The stored zoom is 1 in both calls, so the refusal comes from the other zoom argument, which
  // here falls outside 0 to 30.
  EXPECT_EQ(zoom_bounds(db->get(), 1, 31, kSqlitedbColumns, false).error(), "Некорректный zoom карты");
  EXPECT_EQ(zoom_bounds(db->get(), 1, -1, kSqlitedbColumns, false).error(), "Некорректный zoom карты");

  // Three tiles on two zooms give two rows, in rising order of zoom.
  auto rows = zoom_extent_rows(db->get());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].z, 1);
  EXPECT_EQ((*rows)[0].max_index, 1);
  EXPECT_EQ((*rows)[1].z, 4);
  EXPECT_EQ((*rows)[1].max_index, 12);  // the larger of MAX(x) 12 and MAX(y) 9
  const ZoomExtent& r4 = (*rows)[1];
  EXPECT_EQ(std::vector<std::int64_t>({r4.min_x, r4.max_x, r4.min_y, r4.max_y}),
            std::vector<std::int64_t>({3, 12, 2, 9}));
}

TEST(TileFile, MapPathString) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  // The temporary folder may itself be reached through a symbolic link, so the expected text
  // starts from its resolved form.
  std::string canon = fs::canonical(dir.path()).string();
  // m.db does not exist, so the existing parent is resolved and the file name added to it. With
  // the parent missing too, as in the next check, the path comes back as it was given.
  EXPECT_EQ(map_path_string(dir / "sub/../m.db"), canon + "/m.db");
  EXPECT_EQ(map_path_string(dir / "missing/m.db"), (dir / "missing/m.db").string());
}
