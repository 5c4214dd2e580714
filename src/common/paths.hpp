// XDG folders and the program's process-wide folders (set once by the setup hook).
#pragma once
#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace ovd::paths {

namespace fs = std::filesystem;

// The user's documents folder from user-dirs.dirs (XDG_DOCUMENTS_DIR); the home
// folder when that file names none; nothing without a home.
std::optional<fs::path> documents_dir();
// XDG data folder joined with the application identifier, or none.
std::optional<fs::path> app_data_dir();
std::optional<fs::path> home_dir();

// Once-set globals: the first value stays.
void set_vector_maps_folder(const fs::path& p);
void set_models_folder(const fs::path& p);
std::optional<fs::path> vector_maps_folder();
std::optional<fs::path> models_folder();

}  // namespace ovd::paths
