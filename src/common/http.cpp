#include "common/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>

namespace ovd::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Options* opts;
  const Sink* sink;
  const HeadersSeen* on_headers;
  Response resp;
  std::uint64_t received = 0;
  bool headers_reported = false;
  Failure abort_reason = Failure::none;
  CURL* curl = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_activity = started;
  curl_off_t last_dl = 0;
  // The low-speed window: its start and the bytes received by then.
  std::chrono::steady_clock::time_point window_start = started;
  curl_off_t window_dl = 0;
  bool redirect_status = false;  // the response being read is a 3xx
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Host and port of a URL as libcurl reads it, `location` resolved against
// `base` when given.
std::optional<std::string> host_and_port(const std::string& base, const std::string* location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  bool set = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
             (!location || curl_url_set(u, CURLUPART_URL, location->c_str(), 0) == CURLUE_OK);
  char* host = nullptr;
  char* port = nullptr;
  if (set && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = lower(host) + ":" + port;
  if (host) curl_free(host);
  if (port) curl_free(port);
  curl_url_cleanup(u);
  return out;
}

bool same_host(const std::string& current, const std::string& location) {
  auto from = host_and_port(current, nullptr);
  auto to = host_and_port(current, &location);
  return from && to && *from == *to;
}

size_t on_header(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string line(buf, size * n);
  // A new status line (after a redirect or 100-continue) starts a new header set.
  if (line.rfind("HTTP/", 0) == 0) {
    t->resp.headers.clear();
    auto code_at = line.find(' ');
    t->redirect_status = code_at != std::string::npos && code_at + 1 < line.size() && line[code_at + 1] == '3';
    // "HTTP/1.1 404 Not Found\r\n": the words after the code.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    t->resp.reason.clear();
    if (sp2 != std::string::npos) {
      auto e = line.find_last_not_of(" \t\r\n");
      if (e != std::string::npos && e > sp2) t->resp.reason = line.substr(sp2 + 1, e - sp2);
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    value = (b == std::string::npos) ? "" : value.substr(b, e - b + 1);
    if (name == "location" && t->redirect_status && t->opts->same_host_redirects && t->opts->max_redirects > 0) {
      char* current = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &current);
      if (!current || !same_host(current, value)) {
        t->abort_reason = Failure::refused_redirect;
        return 0;
      }
    }
    t->resp.headers[name] = value;
  }
  return size * n;
}

bool report_headers(Transfer* t) {
  if (t->headers_reported) return true;
  t->headers_reported = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->resp.status);
  char* eff = nullptr;
  curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) t->resp.effective_url = eff;
  if (t->on_headers && *t->on_headers && !(*t->on_headers)(t->resp)) {
    t->abort_reason = Failure::sink;
    return false;
  }
  return true;
}

size_t on_body(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (!report_headers(t)) return 0;
  if (t->opts->max_bytes && t->received + len > t->opts->max_bytes) {
    t->abort_reason = Failure::too_large;
    return 0;
  }
  t->received += len;
  if (t->sink && *t->sink) {
    if (!(*t->sink)(reinterpret_cast<const std::uint8_t*>(buf), len)) {
      t->abort_reason = Failure::sink;
      return 0;
    }
  } else {
    t->resp.body.insert(t->resp.body.end(), buf, buf + len);
  }
  return len;
}

int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->opts->cancel && t->opts->cancel->load()) {
    t->abort_reason = Failure::cancelled;
    return 1;
  }
  // Read time-out: no byte for read_timeout_s once connected.
  auto now = std::chrono::steady_clock::now();
  if (dlnow != t->last_dl) {
    t->last_dl = dlnow;
    t->last_activity = now;
  } else if (t->opts->read_timeout_s > 0 && now - t->last_activity > std::chrono::seconds(t->opts->read_timeout_s)) {
    t->abort_reason = Failure::timeout;
    return 1;
  }
  if (t->opts->total_timeout_s > 0 && now - t->started >= std::chrono::seconds(t->opts->total_timeout_s)) {
    t->abort_reason = Failure::deadline;
    return 1;
  }
  // Low-speed cut-off, judged over whole windows from the request's start
  // (waiting for the answer's first byte counts as no speed at all).
  if (t->opts->low_speed_bytes > 0 && t->opts->low_speed_window_s > 0) {
    auto window = std::chrono::seconds(t->opts->low_speed_window_s);
    if (now - t->window_start >= window) {
      if (dlnow - t->window_dl < static_cast<curl_off_t>(t->opts->low_speed_bytes) * t->opts->low_speed_window_s) {
        // Nothing of the body in the whole window: the server does not answer.
        t->abort_reason = dlnow == 0 ? Failure::timeout : Failure::too_slow;
        return 1;
      }
      t->window_start = now;
      t->window_dl = dlnow;
    }
  }
  return 0;
}

}  // namespace

std::string url_scheme(const std::string& url) {
  auto p = url.find("://");
  if (p == std::string::npos) return "";
  return lower(url.substr(0, p));
}

std::optional<std::string> parse_absolute_url_scheme(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      out = lower(scheme);
      curl_free(scheme);
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::string describe(const Error& e) {
  switch (e.kind) {
    case Failure::timeout:
      return "сервер не отвечает";
    case Failure::too_slow:
      return "сервер передаёт данные слишком медленно";
    case Failure::deadline:
      return "загрузка не уложилась в отведённое время";
    case Failure::too_large:
      return "ответ сервера больше допустимого";
    case Failure::cancelled:
      return "загрузка остановлена";
    case Failure::bad_url:
      return "неверный адрес";
    case Failure::refused_scheme:
      return "адрес не по https";
    case Failure::refused_redirect:
      return "сервер перенаправил запрос на другой сервер";
    case Failure::sink:
      return "загрузка прервана";
    case Failure::none:
    case Failure::network:
      break;
  }
  return "нет соединения с сервером";
}

std::string status_text(long status) { return "сервер ответил HTTP " + std::to_string(status); }

long deadline_for(std::uint64_t bytes) {
  return kDeadlineBaseS + static_cast<long>((bytes + kDeadlineFloorRate - 1) / kDeadlineFloorRate);
}

void limit_transfer_to(Options& o, long deadline_s) {
  o.low_speed_bytes = kLowSpeedBytes;
  o.low_speed_window_s = kLowSpeedWindowS;
  o.total_timeout_s = deadline_s;
}

void limit_transfer(Options& o, std::uint64_t bytes) { limit_transfer_to(o, deadline_for(bytes)); }

namespace {
std::expected<Response, Error> perform(CURL* reuse, const std::string& url, const Options& opts, const Sink& sink,
                                       const HeadersSeen& on_headers);
}  // namespace

std::expected<Response, Error> get(const std::string& url, const Options& opts, const Sink& sink,
                                   const HeadersSeen& on_headers) {
  return perform(nullptr, url, opts, sink, on_headers);
}

Session::Session() : handle_((global_init(), curl_easy_init())) {}
Session::~Session() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}
std::expected<Response, Error> Session::get(const std::string& url, const Options& opts, const Sink& sink,
                                            const HeadersSeen& on_headers) {
  if (!handle_) return std::unexpected(Error{Failure::network, "curl_easy_init failed"});
  return perform(static_cast<CURL*>(handle_), url, opts, sink, on_headers);
}

namespace {
// `reuse`: a kept handle whose options are reset (its connections stay), or
// nullptr for a handle of this request alone.
std::expected<Response, Error> perform(CURL* reuse, const std::string& url, const Options& opts, const Sink& sink,
                                       const HeadersSeen& on_headers) {
  global_init();
  std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https") return std::unexpected(Error{Failure::bad_url, "unsupported URL"});
  if (opts.https_only && scheme != "https")
    return std::unexpected(Error{Failure::refused_scheme, "only https is allowed"});

  CURL* curl = reuse ? reuse : curl_easy_init();
  if (!curl) return std::unexpected(Error{Failure::network, "curl_easy_init failed"});
  if (reuse) curl_easy_reset(curl);
  Transfer t{&opts, &sink, &on_headers, {}, 0, false, Failure::none, curl};
  t.started = t.last_activity = t.window_start = std::chrono::steady_clock::now();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const char* protocols = opts.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, opts.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, opts.max_redirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, opts.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
  // The deadline is watched by the progress callback (to tell it from the
  // connect time-out); curl's own, a second later, is a backstop.
  if (opts.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, opts.total_timeout_s + 1);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
  if (!opts.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, opts.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  t.last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (opts.max_bytes) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)opts.max_bytes);

  std::string range;
  if (opts.range_from) {
    range = std::to_string(*opts.range_from) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  } else if (opts.accept_encoding) {
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  // Without ACCEPT_ENCODING curl passes bodies through undecoded, so a range
  // is never combined with content decoding.

  struct curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : opts.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  if (opts.range_from) hdrs = curl_slist_append(hdrs, "Accept-Encoding: identity");
  if (hdrs) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hdrs);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK)
    report_headers(&t);
  else if (!t.headers_reported) {
    // Headers may have arrived without a body (e.g. an empty 404).
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    t.resp.status = code;
  }
  if (hdrs) curl_slist_free_all(hdrs);
  if (!reuse) curl_easy_cleanup(curl);

  if (rc == CURLE_OK) return std::move(t.resp);
  Error err;
  err.message = curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      err.kind = Failure::timeout;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      err.kind = Failure::too_large;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      err.kind = Failure::refused_scheme;
      break;
    case CURLE_URL_MALFORMAT:
      err.kind = Failure::bad_url;
      break;
    default:
      err.kind = Failure::network;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && opts.total_timeout_s > 0 &&
      std::chrono::steady_clock::now() - t.started >= std::chrono::seconds(opts.total_timeout_s))
    err.kind = Failure::deadline;
  if (t.abort_reason != Failure::none) err.kind = t.abort_reason;
  switch (t.abort_reason) {
    case Failure::timeout:
      err.message = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
      break;
    case Failure::too_slow:
      err.message = "under " + std::to_string(opts.low_speed_bytes) + " bytes/s for " +
                    std::to_string(opts.low_speed_window_s) + " s";
      break;
    case Failure::deadline:
      err.message = "deadline of " + std::to_string(opts.total_timeout_s) + " s passed";
      break;
    case Failure::refused_redirect:
      err.message = "redirect to another host refused";
      break;
    default:
      break;
  }
  if (opts.log_failures && err.kind != Failure::cancelled && err.kind != Failure::sink) {
    // The English stays here; the user is told describe()'s text.
    std::string where = url.substr(0, url.find_first_of("?#"));
    std::cerr << "Orvanta Maps: HTTP " << where << ": " << err.message << std::endl;
  }
  return std::unexpected(err);
}
}  // namespace

}  // namespace ovd::http
