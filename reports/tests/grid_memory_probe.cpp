// Starts as the desktop program does (reports::StartWithHugePageBlocks), then
// prints the GLIBC_TUNABLES its children would inherit, whether the restart's
// note of it is gone, and whether a 64 MiB block from
// malloc lies in memory marked for huge pages ("hg" in /proc/self/smaps), or
// "n/a" under a sanitizer's own allocator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "reports/grid_memory.h"

int main(int, char** argv) {
  reports::StartWithHugePageBlocks(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("tunables=%s\n", tunables ? tunables : "(none)");
  std::printf("marker=%s\n", std::getenv("QJV_GLIBC_TUNABLES_ANTES") ? "left" : "gone");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf("huge=n/a\n");
#else
  constexpr std::size_t kSize = std::size_t{64} << 20;
  auto* block = static_cast<char*>(std::malloc(kSize));
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false, huge = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) inside = from <= at && at < to;  // a mapping's first line
    if (inside && line.rfind("VmFlags:", 0) == 0) huge = (" " + line + " ").find(" hg ") != std::string::npos;
  }
  std::printf("huge=%s\n", huge ? "yes" : "no");
  std::free(block);
#endif
  return 0;
}
