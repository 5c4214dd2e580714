// Writer sessions: the page streams tiles it fetched itself into a new map
// file, batch by batch, and closes it at the end.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace ovd::raster {

Result<std::uint64_t> offline_writer_open_blocking(const std::string& path, const std::string& format,
                                                   std::int32_t zmin, std::int32_t zmax);
// Tiles added by this batch (tiles already in the file are not counted).
Result<std::uint64_t> offline_writer_put_blocking(std::uint64_t handle, std::span<const std::uint8_t> body);
// Tiles in the file when it was closed; the file is deleted unless kept with tiles.
Result<std::uint64_t> offline_writer_close_blocking(std::uint64_t handle, bool keep);

// The handle of the "x-ov-writer" header: decimal digits after an optional "+".
Result<std::uint64_t> parse_writer_handle(const std::string* header);

}  // namespace ovd::raster
