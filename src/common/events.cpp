#include "common/events.hpp"

#include <mutex>

namespace ovd {

namespace {
std::mutex g_sink_mutex;
EventSink g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void emit_event(const std::string& name, const json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) sink(name, payload);
}

}  // namespace ovd
