// SHA-256 as 64 lower-case hex digits, one-shot or streaming.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

namespace ovd::digest {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t len);
  std::string hex();  // finishes the digest
 private:
  crypto_hash_sha256_state st_;
};

std::string sha256_hex(std::string_view data);
std::string to_hex(const std::uint8_t* data, std::size_t len);
// True when `s` is 64 hex digits (either case).
bool is_sha256_hex(std::string_view s);

}  // namespace ovd::digest
