#include "common/http.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "loopback_server.hpp"
#include "ovd_config.hpp"
#include "test_support.hpp"

using namespace ovd;
using ovd::test::LoopbackServer;

TEST(Http, StatusBodyCapRedirectAndStall) {
  LoopbackServer srv([](const test::HttpRequest& r, test::Conn& c) {
    if (r.path == "/ok")
      test::respond(c, 200, "hello", {{"Content-Type", "text/plain"}});
    else if (r.path == "/big")
      test::respond(c, 200, std::string(5000, 'x'));
    else if (r.path == "/redir")
      test::respond(c, 302, "", {{"Location", "/ok"}});
    else if (r.path == "/stall") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
      std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    } else
      test::respond(c, 404, "no");
  });
  http::Options o;
  o.connect_timeout_s = 2;
  o.read_timeout_s = 1;

  auto ok = http::get(srv.base_url() + "/ok", o);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(std::string(ok->body.begin(), ok->body.end()), "hello");
  EXPECT_EQ(ok->headers["content-type"], "text/plain");

  auto nf = http::get(srv.base_url() + "/missing", o);
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);

  o.max_bytes = 1000;
  auto big = http::get(srv.base_url() + "/big", o);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, http::Failure::too_large);
  o.max_bytes = 0;

  auto red = http::get(srv.base_url() + "/redir", o);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->status, 200);
  o.max_redirects = 0;
  auto nored = http::get(srv.base_url() + "/redir", o);
  ASSERT_TRUE(nored);
  EXPECT_EQ(nored->status, 302);
  o.max_redirects = 5;

  auto st = http::get(srv.base_url() + "/stall", o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, http::Failure::timeout);

  o.https_only = true;
  auto plain = http::get(srv.base_url() + "/ok", o);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, http::Failure::refused_scheme);
  EXPECT_FALSE(http::get("file:///etc/passwd", http::Options{}));
}

// ---- the four server faults -------------------------------------------------

namespace {

// A listening socket on loopback that never accepts: the kernel completes the
// handshake, the request is sent, and no program ever reads it.
class DeafListener {
 public:
  DeafListener() { fd_ = test::listen_on_loopback(&port_); }
  ~DeafListener() { ::close(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

long resident_kib() { return test::process_status_kib("VmRSS"); }

}  // namespace

// Each fault ends by the rule's cut-off or deadline, not by a read time-out
// that a trickle keeps from firing; the connection is given up, so the next
// request on the same session, once the server is healed, is answered; the
// body is never held beyond its cap.
TEST(Http, ServerFaultsEndInTimeAndFreeTheConnection) {
  std::atomic<bool> healed{false}, done{false};
  const std::string big_body(8 << 20, 'x');
  LoopbackServer srv([&](const test::HttpRequest& r, test::Conn& c) {
    if (healed || r.path == "/ok") return test::respond(c, 200, "healed");
    auto hold = [&](int ms_per_byte) {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
      for (int i = 0; i < 600 && !healed && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_per_byte ? ms_per_byte : 100));
        if (ms_per_byte && !c.write("x")) return;
      }
    };
    if (r.path == "/stall") return hold(0);
    if (r.path == "/trickle") return hold(1000);
    if (r.path == "/steady") {
      // 2 KiB a second: above the cut-off, so only the deadline ends it.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
      for (int i = 0; i < 600 && !healed && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!c.write(std::string(205, 'x'))) return;
      }
      return;
    }
    if (r.path == "/big-declared") return test::respond(c, 200, big_body);
    if (r.path == "/big") {
      // 200 MiB of a valid answer without a length: the cap is met on the way.
      c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 25 && !done; ++i)
        if (!c.write(big_body)) return;
    }
  });
  srv.keep_connections(true);
  DeafListener deaf;

  http::Options o;
  o.connect_timeout_s = 15;
  o.read_timeout_s = 30;  // longer than every limit below: they must end it
  o.low_speed_bytes = http::kLowSpeedBytes;
  o.low_speed_window_s = 2;
  o.total_timeout_s = 6;
  o.max_bytes = 1 << 20;
  struct Case {
    const char* name;
    std::string url;
    http::Failure want;
    double limit_s;  // the cut-off or deadline that must end it
  } cases[] = {
      {"stall after the headers", srv.base_url() + "/stall", http::Failure::timeout, 2},
      {"a byte a second", srv.base_url() + "/trickle", http::Failure::too_slow, 2},
      {"a listener that never accepts", deaf.base_url() + "/x", http::Failure::timeout, 2},
      {"2 KiB a second past the deadline", srv.base_url() + "/steady", http::Failure::deadline, 6},
      {"an oversized answer with its length", srv.base_url() + "/big-declared", http::Failure::too_large, 0},
      {"an oversized answer without a length", srv.base_url() + "/big", http::Failure::too_large, 0},
  };
  http::Session session;
  for (const auto& c : cases) {
    healed = false;
    long rss_before = resident_kib();
    auto t0 = std::chrono::steady_clock::now();
    auto r = session.get(c.url, o);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long grew_kib = resident_kib() - rss_before;
    std::printf("%-40s ended after %.2f s (limit %.0f s), memory +%ld KiB\n", c.name, took, c.limit_s, grew_kib);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.want) << c.name << ": " << r.error().message;
    EXPECT_FALSE(http::describe(r.error()).empty());
    // Never before its limit; after it, within a margin a busy machine keeps.
    EXPECT_GE(took, c.limit_s - 0.1) << c.name;
    EXPECT_LT(took, c.limit_s + 5) << c.name;
    EXPECT_LT(grew_kib, 100 * 1024) << c.name;

    healed = true;
    auto next = session.get(srv.base_url() + "/ok", o);
    ASSERT_TRUE(next) << c.name << ": the request after the server healed: " << next.error().message;
    EXPECT_EQ(std::string(next->body.begin(), next->body.end()), "healed") << c.name;
  }
  done = true;
}

// The rule's deadlines: a Part's fixed number, else time in proportion to
// the bytes to fetch, never none.
TEST(Http, TransferRuleGivesEveryTransferAnEnd) {
  http::Options small, large, fixed;
  http::limit_transfer(small, 1 << 20);
  http::limit_transfer(large, 100'000'000);
  http::limit_transfer_to(fixed, 600);
  EXPECT_EQ(fixed.total_timeout_s, 600);
  EXPECT_GT(small.total_timeout_s, 0);
  EXPECT_GT(large.total_timeout_s, small.total_timeout_s);
  // At the floor rate the whole of it fits, and no more than that and the base.
  EXPECT_GE(large.total_timeout_s * static_cast<long long>(http::kDeadlineFloorRate), 100'000'000LL);
  EXPECT_LE(large.total_timeout_s, http::kDeadlineBaseS + 100'000'000 / http::kDeadlineFloorRate + 1);
  for (const auto* o : {&small, &large, &fixed}) {
    EXPECT_EQ(o->low_speed_bytes, http::kLowSpeedBytes);
    EXPECT_EQ(o->low_speed_window_s, http::kLowSpeedWindowS);
  }
}
