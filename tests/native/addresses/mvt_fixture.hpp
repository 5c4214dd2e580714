// Small writers of vector tiles and MBTiles files for the index tests.
#pragma once
#include <sqlite3.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ovd::test::mvt {

using Bytes = std::vector<std::uint8_t>;

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last: 300
// becomes 0xAC 0x02. Zero still takes one byte.
inline void varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void key(Bytes& out, std::uint32_t field, std::uint32_t wire) { varint(out, (field << 3) | wire); }
// Wire type 2 means a length and then that many bytes; texts, nested messages and packed numbers
// all go through here.
inline void bytes_field(Bytes& out, std::uint32_t field, const Bytes& b) {
  key(out, field, 2);
  varint(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}
inline void text_field(Bytes& out, std::uint32_t field, const std::string& s) {
  bytes_field(out, field, Bytes(s.begin(), s.end()));
}
// Zigzag coding keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift
// is done unsigned, and the arithmetic right shift gives all ones for a negative value, flipping
// the bits.
inline std::uint32_t zz(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

struct Pt {
  std::int32_t x, y;
};

// MoveTo the first point, LineTo the rest.
inline std::vector<std::uint32_t> line(const std::vector<Pt>& pts) {
  // Commands carry a repeat count above three bits of command id, and each point is stored as its
  // offset from the one before. (100,100), (900,120), (1800,140) give 9, 200, 200, 18, 1600, 40,
  // 1800, 40. A single point gets no LineTo, which is what lets point() reuse this.
  std::vector<std::uint32_t> g;
  std::int32_t cx = 0, cy = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i == 0) g.push_back((1u << 3) | 1);
    if (i == 1) g.push_back((static_cast<std::uint32_t>(pts.size() - 1) << 3) | 2);
    g.push_back(zz(pts[i].x - cx));
    g.push_back(zz(pts[i].y - cy));
    cx = pts[i].x;
    cy = pts[i].y;
  }
  return g;
}
inline std::vector<std::uint32_t> point(std::int32_t x, std::int32_t y) { return line({{x, y}}); }

struct Value {
  std::optional<std::string> text;  // else a double value
  double number = 0;
};
struct Feature {
  std::vector<std::pair<std::string, Value>> tags;
  // Numbered as in the vector tile format: 1 is a point, 2 a line, 3 a polygon.
  std::uint32_t type = 1;
  std::vector<std::uint32_t> geometry;
};
inline Feature feature(std::uint32_t type, std::vector<std::uint32_t> geometry,
                       const std::vector<std::pair<std::string, std::string>>& tags) {
  Feature f;
  f.type = type;
  f.geometry = std::move(geometry);
  // Tags made here are always texts; a numeric tag needs a Value filled in by hand.
  for (const auto& [k, v] : tags) f.tags.push_back({k, Value{v, 0}});
  return f;
}
struct Layer {
  std::string name;
  std::vector<Feature> features;
  std::uint32_t extent = 4096;
};

// Features store only indexes into the layer's key and value tables, and encoding them is what
// fills those tables. So the features must be encoded first, and the tables follow them in the
// output.
inline Bytes encode_layer(const Layer& l) {
  std::vector<std::string> keys;
  std::vector<Value> values;
  auto index_of_key = [&](const std::string& k) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == k) return i;
    keys.push_back(k);
    return keys.size() - 1;
  };
  auto index_of_value = [&](const Value& v) {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].text == v.text && (v.text || values[i].number == v.number)) return i;
    values.push_back(v);
    return values.size() - 1;
  };
  Bytes out;
  // Field 15 is the layer version, here 2.
  varint(out, (15u << 3) | 0);
  varint(out, 2);
  text_field(out, 1, l.name);
  for (const Feature& f : l.features) {
    Bytes fb, tags, geom;
    for (const auto& [k, v] : f.tags) {
      varint(tags, index_of_key(k));
      varint(tags, index_of_value(v));
    }
    for (auto g : f.geometry) varint(geom, g);
    bytes_field(fb, 2, tags);
    key(fb, 3, 0);
    varint(fb, f.type);
    bytes_field(fb, 4, geom);
    bytes_field(out, 2, fb);
  }
  for (const auto& k : keys) text_field(out, 3, k);
  for (const auto& v : values) {
    Bytes vb;
    if (v.text) {
      text_field(vb, 1, *v.text);
    } else {
      // Wire type 1 is eight bytes, lowest first; shifting them out one by one gives that order on
      // any machine.
      key(vb, 3, 1);
      std::uint64_t bits;
      std::memcpy(&bits, &v.number, 8);
      for (int i = 0; i < 8; ++i) vb.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    bytes_field(out, 4, vb);
  }
  key(out, 5, 0);
  varint(out, l.extent);
  return out;
}

inline Bytes encode_tile(const std::vector<Layer>& layers) {
  Bytes out;
  for (const auto& l : layers) bytes_field(out, 3, encode_layer(l));
  return out;
}

inline Bytes gzip(const Bytes& in, int level = 6) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate");
  // Room for the worst case, so that the single deflate call with Z_FINISH can complete; the spare
  // bytes are cut off afterwards.
  Bytes out(deflateBound(&zs, in.size()) + 32);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Tile column, XYZ row and position inside the tile (in extent units) of a
// point at zoom z.
struct TilePos {
  std::uint32_t x, y;
  std::int32_t px, py;
};
inline TilePos locate(double lat, double lon, int z, std::uint32_t extent = 4096) {
  // Web Mercator, with row 0 in the north: latitude 0, longitude 0 at zoom 1 gives tile 1, 1 and
  // position 0, 0. Longitude must be at least -180 and below 180, as 180 itself lands one column
  // past the last.
  double n = std::ldexp(1.0, z);
  double fx = (lon + 180.0) / 360.0 * n;
  double r = lat * M_PI / 180.0;
  double fy = (1.0 - std::asinh(std::tan(r)) / M_PI) / 2.0 * n;
  TilePos t{static_cast<std::uint32_t>(std::floor(fx)), static_cast<std::uint32_t>(std::floor(fy)), 0, 0};
  t.px = static_cast<std::int32_t>(std::floor((fx - t.x) * extent));
  t.py = static_cast<std::int32_t>(std::floor((fy - t.y) * extent));
  return t;
}

struct TileRow {
  int z;
  std::uint32_t x, y;  // XYZ
  Bytes data;
  bool as_is = false;  // store `data` without compressing it
};

// Writes an MBTiles file (rows stored in the TMS scheme).
inline void write_mbtiles(const std::filesystem::path& path, const std::vector<TileRow>& tiles, bool compress = true) {
  // An old file would already hold the tables, and creating them again would fail.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_exec(db,
               "create table metadata (name text, value text);"
               "create table tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
               "insert into metadata values ('format','pbf');begin;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into tiles values (?1, ?2, ?3, ?4)", -1, &st, nullptr);
  for (const auto& t : tiles) {
    Bytes data = compress && !t.as_is ? gzip(t.data) : t.data;
    sqlite3_bind_int(st, 1, t.z);
    sqlite3_bind_int64(st, 2, t.x);
    // TMS counts rows from the south: at zoom 14, row 5000 is stored as 16384 - 1 - 5000 = 11383.
    sqlite3_bind_int64(st, 3, (std::int64_t{1} << t.z) - 1 - t.y);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as data is gone at the end of this pass.
    sqlite3_bind_blob(st, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // Closes the transaction begun in the setup script; without it the rows would be rolled back on
  // close.
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace ovd::test::mvt
