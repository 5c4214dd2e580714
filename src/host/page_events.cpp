#include "host/page_events.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>

#include "host/host_state.hpp"
#include "host/ipc_limits.hpp"

namespace ovd::host::page_events {

namespace {

struct Events {
  std::mutex mu;
  EventQueue queue;
  bool drain_scheduled = false;
  bool page_listening = false;  // the current page has subscribed at least once
};

Events& events() {
  static Events e;
  return e;
}

void drain() {
  std::deque<EventQueue::Event> batch;
  EventQueue::Lost lost;
  HostState* g = host_state();
  {
    std::lock_guard l(events().mu);
    events().drain_scheduled = false;
    if (!events().page_listening || !g || !g->view) return;
    batch = events().queue.take();
    lost = events().queue.take_lost();
  }
  if (batch.empty() && lost.empty()) return;
  std::string script = delivery_script(batch, lost);
  webkit_web_view_evaluate_javascript(g->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void schedule_drain_locked() {
  if (events().drain_scheduled || !events().page_listening) return;
  events().drain_scheduled = true;
  run_on_gui(drain);
}

}  // namespace

bool queue(const std::string& name, const json& payload) {
  if (!host_state()) return false;
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard l(events().mu);
  bool queued = events().queue.push(name, std::move(text));
  schedule_drain_locked();
  return queued;
}

std::string delivery_script(const std::deque<EventQueue::Event>& batch, const EventQueue::Lost& lost) {
  std::string script = "window.__ovdHostDeliver&&window.__ovdHostDeliver([";
  bool first = true;
  for (const auto& [name, payload] : batch) {
    if (!first) script += ',';
    first = false;
    script += '[';
    script += json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    script += ',';
    script += payload;
    script += ']';
  }
  script += ']';
  if (!lost.empty()) {
    json counts = json::object();
    for (const auto& [name, n] : lost) counts[name] = n;
    script += ',';
    script += counts.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  script += ");";
  return script;
}

void page_listens() {
  std::lock_guard l(events().mu);
  events().page_listening = true;
  schedule_drain_locked();
}

void page_reloads() {
  std::lock_guard l(events().mu);
  events().page_listening = false;
}

}  // namespace ovd::host::page_events
