#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace ovd::test {

namespace {
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

int listen_on_loopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

bool Conn::write(std::string_view data) {
  if (tls_) {
    while (!data.empty() && fd_ >= 0) {
      int n = SSL_write(static_cast<SSL*>(tls_), data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }
  while (!data.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

void Conn::close() {
  if (tls_ && fd_ >= 0) {
    SSL_shutdown(static_cast<SSL*>(tls_));
    SSL_free(static_cast<SSL*>(tls_));
    tls_ = nullptr;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

void respond(Conn& c, int status, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    head += k + ": " + v + "\r\n";
    if (lower(k) == "content-length") has_length = true;
  }
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += c.keep_alive() ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  c.write(head);
  c.write(body);
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) { start(); }

LoopbackServer::LoopbackServer(Handler handler, const TlsFiles& tls) : handler_(std::move(handler)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS set-up failed: " + tls.cert);
  tls_ = ctx;
  start();
}

void LoopbackServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> ws;
  {
    std::lock_guard l(mu_);
    ws.swap(workers_);
  }
  for (auto& w : ws)
    if (w.joinable()) w.join();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    workers_.emplace_back([this, fd] { tls_ ? serve_tls(fd) : serve(fd); });
  }
}

namespace {
// The request head and body of "METHOD target HTTP/1.1\r\n...".
HttpRequest parse_request(const std::string& buf, std::size_t head_end) {
  HttpRequest req;
  std::string head = buf.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      req.headers[lower(line.substr(0, colon))] = v;
    }
    pos = e + 2;
  }
  req.body = buf.substr(head_end + 4);
  return req;
}
}  // namespace

void LoopbackServer::serve(int fd) {
  ++connections_;
  if (keep_) {
    // A kept connection answers the next request at once, not after the
    // peer's delayed acknowledgement of a short write.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::string buf;
  char tmp[16384];
  for (;;) {
    std::size_t head_end = buf.find("\r\n\r\n");
    while (head_end == std::string::npos) {
      // Five seconds for a request; a kept connection also ends with the server.
      int ready = 0;
      for (int waited = 0; waited < 5000 && ready == 0 && !stop_; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        ready = ::poll(&p, 1, 100);
      }
      if (ready <= 0) {
        ::close(fd);
        return;
      }
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(tmp, static_cast<std::size_t>(n));
      head_end = buf.find("\r\n\r\n");
    }
    HttpRequest req = parse_request(buf, head_end);
    std::size_t want = 0;
    if (auto* cl = req.header("content-length")) {
      want = std::stoul(*cl);
      while (req.body.size() < want) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        req.body.append(tmp, static_cast<std::size_t>(n));
      }
    }
    // What came after this request's body is the start of the next one.
    std::size_t used = head_end + 4 + std::min(want, req.body.size());
    buf.erase(0, std::min(used, buf.size()));
    const std::string* conn_header = req.header("connection");
    bool keep = keep_ && !stop_ && !(conn_header && lower(*conn_header) == "close");
    if (keep && req.body.size() > want) req.body.resize(want);
    Conn c(fd);
    c.set_keep_alive(keep);
    handle(std::move(req), c);
    if (c.closed()) return;
  }
}

void LoopbackServer::serve_tls(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
  SSL_set_fd(ssl, fd);
  Conn c(fd, ssl);
  if (SSL_accept(ssl) != 1) {
    c.close();
    return;
  }
  std::string buf;
  char tmp[16384];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    int n = SSL_read(ssl, tmp, sizeof tmp);
    if (n <= 0) {
      c.close();
      return;
    }
    buf.append(tmp, static_cast<std::size_t>(n));
    head_end = buf.find("\r\n\r\n");
  }
  HttpRequest req = parse_request(buf, head_end);
  if (auto* cl = req.header("content-length")) {
    std::size_t want = std::stoul(*cl);
    while (req.body.size() < want) {
      int n = SSL_read(ssl, tmp, sizeof tmp);
      if (n <= 0) break;
      req.body.append(tmp, static_cast<std::size_t>(n));
    }
  }
  handle(std::move(req), c);
}

void LoopbackServer::handle(HttpRequest req, Conn& c) {
  {
    std::lock_guard l(mu_);
    seen_.push_back(req);
  }
  handler_(req, c);
  if (!c.keep_alive()) c.close();
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard l(mu_);
  int n = 0;
  for (const auto& r : seen_)
    if (r.path == path) ++n;
  return n;
}

int LoopbackServer::total_hits() const {
  std::lock_guard l(mu_);
  return static_cast<int>(seen_.size());
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard l(mu_);
  return seen_;
}

}  // namespace ovd::test
