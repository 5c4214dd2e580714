// Streaming SHA-256 for map files (hundreds of MiB): OpenSSL's, which uses
// the CPU's SHA extensions where present, so hashing keeps up with the
// transfer. Results are the same 64 lower-case hex digits as digest::sha256_hex.
#pragma once
#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace ovd::vector_maps {

class FastSha256 {
 public:
  FastSha256();
  ~FastSha256();
  FastSha256(const FastSha256& other);
  FastSha256& operator=(const FastSha256& other);
  void update(const void* data, std::size_t len);
  // The digest of everything so far; the state can go on afterwards.
  std::string hex() const;

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace ovd::vector_maps

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ovd::vector_maps {

// Hashes on a thread of its own what the transfer hands it, so the digest
// of a download costs no time on the receiving thread. At most a few MiB
// wait in the queue; a full queue makes `push` wait.
class HashPipe {
 public:
  explicit HashPipe(FastSha256 start);
  ~HashPipe();
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;
  void push(const std::uint8_t* data, std::size_t len);
  // The state after everything pushed so far has been hashed.
  FastSha256 finish();

 private:
  void run();
  void flush_locked();

  FastSha256 sha_;
  std::vector<std::uint8_t> block_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool closing_ = false;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace ovd::vector_maps
