// A forward-only cursor over Protocol Buffers wire bytes, for walking vector
// tiles (Mapbox Vector Tile) without decoding them into objects.
//
// The reader borrows its bytes: the caller keeps them alive while the reader
// and every slice it returned are in use. Nothing is copied except the one
// text `first_string_field` returns. Malformed input never throws or reads out
// of bounds; it ends as a `false` / `std::nullopt` result.
//
// Walking a message:
//
//   PbReader r(bytes.data(), bytes.size());
//   while (r.position < r.length) {
//     std::uint32_t field, wire;
//     if (!r.read_key(field, wire)) break;
//     if (field == 3 && wire == 2) {
//       auto slice = r.read_bytes();          // a nested message or a string
//       if (!slice) break;
//       PbReader inner(*slice);               // walk it with a new reader
//       ...
//     } else if (!r.skip_field(wire)) {
//       break;
//     }
//   }
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovd::vector_maps {

using PbSlice = std::span<const std::uint8_t>;

// Wire types of the encoding.
inline constexpr std::uint32_t kPbVarint = 0;
inline constexpr std::uint32_t kPbFixed64 = 1;
inline constexpr std::uint32_t kPbLengthDelimited = 2;
inline constexpr std::uint32_t kPbFixed32 = 5;

struct PbReader {
  const std::uint8_t* data = nullptr;  // borrowed
  std::size_t length = 0;
  std::size_t position = 0;  // next byte to read; may pass `length` after a failed fixed-width skip

  PbReader() = default;
  PbReader(const std::uint8_t* bytes, std::size_t size) : data(bytes), length(size) {}
  explicit PbReader(PbSlice bytes) : data(bytes.data()), length(bytes.size()) {}

  bool at_end() const { return position >= length; }

  // Reads a base-128 varint of at most ten bytes. Bits beyond 64 are dropped
  // (a tenth byte contributes only its lowest bit). Fails when the data ends
  // first or an eleventh byte would be needed; the bytes already consumed stay
  // consumed.
  bool read_varint(std::uint64_t& value) {
    // Most varints of a tile (tags, geometry, small keys) take one byte.
    if (position < length && data[position] < 0x80) {
      value = data[position++];
      return true;
    }
    return read_long_varint(value);
  }

  // Reads a field key: wire type = key & 7, field number = (key >> 3) cut to
  // 32 bits.
  bool read_key(std::uint32_t& field, std::uint32_t& wire_type) {
    std::uint64_t key = 0;
    if (!read_varint(key)) return false;
    wire_type = static_cast<std::uint32_t>(key & 7);
    field = static_cast<std::uint32_t>(key >> 3);
    return true;
  }

  // Reads a length-delimited field: its length varint, then that many bytes,
  // returned as a slice of the reader's data. When the announced length runs
  // past the end the result is nullopt and the position stays just after the
  // length varint. A zero length gives an empty (valid) slice.
  std::optional<PbSlice> read_bytes() {
    std::uint64_t n = 0;
    if (!read_varint(n)) return std::nullopt;
    // read_varint succeeded, so position <= length here.
    if (n > static_cast<std::uint64_t>(length - position)) return std::nullopt;
    PbSlice out(data + position, static_cast<std::size_t>(n));
    position += static_cast<std::size_t>(n);
    return out;
  }

  // Skips one field of the given wire type (varint, 64-bit, length-delimited,
  // 32-bit). Groups (3, 4) and the unused types 6, 7 always fail. True only
  // when the position is still within the data afterwards, so a fixed-width
  // field cut off by the end reports failure.
  bool skip_field(std::uint32_t wire_type);

 private:
  bool read_long_varint(std::uint64_t& value);
};

// The first field 1 of wire type 2 in `message`, as UTF-8 text (the string
// value of a vector tile's value message). Absent input, malformed bytes, a
// field 1 that is not valid UTF-8 (no later field is tried) and a message
// without such a field all give nullopt.
std::optional<std::string> first_string_field(std::optional<PbSlice> message);
// The same text as a view of the message's bytes.
std::optional<std::string_view> first_string_view(std::optional<PbSlice> message);

}  // namespace ovd::vector_maps
