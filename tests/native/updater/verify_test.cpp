// Versions and package signatures: signatures made by Debian's minisign with
// the build's test key, and the ways a signature must be refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include "ovd_config.hpp"
#include "update_fixture.hpp"
#include "updater/minisign.hpp"
#include "updater/texts.hpp"
#include "updater/version.hpp"

namespace ovd::updater {
namespace {

using test::minisign_sign;
using test::test_keys;

// What a trusted comment names: nothing when it vouches for the version
// offered, else the other version it names ("" for none).
TEST(SemVer, VersionNamedByATrustedComment) {
  // The rows fall into three groups: comments that name the offered version and no other, comments
  // that name a different one, and comments without a readable version. One other version is
  // enough to refuse: "0.9.50, replaces 0.9.44" gives 0.9.44 although the offered one stands
  // first.
  struct Case {
    const char* comment;
    const char* offered;
    std::optional<std::string> want;
  } cases[] = {
      {"orvanta-desktop 0.9.50", "0.9.50", std::nullopt},
      {"timestamp:1764583200\tfile:orvanta-desktop_0.9.50_amd64.deb\thashed", "0.9.50", std::nullopt},
      {"Orvanta-Desktop-v0.9.50-x86_64.AppImage", "0.9.50", std::nullopt},
      {"orvanta-desktop 0.9.50-rc.1", "0.9.50-rc.1", std::nullopt},
      {"orvanta-desktop 0.9.50-rc.1.AppImage", "0.9.50-rc.1", std::nullopt},
      {"orvanta-desktop 0.9.50-rc.10", "0.9.50-rc.1", "0.9.50-rc.10"},
      {"orvanta-desktop 0.9.50", "0.9.50-rc.1", "0.9.50"},
      {"orvanta-desktop 0.9.50-rc1", "0.9.50", "0.9.50-rc1"},
      {"file:orvanta-desktop_0.9.50-rc.1_amd64.deb", "0.9.50", "0.9.50-rc.1"},
      {"Orvanta-Desktop-0.9.50-rc.1.AppImage", "0.9.50", "0.9.50-rc.1"},
      {"Orvanta-Desktop-0.9.50-x86_64.AppImage", "0.9.50", std::nullopt},
      {"Orvanta-Desktop-0.9.50-rc.1-x86_64.AppImage", "0.9.50-rc.1", std::nullopt},
      {"orvanta-desktop 0.9.50-rc.1, was 0.9.50-rc.2", "0.9.50-rc.1", "0.9.50-rc.2"},
      {"orvanta-desktop 0.9.50+build.7", "0.9.50", std::nullopt},
      {"orvanta-desktop 0.9.10", "0.9.50", "0.9.10"},
      {"orvanta-desktop 0.9.50, replaces 0.9.44", "0.9.50", "0.9.44"},
      {"orvanta-desktop 10.9.50", "0.9.50", "10.9.50"},
      {"build 1.0.9.50", "0.9.50", ""},
      {"x0.9.50", "0.9.50", ""},
      {"timestamp:1764583200", "0.9.50", ""},
      {"", "0.9.50", ""},
  };
  // Compares whole optionals, so nullopt and "" cannot be taken for each other.
  for (const auto& c : cases)
    EXPECT_EQ(other_version_named(c.comment, c.offered), c.want) << c.comment << " / " << c.offered;
}

TEST(SemVer, OrderAndRefusals) {
  struct Case {
    const char* a;
    const char* b;
    // The sign of a compared with b. Numbers compare as numbers, so rc.2 comes before rc.10 and
    // 0.10.0 after 0.9.99. A pre-release comes before its release, a numeric identifier before a
    // word, and more identifiers win when the earlier ones are equal. Build data after the plus
    // sign does not count.
    int want;
  } cases[] = {
      {"0.9.44", "0.9.44", 0},          {"0.9.45", "0.9.44", 1},
      {"0.10.0", "0.9.99", 1},          {"1.10.0", "1.9.0", 1},
      {"0.9.44-rc.1", "0.9.44", -1},    {"0.9.44-rc.2", "0.9.44-rc.10", -1},
      {"0.9.44-alpha", "0.9.44-1", 1},  {"0.9.44-rc.1.x", "0.9.44-rc.1", 1},
      {"v0.9.45", "0.9.44+build.7", 1}, {"0.9.44+a", "0.9.44+b", 0},
  };
  for (const auto& c : cases) {
    // A leading v is accepted here, as the row with v0.9.45 shows.
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto got = compare(*a, *b);
    // The result is reduced to -1, 0 or 1 so that it can be compared with the table.
    int w = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(w, c.want) << c.a << " vs " << c.b;
  }
  // Each string breaks one rule: too few or too many numbers, a leading zero in a number or in a
  // numeric pre-release, a part that is no number, nothing after the dash or the plus sign, or a
  // space in front.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The key may be given as the configured value or as the bare second line of the .pub file. Both
// must yield the same key and the same key id, since a signature is matched to its key by that id.
TEST(Minisign, ConfiguredKeyReadsInBothForms) {
  auto k = minisign::parse_public_key(config::kUpdatePubkey);
  ASSERT_TRUE(k) << k.error();
  std::string file = test::read_all(test_keys() / "update.pub");
  // Drops the comment line of the file. The newline at the end of the key line stays, so the
  // parser has to tolerate it.
  std::string line = file.substr(file.find('\n') + 1);
  auto bare = minisign::parse_public_key(line);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->key, k->key);
  EXPECT_EQ(bare->key_id, k->key_id);
  // A missing key and an unusable one have separate texts, so a build without a key can be told
  // from one with a damaged key.
  EXPECT_EQ(minisign::parse_public_key("").error(), texts::kNoPubkey);
  EXPECT_EQ(minisign::parse_public_key("bm90IGEga2V5").error(), texts::kBadPubkey);
}

TEST(Minisign, SignaturesOfDebianMinisign) {
  auto key = minisign::parse_public_key(config::kUpdatePubkey);
  ASSERT_TRUE(key);
  const std::string data = "package bytes\n" + std::string(5000, 'x');
  const fs::path secret = test_keys() / "update.key";
  const std::string good = minisign_sign(data, secret, "orvanta-desktop 0.9.45");
  test::OtherKey other;

  auto edit_comment = [](std::string sig) {
    // Searching with the newline skips the "untrusted comment: " line; 18 is the length of the
    // search text.
    auto at = sig.find("\ntrusted comment: ");
    sig.insert(at + 18, "x");
    return sig;
  };
  std::string tampered = data;
  // One changed bit inside the data; the signature text itself stays as it was.
  tampered[100] ^= 1;
  // The length macro counts the closing zero that sodium writes, so the buffer has room for it and
  // the resize below cuts it off again.
  std::string b64(sodium_base64_ENCODED_LEN(good.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(good.data()), good.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);

  // Every refusal has its own text, so a row also checks that the right step failed. The edited
  // comment leaves data and signature matching, and has to be caught by the second signature,
  // which covers the comment.
  struct Case {
    const char* name;
    std::string data;
    std::string sig;
    std::string want_error;  // empty: accepted
  } cases[] = {
      {"good, as the .minisig text", data, good, ""},
      {"good, base64 of the text as manifests carry it", data, b64, ""},
      {"a tampered byte", tampered, good, texts::kSigMismatch},
      {"another key's signature", data, minisign_sign(data, other.secret(), "orvanta-desktop 0.9.45"),
       texts::kSigOtherKey},
      {"an edited trusted comment", data, edit_comment(good), texts::kSigComment},
      {"a legacy signature", data, minisign_sign(data, secret, "legacy", true), texts::kSigLegacy},
      {"not a signature", data, "untrusted comment: x\nabc\n", texts::kSigMalformed},
      {"empty", data, "", texts::kSigMalformed},
  };
  for (const auto& c : cases) {
    Bytes bytes(c.data.begin(), c.data.end());
    auto r = minisign::verify(bytes, c.sig, *key);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
    } else {
      // Stops here if a bad signature was accepted, because there would be no error to read.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want_error) << c.name;
    }
  }
  // On success verify returns the trusted comment, and the installation reads the signed version
  // from it.
  EXPECT_EQ(*minisign::verify(Bytes(data.begin(), data.end()), good, *key), "orvanta-desktop 0.9.45");
  // The legacy form passes only when asked for.
  auto legacy = minisign::verify(Bytes(data.begin(), data.end()), minisign_sign(data, secret, "legacy", true), *key,
                                 {.allow_legacy = true});
  EXPECT_TRUE(legacy) << legacy.error();
}

}  // namespace
}  // namespace ovd::updater
