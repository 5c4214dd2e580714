#include "main/router.hpp"

#include <gtest/gtest.h>

#include "main/commands.hpp"
#include "main/map_viewer.hpp"
#include "ovd_config.hpp"
#include "pinch/pinch.hpp"
#include "voice/commands.hpp"

using namespace ovd;

TEST(Router, ExactNamesOnly) {
  const char* names[] = {
      "get_app_version",     "fetch_tile_bytes",      "download_offline_map",   "cancel_offline_map_download",
      "offline_writer_open", "offline_writer_put",    "offline_writer_close",   "inspect_offline_map",
      "offline_map_outline", "read_offline_tile",     "open_map_viewer",        "close_map_viewer",
      "save_state_atomic",   "ovmaps_catalog",        "ovmaps_download",        "ovmaps_cancel",
      "ovmaps_local",        "ovmaps_delete",         "ovmaps_stylepack_check", "ovmaps_stylepack_info",
      "ovmaps_places",       "ovmaps_address_search", "ovmaps_address_warm",    "voice_start",
      "voice_stop",          "voice_cancel",          "voice_status",           "voice_download_model",
      "check_app_update",    "install_app_update"};
  for (const char* n : names) {
    const router::Route* r = router::find_route(n);
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(r->name, n);
  }
  for (const char* n : {"GET_APP_VERSION", "get_app_version ", "get_app_versio", "", "voice", "plugin:fs|exists"})
    EXPECT_EQ(router::find_route(n), nullptr) << n;
  using router::Runs;
  // Tens of megabytes written and flushed: never on the GUI thread.
  EXPECT_EQ(router::find_route("save_state_atomic")->runs, Runs::task);
  EXPECT_EQ(router::find_route("voice_status")->runs, Runs::sync);
  EXPECT_EQ(router::find_route("voice_cancel")->runs, Runs::sync);
  // Opening a microphone can take seconds: never on the GUI thread.
  EXPECT_EQ(router::find_route("voice_start")->runs, Runs::task);
  EXPECT_EQ(router::find_route("voice_stop")->runs, Runs::task);
  EXPECT_EQ(router::find_route("get_app_version")->runs, Runs::inline_);
  EXPECT_EQ(router::find_route("fetch_tile_bytes")->runs, Runs::task);
  // The counters of the running area downloads: a look under a lock, answered at once.
  const router::Route* status = router::find_route("offline_map_download_status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->runs, Runs::inline_);
}

TEST(Router, InlineBodies) {
  IpcRequest req;
  req.command = "get_app_version";
  req.payload.value = {{"x", 1}};
  EXPECT_EQ(std::get<json>(*router::get_app_version(req)), "0.9.44");
}

TEST(MapViewer, LinkChecks) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://yandex.ru/maps/?ll=37,55", nullptr},
      {"https://maps.yandex.ru/?ll=37,55", nullptr},
      {"https://www.google.com/maps/search/?api=1", nullptr},
      {"HTTPS://WWW.GOOGLE.RU/maps", nullptr},
      {"https://notyandex.ru/maps", "Можно открыть только Google/Yandex карты"},
      {"https://yandex.ru.evil.com/", "Можно открыть только Google/Yandex карты"},
      {"ftp://yandex.ru/maps", "Разрешены только http/https ссылки"},
      {"not a url", "Некорректная ссылка карты"},
      {"https:///maps", "В ссылке карты нет домена"},
      {"https://user@yandex.com:443/x", nullptr},
      // The host as the engine reads it: a backslash ends the authority.
      {"http://127.0.0.1:8080\\@google.com/viewer", "Можно открыть только Google/Yandex карты"},
      {"http://127.0.0.1\\.google.com/", "Можно открыть только Google/Yandex карты"},
      {"http:\\\\127.0.0.1\\@yandex.ru/", "Можно открыть только Google/Yandex карты"},
      {"https://yandex.ru\\@127.0.0.1/", nullptr},  // loads yandex.ru, path "/@127.0.0.1/"
      {"http:\\\\yandex.ru/maps", nullptr},
      {"https:\\\\\\127.0.0.1/", "В ссылке карты нет домена"},
      {"https://127.0.0.1%2f.google.com/", "Можно открыть только Google/Yandex карты"},
      {"https://yandex.ru/\x01", "Некорректная ссылка карты"},
  };
  for (const auto& c : cases) {
    auto r = map_viewer::check_url(c.url);
    if (!c.error)
      EXPECT_TRUE(r) << c.url << " " << (r ? "" : r.error());
    else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    }
  }
  EXPECT_EQ(map_viewer::normalise_title("   "), "Карта точки");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "Ж";
  EXPECT_EQ(map_viewer::normalise_title(hundred).size(), 160u);  // 80 letters of 2 bytes
}

// The host rule on the release list: letters in any case, a full name with
// its trailing dot, userinfo never taken for the host, any valid port.
TEST(MapViewer, HostRule) {
  static constexpr map_viewer::AllowedHost release[] = {{"google.com", true, 0}, {"maps.google.com", true, 0},
                                                        {"google.ru", true, 0},  {"yandex.ru", true, 0},
                                                        {"yandex.com", true, 0}, {"yandex.eu", true, 0}};
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://Maps.Google.COM/maps/@?api=1", nullptr},
      {"https://maps.google.com./maps", nullptr},
      {"https://YANDEX.RU./maps/", nullptr},
      {"https://yandex.eu/maps/", nullptr},
      {"https://www.yandex.com/maps/", nullptr},
      {"https://google.com../maps", "Можно открыть только Google/Yandex карты"},
      {"https://.google.com/", "Можно открыть только Google/Yandex карты"},
      {"https://maps.google.com@evil.example/", "Можно открыть только Google/Yandex карты"},
      {"https://maps.google.com:443@evil.example/", "Можно открыть только Google/Yandex карты"},
      {"https://a@b@yandex.ru/maps", nullptr},
      {"https://evil.example#@google.com/", "Можно открыть только Google/Yandex карты"},
      {"https://evil.example?@google.com/", "Можно открыть только Google/Yandex карты"},
      {"https://google.com.evil.example/", "Можно открыть только Google/Yandex карты"},
      {"https://evilgoogle.com/", "Можно открыть только Google/Yandex карты"},
      {"https://yandex.ru:8443/maps", nullptr},
      {"http://yandex.ru:80/maps", nullptr},
      {"https://yandex.ru:/maps", nullptr},
      {"https://yandex.ru:65536/maps", "Некорректная ссылка карты"},
      {"https://yandex.ru:8o/maps", "Некорректная ссылка карты"},
      {"https://yandex.ru:-1/maps", "Некорректная ссылка карты"},
      {"https://[::1]/maps", "Можно открыть только Google/Yandex карты"},
      {"HTTP://yandex.ru/maps", nullptr},
      {"file:///etc/passwd", "Разрешены только http/https ссылки"},
      {"javascript:alert(1)//google.com", "Разрешены только http/https ссылки"},
      {"data:text/html,<b>google.com</b>", "Разрешены только http/https ссылки"},
      {"wss://yandex.ru/", "Разрешены только http/https ссылки"},
      {"ftp://yandex.ru.evil/", "Разрешены только http/https ссылки"},
      {"http://127.0.0.2:18765/yandex/maps/", "Можно открыть только Google/Yandex карты"},
  };
  for (const auto& c : cases) {
    auto r = map_viewer::check_url(c.url, release);
    if (!c.error)
      EXPECT_TRUE(r) << c.url << " " << (r ? "" : r.error());
    else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    }
  }
}

// A loopback entry takes its own address and port only, never a subdomain
// or another port; the release list of this build never holds one unless
// it is a test build.
TEST(MapViewer, LoopbackMapHostOfTestBuilds) {
  static constexpr map_viewer::AllowedHost hosts[] = {{"yandex.ru", true, 0}, {"127.0.0.2", false, 24000}};
  EXPECT_TRUE(map_viewer::check_url("http://127.0.0.2:24000/yandex/maps/", hosts));
  EXPECT_TRUE(map_viewer::check_url("HTTP://127.0.0.2:24000/", hosts));
  EXPECT_FALSE(map_viewer::check_url("http://127.0.0.2:24001/yandex/maps/", hosts));
  EXPECT_FALSE(map_viewer::check_url("http://127.0.0.2/yandex/maps/", hosts));
  EXPECT_FALSE(map_viewer::check_url("http://x.127.0.0.2:24000/", hosts));
  EXPECT_FALSE(map_viewer::check_url("http://127.0.0.1:24000/", hosts));
  EXPECT_FALSE(map_viewer::check_url("http://127.0.0.2:24000@127.0.0.1:24000/", hosts));
  bool has_loopback = false;
  for (const auto& h : map_viewer::allowed_hosts()) has_loopback = has_loopback || !h.subdomains;
  EXPECT_EQ(has_loopback, config::kTestBuild);
}

TEST(MapViewer, TitleRule) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Яндекс Карты · wp1 · 55.7558000, 37.6173000 \n", "Яндекс Карты · wp1 · 55.7558000, 37.6173000"},
      {"\t \u00a0 ", "Карта точки"},
      {"", "Карта точки"},
      {std::string(81, 'a'), std::string(80, 'a')},
      {"<b>&</b>", "<b>&</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_viewer::normalise_title(c.in), c.out) << c.in;
  // Cut by characters, never inside one: 79 letters and an emoji of four bytes.
  std::string mixed;
  for (int i = 0; i < 79; ++i) mixed += "ж";
  mixed += "🧭🧭";
  EXPECT_EQ(map_viewer::normalise_title(mixed), mixed.substr(0, 79 * 2 + 4));
}

TEST(MapViewer, Placement) {
  struct Case {
    std::optional<map_viewer::WorkArea> area;
    int x, y;
  } cases[] = {
      {map_viewer::WorkArea{0, 0, 3840, 2100, 2}, 24, 596},
      {map_viewer::WorkArea{0, 0, 1920, 1080, 1}, 24, 626},
      {map_viewer::WorkArea{0, 0, 600, 800, 1}, 0, 346},
      {map_viewer::WorkArea{0, 0, 608, 800, 1}, 0, 346},
      {map_viewer::WorkArea{0, 0, 609, 800, 1}, 24, 346},
      {map_viewer::WorkArea{1920, 32, 1280, 1024, 1}, 1944, 602},
      {map_viewer::WorkArea{0, 0, 1280, 400, 1}, 24, 24},     // never closer than 24 px to the top
      {map_viewer::WorkArea{0, 0, 1280, 800, 0.5}, 24, 346},  // a scale below 1 reads as 1
      {std::nullopt, 24, 120},
  };
  for (const auto& c : cases) {
    auto p = map_viewer::place(c.area);
    EXPECT_EQ(p.x, c.x) << (c.area ? c.area->width : -1);
    EXPECT_EQ(p.y, c.y) << (c.area ? c.area->width : -1);
  }
}

TEST(Pinch, ScriptText) {
  struct Case {
    std::uint8_t phase;
    double scale, x, y;
    const char* script;
  } cases[] = {
      {1, 1.25, 640.5, 400, "window.ovdPinch && window.ovdPinch(1, 1.25000, 640.5, 400.0);"},
      {0, 0, 1, 2, "window.ovdPinch && window.ovdPinch(0, 1.00000, 1.0, 2.0);"},
      {2, -3, 1, 2, "window.ovdPinch && window.ovdPinch(2, 1.00000, 1.0, 2.0);"},
      {3, 0.999999, 10.04, 20.05, "window.ovdPinch && window.ovdPinch(3, 1.00000, 10.0, 20.1);"},
      {1, 2, -5.25, -0.04, "window.ovdPinch && window.ovdPinch(1, 2.00000, -5.2, -0.0);"},
  };
  for (const auto& c : cases) EXPECT_EQ(*pinch::pinch_script(c.phase, c.scale, c.x, c.y), c.script);
  EXPECT_FALSE(pinch::pinch_script(1, 1, std::nan(""), 0));
  EXPECT_FALSE(pinch::pinch_script(255, 1, 0, 0));
  EXPECT_FALSE(pinch::pinch_script(1, INFINITY, 0, 0));
  // The same text under a locale whose decimal separator is a comma.
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8")) {
    EXPECT_EQ(*pinch::pinch_script(1, 1.25, 640.5, 400),
              "window.ovdPinch && window.ovdPinch(1, 1.25000, 640.5, 400.0);");
    std::setlocale(LC_ALL, "C");
  }
}

TEST(Router, OneTableJoinedFromEverySubsystemsRows) {
  auto all = router::routes();
  ASSERT_EQ(all.size(), router::kCommandCount);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto &a = all[i - 1], &b = all[i];
    EXPECT_TRUE(a.name.size() < b.name.size() || (a.name.size() == b.name.size() && a.name < b.name)) << b.name;
  }
  // Every row a subsystem publishes is the router's, body and all.
  std::size_t seen = 0;
  for (commands::Rows rows : {router::app_command_rows(), voice::command_rows()})
    for (const auto& row : rows) {
      const router::Route* r = router::find_route(row.name);
      ASSERT_NE(r, nullptr) << row.name;
      EXPECT_EQ(r->body, row.body) << row.name;
      EXPECT_EQ(r->runs, row.runs) << row.name;
      ++seen;
    }
  EXPECT_EQ(seen, 8u);
}
