// One small libcurl wrapper for every HTTP request of the native side:
// time-outs, a body size cap enforced while receiving, http/https only,
// bounded redirects, no proxy from the environment, a fixed user agent.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "ovd_config.hpp"

namespace ovd::http {

struct Options {
  std::string user_agent = "Orvanta-Desktop";
  long connect_timeout_s = 15;
  // Abort when no byte arrived for this long (read time-out).
  long read_timeout_s = 30;
  // Whole-exchange deadline, body included; 0 = none. Set it with
  // limit_transfer rather than by hand.
  long total_timeout_s = 0;
  // Low-speed cut-off: fail when fewer than low_speed_bytes a second arrive,
  // on average, over low_speed_window_s; 0 = off.
  long low_speed_bytes = 0;
  long low_speed_window_s = 0;
  // Redirects must stay on the host (and port) the request started on.
  bool same_host_redirects = false;
  // A failure's English description goes to the log (off for tiles: an
  // area download without a network would fill it).
  bool log_failures = true;
  std::uint64_t max_bytes = 0;  // 0 = no cap
  bool https_only = false;      // refuse plain http, also on redirects
  long max_redirects = 5;       // 0 = do not follow
  // Byte range: request "Range: bytes=<from>-"; no content decoding then.
  std::optional<std::uint64_t> range_from;
  bool accept_encoding = false;  // let curl ask for and decode gzip (never with a range)
  std::map<std::string, std::string> headers;
  const std::atomic<bool>* cancel = nullptr;  // polled during the transfer
  // Certificate authorities to trust instead of the system's (a PEM file);
  // empty: the system's. Test builds point it at their own authority.
  std::string ca_file;
};

enum class Failure {
  none,
  network,
  timeout,    // no connection, or no byte, within the time-outs
  too_slow,   // under the low-speed cut-off
  deadline,   // the whole exchange took longer than its deadline
  too_large,  // the body passed max_bytes
  cancelled,
  bad_url,
  refused_scheme,
  refused_redirect,  // a redirect to another host where that is not allowed
  sink,
};

struct Response {
  long status = 0;
  std::string reason;                          // the status line's reason phrase ("" for HTTP/2)
  std::map<std::string, std::string> headers;  // lower-case names, last value wins
  Bytes body;                                  // empty when streamed to a sink
  std::string effective_url;
};

struct Error {
  Failure kind = Failure::network;
  std::string message;  // curl's description, for the log only
};

// The client's own (Russian) description of a failed request: the text the
// callers put into their messages. curl's English goes to the log only.
std::string describe(const Error& e);
// The client's description of an HTTP error status: "сервер ответил HTTP 404".
std::string status_text(long status);

// ---- the one rule for how long a transfer may take ----------------------
//
// Every transfer of the native side has, besides its Part's connect and read
// time-outs, a low-speed cut-off (kLowSpeedBytes a second over the window)
// and a deadline for the whole exchange: a fixed one where the Part names
// it, else one in proportion to what is fetched (the declared size, or the
// cap when nothing is declared), so that no transfer runs unbounded.
inline constexpr long kLowSpeedBytes = 1024;
// The cut-off's window: 30 s in a release; 4 s in a test build, so that a
// test of a trickling server ends in seconds.
inline constexpr long kLowSpeedWindowS = config::kTestBuild ? 4 : 30;
// A transfer gets kDeadlineBaseS plus a second for every kDeadlineFloorRate
// bytes it is to fetch (a 100 MB package about 53 minutes).
inline constexpr long kDeadlineBaseS = 60;
inline constexpr std::uint64_t kDeadlineFloorRate = 32 * 1024;

// The deadline of a transfer of `bytes`.
long deadline_for(std::uint64_t bytes);
// Sets the low-speed cut-off and the deadline for fetching `bytes`.
void limit_transfer(Options& o, std::uint64_t bytes);
// Sets the low-speed cut-off and a deadline a Part fixes.
void limit_transfer_to(Options& o, long deadline_s);

// Called with each chunk of the body; return false to abort (Failure::sink).
using Sink = std::function<bool(const std::uint8_t* data, std::size_t len)>;
// Called once the status and headers are known, before any body chunk;
// return false to abort.
using HeadersSeen = std::function<bool(const Response&)>;

std::expected<Response, Error> get(const std::string& url, const Options& opts, const Sink& sink = {},
                                   const HeadersSeen& on_headers = {});

// One thread's sequence of requests on a kept handle, so that connections
// (and TLS sessions) are reused between them. Never shared between threads.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  std::expected<Response, Error> get(const std::string& url, const Options& opts, const Sink& sink = {},
                                     const HeadersSeen& on_headers = {});

 private:
  void* handle_;
};

// Scheme of a URL in lower case ("" when there is none).
std::string url_scheme(const std::string& url);

// Scheme (lower case) of a text that libcurl's URL parser reads as an absolute
// URL of any scheme; none when it is no such URL.
std::optional<std::string> parse_absolute_url_scheme(const std::string& text);

}  // namespace ovd::http
