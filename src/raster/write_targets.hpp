// The one table of map files being written, shared by writer sessions and
// area downloads, so that no file ever has two writers at once.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace ovd::raster {

// Comparison text of a target: map_path_string with "\" as "/", lower-cased
// (full Unicode), so near-equal spellings of one file collide.
std::string write_target_key(const std::filesystem::path& path);

// Holds a file in the table until destroyed.
class WriteClaim {
 public:
  WriteClaim() = default;
  explicit WriteClaim(std::string key) : key_(std::move(key)) {}
  WriteClaim(WriteClaim&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
  WriteClaim& operator=(WriteClaim&& o) noexcept;
  WriteClaim(const WriteClaim&) = delete;
  WriteClaim& operator=(const WriteClaim&) = delete;
  ~WriteClaim() { release(); }
  void release();

 private:
  std::string key_;
};

// Claims the file for writing, or nothing when it is already claimed.
std::optional<WriteClaim> claim_write_target(const std::filesystem::path& path);

}  // namespace ovd::raster
