// The fixture every end-to-end test of QJV_C starts from: inside the sandbox
// only (outside it the test skips), no configuration or operator file, a fresh
// data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program_run.h"
#include "testing/sandbox_guard.h"

namespace console_test {

inline constexpr const char* kIni = "/etc/QJV.ini";
inline constexpr const char* kOperador = "/etc/Operador";

// The configuration file as the console program writes it, with these values.
inline std::string ConsoleIni(const std::string& caminho, const std::string& opera) {
  return "[DATABASE]\nCaminho=" + caminho + "\n\n[IDENTIFY]\nOPERA=" + opera + "\n";
}

class ConsoleTest : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    std::remove(kIni);
    std::remove(kOperador);
  }
  void TearDownInSandbox() override {
    std::remove(kIni);
    std::remove(kOperador);
  }

  // A configured machine: data file (empty unless given), operator file, configuration.
  void Configure(const std::string& opera = "Ana", const std::string& records = {}) {
    WriteFile(DataPath(), records);
    WriteFile(kOperador, opera + "\n");
    WriteFile(kIni, ConsoleIni(DataPath(), opera));
  }

  std::string DataPath() const { return dir / "QJV_DB"; }
  std::string LockFile() const { return dir / "QJV_DBLock"; }

  TempDir dir;
};

}  // namespace console_test
