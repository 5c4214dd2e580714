#include "voice/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/http.hpp"
#include "common/paths.hpp"
#include "voice/messages.hpp"
#include "voice/recognizer.hpp"

namespace ovd::voice {

namespace {

constexpr std::size_t kReadBuffer = 262144;
constexpr int kMaxRedirects = 5;

std::atomic<bool> g_downloading{false};

class DownloadSlot {
 public:
  DownloadSlot() : taken_(!g_downloading.exchange(true)) {}
  ~DownloadSlot() {
    if (taken_) g_downloading = false;
  }
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = UrlParts{scheme, host};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

// A Location header's target made absolute against the address it came from.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

std::string system_text(int err) { return std::strerror(err); }

// The `.part` file: written through one 256 KiB buffer.
class PartFile {
 public:
  ~PartFile() { close(); }
  Result<void> open(const fs::path& p) {
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(system_text(errno));
    buffer_.reserve(kReadBuffer);
    return ok();
  }
  bool is_open() const { return fd_ >= 0; }
  Result<void> write(const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
      std::size_t take = std::min(len, kReadBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      len -= take;
      if (buffer_.size() == kReadBuffer) OVD_CHECK(flush());
    }
    return ok();
  }
  Result<void> finish() {
    OVD_CHECK(flush());
    if (::fsync(fd_) != 0) return fail(system_text(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(system_text(errno));
    return ok();
  }
  void close() {
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  Result<void> flush() {
    std::size_t at = 0;
    while (at < buffer_.size()) {
      ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
      at += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return ok();
  }
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

Result<fs::path> voice_model_path() {
  auto folder = paths::models_folder();
  if (!folder) return fail(msg::kNoAppFolder);
  return *folder / "ggml-base-q5_1.bin";
}

fs::path partial_model_path(const fs::path& model) {
  fs::path p = model;
  p.replace_extension(".bin.part");
  return p;
}

bool model_present(const fs::path& model) {
  std::error_code ec;
  auto size = fs::file_size(model, ec);
  return !ec && size == kModelSize;
}

ordered_json voice_model_progress(std::uint64_t done) {
  ordered_json j;
  j["done"] = done;
  j["total"] = kModelSize;
  return j;
}

bool address_allowed(const std::string& url, bool allow_loopback_http) {
  auto parts = url_parts(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http" || !allow_loopback_http) return false;
  const std::string& h = parts->host;
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
}

Result<void> download_speech_model(const ModelDownloadSettings& s) {
  if (!s.model) return fail(s.model.error());
  const fs::path& model = *s.model;
  if (model_present(model)) return ok();
  DownloadSlot slot;
  if (!slot.taken()) return fail(msg::kAlreadyDownloading);

  const fs::path part = partial_model_path(model);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(s.timeout_s);

  std::string url = s.url;
  for (int hop = 0;; ++hop) {
    if (!address_allowed(url, s.allow_loopback_http))
      return fail(std::string(msg::kNotDownloaded) + "адрес не по https: " + url);
    long remaining = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count());
    if (remaining <= 0) return fail(std::string(msg::kNotDownloaded) + "время ожидания истекло");

    http::Options o;
    o.user_agent = "Orvanta-Desktop";
    o.connect_timeout_s = std::min(remaining, 600L);
    o.read_timeout_s = 0;
    http::limit_transfer_to(o, remaining);  // what is left of the request's own deadline
    o.max_redirects = 0;                    // followed here, each one checked
    o.https_only = !s.allow_loopback_http;
    o.max_bytes = kModelSize;  // a body past the model's length is not the model

    long status = 0;
    std::string location;
    PartFile file;
    std::optional<std::string> file_error;
    digest::Sha256 sha;
    std::uint64_t received = 0;
    Clock::time_point last_progress = Clock::now();

    auto on_headers = [&](const http::Response& r) {
      status = r.status;
      if (auto it = r.headers.find("location"); it != r.headers.end()) location = it->second;
      if (status < 200 || status >= 300) return false;
      if (auto opened = file.open(part); !opened) {
        file_error = opened.error();
        return false;
      }
      return true;
    };
    auto sink = [&](const std::uint8_t* data, std::size_t len) {
      if (auto w = file.write(data, len); !w) {
        file_error = w.error();
        return false;
      }
      sha.update(data, len);
      received += len;
      if (s.progress && Clock::now() - last_progress > s.progress_interval) {
        s.progress(received);
        last_progress = Clock::now();
      }
      return true;
    };

    auto r = http::get(url, o, sink, on_headers);
    if (file_error) return fail(*file_error);
    if (status >= 300 && status < 400 && !location.empty()) {
      if (hop + 1 > kMaxRedirects) return fail(std::string(msg::kNotDownloaded) + "слишком много перенаправлений");
      auto next = resolve(url, location);
      if (!next) return fail(std::string(msg::kNotDownloaded) + "неверное перенаправление");
      url = *next;
      continue;
    }
    if (status != 0 && (status < 200 || status >= 300))
      return fail(std::string(msg::kNotDownloaded) + http::status_text(status));
    if (!r) {
      if (r.error().kind == http::Failure::too_large) {
        file.close();
        std::error_code ec;
        fs::remove(part, ec);
        return fail(msg::kCorrupted);
      }
      if (!file.is_open()) return fail(std::string(msg::kNotDownloaded) + http::describe(r.error()));
      return fail(std::string(msg::kBrokenOff) + http::describe(r.error()));
    }
    OVD_CHECK(file.finish());

    if (received != kModelSize || sha.hex() != s.sha256) {
      std::error_code ec;
      fs::remove(part, ec);
      return fail(msg::kCorrupted);
    }
    std::error_code ec;
    fs::rename(part, model, ec);
    if (ec) return fail(ec.message());
    files::sync_dir(model.parent_path());
    if (s.progress) s.progress(kModelSize);
    return ok();
  }
}

}  // namespace ovd::voice
