#include "common/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/digest.hpp"

using namespace ovd::assets;

namespace {
// A small table built the way the generator builds the real one.
using Files = std::vector<std::pair<std::string, std::string>>;
struct TestTable {
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::string blob;
  AssetTable table{};
  explicit TestTable(Files files) {
    std::sort(files.begin(), files.end());
    for (auto& [k, v] : files) keys.push_back(k);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& plain = files[i].second;
      std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
      std::size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const uint8_t*>(plain.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
      entries.push_back({keys[i].c_str(), blob.size(), n, plain.size()});
      blob.append(out.data(), n);
    }
    table = {entries.data(), entries.size(), reinterpret_cast<const unsigned char*>(blob.data()), nullptr, 0};
  }
};
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
}  // namespace

TEST(ResolveAsset, Lookups) {
  TestTable t(Files{{"/index.html", "<!DOCTYPE html><html>page</html>"},
                    {"/theme.css", "body{}"},
                    {"/vector/manifest.json", "{\"version\":19}"},
                    {"/vector/fonts/Roboto Regular/0-255.pbf", "glyphs"},
                    {"/img/logo.png", kPng},
                    {"/app/main.js", "var x=1;"},
                    {"/docs/index.html", "<html>docs</html>"},
                    {"/icon.svg", "<svg></svg>"}});
  struct Case {
    const char* path;
    std::string body;
    const char* mime;
  } cases[] = {
      {"/", "<!DOCTYPE html><html>page</html>", "text/html"},
      {"", "<!DOCTYPE html><html>page</html>", "text/html"},
      {"vector/manifest.json", "{\"version\":19}", "application/json"},
      {"/vector/manifest.json", "{\"version\":19}", "application/json"},
      {"/theme.css/", "body{}", "text/css"},
      {"/vector/fonts/Roboto%20Regular/0-255.pbf", "glyphs", "application/octet-stream"},
      {"/vector/fonts/Roboto%20Regular/512-767.pbf", "<!DOCTYPE html><html>page</html>", "text/html"},
      {"/about", "<!DOCTYPE html><html>page</html>", "text/html"},
      {"/docs", "<html>docs</html>", "text/html"},
      {"/img/logo.png", kPng, "image/png"},
      {"/app/main.js", "var x=1;", "text/javascript"},
      {"/icon.svg", "<svg></svg>", "image/svg+xml"},
      // Keys are exact: a percent-encoded ".." is just an unknown name.
      {"/%2e%2e/%2e%2e/etc/passwd", "<!DOCTYPE html><html>page</html>", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = resolve_asset(t.table, c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), c.body) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
  }
  EXPECT_FALSE(get(t.table, "/Theme.css"));  // case-sensitive
  EXPECT_EQ(keys(t.table).size(), 8u);
}

TEST(ResolveAsset, NoIndexIsNotFound) {
  TestTable t(Files{{"/a.txt", "x"}});
  auto a = resolve_asset(t.table, "/missing");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("missing"), std::string::npos);
}

// The installed table's files are decompressed once and kept; a table
// installed later, or a stream that does not decompress, is never answered
// from what was kept.
TEST(ResolveAsset, InstalledTableKeepsDecompressedFiles) {
  auto text = [](const ovd::Result<Asset>& a) -> std::string {
    return a ? std::string(a->data.begin(), a->data.end()) : "(error)";
  };
  TestTable one(Files{{"/a.js", std::string(5000, 'a')}, {"/b.js", "bbb"}});
  set_active_table(&one.table);
  EXPECT_EQ(text(resolve_asset("/a.js")), std::string(5000, 'a'));
  EXPECT_EQ(text(resolve_asset("/a.js")), std::string(5000, 'a'));
  auto b = get(one.table, "/b.js");
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->begin(), b->end()), "bbb");

  TestTable two(Files{{"/a.js", "second"}, {"/b.js", "bbb"}});
  set_active_table(&two.table);
  EXPECT_EQ(text(resolve_asset("/a.js")), "second");

  // A damaged stream: empty both times, the good neighbour still right.
  TestTable bad(Files{{"/a.js", std::string(3000, 'x')}, {"/b.js", "bbb"}});
  bad.blob[bad.entries[0].offset + 2] ^= 0x5a;
  bad.blob[bad.entries[0].offset + 5] ^= 0x33;
  set_active_table(&bad.table);
  auto first = resolve_asset("/a.js");
  auto again = resolve_asset("/a.js");
  ASSERT_TRUE(first && again);
  EXPECT_NE(text(first), std::string(3000, 'x'));
  EXPECT_EQ(first->data, again->data);
  EXPECT_EQ(text(resolve_asset("/b.js")), "bbb");
  set_active_table(nullptr);
}

TEST(ResolveAsset, PercentDecodeRules) {
  EXPECT_EQ(percent_decode("Roboto%20Regular"), "Roboto Regular");
  EXPECT_EQ(percent_decode("%D0%9C"), "М");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

TEST(ResolveAsset, ProgramTableHasThePageAndLibraries) {
  const AssetTable& t = table();
  for (const char* k : {"/index.html", "/leaflet.js", "/leaflet.css", "/lib/maplibre/maplibre-gl.js",
                        "/lib/sqljs/sql-wasm.wasm", "/lib/chart/chart.umd.js"})
    EXPECT_TRUE(get(t, k).has_value()) << k;
  auto html = get(t, "/index.html");
  EXPECT_NE(std::string(html->begin(), html->end()).find("0.9.44"), std::string::npos);

  // The provenance note names every embedded file of the vector library with
  // the digest of the bytes the program serves.
  auto note = get(t, "/lib/maplibre/THIRD-PARTY.md");
  ASSERT_TRUE(note.has_value());
  std::string text(note->begin(), note->end());
  for (const char* name : {"maplibre-gl.js", "maplibre-gl.css", "leaflet-maplibre-gl.js", "LICENSE-maplibre-gl.txt",
                           "LICENSE-maplibre-gl-leaflet.txt"}) {
    auto file = get(t, std::string("/lib/maplibre/") + name);
    ASSERT_TRUE(file.has_value()) << name;
    std::string line = std::string("- ") + name + " (";
    auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << name;
    auto digest = ovd::digest::sha256_hex(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    EXPECT_EQ(text.substr(text.find("): ", at) + 3, 64), digest) << name;
  }
}
