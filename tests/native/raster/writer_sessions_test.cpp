/*
 * Tests the sessions that write downloaded tiles into a map file: open returns a numeric handle,
 * put adds batches under that handle, and close ends the session and keeps or deletes the file.
 * Some tests go through the command layer with JSON or raw requests, others call the blocking
 * functions directly. Handles are numbered across the whole process, so the tests share that
 * counter, and the first handle is captured before any of them runs.
 */
#include "raster/writer_sessions.hpp"

#include <gtest/gtest.h>

#include "ipc_helpers.hpp"
#include "raster_fixtures.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::test;
namespace cmd = ovd::raster;

namespace {

// Handle of the first writer opened in this process, taken before any test runs.
std::uint64_t g_first_handle = 0;

// Opens one writer during the global set-up, which GoogleTest runs ahead of the tests, so their
// order or a filter cannot change which handle comes first. If the open fails, the value stays 0
// and the check for 1 fails.
class FirstHandle : public ::testing::Environment {
 public:
  void SetUp() override {
    TempDir dir;
    auto h = raster::offline_writer_open_blocking((dir / "first.sqlitedb").string(), "osmand", 0, 1);
    if (h) {
      g_first_handle = *h;
      raster::offline_writer_close_blocking(*h, false);
    }
  }
};
// Registered from a global's initialiser, so no custom main is needed. GoogleTest takes ownership
// of the object and deletes it.
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new FirstHandle);

// Packs tiles as the parser expects them: four 32-bit numbers, low byte first, then the image. The
// length is taken from the image itself, so it is always right here; wrong lengths are covered by
// the batch parser's tests.
Bytes batch(std::initializer_list<std::tuple<std::int32_t, std::int32_t, std::int32_t, Bytes>> tiles) {
  Bytes out;
  for (const auto& [x, y, z, img] : tiles) {
    std::uint32_t v[4] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z),
                          static_cast<std::uint32_t>(img.size())};
    for (auto w : v)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    out.insert(out.end(), img.begin(), img.end());
  }
  return out;
}

// The defaults form a valid request, so a refusal case changes just the part it is about.
json open_args(const std::string& path, const char* format = "osmand", int zmin = 3, int zmax = 12) {
  return {{"path", path}, {"format", format}, {"zMin", zmin}, {"zMax", zmax}};
}

// The body consists of raw tile bytes, so the handle travels in a header.
CommandResult put(std::uint64_t h, Bytes body) {
  return cmd::offline_writer_put(raw_call("offline_writer_put", std::move(body), {{"x-ov-writer", std::to_string(h)}}));
}

CommandResult close(std::uint64_t h, bool keep) {
  return cmd::offline_writer_close(json_call("offline_writer_close", {{"handle", h}, {"keep", keep}}));
}

}  // namespace

TEST(WriterSessions, FirstHandleOfTheProcessIsOne) { EXPECT_EQ(g_first_handle, 1u); }

TEST(WriterSessions, OpenRefusals) {
  TempDir dir;
  std::string p = (dir / "m.sqlitedb").string();
  // "rmaps" is refused here although create_sqlitedb_map accepts it, so the list of allowed
  // formats is enforced when a session is opened. Blank text counts as no path, and zooms must lie
  // in 0 to 30 with the minimum not above the maximum.
  struct Case {
    json args;
    std::string expect;
  } cases[] = {
      {open_args(" \t"), "Не выбран путь сохранения"},
      {open_args(p, "OSMAND"), "Неизвестный формат карты"},
      {open_args(p, "rmaps"), "Неизвестный формат карты"},
      {open_args(p, "osmand", -1, 3), "Некорректный диапазон zoom"},
      {open_args(p, "osmand", 0, 31), "Некорректный диапазон zoom"},
      {open_args(p, "osmand", 5, 4), "Некорректный диапазон zoom"},
      {open_args("rel/m.sqlitedb"), "Не удалось создать SQLite карту: путь к файлу должен быть абсолютным"},
      {{{"path", p}, {"format", "osmand"}, {"zMin", 1}},
       "invalid args `zMax` for command `offline_writer_open`: command offline_writer_open missing required key zMax"},
      {{{"path", p}, {"format", "osmand"}, {"zMin", 1.5}, {"zMax", 2}},
       "invalid args `zMin` for command `offline_writer_open`: invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(cmd::offline_writer_open(json_call("offline_writer_open", c.args))), c.expect) << c.args;
  // The refused requests that named this path must not leave a file behind.
  EXPECT_FALSE(fs::exists(p));
}

TEST(WriterSessions, PutsCountNewTilesAndCloseKeepsTheFile) {
  TempDir dir;
  std::string p = (dir / "sub/m.sqlitedb").string();
  // Opening a session replaces whatever stood at the path, even a file that is not a database.
  test::write_file(p, "old content");
  auto h = json_reply(cmd::offline_writer_open(json_call("offline_writer_open", open_args(p, "locus", 5, 15))));
  ASSERT_TRUE(h.is_number_unsigned());
  auto handle = h.get<std::uint64_t>();

  // An empty body is a valid batch that adds nothing.
  EXPECT_EQ(json_reply(put(handle, {})), 0);
  // Zooms in a batch are stored as they come. For this "locus" map of 5..15, the values 2 and 12
  // are the already inverted forms of 15 and 5.
  EXPECT_EQ(json_reply(put(handle, batch({{1, 2, 2, png_tile(1)}, {1, 3, 2, png_tile(2)}}))), 2);
  // The repeated tile is not counted and keeps its first image.
  EXPECT_EQ(json_reply(put(handle, batch({{1, 2, 2, png_tile(9)}, {4, 4, 12, png_tile(3)}}))), 1);
  // One bad record refuses the whole batch.
  EXPECT_EQ(error_of(put(handle, batch({{5, 5, 5, png_tile()}, {-1, 0, 0, png_tile()}}))),
            "Некорректные координаты тайла");
  // Close returns the number of new tiles in the whole session: 2 + 1, with nothing from the
  // refused batch. Its valid tile 5, 5, 5 is also missing from the rows below.
  EXPECT_EQ(json_reply(close(handle, true)), 3);

  EXPECT_EQ(sqlite3_cli(p, "SELECT * FROM info"), "2|12|BigPlanet\n");
  EXPECT_EQ(sqlite3_cli(p, "SELECT x, y, z, s, hex(image) FROM tiles ORDER BY x, y"),
            "1|2|2|0|89504E470D0A1A0A01\n1|3|2|0|89504E470D0A1A0A02\n4|4|12|0|89504E470D0A1A0A03\n");
  EXPECT_EQ(sqlite3_cli(p, "PRAGMA journal_mode"), "delete\n");
  EXPECT_FALSE(fs::exists(p + "-journal"));

  // The handle is gone after the first close, so a late put or a second close gets an error
  // instead of reaching the file.
  EXPECT_EQ(error_of(put(handle, batch({{1, 1, 1, png_tile()}}))), "Файл карты уже закрыт");
  EXPECT_EQ(error_of(close(handle, true)), "Файл карты уже закрыт");
}

TEST(WriterSessions, CloseDeletesEmptyOrUnwantedFiles) {
  TempDir dir;
  // A file without tiles is deleted even when keep is set, and an unwanted one is deleted although
  // its tile is still counted. The rounds share one path, so each open also depends on the
  // previous close having released it.
  struct Case {
    bool put_tile;
    bool keep;
    int count;
  } cases[] = {{false, true, 0}, {true, false, 1}, {false, false, 0}};
  for (const auto& c : cases) {
    std::string p = (dir / "m.sqlitedb").string();
    auto h = raster::offline_writer_open_blocking(p, "osmand", 0, 5);
    ASSERT_TRUE(h) << h.error();
    if (c.put_tile) {
      ASSERT_TRUE(raster::offline_writer_put_blocking(*h, batch({{0, 0, 0, png_tile()}})));
    }
    EXPECT_EQ(json_reply(close(*h, c.keep)), c.count);
    EXPECT_FALSE(fs::exists(p)) << c.put_tile << c.keep;
  }
}

TEST(WriterSessions, PutHeaderAndBodyRefusals) {
  TempDir dir;
  auto h = raster::offline_writer_open_blocking((dir / "m.sqlitedb").string(), "osmand", 0, 5);
  ASSERT_TRUE(h);
  // Sends an empty body, which would be accepted, so any error comes from the headers.
  auto raw = [&](std::map<std::string, std::string> headers) {
    return error_of(cmd::offline_writer_put(raw_call("offline_writer_put", {}, std::move(headers))));
  };
  EXPECT_EQ(raw({}), "Нет номера файла карты");
  EXPECT_EQ(raw({{"x-ov-writer", "12a"}}), "Нет номера файла карты");
  // The handle is valid here, so the refusal is about the body being JSON instead of raw bytes.
  IpcRequest as_json = json_call("offline_writer_put", json::array({1, 2}));
  as_json.headers["x-ov-writer"] = std::to_string(*h);
  EXPECT_EQ(error_of(cmd::offline_writer_put(as_json)), "Ожидались двоичные данные тайлов");
  // A well-formed number that belongs to no session gets the same answer as a closed one.
  EXPECT_EQ(raw({{"x-ov-writer", "999999"}}), "Файл карты уже закрыт");
  // A leading plus sign is accepted, and the number after it still finds the open session.
  EXPECT_TRUE(cmd::offline_writer_put(raw_call("offline_writer_put", {}, {{"x-ov-writer", "+" + std::to_string(*h)}})));
  raster::offline_writer_close_blocking(*h, false);
}

TEST(WriterSessions, HandleHeaderTable) {
  // The largest 64-bit value passes and the next one is refused rather than wrapping to 0. Spaces,
  // tabs and control characters are not trimmed, and a sign without digits is no number.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"1", 1},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1\t", std::nullopt},
      {"1\x7f", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    // Takes a pointer because the header may be absent; that case is covered by the request
    // without headers in the test above.
    auto v = raster::parse_writer_handle(&s);
    if (c.value)
      EXPECT_EQ(v.value_or(0), *c.value) << c.text;
    else
      EXPECT_EQ(error_of(v), "Нет номера файла карты") << c.text;
  }
}

TEST(WriterSessions, OneFileHasOneWriter) {
  TempDir dir;
  fs::create_directories(dir / "maps");
  std::string p = (dir / "maps/Area.sqlitedb").string();
  auto h = raster::offline_writer_open_blocking(p, "osmand", 0, 5);
  ASSERT_TRUE(h);
  ASSERT_TRUE(raster::offline_writer_put_blocking(*h, batch({{0, 0, 0, png_tile()}})));
  // The three spellings differ from the open path in letter case, in a detour through "..", and in
  // using a backslash. Each must be recognised as the same file, since a second session would
  // replace the one being written.
  for (std::string other : {(dir / "maps/area.SQLITEDB").string(), (dir / "maps/../maps/Area.sqlitedb").string(),
                            (dir / "maps\\Area.sqlitedb").string()}) {
    EXPECT_EQ(error_of(raster::offline_writer_open_blocking(other, "osmand", 0, 5)),
              "Этот файл карты уже записывается — дождитесь конца скачивания")
        << other;
  }
  // The refused opens touched nothing: the first session's tile is still there.
  EXPECT_EQ(raster::offline_writer_close_blocking(*h, true).value_or(0), 1u);
  // Closing releases the path, so the same file can be opened again.
  auto again = raster::offline_writer_open_blocking(p, "osmand", 0, 5);
  ASSERT_TRUE(again) << again.error();
  raster::offline_writer_close_blocking(*again, false);
}
