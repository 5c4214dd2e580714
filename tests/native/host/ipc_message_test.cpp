// The message road's texts: what a posted message must be to reach a command,
// and the one text a reply becomes.
#include "host/ipc_message.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <limits>
#include <random>

using namespace ovd;
using namespace ovd::host;

namespace {
const std::string kKey(32, 'k');
}

TEST(IpcMessage, RefusalsBeforeAnyCommandRuns) {
  struct Case {
    const char* name;
    std::string key, args;
    std::string error;  // empty: accepted
  } cases[] = {
      {"this run's key", kKey, R"({"path":"/x"})", ""},
      {"no arguments", kKey, "", ""},
      {"no key", "", "{}", kNotThroughApi},
      {"another key", std::string(32, 'x'), "{}", kNotThroughApi},
      {"key cut short", kKey.substr(1), "{}", kNotThroughApi},
      {"not JSON", kKey, "{\"path\":", "тело запроса IPC не является JSON"},
      {"trailing garbage", kKey, "{} x", "тело запроса IPC не является JSON"},
      {"nested too deep", kKey, std::string(300, '[') + std::string(300, ']'),
       "тело запроса IPC вложено слишком глубоко"},
      {"past the size limit", kKey, '"' + std::string(kMaxIpcMessage - 1, 'a') + '"', kTooLarge},
      {"past the size limit without the key", "", std::string(kMaxIpcMessage + 1, ' '), kTooLarge},
  };
  for (const auto& c : cases) {
    auto r = read_ipc_message(c.key, "inspect_offline_map", c.args, kKey);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->command, "inspect_offline_map") << c.name;
      EXPECT_FALSE(r->payload.is_raw) << c.name;
      EXPECT_TRUE(r->headers.empty()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  auto none = read_ipc_message(kKey, "get_app_version", "", kKey);
  EXPECT_TRUE(none->payload.value.is_null());
  auto args = read_ipc_message(kKey, "read_offline_tile", R"({"x":1,"y":2.5})", kKey);
  EXPECT_TRUE(args->payload.value["x"].is_number_integer());
  EXPECT_TRUE(args->payload.value["y"].is_number_float());
}

TEST(IpcMessage, ReplyTexts) {
  EXPECT_EQ(encode_message_reply(Reply(json("0.9.44"))), "j\"0.9.44\"");
  EXPECT_EQ(encode_message_reply(Reply(json(nullptr))), "jnull");
  EXPECT_EQ(encode_message_reply(Reply(json(std::numeric_limits<double>::infinity()))), "jnull");
  ordered_json ordered;
  ordered["version"] = 3;
  ordered["fromServer"] = false;
  ordered["activated"] = false;
  EXPECT_EQ(encode_message_reply(Reply(ordered)), R"(j{"version":3,"fromServer":false,"activated":false})");
  EXPECT_EQ(encode_message_reply(Reply(json("a\xff"
                                            "b"))),
            "j\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(encode_message_reply(CommandResult(fail("нет такой карты"))), "e\"нет такой карты\"");
  EXPECT_EQ(encode_message_reply(CommandResult(fail("say \"x\"\n"))), R"(e"say \"x\"\n")");
  EXPECT_EQ(encode_message_reply(Reply(Bytes{})), "b");
  EXPECT_EQ(encode_message_reply(Reply(Bytes{0x89, 0x50, 0x4e, 0x47, 0xff})), "biVBOR/8=");
}

TEST(IpcMessage, Base64OfEveryTailLength) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : cases) {
    std::string in = c.in;
    EXPECT_EQ(base64_encode(Bytes(in.begin(), in.end())), c.out) << c.in;
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text = base64_encode(all);
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(336), "/P3+/w==");
}

TEST(IpcMessage, Base64DecodesBackToTheBytes) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 400; n += 1 + n / 16) {
    Bytes in(n);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    std::string text = base64_encode(in);
    Bytes back(n + 1);
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(back.data(), back.size(), text.data(), text.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0)
        << n;
    back.resize(len);
    EXPECT_EQ(back, in) << n;
  }
}
