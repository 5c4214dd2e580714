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

// The program's table, generated at build time (linked into the program only).
const AssetTable& table();

// The table the lookups without an explicit table use: the program installs
// its own at start; tests may install theirs.
void set_active_table(const AssetTable* t);
const AssetTable* active_table();

}  // namespace ovd::assets
