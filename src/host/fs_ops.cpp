#include "host/fs_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/args.hpp"
#include "common/assets.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/written_folders.hpp"

namespace ovd::host::fs_ops {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what, const std::string& path, int err) {
  return "failed to " + what + " " + path + ": " + std::strerror(err);
}

Result<std::string> page_path(const ArgReader& a, const char* key) {
  auto p = a.str(key);
  if (!p) return p;
  if (auto e = check_page_path(*p); !e.empty()) return fail(e);
  return p;
}

bool option(const IpcRequest& req, const char* name) {
  const json& body = req.payload.value;
  if (!body.is_object()) return false;
  auto it = body.find("options");
  if (it == body.end() || !it->is_object()) return false;
  auto o = it->find(name);
  return o != it->end() && o->is_boolean() && o->get<bool>();
}

// Saves, exports and synchronised files all come here, often over the
// previous copy of the same file: written whole beside it and renamed over
// it, so a crash or a full disk never leaves a torn file behind.
Result<void> write_all(const std::string& path, const void* data, std::size_t len, bool create_new) {
  files::UserFileWrite how;
  how.create_new = create_new;
  how.new_mode = 0644;
  // The folder is noted first: a crash during this write leaves its temporary there.
  if (auto record = files::written_folders_record()) files::note_written_folder(*record, fs::path(path).parent_path());
  auto w = files::write_user_file(path, std::string_view(static_cast<const char*>(data), len), how);
  if (!w) return fail("failed to write file " + path + ": " + w.error());
  return ok();
}

// Largest files the page may read whole: texts (tracks, sessions) and bytes
// (offline maps copied by reading, at worst).
constexpr std::uint64_t kMaxTextRead = 256ull * 1024 * 1024;
constexpr std::uint64_t kMaxBytesRead = 1024ull * 1024 * 1024;

// Reads a regular file whole. A device, a FIFO or a socket would never end
// (or block the worker for good), so only regular files are read, and only
// up to `cap` bytes; a FIFO is opened without waiting for a writer.
template <class Out>
Result<Out> read_regular_file(const std::string& path, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error("read file", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error("read file", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("не удалось прочитать " + path + ": это не обычный файл");
  auto too_big = [&] {
    return fail("не удалось прочитать " + path + ": файл больше " + std::to_string(cap / (1024 * 1024)) + " МБ");
  };
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_big();
  Out out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("read file", path, errno));
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap as well.
    if (out.size() + static_cast<std::size_t>(n) > cap) return too_big();
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

json entry_json(const fs::directory_entry& e) {
  std::error_code ec;
  bool link = e.is_symlink(ec);
  return {{"name", e.path().filename().string()},
          {"isDirectory", e.is_directory(ec)},
          {"isFile", e.is_regular_file(ec)},
          {"isSymlink", link}};
}

}  // namespace

std::string check_page_path(const std::string& path) {
  if (path.empty()) return "путь не задан";
  if (path.find('\0') != std::string::npos) return "недопустимый путь";
  // "file:/x" is a relative path here, never a URI: refuse what is not absolute.
  if (path.front() != '/') return "путь должен быть абсолютным: " + path;
  return "";
}

std::string dirname(const std::string& path) {
  if (path.empty()) return ".";
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string d = p.substr(0, slash);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string basename(const std::string& path, const std::string& ext) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string b = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!ext.empty() && b.size() > ext.size() && b.compare(b.size() - ext.size(), ext.size(), ext) == 0)
    b.erase(b.size() - ext.size());
  return b;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& s : parts) {
    if (s.empty()) continue;
    if (out.empty())
      out = s;
    else if (s.front() == '/')
      out = (out.back() == '/' ? out : out + "/") + s.substr(1);
    else
      out += (out.back() == '/' ? "" : "/") + s;
  }
  if (out.empty()) return ".";
  bool trailing = out.size() > 1 && out.back() == '/';
  std::string norm = fs::path(out).lexically_normal().string();
  if (norm.size() > 1 && norm.back() == '/' && !trailing) norm.pop_back();
  return norm;
}

CommandResult run_fs(const std::string& op, const IpcRequest& req) {
  ArgReader a(req);
  if (op == "write_file") {
    // Raw body; the path travels percent-encoded in a header.
    const std::string* h = req.header("x-ovd-path");
    if (!h) return fail("write_file: путь не задан");
    std::string path = assets::percent_decode(*h);
    if (auto e = check_page_path(path); !e.empty()) return fail(e);
    const std::string* cn = req.header("x-ovd-create-new");
    const Bytes& body = req.payload.raw;
    OVD_CHECK(write_all(path, body.data(), body.size(), cn && *cn == "1"));
    return Reply{json(nullptr)};
  }
  if (op == "copy_file") {
    OVD_TRY(from, page_path(a, "fromPath"));
    auto to = page_path(a, "toPath");
    if (!to) return fail(to.error());
    // Only a regular file is copied (a device or FIFO would never end), and,
    // as a save is, whole beside the target and renamed over it: a map
    // imported into the library is never left torn by a crash.
    auto c = files::copy_user_file(from, *to, files::UserFileWrite{});
    if (!c) return fail("failed to copy " + from + " to " + *to + ": " + c.error());
    return Reply{json(nullptr)};
  }
  OVD_TRY(path, page_path(a, "path"));
  std::error_code ec;
  if (op == "exists") {
    struct stat st;
    return Reply{json(::stat(path.c_str(), &st) == 0)};
  }
  if (op == "read_text_file") {
    auto t = read_regular_file<std::string>(path, kMaxTextRead);
    if (!t) return fail(t.error());
    return Reply{json(text::utf8_lossy(*t))};
  }
  if (op == "read_file") {
    auto b = read_regular_file<Bytes>(path, kMaxBytesRead);
    if (!b) return fail(b.error());
    return Reply{std::move(*b)};
  }
  if (op == "write_text_file") {
    auto data = a.str("data");
    if (!data) return fail(data.error());
    OVD_CHECK(write_all(path, data->data(), data->size(), option(req, "createNew")));
    return Reply{json(nullptr)};
  }
  if (op == "mkdir") {
    if (option(req, "recursive"))
      fs::create_directories(path, ec);
    else
      fs::create_directory(path, ec);
    if (ec) return fail("failed to create folder " + path + ": " + ec.message());
    return Reply{json(nullptr)};
  }
  if (op == "read_dir") {
    json out = json::array();
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) out.push_back(entry_json(*it));
    if (ec) return fail("failed to read folder " + path + ": " + ec.message());
    return Reply{std::move(out)};
  }
  if (op == "stat") {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(os_error("stat", path, errno));
    struct stat lst;
    bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    double mtime = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + st.st_mtim.tv_nsec / 1e6;
    return Reply{json{{"size", static_cast<std::uint64_t>(st.st_size)},
                      {"isFile", S_ISREG(st.st_mode)},
                      {"isDirectory", S_ISDIR(st.st_mode)},
                      {"isSymlink", link},
                      {"mtime", mtime},
                      {"readonly", (st.st_mode & 0222) == 0}}};
  }
  if (op == "remove") {
    if (option(req, "recursive"))
      fs::remove_all(path, ec);
    else if (!fs::remove(path, ec) && !ec)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return fail("failed to remove " + path + ": " + ec.message());
    return Reply{json(nullptr)};
  }
  return fail("plugin:fs|" + op + " is not supported by this program");
}

CommandResult run_path(const std::string& op, const IpcRequest& req) {
  ArgReader a(req);
  if (op == "resolve_directory") {
    OVD_TRY(d, a.str("directory"));
    if (d == "document") {
      auto docs = paths::documents_dir();
      if (!docs) return fail("папка документов не найдена");
      return Reply{json(docs->string())};
    }
    if (d == "home") {
      auto h = paths::home_dir();
      if (!h) return fail("домашняя папка не найдена");
      return Reply{json(h->string())};
    }
    if (d == "appData") {
      auto h = paths::app_data_dir();
      if (!h) return fail("папка приложения недоступна");
      return Reply{json(h->string())};
    }
    return fail("unknown directory: " + d);
  }
  if (op == "join") {
    OVD_TRY(v, a.value("paths"));
    if (!v.is_array()) return fail(a.invalid("paths", "expected a sequence"));
    std::vector<std::string> parts;
    for (const auto& p : v) {
      if (!p.is_string()) return fail(a.invalid("paths", "expected strings"));
      parts.push_back(p.get<std::string>());
    }
    return Reply{json(join(parts))};
  }
  OVD_TRY(path, a.str("path"));
  if (op == "dirname") return Reply{json(dirname(path))};
  if (op == "basename") {
    auto ext = a.opt_str("ext");
    return Reply{json(basename(path, ext && *ext ? **ext : ""))};
  }
  return fail("plugin:path|" + op + " is not supported by this program");
}

}  // namespace ovd::host::fs_ops
