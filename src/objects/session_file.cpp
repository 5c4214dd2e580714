#include "objects/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/files.hpp"

namespace ovd::objects {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Writes the whole buffer and flushes it to the disk; the text of the first
// failure otherwise. The descriptor is closed in every case.
Result<void> write_and_flush(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Without this the rename can reach the disk before the data does, and a
  // power cut leaves an empty session.json behind.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return ok();
}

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

  std::string tmp = session_temp_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(texts::kWriteTemp + errno_text(errno));
  if (auto w = write_and_flush(fd, data); !w) return fail(texts::kWriteTemp + w.error());

  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts::kRename + errno_text(errno));
  // The rename itself is only durable once the folder entry is on the disk.
  files::sync_dir(parent);
  return ok();
}

}  // namespace ovd::objects
