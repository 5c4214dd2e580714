// Helpers shared by the native tests: temporary folders and the source tree.
#pragma once
#include <filesystem>
#include <string>

namespace ovd::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A figure of /proc/self/status in KiB ("VmRSS", "RssAnon"); 0 when absent.
long process_status_kib(const std::string& field);

fs::path source_dir();
void write_file(const fs::path& p, const std::string& content);

}  // namespace ovd::test
