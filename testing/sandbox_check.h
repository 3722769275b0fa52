// Whether this process runs inside testing/sandbox, where /etc, /dev and
// /var/lock are the sandbox's own. No GoogleTest here: the keypad emulator,
// a library of its own, asks it too.
#pragma once

#include <cstdlib>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>

namespace qjv_testing {

// Set to "1" by testing/sandbox once its mounts are in place.
inline constexpr const char* kSandboxVariable = "QJV_IN_SANDBOX";

// Whether the last mount on `point` in a mount table (the text of
// /proc/self/mountinfo) is an overlay: a later mount hides the ones below it.
inline bool IsOverlayMount(std::istream& mountinfo, const std::string& point) {
  bool overlay = false;
  std::string line;
  while (std::getline(mountinfo, line)) {
    // Fields: id parent major:minor root mount-point options [optional...] - fstype source ...
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint) || mountPoint != point) continue;
    const size_t dash = line.find(" - ");
    std::string fsType;
    if (dash != std::string::npos) std::istringstream(line.substr(dash + 3)) >> fsType;
    overlay = fsType == "overlay";
  }
  return overlay;
}

// Whether a mount table (the text of /proc/self/mountinfo) has the sandbox's
// overlays: the last mount on /etc and the last on /dev are both overlays.
inline bool HasSandboxMounts(const std::string& mountinfo) {
  for (const char* point : {"/etc", "/dev"}) {
    std::istringstream table(mountinfo);
    if (!IsOverlayMount(table, point)) return false;
  }
  return true;
}

// Inside the sandbox, judged from the sandbox variable's value (null when
// unset) and the mount table: the variable is "1" and the overlays are there.
// Either alone is not enough: a shell may pass the variable on, and a
// container may well have overlays of its own.
inline bool InsideSandbox(const char* mark, const std::string& mountinfo) {
  return mark && std::string(mark) == "1" && HasSandboxMounts(mountinfo);
}

// Whether this process runs inside the sandbox.
inline bool InsideSandbox() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::ostringstream text;
  text << mounts.rdbuf();
  return InsideSandbox(std::getenv(kSandboxVariable), text.str());
}

}  // namespace qjv_testing
