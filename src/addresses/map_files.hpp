// How this subsystem names the vector maps' files and folder; the rules
// themselves belong to the vector maps.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ovd::addresses {

namespace fs = std::filesystem;

bool is_valid_map_id(std::string_view id);
fs::path map_file_path(const fs::path& folder, const std::string& id);
// The vector-maps folder, or the text the page shows when it is not set.
Result<fs::path> vector_maps_dir();

}  // namespace ovd::addresses
