#include "host/host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "common/assets.hpp"
#include "common/events.hpp"
#include "common/paths.hpp"
#include "common/startup_marks.hpp"
#include "host/api_script.hpp"
#include "host/file_drop.hpp"
#include "host/gate.hpp"
#include "host/host_state.hpp"
#include "host/ipc_limits.hpp"
#include "host/ipc_message.hpp"
#include "host/page_events.hpp"
#include "host/plugins.hpp"
#include "host/scheme_reply.hpp"
#include "host/window_icon.hpp"
#include "host/window_look.hpp"
#include "ovd_config.hpp"

namespace ovd::host {

namespace {

HostState* g = nullptr;

struct MainContext {
  WebKitWebContext* context = nullptr;
  // When the page was last loaded again after its web process ended, and
  // when a load of the page last finished (the monotonic clock, µs), or 0.
  gint64 page_restarted_at = 0;
  gint64 page_loaded_at = 0;
} g_main;

}  // namespace

HostState* host_state() { return g; }

bool restart_requested() { return g && g->restart_requested; }

// ---- caller identity ----------------------------------------------------------

bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kOrigin || u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

const std::string& ipc_key() {
  static const std::string key = [] {
    std::random_device rd;
    char buf[33];
    for (int i = 0; i < 4; ++i) std::snprintf(buf + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
    return std::string(buf, 32);
  }();
  return key;
}

void dispatch_call(IpcRequest&& ipc, ResponderPtr responder, bool local_page) {
  if (auto call = gate::split_plugin_command(ipc.command)) {
    gate::Caller caller{"main", local_page};
    if (auto refusal = gate::check(caller, ipc.command)) return responder->reject(*refusal);
    try {
      plugins::dispatch(*call, std::move(ipc), responder);
    } catch (const std::exception& e) {
      responder->reject(e.what());
    }
    return;
  }
  std::string name = ipc.command;
  bool handled = false;
  try {
    handled = g->invoke(std::move(ipc), responder);
  } catch (const std::exception& e) {
    responder->reject(e.what());
    return;
  }
  if (!handled) responder->reject("Command " + name + " not found");
}

namespace {

// ---- the ovd scheme: page assets and IPC ---------------------------------------

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string n(name);
    for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
    out[n] = value;
  }
  return out;
}

// The body of an IPC POST, refused as soon as its length is known to pass
// the cap: the engine hands it over as a stream over bytes it already holds,
// so the stream's own length is read (when it tells) before anything is
// copied, and a stream that cannot tell is refused once the bytes read pass
// the cap.
//
// The engine's stream gives about 125 MiB/s and tells no length, and JSON
// parses at about 45 MiB/s: a session of 80 MB held the window's thread (and
// so every frame of the map) for 2.5-3.5 s. The first kParseOffWindow bytes
// are read here; a body that goes on is read further with the stream's own
// asynchronous reads (GIO runs them on its worker threads) and parsed on the
// command pool, and the command is then dispatched from the window's thread
// as any other. Small calls keep their order and their one step.
constexpr std::size_t kBodyPiece = 256u * 1024;
constexpr std::size_t kBodyPieceOffWindow = 4u << 20;

struct BodyRead {
  WebKitURISchemeRequest* req = nullptr;  // referenced until the reply is on its way
  GInputStream* in = nullptr;
  IpcRequest ipc;
  Bytes body;
  // What came after the first part, piece by piece: joined on the pool, so
  // the window's thread never copies the whole body over.
  std::vector<Bytes> pieces;
  BodyLimit limit{kMaxIpcBody};
  bool raw = false;
  bool local_page = false;
  BodyRead() = default;
  BodyRead(const BodyRead&) = delete;
  BodyRead& operator=(const BodyRead&) = delete;
  ~BodyRead() {
    if (in) g_object_unref(in);
    if (req) g_object_unref(req);
  }
};

// The stream of the request's body and its length when the stream can tell;
// false (the 413 sent) when that length passes the cap.
bool open_body(WebKitURISchemeRequest* req, GInputStream*& in, std::optional<std::uint64_t>& declared) {
  in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return true;
  if (G_IS_SEEKABLE(in) && g_seekable_can_seek(G_SEEKABLE(in))) {
    goffset at = g_seekable_tell(G_SEEKABLE(in));
    if (g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_END, nullptr, nullptr)) {
      goffset end = g_seekable_tell(G_SEEKABLE(in));
      if (end >= at) declared = static_cast<std::uint64_t>(end - at);
      g_seekable_seek(G_SEEKABLE(in), at, G_SEEK_SET, nullptr, nullptr);
    }
  }
  if (declared && !BodyLimit(kMaxIpcBody).declare(*declared)) {
    g_object_unref(in);
    in = nullptr;
    finish_json(req, 413, json(kTooLarge));
    return false;
  }
  return true;
}

// One piece read into `out` (`n` bytes, or the error); false when reading ends
// here, with `error` set on a failure and left empty at the end of the body.
bool take_piece(Bytes& out, BodyLimit& limit, std::size_t at, gssize n, GError* err, std::string& error) {
  out.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
  if (n < 0) {
    error = err ? err->message : "read error";
    if (err) g_error_free(err);
    return false;
  }
  if (n == 0) return false;
  if (!limit.take(static_cast<std::size_t>(n))) {
    error = kTooLarge;
    return false;
  }
  return true;
}

enum class BodyState { whole, more, failed };

// Reads on until the body ends or `upto` bytes of it are here.
BodyState read_body(GInputStream* in, Bytes& out, BodyLimit& limit, std::string& error, std::size_t upto) {
  while (out.size() < upto) {
    std::size_t at = out.size();
    out.resize(at + kBodyPiece);
    GError* err = nullptr;
    gssize n = g_input_stream_read(in, out.data() + at, kBodyPiece, nullptr, &err);
    if (!take_piece(out, limit, at, n, err, error)) return error.empty() ? BodyState::whole : BodyState::failed;
  }
  return BodyState::more;
}

void refuse_body(WebKitURISchemeRequest* req, const std::string& error) {
  finish_json(req, error == kTooLarge ? 413 : 400, json(error));
}

// The body's arguments made (bytes or parsed JSON); the error text otherwise.
std::optional<std::string> take_arguments(BodyRead& r) {
  std::size_t total = r.body.size();
  for (const Bytes& piece : r.pieces) total += piece.size();
  r.body.reserve(total);
  for (Bytes& piece : r.pieces) {
    r.body.insert(r.body.end(), piece.begin(), piece.end());
    Bytes().swap(piece);
  }
  if (r.raw) {
    r.ipc.payload.is_raw = true;
    r.ipc.payload.raw = std::move(r.body);
    return std::nullopt;
  }
  auto value = parse_ipc_json(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
  Bytes().swap(r.body);
  if (!value) return value.error();
  r.ipc.payload.value = std::move(*value);
  return std::nullopt;
}

// The call dispatched (or its body refused), on the window's thread.
void dispatch_body(BodyRead& r, const std::optional<std::string>& error) {
  if (error) return finish_json(r.req, 400, json(*error));
  dispatch_call(std::move(r.ipc), scheme_responder(r.req), r.local_page);
}

void parse_and_dispatch(std::unique_ptr<BodyRead> r) {
  if (r->pieces.empty() && r->body.size() <= kParseOffWindow) {
    auto error = take_arguments(*r);
    return dispatch_body(*r, error);
  }
  command_pool().post([r = std::shared_ptr<BodyRead>(std::move(r))]() mutable {
    auto error = take_arguments(*r);
    // The request and its stream are let go on the window's thread.
    run_on_gui([r = std::move(r), error = std::move(error)] { dispatch_body(*r, error); });
  });
}

void read_next_piece(std::unique_ptr<BodyRead> r);

void on_body_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> r(static_cast<BodyRead*>(data));
  GError* err = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &err);
  std::string error;
  if (take_piece(r->pieces.back(), r->limit, 0, n, err, error)) return read_next_piece(std::move(r));
  if (!error.empty()) return refuse_body(r->req, error);
  parse_and_dispatch(std::move(r));
}

void read_next_piece(std::unique_ptr<BodyRead> r) {
  // Each piece its own buffer: one that stays where it is while it is read into.
  r->pieces.emplace_back(kBodyPieceOffWindow);
  BodyRead* read = r.release();
  g_input_stream_read_async(read->in, read->pieces.back().data(), kBodyPieceOffWindow, G_PRIORITY_DEFAULT, nullptr,
                            on_body_piece, read);
}

void handle_ipc(WebKitURISchemeRequest* req, WebKitWebView* view, const std::string& raw_command) {
  auto headers = request_headers(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // Only the main view, showing our own page, reaches native code. A request
  // from any other origin (a frame, another view) is refused before its body
  // is read.
  bool main_view = view && view == g->view;
  bool local_page = main_view && is_local_uri(webkit_web_view_get_uri(view));
  auto origin = headers.find("origin");
  bool origin_ok = origin == headers.end() || origin->second == kOrigin;
  if (!local_page || !origin_ok) {
    finish_json(req, 403, json(kNotOurPage));
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    finish_json(req, 405, json("IPC принимает только POST"));
    return;
  }
  auto r = std::make_unique<BodyRead>();
  r->ipc.command = assets::percent_decode(raw_command);
  r->ipc.headers = std::move(headers);
  r->local_page = local_page;
  const std::string* ctype = r->ipc.header("content-type");
  std::string type = ctype ? *ctype : "";
  r->raw = type.rfind("application/octet-stream", 0) == 0;
  bool is_json = type.rfind("application/json", 0) == 0 || type.rfind("text/plain", 0) == 0;
  if (!r->raw && !is_json) {
    // Bodies of other kinds (a Blob of some type, form data) are never read:
    // the engine can fail hard on them. The page API always sends one of ours.
    finish_json(req, 400, json("неподдерживаемое тело запроса IPC: " + type));
    return;
  }
  // Only the page API's requests have their body read: it sends a text or
  // bytes it checked. Any other request (fetch with a Blob, a File or form
  // data under a forced type) is refused untouched: the engine fails hard
  // when such a body is asked for.
  const std::string* key = r->ipc.header("x-ovd-ipc");
  if (!key || *key != ipc_key()) {
    finish_json(req, 403, json(kNotThroughApi));
    return;
  }
  // A length the request declares is checked before the body is touched.
  if (const std::string* length = r->ipc.header("content-length")) {
    if (!BodyLimit(kMaxIpcBody).declare_text(*length)) {
      finish_json(req, 413, json(kTooLarge));
      return;
    }
  }
  std::optional<std::uint64_t> declared;
  if (!open_body(req, r->in, declared)) return;
  r->req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  if (!r->in) return parse_and_dispatch(std::move(r));
  r->body.reserve(std::min<std::uint64_t>(declared.value_or(kParseOffWindow), kParseOffWindow) + kBodyPiece);
  std::string err;
  switch (read_body(r->in, r->body, r->limit, err, kParseOffWindow)) {
    case BodyState::failed:
      return refuse_body(req, err);
    case BodyState::more:
      return read_next_piece(std::move(r));
    case BodyState::whole:
      return parse_and_dispatch(std::move(r));
  }
}

// A request made for a document of another origin: a sandboxed frame of our
// page (an opaque origin, "null") or anything else that names itself. The
// engine names the requesting origin in Origin on every cross-origin request
// and every request whose answer a script could read; our page's own loads
// carry our origin or none.
bool foreign_origin(WebKitURISchemeRequest* req) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  return origin && std::strcmp(origin, kOrigin) != 0;
}

void refuse_foreign(WebKitURISchemeRequest* req) {
  finish_bytes(req, 403, "text/plain; charset=utf-8", to_bytes("forbidden"), {}, false);
}

void on_ovd_request(WebKitURISchemeRequest* req, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string p = path ? path : "/";
  if (!is_local_uri(uri)) {
    finish_bytes(req, 404, "text/plain; charset=utf-8", to_bytes("not found"), {}, false);
    return;
  }
  if (p.rfind("/ipc/", 0) == 0) {
    handle_ipc(req, webkit_uri_scheme_request_get_web_view(req), p.substr(5));
    return;
  }
  if (foreign_origin(req)) {
    refuse_foreign(req);
    return;
  }
  static bool first_asset = true;
  if (std::exchange(first_asset, false)) startup_marks::mark("page-request");
  startup_marks::asset(p);
  auto asset = assets::resolve_asset(p);
  if (!asset) {
    finish_bytes(req, 404, "text/plain; charset=utf-8", to_bytes(asset.error()), {}, false);
    return;
  }
  finish_bytes(req, 200, asset->mime, std::move(asset->data), {}, true);
}

void on_ovmap_request(WebKitURISchemeRequest* req, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  if (!view || view != g->view || !is_local_uri(webkit_web_view_get_uri(view)) || foreign_origin(req)) {
    refuse_foreign(req);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string p = path ? path : "/";
  g_object_ref(req);
  ovmap_pool().post([req, p] {
    ovmap::SchemeResponse r;
    try {
      r = g->ovmap(p);
    } catch (const std::exception& e) {
      r.status = 500;
      r.content_type = "text/plain; charset=utf-8";
      r.body = to_bytes(e.what());
    }
    run_on_gui([req, r = std::move(r)]() mutable {
      finish_bytes(req, r.status, r.content_type, std::move(r.body), r.headers, true);
      g_object_unref(req);
    });
  });
}

// ---- navigation policy ---------------------------------------------------------

bool same_origin_inline(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == "about:blank" || u == "about:srcdoc" || u.rfind("blob:ovd://localhost/", 0) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_local_uri(uri) || same_origin_inline(uri)))
    return FALSE;
  // Everything else stays out of the main view; links a person clicked go to
  // the desktop's browser.
  webkit_policy_decision_ignore(decision);
  bool user = webkit_navigation_action_is_user_gesture(action) ||
              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (uri && user && gate::url_in_scope(uri) && !is_local_uri(uri)) {
    std::string u = uri;
    run_on_gui([u] { launch_in_browser(u); });
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_main.page_loaded_at = g_get_monotonic_time();
  if (event == WEBKIT_LOAD_STARTED) {
    page_events::page_reloads();
    g->close_held = false;
    g->close_asked = false;
  }
}

// The window's close button: a page that holds the close saves first and
// closes the window itself.
gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (g->close_confirmed || !g->close_held || g->close_asked) return FALSE;
  g->close_asked = true;
  if (!page_events::queue("window-close-requested", json::object())) return FALSE;
  return TRUE;
}

// ---- automation (test builds) ----------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvanta-desktop");
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- window --------------------------------------------------------------------

// A page whose process ends again after its reload, before that load
// finished or within this time of it, is not loaded again: it would only end
// once more.
constexpr gint64 kPageRestartWindowUs = 30 * G_USEC_PER_SEC;

// The window's text in place of a page that cannot be kept running.
void show_page_failure(const char* why) {
  if (!g->window || !g->view || gtk_bin_get_child(GTK_BIN(g->window)) != GTK_WIDGET(g->view)) return;
  // The view is kept (the host's calls still reach it), out of the window.
  g_object_ref(g->view);
  gtk_container_remove(GTK_CONTAINER(g->window), GTK_WIDGET(g->view));
  std::string text = std::string("Страница программы завершилась сбоем сразу после перезапуска (") + why +
                     ") и больше не загружается.\nСохранённое не потеряно: закройте окно и запустите программу снова.";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(g->window), label);
  gtk_widget_show(label);
  // No page is left to hold the close or to hear events.
  page_events::page_reloads();
  g->close_held = false;
  g->close_asked = false;
}

// The page's process ended under the window: its cause is said on the error
// output, and the page is loaded again, which restores the session from the
// saved files. An end during or soon after such a reload leaves the window's
// text in place of the page instead of a loop of reloads.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "сбой или остановка сигналом"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "превышен предел памяти"
                                                                         : "завершён программой";
  std::cerr << "Orvanta Maps: процесс страницы завершился: " << why << std::endl;
  gint64 now = g_get_monotonic_time();
  if (g_main.page_restarted_at &&
      (g_main.page_loaded_at < g_main.page_restarted_at || now - g_main.page_loaded_at < kPageRestartWindowUs)) {
    std::cerr << "Orvanta Maps: страница снова завершилась вскоре после перезапуска и не загружается заново"
              << std::endl;
    show_page_failure(why);
    return;
  }
  g_main.page_restarted_at = now;
  std::cerr << "Orvanta Maps: страница загружается заново" << std::endl;
  webkit_web_view_reload(view);
}

WebKitWebContext* make_main_context() {
  auto data_root = paths::app_data_dir();
  std::string data = data_root ? (*data_root / "webview").string() : "";
  const char* cache_home = g_get_user_cache_dir();
  std::string cache = std::string(cache_home) + "/" + config::kIdentifier + "/webview";
  WebKitWebsiteDataManager* mgr = data.empty()
                                      ? webkit_website_data_manager_new_ephemeral()
                                      : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(ctx, "ovd", on_ovd_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "ovmap", on_ovmap_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  for (const char* s : {"ovd", "ovmap"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
  return ctx;
}

// The page's load starts as soon as its view exists: the engine's web
// process starts with it, while the window is made and the setup hook
// runs here (the page's first requests and calls are answered once the
// event loop runs, after both).
void build_main_window(const std::string& page) {
  const WindowSettings& w = g->settings.main;
  g_main.context = make_main_context();
  if (g->settings.automation) {
    webkit_web_context_set_automation_allowed(g_main.context, TRUE);
    g_signal_connect(g_main.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(api_script(ipc_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  connect_message_road(ucm);
  remember_view_background(ucm);

  g->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_main.context, "user-content-manager", ucm,
                                   "is-controlled-by-automation", g->settings.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* s = webkit_web_view_get_settings(g->view);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_webgl(s, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  if (config::kTestBuild) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  g_signal_connect(g->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(g->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  paint_view_background(g->view);
  offer_dropped_files(GTK_WIDGET(g->view));
  webkit_web_view_load_uri(g->view, page.c_str());

  g->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g->window), w.title.c_str());
  paint_window_background(g->window);
  // A screen smaller than the default or the minimum size gets a window it can hold.
  WindowFit fit = fit_window_to_screen(GTK_WINDOW(g->window), w.width, w.height, w.min_width, w.min_height);
  gtk_window_set_default_size(GTK_WINDOW(g->window), fit.width, fit.height);
  GdkGeometry geo{};
  geo.min_width = fit.min_width;
  geo.min_height = fit.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(g->window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  keep_window_on_screen(GTK_WINDOW(g->window), w.min_width, w.min_height);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(GTK_WINDOW(g->window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(g->window), GTK_WIDGET(g->view));
  g_signal_connect(g->window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
  g_signal_connect(g->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g->window = nullptr;
                     g->view = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(g->window));
  gtk_widget_show_all(g->window);
}

}  // namespace

int run(int argc, char** argv, const HostSettings& settings, InvokeHandler invoke, OvmapResponder ovmap,
        SetupHook setup) {
  static HostState state;
  g = &state;
  g->settings = settings;
  g->invoke = std::move(invoke);
  g->ovmap = std::move(ovmap);
  g->setup = std::move(setup);

  // gtk_init_check leaves the program's own options (--automation) in argv.
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "Orvanta Maps: не удалось запустить приложение: оконная система недоступна" << std::endl;
    return 1;
  }
  startup_marks::mark("gtk-init");
  set_event_sink(page_events::queue);
  build_main_window(std::string(kOrigin) + "/" + g->settings.main.page);
  startup_marks::mark("window");
  if (g->setup) g->setup(g->view, g->window);
  startup_marks::mark("setup");
  gtk_main();
  set_event_sink(nullptr);
  return g->exit_code;
}

}  // namespace ovd::host
