// qjv_usb_double_ctl SOCKET COMMAND [ARG...]: sends one control command to the
// libusb double of another process and prints its answer; exit status 0 on "ok".
#include <cstdio>
#include <exception>
#include <string>

#include "testing/libusb_double/usb_double.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOCKET COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  std::string command = argv[2];
  for (int i = 3; i < argc; ++i) command += std::string(" ") + argv[i];
  try {
    std::string answer = qjv_testing::UsbDoubleCommand(argv[1], command, 5000);
    std::printf("%s\n", answer.c_str());
    return answer == "ok" || answer.rfind("ok ", 0) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
