#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace ovd::files {

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Result<void> write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok();
}

Result<void> write_fully(int fd, std::string_view data, bool sync) {
  if (auto w = write_all(fd, data); !w) {
    ::close(fd);
    return w;
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return ok();
}

fs::path temporary_beside(const fs::path& target, std::uint64_t n, bool hidden) {
  std::string name =
      (hidden ? "." : "") + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  return target.parent_path() / name;
}

namespace {

// The writer's pid in a temporary's name, or 0 when the name is not one.
pid_t temporary_owner(std::string_view name) {
  auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = name.substr(at + 5);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  for (char c : rest.substr(dash + 1))
    if (c < '0' || c > '9') return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return 0;
  return pid;
}

bool process_ended(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void remove_stale_temporaries(const fs::path& dir) {
  static std::mutex mu;
  static std::set<fs::path> checked;
  {
    std::lock_guard l(mu);
    if (!checked.insert(dir.empty() ? fs::path(".") : dir).second) return;
  }
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    pid_t owner = temporary_owner(name);
    if (owner == 0 || !process_ended(owner)) continue;
    if (!it->is_regular_file(ec)) continue;
    fs::remove(it->path(), ec);
  }
}

namespace {

// The file a chain of symbolic links ends at (relative links resolved from
// their own folder), or the path itself when it is none.
fs::path final_target(fs::path p) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

// Renames `from` to `to` unless `to` exists, also when it appears meanwhile;
// errno tells why not. Where the folder's file system has no such rename, a
// hard link does the same.
bool move_unless_present(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

Result<void> write_in_place(const fs::path& target, std::string_view data) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  return write_fully(fd, data, true);
}

// Writes `data` to a temporary beside `target` (created with `mode` before
// the umask; private and then given `keep`'s owner and mode when there is
// one), fsyncs it, moves it to `target` (never over an existing file with
// `no_replace`) and fsyncs the folder. When the temporary cannot be created,
// `create_errno` tells why.
Result<void> write_beside(const fs::path& target, std::string_view data, mode_t mode, const struct stat* keep,
                          bool no_replace, int* create_errno = nullptr) {
  fs::path dir = target.parent_path();
  remove_stale_temporaries(dir);
  std::random_device rd;
  fs::path tmp = temporary_beside(target, rd(), true);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : mode);
  if (fd < 0) {
    if (create_errno) *create_errno = errno;
    return fail(std::strerror(errno));
  }
  if (keep) {
    // Only root or the owner with a group of its own may keep these; a file
    // of another user becomes this user's, as any new copy would.
    if (::fchown(fd, keep->st_uid, keep->st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), keep->st_gid);
    ::fchmod(fd, keep->st_mode & 07777);
  }
  if (auto w = write_fully(fd, data, true); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
  if (!(no_replace ? move_unless_present(tmp, target) : ::rename(tmp.c_str(), target.c_str()) == 0)) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  sync_dir(dir);
  return ok();
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view data) {
  return write_beside(target, data, 0666, nullptr, false);
}

Result<void> write_user_file(const fs::path& requested, std::string_view data, const UserFileWrite& how) {
  const fs::path target = final_target(requested);
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && how.create_new) return fail(std::strerror(EEXIST));
  if (exists && !S_ISREG(old.st_mode)) return fail("это не обычный файл");
  int create_errno = 0;
  auto w = write_beside(target, data, how.new_mode, exists ? &old : nullptr, how.create_new, &create_errno);
  if (!w && exists && (create_errno == EACCES || create_errno == EPERM)) return write_in_place(target, data);
  return w;
}

Result<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read error");
  return out;
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read error");
  return out;
}

}  // namespace ovd::files
