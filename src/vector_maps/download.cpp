#include "vector_maps/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/http.hpp"
#include "common/maker_http.hpp"
#include "common/text.hpp"
#include "vector_maps/map_files.hpp"
#include "vector_maps/tile_cache.hpp"

namespace ovd::vector_maps {

std::string download_error_text(const MapDownloadError& e) {
  switch (e.kind) {
    case MapDownloadError::Kind::cancelled:
      return text::kCancelled;
    case MapDownloadError::Kind::server_changed:
      return text::kServerChanged;
    case MapDownloadError::Kind::message:
      break;
  }
  return e.message;
}

bool ActiveMapDownloads::insert(const std::string& id, CancelFlag flag) {
  std::lock_guard lock(mutex_);
  return flags_.emplace(id, std::move(flag)).second;
}

void ActiveMapDownloads::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  flags_.erase(id);
}

bool ActiveMapDownloads::contains(const std::string& id) {
  std::lock_guard lock(mutex_);
  return flags_.count(id) != 0;
}

void ActiveMapDownloads::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = flags_.find(id); it != flags_.end() && it->second) it->second->store(true);
}

ActiveMapDownloads& active_map_downloads() {
  static ActiveMapDownloads table;
  return table;
}

json map_download_event(const std::string& id, const char* phase, std::uint64_t done, std::uint64_t total,
                        const std::optional<std::string>& message) {
  return json{{"id", id},
              {"phase", phase},
              {"done", done},
              {"total", total},
              {"message", message ? json(*message) : json(nullptr)}};
}

Result<std::pair<digest::Sha256, std::uint64_t>> sha256_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  digest::Sha256 sha;
  std::uint64_t len = 0;
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = std::strerror(errno);
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    len += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return std::make_pair(sha, len);
}

namespace {

using Kind = MapDownloadError::Kind;

MapDownloadError message(std::string text) { return {Kind::message, std::move(text)}; }
MapDownloadError os_error() { return message(std::strerror(errno)); }

// An unsigned decimal with an optional leading '+', fitting in 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::string t = ovd::text::trim_unicode(s);
  std::string_view v = t;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

struct Job {
  std::string kind;  // "", "dem" or "slope"
  CatalogFile record;
  fs::path target;
};

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Attempt {
  enum class Outcome { done, checksum_mismatch, failed } outcome = Outcome::done;
  MapDownloadError error;
  bool retryable = true;  // for failed messages
  bool fresh = false;
};

class Download {
 public:
  explicit Download(const DownloadSettings& s) : s_(s) {
    last_progress_ = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  }

  std::optional<MapDownloadError> run();

 private:
  bool cancelled() const { return s_.cancel && s_.cancel->load(); }
  void emit(const char* phase, std::uint64_t done, std::uint64_t total) {
    if (s_.emit) s_.emit(map_download_event(s_.id, phase, done, total, std::nullopt));
  }
  void report_progress(std::uint64_t offset) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < s_.progress_interval) return;
    last_progress_ = now;
    emit("download", done_before_ + offset, total_);
  }

  bool must_fetch(const fs::path& target, const CatalogFile& rec);
  std::optional<MapDownloadError> fetch(const Job& job);
  Attempt attempt(const Job& job, bool restarted);
  Result<void> finish(const fs::path& part, const fs::path& target);
  // Sleeps attempt x retry_unit in short steps; false when cancelled meanwhile.
  bool wait_before_retry(int attempt_no);

  const DownloadSettings& s_;
  std::uint64_t total_ = 0;
  std::uint64_t done_before_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
};

bool Download::must_fetch(const fs::path& target, const CatalogFile& rec) {
  auto stamp = file_size_mtime(target);
  if (!stamp || stamp->size != rec.size) return true;
  if (auto side = read_sha256_sidecar(target)) return *side != rec.sha256;
  emit("verify", 0, 0);
  auto h = sha256_file(target);
  if (!h) return true;
  if (h->first.hex() != rec.sha256) return true;
  write_sha256_sidecar(target, rec.sha256);
  return false;
}

Result<void> Download::finish(const fs::path& part, const fs::path& target) {
  {
    MapConnectionCache& cache = map_connection_cache();
    std::lock_guard lock(cache.mutex());
    cache.forget_map_state(s_.dir, s_.id);
    // The old digest goes before the new bytes arrive: a crash in between
    // leaves a file without sidecar (hashed again later), never a new file
    // with the old digest.
    const fs::path side = concat_path(target, ".sha256");
    if (::unlink(side.c_str()) != 0 && errno != ENOENT)
      return fail(std::string("не удалось сохранить файл карты: ") + std::strerror(errno));
    if (::rename(part.c_str(), target.c_str()) != 0)
      return fail(std::string("не удалось сохранить файл карты: ") + std::strerror(errno));
  }
  files::sync_dir(target.parent_path());
  return ok();
}

Attempt Download::attempt(const Job& job, bool restarted) {
  Attempt a;
  const fs::path& T = job.target;
  const fs::path P = concat_path(T, ".part");
  const fs::path M = concat_path(P, ".meta");
  const std::uint64_t S = job.record.size;
  const std::string& D = job.record.sha256;
  auto failed = [&](MapDownloadError e, bool retryable = true) {
    a.outcome = Attempt::Outcome::failed;
    a.error = std::move(e);
    a.retryable = retryable;
    return a;
  };

  if (cancelled()) return failed({Kind::cancelled, {}});
  auto part_stamp = file_size_mtime(P);
  a.fresh = !part_stamp || part_stamp->size == 0 || restarted;

  std::uint64_t offset = 0;
  if (auto marker = files::read_text(M); marker && ovd::text::trim_unicode(*marker) == D) {
    offset = part_stamp ? part_stamp->size : 0;
  }
  if (offset > S) offset = 0;

  digest::Sha256 sha;
  if (offset > 0) {
    auto h = sha256_file(P);
    if (!h) return failed(message(h.error()));
    sha = h->first;
    offset = h->second;
    if (offset > S) return failed(message(text::kWrongPiece));
  } else {
    if (::unlink(P.c_str()) != 0 && errno != ENOENT) return failed(os_error());
    Fd m;
    m.fd = ::open(M.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m.fd < 0) return failed(os_error());
    if (::write(m.fd, D.data(), D.size()) != static_cast<ssize_t>(D.size())) return failed(os_error());
  }

  if (offset < S) {
    http::Options o = maker_http::catalog_http_agent(s_.base_url);
    if (offset > 0) o.range_from = offset;
    o.cancel = s_.cancel.get();
    http::limit_transfer(o, S - offset);

    Fd out;
    std::optional<HashPipe> hasher;
    bool headers_seen = false;
    std::optional<MapDownloadError> stop;  // why the transfer was aborted by us
    long status = 0;

    auto on_headers = [&](const http::Response& r) {
      headers_seen = true;
      status = r.status;
      if (status == 416) {
        ::unlink(P.c_str());
        stop = message("HTTP 416");
        return false;
      }
      if (status >= 400) {
        stop = message("сервер ответил HTTP " + std::to_string(status));
        return false;
      }
      auto header = [&](const char* name) -> const std::string* {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? nullptr : &it->second;
      };
      const bool resuming = offset > 0 && status == 206;
      if (resuming) {
        const std::string* cr = header("content-range");
        if (cr) {
          auto slash = cr->rfind('/');
          if (slash != std::string::npos) {
            if (auto whole = parse_u64(std::string_view(*cr).substr(slash + 1)); whole && *whole != S) {
              stop = MapDownloadError{Kind::server_changed, {}};
              return false;
            }
          }
        }
        bool start_ok = false;
        if (cr) {
          std::string t = ovd::text::trim_unicode(*cr);
          if (t.rfind("bytes ", 0) == 0) {
            std::string_view rest = std::string_view(t).substr(6);
            auto start = parse_u64(rest.substr(0, rest.find('-')));
            start_ok = start && *start == offset;
          }
        }
        if (!start_ok) {
          ::unlink(P.c_str());
          stop = message(text::kWrongPiece);
          return false;
        }
      } else {
        if (const std::string* cl = header("content-length")) {
          if (auto n = parse_u64(*cl); n && *n != S) {
            stop = MapDownloadError{Kind::server_changed, {}};
            return false;
          }
        }
        // A full answer to a range request starts the file over.
        offset = 0;
        sha = digest::Sha256();
      }
      out.fd = ::open(P.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resuming ? O_APPEND : O_TRUNC), 0666);
      if (out.fd < 0) {
        stop = os_error();
        return false;
      }
      if (cancelled()) {
        stop = MapDownloadError{Kind::cancelled, {}};
        return false;
      }
      hasher.emplace(sha);
      return true;
    };

    auto sink = [&](const std::uint8_t* data, std::size_t n) {
      std::size_t left = n;
      const std::uint8_t* p = data;
      while (left > 0) {
        ssize_t w = ::write(out.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          stop = os_error();
          return false;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      hasher->push(data, n);
      offset += n;
      if (offset > S) {
        out.close();
        ::unlink(P.c_str());
        stop = MapDownloadError{Kind::server_changed, {}};
        return false;
      }
      report_progress(offset);
      if (cancelled()) {
        stop = MapDownloadError{Kind::cancelled, {}};
        return false;
      }
      return true;
    };

    auto r = http::get(s_.base_url + "/maps/v1/" + job.record.file, o, sink, on_headers);
    if (stop) return failed(*stop);
    if (!r) {
      if (r.error().kind == http::Failure::cancelled) return failed({Kind::cancelled, {}});
      if (!headers_seen) return failed(message("нет связи с сервером карт: " + maker_http::error_text(r.error())));
      // A body cut short is judged by its length below.
    }
    if (out.fd < 0) {
      // Headers seen after the transfer ended without a body callback: the
      // headers callback ran and opened the file, or it refused.
      return failed(message("связь оборвалась: " + std::to_string(offset) + " из " + std::to_string(S) + " байт"));
    }
    if (::fsync(out.fd) != 0) return failed(os_error());
    out.close();
    if (hasher) sha = hasher->finish();
    if (offset != S) {
      return failed(message("связь оборвалась: " + std::to_string(offset) + " из " + std::to_string(S) + " байт"));
    }
  }

  emit("verify", done_before_ + S, total_);
  if (sha.hex() != D) {
    ::unlink(P.c_str());
    ::unlink(M.c_str());
    a.outcome = Attempt::Outcome::checksum_mismatch;
    return a;
  }
  if (auto f = finish(P, T); !f) return failed(message(f.error()), /*retryable=*/false);
  ::unlink(M.c_str());
  write_sha256_sidecar(T, D);
  a.outcome = Attempt::Outcome::done;
  return a;
}

bool Download::wait_before_retry(int attempt_no) {
  auto until = std::chrono::steady_clock::now() + s_.retry_unit * attempt_no;
  while (std::chrono::steady_clock::now() < until) {
    if (cancelled()) return false;
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
  return !cancelled();
}

std::optional<MapDownloadError> Download::fetch(const Job& job) {
  bool restarted = false;
  for (int n = 1; n <= 5; ++n) {
    Attempt a = attempt(job, restarted);
    switch (a.outcome) {
      case Attempt::Outcome::done:
        done_before_ += job.record.size;
        return std::nullopt;
      case Attempt::Outcome::checksum_mismatch:
        if (a.fresh || n == 5) return message(text::kChecksum);
        restarted = true;
        continue;  // at once, from zero
      case Attempt::Outcome::failed:
        if (a.error.kind != Kind::message || !a.retryable || n == 5) return a.error;
        if (!wait_before_retry(n)) return MapDownloadError{Kind::cancelled, {}};
        continue;
    }
  }
  return message(text::kChecksum);  // not reached
}

std::optional<MapDownloadError> Download::run() {
  auto cat = fetch_catalog(s_.dir, s_.base_url);
  if (!cat) return message(cat.error());
  const ordered_json* entry = nullptr;
  for (const auto& m : cat->catalog["maps"]) {
    if (m.is_object()) {
      auto id = m.find("id");
      if (id != m.end() && id->is_string() && id->get<std::string>() == s_.id) {
        entry = &m;
        break;
      }
    }
  }
  if (!entry) return message(text::kNotInCatalog);
  auto main = parse_catalog_entry(*entry);
  if (!main) return message(text::kNotInCatalog);

  std::vector<Job> candidates{{"", *main, map_file_path(s_.dir, s_.id)}};
  if (auto t = entry->find("terrain"); t != entry->end() && t->is_array()) {
    for (const auto& item : *t) {
      if (!item.is_object()) continue;
      auto k = item.find("kind");
      if (k == item.end() || !k->is_string()) continue;
      std::string kind = k->get<std::string>();
      if (kind != "dem" && kind != "slope") continue;
      if (auto rec = parse_catalog_entry(item))
        candidates.push_back({kind, *rec, layer_file_path(s_.dir, s_.id, kind)});
    }
  }
  std::vector<Job> jobs;
  for (auto& c : candidates) {
    if (must_fetch(c.target, c.record)) jobs.push_back(std::move(c));
  }
  for (const auto& j : jobs) total_ += j.record.size;
  for (const auto& j : jobs) {
    if (auto e = fetch(j)) return e;
  }
  emit("done", total_, total_);
  return std::nullopt;
}

}  // namespace

std::optional<MapDownloadError> download_map_files(const DownloadSettings& s) { return Download(s).run(); }

Result<void> run_map_download(const DownloadSettings& s) {
  ActiveMapDownloads& table = active_map_downloads();
  if (!table.insert(s.id, s.cancel)) return fail(text::kAlreadyDownloading);
  std::optional<MapDownloadError> err;
  {
    ActiveDownloadEntry entry(table, s.id);
    try {
      err = download_map_files(s);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  if (!err) return ok();
  std::string t = download_error_text(*err);
  if (s.emit) s.emit(map_download_event(s.id, err->kind == Kind::cancelled ? "cancelled" : "error", 0, 0, t));
  return fail(t);
}

}  // namespace ovd::vector_maps
