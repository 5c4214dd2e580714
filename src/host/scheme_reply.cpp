#include "host/scheme_reply.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "host/host_state.hpp"

namespace ovd::host {

void finish_bytes(WebKitURISchemeRequest* req, int status, const std::string& type, Bytes body, const HeaderList& extra,
                  bool cors) {
  auto* heap = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), status < 400 ? "OK" : "Error");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  // Readable across schemes by our own page only (ovd:// reads ovmap://).
  if (cors) soup_message_headers_append(h, "Access-Control-Allow-Origin", kOrigin);
  for (const auto& [k, v] : extra) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

namespace {

template <class J>
void finish_json_value(WebKitURISchemeRequest* req, int status, const J& value) {
  std::string text = value.dump(-1, ' ', false, J::error_handler_t::replace);
  finish_bytes(req, status, "application/json; charset=utf-8", to_bytes(text), {{"Cache-Control", "no-store"}}, false);
}

class SchemeResponder final : public Responder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~SchemeResponder() override {
    if (!done_.exchange(true))
      send(CommandResult(fail("команда завершилась без ответа")));
    else
      release();
  }
  void resolve(Reply reply) override {
    if (done_.exchange(true)) return;
    send(CommandResult(std::move(reply)));
  }
  void reject(std::string error) override {
    if (done_.exchange(true)) return;
    send(CommandResult(fail(std::move(error))));
  }

 private:
  void send(CommandResult result) {
    WebKitURISchemeRequest* req = req_;
    req_ = nullptr;
    run_on_gui([req, result = std::move(result)]() mutable {
      if (!result)
        finish_json(req, 400, json(result.error()));
      else if (auto* b = std::get_if<Bytes>(&*result))
        finish_bytes(req, 200, "application/octet-stream", std::move(*b), {{"Cache-Control", "no-store"}}, false);
      else if (auto* o = std::get_if<ordered_json>(&*result))
        finish_json(req, 200, *o);
      else
        finish_json(req, 200, std::get<json>(*result));
      g_object_unref(req);
    });
  }
  void release() {
    if (req_) {
      WebKitURISchemeRequest* req = req_;
      req_ = nullptr;
      run_on_gui([req] { g_object_unref(req); });
    }
  }
  WebKitURISchemeRequest* req_;
  std::atomic<bool> done_{false};
};

}  // namespace

void finish_json(WebKitURISchemeRequest* req, int status, const json& value) { finish_json_value(req, status, value); }
void finish_json(WebKitURISchemeRequest* req, int status, const ordered_json& value) {
  finish_json_value(req, status, value);
}

ResponderPtr scheme_responder(WebKitURISchemeRequest* req) { return std::make_shared<SchemeResponder>(req); }

}  // namespace ovd::host
