// A window's frame fitted into a screen's available area by moving it.
#include "screen/screen_fit.h"

#include <gtest/gtest.h>

namespace {

TEST(FitOnScreen, MovesTheFrameTheLeastIntoTheAvailableAreaAndNeverOffItsStart) {
  const QRect screen(0, 0, 1024, 768);
  const QRect topPanel(0, 32, 1024, 736);      // a 32-pixel panel along the top
  const QRect secondScreen(1280, 0, 1024, 768);  // right of a 1280-wide first screen
  struct Case {
    const char* what;
    QRect frame, available;
    QPoint expected;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint p = screen::FitOnScreen(c.frame, c.available);
    EXPECT_EQ(p.x(), c.expected.x());
    EXPECT_EQ(p.y(), c.expected.y());
  }
}

}  // namespace

// A window known by its client area: the window manager's frame (a title bar,
// borders, a deeper bottom edge) is what must lie on the area, its top and
// left as much as its right and bottom; the client area comes out inside it.
TEST(FitOnScreen, CountsEveryMarginOfTheWindowManagersFrame) {
  const QRect topPanel(0, 32, 1024, 736);  // a 32-pixel panel along the top of 1024x768
  const QMargins openbox(1, 20, 1, 5);     // left border, title bar, right border, bottom handle
  struct Case {
    const char* what;
    QRect client;
    QRect available;
    QPoint expected;  // the client area's top-left
  };
  const Case cases[] = {
      {"client at the area's corner: title bar and left border under the panel and off the screen",
       {0, 32, 900, 700}, topPanel, {1, 52}},
      {"fits inside its frame: kept", {51, 52, 972, 703}, topPanel, {51, 52}},
      {"title bar alone under the panel", {123, 43, 900, 700}, topPanel, {123, 52}},
      {"past the bottom right by the right border and bottom handle", {150, 70, 900, 700}, topPanel, {123, 63}},
      {"wider than the area with its frame: left border on it", {0, 40, 1023, 700}, topPanel, {1, 52}},
      {"right of the screen", {300, 100, 900, 600}, topPanel, {123, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint p = screen::FitOnScreen(c.client, openbox, c.available);
    EXPECT_EQ(p.x(), c.expected.x());
    EXPECT_EQ(p.y(), c.expected.y());
    // the frame round the client area placed there
    const QRect frame = QRect(p, c.client.size()).marginsAdded(openbox);
    if (frame.width() <= c.available.width()) {
      EXPECT_TRUE(c.available.contains(frame)) << "frame at " << frame.x() << "," << frame.y();
    } else {
      EXPECT_EQ(frame.left(), c.available.left());
    }
    EXPECT_GE(frame.top(), c.available.top()) << "title bar under the panel";
  }
}
