// main() of the window tests: the device library starts first, as in the
// program (it loads the libusb double named by LD_LIBRARY_PATH), then one
// application object serves every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <string>

#include "device/api.h"
#include "window_fixture.h"

namespace terminal_test {

bool InsideSandbox() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line))
    if (line.find(" /etc ") != std::string::npos && line.find("overlay") != std::string::npos) return true;
  return false;
}

}  // namespace terminal_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Start_Library();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
