#include "raster/write_targets.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>
#include <set>

#include "raster/tile_file.hpp"

namespace ovd::raster {

namespace {
std::mutex g_mutex;
std::set<std::string>& targets() {
  static std::set<std::string> t;
  return t;
}
}  // namespace

std::string write_target_key(const std::filesystem::path& path) {
  std::string s = map_path_string(path);
  for (auto& c : s)
    if (c == '\\') c = '/';
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

WriteClaim& WriteClaim::operator=(WriteClaim&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::move(o.key_);
    o.key_.clear();
  }
  return *this;
}

void WriteClaim::release() {
  if (key_.empty()) return;
  std::lock_guard lock(g_mutex);
  targets().erase(key_);
  key_.clear();
}

std::optional<WriteClaim> claim_write_target(const std::filesystem::path& path) {
  std::string key = write_target_key(path);
  if (key.empty()) key.push_back('\x01');  // never empty: an empty key means "no claim"
  std::lock_guard lock(g_mutex);
  if (!targets().insert(key).second) return std::nullopt;
  return WriteClaim(std::move(key));
}

}  // namespace ovd::raster
