#include "updater/version.hpp"

#include <charconv>

namespace ovd::updater {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<unsigned long long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t e = s.find(sep, start);
    out.push_back(s.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start));
    if (e == std::string_view::npos) break;
    start = e + 1;
  }
  return out;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The major.minor.patch texts standing on their own in `text`: not inside a
// longer run of digits and dots, not glued to a word before them (a "v"
// before the digits is allowed). Each with the position just after it.
std::vector<std::pair<std::string_view, std::size_t>> version_cores(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i, end = i, dots = 0;
    while (end < text.size() &&
           (digit(text[end]) || (text[end] == '.' && end + 1 < text.size() && digit(text[end + 1])))) {
      if (text[end] == '.') ++dots;
      ++end;
    }
    auto glued = [&](std::size_t at) { return at > 0 && (alnum(text[at - 1]) || text[at - 1] == '.'); };
    bool own = !glued(start) || ((text[start - 1] == 'v' || text[start - 1] == 'V') && !glued(start - 1));
    if (own && dots == 2) out.emplace_back(text.substr(start, end - start), end);
    i = end;
  }
  return out;
}

// Words that follow a version in a package's file name without being a
// pre-release of it ("Orvanta-Desktop-0.9.50-x86_64.AppImage").
bool architecture_word(std::string_view rest) {
  for (std::string_view w : {"x86_64", "amd64", "aarch64", "arm64", "armhf", "armv7", "i386", "i686"}) {
    if (rest.substr(0, w.size()) == w && (rest.size() == w.size() || !alnum(rest[w.size()]))) return true;
  }
  return false;
}

// A file's extension after a version ("0.9.50-rc.1.AppImage").
bool extension_word(std::string_view id) {
  for (std::string_view w : {"AppImage", "appimage", "deb", "rpm", "tar", "zip", "gz", "xz", "sig", "minisig"})
    if (id == w) return true;
  return false;
}

// The pre-release part ("-rc.1") that `rest`, the text just after a
// major.minor.patch, begins with: "-" and identifiers joined by dots, up to a
// file's extension. Empty when there is none.
std::string pre_release_after(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '-' || !ident_char(rest[1]) || architecture_word(rest.substr(1))) return {};
  std::size_t end = 1;
  while (true) {
    std::size_t stop = end;
    while (stop < rest.size() && ident_char(rest[stop]) &&
           !(rest[stop] == '-' && architecture_word(rest.substr(stop + 1))))
      ++stop;
    if (end > 1 && extension_word(rest.substr(end, stop - end))) {
      --end;  // the dot before it
      break;
    }
    end = stop;
    if (end + 1 < rest.size() && rest[end] == '.' && ident_char(rest[end + 1]))
      ++end;
    else
      break;
  }
  return std::string(rest.substr(0, end));
}

}  // namespace

std::optional<std::string> other_version_named(std::string_view comment, std::string_view offered) {
  auto want = parse_semver(offered);
  if (!want) return std::string(offered);
  std::string core =
      std::to_string(want->major) + "." + std::to_string(want->minor) + "." + std::to_string(want->patch);
  std::string pre;
  for (const auto& id : want->pre) pre += (pre.empty() ? "-" : ".") + id;
  bool named = false;
  for (auto [text, after] : version_cores(comment)) {
    // The version named is the core with the pre-release part after it:
    // "0.9.50-rc1" is not 0.9.50, nor "0.9.50-rc.10" 0.9.50-rc.1.
    std::string named_pre = pre_release_after(comment.substr(after));
    if (text != core || named_pre != pre) return std::string(text) + named_pre;
    named = true;
  }
  if (named) return std::nullopt;
  return std::string();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!ident_char(c)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text, pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char ch : id)
        if (!ident_char(ch)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace ovd::updater
