// The embedded asset store: brotli streams of the page files in one blob,
// indexed by key ("/index.html", "/vector/manifest.json", ...), sorted.
#pragma once
#include <cstddef>

namespace ovd::assets {

struct AssetEntry {
  const char* key;
  std::size_t offset;
  std::size_t size;   // compressed
  std::size_t plain;  // decompressed
};

struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
  const unsigned char* blob;
  const char* const* script_hashes;
  std::size_t hash_count;
};

// Defined by the generated table.
const AssetTable& table();

}  // namespace ovd::assets
