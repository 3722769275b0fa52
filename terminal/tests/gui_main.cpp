// main() of the window tests: the device library starts first, as in the
// program (it loads the libusb double named by LD_LIBRARY_PATH), then one
// application object, with the program's fonts, serves every test. Outside the sandbox the library is
// not started, as its start rewrites /etc/udev/rules.d/80-Kelm.rules; every
// test then skips (testing/sandbox_guard.h). The process ends as the program's
// does, without tearing down the library under its running thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "device/api.h"
#include "terminal/program_setup.h"
#include "testing/sandbox_guard.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qjv_testing::InsideSandbox()) Start_Library();
  QApplication app(argc, argv);
  terminal::PreparaAplicacao(app);  // as the program, before its first window
  const int result = RUN_ALL_TESTS();
  // As in the program: the library's USB events thread lives until the process
  // ends, so the process ends without running static destructors under it.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
