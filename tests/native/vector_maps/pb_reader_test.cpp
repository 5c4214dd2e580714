/*
 * Tests a cursor that reads protobuf data in place. The first tests feed it hand-made bytes and
 * check both the result and the position it stops at, since callers loop on that position. The
 * fixture tests then walk real vector tiles with nested cursors, tile to layer to feature to
 * packed numbers. The decoded structures are compared with the JSON beside the fixtures, and the
 * remaining tiles are walked to show that damaged input ends the loops.
 */
#include "vector_maps/pb_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/result.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::vector_maps;

namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A file that cannot be opened gives no bytes, which a walk accepts as a tile without layers. The
// callers therefore also check layers or counts.
Bytes read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Each byte carries seven bits, lowest group first: AC 02 is 44 + 2 * 128 = 300. Nine bytes cover
// 63 bits, so the tenth has room for one more. After a failure the position stays behind the bytes
// already consumed.
TEST(PbReader, Varints) {
  struct Case {
    Bytes in;
    bool ok;
    std::uint64_t value;
    std::size_t position_after;
  } cases[] = {
      {B({0x00}), true, 0, 1},
      {B({0x01, 0x05}), true, 1, 1},
      {B({0xAC, 0x02}), true, 300, 2},
      {B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true, ~std::uint64_t{0}, 10},
      // A tenth byte contributes only its lowest bit.
      {B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), true, std::uint64_t{1} << 63, 10},
      // An eleventh byte would be needed.
      {B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), false, 0, 10},
      // Cut off by the end of the data.
      {B({0xAC}), false, 0, 1},
      {B({}), false, 0, 0},
  };
  for (const auto& c : cases) {
    PbReader r(c.in.data(), c.in.size());
    // A start value that no case expects, so a read that succeeds without storing anything is
    // noticed.
    std::uint64_t v = 12345;
    EXPECT_EQ(r.read_varint(v), c.ok) << testing::PrintToString(c.in);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(r.position, c.position_after);
  }
}

TEST(PbReader, LengthDelimited) {
  {
    Bytes in = B({0x03, 'a', 'b', 'c'});  // exactly the remaining bytes
    PbReader r(in.data(), in.size());
    auto s = r.read_bytes();
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(s->begin(), s->end()), "abc");
    // The slice points into the input, so it is valid no longer than that buffer.
    EXPECT_EQ(s->data(), in.data() + 1);  // a slice, not a copy
    EXPECT_EQ(r.position, r.length);
  }
  {
    Bytes in = B({0x04, 'a', 'b', 'c'});  // one byte more than remains
    PbReader r(in.data(), in.size());
    EXPECT_FALSE(r.read_bytes());
    // The length byte is consumed even though the read fails, so the cursor is not back at the
    // start of the field.
    EXPECT_EQ(r.position, 1u);
  }
  {
    // A length near 2^64 must not wrap the bound check around.
    Bytes in = B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'x'});
    PbReader r(in.data(), in.size());
    // The length is 2^64 - 1. Added to position 10 it would wrap to 9, which looks as if it fits
    // into the 11 bytes.
    EXPECT_FALSE(r.read_bytes());
  }
  {
    // A length of zero is a valid, empty value, distinct from a failed read, and the cursor moves
    // on to the next one.
    Bytes in = B({0x00, 0x01, 'z'});
    PbReader r(in.data(), in.size());
    auto empty = r.read_bytes();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    auto z = r.read_bytes();
    ASSERT_TRUE(z);
    EXPECT_EQ((*z)[0], 'z');
  }
}

// Wire types 1 and 5 advance by 8 and 4 bytes even when fewer remain, and then report failure.
// Types 3, 4, 6 and 7 fail without moving.
TEST(PbReader, SkipField) {
  struct Case {
    Bytes in;
    std::uint32_t wire;
    bool ok;
    // May lie beyond the input: 8 after five bytes. Code that uses the cursor has to test position
    // < length, because length - position would wrap in unsigned arithmetic.
    std::size_t position_after;
  } cases[] = {
      {B({0xAC, 0x02, 0x00}), 0, true, 2},
      {B({0xAC}), 0, false, 1},
      {B({1, 2, 3, 4, 5, 6, 7, 8}), 1, true, 8},
      {B({1, 2, 3, 4, 5}), 1, false, 8},  // past the end: the caller's loop stops
      {B({0x02, 'a', 'b', 0x00}), 2, true, 3},
      {B({0x05, 'a'}), 2, false, 1},
      {B({1, 2, 3, 4}), 5, true, 4},
      {B({1, 2, 3}), 5, false, 4},
      {B({1, 2, 3, 4}), 3, false, 0},
      {B({1, 2, 3, 4}), 4, false, 0},
      {B({1, 2, 3, 4}), 6, false, 0},
      {B({1, 2, 3, 4}), 7, false, 0},
  };
  for (const auto& c : cases) {
    PbReader r(c.in.data(), c.in.size());
    EXPECT_EQ(r.skip_field(c.wire), c.ok) << "wire " << c.wire << " " << testing::PrintToString(c.in);
    EXPECT_EQ(r.position, c.position_after) << "wire " << c.wire;
  }
}

TEST(PbReader, KeySplitsFieldAndWireType) {
  // Field 1 wire 2, then field 2^29-1 wire 5; a key with bits above 35 keeps
  // only its low 32 field bits.
  Bytes in = B({0x0A, 0xFD, 0xFF, 0xFF, 0xFF, 0x0F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  PbReader r(in.data(), in.size());
  std::uint32_t f = 0, w = 0;
  ASSERT_TRUE(r.read_key(f, w));
  EXPECT_EQ(f, 1u);
  // 0x0A is 10, which is 1 * 8 + 2.
  EXPECT_EQ(w, 2u);
  ASSERT_TRUE(r.read_key(f, w));
  // The five bytes decode to 0xFFFFFFFD. The lowest three bits, 101, are the wire type 5, and the
  // 29 bits above them are all ones.
  EXPECT_EQ(f, (1u << 29) - 1);
  EXPECT_EQ(w, 5u);
  ASSERT_TRUE(r.read_key(f, w));  // key = 2^35: field bit 32 is cut away
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(w, 0u);
}

TEST(PbReader, FirstStringField) {
  const std::string street = "улица Ленина";
  // The length counts bytes, not letters: eleven Cyrillic letters of two bytes each and a space
  // make 23. Below 128 it fits into a single varint byte.
  Bytes street_msg = B({0x0A, static_cast<int>(street.size())});
  street_msg.insert(street_msg.end(), street.begin(), street.end());

  // Field 2 as a varint and field 3 as eight fixed bytes have to be skipped exactly before field 1
  // is found.
  Bytes after_other = B({0x10, 0x05, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x02, 'o', 'k'});
  // The first field 1 with a length decides: when its text is not valid UTF-8 the answer is
  // nullopt, even if a good one follows. An empty string is a value of its own. Broken or
  // unsupported data before a string is found also gives nullopt.
  struct Case {
    const char* name;
    Bytes in;
    std::optional<std::string> expect;
  } cases[] = {
      {"double only", B({0x19, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), std::nullopt},
      {"street name", street_msg, street},
      {"invalid utf-8 first, valid later", B({0x0A, 0x02, 0xFF, 0xFE, 0x0A, 0x01, 'a'}), std::nullopt},
      {"after other fields", after_other, "ok"},
      {"empty string", B({0x0A, 0x00}), ""},
      {"field 1 as varint is not a string", B({0x08, 0x01}), std::nullopt},
      {"field 1 cut off", B({0x0A, 0x05, 'a'}), std::nullopt},
      {"group wire type", B({0x0B, 0x0A, 0x01, 'a'}), std::nullopt},
      {"bad key", B({0xFF}), std::nullopt},
      {"empty message", B({}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_string_field(PbSlice(c.in)), c.expect) << c.name;
  }
  // An absent slice is accepted, so the result of read_bytes can be passed on without a check in
  // between.
  EXPECT_EQ(first_string_field(std::nullopt), std::nullopt);
}

// ---------------------------------------------------------------------------
// Conformance: the vector-tile fixtures walked field by field with the cursor
// the way the indexes walk tiles, compared with the fixtures' JSON decoding.

namespace {

// id is optional because 0 is a possible id and must differ from none. Tags and geometry keep the
// raw numbers, undecoded.
struct WalkedFeature {
  std::optional<std::uint64_t> id;
  std::uint64_t type = 0;
  std::vector<std::uint64_t> tags, geometry;
};
struct WalkedLayer {
  std::string name;
  // The values the vector tile format prescribes when a layer leaves these fields out.
  std::uint64_t version = 1, extent = 4096;
  std::vector<std::string> keys;
  // Values that are no strings keep their place as nullopt. Feature tags refer to values by index,
  // so dropping one would shift those after it.
  std::vector<std::optional<std::string>> values;
  std::vector<WalkedFeature> features;
};

// Appends to out rather than replacing it, so a packed field split into several pieces is joined.
// On failure the numbers read so far remain in out.
bool read_packed(PbSlice s, std::vector<std::uint64_t>& out) {
  PbReader p(s);
  while (p.position < p.length) {
    std::uint64_t v;
    if (!p.read_varint(v)) return false;
    out.push_back(v);
  }
  return true;
}

bool walk_feature(PbSlice s, WalkedFeature& f) {
  PbReader r(s);
  // Each turn consumes at least the key, so the loop ends on any input. The same holds for the
  // layer and tile walks.
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return false;
    // Field number and wire type must both match. A known field with an unexpected wire type falls
    // through to skip_field and is passed over.
    if (field == 1 && wire == kPbVarint) {
      std::uint64_t v;
      if (!r.read_varint(v)) return false;
      f.id = v;
    } else if (field == 3 && wire == kPbVarint) {
      if (!r.read_varint(f.type)) return false;
    } else if ((field == 2 || field == 4) && wire == kPbLengthDelimited) {
      auto packed = r.read_bytes();
      if (!packed || !read_packed(*packed, field == 2 ? f.tags : f.geometry)) return false;
    } else if (!r.skip_field(wire)) {
      return false;
    }
  }
  return true;
}

bool walk_layer(PbSlice s, WalkedLayer& l) {
  PbReader r(s);
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return false;
    if (wire == kPbLengthDelimited && (field == 1 || field == 2 || field == 3 || field == 4)) {
      auto b = r.read_bytes();
      if (!b) return false;
      if (field == 1) l.name.assign(b->begin(), b->end());
      if (field == 3) l.keys.emplace_back(b->begin(), b->end());
      // Each value is a small message of its own, and its field 1 is the string form.
      if (field == 4) l.values.push_back(first_string_field(*b));
      if (field == 2) {
        WalkedFeature f;
        // One broken feature fails the whole layer, and through walk_tile the whole tile.
        if (!walk_feature(*b, f)) return false;
        l.features.push_back(std::move(f));
      }
    } else if (wire == kPbVarint && (field == 15 || field == 5)) {
      if (!r.read_varint(field == 15 ? l.version : l.extent)) return false;
    } else if (!r.skip_field(wire)) {
      return false;
    }
  }
  return true;
}

// Layers are field 3 of the tile. A layer is added once it has been walked to its end, so after a
// failure the list holds the complete layers before the broken one.
bool walk_tile(const Bytes& bytes, std::vector<WalkedLayer>& layers) {
  PbReader r(bytes.data(), bytes.size());
  while (r.position < r.length) {
    std::uint32_t field, wire;
    if (!r.read_key(field, wire)) return false;
    if (field == 3 && wire == kPbLengthDelimited) {
      auto b = r.read_bytes();
      if (!b) return false;
      WalkedLayer l;
      if (!walk_layer(*b, l)) return false;
      layers.push_back(std::move(l));
    } else if (!r.skip_field(wire)) {
      return false;
    }
  }
  return true;
}

std::filesystem::path fixtures_dir() { return ovd::test::source_dir() / "node_modules/@mapbox/mvt-fixtures"; }

}  // namespace

TEST(PbReaderFixtures, ValidFixturesMatchTheirJson) {
  auto dir = fixtures_dir() / "fixtures";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " (run npm ci)";
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // With exceptions off, missing or broken JSON gives a discarded value, which is no object, so
    // entries without a usable info.json are passed over.
    auto info = json::parse(std::ifstream(e.path() / "info.json"), nullptr, false);
    if (!info.is_object() || info["validity"].value("v2", false) != true) continue;
    if (!std::filesystem::exists(e.path() / "tile.json")) continue;
    auto expect = json::parse(std::ifstream(e.path() / "tile.json"), nullptr, false);
    ASSERT_TRUE(expect.is_object()) << e.path();
    std::vector<WalkedLayer> layers;
    ASSERT_TRUE(walk_tile(read_all(e.path() / "tile.mvt"), layers)) << e.path();
    // If the JSON has no layers, this is null with size 0, which matches a tile without layers.
    const auto& jl = expect["layers"];
    ASSERT_EQ(layers.size(), jl.size()) << e.path();
    for (std::size_t i = 0; i < layers.size(); ++i) {
      SCOPED_TRACE(e.path().string() + " layer " + std::to_string(i));
      const auto& L = layers[i];
      const auto& J = jl[i];
      // The defaults repeat those of WalkedLayer, so a field left out in both the tile and the
      // JSON compares equal.
      EXPECT_EQ(L.name, J.value("name", ""));
      EXPECT_EQ(L.version, J.value("version", 1u));
      EXPECT_EQ(L.extent, J.value("extent", 4096u));
      EXPECT_EQ(L.keys, J.value("keys", std::vector<std::string>{}));
      // The sizes are asserted first because the loop indexes the JSON by the walked count.
      ASSERT_EQ(L.values.size(), J.value("values", json::array()).size());
      for (std::size_t v = 0; v < L.values.size(); ++v) {
        const auto& jv = J["values"][v];
        if (!jv.contains("string_value")) {
          EXPECT_EQ(L.values[v], std::nullopt);
        } else {
          // One fixture's JSON writes the string "613" as a number.
          const auto& sv = jv["string_value"];
          EXPECT_EQ(L.values[v], sv.is_string() ? sv.get<std::string>() : sv.dump());
        }
      }
      ASSERT_EQ(L.features.size(), J.value("features", json::array()).size());
      for (std::size_t f = 0; f < L.features.size(); ++f) {
        const auto& jf = J["features"][f];
        EXPECT_EQ(L.features[f].tags, jf.value("tags", std::vector<std::uint64_t>{}));
        EXPECT_EQ(L.features[f].geometry, jf.value("geometry", std::vector<std::uint64_t>{}));
        EXPECT_EQ(L.features[f].type, jf.value("type", 0u));
        // The id is compared when the JSON names one; an id that was walked but is absent there
        // goes unnoticed.
        if (jf.contains("id")) {
          EXPECT_EQ(L.features[f].id, jf["id"].get<std::uint64_t>());
        }
      }
    }
    ++checked;
  }
  // Most of the loop can be skipped by its filters, so without a minimum the test would pass with
  // nothing compared.
  EXPECT_GT(checked, 40);
}

TEST(PbReaderFixtures, EveryFixtureAndRealWorldTileWalksWithoutFault) {
  // Invalid fixtures may stop early; none may read out of bounds (the
  // sanitizer build and the fuzzer catch that) or loop forever.
  int tiles = 0, real_layers = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fixtures_dir())) {
    if (e.path().extension() != ".mvt") continue;
    std::vector<WalkedLayer> layers;
    // The result matters for real-world tiles alone. Elsewhere it is enough that the walk returns.
    bool ok = walk_tile(read_all(e.path()), layers);
    if (e.path().string().find("/real-world/") != std::string::npos) {
      EXPECT_TRUE(ok) << e.path();
      EXPECT_FALSE(layers.empty()) << e.path();
      real_layers += static_cast<int>(layers.size());
    }
    ++tiles;
  }
  // Guards against a missing or thinned-out fixture folder, where the loop would have little to
  // check.
  EXPECT_GT(tiles, 200);
  EXPECT_GT(real_layers, 200);
}
