#include "common/digest.hpp"

#include <cctype>
#include <mutex>

namespace ovd::digest {

namespace {
void init() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sodium_init(); });
}
}  // namespace

Sha256::Sha256() {
  init();
  crypto_hash_sha256_init(&st_);
}
void Sha256::update(const void* data, std::size_t len) {
  crypto_hash_sha256_update(&st_, static_cast<const unsigned char*>(data), len);
}
std::string Sha256::hex() {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st_, out);
  return to_hex(out, sizeof out);
}

std::string to_hex(const std::uint8_t* data, std::size_t len) {
  static const char* d = "0123456789abcdef";
  std::string s(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    s[2 * i] = d[data[i] >> 4];
    s[2 * i + 1] = d[data[i] & 15];
  }
  return s;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.hex();
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace ovd::digest
