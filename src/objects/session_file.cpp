#include "objects/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "common/files.hpp"

namespace ovd::objects {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Saves run on the command pool; two of them (a page reloaded while its last
// save is still being written) must not write the same temporary file.
std::mutex g_save_mutex;

// The parts of texts not ended yet, by path.
constexpr std::size_t kMaxSessionText = 512u * 1024 * 1024;
std::mutex g_parts_mutex;
struct PendingText {
  std::string save;
  std::string text;
};
std::map<std::string, PendingText> g_parts;

}  // namespace

std::string session_temp_path(const std::string& path) {
  fs::path p(path);
  p.replace_extension("json.tmp");
  return p.string();
}

Result<void> save_state_atomic(const std::string& path, std::string_view data) {
  fs::path target(path);
  // "session.json" (relative) has an empty parent and is written in the
  // current folder; "" and "/" have none at all.
  if (target.empty() || target.relative_path().empty()) return fail(texts::kBadPath);
  fs::path parent = target.parent_path();

  if (!parent.empty()) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
      std::error_code ec;
      fs::create_directories(parent, ec);  // 0777 before the umask
      if (ec) return fail(texts::kMakeFolder + ec.message());
    }
  }

  std::lock_guard lock(g_save_mutex);
  std::string tmp = session_temp_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(texts::kWriteTemp + errno_text(errno));
  // Flushed before the rename: otherwise the rename can reach the disk before
  // the data does, and a power cut leaves an empty session.json behind.
  if (auto w = files::write_fully(fd, data, true); !w) return fail(texts::kWriteTemp + w.error());

  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts::kRename + errno_text(errno));
  // The rename itself is only durable once the folder entry is on the disk.
  files::sync_dir(parent);
  return ok();
}

Result<void> save_state_part(const std::string& path, std::string_view save, std::string_view part,
                             std::string_view data) {
  std::string whole;
  {
    std::lock_guard lock(g_parts_mutex);
    if (part == "first") {
      if (data.size() > kMaxSessionText) return fail(texts::kPartsTooLarge);
      g_parts[path] = PendingText{std::string(save), std::string(data)};
      return ok();
    }
    if (part != "more" && part != "last") return fail(texts::kBadPart + std::string(part));
    auto it = g_parts.find(path);
    if (it == g_parts.end() || it->second.save != save) return fail(texts::kNoFirstPart);
    std::string& text = it->second.text;
    if (data.size() > kMaxSessionText - text.size()) {
      g_parts.erase(it);
      return fail(texts::kPartsTooLarge);
    }
    text.append(data);
    if (part == "more") return ok();
    whole = std::move(text);
    g_parts.erase(it);
  }
  return save_state_atomic(path, whole);
}

}  // namespace ovd::objects
