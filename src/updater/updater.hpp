// The program's updater: the manifest check at the configured endpoint, the
// package download with progress and its signature check, and the AppImage
// replacement. Built from the "updater" settings entry: one HTTPS endpoint
// and one minisign public key, nothing else.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "updater/install_kind.hpp"
#include "updater/minisign.hpp"

namespace ovd::updater {

namespace fs = std::filesystem;

// The "updater" entry of the compiled-in plug-in settings:
// {"endpoints": [<https URL>], "pubkey": <base64 key file>}.
ordered_json plugin_settings();

struct Config {
  ordered_json settings = plugin_settings();
  std::string current_version;  // the running program's
  // Platform key to look up; empty: the defaults for the bundle type.
  std::string target;
  BundleType bundle = BundleType::none;
  std::string ca_file;  // empty: the system's authorities
  long connect_timeout_s = 20;
  long stall_timeout_s = 30;  // a download that receives nothing this long fails
  std::uint64_t manifest_cap = 1u << 20;
  // Packages whose manifest entry names no size are capped at this.
  std::uint64_t package_cap = 512ull << 20;
};

// The configuration of this build for an install kind and the bundle type
// its program file is marked with.
Config app_config(InstallKind kind, BundleType bundle);

// Platform keys tried in order.
std::vector<std::string> platform_keys(const Config& config);

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  json raw;  // the manifest as received
  std::string target;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;  // the manifest's, when it names one
  std::map<std::string, std::string> headers;
  minisign::PublicKey key;
  std::string ca_file;
  long connect_timeout_s = 20;
  long stall_timeout_s = 30;
  std::uint64_t package_cap = 0;
};

class Updater {
 public:
  static Result<Updater> build(Config config);
  // Nothing when the manifest's version is not newer than the running one.
  Result<std::optional<Update>> check() const;

 private:
  Config config_;
  std::string endpoint_;
  minisign::PublicKey key_;
};

// Called for every chunk with the running count and the Content-Length.
using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// A downloaded package: a file of its own in the system's temporary folder,
// without a name (gone with the last descriptor), read through a read-only
// mapping, so that however long it is its bytes are never held in the heap.
class Package {
 public:
  Package() = default;
  Package(Package&& o) noexcept;
  Package& operator=(Package&& o) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  // A new empty file; the error is the system's text.
  static Result<Package> create();
  Result<void> append(const std::uint8_t* data, std::size_t len);
  // Maps what was written; append is not called after it.
  Result<void> seal();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Downloads the package, streamed to its own file whatever its length (up to
// its cap), and verifies its signature.
Result<Package> download(const Update& update, const Progress& progress);

// Content-Length as the progress reports it: digits with an optional
// leading plus, else nothing.
std::optional<std::uint64_t> parse_content_length(const std::string* header);

// Replaces the AppImage file with the package: a new file beside it with
// the old one's mode, synced, then renamed over it.
Result<void> install_appimage(std::span<const std::uint8_t> package, const fs::path& appimage);

}  // namespace ovd::updater
