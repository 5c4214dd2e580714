#include "host/window_look.hpp"

#include <gtest/gtest.h>

namespace ovd::host {
namespace {

TEST(WindowFit, DefaultAndMinimumHeldWithinTheWorkArea) {
  struct Case {
    int area_w, area_h;
    WindowFit want;
  };
  const Case cases[] = {
      {1920, 1080, {1280, 800, 900, 600}},  // room enough: unchanged
      {1280, 800, {1280, 800, 900, 600}},   // exactly the default
      {1024, 740, {1024, 740, 900, 600}},   // smaller than the default, larger than the minimum
      {800, 600, {800, 600, 800, 600}},     // smaller than the minimum width
      {800, 560, {800, 560, 800, 560}},     // a panel takes part of a small screen's height
      {0, 0, {1280, 800, 900, 600}},        // no work area known
  };
  for (const auto& c : cases) {
    WindowFit f = fit_window_to_area(1280, 800, 900, 600, c.area_w, c.area_h);
    EXPECT_EQ(f.width, c.want.width) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(f.height, c.want.height) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(f.min_width, c.want.min_width) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(f.min_height, c.want.min_height) << c.area_w << "x" << c.area_h;
  }
}

TEST(WindowFit, TheFrameOfTheWindowManagerIsCountedAgainstTheWorkArea) {
  // A 900×600 screen whose window manager adds a 19-pixel title bar: the
  // content may be 581 high at most, or the status bar falls off the screen.
  WindowFit f = fit_window_to_area(1280, 800, 900, 600, 900, 600, 0, 19);
  EXPECT_EQ(f.width, 900);
  EXPECT_EQ(f.height, 581);
  EXPECT_EQ(f.min_width, 900);
  EXPECT_EQ(f.min_height, 581);
  // Borders at the sides count against the width the same way.
  f = fit_window_to_area(1280, 800, 900, 600, 900, 600, 4, 23);
  EXPECT_EQ(f.min_width, 896);
  EXPECT_EQ(f.min_height, 577);
  // A large screen: the frame changes nothing.
  f = fit_window_to_area(1280, 800, 900, 600, 1920, 1080, 4, 23);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.min_height, 600);
}

TEST(ViewBackground, OnlyAColourIsRemembered) {
  EXPECT_EQ(view_background_colour("#121212"), "#121212");
  EXPECT_EQ(view_background_colour("#E4E8EC"), "#e4e8ec");
  EXPECT_EQ(view_background_colour("rgb(228, 232, 236)"), "#e4e8ec");
  EXPECT_EQ(view_background_colour("url(file:///etc/passwd)"), std::nullopt);
  EXPECT_EQ(view_background_colour(""), std::nullopt);
  EXPECT_EQ(view_background_colour(std::string(100, 'a')), std::nullopt);
}

}  // namespace
}  // namespace ovd::host
