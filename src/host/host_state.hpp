// The state the host's parts share: the settings and handlers `main` handed
// over and the main window with its view. Set up by run(); GUI thread only.
#pragma once
#include <string>
#include <vector>

#include "host/host.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ovd::host {

struct HostState {
  HostSettings settings;
  InvokeHandler invoke;
  OvmapResponder ovmap;
  SetupHook setup;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  bool restart_requested = false;
  // The page asked to save its session before the window closes: a close
  // request is then told to the page ("window-close-requested"), which
  // closes the window itself once saved; a second request meanwhile closes
  // it at once. A new page load lets go of the hold.
  bool close_held = false;
  bool close_asked = false;
  bool close_confirmed = false;
};

// The one state of this run; nullptr before run().
HostState* host_state();

// The page's origin; only it reaches native code.
inline constexpr const char* kOrigin = "ovd://localhost";
bool is_local_uri(const char* uri);

// Key the page API sends with every IPC call; made afresh for each run.
const std::string& ipc_key();

// One checked call of the page, from either road (scheme POST or message):
// plug-in operations pass the gate, own commands go to the router, and a
// name the router does not know is refused. GUI thread.
void dispatch_call(IpcRequest&& request, ResponderPtr responder, bool local_page);

// The message road: the main view's script-message handler with reply
// (message_road.cpp), and in test builds a bare handler for benchmarks.
void connect_message_road(WebKitUserContentManager* manager);

}  // namespace ovd::host
