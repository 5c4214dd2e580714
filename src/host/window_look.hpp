// How the main window looks before its page has painted, and how large it
// may be on the screen it opens on.
#pragma once
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ovd::host {

// Before the page loads the view shows the page's last theme background
// (the dark theme's, which a first start shows, when none is remembered), so
// that no white frame flashes up at start.
inline constexpr char kDefaultViewBackground[] = "#121212";
void paint_view_background(WebKitWebView* view);
// The same colour for the top-level window, which shows before the view's
// first frame is drawn.
void paint_window_background(GtkWidget* window);
// The remembered colour as "#rrggbb", or the default.
std::string remembered_background();
// The page reports its background (message "ovdBackground") at start and at
// every theme change; a valid colour is remembered for the next start.
void remember_view_background(WebKitUserContentManager* ucm);
// The colour text a report may carry ("#rrggbb" or "rgb(r, g, b)"), as
// "#rrggbb"; nothing for anything else.
std::optional<std::string> view_background_colour(const std::string& reported);

struct WindowFit {
  int width, height, min_width, min_height;
};
// The default and the minimum size held within a work area (a side of 0 or
// less is not known and holds nothing back), less what the window manager's
// frame (title bar, borders) takes of it: the sizes are those of the window's
// content, the frame comes on top.
WindowFit fit_window_to_area(int width, int height, int min_width, int min_height, int area_width, int area_height,
                             int frame_width = 0, int frame_height = 0);
// The same for the work area of the screen's primary monitor (else its first).
WindowFit fit_window_to_screen(GtkWindow* window, int width, int height, int min_width, int min_height);
// The frame is known only once the window manager has framed the window: the
// minimum size is then fitted again with it, and a window taller or wider
// than the screen leaves is made smaller, so its bottom rows (the status bar)
// stay on the screen.
void keep_window_on_screen(GtkWindow* window, int min_width, int min_height);

}  // namespace ovd::host
