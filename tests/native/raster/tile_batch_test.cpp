/*
 * Checks the parser that splits one binary body into tile records. The helpers build bodies by
 * hand, the tests pass them to parse_tile_batch, and a null return means accepted while any other
 * return is the error text. The included fuzz source supplies tile_batch_invariants_hold and
 * LLVMFuzzerTestOneInput, so the last test replays the stored seeds as ordinary test input.
 */
#include "raster/tile_batch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "test_support.hpp"

// The fuzz target's entry and invariants, run here over its seed corpus.
#include "../../fuzz/tile_batch_fuzz.cpp"

using namespace ovd::raster;

namespace {
// Builds a 16-byte header (x, y, z, len) followed by filler bytes. len is what the header claims
// and actual is what follows, so a case can claim 5 bytes and deliver 4.
std::vector<std::uint8_t> record(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t len,
                                 std::size_t actual) {
  std::vector<std::uint8_t> b(16 + actual, 0xAB);
  std::uint32_t v[4] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z),
                        len};
  // Each number goes out low byte first: len 4 becomes 04 00 00 00 at offsets 12 to 15, and z =
  // -30 becomes E2 FF FF FF.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = static_cast<std::uint8_t>(v[i] >> (8 * k));
  return b;
}
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(TileBatch, RefusalsTable) {
  auto good = record(1, 2, 3, 4, 4);
  // The good record is 20 bytes long, so the cut-header case leaves 5 bytes after it, fewer than
  // the 16 a header needs.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
    const char* expect;  // nullptr: accepted
  } cases[] = {
      {"empty body", {}, nullptr},
      {"one record", good, nullptr},
      {"stored zoom -30 and 30", cat(record(0, 0, -30, 1, 1), record(0, 0, 30, 1, 1)), nullptr},
      {"header cut 5 bytes in", cat(good, std::vector<std::uint8_t>(5, 0)), "Обрезанная запись тайла"},
      {"15 bytes only", std::vector<std::uint8_t>(15, 0), "Обрезанная запись тайла"},
      {"len 0", record(1, 1, 1, 0, 0), "Некорректная длина тайла"},
      {"len above 16 MiB", record(1, 1, 1, 16 * 1024 * 1024 + 1, 1), "Некорректная длина тайла"},
      {"len past the end", record(1, 1, 1, 5, 4), "Некорректная длина тайла"},
      {"len 2^32-1", record(1, 1, 1, 0xFFFFFFFFu, 4), "Некорректная длина тайла"},
      {"x = -1", record(-1, 0, 0, 1, 1), "Некорректные координаты тайла"},
      {"y = -1", record(0, -1, 0, 1, 1), "Некорректные координаты тайла"},
      {"z = 31", record(0, 0, 31, 1, 1), "Некорректные координаты тайла"},
      {"z = -31", record(0, 0, -31, 1, 1), "Некорректные координаты тайла"},
      {"bad record after a good one", cat(good, record(0, 0, 99, 1, 1)), "Некорректные координаты тайла"},
  };
  for (const auto& c : cases) {
    std::vector<TileRecord> out;
    const char* err = parse_tile_batch(c.body.data(), c.body.size(), out);
    if (c.expect) {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_STREQ(err, c.expect) << c.name;
      // The last case has a valid record before the bad one, so this also proves that records
      // already read are dropped on an error.
      EXPECT_TRUE(out.empty()) << c.name;
    } else {
      EXPECT_EQ(err, nullptr) << c.name << ": " << err;
    }
  }
}

// The image pointers refer to the caller's buffer, so the body must outlive the records. The
// second image starts at 16 + 3 + 16 = 35. Its x is far beyond the columns of zoom 30 and still
// passes, because x is not checked against the zoom here.
TEST(TileBatch, RecordsPointIntoTheBody) {
  auto body = cat(record(7, 8, -13, 3, 3), record(2147483647, 0, 30, 1, 1));
  std::vector<TileRecord> out;
  ASSERT_EQ(parse_tile_batch(body.data(), body.size(), out), nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x, 7);
  EXPECT_EQ(out[0].y, 8);
  EXPECT_EQ(out[0].z, -13);
  EXPECT_EQ(out[0].len, 3u);
  EXPECT_EQ(out[0].image, body.data() + 16);
  EXPECT_EQ(out[1].x, 2147483647);
  EXPECT_EQ(out[1].image, body.data() + 16 + 3 + 16);
}

// A body of zeros would otherwise fail on its zero length field, so getting the size text shows
// that the size is checked first.
TEST(TileBatch, BodyAbove64MiBIsRefusedBeforeParsing) {
  std::vector<std::uint8_t> big(64u * 1024 * 1024 + 1, 0);
  std::vector<TileRecord> out;
  EXPECT_STREQ(parse_tile_batch(big.data(), big.size(), out), "Слишком большая пачка тайлов");
}

TEST(TileBatch, FuzzEntryOverSeedCorpus) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(ovd::test::source_dir() / "tests/fuzz/corpus/tile_batch")) {
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(tile_batch_invariants_hold(data.data(), data.size())) << e.path();
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++seeds;
  }
  // Without a minimum count, an emptied corpus folder would let the test pass with no input run.
  EXPECT_GE(seeds, 8);
}
