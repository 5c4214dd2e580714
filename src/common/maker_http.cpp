#include "common/maker_http.hpp"

#include "common/endpoints.hpp"
#include "ovd_config.hpp"

namespace ovd::maker_http {

namespace {
bool is_loopback_http(const std::string& base) {
  for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"}) {
    if (base.rfind(prefix, 0) == 0) return true;
  }
  return base == "http://127.0.0.1" || base == "http://localhost";
}
}  // namespace

std::string server_base() { return endpoints::maker_server(); }

http::Options catalog_http_agent(const std::string& base_url) {
  http::Options o;
  o.user_agent = "Orvanta-Desktop";
  o.connect_timeout_s = 15;
  o.read_timeout_s = 30;
  o.https_only = !(config::kTestBuild && is_loopback_http(base_url));
  return o;
}

std::string error_text(const http::Error& e) { return http::describe(e); }

std::string status_text(long status) { return http::status_text(status); }

Result<Bytes> fetch_declared_file(const http::Options& agent, const std::string& url, std::uint64_t limit) {
  http::Options o = agent;
  o.headers["Cache-Control"] = "no-cache";
  o.max_bytes = limit + 1;
  http::limit_transfer(o, limit);
  auto r = http::get(url, o);
  if (!r) {
    if (r.error().kind == http::Failure::too_large) return fail("файл больше заявленного");
    return fail(error_text(r.error()));
  }
  if (r->status >= 400) return fail(status_text(r->status));
  if (r->body.size() > limit) return fail("файл больше заявленного");
  return std::move(r->body);
}

}  // namespace ovd::maker_http
