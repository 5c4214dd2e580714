// HTTP settings of every request to the maker's server (catalogue, map files,
// style pack): the user agent, time-outs, and https kept through redirects.
#pragma once
#include <string>

#include "common/http.hpp"
#include "common/result.hpp"

namespace ovd::maker_http {

// The maker's server of this build (ovd_config.hpp).
std::string server_base();

// The agent of catalogue, maps and style pack: connect 15 s, read 30 s,
// "Orvanta-Desktop". Only https is allowed, on redirects too; the test build
// also allows plain http to a loopback base (its stand-in server).
http::Options catalog_http_agent(const std::string& base_url);

// The client's own (Russian) description of a failed request.
std::string error_text(const http::Error& e);
// The client's description of an HTTP error status (400 and above).
std::string status_text(long status);

// GET with "Cache-Control: no-cache", at most `limit` bytes, in the time the
// transfer rule gives for `limit` bytes. A transport
// failure or a status of 400 and above gives the client's text; a body over
// the limit gives "файл больше заявленного".
Result<Bytes> fetch_declared_file(const http::Options& agent, const std::string& url, std::uint64_t limit);

}  // namespace ovd::maker_http
