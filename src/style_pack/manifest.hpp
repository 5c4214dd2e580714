// The style-pack manifest format and the process-wide style-pack state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ovd::style_pack {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxFiles = 512;
inline constexpr std::uint64_t kMaxFileSize = 16u * 1024 * 1024;
inline constexpr std::uint64_t kMaxTotalSize = 64u * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 1000000;

struct ManifestFile {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

struct StylePackManifest {
  std::map<std::string, ManifestFile> files;  // ordered by path (byte order)
  std::int64_t version = 0;
  std::optional<std::string> min_desktop_version;
  ordered_json themes = ordered_json::array();
};

// 1 to 200 bytes, not starting with "/", no backslash, NUL or ":", no empty
// segment and no segment beginning with ".".
bool is_safe_relative_path(std::string_view p);

// Nothing for a text that is no manifest, or that is over the bounds of
// outside JSON (kMaxManifestBytes, the common nesting limit).
std::optional<StylePackManifest> parse_stylepack_manifest(std::string_view text);

// The text of an installed pack's manifest.json; one over the bounds is set
// aside into the stylepack folder (as "v<N>-manifest.json.rejected-<time>")
// so that the pack counts as absent from then on.
Result<std::string> read_installed_manifest(const fs::path& stylepack_dir, const fs::path& pack);

// "0.9.44" -> {0, 9, 44}; bad pieces count as 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);
// <0, 0, >0 comparing element by element, a missing element counting as 0.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

struct StylePackState {
  fs::path stylepack_dir;
  ordered_json builtin_themes = ordered_json::array();
  std::string app_version;
  std::optional<fs::path> installed_dir;
  std::int64_t builtin_version = 0;
};

// The once-set global: `install_state` keeps the first state it is given.
struct StateCell {
  std::mutex mutex;
  StylePackState state;
};
void install_state(StylePackState s);
// nullptr while the setup hook has not set it.
StateCell* state();

// The reply record of ovmaps_stylepack_info and ovmaps_stylepack_check.
struct StylePackInfo {
  std::int64_t version = 0;
  bool from_server = false;
  ordered_json themes = ordered_json::array();
  bool activated = false;
};

// Caller holds the state's mutex.
StylePackInfo style_pack_info(const StylePackState& s, bool activated);
// {"version", "fromServer", "themes", "activated"} in that order.
ordered_json write_stylepack_info(const StylePackInfo& info);

// The trimmed decimal number of `current` as a signed 64-bit integer.
std::optional<std::int64_t> parse_current_number(std::string_view text);

// What the setup hook does for the state: built-in manifest text (or none),
// the stylepack folder and the program version.
StylePackState load_state(const std::optional<std::string>& builtin_manifest, const fs::path& stylepack_dir,
                          const std::string& app_version);

}  // namespace ovd::style_pack
