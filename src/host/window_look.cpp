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

WindowFit fit_window_to_area(int width, int height, int min_width, int min_height, int area_width, int area_height,
                             int frame_width, int frame_height) {
  WindowFit f{width, height, min_width, min_height};
  if (area_width > 0) area_width = std::max(1, area_width - std::max(0, frame_width));
  if (area_height > 0) area_height = std::max(1, area_height - std::max(0, frame_height));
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

namespace {

// The work area of the monitor the window is on (the primary one, else the
// first, before it is shown); false when none is known.
bool window_work_area(GtkWindow* window, GdkRectangle* area) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* monitor = nullptr;
  GdkWindow* gw = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gw) monitor = gdk_display_get_monitor_at_window(display, gw);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, area);
  return true;
}

struct ScreenKeeper {
  int min_width, min_height;
  int frame_width = -1, frame_height = -1;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* keeper = static_cast<ScreenKeeper*>(data);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return FALSE;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  const int fw = std::max(0, frame.width - gdk_window_get_width(gw));
  const int fh = std::max(0, frame.height - gdk_window_get_height(gw));
  if (fw == keeper->frame_width && fh == keeper->frame_height) return FALSE;
  keeper->frame_width = fw;
  keeper->frame_height = fh;
  GdkRectangle area;
  if (!window_work_area(GTK_WINDOW(widget), &area)) return FALSE;
  const int w = gdk_window_get_width(gw);
  const int h = gdk_window_get_height(gw);
  WindowFit fit = fit_window_to_area(w, h, keeper->min_width, keeper->min_height, area.width, area.height, fw, fh);
  GdkGeometry geo{};
  geo.min_width = fit.min_width;
  geo.min_height = fit.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geo, GDK_HINT_MIN_SIZE);
  const bool too_large = fit.width < w || fit.height < h;
  if (!too_large) return FALSE;
  if (gtk_window_is_maximized(GTK_WINDOW(widget))) {
    // Maximised under the old minimum, past the screen's edge: the window
    // manager sizes it again, frame and all, under the new one.
    gtk_window_unmaximize(GTK_WINDOW(widget));
    gtk_window_maximize(GTK_WINDOW(widget));
  } else {
    gtk_window_resize(GTK_WINDOW(widget), fit.width, fit.height);
  }
  return FALSE;
}

}  // namespace

WindowFit fit_window_to_screen(GtkWindow* window, int width, int height, int min_width, int min_height) {
  GdkRectangle area;
  if (!window_work_area(window, &area)) return WindowFit{width, height, min_width, min_height};
  return fit_window_to_area(width, height, min_width, min_height, area.width, area.height);
}

void keep_window_on_screen(GtkWindow* window, int min_width, int min_height) {
  auto* keeper = new ScreenKeeper{min_width, min_height};
  g_signal_connect_data(
      window, "configure-event", G_CALLBACK(on_configure), keeper,
      +[](gpointer data, GClosure*) { delete static_cast<ScreenKeeper*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace ovd::host
