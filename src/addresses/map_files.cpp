#include "addresses/map_files.hpp"

#include "common/paths.hpp"

namespace ovd::addresses {

bool is_valid_map_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

fs::path map_file_path(const fs::path& folder, const std::string& id) { return folder / (id + ".mbtiles"); }

Result<fs::path> vector_maps_dir() {
  auto f = paths::vector_maps_folder();
  if (!f) return fail("Папка Documents/Orvanta недоступна");
  return *f;
}

}  // namespace ovd::addresses
