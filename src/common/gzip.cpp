#include "common/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ovd::gzip {

bool is_gzip(std::span<const std::uint8_t> data) { return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B; }

Inflated inflate_capped(std::span<const std::uint8_t> data, Bytes& out, std::size_t cap) {
  if (data.size() > UINT_MAX) return {Inflate::too_big, {}};
  // One inflater per thread, reset for every member: setting one up costs
  // more than inflating a small tile.
  struct Inflater {
    z_stream zs{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater() {
      if (ready) inflateEnd(&zs);
    }
  };
  thread_local Inflater inflater;
  if (!inflater.ready || inflateReset(&inflater.zs) != Z_OK) return {Inflate::corrupt, "inflateInit failed"};
  z_stream& zs = inflater.zs;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  // The trailer's size field (mod 2^32) is only a hint for the first
  // allocation: it may lie, the cap is enforced on the real output.
  std::size_t hint = data.size() * 4;
  if (data.size() >= 18) {
    const std::uint8_t* t = data.data() + data.size() - 4;
    hint = std::size_t{t[0]} | std::size_t{t[1]} << 8 | std::size_t{t[2]} << 16 | std::size_t{t[3]} << 24;
  }
  out.resize(std::min(cap, std::max<std::size_t>(hint, 4096)));
  std::size_t produced = 0;
  while (true) {
    if (produced == out.size()) {
      if (out.size() >= cap) {
        // Full at the cap: the stream may still end right here with no more
        // output; anything else is too big.
        unsigned char probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && zs.avail_out == 1) break;
        if (rc == Z_OK || rc == Z_STREAM_END) return {Inflate::too_big, {}};
        if (rc == Z_BUF_ERROR) return {Inflate::truncated, {}};
        return {Inflate::corrupt, zs.msg ? zs.msg : "invalid data"};
      }
      out.resize(std::min(cap, out.size() * 2));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
    std::size_t before = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // With room left for output, no progress means the input ended first.
    if (rc == Z_BUF_ERROR) return {Inflate::truncated, {}};
    if (rc != Z_OK) return {Inflate::corrupt, zs.msg ? zs.msg : "invalid data"};
  }
  out.resize(produced);
  return {};
}

}  // namespace ovd::gzip
