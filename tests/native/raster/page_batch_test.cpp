// The page's writer session packs its tile batches in JavaScript; the bytes
// it produces (tests/fixtures/tile_batch_page.bin, checked against the page
// code by the page tests) must parse back into the same records here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "raster/tile_batch.hpp"
#include "test_support.hpp"

namespace ovd::raster {
namespace {

TEST(TileBatch, ReadsTheBatchThePagePacks) {
  std::ifstream bin(test::source_dir() / "tests/fixtures/tile_batch_page.bin", std::ios::binary);
  std::ifstream desc(test::source_dir() / "tests/fixtures/tile_batch_page.json");
  ASSERT_TRUE(bin && desc) << "fixture missing";
  std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  auto want = nlohmann::json::parse(desc)["records"];
  std::vector<TileRecord> got;
  ASSERT_EQ(parse_tile_batch(body.data(), body.size(), got), nullptr);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i]["x"].get<std::int32_t>());
    EXPECT_EQ(got[i].y, want[i]["y"].get<std::int32_t>());
    EXPECT_EQ(got[i].z, want[i]["z"].get<std::int32_t>());
    auto bytes = want[i]["bytes"].get<std::vector<std::uint8_t>>();
    ASSERT_EQ(got[i].len, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got[i].image)) << "record " << i;
  }
}

}  // namespace
}  // namespace ovd::raster
