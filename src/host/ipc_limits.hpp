// Bounds on what the page sends to native code and on what waits for it:
// nesting of JSON bodies, and the queue of events not yet delivered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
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

// Events waiting for the page, bounded by count and by bytes: the oldest
// make room, and one event larger than the whole queue may hold is dropped.
class EventQueue {
 public:
  static constexpr std::size_t kMaxEvents = 20000;
  static constexpr std::size_t kMaxBytes = 64u * 1024 * 1024;
  using Event = std::pair<std::string, std::string>;  // name, payload JSON

  void push(std::string name, std::string payload) {
    std::size_t size = name.size() + payload.size();
    if (size > kMaxBytes) return;
    while (!events_.empty() && (events_.size() >= kMaxEvents || bytes_ + size > kMaxBytes)) {
      bytes_ -= events_.front().first.size() + events_.front().second.size();
      events_.pop_front();
    }
    bytes_ += size;
    events_.emplace_back(std::move(name), std::move(payload));
  }
  std::deque<Event> take() {
    bytes_ = 0;
    return std::exchange(events_, {});
  }
  std::size_t size() const { return events_.size(); }
  std::size_t bytes() const { return bytes_; }
  const Event& oldest() const { return events_.front(); }

 private:
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
};

}  // namespace ovd::host
