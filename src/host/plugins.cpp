#include "host/plugins.hpp"

#include <gtk/gtk.h>

#include <exception>

#include "common/paths.hpp"
#include "host/file_dialog.hpp"
#include "host/fs_ops.hpp"
#include "host/host_state.hpp"
#include "host/page_events.hpp"
#include "ovd_config.hpp"

namespace ovd::host::plugins {

namespace {

using Handler = void (*)(const std::string& op, IpcRequest&& req, ResponderPtr responder);

// One row per operation; "*" serves every operation of the plug-in.
struct Op {
  std::string_view plugin;
  std::string_view op;
  Handler run;
};

const json& body_of(const IpcRequest& req) { return req.payload.value; }

std::string body_string(const IpcRequest& req, const char* key) {
  const json& body = body_of(req);
  return body.is_object() ? body.value(key, std::string()) : std::string();
}

std::string documents_dir_text() {
  auto d = paths::documents_dir();
  return d ? d->string() : std::string();
}

void open_with_desktop(const std::string& uri, ResponderPtr responder) {
  std::string error;
  if (!launch_in_browser(uri, &error)) {
    responder->reject(error);
    return;
  }
  responder->resolve(json(nullptr));
}

// The file system and paths run on the command pool: a read may take long.
void run_files(const std::string& plugin, const std::string& op, IpcRequest&& req, ResponderPtr responder) {
  command_pool().post([plugin, op, req = std::move(req), responder]() mutable {
    try {
      responder->answer(plugin == "fs" ? fs_ops::run_fs(op, req) : fs_ops::run_path(op, req));
    } catch (const std::exception& e) {
      responder->reject(e.what());
    }
  });
}

GtkWindow* main_window() { return GTK_WINDOW(host_state()->window); }

void resolve_null(ResponderPtr& r) { r->resolve(json(nullptr)); }

void listen(const std::string&, IpcRequest&& req, ResponderPtr r) {
  page_events::page_listens();
  const json& body = body_of(req);
  r->resolve(json(body.is_object() ? body.value("handler", 0) : 0));
}

void emit(const std::string&, IpcRequest&& req, ResponderPtr r) {
  std::string name = body_string(req, "event");
  if (name.empty()) return r->reject("event name missing");
  const json& body = body_of(req);
  if (!page_events::queue(name, body.is_object() && body.contains("payload") ? body["payload"] : json(nullptr)))
    return r->reject("событие больше очереди событий (64 МБ) и не отправлено");
  resolve_null(r);
}

bool fullscreen_now() {
  GdkWindow* gw = gtk_widget_get_window(host_state()->window);
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}

void dialog(const std::string& op, IpcRequest&& req, ResponderPtr r) {
  const json& body = body_of(req);
  json options =
      body.is_object() && body.contains("options") && body["options"].is_object() ? body["options"] : json::object();
  run_file_dialog(main_window(), op == "save", options, std::move(r));
}

void quit(const std::string& op, IpcRequest&& req, ResponderPtr r) {
  HostState* g = host_state();
  const json& body = body_of(req);
  g->restart_requested = op == "restart";
  g->exit_code = op == "exit" && body.is_object() ? body.value("code", 0) : 0;
  resolve_null(r);
  run_on_gui([] { gtk_main_quit(); });
}

const Op kOps[] = {
    {"fs", "*", [](const std::string& op, IpcRequest&& q, ResponderPtr r) { run_files("fs", op, std::move(q), r); }},
    {"path", "*",
     [](const std::string& op, IpcRequest&& q, ResponderPtr r) { run_files("path", op, std::move(q), r); }},
    {"event", "listen", listen},
    {"event", "unlisten", [](const std::string&, IpcRequest&&, ResponderPtr r) { resolve_null(r); }},
    {"event", "emit", emit},
    {"event", "emit_to", emit},
    {"window", "is_fullscreen",
     [](const std::string&, IpcRequest&&, ResponderPtr r) { r->resolve(json(fullscreen_now())); }},
    {"window", "is_maximized",
     [](const std::string&, IpcRequest&&, ResponderPtr r) {
       r->resolve(json(static_cast<bool>(gtk_window_is_maximized(main_window()))));
     }},
    {"window", "title",
     [](const std::string&, IpcRequest&&, ResponderPtr r) {
       const char* t = gtk_window_get_title(main_window());
       r->resolve(json(t ? t : ""));
     }},
    {"window", "set_fullscreen",
     [](const std::string&, IpcRequest&& q, ResponderPtr r) {
       const json& body = body_of(q);
       if (body.is_object() && body.value("value", false))
         gtk_window_fullscreen(main_window());
       else
         gtk_window_unfullscreen(main_window());
       resolve_null(r);
     }},
    {"window", "minimize",
     [](const std::string&, IpcRequest&&, ResponderPtr r) {
       gtk_window_iconify(main_window());
       resolve_null(r);
     }},
    {"window", "internal_toggle_maximize",
     [](const std::string&, IpcRequest&&, ResponderPtr r) {
       GtkWindow* w = main_window();
       if (gtk_window_is_maximized(w))
         gtk_window_unmaximize(w);
       else
         gtk_window_maximize(w);
       resolve_null(r);
     }},
    {"window", "close",
     [](const std::string&, IpcRequest&&, ResponderPtr r) {
       resolve_null(r);
       run_on_gui([] {
         host_state()->close_confirmed = true;
         if (host_state()->window) gtk_window_close(main_window());
       });
     }},
    {"window", "hold_close",
     [](const std::string&, IpcRequest&& q, ResponderPtr r) {
       const json& body = body_of(q);
       host_state()->close_held = body.is_object() && body.value("hold", false);
       host_state()->close_asked = false;
       resolve_null(r);
     }},
    {"dialog", "open", dialog},
    {"dialog", "save", dialog},
    {"opener", "open_url",
     [](const std::string&, IpcRequest&& q, ResponderPtr r) {
       std::string url = body_string(q, "url");
       if (!gate::url_in_scope(url)) return r->reject("адрес не разрешён: " + url);
       open_with_desktop(url, std::move(r));
     }},
    {"opener", "open_path",
     [](const std::string&, IpcRequest&& q, ResponderPtr r) {
       std::string path = body_string(q, "path");
       if (!gate::open_path_in_scope(path, documents_dir_text())) return r->reject("путь не разрешён: " + path);
       gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
       std::string u = uri ? uri : "";
       g_free(uri);
       open_with_desktop(u, std::move(r));
     }},
    {"process", "restart", quit},
    {"process", "exit", quit},
    {"app", "version", [](const std::string&, IpcRequest&&, ResponderPtr r) { r->resolve(json(config::kAppVersion)); }},
    {"app", "name", [](const std::string&, IpcRequest&&, ResponderPtr r) { r->resolve(json(config::kAppName)); }},
    {"app", "identifier",
     [](const std::string&, IpcRequest&&, ResponderPtr r) { r->resolve(json(config::kIdentifier)); }},
};

const Op* find(std::string_view plugin, std::string_view op) {
  for (const Op& o : kOps)
    if (o.plugin == plugin && (o.op == op || o.op == "*")) return &o;
  return nullptr;
}

}  // namespace

bool handles(std::string_view plugin, std::string_view op) { return find(plugin, op) != nullptr; }

void dispatch(const gate::PluginCall& call, IpcRequest&& req, ResponderPtr responder) {
  if (const Op* o = find(call.plugin, call.op)) return o->run(call.op, std::move(req), std::move(responder));
  responder->reject("plugin:" + call.plugin + "|" + call.op + " is not supported by this program");
}

}  // namespace ovd::host::plugins
