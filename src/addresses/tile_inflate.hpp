// Tile bytes as the map files store them: gzip-compressed or plain.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/result.hpp"

namespace ovd::addresses {

// Largest inflated size of one tile. Real zoom-11 to zoom-14 vector tiles stay
// far below a megabyte; the cap keeps a hostile or broken map (a gzip bomb)
// from taking the process's memory.
inline constexpr std::size_t kMaxInflatedTile = 32u << 20;

bool is_gzip(std::span<const std::uint8_t> data);

// Inflates one gzip member. Nothing when the stream is broken, ends early or
// would grow beyond `cap` bytes.
std::optional<Bytes> gunzip_capped(std::span<const std::uint8_t> data, std::size_t cap = kMaxInflatedTile);
// The same into `out` (its memory is reused from call to call).
bool gunzip_capped_into(std::span<const std::uint8_t> data, Bytes& out, std::size_t cap = kMaxInflatedTile);

}  // namespace ovd::addresses
