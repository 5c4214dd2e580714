#include "common/bounded_json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/files.hpp"

namespace ovd::bounded_json {

namespace fs = std::filesystem;

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

std::string too_large(std::size_t max_bytes) { return "больше " + std::to_string(max_bytes) + " байт"; }

}  // namespace

std::string check(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  if (text.size() > max_bytes) return too_large(max_bytes);
  if (nests_deeper_than(text, max_depth)) return "вложенность глубже " + std::to_string(max_depth) + " уровней";
  return "";
}

namespace {

template <class Json>
Result<Json> parse_as(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  if (auto refused = check(text, max_bytes, max_depth); !refused.empty()) return fail(refused);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's English is for the log; the caller's text is Russian.
    std::cerr << "Orvanta Maps: JSON: " << e.what() << std::endl;
    return fail("не JSON (ошибка в байте " + std::to_string(e.byte) + ")");
  } catch (const std::exception& e) {
    std::cerr << "Orvanta Maps: JSON: " << e.what() << std::endl;
    return fail("не JSON");
  }
}

}  // namespace

Result<json> parse(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  return parse_as<json>(text, max_bytes, max_depth);
}

Result<ordered_json> parse_ordered(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  return parse_as<ordered_json>(text, max_bytes, max_depth);
}

Result<fs::path> set_aside(const fs::path& file, const fs::path& folder, const std::string& name) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path dir = folder.empty() ? file.parent_path() : folder;
  std::string base = (name.empty() ? file.filename().string() : name) + ".rejected-" + stamp;
  for (int n = 1; n < 100; ++n) {
    fs::path to = dir / (n == 1 ? base : base + "-" + std::to_string(n));
    std::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    if (::rename(file.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    files::sync_dir(dir);
    return to;
  }
  return fail("не нашлось свободного имени");
}

Result<std::string> read_stored(const fs::path& path, std::size_t max_bytes, const fs::path& aside_folder,
                                const std::string& aside_name) {
  // Non-blocking, so a FIFO put in the file's place cannot hold the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("это не обычный файл");
  std::string out;
  bool too_big = static_cast<std::uint64_t>(st.st_size) > max_bytes;
  if (!too_big) {
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (!too_big) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      too_big = out.size() > max_bytes;  // it grew while read
    }
  }
  ::close(closer.fd);
  closer.fd = -1;
  std::string refused = too_big ? too_large(max_bytes) : check(out, max_bytes);
  if (refused.empty()) return out;
  (void)set_aside(path, aside_folder, aside_name);  // refused whether or not the rename works
  return fail(refused);
}

}  // namespace ovd::bounded_json
