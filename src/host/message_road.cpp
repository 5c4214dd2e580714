// The message road of IPC: the page API posts [key, command, arguments as
// JSON text] to the main view's script-message handler and gets one text
// back (ipc_message.hpp). Bodies of bytes and calls with headers keep the
// scheme POST.
//
// The handler lives in the main view's content manager only (the map viewer
// has none). The engine does not say which frame posted, so a message counts
// as the page's only when the main view shows our origin and the message
// carries this run's key, which only the page API holds: the API script is
// injected into the top frame alone and keeps the key in its closure.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "host/host_state.hpp"
#include "host/ipc_limits.hpp"
#include "host/ipc_message.hpp"
#include "ovd_config.hpp"

namespace ovd::host {

namespace {

// Answers one message exactly once, holding nothing but the reply.
//
// The reply text travels as the reply's error message, never as a script
// value. A value has to be made in the engine's shared script context of the
// moment, and the engine lets that context go after ten idle seconds and
// makes a new one: a value made later in the message's own context (kept
// alive by a reference of ours) after a dialog or a long command belongs to a
// context the engine no longer uses, and the last reference then tears a
// script context down from our idle callback. A text needs no script context
// at all; the page API tells our replies from the engine's own failures by
// kReplyMark.
class MessageResponder final : public Responder {
 public:
  explicit MessageResponder(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~MessageResponder() override {
    if (!done_.exchange(true)) send(encode_message_reply(fail("команда завершилась без ответа")));
  }
  void resolve(Reply reply) override {
    if (done_.exchange(true)) return;
    send(encode_message_reply(CommandResult(std::move(reply))));
  }
  void reject(std::string error) override {
    if (done_.exchange(true)) return;
    send(encode_message_reply(CommandResult(fail(std::move(error)))));
  }

 private:
  static void answer(WebKitScriptMessageReply* reply, std::string text) {
    text.insert(0, kReplyMark);
    // After a navigation or with the view gone the engine drops the answer.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  }
  void send(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    // The engine's side of a reply belongs to the GUI thread: a command that
    // answers from a pool thread hands its text over.
    if (g_main_context_is_owner(g_main_context_default()))
      answer(reply, std::move(text));
    else
      run_on_gui([reply, text = std::move(text)]() mutable { answer(reply, std::move(text)); });
  }
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> done_{false};
};

// The UTF-8 text of a string member of the message; false when it is not one.
bool member_text(JSCValue* message, unsigned index, std::string& out) {
  JSCValue* v = jsc_value_object_get_property_at_index(message, index);
  bool ok = v && jsc_value_is_string(v);
  if (ok) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return ok;
}

bool read_fields(JSCValue* message, std::string& key, std::string& command, std::string& args) {
  if (!jsc_value_is_array(message)) return false;
  JSCValue* length = jsc_value_object_get_property(message, "length");
  bool three = length && jsc_value_is_number(length) && jsc_value_to_int32(length) == 3;
  if (length) g_object_unref(length);
  return three && member_text(message, 0, key) && member_text(message, 1, command) && member_text(message, 2, args);
}

gboolean on_ipc_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer) {
  auto responder = std::make_shared<MessageResponder>(reply);
  HostState* g = host_state();
  WebKitWebView* view = g ? g->view : nullptr;
  bool local_page =
      view && webkit_web_view_get_user_content_manager(view) == manager && is_local_uri(webkit_web_view_get_uri(view));
  if (!local_page) {
    responder->reject(kNotOurPage);
    return TRUE;
  }
  std::string key, command, args;
  if (!read_fields(message, key, command, args)) {
    responder->reject(kMalformedMessage);
    return TRUE;
  }
  if (args.size() > kParseOffWindow && args.size() <= kMaxIpcMessage && key == ipc_key()) {
    auto call = std::make_shared<std::tuple<std::string, std::string, Result<IpcRequest>>>(
        std::move(command), std::move(args), fail(std::string()));
    command_pool().post([call, responder, local_page] {
      auto& [name, text, request] = *call;
      request = read_ipc_message(ipc_key(), name, text, ipc_key());
      std::string().swap(text);
      run_on_gui([call, responder, local_page] {
        auto& request = std::get<2>(*call);
        if (!request) return responder->reject(std::move(request.error()));
        dispatch_call(std::move(*request), responder, local_page);
      });
    });
    return TRUE;
  }
  auto request = read_ipc_message(key, command, args, ipc_key());
  if (!request) {
    responder->reject(std::move(request.error()));
    return TRUE;
  }
  dispatch_call(std::move(*request), std::move(responder), local_page);
  return TRUE;
}

// Test builds: the road's own limit for the benchmark, a text of the asked
// length (base64 characters) sent as the road sends replies, and nothing else.
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  double n = jsc_value_is_number(message) ? jsc_value_to_double(message) : 0;
  std::size_t size = n > 0 && n <= static_cast<double>(kMaxIpcMessage) ? static_cast<std::size_t>(n) : 0;
  std::string text = kReplyMark + std::string(size, 'A');
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  return TRUE;
}

}  // namespace

void connect_message_road(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_ipc_message), nullptr);
  if (config::kTestBuild) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ovdbench", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::ovdbench", G_CALLBACK(on_bench_message), nullptr);
  }
}

}  // namespace ovd::host
