// The ovmap:// routes: vector tiles of a map, relief and slope tiles of its
// companions, and style files from the active style pack or the built-in one.
#include "vector_maps/ovmap.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "common/asset_table.hpp"
#include "common/assets.hpp"
#include "common/gzip.hpp"
#include "common/text.hpp"
#include "style_pack/manifest.hpp"
#include "vector_maps/map_files.hpp"
#include "vector_maps/ovmap_paths.hpp"
#include "vector_maps/tile_cache.hpp"

namespace ovd::ovmap {

namespace vm = ovd::vector_maps;

namespace {

constexpr const char* kProtobuf = "application/x-protobuf";
constexpr const char* kPng = "image/png";
constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain";
constexpr std::size_t kMaxTileBody = 32u * 1024 * 1024;

SchemeResponse tile_response(int status, const char* type, Bytes body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = type;
  r.body = std::move(body);
  r.headers = {{"Cache-Control", "no-store"}};
  return r;
}

SchemeResponse text_response(int status, std::string_view body) {
  return tile_response(status, kText, Bytes(body.begin(), body.end()));
}

// Inflates the first gzip member of `in` into at most kMaxTileBody bytes.
Result<Bytes> gunzip_capped(const Bytes& in) {
  Bytes out;
  auto r = gzip::inflate_capped(in, out, kMaxTileBody);
  switch (r.status) {
    case gzip::Inflate::ok:
      return out;
    case gzip::Inflate::too_big:
      return fail("распакованный тайл слишком большой");
    case gzip::Inflate::truncated:
      return fail("повреждённый gzip: unexpected end of stream");
    case gzip::Inflate::corrupt:
      break;
  }
  return fail("повреждённый gzip: " + r.detail);
}

// The maps folder, set once at start-up and never changed after: each
// thread keeps its copy once the folder is known.
const std::filesystem::path* maps_dir() {
  thread_local std::optional<std::filesystem::path> known;
  if (!known) {
    if (auto d = vm::vector_maps_dir()) known = std::move(*d);
  }
  return known ? &*known : nullptr;
}

SchemeResponse serve_vector(const vm::TileAddress& t) {
  const std::filesystem::path* dir = maps_dir();
  if (!dir) return text_response(404, "no maps dir");
  auto tile = vm::read_cached_tile(vm::map_file_path(*dir, t.id), true, t.z, t.x, t.y);
  if (!tile) return text_response(tile.error() == vm::text::kNoFile ? 404 : 422, tile.error());
  if (!*tile) return tile_response(200, kProtobuf, {});
  Bytes& b = **tile;
  if (!gzip::is_gzip(b)) {
    if (b.size() > kMaxTileBody) return text_response(422, "тайл слишком большой");
    return tile_response(200, kProtobuf, std::move(b));
  }
  auto plain = gunzip_capped(b);
  if (!plain) return text_response(422, plain.error());
  return tile_response(200, kProtobuf, std::move(*plain));
}

SchemeResponse serve_extra(const vm::TileAddress& t) {
  const std::filesystem::path* dir = maps_dir();
  if (!dir) return text_response(404, "");
  auto tile = vm::read_cached_tile(vm::layer_file_path(*dir, t.id, t.kind), false, t.z, t.x, t.y);
  if (!tile) return text_response(404, tile.error());
  if (!*tile) return tile_response(204, kPng, {});
  return tile_response(200, kPng, std::move(**tile));
}

// A regular file of at most `cap` bytes.
std::optional<Bytes> read_capped(const std::filesystem::path& p, std::uint64_t cap) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > cap)
    return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes out(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (in.gcount() != static_cast<std::streamsize>(out.size())) return std::nullopt;
  return out;
}

bool looks_like_html(const Bytes& b) {
  for (std::uint8_t c : b) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    return c == '<';
  }
  return false;
}

SchemeResponse serve_asset(const std::string& rel) {
  auto ends = [&](std::string_view s) {
    return rel.size() >= s.size() && rel.compare(rel.size() - s.size(), s.size(), s) == 0;
  };
  const char* type = ends(".json") ? kJson : ends(".png") ? kPng : kProtobuf;

  if (style_pack::is_safe_relative_path(rel)) {
    std::optional<std::filesystem::path> folder;
    if (auto* cell = style_pack::state()) {
      std::lock_guard lock(cell->mutex);
      folder = cell->state.installed_dir;
    }
    if (folder) {
      if (auto b = read_capped(*folder / rel, style_pack::kMaxFileSize)) return tile_response(200, type, std::move(*b));
    }
  }
  if (const auto* table = assets::active_table()) {
    if (auto b = assets::get(*table, "/vector/" + rel); b && !looks_like_html(*b)) {
      return tile_response(200, type, std::move(*b));
    }
  }
  if (rel.rfind("fonts/", 0) == 0) return tile_response(200, kProtobuf, {});
  return text_response(404, "");
}

}  // namespace

SchemeResponse serve_ovmap_request(const std::string& path) {
  auto req = vm::parse_ovmap_path(path);
  if (!req) return text_response(400, "bad ovmap request");
  switch (req->route) {
    case vm::OvmapRoute::vector:
      return serve_vector(req->tile);
    case vm::OvmapRoute::extra:
      return serve_extra(req->tile);
    case vm::OvmapRoute::assets:
      return serve_asset(req->rel);
  }
  return text_response(400, "bad ovmap request");
}

}  // namespace ovd::ovmap
