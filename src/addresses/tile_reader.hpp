// Walks the tiles of one zoom level of a vector MBTiles file, inflating
// gzip-compressed tiles, for the index builds of this subsystem.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "common/result.hpp"

namespace ovd::addresses {

inline std::uint32_t zigzag32(std::uint32_t v) { return (v >> 1) ^ (0u - (v & 1u)); }

enum class StepError { kEndsScan, kFails };

// Calls `tile` with (column, XYZ row, bytes) for every readable tile of `zoom`
// in the order SQLite returns them. Rows of the wrong types and tiles that do
// not inflate are skipped. Opening, preparing or querying the file fails with
// SQLite's own text; an error while stepping does as `on_step_error` says.
// The scan runs under the scan budget of the maps: a file it cuts off fails
// with kNotReadable, whatever `on_step_error` says, and is not read again
// while it is unchanged.
using TileFn = std::function<void(std::int64_t x, std::int64_t y, std::span<const std::uint8_t> data)>;
Result<void> for_each_tile(const std::filesystem::path& map_file, std::uint32_t zoom, const TileFn& tile,
                           StepError on_step_error = StepError::kEndsScan);

}  // namespace ovd::addresses
