/*
 * Splits a binary tile batch into records, checking each header before stepping over its image.
 * Images are not copied, so the caller must keep the body alive while using the records.
 */
#include "raster/tile_batch.hpp"

#include "raster/messages.hpp"

namespace ovd::raster {

namespace {
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift, so the top one cannot overflow a signed int. Bytes 1,
  // 2, 0, 0 give 513.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

const char* parse_tile_batch(const std::uint8_t* body, std::size_t size, std::vector<TileRecord>& out) {
  out.clear();
  if (size > kMaxBatchBytes) return msg::kBatchTooBig;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t left = size - pos;
    if (left < kTileRecordHeader) {
      out.clear();
      return msg::kTruncatedRecord;
    }
    const std::uint8_t* h = body + pos;
    auto x = static_cast<std::int32_t>(le32(h));
    auto y = static_cast<std::int32_t>(le32(h + 4));
    auto z = static_cast<std::int32_t>(le32(h + 8));
    std::uint32_t len = le32(h + 12);
    left -= kTileRecordHeader;
    // Comparing with what remains after the header keeps pos within size: a 20-byte body leaves 4,
    // so a length of 5 is refused.
    if (len == 0 || len > kMaxTileLen || len > left) {
      out.clear();
      return msg::kBadTileLength;
    }
    if (x < 0 || y < 0 || z < -kMaxStoredZoom || z > kMaxStoredZoom) {
      out.clear();
      return msg::kBadTileCoords;
    }
    out.push_back({x, y, z, h + kTileRecordHeader, len});
    pos += kTileRecordHeader + len;
  }
  return nullptr;
}

}  // namespace ovd::raster
