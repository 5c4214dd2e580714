/*
 * Checks the path from a request string to a served response. The first test covers the grammar
 * alone, turning each parsed path into a short summary. The others send paths through
 * serve_ovmap_request and compare status, type and body, for tiles from map files and for assets
 * from an installed pack or the built-in table. They share process-wide state that world() sets up
 * on its first call, so a test that serves requests has to call it beforehand.
 */
#include "vector_maps/ovmap.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "common/asset_table.hpp"
#include "fixtures.hpp"
#include "style_pack/manifest.hpp"
#include "vector_maps/ovmap_paths.hpp"

using namespace ovd;
using namespace ovd::vector_maps;
using ovd::ovmap::serve_ovmap_request;
using ovd::test::make_mbtiles;
using ovd::test::vector_meta;
namespace fs = std::filesystem;

// Column and row must be below 2^z: 16777215 is 2^24 - 1 and passes at zoom 24, while 8 fails at
// zoom 3. Leading zeros are accepted, but ten digits are not. Percent escapes are decoded before
// the rules apply, so %78 gives the id x and %2F acts as a separator, while %00 and a lone % are
// refused. A doubled slash passes at the very start and fails further in.
TEST(OvmapPaths, Grammar) {
  struct Case {
    const char* path;
    const char* expect;  // route summary or "bad"
  } cases[] = {
      {"/vector/x/0/0/0.pbf", "vector x 0/0/0"},
      {"/vector/x/03/1/1.pbf", "vector x 3/1/1"},
      {"//vector/x/1/0/0.pbf", "vector x 1/0/0"},
      {"/vector/x/24/16777215/16777215.pbf", "vector x 24/16777215/16777215"},
      {"/vector/x/25/0/0.pbf", "bad"},
      {"/vector/x/3/8/0.pbf", "bad"},
      {"/vector/x/3/0/8.pbf", "bad"},
      {"/vector/X/1/0/0.pbf", "bad"},
      {"/vector/x/1/0/0.PBF", "bad"},
      {"/vector/x/1/0/.pbf", "bad"},
      {"/vector/x/1/0/0.png", "bad"},
      {"/vector//x/1/0/0.pbf", "bad"},
      {"/vector/x/1/0/0.pbf/", "bad"},
      {"/vector/x/+1/0/0.pbf", "bad"},
      {"/vector/x/0000000001/0/0.pbf", "bad"},  // ten digits
      {"/vector/x/1/0/0.pbf?v=1", "bad"},
      {"/vector/%78/1/0/1.pbf", "vector x 1/0/1"},
      {"/extra/x.dem/5/1/2.png", "extra x dem 5/1/2"},
      {"/extra/x.slope/5/1/2.png", "extra x slope 5/1/2"},
      {"/extra/x.hillshade/5/1/2.png", "bad"},
      {"/extra/x/5/1/2.png", "bad"},
      {"/extra/x.dem.dem/5/1/2.png", "bad"},
      {"/extra/x.dem/5/1/2.pbf", "bad"},
      {"/assets/style.json", "assets style.json"},
      {"/assets/a%2Fb.json", "assets a/b.json"},
      {"/assets/fonts/Roboto Regular/0-255.pbf", "assets fonts/Roboto Regular/0-255.pbf"},
      {"/assets/fonts/Roboto%20Regular/0-255.pbf", "assets fonts/Roboto Regular/0-255.pbf"},
      {"/assets/.hidden.json", "assets .hidden.json"},
      {"/assets/style.json%", "bad"},
      {"/assets/style.json%4", "bad"},
      {"/assets/style%zz.json", "bad"},
      {"/assets/%ff.json", "bad"},  // not UTF-8 once decoded
      {"/assets/../x.json", "bad"},
      {"/assets/a/./x.json", "bad"},
      {"/assets/a//b.json", "bad"},
      {"/assets//b.json", "bad"},
      {"/assets/a\\b.json", "bad"},
      {"/assets/a%00b.json", "bad"},
      {"/assets/style.css", "bad"},
      {"/assets/", "bad"},
      {"/assets", "bad"},
      {"/", "bad"},
      {"", "bad"},
      {"/other/x.json", "bad"},
  };
  for (const auto& c : cases) {
    auto r = parse_ovmap_path(c.path);
    std::string got = "bad";
    if (r) {
      const auto& t = r->tile;
      // Built for assets too, where it goes unused: the route decides below which fields enter the
      // summary.
      std::string zxy = std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y);
      if (r->route == OvmapRoute::vector) got = "vector " + t.id + " " + zxy;
      if (r->route == OvmapRoute::extra) got = "extra " + t.id + " " + t.kind + " " + zxy;
      if (r->route == OvmapRoute::assets) got = "assets " + r->rel;
    }
    EXPECT_EQ(got, c.expect) << c.path;
  }
  std::string long_rel = "/assets/" + std::string(196, 'a') + ".json";  // 201 bytes
  // The relative path has 196 + 5 = 201 bytes and is refused. The next line drops six characters
  // and adds ".pbf", which gives 195 + 4 = 199 bytes and passes.
  EXPECT_FALSE(parse_ovmap_path(long_rel));
  EXPECT_TRUE(parse_ovmap_path(long_rel.substr(0, long_rel.size() - 6) + ".pbf"));
}

namespace {

std::string body(const ovmap::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Names are compared exactly, including case. An absent header gives an empty string, so it fails
// a comparison with any real value.
std::string header(const ovmap::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

// A brotli asset table with the given keys, installed as the active one.
struct TestAssets {
  // The entries hold bare pointers into these strings and the table points into the vectors. The
  // object must therefore stay in place, unchanged, for as long as the table is active.
  std::vector<std::string> keys;
  std::vector<assets::AssetEntry> entries;
  std::vector<unsigned char> blob;
  assets::AssetTable table{};
  explicit TestAssets(std::map<std::string, std::string> files) {
    for (auto& [k, v] : files) {
      // On input n is the room in the output buffer; the encoder replaces it with the number of
      // bytes written, which is what the entry and the blob use.
      std::size_t n = BrotliEncoderMaxCompressedSize(v.size()) + 16;
      std::vector<std::uint8_t> out(n);
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, v.size(),
                            reinterpret_cast<const std::uint8_t*>(v.data()), &n, out.data());
      keys.push_back(k);
      // The offset is the size of the blob before this file is appended. The key stays null for
      // now, because keys may still grow and move its strings.
      entries.push_back({nullptr, blob.size(), n, v.size()});
      blob.insert(blob.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    // No more strings are added from here on, so the pointers remain valid.
    for (std::size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i].c_str();
    table = {entries.data(), entries.size(), blob.data(), nullptr, 0};
    assets::set_active_table(&table);
  }
};

// What the ovmap tests share: the process's maps folder, a style-pack state
// with an installed pack, and built-in assets.
struct OvmapWorld {
  fs::path maps = ovd::test::process_maps_folder();
  ovd::test::TempDir data;
  // Requests under /assets/ are looked up here under /vector/. The index page is present to show
  // that a missing asset does not fall back to it, and html.json holds a page under a JSON name,
  // which must not be served.
  TestAssets assets{{{"/index.html", "<!doctype html><title>page</title>"},
                     {"/vector/style.json", "{\"builtin\":true}"},
                     {"/vector/sprites/s.png", "builtin-png"},
                     {"/vector/.hidden.json", "{\"hidden\":true}"},
                     {"/vector/html.json", "  \n<html>not json</html>"}}};
  // The pack has its own style.json, which competes with the built-in one, and a single glyph
  // file. The sprite exists in the built-in table alone.
  OvmapWorld() {
    fs::path pack = data / "stylepack" / "v9";
    ovd::test::write_file(pack / "style.json", "{\"pack\":9}");
    ovd::test::write_file(pack / "fonts" / "A" / "0-255.pbf", "glyphs");
    style_pack::StylePackState st;
    st.stylepack_dir = data / "stylepack";
    st.installed_dir = pack;
    style_pack::install_state(st);
  }
};

OvmapWorld& world() {
  // Built on the first call and kept until the process ends, so the tests may run in any order or
  // alone, and the active table does not lose its storage between them.
  static OvmapWorld w;
  return w;
}

}  // namespace

// Tiles are stored plain, packed or damaged, and the response must be the unpacked bytes or a 422
// with the reason. A tile that is absent gives 200 with an empty body for a vector map but 204 for
// a companion.
TEST(OvmapScheme, VectorAndExtraRoutes) {
  const fs::path& d = world().maps;
  const std::string plain = "\x1a\x05hello";
  // One byte more than 32 MiB. Together with at_cap, exactly 32 MiB, it pins the limit of the
  // unpacked size: the limit itself still passes.
  std::string big(33554433, '\0');
  const std::string packed = ovd::test::gzip(plain);
  const std::string at_cap = ovd::test::gzip(std::string(33554432, '\0'));
  // With scheme xyz the rows are stored as requested, without a flip. The tile cut by six bytes
  // loses part of the eight-byte gzip trailer, so its data is complete but its check is not, and
  // it must be refused. A single 0x1F is too short for the gzip signature and is served as it is.
  make_mbtiles(d / "ov1.mbtiles", vector_meta({{"scheme", "xyz"}}),
               {{0, 0, 0, plain},
                {1, 0, 0, packed},
                {1, 1, 0, "\x1f\x8b\x08\x00garbage"},
                {1, 0, 1, ovd::test::gzip(big)},
                {1, 1, 1, "\x1f"},
                {2, 0, 0, packed + "trailing bytes"},
                {2, 1, 0, packed.substr(0, packed.size() - 6)},
                {2, 2, 0, at_cap}});
  // No scheme is given here, so rows count from the south: stored row 1 at zoom 2 answers the
  // request for row 3 - 1 = 2, and a request for row 1 finds nothing.
  make_mbtiles(d / "ov1.dem.mbtiles", {{"format", "png"}}, {{2, 1, 1, "PNGDATA"}});
  make_mbtiles(d / "ov1.slope.mbtiles", ovd::test::vector_meta(), {});

  struct Case {
    const char* path;
    int status;
    const char* type;
    std::string body;  // "*" = only the prefix before it is checked
  } cases[] = {
      {"/vector/ov1/0/0/0.pbf", 200, "application/x-protobuf", plain},
      {"/vector/ov1/1/0/0.pbf", 200, "application/x-protobuf", plain},       // gzip inflated
      {"/vector/ov1/2/0/0.pbf", 200, "application/x-protobuf", plain},       // bytes after the member ignored
      {"/vector/ov1/2/1/0.pbf", 422, "text/plain", "повреждённый gzip: *"},  // ends early
      {"/vector/ov1/2/2/0.pbf", 200, "application/x-protobuf", std::string(33554432, '\0')},
      {"/vector/ov1/1/1/1.pbf", 200, "application/x-protobuf", "\x1f"},
      {"/vector/ov1/1/1/0.pbf", 422, "text/plain", "повреждённый gzip: *"},
      {"/vector/ov1/1/0/1.pbf", 422, "text/plain", "распакованный тайл слишком большой"},
      {"/vector/ov1/5/0/0.pbf", 200, "application/x-protobuf", ""},
      {"/vector/gone/0/0/0.pbf", 404, "text/plain", "нет файла"},
      {"/vector/ov1.dem/0/0/0.pbf", 400, "text/plain", "bad ovmap request"},
      {"/extra/ov1.dem/2/1/2.png", 200, "image/png", "PNGDATA"},  // TMS row 1 at z2
      {"/extra/ov1.dem/2/1/1.png", 204, "image/png", ""},
      {"/extra/ov1.slope/0/0/0.png", 404, "text/plain", "не та карта: format=pbf, нужен png"},
      {"/extra/gone.dem/0/0/0.png", 404, "text/plain", "нет файла"},
  };
  for (const auto& c : cases) {
    auto r = serve_ovmap_request(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // Expected on errors and empty answers as well as on tiles.
    EXPECT_EQ(header(r, "Cache-Control"), "no-store") << c.path;
    std::string b = body(r);
    // The star leaves the end of the message open, where the detail of the gzip failure stands. An
    // expected body that really ends in a star could not be written in this table.
    if (!c.body.empty() && c.body.back() == '*') {
      std::string prefix = c.body.substr(0, c.body.size() - 1);
      EXPECT_EQ(b.substr(0, prefix.size()), prefix) << c.path;
    } else {
      EXPECT_EQ(b, c.body) << c.path;
    }
  }
}

// The pack is asked first, so style.json comes from it, and the built-in table fills the gaps. A
// glyph range found in neither gives 200 with an empty body, while a missing sprite or JSON file
// gives 404.
TEST(OvmapScheme, AssetsFromPackThenBuiltIn) {
  // Called for its effect alone: it installs the pack state and the asset table.
  world();
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/assets/style.json", 200, "application/json", "{\"pack\":9}"},
      {"/assets/fonts/A/0-255.pbf", 200, "application/x-protobuf", "glyphs"},
      {"/assets/sprites/s.png", 200, "image/png", "builtin-png"},
      {"/assets/.hidden.json", 200, "application/json", "{\"hidden\":true}"},  // built-in only
      {"/assets/html.json", 404, "text/plain", ""},
      {"/assets/fonts/B/0-255.pbf", 200, "application/x-protobuf", ""},
      {"/assets/sprites/none.png", 404, "text/plain", ""},
      {"/assets/missing.json", 404, "text/plain", ""},  // never the page's index.html
      {"/assets/../style.json", 400, "text/plain", "bad ovmap request"},
  };
  for (const auto& c : cases) {
    auto r = serve_ovmap_request(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(body(r), c.body) << c.path;
  }
}
