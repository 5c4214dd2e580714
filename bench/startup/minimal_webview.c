/* The smallest WebKitGTK program that does what the application's start-up
 * must do before its page can work: a GTK window with one web view, a page
 * served from a custom scheme, and one call of the page answered by native
 * code through a scheme POST. The start-up benchmark measures the
 * application against it in the same run (bench/scripts/startup.sh).
 *
 * It prints the moments it reaches, as "bench:<name> <epoch ms>" lines on
 * standard output: the native steps itself, the page's through its console
 * (written to standard output), its first frame (a line of text) taken as
 * the page takes its own: a zero-delay timer from the first animation frame. */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>bench</title></head><body>"
    "<p>Orvanta</p><div id=\"out\"></div><script>"
    "function mark(n){console.log('bench:'+n+' '+(performance.timeOrigin+performance.now()).toFixed(1))}"
    "requestAnimationFrame(function(){setTimeout(function(){mark('first-frame')},0)});"
    "fetch('ovd://localhost/ipc/get_app_version',{method:'POST',headers:{'Content-Type':'application/json'},"
    "body:'{}'}).then(function(r){return r.json()}).then(function(v){"
    "document.getElementById('out').textContent=v;mark('first-invoke')});"
    "document.addEventListener('DOMContentLoaded',function(){mark('dom-ready')});"
    "window.addEventListener('load',function(){mark('page-load')});"
    "</script></body></html>";

static void mark(const char* name) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  printf("bench:%s %.1f\n", name, tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0);
  fflush(stdout);
}

static void finish(WebKitURISchemeRequest* req, const char* type, const char* body) {
  GInputStream* in = g_memory_input_stream_new_from_data(g_strdup(body), (gssize)strlen(body), g_free);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, (gint64)strlen(body));
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_response_set_content_type(resp, type);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

static void on_request(WebKitURISchemeRequest* req, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  if (path && strncmp(path, "/ipc/", 5) == 0) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
    if (body) {
      char buf[4096];
      while (g_input_stream_read(body, buf, sizeof buf, NULL, NULL) > 0) {
      }
      g_object_unref(body);
    }
    finish(req, "application/json", "\"0.0.0\"");
    return;
  }
  mark("page-request");
  finish(req, "text/html", kPage);
}

int main(int argc, char** argv) {
  mark("main");
  if (!gtk_init_check(&argc, &argv)) return 1;
  mark("gtk-init");
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "ovd", on_request, NULL, NULL);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "ovd");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "ovd");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  mark("window");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ovd://localhost/index.html");
  gtk_main();
  return 0;
}
