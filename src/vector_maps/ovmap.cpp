// Placeholder until the vector-map routes are built.
#include "common/ovmap.hpp"

namespace ovd::ovmap {

SchemeResponse serve_ovmap_request(const std::string& path) {
  SchemeResponse r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  std::string msg = "not found";
  r.body.assign(msg.begin(), msg.end());
  return r;
}

}  // namespace ovd::ovmap
