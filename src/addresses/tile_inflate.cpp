/*
 * Passes gzip detection and size-capped decompression on to the shared helpers; gunzip_capped
 * wraps gunzip_capped_into and turns its false into an empty optional.
 */
#include "addresses/tile_inflate.hpp"

#include "common/gzip.hpp"

namespace ovd::addresses {

bool is_gzip(std::span<const std::uint8_t> data) { return gzip::is_gzip(data); }

std::optional<Bytes> gunzip_capped(std::span<const std::uint8_t> data, std::size_t cap) {
  Bytes out;
  if (!gunzip_capped_into(data, out, cap)) return std::nullopt;
  return out;
}

bool gunzip_capped_into(std::span<const std::uint8_t> data, Bytes& out, std::size_t cap) {
  return gzip::inflate_capped(data, out, cap).ok();
}

}  // namespace ovd::addresses
