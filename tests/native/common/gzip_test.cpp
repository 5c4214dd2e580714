#include "common/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace ovd;

namespace {

Bytes gzip_of(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, text.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST(Gzip, InflateKindsTable) {
  const std::string text(100000, 'a');
  const Bytes whole = gzip_of(text);
  Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  Bytes garbage = whole;
  garbage[12] ^= 0xFF;
  Bytes trailing = whole;
  trailing.insert(trailing.end(), {'x', 'y', 'z'});
  struct Case {
    const char* what;
    Bytes in;
    std::size_t cap;
    gzip::Inflate want;
  } cases[] = {
      {"whole", whole, 1 << 20, gzip::Inflate::ok},
      {"exactly the cap", whole, text.size(), gzip::Inflate::ok},
      {"one byte over the cap", whole, text.size() - 1, gzip::Inflate::too_big},
      {"cut in half", cut, 1 << 20, gzip::Inflate::truncated},
      {"header only", Bytes{0x1F, 0x8B, 8, 0}, 1 << 20, gzip::Inflate::truncated},
      {"damaged data", garbage, 1 << 20, gzip::Inflate::corrupt},
      {"bytes after the member", trailing, 1 << 20, gzip::Inflate::ok},
  };
  for (const auto& c : cases) {
    Bytes out{1, 2, 3};
    auto r = gzip::inflate_capped(c.in, out, c.cap);
    EXPECT_EQ(r.status, c.want) << c.what;
    if (c.want == gzip::Inflate::ok) EXPECT_EQ(std::string(out.begin(), out.end()), text) << c.what;
    if (c.want == gzip::Inflate::corrupt) EXPECT_FALSE(r.detail.empty()) << c.what;
  }
  EXPECT_TRUE(gzip::is_gzip(whole));
  EXPECT_FALSE(gzip::is_gzip(Bytes{0x1F}));
  EXPECT_FALSE(gzip::is_gzip(Bytes{'{', '}'}));
}
