/*
 * Runs the tile download code against small HTTP servers on the loopback address. Most tests start
 * a LoopbackServer whose replies are chosen by path in tile_routes, fetch with fast_agent, and
 * compare the byte count or the exact error text. The command test goes through the JSON call
 * layer instead of calling http_get_tile directly. The last test uses its own KeepAliveServer,
 * because it has to count connections rather than requests.
 */
#include "raster/tile_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ipc_helpers.hpp"
#include "loopback_server.hpp"

using namespace ovd;
using namespace ovd::test;
using namespace ovd::raster;
namespace cmd = ovd::raster;

namespace {

// Picks a canned reply by path. Replies that respond() is not used for are written raw, because
// they need a missing length, a wrong length or a pause.
void tile_routes(const HttpRequest& r, Conn& c) {
  const std::string& p = r.path;
  if (p == "/tile.png")
    respond(c, 200, "\x89PNG-tile", {{"Content-Type", "image/png"}});
  else if (p == "/empty")
    respond(c, 200, "");
  else if (p == "/nocontent")
    respond(c, 204, "");
  else if (p == "/notmodified")
    c.write("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
  else if (p == "/missing")
    respond(c, 404, "not here");
  else if (p == "/gone-big")
    respond(c, 410, std::string(3 * 1024 * 1024, 'e'));
  else if (p == "/error")
    respond(c, 500, "oops");
  else if (p == "/exact")
    respond(c, 200, std::string(kMaxTileBytes, 't'));
  else if (p == "/over")
    respond(c, 200, std::string(kMaxTileBytes + 1, 't'));
  else if (p == "/endless") {
    // There is no Content-Length here, so the client cannot refuse by the announced size and has
    // to count the bytes as they arrive.
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    std::string chunk(64 * 1024, 'z');
    // Sends at most 100 x 64 KiB = 6.25 MiB, and stops early once a write fails, as it can when
    // the client has given up.
    for (int i = 0; i < 100 && c.write(chunk); ++i) {
    }
  } else if (p.rfind("/hop/", 0) == 0) {
    // /hop/n answers with a redirect to /hop/n-1 until /hop/0 gives the body, so the number in the
    // path is the number of redirects to follow.
    int n = std::stoi(p.substr(5));
    if (n == 0)
      respond(c, 200, "landed");
    else
      respond(c, 302, "", {{"Location", "/hop/" + std::to_string(n - 1)}});
  } else if (p == "/to-ftp")
    respond(c, 301, "", {{"Location", "ftp://127.0.0.1/x"}});
  else if (p == "/stall") {
    // Promises 10 bytes, sends 2 and goes quiet, so the wait happens in the middle of the body.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  } else if (p == "/silent") {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  } else if (p == "/drop") {
    // Promises 100 bytes but closes after 10; the client must report an error rather than return a
    // short tile.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
    c.close();
  } else
    respond(c, 404, "");
}

// Keeps the production settings, including the redirect limit, and shortens the time-outs so that
// the silent routes fail within about a second.
http::Options fast_agent() {
  http::Options o = tile_http_agent();
  o.connect_timeout_s = 2;
  o.read_timeout_s = 1;
  return o;
}

}  // namespace

TEST(TileFetch, StatusSizeAndRedirectTable) {
  LoopbackServer srv(tile_routes);
  const std::string base = srv.base_url();
  // Sizes are body bytes: the PNG reply is 0x89 plus 8 characters, 9 in total, and "landed" is 6.
  // An empty 200 or 204 counts as success with no bytes. A 304 has a text of its own without the
  // URL, unlike the 4xx and 5xx replies.
  struct Case {
    std::string path;
    bool ok;
    std::size_t size;   // when ok
    std::string error;  // exact text when not ok and not empty
  } cases[] = {
      {"/tile.png", true, 9, ""},
      {"/empty", true, 0, ""},
      {"/nocontent", true, 0, ""},
      {"/exact", true, kMaxTileBytes, ""},
      {"/hop/5", true, 6, ""},
      {"/missing", false, 0, base + "/missing: status code 404"},
      {"/gone-big", false, 0, base + "/gone-big: status code 410"},
      {"/error", false, 0, base + "/error: status code 500"},
      {"/notmodified", false, 0, "HTTP 304"},
      {"/over", false, 0, "Тайл слишком большой"},
      {"/endless", false, 0, "Тайл слишком большой"},
  };
  for (const auto& c : cases) {
    auto r = http_get_tile(fast_agent(), base + c.path);
    if (c.ok) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->size(), c.size) << c.path;
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.path;
    }
  }
  // Transport failures carry the client's own text, never a status tail.
  for (const char* path : {"/hop/6", "/to-ftp", "/drop"}) {
    auto r = http_get_tile(fast_agent(), base + path);
    ASSERT_FALSE(r) << path;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find("status code"), std::string::npos) << path << ": " << r.error();
  }
  // Only the /hop/5 request gets here. /hop/6 uses up its 5 redirects on reaching /hop/1 and fails
  // there, so a second hit would mean the limit had grown.
  EXPECT_EQ(srv.hits("/hop/0"), 1);
}

TEST(TileFetch, UrlRefusalsAndSchemeCase) {
  LoopbackServer srv(tile_routes);
  // The last URL is built with an explicit length of 19 to keep its NUL byte. A plain C string
  // would end before it and leave a valid address.
  struct Case {
    std::string url, error;
  } cases[] = {
      {"ftp://127.0.0.1/tile.png", "Разрешены только http/https тайлы"},
      {"file:///etc/hostname", "Разрешены только http/https тайлы"},
      {"not a url", "Некорректный URL тайла"},
      {"/tile.png", "Некорректный URL тайла"},
      {"http://", "Некорректный URL тайла"},
      {std::string("http://127.0.0.1/\0x", 19), "Некорректный URL тайла"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(http_get_tile(fast_agent(), c.url)), c.error) << c.url;
  EXPECT_EQ(srv.total_hits(), 0);
  // Schemes are compared without regard to case, so the upper-case form must be fetched like the
  // lower-case one.
  auto caps = http_get_tile(fast_agent(), "HTTP://127.0.0.1:" + std::to_string(srv.port()) + "/tile.png");
  EXPECT_TRUE(caps) << caps.error();
}

TEST(TileFetch, RequestShape) {
  LoopbackServer srv(tile_routes);
  ASSERT_TRUE(http_get_tile(fast_agent(), srv.base_url() + "/tile.png"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(*reqs[0].header("user-agent"), "Orvanta/0.9 tile-cache");
  EXPECT_EQ(*reqs[0].header("accept"), "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
  // A null pointer means the header was not sent, so the server is not invited to compress the
  // tile.
  EXPECT_EQ(reqs[0].header("accept-encoding"), nullptr);
  // The real limits are checked as plain values, because fast_agent overrides both time-outs in
  // the requests above.
  http::Options agent = tile_http_agent();
  EXPECT_EQ(agent.connect_timeout_s, 8);
  EXPECT_EQ(agent.read_timeout_s, 15);
  EXPECT_EQ(agent.max_redirects, 5);
}

TEST(TileFetch, SilenceEndsTheRequest) {
  LoopbackServer srv(tile_routes);
  // Silence after the headers and before them, side by side to keep the test short.
  // The server gives up after 2 s, so only the 1 s read time-out yields this text.
  const char* paths[2] = {"/stall", "/silent"};
  // Each thread writes its own slot and both are joined before the slots are read, so no lock is
  // needed.
  Result<Bytes> results[2] = {Bytes{}, Bytes{}};
  std::thread runs[2];
  // i is captured by value; by reference, a thread could see the loop's later value and use the
  // wrong path and slot.
  for (int i = 0; i < 2; ++i)
    runs[i] = std::thread([&, i] { results[i] = http_get_tile(fast_agent(), srv.base_url() + paths[i]); });
  for (auto& t : runs) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(results[i]), "сервер тайлов не ответил вовремя (Timeout was reached)") << paths[i];
  }
}

TEST(TileFetch, CommandRepliesNumbersOrTheErrorText) {
  LoopbackServer srv(tile_routes);
  auto ok = json_reply(cmd::fetch_tile_bytes(json_call("fetch_tile_bytes", {{"url", srv.base_url() + "/tile.png"}})));
  // The reply is a JSON array of byte values: 137 is 0x89, then 80, 78, 71 for "PNG".
  EXPECT_EQ(ok.dump(), "[137,80,78,71,45,116,105,108,101]");
  auto empty =
      json_reply(cmd::fetch_tile_bytes(json_call("fetch_tile_bytes", {{"url", srv.base_url() + "/nocontent"}})));
  // A tile without content is an empty array, not null or an error.
  EXPECT_EQ(empty, json::array());
  EXPECT_EQ(error_of(cmd::fetch_tile_bytes(json_call("fetch_tile_bytes", {{"url", srv.base_url() + "/missing"}}))),
            srv.base_url() + "/missing: status code 404");
  EXPECT_EQ(error_of(cmd::fetch_tile_bytes(json_call("fetch_tile_bytes", {{"url", 5}}))),
            "invalid args `url` for command `fetch_tile_bytes`: invalid type: integer `5`, expected a string");
}

namespace {
// A server that keeps connections open between requests and counts them.
class KeepAliveServer {
 public:
  // The port is filled in before the thread starts, so url() can be used as soon as the
  // constructor returns. One thread serves one connection at a time, and a second client would
  // wait until the first disconnects.
  KeepAliveServer() {
    fd_ = test::listen_on_loopback(&port_);
    thread_ = std::thread([this] {
      int c;
      while ((c = ::accept(fd_, nullptr, nullptr)) >= 0) {
        ++connections;
        std::string buf;
        char tmp[4096];
        ssize_t n;
        while ((n = ::recv(c, tmp, sizeof tmp, 0)) > 0) {
          buf.append(tmp, static_cast<std::size_t>(n));
          std::size_t end;
          // Requests are cut at the blank line that ends their headers, so one split over several
          // reads, or several arriving in one read, are both answered. This relies on requests
          // having no body.
          while ((end = buf.find("\r\n\r\n")) != std::string::npos) {
            // The 13 characters include the space after the path, so a longer path that merely
            // begins with /missing does not match.
            bool missing = buf.compare(0, 13, "GET /missing ") == 0;
            buf.erase(0, end + 4);
            // A refusal with a body, as tile servers send them.
            std::string resp = missing ? "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here."
                                       : "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n\x89PNG..";
            ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
          }
        }
        ::close(c);
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept fail, which ends the thread's
  // outer loop.
  ~KeepAliveServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread may still be waiting in recv on an open connection, so join returns only after
    // the client has disconnected.
    thread_.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Written by the server thread and read by the test, hence atomic.
  std::atomic<int> connections{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
}  // namespace

TEST(TileFetch, WorkerSessionKeepsItsConnection) {
  KeepAliveServer srv;
  // Declared after the server so that it is destroyed first; the server's destructor waits for the
  // client's connection to end.
  http::Session session;
  for (int i = 0; i < 5; ++i) {
    auto r = http_get_tile(fast_agent(), srv.url("/tile.png"), &session);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 6u);
  }
  // Refusals in between (tiles of an area the server has not) keep the
  // connection for the next tile.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error_of(http_get_tile(fast_agent(), srv.url("/missing"), &session)),
              srv.url("/missing") + ": status code 404");
  }
  EXPECT_TRUE(http_get_tile(fast_agent(), srv.url("/tile.png"), &session));
  // All nine requests (5 tiles, 3 refusals, 1 tile) must share one connection. A client that
  // dropped the connection after a 404 would show a higher count here.
  EXPECT_EQ(srv.connections.load(), 1);
}
