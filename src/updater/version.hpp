// Semantic versions (major.minor.patch, optional pre-release, build metadata
// ignored) and their order, as the update check compares them.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovd::updater {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build"; a leading "v" is allowed.
std::optional<SemVer> parse_semver(std::string_view text);

// Pre-release versions order below their release; identifiers of digits
// compare as numbers and below alphanumeric ones.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Whether a signature's trusted comment vouches for `offered`: it names that
// version ("orvanta-desktop 0.9.50", "orvanta-desktop_0.9.50_amd64.AppImage")
// and no other major.minor.patch, each with exactly the offered pre-release
// part ("0.9.50-rc1" does not vouch for 0.9.50). Nothing when it does, else what it names
// instead (empty when it names no version at all).
std::optional<std::string> other_version_named(std::string_view comment, std::string_view offered);

}  // namespace ovd::updater
