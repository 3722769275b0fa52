#include "reports/grid_memory.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace reports {

void StartWithHugePageBlocks(char** argv) {
  constexpr const char* kVariable = "GLIBC_TUNABLES";
  const char* given = std::getenv(kVariable);
  const std::string before = given ? given : "";
  if (before.find("glibc.malloc.hugetlb=") != std::string::npos || ::getauxval(AT_SECURE) != 0) return;
  const std::string tunables = before.empty() ? "glibc.malloc.hugetlb=1" : before + ":glibc.malloc.hugetlb=1";
  if (::setenv(kVariable, tunables.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the environment as it was.
  if (given)
    ::setenv(kVariable, before.c_str(), 1);
  else
    ::unsetenv(kVariable);
}

}  // namespace reports
