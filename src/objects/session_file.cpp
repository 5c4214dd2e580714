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

// The texts sent in parts and not ended yet, by path: each goes straight
// into its temporary file, so that a text of hundreds of megabytes is never
// held whole in memory.
constexpr std::size_t kMaxSessionText = 512u * 1024 * 1024;
std::mutex g_parts_mutex;
struct PendingText {
  std::string save;
  int fd = -1;
  std::size_t size = 0;
};
std::map<std::string, PendingText> g_parts;

// Forgets a pending text, its temporary removed.
void drop_pending(std::map<std::string, PendingText>::iterator it) {
  if (it->second.fd >= 0) ::close(it->second.fd);
  ::unlink(session_temp_path(it->first).c_str());
  g_parts.erase(it);
}

// The parent folder of a session file, made when it cannot be read.
Result<fs::path> session_parent(const std::string& path) {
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
  return parent;
}

// Flushes and closes a written temporary and renames it over `path`.
Result<void> finish_temp(int fd, const std::string& path, const fs::path& parent) {
  std::string tmp = session_temp_path(path);
  // Flushed before the rename: otherwise the rename can reach the disk before
  // the data does, and a power cut leaves an empty session.json behind.
  if (auto w = files::write_fully(fd, {}, true); !w) {
    ::unlink(tmp.c_str());
    return fail(texts::kWriteTemp + w.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(texts::kRename + errno_text(errno));
  // The rename itself is only durable once the folder entry is on the disk.
  files::sync_dir(parent);
  return ok();
}

}  // namespace

std::string session_temp_path(const std::string& path) {
  fs::path p(path);
  p.replace_extension("json.tmp");
  return p.string();
}

Result<void> save_state_atomic(const std::string& path, std::string_view data) {
  OVD_TRY(parent, session_parent(path));
  std::lock_guard lock(g_save_mutex);
  std::string tmp = session_temp_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(texts::kWriteTemp + errno_text(errno));
  if (auto w = files::write_all(fd, data); !w) {
    ::close(fd);
    return fail(texts::kWriteTemp + w.error());
  }
  return finish_temp(fd, path, parent);
}

Result<void> save_state_part(const std::string& path, std::string_view save, std::string_view part,
                             std::string_view data) {
  std::lock_guard lock(g_parts_mutex);
  auto it = g_parts.find(path);
  if (part == "first") {
    if (it != g_parts.end()) drop_pending(it);
    if (data.size() > kMaxSessionText) return fail(texts::kPartsTooLarge);
    OVD_TRY(parent, session_parent(path));
    (void)parent;
    int fd = ::open(session_temp_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(texts::kWriteTemp + errno_text(errno));
    it = g_parts.emplace(path, PendingText{std::string(save), fd, 0}).first;
  } else if (part != "more" && part != "last") {
    return fail(texts::kBadPart + std::string(part));
  } else if (it == g_parts.end() || it->second.save != save) {
    return fail(texts::kNoFirstPart);
  }
  PendingText& text = it->second;
  if (data.size() > kMaxSessionText - text.size) {
    drop_pending(it);
    return fail(texts::kPartsTooLarge);
  }
  if (auto w = files::write_all(text.fd, data); !w) {
    drop_pending(it);
    return fail(texts::kWriteTemp + w.error());
  }
  text.size += data.size();
  if (part != "last") return ok();
  int fd = text.fd;
  g_parts.erase(it);
  std::lock_guard save_lock(g_save_mutex);
  return finish_temp(fd, path, fs::path(path).parent_path());
}

}  // namespace ovd::objects
