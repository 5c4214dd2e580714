// Watches the screen from the moment a program is started, for the
// end-to-end tests that check what its window shows before its page paints:
//   ovd_frame_probe <seconds>
// Every 100 ms it prints "<ms> <light> <dark>": the shares (0..1) of the
// screen's pixels that are near white (luminance >= 235, GTK's light window
// background among them) and near black (<= 40, the dark theme's).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: ovd_frame_probe <seconds>\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    if (ms > seconds * 1000) break;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (shot) {
      const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
      const guchar* px = gdk_pixbuf_read_pixels(shot);
      long light = 0, dark = 0, all = 0;
      for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
          const guchar* p = px + y * stride + x * n;
          const double lum = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
          light += lum >= 235;
          dark += lum <= 40;
          ++all;
        }
      std::printf("%.0f %.4f %.4f\n", ms, double(light) / all, double(dark) / all);
      std::fflush(stdout);
      g_object_unref(shot);
    }
    std::this_thread::sleep_until(now + std::chrono::milliseconds(100));
  }
  return 0;
}
