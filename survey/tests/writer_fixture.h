// A data file, its configuration file and a writer setup without pauses,
// all in a fresh temporary folder.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "survey/data_file.h"
#include "survey/ini_file.h"
#include "survey/lock_file.h"
#include "survey/record.h"
#include "survey/record_writer.h"
#include "testing/test_files.h"

namespace survey::testing {

struct WriterFixture {
  qjv_testing::TempDir dir;
  std::string config = dir / "QJV.ini";
  std::string data = dir / "QJV_DB";
  // The lock file of `data`, which every store into it takes.
  std::string lockPath = LockPath(data);
  RecordWriterSetup setup;

  WriterFixture() {
    IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, data);
    qjv_testing::WriteFile(data, "");
    setup.configPath = config;
    setup.pauseAfterLock = setup.pauseBeforeUnlock = std::chrono::milliseconds(0);
  }

  // The key records are stored under while the configuration names none.
  std::string key = RecordKey(config);

  std::vector<SurveyRecord> Records() const { return Records(key); }
  std::vector<SurveyRecord> Records(const std::string& withKey) const {
    std::vector<SurveyRecord> out;
    for (const auto& line : ReadDataLines(data)) out.push_back(ReadRecordLine(withKey, line));
    return out;
  }
};

// A line as a writer stores it: five fields of lower-case hex whose plain
// values have the record's shapes.
inline bool IsWholeRecord(const std::string& line, const std::string& expectedOperator) {
  static const std::string kDefaultKey = RecordKey(std::string("/nonexistent/QJV.ini"));
  static const std::regex shape("[0-9a-f]{20},[0-9a-f]{10},[0-9a-f]*,[0-9a-f]+,[0-9a-f]{2}");
  if (!std::regex_match(line, shape)) return false;
  const SurveyRecord r = ReadRecordLine(kDefaultKey, line);
  static const std::regex date("[0-3][0-9]/[01][0-9]/[0-9]{4}");
  static const std::regex time("[0-2][0-9]:[0-5][0-9]");
  const bool rating = r.SENTI == kMuitoSatisfeito || r.SENTI == kSatisfeito || r.SENTI == kInsatisfeito ||
                      r.SENTI == kMuitoInsatisfeito;
  return std::regex_match(r.DATA, date) && std::regex_match(r.HORA, time) && r.OPERA == expectedOperator &&
         rating && r.QTD == "1";
}

// Waits for child `pid`: its exit code, 128 + signal when it was killed.
inline int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace survey::testing
