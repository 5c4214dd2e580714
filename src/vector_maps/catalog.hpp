// The maker's map catalogue: fetch, validation, the cached copy catalog.json
// beside the maps, and the rules of one file record.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace ovd::vector_maps {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxCatalogBytes = 4 * 1024 * 1024;

// One file of the catalogue as the native side accepts it.
struct CatalogFile {
  std::string file;    // server file name, only used in the URL
  std::uint64_t size;  // > 0
  std::string sha256;  // 64 lower-case hex digits
};

struct FetchedCatalog {
  ordered_json catalog;
  bool from_cache = false;
  std::uint64_t saved_at = 0;
};

// "каталог повреждён: {}" or "в каталоге нет списка карт" on failure.
Result<ordered_json> parse_catalog(std::string_view text);
// file 1..128 bytes of [A-Za-z0-9._-], no leading dot, no ".."; size a
// positive integer; sha256 64 hex digits (folded to lower case).
std::optional<CatalogFile> parse_catalog_entry(const ordered_json& entry);

// GET <base>/maps/v1/maps.json; a valid answer replaces catalog.json in
// `dir`, an invalid or missing one falls back to it.
Result<FetchedCatalog> fetch_catalog(const fs::path& dir, const std::string& base_url);

// {catalog, fromCache, savedAt}
ordered_json write_catalog_reply(const FetchedCatalog& c);

}  // namespace ovd::vector_maps
