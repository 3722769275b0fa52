// The desktop program starts itself again once with glibc's huge pages for
// large blocks (the report grid's row headers), keeping any tunables given,
// leaving alone a choice already made, and handing its children the
// environment as it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string RunProbe(const std::string& env) {
  std::string out;
  FILE* p = ::popen(("env " + env + " " QJV_GRID_MEMORY_PROBE).c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

TEST(GridMemory, StartsOnceMoreWithHugePagesForLargeBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string on = "n/a", off = "n/a";
#else
  const std::string on = "yes", off = "no";
#endif
  // The children of the program inherit the tunables as given, whatever the
  // program itself runs with.
  const struct {
    const char* env;
    std::string tunables, huge;
  } cases[] = {
      {"-u GLIBC_TUNABLES", "(none)", on},
      {"GLIBC_TUNABLES=glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2", on},
      {"GLIBC_TUNABLES=", "", on},
      {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0", off},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunProbe(c.env), "tunables=" + c.tunables + "\nmarker=gone\nhuge=" + c.huge + "\n") << c.env;
}

}  // namespace
