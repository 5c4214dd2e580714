// Arbitrary bytes as the body of a writer batch: the parser must either refuse
// the whole body with a text or return records that cover it exactly, each
// within its limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/tile_batch.hpp"

using namespace ovd::raster;

bool tile_batch_invariants_hold(const std::uint8_t* data, std::size_t size) {
  std::vector<TileRecord> recs;
  const char* err = parse_tile_batch(data, size, recs);
  if (err) return recs.empty() && std::strlen(err) > 0;
  std::size_t pos = 0;
  for (const auto& r : recs) {
    if (r.image != data + pos + kTileRecordHeader) return false;
    if (r.len == 0 || r.len > kMaxTileLen) return false;
    if (r.x < 0 || r.y < 0 || r.z < -kMaxStoredZoom || r.z > kMaxStoredZoom) return false;
    pos += kTileRecordHeader + r.len;
    if (pos > size) return false;
  }
  return pos == size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!tile_batch_invariants_hold(data, size)) __builtin_trap();
  return 0;
}
