#include "survey/data_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/test_files.h"

namespace survey {
namespace {

using namespace std::string_literals;

TEST(DataFolder, ControlBytesAndAClashWithTheLockAreRefused) {
  qjv_testing::TempDir dir;
  const std::string root = dir.path() + "/";
  qjv_testing::WriteFile(root + "QJV_DB", "00aa,11bb,22,33cc,44\n");
  ASSERT_EQ(::symlink((root + "QJV_DB").c_str(), (root + "QJV_DBLock").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "sub").c_str(), 0755), 0);
  struct Case {
    std::string folder;
    std::string said;  // in the refusal; empty: accepted
  };
  const Case cases[] = {
      {"/srv/dados/", ""},
      {"/srv/avaliações/", ""},  // UTF-8 is no control byte
      {"", ""},                  // the working directory
      {root + "sub/", ""},
      {"/srv/QJV_DB\0/"s, "(código 0) na posição 12"},
      {"/srv/a\rb/", "\"/srv/a\\rb/\" contém um caractere de controle (código 13) na posição 7"},
      {"/srv/dados/\n", "(código 10) na posição 12"},
      {"/srv/\tx/", "(código 9)"},
      {"/srv/\x1f/", "\\x1f"},
      {root, "o próprio banco de dados"},  // its lock file is a link to its data file
  };
  for (const auto& c : cases) {
    const std::string problem = DataFolderProblem(c.folder);
    if (c.said.empty()) {
      EXPECT_EQ(problem, "") << c.folder;
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace survey
