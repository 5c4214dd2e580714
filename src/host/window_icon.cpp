#include "host/window_icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace ovd::host {

GdkPixbuf* window_icon() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(s);
  // Dark rounded square, fully opaque.
  cairo_set_source_rgb(cr, 0.11, 0.13, 0.16);
  cairo_paint(cr);
  double r = 6;
  cairo_set_source_rgb(cr, 0.16, 0.19, 0.23);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 32 - r, 32 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 32 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Brass ring and needle.
  cairo_set_source_rgb(cr, 0.78, 0.62, 0.30);
  cairo_set_line_width(cr, 2.2);
  cairo_arc(cr, 16, 16, 11, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, 16, 6.5);
  cairo_line_to(cr, 19.2, 16);
  cairo_line_to(cr, 16, 25.5);
  cairo_line_to(cr, 12.8, 16);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.30, 0.22);
  cairo_move_to(cr, 16, 6.5);
  cairo_line_to(cr, 19.2, 16);
  cairo_line_to(cr, 12.8, 16);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, 32, 32);
  cairo_surface_destroy(s);
  return pb;
}

}  // namespace ovd::host
