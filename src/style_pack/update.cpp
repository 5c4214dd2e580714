#include "style_pack/update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/maker_http.hpp"
#include "common/text.hpp"

namespace ovd::style_pack {

namespace {

std::mutex g_update_lock;

constexpr const char* kNotInitialised = "пакет стиля не инициализирован";

Result<void> write_all(const fs::path& p, const Bytes& data) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = std::strerror(errno);
      ::close(fd);
      return fail(e);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return fail(e);
  }
  ::close(fd);
  return ok();
}

// Removes a folder and what it holds; a symbolic link is removed as a link,
// never followed (remove_all does not descend through links either).
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

json stylepack_event(const char* phase, std::int64_t version) { return json{{"phase", phase}, {"version", version}}; }

struct Active {
  std::optional<StylePackManifest> manifest;
  std::optional<fs::path> folder;
  std::int64_t version = 0;
  fs::path stylepack_dir;
  std::string app_version;
};

// Steps that download, verify and switch; the caller reports their failure.
Result<void> install_pack(const UpdateSettings& s, StateCell* cell, const http::Options& agent,
                          const std::string& manifest_text, const StylePackManifest& m, const Active& a) {
  const fs::path staging = a.stylepack_dir / ("staging-v" + std::to_string(m.version));
  remove_tree(staging);
  auto fill = [&]() -> Result<void> {
    std::error_code made;
    fs::create_directories(staging, made);  // also for a pack of no files
    if (made) return fail(made.message());
    for (const auto& [rel, want] : m.files) {
      const fs::path target = staging / rel;
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return fail(ec.message());
      std::optional<Bytes> bytes;
      if (a.manifest && a.folder) {
        auto old = a.manifest->files.find(rel);
        if (old != a.manifest->files.end() && old->second.size == want.size && old->second.sha256 == want.sha256) {
          if (auto b = files::read_bytes(*a.folder / rel);
              b && digest::sha256_hex(std::string_view(reinterpret_cast<const char*>(b->data()), b->size())) ==
                       want.sha256) {
            bytes = std::move(*b);
          }
        }
      }
      if (!bytes) {
        auto got = maker_http::fetch_declared_file(agent, s.base_url + "/maps/v1/style/" + rel, want.size);
        if (!got) return fail(rel + ": " + got.error());
        bytes = std::move(*got);
      }
      std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (bytes->size() != want.size || digest::sha256_hex(view) != want.sha256)
        return fail(rel + ": контрольная сумма не совпала");
      OVD_CHECK(write_all(target, *bytes));
    }
    return write_all(staging / "manifest.json", Bytes(manifest_text.begin(), manifest_text.end()));
  };
  if (auto r = fill(); !r) {
    remove_tree(staging);
    return r;
  }

  const fs::path final_dir = a.stylepack_dir / ("v" + std::to_string(m.version));
  remove_tree(final_dir);
  if (::rename(staging.c_str(), final_dir.c_str()) != 0) return fail(std::strerror(errno));
  files::sync_dir(a.stylepack_dir);
  OVD_CHECK(files::write_atomic(a.stylepack_dir / "current", std::to_string(m.version)));

  {
    std::lock_guard lock(cell->mutex);
    cell->state.installed_dir = final_dir;
  }
  // Older packs and stale staging folders go; files and symbolic links stay.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(a.stylepack_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_directory(st)) continue;
    if (it->path().filename() != final_dir.filename()) stale.push_back(it->path());
  }
  for (const auto& p : stale) remove_tree(p);
  return ok();
}

}  // namespace

Result<ordered_json> update_style_pack(const UpdateSettings& s) {
  std::unique_lock busy(g_update_lock, std::try_to_lock);
  if (!busy.owns_lock()) return fail("проверка уже идёт");

  StateCell* cell = s.cell ? s.cell : state();
  const http::Options agent = maker_http::catalog_http_agent(s.base_url);
  auto raw = maker_http::fetch_declared_file(agent, s.base_url + "/maps/v1/style/manifest.json", kMaxManifestBytes);
  if (!raw) return fail("нет связи с сервером стиля: " + raw.error());
  std::string manifest_text(raw->begin(), raw->end());
  std::optional<StylePackManifest> m;
  if (text::is_valid_utf8(manifest_text)) m = parse_stylepack_manifest(manifest_text);
  if (!m) return fail("манифест пакета повреждён");
  if (!cell) return fail(kNotInitialised);

  Active a;
  {
    std::lock_guard lock(cell->mutex);
    a.folder = cell->state.installed_dir;
    a.stylepack_dir = cell->state.stylepack_dir;
    a.app_version = cell->state.app_version;
    a.version = cell->state.builtin_version;
  }
  if (a.folder) {
    // Read outside the lock: tile requests wait on it.
    if (auto t = read_installed_manifest(a.stylepack_dir, *a.folder)) a.manifest = parse_stylepack_manifest(*t);
    if (a.manifest)
      a.version = a.manifest->version;
    else
      a.folder.reset();
  }

  bool activated = false;
  bool newer = m->version > a.version;
  if (newer && m->min_desktop_version &&
      compare_versions(parse_version_parts(a.app_version), parse_version_parts(*m->min_desktop_version)) < 0) {
    newer = false;
  }
  if (newer) {
    auto emit = [&](const char* phase) {
      if (s.emit) s.emit(stylepack_event(phase, m->version));
    };
    emit("start");
    if (auto r = install_pack(s, cell, agent, manifest_text, *m, a); !r) {
      emit("error");
      return fail(r.error());
    }
    activated = true;
    emit("done");
  }

  std::lock_guard lock(cell->mutex);
  return write_stylepack_info(style_pack_info(cell->state, activated));
}

}  // namespace ovd::style_pack
