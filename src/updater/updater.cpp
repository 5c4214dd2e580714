#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/bounded_json.hpp"
#include "common/endpoints.hpp"
#include "common/files.hpp"
#include "common/http.hpp"
#include "ovd_config.hpp"
#include "updater/texts.hpp"
#include "updater/version.hpp"

namespace ovd::updater {

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#else
constexpr const char* kArch = "unknown";
#endif

std::string status_text(const http::Response& r) {
  return std::to_string(r.status) + (r.reason.empty() ? "" : " " + r.reason);
}

}  // namespace

ordered_json plugin_settings() {
  ordered_json entry;
  entry["endpoints"] = ordered_json::array({endpoints::update_endpoint()});
  entry["pubkey"] = config::kUpdatePubkey;
  return entry;
}

Config app_config(InstallKind kind, BundleType bundle) {
  Config c;
  c.current_version = config::kAppVersion;
  c.ca_file = config::kUpdateCaFile;
  if (kind == InstallKind::deb) {
    c.target = "linux-x86_64-deb-pkexec";
    c.bundle = BundleType::deb;
  } else if (kind == InstallKind::appimage) {
    c.bundle = BundleType::appimage;
  } else {
    // A packaged build that cannot install itself (an AppImage started
    // without its file) still offers the release of its own bundle type.
    c.bundle = bundle;
  }
  return c;
}

std::vector<std::string> platform_keys(const Config& config) {
  if (!config.target.empty()) return {config.target};
  std::string base = std::string("linux-") + kArch;
  if (config.bundle == BundleType::none) return {base};
  return {base + "-" + std::string(bundle_type_name(config.bundle)), base};
}

Result<Updater> Updater::build(Config config) {
  Updater u;
  const ordered_json& s = config.settings;
  if (!s.is_object() || !s.contains("endpoints") || !s["endpoints"].is_array() || s["endpoints"].empty() ||
      !s["endpoints"][0].is_string())
    return fail(texts::kNoEndpoint);
  u.endpoint_ = s["endpoints"][0].get<std::string>();
  if (http::url_scheme(u.endpoint_) != "https") return fail(texts::kEndpointNotHttps + u.endpoint_);
  auto key = minisign::parse_public_key(s.contains("pubkey") && s["pubkey"].is_string() ? s["pubkey"].get<std::string>()
                                                                                        : std::string());
  if (!key) return fail(key.error());
  u.key_ = *key;
  if (!parse_semver(config.current_version))
    return fail(texts::kManifestBad + ("версия программы " + config.current_version));
  u.config_ = std::move(config);
  return u;
}

Result<std::optional<Update>> Updater::check() const {
  http::Options o;
  o.https_only = true;
  o.ca_file = config_.ca_file;
  o.connect_timeout_s = config_.connect_timeout_s;
  o.read_timeout_s = config_.stall_timeout_s;
  o.max_bytes = config_.manifest_cap;
  http::limit_transfer(o, config_.manifest_cap);
  o.headers["Accept"] = "application/json";
  auto r = http::get(endpoint_, o);
  if (!r) return fail(texts::kManifestNetwork + http::describe(r.error()));
  if (r->status == 204) return std::optional<Update>{};
  if (r->status < 200 || r->status > 299) return fail(texts::kManifestStatus + status_text(*r));

  std::string_view body(reinterpret_cast<const char*>(r->body.data()), r->body.size());
  if (auto refused = bounded_json::check(body, config_.manifest_cap); !refused.empty())
    return fail(texts::kManifestBad + refused);
  json m = json::parse(body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail(std::string(texts::kManifestBad) + "не JSON-объект");
  if (!m.contains("version") || !m["version"].is_string()) return fail(std::string(texts::kManifestBad) + "нет версии");
  std::string version = m["version"].get<std::string>();
  auto latest = parse_semver(version);
  if (!latest) return fail(texts::kManifestBad + ("неверная версия " + version));
  if (compare(*latest, *parse_semver(config_.current_version)) <= 0) return std::optional<Update>{};

  const json* entry = nullptr;
  std::string target;
  auto keys = platform_keys(config_);
  if (m.contains("platforms") && m["platforms"].is_object()) {
    for (const auto& k : keys) {
      auto it = m["platforms"].find(k);
      if (it != m["platforms"].end() && it->is_object()) {
        entry = &*it;
        target = k;
        break;
      }
    }
  }
  if (!entry) return fail(texts::kNoPlatform + keys.front() + ")");
  if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return fail(texts::kManifestBad + ("у пакета " + target + " нет адреса или подписи"));

  Update u;
  u.current_version = config_.current_version;
  u.version = version;
  if (m.contains("notes") && m["notes"].is_string()) u.notes = m["notes"].get<std::string>();
  u.raw = m;
  u.target = target;
  u.url = (*entry)["url"].get<std::string>();
  if (http::url_scheme(u.url) != "https") return fail(texts::kPackageUrlNotHttps);
  u.signature = (*entry)["signature"].get<std::string>();
  if (entry->contains("size")) {
    const json& size = (*entry)["size"];
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() == 0)
      return fail(texts::kManifestBad + ("неверный размер пакета " + target));
    u.size = size.get<std::uint64_t>();
  }
  u.key = key_;
  u.ca_file = config_.ca_file;
  u.connect_timeout_s = config_.connect_timeout_s;
  u.stall_timeout_s = config_.stall_timeout_s;
  u.package_cap = u.size ? *u.size : config_.package_cap;
  return std::optional<Update>{std::move(u)};
}

std::optional<std::uint64_t> parse_content_length(const std::string* header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Package::Package(Package&& o) noexcept { *this = std::move(o); }

Package& Package::operator=(Package&& o) noexcept {
  if (this != &o) {
    this->~Package();
    fd_ = std::exchange(o.fd_, -1);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, false);
  }
  return *this;
}

Package::~Package() {
  if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

Result<Package> Package::create() {
  Package p;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  p.fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (p.fd_ < 0) return fail(std::strerror(errno));
  return p;
}

Result<void> Package::append(const std::uint8_t* data, std::size_t len) {
  for (std::size_t done = 0; done < len;) {
    ssize_t n = ::write(fd_, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  size_ += len;
  return ok();
}

Result<void> Package::seal() {
  if (size_ == 0) return ok();
  void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (m == MAP_FAILED) return fail(std::strerror(errno));
  data_ = static_cast<const std::uint8_t*>(m);
  mapped_ = true;
  return ok();
}

Result<Package> download(const Update& update, const Progress& progress) {
  http::Options o;
  o.https_only = true;
  o.ca_file = update.ca_file;
  o.connect_timeout_s = update.connect_timeout_s;
  o.read_timeout_s = update.stall_timeout_s;
  o.max_bytes = update.package_cap;
  // The signature decides, but the package comes from the host it was offered on.
  o.same_host_redirects = true;
  http::limit_transfer(o, update.package_cap);
  o.headers = update.headers;
  bool has_accept = false;
  for (const auto& [k, v] : o.headers)
    if (strcasecmp(k.c_str(), "accept") == 0) has_accept = true;
  if (!has_accept) o.headers["Accept"] = "application/octet-stream";

  auto made = Package::create();
  if (!made) return fail(texts::kDownloadNetwork + made.error());
  Package package = std::move(*made);
  std::optional<std::string> write_error;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> total;
  std::optional<http::Response> refused;
  bool too_large = false;
  auto on_headers = [&](const http::Response& r) {
    if (r.status < 200 || r.status > 299) {
      refused = r;
      return false;
    }
    auto it = r.headers.find("content-length");
    total = parse_content_length(it == r.headers.end() ? nullptr : &it->second);
    if (total && *total > update.package_cap) {
      too_large = true;
      return false;
    }
    return true;
  };
  auto sink = [&](const std::uint8_t* data, std::size_t len) {
    count += len;
    if (progress) progress(count, total);
    if (auto w = package.append(data, len); !w) {
      write_error = w.error();
      return false;
    }
    return true;
  };
  auto r = http::get(update.url, o, sink, on_headers);
  if (write_error) return fail(texts::kDownloadNetwork + *write_error);
  if (refused) return fail(texts::kDownloadStatus + status_text(*refused));
  if (too_large || (!r && r.error().kind == http::Failure::too_large)) return fail(texts::kDownloadTooLarge);
  if (!r) {
    switch (r.error().kind) {
      case http::Failure::timeout:
      case http::Failure::too_slow:
      case http::Failure::deadline:
        return fail(texts::kDownloadStalled + http::describe(r.error()));
      case http::Failure::refused_scheme:
        return fail(texts::kPackageUrlNotHttps);
      case http::Failure::refused_redirect:
        return fail(texts::kPackageOtherHost);
      default:
        return fail(texts::kDownloadNetwork + http::describe(r.error()));
    }
  }
  // A response without a body never reaches the headers callback.
  if (r->status < 200 || r->status > 299) return fail(texts::kDownloadStatus + status_text(*r));
  if ((update.size && package.size() != *update.size) || (total && package.size() != *total))
    return fail(texts::kDownloadShort);

  if (auto sealed = package.seal(); !sealed) return fail(texts::kDownloadNetwork + sealed.error());
  OVD_TRY(comment, minisign::verify(package, update.signature, update.key));
  // The manifest is not signed: only the trusted comment says which release
  // the maker signed, so an older signed package cannot pass for a newer one.
  if (auto other = other_version_named(comment, update.version)) {
    if (other->empty()) return fail(texts::kSigNoVersion + update.version);
    return fail(texts::kSigOtherVersion + *other + " вместо " + update.version);
  }
  return package;
}

Result<void> install_appimage(std::span<const std::uint8_t> package, const fs::path& appimage) {
  // An AppImage is an ELF program with "AI" and its type 2 at byte 8.
  static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  if (package.size() < 11 || std::memcmp(package.data(), kElf, 4) != 0 || package[8] != 'A' || package[9] != 'I' ||
      package[10] != 2)
    return fail(texts::kNotAppImage);
  std::error_code ec;
  fs::path target = fs::canonical(appimage, ec);
  if (ec) return fail(texts::kAppImageFailed + ec.message());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail(texts::kAppImageFailed + std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(texts::kAppImageFailed + std::string("это не файл"));
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(texts::kAppImageFailed + std::string(std::strerror(errno)));
  if (::fchmod(fd, st.st_mode & 07777) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(texts::kAppImageFailed + e);
  }
  std::string_view data(reinterpret_cast<const char*>(package.data()), package.size());
  if (auto w = files::write_fully(fd, data, true); !w) {
    ::unlink(tmp.c_str());
    return fail(texts::kAppImageFailed + w.error());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(texts::kAppImageFailed + e);
  }
  files::sync_dir(target.parent_path());
  return ok();
}

}  // namespace ovd::updater
