// The update check against an https update server on loopback, the install
// kind, and the package download: progress, https only, size cap, stall.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "ovd_config.hpp"
#include "test_support.hpp"
#include "update_fixture.hpp"
#include "updater/install_kind.hpp"
#include "updater/texts.hpp"

namespace ovd::updater {
namespace {

using test::Answer;
using test::Conn;
using test::TestEnv;
using test::UpdateServer;

// A reply holds either ordered_json or plain json. Both are brought to plain json, going through
// text for the ordered kind, so that comparison ignores member order; the order is checked
// separately in ManifestCases. The result must be a success, since it is dereferenced unchecked.
json reply_json(const CommandResult& r) {
  const Reply& v = *r;
  if (auto* o = std::get_if<ordered_json>(&v)) return json::parse(o->dump());
  return std::get<json>(v);
}

TEST(CheckAppUpdate, ManifestCases) {
  UpdateServer server;
  // Package addresses carry the address of this test's server. The signature is a dummy text: the
  // check passes it on without verifying it, which is left to the download.
  auto manifest = [&](const std::string& version) {
    ordered_json m;
    m["version"] = version;
    m["notes"] = "Новые карты";
    m["pub_date"] = "2026-12-01T10:00:00+03:00";
    m["platforms"]["linux-x86_64-deb-pkexec"] = {{"url", server.url("/p.deb")}, {"signature", "sig"}};
    m["platforms"]["linux-x86_64-appimage"] = {{"url", server.url("/p.AppImage")}, {"signature", "sig"}};
    m["platforms"]["linux-x86_64"] = {{"url", server.url("/p.tar")}, {"signature", "sig"}};
    return m;
  };
  // A non-empty want_error means the check must fail with that text. Otherwise a null want means
  // no update, and an object is the whole expected reply.
  struct Case {
    const char* name;
    InstallKind kind;
    std::function<ordered_json()> body;
    int status;
    json want;  // the reply, with rid replaced by true when it must be a number
    std::string want_error;
    BundleType bundle = BundleType::none;  // the program file's mark
  } cases[] = {
      {"no update: 204", InstallKind::deb, [] { return ordered_json(); }, 204, nullptr, ""},
      {"same version", InstallKind::deb, [&] { return manifest("0.9.44"); }, 200, nullptr, ""},
      {"older version", InstallKind::deb, [&] { return manifest("0.9.40"); }, 200, nullptr, ""},
      {"newer, Debian install",
       InstallKind::deb,
       [&] { return manifest("0.9.45"); },
       200,
       {{"rid", true},
        {"currentVersion", "0.9.44"},
        {"version", "0.9.45"},
        {"date", "2026-12-01T10:00:00+03:00"},
        {"body", "Новые карты"},
        {"canAutoInstall", true},
        {"installKind", "deb"},
        {"manualDownloadUrl", nullptr}},
       ""},
      {"newer, AppImage",
       InstallKind::appimage,
       [&] { return manifest("1.0.0"); },
       200,
       {{"rid", true},
        {"currentVersion", "0.9.44"},
        {"version", "1.0.0"},
        {"date", "2026-12-01T10:00:00+03:00"},
        {"body", "Новые карты"},
        {"canAutoInstall", true},
        {"installKind", "appimage"},
        {"manualDownloadUrl", nullptr}},
       ""},
      {"newer, manual: no rid, the download page",
       InstallKind::manual,
       [&] { return manifest("0.9.45"); },
       200,
       {{"rid", nullptr},
        {"currentVersion", "0.9.44"},
        {"version", "0.9.45"},
        {"date", "2026-12-01T10:00:00+03:00"},
        {"body", "Новые карты"},
        {"canAutoInstall", false},
        {"installKind", "manual"},
        {"manualDownloadUrl", "https://maps.orvanta.app/download.html#download"}},
       ""},
      // A build that cannot install itself (an AppImage started without its
      // file) looks its release up under its own bundle type first.
      {"manual AppImage build, its own key only",
       InstallKind::manual,
       [&] {
         // With the other two keys gone, linux-x86_64-appimage is the one left, and the bundle
         // type in this case must lead the lookup to it even though the kind is manual.
         auto m = manifest("0.9.45");
         m["platforms"].erase("linux-x86_64");
         m["platforms"].erase("linux-x86_64-deb-pkexec");
         return m;
       },
       200,
       {{"rid", nullptr},
        {"currentVersion", "0.9.44"},
        {"version", "0.9.45"},
        {"date", "2026-12-01T10:00:00+03:00"},
        {"body", "Новые карты"},
        {"canAutoInstall", false},
        {"installKind", "manual"},
        {"manualDownloadUrl", "https://maps.orvanta.app/download.html#download"}},
       "",
       BundleType::appimage},
      {"manual plain build, the AppImage key only", InstallKind::manual,
       [&] {
         // The same lookup for a build without a bundle mark: the AppImage key is present but is
         // not taken as a substitute, and the error names the key that was looked for.
         auto m = manifest("0.9.45");
         m["platforms"].erase("linux-x86_64");
         return m;
       },
       200, nullptr, std::string(texts::kNoPlatform) + "linux-x86_64)"},
      {"pub_date a number, notes missing",
       InstallKind::deb,
       [&] {
         auto m = manifest("0.9.45");
         // A date of the wrong type costs the update nothing but its date: the reply carries null
         // there, as it does for the missing notes.
         m["pub_date"] = 1764583200;
         m.erase("notes");
         return m;
       },
       200,
       {{"rid", true},
        {"currentVersion", "0.9.44"},
        {"version", "0.9.45"},
        {"date", nullptr},
        {"body", nullptr},
        {"canAutoInstall", true},
        {"installKind", "deb"},
        {"manualDownloadUrl", nullptr}},
       ""},
      {"the platform key missing", InstallKind::deb,
       [&] {
         // The generic linux-x86_64 key is still in the manifest, so this shows that a deb install
         // does not fall back to it.
         auto m = manifest("0.9.45");
         m["platforms"].erase("linux-x86_64-deb-pkexec");
         return m;
       },
       200, nullptr, std::string(texts::kNoPlatform) + "linux-x86_64-deb-pkexec)"},
      {"a package address on http", InstallKind::deb,
       [&] {
         auto m = manifest("0.9.45");
         // Refused during the check itself, before an update is offered to the user.
         m["platforms"]["linux-x86_64-deb-pkexec"]["url"] = "http://127.0.0.1:1/p.deb";
         return m;
       },
       200, nullptr, texts::kPackageUrlNotHttps},
      {"a server error", InstallKind::deb, [] { return ordered_json("oops"); }, 503, nullptr,
       std::string(texts::kManifestStatus) + "503 Service Unavailable"},
      {"not JSON", InstallKind::deb, [] { return ordered_json(); }, 200, nullptr,
       std::string(texts::kManifestBad) + "не JSON-объект"},
  };
  for (const auto& c : cases) {
    ordered_json body = c.body();
    // A null body means two things: with status 200 it stands for text that is not JSON, with
    // another status for an empty answer such as the 204.
    std::string text = c.status == 200 && body.is_null() ? "{not json" : body.is_null() ? "" : body.dump();
    server.set("/api/updates/latest.json", {c.status, text, {{"Content-Type", "application/json"}}, {}});
    // A fresh environment for each case, so the table starts empty and its size tells whether this
    // one check stored an update.
    TestEnv t(c.kind, server, "0.9.44", c.bundle);
    auto r = check_app_update(t.env);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    json got = reply_json(r);
    if (c.want.is_null()) {
      EXPECT_TRUE(got.is_null()) << c.name << ": " << got.dump();
      // With no update to offer, nothing may stay in the table for a later install.
      EXPECT_EQ(t.table.size(), 0u) << c.name;
      continue;
    }
    // Members in their fixed order.
    const auto& ordered = std::get<ordered_json>(*r);
    // Taken from the ordered reply, because got has been through plain json and its members are
    // sorted by name.
    std::vector<std::string> names;
    for (auto& [k, v] : ordered.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "canAutoInstall",
                                               "installKind", "manualDownloadUrl"}))
        << c.name;
    json want = c.want;
    // The number is not known in advance, so true in want asks for some unsigned number. It is
    // checked for its type and then copied into want, which lets the whole objects be compared
    // below. A manual install keeps null here and stores nothing, as it has nothing to install
    // later.
    if (want["rid"] == true) {
      ASSERT_TRUE(got["rid"].is_number_unsigned()) << c.name;
      EXPECT_EQ(t.table.size(), 1u) << c.name;
      want["rid"] = got["rid"];
    } else {
      EXPECT_EQ(t.table.size(), 0u) << c.name;
    }
    EXPECT_EQ(got, want) << c.name;
  }
  // A member nested 10^5 deep is refused unparsed: the manifest is kept for
  // the install, and copying or writing it would recurse that deep.
  {
    // The version is newer and the text is well-formed, so the depth of the extra member is the
    // reason for the refusal. That member is one the check has no use for, yet it counts.
    const std::string deep =
        R"({"version":"0.9.45","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    server.set("/api/updates/latest.json", {200, deep, {{"Content-Type", "application/json"}}, {}});
    TestEnv t(InstallKind::deb, server);
    auto r = check_app_update(t.env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(texts::kManifestBad) + "вложенность глубже 256 уровней");
    EXPECT_EQ(t.table.size(), 0u);
  }
  // The manifest was asked for at the configured endpoint.
  EXPECT_GE(server.hits("/api/updates/latest.json"), 10);
}

TEST(CheckAppUpdate, RefusesAnEndpointOrKeyItCannotTrust) {
  UpdateServer server;
  TestEnv t(InstallKind::deb, server);
  // A copy of the original function. Each replacement below calls it, so an earlier change does
  // not carry over: the case with the empty key has its https endpoint back. Calling t.env.config
  // inside the replacement would recurse without end.
  auto base = t.env.config;
  t.env.config = [&](InstallKind k, BundleType b) {
    Config c = base(k, b);
    c.settings["endpoints"] = ordered_json::array({"http://127.0.0.1:1/api/updates/latest.json"});
    return c;
  };
  EXPECT_EQ(check_app_update(t.env).error(),
            std::string(texts::kEndpointNotHttps) + "http://127.0.0.1:1/api/updates/latest.json");
  t.env.config = [&](InstallKind k, BundleType b) {
    Config c = base(k, b);
    c.settings["pubkey"] = "";
    return c;
  };
  EXPECT_EQ(check_app_update(t.env).error(), texts::kNoPubkey);
  // A server whose certificate the configured authority did not sign.
  t.env.config = [&](InstallKind k, BundleType b) {
    Config c = base(k, b);
    // The test server's certificate is not signed by an authority in the system's list, so the
    // connection fails before a manifest is read.
    c.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    return c;
  };
  auto r = check_app_update(t.env);
  ASSERT_FALSE(r);
  // Compared by its beginning, because the rest is the detail of the connection failure.
  EXPECT_EQ(r.error().rfind(texts::kManifestNetwork, 0), 0u) << r.error();
}

TEST(InstallKindProbe, MarkerAndAppImageTable) {
  test::TempDir dir;
  test::write_file(dir / "Orvanta.AppImage", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "Orvanta.AppImage", dir / "link");
  // These strings must live as long as the table below, which keeps bare c_str() pointers into
  // them.
  const std::string file = (dir / "Orvanta.AppImage").string(), folder = (dir / "folder").string(),
                    missing = (dir / "none").string(), link = (dir / "link").string();
  // The deb mark decides by itself, whatever the AppImage path says. The appimage mark also needs
  // a path to an existing regular file, reached directly or through a link; unset, empty, missing
  // or a folder gives manual. A path without the appimage mark changes nothing, as the none and
  // nsis rows show.
  struct Case {
    BundleType bundle;
    const char* appimage;
    InstallKind want;
  } cases[] = {
      {BundleType::deb, nullptr, InstallKind::deb},
      {BundleType::deb, file.c_str(), InstallKind::deb},
      {BundleType::appimage, file.c_str(), InstallKind::appimage},
      {BundleType::appimage, link.c_str(), InstallKind::appimage},
      {BundleType::appimage, nullptr, InstallKind::manual},
      {BundleType::appimage, "", InstallKind::manual},
      {BundleType::appimage, missing.c_str(), InstallKind::manual},
      {BundleType::appimage, folder.c_str(), InstallKind::manual},
      {BundleType::none, file.c_str(), InstallKind::manual},
      {BundleType::rpm, nullptr, InstallKind::manual},
      {BundleType::msi, nullptr, InstallKind::manual},
      {BundleType::nsis, file.c_str(), InstallKind::manual},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_install_kind(c.bundle, c.appimage), c.want)
        << bundle_type_name(c.bundle) << " / " << (c.appimage ? c.appimage : "(unset)");
  // This test program is a plain build: no marker value but "none".
  EXPECT_EQ(running_bundle_type(), BundleType::none);
}

TEST(InstallKindProbe, PackagingStepMarksTheProgramFile) {
  // The program itself holds the marker once (this test program also holds
  // the magic of the marker tool).
  auto program = test::read_all(fs::path(OVD_BINARY_DIR) / "orvanta-desktop");
  Bytes bytes(program.begin(), program.end());
  ASSERT_EQ(*read_bundle_mark(bytes), BundleType::none);
  // Each mark is written over the one before, so this also shows that a marked file can be marked
  // again, and back to none.
  for (BundleType t : {BundleType::deb, BundleType::appimage, BundleType::none}) {
    ASSERT_TRUE(mark_bundle(bytes, t));
    EXPECT_EQ(*read_bundle_mark(bytes), t);
  }
  // The mark is replaced in place. A change of length would shift everything behind it in the
  // executable.
  EXPECT_EQ(bytes.size(), program.size());
  // Two copies of the program hold two markers. The tool must refuse rather than pick one, just as
  // it refuses when there is none.
  Bytes twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_FALSE(mark_bundle(twice, BundleType::deb));
  Bytes none = test::to_bytes("no marker here");
  EXPECT_FALSE(mark_bundle(none, BundleType::deb));
}

// A package sent in chunks with pauses, so that each chunk arrives alone.
Answer chunked(std::vector<std::string> chunks, std::optional<std::size_t> length, int pause_ms = 60) {
  Answer a;
  // Captured by value, because the answer is sent after chunked() has returned. Without a length
  // the client learns the end of the body from the closing connection.
  a.raw = [chunks, length, pause_ms](Conn& c) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    c.write(head);
    for (const auto& ch : chunks) {
      // The pause comes before each write, so the head and the chunks are not merged into one
      // read. The progress test depends on this to see one call per chunk.
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      c.write(ch);
    }
  };
  return a;
}

// Builds an update as a check would have left it. The signature covers data and not whatever the
// server sends, so a caller can make the two differ on purpose. The signing key in the test keys
// must be the partner of kUpdatePubkey, or every download ends in a signature mismatch.
Update update_for(const UpdateServer& server, const std::string& path, const std::string& data) {
  Config c = app_config(InstallKind::appimage, BundleType::appimage);
  Update u;
  u.version = "0.9.45";
  u.current_version = "0.9.44";
  u.url = server.url(path);
  u.signature = test::minisign_sign(data, test::test_keys() / "update.key", "orvanta-desktop 0.9.45");
  u.key = *minisign::parse_public_key(config::kUpdatePubkey);
  u.ca_file = c.ca_file;
  // One second keeps the stall case short, while the pauses of 60 ms between chunks stay well
  // under it.
  u.stall_timeout_s = 1;
  u.package_cap = 1 << 20;
  return u;
}

TEST(Download, ProgressPerChunkThenSignature) {
  UpdateServer server;
  std::string data = std::string(100, 'a') + std::string(200, 'b') + std::string(50, 'c');
  // The first number is the running total, not the chunk's size: chunks of 100, 200 and 50 bytes
  // give 100, 300 and 350. The second is the announced length, or null when the server gave none.
  struct Case {
    const char* name;
    std::optional<std::size_t> length;
    std::vector<std::pair<std::uint64_t, json>> want;
  } cases[] = {
      {"with Content-Length", 350, {{100, 350}, {300, 350}, {350, 350}}},
      {"without", std::nullopt, {{100, nullptr}, {300, nullptr}, {350, nullptr}}},
  };
  for (const auto& c : cases) {
    server.set("/pkg", chunked({data.substr(0, 100), data.substr(100, 200), data.substr(300)}, c.length));
    std::vector<std::pair<std::uint64_t, json>> seen;
    auto r = download(update_for(server, "/pkg", data), [&](std::uint64_t d, std::optional<std::uint64_t> t) {
      seen.emplace_back(d, t ? json(*t) : json(nullptr));
    });
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), data) << c.name;
    EXPECT_EQ(seen, c.want) << c.name;
  }
  auto requests = server.requests();
  // The last request recorded is a package download, which has to ask for the raw bytes.
  EXPECT_EQ(*requests.back().header("accept"), "application/octet-stream");
}

// RssAnon covers resident memory not backed by a file, so heap growth shows here while a package
// written to disk does not.
long anonymous_kib() { return test::process_status_kib("RssAnon"); }

// A package whose manifest and answer give no length goes to a file of its
// own as it arrives: 96 MiB of it leave the heap as it was, and the
// signature still decides.
TEST(Download, PackageWithoutALengthIsNotHeldInMemory) {
  UpdateServer server;
  const std::string piece(1 << 20, 'z');
  Answer endless;
  endless.raw = [&](Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
    // Stops early if the client closes the connection.
    for (int i = 0; i < 96; ++i)
      if (!c.write(piece)) return;
  };
  server.set("/pkg", endless);
  // The signature is made for other bytes, so the download must fail. Failing with a mismatch, and
  // not with a size error, shows that the whole body was taken in first.
  Update u = update_for(server, "/pkg", "the signed bytes");
  // Above the 96 MiB sent, as the default cap of 1 MiB would end the download near its start.
  u.package_cap = 128 << 20;
  std::uint64_t seen = 0;
  long before = anonymous_kib();
  auto r = download(u, [&](std::uint64_t d, std::optional<std::uint64_t>) { seen = d; });
  long grew = anonymous_kib() - before;
  std::printf("96 MiB without a length: heap +%ld KiB\n", grew);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texts::kSigMismatch);
  EXPECT_EQ(seen, 96u << 20);
  // The server runs in this process too and its 1 MiB piece is part of the figure. A third of the
  // package is allowed for such overhead, far less than holding all 96 MiB would take.
  EXPECT_LT(grew, 32 * 1024);
}

TEST(Download, Refusals) {
  UpdateServer server;
  std::string data(4000, 'p');
  // An http server offering the very bytes that were signed, so the transport is the one thing
  // wrong with it. Its hit count is checked at the end.
  test::LoopbackServer plain([&](const test::HttpRequest&, Conn& c) { test::respond(c, 200, data); });
  Answer to_http;
  to_http.status = 302;
  to_http.headers = {{"Location", plain.base_url() + "/pkg"}};
  Answer stall;
  // Sends 100 of 4000 bytes and keeps the connection open for 3.5 s. That must outlast the timeout
  // of 1 s, or the client would see a closed connection instead of a stall.
  stall.raw = [&](Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n" + data.substr(0, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  };
  // An https server with the right bytes, so a refusal comes from the redirect leaving the first
  // server and not from the content.
  UpdateServer elsewhere;
  elsewhere.set("/pkg", {200, data, {}, {}});
  Answer to_elsewhere;
  to_elsewhere.status = 302;
  to_elsewhere.headers = {{"Location", elsewhere.url("/pkg")}};
  server.set("/redirect", to_http);
  server.set("/redirect-elsewhere", to_elsewhere);
  server.set("/stall", stall);
  server.set("/gone", {404, "no", {}, {}});
  // Sends 8000 bytes with no length, so a cap of 4000 can be noticed only by counting what
  // arrives. The next answer covers a length known beforehand.
  server.set("/big", chunked({data, data}, std::nullopt, 0));
  server.set("/big-length", {200, data + data, {}, {}});
  server.set("/good", {200, data, {}, {}});
  // An empty want accepts whatever error text comes, as long as the download fails. The edit runs
  // on a finished Update and can change its address, size or cap.
  struct Case {
    const char* name;
    std::string path;
    std::function<void(Update&)> edit;
    std::string want;
  } cases[] = {
      {"a redirect to http", "/redirect", {}, ""},
      {"a stall", "/stall", {}, std::string(texts::kDownloadStalled) + "сервер не отвечает"},
      {"a redirect to another https server", "/redirect-elsewhere", {}, texts::kPackageOtherHost},
      {"a status outside 2xx", "/gone", {}, std::string(texts::kDownloadStatus) + "404 Not Found"},
      {"more than the cap, no length", "/big", [](Update& u) { u.package_cap = 4000; }, texts::kDownloadTooLarge},
      {"a length over the cap", "/big-length", [](Update& u) { u.package_cap = 4000; }, texts::kDownloadTooLarge},
      {"shorter than the manifest's size", "/good",
       [](Update& u) {
         // The server sends 4000 bytes and the update declares 4001, so the body ends one byte
         // early.
         u.size = 4001;
         u.package_cap = 4001;
       },
       texts::kDownloadShort},
      {"a plain http package address", "", [&](Update& u) { u.url = plain.base_url() + "/pkg"; },
       texts::kPackageUrlNotHttps},
  };
  for (const auto& c : cases) {
    Update u = update_for(server, c.path, data);
    if (c.edit) c.edit(u);
    auto r = download(u, {});
    ASSERT_FALSE(r) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(r.error(), c.want) << c.name;
    }
  }
  // A refusal alone is not enough: following the redirect and rejecting the answer afterwards
  // would also fail the download, but would leave a hit here.
  EXPECT_EQ(plain.total_hits(), 0) << "nothing may be fetched over plain http";
  EXPECT_EQ(elsewhere.hits("/pkg"), 0) << "nothing may be fetched from another server";
  // The counterpart to the refusals: the same bytes and signature, unedited, go through.
  EXPECT_TRUE(download(update_for(server, "/good", data), {}));
  Answer moved;
  moved.status = 302;
  // A relative address resolves against the server that sent it, so the request stays on the same
  // https server.
  moved.headers = {{"Location", "/good"}};
  server.set("/moved", moved);
  EXPECT_TRUE(download(update_for(server, "/moved", data), {})) << "a redirect on the same server is followed";
}

}  // namespace
}  // namespace ovd::updater
