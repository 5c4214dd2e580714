// Events to the page. Any thread may emit; the host installs the sink that
// queues them for the main view. Without a sink (native tests) events are
// dropped unless a test installs its own.
#pragma once
#include <functional>
#include <string>

#include "common/result.hpp"

namespace ovd {

using EventSink = std::function<void(const std::string& name, const json& payload)>;

void set_event_sink(EventSink sink);
void emit_event(const std::string& name, const json& payload);

}  // namespace ovd
