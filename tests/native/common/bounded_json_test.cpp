#include "common/bounded_json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support.hpp"

using namespace ovd;
namespace fs = std::filesystem;

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder other than `keep`.
std::vector<std::string> others(const fs::path& dir, const std::string& keep = "") {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(BoundedJson, RefusesDeepAndLargeTextsBeforeParsing) {
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s + "1" + std::string(100000, '}');
  }();
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::string error;  // empty: parsed; a trailing '*' matches any rest
  } cases[] = {
      {"256 levels", nested(256), 1 << 20, ""},
      {"257 levels", nested(257), 1 << 20, "вложенность глубже 256 уровней"},
      {"10^5 arrays", nested(100000), 1 << 20, "вложенность глубже 256 уровней"},
      {"10^5 objects", deep_object, 1 << 21, "вложенность глубже 256 уровней"},
      {"unclosed 10^5", std::string(100000, '['), 1 << 20, "вложенность глубже 256 уровней"},
      {"brackets inside a string", "{\"a\":\"" + std::string(1000, '[') + "\\\"[\"}", 1 << 20, ""},
      {"one byte over", "[" + std::string(98, ' ') + "]", 99, "больше 99 байт"},
      {"exactly at the size", "[" + std::string(97, ' ') + "]", 99, ""},
      {"not JSON", "{not json", 1 << 20, "не JSON (ошибка в байте 3)"},
  };
  for (const auto& c : cases) {
    for (bool ordered : {false, true}) {
      std::string error;
      if (ordered) {
        auto r = bounded_json::parse_ordered(c.text, c.max_bytes);
        if (!r) error = r.error();
      } else {
        auto r = bounded_json::parse(c.text, c.max_bytes);
        if (!r) error = r.error();
      }
      if (!c.error.empty() && c.error.back() == '*')
        EXPECT_EQ(error.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1)) << c.name;
      else
        EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // What is read within the bounds can be written out again.
  auto ok = bounded_json::parse(nested(256), 1 << 20);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), nested(256));
}

TEST(BoundedJson, StoredFilesOverTheBoundsAreSetAsideNotDeleted) {
  test::TempDir dir;
  const std::string good = R"({"maps":[]})";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"good", good, ""},
      {"nested 300 deep", "{\"maps\":[" + nested(300) + "]}", "вложенность глубже 256 уровней"},
      {"over the size", std::string(2000, ' ') + good, "больше 1000 байт"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    const fs::path file = d / "catalog.json";
    test::write_file(file, c.text);
    auto r = bounded_json::read_stored(file, 1000);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.text) << c.name;
      EXPECT_TRUE(fs::exists(file)) << c.name;
      EXPECT_TRUE(others(d.path(), "catalog.json").empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name << ": the next start does not read it again";
    auto aside = others(d.path());
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(aside[0].rfind("catalog.json.rejected-", 0), 0u) << aside[0];
    EXPECT_EQ(contents(d / aside[0]), c.text) << c.name << ": kept whole";
  }

  // Into another folder under another name; a second one beside it.
  fs::create_directories(dir / "v7");
  for (int i = 0; i < 2; ++i) {
    test::write_file(dir / "v7" / "manifest.json", nested(300));
    EXPECT_FALSE(bounded_json::read_stored(dir / "v7" / "manifest.json", 1000, dir.path(), "v7-manifest.json"));
  }
  auto aside = others(dir.path(), "v7");
  ASSERT_EQ(aside.size(), 2u);
  for (const auto& n : aside) EXPECT_EQ(n.rfind("v7-manifest.json.rejected-", 0), 0u) << n;
  EXPECT_TRUE(fs::is_empty(dir / "v7"));

  // A FIFO in the file's place is neither waited for nor moved; a missing
  // file is the system's error.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto fifo = bounded_json::read_stored(dir / "pipe", 1000);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "это не обычный файл");
  EXPECT_TRUE(fs::exists(dir / "pipe"));
  EXPECT_FALSE(bounded_json::read_stored(dir / "none.json", 1000));
}
