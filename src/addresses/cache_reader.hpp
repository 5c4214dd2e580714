// Readers of the index cache files beside a map, straight into records.
// A cache is trusted only when it is one JSON value with nothing but white
// space after it, every record has each of its members exactly once (as an
// object, unknown members skipped, or as an array of exactly its members in
// order), no record names a member twice, every value has its type and
// nothing is nested deeper than 128 levels.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "addresses/address_index.hpp"
#include "addresses/places.hpp"
#include "common/result.hpp"

namespace ovd::addresses {

// The largest cache file read beside a map of `map_size` bytes: what a map
// holds is far less than the map itself, so a bigger one is no cache of it
// and costs seconds and its size in memory to parse.
std::uint64_t cache_size_cap(std::uint64_t map_size);

// The whole content of a cache file, or nothing when it cannot be read or is
// bigger than `max_bytes` (said on standard error; the index is then built
// from the map and the cache written anew).
std::optional<std::string> read_cache_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces a cache file: the bytes go to a temporary file of its own beside
// it, which is renamed over the cache. Nothing is flushed to disk: a cache
// that a crash leaves torn fails to parse and is rebuilt.
Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes);

// The same with the bytes handed over piece by piece: `produce` passes each
// piece to the sink (false when the write failed) and answers false to give up.
using CacheSink = std::function<bool(std::string_view)>;
Result<void> write_cache_file_from(const std::filesystem::path& path,
                                   const std::function<bool(const CacheSink&)>& produce);

Result<AddressCache> parse_address_cache(std::string_view text);
Result<PlacesCache> parse_places_cache(std::string_view text);

}  // namespace ovd::addresses
