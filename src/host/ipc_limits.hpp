// Bounds on what the page sends to native code and on what waits for it:
// nesting of JSON bodies, and the queue of events not yet delivered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bounded_json.hpp"

namespace ovd::host {

// Nesting of any JSON the page sends; deeper documents are refused unparsed,
// since writing one out again would recurse that deep.
inline constexpr std::size_t kMaxJsonDepth = bounded_json::kMaxDepth;

inline bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  return bounded_json::nests_deeper_than(text, limit);
}
inline bool json_nests_deeper_than(const std::vector<std::uint8_t>& text, std::size_t limit) {
  return json_nests_deeper_than(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), limit);
}

// Arguments longer than this are read and parsed away from the window's
// thread (JSON parses at about 45 MiB/s: a session of 80 MB held every frame
// for seconds), then the command is dispatched from the window's thread.
inline constexpr std::size_t kParseOffWindow = 1u << 20;

// Largest body an IPC POST may carry.
inline constexpr std::size_t kMaxIpcBody = 512u * 1024 * 1024;

// The length of one request body against a cap, checked before the bytes are
// kept: by the length the request declares, and by the bytes read so far.
class BodyLimit {
 public:
  explicit BodyLimit(std::uint64_t cap) : cap_(cap) {}
  bool declare(std::uint64_t length) const { return length <= cap_; }
  // A Content-Length text: refused when it is not a plain decimal number or
  // names more than the cap.
  bool declare_text(std::string_view text) const {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return false;
    std::uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      if (n > (cap_ - static_cast<std::uint64_t>(c - '0')) / 10) return false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n <= cap_;
  }
  // The next `n` bytes read; false once the body passes the cap.
  bool take(std::uint64_t n) {
    if (n > cap_ - read_) return false;
    read_ += n;
    return true;
  }
  std::uint64_t read() const { return read_; }

 private:
  std::uint64_t cap_;
  std::uint64_t read_ = 0;
};

// Events waiting for the page, bounded by count and by bytes: the oldest
// make room, and one event larger than the whole queue may hold is dropped.
// Every event dropped is counted under its name until the next take, so the
// page learns what it missed.
class EventQueue {
 public:
  static constexpr std::size_t kMaxEvents = 20000;
  static constexpr std::size_t kMaxBytes = 64u * 1024 * 1024;
  using Event = std::pair<std::string, std::string>;  // name, payload JSON
  using Lost = std::map<std::string, std::size_t>;    // name, events dropped

  // False when this event itself could not be queued.
  bool push(std::string name, std::string payload) {
    std::size_t size = name.size() + payload.size();
    if (size > kMaxBytes) {
      ++lost_[name];
      return false;
    }
    while (!events_.empty() && (events_.size() >= kMaxEvents || bytes_ + size > kMaxBytes)) {
      bytes_ -= events_.front().first.size() + events_.front().second.size();
      ++lost_[events_.front().first];
      events_.pop_front();
    }
    bytes_ += size;
    events_.emplace_back(std::move(name), std::move(payload));
    return true;
  }
  std::deque<Event> take() {
    bytes_ = 0;
    return std::exchange(events_, {});
  }
  // The events dropped since the last call, by name.
  Lost take_lost() { return std::exchange(lost_, {}); }
  std::size_t size() const { return events_.size(); }
  std::size_t bytes() const { return bytes_; }
  const Event& oldest() const { return events_.front(); }

 private:
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
  Lost lost_;
};

}  // namespace ovd::host
