#include "host/window_look.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/files.hpp"
#include "common/paths.hpp"

namespace ovd::host {

namespace {

std::optional<std::filesystem::path> background_file() {
  auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "window-background";
}

void on_background_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::optional<std::string> colour = view_background_colour(text ? text : "");
  g_free(text);
  auto file = background_file();
  if (!colour || !file) return;
  // Only a change is written: the page reports at every start.
  if (auto old = files::read_text(*file); old && *old == *colour) return;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  (void)files::write_atomic(*file, *colour);
}

}  // namespace

std::optional<std::string> view_background_colour(const std::string& reported) {
  if (reported.size() > 64) return std::nullopt;
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, reported.c_str())) return std::nullopt;
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", byte(rgba.red), byte(rgba.green), byte(rgba.blue));
  return std::string(out);
}

std::string remembered_background() {
  if (auto file = background_file())
    if (auto stored = files::read_text(*file))
      if (auto c = view_background_colour(*stored)) return *c;
  return kDefaultViewBackground;
}

void paint_view_background(WebKitWebView* view) {
  GdkRGBA rgba;
  if (gdk_rgba_parse(&rgba, remembered_background().c_str())) webkit_web_view_set_background_color(view, &rgba);
}

void paint_window_background(GtkWidget* window) {
  // The window's own background shows before the web view has its first
  // frame; GTK's theme would paint it light whatever the page's theme is.
  std::string css = "window { background-color: " + remembered_background() + "; background-image: none; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void remember_view_background(WebKitUserContentManager* ucm) {
  g_signal_connect(ucm, "script-message-received::ovdBackground", G_CALLBACK(on_background_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ovdBackground");
}

WindowFit fit_window_to_area(int width, int height, int min_width, int min_height, int area_width, int area_height) {
  WindowFit f{width, height, min_width, min_height};
  if (area_width > 0) {
    f.width = std::min(f.width, area_width);
    f.min_width = std::min(f.min_width, area_width);
  }
  if (area_height > 0) {
    f.height = std::min(f.height, area_height);
    f.min_height = std::min(f.min_height, area_height);
  }
  return f;
}

WindowFit fit_window_to_screen(GtkWindow* window, int width, int height, int min_width, int min_height) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return WindowFit{width, height, min_width, min_height};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return fit_window_to_area(width, height, min_width, min_height, area.width, area.height);
}

}  // namespace ovd::host
