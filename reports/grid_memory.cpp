#include "reports/grid_memory.h"

#include <limits.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace reports {

namespace {

constexpr const char* kVariable = "GLIBC_TUNABLES";
// Set only from the restart until the restarted program's first call: what
// GLIBC_TUNABLES was before it, "=" and the text, or "-" when it was unset.
constexpr const char* kBefore = "QJV_GLIBC_TUNABLES_ANTES";

}  // namespace

void StartWithHugePageBlocks(char** argv) {
  if (const char* before = std::getenv(kBefore)) {
    // Started again: the loader has read the tunable, so the programs started
    // from here (xdg-open and what it opens, ls, udevadm) get the environment
    // as it was given.
    if (before[0] == '=')
      ::setenv(kVariable, before + 1, 1);
    else
      ::unsetenv(kVariable);
    ::unsetenv(kBefore);
    return;
  }
  const char* given = std::getenv(kVariable);
  const std::string before = given ? given : "";
  if (before.find("glibc.malloc.hugetlb=") != std::string::npos || ::getauxval(AT_SECURE) != 0) return;
  // The program's own file: a tool that runs the program (valgrind) answers
  // with the program's path where /proc/self/exe itself is the tool.
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  const std::string tunables = before.empty() ? "glibc.malloc.hugetlb=1" : before + ":glibc.malloc.hugetlb=1";
  if (::setenv(kBefore, given ? ("=" + before).c_str() : "-", 1) != 0) return;
  if (::setenv(kVariable, tunables.c_str(), 1) == 0) ::execv(self, argv);
  // Not started again: the environment as it was.
  ::unsetenv(kBefore);
  if (given)
    ::setenv(kVariable, before.c_str(), 1);
  else
    ::unsetenv(kVariable);
}

}  // namespace reports
