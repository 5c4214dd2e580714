/*
 * Checks how a style pack's manifest text is parsed and bounded, how version strings compare, and
 * which pack is chosen when state is loaded from disk. The parser tests feed text straight in and
 * look at the result. The state tests lay out a stylepack folder in a temporary directory, with a
 * file named current beside a folder named v plus a number, then call load_state and read
 * installed_dir. What the page would be told comes from style_pack_info, which takes the loaded
 * state and reads the installed manifest again, so the folder may change between the two calls.
 */
#include "style_pack/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support.hpp"

using namespace ovd;
using namespace ovd::style_pack;
using ovd::test::TempDir;
using ovd::test::write_file;

namespace {
// The version is a json value, not an int, so that a case can pass 1.5 or "3" and reach the type
// checks. Files and version are written after extra and so replace members of the same name in it.
std::string manifest(const json& files, const json& version = 3, const json& extra = json::object()) {
  json m = extra;
  m["files"] = files;
  m["version"] = version;
  return m.dump();
}
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The default digest has the right shape, 64 hex digits, but belongs to no real content. That is
// enough here because the parser sees the manifest text alone and has no file to hash.
json entry(std::uint64_t size, std::string digest = std::string(64, 'a')) {
  return {{"sha256", digest}, {"size", size}};
}
}  // namespace

TEST(StylePackManifest, Refusals) {
  json many = json::object();
  for (int i = 0; i < 513; ++i) many["f" + std::to_string(i) + ".json"] = entry(1);
  json at_limit = json::object();
  for (int i = 0; i < 512; ++i) at_limit["f" + std::to_string(i) + ".json"] = entry(1);
  // Four files of 16 MiB make exactly 64 MiB and the fifth adds one byte. Each file is within its
  // own limit, so the refusal can come from the sum alone.
  json sum_over = json::object();
  for (int i = 0; i < 4; ++i) sum_over["f" + std::to_string(i)] = entry(kMaxFileSize);
  sum_over["g"] = entry(1);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"plain", manifest({{"style.json", entry(10)}, {"sprites/a.png", entry(0)}}), true},
      {"512 files", manifest(at_limit), true},
      {"513 files", manifest(many), false},
      {"file of 16 MiB", manifest({{"a", entry(kMaxFileSize)}}), true},
      {"file one byte over 16 MiB", manifest({{"a", entry(kMaxFileSize + 1)}}), false},
      {"sizes one byte over 64 MiB", manifest(sum_over), false},
      {"dot-dot segment", manifest({{"a/../b.json", entry(1)}}), false},
      {"segment beginning with a dot", manifest({{"a/.b.json", entry(1)}}), false},
      {"empty segment", manifest({{"a//b.json", entry(1)}}), false},
      {"colon", manifest({{"c:b.json", entry(1)}}), false},
      {"backslash", manifest({{"a\\b.json", entry(1)}}), false},
      {"leading slash", manifest({{"/b.json", entry(1)}}), false},
      {"digest of 63", manifest({{"a", entry(1, std::string(63, 'a'))}}), false},
      {"digest not hex", manifest({{"a", entry(1, std::string(63, 'a') + "x")}}), false},
      {"negative size", manifest({{"a", {{"sha256", std::string(64, 'a')}, {"size", -1}}}}), false},
      {"fractional size", manifest({{"a", {{"sha256", std::string(64, 'a')}, {"size", 1.5}}}}), false},
      {"fractional version", manifest(json::object(), 1.5), false},
      {"version as text", manifest(json::object(), "3"), false},
      {"negative version", manifest(json::object(), -4), true},
      {"files missing", R"({"version":1})", false},
      {"files an array", R"({"version":1,"files":[]})", false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stylepack_manifest(c.text).has_value(), c.ok) << c.name;

  // The digest of 64 capital B's must come back in lower case, so that it can be compared as text
  // with a computed one.
  auto m = parse_stylepack_manifest(
      manifest({{"b.json", entry(2, std::string(64, 'B'))}, {"a.json", entry(1)}}, 7,
               {{"minDesktopVersion", "0.9.44"}, {"themes", json::array({{{"id", "dark"}}})}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 7);
  EXPECT_EQ(m->files.begin()->first, "a.json");
  EXPECT_EQ(m->files.at("b.json").sha256, std::string(64, 'b'));
  EXPECT_EQ(m->min_desktop_version, "0.9.44");
  EXPECT_EQ(m->themes.size(), 1u);
  // Optional members of the wrong type do not refuse the manifest: a numeric minDesktopVersion
  // reads as absent and a text in themes as an empty array.
  auto plain = parse_stylepack_manifest(manifest(json::object(), 1, {{"minDesktopVersion", 5}, {"themes", "x"}}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->min_desktop_version);
  EXPECT_EQ(plain->themes, ordered_json::array());

  // Theme members reach the page in the order the pack wrote them, nested ones too.
  const char* themes = R"([{"name":"Тёмная","id":"dark","relief":{"z":1,"a":2}},{"id":"topo","base":"x"}])";
  // The text is joined by hand because manifest() goes through json, which sorts members by name:
  // name, id, relief would come out as id, name, relief and the order under test would be lost.
  auto ordered = parse_stylepack_manifest(std::string(R"({"version":3,"files":{},"themes":)") + themes + "}");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->themes.dump(), themes);
  EXPECT_EQ(write_stylepack_info(StylePackInfo{3, true, ordered->themes, false}).dump(),
            std::string(R"({"version":3,"fromServer":true,"themes":)") + themes + R"(,"activated":false})");
}

TEST(StylePackManifest, ProgramVersionAgainstMinimum) {
  const auto app = parse_version_parts("0.9.44");
  struct Case {
    const char* min;
    bool allowed;
  } cases[] = {{"0.9.44", true}, {"0.9", true},       {" 0.9.43 ", true}, {"0.10", false},
               {"1", false},     {"0.9.44.1", false}, {"0.9.x", true},    {"+0.9.45", false}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(app, parse_version_parts(c.min)) >= 0, c.allowed) << c.min;
  // An empty part and one too large for 64 bits both count as 0 and keep their place, so three
  // parts go in and three come out.
  EXPECT_EQ(parse_version_parts("1..99999999999999999999"), (std::vector<std::uint64_t>{1, 0, 0}));
}

TEST(StylePackState, InstalledPackChosenAtStart) {
  auto manifest_of = [](int v) { return manifest(json::object(), v); };
  // The text in current picks the folder, but the version inside that folder's manifest decides
  // whether it beats the built-in: with 7 in current, 9 in the manifest and a built-in of 8, the
  // pack is installed. It must be strictly newer, so 5 against 5 loses and 6 wins. An absent or
  // unreadable built-in counts as version 0, which is why version 1 is accepted there and 0 is
  // not.
  struct Case {
    const char* name;
    std::optional<std::string> current;
    int folder;  // v<folder>/manifest.json written
    int pack_version;
    std::optional<std::string> builtin;
    bool installed;
  } cases[] = {
      {"7 with a line end", "7\n", 7, 8, manifest_of(5), true},
      {"+7", "+7", 7, 8, manifest_of(5), true},
      {"007", "007", 7, 8, manifest_of(5), true},
      {"-1 names v-1", "-1", -1, 8, manifest_of(5), true},
      {"7a", "7a", 7, 8, manifest_of(5), false},
      {"lone +", "+", 7, 8, manifest_of(5), false},
      {"blanks", "  ", 7, 8, manifest_of(5), false},
      {"twenty digits", "12345678901234567890", 7, 8, manifest_of(5), false},
      {"equal to built-in", "7", 7, 5, manifest_of(5), false},
      {"one more than built-in", "7", 7, 6, manifest_of(5), true},
      {"number differs from the manifest's version", "7", 7, 9, manifest_of(8), true},
      {"no built-in, version 1", "7", 7, 1, std::nullopt, true},
      {"no built-in, version 0", "7", 7, 0, std::nullopt, false},
      {"built-in is the page", "7", 7, 0, "<!doctype html>", false},
      {"no current", std::nullopt, 7, 8, manifest_of(5), false},
  };
  for (const auto& c : cases) {
    TempDir t;
    fs::path sp = t / "stylepack";
    fs::path folder = sp / ("v" + std::to_string(c.folder));
    write_file(folder / "manifest.json", manifest_of(c.pack_version));
    if (c.current) write_file(sp / "current", *c.current);
    StylePackState s = load_state(c.builtin, sp, "0.9.44");
    EXPECT_EQ(s.installed_dir.has_value(), c.installed) << c.name;
    if (c.installed) {
      EXPECT_EQ(*s.installed_dir, folder) << c.name;
    }
    EXPECT_EQ(s.app_version, "0.9.44");
  }
}

TEST(StylePackState, InstalledManifestOverTheBoundsIsSetAsideAndTheBuiltInServes) {
  const std::string themes = std::string(100000, '[') + std::string(100000, ']');
  const std::string nested = R"({"version":8,"files":{},"themes":[)" + themes + "]}";
  // Spaces after the closing brace are valid JSON, so this text is refused for its length and not
  // for its form.
  const std::string large = manifest(json::object(), 8) + std::string(kMaxManifestBytes, ' ');
  for (const std::string& stored : {nested, large}) {
    TempDir t;
    fs::path sp = t / "stylepack";
    write_file(sp / "v8" / "manifest.json", stored);
    write_file(sp / "current", "8");
    // The first start moves the bad manifest away; the second finds current still naming 8 but no
    // manifest in v8. Both must fall back to the built-in.
    for (int start = 0; start < 2; ++start) {
      StylePackState s = load_state(manifest(json::object(), 5, {{"themes", {"builtin"}}}), sp, "0.9.44");
      EXPECT_FALSE(s.installed_dir) << start;
      auto info = write_stylepack_info(style_pack_info(s, false));
      EXPECT_EQ(info.dump(), R"({"version":5,"fromServer":false,"themes":["builtin"],"activated":false})");
    }
    EXPECT_FALSE(fs::exists(sp / "v8" / "manifest.json"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sp)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. Once sorted, v8 comes before
    // v8-manifest.json.rejected- because a prefix sorts first. Three names in all also show that
    // the second start set nothing more aside.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "current");
    EXPECT_EQ(names[1], "v8");
    EXPECT_EQ(names[2].rfind("v8-manifest.json.rejected-", 0), 0u) << names[2];
    EXPECT_EQ(text_of(sp / names[2]), stored);
  }

  // A pack whose manifest was replaced after the start is read again by the
  // info call: refused there too, the built-in answers.
  TempDir t;
  fs::path sp = t / "stylepack";
  write_file(sp / "v8" / "manifest.json", manifest(json::object(), 8, {{"themes", {"server"}}}));
  write_file(sp / "current", "8");
  StylePackState s = load_state(manifest(json::object(), 5, {{"themes", {"builtin"}}}), sp, "0.9.44");
  // Version 8 beats 5 here, so the state keeps pointing at v8 while its manifest is replaced
  // below.
  ASSERT_TRUE(s.installed_dir);
  EXPECT_EQ(style_pack_info(s, false).themes, ordered_json::array({"server"}));
  write_file(sp / "v8" / "manifest.json", nested);
  auto info = style_pack_info(s, false);
  EXPECT_FALSE(info.from_server);
  EXPECT_EQ(info.themes, ordered_json::array({"builtin"}));
}
