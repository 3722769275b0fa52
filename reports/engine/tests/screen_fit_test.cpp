// A window's frame fitted into a screen's available area by moving it.
#include "screen_fit.h"

#include <gtest/gtest.h>

namespace {

// Each case gives a frame, an available area and the top-left the frame should end on. A frame
// larger than the area is pinned to the area's start on that axis.
TEST(FitOnScreen, MovesTheFrameTheLeastIntoTheAvailableAreaAndNeverOffItsStart) {
  const QRect screen(0, 0, 1024, 768);
  const QRect topPanel(0, 32, 1024, 736);      // a 32-pixel panel along the top
  const QRect secondScreen(1280, 0, 1024, 768);  // right of a 1280-wide first screen
  struct Case {
    const char* what;
    QRect frame, available;
    QPoint expected;
  };
  // For "past the right edge", 270 plus the width of 974 reaches 1244, which is past 1024, so x
  // moves back to 50 and y stays 0.
  const Case cases[] = {
      {"fits: kept", {597, 201, 263, 360}, screen, {597, 201}},
      {"fits exactly: kept", {50, 0, 974, 768}, screen, {50, 0}},
      {"past the right edge", {270, 0, 974, 724}, screen, {50, 0}},
      {"past the bottom", {100, 700, 300, 200}, screen, {100, 568}},
      {"past the left and top", {-40, -10, 300, 200}, screen, {0, 0}},
      {"under the panel", {270, 0, 974, 724}, topPanel, {50, 32}},
      {"past the bottom, beside the panel", {100, 700, 300, 200}, topPanel, {100, 568}},
      {"on the second screen", {1500, 0, 974, 724}, secondScreen, {1330, 0}},
      {"wider and taller: top-left on it", {270, 10, 1100, 800}, screen, {0, 0}},
      {"wider only: left edge on it", {270, 600, 1100, 300}, screen, {0, 468}},
      {"taller only, under the panel: top on it", {-5, 0, 300, 900}, topPanel, {0, 32}},
  };
  // SCOPED_TRACE names the failing case, and checking x and y separately shows which axis is
  // wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint p = rpt::FitOnScreen(c.frame, c.available);
    EXPECT_EQ(p.x(), c.expected.x());
    EXPECT_EQ(p.y(), c.expected.y());
  }
}

}  // namespace
