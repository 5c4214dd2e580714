// Events to the main view's page: queued from any thread, bounded, and
// delivered in batches on the GUI thread once the page has subscribed.
#pragma once
#include <deque>
#include <string>

#include "common/result.hpp"
#include "host/ipc_limits.hpp"

namespace ovd::host::page_events {

// Any thread: the event sink the host installs. False when the event could
// not be queued (larger than the whole queue); it is then counted as lost.
bool queue(const std::string& name, const json& payload);
// The script that hands one batch to the page API: the events in order, and
// the count of events dropped since the last batch by name, when any were.
std::string delivery_script(const std::deque<EventQueue::Event>& batch, const EventQueue::Lost& lost);
// The page subscribed ("listen"): waiting events go out.
void page_listens();
// A new page starts loading: events wait until it subscribes again.
void page_reloads();

}  // namespace ovd::host::page_events
