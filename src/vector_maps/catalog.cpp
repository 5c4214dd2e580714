#include "vector_maps/catalog.hpp"

#include "common/bounded_json.hpp"
#include "common/http.hpp"
#include "common/maker_http.hpp"
#include "common/text.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::vector_maps {

Result<ordered_json> parse_catalog(std::string_view text) {
  auto parsed = bounded_json::parse_ordered(text, kMaxCatalogBytes);
  if (!parsed) return fail("каталог повреждён: " + parsed.error());
  ordered_json& doc = *parsed;
  if (!doc.is_object()) return fail("в каталоге нет списка карт");
  auto maps = doc.find("maps");
  if (maps == doc.end() || !maps->is_array()) return fail("в каталоге нет списка карт");
  return std::move(doc);
}

namespace {

bool valid_file_name(const std::string& f) {
  if (f.empty() || f.size() > 128 || f.front() == '.' || f.find("..") != std::string::npos) return false;
  for (char c : f) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<CatalogFile> parse_catalog_entry(const ordered_json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto f = entry.find("file");
  if (f == entry.end() || !f->is_string()) return std::nullopt;
  CatalogFile out;
  out.file = f->get<std::string>();
  if (!valid_file_name(out.file)) return std::nullopt;
  auto s = entry.find("size");
  if (s == entry.end()) return std::nullopt;
  if (s->is_number_unsigned())
    out.size = s->get<std::uint64_t>();
  else if (s->is_number_integer() && s->get<std::int64_t>() >= 0)
    out.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
  else
    return std::nullopt;
  if (out.size == 0) return std::nullopt;
  auto d = entry.find("sha256");
  if (d == entry.end() || !d->is_string()) return std::nullopt;
  out.sha256 = d->get<std::string>();
  if (out.sha256.size() != 64) return std::nullopt;
  for (auto& c : out.sha256) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

namespace {

// The catalogue text from the server, at most kMaxCatalogBytes (a longer one
// is cut and then fails to parse), or the failure text.
Result<std::string> download_catalog_text(const std::string& base_url) {
  http::Options o = maker_http::catalog_http_agent(base_url);
  o.headers["Cache-Control"] = "no-cache";
  http::limit_transfer(o, kMaxCatalogBytes);
  std::string body;
  bool cut = false;
  auto sink = [&](const std::uint8_t* p, std::size_t n) {
    std::size_t room = kMaxCatalogBytes - body.size();
    body.append(reinterpret_cast<const char*>(p), std::min(room, n));
    if (n > room) {
      cut = true;
      return false;
    }
    return true;
  };
  long status = 0;
  auto on_headers = [&](const http::Response& r) {
    status = r.status;
    return r.status < 400;  // an error page's body is not read
  };
  auto r = http::get(base_url + "/maps/v1/maps.json", o, sink, on_headers);
  if (!r && !cut) {
    if (status >= 400) return fail("нет связи с сервером карт: " + maker_http::status_text(status));
    return fail("нет связи с сервером карт: " + maker_http::error_text(r.error()));
  }
  if (r && r->status >= 400) return fail("нет связи с сервером карт: " + maker_http::status_text(r->status));
  if (!ovd::text::is_valid_utf8(body)) return fail("каталог повреждён: текст не в UTF-8");
  return body;
}

}  // namespace

Result<FetchedCatalog> fetch_catalog(const fs::path& dir, const std::string& base_url) {
  const fs::path cache = dir / "catalog.json";
  std::string error;
  if (auto text = download_catalog_text(base_url)) {
    if (auto cat = parse_catalog(*text)) {
      (void)write_file_atomic(cache, *text);  // a failed write keeps the older copy
      return FetchedCatalog{std::move(*cat), false, file_mtime_secs(cache)};
    } else {
      error = cat.error();
    }
  } else {
    error = text.error();
  }
  // A copy over the bounds (planted, or kept by an older version) is set
  // aside by the read, so it costs this start nothing and the next none.
  if (auto cached = bounded_json::read_stored(cache, kMaxCatalogBytes); cached && ovd::text::is_valid_utf8(*cached)) {
    if (auto cat = parse_catalog(*cached)) return FetchedCatalog{std::move(*cat), true, file_mtime_secs(cache)};
  }
  return fail(error);
}

ordered_json write_catalog_reply(const FetchedCatalog& c) {
  ordered_json j;
  j["catalog"] = c.catalog;
  j["fromCache"] = c.from_cache;
  j["savedAt"] = c.saved_at;
  return j;
}

}  // namespace ovd::vector_maps
