#include "main/setup.hpp"

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "style_pack/manifest.hpp"
#include "test_support.hpp"

using namespace ovd;
using ovd::test::TempDir;
using ovd::test::write_file;

namespace {
std::string manifest(long long version) {
  return "{\"version\":" + std::to_string(version) + ",\"files\":{},\"themes\":[{\"id\":\"v" + std::to_string(version) +
         "\"}]}";
}
}  // namespace

TEST(StylePackState, CurrentParsingAndVersionChoice) {
  struct Case {
    const char* current;  // nullptr: no file
    const char* folder;   // pack folder written
    long long pack_version;
    std::optional<std::string> builtin;
    bool installed;
  } cases[] = {
      {"7\n", "v7", 8, manifest(5), true},
      {"+7", "v7", 8, manifest(5), true},
      {"007", "v7", 8, manifest(5), true},
      {"-1", "v-1", 8, manifest(5), true},
      {"7a", "v7", 8, manifest(5), false},
      {"+", "v7", 8, manifest(5), false},
      {"   ", "v7", 8, manifest(5), false},
      {"12345678901234567890", "v7", 8, manifest(5), false},
      {"7", "v7", 5, manifest(5), false},  // equal keeps the built-in pack
      {"7", "v7", 6, manifest(5), true},   // one more wins
      {"3", "v3", 9, manifest(5), true},   // only the manifest's version counts
      {nullptr, "v7", 8, manifest(5), false},
      {"7", "v7", 1, std::nullopt, true},  // no built-in manifest: version 0
      {"7", "v7", 0, std::nullopt, false},
      {"7", "v7", 1, std::string("<!DOCTYPE html>"), true},  // the page answered instead
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.current) write_file(dir / "current", c.current);
    write_file(dir.path() / c.folder / "manifest.json", manifest(c.pack_version));
    auto s = style_pack::load_state(c.builtin, dir.path(), "0.9.44");
    EXPECT_EQ(s.installed_dir.has_value(), c.installed) << (c.current ? c.current : "(none)") << " " << c.pack_version;
    if (c.installed) {
      EXPECT_EQ(*s.installed_dir, dir.path() / c.folder);
    }
    EXPECT_EQ(s.builtin_version, c.builtin && c.builtin->front() == '{' ? 5 : 0);
    EXPECT_EQ(s.app_version, "0.9.44");
  }
}

TEST(StylePackState, InfoReadsTheActivePack) {
  TempDir dir;
  write_file(dir.path() / "v8" / "manifest.json", manifest(8));
  style_pack::StylePackState s;
  s.builtin_version = 5;
  s.builtin_themes = ordered_json::array({"b"});
  auto builtin = style_pack::style_pack_info(s, false);
  EXPECT_EQ(builtin.version, 5);
  EXPECT_FALSE(builtin.from_server);
  s.installed_dir = dir.path() / "v8";
  auto info = style_pack::style_pack_info(s, true);
  EXPECT_EQ(info.version, 8);
  EXPECT_TRUE(info.from_server);
  EXPECT_EQ(style_pack::write_stylepack_info(info).dump(),
            R"({"version":8,"fromServer":true,"themes":[{"id":"v8"}],"activated":true})");
}

TEST(SetupHook, FoldersAndGlobals) {
  TempDir docs, data;
  setup::prepare_data({docs.path() / "ro-missing" / "..", data.path()});
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "stylepack"));
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "models"));
  ASSERT_TRUE(paths::vector_maps_folder());
  EXPECT_TRUE(std::filesystem::is_directory(*paths::vector_maps_folder()));
  ASSERT_NE(style_pack::state(), nullptr);
  EXPECT_EQ(style_pack::state()->state.stylepack_dir, data.path() / "stylepack");
  // Once set, a global keeps its first value.
  paths::set_models_folder("/elsewhere");
  EXPECT_EQ(*paths::models_folder(), data.path() / "models");
}
