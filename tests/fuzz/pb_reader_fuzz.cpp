// Walks arbitrary bytes the way the address and place indexes walk a vector
// tile (layers, keys, values, features, packed tags and geometry), and also
// every length-delimited field as a nested message a few levels deep.
#include <cstddef>
#include <cstdint>

#include "vector_maps/pb_reader.hpp"

using namespace ovd::vector_maps;

namespace {

void walk_packed(PbSlice s) {
  PbReader p(s);
  std::uint64_t v;
  while (p.position < p.length && p.read_varint(v)) {
  }
}

void walk_any(PbSlice s, int depth) {
  PbReader r(s);
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return;
    if (wire == kPbLengthDelimited) {
      auto b = r.read_bytes();
      if (!b) return;
      (void)first_string_field(*b);
      walk_packed(*b);
      if (depth < 4) walk_any(*b, depth + 1);
    } else if (!r.skip_field(wire)) {
      return;
    }
  }
}

void walk_tile(PbSlice tile) {
  PbReader r(tile);
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return;
    if (field != 3 || wire != kPbLengthDelimited) {
      if (!r.skip_field(wire)) return;
      continue;
    }
    auto layer = r.read_bytes();
    if (!layer) return;
    PbReader l(*layer);
    while (l.position < l.length) {
      if (!l.read_key(field, wire)) break;
      if (wire != kPbLengthDelimited) {
        if (!l.skip_field(wire)) break;
        continue;
      }
      auto b = l.read_bytes();
      if (!b) break;
      if (field == 4) (void)first_string_field(*b);
      if (field == 2) walk_any(*b, 3);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PbSlice s(data, size);
  walk_tile(s);
  walk_any(s, 0);
  (void)first_string_field(s);
  return 0;
}
