// One raster tile over HTTP, with the request shape and limits shared by the
// page's tile fetch and the area download.
#pragma once
#include <atomic>
#include <string>

#include "common/http.hpp"
#include "common/result.hpp"

namespace ovd::raster {

inline constexpr std::size_t kMaxTileBytes = 2u * 1024 * 1024;

// The settings of one tile agent: fixed user agent and Accept header,
// 8 s to connect, 15 s of silence at most, 5 redirects, no proxy.
http::Options tile_http_agent();

// The body of the tile, or one error text. A status of 400 or more gives
// "<url>: status code <n>" so that callers can tell a missing tile by the
// fixed tail of the text. With a session, connections are kept between the
// calls of one thread (a download worker).
Result<Bytes> http_get_tile(const http::Options& agent, const std::string& url, http::Session* session = nullptr);

}  // namespace ovd::raster
