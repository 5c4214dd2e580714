#include "vector_maps/catalog.hpp"

#include <gtest/gtest.h>

#include "common/maker_http.hpp"
#include "fixtures.hpp"
#include "loopback_server.hpp"
#include "vector_maps/map_files.hpp"

using namespace ovd;
using namespace ovd::vector_maps;
using ovd::test::Conn;
using ovd::test::HttpRequest;
using ovd::test::LoopbackServer;
using ovd::test::TempDir;

TEST(Catalog, EntryRules) {
  const std::string d(64, 'a');
  struct Case {
    const char* name;
    ordered_json entry;
    bool ok;
  } cases[] = {
      {"plain", {{"file", "ural.mbtiles"}, {"size", 10}, {"sha256", d}}, true},
      {"upper-case digest", {{"file", "Ural-2_x.mbtiles"}, {"size", 1}, {"sha256", std::string(64, 'A')}}, true},
      {"name of 128 bytes", {{"file", std::string(128, 'f')}, {"size", 1}, {"sha256", d}}, true},
      {"name of 129 bytes", {{"file", std::string(129, 'f')}, {"size", 1}, {"sha256", d}}, false},
      {"leading dot", {{"file", ".ural.mbtiles"}, {"size", 1}, {"sha256", d}}, false},
      {"two dots", {{"file", "ural..mbtiles"}, {"size", 1}, {"sha256", d}}, false},
      {"slash", {{"file", "a/ural.mbtiles"}, {"size", 1}, {"sha256", d}}, false},
      {"empty name", {{"file", ""}, {"size", 1}, {"sha256", d}}, false},
      {"size 0", {{"file", "u"}, {"size", 0}, {"sha256", d}}, false},
      {"size 1.5", {{"file", "u"}, {"size", 1.5}, {"sha256", d}}, false},
      {"size -1", {{"file", "u"}, {"size", -1}, {"sha256", d}}, false},
      {"size as text", {{"file", "u"}, {"size", "10"}, {"sha256", d}}, false},
      {"digest of 63", {{"file", "u"}, {"size", 1}, {"sha256", std::string(63, 'a')}}, false},
      {"digest not hex", {{"file", "u"}, {"size", 1}, {"sha256", std::string(63, 'a') + "z"}}, false},
      {"missing digest", {{"file", "u"}, {"size", 1}}, false},
      {"not an object", ordered_json::array({"u", 1, d}), false},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog_entry(c.entry);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
  }
  auto up = parse_catalog_entry({{"file", "u"}, {"size", 18446744073709551615ull}, {"sha256", std::string(64, 'F')}});
  ASSERT_TRUE(up);
  EXPECT_EQ(up->sha256, std::string(64, 'f'));
  EXPECT_EQ(up->size, 18446744073709551615ull);
}

namespace {

struct CatalogServer {
  std::atomic<int> status{200};
  std::string body;
  std::mutex mu;
  LoopbackServer srv{[this](const HttpRequest& req, Conn& c) {
    std::lock_guard l(mu);
    if (req.path != "/maps/v1/maps.json") return ovd::test::respond(c, 404, "");
    ovd::test::respond(c, status, body, {{"Content-Type", "application/json"}});
  }};
  void set(int s, std::string b) {
    std::lock_guard l(mu);
    status = s;
    body = std::move(b);
  }
};

std::string unreachable_base() {
  // A port that was just free: nothing listens there any more.
  std::string base;
  {
    LoopbackServer gone([](const HttpRequest&, Conn& c) { c.close(); });
    base = gone.base_url();
  }
  return base;
}

}  // namespace

TEST(Catalog, FetchCacheAndFallback) {
  TempDir t;
  CatalogServer server;
  const std::string good = R"({"version":3,"maps":[{"id":"b","name":"Б"},{"id":"a"}],"zeta":1})";

  // Valid answer: cached exactly as received, member order kept.
  server.set(200, good);
  auto r = fetch_catalog(t.path(), server.srv.base_url());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->from_cache);
  EXPECT_EQ(r->catalog.dump(), good);
  EXPECT_EQ(ovd::test::read_file(t / "catalog.json"), good);
  EXPECT_EQ(r->saved_at, file_mtime_secs(t / "catalog.json"));
  EXPECT_GT(r->saved_at, 0u);
  EXPECT_EQ(write_catalog_reply(*r).dump().rfind("{\"catalog\":{\"version\":3", 0), 0u);
  const auto* req = server.srv.requests().data();
  EXPECT_EQ(*req->header("cache-control"), "no-cache");
  EXPECT_EQ(*req->header("user-agent"), "Orvanta-Desktop");

  // Invalid answers fall back to the cached copy and never replace it.
  struct Case {
    int status;
    std::string body;
    std::string error_without_cache;
  } cases[] = {
      {404, "", "нет связи с сервером карт: *"},
      {500, "oops", "нет связи с сервером карт: *"},
      {200, R"({"maps":{}})", "в каталоге нет списка карт"},
      {200, "[]", "в каталоге нет списка карт"},
      {200, R"({"other":[]})", "в каталоге нет списка карт"},
      {200, "{not json", "каталог повреждён: *"},
      {200, "\xff\xfe", "*"},
      {200, "{\"maps\":[" + std::string(kMaxCatalogBytes, ' ') + "]}", "каталог повреждён: *"},
      // One member nested 10^5 deep: writing the reply out would overflow the stack.
      {200, "{\"maps\":[{\"id\":\"a\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
       "каталог повреждён: вложенность глубже 256 уровней"},
  };
  TempDir empty;
  for (const auto& c : cases) {
    server.set(c.status, c.body);
    auto cached = fetch_catalog(t.path(), server.srv.base_url());
    ASSERT_TRUE(cached) << c.body.substr(0, 20);
    EXPECT_TRUE(cached->from_cache);
    EXPECT_EQ(cached->catalog.dump(), good);
    EXPECT_EQ(ovd::test::read_file(t / "catalog.json"), good);

    auto none = fetch_catalog(empty.path(), server.srv.base_url());
    ASSERT_FALSE(none);
    std::string prefix = c.error_without_cache.substr(0, c.error_without_cache.find('*'));
    EXPECT_EQ(none.error().substr(0, prefix.size()), prefix) << none.error();
    EXPECT_FALSE(fs::exists(empty / "catalog.json"));
  }

  // Server unreachable.
  auto offline = fetch_catalog(t.path(), unreachable_base());
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->from_cache);
  auto nothing = fetch_catalog(empty.path(), unreachable_base());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().rfind("нет связи с сервером карт: ", 0), 0u);

  // An empty list is a valid catalogue and is cached.
  server.set(200, R"({"maps":[]})");
  auto e = fetch_catalog(empty.path(), server.srv.base_url());
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->from_cache);
  EXPECT_EQ(ovd::test::read_file(empty / "catalog.json"), R"({"maps":[]})");
}

TEST(Catalog, StoredCopyOverTheBoundsIsSetAsideAndTheNextStartIsClean) {
  const std::string deep =
      "{\"maps\":[{\"id\":\"a\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"nested 10^5 deep", deep},
      {"over 4 MiB", "{\"maps\":[]}" + std::string(kMaxCatalogBytes, ' ')},
  };
  for (const auto& c : cases) {
    TempDir t;
    ovd::test::write_file(t / "catalog.json", c.stored);
    for (int start = 0; start < 2; ++start) {
      auto r = fetch_catalog(t.path(), unreachable_base());
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().rfind("нет связи с сервером карт: ", 0), 0u) << c.name << ": " << r.error();
    }
    EXPECT_FALSE(fs::exists(t / "catalog.json")) << c.name;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(t.path())) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(aside[0].filename().string().rfind("catalog.json.rejected-", 0), 0u) << aside[0];
    EXPECT_EQ(ovd::test::read_file(aside[0]), c.stored) << c.name;

    // A good answer later is cached again as usual.
    CatalogServer server;
    server.set(200, R"({"maps":[]})");
    ASSERT_TRUE(fetch_catalog(t.path(), server.srv.base_url()));
    EXPECT_EQ(ovd::test::read_file(t / "catalog.json"), R"({"maps":[]})");
  }
}

TEST(MakerHttp, HttpsKeptExceptForTheLoopbackStandIn) {
  struct Case {
    const char* base;
    bool https_only;
  } cases[] = {
      {"https://maps.example", true},         {"http://maps.example", true},
      {"http://127.0.0.1:18765", false},  // the test build's stand-in only
      {"http://127.0.0.1.example.com", true}, {"http://localhost:9", false},
  };
  for (const auto& c : cases) {
    auto o = maker_http::catalog_http_agent(c.base);
    EXPECT_EQ(o.https_only, c.https_only) << c.base;
    EXPECT_EQ(o.connect_timeout_s, 15);
    EXPECT_EQ(o.read_timeout_s, 30);
    EXPECT_EQ(o.user_agent, "Orvanta-Desktop");
  }
}
