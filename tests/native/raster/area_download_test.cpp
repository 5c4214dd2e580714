#include "raster/area_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "common/events.hpp"
#include "ipc_helpers.hpp"
#include "loopback_server.hpp"
#include "raster/tile_fetch.hpp"
#include "raster/writer_sessions.hpp"
#include "raster_fixtures.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::test;
using namespace ovd::raster;
namespace cmd = ovd::raster;

namespace {

// Tiles named by their path; a tile whose column is 3 is missing (404), one
// of column 4 on subdomain "a" is empty (204).
struct TileServer {
  std::atomic<int> delay_ms{0};
  LoopbackServer srv{[this](const HttpRequest& r, Conn& c) {
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    if (r.path.find("/x3/") != std::string::npos) return respond(c, 404, "");
    if (r.path.find("/x4/") != std::string::npos && r.path.find("/a/") != std::string::npos) return respond(c, 204, "");
    std::string body = "\x89PNG" + r.target;
    respond(c, 200, body, {{"Content-Type", "image/png"}});
  }};
  std::string tmpl() const { return srv.base_url() + "/{s}/{z}/x{x}/{y}.png?q={q}"; }
};

json request(const std::string& path, const std::string& tmpl, json ranges, int zmin, int zmax) {
  return {{"path", path}, {"urlTemplate", tmpl}, {"subdomains", json::array({"a", "b", "c"})},
          {"tms", false}, {"format", "osmand"},  {"zMin", zmin},
          {"zMax", zmax}, {"ranges", ranges},    {"polygon", nullptr},
          {"total", 1}};
}

json range(int z, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
  return {{"z", z}, {"xMin", x0}, {"xMax", x1}, {"yMin", y0}, {"yMax", y1}};
}

struct EventLog {
  std::mutex m;
  std::vector<json> events;
  EventLog() {
    set_event_sink([this](const std::string& name, const json& p) {
      if (name != "offline-download-progress") return;
      std::lock_guard l(m);
      events.push_back(p);
    });
  }
  ~EventLog() { set_event_sink(nullptr); }
};

DownloadRequest parsed(const json& j) {
  auto r = parse_download_request(j);
  EXPECT_TRUE(r) << r.error();
  return r.value_or(DownloadRequest{});
}

}  // namespace

TEST(AreaDownload, ValidationRefusalsTouchNothing) {
  TempDir dir;
  std::string p = (dir / "sub/m.sqlitedb").string();
  const std::string t = "http://127.0.0.1:1/{z}/{x}/{y}.png";
  auto with = [&](std::function<void(json&)> edit) {
    json j = request(p, t, json::array({range(6, 0, 1, 0, 1)}), 6, 6);
    edit(j);
    return j;
  };
  struct Case {
    json req;
    std::string error;
  } cases[] = {
      {with([](json& j) { j["path"] = " \n"; }), "Не выбран путь сохранения"},
      {with([](json& j) { j["urlTemplate"] = "  "; }), "У слоя нет URL шаблона для скачивания"},
      {with([](json& j) { j["ranges"] = json::array(); }), "В выбранной области нет тайлов"},
      {with([](json& j) { j["total"] = 0; }), "В выбранной области нет тайлов"},
      {with([](json& j) { j["zMin"] = 7; }), "Некорректный диапазон zoom"},
      {with([](json& j) { j["zMax"] = 31; }), "Zoom вне поддерживаемого диапазона"},
      {with([](json& j) { j["zMin"] = -1; }), "Zoom вне поддерживаемого диапазона"},
      {with([](json& j) { j["zMin"] = 6, j["zMax"] = 8, j["ranges"] = {range(5, 0, 0, 0, 0)}; }),
       "Некорректный диапазон тайлов"},
      {with([](json& j) { j["ranges"].push_back(range(6, 2, 1, 0, 0)); }), "Некорректный диапазон тайлов"},
      {with([](json& j) { j["ranges"].push_back(range(6, 0, 0, -1, 0)); }), "Некорректный диапазон тайлов"},
      {with([](json& j) { j["path"] = "rel/m.sqlitedb"; }),
       "Не удалось создать SQLite карту: путь к файлу должен быть абсолютным"},
      {with([](json& j) { j.erase("zMin"); }),
       "invalid args `request` for command `download_offline_map`: missing field `zMin`"},
      {with([](json& j) { j["ranges"][0]["xMax"] = "1"; }),
       "invalid args `request` for command `download_offline_map`: invalid type: string \"1\", expected i64"},
      {with([](json& j) {
         j["polygon"] = json::array({{1.0, "x"}});
       }),
       "invalid args `request` for command `download_offline_map`: invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(cmd::download_offline_map(json_call("download_offline_map", {{"request", c.req}}))), c.error)
        << c.req.dump();
  EXPECT_EQ(error_of(cmd::download_offline_map(json_call("download_offline_map", json::object()))),
            "invalid args `request` for command `download_offline_map`: command download_offline_map missing required "
            "key request");
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST(AreaDownload, RecordAsArrayInMemberOrder) {
  json arr = json::array({"/tmp/x.sqlitedb", "u", json::array({"a"}), true, "locus", 1, 2,
                          json::array({json::array({1, 0, 1, 0, 1})}), json::array({{1.5, 2.5}, {3, 4}}), 4});
  auto r = parse_download_request(arr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->tms);
  EXPECT_EQ(r->format, "locus");
  ASSERT_EQ(r->ranges.size(), 1u);
  EXPECT_EQ(r->ranges[0].x_max, 1);
  ASSERT_TRUE(r->polygon);
  EXPECT_DOUBLE_EQ((*r->polygon)[0].lng, 2.5);
  arr.erase(arr.begin() + 8, arr.end());  // without polygon and total
  EXPECT_EQ(error_of(parse_download_request(arr)), "missing field `total`");
}

TEST(AreaDownload, JobsAreListedLazilyAndClampedToTheWorld) {
  DownloadRequest r;
  r.url_template = "{z}/{x}/{y}";
  r.ranges = {{2, 2, 9, 3, 1000}, {1, 0, 0, 0, 1}, {3, 8, 20, 0, 5}};  // the last lies outside zoom 3
  JobSource src(r);
  EXPECT_EQ(src.count(), 2u * 1 + 2);
  std::vector<std::string> urls;
  while (auto j = src.next()) urls.push_back(j->url);
  EXPECT_EQ(urls, (std::vector<std::string>{"2/2/3", "2/3/3", "1/0/0", "1/0/1"}));

  // Ten million jobs cost no memory up front, and their count is exact.
  DownloadRequest big;
  big.url_template = "{z}/{x}/{y}";
  big.ranges = {{14, 0, 3999, 0, 2499}, {30, 0, INT64_MAX, 0, 1}};
  JobSource many(big);
  EXPECT_EQ(many.count(), 10'000'000u + (std::uint64_t{1} << 31));
  EXPECT_EQ(many.next()->url, "14/0/0");
  EXPECT_EQ(many.next()->url, "14/0/1");
}

TEST(AreaDownload, StoresTilesReportsProgressAndFollowsConventions) {
  TileServer ts;
  TempDir dir;
  std::string p = (dir / "area.sqlitedb").string();
  write_file(p, "an old file to be replaced");
  write_file(p + "-journal", "stale");
  json req = request(p, ts.tmpl(), json::array({range(3, 1, 5, 2, 6)}), 3, 3);  // 25 tiles, column 3 missing
  req["tms"] = true;
  req["format"] = "locus";
  EventLog log;
  auto res = json_reply(cmd::download_offline_map(json_call("download_offline_map", {{"request", req}})));
  // The first failed tile's text comes along as the cause (which of the five failed first varies).
  ASSERT_TRUE(res.contains("error")) << res.dump();
  EXPECT_NE(res["error"].get<std::string>().find(": status code 404"), std::string::npos) << res["error"];
  res.erase("error");
  EXPECT_EQ(res.dump(), R"({"aborted":false,"bytes":)" + std::to_string(res["bytes"].get<std::uint64_t>()) +
                            R"(,"done":25,"errors":5,"saved":19,"total":25})");
  std::vector<std::uint64_t> dones;
  for (const auto& e : log.events) dones.push_back(e["done"]);
  EXPECT_EQ(dones, (std::vector<std::uint64_t>{10, 20, 25, 25}));
  EXPECT_EQ(log.events.back().dump(), R"({"aborted":false,"bytes":)" +
                                          std::to_string(res["bytes"].get<std::uint64_t>()) +
                                          R"(,"done":25,"errors":5,"finished":true,"saved":19,"total":25})");
  EXPECT_EQ(log.events[0]["finished"], false);

  EXPECT_EQ(sqlite3_cli(p, "SELECT * FROM info"), "14|14|BigPlanet\n");
  EXPECT_EQ(sqlite3_cli(p, "SELECT COUNT(*), MIN(z), MAX(z), SUM(length(image)) FROM tiles"),
            "19|14|14|" + std::to_string(res["bytes"].get<std::uint64_t>()) + "\n");
  // Tile (3, 1, 2): TMS row 5 and quadkey 021 in the URL, third subdomain, stored with the XYZ row.
  EXPECT_EQ(sqlite3_cli(p, "SELECT CAST(substr(image, 5) AS TEXT) FROM tiles WHERE x=1 AND y=2"),
            "/c/3/x1/5.png?q=021\n");
  EXPECT_EQ(sqlite3_cli(p, "PRAGMA journal_mode"), "delete\n");
  // The empty answer for (3, 4, 4) is no tile: nothing stored, and the map stays readable.
  EXPECT_EQ(sqlite3_cli(p, "SELECT COUNT(*) FROM tiles WHERE x=4 AND y=4"), "0\n");
}

TEST(AreaDownload, ThousandJobsGiveAHundredAndOneEvents) {
  TileServer ts;
  TempDir dir;
  std::atomic<bool> cancel{false};
  std::vector<DownloadProgress> events;
  DownloadOptions o{tile_http_agent(), 8, &cancel, [&](const DownloadProgress& p) { events.push_back(p); }};
  DownloadRequest r2 = parsed(request((dir / "t.sqlitedb").string(), ts.tmpl(), {range(10, 0, 9, 0, 99)}, 10, 10));
  auto res = download_offline_map_blocking(r2, o);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->done, 1000u);
  EXPECT_EQ(res->errors, 100u);
  std::size_t not_final = 0;
  for (const auto& e : events) not_final += e.finished ? 0 : 1;
  EXPECT_EQ(not_final, 100u);
  EXPECT_EQ(events.size(), 101u);
}

TEST(AreaDownload, PolygonSelection) {
  TileServer ts;
  TempDir dir;
  std::atomic<bool> cancel{false};
  std::vector<DownloadProgress> events;
  DownloadOptions o{tile_http_agent(), 8, &cancel, [&](const DownloadProgress& p) { events.push_back(p); }};
  // Zoom 2 tiles 0..3 x 0..3; a polygon far south-east of the ranges' tiles.
  json req = request((dir / "none.sqlitedb").string(), ts.tmpl(), {range(2, 0, 1, 0, 1)}, 2, 2);
  req["polygon"] = json::array({{-50, 100}, {-50, 120}, {-40, 110}});
  auto none = download_offline_map_blocking(parsed(req), o);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(download_result_json(*none).dump(),
            R"({"aborted":false,"bytes":0,"done":0,"errors":0,"saved":0,"total":0})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].finished);
  // No tile, no file: an empty one would be listed as a map.
  EXPECT_FALSE(fs::exists(dir / "none.sqlitedb"));
  EXPECT_EQ(ts.srv.total_hits(), 0);

  // Two points are no polygon: every tile of the ranges is fetched.
  req["path"] = (dir / "two.sqlitedb").string();
  req["polygon"] = json::array({{-50, 100}, {-50, 120}});
  auto two = download_offline_map_blocking(parsed(req), o);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->total, 4u);

  // A polygon in the north-west quarter keeps only tile (0, 0) of zoom 1.
  req["path"] = (dir / "nw.sqlitedb").string();
  req["zMin"] = 1;
  req["ranges"] = {range(1, 0, 1, 0, 1)};
  req["polygon"] = json::array({{40, -100}, {40, -80}, {50, -90}});
  auto nw = download_offline_map_blocking(parsed(req), o);
  ASSERT_TRUE(nw);
  EXPECT_EQ(nw->total, 1u);
  EXPECT_EQ(sqlite3_cli((dir / "nw.sqlitedb").string(), "SELECT x, y, z FROM tiles"), "0|0|1\n");
}

TEST(AreaDownload, NothingSavedLeavesNoFileAndNamesTheFirstCause) {
  TempDir dir;
  std::string closed;
  {
    TileServer gone;
    closed = gone.tmpl();
  }  // nothing listens on its port any more
  TileServer ts;
  struct Case {
    std::string tmpl;
    json ranges;
    std::string cause_starts, cause_has;
  } cases[] = {
      {closed, json::array({range(3, 0, 1, 0, 1)}), "нет связи с сервером тайлов (", ""},
      {ts.tmpl(), json::array({range(3, 3, 3, 0, 3)}), "", ": status code 404"},
  };
  for (const auto& c : cases) {
    std::string p = (dir / "empty.sqlitedb").string();
    auto res = json_reply(cmd::download_offline_map(
        json_call("download_offline_map", {{"request", request(p, c.tmpl, c.ranges, 3, 3)}})));
    EXPECT_EQ(res["saved"], 0) << res.dump();
    EXPECT_EQ(res["errors"], 4) << res.dump();
    ASSERT_TRUE(res.contains("error")) << res.dump();
    std::string cause = res["error"];
    EXPECT_EQ(cause.rfind(c.cause_starts, 0), 0u) << cause;
    EXPECT_NE(cause.find(c.cause_has), std::string::npos) << cause;
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(p + tail)) << p + tail;
  }
}

TEST(AreaDownload, CancelKeepsTheCommittedTiles) {
  TileServer ts;
  ts.delay_ms = 2;
  TempDir dir;
  std::string p = (dir / "c.sqlitedb").string();
  DownloadRequest r = parsed(request(p, ts.tmpl(), {range(12, 0, 99, 0, 49)}, 12, 12));  // 5000 jobs
  std::atomic<bool> cancel{false};
  DownloadProgress last;
  DownloadOptions o{tile_http_agent(), 8, &cancel, [&](const DownloadProgress& e) {
                      if (e.done >= 400) cancel = true;
                      last = e;
                    }};
  auto res = download_offline_map_blocking(r, o);
  ASSERT_TRUE(res) << res.error();
  EXPECT_TRUE(res->aborted);
  EXPECT_LT(res->done, res->total);
  EXPECT_GE(res->done, 400u);
  EXPECT_TRUE(last.finished);
  EXPECT_TRUE(last.aborted);
  EXPECT_GE(res->saved, 250u);  // at least one commit of 250 happened before the cancel
  EXPECT_EQ(sqlite3_cli(p, "SELECT COUNT(*) FROM tiles"), std::to_string(res->saved) + "\n");
  EXPECT_LT(ts.srv.total_hits(), 1000);
}

TEST(AreaDownload, RouterCancelFlagIsClearedAtStartAndStopsARunningDownload) {
  TileServer ts;
  ts.delay_ms = 2;
  TempDir dir;
  cmd::cancel_offline_map_download(IpcRequest{});  // a stale cancel from before does not stop the next download
  json small = request((dir / "a.sqlitedb").string(), ts.tmpl(), {range(4, 0, 1, 0, 1)}, 4, 4);
  auto a = json_reply(cmd::download_offline_map(json_call("download_offline_map", {{"request", small}})));
  EXPECT_EQ(a["aborted"], false);
  EXPECT_EQ(a["done"], 4);

  set_event_sink([](const std::string&, const json& p) {
    if (p["done"] == 40) cmd::cancel_offline_map_download(IpcRequest{});
  });
  json big = request((dir / "b.sqlitedb").string(), ts.tmpl(), {range(12, 0, 99, 0, 49)}, 12, 12);
  auto b = json_reply(cmd::download_offline_map(json_call("download_offline_map", {{"request", big}})));
  set_event_sink(nullptr);
  EXPECT_EQ(b["aborted"], true);
  EXPECT_LT(b["done"].get<int>(), 200);
}

TEST(AreaDownload, AFileBeingWrittenIsNotTakenByADownload) {
  TileServer ts;
  TempDir dir;
  std::string p = (dir / "shared.sqlitedb").string();
  auto h = offline_writer_open_blocking(p, "osmand", 0, 3);
  ASSERT_TRUE(h);
  json req = request(p, ts.tmpl(), {range(1, 0, 1, 0, 1)}, 1, 1);
  EXPECT_EQ(error_of(cmd::download_offline_map(json_call("download_offline_map", {{"request", req}}))),
            "Этот файл карты уже записывается — дождитесь конца скачивания");
  EXPECT_EQ(ts.srv.total_hits(), 0);
  EXPECT_EQ(sqlite3_cli(p, "SELECT * FROM info"), "0|3|\n");  // the writer's file is untouched

  // And while a download runs, a writer cannot open its file.
  ts.delay_ms = 30;
  std::string q = (dir / "busy.sqlitedb").string();
  std::atomic<bool> cancel{false}, started{false};
  DownloadOptions o{tile_http_agent(), 2, &cancel, [&](const DownloadProgress&) { started = true; }};
  std::thread t([&] { download_offline_map_blocking(parsed(request(q, ts.tmpl(), {range(5, 0, 9, 0, 9)}, 5, 5)), o); });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(error_of(offline_writer_open_blocking(q, "osmand", 0, 3)),
            "Этот файл карты уже записывается — дождитесь конца скачивания");
  cancel = true;
  t.join();
  auto after = offline_writer_open_blocking(q, "osmand", 0, 3);
  EXPECT_TRUE(after) << error_of(after);
  if (after) offline_writer_close_blocking(*after, false);
  offline_writer_close_blocking(*h, false);
}

namespace {

// Tile answers as TileServer gives them, the first `free` at once and the
// rest held until open(); counts what it answered.
struct GatedTileServer {
  explicit GatedTileServer(int free) : free_(free) {}
  ~GatedTileServer() { open(); }
  void open() {
    std::lock_guard l(m_);
    opened_ = true;
    cv_.notify_all();
  }
  struct Answered {
    int requests = 0, missing = 0, empty = 0, tiles = 0;
    std::uint64_t bytes = 0;
  };
  Answered answered() {
    std::lock_guard l(m_);
    return seen_;
  }
  std::string tmpl() const { return srv.base_url() + "/{s}/{z}/x{x}/{y}.png"; }

  int free_;
  std::mutex m_;
  std::condition_variable cv_;
  bool opened_ = false;
  Answered seen_;
  LoopbackServer srv{[this](const HttpRequest& r, Conn& c) {
    std::unique_lock l(m_);
    if (++seen_.requests > free_) cv_.wait(l, [&] { return opened_; });
    if (r.path.find("/x3/") != std::string::npos) {
      ++seen_.missing;
      l.unlock();
      return respond(c, 404, "");
    }
    if (r.path.find("/x4/") != std::string::npos && r.path.find("/a/") != std::string::npos) {
      ++seen_.empty;
      l.unlock();
      return respond(c, 204, "");
    }
    std::string body = "\x89PNG" + r.target;
    ++seen_.tiles;
    seen_.bytes += body.size();
    l.unlock();
    respond(c, 200, body, {{"Content-Type", "image/png"}});
  }};
};

// The status command's answer for `path` (null when it lists no such download).
json status_of(const std::string& path) {
  json list = json_reply(cmd::offline_map_download_status(json_call("offline_map_download_status", json::object())));
  EXPECT_TRUE(list.is_array()) << list.dump();
  for (const auto& d : list)
    if (d["path"] == path) return d;
  return nullptr;
}

}  // namespace

// The counters between two progress events (they come every tenth tile),
// for a page whose events were dropped: two downloads at once, each held by
// its server after a number of tiles that is no multiple of ten.
TEST(AreaDownload, StatusTellsEachRunningDownloadsCountersTileByTile) {
  TempDir dir;
  std::string p1 = (dir / "one.sqlitedb").string(), p2 = (dir / "two.sqlitedb").string();
  EXPECT_EQ(json_reply(cmd::offline_map_download_status(json_call("offline_map_download_status", json::object()))),
            json::array());
  GatedTileServer s1(13), s2(4);
  std::atomic<bool> cancel1{false}, cancel2{false};
  std::mutex m;
  std::vector<json> at_events;  // the status read in each progress event of the first download
  // A held tile is waited for however busy the machine is.
  http::Options agent = tile_http_agent();
  agent.read_timeout_s = 3600;
  DownloadOptions o1{agent, 1, &cancel1, [&](const DownloadProgress& e) {
                       if (e.finished) return;
                       std::lock_guard l(m);
                       at_events.push_back({download_progress_json(e), status_of(p1)});
                     }};
  DownloadOptions o2{agent, 1, &cancel2, nullptr};
  // Column 3 is missing (404), column 4 empty on one subdomain: errors and
  // tiles not stored are both counted.
  DownloadRequest r1 = parsed(request(p1, s1.tmpl(), {range(5, 3, 5, 0, 9)}, 5, 5));  // 30 tiles
  DownloadRequest r2 = parsed(request(p2, s2.tmpl(), {range(6, 0, 6, 0, 6)}, 6, 6));  // 49 tiles
  std::optional<Result<DownloadResult>> res1, res2;
  std::thread t1([&] { res1 = download_offline_map_blocking(r1, o1); });
  while (s1.answered().requests < 14) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread t2([&] { res2 = download_offline_map_blocking(r2, o2); });
  // Held: the 14th request waits at the server, the 13 before it are
  // answered and reach the storing thread in their time (given minutes, so
  // that only counters that never come fail).
  auto settled = [](const std::string& p, std::uint64_t done) {
    json s;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
         std::chrono::steady_clock::now() < end;) {
      s = status_of(p);
      if (s.is_object() && s["done"] == done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return s;
  };
  json a = settled(p1, 13), b = settled(p2, 4);
  auto want = [](GatedTileServer& s, std::uint64_t total, const std::string& p, const char* state) {
    auto n = s.answered();
    return json{{"bytes", n.bytes},    {"done", n.missing + n.empty + n.tiles},
                {"errors", n.missing}, {"path", p},
                {"saved", n.tiles},    {"state", state},
                {"total", total}};
  };
  EXPECT_EQ(a, want(s1, 30, p1, "running"));
  EXPECT_EQ(a["errors"], 10);  // the whole of column 3
  EXPECT_EQ(b, want(s2, 49, p2, "running"));
  json list = json_reply(cmd::offline_map_download_status(json_call("offline_map_download_status", json::object())));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], p1);  // in the order they began
  EXPECT_EQ(list[1]["path"], p2);
  {
    // At the one event so far (the tenth tile) the status said the same as the event.
    std::lock_guard l(m);
    ASSERT_EQ(at_events.size(), 1u);
    json ev = at_events[0][0], st = at_events[0][1];
    for (const char* k : {"done", "total", "saved", "errors", "bytes"}) EXPECT_EQ(ev[k], st[k]) << k;
    EXPECT_EQ(st["state"], "running");
  }

  // A stop asked for shows at once, before the held tile comes back.
  cancel2 = true;
  EXPECT_EQ(status_of(p2)["state"], "stopping");
  EXPECT_EQ(status_of(p1)["state"], "running");
  s2.open();
  t2.join();
  ASSERT_TRUE(*res2) << res2->error();
  EXPECT_TRUE((*res2)->aborted);
  EXPECT_TRUE(status_of(p2).is_null());  // an ended download is not listed

  s1.open();
  t1.join();
  ASSERT_TRUE(*res1) << res1->error();
  EXPECT_EQ((*res1)->done, 30u);
  EXPECT_EQ((*res1)->errors, 10u);
  EXPECT_EQ(json_reply(cmd::offline_map_download_status(json_call("offline_map_download_status", json::object()))),
            json::array());
}

// A cancel while every worker waits on a server that holds its answers ends
// the download without waiting for those answers (or their read time-out).
TEST(AreaDownload, CancelEndsTheTilesStillOnTheirWay) {
  TempDir dir;
  std::string p = (dir / "held.sqlitedb").string();
  GatedTileServer s(6);
  std::atomic<bool> cancel{false};
  http::Options agent = tile_http_agent();
  agent.read_timeout_s = 3600;
  DownloadOptions o{agent, 4, &cancel, nullptr};
  DownloadRequest r = parsed(request(p, s.tmpl(), {range(5, 0, 2, 0, 9)}, 5, 5));  // columns 0-2, 30 tiles
  auto run = std::async(std::launch::async, [&] { return download_offline_map_blocking(r, o); });
  while (s.answered().requests < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // 4 held
  while (status_of(p)["done"] != 6) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cancel = true;
  // Minutes are only the bound of a broken build: the held answers never come.
  bool ended = run.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the download waited for the held tiles";
  if (!ended) s.open();
  auto res = run.get();
  ASSERT_TRUE(res) << res.error();
  EXPECT_TRUE(res->aborted);
  EXPECT_EQ(res->saved, 6u);
  EXPECT_EQ(res->errors, 0u);  // the tiles given up on are no failures of the server
  EXPECT_EQ(sqlite3_cli(p, "SELECT count(*) FROM tiles"), "6\n");
}
