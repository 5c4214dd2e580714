// A small HTTP/1.1 server on 127.0.0.1 for native tests: the test decides what
// each request gets, down to raw bytes, so faults (drops, stalls, wrong
// lengths, redirects) can be staged. One thread per connection; every
// response closes its connection, unless the server is told to keep them
// (as tile servers do) with keep_connections().
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ovd::test {

struct HttpRequest {
  std::string method;
  std::string target;                          // raw path and query, as sent
  std::string path;                            // target without the query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

class Conn {
 public:
  explicit Conn(int fd, void* tls = nullptr) : fd_(fd), tls_(tls) {}
  // Writes raw bytes; false once the peer has gone.
  bool write(std::string_view data);
  void close();
  bool closed() const { return fd_ < 0; }
  // Whether the response may leave the connection open for the next request.
  bool keep_alive() const { return keep_alive_; }
  void set_keep_alive(bool on) { keep_alive_ = on; }

 private:
  int fd_;
  void* tls_;  // the connection's SSL object when the server speaks https
  bool keep_alive_ = false;
};

using Handler = std::function<void(const HttpRequest&, Conn&)>;

// A listening socket on 127.0.0.1 at a free port (put into *port), for a test
// that accepts (or never accepts) by itself.
int listen_on_loopback(int* port);

// A complete response with Content-Length and Connection: close (keep-alive
// on a connection the server keeps).
void respond(Conn& c, int status, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

// Certificate and key (PEM files) for an https server.
struct TlsFiles {
  std::string cert;
  std::string key;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler);
  LoopbackServer(Handler handler, const TlsFiles& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  // Requests seen for a path (without query), and in total.
  int hits(const std::string& path) const;
  int total_hits() const;
  // Plain-http connections stay open between requests (until the client
  // closes one, asks to, or it is idle for five seconds); connections opened.
  void keep_connections(bool on) { keep_ = on; }
  int connections() const { return connections_.load(); }
  // The requests seen so far, in arrival order.
  std::vector<HttpRequest> requests() const;

 private:
  void start();
  void accept_loop();
  void serve(int fd);
  void serve_tls(int fd);
  void handle(HttpRequest req, Conn& c);

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> seen_;
};

}  // namespace ovd::test
