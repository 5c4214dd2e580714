#include "common/written_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/paths.hpp"

namespace ovd::files {

namespace {
std::mutex g_mu;
std::set<fs::path> g_noted;
}  // namespace

std::optional<fs::path> written_folders_record() {
  auto data = paths::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "written-folders";
}

void note_written_folder(const fs::path& record, const fs::path& dir) {
  std::string line = dir.string();
  if (line.empty() || line.find('\n') != std::string::npos) return;
  std::lock_guard lock(g_mu);
  if (!g_noted.insert(dir).second) return;
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  line += '\n';
  (void)write_fully(fd, line, false);
}

void clean_written_folders(const fs::path& record) {
  std::lock_guard lock(g_mu);
  std::ifstream in(record);
  if (!in) return;
  std::vector<std::string> folders;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    folders.erase(std::remove(folders.begin(), folders.end(), line), folders.end());
    folders.push_back(line);
  }
  in.close();
  if (folders.size() > kMaxWrittenFolders) folders.erase(folders.begin(), folders.end() - kMaxWrittenFolders);
  std::string kept;
  for (const auto& f : folders) {
    std::error_code ec;
    if (!fs::is_directory(f, ec)) continue;
    remove_stale_temporaries(f);
    kept += f + '\n';
  }
  (void)write_atomic(record, kept);
}

}  // namespace ovd::files
