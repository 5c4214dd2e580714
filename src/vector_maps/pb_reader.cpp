#include "vector_maps/pb_reader.hpp"

#include <limits>
#include <string_view>

#include "common/text.hpp"

namespace ovd::vector_maps {

namespace {

// Advances without wrapping around; a position past the end is what makes a
// cut-off fixed-width field report failure.
void advance(std::size_t& position, std::size_t n) {
  position =
      position > std::numeric_limits<std::size_t>::max() - n ? std::numeric_limits<std::size_t>::max() : position + n;
}

}  // namespace

bool PbReader::read_long_varint(std::uint64_t& value) {
  std::uint64_t v = 0;
  for (unsigned shift = 0; shift <= 63 && position < length; shift += 7) {
    const std::uint8_t b = data[position++];
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      value = v;
      return true;
    }
  }
  return false;
}

bool PbReader::skip_field(std::uint32_t wire_type) {
  switch (wire_type) {
    case kPbVarint: {
      std::uint64_t ignored = 0;
      if (!read_varint(ignored)) return false;
      break;
    }
    case kPbFixed64:
      advance(position, 8);
      break;
    case kPbLengthDelimited:
      if (!read_bytes()) return false;
      break;
    case kPbFixed32:
      advance(position, 4);
      break;
    default:
      return false;
  }
  return position <= length;
}

std::optional<std::string> first_string_field(std::optional<PbSlice> message) {
  auto text = first_string_view(message);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string_view> first_string_view(std::optional<PbSlice> message) {
  if (!message) return std::nullopt;
  PbReader r(*message);
  while (r.position < r.length) {
    std::uint32_t field = 0, wire = 0;
    if (!r.read_key(field, wire)) return std::nullopt;
    if (wire == kPbLengthDelimited && field == 1) {
      auto s = r.read_bytes();
      if (!s) return std::nullopt;
      std::string_view text(reinterpret_cast<const char*>(s->data()), s->size());
      if (!ovd::text::is_valid_utf8(text)) return std::nullopt;
      return text;
    }
    if (!r.skip_field(wire)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ovd::vector_maps
