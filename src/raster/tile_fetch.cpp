#include "raster/tile_fetch.hpp"

#include "raster/messages.hpp"

namespace ovd::raster {

namespace {
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;
}  // namespace

http::Options tile_http_agent() {
  http::Options o;
  o.user_agent = "Orvanta/0.9 tile-cache";
  o.connect_timeout_s = 8;
  o.read_timeout_s = 15;
  o.total_timeout_s = 0;
  o.max_redirects = 5;
  o.accept_encoding = false;  // the body is taken as sent
  o.log_failures = false;
  o.headers["Accept"] = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
  // The size cap is enforced below, after the status is known, so that an
  // error page of any length still reports its status.
  o.max_bytes = 0;
  return o;
}

Result<Bytes> http_get_tile(const http::Options& agent, const std::string& url, http::Session* session) {
  if (url.find('\0') != std::string::npos) return fail(msg::kBadTileUrl);
  auto scheme = http::parse_absolute_url_scheme(url);
  if (!scheme) return fail(msg::kBadTileUrl);
  if (*scheme != "http" && *scheme != "https") return fail(msg::kOnlyHttp);

  long bad_status = 0;
  bool too_big = false;
  Bytes body;
  std::size_t refusal_bytes = 0;
  auto on_headers = [&](const http::Response& r) {
    if (r.status < 200 || r.status > 299) bad_status = r.status;
    return true;
  };
  auto sink = [&](const std::uint8_t* data, std::size_t len) {
    if (bad_status != 0) {
      // A short refusal is read to its end and thrown away, so the
      // connection serves the next tile; a long one is cut off.
      refusal_bytes += len;
      return refusal_bytes <= kMaxRefusalBytes;
    }
    if (body.size() + len > kMaxTileBytes) {
      too_big = true;
      return false;
    }
    body.insert(body.end(), data, data + len);
    return true;
  };
  auto res = session ? session->get(url, agent, sink, on_headers) : http::get(url, agent, sink, on_headers);
  long status = res ? res->status : bad_status;
  if (!res && bad_status == 0) {
    if (too_big) return fail(msg::kTileTooBig);
    // Said in the user's words: the first error of an area download is shown as its cause.
    if (res.error().kind == http::Failure::network) return fail(msg::kTileNoConnection + res.error().message + ")");
    if (res.error().kind == http::Failure::timeout) return fail(msg::kTileTimedOut + res.error().message + ")");
    return fail(res.error().message);
  }
  if (status >= 400) return fail(url + ": status code " + std::to_string(status));
  if (status < 200 || status > 299) return fail("HTTP " + std::to_string(status));
  return body;
}

}  // namespace ovd::raster
