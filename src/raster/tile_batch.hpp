// The binary tile batch the page sends to a writer session: records of
// x, y, z (signed 32-bit), len (unsigned 32-bit), all little-endian, then
// len bytes of image, back to back up to the end of the body.
//
// Kept free of std::expected so that the fuzzing build (clang) can compile it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovd::raster {

inline constexpr std::size_t kTileRecordHeader = 16;
inline constexpr std::uint32_t kMaxTileLen = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxBatchBytes = 64u * 1024 * 1024;
inline constexpr std::int32_t kMaxStoredZoom = 30;

struct TileRecord {
  std::int32_t x, y, z;
  const std::uint8_t* image;  // points into the body; valid while the body lives
  std::uint32_t len;
};

// Parses the whole body into `out` (cleared first). Returns nullptr when every
// record is sound, else the refusal text; `out` is then empty, since one bad
// record refuses the whole batch.
const char* parse_tile_batch(const std::uint8_t* body, std::size_t size, std::vector<TileRecord>& out);

}  // namespace ovd::raster
