// main() of the window tests: the device library starts first, as in the
// program (it loads the libusb double named by LD_LIBRARY_PATH), then one
// application object serves every test. Outside the sandbox the library is
// not started, as its start rewrites /etc/udev/rules.d/80-Kelm.rules; every
// test then skips (testing/sandbox_guard.h).
#include <gtest/gtest.h>

#include <QApplication>

#include "device/api.h"
#include "testing/sandbox_guard.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qjv_testing::InsideSandbox()) Start_Library();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
