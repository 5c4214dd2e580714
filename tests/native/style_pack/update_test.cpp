/*
 * Runs update_style_pack against an HTTP server on loopback and checks what is left on disk, in
 * the shared state and in the emitted events. PackServer answers with a manifest computed from its
 * file map and with the files themselves. World holds the state cell, the temporary pack folder
 * and the event list, and makes the settings that tie a run to them. A run gets the manifest
 * first, then the files it lacks, and a successful one leaves the new folder, the file current and
 * installed_dir in agreement. Where a test makes several runs, request counts and folder contents
 * carry over.
 */
#include "style_pack/update.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "common/digest.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::style_pack;
using ovd::test::Conn;
using ovd::test::HttpRequest;
using ovd::test::LoopbackServer;
using ovd::test::TempDir;
using ovd::test::write_file;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The maker's style-pack folder: a manifest and its files, with per-file
// overrides of what is actually served.
struct PackServer {
  // Held by the request handler while it reads the fields below.
  std::mutex mu;
  std::map<std::string, std::string> files;   // what the manifest declares
  std::map<std::string, std::string> served;  // overrides of the served bytes
  json extra = json::object();
  std::int64_t version = 2;
  std::chrono::milliseconds delay{0};
  // Declared after the fields its handler reads, since members are built in order and destroyed in
  // reverse: the server starts once they exist and stops before they go. For the manifest, the
  // text and the delay are taken under the lock, which is then released so that the pause does not
  // block other requests.
  LoopbackServer srv{[this](const HttpRequest& req, Conn& c) {
    std::unique_lock l(mu);
    auto pause = delay;
    const std::string base = "/maps/v1/style/";
    if (req.path == base + "manifest.json") {
      std::string m = manifest_text();
      l.unlock();
      std::this_thread::sleep_for(pause);
      return ovd::test::respond(c, 200, m);
    }
    // An override in served wins over files, which lets a test send bytes that differ from what
    // the manifest declares.
    std::string rel = req.path.substr(base.size());
    if (auto o = served.find(rel); o != served.end()) return ovd::test::respond(c, 200, o->second);
    if (auto f = files.find(rel); f != files.end()) return ovd::test::respond(c, 200, f->second);
    ovd::test::respond(c, 404, "");
  }};

  // Size and digest come from files, not from served, so an override shows up as a mismatch. It
  // takes no lock itself: the handler calls it with mu already held, and std::mutex cannot be
  // locked twice by one thread. The theme id carries the version, t2 for version 2, so a reply
  // shows which manifest it came from.
  std::string manifest_text() {
    json m = extra;
    m["version"] = version;
    m["files"] = json::object();
    for (const auto& [k, v] : files) m["files"][k] = {{"size", v.size()}, {"sha256", digest::sha256_hex(v)}};
    m["themes"] = json::array({{{"id", "t" + std::to_string(version)}}});
    return m.dump();
  }
  // Counts over the server's whole life, so a later run is judged by how far the number rises.
  int file_hits() {
    int n = 0;
    for (const auto& r : srv.requests())
      if (r.path != "/maps/v1/style/manifest.json") ++n;
    return n;
  }
};

struct World {
  TempDir data;
  StateCell cell;
  std::vector<json> events;
  // Starts with a built-in pack of version 1 and nothing installed, so the server's default
  // version 2 is an update.
  World() {
    cell.state.stylepack_dir = data / "stylepack";
    fs::create_directories(cell.state.stylepack_dir);
    cell.state.app_version = "0.9.44";
    cell.state.builtin_version = 1;
    cell.state.builtin_themes = ordered_json::array({"builtin"});
  }
  // The settings keep a pointer to the cell and a callback into this object, so the World must
  // outlive every run made with them.
  UpdateSettings settings(PackServer& s) {
    UpdateSettings u;
    u.base_url = s.srv.base_url();
    u.cell = &cell;
    u.emit = [this](const json& e) { events.push_back(e); };
    return u;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cell.state.stylepack_dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(StylePackUpdate, ActivationLeavesExactlyCurrentAndTheNewPack) {
  World w;
  PackServer server;
  server.files = {{"style.json", "{\"v\":2}"}, {"sprites/s.png", "png2"}, {"fonts/A/0-255.pbf", "glyphs"}};
  // Two leftovers the clean-up must remove: an unfinished staging folder with content, and an old
  // pack folder.
  fs::create_directories(w.cell.state.stylepack_dir / "staging-v9" / "junk");
  fs::create_directories(w.cell.state.stylepack_dir / "v0");
  write_file(w.cell.state.stylepack_dir / "notes.txt", "a file stays");
  // A link to a folder elsewhere: the clean-up removes neither it nor what it points at.
  TempDir outside;
  write_file(outside / "precious.txt", "keep");
  fs::create_directory_symlink(outside.path(), w.cell.state.stylepack_dir / "v-link");

  auto r = update_style_pack(w.settings(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"version":2,"fromServer":true,"themes":[{"id":"t2"}],"activated":true})");
  EXPECT_EQ(w.entries(), (std::vector<std::string>{"current", "notes.txt", "v-link", "v2"}));
  EXPECT_EQ(read_file(w.cell.state.stylepack_dir / "current"), "2");
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
  const fs::path v2 = w.cell.state.stylepack_dir / "v2";
  EXPECT_EQ(read_file(v2 / "fonts/A/0-255.pbf"), "glyphs");
  // The text is computed anew but from unchanged fields, so it equals the bytes sent during the
  // update. This must stay above the change of version further down.
  EXPECT_EQ(read_file(v2 / "manifest.json"), server.manifest_text());
  EXPECT_EQ(w.cell.state.installed_dir, v2);
  EXPECT_EQ(w.events, (std::vector<json>{{{"phase", "start"}, {"version", 2}}, {{"phase", "done"}, {"version", 2}}}));
  EXPECT_EQ(server.file_hits(), 3);

  // The same version again: nothing happens.
  w.events.clear();
  auto same = update_style_pack(w.settings(server));
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["activated"], false);
  EXPECT_EQ((*same)["version"], 2);
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(server.file_hits(), 3);

  // A newer pack: unchanged files are copied from the active one.
  server.version = 3;
  server.files["style.json"] = "{\"v\":3}";
  auto next = update_style_pack(w.settings(server));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(server.file_hits(), 4);
  EXPECT_EQ(w.entries(), (std::vector<std::string>{"current", "notes.txt", "v-link", "v3"}));
  EXPECT_EQ(read_file(w.cell.state.stylepack_dir / "v3" / "sprites/s.png"), "png2");
}

TEST(StylePackUpdate, FailuresLeaveTheActivePackUntouched) {
  // The manifest declares 7 bytes for b.json. Eight bytes are stopped by the size check; {"b":2}
  // has the right length and fails on the digest; shorter bodies reach the digest check too,
  // including the last one, which is an empty answer with status 200 and not a 404.
  struct Case {
    const char* name;
    std::map<std::string, std::string> served;
    std::string min_version;
    std::string expect;  // error text, or "not newer"
  } cases[] = {
      {"one byte longer than declared", {{"b.json", "{\"b\":1}X"}}, "", "b.json: файл больше заявленного"},
      {"wrong digest", {{"b.json", "{\"b\":2}"}}, "", "b.json: контрольная сумма не совпала"},
      {"shorter than declared", {{"b.json", "{}"}}, "", "b.json: контрольная сумма не совпала"},
      {"missing on the server", {{"b.json", ""}}, "", "b.json: контрольная сумма не совпала"},
      {"needs a newer program", {}, "0.10", "not newer"},
      {"needs a fourth part", {}, "0.9.44.1", "not newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    PackServer server;
    server.files = {{"a.json", "{\"a\":1}"}, {"b.json", "{\"b\":1}"}};
    server.served = c.served;
    if (!c.min_version.empty()) server.extra["minDesktopVersion"] = c.min_version;
    auto r = update_style_pack(w.settings(server));
    // A pack that asks for a newer program is not an error: the reply describes the built-in pack,
    // and no start event is sent because no update began.
    if (c.expect == "not newer") {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->dump(), R"({"version":1,"fromServer":false,"themes":["builtin"],"activated":false})");
      EXPECT_TRUE(w.events.empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expect);
      EXPECT_EQ(w.events,
                (std::vector<json>{{{"phase", "start"}, {"version", 2}}, {{"phase", "error"}, {"version", 2}}}));
    }
    EXPECT_TRUE(w.entries().empty());  // no staging folder, no current
    EXPECT_FALSE(w.cell.state.installed_dir);
  }
}

TEST(StylePackUpdate, ServerAndManifestErrors) {
  World w;
  PackServer server;
  {
    // A broken manifest.
    LoopbackServer bad(
        [](const HttpRequest&, Conn& c) { ovd::test::respond(c, 200, R"({"version":2,"files":{"../x":{}}})"); });
    // Settings come from the shared World, then the address is pointed at a server made for this
    // case.
    UpdateSettings s = w.settings(server);
    s.base_url = bad.base_url();
    EXPECT_EQ(update_style_pack(s).error(), "манифест пакета повреждён");
  }
  {
    // Themes nested 10^5 deep are refused before anything is stored or
    // activated (a manifest over its size never gets past the download).
    const std::string nested =
        R"({"version":9,"files":{},"themes":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
    for (const std::string& text : {nested}) {
      LoopbackServer bad([&](const HttpRequest&, Conn& c) { ovd::test::respond(c, 200, text); });
      UpdateSettings s = w.settings(server);
      s.base_url = bad.base_url();
      EXPECT_EQ(update_style_pack(s).error(), "манифест пакета повреждён");
      EXPECT_TRUE(w.entries().empty());
      EXPECT_TRUE(w.events.empty());
      EXPECT_FALSE(w.cell.state.installed_dir);
    }
  }
  {
    LoopbackServer down([](const HttpRequest&, Conn& c) { ovd::test::respond(c, 503, "busy"); });
    UpdateSettings s = w.settings(server);
    s.base_url = down.base_url();
    // Only the beginning of the message is fixed; what follows it describes the failure.
    EXPECT_EQ(update_style_pack(s).error().rfind("нет связи с сервером стиля: ", 0), 0u);
  }
  // One check at a time.
  server.delay = std::chrono::milliseconds(300);
  // The first run waits 300 ms for its manifest and the second starts after 100 ms, so it falls
  // inside that wait.
  std::thread first([&] {
    auto r = update_style_pack(w.settings(server));
    EXPECT_TRUE(r) << r.error();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  UpdateSettings s2 = w.settings(server);
  // Without a callback the second run cannot touch w.events, which the first thread may be
  // appending to.
  s2.emit = nullptr;
  EXPECT_EQ(update_style_pack(s2).error(), "проверка уже идёт");
  // The thread uses w and server by reference, so it has to finish before they are destroyed.
  first.join();
}
