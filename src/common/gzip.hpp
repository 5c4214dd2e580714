// Gzip members inflated with a cap on the output: the tiles of map files,
// which a hostile or broken file can make into a bomb.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace ovd::gzip {

bool is_gzip(std::span<const std::uint8_t> data);

enum class Inflate { ok, too_big, truncated, corrupt };

struct Inflated {
  Inflate status = Inflate::ok;
  std::string detail;  // zlib's words for a corrupt stream
  bool ok() const { return status == Inflate::ok; }
};

// Inflates the first member of `data` into `out` (its memory is reused from
// call to call); bytes after the member are ignored. The output may be
// exactly `cap` bytes, not more.
Inflated inflate_capped(std::span<const std::uint8_t> data, Bytes& out, std::size_t cap);

}  // namespace ovd::gzip
