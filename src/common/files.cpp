#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

namespace {

// Copies what is left of `in` to `out`, inside the kernel where the two file
// systems allow it.
Result<void> copy_all_to(int in, int out) {
  bool in_kernel = true;
  while (true) {
    if (in_kernel) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return ok();
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
        return fail(std::strerror(errno));
      in_kernel = false;
    }
    char buf[1 << 16];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return ok();
    OVD_CHECK(write_all(out, std::string_view(buf, static_cast<std::size_t>(n))));
  }
}

}  // namespace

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

// A writer's temporary changes while it is written: one untouched this long
// belongs to no writer, also where the writer's process is not visible from
// here (another machine on a shared folder, another process namespace).
constexpr std::chrono::minutes kStaleAfter{10};

bool untouched_for_a_while(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - mtime > kStaleAfter;
}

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
    if (!untouched_for_a_while(it->path())) continue;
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

// Fills a temporary beside `target` (created with `mode` before the umask;
// private and then given `keep`'s owner and mode when there is one) through
// `fill`, fsyncs it, moves it to `target` (never over an existing file with
// `no_replace`) and fsyncs the folder. When the temporary cannot be created,
// `create_errno` tells why.
using Fill = std::function<Result<void>(int fd)>;
Result<void> write_beside(const fs::path& target, const Fill& fill, mode_t mode, const struct stat* keep,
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
  auto w = fill(fd);
  if (w && ::fsync(fd) != 0) w = fail(std::strerror(errno));
  if (::close(fd) != 0 && w) w = fail(std::strerror(errno));
  if (!w) {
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

Fill bytes(std::string_view data) {
  return [data](int fd) { return write_all(fd, data); };
}

// What a save says when the folder takes no new entries: without a
// temporary beside it the file could only be overwritten in place, which a
// crash or a full disk leaves torn, so it is left as it is.
std::string no_temporary_text(const fs::path& dir, int err, bool exists) {
  std::string where = dir.empty() ? std::string(".") : dir.string();
  std::string text = "в папке " + where + " нельзя создать временный файл (" + std::strerror(err) + ")";
  if (exists) text += ": без него запись поверх файла при сбое испортила бы его, поэтому файл не изменён";
  return text + " — сохраните в другую папку";
}

Result<void> write_user_file_from(const fs::path& requested, const Fill& fill, const UserFileWrite& how) {
  const fs::path target = final_target(requested);
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && how.create_new) return fail(std::strerror(EEXIST));
  if (exists && !S_ISREG(old.st_mode)) return fail("это не обычный файл");
  int create_errno = 0;
  auto w = write_beside(target, fill, how.new_mode, exists ? &old : nullptr, how.create_new, &create_errno);
  if (!w && (create_errno == EACCES || create_errno == EPERM || create_errno == EROFS))
    return fail(no_temporary_text(target.parent_path(), create_errno, exists));
  return w;
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view data) {
  return write_beside(target, bytes(data), 0666, nullptr, false);
}

Result<void> write_user_file(const fs::path& target, std::string_view data, const UserFileWrite& how) {
  return write_user_file_from(target, bytes(data), how);
}

Result<void> copy_user_file(const fs::path& from, const fs::path& to, const UserFileWrite& how) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("это не обычный файл");
  UserFileWrite copy = how;
  copy.new_mode = st.st_mode & 0777;
  return write_user_file_from(
      to, [in](int out) { return copy_all_to(in, out); }, copy);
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
