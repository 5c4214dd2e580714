#include "style_pack/manifest.hpp"

#include <atomic>
#include <charconv>
#include <memory>

#include "common/bounded_json.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace ovd::style_pack {

bool is_safe_relative_path(std::string_view p) {
  if (p.empty() || p.size() > 200 || p.front() == '/') return false;
  for (char c : p)
    if (c == '\\' || c == '\0' || c == ':') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = p.find('/', start);
    std::string_view seg = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg.front() == '.') return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<StylePackManifest> parse_stylepack_manifest(std::string_view text) {
  // Ordered: the themes are passed on with their members as the pack wrote them.
  auto parsed = bounded_json::parse_ordered(text, kMaxManifestBytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const ordered_json& doc = *parsed;
  StylePackManifest m;
  auto ver = doc.find("version");
  if (ver == doc.end()) return std::nullopt;
  if (ver->is_number_integer())
    m.version = ver->get<std::int64_t>();
  else if (ver->is_number_unsigned()) {
    auto u = ver->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    m.version = static_cast<std::int64_t>(u);
  } else
    return std::nullopt;

  auto files = doc.find("files");
  if (files == doc.end() || !files->is_object() || files->size() > kMaxFiles) return std::nullopt;
  std::uint64_t total = 0;
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (!is_safe_relative_path(it.key())) return std::nullopt;
    const ordered_json& e = it.value();
    if (!e.is_object()) return std::nullopt;
    auto sha = e.find("sha256");
    auto size = e.find("size");
    if (sha == e.end() || !sha->is_string() || size == e.end()) return std::nullopt;
    std::string digest = sha->get<std::string>();
    if (digest.size() != 64) return std::nullopt;
    for (auto& c : digest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    std::uint64_t sz;
    if (size->is_number_unsigned())
      sz = size->get<std::uint64_t>();
    else if (size->is_number_integer() && size->get<std::int64_t>() >= 0)
      sz = static_cast<std::uint64_t>(size->get<std::int64_t>());
    else
      return std::nullopt;
    if (sz > kMaxFileSize) return std::nullopt;
    total += sz;
    if (total > kMaxTotalSize) return std::nullopt;
    m.files[it.key()] = ManifestFile{std::move(digest), sz};
  }
  if (auto mv = doc.find("minDesktopVersion"); mv != doc.end() && mv->is_string())
    m.min_desktop_version = mv->get<std::string>();
  if (auto th = doc.find("themes"); th != doc.end() && th->is_array()) m.themes = *th;
  return m;
}

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::string t = text::trim_unicode(text);
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = t.find('.', start);
    std::string_view piece =
        std::string_view(t).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t v = 0;
    bool good = !piece.empty();
    for (char c : piece)
      if (c < '0' || c > '9') good = false;
    if (good) {
      auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      if (ec != std::errc() || p != piece.data() + piece.size()) v = 0;
    }
    out.push_back(good ? v : 0);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {
std::once_flag g_once;
std::unique_ptr<StateCell> g_cell;
std::atomic<StateCell*> g_cell_ptr{nullptr};
}  // namespace

void install_state(StylePackState s) {
  std::call_once(g_once, [&] {
    g_cell = std::make_unique<StateCell>();
    g_cell->state = std::move(s);
    g_cell_ptr.store(g_cell.get());
  });
}

StateCell* state() { return g_cell_ptr.load(); }

Result<std::string> read_installed_manifest(const fs::path& stylepack_dir, const fs::path& pack) {
  // Set aside as a file of the stylepack folder: a later activation removes
  // the other folders there, files stay.
  return bounded_json::read_stored(pack / "manifest.json", kMaxManifestBytes, stylepack_dir,
                                   pack.filename().string() + "-manifest.json");
}

StylePackInfo style_pack_info(const StylePackState& s, bool activated) {
  if (s.installed_dir) {
    auto text = read_installed_manifest(s.stylepack_dir, *s.installed_dir);
    if (text) {
      if (auto m = parse_stylepack_manifest(*text)) return StylePackInfo{m->version, true, m->themes, activated};
    }
  }
  return StylePackInfo{s.builtin_version, false, s.builtin_themes, activated};
}

ordered_json write_stylepack_info(const StylePackInfo& info) {
  ordered_json j;
  j["version"] = info.version;
  j["fromServer"] = info.from_server;
  j["themes"] = info.themes;
  j["activated"] = info.activated;
  return j;
}

std::optional<std::int64_t> parse_current_number(std::string_view raw) {
  std::string t = text::trim_unicode(raw);
  std::string_view s = t;
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that INT64_MIN fits.
  std::string signed_text = (neg ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

StylePackState load_state(const std::optional<std::string>& builtin_manifest, const fs::path& stylepack_dir,
                          const std::string& app_version) {
  StylePackState s;
  s.stylepack_dir = stylepack_dir;
  s.app_version = app_version;
  if (builtin_manifest) {
    if (auto m = parse_stylepack_manifest(text::utf8_lossy(*builtin_manifest))) {
      s.builtin_version = m->version;
      s.builtin_themes = m->themes;
    }
  }
  auto current = files::read_text(stylepack_dir / "current");
  if (!current || !text::is_valid_utf8(*current)) return s;
  auto n = parse_current_number(*current);
  if (!n) return s;
  fs::path candidate = stylepack_dir / ("v" + std::to_string(*n));
  auto mtext = read_installed_manifest(stylepack_dir, candidate);
  if (!mtext || !text::is_valid_utf8(*mtext)) return s;
  auto m = parse_stylepack_manifest(*mtext);
  if (m && m->version > s.builtin_version) s.installed_dir = candidate;
  return s;
}

}  // namespace ovd::style_pack
